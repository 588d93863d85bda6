// A running engine on a loopback port with the settings a login reads, a
// fake database worker and helpers that log clients in; shared by the
// login and routing end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/engine/ds_commu.h"
#include "server/session/login_record.h"
#include "server/service/service_log.h"
#include "tests/support/clients/login_body.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/database/fake_db_worker.h"
#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/wait_for.h"

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Start(bool with_worker = false);
  // Connects, reads the greeting and remembers the client's slot.
  void Greet(PacketClient& client);
  // Runs look with the session of the client greeted last, its slot locked.
  void WithSession(const std::function<void(DsConnect&)>& look);
  // Sends a login and reads its first answer.
  ReceivedPacket Login(PacketClient& c, const LoginOptions& o);
  std::string ServiceLogText();
  std::string DebugLogText();
  static LoginOptions Admin();
  // The console-access settings that administrator logins check.
  void SetConsoleAccess(const std::string& pwd_digest, bool remote_allow, bool allow_list_only,
                        const std::vector<std::pair<uint32_t, int64_t>>& allowed = {});

  TempDir temp_;
  ServiceLog service_log_;
  DsCommu engine_;
  FakeDbWorker worker_{engine_};
  uint16_t port_ = 0;
  int32_t slot_ = 0;
};
