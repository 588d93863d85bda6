// One database worker on a fresh database of the throwaway MariaDB, with
// the engine stood in by FakeDbHost: the fixture of the tests that hand
// requests to a worker directly, without a server or a session.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "database/core/db_manager.h"
#include "tests/support/database/fake_db_host.h"
#include "tests/support/database/test_db.h"

class DbWorkerFixture : public ::testing::Test {
 protected:
  // Connects the worker and checks the schema as worker 0 does.
  void SetUp() override;
  void TearDown() override;
  // Hands one request of user to the worker on a new session; its answers.
  std::vector<FakePacket> Deal(uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body,
                               int64_t user = 10001);

  TestDatabase db_;
  FakeDbHost host_;
  DsDbManager worker_;
  int next_fd_ = 40;
};
