// The map relay through the engine: a logged-in client sends 837 over a real
// socket and reads 838. Tiles come from loopback HTTP and HTTPS sources (the
// test turns "MapRelayAllowPrivate" on), from the local tile store, or not at
// all: refused requests, stale fetches the cleaner ends, sessions that leave
// before their answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_service.h"
#include "mapservice/tiles/ds_map_get.h"
#include "mapservice/tiles/map_type_dir.h"
#include "platform/net/local_addresses.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "server/settings/settings.h"
#include "tests/mapservice/relay/relay_fixture.h"
#include "tests/mapservice/sdb_fixture.h"
#include "tests/support/clients/relay_request.h"
#include "tests/support/peers/http_test_server.h"
#include "tests/support/peers/test_cert_authority.h"
#include "tests/support/processes/session_fixture.h"

namespace {

// Everything the server does not read comes back as it was sent.
void ExpectCarriedBack(const RelayRequest& request, const RelayAnswer& answer) {
  const std::vector<uint8_t> sent = request.Bytes();
  ASSERT_EQ(answer.header.size(), kHttpMapReqSize);
  EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + kHmrHops, answer.header.begin()));
  EXPECT_TRUE(std::equal(sent.begin() + 540, sent.begin() + kHttpMapReqSize, answer.header.begin() + 540));
  EXPECT_EQ(answer.header[kHmrHops], request.hops);
}

}  // namespace

TEST_F(RelayTest, PlainAndTlsSourcesAnswerByteForByte) {
  const std::string tile = BinaryTile(70000, 3);
  std::mutex seen_lock;  // guards seen
  std::vector<HttpTestRequest> seen;
  auto handler = [&](const HttpTestRequest& request) {
    {
      std::lock_guard<std::mutex> guard(seen_lock);
      seen.push_back(request);
    }
    if (request.method == "POST") return Reply(HttpTestAnswer("200 OK", "posted:" + request.body));
    return Reply(HttpTestAnswer("200 OK", tile));
  };
  HttpTestServer plain(handler);
  const TestCertKey cert = TrustedTestAuthority().Issue("localhost");
  HttpTestServer secure(handler, cert.cert_pem, cert.key_pem);
  StartAndLogin(client_);

  RelayRequest get;
  get.port = plain.port();
  get.url = "/maps/vt?x=1&y=2&z=3";
  get.cookie = "session=abc";
  get.referer = "maps.example";
  RelayAnswer a;
  ASSERT_TRUE(Ask(client_, get, &a));
  EXPECT_EQ(a.result(), static_cast<int32_t>(tile.size()));
  EXPECT_EQ(a.bytes, tile);
  ExpectCarriedBack(get, a);
  EXPECT_EQ(a.header[kHmrLocal], 0);
  EXPECT_GT(LoadI32(a.header.data() + kHmrHopSockets + 4), 0) << "the hop list names the asking session";

  // The same host and keys reuse the fetcher and its connection.
  ASSERT_TRUE(Ask(client_, get, &a));
  EXPECT_EQ(a.bytes, tile);
  EXPECT_EQ(relay_.pool().Count(), 1u);
  EXPECT_EQ(plain.connections(), 1);

  // A request body goes out as a POST; other reuse keys take another fetcher.
  RelayRequest post = get;
  post.body = std::string("\x01\x02\x00 query", 9);
  post.key1 = 78;
  ASSERT_TRUE(Ask(client_, post, &a));
  EXPECT_EQ(a.bytes, "posted:" + post.body);
  EXPECT_EQ(relay_.pool().Count(), 2u);

  // HTTPS, verified against the test authority, with the host name checked.
  RelayRequest tls = get;
  tls.host = "localhost";
  tls.port = secure.port();
  tls.tls = true;
  ASSERT_TRUE(Ask(client_, tls, &a));
  EXPECT_EQ(a.result(), static_cast<int32_t>(tile.size()));
  EXPECT_EQ(a.bytes, tile);

  std::lock_guard<std::mutex> guard(seen_lock);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/maps/vt?x=1&y=2&z=3");
  EXPECT_EQ(seen[0].Header("cookie"), "session=abc");
  EXPECT_EQ(seen[0].Header("referer"), "http://maps.example/");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].Header("cookie"), "") << "a POST carries no cookie";
}

TEST_F(RelayTest, UpstreamFailuresComeBackAsTheirCodes) {
  HttpTestServer source([&](const HttpTestRequest& request) {
    if (request.target == "/forbidden") return Reply(HttpTestAnswer("403 Forbidden", "denied"));
    if (request.target == "/busy") return Reply(HttpTestAnswer("429 Too Many Requests", ""));
    return Reply(HttpTestAnswer("200 OK", ""));
  });
  StartAndLogin(client_);
  struct Case {
    const char* url;
    int32_t result;
  };
  for (const Case& c : {Case{"/forbidden", -9}, Case{"/busy", -17}, Case{"/empty", 0}}) {
    RelayRequest r;
    r.port = source.port();
    r.url = c.url;
    RelayAnswer a;
    ASSERT_TRUE(Ask(client_, r, &a)) << c.url;
    EXPECT_EQ(a.result(), c.result) << c.url;
    EXPECT_TRUE(a.bytes.empty()) << c.url;
  }
  // An upstream that cannot be reached at all.
  RelayRequest gone;
  gone.port = FreeTcpPort();
  RelayAnswer a;
  ASSERT_TRUE(Ask(client_, gone, &a));
  EXPECT_EQ(a.result(), -3);
}

TEST_F(RelayTest, GuardsRefuseThroughTheRealCommand) {
  HttpTestServer source([&](const HttpTestRequest&) { return Reply(HttpTestAnswer("200 OK", "tile")); });
  StartAndLogin(client_);
  struct Case {
    const char* what;
    RelayRequest request;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change) {
    RelayRequest r;
    r.port = source.port();
    change(r);
    cases.push_back({what, r});
  };
  add("CR LF in the URL", [](RelayRequest& r) { r.url = "/a HTTP/1.1\r\nX-Evil: 1"; });
  add("LF in the cookie", [](RelayRequest& r) { r.cookie = "a\nHost: evil"; });
  add("control byte in the referer", [](RelayRequest& r) { r.referer = std::string("a\x01", 2); });
  add("no host", [](RelayRequest& r) { r.host = ""; });
  add("host with a path", [](RelayRequest& r) { r.host = "127.0.0.1/x"; });
  add("URL that is not a path", [](RelayRequest& r) { r.url = "http://elsewhere/"; });
  add("URL without its end", [](RelayRequest& r) { r.url = "/" + std::string(kHmrUrlSize, 'a'); });
  for (const Case& c : cases) {
    RelayAnswer a;
    ASSERT_TRUE(Ask(client_, c.request, &a)) << c.what;
    EXPECT_EQ(a.result(), kRelayRefusedResult) << c.what;
    EXPECT_TRUE(a.bytes.empty()) << c.what;
  }
  EXPECT_EQ(source.requests(), 0);

  // Too many hops and too long a body are dropped without an answer; the
  // session stays.
  RelayRequest looping;
  looping.port = source.port();
  looping.hops = 9;
  ASSERT_TRUE(client_.Send(kRelay, 0, looping.Bytes()));
  RelayRequest bulky;
  bulky.port = source.port();
  bulky.body = std::string(1001, 'b');
  ASSERT_TRUE(client_.Send(kRelay, 0, bulky.Bytes()));
  EXPECT_TRUE(NothingBeforeKeepAlive(client_));
  EXPECT_NE(DebugLogText().find("ERROR TTL(9)"), std::string::npos);

  // Hop count 8 still goes: the fetch carries 9 and the answer comes back at 8.
  RelayRequest far;
  far.port = source.port();
  far.hops = 8;
  RelayAnswer a;
  ASSERT_TRUE(Ask(client_, far, &a));
  EXPECT_EQ(a.bytes, "tile");
  EXPECT_EQ(a.header[kHmrHops], 8);
  EXPECT_GT(LoadI32(a.header.data() + kHmrHopSockets + 4 * 9), 0);

  // A session without the map right cannot relay: it is closed.
  PacketClient stranger;
  Greet(stranger);
  RelayRequest r;
  r.port = source.port();
  ASSERT_TRUE(stranger.Send(kRelay, 0, r.Bytes()));
  ReceivedPacket p;
  EXPECT_FALSE(stranger.Read(&p, 3000));
  EXPECT_EQ(source.requests(), 1);
}

TEST_F(RelayTest, PrivateAddressesAreRefusedUnlessAllowed) {
  SetSettingInt("MapRelayAllowPrivate", 0);
  HttpTestServer source([&](const HttpTestRequest&) { return Reply(HttpTestAnswer("200 OK", "inside")); });
  StartAndLogin(client_);
  for (const char* host : {"127.0.0.1", "localhost", "127.1.2.3"}) {
    RelayRequest r;
    r.host = host;
    r.port = source.port();
    RelayAnswer a;
    ASSERT_TRUE(Ask(client_, r, &a)) << host;
    EXPECT_EQ(a.result(), -3) << host << ": as for a connect that failed";
    EXPECT_TRUE(a.bytes.empty());
  }
  EXPECT_EQ(source.connections(), 0);
  EXPECT_NE(DebugLogText().find("private address refused"), std::string::npos);
}

TEST_F(RelayTest, LocalStoreRoadAnswersFromTheMapWorker) {
  const std::string tile = BinaryTile(3000, 9);
  // Map type 48 keeps its tiles in folder 115.
  ASSERT_TRUE(WriteStore(SdbTilePath(temp_.path() + "/maps", 2100, 900, 12, 48),
                         {{TileKey(2100, 900, 12, 48), 1, 1, static_cast<int64_t>(tile.size()), tile}}));
  SelectRows({{115, 0}, {114, 1}});
  StartAndLogin(client_);
  RelayRequest r;
  r.host = "";  // never used by this road
  r.map_id = 115;
  r.x = 2100;
  r.y = 900;
  r.zoom = 12;
  RelayAnswer a;
  // The map worker is not running yet: an empty answer.
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.result(), 0);
  EXPECT_EQ(a.header[kHmrLocal], 1);

  map_get_.SetPath(temp_.path() + "/maps");
  map_get_.StartService();
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.result(), static_cast<int32_t>(tile.size()));
  EXPECT_EQ(a.bytes, tile);
  EXPECT_EQ(a.header[kHmrLocal], 1);
  ExpectCarriedBack(r, a);

  r.x = 2101;  // not in the store
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.result(), -5);
  EXPECT_TRUE(a.bytes.empty());
}

TEST_F(RelayTest, CompanyRoadWithoutALinkDropsTheRequest) {
  HttpTestServer source([&](const HttpTestRequest&) { return Reply(HttpTestAnswer("200 OK", "x")); });
  SelectRows({{300, 2}});
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  ASSERT_TRUE(client_.Send(kRelay, 0, r.Bytes()));
  EXPECT_TRUE(NothingBeforeKeepAlive(client_));
  EXPECT_EQ(source.requests(), 0);
}

TEST_F(RelayTest, CleanerEndsStaleFetches) {
  HttpTestServer source([&](const HttpTestRequest&) {
    HttpTestReply r;
    r.hang = true;
    return r;
  });
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  ASSERT_TRUE(client_.Send(kRelay, 0, r.Bytes()));
  RelayRequest long_fetch = r;
  long_fetch.key1 = 99;
  long_fetch.long_fetch = 1;
  ASSERT_TRUE(client_.Send(kRelay, 0, long_fetch.Bytes()));
  ASSERT_TRUE(WaitFor([&] { return source.requests() == 2; }));
  ASSERT_EQ(relay_.pool().Count(), 2u);

  clock_.Advance(59000);
  SleepMs(50);
  EXPECT_EQ(relay_.pool().Count(), 2u);
  // Past 60 s the plain fetch ends; the long one keeps its open connection.
  clock_.Advance(2000);
  ASSERT_TRUE(WaitFor([&] { return relay_.pool().Count() == 1; }));
  clock_.Advance(100000);
  SleepMs(50);
  EXPECT_EQ(relay_.pool().Count(), 1u);
  clock_.Advance(40000);
  ASSERT_TRUE(WaitFor([&] { return relay_.pool().Count() == 0; }));
  ASSERT_TRUE(WaitFor([&] { return relay_.pool().RetiredCount() == 0; }));
  // Ended fetches answer nobody.
  EXPECT_TRUE(NothingBeforeKeepAlive(client_));
}

TEST_F(RelayTest, AnswerForASessionThatLeftGoesNowhere) {
  Latch latch;
  HttpTestServer source([&](const HttpTestRequest&) {
    latch.Wait();
    return Reply(HttpTestAnswer("200 OK", "late tile"));
  });
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  ASSERT_TRUE(client_.Send(kRelay, 0, r.Bytes()));
  ASSERT_TRUE(latch.WaitEntered());
  const int old_slot = slot_;
  client_.Close();
  ASSERT_TRUE(WaitFor([&] { return engine_.CountSessions() == 0; }));
  // A new session, likely on the same socket number, must not get the answer.
  PacketClient next;
  Enter(next);
  latch.Open();
  ASSERT_TRUE(WaitFor([&] { return DebugLogText().find("HttpMapGetCallBack,err,fd=") != std::string::npos; }))
      << "slot " << old_slot << " then " << slot_;
  EXPECT_TRUE(NothingBeforeKeepAlive(next));
  // The fetcher is free again for the next request.
  RelayAnswer a;
  ASSERT_TRUE(Ask(next, r, &a));
  EXPECT_EQ(a.bytes, "late tile");
}

TEST_F(RelayTest, EngineStopEndsEveryFetcher) {
  HttpTestServer source([&](const HttpTestRequest&) {
    HttpTestReply r;
    r.hang = true;
    return r;
  });
  StartAndLogin(client_);
  for (int i = 0; i < 5; ++i) {
    RelayRequest r;
    r.port = source.port();
    r.key1 = i;
    ASSERT_TRUE(client_.Send(kRelay, 0, r.Bytes()));
  }
  ASSERT_TRUE(WaitFor([&] { return source.requests() == 5; }));
  engine_.StopService(1000);
  EXPECT_EQ(relay_.pool().Count(), 0u);
  EXPECT_EQ(relay_.pool().RetiredCount(), 0u);
}

TEST_F(RelayTest, ABusyFetcherIsNotShared) {
  Latch latch;
  HttpTestServer source([&](const HttpTestRequest& request) {
    latch.Wait();
    return Reply(HttpTestAnswer("200 OK", "tile of " + request.target));
  });
  StartAndLogin(client_);
  RelayRequest first;
  first.port = source.port();
  first.url = "/one";
  RelayRequest second = first;
  second.url = "/two";
  ASSERT_TRUE(client_.Send(kRelay, 0, first.Bytes()));
  ASSERT_TRUE(client_.Send(kRelay, 0, second.Bytes()));
  ASSERT_TRUE(WaitFor([&] { return source.requests() == 2; }));
  EXPECT_EQ(relay_.pool().Count(), 2u);
  EXPECT_EQ(source.connections(), 2);
  latch.Open();
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    ReceivedPacket p;
    ASSERT_TRUE(client_.Read(&p));
    ASSERT_EQ(p.cmd, kRelayReply);
    got.emplace_back(p.body.begin() + kHttpMapReqSize, p.body.end());
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"tile of /one", "tile of /two"}));
}

TEST_F(RelayTest, AFullPoolDropsANewUpstreamAndStillServesItsOwn) {
  relay_.pool().SetTiming({60000, 200000, 2, 1, 2});
  HttpTestServer source([&](const HttpTestRequest& request) {
    return Reply(HttpTestAnswer("200 OK", "tile of " + request.target));
  });
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  RelayAnswer a;
  for (int64_t key : {1, 2}) {
    r.key1 = key;
    ASSERT_TRUE(Ask(client_, r, &a));
    EXPECT_EQ(a.bytes, "tile of /tile");
  }
  EXPECT_EQ(relay_.pool().Count(), 2u);
  // A third upstream identity finds no place: dropped without an answer.
  r.key1 = 3;
  ASSERT_TRUE(client_.Send(kRelay, 0, r.Bytes()));
  EXPECT_TRUE(NothingBeforeKeepAlive(client_));
  EXPECT_EQ(relay_.pool().Count(), 2u);
  // A listed one is still reused.
  r.key1 = 2;
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.bytes, "tile of /tile");
  EXPECT_EQ(source.requests(), 3);
}

// A fetcher's kept connection serves only its own upstream: the same host
// and port reuse it, another host name for the same port gets its own; one
// the upstream closed is replaced without the client noticing; and once
// private addresses are no longer allowed a kept loopback connection is not
// used again.
TEST_F(RelayTest, KeptConnectionsServeOnlyTheirOwnCheckedUpstream) {
  std::atomic<int> asked{0};
  HttpTestServer source([&](const HttpTestRequest& request) {
    ++asked;
    // The upstream ends the connection after its answer to "/last".
    return Reply(HttpTestAnswer("200 OK", "tile of " + request.target), request.target == "/last");
  });
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  RelayAnswer a;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Ask(client_, r, &a));
    EXPECT_EQ(a.bytes, "tile of /tile");
  }
  EXPECT_EQ(source.connections(), 1) << "one connection for the same host and port";

  RelayRequest other_name = r;
  other_name.host = "localhost";
  ASSERT_TRUE(Ask(client_, other_name, &a));
  EXPECT_EQ(a.bytes, "tile of /tile");
  EXPECT_EQ(source.connections(), 2) << "another host name never gets the kept connection";
  EXPECT_EQ(relay_.pool().Count(), 2u);

  RelayRequest last = r;
  last.url = "/last";
  ASSERT_TRUE(Ask(client_, last, &a));
  EXPECT_EQ(a.bytes, "tile of /last");
  ASSERT_TRUE(WaitFor([&] { return asked.load() == 5; }));
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.result(), static_cast<int32_t>(strlen("tile of /tile")));
  EXPECT_EQ(a.bytes, "tile of /tile");
  EXPECT_EQ(source.connections(), 3) << "the closed connection was replaced";

  relay_.pool().SetAllowPrivate(false);
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.result(), -3);
  EXPECT_TRUE(a.bytes.empty());
  EXPECT_EQ(asked.load(), 6) << "the kept loopback connection carried nothing more";
  EXPECT_EQ(source.connections(), 3);
}

// An upstream that ends a kept connection as the next request arrives, before
// a byte of its answer, is asked once more on a fresh connection and the
// client never sees it; a fresh connection that ends so is a failure, not
// asked again, and so is a kept one under a POST, which the upstream may
// already have acted on.
TEST_F(RelayTest, AKeptConnectionEndedUnderARequestIsReplacedOnce) {
  std::atomic<int> drops_asked{0};
  std::atomic<int> posts_asked{0};
  HttpTestServer source([&](const HttpTestRequest& request) {
    if (request.target == "/drop" && drops_asked.fetch_add(1) == 0) return Reply("", true);
    if (request.target == "/post") {
      ++posts_asked;
      return Reply("", true);
    }
    return Reply(HttpTestAnswer("200 OK", "tile of " + request.target));
  });
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  RelayAnswer a;
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.bytes, "tile of /tile");
  RelayRequest drop = r;
  drop.url = "/drop";
  ASSERT_TRUE(Ask(client_, drop, &a));
  EXPECT_EQ(a.bytes, "tile of /drop");
  EXPECT_EQ(drops_asked.load(), 2);
  EXPECT_EQ(source.connections(), 2);
  RelayRequest post = r;
  post.url = "/post";
  post.body = "place an order";
  ASSERT_TRUE(Ask(client_, post, &a));
  EXPECT_EQ(a.result(), -4);
  EXPECT_EQ(posts_asked.load(), 1) << "a POST goes upstream once";
  EXPECT_EQ(source.connections(), 2);

  std::atomic<int> asked{0};
  HttpTestServer dropping([&](const HttpTestRequest&) {
    ++asked;
    return Reply("", true);
  });
  RelayRequest fresh = r;
  fresh.port = dropping.port();
  ASSERT_TRUE(Ask(client_, fresh, &a));
  EXPECT_LT(a.result(), 0);
  EXPECT_EQ(asked.load(), 1);
}

// A fetch ends when its upstream has been quiet for the fetch's time-out,
// not while bytes keep coming: a drip that outlasts the time-out finishes, one
// that outlasts the time the request may wait ends -6, unless the long-fetch
// byte gives it the longer time.
TEST_F(RelayTest, AFetchLastsWhileItsUpstreamSendsUpToItsRequestsTime) {
  relay_.pool().SetTiming({1500, 6000, 2, 1, HttpMapPool::kMaxFetchers, 600});
  HttpTestServer source([&](const HttpTestRequest& request) {
    HttpTestReply reply;
    const size_t length = request.target == "/short" ? 10 : 25;
    reply.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    reply.trickle_ms = 100;  // a byte every 100 ms: 1 s and 2.5 s in all
    return reply;
  });
  StartAndLogin(client_);
  struct Case {
    const char* url;
    uint8_t long_fetch;
    int32_t result;
  } cases[] = {
      {"/short", 0, 10},  // longer than the time-out, shorter than the request's time
      {"/long", 0, -6},  // longer than the request's time
      {"/long", 1, 25},  // within the time of a long fetch
  };
  int64_t key = 500;
  for (const Case& c : cases) {
    RelayRequest r;
    r.port = source.port();
    r.url = c.url;
    r.long_fetch = c.long_fetch;
    r.key1 = ++key;  // a fetcher of its own: the drip goes on behind each answer
    RelayAnswer a;
    ASSERT_TRUE(Ask(client_, r, &a, 20000)) << c.url;
    EXPECT_EQ(a.result(), c.result) << c.url << " long " << int{c.long_fetch};
    EXPECT_EQ(a.bytes, std::string(static_cast<size_t>(std::max(c.result, 0)), 'x')) << c.url;
  }
}

// Port 0 is the scheme's default: 80 in plain HTTP, 443 with TLS, 58443 with
// TLS for the maker's directory and query hosts. The TLS byte alone chooses
// TLS: a plain source on a port that TLS sources often use is asked in plain
// HTTP. The sources listen on those fixed loopback ports; the test is skipped
// where one is taken.
TEST_F(RelayTest, PortZeroIsTheSchemesDefaultAndTheTlsByteChooses) {
  auto handler = [](const HttpTestRequest& request) {
    return Reply(HttpTestAnswer("200 OK", "tile of " + request.Header("host")));
  };
  const TestCertKey cert = TrustedTestAuthority().Issue("localhost");
  std::vector<std::unique_ptr<HttpTestServer>> sources;
  for (const auto& [port, tls] : {std::pair<uint16_t, bool>{80, false}, {443, true}, {58443, true}, {59443, false}}) {
    HttpTestPlace place;
    place.port = port;
    try {
      sources.push_back(tls ? std::make_unique<HttpTestServer>(handler, place, cert.cert_pem, cert.key_pem)
                            : std::make_unique<HttpTestServer>(handler, place));
    } catch (const std::exception&) {
      GTEST_SKIP() << "loopback port " << port << " is taken";
    }
  }
  StartAndLogin(client_);
  struct Case {
    const char* what;
    uint16_t port;
    bool tls;
    const char* tile;
  };
  auto ask = [&](const Case& c) {
    RelayRequest r;
    r.host = "localhost";
    r.port = c.port;
    r.tls = c.tls;
    RelayAnswer a;
    ASSERT_TRUE(Ask(client_, r, &a)) << c.what;
    EXPECT_EQ(a.bytes, c.tile) << c.what << ": result " << a.result();
  };
  for (const Case& c : {Case{"plain, port 0", 0, false, "tile of localhost"},
                        Case{"TLS, port 0", 0, true, "tile of localhost"},
                        Case{"plain on a TLS port", 59443, false, "tile of localhost:59443"}}) {
    ask(c);
  }
  // The maker's query host with TLS and port 0 is asked on 58443.
  SetSettingString("MapRelayQueryHost", "localhost");
  relay_.RereadSettings();
  ask(Case{"TLS, port 0, the query host", 0, true, "tile of localhost:58443"});
  EXPECT_EQ(sources[0]->requests(), 1);
  EXPECT_EQ(sources[1]->requests(), 1);
  EXPECT_EQ(sources[2]->requests(), 1);
  EXPECT_EQ(sources[3]->requests(), 1);
}

// With the HTTP client's detail on, every line about a fetch of a tianditu
// source leaves its map key out.
TEST_F(RelayTest, MapKeysNeverReachTheDebugLog) {
  HttpTestServer source([&](const HttpTestRequest& request) {
    return Reply(HttpTestAnswer(request.target.find("/gone") == 0 ? "404 Not Found" : "200 OK", "tile"));
  });
  const int32_t mask = g_LogMask;
  ApplyDebugMode(1);
  StartAndLogin(client_);
  for (const char* url : {"/tianditu/DataServer?T=vec_w&x=1&tk=SECRETKEY99", "/gone/tianditu?x=2&tk=SECRETKEY99"}) {
    RelayRequest r;
    r.port = source.port();
    r.url = url;
    RelayAnswer a;
    ASSERT_TRUE(Ask(client_, r, &a)) << url;
  }
  g_LogMask = mask;
  const std::string log = DebugLogText();
  EXPECT_NE(log.find("CHttpGet::GetHttp:"), std::string::npos) << "the client's detail lines were written";
  EXPECT_NE(log.find("get map failed"), std::string::npos);
  EXPECT_NE(log.find("/tianditu/DataServer?T=vec_w&x=1"), std::string::npos);
  EXPECT_EQ(log.find("SECRETKEY99"), std::string::npos) << log;
}

// The machine's own interface addresses are refused like loopback, however
// the host names them (dotted, one decimal number, IPv4-mapped IPv6), and a
// refusal answers as a connect that failed does: a source listening on every
// address of the machine is never reached unless private addresses are allowed.
TEST_F(RelayTest, OwnInterfaceAddressesAreRefusedLikeLoopback) {
  SetSettingInt("MapRelayAllowPrivate", 0);
  HttpTestPlace everywhere;
  everywhere.all_addresses = true;
  HttpTestServer source([&](const HttpTestRequest&) { return Reply(HttpTestAnswer("200 OK", "inside")); }, everywhere);
  uint32_t own = 0;
  for (uint32_t ip : ListLocalAddresses().ipv4) {
    if ((ip >> 24) != 127) own = ip;
  }
  if (own == 0) GTEST_SKIP() << "this machine has no IPv4 address beside loopback";
  char dotted[INET_ADDRSTRLEN];
  const uint32_t net = htonl(own);
  inet_ntop(AF_INET, &net, dotted, sizeof dotted);
  StartAndLogin(client_);
  const std::string names[] = {dotted, std::to_string(own), std::string("::ffff:") + dotted};
  for (const std::string& host : names) {
    RelayRequest r;
    r.host = host;
    r.port = source.port();
    RelayAnswer a;
    ASSERT_TRUE(Ask(client_, r, &a)) << host;
    EXPECT_EQ(a.result(), -3) << host;
    EXPECT_TRUE(a.bytes.empty()) << host;
  }
  EXPECT_EQ(source.connections(), 0);
  // Nothing listens on this port: the same answer.
  RelayRequest closed;
  closed.host = dotted;
  closed.port = FreeTcpPort();
  RelayAnswer a;
  relay_.pool().SetAllowPrivate(true);
  ASSERT_TRUE(Ask(client_, closed, &a));
  EXPECT_EQ(a.result(), -3);
  // Allowed, the same address is fetched: the refusal was the relay's.
  RelayRequest r;
  r.host = dotted;
  r.port = source.port();
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.bytes, "inside");
}

// One session flooding a source that never answers gets its first 32
// fetches and a refusal at once for every one beyond; another session's tile
// still comes, from a pool that would otherwise have been full.
TEST_F(RelayTest, OneSessionFloodingATarpitLeavesOthersTheirTiles) {
  relay_.pool().SetTiming({60000, 200000, 2, 1, 40});
  HttpTestServer tarpit([&](const HttpTestRequest&) {
    HttpTestReply r;
    r.hang = true;
    return r;
  });
  HttpTestServer source([&](const HttpTestRequest&) { return Reply(HttpTestAnswer("200 OK", "tile")); });
  StartAndLogin(client_);
  constexpr int kFlood = 60;
  for (int i = 0; i < kFlood; ++i) {
    RelayRequest r;
    r.port = tarpit.port();
    r.key1 = i;
    ASSERT_TRUE(client_.Send(kRelay, 0, r.Bytes()));
  }
  for (int i = 0; i < kFlood - 32; ++i) {
    ReceivedPacket p;
    ASSERT_TRUE(client_.Read(&p)) << i;
    ASSERT_EQ(p.cmd, kRelayReply);
    EXPECT_EQ(LoadI32(p.body.data() + kHmrResult), kRelayRefusedResult);
    EXPECT_EQ(p.body[kHmrHops], 0);
  }
  ASSERT_TRUE(WaitFor([&] { return tarpit.requests() == 32; }));
  EXPECT_EQ(relay_.pool().Count(), 32u);

  PacketClient other;
  Enter(other);
  RelayRequest r;
  r.port = source.port();
  RelayAnswer a;
  ASSERT_TRUE(Ask(other, r, &a));
  EXPECT_EQ(a.bytes, "tile");
  EXPECT_EQ(tarpit.requests(), 32);
}

// A session holds at most a quarter of the pool's places (and never fewer
// than its fetches in flight, "MapRelaySessionFetches"): past them it is
// refused a new upstream, while its own fetchers still serve it and another
// session gets a place.
TEST_F(RelayTest, OneSessionHoldsOnlyItsShareOfThePool) {
  relay_.pool().SetTiming({60000, 200000, 2, 1, 12});
  SetSettingInt("MapRelaySessionFetches", 2);
  HttpTestServer source([&](const HttpTestRequest&) { return Reply(HttpTestAnswer("200 OK", "tile")); });
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  RelayAnswer a;
  for (int64_t key = 1; key <= 5; ++key) {
    r.key1 = key;
    ASSERT_TRUE(Ask(client_, r, &a)) << key;
    if (key <= 3) {
      EXPECT_EQ(a.bytes, "tile") << key;
    } else {
      EXPECT_EQ(a.result(), kRelayRefusedResult) << key;
    }
  }
  r.key1 = 2;
  ASSERT_TRUE(Ask(client_, r, &a));
  EXPECT_EQ(a.bytes, "tile");
  PacketClient other;
  Enter(other);
  r.key1 = 9;
  ASSERT_TRUE(Ask(other, r, &a));
  EXPECT_EQ(a.bytes, "tile");
  EXPECT_EQ(relay_.pool().Count(), 4u);
}

// "MapRelaySessionPoolPercent" sets that share: half of 12 places lets one
// session hold 6 fetchers.
TEST_F(RelayTest, TheSessionsShareOfThePoolIsASetting) {
  relay_.pool().SetTiming({60000, 200000, 2, 1, 12});
  SetSettingInt("MapRelaySessionFetches", 2);
  SetSettingInt("MapRelaySessionPoolPercent", 50);
  HttpTestServer source([&](const HttpTestRequest&) { return Reply(HttpTestAnswer("200 OK", "tile")); });
  StartAndLogin(client_);
  RelayRequest r;
  r.port = source.port();
  RelayAnswer a;
  for (int64_t key = 1; key <= 7; ++key) {
    r.key1 = key;
    ASSERT_TRUE(Ask(client_, r, &a)) << key;
    if (key <= 6) {
      EXPECT_EQ(a.bytes, "tile") << key;
    } else {
      EXPECT_EQ(a.result(), kRelayRefusedResult) << key;
    }
  }
  EXPECT_EQ(relay_.pool().Count(), 6u);
}
