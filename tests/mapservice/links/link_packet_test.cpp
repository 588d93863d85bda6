// The link's packet codec: what is compressed, what a peer's frame must be
// to be opened, and how bodies in parts are joined or refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "foundation/codec/bytes.h"
#include "mapservice/links/link_packet.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Reads from a byte string as a socket would give it.
struct ByteSource {
  // A read takes the whole size asked for or fails and leaves the position alone, so running out
  // of bytes looks like a peer that stopped sending.
  std::vector<uint8_t> bytes;
  size_t at = 0;
  // The returned function holds a pointer to this source, so the source must outlive it.
  LinkReadFn Fn() {
    return [this](uint8_t* out, size_t size) {
      if (bytes.size() - at < size) return false;
      memcpy(out, bytes.data() + at, size);
      at += size;
      return true;
    };
  }
};

// Expects the frame to be read whole, so a refusal the tests see afterwards comes from
// OpenLinkFrame and not from the reading.
LinkFrame FrameOf(const std::vector<uint8_t>& wire) {
  ByteSource src{wire};
  LinkFrame frame;
  EXPECT_EQ(ReadLinkFrame(src.Fn(), kMaxMsgLen, &frame), LinkFrameResult::kPacket);
  return frame;
}

TEST(LinkPacket, CompressionOnlyFromHundredBytesAndOnlyWhenItFits) {
  // The fixed seed gives the same 100 bytes on every run, so whether they compress doesn't vary.
  std::mt19937 rng(7);
  std::vector<uint8_t> random(100);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  struct Case {
    std::vector<uint8_t> body;
    bool compress;
    uint8_t mode;
  } cases[] = {
      {std::vector<uint8_t>(99, 'a'), true, kModeCrypt},
      {std::vector<uint8_t>(100, 'a'), true, kModeCrypt | kModeCompress},
      {std::vector<uint8_t>(100, 'a'), false, kModeCrypt},
      {random, true, kModeCrypt},  // the stream would not fit in 100 bytes
  };
  // The mode shows which way the body was packed; opening the sealed packet must give back the
  // same body either way.
  for (const Case& c : cases) {
    const LinkOutPacket out = MakeLinkOutPacket(327, 5, c.body, c.compress);
    EXPECT_EQ(out.mode, c.mode) << c.body.size();
    LinkInPacket in;
    ASSERT_TRUE(OpenLinkFrame(kKey, FrameOf(SealLinkPacket(kKey, out)), kMaxMsgLen, &in));
    EXPECT_EQ(in.cmd, 327);
    EXPECT_EQ(in.value, 5u);
    EXPECT_EQ(in.body, c.body);
  }
}

TEST(LinkPacket, InvalidFramesAreRefused) {
  const std::vector<uint8_t> body(40, 'x');
  struct Case {
    const char* name;
    // Changes the sealed bytes in place. No case touches the length in bytes 0 to 3, so the frame
    // can still be read and only its opening fails.
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"mode 0", [](std::vector<uint8_t>& w) { w[4] = 0; }},
      {"command 1000", [](std::vector<uint8_t>& w) { StoreU16(w.data() + 6, 1000); }},
      {"body byte", [](std::vector<uint8_t>& w) { w[20] ^= 1; }},
      {"digest byte", [](std::vector<uint8_t>& w) { w.back() ^= 1; }},
      {"value", [](std::vector<uint8_t>& w) { w[8] ^= 1; }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> wire = SealLinkPacket(kKey, MakeLinkOutPacket(702, 405, body, false));
    c.spoil(wire);
    LinkInPacket in;
    EXPECT_FALSE(OpenLinkFrame(kKey, FrameOf(wire), kMaxMsgLen, &in)) << c.name;
  }
  // Under another key nothing opens.
  const uint8_t other[16] = {9};
  LinkInPacket in;
  EXPECT_FALSE(OpenLinkFrame(other, FrameOf(SealLinkPacket(kKey, MakeLinkOutPacket(4, 0, body, false))),
                             kMaxMsgLen, &in));
  // Shorter than a digest.
  LinkFrame short_frame;
  short_frame.header = tagMsgHeader{15, 1, 0, 4, 0};
  short_frame.body.assign(15, 0);
  EXPECT_FALSE(OpenLinkFrame(kKey, std::move(short_frame), kMaxMsgLen, &in));
  // A compressed body may not inflate past the cap.
  const std::vector<uint8_t> big(5000, 'z');
  // The cap counts inflated bytes and is inclusive: the same 5000-byte body is refused at 4999 and
  // opens at 5000.
  EXPECT_FALSE(OpenLinkFrame(kKey, FrameOf(SealLinkPacket(kKey, MakeLinkOutPacket(838, 0, big, true))), 4999, &in));
  EXPECT_TRUE(OpenLinkFrame(kKey, FrameOf(SealLinkPacket(kKey, MakeLinkOutPacket(838, 0, big, true))), 5000, &in));
}

TEST(LinkPacket, PartsAreJoinedAbandonedOrRefused) {
  // Builds a wire by hand: a 12-byte header announcing len, then for each part its 4-byte length
  // and filler. len need not match the parts, which is what the refusal cases rely on.
  auto parts_frame = [](int32_t len, std::vector<uint32_t> part_lens) {
    std::vector<uint8_t> w(12);
    StoreMsgHeader(w.data(), tagMsgHeader{len, 1, 1, 4, 0});
    for (uint32_t part : part_lens) {
      uint8_t head[4];
      StoreU32(head, part);
      w.insert(w.end(), head, head + 4);
      // The filler is limited to 2000 bytes, so a case may announce a huge part without building
      // it.
      w.insert(w.end(), std::min<uint32_t>(part, 2000), 'p');
    }
    return w;
  };
  struct Case {
    int32_t len;
    std::vector<uint32_t> parts;
    LinkFrameResult result;
  } cases[] = {
      {3000, {1536, 1464}, LinkFrameResult::kPacket},
      {3000, {1000, 0}, LinkFrameResult::kAbandoned},
      {3000, {1537}, LinkFrameResult::kBadPart},
      {100, {60, 60}, LinkFrameResult::kBadPart},    // past the announced length
      {100, {60}, LinkFrameResult::kReadFailed},     // the peer stopped mid-packet
      {-1, {}, LinkFrameResult::kTooLong},
      {70000, {}, LinkFrameResult::kTooLong},        // over the cap given
  };
  // 1536 + 1464 fills the announced 3000, while a single part of 1537 is refused though 3000 would
  // hold it. A part of length 0 gives the packet up. After 60 of 100 bytes the source has nothing
  // left for the next part length, so the read fails. The lengths -1 and 70000 come with no parts,
  // so they must be refused from the header alone; reading on would give kReadFailed.
  for (const Case& c : cases) {
    ByteSource src{parts_frame(c.len, c.parts)};
    LinkFrame frame;
    EXPECT_EQ(ReadLinkFrame(src.Fn(), 65536, &frame), c.result) << c.len;
    if (c.result == LinkFrameResult::kPacket) {
      EXPECT_EQ(frame.body.size(), static_cast<size_t>(c.len));
    }
  }
}

TEST(LinkPacket, StartPacket) {
  uint8_t start[kLinkStartPacketSize] = {};
  StoreMsgHeader(start, tagMsgHeader{50, 0, 0, 10, 0});
  // The material lies at bytes 12 to 21 with values 1 to 10, so finding 10 in material[9] shows
  // that the last byte was taken from the right place.
  for (int i = 0; i < 10; ++i) start[12 + i] = static_cast<uint8_t>(i + 1);
  StoreI32(start + 28, 1234567);
  uint8_t material[10];
  int32_t peer_time = 0;
  ASSERT_TRUE(ParseStartPacket(start, material, &peer_time));
  EXPECT_EQ(peer_time, 1234567);
  EXPECT_EQ(material[9], 10);
  // The unary plus turns each lambda into a plain function pointer, giving the list one element
  // type. The cases change the mode, the command (10 to 11) and the length (50 to 49).
  for (auto spoil : {+[](uint8_t* p) { p[4] = 1; }, +[](uint8_t* p) { p[6] = 11; }, +[](uint8_t* p) { p[0] = 49; }}) {
    uint8_t copy[kLinkStartPacketSize];
    // Each case spoils a fresh copy, so a refusal has just one cause.
    memcpy(copy, start, sizeof copy);
    spoil(copy);
    EXPECT_FALSE(ParseStartPacket(copy, material, &peer_time));
  }
}

}  // namespace
