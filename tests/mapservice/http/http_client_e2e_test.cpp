// The HTTP and HTTPS client against servers of the test's own on 127.0.0.1:
// plain, chunked and gzip bodies, POST, TLS verified against a test
// authority, a CONNECT proxy, and hostile servers that must give errors.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "mapservice/http/http_map_get.h"
#include "tests/support/peers/http_test_server.h"
#include "tests/support/peers/test_cert_authority.h"
#include "tests/support/processes/temp_dir.h"

namespace {

struct FetchResult {
  int code = 0;
  std::string body;
  std::string error_text;
};

// Collects one callback; the client's owner pointer leads here.
struct Waiter {
  std::mutex lock;  // guards done and result
  std::condition_variable cond;
  bool done = false;
  FetchResult result;
};

void OnResult(CHttpGet* client, int result, std::string* body) {
  auto* waiter = static_cast<Waiter*>(client->Owner());
  std::lock_guard<std::mutex> guard(waiter->lock);
  waiter->result.code = result;
  if (result > 0) waiter->result.body = std::move(*body);
  waiter->result.error_text = client->ErrorText();
  waiter->done = true;
  waiter->cond.notify_all();
}

FetchResult Fetch(CHttpGet& client, const std::string& host, uint16_t port, const std::string& url,
                  int64_t timeout_ms = 5000) {
  Waiter waiter;
  client.SetOwner(&waiter);
  client.StartThread(host.c_str(), port);
  int queued = client.GetHttpAsyn(url.c_str(), OnResult, timeout_ms);
  if (queued != 0) return {queued, "", ""};
  std::unique_lock<std::mutex> guard(waiter.lock);
  if (!waiter.cond.wait_for(guard, std::chrono::seconds(30), [&] { return waiter.done; })) {
    return {-999, "", "no callback"};
  }
  // The worker is done with the waiter once the status leaves 2.
  FetchResult out = waiter.result;
  guard.unlock();
  while (client.ListenStatus() == 2) std::this_thread::yield();
  return out;
}

HttpTestReply Answer(const std::string& bytes, bool close_after = false) {
  HttpTestReply reply;
  reply.bytes = bytes;
  reply.close_after = close_after;
  return reply;
}

HttpTestReply Endless(const std::string& head, bool flood) {
  HttpTestReply reply;
  reply.bytes = head;
  if (flood) {
    reply.flood = true;
  } else {
    reply.trickle_ms = 2;
  }
  return reply;
}

// Runs action on a thread of its own. A stop that waits on the upstream never
// returns while the server keeps sending: after a minute the test fails and
// the server is stopped, which lets the action finish.
void ExpectReturnsWhileTheServerSends(std::unique_ptr<HttpTestServer>& server, const std::function<void()>& action,
                                      const std::string& what) {
  std::future<void> done = std::async(std::launch::async, action);
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << what << ": waited for the upstream";
    server.reset();
  }
  done.get();
}

}  // namespace

TEST(HttpClient, PlainGetKeepsTheConnectionAndSendsTheGenericProfile) {
  std::mutex seen_lock;
  std::vector<HttpTestRequest> seen;
  HttpTestServer server([&](const HttpTestRequest& request) {
    std::lock_guard<std::mutex> guard(seen_lock);
    seen.push_back(request);
    return Answer(HttpTestAnswer("200 OK", "tile-bytes-" + std::to_string(seen.size())));
  });
  CHttpGet client;
  client.SetCookie("a=1\r\nX-Injected: yes");
  client.SetReferer("maps.example");
  FetchResult first = Fetch(client, "127.0.0.1", server.port(), "/tile?x=1&y=2");
  EXPECT_EQ(first.code, 12);
  EXPECT_EQ(first.body, "tile-bytes-1");
  FetchResult second = Fetch(client, "127.0.0.1", server.port(), "/tile?x=3");
  EXPECT_EQ(second.body, "tile-bytes-2");
  EXPECT_EQ(server.connections(), 1) << "the keep-alive connection is reused";

  std::lock_guard<std::mutex> guard(seen_lock);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/tile?x=1&y=2");
  EXPECT_EQ(seen[0].Header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen[0].Header("referer"), "http://maps.example/");
  EXPECT_EQ(seen[0].Header("cookie"), "a=1X-Injected: yes") << "no header can be smuggled in";
  EXPECT_EQ(seen[0].Header("x-injected"), "");
  EXPECT_EQ(seen[0].Header("accept-encoding"), "gzip, deflate");
}

TEST(HttpClient, ChunkedGzipAndReadUntilCloseBodies) {
  const std::string plain(70000, 'q');
  HttpTestServer server([&](const HttpTestRequest& request) {
    if (request.target == "/chunked") {
      return Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\n\r\n");
    }
    if (request.target == "/gzip") {
      return Answer(HttpTestAnswer("200 OK", GzipText(plain), "Content-Encoding: gzip\r\n"));
    }
    if (request.target == "/empty") return Answer(HttpTestAnswer("200 OK", ""));
    return Answer("HTTP/1.1 200\r\n\r\nuntil-close", true);
  });
  CHttpGet client;
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/chunked").body, "hello world!");
  FetchResult gz = Fetch(client, "127.0.0.1", server.port(), "/gzip");
  EXPECT_EQ(gz.code, 70000);
  EXPECT_EQ(gz.body, plain);
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/empty").code, 0);
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/close").body, "until-close");
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/empty").code, 0);
  EXPECT_EQ(server.connections(), 2) << "a body read until close ends the connection";
}

TEST(HttpClient, PostCarriesTheBody) {
  HttpTestServer server([&](const HttpTestRequest& request) {
    return Answer(HttpTestAnswer("200 OK", request.method + ":" + request.Header("content-length") +
                                               ":" + request.body));
  });
  HttpMapGet client;
  client.SetHttpsMode(0);
  // The relay's fetcher reaches loopback only when the setting allows it;
  // the refusal is answered as a connect that failed.
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/query").code, -3);
  EXPECT_EQ(server.connections(), 0);
  client.SetAllowPrivate(true);
  const std::string payload("\x01\x02 binary \x00 data", 17);
  ASSERT_TRUE(client.SetRequestBody(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(payload.data()), payload.size())));
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/query").body, "POST:17:" + payload);
  std::vector<uint8_t> too_long(HttpMapGet::kMaxRequestBody + 1, 'x');
  EXPECT_FALSE(client.SetRequestBody(too_long));
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/query").body, "GET::");
}

TEST(HttpClient, HostileServersGiveErrorsAndTheClientStaysHealthy) {
  const std::string bomb = GzipText(std::string(80u << 20, '\0'));  // inflates past the cap
  std::string lie = bomb;  // the trailer claims 1000 bytes; inflating stops just past them
  lie[lie.size() - 4] = '\xe8';
  lie[lie.size() - 3] = '\x03';
  lie[lie.size() - 2] = '\0';
  lie[lie.size() - 1] = '\0';
  struct Case {
    const char* path;
    std::string reply;
    int expected;
  };
  const std::vector<Case> cases = {
      {"/long-line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n", -4},
      {"/big-header", "HTTP/1.1 200 OK\r\n" + [] {
         std::string h;
         for (int i = 0; i < 60; ++i) h += "X-Filler-" + std::to_string(i) + ": 0123456789012345678901\r\n";
         return h;
       }() + "\r\n", -4},
      {"/chunk-overflow", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFFFFFF\r\nabc", -4},
      {"/chunk-huge", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nF4241\r\nabc", -4},
      {"/chunk-no-boundary", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", -4},
      {"/length-cap", "HTTP/1.1 200 OK\r\nContent-Length: 104857601\r\n\r\nabc", -4},
      {"/length-overflow", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", -4},
      {"/mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly-this", -4},
      {"/mid-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", -4},
      {"/gzip-bomb", HttpTestAnswer("200 OK", bomb, "Content-Encoding: gzip\r\n"), -5},
      {"/gzip-lie", HttpTestAnswer("200 OK", lie, "Content-Encoding: gzip\r\n"), -5},
      {"/gzip-junk", HttpTestAnswer("200 OK", "not a gzip stream", "Content-Encoding: gzip\r\n"), -5},
      {"/success", HttpTestAnswer("200 Success", "x"), -5},
      {"/garbage", std::string("\x16\x03\x01 junk\r\n\r\n"), -5},
      {"/forbidden-12", HttpTestAnswer("403 Forbidden", "{\"msg\":\"no\",\"code\":12}"), -15},
      {"/forbidden", HttpTestAnswer("403 Forbidden", "denied"), -9},
      {"/unauthorized", HttpTestAnswer("401 Unauthorized", ""), -11},
      {"/too-many", HttpTestAnswer("429 Too Many Requests", ""), -17},
      {"/no-content", "HTTP/1.1 204 No Content\r\n\r\n", -19},
  };
  HttpTestServer server([&](const HttpTestRequest& request) {
    if (request.target == "/good") return Answer(HttpTestAnswer("200 OK", "fine"));
    if (request.target == "/hang") {
      HttpTestReply reply;
      reply.hang = true;
      return reply;
    }
    for (const Case& c : cases) {
      if (request.target == c.path) return Answer(c.reply, true);
    }
    return Answer(HttpTestAnswer("404 Not Found", ""), true);
  });
  CHttpGet client;
  for (const Case& c : cases) {
    FetchResult result = Fetch(client, "127.0.0.1", server.port(), c.path);
    EXPECT_EQ(result.code, c.expected) << c.path;
    EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/good").body, "fine") << "after " << c.path;
  }
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/forbidden").error_text, "denied");
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/hang", 300).code, -6);
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/good").body, "fine");
}

TEST(HttpClient, BusyClientRefusesASecondUrlAndTooLongUrlsAreCut) {
  std::mutex seen_lock;
  std::string last_target;
  HttpTestServer server([&](const HttpTestRequest& request) {
    {
      std::lock_guard<std::mutex> guard(seen_lock);
      last_target = request.target;
    }
    if (request.target == "/hang") {
      HttpTestReply reply;
      reply.hang = true;
      return reply;
    }
    return Answer(HttpTestAnswer("200 OK", "ok"));
  });
  CHttpGet client;
  Waiter waiter;
  client.SetOwner(&waiter);
  client.StartThread("127.0.0.1", server.port());
  ASSERT_EQ(client.GetHttpAsyn("/hang", OnResult, 400), 0);
  EXPECT_EQ(client.GetHttpAsyn("/other", OnResult, 400), -7);
  {
    std::unique_lock<std::mutex> guard(waiter.lock);
    waiter.cond.wait(guard, [&] { return waiter.done; });
    EXPECT_EQ(waiter.result.code, -6);
  }
  while (client.ListenStatus() == 2) std::this_thread::yield();

  const std::string url = "/" + std::string(4095, 'u');  // 4096 characters
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), url).code, 2);
  std::lock_guard<std::mutex> guard(seen_lock);
  EXPECT_EQ(last_target.size(), 4095u);
}

TEST(HttpClient, AHostWithOnlyAnIpv6AddressConnectsOverIpv6) {
  std::unique_ptr<HttpTestServer> server;
  try {
    server = std::make_unique<HttpTestServer>(
        [](const HttpTestRequest& request) {
          return Answer(HttpTestAnswer("200 OK", "v6 " + request.Header("host")));
        },
        "", "", true);
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  CHttpGet client;
  EXPECT_EQ(Fetch(client, "::1", server->port(), "/").body, "v6 [::1]:" + std::to_string(server->port()));
}

TEST(HttpClient, ConnectFailuresHaveTheirCodes) {
  CHttpGet client;
  uint16_t closed_port;
  {
    HttpTestServer gone([](const HttpTestRequest&) { return HttpTestReply{}; });
    closed_port = gone.port();
  }
  EXPECT_EQ(Fetch(client, "127.0.0.1", closed_port, "/").code, -3);
  EXPECT_EQ(Fetch(client, "", 80, "/").code, -2);
}

TEST(HttpsClient, VerifiesTheServerAgainstTheTrustedAuthority) {
  TestCertKey good = TrustedTestAuthority().Issue("localhost");
  HttpTestServer server([](const HttpTestRequest& request) {
    return Answer(HttpTestAnswer("200 OK", "secure:" + request.target));
  }, good.cert_pem, good.key_pem);
  CHttpsGet client;
  client.SetHttpsMode(1);
  FetchResult result = Fetch(client, "localhost", server.port(), "/a");
  EXPECT_EQ(result.body, "secure:/a");
  EXPECT_EQ(Fetch(client, "localhost", server.port(), "/b").body, "secure:/b");
  EXPECT_EQ(server.connections(), 1) << "the TLS connection is reused";
  EXPECT_EQ(Fetch(client, "127.0.0.1", server.port(), "/ip").body, "secure:/ip")
      << "an address is checked against the certificate's addresses";
}

TEST(HttpsClient, RefusesUntrustedAndMisnamedCertificates) {
  TestCertKey self_signed = TestCertAuthority::SelfSigned("localhost");
  TestCertKey misnamed = TrustedTestAuthority().Issue("other.test");
  for (const TestCertKey* cert : {&self_signed, &misnamed}) {
    std::atomic<int> served{0};
    HttpTestServer server([&](const HttpTestRequest&) {
      ++served;
      return Answer(HttpTestAnswer("200 OK", "must not arrive"));
    }, cert->cert_pem, cert->key_pem);
    CHttpsGet client;
    client.SetHttpsMode(1);
    EXPECT_EQ(Fetch(client, "localhost", server.port(), "/").code, -3);
    EXPECT_EQ(served.load(), 0);
  }
}

TEST(HttpsClient, TunnelsThroughAProxyWithBasicAuthorization) {
  TestCertKey good = TrustedTestAuthority().Issue("localhost");
  HttpTestServer server([](const HttpTestRequest& request) {
    return Answer(HttpTestAnswer("200 OK", "via-proxy:" + request.Header("host")));
  }, good.cert_pem, good.key_pem);
  HttpTestProxy proxy("mapuser", "s3cret:pass");

  CHttpsGet client;
  client.SetHttpsMode(1);
  client.SetProxy({"127.0.0.1", proxy.port(), "mapuser", "s3cret:pass"});
  FetchResult result = Fetch(client, "localhost", server.port(), "/t");
  EXPECT_EQ(result.body, "via-proxy:localhost:" + std::to_string(server.port()));
  EXPECT_EQ(proxy.tunnels(), 1);
  EXPECT_EQ(proxy.last_authorization(), "Basic bWFwdXNlcjpzM2NyZXQ6cGFzcw==");

  CHttpsGet refused;
  refused.SetHttpsMode(1);
  refused.SetProxy({"127.0.0.1", proxy.port(), "mapuser", "wrong"});
  EXPECT_EQ(Fetch(refused, "localhost", server.port(), "/t").code, -3);
  EXPECT_EQ(proxy.tunnels(), 1);
}

// The mode is set, or a URL of "http:" chooses plain; a port never does.
TEST(HttpsClient, TheModeAndUrlsChooseTlsNotThePort) {
  CHttpsGet client;
  client.SetHttpsMode(0);
  client.StartThread("127.0.0.1", 8443);
  EXPECT_TRUE(client.IsPlain());
  client.SetHttpsMode(1);
  client.StartThread("127.0.0.1", 80);
  EXPECT_FALSE(client.IsPlain());
  client.GetHttpAsyn("http://127.0.0.1:8443/x", nullptr, 100);
  EXPECT_TRUE(client.IsPlain());
  client.StopThread();
}

// An upstream that never stops sending, slowly inside a body or fast on an
// idle kept connection, can hold neither a request past its time nor a stop,
// a destruction or a restart to another host.
TEST(HttpClient, AnUpstreamThatNeverStopsSendingCannotHoldTheClient) {
  const std::string body_head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
  const std::string done_head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  auto make_server = [&](const std::string& cert, const std::string& key) {
    return std::make_unique<HttpTestServer>(
        [&](const HttpTestRequest& request) {
          if (request.target == "/trickle") return Endless(body_head, false);
          if (request.target == "/flood") return Endless(done_head, true);
          return Answer(HttpTestAnswer("200 OK", "fine"));
        },
        cert, key);
  };
  const TestCertKey tls_cert = TrustedTestAuthority().Issue("localhost");

  // The request's life ends a request whose body trickles in, bytes well
  // inside its time-out.
  for (bool tls : {false, true}) {
    std::unique_ptr<HttpTestServer> server =
        tls ? make_server(tls_cert.cert_pem, tls_cert.key_pem) : make_server("", "");
    CHttpsGet client;
    client.SetHttpsMode(tls ? 1 : 0);
    client.SetRequestLife(300);
    FetchResult result = Fetch(client, "localhost", server->port(), "/trickle", 5000);
    EXPECT_EQ(result.code, -6) << (tls ? "TLS" : "plain");
    EXPECT_EQ(Fetch(client, "localhost", server->port(), "/good").body, "fine");
    server.reset();  // ends the trickle should the client still be reading it
  }

  enum class Stop { kStopThread, kDestroy, kRestartElsewhere };
  struct Case {
    const char* what;
    const char* path;  // /trickle: stopped inside the body; /flood: idle with bytes pouring in
    Stop stop;
  };
  const Case cases[] = {
      {"stop inside a trickled body", "/trickle", Stop::kStopThread},
      {"destroy inside a trickled body", "/trickle", Stop::kDestroy},
      {"stop while the idle connection floods", "/flood", Stop::kStopThread},
      {"destroy while the idle connection floods", "/flood", Stop::kDestroy},
      {"restart to another host while the idle connection floods", "/flood", Stop::kRestartElsewhere},
  };
  for (const Case& c : cases) {
    for (bool tls : {false, true}) {
      const std::string what = std::string(c.what) + (tls ? " (TLS)" : " (plain)");
      std::unique_ptr<HttpTestServer> server =
          tls ? make_server(tls_cert.cert_pem, tls_cert.key_pem) : make_server("", "");
      const uint16_t port = server->port();
      Waiter waiter;
      auto client = std::make_unique<CHttpsGet>();
      client->SetHttpsMode(tls ? 1 : 0);
      client->SetOwner(&waiter);
      client->StartThread("localhost", port);
      ASSERT_EQ(client->GetHttpAsyn(c.path, OnResult, 0), 0) << what;
      if (std::string(c.path) == "/trickle") {
        while (server->requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        std::unique_lock<std::mutex> guard(waiter.lock);
        waiter.cond.wait(guard, [&] { return waiter.done; });
        EXPECT_EQ(waiter.result.body, "ok") << what;
        guard.unlock();
        while (client->ListenStatus() == 2) std::this_thread::yield();
      }
      ExpectReturnsWhileTheServerSends(
          server,
          [&] {
            switch (c.stop) {
              case Stop::kStopThread:
                client->StopThread();
                break;
              case Stop::kDestroy:
                client.reset();
                break;
              case Stop::kRestartElsewhere:
                client->StartThread("127.0.0.1", port);
                break;
            }
          },
          what);
      {
        std::lock_guard<std::mutex> guard(waiter.lock);
        EXPECT_TRUE(waiter.done) << what << ": the callback ran";
        if (std::string(c.path) == "/trickle") {
          EXPECT_EQ(waiter.result.code, -1) << what;
        }
      }
      if (client != nullptr && server != nullptr) {
        EXPECT_EQ(Fetch(*client, "127.0.0.1", port, "/good").body, "fine") << what << ": the client works again";
      }
      client.reset();
    }
  }
}

// A kept connection is reused for the same host and port only.
TEST(HttpClient, AKeptConnectionServesOnlyItsOwnPort) {
  const TestCertKey cert = TrustedTestAuthority().Issue("localhost");
  for (bool tls : {false, true}) {
    auto named = [](const std::string& name) {
      return [name](const HttpTestRequest&) { return Answer(HttpTestAnswer("200 OK", name)); };
    };
    HttpTestServer a(named("from-a"), tls ? cert.cert_pem : "", tls ? cert.key_pem : "");
    HttpTestServer b(named("from-b"), tls ? cert.cert_pem : "", tls ? cert.key_pem : "");
    CHttpsGet client;
    client.SetHttpsMode(tls ? 1 : 0);
    EXPECT_EQ(Fetch(client, "localhost", a.port(), "/").body, "from-a");
    EXPECT_EQ(Fetch(client, "localhost", b.port(), "/").body, "from-b") << (tls ? "TLS" : "plain");
    EXPECT_EQ(Fetch(client, "localhost", b.port(), "/").body, "from-b");
    EXPECT_EQ(Fetch(client, "localhost", a.port(), "/").body, "from-a");
    EXPECT_EQ(a.connections(), 2);
    EXPECT_EQ(b.connections(), 1) << "the connection to the same port is kept";
  }
}
