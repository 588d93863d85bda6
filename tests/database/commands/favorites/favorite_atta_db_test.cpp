// End to end: favourite sign thumbnails and attachment registrations
// through the packet client and the throwaway MariaDB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/favorite_fixture.h"
#include "tests/support/database/obj_tree_fixture.h"
#include "tests/support/processes/session_fixture.h"

namespace {

// Builds raw request bodies field by field, sends them as a logged-in user and checks both the
// answer bytes and the rows left in the database. Several records travel in one body simply joined
// by Cat. Thumbnails are stored with 791 and read with 789; attachments are registered with 795
// and read with 793 or 797. Registering also raises the reference count in obj_atta_info, so those
// rows must exist before a registration is sent.
std::vector<uint8_t> Thumb(uint32_t key, int64_t atta, uint8_t wid, const std::string& image) {
  std::vector<uint8_t> b(40, 0);
  StoreU32(b.data(), key);
  StoreI64(b.data() + 4, atta);
  b[12] = wid;
  StoreU32(b.data() + 16, 1234);
  StoreI32(b.data() + 20, static_cast<int32_t>(image.size()));
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

// A lookup is 20 bytes, without the image fields of the 40-byte header. The client value at offset
// 16 returns at offset 24 of the answer only when nothing was found.
std::vector<uint8_t> ThumbLookup(uint32_t key, int64_t atta, uint8_t wid, int32_t client) {
  std::vector<uint8_t> b(20, 0);
  StoreU32(b.data(), key);
  StoreI64(b.data() + 4, atta);
  b[12] = wid;
  StoreI32(b.data() + 16, client);
  return b;
}

// The name has 100 bytes from offset 16 and the extension 10 from offset 116. The copies are not
// bounded, so callers must pass text shorter than that, which also leaves a zero byte as
// terminator.
std::vector<uint8_t> AttaRec(int64_t id, const std::string& name, const std::string& ext, int32_t datalen) {
  std::vector<uint8_t> b(144, 0);
  StoreI64(b.data(), id);
  memcpy(b.data() + 16, name.data(), name.size());
  memcpy(b.data() + 116, ext.data(), ext.size());
  b[126] = 9;
  StoreI32(b.data() + 128, datalen);
  return b;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using FavoriteAttaDbTest = FavoriteFixture;

TEST_F(FavoriteAttaDbTest, ThumbnailsRoundTripAndKeepTheirFirstImage) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice, 791, 0, Cat(Thumb(7, 501, 2, "seven"), Thumb(8, 502, 3, "eight!")), &answer));
  EXPECT_EQ(answer.cmd, 792);
  // Same key, attachment and wid as the first record, and an image of the same length. Only the
  // image text read back below can show whether the first one was replaced.
  ASSERT_TRUE(Ask(alice, 791, 0, Thumb(7, 501, 2, "other"), &answer));
  ASSERT_TRUE(Ask(alice, 789, 0, Cat(ThumbLookup(7, 501, 2, 11), ThumbLookup(9, 600, 4, 55)), &answer));
  // One header with the five bytes of "seven", then a bare header for the unknown key: 85 bytes.
  // The second header therefore starts at 45, an unaligned offset, so fields are read through the
  // Load functions.
  ASSERT_EQ(answer.body.size(), 40u + 5u + 40u);
  const uint8_t* found = answer.body.data();
  EXPECT_EQ(LoadU32(found), 7u);
  EXPECT_EQ(LoadI64(found + 4), 501);
  EXPECT_EQ(found[12], 2);
  EXPECT_EQ(LoadU32(found + 16), 1234u);
  EXPECT_EQ(LoadI32(found + 20), 5);
  EXPECT_EQ(LoadI32(found + 24), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found + 40), 5), "seven");
  const uint8_t* missing = found + 45;
  EXPECT_EQ(LoadU32(missing), 9u);
  EXPECT_EQ(LoadI64(missing + 4), 600);
  EXPECT_EQ(missing[12], 4);
  EXPECT_EQ(LoadI32(missing + 20), 0);
  EXPECT_EQ(LoadI32(missing + 24), 55);
  // A header whose image passes the end ends the run: nothing of it is stored.
  std::vector<uint8_t> cut = Thumb(10, 1, 1, "abc");
  StoreI32(cut.data() + 20, 1000);
  ASSERT_TRUE(Ask(alice, 791, 0, cut, &answer));
  // Only keys 7 and 8 have rows; neither the repeated key nor the cut record added one.
  EXPECT_EQ(Count("favorite_sign_thumb", "1"), 2);
}

TEST_F(FavoriteAttaDbTest, OnlyCompletelyReceivedAttachmentsRegister) {
  PacketClient alice;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  // A fresh database keeps attachments in the split store.
  ASSERT_TRUE(db_.Exec("insert into obj_atta_info(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx) values"
                       "(501,0,1,1,10,10,1,1),(502,0,1,1,10,3,0,1)"));
  ReceivedPacket answer;
  const std::vector<uint8_t> still_uploading = AttaRec(502, "doc", "pdf", 10);
  ASSERT_TRUE(Ask(alice, 795, 0, Cat(AttaRec(501, "photo", "jpg", 10), still_uploading), &answer));
  std::vector<uint8_t> expected = still_uploading;
  // The refused record comes back as it was sent except for byte 126, which AttaRec set to 9 and
  // the server answers as 0.
  expected[126] = 0;
  EXPECT_EQ(answer.body, expected);
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,ref) from obj_atta_info order by oid"), "501|1\n502|0\n");
  EXPECT_EQ(db_.Text("select concat_ws('|',name,extname,datalen) from favorite_atta where attaid=501"), "photo|jpg|10");
  // Again: one more reference, the first registration stays.
  ASSERT_TRUE(Ask(alice, 795, 0, AttaRec(501, "renamed", "png", 10), &answer));
  // An empty body means that no record was refused; a repeated registration is not an error.
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(db_.Int("select ref from obj_atta_info where oid=501"), 2);
  EXPECT_EQ(db_.Text("select name from favorite_atta where attaid=501"), "photo");

  // Lookups (793 and 797): found records, then the unknown ids with the client's value.
  std::vector<uint8_t> lookup(32, 0);
  StoreI64(lookup.data(), 600);
  StoreI32(lookup.data() + 8, 77);
  StoreI64(lookup.data() + 16, 501);
  for (const uint16_t cmd : {793, 797}) {
    ASSERT_TRUE(Ask(alice, cmd, 0, lookup, &answer));
    ASSERT_EQ(answer.cmd, cmd + 1);
    ASSERT_EQ(answer.body.size(), 2 * 144u);
    EXPECT_EQ(LoadI64(answer.body.data()), 501);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.body.data() + 16)), "photo");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.body.data() + 116)), "jpg");
    EXPECT_EQ(LoadI32(answer.body.data() + 128), 10);
    EXPECT_EQ(LoadI64(answer.body.data() + 144), 600);
    EXPECT_EQ(LoadI32(answer.body.data() + 144 + 8), 77);
    EXPECT_EQ(LoadI32(answer.body.data() + 144 + 128), 0);
  }
}

// A registration (795) is kept by the clean-up (72) while it is young even
// though no sign uses it yet: the sign that will may be saved at any moment.
// An old one that no sign uses goes.
TEST_F(FavoriteAttaDbTest, TheCleanUpKeepsAYoungRegistration) {
  PacketClient alice, admin;
  ASSERT_TRUE(LoginUser(alice, "alice", "PA", 10001));
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const std::vector<uint8_t> sign = SignRecordBytes("sign", 501, {});
  ASSERT_TRUE(db_.Exec("insert into favorite values (1,0,10001,0,'s',7,0,0,0,0,0," + std::to_string(sign.size()) +
                       "," + SqlBlobLiteral(sign) + ",0)"));
  // Empty attachments: no data table needed.
  ASSERT_TRUE(db_.Exec("insert into obj_atta_info(oid,ref,ctime,lasttime,datalen,rcvlen,rcvok,dbidx) values"
                       "(501,1,1,1,0,0,1,1),(502,0,1,1,0,0,1,1),(503,1,1,1,0,0,1,1)"));
  ASSERT_TRUE(db_.Exec("insert into favorite_atta values (501,0,'a','',3),(503,0,'c','',3)"));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(alice, 795, 0, AttaRec(502, "new", "jpg", 10), &answer));
  ASSERT_EQ(db_.Int("select count(*) from favorite_atta where attaid=502"), 1);
  // Send does not wait for the clean-up to finish, so the test polls the database for its effect
  // before it checks the other rows.
  ASSERT_TRUE(admin.Send(72, 0));
  // 503 goes in the same statement that would take 502.
  ASSERT_TRUE(WaitFor([&] { return db_.Int("select count(*) from favorite_atta where attaid=503") == 0; }, 30000));
  EXPECT_EQ(db_.Rows("select attaid from favorite_atta order by attaid"), "501\n502\n");
  // Removing the registration of 503 also gives back its reference, from 1 to 0, while 501 and 502
  // keep theirs.
  EXPECT_EQ(db_.Rows("select concat_ws('|',oid,ref) from obj_atta_info order by oid"), "501|1\n502|1\n503|0\n");
}

}  // namespace
