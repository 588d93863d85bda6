// Requests to the GPS device server that wait for their answer.
#include <algorithm>
#include <cstring>

#include "database/commands/gps/gps.h"
#include "database/core/db_host.h"
#include "database/core/db_state.h"
#include "foundation/containers/link_pending.h"
#include "foundation/sys/debug_log.h"
#include "server/session/ds_connect.h"

namespace {

// Matches answers from the GPS device server to the sessions that asked for them. SendForSession
// files a request in the table behind Pending() and sends it, TakeGpsPending claims it when the
// answer arrives, and SendToAskingSession delivers under the client lock. The table is one static
// shared by all callers, so the tag built when sending must equal the one rebuilt from the answer.
LinkPendingTable& Pending() {
  static LinkPendingTable table;
  return table;
}

}  // namespace

std::string GpsPendingTag(uint16_t answer_cmd, int64_t detail) {
  return std::to_string(answer_cmd) + ":" + std::to_string(detail);
}

bool SendForSession(DbHost* host, int fd, int32_t conn_id, uint16_t cmd, uint32_t value,
                    std::span<const uint8_t> body, const std::string& tag, std::vector<uint8_t> payload) {
  // Filed before sending, so even an immediate answer finds its entry; if filing fails, nothing is
  // sent.
  if (host == nullptr || !Pending().Add(DbClock().NowMs(), fd, conn_id, tag, std::move(payload))) return false;
  if (host->SendToGpsServer(cmd, value, body) == 0) return true;
  Pending().Withdraw(fd, conn_id, tag);
  return false;
}

bool TakeGpsPending(DbHost* host, int fd, const std::string& tag, int32_t* conn_id, std::vector<uint8_t>* payload) {
  LinkPendingTable::Request request;
  // The entry holds a connection id as well as the socket, because a socket number can be reused
  // by a later connection.
  const auto alive = [host, fd](int32_t asked_by) { return host->HasSession(fd, asked_by); };
  if (!Pending().Take(DbClock().NowMs(), fd, tag, alive, &request)) return false;
  *conn_id = request.conn_id;
  if (payload != nullptr) *payload = std::move(request.payload);
  return true;
}

void SendToAskingSession(DbHost* host, int fd, int32_t conn_id, uint16_t cmd, uint32_t value,
                         std::span<const uint8_t> body) {
  const ClientLock session = host->LockClient(fd, conn_id);
  if (!session) {
    PrintLog(1, "CDbGps::DealDmSrvCmd,%d for a session that has gone,fd=%d", cmd, fd);
    return;
  }
  // A session whose identity ended since it asked (replaced, deleted, no
  // longer admitted) is told nothing more.
  if (session->m_Identity.user_id != 0) host->SendCmd(session.get(), 1, cmd, value, body);
}

std::string DevBindName(const uint8_t* rec) {
  const char* name = reinterpret_cast<const char*>(rec + kDevBindNameOffset);
  return std::string(name, strnlen(name, kDevBindNameSize - 1));
}

void PutDevBindName(uint8_t* rec, std::string_view name) {
  // Clearing the whole field first removes a longer old name and keeps the last byte NUL.
  memset(rec + kDevBindNameOffset, 0, kDevBindNameSize);
  memcpy(rec + kDevBindNameOffset, name.data(), std::min(name.size(), kDevBindNameSize - 1));
}
