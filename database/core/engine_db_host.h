// The database workers on the real engine: EngineDbHost gives them the
// engine's event lists, client slots, sessions, answer path, administrator
// broadcast and service log; DbUserService is the user service the engine
// starts and stops (its DsUpperServices part).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "database/core/db_host.h"
#include "database/core/db_manager.h"
#include "foundation/sys/sender_buckets.h"
#include "server/engine/upper_services.h"

class DsCommu;

class EngineDbHost : public DbHost {
 public:
  explicit EngineDbHost(DsCommu& engine) : engine_(engine) {}

  bool IsListening() override;
  int32_t GetUserDbState() override;
  void SetUserDbState(int32_t state, std::string_view error_text) override;
  void WriteServiceLog(std::string_view line) override;
  void SendToAdmins(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> body) override;
  void ForEachAdmin(const AdminVisit& visit) override;
  bool TakeMessagePush(int64_t sender, int64_t bytes) override;
  DbEvent TakeEvent(int list) override;
  DbEvent WaitEvent(int list, int64_t timeout_ms) override;
  void NudgeWaiters(int list, int count) override;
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
  void AbandonRequest(DsConnect* session) override;
  int SendCmd(DsConnect* session, int flags, uint16_t cmd, uint32_t value,
              std::span<const uint8_t> body) override;
  int SendCmdTagged(DsConnect* session, int flags, int part_flag, uint16_t cmd, uint32_t value, int32_t tag,
                    std::span<const uint8_t> body) override;
  bool TakeGpsPacket(std::vector<uint8_t>* packet) override;
  int SendToGpsServer(uint16_t cmd, uint32_t value, std::span<const uint8_t> body) override;
  bool GpsAlarmOn() override;
  void StartPublicLink() override;
  void StopPublicLink() override;
  int SendPublicLoginCheck(int fd, int32_t conn_id, std::span<const uint8_t> check) override;

  void SetDbNeedUpgrade(int32_t value) override;

  DsCommu* Engine() override { return &engine_; }

  std::string ErrorText();

 private:
  DsCommu& engine_;  // its settings own the state and the error text
  SenderBuckets msg_push_;  // what each sender's messages may still make the server push
};

// The login the workers use, from the engine's configuration record. A host
// of the form "name:port" names a port other than the client's default.
DbLoginSettings DbLoginFromConfig(const DsCommu& engine);

class DbUserService : public DsUpperServices {
 public:
  // Hands the workers' command rows to the sessions' frame.
  explicit DbUserService(DsCommu& engine);
  ~DbUserService() override;

  // Installs the host and starts the five workers when a MySQL host is set.
  bool StartUserService() override;
  void StopUserService() override;
  int32_t UserDbState() const override;
  ServiceStatistics AttaStatistics() const override;
  int32_t PublicAuthFlag() const override;

  EngineDbHost& host() { return host_; }

 private:
  DsCommu& engine_;
  mutable EngineDbHost host_;
};
