// The GPS device server link against a test device server on loopback: the
// account login and its key switch, the login verdicts, which packets are
// handed on to the database workers (and in what order), and packets sent
// to the device server under the switched key.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "foundation/codec/md5.h"
#include "mapservice/links/dm_socket_to_gps.h"
#include "tests/support/peers/link_test_peer.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr int64_t kAccount = 12345;
constexpr char kPassword[] = "gps-secret";

void AnswerGpsLogin(LinkTestPeer& peer, const PeerPacket& p, uint32_t verdict) {
  ::AnswerGpsLogin(peer, p, kAccount, kPassword, verdict);
}

TEST(GpsLink, LogsInSwitchesKeysAndHandsOnDevicePackets) {
  LinkTestPeer peer;
  peer.SetHandler([](LinkTestPeer& pp, const PeerPacket& p) { AnswerGpsLogin(pp, p, 1); });
  DmSocketToGps link(nullptr);
  link.StartGpsLink(kAccount, kPassword, "127.0.0.1", peer.port());
  ASSERT_TRUE(WaitFor([&] { return link.state() == 2; }, 10000));

  struct Case {
    uint16_t cmd;
    size_t length;
    bool forwarded;
  } cases[] = {
      {499, 63, false}, {499, 64, true}, {499, 65, false}, {512, 111, false}, {512, 112, true},
      {506, 296, true}, {514, 0, true},  {514, 336, true}, {600, 10, false},  {14, 0, false},
  };
  uint8_t tag = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> body(c.length, ++tag);
    ASSERT_TRUE(peer.Send(c.cmd, c.cmd == 14 ? 1 : 0, body));
  }
  // A keep-alive reply marks the end of what was sent.
  peer.Send(4, 0, std::vector<uint8_t>(4, 0));
  ASSERT_TRUE(WaitFor([&] { return link.ForwardedCount() == 5; }));
  tag = 0;
  for (const Case& c : cases) {
    ++tag;
    if (!c.forwarded) continue;
    std::vector<uint8_t> packet;
    ASSERT_TRUE(link.TakeForwarded(&packet));
    const tagMsgHeader h = LoadMsgHeader(packet.data());
    EXPECT_EQ(h.cmd, c.cmd);
    EXPECT_EQ(h.nMsgLen, static_cast<int32_t>(c.length));
    ASSERT_GE(packet.size(), kMsgHeaderSize + c.length);
    if (c.length > 0) {
      EXPECT_EQ(packet[kMsgHeaderSize], tag) << c.cmd;
    }
  }
  EXPECT_EQ(link.ForwardedCount(), 0u);

  // Packets to the device server go out under the switched key.
  std::vector<uint8_t> command(296, 'c');
  ASSERT_EQ(link.SendCmd(505, 1, command), 0);
  ASSERT_TRUE(WaitFor([&] { return peer.CountOf(505) == 1; }));
  for (const PeerPacket& p : peer.Received()) EXPECT_TRUE(p.digest_ok) << p.cmd;
  EXPECT_EQ(peer.Received().back().body, command);
  link.StopGpsLink();
  EXPECT_EQ(link.account_id(), 0);
  EXPECT_FALSE(link.Running());
}

TEST(GpsLink, RefusedLoginSendsNothingAndIdZeroNeverStarts) {
  LinkTestPeer peer;
  peer.SetHandler([](LinkTestPeer& pp, const PeerPacket& p) { AnswerGpsLogin(pp, p, 0); });
  DmSocketToGps link(nullptr);
  link.StartGpsLink(0, kPassword, "127.0.0.1", peer.port());
  EXPECT_FALSE(link.Running());
  link.StartGpsLink(kAccount, kPassword, "127.0.0.1", peer.port());
  ASSERT_TRUE(WaitFor([&] { return peer.CountOf(13) == 1; }));
  peer.Send(4, 0, std::vector<uint8_t>(4, 0));
  ASSERT_TRUE(WaitFor([&] { return link.clock_offset() != 0; }));
  EXPECT_EQ(link.state(), 1);
  EXPECT_EQ(link.SendCmd(513, 7, {}), -1);
  link.StopGpsLink();
}

}  // namespace
