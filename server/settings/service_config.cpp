/*
 * Fills a fresh configuration record, cuts the client's login block out of it, and moves text in
 * and out of its fixed char fields. These work on raw bytes, since the struct is the wire image.
 */
#include "server/settings/service_config.h"

#include <cstring>

void InitServiceConfig(ServiceConfig& config) {
  memset(&config, 0, sizeof config);
  config.version = ServiceConfig::kVersion;
  config.SetUserServiceFlag(1);
  config.map_sources[0].id = 101;
  config.map_source_count = 1;
}

void BuildLoginInfoBlock(const ServiceConfig& config, uint8_t out[ServiceConfig::kLoginInfoSize]) {
  memcpy(out, &config, ServiceConfig::kLoginInfoSize);
  constexpr size_t kRows = offsetof(ServiceConfig, map_sources);
  constexpr size_t kCount = offsetof(ServiceConfig, map_source_count);
  int32_t count = config.map_source_count;
  if (count < 0) count = 0;
  if (count > ServiceConfig::kMaxMapSources) count = ServiceConfig::kMaxMapSources;
  int32_t row = 0;
  // With rows A, B, C and only B unselected, row 1 is removed, C moves into it and count drops
  // from 3 to 2; row stays 1, so C is checked as well.
  while (row < count) {
    uint8_t* at = out + kRows + static_cast<size_t>(row) * sizeof(MapSourceItem);
    if (at[offsetof(MapSourceItem, selected)] != 0) {
      ++row;
      continue;
    }
    // Take the row out; the row that moves into its place is looked at next.
    size_t after = static_cast<size_t>(count - row - 1) * sizeof(MapSourceItem);
    memmove(at, at + sizeof(MapSourceItem), after);
    --count;
  }
  memcpy(out + kCount, &count, sizeof count);
}

void CopyField(char* field, size_t size, std::string_view text) {
  if (size == 0) return;
  // Leaves room for the NUL: a 20-byte field takes 19 bytes, and a cut may split a UTF-8
  // character.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(field, text.data(), n);
  memset(field + n, 0, size - n);
}

std::string FieldText(const char* field, size_t size) {
  size_t n = strnlen(field, size);
  return std::string(field, n);
}
