/*
 * Turns object bytes into short non-negative numbers by taking the front of an MD5 digest. All the
 * hashes go through Md5Of; MakeObjIdHash also feeds it the owner key, which is shared state behind
 * a lock. Changing the key changes every later MakeObjIdHash result, so values made under another
 * key no longer match.
 */
#include "objects/records/obj_hash.h"

#include <mutex>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"

namespace {

// The built-in owner key; every party that shares objects must use the same.
constexpr char kDefaultOwnerKey[] = "DravikObjOwner1";
static_assert(sizeof(kDefaultOwnerKey) - 1 == 15);

std::mutex g_ownerKeyLock;  // guards g_ownerKey
std::string g_ownerKey = kDefaultOwnerKey;

void Md5Of(std::span<const uint8_t> data, std::string_view suffix, uint8_t digest[16]) {
  Md5Context ctx;
  Md5Init(&ctx);
  // MD5 takes 32-bit lengths: feed large buffers in pieces.
  size_t at = 0;
  while (at < data.size()) {
    const size_t piece = std::min<size_t>(data.size() - at, 0x40000000);
    Md5Update(&ctx, data.data() + at, static_cast<uint32_t>(piece));
    at += piece;
  }
  // Continues the same digest, so the result equals the MD5 of data and suffix joined.
  if (!suffix.empty()) Md5Update(&ctx, suffix.data(), static_cast<uint32_t>(suffix.size()));
  Md5Final(digest, &ctx);
}

}  // namespace

int32_t HashBuf31(std::span<const uint8_t> data) {
  uint8_t digest[16];
  Md5Of(data, {}, digest);
  return static_cast<int32_t>(LoadU32(digest) & 0x7fffffffu);
}

int64_t HashBuf63(std::span<const uint8_t> data) {
  uint8_t digest[16];
  Md5Of(data, {}, digest);
  return static_cast<int64_t>(LoadU64(digest) & 0x7fffffffffffffffull);
}

int32_t HashItems(std::span<const uint8_t> entries, int32_t count) {
  constexpr size_t kEntryLen = 20;
  constexpr size_t kKeyLen = 16;
  // Dividing avoids an overflow in count * 20: 45 bytes hold 2 entries, so a count of 3 gives 0.
  if (count <= 0 || entries.size() / kEntryLen < static_cast<size_t>(count)) return 0;
  std::vector<uint8_t> keys;
  try {
    keys.assign(kKeyLen * static_cast<size_t>(count), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    const uint8_t* e = entries.data() + kEntryLen * i;
    uint8_t* k = keys.data() + kKeyLen * i;
    memcpy(k, e, 8);
    memcpy(k + 8, e + 12, 4);
    // The last three key bytes stay zero, so the unused bytes of an entry cannot change the hash.
    k[12] = e[16];
  }
  return HashBuf31(keys);
}

int64_t MakeObjIdHash(std::span<const uint8_t> bytes) {
  // Works on a copy, so the lock is not held while hashing.
  const std::string key = GetOwnerCheckKey();
  uint8_t digest[16];
  Md5Of(bytes, key, digest);
  // The shift drops the lowest bit, where HashBuf63 clears the highest.
  return static_cast<int64_t>(LoadU64(digest) >> 1);
}

std::string GetOwnerCheckKey() {
  std::lock_guard<std::mutex> guard(g_ownerKeyLock);
  return g_ownerKey;
}

void SetOwnerCheckKey(std::string_view key) {
  std::lock_guard<std::mutex> guard(g_ownerKeyLock);
  // An empty key restores the built-in one.
  g_ownerKey.assign(key.empty() ? std::string_view(kDefaultOwnerKey) : key);
}
