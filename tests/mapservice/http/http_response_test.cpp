// The answer reader over bytes in memory, the gzip inflater and the request
// texts.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>

#include "mapservice/http/http_gzip.h"
#include "mapservice/http/http_log_url.h"
#include "mapservice/http/http_request.h"
#include "mapservice/http/http_response.h"
#include "tests/support/peers/http_test_server.h"

namespace {

// Hands out the bytes a few at a time, then the end code.
class MemoryStream : public HttpStream {
 public:
  MemoryStream(std::string data, int end_code = 0, int piece = 7)
      : data_(std::move(data)), end_code_(end_code), piece_(piece) {}
  int StreamRecv(uint8_t* out, int size) override {
    if (pos_ >= data_.size()) return end_code_;
    int n = std::min<int>({size, piece_, static_cast<int>(data_.size() - pos_)});
    memcpy(out, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  int end_code_;
  int piece_;
};

// Every byte value, never 0 first: a front room of zeros stands out.
std::string BinaryText(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(1 + (i * 131 + i / 256) % 255);
  return text;
}

int Read(const std::string& bytes, HttpResponse* response, int end_code = 0) {
  MemoryStream stream(bytes, end_code);
  HttpReader reader(stream);
  return ReadHttpResponse(reader, response);
}

}  // namespace

TEST(HttpResponse, StatusLinesAndCodes) {
  struct Case {
    std::string head;
    std::string body;
    int expected;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", "abc", 3},
      {"HTTP/1.1 200", "abc", 3},
      {"HTTP/1.1 200 OK      ", "abc", 3},
      {"HTTP/1.1 200 Success", "abc", -5},
      {"HTTP/1.1 403 Forbidden", "{\"code\":1}", -14},
      {"HTTP/1.1 403 Forbidden", "{\"code\":12}", -15},
      {"HTTP/1.1 403 Forbidden", "{\"code\":7}", -16},
      {"HTTP/1.1 403 Forbidden", "{\"code\":99}", -9},
      {"HTTP/1.1 402 Payment Required", "", -13},
      {"HTTP/1.1 418 I'm a teapot", "", -18},
      {"HTTP/1.1 500 Internal Server Error", "", -5},
  };
  for (const Case& c : cases) {
    HttpResponse response;
    const std::string bytes =
        c.head + "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    EXPECT_EQ(Read(bytes, &response), c.expected) << c.head << " " << c.body;
  }
}

TEST(HttpResponse, FailedAnswerKeepsTheStartOfItsBodyAndWaitErrorsPassOn) {
  HttpResponse response;
  const std::string body(3000, 'e');
  EXPECT_EQ(Read("HTTP/1.1 404 Not Found\r\nContent-Length: 3000\r\n\r\n" + body, &response), -5);
  EXPECT_EQ(response.error_text.size(), 1999u);
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Le", &response, -6), -6);
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", &response, -1), -1);
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Le", &response, -100), -4);
}

TEST(HttpResponse, ChunkedEndsAtTheZeroChunkAndKeepsTheConnection) {
  HttpResponse response;
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", &response), 0);
  EXPECT_FALSE(response.close_after);
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nF4240\r\n", &response), -4)
      << "a chunk of 1000000 bytes is allowed, but its bytes must come";
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", &response), -4);
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", &response), -4);
}

TEST(HttpResponse, BytesBehindTheAnswerOrConnectionCloseEndTheConnection) {
  HttpResponse response;
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabEXTRA", &response), 2);
  EXPECT_TRUE(response.close_after);
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nab", &response), 2);
  EXPECT_TRUE(response.close_after);
  EXPECT_EQ(Read("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", &response), 2);
  EXPECT_FALSE(response.close_after);
}

// Bodies larger than the reader's buffer are received straight into the
// body: every byte in order whatever the pieces, a body cut short is
// broken, and a failed wait in the middle passes its code on.
TEST(HttpResponse, LargeBodiesArriveWholeInAnyPieces) {
  std::string body(200000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + i / 256);
  const std::string whole = HttpTestAnswer("200 OK", body);
  const std::string chunked = HttpTestChunkedAnswer(body, 70000);
  const struct {
    const char* name;
    std::string bytes;
    int piece;
    int end_code;
    int expect;
  } kCases[] = {
      {"length, small pieces", whole, 7, 0, 200000},
      {"length, large pieces", whole, 40000, 0, 200000},
      {"length, one piece", whole, 1 << 20, 0, 200000},
      {"chunked, odd pieces", chunked, 9999, 0, 200000},
      {"cut short", whole.substr(0, whole.size() - 1), 40000, 0, -4},
      {"time-out inside", whole.substr(0, 100000), 40000, -6, -6},
  };
  for (const auto& c : kCases) {
    MemoryStream stream(c.bytes, c.end_code, c.piece);
    HttpReader reader(stream);
    HttpResponse response;
    EXPECT_EQ(ReadHttpResponse(reader, &response), c.expect) << c.name;
    if (c.expect > 0) {
      EXPECT_TRUE(response.body == body) << c.name;
      EXPECT_FALSE(response.close_after) << c.name;
    }
  }
}

// A body is read into room taken from its budget first: an announced length
// over the budget is refused, a body that grows past it is cut off, an
// inflated body's room is taken before it is made, and the caller's front
// room stays in front of the body.
TEST(HttpResponse, BodiesTakeTheirRoomFromTheBudgetFirst) {
  class Budget : public HttpBodyBudget {
   public:
    explicit Budget(uint64_t limit) : limit_(limit) {}
    bool Take(uint64_t bytes) override {
      if (taken + bytes > limit_) return false;
      taken += bytes;
      return true;
    }
    void Give(uint64_t bytes) override { taken -= bytes; }
    bool Withdrawn() const override { return false; }
    uint64_t taken = 0;

   private:
    uint64_t limit_;
  };
  constexpr size_t kFront = 64;
  const std::string fits = BinaryText(30000);
  const std::string big = BinaryText(300000);
  const struct {
    const char* name;
    std::string bytes;
    int expect;
  } kCases[] = {
      {"length", HttpTestAnswer("200 OK", fits), 30000},
      {"chunked", HttpTestChunkedAnswer(fits, 7000), 30000},
      {"until close", "HTTP/1.1 200 OK\r\n\r\n" + fits, 30000},
      {"gzip", HttpTestAnswer("200 OK", GzipText(fits), "Content-Encoding: gzip\r\n"), 30000},
      {"length over", HttpTestAnswer("200 OK", big), -4},
      {"chunked over", HttpTestChunkedAnswer(big, 7000), -4},
      {"until close over", "HTTP/1.1 200 OK\r\n\r\n" + big, -4},
      {"gzip over", HttpTestAnswer("200 OK", GzipText(big), "Content-Encoding: gzip\r\n"), -5},
  };
  for (const auto& c : kCases) {
    Budget budget(200000);
    MemoryStream stream(c.bytes, 0, 5000);
    HttpReader reader(stream);
    HttpResponse response;
    response.front_room = kFront;
    response.budget = &budget;
    EXPECT_EQ(ReadHttpResponse(reader, &response), c.expect) << c.name;
    if (c.expect < 0) continue;
    ASSERT_EQ(response.body.size(), kFront + fits.size()) << c.name;
    EXPECT_EQ(response.body.find_first_not_of('\0'), kFront) << c.name << ": the front room is zeros";
    EXPECT_TRUE(response.body.compare(kFront, std::string::npos, fits) == 0) << c.name;
    EXPECT_GE(budget.taken, response.body.capacity()) << c.name << ": every byte of room was taken";
  }
}

TEST(GzipInflate, GzipZlibAndRawDeflateWithinTheRoom) {
  const std::string plain = "map tile map tile map tile map tile";
  const std::string gz = GzipText(plain);
  std::vector<uint8_t> out(100);
  uint64_t length = out.size();
  ASSERT_EQ(GzipInflateMem(reinterpret_cast<const uint8_t*>(gz.data()), gz.size(), out.data(), &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), plain);

  // Raw deflate, as some servers send for "deflate".
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> raw(200);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = raw.data();
  zs.avail_out = static_cast<uInt>(raw.size());
  deflate(&zs, Z_FINISH);
  raw.resize(zs.total_out);
  deflateEnd(&zs);
  length = out.size();
  ASSERT_EQ(GzipInflateMem(raw.data(), raw.size(), out.data(), &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), length), plain);

  length = 5;  // the room bounds the output
  ASSERT_EQ(GzipInflateMem(reinterpret_cast<const uint8_t*>(gz.data()), gz.size(), out.data(), &length), 0);
  EXPECT_EQ(length, 5u);
  const uint8_t junk[] = {0xff, 0xfe, 0xfd, 0x00, 0x12};
  length = out.size();
  EXPECT_EQ(GzipInflateMem(junk, sizeof(junk), out.data(), &length), -1);
}

TEST(HttpRequest, ProfilesPostAndConnect) {
  HttpRequestProfile profile;
  profile.host = "tiles.example";
  profile.port = 443;
  profile.earth = true;
  profile.cookie = "c=1";
  EXPECT_EQ(BuildHttpGet("/kh?v=1", profile),
            "GET /kh?v=1 HTTP/1.1\r\n"
            "User-Agent: GoogleEarth/7.3.2.5491(Windows;Microsoft Windows (6.1.7601.1);zh-Hans;kml:2.2;"
            "client:Pro;type:default)\r\n"
            "Cookie: c=1\r\nConnection: Keep-Alive\r\nAccept-Encoding: gzip, deflate\r\n"
            "Accept-Language: zh-CN,en,*\r\nHost: tiles.example\r\n\r\n");
  profile.earth = false;
  profile.port = 8080;
  profile.referer = "http://ref.example/x";
  const std::string get = BuildHttpGet("/a b\r\nX: 1", profile);
  EXPECT_EQ(get.substr(0, get.find("\r\n")), "GET /a bX: 1 HTTP/1.1");
  EXPECT_NE(get.find("Referer: http://ref.example/x\r\n"), std::string::npos);
  EXPECT_NE(get.find("Host: tiles.example:8080\r\nConnection: Keep-Alive\r\nCookie: c=1\r\n\r\n"),
            std::string::npos);
  const uint8_t body[] = {'h', 'i'};
  EXPECT_EQ(BuildHttpPost("/p", body, profile),
            "POST /p HTTP/1.1\r\nAccept: */*\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
            "Content-Length: 2\r\nConnection: Keep-Alive\r\nAccept-Encoding: gzip, deflate\r\n"
            "Accept-Language: zh-CN,en,*\r\nHost: tiles.example:8080\r\n\r\nhi");
  // RFC 7617's example pair.
  EXPECT_EQ(BuildProxyConnect("h.example", 443, "Aladdin", "open sesame"),
            "CONNECT h.example:443 HTTP/1.1\r\nHost: h.example:443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
}

TEST(HttpRequest, MakerHostsAreRewrittenAndSigned) {
  HttpSigningHosts hosts;
  hosts.directory_host = "dir.maker.test";
  hosts.directory_target_host = "dir.provider.test";
  hosts.query_host = "query.maker.test";
  hosts.provider_host = "prov.maker.test";
  hosts.tile_domain = "maker.test";
  hosts.tile_target_domain = "provider.test";
  hosts.auto_label_domain = "provider.test";
  hosts.signing_key = "abcdEFGH12345678";
  const std::string path = "/maps/vt?x=1&y=2";
  const std::string sig = "e094a58f65b8e1c1f62e87e9accdc32c";  // MD5 of path and key (Python's hashlib)
  EXPECT_EQ(HttpPathSignature(path, hosts.signing_key), sig);

  HttpRequestProfile profile;
  profile.port = 8080;
  profile.referer = "http://ref.example/";
  profile.signing = &hosts;
  auto get = [&](const char* host) {
    profile.host = host;
    return BuildHttpGet(path, profile);
  };
  const std::string dir = get("dir.maker.test");
  EXPECT_NE(dir.find("Referer: http://" + sig + "/\r\n"), std::string::npos);
  EXPECT_NE(dir.find("Host: dir.provider.test\r\n"), std::string::npos) << "sent without a port";
  EXPECT_NE(get("query.maker.test").find("Host: query.maker.test:8080\r\n"), std::string::npos);
  const std::string prov = get("prov.maker.test");
  EXPECT_NE(prov.find("Authorization: " + sig + "\r\n"), std::string::npos);
  EXPECT_NE(prov.find("Referer: http://ref.example/\r\n"), std::string::npos);
  EXPECT_NE(get("m3.maker.test").find("Host: mt3.provider.test:8080\r\n"), std::string::npos);
  EXPECT_NE(get("a.auto1.provider.test").find("Host: a.provider.test:8080\r\n"), std::string::npos);
  const std::string other = get("tiles.other.test");
  EXPECT_EQ(other.find("Authorization"), std::string::npos);
  EXPECT_NE(other.find("Host: tiles.other.test:8080\r\n"), std::string::npos);

  EXPECT_EQ(HttpDefaultTlsPort("dir.maker.test", hosts), 58443);
  EXPECT_EQ(HttpDefaultTlsPort("tiles.other.test", hosts), 443);
  HttpSigningHosts none;
  EXPECT_EQ(SignHttpRequest("dir.maker.test", path, none).host, "dir.maker.test");
  // Hosts without a key: nothing is signed or rewritten.
  HttpSigningHosts unkeyed = hosts;
  unkeyed.signing_key.clear();
  for (const char* host : {"dir.maker.test", "query.maker.test", "prov.maker.test", "m3.maker.test"}) {
    const HttpSignedRequest sign = SignHttpRequest(host, path, unkeyed);
    EXPECT_EQ(sign.host, host);
    EXPECT_TRUE(sign.referer.empty() && sign.authorization.empty()) << host;
  }
}

TEST(HttpLogUrl, ATianDiTuKeyIsLeftOut) {
  const struct {
    const char* host;
    const char* url;
    const char* shown;
  } cases[] = {
      {"t0.tianditu.gov.cn", "/vec_w/wmts?x=1&y=2&tk=0123abcd", "/vec_w/wmts?x=1&y=2"},
      {"", "/tianditu/DataServer?T=vec&tk=0123abcd&x=1", "/tianditu/DataServer?T=vec"},
      {"t0.tianditu.gov.cn", "/vec_w/wmts?x=1&y=2", "/vec_w/wmts?x=1&y=2"},
      {"tiles.example", "/t?x=1&tk=kept", "/t?x=1&tk=kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpLogUrl(c.host, c.url), c.shown) << c.host << c.url;
}
