// A real engine on a loopback port whose user service runs the database
// workers against a fresh database of the throwaway MariaDB (groups 5 "top"
// and 6 "team" below it), with helpers that add users and log clients in:
// the end-to-end fixture of the database commands' tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/core/engine_db_host.h"
#include "server/engine/ds_commu.h"
#include "server/service/service_log.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/database/test_db.h"
#include "tests/support/processes/temp_dir.h"

inline constexpr int64_t kDbTestMachine = 0x1122334455667788;
// The system administrator's password digest in these tests.
inline constexpr char kDbTestAdminDigest[] = "E10ADC3949BA59AB";

// Points the engine's user service at a test database.
void UseTestDatabase(DsCommu& engine, const DbLoginSettings& login);

class DbEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts the engine with the user service on; a derived fixture that
  // switches further services on starts it its own way.
  virtual bool Start(const DsEngineConfig& config);
  // The services the engine reaches above it: the user service, or what a
  // derived fixture stacks over it.
  virtual DsUpperServices& Upper() { return users_; }

  // A user in group 6 with telephone "555", authflag 3 and staflag 1.
  void AddUser(int id, const std::string& name, const std::string& password, uint32_t validity,
               const std::string& loginlimit = "");
  // A 701 body for client c (proof over name, password and the session key).
  static std::vector<uint8_t> LoginBody(const PacketClient& c, uint8_t kind, const std::string& name,
                                        const std::string& password, int64_t sent_id, uint16_t version = 10);
  // Reads packets until one with cmd arrives.
  static bool ReadUntil(PacketClient& c, uint16_t cmd, ReceivedPacket* out);
  // A new connection that sends one login; the answer (702 or 188).
  bool Login(PacketClient& c, uint16_t cmd_answer, uint8_t kind, const std::string& name,
             const std::string& password, int64_t sent_id, ReceivedPacket* answer, uint16_t version = 10);
  // The system administrator logged in on a new connection.
  bool LoginSystemAdmin(PacketClient& c);
  // Sends a request and reads until its answer (cmd + 1) arrives.
  static bool Ask(PacketClient& c, uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body,
                  ReceivedPacket* answer);
  // Sends a request, then a comment-template list as a fence: the answers
  // of answer_cmd (default cmd + 1) that came before the fence's answer.
  static std::vector<ReceivedPacket> Collect(PacketClient& c, uint16_t cmd, uint32_t value,
                                             const std::vector<uint8_t>& body, uint16_t answer_cmd = 0);
  // The 105 block that switches the user service on (or off) on the test
  // database: the flag, then its host, user and password.
  std::vector<uint8_t> UserServiceBlock(bool on) const;
  // Looks at the logged-in session of id under its slot lock.
  bool WithSession(int64_t id, const std::function<void(DsConnect&)>& look);

  TempDir temp_;
  ServiceLog service_log_;
  TestDatabase db_;
  DsCommu engine_;
  DbUserService users_{engine_};
};
