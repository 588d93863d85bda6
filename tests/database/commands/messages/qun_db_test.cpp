// End to end: chat groups through the packet client, the engine and its
// database workers on the throwaway MariaDB. An administrator creates a
// group and adds members, the members see it, its messages and each
// other's positions, outsiders and other administrators are refused, a
// removed member leaves and the group is deleted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/qun_fixture.h"

namespace {

constexpr size_t kQunRec = kTestQunRecSize, kMemberRec = 112, kStaRec = 56, kShowRec = 88;

std::vector<uint8_t> MemberRec(int64_t qid, int64_t uid, const std::string& name, int32_t sta, int64_t lldev) {
  std::vector<uint8_t> rec(kMemberRec, 0);
  StoreI64(rec.data(), qid);
  StoreI64(rec.data() + 8, uid);
  memcpy(rec.data() + 16, name.data(), std::min<size_t>(name.size(), 31));
  StoreI32(rec.data() + 48, sta);
  StoreI32(rec.data() + 52, 1);
  StoreI64(rec.data() + 64, lldev);
  return rec;
}

std::vector<uint8_t> Position(double lat, double lng, int32_t diff, double alt, uint32_t time) {
  std::vector<uint8_t> b;
  ByteWriter w(&b);
  w.F64(lat);
  w.F64(lng);
  w.I32(diff);
  w.F64(alt);
  w.U32(time);
  return b;
}

class QunDbTest : public QunFixture {
 protected:
  // Waits for a change notice 560 of this kind about qid.
  static bool Notice(PacketClient& c, int64_t qid, int32_t kind) {
    ReceivedPacket p;
    for (int i = 0; i < 10 && ReadUntil(c, 560, &p); ++i) {
      if (p.body.size() == 24 && LoadI64(p.body.data()) == qid && LoadI32(p.body.data() + 8) == kind) return true;
    }
    return false;
  }
};

TEST_F(QunDbTest, CreateAddSeeLeaveDelete) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));

  // A create naming another's group (the system group's owner is 0) touches
  // nothing and is not answered.
  EXPECT_TRUE(Collect(admin, 541, 7, TestQunRec(1990001000, "crew 'one' 组", "bulletin", 3)).empty());
  EXPECT_EQ(db_.Text("select name from user_qun where qid=1990001000"), "system");
  EXPECT_EQ(Count("user_qun", "1"), 1);
  // A create naming a free id makes the group with that id.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 541, 7, TestQunRec(1990005000, "crew 'one' 组", "bulletin", 3), &answer));
  EXPECT_EQ(answer.value, 7u);
  ASSERT_EQ(answer.body.size(), kQunRec);
  const int64_t qid = LoadI64(answer.body.data());
  const std::string q = std::to_string(qid);
  EXPECT_EQ(qid, 1990005000);
  EXPECT_EQ(LoadI64(answer.body.data() + 8), 9999);
  EXPECT_EQ(db_.Text("select name from user_qun where qid=" + q), "crew 'one' 组");
  EXPECT_EQ(db_.Int("select limitcnt from user_qun where qid=" + q), 100000);
  EXPECT_EQ(db_.Int("select lineclr from user_qun_member where qid=" + q + " and uid=9999"), 1);
  EXPECT_EQ(Count("user_qun_member", "qid=" + q), 1);
  EXPECT_EQ(db_.Text("select msg from msgnew_1 where ownerid=" + q), "9999,1,\"\"");
  EXPECT_EQ(db_.Int("select senderid from msgnew_1 where ownerid=" + q), 1);

  // Members: only existing users are added, once.
  ASSERT_TRUE(Ask(admin, 547, 0, TestI64s({qid, 10001, 10002, 55555, 10001}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(Count("user_qun_member", "qid=" + q), 3);
  EXPECT_EQ(db_.Text("select name from user_qun_member where qid=" + q + " and uid=10002"), "bob");
  EXPECT_EQ(db_.Text("select msg from msgnew_1 where ownerid=" + q + " order by msgid desc limit 1"),
            "9999,2,\"10001[alice], 10002[bob]\"");
  EXPECT_TRUE(Notice(alice, qid, 1));

  // A member sees the group, its members and its messages; an outsider does not.
  ASSERT_TRUE(Ask(alice, 537, 0, {}, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_EQ(answer.body.size(), kQunRec);
  EXPECT_EQ(LoadI64(answer.body.data()), qid);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.body.data() + 16)), "crew 'one' 组");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.body.data() + 112)), "bulletin");
  EXPECT_EQ(LoadI32(answer.body.data() + 96), 3);
  ASSERT_TRUE(Ask(alice, 545, 0, TestI64s({qid}), &answer));
  EXPECT_EQ(answer.value, 3u);
  EXPECT_EQ(answer.body.size(), 3 * kMemberRec);
  std::vector<uint8_t> list(40, 0);
  StoreI64(list.data(), qid);
  ASSERT_TRUE(Ask(alice, 555, 0, list, &answer));
  EXPECT_EQ(answer.value, 2u);
  // Every record is a 64-byte head ending in 20 zero bytes, then its text;
  // the two system messages may share a second, so their order is open.
  std::set<std::string> texts;
  size_t at = 40;
  while (at < answer.body.size()) {
    ASSERT_LE(at + 64, answer.body.size());
    const uint8_t* head = answer.body.data() + at;
    EXPECT_GT(LoadI64(head), 0);
    EXPECT_EQ(LoadI64(head + 8), 1);
    EXPECT_EQ(std::vector<uint8_t>(head + 44, head + 64), std::vector<uint8_t>(20, 0));
    const size_t length = static_cast<size_t>(LoadI32(head + 40));
    ASSERT_LE(at + 64 + length, answer.body.size());
    texts.insert(std::string(reinterpret_cast<const char*>(head + 64), length));
    at += 64 + length;
  }
  EXPECT_EQ(texts, (std::set<std::string>{"9999,1,\"\"", "9999,2,\"10001[alice], 10002[bob]\""}));
  ASSERT_TRUE(Ask(carol, 537, 0, {}, &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_TRUE(Collect(carol, 545, 0, TestI64s({qid})).empty());
  EXPECT_TRUE(Collect(carol, 555, 0, list).empty());

  // New-message counts: the member's own groups only.
  ASSERT_TRUE(bob.Send(553, 0, TestI64s({qid, 0, 1990001000, int64_t{7} << 32})));
  do {  // past the news pushes, which share the id
    ASSERT_TRUE(ReadUntil(bob, 554, &answer));
  } while (answer.value != 0);
  ASSERT_EQ(answer.body.size(), 32u);
  const std::string seen = std::to_string(db_.Int("select lstime from user_qun_member where uid=10002"));
  EXPECT_EQ(LoadU32(answer.body.data() + 8), std::stoul(seen));
  EXPECT_EQ(LoadI32(answer.body.data() + 12), Count("msgnew_1", "ownerid=" + q + " and time>" + seen));
  EXPECT_EQ(LoadI32(answer.body.data() + 28), 7);  // not his group: as sent

  // A member's own settings and position; the others read it.
  ASSERT_TRUE(Ask(alice, 551, 1, MemberRec(qid, 10001, "Ali", 1, 0), &answer));
  EXPECT_EQ(db_.Text("select name from user_qun_member where qid=" + q + " and uid=10001"), "Ali");
  EXPECT_EQ(db_.Int("select sta_flag from user_qun_member where qid=" + q + " and uid=10001"), 1);
  EXPECT_TRUE(Notice(bob, qid, 1));
  ASSERT_TRUE(alice.Send(577, 0, Position(30.5, 114.25, 3, 88.9, 1234)));
  ASSERT_TRUE(Ask(alice, 557, 0, TestI64s({qid}), &answer));  // the report is dealt before this
  ASSERT_TRUE(Ask(bob, 585, 0, TestI64s({qid, 10001, qid, 10002}), &answer));
  ASSERT_EQ(answer.value, 2u);
  for (size_t at = 0; at + kStaRec <= answer.body.size(); at += kStaRec) {
    const uint8_t* r = answer.body.data() + at;
    if (LoadI64(r + 8) != 10001) continue;
    EXPECT_DOUBLE_EQ(LoadF64(r + 16), 30.5);
    EXPECT_DOUBLE_EQ(LoadF64(r + 24), 114.25);
    EXPECT_EQ(LoadU32(r + 32), 1234u);
    EXPECT_EQ(LoadI32(r + 36), 88);
    EXPECT_EQ(r[44], 1);
  }
  ASSERT_TRUE(Ask(carol, 585, 0, TestI64s({qid, 10001}), &answer));
  EXPECT_EQ(answer.value, 0u);

  // Display settings belong to the viewer; colours and bytes read back as sent.
  std::vector<uint8_t> show(kShowRec, 0);
  StoreI64(show.data() + 8, qid);
  StoreI64(show.data() + 16, 10001);
  memcpy(show.data() + 24, "A'li", 4);
  StoreU32(show.data() + 56, 0xff00ff00u);
  show[64] = 1;
  show[65] = 200;
  ASSERT_TRUE(Ask(bob, 579, 0, show, &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(bob, 581, 0, TestI64s({qid}), &answer));
  ASSERT_EQ(answer.body.size(), kShowRec);
  EXPECT_EQ(LoadI64(answer.body.data()), 10002);
  EXPECT_EQ(LoadU32(answer.body.data() + 56), 0xff00ff00u);
  EXPECT_EQ(answer.body[65], 200);
  ASSERT_TRUE(Ask(alice, 581, 0, TestI64s({0}), &answer));
  EXPECT_EQ(answer.value, 0u);

  // The owner removes bob (and names itself, which stays): bob leaves.
  ASSERT_TRUE(Ask(admin, 549, 0, TestI64s({qid, 10002, 9999}), &answer));
  EXPECT_TRUE(Notice(bob, qid, 2));
  EXPECT_EQ(Count("user_qun_member", "qid=" + q), 2);
  EXPECT_EQ(Count("user_qun_member", "qid=" + q + " and uid=9999"), 1);
  EXPECT_EQ(db_.Text("select msg from msgnew_1 where ownerid=" + q + " order by msgid desc limit 1"),
            "9999,3,\"10002[bob]\"");
  ASSERT_TRUE(Ask(bob, 537, 0, {}, &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_TRUE(Collect(bob, 555, 0, list).empty());

  // Delete: the owner is answered and told, the online members told.
  ASSERT_TRUE(Ask(admin, 543, 0, TestI64s({qid}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_TRUE(Notice(admin, qid, 2));
  EXPECT_TRUE(Notice(alice, qid, 2));
  EXPECT_EQ(Count("user_qun", "qid=" + q), 0);
  EXPECT_EQ(Count("user_qun_member", "qid=" + q), 0);
  EXPECT_EQ(Count("user_qun_sta_show", "qid=" + q), 0);
  EXPECT_EQ(Count("msgnew_1", "ownerid=" + q), 0);
  EXPECT_EQ(Count("user_qun", "qid=1990001000"), 1);
}

// Requests that must change nothing and answer nothing, each followed by a
// check that the session is still served.
// A create naming the caller's own group makes nothing new: the group keeps
// its name and members, its limits are set back to a new group's, and the
// answer carries its id.
TEST_F(QunDbTest, ACreateNamingTheCallersOwnGroupResetsItsLimits) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  const int64_t qid = Create(admin, "crew");
  ASSERT_GT(qid, 0);
  const std::string q = std::to_string(qid);
  ASSERT_TRUE(db_.Exec("update user_qun set limitcnt=5,limitmb=6,limittime=7 where qid=" + q));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 541, 1, TestQunRec(qid, "renamed", "", 0), &answer));
  ASSERT_EQ(answer.body.size(), kQunRec);
  EXPECT_EQ(LoadI64(answer.body.data()), qid);
  EXPECT_EQ(LoadI64(answer.body.data() + 8), 9999);
  EXPECT_EQ(db_.Text("select concat_ws('|',name,limittime,limitcnt,limitmb) from user_qun where qid=" + q),
            "crew|0|100000|100000");
  EXPECT_EQ(Count("user_qun", "1"), 2);
  EXPECT_EQ(Count("user_qun_member", "qid=" + q), 1);
}

TEST_F(QunDbTest, RefusalsChangeNothing) {
  PacketClient admin, area, alice, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .area = &area, .alice = &alice, .carol = &carol}));
  const int64_t qid = Create(admin, "crew");
  ASSERT_GT(qid, 0);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 547, 0, TestI64s({qid, 10001}), &answer));
  const std::string q = std::to_string(qid);
  const int64_t other = Create(area, "area's");
  ASSERT_GT(other, 0);

  std::vector<uint8_t> list(40, 0);
  StoreI64(list.data(), qid);
  const std::vector<uint8_t> one_id = TestI64s({qid});
  struct Case {
    const char* what;
    PacketClient* who;
    uint16_t cmd;
    uint32_t value;
    std::vector<uint8_t> body;
  } cases[] = {
      {"short group record", &admin, 541, 1, std::vector<uint8_t>(kQunRec - 1, 0)},
      {"long group record", &admin, 541, 0, std::vector<uint8_t>(kQunRec + 1, 0)},
      {"another's group changed", &area, 541, 0, TestQunRec(qid, "taken", "", 0)},
      {"another's group created again", &area, 541, 1, TestQunRec(qid, "taken", "", 0)},
      {"a group created with a user's id", &admin, 541, 1, TestQunRec(10001, "taken", "", 0)},
      {"a group created with a team group's id", &admin, 541, 1, TestQunRec(2000000005, "taken", "", 0)},
      {"system group changed", &area, 541, 0, TestQunRec(1990001000, "taken", "", 0)},
      {"another's group deleted", &area, 543, 0, one_id},
      {"short delete", &admin, 543, 0, std::vector<uint8_t>(7, 0)},
      {"members added to another's group", &area, 547, 0, TestI64s({qid, 10003})},
      {"no member named", &admin, 547, 0, one_id},
      {"members of another's group removed", &area, 549, 0, TestI64s({qid, 10001})},
      {"owner's group members added by the wrong owner", &admin, 547, 0, TestI64s({other, 10003})},
      {"outsider reads members", &carol, 545, 0, one_id},
      {"short member read", &alice, 545, 0, std::vector<uint8_t>(9, 0)},
      {"outsider reads messages", &carol, 555, 0, list},
      {"short message list", &alice, 555, 0, std::vector<uint8_t>(39, 0)},
      {"outsider sets its member record", &carol, 551, 1, MemberRec(qid, 10003, "in", 1, 0)},
      {"member sets another's record", &alice, 551, 1, MemberRec(qid, 9999, "boss", 1, 0)},
      {"short member record", &alice, 551, 1, std::vector<uint8_t>(kMemberRec - 1, 0)},
      {"short counts", &alice, 553, 0, std::vector<uint8_t>(15, 0)},
      {"short positions", &alice, 585, 0, std::vector<uint8_t>(15, 0)},
      {"short nop", &alice, 557, 0, std::vector<uint8_t>(7, 0)},
      {"short display setting", &alice, 579, 0, std::vector<uint8_t>(kShowRec - 1, 0)},
  };
  const std::string snapshot =
      "select concat((select count(*) from user_qun),'/',(select group_concat(name order by qid) from user_qun),'/',"
      "(select count(*) from user_qun_member),'/',(select group_concat(name order by qid,uid) from user_qun_member),"
      "'/',(select count(*) from msgnew_1),'/',(select count(*) from user_qun_sta_show))";
  const std::string before = db_.Text(snapshot);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Collect(*c.who, c.cmd, c.value, c.body).empty());
    EXPECT_EQ(db_.Text(snapshot), before);
  }
  // Bad positions (not numbers) change nothing either.
  ASSERT_TRUE(Ask(alice, 551, 1, MemberRec(qid, 10001, "alice", 1, 0), &answer));
  ASSERT_TRUE(alice.Send(577, 0, Position(std::nan(""), 1, 0, 0, 5)));
  ASSERT_TRUE(alice.Send(577, 0, Position(1, 2, 0, 1e300, 5)));
  ASSERT_TRUE(Ask(alice, 557, 0, one_id, &answer));
  EXPECT_EQ(db_.Int("select lastlltime from user_qun_member where qid=" + q + " and uid=10001"), 5);
  EXPECT_EQ(db_.Int("select lastalt from user_qun_member where qid=" + q + " and uid=10001"), 2147483647);
  // 585 names only the caller's groups.
  ASSERT_TRUE(Ask(carol, 585, 0, TestI64s({qid, 10001, other, 9001}), &answer));
  EXPECT_EQ(answer.value, 0u);
}

}  // namespace
