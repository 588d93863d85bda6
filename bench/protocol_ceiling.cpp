#include "bench/protocol_ceiling.h"

#include <time.h>

#include <cstring>

#include "foundation/codec/md5.h"
#include "foundation/codec/packet_seal.h"

namespace {
constexpr size_t kHeaderSize = 12;
constexpr uint8_t kSessionKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
}  // namespace

ProtocolCrypto::ProtocolCrypto() { CipherKeySchedule(kSessionKey, subkeys_); }

bool ProtocolCrypto::Run(std::span<const uint8_t> body) {
  const size_t plain = kHeaderSize + body.size();
  packet_.resize(plain + kMd5DigestSize);
  memset(packet_.data(), 0, kHeaderSize);
  if (!body.empty()) memcpy(packet_.data() + kHeaderSize, body.data(), body.size());
  uint8_t* ciphered = packet_.data() + kHeaderSize;
  const auto ciphered_len = static_cast<int32_t>(body.size() + kMd5DigestSize);
  // The server: digest of header and body, then the body and digest
  // enciphered, in the one pass the engine makes them in.
  SealPacket(subkeys_, packet_.data(), static_cast<int32_t>(kHeaderSize), static_cast<int32_t>(body.size()));
  // The client: deciphered, and the digest made again and compared.
  CipherDecipherScheduled(subkeys_, ciphered, ciphered, ciphered_len);
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, packet_.data(), static_cast<int32_t>(plain));
  return memcmp(digest, packet_.data() + plain, kMd5DigestSize) == 0;
}

double ProcessCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}
