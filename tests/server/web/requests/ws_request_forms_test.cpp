// The packet bodies web clients' requests become: golden packet bytes for
// each administration, user, message and position request, and the refusals
// of missing, wrongly-kinded and out-of-range members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_read.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_transfer.h"
#include "server/engine/ds_commu.h"
#include "server/web/requests/ws_message_json.h"
#include "server/web/requests/ws_request.h"
#include "tests/server/web/requests/ws_request_fixture.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_types.h"
#include "tests/server/web/ws_sample_objects.h"

namespace {

// A row gives the packet from its first header byte on, so it pins the length and the command
// number along with the body. In 10193, 20000000 is a length of 32: four bytes of UserID and 28
// zeros. Integers must be written as such: 10022 refuses the text "5" and also 2.0, though it is a
// whole number.
TEST_F(WsRequestForms, GoldenPacketsAndRefusals) {
  // Missing, odd and wide values are pinned here. In 10026 a time text that cannot be read becomes
  // 0, but a number in its place is refused. In 10030 an ExtType of 300 is 0x12c and keeps the
  // byte 2c. In 10033 an nMsg of 0 is sent as 50, hex 32. In 10185 a null in DelID becomes 0,
  // while 10187 refuses 1.5 and 4294967296. In 10189 the comment adds its bare length without a
  // closing zero, 16 + 2 = 0x12, and a Comment that is no text counts as empty.
  const struct {
    int cmdid;
    const char* msg;
    std::string packet;  // hex: nMsgLen, mode, part, cmd, value, body
  } cases[] = {
      {10011, "{}", "00000000 0000 7900 00000000"},
      {10013, "null", "00000000 0000 7b00 00000000"},
      {10015, "{}", "00000000 0000 7d00 00000000"},
      {10017, "{}", "00000000 0000 7f00 00000000"},
      {10101, "{}", "00000000 0000 d102 00000000"},
      {10103, "{}", "00000000 0000 c101 00000000"},
      {10191, "{}", "00000000 0000 6500 00000000"},
      {10205, "{}", "00000000 0000 3301 00000000"},
      {10193, R"({"UserID":5})", "20000000 0000 8900 00000000 05000000" + Z(28)},
      {10022, R"({"UserID":256})", "04000000 0000 8b00 00000000 00010000"},
      {10022, R"({"UserID":"5"})", "REFUSED"},
      {10022, R"({"UserID":2.0})", "REFUSED"},
      {10024, R"({"UserID":3})", "10000000 0000 9100 00000000 03000000" + Z(12)},
      {10024, R"({"UserID":3,"ShowTrackMinute":20})", "10000000 0000 9100 00000000 03000000 14000000" + Z(8)},
      {10026, R"({"UserID":-2,"TimeStart":"1970/01/02 00:00:00","TimeEnd":"x"})",
       "20000000 0000 9300 00000000 feffffffffffffff 80510100 00000000" + Z(16)},
      {10026, R"({"UserID":1,"TimeStart":86400,"TimeEnd":"x"})", "REFUSED"},
      {10028, R"({"MapStaChange":{"MapType":1,"MapLevel":3,"MapLat":0,"MapLng":0,"Gcj02":0},"UserIDs":[5,6]})",
       "40000000 0000 9900 00000000 01000000 03000000 0004000000000000 0004000000000000" + Z(24) +
           "0500000000000000 0600000000000000"},
      {10028, R"({"MapStaChange":{"MapLevel":3},"UserIDs":[]})", "REFUSED"},
      {10028, R"({"MapStaChange":null,"UserIDs":[5]})", "REFUSED"},
      {10030, R"({"ExtID":7,"LogID":-1,"ExtLen":9,"ExtType":300})",
       "20000000 0000 0701 00000000 0700000000000000 ffffffffffffffff 09000000" + Z(6) + "2c" + Z(5)},
      {10033, R"({"UserID":4,"tmStart":100,"nMsg":0})",
       "38000000 0000 d902 00000000 0400000000000000 64000000 32000000" + Z(40)},
      {10033, R"({"UserID":4,"tmStart":100,"nMsg":7})",
       "38000000 0000 d902 00000000 0400000000000000 64000000 07000000" + Z(40)},
      {10181, R"({"GroupID":1,"ParentID":0,"GroupName":"ab"})",
       "50000000 0000 8100 00000000 01000000 00000000 6162" + Z(70)},
      // Cut on a character boundary: the two-byte letter would end past 31 bytes.
      {10181, R"({"GroupID":1,"ParentID":0,"GroupName":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\u00e9"})",
       "50000000 0000 8100 00000000 01000000 00000000" + Repeat("61", 30) +
           Z(2) + Z(40)},
      {10181, R"({"GroupID":1,"ParentID":0})", "REFUSED"},
      {10183,
       R"({"UserID":1,"GroupID":2,"UserName":"u","UserPwd":"E10ADC3949BA59AB","UserTel":"5","ValidityTime":4294967295})",
       "80000000 0000 8300 10270000 01000000 02000000 75" + Z(31) + "45313041444333393439424135394142" + Z(4) +
           "35" + Z(19) + Z(24) + "ffffffff" + Z(20)},
      {10183, R"({"UserID":1,"GroupID":2,"UserName":"u"})",
       "80000000 0000 8300 10270000 01000000 02000000 75" + Z(31) + Z(20) + Z(20) + Z(24) + Z(4) + Z(20)},
      {10183, R"({"UserID":1,"GroupID":2,"UserName":"u","ValidityTime":-1})", "REFUSED"},
      {10183, R"({"UserID":1,"GroupID":2,"UserName":"u","ValidityTime":"7"})", "REFUSED"},
      {10183, R"({"UserID":1,"UserName":"u"})", "REFUSED"},
      {10185, R"({"DelID":[3,null,5]})", "0c000000 0000 8500 00000000 03000000 00000000 05000000"},
      {10187, R"({"DelID":[-7]})", "04000000 0000 8700 00000000 f9ffffff"},
      {10185, R"({"DelID":[]})", "REFUSED"},
      {10185, "{}", "REFUSED"},
      {10185, R"({"DelID":"3"})", "REFUSED"},
      {10187, R"({"DelID":[1.5]})", "REFUSED"},
      {10187, R"({"DelID":[4294967296]})", "REFUSED"},
      {10189, R"({"UserID":9,"Comment":""})", "10000000 0000 3501 00000000 09000000" + Z(12)},
      {10189, R"({"UserID":9,"Comment":"hi"})", "12000000 0000 3501 00000000 09000000" + Z(12) + "6869"},
      {10189, R"({"UserID":9,"Comment":5})", "10000000 0000 3501 00000000 09000000" + Z(12)},
  };
  for (const auto& c : cases) {
    // Clean takes out the spaces that set the fields apart in the table. A mismatch does not end
    // the loop, so one run shows all the rows that fail.
    EXPECT_EQ(Build(c.cmdid, c.msg), c.packet == "REFUSED" ? c.packet : Clean(c.packet)) << c.cmdid << " " << c.msg;
  }
}

// The body cannot be written down as fixed bytes, since it ends with a local id chosen while the
// request is built. The record in front of it is compared with PackObjTransfer's output, and the
// id with the header's value.
TEST_F(WsRequestForms, SendingAMessage) {
  // Starts from 0 so that the 600 checked further down can only have been set by building the
  // request.
  session_.m_nLoginWord = 0;
  SkbPtr packet;
  const std::string hex = Build(10032, R"({"UserID":12,"TxtMsg":[{"Type":6,"Text":"hello"}]})", &packet);
  ASSERT_NE(hex, "REFUSED");
  // The body is the transfer record of the text, then the local id the value carries.
  ObjPack none;
  std::vector<uint8_t> record;
  int32_t stored = 0;
  // Packs the same user and text as the request, with an empty pack for the objects.
  const int64_t length = PackObjTransfer(12, "hello", &none, record, &stored);
  ASSERT_GT(length, 0);
  // The eight bytes after the record are the local id. With the length asserted, both reads below
  // stay inside the body.
  ASSERT_EQ(packet->MsgLen(), length + 8);
  EXPECT_EQ(Hex(packet->Body(), static_cast<size_t>(length)), Hex(record.data(), record.size()));
  EXPECT_EQ(LoadI64(packet->Body() + length), static_cast<int64_t>(packet->Value()));
  EXPECT_EQ(packet->Cmd(), 31);
  EXPECT_EQ(packet->PartFlag(), 0);
  EXPECT_EQ(session_.m_nLoginWord, 600);
  EXPECT_GE(session_.m_nClientVersion, 600);
  // A long text travels in pieces.
  const std::string long_text(4080, 'x');
  // 4080 bytes is still below the limit of 4096, so the text is accepted, but its packet carries
  // the part flag that the short text's packet did not have. Build replaces the earlier packet in
  // the same pointer.
  ASSERT_NE(Build(10032, R"({"UserID":12,"TxtMsg":[{"Type":6,"Text":")" + long_text + R"("}]})", &packet), "REFUSED");
  EXPECT_EQ(packet->PartFlag(), 1);
  // No text, or a text of 4096 bytes or more, is refused.
  EXPECT_EQ(Build(10032, R"({"UserID":12,"TxtMsg":[]})"), "REFUSED");
  // A missing TxtMsg is treated like the empty list above.
  EXPECT_EQ(Build(10032, R"({"UserID":12})"), "REFUSED");
  EXPECT_EQ(Build(10032, R"({"UserID":12,"TxtMsg":[{"Type":6,"Text":")" + std::string(4096, 'x') + R"("}]})"),
            "REFUSED");
}

// The records a pushed object travels as, from the project's own reader and
// item-record encoder: the item itself, a folder with all its levels.
ObjPack PushedRecords(const std::string& object_json, int32_t obj_id, int coord_choice) {
  Json::Value value;
  // The checks in this helper are EXPECTs because it returns a value, and GoogleTest's ASSERT
  // macros work only in functions returning void.
  EXPECT_TRUE(ParseJsonText(object_json, &value));
  ObjJsonOptions options;
  // The reader converts the coordinates while it reads, so it must be given the session's choice;
  // otherwise the case with choice 2 would be compared with unconverted points.
  options.coord_switch = coord_choice;
  void* object = nullptr;
  const int type = ReadObjectJson(value, &object, options);
  EXPECT_NE(type, 0);
  // The braces zero the members not set below, so the record holds no stray bytes from the stack.
  ObjItem item{};
  item.Object = object;
  item.Type = type;
  item.ObjID = obj_id;
  ObjPack pack;
  // The false keeps the item's own record in the pack, in front of those of a folder's items.
  EXPECT_TRUE(EncodeFolderTree(&item, pack, false, -1));
  // The item is a local, but the object read above is on the heap and is freed here. The pack has
  // its own encoded bytes and outlives it.
  FreeObjItem(&item, false);
  return pack;
}

// The body is eight bytes per user, a pack head of 112 bytes and the records. The number of users
// is not in the body but in the header's value, so a reader needs it to find where the pack head
// starts.
TEST_F(WsRequestForms, PushingAnObjectToUsers) {
  const std::string sign = *WriteObjectJson(SampleSign().get(), kObjSign);
  FolderObj* folder = NewFolder();
  SetName(folder->Name, "Trip");
  // The folder's item takes over the sample from its smart pointer, and FreeFolderTree below frees
  // it together with the folder.
  folder->Items.push_back(ObjItem{SampleSign().release(), kObjSign, 0, 0, 4, 0, 0, {}, 0, {}});
  folder->Items.push_back(ObjItem{SampleTrack().release(), kObjTrack, 0, 0, 5, 0, 0, {}, 0, {}});
  const std::string tree = *WriteObjectJson(folder, kObjFolder);
  FreeFolderTree(folder);

  // The sign is sent unconverted and converted. The folder gives three records: its own, the
  // sign's and the track's.
  const struct {
    std::string object;
    int type;
    int coord_choice;
    int32_t records;  // item records: the object, and a folder's items below it
  } cases[] = {{sign, kObjSign, 0, 1}, {sign, kObjSign, 2, 1}, {tree, kObjFolder, 0, 3}};
  for (const auto& c : cases) {
    // Has to be set before Build, which reads it from the session; it is put back to 0 after the
    // loop for the requests that follow.
    session_.m_nCoordChoice = c.coord_choice;
    SkbPtr packet;
    const std::string msg = R"({"Type":)" + std::to_string(c.type) + R"(,"ObjID":41,"UserIDs":[5,-6],"Object":)" +
                            c.object + "}";
    ASSERT_NE(Build(10029, msg, &packet), "REFUSED") << msg;
    const ObjPack want = PushedRecords(c.object, 41, c.coord_choice);
    // Makes sure the expected pack is the intended one before the packet is measured against it.
    ASSERT_EQ(want.count, c.records);
    EXPECT_EQ(packet->Cmd(), 154);
    EXPECT_EQ(packet->Value(), 2u);  // the number of users
    // Two users of eight bytes, the pack head and the records. The fixed offsets below, 16 for the
    // head and 128 for the records, hold for exactly two users.
    ASSERT_EQ(packet->MsgLen(), 16 + 112 + want.length);
    const uint8_t* b = packet->Body();
    EXPECT_EQ(LoadI64(b), 5);
    EXPECT_EQ(LoadI64(b + 8), -6);
    // The head in front of the records: their count, the pack's type and length.
    uint8_t head[kObjPackHeadLen];
    StoreObjPackHead(want, head);
    EXPECT_EQ(Hex(b + 16, kObjPackHeadLen), Hex(head, kObjPackHeadLen));
    EXPECT_EQ(LoadI32(b + 16 + 16), c.records);
    // One record is sent as a plain item record, several as a list, so a receiver must look at the
    // type before it reads the records.
    EXPECT_EQ(LoadI32(b + 16 + 24), c.records == 1 ? kObjItemRec : kObjList);
    EXPECT_EQ(LoadI32(b + 16 + 32), want.length);
    EXPECT_EQ(Hex(b + 128, static_cast<size_t>(want.length)), Hex(want.buffer.data(), want.buffer.size()));
  }
  session_.m_nCoordChoice = 0;

  // The first record is the object's own item, with the ObjID asked for.
  SkbPtr packet;
  // With a single user the pack head starts at 8 instead of 16, and the records at 8 + 112.
  ASSERT_NE(Build(10029, R"({"Type":30,"ObjID":41,"UserIDs":[5],"Object":)" + tree + "}", &packet), "REFUSED");
  ObjPack got;
  // The pack is put together again from the packet: type and length out of the head, then that
  // many bytes. The length must be read before the assign that uses it.
  got.type = LoadI32(packet->Body() + 8 + 24);
  got.length = LoadI32(packet->Body() + 8 + 32);
  got.buffer.assign(packet->Body() + 8 + 112, packet->Body() + 8 + 112 + got.length);
  void* first = nullptr;
  int32_t type = 0;
  ASSERT_GT(got.GetObj(&first, &type, 0), 0);
  // The 41 comes from the request's ObjID and not from the folder's JSON, and it belongs to the
  // first record, which is the folder itself.
  EXPECT_EQ(static_cast<ObjItem*>(first)->ObjID, 41);
  EXPECT_EQ(static_cast<ObjItem*>(first)->Type, kObjFolder);
  // GetObj made a new object for the caller, and its type must be passed along because the pointer
  // is untyped.
  FreeObj(first, type, true);

  const std::string track = *WriteObjectJson(SampleTrack().get(), kObjTrack);
  // Apart from the mismatched type, these cover an empty, a missing and a textual user list, and
  // an Object that is null, an array, or has a type but no detail. Each message has one thing
  // wrong, so a row that passes points at a single check.
  const std::string refused[] = {
      R"({"Type":7,"ObjID":1,"UserIDs":[5],"Object":)" + track + "}",  // a track while Type says 7
      R"({"Type":7,"ObjID":1,"UserIDs":[],"Object":)" + sign + "}",
      R"({"Type":7,"ObjID":1,"Object":)" + sign + "}",
      R"({"Type":7,"ObjID":1,"UserIDs":"5","Object":)" + sign + "}",
      R"({"Type":7,"ObjID":1,"UserIDs":[5],"Object":null})",
      R"({"Type":7,"ObjID":1,"UserIDs":[5],"Object":[1]})",
      R"({"Type":7,"ObjID":1,"UserIDs":[5],"Object":{"Type":7}})",
  };
  for (const std::string& msg : refused) EXPECT_EQ(Build(10029, msg), "REFUSED") << msg;
}

}  // namespace
