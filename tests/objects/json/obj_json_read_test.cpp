/*
 * Checks ReadObjectJson, which turns parsed JSON into sign, track, area, route and folder objects,
 * and ReadObjItemJson, which does so for a folder's items. Passed a null pointer the reader
 * creates the object, otherwise it fills the one given; it returns the type, or 0 when it refuses.
 * Some tests feed hand-written text and look at fields, others send objects through
 * WriteObjectJson or the binary record and back. Folders own their items, so tests that build them
 * must free the whole tree.
 */
#include "objects/json/obj_json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/geo/coord_convert.h"
#include "objects/records/item_rec.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_view.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "tests/objects/obj_json_fixtures.h"

namespace {

class ObjJsonRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time text is read in local time, so the zone has to be fixed: "2023/11/14 22:13:20" is
    // 1700000000 in UTC. tzset makes the C library pick up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(ParseJsonText(text, &value)) << text;
  return value;
}

// Reads text into a new object of the expected type; null when refused.
template <typename T>
std::unique_ptr<T> Read(const std::string& text, int32_t type, const ObjJsonOptions& options = {}) {
  // Starting from null asks the reader for a new object, and a refusal must leave the pointer
  // null.
  void* object = nullptr;
  const int got = ReadObjectJson(Parse(text), &object, options);
  if (got == 0) {
    EXPECT_EQ(object, nullptr);
    return nullptr;
  }
  EXPECT_EQ(got, type);
  // The cast from void* is unchecked, so T and type must name the same object. For folders the
  // caller has to release the pointer and free the tree, because deleting the FolderObj is not how
  // its items are freed here.
  return std::unique_ptr<T>(static_cast<T*>(object));
}

// write, read, write again: the two texts must be the same.
void ExpectIdempotent(const void* object, int32_t type) {
  // Comparing texts covers the written members without listing them, but a member that the writer
  // leaves out goes unnoticed. The objects below therefore carry many non-default values.
  const std::string first = *WriteObjectJson(object, type);
  void* copy = nullptr;
  ASSERT_EQ(ReadObjectJson(Parse(first), &copy), type) << first;
  const std::string second = *WriteObjectJson(copy, type);
  EXPECT_EQ(first, second);
  // A folder read back holds child objects of its own, so it needs the call that frees the tree.
  if (type == kObjFolder) {
    FreeFolderTree(static_cast<FolderObj*>(copy));
  } else {
    DeleteObj(copy, type);
  }
}

// detail goes inside ObjectDetail. extra goes beside Name and Type and must bring its own leading
// comma.
std::string SignText(const std::string& detail, const std::string& extra = "") {
  return R"({"Name":"s","Type":7)" + extra + R"(,"ObjectDetail":{)" + detail + "}}";
}

}  // namespace

TEST_F(ObjJsonRead, WriteReadWriteIsIdempotent) {
  auto sign = MakeSign();
  sign->Time = 1700000000;
  sign->Comment = "note \"x\"";
  sign->SignPic = 12;
  sign->SignClr = -5;
  SetFieldText(sign->FontName, "Sans");
  sign->FontSize = 14;
  sign->FontRotateAngle = 12.5f;
  sign->ExtID = 4242;
  SetFieldText(sign->ExtTypeName, "png");
  sign->ExtIDs = {1, 2, 3};
  sign->TxtShowSta = 3;
  sign->TxtShowStaSet = 1;
  // View3d holds the settings as raw bytes, so they are loaded into a struct, changed and stored
  // back; without the store the sign would keep its old view.
  auto view = LoadObj3dView(sign->View3d);
  view.ViewLat = 30.5f;
  view.EyeToView = -20;
  view.LineClr = 0xFFFFFFFF;
  view.CoordFlag = 1;
  StoreObj3dView(view, &sign->View3d);
  ExpectIdempotent(sign.get(), kObjSign);

  auto track = MakeTrack();
  track->Points[1].Cad = {0.5, -3, 2.25};
  // Altitude is packed: whole metres in the low bits and thousandths from bit 20 up, so this is
  // 12.345 m.
  track->Points[0].Altitude = 12 | (345 << 20);
  ExpectIdempotent(track.get(), kObjTrack);

  auto area = MakeArea();
  area->Points[2].Altitude = kAltitudeSegmentStart | 1;
  area->Points[0].Time = 1700000000;
  ExpectIdempotent(area.get(), kObjArea);

  auto route = MakeRoute();
  route->PointVia[3] = {31.02, 121.02};
  ExpectIdempotent(route.get(), kObjDirections);

  // The inner folder is on the heap because the item holding it takes ownership, just as the
  // released track and sign pass to theirs.
  FolderObj* inner = new FolderObj();
  SetFieldText(inner->Name, "inner");
  inner->Items.push_back(ObjItem{MakeTrack().release(), kObjTrack, 0, 8, 2, 1, 1700000000, {}, 0, {}});
  FolderObj top{};
  SetFieldText(top.Name, "top");
  top.Items.push_back(ObjItem{MakeSign().release(), kObjSign, 0, 7, 1, 0, 0, {}, 9, {}});
  top.Items.push_back(ObjItem{inner, kObjFolder, 0, 0, 3, 0, 0, {}, 0, {}});
  ExpectIdempotent(&top, kObjFolder);
  // top is on the stack, so its items are freed one by one instead of freeing the tree. The false
  // keeps FreeObjItem from deleting the item itself, which lives inside the vector.
  for (ObjItem& item : top.Items) FreeObjItem(&item, false);
}

// The view record follows natural alignment: LineClr at 32, byte 31 padding.
TEST_F(ObjJsonRead, Obj3dViewLineClrSitsAfterThePadding) {
  auto sign = Read<SignObj>(
      SignText(R"("Lat":31,"Lng":121.5,"Obj3dView":{"EyeToView":-2,"Alt":300,"ViewLat":1.5,"ViewLng":-2.25,)"
               R"("RotateX":0.5,"RotateZ":4,"AltType":1,"ToGround":2,"Gcj02":0,"Order":3,"LineWid":4,)"
               R"("AltFloat":5,"RelateModel":6,"LineClr":287454020})"),
      kObjSign);
  ASSERT_NE(sign, nullptr);
  // The expected block is built by hand: six 4-byte fields fill bytes 0 to 23, seven single bytes
  // 24 to 30, one byte of padding follows, and LineClr begins at 32. Nearly all the values differ,
  // so swapped fields show up.
  uint8_t view[36] = {};
  StoreI32(view, -2);
  StoreI32(view + 4, 300);
  StoreF32(view + 8, 1.5f);
  StoreF32(view + 12, -2.25f);
  StoreF32(view + 16, 0.5f);
  StoreF32(view + 20, 4.0f);
  const uint8_t bytes[] = {1, 2, 1, 3, 4, 5, 6, 0};  // coordinate flag 1: not GCJ-02; byte 31 padding
  memcpy(view + 24, bytes, sizeof bytes);
  // 0x11223344 is the 287454020 of the text; its four different bytes would reveal a wrong byte
  // order.
  StoreU32(view + 32, 0x11223344);
  EXPECT_EQ(std::vector<uint8_t>(sign->View3d.Obj3dView, sign->View3d.Obj3dView + 36),
            std::vector<uint8_t>(view, view + 36));

  // The record carries the same 36 bytes at 8 into its view block (248 in format 105).
  ObjPack pack;
  ASSERT_EQ(pack.AddObj(sign.get(), kObjSign), 1);
  // The offset 248 holds for format 105, so the format is settled before the bytes are compared.
  ASSERT_EQ(LoadI16(pack.buffer.data()), 105);
  EXPECT_EQ(std::vector<uint8_t>(pack.buffer.begin() + 248, pack.buffer.begin() + 284),
            std::vector<uint8_t>(view, view + 36));
  const Obj3dView back = LoadObj3dView(sign->View3d);
  EXPECT_EQ(back.LineClr, 0x11223344u);
  EXPECT_EQ(back.RelateModel, 6);
}

TEST_F(ObjJsonRead, SignRequiresNumericPosition) {
  auto sign = Read<SignObj>(SignText(R"("Lat":31,"Lng":121.5)"), kObjSign);
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->Lat, 31);
  EXPECT_EQ(sign->Lng, 121.5);
  EXPECT_EQ(sign->ShowLevel, 255);  // absent "ShowLevel"
  EXPECT_EQ(sign->CoordKind, kCoordWgs84);
  // Positions are stricter than the tolerant getters: the text "31" is refused although
  // JsonGetDouble would read it. The next line shows that a whole number beyond 32 bits is refused
  // as well.
  EXPECT_EQ(Read<SignObj>(SignText(R"("Lat":"31","Lng":121.5)"), kObjSign), nullptr);
  EXPECT_EQ(Read<SignObj>(SignText(R"("Lat":3000000000,"Lng":121.5)"), kObjSign), nullptr);
  EXPECT_EQ(Read<SignObj>(SignText(R"("Lng":121.5)"), kObjSign), nullptr);
}

TEST_F(ObjJsonRead, EnvelopeChecks) {
  void* object = nullptr;
  // Type must be a whole number: both "7" and 7.0 are turned down, the second because it parses as
  // a real. The other cases have a root or detail of the wrong shape, or a type that is not read.
  for (const char* bad : {R"([1])", R"({"Type":"7","ObjectDetail":{"Lat":1,"Lng":2}})",
                          R"({"Type":7.0,"ObjectDetail":{"Lat":1,"Lng":2}})", R"({"Type":20,"ObjectDetail":{}})",
                          R"({"Type":7,"ObjectDetail":[]})", R"({"Type":99})"}) {
    EXPECT_EQ(ReadObjectJson(Parse(bad), &object), 0) << bad;
    EXPECT_EQ(object, nullptr);
  }
  // A refused read leaves the caller's object untouched, name and comment included.
  SignObj given{};
  SetFieldText(given.Name, "keep");
  given.Comment = "old";
  // A non-null pointer tells the reader to fill this object in place.
  object = &given;
  // Name and Comment are good and stand before the bad Lat, so the reader may store them only once
  // the position has been accepted.
  EXPECT_EQ(ReadObjectJson(Parse(R"({"Name":"new","Comment":"c","Type":7,"ObjectDetail":{"Lat":"x"}})"), &object), 0);
  EXPECT_STREQ(given.Name, "keep");
  EXPECT_EQ(given.Comment, "old");
  // Filled in place: fields not read keep their values; an empty comment is left alone.
  given.FontSize = 9;
  EXPECT_EQ(ReadObjectJson(Parse(R"({"Name":"new","Comment":"","Type":7,"ObjectDetail":{"Lat":1,"Lng":2}})"), &object),
            kObjSign);
  EXPECT_EQ(object, &given);
  EXPECT_STREQ(given.Name, "new");
  EXPECT_EQ(given.Comment, "old");
  EXPECT_EQ(given.FontSize, 0);  // ExtInfo absent reads as null: its members read 0
  EXPECT_EQ(given.Lat, 1);
}

TEST_F(ObjJsonRead, ShowLevelCoordKindsAndNames) {
  struct Case {
    const char* members;
    int coord_switch;
    uint8_t show_level;
    uint8_t kind;
  };
  // The text's ShowLevel is one higher than the stored byte: 1 becomes 0, and 0 wraps to 255, the
  // value an absent member also gives. Switch 2 marks the input as BD-09, so the sign ends up as
  // kind 0 even with "Gcj02":0.
  for (const Case& c : {Case{R"("ShowLevel":1)", 1, 0, 1}, Case{R"("ShowLevel":0)", 1, 255, 1},
                        Case{R"("Gcj02":2)", 1, 255, 0}, Case{R"("Gcj02":0)", 2, 255, 0}}) {
    auto sign = Read<SignObj>(SignText(std::string(R"("Lat":31.2,"Lng":121.4,)") + c.members), kObjSign,
                              ObjJsonOptions{c.coord_switch});
    ASSERT_NE(sign, nullptr);
    EXPECT_EQ(sign->ShowLevel, c.show_level) << c.members;
    EXPECT_EQ(sign->CoordKind, c.kind) << c.members;
    // Both sides are booleans: the latitude must differ from 31.2 exactly when the switch is 2.
    EXPECT_EQ(sign->Lat != 31.2, c.coord_switch == 2) << c.members;  // BD-09 input is converted
  }
  // Names are cut to their field and at a malformed UTF-8 sequence.
  auto sign = Read<SignObj>(R"({"Name":")" + std::string(150, 'n') + R"(","Type":7,"ObjectDetail":{"Lat":1,"Lng":2}})",
                            kObjSign);
  EXPECT_EQ(std::string(sign->Name), std::string(99, 'n'));
  // E4 B8 opens a three-byte character whose last byte is absent, so both bytes are dropped and
  // "ab" remains.
  sign = Read<SignObj>("{\"Name\":\"ab\xE4\xB8\",\"Type\":7,\"ObjectDetail\":{\"Lat\":1,\"Lng\":2}}", kObjSign);
  EXPECT_STREQ(sign->Name, "ab");
  // Clients send the display flags as NameShowSta.
  sign = Read<SignObj>(SignText(R"("Lat":1,"Lng":2,"NameShowSta":4,"TxtShowSta":5,"TxtShowStaSet":6)"), kObjSign);
  EXPECT_EQ(sign->TxtShowSta, 4);
  EXPECT_EQ(sign->TxtShowStaSet, 6);
}

TEST_F(ObjJsonRead, Bd09RoundTrip) {
  // BD-09 input is read back as GCJ-02, so the sign has to start with that kind for the comparison
  // to hold. Writer and reader need the same options, and the inverse is approximate, hence the
  // tolerance.
  auto sign = MakeSign();
  sign->CoordKind = kCoordGcj02;
  const ObjJsonOptions bd09{kCoordSwitchBd09};
  auto back = Read<SignObj>(*WriteObjectJson(sign.get(), kObjSign, bd09), kObjSign, bd09);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->CoordKind, kCoordGcj02);
  EXPECT_NEAR(back->Lat, sign->Lat, 1e-5);
  EXPECT_NEAR(back->Lng, sign->Lng, 1e-5);
}

TEST_F(ObjJsonRead, TrackPoints) {
  // Five points are declared, but the lists are shorter: two coordinate pairs, three altitudes,
  // one time and one set of three CAD values. Points beyond a list's end get 0. Segment index 7
  // lies past the last point and must do no harm.
  auto track = Read<TrackObj>(
      R"({"Type":8,"ObjectDetail":{"Mtp":5,"Latlng":[1,2,3,4],"TrackSegIdxs":[0,2,7],"Altitude":[1.5,"2",true],)"
      R"("Time":["2023/11/14 22:13:20"],"CadDetails":[1.5,2.7,3]}})",
      kObjTrack);
  ASSERT_NE(track, nullptr);
  ASSERT_EQ(track->Points.size(), 5u);
  EXPECT_EQ(track->Points[1].Lat, 3);
  EXPECT_EQ(track->Points[2].Lat, 0);  // beyond the coordinates given
  EXPECT_EQ(track->Points[2].Altitude, kAltitudeSegmentStart | 1);  // true reads as 1 metre
  // 1.5 is stored as 1 whole metre plus 500 thousandths shifted up by 20 bits. Segment index 0
  // adds no mark to the first point, while index 2 marks the third.
  EXPECT_EQ(track->Points[0].Altitude, 1 | (500 << 20));
  EXPECT_EQ(track->Points[1].Altitude, 2);
  EXPECT_EQ(track->Points[0].Time, 1700000000);
  EXPECT_EQ(track->Points[1].Time, 0);
  EXPECT_EQ(track->Points[0].Cad.Value1, 1.5);
  EXPECT_EQ(track->Points[0].Cad.Value2, 0);  // a real in an integer slot reads 0
  EXPECT_EQ(track->Points[0].Cad.Value3, 3);

  EXPECT_EQ(Read<TrackObj>(R"({"Type":8,"ObjectDetail":{"Mtp":0,"Latlng":[]}})", kObjTrack), nullptr);
  EXPECT_EQ(Read<TrackObj>(R"({"Type":8,"ObjectDetail":{"Mtp":1}})", kObjTrack), nullptr);
  // One point is too few for an area, though a track with one point is read.
  EXPECT_EQ(Read<AreaObj>(R"({"Type":13,"ObjectDetail":{"Mtp":1,"Latlng":[1,2]}})", kObjArea), nullptr);
  EXPECT_EQ(Read<AreaObj>(R"({"Type":13,"ObjectDetail":{"Mtp":2,"Latlng":[1,2,3,4],"TrackDraw":5}})", kObjArea),
            nullptr);
}

// Declared counts are capped before anything is allocated.
TEST_F(ObjJsonRead, CountCaps) {
  // One coordinate pair is given; 17 is the highest count accepted with it and 18 is refused. The
  // cap thus depends on more than whether the count is positive, and two billion points cannot be
  // claimed by a short text.
  EXPECT_EQ(Read<TrackObj>(R"({"Type":8,"ObjectDetail":{"Mtp":18,"Latlng":[1,2]}})", kObjTrack), nullptr);
  EXPECT_NE(Read<TrackObj>(R"({"Type":8,"ObjectDetail":{"Mtp":17,"Latlng":[1,2]}})", kObjTrack), nullptr);
  EXPECT_EQ(Read<TrackObj>(R"({"Type":8,"ObjectDetail":{"Mtp":2000000000,"Latlng":[1,2]}})", kObjTrack), nullptr);
  EXPECT_EQ(Read<DirectionsObj>(R"({"Type":11,"ObjectDetail":{"Unit":100000,"DirectionsUnits":[]}})", kObjDirections),
            nullptr);
  EXPECT_EQ(Read<DirectionsObj>(
                R"({"Type":11,"ObjectDetail":{"Unit":1,"DirectionsUnits":[{"Mp":99999999,"PointList":[]}]}})",
                kObjDirections),
            nullptr);
  // A negative count has to be refused before it becomes a size, where -1 would turn into a huge
  // number.
  EXPECT_EQ(Read<DirectionsObj>(R"({"Type":11,"ObjectDetail":{"Unit":1,"DirectionsUnits":[{"Mp":-1}]}})",
                                kObjDirections),
            nullptr);
  // A comment one character over the limit refuses the whole object, unlike a name, which is cut.
  // substr(1) then drops one character to land exactly on the limit.
  const std::string long_comment(kJsonMaxCommentLen + 1, 'c');
  EXPECT_EQ(Read<SignObj>(SignText(R"("Lat":1,"Lng":2)", R"(,"Comment":")" + long_comment + "\""), kObjSign), nullptr);
  auto sign = Read<SignObj>(SignText(R"("Lat":1,"Lng":2)", R"(,"Comment":")" + long_comment.substr(1) + "\""), kObjSign);
  ASSERT_NE(sign, nullptr);
  EXPECT_EQ(sign->Comment.size(), kJsonMaxCommentLen);
}

TEST_F(ObjJsonRead, RouteUnits) {
  // Shows what a route forgives: wrong kinds inside it read as null or empty and do not refuse the
  // object. Via points and unit points come as flat latitude, longitude lists, while PointStart is
  // an object with named members.
  auto route = Read<DirectionsObj>(
      R"({"Type":11,"ObjectDetail":{"Unit":2,"Title":"t","DirectionsSrh":{"DirMode":3,"PointStart":{"Lat":1,"Lng":2},)"
      R"("PointEnd":7,"PointVia":[5,6]},"DirectionsUnits":[{"Mp":1,"Type":70000,"SubTitle":["a",5],"PointList":[8,9]},3]}})",
      kObjDirections);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->DirMode, 3);
  EXPECT_EQ(route->PointStart.Lng, 2);
  EXPECT_EQ(route->PointEnd.Lat, 0);  // not an object: read as null
  EXPECT_EQ(route->PointVia[0].Lng, 6);
  EXPECT_EQ(route->PointVia[1].Lat, 0);
  ASSERT_EQ(route->Units.size(), 2u);
  // The type keeps its low 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(route->Units[0].Type, static_cast<int16_t>(70000));
  EXPECT_STREQ(route->Units[0].SubTitle[0], "a");
  EXPECT_STREQ(route->Units[0].SubTitle[1], "");
  EXPECT_EQ(route->Units[0].Points[0].Lng, 9);
  // The second unit is the number 3 instead of an object. It still counts towards the declared
  // two, but has no points.
  EXPECT_TRUE(route->Units[1].Points.empty());
}

TEST_F(ObjJsonRead, FolderChildrenAndItems) {
  const std::string sign_item = R"({"Type":7,"ObjID":1,"Object":{"Type":7,"ObjectDetail":{"Lat":1,"Lng":2}}})";
  // The item says type 8 while its object says 7. Such an item is left out and the rest of the
  // folder is kept.
  const std::string wrong_item = R"({"Type":8,"ObjID":2,"Object":{"Type":7,"ObjectDetail":{"Lat":1,"Lng":2}}})";
  const std::string track_item =
      R"({"Type":8,"ObjID":3,"SrvID":"77","Object":{"Type":8,"ObjectDetail":{"Mtp":1,"Latlng":[1,2]}}})";
  auto folder = Read<FolderObj>(R"({"Type":30,"Name":"f","ObjectDetail":{"ShowLevel":2,"ObjChildren":[)" + sign_item +
                                    "," + wrong_item + "," + track_item + "]}}",
                                kObjFolder);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->Child(), 2);
  // ChildMark counts the elements of the array, including the one left out, whereas Child() counts
  // the items held. In the null case below that makes 3 against 1.
  EXPECT_EQ(folder->ChildMark, 3);
  EXPECT_EQ(folder->ShowLevel, 1);
  EXPECT_EQ(folder->Items[1].Type, kObjTrack);
  EXPECT_EQ(folder->Items[1].ObjID, 3);
  EXPECT_EQ(folder->Items[1].SrvID, 77);
  EXPECT_NE(folder->Items[1].Object, nullptr);
  // release comes first because FreeFolderTree frees the folder too; a unique_ptr still holding it
  // would delete it a second time.
  FreeFolderTree(folder.release());

  // Walking stops at the first null element.
  folder = Read<FolderObj>(R"({"Type":30,"ObjectDetail":{"ObjChildren":[)" + sign_item + ",null," + sign_item + "]}}",
                           kObjFolder);
  EXPECT_EQ(folder->Child(), 1);
  EXPECT_EQ(folder->ChildMark, 3);
  FreeFolderTree(folder.release());

  ObjItem* item = nullptr;
  // Without an "Object" the item is refused, and the null pointer must stay null.
  EXPECT_FALSE(ReadObjItemJson(Parse(R"({"Type":7,"ObjID":1})"), &item));
  EXPECT_EQ(item, nullptr);
  EXPECT_TRUE(ReadObjItemJson(Parse(sign_item), &item));
  ASSERT_NE(item, nullptr);
  // Reading into the same item again releases the object it held.
  EXPECT_TRUE(ReadObjItemJson(Parse(sign_item), &item));
  // The reader allocated this item, so true frees the item along with the object it holds.
  FreeObjItem(item, true);
}

// A folder that came with its items holds them, whether or not the text
// said "LoadOk": its tree record declares them, and reads back with them.
TEST_F(ObjJsonRead, AFolderWithItemsIsLoaded) {
  const std::string sign = R"({"Type":7,"Object":{"Type":7,"ObjectDetail":{"Lat":1,"Lng":2}}})";
  const std::string three = sign + "," + sign + "," + sign;
  struct Case {
    std::string text;
    // Children are listed in order with a comma after each, so a folder with two signs reads
    // "30[7,7,]".
    std::string shape;  // the folder read back from its tree record
  } cases[] = {
      {R"({"Type":30,"Name":"top","ObjectDetail":{"ObjChildren":[)" + three + "]}}", "30[7,7,7,]"},
      {R"({"Type":30,"Name":"top","ObjectDetail":{"LoadOk":1,"ObjChildren":[{"Type":30,"Object":{"Type":30,)"
       R"("ObjectDetail":{"ObjChildren":[)" + sign + "," + sign + "]}}}," + sign + "]}}",
       "30[30[7,7,],7,]"},
      {R"({"Type":30,"Name":"top","ObjectDetail":{"ObjChildren":[]}})", "30[]"},
      {R"({"Type":30,"Name":"top","ObjectDetail":{"LoadOk":0}})", "30[]"},
  };
  // A std::function gives the lambda a name it can call for nested folders. The type is checked
  // before the cast, since only folders have Items.
  const std::function<std::string(const ObjItem&)> shape = [&](const ObjItem& item) {
    std::string out = std::to_string(item.Type);
    if (item.Type != kObjFolder) return out;
    out += "[";
    for (const ObjItem& child : static_cast<const FolderObj*>(item.Object)->Items) out += shape(child) + ",";
    return out + "]";
  };
  for (const Case& c : cases) {
    auto folder = Read<FolderObj>(c.text, kObjFolder);
    ASSERT_NE(folder, nullptr) << c.text;
    // The record is made from an item, so the folder is wrapped in one, which takes over
    // ownership. root is on the stack, hence the false when it is freed.
    ObjItem root{folder.release(), kObjFolder, 0, 0, 0, 0, 0, {}, 0, {}};
    ObjPack pack;
    EXPECT_EQ(EncodeFolderTreeRec(pack, root), 1) << c.text;
    FreeFolderItem(&root, false);
    void* back = nullptr;
    ASSERT_EQ(DecodeObj(pack.buffer, kObjFolderTree, &back), 64) << c.text;
    // back points to an ObjItem, not to a folder; the folder is that item's Object, as the next
    // line shows.
    EXPECT_EQ(shape(*static_cast<ObjItem*>(back)), c.shape) << c.text;
    EXPECT_STREQ(static_cast<FolderObj*>(static_cast<ObjItem*>(back)->Object)->Name, "top");
    FreeObj(back, kObjFolderTree, true);
  }
}

TEST_F(ObjJsonRead, DeepFoldersStopAtTheCap) {
  std::string text = R"({"Type":30,"ObjectDetail":{}})";
  for (int i = 0; i < 60; ++i) {
    // Each round adds four levels of JSON: folder, detail, array and item. With the two of the
    // innermost folder, 60 rounds make 242 levels, which the parser refuses, and the 40 rounds
    // below make 162, which it takes.
    text = R"({"Type":30,"ObjectDetail":{"ObjChildren":[{"Type":30,"Object":)" + text + "}]}}";
  }
  Json::Value value;
  // Calls the parser directly, because the Parse helper would report the refusal as a test
  // failure.
  EXPECT_FALSE(ParseJsonText(text, &value));  // past the parser's nesting limit
  text = R"({"Type":30,"ObjectDetail":{}})";
  for (int i = 0; i < 40; ++i) {
    text = R"({"Type":30,"ObjectDetail":{"ObjChildren":[{"Type":30,"Object":)" + text + "}]}}";
  }
  auto folder = Read<FolderObj>(text, kObjFolder);
  ASSERT_NE(folder, nullptr);
  int depth = 0;
  // Follows the first child down until a folder has none. It counts the steps, so 41 folders give
  // 40.
  for (const FolderObj* f = folder.get(); f->Child() > 0; f = static_cast<const FolderObj*>(f->Items[0].Object)) ++depth;
  EXPECT_EQ(depth, 40);
  FreeFolderTree(folder.release());
}
