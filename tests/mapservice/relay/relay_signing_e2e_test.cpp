// Requests to the maker's hosts, as the settings name them, go out signed
// from the running program: a client's 837 reaches a loopback source whose
// received request head is compared byte for byte, and a new key in the
// settings file is taken on SIGHUP.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/relay/http_map_req.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/relay_request.h"
#include "tests/support/peers/recording_source.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

constexpr char kPath[] = "/maps/vt?x=1&y=2";
// MD5 of the path followed by each key (Python's hashlib).
constexpr char kFirstKey[] = "abcdEFGH12345678";
constexpr char kFirstSig[] = "e094a58f65b8e1c1f62e87e9accdc32c";
constexpr char kSecondKey[] = "Zyx9876543210wvu";
constexpr char kSecondSig[] = "c4d03073ed6090f3d5a1106855e5e183";

std::string Settings(const std::string& home, const std::string& key) {
  std::filesystem::create_directories(home + "/maps");
  // Three names of the loopback source stand for three of the maker's hosts.
  return "MapServiceFlag=1\r\nMapServicePath=\"" + home + "/maps\"\r\nMapRelayAllowPrivate=1\r\n" +
         "MapRelaySignKey=\"" + key + "\"\r\n" +
         "MapRelayDirHost=\"127.0.0.1\"\r\nMapRelayDirTarget=\"dir.provider.test\"\r\n"
         "MapRelayQueryHost=\"localhost\"\r\nMapRelayProviderHost=\"127.1\"\r\n";
}

// The generic GET head with the given referer, extra header and Host line.
std::string Head(const std::string& referer, const std::string& extra, const std::string& host) {
  return std::string("GET ") + kPath + " HTTP/1.1\r\n" +
         "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, */*\r\n" +
         "Referer: " + referer + "\r\n" + "Accept-Language: zh-cn\r\n" + "Accept-Encoding: gzip, deflate\r\n" +
         "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/79.0.3904.87 Safari/537.36\r\n" +
         extra + "Host: " + host + "\r\n" + "Connection: Keep-Alive\r\n\r\n";
}

}  // namespace

TEST(RelaySigning, TheMakersHostsAreSignedAsTheSettingsSay) {
  RecordingSource source("tile");
  const std::string port = std::to_string(source.port());

  TempDir temp;
  ServerHome server;
  server.Prepare(temp.File("home"), "");
  const std::string first = "ListenPort=" + std::to_string(server.port) + "\r\n" + Settings(server.home, kFirstKey);
  WriteFileText(server.home + "/dmservice.txt", first);
  ASSERT_TRUE(server.Start()) << ReadFileText(server.home + "/out.txt");

  PacketClient client;
  ASSERT_TRUE(EnterAsMapClient(client, server.port));
  ReceivedPacket p;

  auto fetch = [&](const std::string& host) -> std::string {
    RelayRequest r;
    r.host = host;
    r.port = source.port();
    r.url = kPath;
    r.referer = "ref.example";
    if (!client.Send(837, 0, r.Bytes()) || !client.ReadUntil(838, &p, 15000)) return "no answer";
    if (p.body.size() < kHttpMapReqSize) return "short answer";
    if (std::string(p.body.begin() + kHttpMapReqSize, p.body.end()) != "tile") {
      return "wrong answer, result " + std::to_string(LoadI32(p.body.data() + kHmrResult));
    }
    return source.LastHead();
  };
  const std::string sig = kFirstSig;
  // The directory host: signed referer, the provider's host without a port.
  EXPECT_EQ(fetch("127.0.0.1"), Head("http://" + sig + "/", "", "dir.provider.test"));
  // The query host: signed referer, its own Host.
  EXPECT_EQ(fetch("localhost"), Head("http://" + sig + "/", "", "localhost:" + port));
  // The provider host: the client's referer, the signature as Authorization.
  EXPECT_EQ(fetch("127.1"), Head("http://ref.example/", "Authorization: " + sig + "\r\n", "127.1:" + port));

  // A new key is taken on SIGHUP.
  std::string second = first;
  second.replace(second.find(kFirstKey), strlen(kFirstKey), kSecondKey);
  WriteFileText(server.home + "/dmservice.txt", second);
  ASSERT_TRUE(server.process.Signal(SIGHUP));
  ASSERT_TRUE(WaitFor([&] { return server.Log().find("Settings reread on request") != std::string::npos; }, 10000));
  EXPECT_EQ(fetch("127.0.0.1"), Head(std::string("http://") + kSecondSig + "/", "", "dir.provider.test"));
  EXPECT_EQ(server.Log().find(kSecondKey), std::string::npos);
  EXPECT_EQ(server.Log().find(kFirstKey), std::string::npos);
  EXPECT_EQ(ReadFileText(server.home + "/DravikServiceDebug.txt").find(kFirstKey), std::string::npos);

  EXPECT_TRUE(server.Stop());
}
