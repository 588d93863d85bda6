// End to end: users and area administrators stored in a throwaway MariaDB
// log in over loopback through the real engine and its database workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "database/commands/users/login.h"
#include "database/core/engine_db_host.h"
#include "database/core/sql_text.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/id_text.h"
#include "foundation/codec/md5.h"
#include "platform/threads/clock.h"
#include "platform/files/state_folder.h"
#include "platform/threads/thread.h"
#include "server/admin/admin_rights.h"
#include "server/engine/ds_commu.h"
#include "server/session/ds_connect.h"
#include "server/service/service_log.h"
#include "tests/support/clients/message_records.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/database/db_engine_fixture.h"
#include "tests/support/database/test_db.h"
#include "tests/support/processes/temp_dir.h"
#include "tests/support/processes/wait_for.h"

namespace {

// Takes raw bytes, so the caller lays out ids of 4 or 8 bytes itself; the resulting text goes
// straight into the list columns of area_admin.
std::string IdsText(const std::vector<uint8_t>& bytes) {
  std::string text;
  Base64UrlEncode(bytes.data(), static_cast<int>(bytes.size()), text);
  return text;
}

// Adds nothing to the fixture except the test suite name; engine_, db_, users_ and temp_ used
// below are inherited from it.
class LoginDbTest : public DbEngineFixture {};

// Runs each case on its own connection and compares the answer, the session behind it and finally
// the stored rows. The result codes separate a wrong name or password (-3), an expired account
// (-10), an id that is not the account's (-5) and a refused machine (-6).
TEST_F(LoginDbTest, UserLoginResults) {
  // Expiry is stored in wall clock seconds, so the rows are set relative to the present; alice's 0
  // stands for no expiry, as her logins succeed.
  const uint32_t now = static_cast<uint32_t>(WallSeconds());
  AddUser(10001, "alice", "PW1", 0);
  AddUser(10002, "bob", "PW2", now - 100);            // expired
  AddUser(10003, "carol", "PW3", now + 100000);       // valid until later
  // Three ids of 8 bytes fill all 24 bytes, which leaves no zero slot that the test machine could
  // take.
  uint8_t taken[24];
  StoreI64(taken, 11);
  StoreI64(taken + 8, 12);
  StoreI64(taken + 16, 13);
  std::string full;
  EncodeIdHex(taken, sizeof(taken), full);
  AddUser(10004, "dave", "PW4", 0, full);             // three other machines
  AddUser(10005, "o'hara", "PW5", 0);

  // sent_id is what the client claims, while record_id is what the answer's record must start
  // with; 0 there means that the refusal names no account.
  struct Case {
    const char* name;
    const char* password;
    int64_t sent_id;
    int32_t result;
    int32_t record_id;
  } cases[] = {
      {"alice", "PW1", 10001, 1, 10001},
      {"alice", "PW1", 10001 + 1000000000, 1, 10001},  // the id plus the client offset
      {"10003", "PW3", 10003, 1, 10003},                // digits only: by id
      {"o'hara", "PW5", 10005, 1, 10005},              // a quote stays text
      {"alice", "wrong", 10001, -3, 0},
      {"nobody", "PW1", 10001, -3, 0},
      {"x' or '1'='1", "PW1", 10001, -3, 0},
      {"bob", "PW2", 10002, -10, 0},
      {"bob", "wrong", 10002, -3, 0},                 // expiry is told only to who knows the password
      {"alice", "PW1", 10002, -5, 10001},  // the password was right: the record names the account
      {"dave", "PW4", 10004, -6, 10004},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name + std::string("/") + std::to_string(k.sent_id));
    PacketClient c;
    ReceivedPacket answer;
    // 702 is the command of the awaited answer and '6' the kind of client that logs in.
    ASSERT_TRUE(Login(c, 702, '6', k.name, k.password, k.sent_id, &answer));
    // The value arrives unsigned, so a refusal has to be cast back: 0xFFFFFFFD reads as -3.
    EXPECT_EQ(static_cast<int32_t>(answer.value), k.result);
    // Refusals carry a record of full size too, so the fixed offsets below can be read in every
    // case.
    ASSERT_EQ(answer.body.size(), kLoginUserRecSize);
    EXPECT_EQ(LoadI32(answer.body.data()), k.record_id);
    // The stored password travels only to the session it logged in.
    EXPECT_EQ(answer.body[40] != 0, k.result == 1);
    // Results -5 and -6 come after the password was accepted, so the record is filled in for them
    // as well, apart from the password at offset 40.
    if (k.record_id != 0) {
      EXPECT_EQ(LoadI32(answer.body.data() + 4), 6);
      EXPECT_STREQ(reinterpret_cast<const char*>(answer.body.data() + 60), "555");
    }
    if (k.result == 1) {
      EXPECT_EQ(LoadI32(answer.body.data() + 4), 6);
      EXPECT_EQ(answer.body[80], 3);
      EXPECT_EQ(answer.body[81], 1);
      ReceivedPacket info;
      // Read instead of ReadUntil: the 714 packet has to be the next one after a successful
      // answer, without the client asking for it.
      ASSERT_TRUE(c.Read(&info, 30000));
      EXPECT_EQ(info.cmd, 714);
      EXPECT_EQ(info.body.size(), 3700u);
      // Looks the session up by user id, so this fails as well when the login was answered but no
      // session was registered under that id.
      EXPECT_TRUE(WithSession(k.record_id, [&](DsConnect& s) {
        EXPECT_EQ(s.ConnectionType, kConnUser);
        EXPECT_EQ(s.m_Identity.user_id, k.record_id);
        EXPECT_EQ(s.m_GroupIds[0], 6);
        EXPECT_EQ(s.m_GroupIds[1], 5);
        EXPECT_EQ(s.m_GroupIds[2], 0);
      }));
    }
  }
  // The machine took a free slot of the first account and stays there.
  EXPECT_NE(db_.Text("select loginlimit from user where id=10001"), "");
  // A refused login must not write its machine into the list.
  EXPECT_EQ(db_.Text("select loginlimit from user where id=10004"), full);
  EXPECT_EQ(db_.Int("select count(*) from user"), 5);
  // A machine refused is logged as such, not as a wrong password.
  const std::string log = ReadFileText(temp_.File("service.txt"));
  // The two texts differ by the colon after "error": with it the line reports a refused machine,
  // without it a wrong name or password.
  EXPECT_NE(log.find("[dave] fail to login,error:[id="), std::string::npos) << log;
  EXPECT_EQ(log.find("[dave] fail to login,error[id="), std::string::npos) << log;
}

// The allowed machines as a console stores them (131, up to ten ids): the
// login checks the first three slots whatever the length of the list.
TEST_F(LoginDbTest, AllowedMachinesHoldForEveryStoredListLength) {
  AddUser(10001, "alice", "PW1", 0);
  // One administrator session stays open through all cases, because each case first rewrites
  // alice's list through command 131.
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  constexpr int64_t M = kDbTestMachine;  // the machine the clients log in from
  // The kind matters when several slots are free: for {11, 0, 0, 14} the phone kind takes the
  // third slot and leaves the second at 0, and for {0, 0, 13} it takes the second and leaves the
  // first.
  constexpr uint8_t kPc = 1, kPhone = '6';
  // Reads the column back as ids. Four stored ids decode to n = 32, so i runs over 0, 8, 16 and
  // 24; an empty column or a failed decode with n below 8 gives an empty list.
  auto stored = [&] {
    std::vector<int64_t> ids;
    uint8_t bytes[10 * 8 + 1] = {};
    const int n = DecodeHexSecret(db_.Text("select loginlimit from user where id=10001").c_str(), bytes,
                                  sizeof(bytes));
    for (int i = 0; i + 8 <= n; i += 8) ids.push_back(LoadI64(bytes + i));
    return ids;
  };
  // limit is the list the console sends, after the list expected in the column once the login was
  // answered; the two differ just where a free slot was taken.
  struct Case {
    std::vector<int64_t> limit;
    uint8_t kind;
    int32_t result;
    std::vector<int64_t> after;
  } cases[] = {
      {{11, 12, 13, 14}, kPhone, -6, {11, 12, 13, 14}},
      {{11, 12, 13, 14}, kPc, -6, {11, 12, 13, 14}},
      {{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, kPhone, -6, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {{11, M, 13, 14}, kPhone, 1, {11, M, 13, 14}},
      {{11, 12, M, 14, 15}, kPhone, 1, {11, 12, M, 14, 15}},
      {{M, 12, 13, 14}, kPc, 1, {M, 12, 13, 14}},
      {{11, 12, 13, M}, kPc, -6, {11, 12, 13, M}},  // only the first three slots count
      // A free slot takes the machine; the ids behind the slots stay.
      {{0, 12, 13, 14, 15}, kPc, 1, {M, 12, 13, 14, 15}},
      {{11, 0, 0, 14}, kPhone, 1, {11, 0, M, 14}},
      {{11, 12, 13}, kPhone, -6, {11, 12, 13}},
      {{0, 0, 13}, kPhone, 1, {0, M, 13}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.limit) + " kind " + std::to_string(k.kind));
    // The logins below keep using PW1, so they also depend on this edit leaving the stored
    // password alone.
    std::vector<uint8_t> body = UserRec(10001, 6, "alice", "");
    // The ids follow the fixed record as plain 8-byte values, so the length of the body tells how
    // many there are.
    for (int64_t id : k.limit) {
      uint8_t b[8];
      StoreI64(b, id);
      body.insert(body.end(), b, b + 8);
    }
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(admin, 131, 0, body, &answer));
    ASSERT_EQ(answer.value, 1u);
    // Checked before the login, so that a later difference can come from the login alone and not
    // from the way the console's list was saved.
    ASSERT_EQ(stored(), k.limit);
    PacketClient c;
    ASSERT_TRUE(Login(c, 702, k.kind, "alice", "PW1", 10001, &answer));
    EXPECT_EQ(static_cast<int32_t>(answer.value), k.result);
    EXPECT_EQ(stored(), k.after);
  }
}

// The row has a matching password, yet it is refused both by name and by its digits, with the same
// -3 as a wrong password.
TEST_F(LoginDbTest, AnAdministratorsIdIsNeverAUser) {
  AddUser(9001, "stray", "AP", 0);  // a row under an administrator's id
  for (const char* name : {"stray", "9001"}) {
    SCOPED_TRACE(name);
    PacketClient c;
    ReceivedPacket answer;
    ASSERT_TRUE(Login(c, 702, '6', name, "AP", 9001, &answer));
    EXPECT_EQ(static_cast<int32_t>(answer.value), -3);
  }
  // Counts ids that are logged in, not connections, so a refused login must leave it at 0.
  EXPECT_EQ(engine_.SessionMap.LockedCount(), 0);
}

// The client stays connected after the refusal, so its session can still be inspected.
TEST_F(LoginDbTest, RefusedLoginLeavesTheSessionAsItWas) {
  AddUser(10001, "alice", "PW1", 0);
  PacketClient c;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(c, 702, '6', "alice", "bad", 10001, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -3);
  int sessions = 0;
  // Visits connections that are not logged in as well; the counter proves that the checks inside
  // ran for exactly one session.
  engine_.ForEachSession([&](DsConnect& s) {
    ++sessions;
    EXPECT_EQ(s.ConnectionType, kConnNone);
    EXPECT_EQ(s.m_Identity.user_id, 0);
    EXPECT_EQ(s.m_Identity.session_id, 0);
  });
  EXPECT_EQ(sessions, 1);
  EXPECT_EQ(engine_.SessionMap.LockedCount(), 0);
  // Nothing secret in the service log.
  const std::string log = ReadFileText(temp_.File("service.txt"));
  EXPECT_NE(log.find("The user name and password does not match"), std::string::npos);
  // PW1 is the stored password, not the one sent, so this catches a log line that quotes the
  // database row.
  EXPECT_EQ(log.find("PW1"), std::string::npos);
}

TEST_F(LoginDbTest, GuessedPasswordsMakeTheAddressWait) {
  AddUser(10001, "alice", "PW1", 0);
  // Time moves only through Advance, so the 60 second lock is tested without waiting.
  ManualClock clock;
  LoginGuardConfig limits;
  limits.free_failures = 2;
  limits.first_lock_ms = 60000;
  engine_.m_LoginGuard.Configure(limits, &clock);
  // Every attempt opens a new connection, so the failures can add up only by source address.
  // EXPECT_TRUE is needed here because the ASSERT macros return without a value, which a lambda
  // returning int32_t cannot do.
  auto login = [&](uint32_t source, const char* password) {
    PacketClient c;
    c.source_addr = source;
    ReceivedPacket answer;
    EXPECT_TRUE(Login(c, 702, '6', "alice", password, 10001, &answer));
    return static_cast<int32_t>(answer.value);
  };
  constexpr uint32_t kGuesser = 0x7F000002, kOther = 0x7F000001;
  EXPECT_EQ(login(kGuesser, "guess1"), -3);
  EXPECT_EQ(login(kGuesser, "guess2"), -3);
  // The right password gets the same -3 as a wrong one, so the client cannot learn from the answer
  // that it guessed correctly.
  EXPECT_EQ(login(kGuesser, "PW1"), -3);  // waits: refused unchecked
  EXPECT_EQ(login(kOther, "PW1"), 1);     // another address is served
  // Moves on by exactly the length of the lock: the address has to be served again at that moment,
  // not just after it.
  clock.Advance(60000);
  EXPECT_EQ(login(kGuesser, "PW1"), 1);
  const std::string log = ReadFileText(temp_.File("service.txt"));
  size_t lines = 0;
  // Three logins were refused but two lines are expected, since the one refused during the lock is
  // not compared with the password and logs no mismatch.
  for (size_t at = log.find("does not match"); at != std::string::npos; at = log.find("does not match", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(log.find("Login locked out for 127.0.0.2: 2 failed logins, 60 s to wait"), std::string::npos);
}

TEST_F(LoginDbTest, ANameCannotForgeALogLine) {
  // Written unescaped, this name would close its bracket, start a new line and continue with what
  // looks like a genuine time stamp.
  const std::string forged = "x]\r\n[2026/01/01 00:00:00]  a[";
  PacketClient c;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(c, 702, '6', forged, "PW1", 10001, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -3);
  const std::string log = ReadFileText(temp_.File("service.txt"));
  EXPECT_EQ(log.find("\n[2026/01/01"), std::string::npos);
  // Each backslash is doubled for C++ alone; the log holds a single one. The brackets become \x5D
  // and \x5B, the line break \x0D\x0A, and the rest of the name stays readable.
  EXPECT_NE(log.find("[x\\x5D\\x0D\\x0A\\x5B2026/01/01 00:00:00\\x5D  a\\x5B] fail to login,error[id="),
            std::string::npos)
      << log;
}

TEST_F(LoginDbTest, SecondLoginReplacesTheOlderSession) {
  AddUser(10001, "alice", "PW1", 0);
  // Both clients stay open, so the replaced connection can still receive what it is told.
  PacketClient first, second;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(first, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(Login(second, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  // 704 with value 0 is how the older connection learns that it was replaced; ReadUntil skips
  // whatever was pushed to it before.
  ASSERT_TRUE(ReadUntil(first, 704, &answer));
  EXPECT_EQ(answer.value, 0u);
  // The other sessions learn that the id is online again.
  ASSERT_TRUE(ReadUntil(first, 732, &answer));
  ASSERT_GE(answer.body.size(), 8u);
  EXPECT_EQ(LoadI64(answer.body.data()), 10001);
  EXPECT_EQ(answer.body[8], 1);
  // Two connections are open but one id is logged in, so the map holds a single entry.
  EXPECT_EQ(engine_.SessionMap.LockedCount(), 1);
  int owners = 0, weighing = 0;
  engine_.ForEachSession([&](DsConnect& s) {
    if (s.m_Identity.session_id == 10001) ++owners;
    // The replaced session still weighs with the account in the budgets:
    // what it was sent counts as the account's.
    if (s.BudgetOwner() == 10001) ++weighing;
  });
  // session_id has moved to the newer connection alone, while BudgetOwner still returns the
  // account for both.
  EXPECT_EQ(owners, 1);
  EXPECT_EQ(weighing, 2);
}

// A connection that logs in again as somebody else is no longer the first
// identity: what is meant for that one stops reaching it, the identity goes
// offline, and its own later logins are reached again.
TEST_F(LoginDbTest, ALoginOverAnotherLeavesTheFirstIdentityBehind) {
  AddUser(10001, "alice", "PA", 0);
  AddUser(10002, "bob", "PB", 0);
  AddUser(10003, "carol", "PC", 0);
  // login_again performs the second login on a connection that is already alice's.
  struct Case {
    const char* what;
    std::function<void(PacketClient&)> login_again;
    int64_t now_online;  // the connection's new session id (0: none)
  } cases[] = {
      {"as another user",
       [&](PacketClient& c) {
         ReceivedPacket answer;
         // Sent by hand over the open connection, since the point is to keep the same session and
         // change who it belongs to.
         ASSERT_TRUE(c.Send(701, 0, LoginBody(c, '6', "bob", "PB", 10002)));
         ASSERT_TRUE(ReadUntil(c, 702, &answer));
         ASSERT_EQ(answer.value, 1u);
       },
       10002},
      {"as the system administrator",
       [&](PacketClient& c) {
         ReceivedPacket answer;
         // The system administrator is answered with 702, unlike an area administrator, whose
         // answer is 188; both succeed with the value 405.
         ASSERT_TRUE(c.Send(701, 0, LoginBody(c, '2', std::string(kSuperAdminName), kDbTestAdminDigest, 0)));
         ASSERT_TRUE(ReadUntil(c, 702, &answer));
         ASSERT_EQ(answer.value, 405u);
       },
       0},
      {"anonymously",
       [&](PacketClient& c) {
         // Anonymous logins have to be allowed first; the setting then stays on for the remaining
         // round.
         engine_.m_Settings.Write([](SettingsValues& v) { v.config.anonymous_allowed = 1; });
         ReceivedPacket answer;
         ASSERT_TRUE(c.Send(701, 0, LoginBody(c, '6', "", "", 0)));
         ASSERT_TRUE(ReadUntil(c, 702, &answer));
         ASSERT_EQ(answer.value, 0u);
       },
       0},
      {"as an area administrator, refused",
       [&](PacketClient& c) {
         ReceivedPacket answer;
         // Even a login that fails takes the first identity away from the connection.
         ASSERT_TRUE(c.Send(701, 0, LoginBody(c, '2', "nobody", "bad", 0)));
         ASSERT_TRUE(ReadUntil(c, 188, &answer));
         ASSERT_EQ(static_cast<int32_t>(answer.value), -3);
       },
       0},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ++round;
    PacketClient carol, c;
    ReceivedPacket answer;
    // Carol logs in before alice because she is the observer: she has to be online to hear of the
    // change, and she sends the messages later.
    ASSERT_TRUE(Login(carol, 702, '6', "carol", "PC", 10003, &answer, 300));
    ASSERT_EQ(answer.value, 1u);
    ASSERT_TRUE(Login(c, 702, '6', "alice", "PA", 10001, &answer));
    ASSERT_EQ(answer.value, 1u);
    k.login_again(c);
    // An ASSERT inside login_again leaves only that lambda, so the test has to stop here itself.
    if (::testing::Test::HasFatalFailure()) return;
    // The others hear that alice went offline.
    bool offline = false;
    // Skips other packets, including notices that somebody came online, until 732 names alice with
    // state 0. The size is checked first because the state is the ninth byte. If reading fails,
    // the loop ends with offline still false.
    for (ReceivedPacket p; !offline && carol.Read(&p, 30000);) {
      offline = p.cmd == 732 && p.body.size() >= 9 && LoadI64(p.body.data()) == 10001 && p.body[8] == 0;
    }
    EXPECT_TRUE(offline);
    DbEvent entry;
    EXPECT_FALSE(users_.host().FindOnlineUser(10001, &entry));
    // Bob is in the online list only in the round that logged in as him; in the others the
    // connection must have no entry there.
    EXPECT_EQ(users_.host().FindOnlineUser(10002, &entry), k.now_online == 10002);
    int sessions_as_alice = 0;
    engine_.ForEachSession([&](DsConnect& s) { sessions_as_alice += s.m_Identity.session_id == 10001 ? 1 : 0; });
    EXPECT_EQ(sessions_as_alice, 0);

    // A message for alice is stored for her but not pushed to the connection.
    const std::string text = "for alice " + std::to_string(round);
    ASSERT_TRUE(Ask(carol, 31, 0, SendBody(10001, text, round), &answer));
    ASSERT_EQ(answer.value, 1u);
    // Request 3 is answered by 4, which serves as an end mark: a message pushed to this connection
    // would show up as 24 while reading up to it.
    ASSERT_TRUE(c.Send(3, 0));
    for (ReceivedPacket p; c.Read(&p, 30000) && p.cmd != 4;) EXPECT_NE(p.cmd, 24);
    EXPECT_EQ(db_.Int("select count(*) from msgnew where ownerid=10001 and readflag=0 and msg='" + text + "'"), 1);

    // Alice's own login is reached again.
    PacketClient alice;
    // Alice logs in while the other connection is still open, so the message must find her new
    // session and not the one she had before.
    ASSERT_TRUE(Login(alice, 702, '6', "alice", "PA", 10001, &answer));
    ASSERT_EQ(answer.value, 1u);
    ASSERT_TRUE(Ask(carol, 31, 0, SendBody(10001, "again", 100 + round), &answer));
    ASSERT_TRUE(ReadUntil(alice, 24, &answer));
    // Nothing of alice's is left behind when the connection closes.
    c.Close();
    // The close is handled in the background, hence the wait. Alice must still be online
    // afterwards: closing the connection that was once hers must not remove her new entry.
    ASSERT_TRUE(WaitFor([&] { return !users_.host().FindOnlineUser(10002, &entry); }));
    ASSERT_TRUE(users_.host().FindOnlineUser(10001, &entry));
    alice.Close();
    carol.Close();
    // The next round logs in the same accounts, so it has to start with no id left in the map.
    ASSERT_TRUE(WaitFor([&] { return engine_.SessionMap.LockedCount() == 0; }));
  }
}

// Changes the password over the user's own session, then proves it by a fresh login. The quote in
// the new password also checks that it is stored as text and does not break the statement.
TEST_F(LoginDbTest, UserChangesItsOwnPassword) {
  AddUser(10001, "alice", "PW1", 0);
  AddUser(10002, "bob", "PW2", 0);
  PacketClient c;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(c, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  // The request is a fixed field of 16 bytes padded with zeros, so this first body carries an
  // empty text.
  std::vector<uint8_t> body(16, 0);
  // An empty text is neither taken nor answered.
  EXPECT_TRUE(Collect(c, 717, 0, body).empty());
  EXPECT_EQ(db_.Text("select passwd from user where id=10001"), "PW1");
  memcpy(body.data(), "NEW'PW", 6);
  ASSERT_TRUE(c.Send(717, 0, body));
  ASSERT_TRUE(ReadUntil(c, 718, &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(db_.Text("select passwd from user where id=10001"), "NEW'PW");
  // Bob's row shows that the update is limited to the account of the session.
  EXPECT_EQ(db_.Text("select passwd from user where id=10002"), "PW2");
  PacketClient again;
  ASSERT_TRUE(Login(again, 702, '6', "alice", "NEW'PW", 10001, &answer));
  EXPECT_EQ(answer.value, 1u);
  EXPECT_EQ(ReadFileText(temp_.File("service.txt")).find("NEW'PW"), std::string::npos);
}

TEST_F(LoginDbTest, AreaAdministratorLogin) {
  // allowed and elsewhere each hold two 8-byte places. The list of zeros lets area1 in from the
  // test machine, while 42 followed by a zero refuses area2 with -1: an empty place next to a
  // filled one does not open the account.
  std::vector<uint8_t> groups(8), folders(8), allowed(16, 0), elsewhere(16, 0);
  StoreI32(groups.data(), 5);
  StoreI32(groups.data() + 4, 6);
  StoreI64(folders.data(), 77);
  StoreI64(elsewhere.data(), 42);  // another machine only
  ASSERT_TRUE(db_.Exec("insert into area_admin values (9001,'area1','AP1','" + IdsText(allowed) + "','" +
                       IdsText(groups) + "','" + IdsText(folders) + "','',7)"));
  ASSERT_TRUE(db_.Exec("insert into area_admin values (9002,'area2','AP2','" + IdsText(elsewhere) +
                       "','','','',1)"));
  struct Case {
    const char* name;
    const char* password;
    int32_t result;
  } cases[] = {
      {"area1", "AP1", 405},
      {"area1", "bad", -3},
      {"nobody", "AP1", -3},
      {"area2", "AP2", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketClient c;
    ReceivedPacket answer;
    // Area administrators are answered with 188 in place of 702, and no id is sent.
    ASSERT_TRUE(Login(c, 188, '2', k.name, k.password, 0, &answer));
    EXPECT_EQ(static_cast<int32_t>(answer.value), k.result);
    ASSERT_EQ(answer.body.size(), kAreaAdminRecSize);
    if (k.result != 405) {
      // A refused login still gets a record of full size, but every byte of it must be zero.
      EXPECT_TRUE(std::all_of(answer.body.begin(), answer.body.end(), [](uint8_t b) { return b == 0; }));
      continue;
    }
    EXPECT_EQ(LoadI32(answer.body.data()), 9001);
    EXPECT_STREQ(reinterpret_cast<const char*>(answer.body.data() + 4), "area1");
    EXPECT_EQ(LoadI32(answer.body.data() + 216), 1);
    // The number of groups stands behind the list: 224 holds the second group, 6, and 620 the
    // count of 2. The folders follow in the same way, with 77 at 624 and their count of 1 at 1424.
    EXPECT_EQ(LoadI32(answer.body.data() + 620), 2);
    EXPECT_EQ(LoadI32(answer.body.data() + 224), 6);
    EXPECT_EQ(LoadI32(answer.body.data() + 1424), 1);
    EXPECT_EQ(LoadI64(answer.body.data() + 624), 77);
    EXPECT_EQ(LoadI32(answer.body.data() + 2228), 0);
    EXPECT_EQ(LoadI64(answer.body.data() + 2232), 7);
    EXPECT_TRUE(WithSession(9001, [&](DsConnect& s) {
      EXPECT_EQ(s.ConnectionType, kConnAdmin);
      EXPECT_EQ(s.m_Identity.user_id, 9001);
      // The session keeps the same bytes the client received, so both sides work from one record.
      EXPECT_EQ(s.m_AreaAdminRec, answer.body);
    }));
  }
}

TEST_F(LoginDbTest, SimultaneousLoginsOfOneUserLeaveOneSession) {
  AddUser(10001, "alice", "PW1", 0);
  // How the two logins interleave differs from run to run, so many rounds are needed to meet the
  // unfavourable orders.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    PacketClient a, b;
    // Both connections are set up completely beforehand, so that the two requests can follow each
    // other without a pause.
    ASSERT_TRUE(a.Connect(engine_.ListenPort()) && a.ReadGreeting());
    ASSERT_TRUE(b.Connect(engine_.ListenPort()) && b.ReadGreeting());
    // Both requests are on the wire before either is answered.
    ASSERT_TRUE(a.Send(701, 0, LoginBody(a, '6', "alice", "PW1", 10001)));
    ASSERT_TRUE(b.Send(701, 0, LoginBody(b, '6', "alice", "PW1", 10001)));
    ReceivedPacket answer_a, answer_b;
    ASSERT_TRUE(ReadUntil(a, 702, &answer_a));
    ASSERT_TRUE(ReadUntil(b, 702, &answer_b));
    // Both logins are answered with success, even though one of the sessions loses the account to
    // the other.
    ASSERT_EQ(answer_a.value, 1u);
    ASSERT_EQ(answer_b.value, 1u);
    // The one that lost is told so.
    ASSERT_TRUE(WaitFor([&] {
      int owners = 0;
      engine_.ForEachSession([&](DsConnect& s) { owners += s.m_Identity.session_id == 10001; });
      return owners == 1;
    }));
    // The socket of the surviving session is compared with the online entry: if they named
    // different connections, what is meant for the user would go to the one that lost.
    int owner_fd = 0;
    engine_.ForEachSession([&](DsConnect& s) {
      if (s.m_Identity.session_id == 10001) owner_fd = s.m_hSocket;
    });
    DbEvent entry;
    ASSERT_TRUE(users_.host().FindOnlineUser(10001, &entry));
    EXPECT_EQ(entry.fd, owner_fd);
    EXPECT_EQ(engine_.SessionMap.LockedCount(), 1);
    a.Close();
    b.Close();
    ASSERT_TRUE(WaitFor([&] { return engine_.SessionMap.LockedCount() == 0; }));
  }
}

TEST_F(LoginDbTest, LoginPassesLocationSettingsAndPrunesOldTrack) {
  const uint32_t now = static_cast<uint32_t>(WallSeconds());
  AddUser(10001, "alice", "PW1", 0);
  AddUser(10002, "bob", "PW2", 0);
  AddUser(10003, "carol", "PW3", 0);
  // alice keeps 2 days of track, asks for positions on 3 days, every 60 s.
  ASSERT_TRUE(db_.Exec("insert into user_sta_set values (10001,3,60,2,0,0,0,0,0,0,0,0,0,0,0),"
                       "(10002,5,30,0,0,0,0,0,0,0,0,0,0,0,0)"));
  // The old point is 259200 seconds old, beyond alice's 2 days of 172800 seconds; the new one is
  // an hour old and stays within them.
  const std::string old_point = std::to_string(now - 3 * 86400), new_point = std::to_string(now - 3600);
  // Bob gets no points, which is why his case expects none left and a last position time of 0.
  for (int id : {10001, 10003}) {
    ASSERT_TRUE(db_.Exec("insert into user_sta values (" + std::to_string(id) + "," + old_point + ",1,2,0,0,0,0),(" +
                         std::to_string(id) + "," + new_point + ",1,2,0,0,0,0)"));
  }
  // bob reports through a bound device: the client is not asked for positions.
  ASSERT_TRUE(db_.Exec("insert into user_dev_bind values (777,10002,'dev',0,0)"));
  // Synchronisation values: alice's for any machine, carol's for another one.
  auto detail = [](int64_t machine) {
    std::vector<uint8_t> rec(184, 0);
    StoreI32(rec.data() + 36, 15);
    StoreU32(rec.data() + 40, 123456);
    StoreI64(rec.data() + 44, machine);
    std::string text;
    Base64UrlEncode(rec.data(), static_cast<int>(rec.size()), text);
    return text;
  };
  ASSERT_TRUE(db_.Exec("insert into user_detail values (10001,'" + detail(0) + "',''),(10003,'" + detail(99) + "','')"));

  // getday, interval and the two sync values are what the 714 packet must contain; points_left is
  // the number of track rows after the login.
  struct Case {
    const char* name;
    const char* password;
    int id;
    uint8_t getday;
    int32_t interval;
    int32_t sync_minute;
    uint32_t sync_time;
    int64_t points_left;
  } cases[] = {
      {"alice", "PW1", 10001, 3, 60, 15, 123456, 1},  // the 3-day-old point goes
      {"bob", "PW2", 10002, 0, 30, 0, 0, 0},
      {"carol", "PW3", 10003, 0, 0, 0, 0, 2},         // no settings row: the track is kept
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PacketClient c;
    ReceivedPacket answer, info;
    ASSERT_TRUE(Login(c, 702, '6', k.name, k.password, k.id, &answer));
    ASSERT_EQ(answer.value, 1u);
    ASSERT_TRUE(ReadUntil(c, 714, &info));
    ASSERT_EQ(info.body.size(), 3700u);
    EXPECT_EQ(info.body[2581], k.getday);
    EXPECT_EQ(LoadI32(info.body.data() + 2600), k.interval);
    // This is the time of the newest stored point: carol keeps both of hers and is still told the
    // one from an hour ago.
    EXPECT_EQ(LoadI32(info.body.data() + 2604), k.points_left > 0 ? static_cast<int32_t>(now - 3600) : 0);
    EXPECT_EQ(LoadI32(info.body.data() + 3660), k.sync_minute);
    EXPECT_EQ(LoadU32(info.body.data() + 3664), k.sync_time);
    // Counted without a wait, so the test relies on old points being gone by the time the 714
    // packet has arrived.
    EXPECT_EQ(db_.Int("select count(*) from user_sta where id=" + std::to_string(k.id)), k.points_left);
  }
}

// The same connection first becomes alice and then fails as an area administrator; it must stay
// open but belong to nobody.
TEST_F(LoginDbTest, RefusedAreaLoginOnALoggedInSessionDropsItsIdentity) {
  AddUser(10001, "alice", "PW1", 0);
  PacketClient c;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(c, 702, '6', "alice", "PW1", 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(c.Send(701, 0, LoginBody(c, '2', "nobody", "bad", 0)));
  ASSERT_TRUE(ReadUntil(c, 188, &answer));
  EXPECT_EQ(static_cast<int32_t>(answer.value), -3);
  int sessions = 0;
  engine_.ForEachSession([&](DsConnect& s) {
    ++sessions;
    EXPECT_EQ(s.m_Identity.user_id, 0);
    // The refused login must not leave an administrator record on the session either.
    EXPECT_TRUE(s.m_AreaAdminRec.empty());
  });
  EXPECT_EQ(sessions, 1);
}

}  // namespace
