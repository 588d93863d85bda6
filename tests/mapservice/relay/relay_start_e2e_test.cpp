// The relay's settings hold from a client's first request: a map client that
// connects as the port opens, and sends its login and a relay request at
// once, is relayed to a loopback source ("MapRelayAllowPrivate" 1), signed
// as the signing settings say. Each round starts the engine afresh, with a
// relay that has read nothing yet; every other round, a service started
// ahead of the relay takes its time, as a slow start would.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/http/http_signing.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_service.h"
#include "platform/threads/thread.h"
#include "server/engine/upper_services_forward.h"
#include "server/settings/settings.h"
#include "tests/support/clients/login_body.h"
#include "tests/support/clients/relay_request.h"
#include "tests/support/peers/recording_source.h"
#include "tests/support/processes/engine_start.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr char kPath[] = "/maps/vt?x=3&y=4";
constexpr char kKey[] = "abcdEFGH12345678";
constexpr int kStarts = 20;
constexpr int kSlowStartMs = 100;

// Services ahead of the relay whose start takes a while.
class SlowStartServices : public DsForwardServices {
 public:
  SlowStartServices(DsUpperServices& next, int pause_ms) : DsForwardServices(next), pause_ms_(pause_ms) {}
  void StartRelayService() override {
    SleepMs(pause_ms_);
    next_.StartRelayService();
  }

 private:
  int pause_ms_;
};

class RelayStartTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SetSettingInt("MapRelayAllowPrivate", 1);
    SetSettingString("MapRelaySignKey", kKey);
    SetSettingString("MapRelayQueryHost", "127.0.0.1");
  }
  void TearDown() override {
    SessionFixture::TearDown();
    slow_.reset();
    relay_.reset();
    SetHttpSigningHosts(HttpSigningHosts{});
  }

  // Starts the engine on a port of the system's choice in the background;
  // the port once it listens, 0 when it did not.
  uint16_t StartInBackground(std::thread* starter) {
    DsEngineConfig config;
    config.listen_port = 0;
    config.start_wait_ms = 10000;
    engine_.Configure(config);
    engine_.InitClientTable();
    *starter = std::thread([this] { started_ = engine_.StartService(); });
    if (!WaitFor([&] { return engine_.IsRunning(); }, 20000)) return 0;
    return engine_.ListenPort();
  }

  // Connects as soon as the port listens, then sends the login and the
  // request in one write; the 838 that comes back.
  bool FirstRequest(uint16_t port, uint16_t source_port, ReceivedPacket* answer) {
    PacketClient client;
    if (!client.Connect(port) || !client.ReadGreeting(nullptr, 20000)) return false;
    RelayRequest r;
    r.host = "127.0.0.1";
    r.port = source_port;
    r.url = kPath;
    r.referer = "ref.example";
    std::vector<uint8_t> both = client.Frame(701, 0, LoginBody(client, LoginOptions{}));
    const std::vector<uint8_t> relay = client.Frame(837, 0, r.Bytes());
    both.insert(both.end(), relay.begin(), relay.end());
    return client.SendRaw(both) && client.ReadUntil(838, answer, 30000);
  }

  std::unique_ptr<DsRelayService> relay_;
  std::unique_ptr<SlowStartServices> slow_;
  bool started_ = false;
};

TEST_F(RelayStartTest, TheFirstRequestMeetsTheRelaysSettings) {
  RecordingSource source("tile");
  const std::string signed_referer = "Referer: http://" + HttpPathSignature(kPath, kKey) + "/\r\n";
  for (int round = 0; round < kStarts; ++round) {
    SCOPED_TRACE(round);
    // As a process starting: a relay that has read nothing, nothing signed.
    engine_.StopService(10000);
    engine_.SetUpperServices(nullptr);
    SetHttpSigningHosts(HttpSigningHosts{});
    relay_ = std::make_unique<DsRelayService>(engine_, NoUpperServices(), nullptr, nullptr);
    slow_ = std::make_unique<SlowStartServices>(*relay_, round % 2 == 0 ? 0 : kSlowStartMs);
    engine_.SetUpperServices(slow_.get());

    std::thread starter;
    const uint16_t port = StartInBackground(&starter);
    ReceivedPacket answer;
    const bool answered = port != 0 && FirstRequest(port, source.port(), &answer);
    starter.join();
    ASSERT_TRUE(started_);
    ASSERT_TRUE(answered);
    ASSERT_GE(answer.body.size(), kHttpMapReqSize);
    // Refused as private, the result would be -3 and no bytes.
    EXPECT_EQ(LoadI32(answer.body.data() + kHmrResult), 4);
    EXPECT_EQ(std::string(answer.body.begin() + kHttpMapReqSize, answer.body.end()), "tile");
    const std::string head = source.LastHead();
    EXPECT_NE(head.find(signed_referer), std::string::npos) << head;
    source.Clear();
  }
}

}  // namespace
