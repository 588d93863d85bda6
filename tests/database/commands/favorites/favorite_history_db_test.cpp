// End to end: favourite history through the packet client and the
// throwaway MariaDB. Versions list newest first, a restore brings an item
// back byte for byte and a folder back as it stood at a time, a preview
// changes nothing, moves keep what they moved, and a purge removes only
// backups past the time limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/favorite_fixture.h"

namespace {

constexpr int64_t kF = 30001, kX = 30002, kItem = 30003, kA = 30004, kB = 30005;
constexpr size_t kVersionSize = 176, kRestoreSize = 688;

std::vector<uint8_t> Request32(int64_t id, std::initializer_list<std::pair<size_t, uint32_t>> fields) {
  std::vector<uint8_t> b(32, 0);
  StoreI64(b.data(), id);
  for (const auto& [at, v] : fields) {
    if (at == 8) {
      StoreU32(b.data() + at, v);
    } else {
      b[at] = static_cast<uint8_t>(v);
    }
  }
  return b;
}

class FavoriteHistoryDbTest : public FavoriteFixture {
 protected:
  // Folder F holds folder X and the item; the item has versions at 1000,
  // 2000 and 3000 in favorite_bak and lives at 4000.
  void SetUp() override {
    FavoriteFixture::SetUp();
    if (HasFatalFailure()) return;
    AddRow({.id = kF, .name = "F"});
    AddRow({.id = kX, .pid = kF, .sn = 1, .name = "X"});
    AddRow({.id = kItem, .pid = kF, .sn = 4, .name = "v4", .type = 5, .data = {4, 4, 4, 4}, .mtime = 4000, .md5 = 44});
    for (const int v : {1, 2, 3}) AddBackup(kItem, kF, v * 1000, "v" + std::to_string(v), std::string(v, 'a' + v));
  }
  void AddBackup(int64_t id, int64_t pid, uint32_t mtime, const std::string& name, const std::string& data,
                 int bktype = 0, uint32_t bktime = 0) {
    ASSERT_TRUE(db_.Exec("insert into favorite_bak(id,bkuser,bktype,bktime,pid,userid,sn,name,type,showlevel,"
                         "groupattr,allcnt,mtime,md5,datalen,data) values(" +
                         std::to_string(id) + ",10001," + std::to_string(bktype) + "," +
                         std::to_string(bktime != 0 ? bktime : mtime) + "," + std::to_string(pid) + ",9999," +
                         std::to_string(mtime / 1000) + ",'" + name + "',5,0,0,1," + std::to_string(mtime) + "," +
                         std::to_string(mtime + 7) + "," + std::to_string(data.size()) + ",'" + data + "')"));
  }
  std::string Row(int64_t id) {
    return db_.Text("select concat_ws('|',pid,userid,sn,name,type,mtime,md5,datalen,hex(data)) from favorite where id=" +
                    std::to_string(id));
  }
  ReceivedPacket Send(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body, uint32_t value = 0) {
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(c, cmd, value, body, &answer));
    return answer;
  }
};

TEST_F(FavoriteHistoryDbTest, VersionsListNewestFirstWithTheFirstAndTheLiveMarked) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const ReceivedPacket answer = Send(admin, 273, Request32(kItem, {}));
  ASSERT_EQ(answer.value, 4u);
  ASSERT_EQ(answer.body.size(), 4 * kVersionSize);
  const uint32_t times[] = {4000, 3000, 2000, 1000};
  const int32_t status[] = {1, 1, 1, 0};
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* v = answer.body.data() + i * kVersionSize;
    EXPECT_EQ(LoadI64(v), kItem);
    EXPECT_EQ(LoadU32(v + 36), times[i]) << i;
    EXPECT_EQ(LoadI32(v + 32), status[i]) << i;
    EXPECT_EQ(LoadI32(v + 52), i == 0 ? 1 : 0) << i;
    EXPECT_EQ(LoadI64(v + 24), i == 0 ? 9999 : 10001) << i;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.body.data() + kVersionSize + 56)), "v3");
  // Counting every backup.
  EXPECT_EQ(Send(admin, 273, Request32(0, {{9, 1}})).value, 3u);
}

TEST_F(FavoriteHistoryDbTest, RestoringAVersionBringsItBackByteForByte) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const std::string live = Row(kItem);
  ASSERT_EQ(Send(admin, 275, Request32(kItem, {{8, 1000}})).value, 1u);
  EXPECT_EQ(Row(kItem), "30001|9999|1|v1|5|1000|1007|1|62");
  // The version it replaced is kept, by the restoring administrator.
  EXPECT_EQ(db_.Text("select concat_ws('|',bkuser,bktype,name) from favorite_bak where id=30003 and mtime=4000"),
            "9999|0|v4");
  // A time with no version fails and changes nothing.
  const std::string before = FavSnapshot();
  EXPECT_EQ(static_cast<int32_t>(Send(admin, 275, Request32(kItem, {{8, 1500}})).value), -1);
  EXPECT_EQ(FavSnapshot(), before);
  // Back to the newest.
  ASSERT_EQ(Send(admin, 275, Request32(kItem, {{8, 4000}})).value, 1u);
  EXPECT_EQ(Row(kItem), live);
}

TEST_F(FavoriteHistoryDbTest, AFolderComesBackAsItStoodAndAPreviewChangesNothing) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  AddRow({.id = kA, .pid = kX, .sn = 1, .name = "A", .type = 5, .data = {1}});
  AddRow({.id = kB, .pid = kX, .sn = 2, .name = "B2", .type = 5, .data = {2, 2}, .mtime = 2000});
  AddBackup(kB, kX, 1000, "B1", "b");
  // A is deleted now; the folder is restored to how it stood at 1500.
  ASSERT_EQ(Send(admin, 233, TestI64s({kA})).value, 0u);
  ASSERT_EQ(Count("favorite", "id=30004"), 0);
  const std::string before = FavSnapshot();
  const ReceivedPacket preview = Send(admin, 275, Request32(kX, {{8, 1500}, {12, 1}, {13, 1}, {14, 3}}));
  EXPECT_EQ(preview.value, 1u);
  ASSERT_EQ(preview.body.size(), 2 * kRestoreSize);
  EXPECT_EQ(FavSnapshot(), before);
  int32_t statuses = 0;
  for (size_t i = 0; i < 2; ++i) {
    const uint8_t* r = preview.body.data() + i * kRestoreSize;
    const std::string name(reinterpret_cast<const char*>(r + 564));
    statuses |= 1 << LoadI32(r + 544);
    EXPECT_TRUE(name == "A" || name == "B1") << name;
    EXPECT_EQ(LoadI64(r + 8), kX);
  }
  EXPECT_EQ(statuses, (1 << 0) | (1 << 2));  // B changed since, A deleted since

  ASSERT_EQ(Send(admin, 275, Request32(kX, {{8, 1500}, {13, 1}, {14, 3}})).value, 1u);
  EXPECT_EQ(Row(kA), "30002|9999|1|A|5|1000|1|1|01");
  EXPECT_EQ(Row(kB), "30002|9999|1|B1|5|1000|1007|1|62");
  EXPECT_EQ(Column(kX, "allcnt"), 3);
  EXPECT_EQ(Column(kF, "allcnt"), 1 + 3 + 1);
  EXPECT_NE(Column(kX, "md5"), 1);
  // Nothing left to restore: a preview finds nothing.
  EXPECT_EQ(Send(admin, 275, Request32(kX, {{8, 1500}, {12, 1}, {13, 1}, {14, 3}})).value, 0u);
}

TEST_F(FavoriteHistoryDbTest, MovesKeepWhatTheyMovedAndNeverMakeALoop) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  auto move = [](int64_t to, int64_t from, int64_t id, uint32_t sn) {
    std::vector<uint8_t> b(32, 0);
    StoreI64(b.data(), to);
    StoreI64(b.data() + 8, from);
    StoreI64(b.data() + 16, id);
    StoreU32(b.data() + 24, sn);
    StoreU32(b.data() + 28, 55);
    return b;
  };
  ASSERT_EQ(Send(admin, 277, move(kX, kF, kItem, 9), 1).value, 0u);
  EXPECT_EQ(Column(kItem, "pid"), kX);
  EXPECT_EQ(Column(kItem, "sn"), 9);
  EXPECT_EQ(Count("favorite_bak", "id=30003 and mtime=4000 and pid=30001 and bktype=0"), 1);
  EXPECT_EQ(Column(kX, "allcnt"), 2);
  EXPECT_EQ(Column(kF, "allcnt"), 3);
  // The moved item lists in X with status 3 (it came from F), and in F as moved away.
  ReceivedPacket answer = Send(admin, 273, Request32(kX, {{8, 1}}));
  ASSERT_EQ(answer.value, 1u);
  EXPECT_EQ(LoadI32(answer.body.data() + 32), 3);

  // A folder never moves into itself or below itself.
  const std::string before = FavSnapshot();
  ASSERT_EQ(Send(admin, 277, move(kX, 0, kX, 1), 1).value, 0u);
  ASSERT_EQ(Send(admin, 277, move(kX, 0, kF, 1), 1).value, 0u);
  EXPECT_EQ(FavSnapshot(), before);
  // Reordering only changes sort numbers and tags.
  ASSERT_EQ(Send(admin, 277, move(0, 0, kItem, 2), 0).value, 0u);
  EXPECT_EQ(Column(kItem, "sn"), 2);
  EXPECT_EQ(Column(kItem, "pid"), kX);
}

TEST_F(FavoriteHistoryDbTest, PurgeRemovesOnlyBackupsPastTheLimitAndNeverTheCurrentVersion) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  std::vector<uint8_t> req(32, 0);
  StoreU32(req.data(), 2500);
  req[4] = 1;
  StoreU32(req.data() + 24, 0xabcdef);
  ReceivedPacket answer = Send(admin, 353, req);
  ASSERT_EQ(answer.body.size(), 32u);
  EXPECT_EQ(LoadI32(answer.body.data() + 16), 3);
  EXPECT_EQ(LoadI32(answer.body.data() + 20), 2);
  EXPECT_EQ(LoadU32(answer.body.data() + 24), 0xabcdefu);
  EXPECT_EQ(db_.Rows("select mtime from favorite_bak order by mtime"), "3000\n");
  // After a restore to 3000 the backup of 3000 is the current version: a purge keeps it.
  ASSERT_EQ(Send(admin, 275, Request32(kItem, {{8, 3000}})).value, 1u);
  StoreU32(req.data(), 0);
  answer = Send(admin, 353, req);
  EXPECT_EQ(LoadI32(answer.body.data() + 16), 2);
  EXPECT_EQ(db_.Rows("select mtime from favorite_bak order by mtime"), "3000\n");
}

}  // namespace
