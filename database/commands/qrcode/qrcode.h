// QR-code records: a physical object's serial number, category, position and
// a workflow of up to ten steps, each naming who may carry it out. Carrying
// out a step stores data in the shared library and writes the operation
// log (table qrcode_opt, one row per record and second). Administrators
// manage the records (279 to 293); map clients read a record's status,
// template, data and attachments without logging in (805 to 811), and users
// operate on it (813 to 821).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "database/core/mysql_api.h"

class DbCmdContext;

// QrcodeRec.
inline constexpr size_t kQrRecSize = 736;
inline constexpr size_t kQrPid = 8, kQrName = 16, kQrNameSize = 256, kQrSn = 272, kQrCtName = 276;
inline constexpr size_t kQrCtNameSize = 64, kQrUrl = 340, kQrUrlSize = 256, kQrCtime = 596, kQrMtime = 600;
inline constexpr size_t kQrLat = 604, kQrLng = 612, kQrStatus = 620, kQrPubStatus = 624, kQrAttaPid = 628;
inline constexpr size_t kQrOps = 636, kQrAreas = 676;
inline constexpr int kQrSteps = 10;
inline constexpr int kQrAreasMax = 11;
// QrListReq, the request of 279 and 821.
inline constexpr size_t kQrListReqSize = 364;
inline constexpr size_t kQlFrom = 8, kQlTo = 12, kQlSn = 16, kQlName = 20, kQlCtName = 276;
inline constexpr size_t kQlOffset = 340, kQlCount = 344, kQlTotal = 348, kQlFlag = 352;

// The record query: every column of a record, in ReadQrcodeRow's order.
inline constexpr const char* kQrRecordQuery =
    "select oid,pid,name,sn,ctname,url,lng,lat,ctime,mtime,status,pub_status,atta_pid,op1,op2,op3,op4,op5,op6,op7,op8,"
    "op9,op10 from qrcode ";
void ReadQrcodeRow(uint8_t* rec, MYSQL_ROW row);
// Runs a record query; the request in front of the records. The count, or
// -1 (no records behind the request) when the query failed.
int QueryQrcodes(MYSQL* db, const std::string& sql, std::span<const uint8_t> request, std::vector<uint8_t>* out);

struct QrStatus {
  int32_t status = 0;      // 0: no record
  int32_t pub_status = 0;
  int32_t op[kQrSteps] = {};
  // The operator of the current step (0 outside steps 1 to 10).
  int32_t Current() const { return status >= 1 && status <= kQrSteps ? op[status - 1] : 0; }
};
QrStatus GetQrcodeStatus(MYSQL* db, int64_t oid);
// 0 allowed, -1 no record, -7 refused.
int CheckQrcodeRight(MYSQL* db, int64_t oid, int64_t user);
// One row of the operation log.
void AddQrcodeOpt(MYSQL* db, int64_t oid, int64_t user, int32_t optype, int32_t status, int32_t opret,
                  const std::string& log, std::span<const uint8_t> data, uint32_t now);
// The text of a fixed field, cut at its first zero byte.
std::string QrField(const uint8_t* p, size_t room);

void DealQrListCmd(DbCmdContext& ctx);        // 279
void DealQrAddCmd(DbCmdContext& ctx);         // 281, 293
void DealQrSetCmd(DbCmdContext& ctx);         // 283
void DealQrDeleteCmd(DbCmdContext& ctx);      // 285
void DealQrOptLogCmd(DbCmdContext& ctx);      // 287
void DealQrOptDataCmd(DbCmdContext& ctx);     // 289
void DealQrInAreaCmd(DbCmdContext& ctx);      // 291
void DealQrStatusCmd(DbCmdContext& ctx);      // 805
void DealQrTemplateCmd(DbCmdContext& ctx);    // 807
void DealQrDataCmd(DbCmdContext& ctx);        // 809
void DealQrAttachmentCmd(DbCmdContext& ctx);  // 811
void DealQrStepCmd(DbCmdContext& ctx);        // 813
void DealQrAttachCmd(DbCmdContext& ctx);      // 815
void DealQrSetBackCmd(DbCmdContext& ctx);     // 817
void DealQrRightCmd(DbCmdContext& ctx);       // 819
void DealQrOperableCmd(DbCmdContext& ctx);    // 821
