#include "foundation/codec/cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/codec/cipher_blocks.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Cipher(const uint8_t* key, std::vector<uint8_t> data, int encipher) {
  CipherBuffer(key, data.data(), data.data(), static_cast<int32_t>(data.size()), encipher);
  return data;
}

const uint8_t kKey[16] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37,
                          0x38, 0x39, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66};

}  // namespace

// IDEA's published vector pins the key schedule and the round function.
TEST(Cipher, FullIdeaKnownAnswer) {
  uint8_t key[16];
  for (int i = 0; i < 8; ++i) {
    key[2 * i] = 0;
    key[2 * i + 1] = static_cast<uint8_t>(i + 1);
  }
  uint16_t subkeys[52];
  CipherExpandKey(key, subkeys);
  uint8_t block[8] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03};
  CipherBlockRounds(block, block, subkeys, 8);
  const uint8_t expected[8] = {0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5};
  EXPECT_EQ(0, memcmp(block, expected, 8));

  // The cipher's own schedule is the first 28 of those subkeys.
  uint16_t short_schedule[kCipherSubkeyCount];
  CipherKeySchedule(key, short_schedule);
  EXPECT_EQ(0, memcmp(short_schedule, subkeys, sizeof short_schedule));
}

TEST(Cipher, MultiplicationTreatsZeroAs65536) {
  const struct {
    uint16_t a, b, product;
  } kCases[] = {
      {0, 0, 1},            // 65536 * 65536 = 1 (mod 65537)
      {0, 1, 0},            // 65536 * 1 = 65536, written 0
      {1, 0, 0},
      {0, 2, 0xFFFF},       // 65536 * 2 = 65535
      {3, 0, 0xFFFE},       // 65536 * 3 = 65534
      {2, 3, 6},
      {0xFFFF, 0xFFFF, 4},  // (-2)(-2) = 4
      {0x8000, 2, 0},       // 65536, written 0
  };
  for (const auto& c : kCases)
    EXPECT_EQ(CipherMul(c.a, c.b), c.product) << c.a << " * " << c.b;
}

// Vectors from tools/cipher_model.py, an independent model checked against
// the IDEA vector; they pin the CFB mode and the 0x8B mask.
TEST(Cipher, CipherBufferKnownAnswers) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } kCases[] = {
      {"30313233343536373839616263646566",
       "54686520717569636b2062726f776e20666f78206a756d7073206f76657220746865206c617a7920646f67",
       "73093c0ad27b4f7b30efd7fe01f20afb8077250b88041b530dda0d75ca2a3a024571e9653ce299c2e3158a"},
      // key bytes of 0x80 and above are read unsigned
      {"80878e959ca3aab1b8bfc6cdd4dbe2e9", "000102030405060708090a0b0c0d0e0f10111213",
       "9302286d9150be043fcc5be928234be072f4108d"},
      // a 15-character text key with its terminating zero
      {"6669667465656e2d6368617273212100", "616263646566676869", "7630905a4f45d0401e"},
  };
  for (const auto& c : kCases) {
    const auto key = FromHex(c.key);
    EXPECT_EQ(Cipher(key.data(), FromHex(c.plain), 1), FromHex(c.cipher)) << c.plain;
    EXPECT_EQ(Cipher(key.data(), FromHex(c.cipher), 0), FromHex(c.plain)) << c.cipher;
  }
  // A char key text with high bytes gives the same result as its unsigned bytes.
  const char signed_key[16] = {'\x80', '\x87', '\x8e', '\x95', '\x9c', '\xa3', '\xaa', '\xb1',
                               '\xb8', '\xbf', '\xc6', '\xcd', '\xd4', '\xdb', '\xe2', '\xe9'};
  std::vector<uint8_t> data = FromHex("000102030405060708090a0b0c0d0e0f10111213");
  CipherBuffer(signed_key, data.data(), data.data(), 20, 1);
  EXPECT_EQ(data, FromHex("9302286d9150be043fcc5be928234be072f4108d"));
}

TEST(Cipher, RoundTripsInPlaceAndBetweenBuffersForLengths0To17) {
  for (int len = 0; len <= 17; ++len) {
    std::vector<uint8_t> plain(len);
    for (int i = 0; i < len; ++i) plain[i] = static_cast<uint8_t>(0xF0 + i * 13);

    std::vector<uint8_t> in_place = plain;
    CipherBuffer(kKey, in_place.data(), in_place.data(), len, 1);
    if (len > 0) {
      EXPECT_NE(in_place, plain) << len;
    }

    // Separate buffers give the same ciphertext and leave the source alone.
    std::vector<uint8_t> separate(len + 1, 0x5A);
    CipherBuffer(kKey, plain.data(), separate.data(), len, 1);
    EXPECT_EQ(std::vector<uint8_t>(separate.begin(), separate.begin() + len), in_place) << len;
    EXPECT_EQ(separate[len], 0x5A) << "wrote past len " << len;

    CipherBuffer(kKey, in_place.data(), in_place.data(), len, 0);
    EXPECT_EQ(in_place, plain) << len;
  }
}

TEST(Cipher, LengthZeroOrNegativeLeavesOutputUnchanged) {
  uint8_t out[4] = {1, 2, 3, 4};
  const uint8_t in[4] = {9, 9, 9, 9};
  CipherBuffer(kKey, in, out, 0, 1);
  CipherBuffer(kKey, in, out, -5, 0);
  const uint8_t expected[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, memcmp(out, expected, 4));
}

// Every call restarts from the zero register, so a prefix enciphers to the
// prefix of the whole.
TEST(Cipher, PrefixEnciphersToPrefixOfWhole) {
  std::vector<uint8_t> whole(40);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i * 7);
  const auto whole_cipher = Cipher(kKey, whole, 1);
  for (size_t n = 0; n <= whole.size(); ++n) {
    const auto prefix_cipher = Cipher(kKey, {whole.begin(), whole.begin() + n}, 1);
    EXPECT_EQ(prefix_cipher, std::vector<uint8_t>(whole_cipher.begin(), whole_cipher.begin() + n))
        << n;
  }
  EXPECT_EQ(Cipher(kKey, whole, 1), whole_cipher);  // same key and input, same output
}

// A stream split over several CFB calls equals one call, in both directions.
TEST(Cipher, CfbContinuesAcrossCalls) {
  std::vector<uint8_t> plain(37);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i ^ 0x8B);
  const auto expected = Cipher(kKey, plain, 1);  // 0x8B mask cancels the pattern above

  std::vector<uint8_t> masked = plain;
  for (auto& b : masked) b ^= kCipherByteMask;
  const int32_t splits[] = {1, 7, 8, 9, 3, 9};
  CipherContext enc;
  CipherStart(&enc, kKey);
  std::vector<uint8_t> out(plain.size());
  int32_t at = 0;
  for (int32_t n : splits) {
    CipherCfbEncrypt(&enc, masked.data() + at, out.data() + at, n);
    at += n;
  }
  EXPECT_EQ(at, static_cast<int32_t>(plain.size()));
  EXPECT_EQ(out, expected);

  CipherContext dec;
  CipherStart(&dec, kKey);
  at = 0;
  for (int32_t n : splits) {
    CipherCfbDecrypt(&dec, out.data() + at, out.data() + at, n);  // in place
    at += n;
  }
  EXPECT_EQ(out, masked);
}

namespace {

// Keys for comparing the decipher forms: random ones, and ones whose
// subkeys hold the word 0 (which stands for 65536 in the multiplication).
std::vector<std::vector<uint8_t>> DecipherKeys(std::mt19937& random) {
  std::vector<std::vector<uint8_t>> keys = {std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 0xFF),
                                            {0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 7, 8}};
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> key(16);
    for (auto& b : key) b = static_cast<uint8_t>(random());
    keys.push_back(key);
  }
  return keys;
}

const char* PathName(CipherPath path) {
  switch (path) {
    case CipherPath::kAuto:
      return "auto";
    case CipherPath::kPlain:
      return "plain";
    case CipherPath::kSse2:
      return "sse2";
    case CipherPath::kAvx2:
      return "avx2";
  }
  return "?";
}

}  // namespace

// Every vector form of the decipher gives the plain form's bytes for every
// length from 0 to 4096, in place and between buffers, and inverts the
// encipher.
TEST(Cipher, VectorDecipherEqualsPlainForEveryLengthTo4096) {
  std::mt19937 random(20261216);
  const auto keys = DecipherKeys(random);
  std::vector<uint8_t> data(4096 + 16);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  // Zero words in the ciphertext reach the multiplication as 0 as well.
  memset(data.data() + 1000, 0, 40);
  int paths_tested = 0;
  for (CipherPath path : {CipherPath::kAuto, CipherPath::kSse2, CipherPath::kAvx2}) {
    if (!CipherPathAvailable(path)) continue;
    ++paths_tested;
    for (int32_t len = 0; len <= 4096; ++len) {
      const std::vector<uint8_t>& key = keys[static_cast<size_t>(len) % keys.size()];
      const uint8_t* in = data.data() + len % 7;  // unaligned starts too
      std::vector<uint8_t> expect(static_cast<size_t>(len) + 1, 0xA5);
      std::vector<uint8_t> out(static_cast<size_t>(len) + 1, 0xA5);
      CipherDecipherBuffer(CipherPath::kPlain, key.data(), in, expect.data(), len);
      CipherDecipherBuffer(path, key.data(), in, out.data(), len);
      ASSERT_EQ(out, expect) << PathName(path) << " length " << len;
      std::vector<uint8_t> inplace(in, in + len);
      CipherDecipherBuffer(path, key.data(), inplace.data(), inplace.data(), len);
      ASSERT_TRUE(std::equal(inplace.begin(), inplace.end(), expect.begin())) << PathName(path) << " in place " << len;
      CipherBuffer(key.data(), inplace.data(), inplace.data(), len, 1);
      ASSERT_TRUE(std::equal(inplace.begin(), inplace.end(), in)) << "round trip " << len;
    }
  }
  EXPECT_GE(paths_tested, 1);
}

// The whole-buffer encipher (block by block, the register kept in words)
// gives the byte-at-a-time CFB reference's bytes for every length, in place
// and between buffers, also under keys with zero subkeys and on zero words.
TEST(Cipher, EncipherEqualsTheByteAtATimeReference) {
  std::mt19937 random(1216);
  const auto keys = DecipherKeys(random);
  std::vector<uint8_t> data(1100);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  memset(data.data() + 300, kCipherByteMask, 40);  // plain words of 0 once masked
  for (int32_t len = 0; len <= 1024; ++len) {
    const std::vector<uint8_t>& key = keys[static_cast<size_t>(len) % keys.size()];
    const uint8_t* in = data.data() + len % 5;
    std::vector<uint8_t> expect(in, in + len);
    for (auto& b : expect) b ^= kCipherByteMask;
    CipherContext reference;
    CipherStart(&reference, key.data());
    CipherCfbEncrypt(&reference, expect.data(), expect.data(), len);
    expect.push_back(0xA5);
    std::vector<uint8_t> out(static_cast<size_t>(len) + 1, 0xA5);
    CipherBuffer(key.data(), in, out.data(), len, 1);
    ASSERT_EQ(out, expect) << "length " << len;
    std::vector<uint8_t> inplace(in, in + len);
    CipherBuffer(key.data(), inplace.data(), inplace.data(), len, 1);
    ASSERT_TRUE(std::equal(inplace.begin(), inplace.end(), expect.begin())) << "in place " << len;
  }
}

// A long stream deciphered in pieces of every kind (inside a block, across
// many blocks) on the vector forms equals the plain stream.
TEST(Cipher, VectorCfbDecipherContinuesAcrossPieces) {
  std::mt19937 random(7);
  std::vector<uint8_t> cipher(5000);
  for (auto& b : cipher) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> expect(cipher.size());
  CipherContext plain;
  CipherStart(&plain, kKey);
  CipherCfbDecryptBytes(&plain, cipher.data(), expect.data(), static_cast<int32_t>(cipher.size()));

  const int32_t pieces[] = {3, 200, 5, 8, 1, 1000, 13, 129, 7, 0, 64, 2000};
  CipherContext context;
  CipherStart(&context, kKey);
  std::vector<uint8_t> out = cipher;
  int32_t at = 0;
  for (size_t i = 0; at < static_cast<int32_t>(out.size()); ++i) {
    const int32_t n = std::min<int32_t>(pieces[i % std::size(pieces)], static_cast<int32_t>(out.size()) - at);
    CipherCfbDecrypt(&context, out.data() + at, out.data() + at, n);
    at += n;
  }
  EXPECT_EQ(out, expect);
}

// Subkeys scheduled once give CipherBuffer's bytes both ways (a session
// ciphers every packet with the subkeys made at its greeting).
TEST(Cipher, ScheduledSubkeysGiveCipherBufferBytes) {
  std::mt19937 random(3716);
  const auto keys = DecipherKeys(random);
  std::vector<uint8_t> data(600);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (int32_t len = 0; len <= 600; len += 7) {
    const std::vector<uint8_t>& key = keys[static_cast<size_t>(len) % keys.size()];
    uint16_t subkeys[kCipherSubkeyCount];
    CipherKeySchedule(key.data(), subkeys);
    for (int encipher : {1, 0}) {
      std::vector<uint8_t> expect(data.begin(), data.begin() + len);
      CipherBuffer(key.data(), expect.data(), expect.data(), len, encipher);
      std::vector<uint8_t> out(data.begin(), data.begin() + len);
      if (encipher != 0) {
        CipherEncipherScheduled(subkeys, out.data(), out.data(), len);
      } else {
        CipherDecipherScheduled(subkeys, out.data(), out.data(), len);
      }
      ASSERT_EQ(out, expect) << "length " << len << " encipher " << encipher;
    }
  }
}

// The decipher given the key's first keystream block, made once as a session
// keeps it, gives the same bytes for every length, in place and between buffers.
TEST(Cipher, DecipherWithTheFirstKeystreamBlockKeptGivesTheSameBytes) {
  std::mt19937 random(1218);
  const auto keys = DecipherKeys(random);
  std::vector<uint8_t> data(200);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (int32_t len = 0; len <= 200; ++len) {
    const std::vector<uint8_t>& key = keys[static_cast<size_t>(len) % keys.size()];
    uint16_t subkeys[kCipherSubkeyCount];
    CipherKeySchedule(key.data(), subkeys);
    uint8_t first[kCipherBlockSize];
    CipherFirstKeystream(subkeys, first);
    std::vector<uint8_t> expect(data.begin(), data.begin() + len);
    CipherBuffer(key.data(), expect.data(), expect.data(), len, 0);
    std::vector<uint8_t> inplace(data.begin(), data.begin() + len);
    CipherDecipherScheduled(subkeys, inplace.data(), inplace.data(), len, first);
    ASSERT_EQ(inplace, expect) << "in place, length " << len;
    std::vector<uint8_t> out(static_cast<size_t>(len), 0xA5);
    CipherDecipherScheduled(subkeys, data.data(), out.data(), len, first);
    ASSERT_EQ(out, expect) << "length " << len;
  }
}
