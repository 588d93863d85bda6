// The map relay as the engine sees it: a client's tile or URL request (837),
// or one relayed by another server of this kind (327), is answered from the
// local tile store, passed on to the remote company server, or fetched over
// HTTP(S) by the fetcher pool, as the map-source selection says. Every
// answer is an 838 to the session that asked. What is not the relay's goes
// on to the next services object.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mapservice/relay/relay_pool.h"
#include "server/engine/upper_services_forward.h"

class DsCommu;
class DsMapGet;
class DmToCompSrv;

// The result of an 838 for a request the relay refuses to send on (a text
// field that could change the request, no host or port, a URL that is not
// a path): it was not sent.
inline constexpr int32_t kRelayRefusedResult = -10;

class DsRelayService : public DsForwardServices {
 public:
  // map_get serves the local-store road and company the remote road; either
  // may be null (that road then answers as not running). clock null: the
  // system clock. Every reference must outlive this object.
  DsRelayService(DsCommu& engine, DsUpperServices& next, DsMapGet* map_get, DmToCompSrv* company,
                 Clock* clock = nullptr);
  ~DsRelayService() override;

  void DealHttpMapReq(DsConnect& session, const SkbNode& packet) override;
  // Reads the relay's settings and starts the pool's cleaner.
  void StartRelayService() override;
  void StopRelayService() override;
  // Reads the relay's settings again.
  void RereadSettings() override;

  HttpMapPool& pool() { return pool_; }

 private:
  void ApplySettings();
  int ChooseMode(int32_t map_id) const;
  void AnswerFromStore(DsConnect& session, std::vector<uint8_t>& request);
  // header (1088 bytes) with result, then bytes, to session as 838.
  static void Answer(DsConnect& session, std::span<uint8_t> header, int32_t result,
                     std::span<const uint8_t> bytes = {});
  bool Deliver(int32_t socket, int32_t conn_id, std::span<const uint8_t> answer);

  DsCommu& engine_;
  DsMapGet* map_get_;
  DmToCompSrv* company_;
  HttpMapPool pool_;
};
