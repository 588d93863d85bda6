/*
 * Joins the database workers to the running engine. EngineDbHost forwards what a worker asks for
 * (events, locked sessions, answers, settings) to the engine, mostly converting types on the way.
 * DbUserService puts its host in the global pointer, fills the hooks and then starts the workers,
 * which reach the engine through that pointer. Stopping joins the workers before requests still
 * waiting are abandoned. A worker takes a socket and connection id from an event list, locks that
 * client, and then reads the request or answers through the session it got.
 */
#include "database/core/engine_db_host.h"

#include "database/commands/checkin/checkin.h"
#include "database/commands/service/maintenance.h"
#include "database/core/db_dispatch.h"
#include "database/core/db_state.h"

#include "server/engine/ds_commu.h"
#include "server/engine/session_tables.h"
#include "server/service/service_log.h"
#include "server/session/ds_connect.h"

bool EngineDbHost::IsListening() { return engine_.IsRunning(); }

int32_t EngineDbHost::GetUserDbState() { return engine_.m_Settings.DbState(); }

void EngineDbHost::SetUserDbState(int32_t state, std::string_view error_text) {
  // Kept in the configuration record, so that answer 102 shows the state
  // and its text from the same moment.
  engine_.m_Settings.SetDbState(state, error_text);
}

void EngineDbHost::SetDbNeedUpgrade(int32_t value) {
  engine_.m_Settings.Write([&](SettingsValues& v) { v.db_upgrade_value = value; });
}

std::string EngineDbHost::ErrorText() { return engine_.m_Settings.DbErrorText(); }

void EngineDbHost::WriteServiceLog(std::string_view line) {
  // Without a service log the line is dropped.
  if (ServiceLog* log = engine_.service_log()) log->WriteText(std::string(line));
}

void EngineDbHost::SendToAdmins(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  // An empty body goes on as size 0 with a null pointer, whatever pointer the empty span carries.
  engine_.SendToAdmins(flags, cmd, static_cast<int>(value), static_cast<int>(body.size()),
                       body.empty() ? nullptr : body.data());
}

// Charges the bytes to the sender's own allowance. Rate and burst come from the configuration at
// each call, and the time from the engine's clock rather than the system's.
bool EngineDbHost::TakeMessagePush(int64_t sender, int64_t bytes) {
  const DsEngineConfig& config = engine_.config();
  return msg_push_.Take(sender, bytes, engine_.clock().NowMs(), config.msg_push_bytes_per_s,
                        config.msg_push_burst_bytes);
}

void EngineDbHost::ForEachAdmin(const AdminVisit& visit) {
  engine_.ForEachSession([&](DsConnect& conn) {
    if (!conn.IsLoggedInAdmin()) return;
    // The visitor gets the session with its socket, connection id and login scope, and runs inside
    // the engine's walk over the sessions.
    visit(&conn, {conn.m_hSocket, conn.m_iConnId, AdminScope::LoginOf(conn)});
  });
}

int EngineDbHost::SendCmdTagged(DsConnect* s, int flags, int part_flag, uint16_t cmd, uint32_t value, int32_t tag,
                                std::span<const uint8_t> body) {
  return s->SendCmd(flags, part_flag, cmd, static_cast<int>(value), static_cast<int>(body.size()),
                    body.empty() ? nullptr : body.data(), tag);
}

DbEvent EngineDbHost::TakeEvent(int list) {
  EventEntry entry = engine_.GetEvent(list);
  // A socket of 0 tells the caller that the list had nothing; the workers' loops test fd for this.
  return {entry.socket, entry.conn_id};
}

DbEvent EngineDbHost::WaitEvent(int list, int64_t timeout_ms) {
  // The engine's list wakes its taker when a node is added; a stopped
  // engine does not wait, so its taker sleeps 1 ms and looks again.
  EventEntry entry = engine_.WaitEvent(list, timeout_ms);
  // Without this pause a worker's loop would spin while the engine is down, as the wait returns at
  // once. A call with timeout 0 is a mere poll and goes straight back.
  if (entry.socket == 0 && !engine_.IsRunning() && timeout_ms > 0) SleepMs(1);
  return {entry.socket, entry.conn_id};
}

void EngineDbHost::NudgeWaiters(int list, int count) { engine_.NudgeTakers(list, count); }

bool EngineDbHost::AddEvent(int list, int fd, int32_t conn_id) { return engine_.AddEvent(list, fd, conn_id); }

bool EngineDbHost::FindOnlineUser(int64_t user_id, DbEvent* out) {
  // The map stays locked from a hit until Unlock, so socket and connection id are copied in
  // between and belong to the same entry. A miss returns with no Unlock and leaves *out untouched.
  auto* item = static_cast<SessionMapItem*>(engine_.SessionMap.FindLocked(user_id, true));
  if (item == nullptr) return false;
  *out = {item->socket, item->conn_id};
  engine_.SessionMap.Unlock(true);
  return true;
}

ClientLock EngineDbHost::LockClient(int fd, int32_t conn_id) { return engine_.LockClient(fd, conn_id); }


// Copies what a handler needs out of the session, so that it can work on the request afterwards
// without the session. It takes no lock itself: the caller holds the session through LockClient.
void EngineDbHost::ReadRequest(DsConnect* s, DbRequest* out, RecvCharge* charge) {
  out->fd = s->m_hSocket;
  out->conn_id = s->m_iConnId;
  out->wait_id = static_cast<uint32_t>(s->m_iWaitEventID);
  out->user_id = s->m_Identity.user_id;
  out->user_name = FieldText(s->m_szUserName);
  out->login_kind = s->m_nLoginKind;
  out->machine_code = s->m_nMachineCode;
  out->client_version = s->m_nClientVersion;
  out->cmd = static_cast<uint16_t>(s->m_nReqCmd);
  out->value = static_cast<uint32_t>(s->m_nReqValue);
  out->greet_time = s->m_tGreeting;
  out->body = s->TakeDbRequestBody(charge);
}

RequestScope EngineDbHost::ReadScope(DsConnect* s) {
  return RequestScope(AdminScope::Of(s->m_Identity.user_id, s->m_AreaAdminRec), AdminScope::LoginOf(*s), s->m_GroupIds,
                      s->m_AreaAdminRec);
}

uint32_t EngineDbHost::GetWaitId(DsConnect* s) { return static_cast<uint32_t>(s->m_iWaitEventID); }

void EngineDbHost::SetWaitId(DsConnect* s, uint32_t wait_id) { s->m_iWaitEventID = static_cast<int32_t>(wait_id); }

int32_t EngineDbHost::GetGreetTime(DsConnect* s) { return s->m_tGreeting; }

// Gives 0 while no user is logged in on the session, even if session_id holds a value.
int64_t EngineDbHost::GetOnlineId(DsConnect* s) { return s->m_Identity.user_id != 0 ? s->m_Identity.session_id : 0; }

void EngineDbHost::FinishRequest(DsConnect* s) { s->FinishDbRequest(); }

void EngineDbHost::AbandonRequest(DsConnect* s) { s->AbandonDbRequest(); }

int EngineDbHost::SendCmd(DsConnect* s, int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  return s->SendCmd(flags, cmd, static_cast<int>(value), static_cast<int>(body.size()),
                    body.empty() ? nullptr : body.data());
}

bool EngineDbHost::TakeGpsPacket(std::vector<uint8_t>* packet) { return engine_.upper().TakeGpsPacket(packet); }

int EngineDbHost::SendToGpsServer(uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  return engine_.upper().SendToGpsServer(cmd, value, body);
}

bool EngineDbHost::GpsAlarmOn() {
  return engine_.m_Settings.Read([](const SettingsValues& v) { return v.gps_alarm_flag > 0; });
}

void EngineDbHost::StartPublicLink() { engine_.upper().StartPublicLink(); }
void EngineDbHost::StopPublicLink() { engine_.upper().StopPublicLink(); }

int EngineDbHost::SendPublicLoginCheck(int fd, int32_t conn_id, std::span<const uint8_t> check) {
  return engine_.upper().SendPublicLoginCheck(fd, conn_id, check);
}

DbLoginSettings DbLoginFromConfig(const DsCommu& engine) {
  // The whole record is copied in one Read, so host, database name, user and password belong to
  // the same state of the settings. Four separate reads could mix old and new values.
  const ServiceConfig c = engine.m_Settings.Read([](const SettingsValues& v) { return v.config; });
  return DbLoginFromTexts(FieldText(c.mysql_host), FieldText(c.mysql_db_name), FieldText(c.mysql_user),
                          FieldText(c.mysql_pwd));
}

DbUserService::DbUserService(DsCommu& engine) : engine_(engine), host_(engine) { InstallDbCommands(); }

// Runs before host_ is destroyed, so the workers, which call into it, are joined first.
DbUserService::~DbUserService() { StopUserService(); }

bool DbUserService::StartUserService() {
  if (!DllLoadMemMysqlAPIs()) {
    // AbandonWaitingDbRequests works on the global host, so it runs here only if that is this
    // object's host, as after an earlier start.
    if (GetDbHost() == &host_) AbandonWaitingDbRequests();
    return false;
  }
  // Must come before StartDbWorkers, which uses the global host without a null check; the workers'
  // KeepRunning also ends their loops when no host is set.
  SetDbHost(&host_);
  DbLoginSettings login = DbLoginFromConfig(engine_);
  // Worker 0's jobs: the attachment index and the daily clean-up.
  MaintenanceStepFn none = nullptr;
  // Fills the hook only if it is still empty, so one set earlier stays. A failed exchange writes
  // the present hook into the expected value, which is why each hook has its own null variable.
  g_maintenanceStep.compare_exchange_strong(none, RunMaintenanceStep);
  // The check-in sites' polygons, loaded once the schema is checked.
  CheckinAreasLoadFn no_load = nullptr;
  g_loadCheckinAreas.compare_exchange_strong(no_load, LoadCheckinAreasHook);
  // Device reports are judged for check-in as the clients' positions are.
  CheckinEvaluateFn no_evaluate = nullptr;
  g_evaluateCheckin.compare_exchange_strong(no_evaluate, EvaluateCheckinHook);
  StartDbWorkers(login);
  if (login.host.empty()) AbandonWaitingDbRequests();  // no workers start
  return !login.host.empty();
}

void DbUserService::StopUserService() {
  // The workers and the host pointer are global: a service whose host is not the installed one
  // must not stop another's workers. This also makes a stop before the first start do nothing.
  if (GetDbHost() != &host_) return;
  StopDbWorkers();
  // Switched off: nothing will take what waits. A restart's workers will.
  if (engine_.m_Settings.Read([](const SettingsValues& v) { return v.config.user_service_flag == 0; })) {
    // Comes after StopDbWorkers has joined the threads, so no worker is taking from the same list.
    AbandonWaitingDbRequests();
  }
}

int32_t DbUserService::UserDbState() const { return host_.GetUserDbState(); }

ServiceStatistics DbUserService::AttaStatistics() const {
  // Each counter is loaded by itself, so during a conversion rows_done and bytes_done may come
  // from slightly different moments.
  const AttaTransferState& t = g_dbShared.m_AttaTransfer;
  ServiceStatistics s;
  s.atta_db_idx = g_dbShared.m_iAttaDbIdx.load();
  s.atta_table_mb = g_dbShared.m_iAttaDbTableMB.load();
  s.rows_total = t.rows_total.load();
  s.rows_done = t.rows_done.load();
  s.bytes_total = t.bytes_total.load();
  s.bytes_done = t.bytes_done.load();
  s.convert_state = t.state.load();
  s.convert_start = t.start_time.load();
  s.sign_atta_count = t.sign_count.load();
  return s;
}

int32_t DbUserService::PublicAuthFlag() const { return g_dbShared.m_iAuthFromDravikServer.load(); }
