/*
 * Builds upgrade packages from a program's bytes and uploads them over a connected client in
 * strict lockstep, each chunk waiting for its answer. Key and noise come from fixed arithmetic, so
 * a seed gives the same bytes on every run.
 */
#include "tests/support/clients/upgrade_upload.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "server/admin/upgrade_package.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/peers/http_test_server.h"

std::array<uint8_t, 32> TestUpgradeKey(uint8_t seed) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return key;
}

std::string MakeUpgradePackage(const std::string& program, const std::array<uint8_t, 32>* key) {
  std::string package = GzipText(program);
  // Signing comes after compression, and the check value is taken over the whole string it is
  // given.
  if (key != nullptr) SignUpgradePackage(&package, key->data());
  return package;
}

int32_t UpgradeCheckValue(const std::string& package) {
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, package.data(), static_cast<int32_t>(package.size()));
  return LoadI32(digest);
}

bool UploadUpgradePackage(PacketClient& client, const std::string& package, size_t chunk) {
  for (size_t offset = 0; offset < package.size(); offset += chunk) {
    const size_t n = std::min(chunk, package.size() - offset);
    // A 16-byte head precedes the data; its first four bytes hold the offset and the rest stay
    // zero.
    std::vector<uint8_t> body(16 + n, 0);
    StoreI32(body.data(), static_cast<int32_t>(offset));
    memcpy(body.data() + 16, package.data() + offset, n);
    ReceivedPacket answer;
    if (!client.Send(157, 0, body) || !client.ReadUntil(158, &answer, 30000)) return false;
    // For 2500 bytes in chunks of 1000 the answers must be 1000, 2000 and 2500.
    if (answer.value != offset + n) return false;
  }
  return true;
}

std::string NoiseBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // Seed 0 starts at 1, since these shifts would keep a zero state at zero.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}
