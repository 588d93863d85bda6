// The company and public-server links against a test peer on loopback: the
// logins as the peer checks them, keep-alive and silence on an injected
// clock, bad peers (no start packet, garbage, a wrong start packet, a bad
// packet, a peer that drops) closing the connection and a reconnect after a
// back-off, the queue's cap, and verdicts taken only for checks outstanding.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "mapservice/links/dm_to_dravik_srv.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_service.h"
#include "mapservice/relay/relay_timing.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "server/session/ds_connect.h"
#include "server/settings/settings.h"
#include "tests/support/clients/relay_request.h"
#include "tests/support/peers/link_test_peer.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr char kCompUser[] = "__Uscgzu-Hjkmqki-Kszat__";
constexpr char kDigest[] = "0123456789ABCDEF";

void Md5Of(uint8_t out[16], std::initializer_list<std::pair<const void*, size_t>> parts) {
  Md5Context ctx;
  Md5Init(&ctx);
  for (auto [p, n] : parts) Md5Update(&ctx, p, static_cast<uint32_t>(n));
  Md5Final(out, &ctx);
}

// A remote company server: checks the administrator login and answers it.
void AnswerCompanyLogin(LinkTestPeer& peer, const PeerPacket& p, uint32_t verdict) {
  if (p.cmd != 701) return;
  uint8_t key[16];
  peer.SessionKey(key);
  uint8_t expect[16];
  Md5Of(expect, {{kCompUser, strlen(kCompUser)}, {kDigest, strlen(kDigest)}, {key, 16}});
  const bool ok = p.digest_ok && p.body.size() == 88 && p.body[12] == 50 &&
                  memcmp(p.body.data() + 24, kCompUser, sizeof kCompUser) == 0 &&
                  memcmp(p.body.data() + 56, expect, 16) == 0;
  peer.Send(702, ok ? verdict : 0);
}

class CompLinkTest : public ::testing::Test {
 protected:
  CompLinkTest() : link_(nullptr) { link_.SetClock(&clock_); }
  ~CompLinkTest() override { link_.CloseConn(); }

  // Moves the link's clock on until condition holds.
  bool Until(const std::function<bool()>& condition, uint64_t step_ms = 250) {
    return WaitFor([&] {
      if (condition()) return true;
      clock_.Advance(step_ms);
      return false;
    }, 20000);
  }

  ManualClock clock_;
  LinkTestPeer peer_;
  DmToCompSrv link_;
};

TEST_F(CompLinkTest, LogsInWithTheAdministratorDigestAndKeepsAlive) {
  peer_.SetHandler([](LinkTestPeer& peer, const PeerPacket& p) { AnswerCompanyLogin(peer, p, 405); });
  link_.StartCompSrvLink("127.0.0.1", peer_.port(), kDigest);
  ASSERT_TRUE(WaitFor([&] { return link_.LoggedIn(); }, 10000));
  // No keep-alive before 151 s; one after.
  clock_.Advance(150000);
  peer_.Send(4, 0, std::vector<uint8_t>(4, 0));  // the peer is not silent
  ASSERT_TRUE(Until([&] { return peer_.CountOf(3) >= 1; }, 100));
  EXPECT_EQ(peer_.connections(), 1);
  // Relay requests go up and their digest holds.
  std::vector<uint8_t> request(kHttpMapReqSize + 10, 'r');
  EXPECT_EQ(link_.SendRelayRequest(7, 3, request), 0);
  ASSERT_TRUE(WaitFor([&] { return peer_.CountOf(327) == 1; }));
  for (const PeerPacket& p : peer_.Received()) EXPECT_TRUE(p.digest_ok) << p.cmd;
}

TEST_F(CompLinkTest, LoginVerdicts) {
  struct Case {
    uint32_t value;
    bool logged_in;
  } cases[] = {{405, true}, {2, true}, {1, false}, {0, false}, {0xFFFFFFFDu, false}};
  for (const Case& c : cases) {
    LinkTestPeer peer;
    peer.SetHandler([&](LinkTestPeer& pp, const PeerPacket& p) { AnswerCompanyLogin(pp, p, c.value); });
    link_.StartCompSrvLink("127.0.0.1", peer.port(), kDigest);
    ASSERT_TRUE(WaitFor([&] { return peer.CountOf(701) == 1 && link_.state() >= 1; }));
    // The verdict arrives after the login went out; give it its round trip.
    if (c.logged_in) {
      EXPECT_TRUE(WaitFor([&] { return link_.LoggedIn(); })) << c.value;
    } else {
      peer.Send(4, 0, std::vector<uint8_t>(4, 0));
      ASSERT_TRUE(WaitFor([&] { return peer.Received().size() >= 1 && link_.clock_offset() != 0; }));
      EXPECT_FALSE(link_.LoggedIn()) << c.value;
      EXPECT_EQ(link_.SendRelayRequest(7, 3, std::vector<uint8_t>(1088)), -1);
    }
    link_.CloseConn();
  }
}

TEST_F(CompLinkTest, BadPeersCloseTheConnectionAndTheLinkComesBack) {
  struct Case {
    const char* name;
    LinkTestPeer::Greeting greeting;
    std::function<void(LinkTestPeer&)> after_login;
  } cases[] = {
      {"no start packet", LinkTestPeer::Greeting::kNone, nullptr},
      {"garbage", LinkTestPeer::Greeting::kGarbage, nullptr},
      {"wrong start packet", LinkTestPeer::Greeting::kBadStart, nullptr},
      {"command 1000", LinkTestPeer::Greeting::kStart,
       [](LinkTestPeer& p) { p.Send(1000, 0, std::vector<uint8_t>(8)); }},
      {"header announcing 2 GiB", LinkTestPeer::Greeting::kStart,
       [](LinkTestPeer& p) {
         uint8_t h[12] = {};
         StoreI32(h, 0x7FFFFFFF);
         h[4] = 1;
         p.SendRaw(h);
       }},
      {"stops mid-packet", LinkTestPeer::Greeting::kStart,
       [](LinkTestPeer& p) {
         uint8_t h[14] = {};
         StoreI32(h, 100);
         h[4] = 1;
         p.SendRaw(h);
         p.Drop();
       }},
  };
  for (const Case& c : cases) {
    LinkTestPeer peer;
    peer.SetGreeting(c.greeting);
    peer.SetHandler([&](LinkTestPeer& pp, const PeerPacket& p) {
      AnswerCompanyLogin(pp, p, 405);
      if (p.cmd == 701 && c.after_login) c.after_login(pp);
    });
    link_.StartCompSrvLink("127.0.0.1", peer.port(), kDigest);
    ASSERT_TRUE(WaitFor([&] { return peer.connections() == 1; })) << c.name;
    // The connection ends; after the back-off the link dials again.
    ASSERT_TRUE(Until([&] { return peer.connections() >= 2; })) << c.name;
    link_.CloseConn();
  }
}

TEST_F(CompLinkTest, SilentPeerIsDroppedAndRedialled) {
  peer_.SetHandler([](LinkTestPeer& peer, const PeerPacket& p) { AnswerCompanyLogin(peer, p, 405); });
  link_.StartCompSrvLink("127.0.0.1", peer_.port(), kDigest);
  ASSERT_TRUE(WaitFor([&] { return link_.LoggedIn(); }, 10000));
  clock_.Advance(200001);
  ASSERT_TRUE(WaitFor([&] { return !link_.LoggedIn(); }));
  // About 11 s later on the link's clock it is back and logged in again.
  ASSERT_TRUE(Until([&] { return peer_.connections() >= 2 && link_.LoggedIn(); }, 500));
}

// Holds the peer of the next test inside its handler: it reads no more.
std::atomic<bool> g_peer_stalled{false};

TEST_F(CompLinkTest, PeerThatStopsReadingIsDroppedAndRedialled) {
  g_peer_stalled = true;
  peer_.SetHandler([](LinkTestPeer& peer, const PeerPacket& p) {
    AnswerCompanyLogin(peer, p, 405);
    while (p.cmd == 999 && g_peer_stalled.load()) SleepMs(5);
  });
  struct Release {
    ~Release() { g_peer_stalled = false; }
  } release;
  link_.StartCompSrvLink("127.0.0.1", peer_.port(), kDigest);
  ASSERT_TRUE(WaitFor([&] { return link_.LoggedIn(); }, 10000));
  // More than the sockets' buffers hold: the link's send blocks.
  std::vector<uint8_t> bulk(1 << 20);
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(link_.AddSendPkt(999, 0, bulk, false), 0);
  // The peer keeps talking, so silence does not end the connection; the
  // stalled send does, once the link's clock passes its bound.
  int32_t marker = 1;
  ASSERT_TRUE(Until([&] {
    std::vector<uint8_t> reply(4, 0);
    StoreI32(reply.data(), marker++);
    peer_.Send(4, 0, reply);
    return link_.state() == 0;
  }, 10000));
  g_peer_stalled = false;
  ASSERT_TRUE(Until([&] { return peer_.connections() >= 2 && link_.LoggedIn(); }, 500));
}

TEST_F(CompLinkTest, EmptyHostStopsTheLinkAndLeavesItDown) {
  peer_.SetHandler([](LinkTestPeer& peer, const PeerPacket& p) { AnswerCompanyLogin(peer, p, 405); });
  link_.StartCompSrvLink("127.0.0.1", peer_.port(), kDigest);
  ASSERT_TRUE(WaitFor([&] { return link_.LoggedIn(); }, 10000));
  link_.StartCompSrvLink("", peer_.port(), kDigest);
  EXPECT_FALSE(link_.Running());
  EXPECT_FALSE(link_.HasSocket());
  EXPECT_EQ(link_.state(), 0);
  clock_.Advance(60000);
  EXPECT_EQ(peer_.connections(), 1);
}

TEST_F(CompLinkTest, UnresolvableHostIsRetriedWithGrowingWaits) {
  // A name that never resolves: the link keeps trying without a busy loop
  // and without ending its thread.
  link_.StartCompSrvLink("no-such-host.invalid", 1616, kDigest);
  EXPECT_TRUE(link_.Running());
  clock_.Advance(5000);
  EXPECT_TRUE(link_.Running());
  EXPECT_FALSE(link_.HasSocket());
}

TEST(LinkQueue, RefusesPastAThousandWaiting) {
  DmToCompSrv link(nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(link.AddSendPkt(3, 0, {}, false), 0) << i;
  EXPECT_EQ(link.AddSendPkt(3, 0, {}, false), -1);
  link.ClearSendList();
  EXPECT_EQ(link.AddSendPkt(3, 0, {}, false), 0);
}

TEST(PublicLink, LogsInAndTakesOnlyVerdictsOfOutstandingChecks) {
  LinkTestPeer peer;
  DravikSrvSettings settings;
  settings.host = "127.0.0.1";
  settings.port = peer.port();
  settings.password = "a-public-test-pwd-1";
  settings.client_text = "0123456789abcdef";
  peer.SetHandler([&](LinkTestPeer& pp, const PeerPacket& p) {
    if (p.cmd != 703) return;
    uint8_t pwd[16], expect[16];
    Md5Digest(pwd, settings.password.data(), static_cast<int32_t>(settings.password.size()));
    Md5Of(expect, {{settings.client_text.data(), 16}, {pwd, 16}});
    if (p.body.size() == 32 && memcmp(p.body.data(), settings.client_text.data(), 16) == 0 &&
        memcmp(p.body.data() + 16, expect, 16) == 0) {
      pp.Send(704, 0);
    }
  });
  DmToDravikSrv link(nullptr);
  std::mutex mutex;  // guards verdicts
  std::vector<std::pair<int32_t, int32_t>> verdicts;
  std::vector<uint8_t> checked;  // the check the verdict came back with
  link.SetVerdictHandler([&](int32_t socket, int32_t conn_id, uint32_t, std::span<const uint8_t> check) {
    std::lock_guard<std::mutex> guard(mutex);
    verdicts.emplace_back(socket, conn_id);
    checked.assign(check.begin(), check.end());
  });
  link.SetServerSettings(settings);
  std::vector<uint8_t> check(104, 0);
  memcpy(check.data() + 24, "alice", 5);
  EXPECT_EQ(link.SendLoginCheck(40, 9, check), -1);  // not logged in yet
  link.Start(settings.host, settings.port);
  ASSERT_TRUE(WaitFor([&] { return link.state() == 2; }, 10000));
  ASSERT_EQ(link.SendLoginCheck(40, 9, check), 0);
  ASSERT_TRUE(WaitFor([&] { return peer.CountOf(701) == 1; }));
  // Verdicts: another account on that socket, another socket, a short
  // body, then the right one twice (only the first counts).
  auto verdict = [&](int32_t socket, const char* name, size_t size) {
    std::vector<uint8_t> body(size, 0);
    if (size >= 104) {
      memcpy(body.data() + 24, name, strlen(name));
      StoreI32(body.data() + 80, socket);
      StoreI64(body.data() + 72, 777);  // a user id the peer made up
    }
    peer.Send(702, 1, body);
  };
  verdict(40, "mallory", 104);
  verdict(41, "alice", 104);
  verdict(40, "alice", 100);
  verdict(40, "alice", 104);
  verdict(40, "alice", 104);
  peer.Send(4, 0, std::vector<uint8_t>(4, 0));
  ASSERT_TRUE(WaitFor([&] { return link.clock_offset() != 0 || peer.CountOf(701) == 1; }));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(mutex);
    return !verdicts.empty();
  }));
  link.CloseConn();
  std::lock_guard<std::mutex> guard(mutex);
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0], std::make_pair(40, 9));
  // The login goes on with the check as sent, not with the peer's copy.
  std::vector<uint8_t> sent = check;
  StoreI32(sent.data() + 80, 40);
  EXPECT_EQ(checked, sent);
}

// Answers 838 come back on the company link and reach the session that sent
// the request, with the hop count lowered; answers with a hop count out of
// range, naming no requester, a socket that asked nothing or a URL that was
// not asked are dropped.
class RelayAnswerTest : public SessionFixture {
 protected:
  void TearDown() override {
    link_.CloseConn();
    SessionFixture::TearDown();
  }

  // Starts the engine with one client session and the company link to the
  // peer on clock_; true once the link is logged in.
  bool StartLink() {
    Start();
    Greet(client_);
    WithSession([&](DsConnect& s) {
      socket_ = s.m_hSocket;
      conn_id_ = s.m_iConnId;
    });
    peer_.SetHandler([](LinkTestPeer& pp, const PeerPacket& p) { AnswerCompanyLogin(pp, p, 405); });
    link_.SetClock(&clock_);
    link_.StartCompSrvLink("127.0.0.1", peer_.port(), kDigest);
    return WaitFor([&] { return link_.LoggedIn(); }, 10000);
  }

  // The session's relay request for url, its socket at hop 1.
  std::vector<uint8_t> Request(const char* url) const {
    std::vector<uint8_t> request(kHttpMapReqSize, 0);
    request[kHmrHops] = 1;
    StoreI32(request.data() + kHmrHopSockets + 4, socket_);
    memcpy(request.data() + kHmrUrl, url, strlen(url));
    return request;
  }

  // An answer 838 from the peer: the hop count, the requester's socket in
  // the hop list at that count, the URL and 5 fetched bytes.
  void Answer(uint8_t hops, int32_t hop_socket, const char* url) {
    std::vector<uint8_t> body(kHttpMapReqSize + 5, 0);
    body[kHmrHops] = hops;
    if (hops >= 1 && hops <= kHttpMapMaxHops) StoreI32(body.data() + kHmrHopSockets + 4 * hops, hop_socket);
    StoreI32(body.data() + kHmrResult, 5);
    memcpy(body.data() + kHmrUrl, url, strlen(url));
    memcpy(body.data() + kHttpMapReqSize, "tile!", 5);
    peer_.Send(838, 0, body);
  }

  // A keep-alive reply with a peer time of 1 s past 1970 marks when the
  // link has dealt everything the peer sent before it.
  bool AwaitDealt() {
    std::vector<uint8_t> early(4, 0);
    StoreI32(early.data(), 1);
    peer_.Send(4, 0, early);
    return WaitFor([&] { return link_.clock_offset() > 1000000; });
  }

  ManualClock clock_;
  LinkTestPeer peer_;
  DmToCompSrv link_{&engine_};
  PacketClient client_;
  int32_t socket_ = 0;
  int32_t conn_id_ = 0;
};

TEST_F(RelayAnswerTest, AnswerReachesTheAskingSessionWithTheHopLowered) {
  ASSERT_TRUE(StartLink());
  ASSERT_EQ(link_.SendRelayRequest(socket_, conn_id_, Request("/asked")), 0);
  ASSERT_TRUE(WaitFor([&] { return peer_.CountOf(327) == 1; }));

  Answer(0, socket_, "/hop-0");
  Answer(10, socket_, "/hop-10");
  Answer(1, 0, "/no-requester");
  Answer(1, socket_ + 1, "/asked");
  Answer(1, socket_, "/not-asked");
  Answer(1, socket_, "/asked");
  ReceivedPacket p;
  ASSERT_TRUE(client_.Read(&p));
  EXPECT_EQ(p.cmd, 838);
  ASSERT_EQ(p.body.size(), kHttpMapReqSize + 5);
  EXPECT_EQ(p.body[kHmrHops], 0);
  EXPECT_EQ(HttpMapReqText(p.body.data(), kHmrUrl, kHmrUrlSize), "/asked");
  EXPECT_EQ(std::string(p.body.begin() + kHttpMapReqSize, p.body.end()), "tile!");
  // Only one request was outstanding: a second answer to it is dropped, and
  // what the session reads next is the answer to its next request.
  Answer(1, socket_, "/asked");
  ASSERT_TRUE(AwaitDealt());
  ASSERT_EQ(link_.SendRelayRequest(socket_, conn_id_, Request("/second")), 0);
  ASSERT_TRUE(WaitFor([&] { return peer_.CountOf(327) == 2; }));
  Answer(1, socket_, "/second");
  ASSERT_TRUE(client_.Read(&p));
  EXPECT_EQ(HttpMapReqText(p.body.data(), kHmrUrl, kHmrUrlSize), "/second");
}

// The link's clock decides when a request has waited too long: an answer
// after that is dropped.
TEST_F(RelayAnswerTest, AnswerPastTheRequestsLifeIsDropped) {
  ASSERT_TRUE(StartLink());
  ASSERT_EQ(link_.SendRelayRequest(socket_, conn_id_, Request("/late")), 0);
  ASSERT_TRUE(WaitFor([&] { return peer_.CountOf(327) == 1; }));
  clock_.Advance(RelayAnswerWaitMs(false));
  Answer(1, socket_, "/late");
  ASSERT_TRUE(AwaitDealt());
  ASSERT_EQ(link_.SendRelayRequest(socket_, conn_id_, Request("/in-time")), 0);
  ASSERT_TRUE(WaitFor([&] { return peer_.CountOf(327) == 2; }));
  Answer(1, socket_, "/in-time");
  ReceivedPacket p;
  ASSERT_TRUE(client_.Read(&p));
  EXPECT_EQ(HttpMapReqText(p.body.data(), kHmrUrl, kHmrUrlSize), "/in-time");
}

}  // namespace

namespace {

// Map clients on the packet protocol whose requests (837) the relay sends on
// over the company link (the selection relays source 300 through it).
class RelayThroughLinkTest : public RelayAnswerTest {
 protected:
  void SetUp() override {
    RelayAnswerTest::SetUp();
    SetSettingInt("MapRelayAllowPrivate", 1);
    engine_.SetUpperServices(&relay_);
    engine_.m_Settings.Write([](SettingsValues& v) {
      v.config.map_sources[0] = MapSourceItem{};
      v.config.map_sources[0].id = 300;
      v.config.map_sources[0].proxy_mode = 2;
      v.config.map_source_count = 1;
    });
  }

  // A new map client, logged in anonymously; slot_ is its socket.
  std::unique_ptr<PacketClient> Enter() {
    auto c = std::make_unique<PacketClient>();
    // Above the server's socket numbers, so that its own later sessions reuse them.
    c->min_fd = 700;
    Greet(*c);
    EXPECT_EQ(Login(*c, LoginOptions{}).cmd, 702);
    ReceivedPacket info;
    EXPECT_TRUE(c->ReadUntil(714, &info));
    return c;
  }
  // True once only client_'s session is left, its socket closed.
  bool Settle() {
    if (!WaitFor([&] { return engine_.CountSessions() == 1; }, 10000)) return false;
    SleepMs(5);  // a session leaves the table just before its socket is closed
    return true;
  }
  // A new map client on socket fd, once a session that had it has gone.
  std::unique_ptr<PacketClient> EnterOn(int32_t fd) {
    std::unique_ptr<PacketClient> c;
    for (int i = 0; i < 20 && (c == nullptr || slot_ != fd); ++i) {
      c.reset();
      if (!Settle()) break;
      c = Enter();
    }
    if (c == nullptr || slot_ != fd) return nullptr;
    return c;
  }
  // Sends the client's request for url and gives the 327 the peer got of it.
  PeerPacket Relay(PacketClient& c, const char* url, const std::string& cookie = {},
                   const std::string& referer = {}, uint8_t long_fetch = 0) {
    RelayRequest r;
    r.url = url;
    r.map_id = 300;
    r.port = 8080;
    r.cookie = cookie;
    r.referer = referer;
    r.long_fetch = long_fetch;
    const int before = peer_.CountOf(327);
    EXPECT_TRUE(c.Send(837, 0, r.Bytes()));
    EXPECT_TRUE(WaitFor([&] { return peer_.CountOf(327) == before + 1; }));
    PeerPacket last;
    for (const PeerPacket& p : peer_.Received()) {
      if (p.cmd == 327) last = p;
    }
    return last;
  }
  // The far server's answer to a relayed request: its header, 5 bytes.
  void AnswerRelayed(const PeerPacket& relayed, const char* bytes) {
    ASSERT_GE(relayed.body.size(), kHttpMapReqSize);
    std::vector<uint8_t> body(relayed.body.begin(), relayed.body.begin() + kHttpMapReqSize);
    StoreI32(body.data() + kHmrResult, 5);
    body.insert(body.end(), bytes, bytes + 5);
    ASSERT_TRUE(peer_.Send(838, 0, body));
  }

  // True once the link has dealt everything the peer sent before now.
  bool PeerDealt() {
    marker_ += 1000;
    std::vector<uint8_t> reply(4, 0);
    StoreI32(reply.data(), marker_);
    return peer_.Send(4, 0, reply) &&
           WaitFor([&] { return std::abs(link_.clock_offset() - (WallSeconds() - marker_)) <= 5; });
  }
  // Moves the link's clock on by ms, with the peer heard from in between so
  // that the link never finds it silent.
  bool PassLinkTime(uint64_t ms) {
    constexpr uint64_t kStepMs = 100000;
    for (uint64_t passed = 0; passed < ms;) {
      const uint64_t step = std::min(kStepMs, ms - passed);
      clock_.Advance(step);
      passed += step;
      if (!PeerDealt()) return false;
    }
    return true;
  }

  DsRelayService relay_{engine_, NoUpperServices(), nullptr, &link_, &clock_};
  int32_t marker_ = 2000000;
};

// A session asks and leaves; a later one on the same socket asks; the far
// server answers the later one first. Each answer goes to the session that
// asked it or nowhere, for another URL as for the same one.
TEST_F(RelayThroughLinkTest, AnAnswerNeverReachesALaterSessionOnTheSameSocket) {
  ASSERT_TRUE(StartLink());
  struct Case {
    const char* url_a;
    const char* url_b;
  } cases[] = {{"/a", "/b"}, {"/t", "/t"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url_b);
    ASSERT_TRUE(Settle());
    std::unique_ptr<PacketClient> a = Enter();
    const int32_t fd = slot_;
    const PeerPacket from_a = Relay(*a, c.url_a);
    a.reset();
    std::unique_ptr<PacketClient> b = EnterOn(fd);
    ASSERT_NE(b, nullptr) << "the socket number was not reused";
    const PeerPacket from_b = Relay(*b, c.url_b);
    AnswerRelayed(from_b, "bbbbb");
    AnswerRelayed(from_a, "aaaaa");
    ReceivedPacket p;
    ASSERT_TRUE(b->ReadUntil(838, &p));
    EXPECT_EQ(std::string(p.body.begin() + kHttpMapReqSize, p.body.end()), "bbbbb");
    EXPECT_EQ(p.body[kHmrHops], 0);
    // A's answer has been dealt once the keep-alive reply after it is.
    const int32_t marker = c.url_a[1] == 'a' ? 1 : 1000000;
    std::vector<uint8_t> early(4, 0);
    StoreI32(early.data(), marker);
    ASSERT_TRUE(peer_.Send(4, 0, early));
    ASSERT_TRUE(WaitFor([&] { return std::abs(link_.clock_offset() - (WallSeconds() - marker)) <= 5; }));
    ASSERT_TRUE(b->Send(kCmdKeepAlive, 0));
    ASSERT_TRUE(b->Read(&p));
    EXPECT_EQ(p.cmd, kCmdTime);
  }
}

// A session asks for a URL and leaves; a later one on the same socket asks
// for the same URL with the same reuse keys but its own cookie and referer;
// the far server answers the first request while the second waits. The
// later session gets only the answer to its own request, never the first
// session's header with its cookie.
TEST_F(RelayThroughLinkTest, ALaterSessionGetsOnlyItsOwnAnswerForTheSameUrl) {
  ASSERT_TRUE(StartLink());
  ASSERT_TRUE(Settle());
  std::unique_ptr<PacketClient> a = Enter();
  const int32_t fd = slot_;
  const PeerPacket from_a = Relay(*a, "/same", "session=aaaa", "https://a.example/");
  a.reset();
  std::unique_ptr<PacketClient> b = EnterOn(fd);
  ASSERT_NE(b, nullptr) << "the socket number was not reused";
  const PeerPacket from_b = Relay(*b, "/same", "session=bbbb", "https://b.example/");
  AnswerRelayed(from_a, "aaaaa");
  AnswerRelayed(from_b, "bbbbb");
  ReceivedPacket p;
  ASSERT_TRUE(b->ReadUntil(838, &p));
  ASSERT_EQ(p.body.size(), kHttpMapReqSize + 5);
  EXPECT_EQ(HttpMapReqText(p.body.data(), kHmrCookie, kHmrCookieSize), "session=bbbb");
  EXPECT_EQ(HttpMapReqText(p.body.data(), kHmrReferer, kHmrRefererSize), "https://b.example/");
  EXPECT_EQ(std::string(p.body.begin() + kHttpMapReqSize, p.body.end()), "bbbbb");
  // Nothing else follows: the keep-alive's answer comes next.
  ASSERT_TRUE(b->Send(kCmdKeepAlive, 0));
  ASSERT_TRUE(b->Read(&p));
  EXPECT_EQ(p.cmd, kCmdTime);
}

// A request with the long-fetch byte waits for its answer as long as the far
// server may fetch it; an ordinary one only as long as an ordinary fetch
// may run there. An answer later than that reaches nobody.
TEST_F(RelayThroughLinkTest, AnAnswerReachesItsClientWhileItsFetchMayRun) {
  ASSERT_TRUE(StartLink());
  ASSERT_TRUE(Settle());
  std::unique_ptr<PacketClient> c = Enter();
  struct Case {
    const char* url;
    uint8_t long_fetch;
    uint64_t answered_after_ms;
    bool reaches;
  } cases[] = {
      {"/long", 1, 130000, true},
      {"/ordinary", 0, 130000, false},
      {"/long-too-late", 1, RelayAnswerWaitMs(true), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    const PeerPacket relayed = Relay(*c, k.url, {}, {}, k.long_fetch);
    ASSERT_TRUE(PassLinkTime(k.answered_after_ms));
    ASSERT_TRUE(link_.LoggedIn());
    AnswerRelayed(relayed, "late!");
    ReceivedPacket p;
    if (k.reaches) {
      ASSERT_TRUE(c->ReadUntil(838, &p));
      EXPECT_EQ(HttpMapReqText(p.body.data(), kHmrUrl, kHmrUrlSize), k.url);
      EXPECT_EQ(std::string(p.body.begin() + kHttpMapReqSize, p.body.end()), "late!");
    } else {
      // Dropped: what the client reads next is its keep-alive's answer.
      ASSERT_TRUE(PeerDealt());
      ASSERT_TRUE(c->Send(kCmdKeepAlive, 0));
      ASSERT_TRUE(c->Read(&p));
      EXPECT_EQ(p.cmd, kCmdTime);
    }
  }
}

}  // namespace
