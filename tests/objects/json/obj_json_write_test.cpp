/*
 * Compares the text that WriteObjectJson and WriteObjItemsJson give for fixture objects with full
 * goldens, then changes single fields to pin down optional parts, coordinate output, escaping and
 * non-finite numbers. Goldens pass through Golden, and through WithView where a view block is
 * needed, before the exact comparison, so member order, decimals and line breaks all count. Where
 * only a detail matters, the tests search the text or parse it back with ParseJsonText. The writer
 * tests share a fixture that fixes the time zone, while the altitude packing test needs none and
 * stands outside it.
 */
#include "objects/json/obj_json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

#include "foundation/text/utf.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/json_values.h"
#include "objects/records/obj_types.h"
#include "tests/objects/obj_json_fixtures.h"

namespace {

// Goldens are written with plain line ends; the form breaks lines with CR LF.
std::string Golden(const char* text) {
  // The input must hold bare LF, since each one gains a CR: "{\n" becomes "{\r\n", but a CR LF
  // already in the text would end up as CR CR LF.
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') out += '\r';
    out += *p;
  }
  return out;
}

class ObjJsonWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Times are written as local time, so the goldens hold only in a fixed zone: under UTC,
    // 1700000000 reads 2023/11/14 22:13:20. tzset makes the C library pick up the changed
    // variable.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// View block of an object whose view is all zero; the label Gcj02 is still 1. The trailing comma
// belongs to it, because in the goldens the next member follows on a new line.
constexpr const char* kViewZero =
    R"({"ViewLng":0.00000000,"ViewLat":0.00000000,"RotateX":0.00000000,"RotateZ":0.00000000,"EyeToView":0,"Alt":0,"AltType":0,"ToGround":0,"Order":0,"LineWid":0,"AltFloat":0,"RelateModel":0,"LineClr":0,"Gcj02":1},)";

std::string WithView(const char* text) {
  std::string s = Golden(text);
  const std::string marker = "@VIEW@";
  // Each search starts again from the front, which ends only because the inserted view text does
  // not itself contain the marker.
  for (size_t at; (at = s.find(marker)) != std::string::npos;) s.replace(at, marker.size(), kViewZero);
  return s;
}

}  // namespace

TEST_F(ObjJsonWrite, SignGolden) {
  // ShowClr shows that a colour with all 32 bits set is written unsigned, as 4294967295 and not
  // -1. No "Time" member appears here, though TimeUncertain does; SignOptionalParts covers the
  // case with a time.
  EXPECT_EQ(*WriteObjectJson(MakeSign().get(), kObjSign), WithView(R"({"Name":"Gate \"A\"","Type":7,"Comment":"","ObjectDetail":
    {"Lat":39.91500000,"Lng":116.40400000,"Gcj02":0,"Obj3dView":
        @VIEW@
            "Altitude":12.50000000,"EditMode":0,"OverlayIdx":0,"TxtType":0,"ShowLevel":4,"ShowLevelMax":18,"TimeUncertain":0,"SignEvent":
        {"Radius":50,"ShowClr":4294967295
        },"TxtShowSta":0,"TxtShowStaSet":0
    }})"));
}

TEST_F(ObjJsonWrite, TrackGolden) {
  // In the raw literal the \n inside Comment is a backslash and a letter, so Golden leaves it
  // alone and it matches the escaped line break. Latlng is flat, latitude first: Mtp 2 gives four
  // numbers, while Altitude and Time hold one entry for each point.
  EXPECT_EQ(*WriteObjectJson(MakeTrack().get(), kObjTrack), WithView(R"({"Name":"Walk","Type":8,"Comment":"line1\nline2","ObjectDetail":
    {"Gcj02":1,"Obj3dView":
        @VIEW@
            "OverlayIdx":0,"TrackType":0,"ShowLevel":1,"ShowLevelMax":0,"AltitudeColor":0,"ShowName":0,"Edit":0,"Custom1":-7,"TrackDraw":
        {"LineClr":16711680,"LineWidth":3,"CadLineShowWid":0,"LineAlpha":0,"ShowType":0,"LineType":0,"CircleClr":0,"CircleWidth":0,"SplineDegree":0,"LineTypeCustom":0,"LineTypeScale":0.00000000,"NeedDrawDetail":0,"Close":0
        },"Mtp":2,"Latlng":[31.20000000,121.40000000,31.30000000,121.50000000],"Altitude":[5.000000,6.000000],"TrackSegIdxs":[0,1],"Time":["2023/11/14 22:13:20","2023/11/14 22:14:20"]
    }})"));
}

TEST_F(ObjJsonWrite, AreaGolden) {
  // CadDetails takes three values for each point, so Mtp 3 gives nine. Only the middle point has
  // values other than zero (1.5 and 2), yet its neighbours are written too, which keeps the
  // triples aligned with Latlng. StartAngle and EndAngle are in the JSON sense, the one
  // FlipAnglePair converts to.
  EXPECT_EQ(*WriteObjectJson(MakeArea().get(), kObjArea), WithView(R"({"Name":"Field","Type":13,"Comment":"","ObjectDetail":
    {"Gcj02":1,"Obj3dView":
        @VIEW@
            "OverlayIdx":0,"ShowLevel":1,"ShowLevelMax":0,"OuterRgnIdx":65535,"EditMode":0,"ShowFlag":0,"LineClr":0,"LineWidth":0,"CadLineShowWid":0,"LineAlpha":0,"AreaClr":65280,"AreaAlpha":0,"StartAngle":120.00000000,"EndAngle":150.00000000,"FillType":0,"FillSubType":0,"FillPattern":0,"FillChgClr":0,"FillRotate":0.00000000,"FillScale":0.00000000,"FillOffsetX":0.00000000,"FillOffsetY":0.00000000,"Mtp":3,"Latlng":[30.00000000,120.00000000,30.50000000,120.00000000,30.50000000,120.50000000],"CadDetails":[0.000000,0,0.000000,1.500000,2,0.000000,0.000000,0,0.000000]
    }})"));
}

TEST_F(ObjJsonWrite, RouteGolden) {
  // PointVia and SubTitle have a fixed length and are padded: sixteen numbers and ten strings,
  // even when unused. PointList instead follows Mp, with four numbers for the first leg and an
  // empty array for the second, whose Mp is 0.
  EXPECT_EQ(*WriteObjectJson(MakeRoute().get(), kObjDirections), WithView(R"({"Name":"Route","Type":11,"Comment":"","ObjectDetail":
    {"Title":"To work","DirStart":"Home","DirEnd":"Office","Gcj02":1,"Obj3dView":
        @VIEW@
            "OverlayIdx":0,"ShowLevel":1,"ShowLevelMax":0,"LineClr":0,"LineWidth":0,"LineAlpha":0,"Edit":0,"Unit":2,"DirectionsSrh":
        {"DirMode":0,"PointStart":
            {"Lat":31.00000000,"Lng":121.00000000
            },"PointEnd":
            {"Lat":31.10000000,"Lng":121.10000000
            },"PointVia":[0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000,0.00000000]
        },"DirectionsUnits":[
            {"Mp":2,"SubCount":1,"Type":2,"Title":"Leg 1","SubTitle":["turn left","","","","","","","","",""],"PointList":[31.00000000,121.00000000,31.05000000,121.05000000]
            }
            ,{"Mp":0,"SubCount":0,"Type":0,"Title":"","SubTitle":["","","","","","","","","",""],"PointList":[]
            }]
    }})"));
}

TEST_F(ObjJsonWrite, ModelGolden) {
  // Box is one flat array of six numbers with six decimals, while the other real numbers of the
  // model use eight.
  EXPECT_EQ(*WriteObjectJson(MakeModel().get(), kObjModel), WithView(R"({"Name":"Tower","Type":20,"Comment":"","ObjectDetail":
    {"Gcj02":0,"Obj3dView":
        @VIEW@
            "ModelName":"tower.dvm","DnLatlng":0,"TotalVector":0,"MinDistShow":0.00000000,"MaxDistShow":0.00000000,"Scale":1.00000000,"ScaleX":0.00000000,"ScaleY":0.00000000,"ScaleZ":0.00000000,"RotateX":0.00000000,"RotateY":0.00000000,"RotateZ":0.00000000,"MiterScale":0.00000000,"Lng":114.17000000,"Lat":22.30000000,"Alt":10.50000000,"AltType":0,"AltFlag":0,"Box":[-1.000000,0.000000,0.000000,0.000000,0.000000,2.500000],"NoClickEvent":0,"NeedSaveFlag":0,"Show":0,"Show2dBox":1,"KeepInMemory":0,"EditMode":1
    }})"));
}

TEST_F(ObjJsonWrite, FolderAndItemListGoldens) {
  FolderObj inner{};
  SetFieldText(inner.Name, "Sub");
  inner.LoadOk = 1;
  FolderObj top{};
  SetFieldText(top.Name, "Top");
  top.AutoLoad = 1;
  SetFieldText(top.LinkUrl, "http://x/?a=\"1\"");
  ObjItem sub{};
  sub.Type = kObjFolder;
  // The item only points at inner, which lives on the stack, so inner has to outlast every write
  // of sub and of top, whose Items hold a copy of this item.
  sub.Object = &inner;
  sub.ObjID = 3;
  sub.SrvID = 1234567890123;
  sub.tmModify = 1700000000;
  sub.TmpID = 4;
  sub.ParentID = 1;
  // Leaves SrvID, tmModify and TmpID at zero, and those members are then missing from the text.
  // ObjID and ParentID are written even when zero, as the no_text case below shows.
  ObjItem bare{};
  bare.Type = kObjAtta;
  bare.ObjID = 2;
  bare.ParentID = 1;
  top.Items = {sub, bare};
  // Has an opening brace but no closing one, because both goldens put the closing brace on a line
  // of its own at their own depth.
  const char* inner_detail =
      R"({"Child":0,"LoadOk":1,"SaveMerge":0,"Group":0,"AutoLoad":0,"ShowLevel":1,"ShowLevelMax":0,"Share":0,"ReadOnly":0,"NotHotId":0,"Bind":0,"BindCheck":0,"Link":0,"LinkAutoCheck":0,"ChildiOverlay":0,"LineClr":0,"LineAlpha":0,"LineType":0,"LineWid":0,"LinkUrl":"","Relate":0)";
  // Child is the number of entries in Items, here 2. A folder child lists SrvID before ObjID and
  // ParentID last, whereas the item list further down puts ObjID and ParentID right after Type, so
  // the two forms need separate goldens.
  std::string folder = Golden(R"({"Name":"Top","Type":30,"ObjectDetail":
    {"Child":2,"LoadOk":0,"SaveMerge":0,"Group":0,"AutoLoad":1,"ShowLevel":1,"ShowLevelMax":0,"Share":0,"ReadOnly":0,"NotHotId":0,"Bind":0,"BindCheck":0,"Link":0,"LinkAutoCheck":0,"ChildiOverlay":0,"LineClr":0,"LineAlpha":0,"LineType":0,"LineWid":0,"LinkUrl":"http://x/?a=\"1\"","Relate":0,"ObjChildren":[
        {"Type":30,"SrvID":"1234567890123","ObjID":3,"tmModify":"2023/11/14 22:13:20","TmpID":4,"ParentID":1,"Object":
            {"Name":"Sub","Type":30,"ObjectDetail":
                @INNER@
                }
            }
        }
        ,{"Type":28,"ObjID":2,"ParentID":1}]
    }})");
  // The 7 is the length of the marker. The replacement runs after Golden, which is fine as the
  // inserted text has no line breaks.
  folder.replace(folder.find("@INNER@"), 7, inner_detail);
  EXPECT_EQ(*WriteObjectJson(&top, kObjFolder), folder);

  std::string items = Golden(R"({"ObjItems":[
    {"Type":30,"ObjID":3,"ParentID":1,"SrvID":"1234567890123","tmModify":"2023/11/14 22:13:20","TmpID":4,"Object":
        {"Name":"Sub","Type":30,"ObjectDetail":
            @INNER@
            }
        }
    }]})");
  items.replace(items.find("@INNER@"), 7, inner_detail);
  EXPECT_EQ(*WriteObjItemsJson(&sub), items);
  // An item with nothing to write still gives a valid, empty list, unlike a null item, which gives
  // no text at all.
  EXPECT_EQ(*WriteObjItemsJson(&bare), R"({"ObjItems":[]})");
  ObjItem record{};
  record.Type = kObjItemRec;
  EXPECT_EQ(*WriteObjItemsJson(&record), R"({"ObjItems":[]})");
  ObjItem no_text{};
  no_text.Type = kObjTrack;
  TrackObj empty_track{};
  no_text.Object = &empty_track;
  // Within an item list, an object that gives no text leaves an empty "Object":{}. The folder form
  // drops the member instead, as NoTextCases checks.
  EXPECT_EQ(*WriteObjItemsJson(&no_text), Golden("{\"ObjItems\":[\n    {\"Type\":8,\"ObjID\":0,\"ParentID\":0,\"Object\":{}}]}"));
  EXPECT_FALSE(WriteObjItemsJson(nullptr).has_value());
}

TEST_F(ObjJsonWrite, NoTextCases) {
  TrackObj track{};
  // A track without points has no text, and neither has an area with a single point. The last call
  // passes a usable pointer type with a kind that has no JSON form, and the result is again empty
  // rather than a partial object.
  EXPECT_FALSE(WriteObjectJson(&track, kObjTrack).has_value());
  AreaObj area{};
  area.Points.resize(1);
  EXPECT_FALSE(WriteObjectJson(&area, kObjArea).has_value());
  EXPECT_FALSE(WriteObjectJson(&area, kObjAtta).has_value());
  // A folder item whose object gives no text closes without "Object".
  FolderObj folder{};
  ObjItem item{};
  item.Type = kObjTrack;
  item.Object = &track;
  folder.Items = {item};
  const std::string text = *WriteObjectJson(&folder, kObjFolder);
  EXPECT_NE(text.find("\"ParentID\":0\r\n        }]"), std::string::npos) << text;
}

TEST_F(ObjJsonWrite, SignOptionalParts) {
  auto sign = MakeSign();
  // A stored level of 0 is written as 1.
  sign->ShowLevel = 0;
  sign->Time = 1700000000;
  std::string text = *WriteObjectJson(sign.get(), kObjSign);
  EXPECT_NE(text.find("\"ShowLevel\":1,"), std::string::npos);
  EXPECT_NE(text.find("\"Time\":\"2023/11/14 22:13:20\","), std::string::npos);
  EXPECT_EQ(text.find("SignPic"), std::string::npos);
  EXPECT_EQ(text.find("ExtInfo"), std::string::npos);

  // ExtTypeName alone starts the font part but is itself written only with an ExtID.
  SetFieldText(sign->ExtTypeName, "jpg");
  text = *WriteObjectJson(sign.get(), kObjSign);
  EXPECT_NE(text.find("\"ExtInfo\":\r\n        {\"FontName\":\"\","), std::string::npos) << text;
  EXPECT_EQ(text.find("ExtTypeName"), std::string::npos);

  // Ext part only: NoHotMapEvent among its members, ExtIDs only with ids.
  auto ext = MakeSign();
  // Starts from a fresh sign so that the ExtTypeName set above does not carry over. The id is
  // written as a quoted string, "77".
  ext->ExtID = 77;
  text = *WriteObjectJson(ext.get(), kObjSign);
  EXPECT_NE(text.find("{\"ExtID\":\"77\",\"ExtTypeName\":\"\","), std::string::npos) << text;
  EXPECT_NE(text.find("\"ExtMapAlpha\":0,\"NoHotMapEvent\":0,\"ExtMapWidth\""), std::string::npos);
  EXPECT_EQ(text.find("ExtIDs"), std::string::npos);
  ext->ExtIDs = {5, -6};
  // A picture count other than zero brings in the SignPic part, an object whose first member has
  // the same name as the part itself.
  ext->SignPicNum = 2;
  text = *WriteObjectJson(ext.get(), kObjSign);
  // The match runs on past the closing brace, which proves that ExtIDs comes last in its part. Ids
  // are signed and quoted, so -6 becomes "-6".
  EXPECT_NE(text.find("\"YScale\":0.00000000,\"ExtIDs\":[\"5\",\"-6\"]\r\n        },\"TxtShowSta\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"SignPic\":\r\n        {\"SignPic\":0,\"AlignFlag\":0,"), std::string::npos);
}

TEST_F(ObjJsonWrite, CoordinateLabelsAndBd09Output) {
  auto sign = MakeSign();  // WGS-84 in Beijing
  const ObjJsonOptions bd09{kCoordSwitchBd09};
  double lat = sign->Lat, lng = sign->Lng, want_lat = 0, want_lng = 0;
  // BD-09 is defined on top of GCJ-02, so a WGS-84 point needs both steps in this order.
  Wgs84ToGcj02(lat, lng, &lat, &lng);
  Gcj02ToBd09(lat, lng, &want_lat, &want_lng);
  std::string text = *WriteObjectJson(sign.get(), kObjSign, bd09);
  Json::Value value;
  ASSERT_TRUE(ParseJsonText(text, &value));
  const Json::Value& detail = value["ObjectDetail"];
  EXPECT_EQ(detail["Gcj02"].asInt(), 2);
  // Eight decimals in the text round by at most 5e-9 degrees, which the tolerance of 1e-8 covers.
  EXPECT_NEAR(detail["Lat"].asDouble(), want_lat, 1e-8);
  EXPECT_NEAR(detail["Lng"].asDouble(), want_lng, 1e-8);

  struct Case {
    uint8_t kind;
    int coord_switch;
    int label;
    bool moved;
  };
  // Kind 0 is GCJ-02, 1 is WGS-84 and 2 is BD-09, while the label counts GCJ-02 as 1 and WGS-84 as
  // 0. Only the last row moves the point: GCJ-02 under switch 2 gets label 2. The unknown kind 99
  // is labelled 0 and keeps its coordinates under both switches.
  for (const Case& c : {Case{1, 1, 0, false}, Case{0, 1, 1, false}, Case{99, 1, 0, false}, Case{2, 1, 2, false},
                        Case{99, 2, 0, false}, Case{2, 2, 2, false}, Case{0, 2, 2, true}}) {
    sign->CoordKind = c.kind;
    ASSERT_TRUE(ParseJsonText(*WriteObjectJson(sign.get(), kObjSign, ObjJsonOptions{c.coord_switch}), &value));
    EXPECT_EQ(value["ObjectDetail"]["Gcj02"].asInt(), c.label) << int(c.kind) << " " << c.coord_switch;
    // Exact comparison works because the text 39.91500000 parses to the same double as the literal
    // 39.915.
    EXPECT_EQ(value["ObjectDetail"]["Lat"].asDouble() != 39.915, c.moved) << int(c.kind) << " " << c.coord_switch;
  }
}

// WGS-84 points get the GCJ-02 offset exactly once on their way to BD-09, also
// where the mainland mask and the Taiwan polygon overlap (Kinmen, Penghu).
TEST_F(ObjJsonWrite, Bd09OutputOffsetsWgs84PointsOnce) {
  const struct {
    const char* name;
    double lat, lng;
  } places[] = {
      {"Kinmen", 24.4367, 118.3186},  {"Penghu", 23.5711, 119.5793},   {"Matsu", 26.1597, 119.9517},
      {"Xiamen", 24.4798, 118.0894},  {"Hong Kong", 22.2819, 114.1582}, {"Kaohsiung", 22.6273, 120.3014},
  };
  const ObjJsonOptions bd09{kCoordSwitchBd09};
  for (const auto& p : places) {
    SCOPED_TRACE(p.name);
    double gcj_lat = 0, gcj_lng = 0, want_lat = 0, want_lng = 0;
    Wgs84ToGcj02(p.lat, p.lng, &gcj_lat, &gcj_lng);
    Gcj02ToBd09(gcj_lat, gcj_lng, &want_lat, &want_lng);
    auto sign = MakeSign();
    sign->Lat = p.lat;
    sign->Lng = p.lng;
    sign->CoordKind = kCoordWgs84;
    Json::Value value;
    ASSERT_TRUE(ParseJsonText(*WriteObjectJson(sign.get(), kObjSign, bd09), &value));
    // Turns degrees into metres, about 111320 for a degree of latitude, with longitude shrunk by
    // the cosine of the latitude. Rounding in the text costs around a millimetre, whereas a second
    // GCJ-02 offset would be off by hundreds of metres, so the limit of one metre separates the
    // two clearly.
    const double d_north = (value["ObjectDetail"]["Lat"].asDouble() - want_lat) * 111320;
    const double d_east = (value["ObjectDetail"]["Lng"].asDouble() - want_lng) * 111320 * std::cos(p.lat * M_PI / 180);
    EXPECT_LT(std::hypot(d_north, d_east), 1.0);
  }
}

// Sessions in different coordinate modes write at the same time.
TEST_F(ObjJsonWrite, ModesDoNotLeakAcrossThreads) {
  auto sign = MakeSign();
  const std::string plain = *WriteObjectJson(sign.get(), kObjSign);
  const std::string bd09 = *WriteObjectJson(sign.get(), kObjSign, ObjJsonOptions{kCoordSwitchBd09});
  // If both modes gave the same text, a leak between the threads could not show, so the test stops
  // here in that case.
  ASSERT_NE(plain, bd09);
  bool plain_ok = true, bd09_ok = true;
  // The threads share the sign for reading only, and each one writes its own flag. The flags are
  // read after both joins, so they need no lock.
  std::thread a([&] {
    for (int i = 0; i < 300; ++i) plain_ok &= *WriteObjectJson(sign.get(), kObjSign) == plain;
  });
  std::thread b([&] {
    for (int i = 0; i < 300; ++i) bd09_ok &= *WriteObjectJson(sign.get(), kObjSign, ObjJsonOptions{2}) == bd09;
  });
  a.join();
  b.join();
  EXPECT_TRUE(plain_ok);
  EXPECT_TRUE(bd09_ok);
}

TEST_F(ObjJsonWrite, TextEscapingAndValidUtf8) {
  auto sign = MakeSign();
  SetFieldText(sign->Name, "q\"b\\c\x01\x1f\t\x7f");
  sign->Comment = std::string("\xE4\xB8\xAD ok \xFF\xC0\x80 \xE4\xB8");
  const std::string text = *WriteObjectJson(sign.get(), kObjSign);
  EXPECT_NE(text.find(R"("Name":"q\"b\\c\u0001\u001F\t)" "\x7f\""), std::string::npos) << text;
  // Each bad byte gives its own replacement character: three for FF, C0 and 80, then two for the
  // cut-off sequence E4 B8. The complete character at the front stays unchanged.
  EXPECT_NE(text.find("\"Comment\":\"\xE4\xB8\xAD ok \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\""),
            std::string::npos)
      << text;
  EXPECT_GE(Utf16UnitCount(text.c_str()), 0);
}

TEST_F(ObjJsonWrite, NonFiniteNumbersAreZero) {
  auto sign = MakeSign();
  sign->Lat = std::numeric_limits<double>::quiet_NaN();
  sign->Lng = std::numeric_limits<double>::infinity();
  // Kind 0 makes mode 2 convert the point while mode 1 leaves it alone, so zero must come out both
  // with and without a conversion.
  sign->CoordKind = 0;
  auto view = LoadObj3dView(sign->View3d);
  view.RotateX = std::numeric_limits<float>::infinity();
  StoreObj3dView(view, &sign->View3d);
  for (int mode : {1, 2}) {
    const std::string text = *WriteObjectJson(sign.get(), kObjSign, ObjJsonOptions{mode});
    EXPECT_NE(text.find("\"Lat\":0.00000000,\"Lng\":0.00000000"), std::string::npos) << text;
    EXPECT_NE(text.find("\"RotateX\":0.00000000"), std::string::npos);
    Json::Value value;
    EXPECT_TRUE(ParseJsonText(text, &value));
  }
  auto track = MakeTrack();
  // NaN does not count as zero when the writer decides on CadDetails: the array appears although
  // every number in it prints as zero.
  track->Points[0].Cad.Value3 = std::numeric_limits<double>::quiet_NaN();
  track->Points[1].Lat = -std::numeric_limits<double>::infinity();
  const std::string text = *WriteObjectJson(track.get(), kObjTrack);
  EXPECT_NE(text.find("\"Latlng\":[31.20000000,121.40000000,0.00000000,121.50000000]"), std::string::npos);
  EXPECT_NE(text.find("\"CadDetails\":[0.000000,0,0.000000,0.000000,0,0.000000]"), std::string::npos) << text;
}

TEST_F(ObjJsonWrite, AreaRulesAndAngles) {
  auto area = MakeArea();
  // With this flag set, the point count and coordinates are withheld, but CadDetails is still
  // written.
  area->bLlProtect = 1;
  std::string text = *WriteObjectJson(area.get(), kObjArea);
  EXPECT_NE(text.find("\"bLlProtect\":1,\"CadDetails\""), std::string::npos) << text;
  EXPECT_EQ(text.find("Latlng"), std::string::npos);
  EXPECT_EQ(text.find("Mtp"), std::string::npos);

  struct Angles {
    double start, end, json_start, json_end;
  };
  // The pair is mirrored and swapped: 30 and 60 become 180-60=120 and 180-30=150, while 200 and
  // 250 go negative and gain 360, giving 290 and 340. A full circle stays 0 to 360. Flipping twice
  // must restore the input, as the second call checks.
  for (const Angles& a : {Angles{0, 360, 0, 360}, Angles{30, 60, 120, 150}, Angles{200, 250, 290, 340}}) {
    double s = a.start, e = a.end;
    FlipAnglePair(&s, &e);
    EXPECT_EQ(s, a.json_start);
    EXPECT_EQ(e, a.json_end);
    FlipAnglePair(&s, &e);
    EXPECT_EQ(s, a.start);
    EXPECT_EQ(e, a.end);
  }
}

TEST(ObjJsonFormat, PackAltitudeTruncatesAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Whole metres sit in the low 16 bits and thousandths start at bit 20. This is the largest
  // packed value, 65535.999, and it still fits a positive int32_t.
  const int32_t top = 65535 | (999 << 20);
  const struct {
    double metres;
    int32_t packed;
  } cases[] = {
      {12.5, 12 | (500 << 20)},   {12.0004, 12},          {-3, 0},
      {0, 0},                     {0.001, 1 << 20},       {12.345, 12 | (345 << 20)},  // stored exactly
      {12.9996, 12 | (999 << 20)}, {0.9999999, 999 << 20}, {65535.999, top},
      {65535.9999, top},          {65536, top},           {65537.25, top},
      {1e300, top},               {inf, top},             {nan, 0},
      {-inf, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PackAltitude(c.metres), c.packed) << c.metres;
  // Every stored value survives a trip through its real value.
  for (int32_t whole : {0, 1, 12, 4095, 65534, 65535}) {
    for (int32_t thousandths = 0; thousandths < 1000; ++thousandths) {
      const int32_t packed = whole | (thousandths << 20);
      // Most thousandths have no exact double, so the unpacked value may lie just below the true
      // one, where plain truncation would lose a thousandth. Six whole values with a thousand
      // fractions each guard against that drift.
      ASSERT_EQ(PackAltitude(PackedAltitudeValue(packed)), packed) << whole << "." << thousandths;
    }
  }
}
