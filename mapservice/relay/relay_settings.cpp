/*
 * Gathers the relay's settings by name into a fresh RelaySettings, which the caller then applies.
 * Missing numbers fall back to the defaults of the struct and the body budget, and texts are cut
 * to their key's limit.
 */
#include "mapservice/relay/relay_settings.h"

#include "server/settings/settings.h"
#include "server/settings/settings_check.h"

namespace {

// The text of a key, cut to the length its check announces as used.
std::string Text(const char* name) {
  // A limit of 0, or a key without an entry, leaves the text whole; with a limit of 63, a text of
  // 80 bytes keeps its first 63.
  std::string text = GetSettingText(name);
  const SettingKeyInfo* key = FindSettingKey(name);
  if (key != nullptr && key->limit != 0 && text.size() > key->limit) text.resize(key->limit);
  return text;
}

}  // namespace

RelaySettings ReadRelaySettings() {
  RelaySettings s;
  s.allow_private = GetSettingInt("MapRelayAllowPrivate", 0) == 1;
  s.session_fetches = GetSettingInt("MapRelaySessionFetches", s.session_fetches);
  s.session_pool_percent = GetSettingInt("MapRelaySessionPoolPercent", s.session_pool_percent);
  constexpr uint64_t kMiB = RelayBodyBudget::kMiB;
  // The product is formed in 64 bits: 5000 MiB is 5242880000 bytes, more than 32 bits hold.
  s.body_limits.session_bytes =
      kMiB * static_cast<uint64_t>(GetSettingInt("MapRelaySessionBodyMiB", RelayBodyBudget::kSessionBytes / kMiB));
  s.body_limits.pool_bytes =
      kMiB * static_cast<uint64_t>(GetSettingInt("MapRelayPoolBodyMiB", RelayBodyBudget::kPoolBytes / kMiB));
  HttpSigningHosts& h = s.signing;
  h.directory_host = Text("MapRelayDirHost");
  h.directory_target_host = Text("MapRelayDirTarget");
  h.query_host = Text("MapRelayQueryHost");
  h.provider_host = Text("MapRelayProviderHost");
  h.tile_domain = Text("MapRelayTileDomain");
  h.tile_target_domain = Text("MapRelayTileTarget");
  h.auto_label_domain = Text("MapRelayAutoLabelDomain");
  h.signing_key = Text("MapRelaySignKey");
  return s;
}
