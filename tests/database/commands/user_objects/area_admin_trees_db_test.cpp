// End to end: an area administrator reaches the object trees, totals and
// attachment lists of only the users of its groups, even where an owner
// shares with every user, whether it asks as itself or acts for one of its
// users, and even after its groups narrow while it holds a verdict on a tree
// now outside them. Users inside its groups, and the system administrator,
// are served as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/commands/attachments/atta.h"
#include "foundation/codec/bytes.h"
#include "server/admin/admin_rights.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/database/obj_tree_fixture.h"

namespace {

constexpr int64_t kAreaAdminId = 9001;
constexpr int64_t kReadRight = 0x4, kWriteRight = 0x8;
constexpr int32_t kEveryRight = 0x0d;  // read, write and delete
// Attachments every owner holds in his list, and one a friend adds to it.
constexpr int64_t kHeldAtta = 7001, kAddedAtta = 7002;
constexpr size_t kAttaEntrySize = 136;

// A 365 entry of attachment oid for owner's list.
std::vector<uint8_t> AttaEntry(int64_t oid, int64_t owner) {
  std::vector<uint8_t> e(kAttaEntrySize, 0);
  StoreI64(e.data(), oid);
  StoreI32(e.data() + 12, 4);
  StoreI64(e.data() + 16, owner);
  memcpy(e.data() + 26, "note", 4);
  memcpy(e.data() + 126, "txt", 3);
  return e;
}

// Group 7 "other" beside 6: alice and carol in 6, bob in 7. Each user
// shares a folder "<name>'s" holding one sign with every user, and his
// attachment list too. The area administrator 9001 is over group 6.
class AreaAdminTreesDbTest : public ObjTreeFixture {
 protected:
  struct Owner {
    int64_t id = 0, folder = 0, sign = 0;
    bool inside = false;  // in the area administrator's groups
  };

  void SetUp() override {
    ObjTreeFixture::SetUp();
    ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,5,'other',0,0)"));
    ASSERT_TRUE(db_.Exec("update user set groupid=7 where id=" + std::to_string(kBobId)));
    ASSERT_TRUE(LoginAs(bob_, "bob", kBobId));
    ASSERT_TRUE(LoginAs(carol_, "carol", kCarolId));
    alice_tree_ = SharedTree(alice_, kAliceId, true);
    bob_tree_ = SharedTree(bob_, kBobId, false);
    carol_tree_ = SharedTree(carol_, kCarolId, true);
    ASSERT_TRUE(db_.Exec("insert into area_admin values (9001,'area1','AP1','','" + GroupListText({6}) + "','',''," +
                         std::to_string(kReadRight | kWriteRight) + ")"));
    ReceivedPacket answer;
    ASSERT_TRUE(Login(area_, 188, '2', "area1", "AP1", 0, &answer, 300));
    ASSERT_EQ(answer.value, 405u);
  }

  Owner SharedTree(PacketClient& c, int64_t id, bool inside) {
    Owner o{id, 0, 0, inside};
    const std::string name = std::to_string(id);
    if (PutObject(c, {1, 0, 30, 0, 0, 1, "R"}, FolderRecordBytes("R", 1)) != 1 ||
        PutFolder(c, 0, FolderWrite(1, 0, "R", 5, {})) != 1) {
      ADD_FAILURE() << "root of " << id;
      return o;
    }
    o.folder = PutNewFolder(c, 1, name.c_str());
    o.sign = PutObject(c, {0, o.folder, 7, 0, 0, 1, "sign", 0, 71}, SignRecordBytes(name.c_str()));
    EXPECT_EQ(PutFolder(c, 1, FolderWrite(o.folder, 1, name.c_str(), 1, {{o.sign, 71}})), o.folder);
    std::vector<uint8_t> share = I64Bytes({o.folder, 0, 0});
    StoreI32(share.data() + 16, kEveryRight);
    EXPECT_TRUE(Answered(c, 393, 0, share));
    std::vector<uint8_t> atta = I64Bytes({0, 0});
    StoreI32(atta.data() + 8, 1);
    EXPECT_TRUE(Answered(c, 385, 0, atta));
    return o;
  }

  static bool Answered(PacketClient& c, uint16_t cmd, uint32_t value, const std::vector<uint8_t>& body,
                       ReceivedPacket* out = nullptr) {
    ReceivedPacket answer;
    if (!c.Send(cmd, value, body)) return false;
    const bool got = AnsweredBeforeProbe(c, static_cast<uint16_t>(cmd + 1), &answer);
    if (out != nullptr) *out = answer;
    return got;
  }

  // Every row of the object tables.
  std::string Tables() {
    return db_.Rows("select concat_ws('|',userid,uoid,uoparentid,delflag,type,mtime,name,md5,datalen,hex(data)) "
                    "from user_obj_0 order by userid,uoid") +
           db_.Rows("select concat_ws('|',userid,uoid,uoparentid,savemerge,childcnt,allcnt,allsize,macid,mtime,"
                    "childtime,name,md5,datalen,hex(data)) from user_obj_group_0 order by userid,uoid");
  }

  // What c learns of o's tree through each read: all of it when o is
  // inside the area administrator's groups, nothing of it otherwise.
  void ExpectReads(PacketClient& c, const Owner& o) {
    SCOPED_TRACE(o.id);
    ReceivedPacket answer;
    // The folders o shares.
    if (Answered(c, 397, 0, I64Bytes({o.id}), &answer)) {
      EXPECT_EQ(answer.body.size(), o.inside ? 152u : 0u);
    } else {
      EXPECT_FALSE(o.inside);
    }
    bool listed = false;
    const std::vector<TestObjHeader> headers = ListFolder(c, o.folder, -1, o.id, &listed);
    EXPECT_EQ(listed, o.inside);
    EXPECT_EQ(headers.size(), o.inside ? 1u : 0u);
    EXPECT_EQ(Answered(c, 329, 1, I64Bytes({o.id, o.folder})), o.inside);
    EXPECT_EQ(Answered(c, 331, 0, I64Bytes({o.id, o.folder})), o.inside);
    EXPECT_EQ(Answered(c, 405, 0, I64Bytes({o.id, o.folder})), o.inside);
    EXPECT_EQ(GetObjects(c, {o.folder, o.sign}, o.id).size(), o.inside ? 2u : 0u);
    // The totals, with the attachment share.
    ASSERT_TRUE(Answered(c, 347, 0, I64Bytes({o.id}), &answer));
    EXPECT_EQ(answer.value, o.inside ? 0u : 254u);
    if (!o.inside) {
      EXPECT_EQ(answer.body, std::vector<uint8_t>(48, 0));
    }
  }

  // The writes into o's shared folder (its verdict cached in c's session):
  // answered inside the area administrator's groups, else unanswered with
  // the tables unchanged.
  void ExpectWrites(PacketClient& c, const Owner& o) {
    SCOPED_TRACE(o.id);
    struct Write {
      const char* what;
      uint16_t cmd;
      uint32_t value;
      std::vector<uint8_t> body;
    };
    const std::vector<Write> writes = {
        {"object", 399, 1, ShareObject(o.id, {0, o.folder, 7, 0, 0, 1, "added", 0, 72}, SignRecordBytes("added"))},
        {"folder", 403, 2, ShareFolder(o.id, FolderWrite(0, o.folder, "new", 1, {}))},
        {"deletion", 343, 0, I64Bytes({o.folder, o.sign, 0, o.id})},
    };
    for (const Write& w : writes) {
      SCOPED_TRACE(w.what);
      const std::string before = Tables();
      EXPECT_EQ(Answered(c, w.cmd, w.value, w.body), o.inside);
      if (!o.inside) {
        EXPECT_EQ(Tables(), before);
      }
    }
  }

  // Uploads the two attachments, puts the first in each owner's list and
  // opens the lists to every user for every right.
  void ShareAttaLists() {
    for (int64_t oid : {kHeldAtta, kAddedAtta}) {
      std::vector<uint8_t> piece(48, 0);
      StoreI64(piece.data(), oid);
      StoreI32(piece.data() + 20, 4);  // total size
      StoreI32(piece.data() + 32, 4);  // piece length, from offset 0
      piece.insert(piece.end(), {'n', 'o', 't', 'e'});
      ReceivedPacket answer;
      ASSERT_TRUE(Ask(alice_, 361, 0, piece, &answer));
      ASSERT_EQ(answer.value, 1u);
    }
    for (PacketClient* c : {&alice_, &bob_, &carol_}) {
      ReceivedPacket answer;
      ASSERT_TRUE(Ask(*c, 365, 0, AttaEntry(kHeldAtta, 0), &answer));
      ASSERT_EQ(answer.value, 0u);
      std::vector<uint8_t> share = I64Bytes({0, 0});
      StoreI32(share.data() + 8, kEveryRight);
      ASSERT_TRUE(Answered(*c, 385, 0, share));
    }
  }

  // Every row of the lists, their totals and the references they hold.
  std::string AttaLists() {
    return db_.Rows("select concat_ws('|',userid,oid,mtime,name,extname,datalen) from user_atta order by userid,oid") +
           db_.Rows("select concat_ws('|',userid,atta_cnt,atta_size) from user_atta_info order by userid") +
           db_.Rows(std::string("select concat_ws('|',oid,ref) from ") + CurrentAttaStore().header_table() +
                    " order by oid");
  }

  // What c reads and changes of o's attachment list: all of it when o is
  // inside the area administrator's groups, else nothing, the list intact.
  void ExpectAttaList(PacketClient& c, const Owner& o) {
    SCOPED_TRACE(o.id);
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(c, 363, 0, I64Bytes({o.id}), &answer));
    EXPECT_EQ(answer.value, o.inside ? 1u : 0u);
    EXPECT_EQ(answer.body.size(), o.inside ? kAttaEntrySize : 0u);
    if (o.inside && answer.body.size() == kAttaEntrySize) {
      EXPECT_EQ(LoadI64(answer.body.data()), kHeldAtta);
    }
    const std::string before = AttaLists();
    const std::string held_by_owner = "select count(*) from user_atta where userid=" + std::to_string(o.id);
    ASSERT_TRUE(Ask(c, 365, 0, AttaEntry(kAddedAtta, o.id), &answer));
    EXPECT_EQ(static_cast<int32_t>(answer.value), o.inside ? 0 : -4);
    EXPECT_EQ(db_.Int(held_by_owner), o.inside ? 2 : 1);
    // Inside, the entry just added goes again; outside, the one held stays.
    ASSERT_TRUE(Ask(c, 367, 1, I64Bytes({o.id, o.inside ? kAddedAtta : kHeldAtta}), &answer));
    EXPECT_EQ(answer.value, o.inside ? 1u : 0u);
    EXPECT_EQ(AttaLists(), before);
  }

  void ChangeRecord(PacketClient& admin, std::initializer_list<int32_t> groups) {
    ReceivedPacket answer;
    const auto record = AreaRecord(static_cast<int32_t>(kAreaAdminId), "area1", groups, kReadRight | kWriteRight);
    ASSERT_TRUE(Ask(admin, 191, 0, record, &answer));
    ASSERT_EQ(answer.value, 1u);
  }

  PacketClient bob_, carol_, area_;
  Owner alice_tree_, bob_tree_, carol_tree_;
};

// Each kind of caller and whose shared trees and attachment lists it
// reaches: an area administrator those of its users only, as itself or
// acting for one of them (whose friends lie inside and outside its groups);
// the system administrator and users every one shared with them.
TEST_F(AreaAdminTreesDbTest, EachCallerReadsTheSharedTreesAndListsOfItsScope) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const auto reached = [](Owner o, bool reaches) {
    o.inside = reaches;
    return o;
  };
  struct Caller {
    const char* what;
    PacketClient* c;
    int64_t acts_for;  // the user an area administrator acts for (0: itself)
    std::vector<Owner> owners;  // with whether it reaches each
  };
  const Caller callers[] = {
      {"area administrator", &area_, 0, {alice_tree_, bob_tree_, carol_tree_}},
      {"area administrator acting for alice", &area_, kAliceId, {carol_tree_, bob_tree_}},
      {"system administrator",
       &admin,
       0,
       {reached(alice_tree_, true), reached(bob_tree_, true), reached(carol_tree_, true)}},
      {"user", &alice_, 0, {reached(bob_tree_, true)}},
  };
  // Acting for a user or as itself again, before its reads.
  const auto act = [&](const Caller& k) {
    if (k.c != &area_) return;
    ASSERT_TRUE(area_.Send(149, 0, k.acts_for != 0 ? Ids({static_cast<int32_t>(k.acts_for)}) : std::vector<uint8_t>{}));
  };

  for (const Caller& k : callers) {
    SCOPED_TRACE(k.what);
    act(k);
    if (k.acts_for != 0) {
      // The tree of the user it acts for, as she would read it.
      bool listed = false;
      EXPECT_EQ(ListFolder(area_, alice_tree_.folder, -1, 0, &listed).size(), 1u);
      EXPECT_TRUE(listed);
    }
    for (const Owner& o : k.owners) ExpectReads(*k.c, o);
  }

  ASSERT_NO_FATAL_FAILURE(ShareAttaLists());
  for (const Caller& k : callers) {
    SCOPED_TRACE(k.what);
    act(k);
    for (const Owner& o : k.owners) ExpectAttaList(*k.c, o);
  }
}

TEST_F(AreaAdminTreesDbTest, AVerdictTakenBeforeItsGroupsNarrowedWritesNothing) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ChangeRecord(admin, {6, 7});
  bool listed = false;
  ListFolder(area_, bob_tree_.folder, -1, kBobId, &listed);
  ASSERT_TRUE(listed);
  ChangeRecord(admin, {6});
  Owner bob = bob_tree_;
  bob.inside = false;
  EXPECT_FALSE(Answered(area_, 329, 1, I64Bytes({kBobId, bob.folder})));
  ExpectWrites(area_, bob);

  ListFolder(area_, alice_tree_.folder, -1, kAliceId, &listed);
  ASSERT_TRUE(listed);
  ExpectWrites(area_, alice_tree_);
}

}  // namespace
