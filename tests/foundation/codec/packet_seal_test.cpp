#include "foundation/codec/packet_seal.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/codec/md5.h"

namespace {

// The two steps the seal stands for, one after the other.
std::vector<uint8_t> SealedOneAfterTheOther(const uint16_t subkeys[kCipherSubkeyCount], std::vector<uint8_t> packet,
                                            int32_t header_len, int32_t body_len) {
  Md5Digest(packet.data() + header_len + body_len, packet.data(), header_len + body_len);
  CipherEncipherScheduled(subkeys, packet.data() + header_len, packet.data() + header_len,
                          body_len + kMd5DigestSize);
  return packet;
}

std::vector<uint8_t> Sealed(const uint16_t subkeys[kCipherSubkeyCount], std::vector<uint8_t> packet,
                            int32_t header_len, int32_t body_len, const uint8_t* first_keystream = nullptr) {
  SealPacket(subkeys, packet.data(), header_len, body_len, first_keystream);
  return packet;
}

}  // namespace

// Lengths around the digest's 64-byte blocks and the cipher's 8-byte ones,
// with the packet header's 12 bytes and others, under random keys and under
// a key with a zero multiplier subkey (the seal's other road).
TEST(PacketSeal, SameBytesAsDigestThenCipher) {
  std::mt19937 random(20261217);
  uint8_t zero_multiplier_key[16] = {};  // every subkey 0
  const int32_t header_lens[] = {0, 12, 20, 64, 100};
  const int32_t body_lens[] = {0, 1, 7, 8, 9, 36, 51, 52, 53, 60, 63, 64, 65, 115, 116, 117, 128, 1000, 16400, 65536};
  for (int key_case = 0; key_case < 4; ++key_case) {
    uint8_t key[16];
    for (uint8_t& k : key) k = static_cast<uint8_t>(random());
    uint16_t subkeys[kCipherSubkeyCount];
    CipherKeySchedule(key_case == 3 ? zero_multiplier_key : key, subkeys);
    for (const int32_t header_len : header_lens) {
      for (const int32_t body_len : body_lens) {
        std::vector<uint8_t> packet(static_cast<size_t>(header_len + body_len + kMd5DigestSize));
        for (uint8_t& b : packet) b = static_cast<uint8_t>(random());
        const std::vector<uint8_t> expect = SealedOneAfterTheOther(subkeys, packet, header_len, body_len);
        EXPECT_EQ(Sealed(subkeys, packet, header_len, body_len), expect)
            << "key case " << key_case << " header " << header_len << " body " << body_len;
        // With the key's first keystream block made once, as a session keeps it.
        uint8_t first[kCipherBlockSize];
        CipherFirstKeystream(subkeys, first);
        EXPECT_EQ(Sealed(subkeys, packet, header_len, body_len, first), expect)
            << "first block kept, key case " << key_case << " header " << header_len << " body " << body_len;
      }
    }
  }
}

TEST(PacketSeal, NegativeLengthsTouchNothing) {
  uint16_t subkeys[kCipherSubkeyCount] = {};
  const uint8_t key[16] = {1, 2, 3};
  CipherKeySchedule(key, subkeys);
  std::vector<uint8_t> packet(64, 0x55);
  const std::vector<uint8_t> before = packet;
  SealPacket(subkeys, packet.data(), -1, 10);
  SealPacket(subkeys, packet.data(), 12, -1);
  EXPECT_EQ(packet, before);
}
