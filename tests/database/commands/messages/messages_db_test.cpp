// End to end: messages between logged-in users, to the consoles and to a
// chat group, through the packet client on the throwaway MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/clients/message_records.h"
#include "tests/support/database/db_engine_fixture.h"

namespace {

// Sends messages as one user, then checks the places where a send can show: the answer 32 to the
// sender, the packet that reaches a receiver, and the row in msgnew or msgnew_1. Send serves
// requests that should be answered, and Collect serves those that may bring no answer or several.
// ParseItem turns the bodies of 24 and 730 into an Item, so pushed, listed and conversation
// records are checked the same way. A packet waits on its connection until something reads it, so
// the order of sends, reads and fences within a test matters.
constexpr uint16_t kVersion = 300;
// Serves both as the receiver id of a send and as the ownerid of the rows stored for the group.
constexpr int64_t kGroup = 1990000005;

struct Item {
  int64_t id, other, ext_id;
  uint32_t time;
  std::string text;
  int32_t ext_length;
  // The sense of direction depends on the request: in the lists answered to 23 a sent message has
  // 1, while in a conversation (730) the asker's own message has 0 and the other side's has 1.
  uint8_t ext_type, complete, read, direction;
  std::vector<uint8_t> ext;
};

// A record is a 56-byte head, then the text, then the extension. A body shorter than the head
// gives a zeroed Item, which then fails the caller's comparisons.
Item ParseItem(const std::vector<uint8_t>& b) {
  Item m{};
  if (b.size() < 56) return m;
  m.id = LoadI64(b.data());
  m.other = LoadI64(b.data() + 8);
  m.ext_id = LoadI64(b.data() + 16);
  m.time = LoadU32(b.data() + 24);
  const int32_t text = LoadI32(b.data() + 28);
  m.ext_length = LoadI32(b.data() + 32);
  m.ext_type = b[42];
  m.complete = b[43];
  m.read = b[45];
  m.direction = b[47];
  m.text.assign(reinterpret_cast<const char*>(b.data() + 56), static_cast<size_t>(text));
  // The extension is whatever follows the text, not ext_length bytes: "small" with three extension
  // bytes ends its text at 61 and leaves 61 to 63. When the extension is held back, ext is empty
  // although ext_length still tells its size.
  m.ext.assign(b.begin() + 56 + text, b.end());
  return m;
}

class MessagesDbTest : public DbEngineFixture {
 protected:
  void SetUp() override {
    DbEngineFixture::SetUp();
    AddUser(10001, "alice", "PA", 0);
    AddUser(10002, "bob", "PB", 0);
    AddUser(10003, "carol", "PC", 0);
  }
  bool LoginUser(PacketClient& c, const std::string& name, const std::string& password, int64_t id,
                 uint16_t version = kVersion) {
    ReceivedPacket answer;
    // A login counts only with answer value 1; an answer that refuses the user makes this false as
    // well.
    return Login(c, 702, '6', name, password, id, &answer, version) && answer.value == 1;
  }
  // Sends and reads the answer 32; its value.
  static int32_t Send(PacketClient& c, const std::vector<uint8_t>& body, int64_t* id = nullptr) {
    ReceivedPacket answer;
    // -99 stands for "no answer read", so a comparison with 1 fails with a value that tells this
    // case apart.
    if (!Ask(c, 31, 0, body, &answer)) return -99;
    // The 28-byte answer holds the receiver at 0, the sender's local id at 8 and the stored
    // message's id at 16. With another size *id keeps its old value.
    if (id != nullptr && answer.body.size() == 28) *id = LoadI64(answer.body.data() + 16);
    return static_cast<int32_t>(answer.value);
  }
  // Sends a request that answers with cmd packets only, then a comment
  // template list: what arrives of cmd before that list's answer.
  static std::vector<std::vector<uint8_t>> Collect(PacketClient& c, uint16_t cmd, uint16_t answer_cmd, uint32_t value,
                                                   const std::vector<uint8_t>& body) {
    std::vector<std::vector<uint8_t>> out;
    EXPECT_TRUE(c.Send(cmd, value, body));
    // The fence relies on the server answering one connection's requests in order: once 470
    // arrives, whatever the first request had to say has been read. An empty result therefore
    // means silence, without waiting for a timeout.
    EXPECT_TRUE(c.Send(469, 0, {}));
    ReceivedPacket p;
    while (c.Read(&p, 30000) && p.cmd != 470) {
      // Packets of other commands are dropped here, so a push that a test still needs must be read
      // before Collect runs on that connection.
      if (p.cmd == answer_cmd) out.push_back(p.body);
    }
    // The loop also ends when a read fails; this check keeps a lost connection from passing as
    // "nothing was answered".
    EXPECT_EQ(p.cmd, 470);
    return out;
  }
};

TEST_F(MessagesDbTest, OnlineReceiverNowOfflineAtLoginAndSelfAsRead) {
  PacketClient alice, bob;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  ASSERT_TRUE(LoginUser(bob, "bob", "PB", 10002));

  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice, 31, 0, SendBody(10002, "hello bob", 77), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_EQ(answer.body.size(), 28u);
  EXPECT_EQ(LoadI64(answer.body.data()), 10002);
  EXPECT_EQ(LoadI64(answer.body.data() + 8), 77);
  const int64_t first = LoadI64(answer.body.data() + 16);
  EXPECT_GT(first, 0);
  ReceivedPacket pushed;
  ASSERT_TRUE(ReadUntil(bob, 24, &pushed));
  Item m = ParseItem(pushed.body);
  // The receiver sees the same id that the sender's answer carried, which is what lets bob mark
  // this message by id further down.
  EXPECT_EQ(m.id, first);
  EXPECT_EQ(m.other, 10001);
  EXPECT_EQ(m.ext_id, 0);
  EXPECT_EQ(m.text, "hello bob");
  EXPECT_EQ(m.complete, 1);

  // Carol is offline: she reads it at her next login.
  EXPECT_EQ(Send(alice, SendBody(10003, "for later", 78)), 1);
  EXPECT_EQ(Send(alice, SendBody(10001, "note to self", 79)), 1);
  // A message to oneself is stored as already read, so it turns up in Alice's read list below.
  EXPECT_EQ(db_.Int("select readflag from msgnew where ownerid=10001 and senderid=10001"), 1);
  PacketClient carol;
  ASSERT_TRUE(LoginUser(carol, "carol", "PC", 10003));
  auto items = Collect(carol, 23, 24, 0, {});
  ASSERT_EQ(items.size(), 1u);
  m = ParseItem(items[0]);
  EXPECT_EQ(m.text, "for later");
  EXPECT_EQ(m.other, 10001);
  EXPECT_EQ(m.read, 0);

  // Alice's lists: her note in the read list and in the sent list, then
  // the two others she sent (newest first).
  items = Collect(alice, 23, 24, 0, {});
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& b : items) seen.emplace_back(ParseItem(b).text, ParseItem(b).direction);
  // Three messages give four records, because the note to self is listed once as received and once
  // as sent.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("note to self"), 0));
  std::vector<std::string> sent;
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(seen[i].second, 1);
    sent.push_back(seen[i].first);
  }
  // Sorting leaves the order among the sent records out of the check; only the place of the
  // received note before them is fixed.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"for later", "hello bob", "note to self"}));

  // Read marks: only the receiver marks its own message.
  ASSERT_TRUE(bob.Send(723, 0, [&] { std::vector<uint8_t> b(8); StoreI64(b.data(), first); return b; }()));
  // Bob now names a message owned by carol. Its flag must stay 0, which also shows that carol's
  // own listing with 23 did not mark it as read.
  const int64_t carols = db_.Int("select msgid from msgnew where ownerid=10003");
  ASSERT_TRUE(bob.Send(723, 0, [&] { std::vector<uint8_t> b(8); StoreI64(b.data(), carols); return b; }()));
  Collect(bob, 23, 24, 0, {});  // a fence: the marks are done
  EXPECT_EQ(db_.Int("select readflag from msgnew where msgid=" + std::to_string(first)), 1);
  EXPECT_EQ(db_.Int("select readflag from msgnew where msgid=" + std::to_string(carols)), 0);
}

TEST_F(MessagesDbTest, LongExtensionIsFetchedApartByTheReceiverOnly) {
  PacketClient alice, bob, carol;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  ASSERT_TRUE(LoginUser(bob, "bob", "PB", 10002));
  ASSERT_TRUE(LoginUser(carol, "carol", "PC", 10003));
  std::vector<uint8_t> ext(200);
  for (size_t i = 0; i < ext.size(); ++i) ext[i] = static_cast<uint8_t>(i);
  int64_t id = 0;
  // With 4000 bytes of text and 200 of extension the push leaves the extension out: complete is 0
  // and ext_id gives the id to fetch it by. The short message below, 5 and 3 bytes, arrives whole.
  ASSERT_EQ(Send(alice, SendBody(10002, std::string(4000, 'x'), 5, 7, ext), &id), 1);
  ReceivedPacket pushed;
  ASSERT_TRUE(ReadUntil(bob, 24, &pushed));
  Item m = ParseItem(pushed.body);
  EXPECT_EQ(m.complete, 0);
  EXPECT_EQ(m.ext_id, id);
  EXPECT_EQ(m.ext_length, 200);
  EXPECT_TRUE(m.ext.empty());

  // The fetch names the message id at 0, a number at 8 that comes back as the answer's value, and
  // at 16 the extension's exact length.
  std::vector<uint8_t> ask(32, 0);
  StoreI64(ask.data(), id);
  StoreI32(ask.data() + 8, 42);
  StoreI32(ask.data() + 16, 200);
  ReceivedPacket got;
  ASSERT_TRUE(Ask(bob, 263, 0, ask, &got));
  EXPECT_EQ(got.value, 42u);
  // A 32-byte head and the 200 extension bytes.
  ASSERT_EQ(got.body.size(), 232u);
  EXPECT_EQ(std::vector<uint8_t>(got.body.begin() + 32, got.body.end()), ext);
  // Someone else, or a wrong length, gets nothing.
  EXPECT_TRUE(Collect(carol, 263, 264, 0, ask).empty());
  // The same request from bob was served with 200, so the length alone makes the difference here.
  StoreI32(ask.data() + 16, 199);
  EXPECT_TRUE(Collect(bob, 263, 264, 0, ask).empty());

  // A short message carries its extension.
  ASSERT_EQ(Send(alice, SendBody(10002, "small", 6, 7, {1, 2, 3}), &id), 1);
  ASSERT_TRUE(ReadUntil(bob, 24, &pushed));
  m = ParseItem(pushed.body);
  EXPECT_EQ(m.complete, 1);
  EXPECT_EQ(m.ext, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(MessagesDbTest, ConsolesGetMessagesAndCountUnread) {
  PacketClient admin, alice, bob;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  ASSERT_TRUE(LoginUser(bob, "bob", "PB", 10002));
  ASSERT_EQ(Send(alice, SendBody(9999, "help", 31)), 1);
  ReceivedPacket pushed;
  ASSERT_TRUE(ReadUntil(admin, 24, &pushed));
  EXPECT_EQ(ParseItem(pushed.body).id, 31);  // the sender's local id
  EXPECT_EQ(ParseItem(pushed.body).text, "help");
  ASSERT_EQ(Send(alice, SendBody(9999, "again", 32)), 1);
  ASSERT_EQ(Send(bob, SendBody(9999, "me too", 33)), 1);

  auto counts = [&] {
    ReceivedPacket a;
    EXPECT_TRUE(Ask(admin, 165, 0, {}, &a));
    std::map<int64_t, int32_t> out;
    // Each record takes 32 bytes, with the sender's id at 0 and the unread count at 8.
    for (size_t at = 0; at + 32 <= a.body.size(); at += 32) out[LoadI64(a.body.data() + at)] = LoadI32(a.body.data() + at + 8);
    // The map merges equal keys, so this check also fails if a sender is listed twice.
    EXPECT_EQ(out.size(), a.value);
    return out;
  };
  EXPECT_EQ(counts(), (std::map<int64_t, int32_t>{{10001, 2}, {10002, 1}}));
  // This request takes the sender as a 4-byte number, unlike the 8-byte ids in the other bodies.
  std::vector<uint8_t> sender(4);
  StoreI32(sender.data(), 10001);
  ASSERT_TRUE(admin.Send(167, 0, sender));
  // A sender whose messages are read leaves the list altogether instead of staying with a count of
  // 0. The count request follows 167 on the same connection, so it also serves as its fence.
  EXPECT_EQ(counts(), (std::map<int64_t, int32_t>{{10002, 1}}));
}

TEST_F(MessagesDbTest, ChatGroupTakesMembersOnly) {
  // The group is written straight into the tables, so the test needs no group commands. The
  // consoles' id 9999 is made a member like alice and bob; carol is left out.
  ASSERT_TRUE(db_.Exec("insert into user_qun(qid,ownerid,ctime,name,limittime,limitcnt,limitmb,usercnt,share_flag,"
                       "init_flag,table_idx,lstime,usebytes,bulletin) values(" + std::to_string(kGroup) +
                       ",10001,0,'team',0,0,0,2,0,0,0,0,0,'')"));
  for (int uid : {10001, 10002, 9999}) {
    ASSERT_TRUE(db_.Exec("insert into user_qun_member(qid,uid,name,ctime,sta_flag,msg_flag,pic_flag,lstime,lastlltime,"
                         "lastlldiff,lastlat,lastlng,lastalt,lldev,showflag,showalpha,lineclr,circleclr) values(" +
                         std::to_string(kGroup) + "," + std::to_string(uid) + ",'m',0,0,0,0,0,0,0,0,0,0,0,0,0,0,0)"));
  }
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  ASSERT_TRUE(LoginUser(bob, "bob", "PB", 10002));
  ASSERT_TRUE(LoginUser(carol, "carol", "PC", 10003));
  int64_t id = 0;
  ASSERT_EQ(Send(alice, SendBody(kGroup, "to the team", 1), &id), 1);
  EXPECT_GT(id, 100000000);
  EXPECT_EQ(db_.Int("select count(*) from msgnew_1 where ownerid=" + std::to_string(kGroup)), 1);
  // Group messages are kept apart from those between users: the row is in msgnew_1 and msgnew
  // stays empty.
  EXPECT_EQ(db_.Int("select count(*) from msgnew"), 0);
  for (PacketClient* member : {&bob, &admin}) {
    ReceivedPacket news;
    ASSERT_TRUE(ReadUntil(*member, 554, &news));
    EXPECT_EQ(static_cast<int32_t>(news.value), -1);
    // Members get a 16-byte notice that names the group, not a message record; the 11-byte text
    // could not fit beside the 8-byte id.
    ASSERT_EQ(news.body.size(), 16u);
    EXPECT_EQ(LoadI64(news.body.data()), kGroup);
  }
  // A non-member's message is neither stored nor answered.
  EXPECT_TRUE(Collect(carol, 31, 32, 0, SendBody(kGroup, "let me in", 2)).empty());
  EXPECT_EQ(db_.Int("select count(*) from msgnew_1 where ownerid=" + std::to_string(kGroup)), 1);
  // A non-member does not read the group's extensions either.
  ASSERT_EQ(Send(alice, SendBody(kGroup, "with ext", 3, 7, {9, 9}), &id), 1);
  std::vector<uint8_t> ask(32, 0);
  StoreI64(ask.data(), id);
  StoreI32(ask.data() + 16, 2);
  // The fetch of a message between users leaves this field 0; for one stored in msgnew_1 it is 1.
  StoreI32(ask.data() + 28, 1);
  EXPECT_TRUE(Collect(carol, 263, 264, 0, ask).empty());
  // Bob sends the very bytes that carol sent, which shows that her request failed for lack of
  // membership and not for its form.
  EXPECT_EQ(Collect(bob, 263, 264, 0, ask).size(), 1u);
}

TEST_F(MessagesDbTest, MalformedSendsAreNotAnsweredAndStoreNothing) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  std::vector<uint8_t> too_long = SendBody(10002, "x", 1);
  // The text length is a 16-bit number at 10 in the send body, and the extension length a 32-bit
  // one at 12. The cases patch these and leave the rest of the body well formed.
  StoreU16(too_long.data() + 10, 4096);
  std::vector<uint8_t> past_body = SendBody(10002, "abc", 1);
  StoreU16(past_body.data() + 10, 30);  // declares more text than it holds
  std::vector<uint8_t> huge_ext = SendBody(10002, "abc", 1, 7, {1});
  // Declares 268,435,456 bytes of extension where one is held.
  StoreU32(huge_ext.data() + 12, 0x10000000);
  const std::vector<uint8_t> cases[] = {{}, std::vector<uint8_t>(23, 0), too_long, past_body, huge_ext};
  // The cases share one session, so each fence also proves that the bad body before it did not end
  // the connection.
  for (const auto& body : cases) {
    SCOPED_TRACE(body.size());
    EXPECT_TRUE(Collect(alice, 31, 32, 0, body).empty());
  }
  EXPECT_EQ(db_.Int("select count(*) from msgnew"), 0);
  // A message the database cannot store is not answered either.
  ASSERT_TRUE(db_.Exec("rename table msgnew to msgnew_away"));
  EXPECT_TRUE(Collect(alice, 31, 32, 0, SendBody(10002, "lost", 1)).empty());
  ASSERT_TRUE(db_.Exec("rename table msgnew_away to msgnew"));
  EXPECT_EQ(Send(alice, SendBody(10002, "fine", 1)), 1);
}

TEST_F(MessagesDbTest, OlderClientsSendObjectRecords) {
  PacketClient old;
  ASSERT_TRUE(LoginUser(old, "alice", "PA", 10001, 10));
  // The type comes before the length here, but after it in a list entry. Bob never logs in, so the
  // results are checked in the stored rows.
  auto body = [](uint8_t type, const std::vector<uint8_t>& record) {
    std::vector<uint8_t> b;
    ByteWriter w(&b);
    w.I64(10002);
    w.U8(type);
    w.Zeros(3);
    w.I32(static_cast<int32_t>(record.size()));
    w.Bytes(record);
    w.I64(9);
    return b;
  };
  auto entry = [](int32_t type, const std::string& bytes) {
    std::vector<uint8_t> b;
    ByteWriter w(&b);
    w.I32(static_cast<int32_t>(bytes.size()));
    w.I32(type);
    w.Bytes(bytes.data(), bytes.size());
    return b;
  };
  ASSERT_EQ(Send(old, body(6, {'h', 'i'})), 1);
  // Type 100 holds a list of entries, each with an 8-byte head. The text entry becomes the
  // message's text and the other entries become its extension.
  std::vector<uint8_t> list = entry(6, "text");
  for (const auto& e : {entry(7, "sign"), entry(8, "track")}) list.insert(list.end(), e.begin(), e.end());
  ASSERT_EQ(Send(old, body(100, list)), 1);
  std::vector<uint8_t> one = entry(6, "t2");
  const auto sign = entry(7, "sgn");
  one.insert(one.end(), sign.begin(), sign.end());
  ASSERT_EQ(Send(old, body(100, one)), 1);
  ASSERT_EQ(Send(old, body(7, {'s'})), 1);
  struct Row {
    std::string msg;
    int exttype;
    int extsize;
  } expected[] = {{"hi", 0, 0}, {"text", 100, 8 + 4 + 8 + 5}, {"t2", 7, 3}, {"", 7, 1}};
  int i = 0;
  for (const Row& r : expected) {
    SCOPED_TRACE(i);
    // Rows are matched to the expected ones by send order. The index advances here, once per row,
    // and the three queries below share the clause.
    const std::string where = " from msgnew order by msgid limit " + std::to_string(i++) + ",1";
    EXPECT_EQ(db_.Int("select msg='" + r.msg + "'" + where), 1);
    EXPECT_EQ(db_.Int("select exttype" + where), r.exttype);
    EXPECT_EQ(db_.Int("select extsize" + where), r.extsize);
  }
}

TEST_F(MessagesDbTest, ConversationIsCappedAtOneHundredOldestFirst) {
  for (int i = 1; i <= 120; ++i) {
    // Even numbers are from alice and odd ones from bob, so the two newest rows, m120 and m119,
    // cover both directions.
    const bool from_alice = i % 2 == 0;
    ASSERT_TRUE(db_.Exec(std::string("insert into msgnew(ownerid,senderid,type,time,msg,exttype,extsize,extzip,"
                                     "extorgsize,msgver,readflag) values(") +
                         (from_alice ? "10002,10001" : "10001,10002") + ",6," + std::to_string(1000 + i) + ",'m" +
                         std::to_string(i) + "',0,0,0,0,300,0)"));
  }
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  for (int32_t count : {0, 500, 5}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> ask(56, 0);
    StoreI64(ask.data(), 10002);
    // The request's time 1000 lies before the rows' times, which run from 1001 to 1120, so the
    // count decides how many come back.
    StoreU32(ask.data() + 8, 1000);
    StoreI32(ask.data() + 12, count);
    auto items = Collect(alice, 729, 730, 0, ask);
    // A count of 0 and one above the cap both give 100 of the 120 rows; 5 is taken as it is.
    const size_t n = count == 5 ? 5 : 100;
    ASSERT_EQ(items.size(), n);
    const Item last = ParseItem(items.back());
    // The list ends with the newest row for each count, so what the limit cuts off is older
    // messages.
    EXPECT_EQ(last.text, "m120");
    EXPECT_EQ(last.direction, 0);  // alice sent it
    EXPECT_EQ(last.other, 10002);
    const Item before = ParseItem(items[n - 2]);
    EXPECT_EQ(before.text, "m119");
    EXPECT_EQ(before.direction, 1);
    // The other party is bob in both directions, whether he received the message or sent it.
    EXPECT_EQ(before.other, 10002);
  }
}

}  // namespace
