// The consoles' pushes about users and groups on the engine's stand-in: each
// administrator session hears what its login's scope covers, as on the
// engine.
#include "database/commands/users/admin_broadcast.h"

#include <gtest/gtest.h>

#include <vector>

#include "database/commands/checkin/positions.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/database/fake_db_host.h"

namespace {

constexpr int kSystemFd = 40, kAreaFd = 41, kOtherAreaFd = 42, kUserFd = 43;
constexpr int64_t kReadPositions = 0x4;

class AdminBroadcastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.AddAdministrator(kSystemFd, kSystemAdminId);
    // Group 7 with the right to read positions; group 9 without it.
    host_.AddAdministrator(kAreaFd, 9001, AreaRecord(9001, "a", {7}, kReadPositions));
    host_.AddAdministrator(kOtherAreaFd, 9002, AreaRecord(9002, "b", {9}, 0));
    host_.PostRequest(kUserFd, 9, 0, {}, 10005);  // a user's session hears no push
    SetDbHost(&host_);
  }
  void TearDown() override { SetDbHost(nullptr); }

  // The bodies of cmd each session was sent, by fd.
  std::vector<std::vector<uint8_t>> Heard(int fd, uint16_t cmd) {
    std::vector<std::vector<uint8_t>> bodies;
    for (const FakePacket& p : host_.Session(fd).sent) {
      if (p.cmd == cmd) bodies.push_back(p.body);
    }
    return bodies;
  }

  FakeDbHost host_;
};

TEST_F(AdminBroadcastTest, APushAboutAUserReachesTheAdministratorsHearingOfIt) {
  const std::vector<uint8_t> body{1, 2, 3};
  SendToAdminsHearingOf({10005, {12, 7}}, 3, 701, 0, body);  // a user below group 7
  SendToAdminsHearingOf({0, {}}, 3, 702, 0, body);           // no such user
  const int32_t chain[10] = {12, 7};
  SendToAdminsSeeing(chain, 1, 703, 1, body);
  const int32_t elsewhere[10] = {9};
  SendToAdminsSeeing(elsewhere, 1, 704, 1, body);

  struct Case {
    int fd;
    uint16_t cmd;
    size_t heard;
  };
  const Case cases[] = {
      {kSystemFd, 701, 1}, {kAreaFd, 701, 1}, {kOtherAreaFd, 701, 0}, {kUserFd, 701, 0},
      {kSystemFd, 702, 1}, {kAreaFd, 702, 0}, {kOtherAreaFd, 702, 0},
      {kSystemFd, 703, 1}, {kAreaFd, 703, 1}, {kOtherAreaFd, 703, 0},
      // Group 9's administrator lacks the right to read positions.
      {kSystemFd, 704, 1}, {kAreaFd, 704, 0}, {kOtherAreaFd, 704, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Heard(c.fd, c.cmd).size(), c.heard) << "fd " << c.fd << " cmd " << c.cmd;
  }
  EXPECT_EQ(Heard(kAreaFd, 701).at(0), body);
}

TEST_F(AdminBroadcastTest, AnAnswerAboutGroupsReachesEachAdministratorWithItsPartsAndTheAskerWhole) {
  ScopedBroadcast told;
  const std::vector<uint8_t> in_7{7, 7}, in_9{9, 9}, in_5{5, 5};
  told.Add({12, 7}, in_7);
  told.Add({9}, in_9);
  told.Add({5}, in_5);
  DbRequest asker;
  asker.fd = kOtherAreaFd;
  asker.conn_id = host_.Session(kOtherAreaFd).conn_id;
  told.Send(asker, 1, 126, 1);

  const std::vector<uint8_t> whole{7, 7, 9, 9, 5, 5};
  EXPECT_EQ(Heard(kSystemFd, 126), std::vector<std::vector<uint8_t>>{whole});
  EXPECT_EQ(Heard(kAreaFd, 126), std::vector<std::vector<uint8_t>>{in_7});
  EXPECT_EQ(Heard(kOtherAreaFd, 126), std::vector<std::vector<uint8_t>>{whole});
  EXPECT_TRUE(Heard(kUserFd, 126).empty());

  // Asked by another console, group 9's administrator hears only its part;
  // one covering none of them hears nothing.
  asker.fd = kSystemFd;
  asker.conn_id = host_.Session(kSystemFd).conn_id;
  ScopedBroadcast none_of_7;
  none_of_7.Add({9}, in_9);
  none_of_7.Add({5}, in_5);
  none_of_7.Send(asker, 1, 128, 1);
  EXPECT_EQ(Heard(kOtherAreaFd, 128), std::vector<std::vector<uint8_t>>{in_9});
  EXPECT_TRUE(Heard(kAreaFd, 128).empty());
}

}  // namespace
