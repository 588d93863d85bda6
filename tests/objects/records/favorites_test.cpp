// Favourites headers, packages built from folder trees, and packages read
// back into a tree.
#include "objects/records/favorites.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <string>

#include "foundation/codec/bytes.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_read.h"
#include "objects/records/folder_obj.h"
#include "objects/records/further/obj_kinds.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_hash.h"
#include "objects/records/obj_pack.h"
#include "objects/records/sign_obj.h"

namespace {

// Checks the 192-byte favourites header and both directions of the package format: items flattened
// into headers, each followed by datalen record bytes, and such packages rebuilt under a folder
// item. FolderItem and SignItem allocate objects that a test releases itself with DeleteObj or
// leaves to the Root and Tree guards, which free a whole tree. Headers walks a finished package
// for the writing tests, while PackageBuilder appends entries for the reading tests. Text fields
// go through Set, which zeroes the field and copies at most N - 1 bytes, so a terminator is left.
template <size_t N>
void Set(char (&field)[N], std::string_view text) {
  memset(field, 0, N);
  memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The item refers to its heap folder by raw pointer, and copying the item copies just that
// pointer, so the folder must be freed through one copy alone.
ObjItem FolderItem(std::string_view name, int64_t srvId = 0) {
  ObjItem item{};
  item.Type = kObjFolder;
  auto* folder = NewFolder();
  Set(folder->Name, name);
  item.Object = folder;
  item.SrvID = srvId;
  return item;
}

ObjItem SignItem(std::string_view name) {
  ObjItem item{};
  item.Type = kObjSign;
  auto* sign = static_cast<SignObj*>(NewObj(kObjSign));
  Set(sign->Name, name);
  sign->ShowLevel = 3;
  sign->ShowLevelMax = 9;
  item.Object = sign;
  return item;
}

// A root folder item that frees its tree when the test ends.
struct Root {
  // Server id 1 is the parent id that the packages further down give their top-level items.
  ObjItem item = FolderItem("root", 1);
  ~Root() { FreeFolderItem(&item, false); }
  FolderObj& folder() { return *static_cast<FolderObj*>(item.Object); }
};

std::vector<FavoriteItemRec> Headers(const std::vector<uint8_t>& package) {
  std::vector<FavoriteItemRec> out;
  size_t pos = 0;
  // Each step skips one header and the datalen bytes behind it. A remainder shorter than a header
  // ends the loop, and the check below then fails because pos has not reached the end.
  while (package.size() - pos >= kFavoriteItemRecLen) {
    out.push_back(LoadFavoriteItemRec(package.data() + pos));
    pos += kFavoriteItemRecLen + static_cast<size_t>(out.back().datalen);
  }
  EXPECT_EQ(pos, package.size());
  return out;
}

TEST(FavoriteHeader, BytesFollowTheLayout) {
  FavoriteItemRec h{};
  h.id = 1;
  h.pid = 2;
  h.userid = 3;
  h.ObjID = 4;
  h.ParentID = 5;
  Set(h.name, "nm");
  h.sn = 6;
  h.type = 7;
  h.showlevel = 8;
  h.groupattr = 9;
  h.allcnt = 10;
  h.mtime = 11;
  h.md5 = 12;
  h.datalen = 13;
  h.Right = 14;
  h.ChildChgFlag = 15;
  h.LineAlpha = 16;
  h.LineAttr = 17;
  h.LineClr = 18;
  uint8_t b[192];
  StoreFavoriteItemRec(h, b);
  const int offsets32[] = {132, 136, 140, 144, 148, 152, 156, 160, 164};
  // The nine int32 fields from sn to Right were given 6 to 14 in offset order; index 6, for
  // instance, reads 12 at offset 156, which is md5.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(LoadI32(b + offsets32[i]), 6 + i) << offsets32[i];
  EXPECT_EQ(LoadI64(b), 1);
  EXPECT_EQ(LoadI64(b + 16), 3);
  EXPECT_EQ(LoadI32(b + 28), 5);
  EXPECT_STREQ(reinterpret_cast<const char*>(b + 32), "nm");
  EXPECT_EQ(b[168], 15);
  EXPECT_EQ(b[170], 17);
  EXPECT_EQ(LoadI32(b + 172), 18);
  FavoriteItemRec back = LoadFavoriteItemRec(b);
  uint8_t again[192];
  StoreFavoriteItemRec(back, again);
  // Neither buffer is initialised, so the comparison relies on the store writing all 192 bytes,
  // the gaps between fields included.
  EXPECT_EQ(memcmp(b, again, 192), 0);
}

TEST(FavoriteHeader, FolderLineStyle) {
  struct Row {
    int32_t lineClr;
    uint8_t lineAlpha;
    bool styled;
  };
  // Colours 0 and 0xFD000000 with alpha 0 both count as no style. A different colour is enough to
  // make one, and so is a nonzero alpha beside 0xFD000000.
  const Row rows[] = {
      {static_cast<int32_t>(0xFD000000), 0, false},
      {0, 0, false},
      {0x00FF0000, 0, true},
      {static_cast<int32_t>(0xFD000000), 5, true},
  };
  for (const Row& row : rows) {
    ObjItem item = FolderItem("f");
    auto* folder = static_cast<FolderObj*>(item.Object);
    folder->LineClr = row.lineClr;
    folder->LineAlpha = row.lineAlpha;
    folder->NotHotId = 1;
    folder->ShowLevel = 2;
    folder->ShowLevelMax = 7;
    FavoriteItemRec h{};
    EXPECT_TRUE(ObjItemMakeHeader(item, 777, h).empty());
    // The 1 is expected in every row, as NotHotId is 1 throughout; a style adds 4, so the rows
    // expect 5 or 1.
    EXPECT_EQ(h.groupattr, (row.styled ? 4u : 0u) | 1u);
    EXPECT_EQ(h.LineClr, row.styled ? row.lineClr : 0);
    EXPECT_EQ(h.md5, 777);
    EXPECT_EQ(h.datalen, 0);
    // The lower level sits one byte up: 2 * 256 + 7 = 519.
    EXPECT_EQ(h.showlevel, (2 << 8) | 7);
    EXPECT_STREQ(h.name, "f");
    DeleteObj(item.Object, kObjFolder);
  }
}

TEST(FavoriteHeader, ObjectHeaderCarriesRecordAndCheck) {
  ObjItem item = SignItem(std::string(120, 's'));
  FavoriteItemRec h{};
  // sn has to be set before the call, because the object's md5 is its record hash XORed with sn. A
  // folder has no record here and takes the md5 passed in instead.
  h.sn = 0x55;
  std::vector<uint8_t> record = ObjItemMakeHeader(item, 0, h);
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(h.datalen, static_cast<int32_t>(record.size()));
  EXPECT_EQ(h.md5, HashBuf31(record) ^ 0x55);
  // The name field spans offsets 32 to 131 of the header, so 99 characters and a terminator fit,
  // and the rest of the 120 are dropped.
  EXPECT_EQ(std::string(h.name), std::string(99, 's'));
  EXPECT_EQ(h.showlevel, (3 << 8) | 9);
  DeleteObj(item.Object, kObjSign);

  // An object without a record: no bytes, the check of nothing.
  ObjItem none{};
  none.Type = 55;
  none.Object = NewObj(55);
  FavoriteItemRec n{};
  n.sn = 1;
  EXPECT_TRUE(ObjItemMakeHeader(none, 0, n).empty());
  // An empty buffer still has a hash, 0x598c1dd4, so with sn 1 the expected check is 0x598c1dd5
  // and not zero.
  EXPECT_EQ(n.md5, HashBuf31({}) ^ 1);
  DeleteObj(none.Object, 55);
}

std::vector<uint32_t> SortNumbers(int count, uint32_t minSn, uint32_t maxSn, int32_t rnd) {
  std::vector<ObjItem> items;
  for (int i = 0; i < count; ++i) items.push_back(FolderItem("f"));
  std::vector<uint8_t> package;
  PackObjectTree(items, 5, minSn, maxSn, rnd, package);
  std::vector<uint32_t> sn;
  for (const FavoriteItemRec& h : Headers(package)) {
    EXPECT_EQ(h.pid, 5);
    sn.push_back(h.sn);
  }
  // Packing leaves the items with the caller. They have no children, so deleting each folder
  // object is enough.
  for (ObjItem& item : items) DeleteObj(item.Object, kObjFolder);
  return sn;
}

TEST(PackObjectTree, SortNumbers) {
  // Three items split the range into four steps of 1000 / 4 = 250. The first number is half a step
  // plus rnd, 125 + 7 = 132, and the others follow 250 apart. An rnd of 257 gives the same numbers
  // as 7.
  EXPECT_EQ(SortNumbers(3, 0, 1000, 7), (std::vector<uint32_t>{132, 382, 632}));
  EXPECT_EQ(SortNumbers(3, 0, 1000, 257), (std::vector<uint32_t>{132, 382, 632}));
  // Four items in a range of 4 leave no whole step, as 4 / 5 is 0 in integers, and the expected
  // numbers then contain a duplicate.
  EXPECT_EQ(SortNumbers(4, 0, 4, 7), (std::vector<uint32_t>{0, 0, 1, 2}));
  EXPECT_EQ(SortNumbers(3, 10, 14, 7), (std::vector<uint32_t>{11, 12, 13}));
}

TEST(PackObjectTree, ListsALevelThenEachSubFolder) {
  Root root;
  root.folder().Items.push_back(SignItem("s1"));
  ObjItem sub = FolderItem("sub");
  static_cast<FolderObj*>(sub.Object)->Items.push_back(SignItem("s2"));
  // The copy pushed here shares the folder object with sub, so its child s2 comes along and the
  // Root guard frees both.
  root.folder().Items.push_back(sub);
  root.folder().Items.push_back(SignItem("s3"));
  std::vector<uint8_t> package;
  PackObjectTree(root.folder().Items, 77, 0, 1000, 0, package);
  std::vector<FavoriteItemRec> h = Headers(package);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_STREQ(h[0].name, "s1");
  EXPECT_STREQ(h[1].name, "sub");
  EXPECT_STREQ(h[2].name, "s3");
  EXPECT_STREQ(h[3].name, "s2");
  EXPECT_EQ(h[2].pid, 77);
  EXPECT_EQ(h[3].pid, 0);  // below the first level
  // One item between 1 and 0x7fffffff: d = 0x3fffffff, sn = 1 + d / 2.
  EXPECT_EQ(h[3].sn, 0x20000000u);
}

// A folder item read from elsewhere, freed with its tree when the test ends.
struct Tree {
  ObjItem item{};
  Tree() { item.Type = kObjFolder; }
  ~Tree() {
    // A failed ASSERT can end the test before the reader has stored an object, and then there is
    // nothing to free.
    if (item.Object != nullptr) FreeFolderItem(&item, false);
  }
};

// Objects the JSON reader takes but no record can hold: a package holding one
// is refused, so no item is stored with a header and no data.
TEST(PackObjectTree, RefusesAnItemWithoutARecord) {
  struct Case {
    int type;
    const char* object;
  };
  // The rows are a unit with Mp 0, a Unit count of 2 with a single unit listed, and Latlng values
  // of 1e10 and nan.
  const Case unrecordable[] = {
      {kObjDirections, R"({"Type":11,"Name":"r","ObjectDetail":{"Unit":1,"DirectionsUnits":[{"Mp":0}]}})"},
      {kObjDirections, R"({"Type":11,"Name":"r","ObjectDetail":{"Unit":2,"DirectionsUnits":[{"Mp":1,"PointList":[1,2]}]}})"},
      {kObjTrack, R"({"Type":8,"Name":"t","ObjectDetail":{"Mtp":1,"Latlng":[1e10,5]}})"},
      {kObjTrack, R"({"Type":8,"Name":"t","ObjectDetail":{"Mtp":1,"Latlng":["nan",5]}})"},
  };
  const std::string sign = R"({"Type":7,"ObjID":1,"Object":{"Type":7,"Name":"a","ObjectDetail":{"Lat":30,"Lng":120}}})";
  for (const Case& c : unrecordable) {
    const char* bad = c.object;
    Json::Value value;
    const std::string folder = R"({"Type":30,"Name":"top","ObjectDetail":{"LoadOk":1,"ObjChildren":[)" + sign +
                               R"(,{"Type":)" + std::to_string(c.type) + R"(,"ObjID":2,"Object":)" + bad + "}," +
                               sign + "]}}";
    ASSERT_TRUE(ParseJsonText(folder, &value)) << folder;
    Tree tree;
    ASSERT_EQ(ReadObjectJson(value, &tree.item.Object), kObjFolder) << bad;
    auto& items = static_cast<FolderObj*>(tree.item.Object)->Items;
    // The reader keeps all three items, so the bad one is at index 1 between two good signs, and
    // the refusal has to come from packing.
    ASSERT_EQ(items.size(), 3u) << bad;

    FavoriteItemRec h{};
    EXPECT_TRUE(ObjItemMakeHeader(items[1], 0, h).empty()) << bad;
    std::vector<uint8_t> package;
    EXPECT_FALSE(PackObjectTree(items, 1, 0, 1000, 7, package)) << bad;
  }
}

// A package as the favourites store returns it: server ids and parent ids.
struct PackageBuilder {
  std::vector<uint8_t> bytes;
  void Add(int64_t id, int64_t pid, int32_t type, std::string_view name, const std::vector<uint8_t>& record = {}) {
    FavoriteItemRec h{};
    h.id = id;
    h.pid = pid;
    h.type = type;
    // Deriving the time from the id lets a test check both: item 100 must come back with tmModify
    // 100.
    h.mtime = static_cast<int32_t>(id);
    Set(h.name, name);
    h.showlevel = (4 << 8) | 6;
    h.datalen = static_cast<int32_t>(record.size());
    // The offset is taken before resizing, and the address is worked out afterwards, since growing
    // the vector may move its bytes.
    const size_t at = bytes.size();
    bytes.resize(at + 192);
    StoreFavoriteItemRec(h, bytes.data() + at);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
};

std::vector<uint8_t> SignRecord(std::string_view name) {
  ObjItem item = SignItem(name);
  ObjPack pack;
  pack.AddObj(item.Object, kObjSign);
  DeleteObj(item.Object, kObjSign);
  // The pack holds encoded bytes of its own, so the sign can be deleted first. Only the first
  // length bytes of its buffer belong to the record.
  return {pack.buffer.begin(), pack.buffer.begin() + pack.length};
}

TEST(BuildFolderTree, PlacesItemsByParentId) {
  PackageBuilder p;
  p.Add(100, 1, kObjFolder, "f");
  p.Add(101, 1, kObjSign, "", SignRecord("s1"));
  p.Add(102, 100, kObjSign, "", SignRecord("s2"));
  p.Add(103, 1, kObjSign, "", SignRecord("s3"));
  Root root;
  // The count covers nested items too: four were placed, but the root has three direct children
  // because item 102 names folder 100 as its parent.
  ASSERT_EQ(BuildFolderTree(p.bytes, root.item), 4);
  ASSERT_EQ(root.folder().Child(), 3);
  const ObjItem& f = root.folder().Items[0];
  EXPECT_EQ(f.SrvID, 100);
  EXPECT_EQ(f.tmModify, 100);
  auto* folder = static_cast<FolderObj*>(f.Object);
  EXPECT_STREQ(folder->Name, "f");
  EXPECT_EQ(folder->ShowLevel, 4);
  EXPECT_EQ(folder->ShowLevelMax, 6);
  ASSERT_EQ(folder->Child(), 1);
  EXPECT_STREQ(static_cast<SignObj*>(folder->Items[0].Object)->Name, "s2");
  EXPECT_STREQ(static_cast<SignObj*>(root.folder().Items[2].Object)->Name, "s3");
  EXPECT_GE(root.folder().ChildMark, root.folder().Child());
}

TEST(BuildFolderTree, StopsAtTypeZeroShortInputAndBadRecords) {
  PackageBuilder p;
  p.Add(100, 1, kObjSign, "", SignRecord("a"));
  p.Add(101, 1, kObjSign, "", SignRecord("b"));
  p.Add(0, 1, 0, "");
  p.Add(102, 1, kObjSign, "", SignRecord("c"));
  Root a;
  // The entry of type 0 ends the reading, so item 102 behind it is not placed although it is well
  // formed.
  EXPECT_EQ(BuildFolderTree(p.bytes, a.item), 2);

  Root b;
  // One byte less than a header: nothing can be read and the root stays empty.
  EXPECT_EQ(BuildFolderTree(std::span<const uint8_t>(p.bytes.data(), 191), b.item), 0);

  PackageBuilder cut;
  cut.Add(100, 1, kObjSign, "", SignRecord("a"));
  cut.Add(101, 1, kObjSign, "", SignRecord("b"));
  cut.bytes.pop_back();  // the second record runs past the end
  Root c;
  EXPECT_EQ(BuildFolderTree(cut.bytes, c.item), 1);

  ObjItem notFolder = SignItem("x");
  EXPECT_EQ(BuildFolderTree(p.bytes, notFolder), 0);
  DeleteObj(notFolder.Object, kObjSign);
}

TEST(BuildFolderTree, ListRecordGivesItsFirstEntry) {
  ObjPack list;
  list.Add(kObjSign, SignRecord("first"));
  list.Add(kObjSign, SignRecord("second"));
  PackageBuilder p;
  // The entry's own type is 100, but the item takes its type and object from the first record in
  // the list.
  p.Add(100, 1, 100, "", {list.buffer.begin(), list.buffer.begin() + list.length});
  Root root;
  ASSERT_EQ(BuildFolderTree(p.bytes, root.item), 1);
  EXPECT_EQ(root.folder().Items[0].Type, kObjSign);
  EXPECT_STREQ(static_cast<SignObj*>(root.folder().Items[0].Object)->Name, "first");
}

TEST(BuildFolderTree, NestingIsCapped) {
  PackageBuilder p;
  // Each folder names the one before it as parent: 100 goes under root 1, 101 under 100, 102 under
  // 101. The last five exceed the cap and are left out of the count.
  for (int i = 0; i < kMaxFolderDepth + 5; ++i) p.Add(100 + i, i == 0 ? 1 : 99 + i, kObjFolder, "f");
  Root root;
  EXPECT_EQ(BuildFolderTree(p.bytes, root.item), kMaxFolderDepth);
}

}  // namespace
