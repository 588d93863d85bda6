// End to end: the shared library through the packet client, the engine and
// its database workers on the throwaway MariaDB. The administrator builds a
// folder tree and grants a group read and a user write; each user sees and
// changes exactly what its rights allow, and every refusal leaves the tables
// as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "foundation/codec/md5.h"
#include "tests/support/database/share_lib_fixture.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13);
  return b;
}

class ShareLibDbTest : public ShareLibFixture {
 protected:
  // The tree of the story: Projects under "Share" (alice may write, group 6
  // may read), in it the administrator's map "Map A" and a folder "Sub".
  void BuildTree(PacketClient& admin) {
    TestLibObject projects{.pid = kTestShareRoot, .name = "Projects"};
    projects.entries = TestCat(TestRightEntry(10001, 0x23), TestRightEntry(6, 0x03));
    auto [r1, id1] = Store(admin, projects);
    ASSERT_EQ(r1, 0);
    projects_ = id1;
    ASSERT_GT(projects_, 2000000000);
    map_data_ = Bytes(1000, 5);
    auto [r2, id2] = Store(admin, {.pid = projects_, .type = 5, .name = "Map A", .comment = "roads", .md5 = 77,
                                   .data = map_data_});
    ASSERT_EQ(r2, 0);
    map_a_ = id2;
    auto [r3, id3] = Store(admin, {.pid = projects_, .name = "Sub"});
    ASSERT_EQ(r3, 0);
    sub_ = id3;
  }

  int64_t projects_ = 0, map_a_ = 0, sub_ = 0;
  std::vector<uint8_t> map_data_;
};

TEST_F(ShareLibDbTest, RightsOfAGroupReachItsMembersAndAUserWritesWhereGranted) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  BuildTree(admin);

  // bob reads through his group (6); carol, in another group, sees nothing.
  EXPECT_EQ(List(bob, projects_), (std::vector<int64_t>{sub_, map_a_}));
  const std::vector<uint8_t> read = Read(bob, map_a_);
  ASSERT_EQ(read.size(), kTestShareLibRecSize + map_data_.size());
  EXPECT_EQ(std::vector<uint8_t>(read.begin() + kTestShareLibRecSize, read.end()), map_data_);
  EXPECT_EQ(LoadI32(read.data() + 404), 0);  // users never see the entries
  EXPECT_EQ(LoadI32(read.data() + 408), 0x03);
  int32_t value = -5;
  EXPECT_TRUE(List(carol, projects_, &value).empty());
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(Read(carol, map_a_).empty());
  // The root listing shows "Share" and "Users" to everyone.
  EXPECT_EQ(List(carol, 0), (std::vector<int64_t>{kTestShareRoot, kTestUsersRoot}));

  // alice writes: a new object has an empty list, a new folder her parent's.
  auto [r1, note] = Store(alice, {.pid = projects_, .type = 9, .name = "note",
                                  .entries = TestRightEntry(10003, 0xff), .data = Bytes(10, 1)});
  EXPECT_EQ(r1, 0);
  EXPECT_EQ(db_.Int("select rightcnt from share_lib where id=" + std::to_string(note)), 0);
  EXPECT_EQ(db_.Int("select userid from share_lib where id=" + std::to_string(note)), 10001);
  auto [r2, dir] = Store(alice, {.pid = projects_, .name = "alice dir"});
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(db_.Text("select rightdata from share_lib where id=" + std::to_string(dir)),
            db_.Text("select rightdata from share_lib where id=" + std::to_string(projects_)));
  // She changes her own object (the owner rule gives her the manage right)...
  EXPECT_EQ(Store(alice, {.id = note, .type = 9, .name = "note 2", .data = Bytes(20, 2)}).first, 0);
  EXPECT_EQ(db_.Int("select dlen from share_lib_data where id=" + std::to_string(note)), 20);
  // ...but not the administrator's; bob may not write at all.
  EXPECT_EQ(Store(alice, {.id = map_a_, .type = 5, .name = "Map B", .data = Bytes(5, 1)}).first, -2);
  EXPECT_EQ(Store(bob, {.pid = projects_, .type = 9, .name = "bob's", .data = Bytes(5, 1)}).first, -2);

  // A personal folder appears at a user's first listing of "Users".
  EXPECT_EQ(List(alice, kTestUsersRoot), (std::vector<int64_t>{1000010001}));
  EXPECT_EQ(db_.Text("select name from share_lib where id=1000010001"), "alice");
  EXPECT_EQ(Store(alice, {.pid = 1000010001, .name = "mine"}).first, 0);
  EXPECT_TRUE(List(bob, 1000010001).empty());
}

TEST_F(ShareLibDbTest, MovesAndCopiesKeepTheTreeFreeOfLoops) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  BuildTree(admin);
  const std::string before = Snapshot();
  // Into itself, into its own sub-folder: refused, nothing changes.
  EXPECT_EQ(Ask1(admin, 763, TestPasteRequest(projects_, true, {projects_})), 0);
  EXPECT_EQ(Ask1(admin, 763, TestPasteRequest(sub_, true, {projects_})), 0);
  EXPECT_EQ(Snapshot(), before);
  // A real move, then a copy (a folder is copied without its contents).
  EXPECT_EQ(Ask1(admin, 763, TestPasteRequest(sub_, true, {map_a_})), 1);
  EXPECT_EQ(db_.Int("select pid from share_lib where id=" + std::to_string(map_a_)), sub_);
  EXPECT_EQ(Ask1(admin, 763, TestPasteRequest(kTestShareRoot, false, {map_a_, sub_})), 1);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where pid=" + std::to_string(kTestShareRoot)), 3);
  const int64_t copy = db_.Int("select id from share_lib where name='Map A' and pid=" + std::to_string(kTestShareRoot));
  EXPECT_EQ(Read(alice, copy).size(), kTestShareLibRecSize + map_data_.size());
  // A name already in the target refuses the whole paste.
  const std::string after_copy = Snapshot();
  EXPECT_EQ(Ask1(admin, 763, TestPasteRequest(kTestShareRoot, true, {map_a_})), 0);
  EXPECT_EQ(Snapshot(), after_copy);

  // A folder is deleted with everything below it.
  EXPECT_EQ(Ask1(admin, 751, TestDeleteRequest({projects_})), 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where id in(" + std::to_string(projects_) + "," +
                    std::to_string(sub_) + "," + std::to_string(map_a_) + ")"),
            0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib_data where id=" + std::to_string(map_a_)), 0);
}

TEST_F(ShareLibDbTest, DeletingAFolderKeepsWhatTheCallerMayNotDelete) {
  PacketClient admin, alice;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice}));
  BuildTree(admin);
  // alice's own folder, with her object and one of the administrator's in it.
  auto [r1, dir] = Store(alice, {.pid = projects_, .name = "alice dir"});
  ASSERT_EQ(r1, 0);
  auto [r2, hers] = Store(alice, {.pid = dir, .type = 3, .name = "hers", .data = Bytes(4, 1)});
  ASSERT_EQ(r2, 0);
  auto [r3, admins] = Store(admin, {.pid = dir, .type = 3, .name = "admin's", .data = Bytes(4, 1)});
  ASSERT_EQ(r3, 0);
  EXPECT_EQ(Ask1(alice, 751, TestDeleteRequest({dir})), 1);  // the folder counts as not deleted
  EXPECT_EQ(db_.Int("select count(*) from share_lib where id=" + std::to_string(hers)), 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where id=" + std::to_string(admins)), 1);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where id=" + std::to_string(dir)), 1);
}

TEST_F(ShareLibDbTest, StoreRefusalsChangeNothing) {
  PacketClient admin, alice, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob, .carol = &carol}));
  BuildTree(admin);
  // An enciphered object of alice's (the administrator sets owner and crypt id).
  auto [r1, secret] = Store(admin, {.pid = projects_, .type = 4, .name = "secret", .data = Bytes(8, 1)});
  ASSERT_EQ(r1, 0);
  ASSERT_EQ(Store(admin, {.id = secret, .type = 4, .name = "secret", .crypt_id = 77, .owner = 10001,
                          .data = Bytes(8, 1)})
                .first,
            0);
  struct Case {
    const char* what;
    PacketClient* who;
    TestLibObject object;
    int32_t result;
  };
  const Case cases[] = {
      {"bob creates where he may only read", &bob, {.pid = projects_, .type = 2, .name = "x", .data = {1}}, -2},
      {"carol creates where she may do nothing", &carol, {.pid = projects_, .name = "x"}, -2},
      {"a user creates at the root", &alice, {.pid = 0, .name = "top"}, -2},
      {"a name already in the folder", &alice, {.pid = projects_, .type = 2, .name = "Map A", .data = {1}}, -1},
      {"a folder that does not exist", &alice, {.pid = 42, .name = "x"}, -100},
      {"inside an object, not a folder", &alice, {.pid = 0, .name = "x"}, -100},
      {"a name that is not UTF-8", &alice, {.pid = projects_, .name = "bad \xff\xfe"}, -100},
      {"a wrong crypt id", &alice, {.id = secret, .type = 4, .name = "secret", .crypt_id = 5, .data = {1}}, -3},
      {"an object that does not exist", &alice, {.id = 1234, .type = 4, .name = "x", .data = {1}}, -100},
      {"a rename onto a sibling's name", &admin, {.id = sub_, .name = "Map A"}, -1},
  };
  for (Case c : cases) {
    if (std::string(c.what) == "inside an object, not a folder") c.object.pid = map_a_;
    const std::string before = Snapshot();
    EXPECT_EQ(Store(*c.who, c.object).first, c.result) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
  }
  // What the administrator may do: change the crypt id; quotes and
  // backslashes in names are stored as they are.
  EXPECT_EQ(Store(alice, {.id = secret, .type = 4, .name = "it's a \\ name", .crypt_id = 77, .data = {1}}).first, 0);
  EXPECT_EQ(db_.Text("select name from share_lib where id=" + std::to_string(secret)), "it's a \\ name");
}

TEST_F(ShareLibDbTest, RightsChangesAndTheirRefusals) {
  PacketClient admin, alice, bob;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .alice = &alice, .bob = &bob}));
  BuildTree(admin);
  auto [r1, deep] = Store(admin, {.pid = sub_, .name = "Deep"});
  ASSERT_EQ(r1, 0);
  const std::vector<uint8_t> everyone_reads = TestRightEntry(0, 0x03);
  std::string expected;
  Base64EncodeWith(everyone_reads.data(), 16, expected, kBase64Program);

  const auto rights_of = [&](int64_t id) { return db_.Text("select rightdata from share_lib where id=" + std::to_string(id)); };
  ExpectRefusals({
      {"bob may not change rights", &bob, 835, TestRightsRequest(1, 0, 1, 1, TestCat(TestI64s({map_a_}), everyone_reads)), 0},
      {"more ids than the body holds", &admin, 835, TestRightsRequest(1, 0, 5, 1, TestCat(TestI64s({map_a_}), everyone_reads)), -100},
      {"more entries than the body holds", &admin, 835, TestRightsRequest(1, 0, 1, 3, TestCat(TestI64s({map_a_}), everyone_reads)), -100},
      {"a list longer than a row holds", &admin, 835, TestRightsRequest(1, 0, 1, 1001, TestCat(TestI64s({map_a_}), std::vector<uint8_t>(16016))), -100},
      {"an id outside the library", &admin, 835, TestRightsRequest(1, 0, 1, 1, TestCat(TestI64s({77}), everyone_reads)), 0},
      {"flags 0x10 alone change nothing", &admin, 835, TestRightsRequest(0x10, 0, 1, 1, TestCat(TestI64s({projects_}), everyone_reads)), 0},
  });
  // 0x21: the folder only; 0x11: the folder and every sub-folder below.
  EXPECT_EQ(Ask1(admin, 835, TestRightsRequest(0x21, 0, 1, 1, TestCat(TestI64s({sub_}), everyone_reads))), 0);
  EXPECT_EQ(rights_of(sub_), expected);
  EXPECT_EQ(rights_of(deep), "");
  EXPECT_EQ(Ask1(admin, 835, TestRightsRequest(0x11, 0, 1, 1, TestCat(TestI64s({projects_}), everyone_reads))), 0);
  EXPECT_EQ(rights_of(projects_), expected);
  EXPECT_EQ(rights_of(deep), expected);
  EXPECT_EQ(rights_of(map_a_), "");  // objects are no sub-folders
  // Owner change by the administrator (bit 1).
  EXPECT_EQ(Ask1(admin, 835, TestRightsRequest(0x2, 10002, 1, 0, TestI64s({map_a_}))), 0);
  EXPECT_EQ(db_.Int("select userid from share_lib where id=" + std::to_string(map_a_)), 10002);

  // A malformed list gives users nothing; the administrator still sees all.
  ASSERT_TRUE(db_.Exec("update share_lib set rightcnt=3 where id=" + std::to_string(projects_)));
  EXPECT_TRUE(List(alice, projects_).empty());
  EXPECT_TRUE(Read(alice, map_a_).empty());
  EXPECT_EQ(List(admin, projects_).size(), 2u);
}

TEST_F(ShareLibDbTest, TreeRefusalsChangeNothing) {
  PacketClient admin, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .bob = &bob, .carol = &carol}));
  BuildTree(admin);
  ExpectRefusals({
      {"carol deletes what she cannot see", &carol, 751, TestDeleteRequest({map_a_}), 1},
      {"bob deletes what he may only read", &bob, 751, TestDeleteRequest({map_a_, sub_}), 2},
      {"a root among the ids", &admin, 751, TestDeleteRequest({map_a_, kTestShareRoot}), 2},
      {"bob moves what he may only read", &bob, 763, TestPasteRequest(sub_, true, {map_a_}), 1},
      {"a move into its own folder's child", &admin, 763, TestPasteRequest(sub_, true, {projects_}), 0},
      {"a move into an object", &admin, 763, TestPasteRequest(map_a_, true, {sub_}), 0},
      {"a move to an id outside the library", &admin, 763, TestPasteRequest(31337, true, {sub_}), 0},
  });
}

TEST_F(ShareLibDbTest, SearchFindsByNameAndCommentDownTheTree) {
  PacketClient admin, bob, carol;
  ASSERT_TRUE(LoginCrew({.admin = &admin, .bob = &bob, .carol = &carol}));
  BuildTree(admin);
  ASSERT_EQ(Store(admin, {.pid = sub_, .type = 6, .name = "MAP deep", .data = {1, 2}}).first, 0);
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(bob, 831, 0, TestSearchRequest(kTestShareRoot, true, true, "map"), &answer));
  ASSERT_EQ(answer.value, 2u);
  // First the match in Projects, then the one in Projects/Sub; each with its type and path.
  size_t at = 0;
  std::vector<std::string> paths;
  std::vector<int32_t> types;
  while (at + kTestShareLibRecSize + 4 <= answer.body.size()) {
    types.push_back(LoadI32(answer.body.data() + at + 116));
    at += kTestShareLibRecSize;
    const int32_t n = LoadI32(answer.body.data() + at);
    paths.emplace_back(reinterpret_cast<const char*>(answer.body.data() + at + 4), n);
    at += 4 + n + 16;
  }
  EXPECT_EQ(at, answer.body.size());
  EXPECT_EQ(paths, (std::vector<std::string>{"Projects/", "Projects/Sub/"}));
  EXPECT_EQ(types, (std::vector<int32_t>{5, 6}));
  ASSERT_TRUE(Ask(bob, 831, 0, TestSearchRequest(kTestShareRoot, false, true, "map"), &answer));
  EXPECT_EQ(answer.value, 0u);
  ASSERT_TRUE(Ask(bob, 831, 0, TestSearchRequest(kTestShareRoot, false, false, "roads"), &answer));
  EXPECT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(carol, 831, 0, TestSearchRequest(kTestShareRoot, true, true, "map"), &answer));
  EXPECT_EQ(answer.value, 0u);

  // Ancestors: from the root down to the object.
  ASSERT_TRUE(Ask(bob, 833, 0, TestI64s({map_a_}), &answer));
  ASSERT_EQ(answer.body.size(), 3 * 112u);
  EXPECT_EQ(LoadI64(answer.body.data()), kTestShareRoot);
  EXPECT_EQ(LoadI64(answer.body.data() + 224), map_a_);
  EXPECT_EQ(LoadI32(answer.body.data() + 112 + 8), 0x03);
  // A loop stored in the tree ends the walk instead of running on.
  ASSERT_TRUE(db_.Exec("update share_lib set pid=" + std::to_string(sub_) + " where id=" + std::to_string(projects_)));
  ASSERT_TRUE(Ask(bob, 833, 0, TestI64s({sub_}), &answer));
  EXPECT_LE(answer.body.size(), 101 * 112u);
  ASSERT_TRUE(Ask(admin, 831, 0, TestSearchRequest(sub_, true, true, "map"), &answer));
  EXPECT_EQ(answer.value, 2u);
}

TEST_F(ShareLibDbTest, LargeObjectsTravelInPiecesOverTcp) {
  PacketClient admin;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  BuildTree(admin);
  const std::vector<uint8_t> data = Bytes(700000, 9);
  const std::vector<uint8_t> object = TestLibObject{.pid = projects_, .type = 8, .name = "big", .data = data}.Bytes();
  // Three pieces, then the finish with the length and the check word.
  ReceivedPacket answer;
  uint32_t offset = 0;
  for (size_t piece = 0; piece < 3; ++piece) {
    const size_t end = piece == 2 ? object.size() : (piece + 1) * 250000;
    ASSERT_TRUE(Ask(admin, 753, offset, std::vector<uint8_t>(object.begin() + offset, object.begin() + end), &answer));
    EXPECT_EQ(answer.value, end);
    offset = static_cast<uint32_t>(end);
  }
  uint8_t digest[16];
  Md5Digest(digest, object.data(), static_cast<int32_t>(object.size()));
  std::vector<uint8_t> finish(16, 0);
  StoreI32(finish.data(), static_cast<int32_t>(object.size()));
  memcpy(finish.data() + 4, digest, 4);
  ASSERT_TRUE(Ask(admin, 755, 0, finish, &answer));
  ASSERT_EQ(answer.value, 0u);
  const int64_t id = LoadI64(answer.body.data());
  ASSERT_GT(id, 2000000000);

  // The read answers 758 with the first 200000 bytes; 757 fetches the rest.
  std::vector<uint8_t> req(64, 0);
  StoreI64(req.data() + 8, id);
  ASSERT_TRUE(admin.Send(749, 0, req));
  ASSERT_TRUE(ReadUntil(admin, 758, &answer));
  std::vector<uint8_t> whole = answer.body;
  EXPECT_EQ(whole.size(), 200000u);
  while (true) {
    ASSERT_TRUE(admin.Send(757, static_cast<uint32_t>(whole.size()), {}));
    ASSERT_TRUE(ReadUntil(admin, 758, &answer));
    if (answer.body.empty()) break;
    whole.insert(whole.end(), answer.body.begin(), answer.body.end());
  }
  ASSERT_EQ(whole.size(), kTestShareLibRecSize + data.size());
  EXPECT_EQ(std::vector<uint8_t>(whole.begin() + kTestShareLibRecSize, whole.end()), data);
  // An md5 the client already holds: the header alone.
  const std::vector<uint8_t> same = Read(admin, map_a_, 0, 77);
  ASSERT_EQ(same.size(), kTestShareLibRecSize);
  EXPECT_EQ(LoadI32(same.data() + 400), 0);
}

// An area administrator is held by three rules: nothing at the root without
// the whole library, nothing made or deleted directly in "Users" without it
// listed, and no listed folder itself changed or deleted. Elsewhere it has
// an administrator's rights, in folders its record lists or not.
TEST_F(ShareLibDbTest, AnAreaAdministratorIsHeldOnlyByItsThreeRules) {
  PacketClient admin, area;
  ASSERT_TRUE(LoginCrew({.admin = &admin}));
  BuildTree(admin);
  auto [r1, other] = Store(admin, {.pid = kTestShareRoot, .name = "Other"});
  ASSERT_EQ(r1, 0);
  // The area administrator administers Projects.
  ASSERT_TRUE(LoginAreaOver(area, projects_));

  std::vector<int64_t> top = List(area, 0);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<int64_t>{kTestUsersRoot, projects_}));
  EXPECT_EQ(Store(area, {.pid = sub_, .name = "inside"}).first, 0);
  auto [r2, outside] = Store(area, {.pid = other, .name = "outside"});
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where pid=" + std::to_string(other) + " and name='outside'"), 1);
  EXPECT_EQ(Store(area, {.id = outside, .name = "outside renamed"}).first, 0);
  EXPECT_EQ(Ask1(area, 751, TestDeleteRequest({outside})), 0);
  const std::string before = Snapshot();
  EXPECT_EQ(Store(area, {.pid = 0, .name = "top"}).first, -2);
  EXPECT_EQ(Store(area, {.pid = kTestUsersRoot, .name = "in users"}).first, -2);
  EXPECT_EQ(Store(area, {.id = projects_, .name = "renamed"}).first, -2);
  EXPECT_EQ(Ask1(area, 751, TestDeleteRequest({projects_})), 1);
  // Searching, walking up and changing rights stay the system administrator's: no answer.
  EXPECT_TRUE(Collect(area, 831, 0, TestSearchRequest(projects_, true, true, "map")).empty());
  EXPECT_TRUE(Collect(area, 833, 0, TestI64s({map_a_})).empty());
  EXPECT_TRUE(Collect(area, 835, 0, TestRightsRequest(0x11, 0, 1, 1, TestCat(TestI64s({sub_}), TestRightEntry(0, 0x03)))).empty());
  EXPECT_EQ(Snapshot(), before);
  // A folder it does not list is deleted like any other.
  EXPECT_EQ(Ask1(area, 751, TestDeleteRequest({other})), 0);
  EXPECT_EQ(db_.Int("select count(*) from share_lib where id=" + std::to_string(other)), 0);
}

}  // namespace
