// The send side of the framing on a socket pair: pieces, cancels and the
// compression threshold. (The receive side is covered end to end.)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "foundation/codec/bytes.h"
#include "platform/net/socket.h"
#include "server/engine/dconnection.h"

namespace {

// Checks how packets are framed, sent through a local stream socket pair and cut back out of
// received bytes. NewPkt builds a node, SendSkb drains m_sendQueue into one end of the pair, and
// ReadAll collects what arrived at the other end. The receive test feeds bytes straight to
// CutRecvBytes and lets DealSkb hand the finished packet to DealCmd. The engine stub accepts
// events and does nothing with them, so each test drives its connection by direct calls.
class NullEngine : public DEventEngine {
 public:
  bool AddEvent(int, int32_t, int32_t) override { return true; }
  EventEntry GetEvent(int) override { return {}; }
  int32_t EpollCreate(int32_t) override { return 0; }
  int32_t EpollCtl(int, int32_t, uint32_t) override { return 0; }
};

// Owns both descriptors of the pair until its destructor. Close only records that it was called,
// so a test can check for it and the sockets stay usable.
class PairConnection : public DConnection {
 public:
  PairConnection() {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    m_hSocket = fds[0];
    peer = fds[1];
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i * 7);
    SetSessionKey(key);
  }
  ~PairConnection() override {
    close(m_hSocket);
    close(peer);
  }
  void Close() override { closed = true; }
  int DealCmd(SkbNode&) override { return 0; }
  uint64_t NowMs() const override { return 0; }
  std::vector<uint8_t> ReadAll() {
    // The sending end stays open, so a blocking recv would wait forever once the bytes run out;
    // non-blocking, it returns -1 and ends the loop.
    SocketSetNonBlocking(peer);
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = recv(peer, buf, sizeof(buf), 0);
      if (n <= 0) return out;
      out.insert(out.end(), buf, buf + n);
    }
  }
  int peer = -1;
  bool closed = false;
};

TEST(Framing, LongBodyGoesOutInPiecesOf1000) {
  PairConnection conn;
  NullEngine engine;
  std::vector<uint8_t> body(2500);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  conn.m_sendQueue.push_back(conn.NewPkt(0, 1, 50, 9, 2500, body.data(), 0));
  conn.SendSkb(engine);
  EXPECT_TRUE(conn.m_sendQueue.empty());
  std::vector<uint8_t> wire = conn.ReadAll();
  ASSERT_EQ(wire.size(), 12u + 3 * 4 + 2500);
  EXPECT_EQ(LoadI32(wire.data()), 2500);
  EXPECT_EQ(wire[5], 1);
  // at walks the wire from behind the 12-byte header and got walks the body. After the first piece
  // at is 12 + 4 + 1000 = 1016 and got is 1000; the last piece ends at 2524, the whole wire.
  size_t at = 12, got = 0;
  for (uint32_t expect : {1000u, 1000u, 500u}) {
    EXPECT_EQ(LoadU32(wire.data() + at), expect);
    EXPECT_EQ(0, memcmp(wire.data() + at + 4, body.data() + got, expect));
    at += 4 + expect;
    got += expect;
  }
}

TEST(Framing, CancelledPacketEndsWithAZeroPieceLength) {
  PairConnection conn;
  NullEngine engine;
  std::vector<uint8_t> body(2500, 1);
  SkbPtr node = conn.NewPkt(0, 1, 50, 0, 2500, body.data(), 0);
  node->nSent = 12;  // its header is on the wire already
  node->cancel = 1;
  conn.m_sendQueue.push_back(std::move(node));
  conn.SendSkb(engine);
  EXPECT_TRUE(conn.m_sendQueue.empty());
  std::vector<uint8_t> wire = conn.ReadAll();
  // Only the four-byte zero length goes out: neither the header again nor any of the 2500 body
  // bytes.
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_EQ(LoadU32(wire.data()), 0u);
}

TEST(Framing, OnlyBodiesOf100BytesOrMoreAreCompressed) {
  PairConnection conn;
  std::vector<uint8_t> body(100, 'a');
  // Flags 3 on 60 bytes come back as mode 1: compression is dropped, and the body grows by 16
  // bytes.
  SkbPtr short_one = conn.NewPkt(3, 0, 60, 0, 60, body.data(), 0);
  EXPECT_EQ(short_one->DataMode(), 1);
  EXPECT_EQ(short_one->MsgLen(), 60 + 16);
  SkbPtr long_one = conn.NewPkt(2, 0, 60, 0, 100, body.data(), 0);
  EXPECT_EQ(long_one->DataMode(), 2);
  // A compressed body starts with its plain length in four bytes.
  EXPECT_EQ(LoadI32(long_one->Body()), 100);
  EXPECT_LT(long_one->MsgLen(), 100);
  // The server reads back what it framed.
  EXPECT_TRUE(UncompressSkb(*long_one));
  EXPECT_EQ(long_one->MsgLen(), 100);
  EXPECT_EQ(0, memcmp(long_one->Body(), body.data(), 100));
}

TEST(Framing, ReceivedPacketsAreOpenedWithTheSessionKey) {
  PairConnection sender, receiver;
  receiver.SetSessionKey(sender.m_SessionKey);
  std::vector<uint8_t> body(300, 'q');
  SkbPtr pkt = sender.NewPkt(3, 0, 77, 5, 300, body.data(), 0);
  // Header and body lie back to back here, without the piece lengths SendSkb puts in.
  std::vector<uint8_t> wire(pkt->pkt.begin(), pkt->pkt.begin() + 12 + pkt->MsgLen());
  RecvLimits limits;
  // One byte at a time: the cutter must keep its place across reads.
  int completed = 0;
  for (uint8_t b : wire) completed += receiver.CutRecvBytes({&b, 1}, limits);
  EXPECT_EQ(completed, 1);
  ASSERT_EQ(receiver.m_recvQueue.size(), 1u);
  struct Capture : PairConnection {
    int DealCmd(SkbNode& p) override {
      cmd = p.Cmd();
      body.assign(p.Body(), p.Body() + p.MsgLen());
      return 0;
    }
    int cmd = 0;
    std::vector<uint8_t> body;
  } capture;
  capture.SetSessionKey(sender.m_SessionKey);
  capture.m_recvQueue.swap(receiver.m_recvQueue);
  capture.DealSkb();
  EXPECT_FALSE(capture.closed);
  EXPECT_EQ(capture.cmd, 77);
  EXPECT_EQ(capture.body, body);
}

}  // namespace

namespace {

TEST(Framing, AnswersAreAllocatedAtTheirSize) {
  PairConnection conn;
  std::vector<uint8_t> body(100000, 'z');
  struct Case {
    int flags;
    int length;
  } cases[] = {{1, 4}, {0, 0}, {1, 0}, {3, 5000}, {2, 100000}, {1, 100000}};
  for (const Case& c : cases) {
    SkbPtr node = conn.NewPkt(c.flags, 0, 4, 0, c.length, body.data(), 0);
    ASSERT_TRUE(node);
    // Capacity is compared, not size, so a buffer allocated for the 100000 plain bytes and then
    // shrunk by compression would fail.
    EXPECT_EQ(node->pkt.capacity(), kMsgHeaderSize + static_cast<size_t>(node->MsgLen()))
        << c.flags << "/" << c.length;
  }
}

}  // namespace
