// Inflating a compressed packet in steps gives what inflating it in one go
// gives, and a stream that does not match its declared length is refused.
#include "server/engine/skb_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// A packet whose mode-2 body declares `declared` plain bytes and holds the
// zlib stream of `plain` followed by `trailer`.
SkbPtr Compressed(const std::vector<uint8_t>& plain, int32_t declared, const std::vector<uint8_t>& trailer = {}) {
  // compressBound gives the worst-case size; compress2 then sets n to the bytes really written, so
  // the resize must come after it and before the trailer is added, or stale bytes would sit
  // between stream and trailer.
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  std::vector<uint8_t> stream(n);
  compress2(stream.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 6);
  stream.resize(n);
  stream.insert(stream.end(), trailer.begin(), trailer.end());
  // The body is a 4-byte declared length followed by the stream. The declared length is stored as
  // given, even when it is wrong, which is what the refusal cases rely on.
  SkbPtr node = NewDvSkb(static_cast<int32_t>(4 + stream.size()));
  node->pkt[4] = kModeCompress;
  node->SetCmd(77);
  StoreI32(node->Body(), declared);
  std::copy(stream.begin(), stream.end(), node->Body() + 4);
  return node;
}

// Repeatable bytes that vary from place to place but still compress: index 1 gives 7919 >> 5 =
// 247, index 2 gives 494, cut to 238. The sequence repeats every 8192 bytes.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7919) >> 5);
  return v;
}

TEST(SkbInflater, StepsGiveWhatOneGoGives) {
  const std::vector<uint8_t> plain = Pattern(3 << 20);
  SkbInflater inflater;
  ASSERT_TRUE(inflater.Start(Compressed(plain, static_cast<int32_t>(plain.size())), kMaxMsgLen));
  int steps = 0;
  int64_t total = 0, made = 0;
  int rc;
  // A budget of 1 still makes a whole chunk each call: 3 MiB in 64 KB chunks is 48, and the bound
  // of 40 leaves some slack. The loop counts only the calls that return 0.
  while ((rc = inflater.Step(1, &made)) == 0) {
    total += made;
    ++steps;
  }
  // The call that returns 1 also makes bytes, so its share is added after the loop; without it the
  // total would fall short.
  total += made;
  ASSERT_EQ(rc, 1);
  EXPECT_EQ(total, static_cast<int64_t>(plain.size()));
  EXPECT_GE(steps, 40);  // about 64 KB a step
  SkbPtr out = inflater.Finish();
  EXPECT_EQ(out->MsgLen(), static_cast<int32_t>(plain.size()));
  EXPECT_EQ(out->Cmd(), 77);
  EXPECT_EQ(out->DataMode(), kModeCompress);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out->Body()));

  // Comparing the whole pkt covers the header too, so both ways must leave the same length,
  // command and mode behind.
  SkbPtr whole = Compressed(plain, static_cast<int32_t>(plain.size()));
  ASSERT_TRUE(UncompressSkb(*whole));
  EXPECT_EQ(whole->pkt, out->pkt);
}

TEST(SkbInflater, RefusesStreamsThatDoNotMatchTheirLength) {
  const std::vector<uint8_t> plain = Pattern(200000);
  const int32_t n = static_cast<int32_t>(plain.size());
  // starts tells where the refusal is due: false means Start itself must refuse the declared
  // length, true means the mismatch shows only while inflating.
  struct Case {
    const char* what;
    SkbPtr node;
    int32_t max_plain;
    bool starts;
  };
  std::vector<uint8_t> broken_stream;
  Case cases[] = {
      {"declares more than the stream gives", Compressed(plain, n + 1), kMaxMsgLen, true},
      {"declares less than the stream gives", Compressed(plain, n - 1), kMaxMsgLen, true},
      {"declares nothing", Compressed(plain, 0), kMaxMsgLen, false},
      {"declares a negative length", Compressed(plain, -5), kMaxMsgLen, false},
      {"declares more than allowed", Compressed(plain, n), n - 1, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copied first because the node is moved into the inflater below; both ways of inflating are
    // held to these bytes.
    const std::vector<uint8_t> before = c.node->pkt;
    SkbNode copy;
    copy.pkt = before;
    EXPECT_FALSE(UncompressSkb(copy, c.max_plain));
    EXPECT_EQ(copy.pkt, before);  // left as it was
    SkbInflater inflater;
    ASSERT_EQ(inflater.Start(std::move(c.node), c.max_plain), c.starts);
    if (c.starts) {
      int64_t made = 0;
      int rc;
      // Steps until the result is no longer 0, which for these streams must be -1 and not the 1 of
      // a finished packet.
      while ((rc = inflater.Step(1 << 20, &made)) == 0) {
      }
      EXPECT_EQ(rc, -1);
    }
    // The original packet must be there to take back after a refused Start as well as after a
    // failed Step.
    SkbPtr back = inflater.TakeBack();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pkt, before);
  }
  // A corrupted stream.
  SkbPtr bad = Compressed(plain, n);
  // Skips the 4 length bytes and changes byte 40 of the stream, past zlib's two-byte header, so
  // the damage lies in the compressed data and not in the format mark.
  bad->Body()[4 + 40] ^= 0x5a;
  SkbNode copy;
  copy.pkt = bad->pkt;
  EXPECT_FALSE(UncompressSkb(copy));
}

TEST(SkbInflater, BytesAfterTheStreamAreIgnored) {
  const std::vector<uint8_t> plain = Pattern(5000);
  // The three extra bytes count towards the packet's size but not its declared length, so the
  // result is still 5000 bytes.
  SkbPtr node = Compressed(plain, static_cast<int32_t>(plain.size()), {1, 2, 3});
  ASSERT_TRUE(UncompressSkb(*node));
  EXPECT_EQ(node->MsgLen(), 5000);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), node->Body()));
}

}  // namespace
