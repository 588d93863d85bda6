/*
 * Takes a relay request from a session, checks its size and hop count, and sends it down one of
 * three roads picked by map id and the map-source rows: the local tile store, the company link or
 * the fetcher pool. The store road and the refusals answer before the handler returns, while a
 * pool fetch answers later, when a fetcher's worker calls Deliver. The request is copied once and
 * that copy is the working buffer: hop count, hop socket and result are written into its header.
 * Settings are applied before the pool's cleaner starts and can be applied again while it runs.
 */
#include "mapservice/relay/relay_service.h"

#include <memory>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/sys/dm_alloc.h"
#include "mapservice/http/http_log_url.h"
#include "mapservice/links/dm_to_dravik_srv.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_mode.h"
#include "mapservice/relay/relay_settings.h"
#include "mapservice/tiles/ds_map_get.h"
#include "mapservice/tiles/map_type_dir.h"
#include "server/engine/ds_commu.h"
#include "server/settings/settings.h"

namespace {

constexpr int kCmdHttpMapReply = 838;
// Every negative length from the tile store goes out as this one value, so the client cannot tell
// the store's errors apart.
constexpr int32_t kLocalStoreFailed = -5;

std::string Field(const uint8_t* header, size_t offset, size_t size) {
  return HttpMapReqText(header, offset, size);
}

}  // namespace

// The pool's callback captures this. pool_ is the last member declared, so engine_ is set before
// any fetcher can exist and is still there while the pool is destroyed.
DsRelayService::DsRelayService(DsCommu& engine, DsUpperServices& next, DsMapGet* map_get, DmToCompSrv* company,
                               Clock* clock)
    : DsForwardServices(next),
      engine_(engine),
      map_get_(map_get),
      company_(company),
      pool_(clock != nullptr ? *clock : SystemClock(),
            [this](int32_t socket, int32_t conn_id, std::span<const uint8_t> answer) {
              return Deliver(socket, conn_id, answer);
            }) {}

// StopRelayService may have stopped the cleaner already, so StopCleaner has to bear a second call.
DsRelayService::~DsRelayService() { pool_.StopCleaner(); }

void DsRelayService::ApplySettings() {
  const RelaySettings settings = ReadRelaySettings();
  pool_.SetAllowPrivate(settings.allow_private);
  pool_.SetSessionFetches(static_cast<size_t>(settings.session_fetches));
  pool_.SetSessionPoolPercent(static_cast<size_t>(settings.session_pool_percent));
  pool_.SetBodyLimits(settings.body_limits);
  SetHttpSigningHosts(settings.signing);
}

void DsRelayService::StartRelayService() {
  ApplySettings();
  pool_.StartCleaner();
  next_.StartRelayService();
}

void DsRelayService::RereadSettings() {
  ApplySettings();
  next_.RereadSettings();
}

void DsRelayService::StopRelayService() {
  pool_.StopCleaner();
  next_.StopRelayService();
}

// Copies the rows out, so RelayProxyMode works on them after Read has returned. The clamp keeps
// the copy inside the fixed array: a count of -1 gives no rows, one above kMaxMapSources gives
// kMaxMapSources.
int DsRelayService::ChooseMode(int32_t map_id) const {
  std::vector<MapSourceItem> rows = engine_.m_Settings.Read([](const SettingsValues& v) {
    const int32_t count = std::clamp<int32_t>(v.config.map_source_count, 0, ServiceConfig::kMaxMapSources);
    return std::vector<MapSourceItem>(v.config.map_sources, v.config.map_sources + count);
  });
  return RelayProxyMode(map_id, rows);
}

// Sends only the first kHttpMapReqSize bytes of header, then bytes. Callers may therefore pass a
// whole request without its own body being echoed, but never less than a full header.
void DsRelayService::Answer(DsConnect& session, std::span<uint8_t> header, int32_t result,
                            std::span<const uint8_t> bytes) {
  StoreI32(header.data() + kHmrResult, result);
  std::vector<uint8_t> body(header.begin(), header.begin() + kHttpMapReqSize);
  body.insert(body.end(), bytes.begin(), bytes.end());
  session.SendCmd(1, kCmdHttpMapReply, 0, static_cast<int>(body.size()), body.data());
}

void DsRelayService::AnswerFromStore(DsConnect& session, std::vector<uint8_t>& request) {
  uint8_t* h = request.data();
  const int32_t type = ::MapDirToType(LoadI32(h + kHmrMapId));
  uint8_t* data = nullptr;
  int length = 0;
  if (map_get_ != nullptr) {
    length = map_get_->GetTile(LoadI32(h + kHmrX), LoadI32(h + kHmrY), LoadI32(h + kHmrZoom), type, &data, nullptr,
                               nullptr);
  }
  // Owns the store's buffer from here and frees it on return; by then Answer has copied the bytes
  // into its own body.
  std::unique_ptr<uint8_t, DmFreeDeleter> tile(data);
  h[kHmrLocal] = 1;
  // 0 stands for a worker that does not run or an empty tile.
  const int32_t result = length < 0 ? kLocalStoreFailed : length;
  Answer(session, request, result,
         result > 0 && tile ? std::span<const uint8_t>(tile.get(), static_cast<size_t>(length))
                            : std::span<const uint8_t>());
}

void DsRelayService::DealHttpMapReq(DsConnect& session, const SkbNode& packet) {
  const std::span<const uint8_t> body = packet.BodySpan();
  if (body.size() < kHttpMapReqSize) return;  // the router refuses these
  std::vector<uint8_t> request(body.begin(), body.end());
  uint8_t* h = request.data();
  const int hops = h[kHmrHops];
  const size_t extra = request.size() - kHttpMapReqSize;
  const int32_t map_id = LoadI32(h + kHmrMapId);
  // The hop count is raised by one further down and then indexes the hop list, so it must still be
  // below the maximum here. Such a request is logged and gets no answer.
  if (hops >= kHttpMapMaxHops || extra > kHttpMapMaxBody) {
    PrintLog(1, "ERROR TTL(%d), id=%d,host=%s:%d,%d,%d,dd=%d", hops, map_id,
             Field(h, kHmrHost, kHmrHostSize).c_str(), LoadU16(h + kHmrPort), h[kHmrTls], hops,
             static_cast<int>(extra));
    return;
  }
  const int mode = ChooseMode(map_id);
  if (mode == kRelayModeLocal) {
    AnswerFromStore(session, request);
    return;
  }
  // What leaves this server is checked first: it is never an open proxy and
  // no request field may add lines of its own to what is sent.
  if (const std::string refused = CheckHttpMapReq(h, request.size()); !refused.empty()) {
    PrintLog(1, "DsConnect::DealHttpMapReq,refused,%s,fd=%d", refused.c_str(), session.m_hSocket);
    Answer(session, request, kRelayRefusedResult);
    return;
  }
  // A request arriving with 0 hops leaves with 1 and has this session's socket stored 4 bytes into
  // the hop list; one arriving with 1 uses offset 8. The pool takes the session to answer from the
  // slot at the hop count, so both are written before the request is handed on.
  const int hop = hops + 1;
  h[kHmrHops] = static_cast<uint8_t>(hop);
  StoreI32(h + kHmrHopSockets + 4 * static_cast<size_t>(hop), session.m_hSocket);
  const std::string host = Field(h, kHmrHost, kHmrHostSize);
  const std::string url = HttpLogUrl(host, Field(h, kHmrUrl, kHmrUrlSize));
  PrintLog(0x20, "sid=%d,host=%s:%d,%d,%d,proxy=%d url=%s", map_id, host.c_str(),
           LoadU16(h + kHmrPort), h[kHmrTls], hop, mode, url.c_str());
  if (mode == kRelayModeCompany) {
    // Without a logged-in company link the request is dropped unanswered.
    if (company_ == nullptr || company_->SendRelayRequest(session.m_hSocket, session.m_iConnId, request) != 0) {
      PrintLog(0x20, "DsConnect::DealHttpMapReq,no remote server,url=%s", url.c_str());
    }
    return;
  }
  // Both spans view the local request, which is gone once this method returns, so the pool has to
  // copy whatever a fetch needs later. A full pool (-1) drops the request without an answer.
  const int added = pool_.AddHttpMapGet(std::span<const uint8_t>(h, kHttpMapReqSize),
                                       std::span<const uint8_t>(h + kHttpMapReqSize, extra), session.m_iConnId);
  // Over its share the session hears so at once, instead of waiting on a
  // fetch that never started.
  if (added == HttpMapPool::kSessionShareUsed) {
    // Puts back the count the request came with, so the refusal does not carry the hop added
    // above.
    h[kHmrHops] = static_cast<uint8_t>(hops);
    Answer(session, request, kRelayRefusedResult);
  }
}

// The socket number alone is not enough: it can be reused after a close, and the connection id
// keeps a late answer from reaching the newcomer. The client lock is held until SendCmd has
// returned.
bool DsRelayService::Deliver(int32_t socket, int32_t conn_id, std::span<const uint8_t> answer) {
  const ClientLock session = engine_.LockClient(socket, conn_id);
  if (!session) return false;
  session->SendCmd(1, kCmdHttpMapReply, 0, static_cast<int>(answer.size()), answer.data());
  return true;
}
