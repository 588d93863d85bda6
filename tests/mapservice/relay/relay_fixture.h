// The map relay's end-to-end fixture: an engine with the relay as its upper
// services, a manual clock for the pool's cleaner, loopback sources allowed
// ("MapRelayAllowPrivate"), and a client that logs in anonymously and asks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/codec/bytes.h"
#include "mapservice/relay/http_map_req.h"
#include "mapservice/relay/relay_service.h"
#include "mapservice/tiles/ds_map_get.h"
#include "platform/threads/clock.h"
#include "server/settings/settings.h"
#include "tests/support/clients/relay_request.h"
#include "tests/support/peers/http_test_server.h"
#include "tests/support/processes/session_fixture.h"

inline constexpr uint16_t kRelay = 837;
inline constexpr uint16_t kRelayReply = 838;

// A tile of every byte value, so that a byte lost or changed on the way shows.
inline std::string BinaryTile(size_t size, uint8_t seed) {
  std::string tile(size, '\0');
  for (size_t i = 0; i < size; ++i) tile[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return tile;
}

struct RelayAnswer {
  std::vector<uint8_t> header;
  std::string bytes;
  int32_t result() const { return LoadI32(header.data() + kHmrResult); }
};

// Holds upstream answers until released, to keep a fetch in flight.
class Latch {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }

 private:
  std::mutex mutex_;  // guards open_ and entered_
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
};

class RelayTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    SetSettingInt("MapRelayAllowPrivate", 1);
    engine_.SetUpperServices(&relay_);
    relay_.pool().SetTiming({60000, 200000, 2, 1});
  }
  void TearDown() override {
    SessionFixture::TearDown();
    map_get_.StopService();
  }
  // Starts the engine and logs client in anonymously (map right).
  void StartAndLogin(PacketClient& client) {
    Start();
    Enter(client);
  }
  void Enter(PacketClient& client) {
    Greet(client);
    ReceivedPacket a = Login(client, LoginOptions{});
    ASSERT_EQ(a.cmd, 702);
    ReceivedPacket info;
    ASSERT_TRUE(client.Read(&info));
    ASSERT_EQ(info.cmd, 714);
  }
  void SelectRows(const std::vector<std::pair<int32_t, uint8_t>>& rows) {
    engine_.m_Settings.Write([&](SettingsValues& v) {
      memset(v.config.map_sources, 0, sizeof v.config.map_sources);
      for (size_t i = 0; i < rows.size(); ++i) {
        v.config.map_sources[i].id = rows[i].first;
        v.config.map_sources[i].proxy_mode = rows[i].second;
      }
      v.config.map_source_count = static_cast<int32_t>(rows.size());
    });
  }
  // Sends the request and reads its 838.
  bool Ask(PacketClient& client, const RelayRequest& request, RelayAnswer* answer, int timeout_ms = 8000) {
    if (!client.Send(kRelay, 0, request.Bytes())) return false;
    ReceivedPacket p;
    if (!client.Read(&p, timeout_ms) || p.cmd != kRelayReply || p.body.size() < kHttpMapReqSize) return false;
    answer->header.assign(p.body.begin(), p.body.begin() + kHttpMapReqSize);
    answer->bytes.assign(p.body.begin() + kHttpMapReqSize, p.body.end());
    return true;
  }
  // True when the next thing the client gets is the answer to a keep-alive:
  // no 838 came before it.
  static bool NothingBeforeKeepAlive(PacketClient& client) {
    ReceivedPacket p;
    if (!client.Send(kCmdKeepAlive, 0) || !client.Read(&p)) return false;
    return p.cmd == kCmdTime;
  }

  ManualClock clock_;
  DsMapGet map_get_;
  DsRelayService relay_{engine_, NoUpperServices(), &map_get_, nullptr, &clock_};
  PacketClient client_;
};

inline HttpTestReply Reply(const std::string& bytes, bool close_after = false) {
  HttpTestReply r;
  r.bytes = bytes;
  r.close_after = close_after;
  return r;
}
