// The memory the relay's fetches hold for bodies, through the engine: a
// body announced over the session's share is refused before it is read, one
// that grows past it is cut off, and when all fetches together would pass
// the pool's budget the session holding the most gives way.
#include <gtest/gtest.h>

#include <string>

#include "tests/mapservice/relay/relay_fixture.h"

namespace {

constexpr uint64_t kKiB = 1024;

// Announces length bytes, sends the first sent of them and sends no more.
HttpTestReply Stalled(uint64_t length, size_t sent) {
  HttpTestReply r;
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(sent, 's');
  r.stall = true;
  return r;
}

class RelayBodyTest : public RelayTest {
 protected:
  // Sends the request and reads its 838, however long the fetch takes.
  bool AskPatiently(PacketClient& client, const RelayRequest& request, RelayAnswer* answer) {
    return Ask(client, request, answer, 30000);
  }
  bool BudgetEmpty() {
    return WaitFor([&] { return relay_.pool().body_budget().Held() == 0; });
  }
};

}  // namespace

// An upstream that announces 100 MiB, sends part of it and stalls holds
// nothing: the fetch is refused at the announcement, not at the time-out.
TEST_F(RelayBodyTest, ABodyAnnouncedOverTheSessionsShareIsRefusedBeforeItIsRead) {
  HttpTestServer source([&](const HttpTestRequest& request) {
    if (request.target == "/tile") return Reply(HttpTestAnswer("200 OK", "tile"));
    return Stalled(100 * 1024 * 1024, 1024 * 1024);
  });
  StartAndLogin(client_);
  RelayRequest huge;
  huge.port = source.port();
  huge.url = "/huge";
  RelayAnswer a;
  ASSERT_TRUE(AskPatiently(client_, huge, &a));
  EXPECT_EQ(a.result(), -4);
  EXPECT_TRUE(a.bytes.empty());
  EXPECT_TRUE(BudgetEmpty());
  RelayRequest tile = huge;
  tile.url = "/tile";
  ASSERT_TRUE(Ask(client_, tile, &a));
  EXPECT_EQ(a.bytes, "tile");
}

// Bodies whose size is not announced count as they grow; an inflated body
// counts before it is made. Within the share every form comes whole.
TEST_F(RelayBodyTest, BodiesAreHeldToTheSessionsShareHoweverTheyCome) {
  SetSettingInt("MapRelaySessionBodyMiB", 1);
  const std::string big = BinaryTile(2 * 1024 * 1024, 5);
  const std::string fits = BinaryTile(300 * kKiB, 6);
  const std::string announced = BinaryTile(900 * kKiB, 7);
  HttpTestServer source([&](const HttpTestRequest& request) {
    const std::string& t = request.target;
    if (t == "/chunked-big") return Reply(HttpTestChunkedAnswer(big, 65536));
    if (t == "/close-big") return Reply("HTTP/1.1 200 OK\r\n\r\n" + big, true);
    if (t == "/gzip-big") return Reply(HttpTestAnswer("200 OK", GzipText(big), "Content-Encoding: gzip\r\n"));
    if (t == "/length-big") return Stalled(1024 * kKiB + 1, 0);
    if (t == "/chunked") return Reply(HttpTestChunkedAnswer(fits, 65536));
    if (t == "/close") return Reply("HTTP/1.1 200 OK\r\n\r\n" + fits, true);
    if (t == "/gzip") return Reply(HttpTestAnswer("200 OK", GzipText(fits), "Content-Encoding: gzip\r\n"));
    return Reply(HttpTestAnswer("200 OK", announced));
  });
  StartAndLogin(client_);
  struct Case {
    const char* url;
    int32_t result;
    const std::string* bytes;
  };
  const std::string none;
  for (const Case& c : {Case{"/chunked-big", -4, &none}, Case{"/close-big", -4, &none},
                        Case{"/gzip-big", -5, &none}, Case{"/length-big", -4, &none},
                        Case{"/chunked", static_cast<int32_t>(fits.size()), &fits},
                        Case{"/close", static_cast<int32_t>(fits.size()), &fits},
                        Case{"/gzip", static_cast<int32_t>(fits.size()), &fits},
                        Case{"/length", static_cast<int32_t>(announced.size()), &announced}}) {
    RelayRequest r;
    r.port = source.port();
    r.url = c.url;
    RelayAnswer a;
    ASSERT_TRUE(AskPatiently(client_, r, &a)) << c.url;
    EXPECT_EQ(a.result(), c.result) << c.url;
    EXPECT_TRUE(a.bytes == *c.bytes) << c.url << ": " << a.bytes.size() << " bytes";
    EXPECT_TRUE(BudgetEmpty()) << c.url;
  }
}

// With every session's fetches over the pool's budget, the session that
// holds the most gives way: another's stalled body is given up for a
// small tile, and a session asking for more than that one holds is refused
// itself while the other's fetch goes on.
TEST_F(RelayBodyTest, AFullPoolTakesFromTheSessionHoldingTheMost) {
  SetSettingInt("MapRelaySessionBodyMiB", 1);
  SetSettingInt("MapRelayPoolBodyMiB", 1);
  const std::string small = BinaryTile(200 * kKiB, 8);
  HttpTestServer source([&](const HttpTestRequest& request) {
    if (request.target == "/stall") return Stalled(900 * kKiB, 100 * kKiB);
    if (request.target == "/large") return Reply(HttpTestAnswer("200 OK", BinaryTile(950 * kKiB, 9)));
    return Reply(HttpTestAnswer("200 OK", small));
  });
  StartAndLogin(client_);
  PacketClient other;
  Enter(other);
  RelayRequest stall;
  stall.port = source.port();
  stall.url = "/stall";
  ASSERT_TRUE(client_.Send(kRelay, 0, stall.Bytes()));
  ASSERT_TRUE(WaitFor([&] { return relay_.pool().body_budget().Held() >= 900 * kKiB; }));

  RelayRequest tile = stall;
  tile.url = "/small";
  tile.key1 = 2;
  RelayAnswer a;
  ASSERT_TRUE(AskPatiently(other, tile, &a));
  EXPECT_EQ(a.bytes, small);
  ReceivedPacket p;
  ASSERT_TRUE(client_.Read(&p, 30000));
  ASSERT_EQ(p.cmd, kRelayReply);
  EXPECT_EQ(LoadI32(p.body.data() + kHmrResult), -4) << "the stalled body was given up";
  EXPECT_TRUE(BudgetEmpty());

  // Now the stalled session holds less than the one asking: the asker gives way.
  stall.key1 = 3;
  ASSERT_TRUE(client_.Send(kRelay, 0, stall.Bytes()));
  ASSERT_TRUE(WaitFor([&] { return relay_.pool().body_budget().Held() >= 900 * kKiB; }));
  RelayRequest large = tile;
  large.url = "/large";
  ASSERT_TRUE(AskPatiently(other, large, &a));
  EXPECT_EQ(a.result(), -4);
  EXPECT_TRUE(a.bytes.empty());
  // The stalled fetch went on until its own time-out.
  ASSERT_TRUE(client_.Read(&p, 30000));
  ASSERT_EQ(p.cmd, kRelayReply);
  EXPECT_EQ(LoadI32(p.body.data() + kHmrResult), -6);
  EXPECT_TRUE(BudgetEmpty());
}
