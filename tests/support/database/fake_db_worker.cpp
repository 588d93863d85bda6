/*
 * Runs a single thread that polls the engine's database event list and answers each session it
 * finds there. Answer locks the session, copies the request into the record, wakes WaitRequests,
 * sends the reply and finally finishes the request. The test's thread shares the users, records
 * and held bodies with it through mutex_.
 */
#include "tests/support/database/fake_db_worker.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "server/engine/ds_commu.h"

FakeDbWorker::FakeDbWorker(DsCommu& engine) : engine_(engine) {}

FakeDbWorker::~FakeDbWorker() { Stop(); }

void FakeDbWorker::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing the flag before the thread exists lets a worker be started again after Stop.
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void FakeDbWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // The joinable test makes a second Stop harmless, as when the destructor follows an explicit
  // one.
  if (thread_.joinable()) thread_.join();
}

void FakeDbWorker::AddUser(const std::string& name, int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  users_[name] = id;
}

void FakeDbWorker::HoldBodies(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  hold_bodies_ = hold;
}

void FakeDbWorker::ReleaseHeld() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_bodies_.clear();
  held_charges_.clear();
}

std::vector<FakeDbWorker::Request> FakeDbWorker::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool FakeDbWorker::WaitRequests(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return requests_.size() >= count; });
}

void FakeDbWorker::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
    }
    // The wait is bounded so that the loop comes back to look at stop_; socket 0 means no event
    // came.
    EventEntry e = engine_.WaitEvent(kEventDb, 20);
    if (e.socket != 0) Answer(e.socket, e.conn_id);
  }
}

void FakeDbWorker::Answer(int32_t socket, int32_t conn_id) {
  const ClientLock s = engine_.LockClient(socket, conn_id);
  // The session went away after its event was queued, so nothing is recorded or answered.
  if (!s) return;
  Request r;
  r.cmd = static_cast<uint16_t>(s->m_nReqCmd);
  r.value = s->m_nReqValue;
  r.connection_type = s->ConnectionType;
  r.user_id = s->m_Identity.user_id;
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold = hold_bodies_;
  }
  if (hold) {
    RecvCharge charge;
    std::vector<uint8_t> body = s->TakeDbRequestBody(&charge);
    // The record gets its own copy, because the body itself moves into held_bodies_ together with
    // its charge.
    r.body = body;
    std::lock_guard<std::mutex> lock(mutex_);
    held_bodies_.push_back(std::move(body));
    held_charges_.push_back(std::move(charge));
  } else {
    r.body.assign(s->m_ReqCopy.begin(), s->m_ReqCopy.begin() + s->m_nReqLen);
  }
  {
    // Recorded before any answer: an answer is written to the socket at
    // once, and the test may read the record as soon as it has the answer.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
    changed_.notify_all();
  }
  if (r.cmd == kCmdLogin) {
    // The name starts at byte 24 and ends at the first zero byte or after 31 bytes.
    std::string name(reinterpret_cast<const char*>(r.body.data() + 24), strnlen(
        reinterpret_cast<const char*>(r.body.data() + 24), 31));
    int64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = users_.find(name);
      if (it != users_.end()) id = it->second;
    }
    // An id of 0 stands for an unknown name, so a user added with id 0 is refused as well.
    if (id != 0) {
      // The session's identity, name and type are in place before the 702 answer goes out, so a
      // client that reacts at once meets a logged-in session.
      s->m_Identity.user_id = id;
      snprintf(s->m_szUserName, sizeof(s->m_szUserName), "%s", name.c_str());
      s->SetConnectionType(kConnUser);
      s->SendCmd(1, 702, 1, 0, nullptr);
      s->SendLoginInfo();
    } else {
      s->SendCmd(1, 702, -3, 0, nullptr);
    }
  } else {
    s->SendCmd(1, r.cmd + 1, r.value, 0, nullptr);
  }
  s->FinishDbRequest();
}

void FakeDbWorker::GetTile(int32_t x, int32_t y, int32_t zoom, int32_t type, std::vector<uint8_t>* out,
                           int32_t version, int32_t* time) {
  // The caller's time is recorded before time_answer overwrites it; -1 marks a call without a time
  // pointer.
  last_tile = {x, y, zoom, type, version, time != nullptr ? *time : -1};
  *out = tile;
  if (time != nullptr) *time = time_answer;
}
