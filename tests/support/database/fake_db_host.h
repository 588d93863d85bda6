// An engine stand-in for the database workers' tests: event lists, client
// slots with sessions, the answer path and the administrators' broadcast,
// all recorded for the test to look at.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/core/db_host.h"
#include "platform/threads/event.h"
#include "server/engine/protocol_ids.h"

struct FakePacket {
  int flags;
  uint16_t cmd;
  uint32_t value;
  std::vector<uint8_t> body;
};

struct FakeSession {
  int32_t conn_id = 0;
  uint32_t wait_id = 0;
  DbRequest request;
  int32_t greet_time = 1;
  int64_t online_user_id = 0;  // the SessionMap entry of a logged-in user
  bool closing = false;
  int queued_packets = 0;     // packets waiting in the receive queue
  // The login identity of an administrator session (the system
  // administrator's or an area administrator's id; 0 for any other session,
  // whose login is the user its requests name), an area administrator's
  // record and a user's group chain.
  int64_t admin_login = 0;
  std::vector<uint8_t> area_admin_rec;
  int32_t group_ids[kGroupChainSize] = {};
  std::vector<FakePacket> sent;
};

class FakeDbHost : public DbHost {
 public:
  bool IsListening() override;
  int32_t GetUserDbState() override;
  void SetUserDbState(int32_t state, std::string_view error_text) override;
  void WriteServiceLog(std::string_view line) override;
  void SendToAdmins(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> body) override;
  void ForEachAdmin(const AdminVisit& visit) override;
  DbEvent TakeEvent(int list) override;
  bool AddEvent(int list, int fd, int32_t conn_id) override;
  bool FindOnlineUser(int64_t user_id, DbEvent* out) override;
  ClientLock LockClient(int fd, int32_t conn_id) override;
  void ReadRequest(DsConnect* session, DbRequest* out, RecvCharge* charge) override;
  RequestScope ReadScope(DsConnect* session) override;
  uint32_t GetWaitId(DsConnect* session) override;
  void SetWaitId(DsConnect* session, uint32_t wait_id) override;
  int32_t GetGreetTime(DsConnect* session) override;
  int64_t GetOnlineId(DsConnect* session) override;
  void FinishRequest(DsConnect* session) override;
  int SendCmd(DsConnect* session, int flags, uint16_t cmd, uint32_t value,
              std::span<const uint8_t> body) override;
  void StartPublicLink() override { ++public_link_starts; }
  void StopPublicLink() override { ++public_link_stops; }
  void SetDbNeedUpgrade(int32_t value) override { db_need_upgrade = value; }

  // Calls of the public link's start and stop.
  std::atomic<int> public_link_starts{0};
  std::atomic<int> public_link_stops{0};
  // The database-upgrade value the workers set.
  std::atomic<int32_t> db_need_upgrade{0};

  // Test side (each takes the host's lock).
  void SetListening(bool on);
  // Adds a session on fd (when none is there) and hands it a request, as
  // PostToDbManager does; the session's connection id.
  int32_t PostRequest(int fd, uint16_t cmd, uint32_t value, std::vector<uint8_t> body,
                   int64_t user_id = 1001);
  FakeSession Session(int fd);
  void SetQueuedPackets(int fd, int count);
  void SetOnlineUser(int fd, int64_t user_id);
  // Adds a logged-in administrator session on fd: login 9999, or an area
  // administrator's id with its record. Its connection id.
  int32_t AddAdministrator(int fd, int64_t login, std::vector<uint8_t> area_admin_rec = {});
  void CloseSession(int fd);
  // Closes the session on fd and opens a new one on the same socket number.
  int32_t ReopenSession(int fd);
  std::string ErrorText();
  std::vector<std::string> ServiceLog();
  bool ServiceLogHas(const std::string& text);
  std::vector<FakePacket> AdminPackets();
  std::vector<int> Events(int list);
  // Locks and unlocks a slot as the engine's deal loop would.
  DEvent& SlotLock(int fd);

 private:
  std::mutex mutex_;  // guards everything below but the slot events' state
  bool listening_ = true;
  int32_t user_db_state_ = 0;
  std::string error_text_;
  std::vector<std::string> service_log_;
  std::vector<FakePacket> admin_packets_;
  std::map<int, std::deque<DbEvent>> events_;
  int32_t next_conn_id_ = 100;
  std::map<int, std::unique_ptr<FakeSession>> sessions_;
  std::map<int, std::unique_ptr<DEvent>> slot_locks_;
};
