// A relay through the company link between two DravikService processes: the
// near server sends a client's request for a source it relays through its
// remote company server (327); the far server fetches it from a loopback
// HTTP source and its 838 comes back hop by hop to the client that asked.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/relay/http_map_req.h"
#include "server/session/login_record.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/peers/http_test_server.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

constexpr char kLoggedIn[] = "Successfully connected to the remote dravik enterprise server.";

// Map service on with a map-data folder, offering only the selected sources.
std::string MapSettings(const std::string& home, const std::string& select) {
  std::filesystem::create_directories(home + "/maps");
  return "MapServiceFlag=1\r\nMapServiceShareFlag=1\r\nMapServicePath=\"" + home +
         "/maps\"\r\nMapServiceMapSelect=\"" + select + "\"\r\n";
}

std::vector<uint8_t> Request(uint16_t source_port, const std::string& url) {
  std::vector<uint8_t> b(kHttpMapReqSize, 0);
  for (size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(0x50 + i);
  memcpy(b.data() + kHmrHost, "127.0.0.1", 9);
  StoreI32(b.data() + kHmrMapId, 114);  // relayed through the company server by the near selection
  StoreU16(b.data() + kHmrPort, source_port);
  memcpy(b.data() + kHmrUrl, url.data(), url.size());
  return b;
}

}  // namespace

TEST(RelayCompany, ARequestTravelsToTheFarServerAndItsAnswerComesBack) {
  std::string tile(5000, '\0');
  for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<char>(i * 13);
  HttpTestServer source([&](const HttpTestRequest& request) {
    HttpTestReply r;
    r.bytes = HttpTestAnswer("200 OK", request.target == "/far/tile" ? tile : "other");
    return r;
  });

  TempDir temp;
  ServerHome far, near;
  // The far server takes relays from other servers and fetches source 114
  // over HTTP, from loopback too; the near one relays 114 through it.
  far.Prepare(temp.File("far"), "LoginPwd=\"plain:far-admin\"\r\nSupportRemoteProxy=1\r\nMapRelayAllowPrivate=1\r\n" +
                                    MapSettings(temp.File("far"), "114 0 1"));
  near.Prepare(temp.File("near"), "LoginPwd=\"plain:near-admin\"\r\n" + MapSettings(temp.File("near"), "114 0 2") +
                                      "ToRemoteProxy=\"127.0.0.1 " + std::to_string(far.port) + " " +
                                      PwdDigestText("far-admin") + "\"\r\n");
  ASSERT_TRUE(far.Start()) << ReadFileText(far.home + "/out.txt");
  ASSERT_TRUE(near.Start()) << ReadFileText(near.home + "/out.txt");
  ASSERT_TRUE(WaitFor([&] { return near.Log().find(kLoggedIn) != std::string::npos; }, 20000)) << near.Log();

  PacketClient client;
  ASSERT_TRUE(EnterAsMapClient(client, near.port));
  ReceivedPacket p;

  ASSERT_TRUE(client.Send(837, 0, Request(source.port(), "/far/tile")));
  ASSERT_TRUE(client.ReadUntil(838, &p, 15000));
  ASSERT_EQ(p.body.size(), kHttpMapReqSize + tile.size());
  EXPECT_EQ(LoadI32(p.body.data() + kHmrResult), static_cast<int32_t>(tile.size()));
  EXPECT_EQ(std::string(p.body.begin() + kHttpMapReqSize, p.body.end()), tile);
  EXPECT_EQ(p.body[kHmrHops], 0);
  EXPECT_EQ(p.body[0], 0x50);
  // Both hops are in the list: the client on the near server, the link's
  // session on the far one.
  EXPECT_GT(LoadI32(p.body.data() + kHmrHopSockets + 4), 0);
  EXPECT_GT(LoadI32(p.body.data() + kHmrHopSockets + 8), 0);
  EXPECT_EQ(source.requests(), 1);

  // A request the near server would not send on is refused there.
  ASSERT_TRUE(client.Send(837, 0, Request(source.port(), "/far/tile\r\nX-Evil: 1")));
  ASSERT_TRUE(client.ReadUntil(838, &p, 15000));
  EXPECT_EQ(LoadI32(p.body.data() + kHmrResult), -10);
  EXPECT_EQ(source.requests(), 1);

  // A 327 that reaches the far server is checked there as a client's 837 is:
  // the test speaks as another server's administrator.
  PacketClient peer;
  ASSERT_TRUE(peer.Connect(far.port));
  ASSERT_TRUE(peer.ReadGreeting());
  LoginOptions admin;
  admin.kind = '2';
  admin.name = std::string(kSuperAdminName);
  admin.password_digest = PwdDigestText("far-admin");
  ASSERT_TRUE(peer.Send(701, 0, LoginBody(peer, admin)));
  ASSERT_TRUE(peer.ReadUntil(702, &p));
  std::vector<uint8_t> relayed = Request(source.port(), "/far/tile");
  memcpy(relayed.data() + kHmrCookie, "a\r\nX-Evil: 1", 13);
  relayed[kHmrHops] = 1;
  StoreI32(relayed.data() + kHmrHopSockets + 4, 1234);
  ASSERT_TRUE(peer.Send(327, 0, relayed));
  ASSERT_TRUE(peer.ReadUntil(838, &p, 15000));
  EXPECT_EQ(LoadI32(p.body.data() + kHmrResult), -10);
  EXPECT_EQ(p.body[kHmrHops], 1);
  EXPECT_EQ(source.requests(), 1);

  EXPECT_TRUE(near.Stop());
  EXPECT_TRUE(far.Stop());
}
