/*
 * Works out a caller's rights from a list in either stored form. Text is decoded to plain entries
 * first, and both forms end in the same first-match search, so the order of entries decides.
 * Administrators are let through at two points: the service administrator before the list is
 * checked, area administrators only once it proves well formed.
 */
#include "database/commands/share_lib/rights.h"

#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"

namespace {

int32_t LookUp(std::span<const uint8_t> entries, const RightsSubject& who) {
  // With entries {0, 0x01} then {7, 0xffff}, user 7 gets 0x01, because the entry for everyone
  // comes first.
  for (size_t at = 0; at + kRightEntrySize <= entries.size(); at += kRightEntrySize) {
    if (who.Matches(LoadI64(entries.data() + at))) return LoadI32(entries.data() + at + 8);
  }
  return 0;
}

}  // namespace

bool RightsSubject::Matches(int64_t subject) const {
  if (subject == 0 || subject == user_id) return true;
  for (const int32_t group : chain) {
    if (group <= 0) break;
    if (subject == static_cast<int64_t>(group)) return true;
  }
  return false;
}

bool RightsListEntries(std::string_view text, int32_t count, std::string* out) {
  out->clear();
  // A count of 0 is a valid empty list whatever the text holds; a negative one is malformed.
  if (count <= 0) return count == 0;
  if (count > kMaxRightEntries) return false;
  std::vector<uint8_t> bytes;
  const std::string zero_ended(text);
  Base64DecodeLoose(zero_ended.c_str(), bytes);
  if (bytes.size() != kRightEntrySize * static_cast<size_t>(count)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

int32_t GetRightFromText(std::string_view text, int32_t count, const RightsSubject& who) {
  if (who.IsServiceAdmin() || count == 0) return kRightsAll;
  std::string entries;
  if (!RightsListEntries(text, count, &entries)) return 0;
  if (who.IsAdmin()) return kRightsAll;
  return LookUp({reinterpret_cast<const uint8_t*>(entries.data()), entries.size()}, who);
}

int32_t GetRightFromList(std::span<const uint8_t> entries, const RightsSubject& who) {
  if (who.IsServiceAdmin() || entries.empty()) return kRightsAll;
  if (entries.size() % kRightEntrySize != 0 ||
      entries.size() > kRightEntrySize * static_cast<size_t>(kMaxRightEntries)) {
    return 0;
  }
  if (who.IsAdmin()) return kRightsAll;
  return LookUp(entries, who);
}

std::string RightsListText(std::span<const uint8_t> entries) {
  std::string text;
  // A trailing partial entry is cut off: 40 bytes are encoded as 32.
  const size_t whole = entries.size() - entries.size() % kRightEntrySize;
  if (whole > 0) Base64EncodeWith(entries.data(), static_cast<int>(whole), text, kBase64Program);
  return text;
}
