/*
 * Drives one worker on the test's own thread: SetUp installs the fake host before Init, and Deal
 * posts a request, has the worker deal it, and returns the packets sent.
 */
#include "tests/support/database/db_worker_fixture.h"

void DbWorkerFixture::SetUp() {
  ASSERT_TRUE(db_.ok());
  SetDbHost(&host_);
  worker_.SetLogin(db_.login());
  worker_.SetSchemaOwner(true);
  worker_.Init();
  ASSERT_EQ(worker_.CheckAndCreateDb(), 0);
}

void DbWorkerFixture::TearDown() {
  worker_.Release();
  SetDbHost(nullptr);
}

std::vector<FakePacket> DbWorkerFixture::Deal(uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body,
                                              int64_t user) {
  const int fd = next_fd_++;
  const int32_t conn = host_.PostRequest(fd, cmd, value, body, user);
  worker_.DealCmd(fd, conn);
  return host_.Session(fd).sent;
}
