// GPS devices: users bound to tracking devices that a separate GPS device
// server manages, their device events, the administrators' device commands,
// and the packets the GPS device server link forwards to the workers (event
// list 6). Requests that wait for the device server are remembered by the
// asking session's socket and connection id, so an answer reaches that
// session only and acts on no more than was asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/core/db_dispatch.h"
#include "database/core/mysql_api.h"

class DsDbManager;

// The body of 57: the device's id, an int64.
inline constexpr size_t kDevIdSize = 8;
// DevBindRec, 112 bytes: the device record of 57, 58, 95, 96, 252, 257, 511,
// 512 and 514.
inline constexpr size_t kDevBindRecSize = 112;
inline constexpr size_t kDevBindUserOffset = 8;      // int64, 0 when not bound
inline constexpr size_t kDevBindNameOffset = 20;     // char[20], zero-terminated
inline constexpr size_t kDevBindNameSize = 20;
inline constexpr size_t kDevBindTimeOffset = 44;     // uint32 bind time
inline constexpr size_t kDevBindShareOffset = 92;    // int32 share group
inline constexpr size_t kDevBindSocketOffset = 96;   // int32 socket of the asking session
inline constexpr size_t kDevBindQueryOffset = 100;   // int32 1 query (57), 0 binding (95)
// DevCmdRec, 296 bytes: a device command (505) and its answer (506).
inline constexpr size_t kDevCmdRecSize = 296;
inline constexpr size_t kDevCmdSocketOffset = 280;
// GpsReportRec, the 64-byte body of 499.
inline constexpr size_t kGpsReportSize = 64;
// GpsEventRec, 200 bytes: a record of answer 622.
inline constexpr size_t kGpsEventRecSize = 200;
// The 40-byte device-event query of 621 and 623.
inline constexpr size_t kDevEventQuerySize = 40;

// Administrators' commands.
void DealGetDevBindCmd(DbCmdContext& ctx);        // 57
void DealBindDevCmd(DbCmdContext& ctx);           // 95
void DealGetDevListCmd(DbCmdContext& ctx);        // 251
void DealSetUserDevBindCmd(DbCmdContext& ctx);    // 257
void DealSendUserDevCmd(DbCmdContext& ctx);       // 505
void DealGetUserDevEventCmd(DbCmdContext& ctx);   // 621
void DealDelUserDevEventCmd(DbCmdContext& ctx);   // 623
// Narrows a device list (DevBindRec records) for the session (fd, conn_id)
// that asked for it: an area administrator keeps the devices bound to its
// users and to nobody; a session no longer there keeps none.
void KeepDevicesOfScope(DbHost* host, MYSQL* db, int fd, int32_t conn_id, std::vector<uint8_t>* list);

// Deals the oldest packet the GPS device server link forwarded (one event
// of list 6); nothing when none waits.
void DealDmSrvCmd(DsDbManager* worker);

// A device's position and event report (499): stored as a position and an
// event of the bound user, evaluated for check-in, pushed, shared; answered
// with 500 to the device server.
void DealGpsReport(DsDbManager* worker, DbHost* host, std::span<const uint8_t> report, uint32_t now);

// Shared by the files of this kind (gps_common.cpp).

// What a request to the device server waits for: the answer's command and
// what tells requests of one session apart.
std::string GpsPendingTag(uint16_t answer_cmd, int64_t detail = 0);
// Sends a request of session (fd, conn_id) to the device server and
// remembers it (with payload) for its answer; false when it could not go
// (the link is not logged in, or too many wait).
bool SendForSession(DbHost* host, int fd, int32_t conn_id, uint16_t cmd, uint32_t value,
                    std::span<const uint8_t> body, const std::string& tag, std::vector<uint8_t> payload = {});
// The request an answer of the device server belongs to: the session's
// connection id and the payload kept, of the oldest request with tag whose
// session is still there; false when none waits.
bool TakeGpsPending(DbHost* host, int fd, const std::string& tag, int32_t* conn_id,
                    std::vector<uint8_t>* payload = nullptr);
// Sends an answer to the session (fd, conn_id) when it is still there.
void SendToAskingSession(DbHost* host, int fd, int32_t conn_id, uint16_t cmd, uint32_t value,
                         std::span<const uint8_t> body);
// The device name of a DevBindRec (at most 19 bytes).
std::string DevBindName(const uint8_t* rec);
// Writes name into a DevBindRec, cut to 19 bytes and zero-filled.
void PutDevBindName(uint8_t* rec, std::string_view name);
