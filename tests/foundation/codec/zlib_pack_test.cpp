#include "foundation/codec/zlib_pack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// What a peer does with a compressed body: zlib's uncompress.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t plain_len) {
  std::vector<uint8_t> plain(plain_len + 1);
  uLongf n = static_cast<uLongf>(plain.size());
  if (uncompress(plain.data(), &n, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return {};
  plain.resize(n);
  return plain;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> stream(ZlibPackBound(plain.size()));
  stream.resize(ZlibPack(plain, stream));
  return stream;
}

}  // namespace

// Repetitive records, random bytes and sizes from one byte to 1 MiB come
// back byte for byte through zlib.
TEST(ZlibPack, ZlibInflatesEveryStreamToTheSameBytes) {
  std::mt19937 random(37);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t len : {size_t{1}, size_t{100}, size_t{4096}, size_t{65537}, size_t{1} << 20}) {
    std::vector<uint8_t> records(len), noise(len);
    for (size_t i = 0; i < len; ++i) records[i] = static_cast<uint8_t>((i / 1132) * 131 + i * 7);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    inputs.push_back(records);
    inputs.push_back(noise);
  }
  const std::string text = "object 1234 in folder 1, object 1235 in folder 1, ";
  inputs.emplace_back(text.begin(), text.end());
  for (const auto& plain : inputs) {
    const std::vector<uint8_t> stream = Pack(plain);
    ASSERT_GT(stream.size(), 0u) << plain.size();
    EXPECT_LE(stream.size(), ZlibPackBound(plain.size()));
    EXPECT_EQ(Inflate(stream, plain.size()), plain) << plain.size();
  }
}

// Output room that is too small gives 0, never a cut stream.
TEST(ZlibPack, TooLittleRoomGivesZero) {
  std::mt19937 random(1);
  std::vector<uint8_t> noise(5000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> out(100);
  EXPECT_EQ(ZlibPack(noise, out), 0u);
}
