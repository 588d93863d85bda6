/*
 * Keeps sessions, event queues and recorded traffic in memory, and plays the engine for workers
 * under test. PostRequest stores a request in a session and queues its event; a worker then takes
 * the event, locks the client, reads the request, answers through SendCmd and ends with
 * FinishRequest. Two locks are in play: a slot event per socket, which keeps a session alive while
 * it is in use, and mutex_, which guards the data. Code needing both waits for the slot first and
 * takes mutex_ afterwards, so mutex_ is not held during a slot wait.
 */
#include "tests/support/database/fake_db_host.h"

namespace {
// The DsConnect pointers handed to workers really point at FakeSession objects. They serve only as
// handles and must be cast back here before a field is read.
FakeSession* AsFake(DsConnect* session) { return reinterpret_cast<FakeSession*>(session); }
}  // namespace

bool FakeDbHost::IsListening() {
  std::lock_guard<std::mutex> lock(mutex_);
  return listening_;
}

int32_t FakeDbHost::GetUserDbState() {
  std::lock_guard<std::mutex> lock(mutex_);
  return user_db_state_;
}

void FakeDbHost::SetUserDbState(int32_t state, std::string_view error_text) {
  std::lock_guard<std::mutex> lock(mutex_);
  user_db_state_ = state;
  error_text_ = std::string(error_text.substr(0, 255));
}

void FakeDbHost::WriteServiceLog(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  service_log_.emplace_back(line);
}

void FakeDbHost::SendToAdmins(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  admin_packets_.push_back({flags, cmd, value, {body.begin(), body.end()}});
}

void FakeDbHost::ForEachAdmin(const AdminVisit& visit) {
  // The administrators are listed first and locked afterwards, because LockClient takes mutex_
  // itself and may wait for a slot; calling it with mutex_ held would deadlock.
  std::vector<DbEvent> admins;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [fd, session] : sessions_) {
      if (session->admin_login != 0) admins.push_back({fd, session->conn_id});
    }
  }
  for (const DbEvent& at : admins) {
    const ClientLock session = LockClient(at.fd, at.conn_id);
    // A session closed or reopened since the list was made no longer matches its connection id, so
    // it is skipped.
    if (!session) continue;
    AdminListener admin{at.fd, at.conn_id, {}};
    {
      // mutex_ covers just the scope's reading and is free again before visit runs, so the visitor
      // can call SendCmd and the other methods that lock it.
      std::lock_guard<std::mutex> lock(mutex_);
      admin.scope = AdminScope::Of(AsFake(session.get())->admin_login, AsFake(session.get())->area_admin_rec);
    }
    visit(session.get(), admin);
  }
}

DbEvent FakeDbHost::TakeEvent(int list) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& queue = events_[list];
  // An empty list yields a default event at once; this call does not wait for one to arrive.
  if (queue.empty()) return {};
  DbEvent event = queue.front();
  queue.pop_front();
  return event;
}

bool FakeDbHost::AddEvent(int list, int fd, int32_t conn_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_[list].push_back({fd, conn_id});
  return true;
}

DEvent& FakeDbHost::SlotLock(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sockets that are equal modulo 8191 share one slot, so 40 and 8231 lock each other out. Slots
  // are not erased while the host lives, which keeps the returned reference valid after mutex_ is
  // released.
  auto& slot = slot_locks_[fd % 8191];
  if (!slot) slot = std::make_unique<DEvent>(true);
  return *slot;
}

bool FakeDbHost::FindOnlineUser(int64_t user_id, DbEvent* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [fd, session] : sessions_) {
    // Sessions with no logged-in user hold 0, so without the test for 0 a search for user 0 would
    // match the first of them.
    if (session->online_user_id == user_id && user_id != 0) {
      *out = {fd, session->conn_id};
      return true;
    }
  }
  return false;
}

ClientLock FakeDbHost::LockClient(int fd, int32_t conn_id) {
  DEvent& slot = SlotLock(fd);
  // The slot is waited for before mutex_ is taken, so a worker holding the slot can still use the
  // host and finish.
  slot.Wait();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(fd);
  // The connection id tells a reopened socket from the one the event was queued for. On this path
  // no ClientLock takes over the slot, so it has to be set by hand; otherwise the next wait on it
  // would hang.
  if (it == sessions_.end() || it->second->closing || it->second->conn_id != conn_id) {
    slot.Set();
    return {};
  }
  return ClientLock(slot, reinterpret_cast<DsConnect*>(it->second.get()));
}

void FakeDbHost::ReadRequest(DsConnect* session, DbRequest* out, RecvCharge* /*charge*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  *out = AsFake(session)->request;
  // The wait id and greet time are kept on the session, so they overwrite whatever the copied
  // request carried.
  out->wait_id = AsFake(session)->wait_id;
  out->greet_time = AsFake(session)->greet_time;
}

RequestScope FakeDbHost::ReadScope(DsConnect* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  const FakeSession* s = AsFake(session);
  // An administrator acts under its own login while the request may name another user: with
  // admin_login 9999 and a request of user 1001, the first scope is built for 1001 and the second
  // for 9999.
  const int64_t login = s->admin_login != 0 ? s->admin_login : s->request.user_id;
  return RequestScope(AdminScope::Of(s->request.user_id, s->area_admin_rec), AdminScope::Of(login, s->area_admin_rec),
                      s->group_ids, s->area_admin_rec);
}

uint32_t FakeDbHost::GetWaitId(DsConnect* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AsFake(session)->wait_id;
}

void FakeDbHost::SetWaitId(DsConnect* session, uint32_t wait_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  AsFake(session)->wait_id = wait_id;
}

int32_t FakeDbHost::GetGreetTime(DsConnect* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AsFake(session)->greet_time;
}

int64_t FakeDbHost::GetOnlineId(DsConnect* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AsFake(session)->online_user_id;
}

void FakeDbHost::FinishRequest(DsConnect* session) {
  std::lock_guard<std::mutex> lock(mutex_);
  FakeSession* s = AsFake(session);
  // The socket number is saved before the request is reset, since the event below still needs it.
  int fd = s->request.fd;
  s->request = DbRequest{};
  s->wait_id = 0;
  // Packets that queued up behind the request put the session back on the deal list. The count
  // itself stays as the test set it.
  if (s->queued_packets > 0) events_[kEventListDeal].push_back({fd, s->conn_id});
}

int FakeDbHost::SendCmd(DsConnect* session, int flags, uint16_t cmd, uint32_t value,
                        std::span<const uint8_t> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  AsFake(session)->sent.push_back({flags, cmd, value, {body.begin(), body.end()}});
  // The result counts 12 bytes on top of the body, so a 20-byte body returns 32.
  return static_cast<int>(body.size()) + 12;
}

void FakeDbHost::SetListening(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  listening_ = on;
}

int32_t FakeDbHost::PostRequest(int fd, uint16_t cmd, uint32_t value, std::vector<uint8_t> body,
                                int64_t user_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& s = sessions_[fd];
    // A session already on fd is reused with its connection id and its earlier answers in sent.
    // New ids are incremented first, so the first session gets 101.
    if (!s) {
      s = std::make_unique<FakeSession>();
      s->conn_id = ++next_conn_id_;
    }
    s->request.fd = fd;
    s->request.cmd = cmd;
    s->request.value = value;
    s->request.body = std::move(body);
    s->request.user_id = user_id;
    // The top bit keeps the wait id from being 0, the value FinishRequest leaves behind. For fd 40
    // and cmd 701 the low part is 317461, giving 0x8004D815.
    s->wait_id = 0x80000000u | static_cast<uint32_t>(fd * 7919 + cmd);
    events_[kEventListDbRequest].push_back({fd, s->conn_id});
    return s->conn_id;
  }
}

FakeSession FakeDbHost::Session(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(fd);
  // The test gets a copy taken under the lock; an unknown fd gives a default session whose sent is
  // empty.
  return it == sessions_.end() ? FakeSession{} : *it->second;
}

void FakeDbHost::SetQueuedPackets(int fd, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = sessions_.find(fd); it != sessions_.end()) it->second->queued_packets = count;
}

void FakeDbHost::SetOnlineUser(int fd, int64_t user_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = sessions_.find(fd); it != sessions_.end()) it->second->online_user_id = user_id;
}

int32_t FakeDbHost::AddAdministrator(int fd, int64_t login, std::vector<uint8_t> area_admin_rec) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& s = sessions_[fd];
  if (!s) {
    s = std::make_unique<FakeSession>();
    s->conn_id = ++next_conn_id_;
  }
  s->admin_login = login;
  s->area_admin_rec = std::move(area_admin_rec);
  return s->conn_id;
}

void FakeDbHost::CloseSession(int fd) {
  // Waiting for the slot keeps the session from being destroyed while a worker still holds its
  // ClientLock.
  DEventLock slot(SlotLock(fd));
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(fd);
}

int32_t FakeDbHost::ReopenSession(int fd) {
  DEventLock slot(SlotLock(fd));
  std::lock_guard<std::mutex> lock(mutex_);
  auto& s = sessions_[fd];
  s = std::make_unique<FakeSession>();
  s->conn_id = ++next_conn_id_;
  // The greet time follows the new connection id, so it differs from the default 1 and from that
  // of sessions reopened earlier.
  s->greet_time = s->conn_id;
  return s->conn_id;
}

std::string FakeDbHost::ErrorText() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_text_;
}

std::vector<std::string> FakeDbHost::ServiceLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  return service_log_;
}

bool FakeDbHost::ServiceLogHas(const std::string& text) {
  // ServiceLog locks mutex_ and returns a copy, so this method must not hold the lock itself.
  for (const auto& line : ServiceLog()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

std::vector<FakePacket> FakeDbHost::AdminPackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return admin_packets_;
}

std::vector<int> FakeDbHost::Events(int list) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int> fds;
  // The events are only looked at and stay queued for TakeEvent.
  for (const DbEvent& event : events_[list]) fds.push_back(event.fd);
  return fds;
}
