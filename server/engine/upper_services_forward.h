// A services object that hands every call on to the next one, so that app/
// can stack services: a layer overrides only what is its own.
#pragma once

#include <string>
#include <vector>

#include "server/engine/upper_services.h"

// Each call goes to next_ with its arguments and result unchanged, and an override sees only calls
// that enter at its layer or above it. A virtual method added to DsUpperServices needs a forward
// here too: the base has a default body, so a forgotten one still compiles, and the stack then
// answers with that default instead of asking the next layer.
class DsForwardServices : public DsUpperServices {
 public:
  // next must outlive this object.
  explicit DsForwardServices(DsUpperServices& next) : next_(next) {}

  bool StartMapService() override { return next_.StartMapService(); }
  void StopMapService() override { next_.StopMapService(); }
  bool StartUserService() override { return next_.StartUserService(); }
  void StopUserService() override { next_.StopUserService(); }
  bool StartModelService() override { return next_.StartModelService(); }
  void StopModelService() override { next_.StopModelService(); }
  int32_t UserDbState() const override { return next_.UserDbState(); }
  ServiceStatistics AttaStatistics() const override { return next_.AttaStatistics(); }
  // out and time are handed down as they are; the layer that finally answers fills or clears them.
  void GetTile(int32_t x, int32_t y, int32_t zoom, int32_t type, std::vector<uint8_t>* out, int32_t version,
               int32_t* time) override {
    next_.GetTile(x, y, zoom, type, out, version, time);
  }
  std::vector<int32_t> GetMapVersions(int32_t x, int32_t y, int32_t zoom, int32_t type) override {
    return next_.GetMapVersions(x, y, zoom, type);
  }
  int32_t MapDirToType(int32_t type) override { return next_.MapDirToType(type); }
  // A result of -1 must reach the caller unchanged, because it says the rows were not touched,
  // which a count of 0 does not.
  int32_t LoadMapSourceList(const std::string& folder, const std::string& select, bool all_sources,
                            MapSourceItem* rows) override {
    return next_.LoadMapSourceList(folder, select, all_sources, rows);
  }
  void ReadMapSource(int32_t id, uint8_t* out) override { next_.ReadMapSource(id, out); }
  // The slot lock the caller holds stays held down the whole chain, so an override must neither
  // take it again nor expect it free.
  void DealHttpMapReq(DsConnect& session, const SkbNode& packet) override {
    next_.DealHttpMapReq(session, packet);
  }
  void StartRelayService() override { next_.StartRelayService(); }
  void StopRelayService() override { next_.StopRelayService(); }
  void RereadSettings() override { next_.RereadSettings(); }
  int32_t LinkState(UpperLink link) const override { return next_.LinkState(link); }
  void RestartCompanyLink() override { next_.RestartCompanyLink(); }
  void RestartGpsLink() override { next_.RestartGpsLink(); }
  bool TakeGpsPacket(std::vector<uint8_t>* packet) override { return next_.TakeGpsPacket(packet); }
  // body is only a view, so the caller's bytes must stay valid until the last layer returns.
  int SendToGpsServer(uint16_t cmd, uint32_t value, std::span<const uint8_t> body) override {
    return next_.SendToGpsServer(cmd, value, body);
  }
  void StartPublicLink() override { next_.StartPublicLink(); }
  void StopPublicLink() override { next_.StopPublicLink(); }
  int SendPublicLoginCheck(int32_t socket, int32_t conn_id, std::span<const uint8_t> check) override {
    return next_.SendPublicLoginCheck(socket, conn_id, check);
  }
  int32_t PublicAuthFlag() const override { return next_.PublicAuthFlag(); }
  std::string GetModelUrl(const char* request, int32_t slot) override { return next_.GetModelUrl(request, slot); }

 protected:
  // Not owned. Protected, so that an overriding layer can still pass a call on before, after or
  // instead of its own work.
  DsUpperServices& next_;
};
