/*
 * Converts one list of an area administrator record to base64 text and back, with an AreaAdminList
 * telling where its entries and count lie and how many fit.
 */
#include "database/commands/users/area_admin_rec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"

std::string EncodeAreaAdminList(const uint8_t* rec, const AreaAdminList& list) {
  const int32_t count = std::min(LoadI32(rec + list.count_offset), list.capacity);
  std::string text;
  if (count > 0) Base64UrlEncode(rec + list.offset, static_cast<int>(static_cast<size_t>(count) * list.entry_size), text);
  return text;
}

int DecodeAreaAdminList(const char* text, const AreaAdminList& list, uint8_t* rec, bool refuse_longer) {
  std::vector<uint8_t> bytes;
  Base64DecodeLoose(text, bytes);
  // The division drops a partial last entry: 20 bytes of 16-byte entries give a count of 1.
  size_t count = bytes.size() / list.entry_size;
  if (count > static_cast<size_t>(list.capacity)) {
    if (refuse_longer) return -1;
    count = static_cast<size_t>(list.capacity);
  }
  // Entries past the new count keep their old bytes; only the count tells which ones are in use.
  if (count > 0) memcpy(rec + list.offset, bytes.data(), count * list.entry_size);
  StoreI32(rec + list.count_offset, static_cast<int32_t>(count));
  return static_cast<int>(count);
}
