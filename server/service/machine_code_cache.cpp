/*
 * Keeps the hardware record and the chosen adapter's text in two profile entries. To store a
 * value, its bytes get a digest prefix, are enciphered and become text; loading undoes these steps
 * in reverse and compares the digest before the value is used. An entry that is absent or fails a
 * test is reported as not cached.
 */
#include "server/service/machine_code_cache.h"

#include <cstring>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "foundation/store/settings_registry.h"

namespace {

constexpr char kSection[] = "EncData";
constexpr size_t kMaxField = 4096;

// The cache only has to survive being read by other programs unchanged;
// its key is the digest of a fixed text.
void CacheKey(uint8_t key[16]) {
  static const char kText[] = "DravikService machine-code cache";
  // The length leaves out the terminating zero. With a changed text the key differs, and entries
  // stored earlier fail the check in Unseal.
  Md5Digest(key, kText, static_cast<int32_t>(sizeof kText - 1));
}

// Stored form: base64 ("_-") of the enciphered bytes of
// {8-byte MD5 check of the rest, fields...}.
std::string Seal(const std::vector<uint8_t>& plain) {
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, plain.data(), static_cast<int32_t>(plain.size()));
  // Only the first 8 digest bytes are kept, so a 12-digit adapter address makes 20 bytes before
  // base64.
  std::vector<uint8_t> sealed(digest, digest + 8);
  sealed.insert(sealed.end(), plain.begin(), plain.end());
  uint8_t key[16];
  CacheKey(key);
  CipherBuffer(key, sealed.data(), sealed.data(), static_cast<int32_t>(sealed.size()), 1);
  std::string text;
  Base64UrlEncode(sealed.data(), static_cast<int>(sealed.size()), text);
  return text;
}

// The checked plain bytes, or false (size gives the stored length).
bool Unseal(const std::string& text, std::vector<uint8_t>& plain, size_t* size) {
  std::vector<uint8_t> sealed;
  Base64DecodeLoose(text.c_str(), sealed);
  *size = sealed.size();
  // Must come before begin() + 8 below, which needs 8 bytes. Exactly 8 passes and gives an empty
  // plain.
  if (sealed.size() < 8 || sealed.size() > 4 * kMaxField) return false;
  uint8_t key[16];
  CacheKey(key);
  CipherBuffer(key, sealed.data(), sealed.data(), static_cast<int32_t>(sealed.size()), 0);
  plain.assign(sealed.begin() + 8, sealed.end());
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, plain.data(), static_cast<int32_t>(plain.size()));
  return memcmp(digest, sealed.data(), 8) == 0;
}

void PutText(ByteWriter& w, const std::string& text) {
  w.U32(static_cast<uint32_t>(text.size()));
  w.Text(text);
}

bool GetText(ByteReader& r, std::string& text) {
  uint32_t n = r.U32();
  // The length comes from stored data, so it is tested before that many bytes are read.
  if (n > kMaxField || !r.Has(n)) return false;
  text = std::string(r.Text(n));
  return r.ok();
}

}  // namespace

bool ProfileMachineCodeCache::LoadRecord(HardwareRecord& record) {
  std::string text = ProfileGetString(kSection, "EncHw", "");
  if (text.empty()) return false;
  std::vector<uint8_t> plain;
  size_t stored = 0;
  // Filled apart from the caller's record, which stays untouched when a field fails.
  HardwareRecord out;
  bool ok = Unseal(text, plain, &stored);
  if (ok) {
    ByteReader r(plain.data(), plain.size());
    // Same order as in StoreRecord. The digest covers the bytes, not their layout, so after a
    // change of order an old entry would still pass it and be misread.
    ok = GetText(r, out.board_text) && GetText(r, out.disk_serial);
    out.mac_rank = r.I32();
    ok = ok && GetText(r, out.mac_text) && GetText(r, out.mac_description);
    out.code = r.I64();
    ok = ok && r.ok();
  }
  if (!ok) {
    PrintLog(1, "EncHw has ignore, nData = %d", static_cast<int>(stored));
    return false;
  }
  record = out;
  return true;
}

void ProfileMachineCodeCache::StoreRecord(const HardwareRecord& record) {
  ByteWriter w;
  PutText(w, record.board_text);
  PutText(w, record.disk_serial);
  w.I32(record.mac_rank);
  PutText(w, record.mac_text);
  PutText(w, record.mac_description);
  w.I64(record.code);
  ProfileSetString(kSection, "EncHw", Seal(w.bytes()).c_str());
}

std::string ProfileMachineCodeCache::LoadMac() {
  std::string text = ProfileGetString(kSection, "EncMac", "");
  std::vector<uint8_t> plain;
  size_t stored = 0;
  // An empty result stands alike for no entry, a failed check, more than 64 bytes or a stored
  // empty text.
  if (text.empty() || !Unseal(text, plain, &stored) || plain.size() > 64) return {};
  return std::string(plain.begin(), plain.end());
}

void ProfileMachineCodeCache::StoreMac(const std::string& mac_text) {
  std::vector<uint8_t> plain(mac_text.begin(), mac_text.end());
  ProfileSetString(kSection, "EncMac", Seal(plain).c_str());
}

int64_t GetCachedMachineCode() {
  ProfileMachineCodeCache cache;
  return GetMachineCode(MachineCodeEnv(), &cache);
}
