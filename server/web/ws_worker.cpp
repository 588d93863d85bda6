#include "server/web/ws_worker.h"

#include <string>
#include <utility>

#include "platform/threads/thread.h"
#include "server/engine/ds_commu.h"
#include "server/web/requests/ws_request.h"
#include "server/web/ws_server.h"

void WsWorker::Start() {
  Stop();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = false;
    jobs_.Clear();
  }
  thread_ = StartThread(thread_name_, [this] { Run(); });
}

void WsWorker::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
    jobs_.Clear();
  }
  wake_.notify_all();
  thread_.join();
}

void WsWorker::Defer(int32_t socket, int32_t conn_id, int64_t who) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    jobs_.Push(who, {socket, conn_id});
  }
  wake_.notify_one();
}

uint64_t WsWorker::Dealt() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return dealt_;
}

void WsWorker::Run() {
  for (;;) {
    WsJob job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.Empty(); });
      if (stopping_) return;
      job = jobs_.Take();
    }
    Deal(job);
  }
}

void WsWorker::Deal(const WsJob& job) {
  DsCommu& engine = server_.engine();
  std::string text;
  {
    const ClientLock session = engine.LockClient(job.socket, job.conn_id);
    if (!session) return;  // gone: its connection is closing
    text.swap(session->m_WsBuffer);  // still counted in the session's hold
  }
  // The parse, the costly part, holds no lock: the session's answers go on.
  const WsParsed parsed = ParseWsMessage(text);
  text = std::string();
  int code = 0;
  {
    const ClientLock session = engine.LockClient(job.socket, job.conn_id);
    if (session) {
      session->FreeWsBuffer();
      session->m_bWsDeferred = false;
      code = DealParsedWsMessage(*session, parsed);
    }
    // Counted before the slot is let go, so before its answers can be written.
    std::lock_guard<std::mutex> guard(mutex_);
    ++dealt_;
  }
  // A login it queued lets the connection read on once decided; one the
  // receive budget holds, once the engine lets it go on.
  if (code != kWsHeldForLogin && code != kWsHeldForBudget) server_.Resume(job.socket, job.conn_id, code);
}
