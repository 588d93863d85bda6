// The frame every database command runs in, and the table of command ids.
//
// A worker takes a session's socket number from event list 3 and calls
// DsDbManager::DealCmd. The frame locks the session's slot, copies the
// request and hands a DbCmdContext to the command's handler with the slot
// still locked. A request comes only through a session's frame, which has
// enforced the command's row (its length among it); the handler checks and
// copies what it needs beyond that, calls Release() before its SQL,
// TakeBack() after it, and Answer(). Whatever the handler does, the frame
// ends the request afterwards: it takes the session back when the handler
// left it released, and then (unless the session has closed or changed
// meanwhile) clears the wait id, frees the request copy, queues the
// session's next packet and unlocks the slot.
#pragma once

#include <cstdint>
#include <span>

#include "database/core/db_host.h"
#include "server/admin/admin_rights.h"
#include "server/session/command_row.h"

class DsDbManager;

class DbCmdContext {
 public:
  // Takes over slot, which holds the session whose request it deals.
  DbCmdContext(DsDbManager* worker, DbHost* host, ClientLock slot, int fd, int32_t conn_id);

  DsDbManager* worker() const { return worker_; }
  DbHost* host() const { return host_; }
  const DbRequest& request() const { return request_; }
  uint32_t now() const { return now_; }  // seconds since 1970 at the start
  // What the request may reach, read from its session by the frame.
  const RequestScope& scope() const { return scope_; }
  // The session while its slot is locked by this frame, else null.
  DsConnect* session() const { return slot_.get(); }

  // Unlocks the slot before the SQL runs.
  void Release();
  // For the long commands: clears the session's wait id (so its next packets
  // are dealt meanwhile) and unlocks the slot; the answer then goes out only
  // when the socket still carries the same connection.
  void ReleaseEarly();
  // Takes the session back after the SQL: false when it has closed or
  // changed (or, after ReleaseEarly, carries a newer request); the handler
  // then returns without an answer.
  bool TakeBack();
  // Sends the answer on the session (after TakeBack or before Release).
  int Answer(int flags, uint16_t cmd, uint32_t value, std::span<const uint8_t> body = {});
  // The same on the full answer path (parts and tag).
  int AnswerTagged(int flags, int part_flag, uint16_t cmd, uint32_t value, int32_t tag,
                   std::span<const uint8_t> body);

  // Called by the frame after the handler.
  void Finish();

 private:
  enum class State { kLocked, kReleased, kGone };
  DsDbManager* worker_;
  DbHost* host_;
  ClientLock slot_;  // held in kLocked only
  int fd_;
  int32_t conn_id_;
  State state_ = State::kLocked;
  bool early_ = false;
  bool may_answer_ = true;
  int32_t greet_time_ = 0;
  uint32_t now_ = 0;
  // request_.body in the receive budget; declared first, so it is dropped
  // after the body is freed.
  RecvCharge body_charge_;
  DbRequest request_;
  RequestScope scope_;
};

using DbCmdHandler = void (*)(DbCmdContext& ctx);

// A command the workers deal: its row, which the session's frame enforces
// before the hand-over, and its handler.
struct DbCommand : CommandRow {
  DbCmdHandler handler;  // null while the command is not built
};

// The entry of a command id, or null when no command has that id.
const DbCommand* FindDbCommand(uint16_t id);
// Replaces the handler of a listed command id (before the workers start);
// the previous handler. For tests and for handlers installed at start.
DbCmdHandler SetDbCommandHandler(uint16_t id, DbCmdHandler handler);
// Every entry, sorted by id.
std::span<const DbCommand> DbCommands();
// The row of command id as sessions behind door send it (the server's
// UpperCommandFinder).
const CommandRow* FindDbCommandRow(uint16_t id, Senders door);
// Hands the rows to the sessions' frame; the user service does it when made.
void InstallDbCommands();
