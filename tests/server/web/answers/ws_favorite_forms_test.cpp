// The favourites answers for web clients: golden "msg" members for each
// answer, from bodies built with the favourites records' own encoders, and
// counts and lengths that run past their bodies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/favorites.h"
#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "server/engine/ds_commu.h"
#include "tests/server/web/answers/ws_answer_fixture.h"
#include "tests/server/web/ws_sample_objects.h"

namespace {

using Body = std::vector<uint8_t>;

// Values are picked so that their JSON form shows a conversion: -1 becomes 4294967295, 0x80000000
// becomes 2147483648, 0x0312 becomes 786, and 86400 seconds becomes 1970/01/02 in the UTC zone set
// by the fixture. The caller's datalen is stored unchecked, which lets tests build headers that
// disagree with their records.
FavoriteItemRec Header(int64_t id, const char* name, int32_t type, int32_t datalen) {
  FavoriteItemRec h{};
  h.id = id;
  h.pid = -2;
  h.userid = 9;
  h.ObjID = -1;  // written unsigned
  h.ParentID = 3;
  SetName(h.name, name);
  h.sn = 0x80000000u;
  h.type = type;
  h.showlevel = 0x0312;
  h.groupattr = 4;
  h.mtime = 86400;
  h.md5 = 77;
  h.datalen = datalen;
  h.Right = 6;
  h.ChildChgFlag = 1;
  return h;
}

void Append(Body& b, const FavoriteItemRec& h, const Body& record = {}) {
  // The old size is kept as an offset because the resize may move the buffer; a pointer taken
  // before it could dangle.
  const size_t at = b.size();
  b.resize(at + kFavoriteItemRecLen);
  StoreFavoriteItemRec(h, b.data() + at);
  b.insert(b.end(), record.begin(), record.end());
}

// The expected text for a record made by Header, so the fixed values in the two functions must
// change together. The name is inserted as given and must already be escaped for JSON. Object and
// parent ids are quoted strings, while the local ids are plain unsigned numbers.
std::string HeaderJson(int64_t id, const char* name, int32_t type, int32_t datalen, bool with_datalen) {
  std::string s = R"("ObjID":")" + std::to_string(id) + R"(","ParentID":"-2","UserID":9,"LocalID":4294967295,)" +
                  R"("LocalParentID":3,"Name":")" + name + R"(","SnID":2147483648,"Type":)" + std::to_string(type) +
                  R"(,"ShowLevel":786,"GroupAttr":4,"tmModify":"1970/01/02 00:00:00",)";
  if (with_datalen) s += R"("DataLen":)" + std::to_string(datalen) + ",";
  return s + R"("Right":6,"ChildChgFlag":1)";
}

Body SignRecord() {
  ObjPack pack;
  auto sign = SampleSign();
  EXPECT_EQ(pack.AddObj(sign.get(), kObjSign), 1);
  return pack.buffer;
}

using WsFavoriteForms = WsAnswerFixture;

TEST_F(WsFavoriteForms, GoldenMembersOfEachAnswer) {
  Body list;
  Append(list, Header(5, "a", 30, 0));
  // The quote in the name must come out escaped, hence the different spelling in the expected
  // text.
  Append(list, Header(6, "b\"", 7, 12));
  const std::string list_json = "\"DsFavorite\":[{" + HeaderJson(5, "a", 30, 0, true) + "},{" +
                                HeaderJson(6, "b\\\"", 7, 12, true) + "}]";

  // Two entries of 16 bytes: an id in 8, a digest in 4 and a packed word in 4. The packed
  // 0x00030002 splits into the parent 2 in its low half and the user 3 in its high half.
  Body digests(32, 0);
  StoreI64(digests.data(), 123456789012345);
  StoreU32(digests.data() + 8, 0xfffffffe);
  StoreU32(digests.data() + 12, 0x00030002);
  StoreI64(digests.data() + 16, 7);

  // Rights blocks: no rights (left out), two whole entries and a stray half.
  Body rights;
  {
    ByteWriter w(&rights);
    w.I64(1);
    w.I32(0);
    w.Zeros(4);
    w.I64(2);
    // 40 bytes are two 16-byte entries and 8 left over; the remainder yields no entry.
    w.I32(40);
    w.Zeros(4);
    w.I64(100);
    w.I32(3);
    w.Zeros(4);
    w.I64(-101);
    w.I32(1);
    w.Zeros(4);
    w.Zeros(8);
  }
  Body negative;  // a block whose length is negative counts as none
  {
    ByteWriter w(&negative);
    w.I64(3);
    // Stepping on by -16 from the end of this 16-byte head would lead back to the same head and
    // repeat forever. Counted as empty instead, it lets the next block, id 4, be read.
    w.I32(-16);
    w.Zeros(4);
    w.I64(4);
    w.I32(16);
    w.Zeros(4);
    w.I64(8);
    w.I32(2);
    w.Zeros(4);
  }
  Body cut;  // the rights run past the body: the entries that came
  {
    ByteWriter w(&cut);
    w.I64(9);
    // The length promises four entries, but the body holds one, and that one is still delivered.
    w.I32(64);
    w.Zeros(4);
    w.I64(5);
    w.I32(1);
    w.Zeros(4);
  }
  Body ids(16, 0);
  StoreI64(ids.data() + 8, -3);

  // An empty list and an empty string differ: the first is a member with no entries, the second
  // means that no member is written at all. Counts are limited by whole entries, so 778 with value
  // 5 and 20 bytes gives one. The 39-byte body of 236 is one byte short of the 40 that precede a
  // package's items, and gives Result 0.
  Check({
      {228, 2, list, list_json},
      {228, 9, list, list_json},  // the count is capped at the headers that came
      {228, 0, list, R"("DsFavorite":[])"},
      {228, 3, Body(100, 1), ""},
      {778, 2, digests,
       R"("DsFavorite":[{"ObjID":"123456789012345","Md5":4294967294,"ParentID":2,"UserID":3},)"
       R"({"ObjID":"7","Md5":0,"ParentID":0,"UserID":0}])"},
      {778, 5, Body(20, 0), R"("DsFavorite":[{"ObjID":"0","Md5":0,"ParentID":0,"UserID":0}])"},
      {778, 1, {}, ""},
      {230, 0, rights,
       R"("DsFavoriteRight":[{"ObjID":"2","RightList":[{"UserID":100,"Right":3},{"UserID":-101,"Right":1}]}])"},
      {230, 0, negative, R"("DsFavoriteRight":[{"ObjID":"4","RightList":[{"UserID":8,"Right":2}]}])"},
      {230, 0, cut, R"("DsFavoriteRight":[{"ObjID":"9","RightList":[{"UserID":5,"Right":1}]}])"},
      {230, 0, Body(15, 0), R"("DsFavoriteRight":[])"},
      {232, 1, {}, R"("Result":1)"},
      {234, 0, {}, R"("Result":1)"},
      {784, 1, {}, R"("Result":1)"},
      {272, 1, {}, R"("Result":1)"},
      {238, 1, Body(8, 0), R"("ObjIDs":["0"])"},
      {788, 2, ids, R"("ObjIDs":["0","-3"])"},
      {788, 0, {}, R"("ObjIDs":[])"},
      {236, 1, Body(39, 0), R"("Result":0)"},
      {786, 0, list, ""},
  });
}

TEST_F(WsFavoriteForms, ItemsWithTheirObjects) {
  const Body record = SignRecord();
  // The items of a package start after 40 leading bytes, left zero here.
  Body package(40, 0);
  Append(package, Header(5, "folder", 30, 0));
  Append(package, Header(6, "sign", 7, static_cast<int32_t>(record.size())), record);
  auto sign = SampleSign();
  const std::string sign_json = *WriteObjectJson(sign.get(), kObjSign);
  ObjJsonOptions bd;
  // Matches the coordinate choice of 2 that is passed to Answer below, so the expected object goes
  // through the same conversion.
  bd.coord_switch = 2;
  const std::string sign_bd = *WriteObjectJson(sign.get(), kObjSign, bd);
  // These headers carry no DataLen member, so the 0 given for the sign's length does not show in
  // the text.
  const std::string want = "\"DsFavorite\":[{" + HeaderJson(5, "folder", 30, 0, false) + "},{" +
                           HeaderJson(6, "sign", 7, 0, false) + ",\"ObjData\":";
  EXPECT_EQ(Answer(786, 2, package), want + sign_json + "}]");
  EXPECT_EQ(Answer(786, 2, package, 2), want + sign_bd + "}]");
  // If the two forms were equal, the comparison with choice 2 would pass even when the choice was
  // ignored.
  EXPECT_NE(sign_json, sign_bd);
  // The value caps the items; so does the body.
  EXPECT_EQ(Answer(786, 1, package), "\"DsFavorite\":[{" + HeaderJson(5, "folder", 30, 0, false) + "}]");
  EXPECT_EQ(Answer(786, 9, package), want + sign_json + "}]");
  // An item whose record runs past the body ends the list.
  Body cut(package.begin(), package.end() - 1);
  EXPECT_EQ(Answer(786, 2, cut), "\"DsFavorite\":[{" + HeaderJson(5, "folder", 30, 0, false) + "}]");
  Body negative(40, 0);
  // The record bytes are present, but a negative length ends the list before the item is written.
  Append(negative, Header(6, "sign", 7, -5), record);
  EXPECT_EQ(Answer(786, 1, negative), "\"DsFavorite\":[]");
}

TEST_F(WsFavoriteForms, PackageReadBackAsAFolder) {
  // A package as the store sends it: a folder holding a sign and a track.
  std::vector<ObjItem> items = {ObjItem{NewFolder(), kObjFolder, 0, 0, 1, 0, 0, {}, 0, {}}};
  auto* folder = static_cast<FolderObj*>(items[0].Object);
  SetName(folder->Name, "Trip");
  // release() gives up the sample's ownership, so from here the object belongs to the folder tree
  // that is freed after packing.
  folder->Items.push_back(ObjItem{SampleSign().release(), kObjSign, 0, 0, 2, 1, 0, {}, 0, {}});
  folder->Items.push_back(ObjItem{SampleTrack().release(), kObjTrack, 0, 0, 3, 1, 0, {}, 0, {}});
  Body body(40, 0);
  PackObjectTree(items, 0, 1, 1000, 5, body);
  // The source tree is gone before anything is read back, so what follows can rest on the packed
  // bytes alone.
  FreeFolderTree(folder);

  ObjItem root{NewFolder(), kObjFolder, 0, 0, 0, 0, 0, {}, 0, {}};
  // Three objects come back: the folder, the sign and the track. The 40 leading bytes are skipped
  // because the tree builder expects the packed objects themselves.
  ASSERT_EQ(BuildFolderTree(std::span<const uint8_t>(body).subspan(40), root), 3);
  // The expected JSON comes from an independently rebuilt tree and is written out before that tree
  // is freed.
  const std::string tree = *WriteFolderJson(*static_cast<FolderObj*>(root.Object), 0);
  FreeObjItem(&root, false);
  const std::string got = Answer(236, 1, body);
  EXPECT_EQ(got, "\"ObjData\":" + tree + ",\"Result\":1");
  // Guards against both sides being equally empty: the names of the folder and of an object inside
  // it must really appear.
  EXPECT_NE(got.find("Trip"), std::string::npos);
  EXPECT_NE(got.find("Walk"), std::string::npos);
}

}  // namespace
