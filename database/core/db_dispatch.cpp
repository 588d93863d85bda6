/*
 * Takes one waiting request of a session from reading to finishing. DealCmd locks the session,
 * builds a context that reads the request and the caller's scope, runs the command's handler and
 * calls Finish. The context is locked, released or gone: answers go out only while it is locked,
 * and a handler that released it must call TakeBack before answering. Once gone, it never comes
 * back.
 */
#include "database/core/db_dispatch.h"

#include "database/core/db_manager.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"

DbCmdContext::DbCmdContext(DsDbManager* worker, DbHost* host, ClientLock slot, int fd, int32_t conn_id)
    : worker_(worker), host_(host), slot_(std::move(slot)), fd_(fd), conn_id_(conn_id) {
  now_ = static_cast<uint32_t>(WallSeconds());
  host_->ReadRequest(slot_.get(), &request_, &body_charge_);
  scope_ = host_->ReadScope(slot_.get());
  request_.fd = fd;
  request_.conn_id = conn_id;
}

void DbCmdContext::Release() {
  if (state_ != State::kLocked) return;
  slot_.Unlock();
  state_ = State::kReleased;
}

void DbCmdContext::ReleaseEarly() {
  if (state_ != State::kLocked) return;
  // Read while the session is still locked; TakeBack compares it later.
  greet_time_ = host_->GetGreetTime(slot_.get());
  early_ = true;
  // Ends this request in the session now, so that its next packets are dealt.
  host_->FinishRequest(slot_.get());
  slot_.Unlock();
  state_ = State::kReleased;
}

bool DbCmdContext::TakeBack() {
  if (state_ == State::kLocked) return true;
  if (state_ == State::kGone) return false;
  // After ReleaseEarly the request is already finished in the session, so its wait id is not
  // passed.
  slot_ = worker_->GetKeepConnection(fd_, conn_id_, early_ ? 0 : request_.wait_id);
  if (!slot_) {
    state_ = State::kGone;
    return false;
  }
  state_ = State::kLocked;
  // If the greet time changed, TakeBack still returns true, but Answer and AnswerTagged send
  // nothing and return -1.
  if (early_) may_answer_ = host_->GetGreetTime(slot_.get()) == greet_time_;
  return true;
}

int DbCmdContext::Answer(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> body) {
  if (state_ != State::kLocked || !may_answer_) return -1;
  return host_->SendCmd(slot_.get(), flags, cmd, value, body);
}

int DbCmdContext::AnswerTagged(int flags, int part_flag, uint16_t cmd, uint32_t value, int32_t tag,
                               std::span<const uint8_t> body) {
  if (state_ != State::kLocked || !may_answer_) return -1;
  return host_->SendCmdTagged(slot_.get(), flags, part_flag, cmd, value, tag, body);
}

void DbCmdContext::Finish() {
  if (!TakeBack()) return;  // the session closed or changed; it frees its own request
  PrintLog(0x10, "DsDbManager::DealCmd,%d,%d", request_.cmd, fd_);
  host_->FinishRequest(slot_.get());
  slot_.Unlock();
  state_ = State::kGone;
}

void DsDbManager::DealCmd(int fd, int32_t conn_id) {
  DbHost* host = GetDbHost();
  ClientLock session = host->LockClient(fd, conn_id);
  if (!session) {
    PrintLog(1, "DsDbManager::DealCmd,Error,find fd not in pCliHash,fd=%d", fd);
    return;
  }
  if (host->GetWaitId(session.get()) == 0) {
    session.Unlock();
    PrintLog(1, "DsDbManager::DealCmd,Error,iWaitEventID==0");
    return;
  }
  DbCmdContext ctx(this, host, std::move(session), fd, conn_id);
  const DbCommand* command = FindDbCommand(ctx.request().cmd);
  if (command != nullptr && command->handler != nullptr) {
    command->handler(ctx);
  } else {
    PrintLog(1, "DsDbManager::DealCmd,%d", ctx.request().cmd);
  }
  // Also reached for unknown commands and after a handler's early return, so handlers need not
  // finish the request themselves.
  ctx.Finish();
}
