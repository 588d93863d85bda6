// The packet bodies of web clients' favourites, shared-library, comment
// template and QR-code requests: golden packet bytes per request, the
// packages and shared objects built with the project's own encoders, and
// the refusals of missing, wrongly-kinded and out-of-range members.
#include <cstring>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/text/text_number.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/obj_json_read.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/atta_obj.h"
#include "objects/records/favorites.h"
#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"
#include "objects/records/obj_pack.h"
#include "tests/server/web/ws_sample_objects.h"
#include "tests/server/web/requests/ws_request_fixture.h"

namespace {

using Body = std::vector<uint8_t>;

// The twelve header bytes in front of a body: length at 0, two zero bytes, the command at 6 and
// the value at 8, low byte first. The length counts the body alone, so Head(40, 227) reads
// 28000000 0000 e300 00000000 and forty bytes must follow it.
std::string Head(int32_t length, uint16_t cmd, uint32_t value = 0) {
  uint8_t h[12] = {};
  StoreI32(h, length);
  StoreU16(h + 6, cmd);
  StoreU32(h + 8, value);
  return Hex(h, sizeof(h));
}
std::string I64(int64_t v) {
  uint8_t b[8];
  StoreI64(b, v);
  return Hex(b, 8);
}
std::string I32(int32_t v) {
  uint8_t b[4];
  StoreI32(b, v);
  return Hex(b, 4);
}
std::string F64(double v) {
  uint8_t b[8];
  StoreF64(b, v);
  return Hex(b, 8);
}
// A text in a zero-filled field of size bytes.
std::string T(const char* text, size_t size) {
  // The text must not be longer than size bytes: the subtraction is unsigned and would wrap to a
  // huge count. strlen counts bytes, not characters, and Z turns the rest into two hex digits per
  // byte, so T("a", 64) is 61 and 63 zero bytes.
  return Hex(reinterpret_cast<const uint8_t*>(text), strlen(text)) + Z(size - strlen(text));
}

// The 448-byte shared-library head as the requests fill it.
std::string ShareHead(int64_t id, const char* name, int64_t parent, int32_t kind, int64_t crypt, const char* comment,
                      int64_t owner, int32_t data_len, int32_t rights) {
  // The widths add up to 448: id at 0, name at 8, parent at 108, kind at 116, crypt at 120,
  // comment at 128, owner at 388, data length at 400, rights count at 404, then 40 zero bytes. The
  // tests below that read single members out of a body use these same offsets, so a change here
  // has to be carried over to them.
  return I64(id) + T(name, 100) + I64(parent) + I32(kind) + I64(crypt) + T(comment, 255) + Z(5) + I64(owner) + Z(4) +
         I32(data_len) + I32(rights) + Z(40);
}

struct Case {
  int cmdid;
  std::string msg;
  std::string packet;  // hex, or "REFUSED"
};

// Adds two ways of looking at a request to the fixture: Check compares whole packets with golden
// hex, BodyOf hands out the raw body for tests whose expected bytes come from the project's
// encoders.
class WsLibraryRequests : public WsRequestForms {
 protected:
  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // EXPECT rather than ASSERT lets the rest of the table run after a mismatch, and the command
      // and message text tell which row failed. A command without a builder yields "NO BUILDER",
      // which matches neither a golden packet nor "REFUSED".
      EXPECT_EQ(Build(c.cmdid, c.msg), c.packet == "REFUSED" ? c.packet : Clean(c.packet)) << c.cmdid << " " << c.msg;
    }
  }
  // The body of a built packet, or empty when refused.
  Body BodyOf(int cmdid, const std::string& msg) {
    SkbPtr packet;
    // The null check covers "NO BUILDER", where Build returns before it sets the packet. A packet
    // with a zero length also gives an empty Body, so a caller that must tell it from a refusal
    // has to use Build itself.
    if (Build(cmdid, msg, &packet) == "REFUSED" || !packet) return {};
    return Body(packet->Body(), packet->Body() + packet->MsgLen());
  }
};

// Rows come in pairs that differ in one member, to show what that member changes. 10050 and 10150
// take the same request, but the second has a 1 at body offset 16. With GetCountOnly that 1 and
// the paging numbers are gone and byte 28 is 01, even for a value of 2. Ids travel as texts:
// "0x10" becomes 16, while the number 12 inside GroupIDs becomes 0 and a number as ParentID or
// ObjID refuses 10050 and 10054.
TEST_F(WsLibraryRequests, FavouritesAndSharedLibrary) {
  // A password text goes out as its 64-bit hash, never as the text, so the rows for 10070, 10076
  // and 10080 share these eight bytes.
  const std::string pwd = I64(HashText64("abc"));
  // Some members override others. In 10158 a GroupID replaces the ObjIDs list: one id is sent and
  // offset 8 stays 0, where the list form has 1. In 10072 a CryptID of "7" wins over Pwd, while
  // "0" falls back to the hash of "abc". In 10076 MD5 is sent beside a CryptID but not beside a
  // Pwd. Lengths follow the lists: 10064 has 32 fixed bytes, 8 per batch id and 16 per right, so
  // one of both makes 56.
  Check({
      {10050, R"({"ParentID":"5","StartItem":2,"MaxItem":9})", Head(40, 227) + I64(5) + Z(12) + I32(2) + I32(9) + Z(12)},
      {10150, R"({"ParentID":"5","StartItem":2,"MaxItem":9})",
       Head(40, 777) + I64(5) + Z(8) + I32(1) + I32(2) + I32(9) + Z(12)},
      {10050, R"({"ParentID":"5","GetCountOnly":1,"StartItem":2})", Head(40, 227) + I64(5) + Z(20) + "01" + Z(11)},
      {10150, R"({"ParentID":"5","GetCountOnly":2})", Head(40, 777) + I64(5) + Z(20) + "01" + Z(11)},
      {10050, R"({"ParentID":5})", "REFUSED"},
      {10150, R"({"ParentID":"5","StartItem":"2"})", "REFUSED"},
      {10150, R"({"ParentID":"5","MaxItem":2147483648})", "REFUSED"},
      {10052, R"({"GroupIDs":"12"})", Head(8, 229) + I64(12)},
      {10052, R"({"GroupIDs":[12]})", Head(8, 229) + I64(0)},
      {10052, R"({"GroupIDs":["1","0x10"]})", Head(16, 229) + I64(1) + I64(16)},
      {10052, R"({"GroupIDs":[]})", "REFUSED"},
      {10052, R"({"GroupIDs":5})", "REFUSED"},
      {10054, R"({"ObjID":"5","RightsList":[]})", Head(8, 231) + I64(5)},
      {10054, R"({"ObjID":"4294967296","ChildFlag":1,"RightsList":[{"UserID":-2,"Right":3}]})",
       Head(24, 231, 1) + I64(int64_t{1} << 32) + I64(-2) + I32(3) + Z(4)},
      {10054, R"({"ObjID":"0","RightsList":[]})", "REFUSED"},
      {10054, R"({"ObjID":5,"RightsList":[]})", "REFUSED"},
      {10054, R"({"ObjID":"5","RightsList":{}})", "REFUSED"},
      {10056, R"({"ObjDelIDs":["3","4"]})", Head(16, 233) + I64(3) + I64(4)},
      {10156, R"({"ObjDelIDs":["3"]})", Head(8, 783) + I64(3)},
      {10056, R"({"ObjDelIDs":[]})", "REFUSED"},
      {10156, "{}", "REFUSED"},
      {10058, R"({"ObjIds":["7"],"GetChild":1,"Temp":2})",
       Head(48, 235) + Z(8) + I32(1) + I32(2) + I32(1) + Z(20) + I64(7)},
      {10058, R"({"ObjIds":[]})", "REFUSED"},
      {10158, R"({"GroupID":"9","ParentID":"4","ObjIDs":["1"]})", Head(48, 785) + I64(4) + Z(8) + I32(1) + Z(20) + I64(9)},
      {10158, R"({"ObjIDs":["7","8"]})", Head(56, 785) + Z(8) + I32(1) + Z(4) + I32(2) + Z(20) + I64(7) + I64(8)},
      {10158, "{}", "REFUSED"},
      {10064, R"({"BatchFlag":1,"OwnerID":6,"BatchList":["3"],"RightsList":[{"UserID":2,"Right":5}]})",
       Head(56, 271) + I32(1) + I64(6) + I32(1) + I32(1) + Z(12) + I64(3) + I64(2) + I32(5) + Z(4)},
      {10064, R"({"BatchFlag":1,"OwnerID":6,"RightsList":[{"UserID":2,"Right":5}]})",
       Head(48, 271) + I32(1) + I64(6) + I32(0) + I32(1) + Z(12) + I64(2) + I32(5) + Z(4)},
      {10064, R"({"BatchFlag":0,"OwnerID":6,"BatchList":[],"RightsList":[{}]})", "REFUSED"},
      {10064, R"({"BatchFlag":1,"OwnerID":0,"BatchList":[],"RightsList":[{}]})", "REFUSED"},
      {10064, R"({"BatchFlag":1,"OwnerID":6,"BatchList":[],"RightsList":[]})", "REFUSED"},
      {10064, R"({"BatchFlag":1,"OwnerID":6,"BatchList":"3","RightsList":[{}]})", "REFUSED"},
      {10070, R"({"ParentID":"3","Pwd":"abc","StartItem":1,"MaxItem":2,"GetCountOnly":1})",
       Head(64, 747) + I64(3) + Z(8) + pwd + Z(4) + I32(1) + I32(2) + "01" + Z(27)},
      {10070, R"({"ParentID":"3","Pwd":5})", Head(64, 747) + I64(3) + Z(56)},
      {10072,
       R"({"ObjID":"5","Name":"n","ParentID":"4","CryptID":"0","Pwd":"abc","Comment":"c","OwnerID":8,)"
       R"("Rights":[{"UserID":3,"Right":1}]})",
       Head(464, 743) + ShareHead(5, "n", 4, 0, HashText64("abc"), "c", 8, 0, 1) + I64(3) + I64(1)},
      {10072, R"({"ObjID":"5","CryptID":"7","Pwd":"abc"})", Head(448, 743) + ShareHead(5, "", 0, 0, 7, "", 0, 0, 0)},
      {10074, R"({"ObjID":"5","Attachments":[]})", Head(448, 745) + ShareHead(5, "", 0, 28, 0, "", 0, 0, 0)},
      {10074, R"({"ObjID":"6","Attachments":5,"CommentTemplate":[{"Name":"t"}]})",
       Head(448, 745) + ShareHead(6, "", 0, 43, 0, "", 0, 0, 0)},
      {10074, R"({"ObjID":"6","CommentTemplate":[{"Name":"t"}]})", Head(448, 745) + ShareHead(6, "", 0, 0, 0, "", 0, 0, 0)},
      {10074, R"({"ObjID":"6","ObjGroup":{"Type":7}})", Head(448, 745) + ShareHead(6, "", 0, 0, 0, "", 0, 0, 0)},
      {10074, R"({"ObjID":"1000000002","Attachments":[]})", "REFUSED"},
      {10074, R"({"ObjID":"1000000001"})", "REFUSED"},
      {10076, R"({"ParentID":"1","ObjID":"2","Pwd":"abc","MD5":4})", Head(64, 749) + I64(1) + I64(2) + pwd + Z(40)},
      {10076, R"({"ParentID":"1","ObjID":2,"CryptID":"9","MD5":4})",
       Head(64, 749) + I64(1) + Z(8) + I64(9) + I32(4) + Z(36)},
      {10078, R"({"ParentID":"1","ListID":["2"]})", Head(40, 751) + I64(1) + Z(24) + I64(2)},
      {10078, R"({"ParentID":"1","ListID":[]})", "REFUSED"},
      {10080, R"({"ParentID":"1","Srh":"abc","NoCase":1})",
       Head(75, 831) + I64(1) + Z(8) + I64(0) + Z(40) + "01" + "00" + Z(6) + "616263"},
      {10080, R"({"ParentID":"1","Pwd":"abc","SrhName":1})", Head(72, 831) + I64(1) + Z(8) + pwd + Z(41) + "01" + Z(6)},
      {10082, R"({"ObjID":"7"})", Head(8, 833) + I64(7)},
      {10084, R"({"ParentID":"1","Cut":1,"CopyIDList":["2","3"]})", Head(32, 763) + I64(1) + "01" + Z(7) + I64(2) + I64(3)},
      {10084, R"({"ParentID":"1","CopyIDList":[null,"2"]})", "REFUSED"},
  });
}

// A package is a run of 192-byte headers, each followed by its object's record when it has one. An
// array in FavoriteObjData gives a header per object element, a folder object gives its tree, and
// a request without the member describes one header at its top level.
TEST_F(WsLibraryRequests, FavouritePackages) {
  // Two headers without objects: each keeps its own MD5 and DataLen.
  Body two = BodyOf(10060, R"({"FavoriteObjData":[{"ObjID":"5","Name":"a","MD5":7,"DataLen":3,"LineClr":9},)"
                           R"({"ObjID":"6","MD5":8,"tmModify":"1970/01/02 00:00:00"}]})");
  // Two headers of 192 bytes. The ASSERT has to come before the loads, since the second one reads
  // from offset 192 and would run past a shorter body.
  ASSERT_EQ(two.size(), 384u);
  FavoriteItemRec a = LoadFavoriteItemRec(two.data());
  FavoriteItemRec b = LoadFavoriteItemRec(two.data() + 192);
  EXPECT_EQ(a.id, 5);
  EXPECT_STREQ(a.name, "a");
  EXPECT_EQ(a.md5, 7);
  EXPECT_EQ(a.datalen, 3);
  EXPECT_EQ(a.LineClr, 9);
  EXPECT_EQ(b.id, 6);
  EXPECT_EQ(b.md5, 8);
  // The text is midnight one day after the epoch, 24 * 3600 seconds, with the time zone the
  // fixture sets to UTC.
  EXPECT_EQ(b.mtime, 86400);
  // The top-level form has one header, without the list form's members.
  Body one = BodyOf(10160, R"({"ObjID":"5","Name":"top","MD5":7,"DataLen":3,"Right":4})");
  ASSERT_EQ(one.size(), 192u);
  a = LoadFavoriteItemRec(one.data());
  EXPECT_STREQ(a.name, "top");
  // The request did give MD5 7 and DataLen 3; both arrive as zero, while Name and Right are taken
  // over.
  EXPECT_EQ(a.md5, 0);
  EXPECT_EQ(a.datalen, 0);
  EXPECT_EQ(a.Right, 4);
  // A list without objects sends an empty body; an empty list is refused.
  SkbPtr packet;
  // Build is used here because BodyOf would return an empty body for a refusal too. The elements 1
  // and "x" are no objects and are skipped, which leaves a packet of length 0.
  ASSERT_NE(Build(10060, R"({"FavoriteObjData":[1,"x"]})", &packet), "REFUSED");
  EXPECT_EQ(packet->MsgLen(), 0);
  EXPECT_EQ(packet->Cmd(), 237);
  EXPECT_EQ(Build(10060, R"({"FavoriteObjData":[]})"), "REFUSED");

  // An element with an object carries the object's record after its header.
  auto sign = SampleSign();
  const std::string sign_json = *WriteObjectJson(sign.get(), kObjSign);
  Body with = BodyOf(10060, R"({"FavoriteObjData":[{"ObjID":"5","SnID":3,"DataLen":1,"Object":)" + sign_json + "}]}");
  // Guards the iterator arithmetic below: begin() + 192 is valid only when the body holds at least
  // the header.
  ASSERT_GT(with.size(), 192u);
  a = LoadFavoriteItemRec(with.data());
  Json::Value value;
  ASSERT_TRUE(ParseJsonText(sign_json, &value));
  void* read = nullptr;
  // The expected record is made from the object read back out of the JSON, not from the sample
  // itself, because the JSON text is what the builder gets. A value that changes on its way
  // through the text then changes on both sides.
  ASSERT_EQ(ReadObjectJson(value, &read), kObjSign);
  ObjPack record;
  ASSERT_EQ(record.AddObj(read, kObjSign), 1);
  DeleteObj(read, kObjSign);
  // The element's own DataLen of 1 is overruled by the length of the record that follows. Its name
  // comes from the object as well, since the element gives none.
  EXPECT_EQ(a.datalen, record.length);
  EXPECT_STREQ(a.name, sign->Name);
  EXPECT_EQ(Body(with.begin() + 192, with.end()), record.buffer);

  // A folder as the data is the package of its tree.
  FolderObj* folder = NewFolder();
  // release() gives up the sample's smart pointer, as the item holds a plain one; the sign is
  // freed with the tree by FreeFolderTree. Freeing it separately would free it twice.
  folder->Items.push_back(ObjItem{SampleSign().release(), kObjSign, 0, 0, 2, 0, 0, {}, 0, {}});
  FolderObj* inner = NewFolder();
  SetName(inner->Name, "inner");
  inner->Items.push_back(ObjItem{SampleTrack().release(), kObjTrack, 0, 0, 4, 3, 0, {}, 0, {}});
  folder->Items.push_back(ObjItem{inner, kObjFolder, 0, 0, 3, 0, 0, {}, 0, {}});
  // The text has to be taken before the tree is freed on the next line; from there on the test
  // works with the text alone.
  const std::string tree = *WriteObjectJson(folder, kObjFolder);
  FreeFolderTree(folder);
  Body package = BodyOf(10160, R"({"ParentID":"9","MinSnID":1,"MaxSnID":100,"FavoriteObjData":)" + tree + "}");
  ObjItem root{NewFolder(), kObjFolder, 0, 0, 0, 0, 0, {}, 0, {}};
  // Three items are rebuilt below the root: the sign, the inner folder and the track inside it.
  // The outer folder is not counted, as root stands for it.
  EXPECT_EQ(BuildFolderTree(package, root), 3);
  // root is a local variable, but its folder and the items rebuilt below it are on the heap and
  // need this call.
  FreeObjItem(&root, false);
  // The package starts with a favourite header like the list form, so the ParentID of the request
  // can be read from its first record.
  EXPECT_EQ(LoadFavoriteItemRec(package.data()).pid, 9);
  EXPECT_EQ(Build(10160, R"({"FavoriteObjData":)" + sign_json + "}"), "REFUSED");  // not a folder
  // A member that is present but holds a number is refused, unlike a missing one, which gave the
  // single header above.
  EXPECT_EQ(Build(10160, R"({"FavoriteObjData":5})"), "REFUSED");

  // An object no record can hold refuses the package in either form.
  const std::string route = R"({"Type":11,"Name":"r","ObjectDetail":{"Unit":1,"DirectionsUnits":[{"Mp":0}]}})";
  // The first coordinate, 1e10, is far beyond any latitude or longitude, so the text parses as
  // JSON but the track cannot be packed.
  const std::string track = R"({"Type":8,"Name":"t","ObjectDetail":{"Mtp":1,"Latlng":[1e10,5]}})";
  // The sign in front is the one accepted earlier, so the refusal comes from the second element:
  // one bad object drops the whole package instead of sending the good part.
  EXPECT_EQ(Build(10060, R"({"FavoriteObjData":[{"ObjID":"5","Object":)" + sign_json + R"(},{"ObjID":"6","Object":)" +
                             route + "}]}"),
            "REFUSED");
  // The same rule for a folder: a sign that packs well does not save a tree whose second child
  // cannot be packed.
  EXPECT_EQ(Build(10160, R"({"ParentID":"9","FavoriteObjData":{"Type":30,"ObjectDetail":{"LoadOk":1,"ObjChildren":[)"
                         R"({"Type":7,"Object":)" + sign_json + R"(},{"Type":8,"Object":)" + track + "}]}}}"),
            "REFUSED");
}

// The expected data is built with EncodeFolderTree and EncodeAttaObj and then looked up in the
// bodies of 10074, 10309 and 10311. These put the same 448-byte head at different places: at 0, at
// 2048 and at 64.
TEST_F(WsLibraryRequests, SharedObjectsCarryTheirData) {
  // A folder of one sign: its children as item records, kind (pack type << 16) | 7.
  FolderObj* folder = NewFolder();
  folder->Items.push_back(ObjItem{SampleSign().release(), kObjSign, 0, 0, 2, 0, 0, {}, 0, {}});
  const std::string group = *WriteObjectJson(folder, kObjFolder);
  FreeFolderTree(folder);
  Json::Value value;
  ASSERT_TRUE(ParseJsonText(group, &value));
  void* read = nullptr;
  ASSERT_EQ(ReadObjectJson(value, &read), kObjFolder);
  ObjItem item{read, kObjFolder, 0, 0, 0, 0, 0, {}, 0, {}};
  ObjPack children;
  // The true leaves out the folder's own record, so the pack holds just its child. PushedRecords
  // in the request forms test passes false and gets the folder's record as well.
  ASSERT_TRUE(EncodeFolderTree(&item, children, true, -1));
  FreeObjItem(&item, false);
  // A pack of one record has the type kObjItemRec, and several records would make it a kObjList.
  // The kind expected below relies on the folder having a single child.
  ASSERT_EQ(children.type, kObjItemRec);

  Body body = BodyOf(10074, R"({"ObjID":"5","Rights":[{"UserID":3,"Right":1}],"ObjGroup":)" + group + "}");
  // The 448-byte head, one right of 16 bytes, then the records. The size is asserted first because
  // the reads below use fixed offsets.
  ASSERT_EQ(body.size(), 448u + 16 + static_cast<size_t>(children.length));
  // Offset 116 is the kind in the head: 8 bytes of id, 100 of name and 8 of parent come before it.
  // The high half tells how the data is packed, the low half which object the group holds.
  EXPECT_EQ(LoadI32(body.data() + 116), (kObjItemRec << 16) | kObjSign);
  // The data length at 400 counts the records alone, without the 16 bytes of rights between head
  // and data; the number of rights is at 404.
  EXPECT_EQ(LoadI32(body.data() + 400), children.length);
  EXPECT_EQ(LoadI32(body.data() + 404), 1);
  EXPECT_EQ(Body(body.begin() + 464, body.end()), children.buffer);

  // Attachments: their records, kind (pack type << 16) | 28.
  AttaObj atta{};
  atta.AttaID = 12;
  // These three bytes are what the Data text of the requests below carries in Base64, so the
  // record encoded here and the one the builder makes have to be equal.
  atta.Data = {'h', 'i', '!'};
  SetName(atta.Name, "pic");
  ObjPack attas;
  ASSERT_EQ(EncodeAttaObj(attas, atta), 1);
  body = BodyOf(10074, R"({"ObjID":"5","Attachments":[{"AttaID":"12","Name":"pic","Data":"aGkh"}]})");
  // Without Rights nothing stands between head and data, so the record starts at 448 and not at
  // 464.
  ASSERT_EQ(body.size(), 448u + static_cast<size_t>(attas.length));
  // Both halves are the same number here, as the pack type of an attachment record is also the
  // object's type.
  EXPECT_EQ(LoadI32(body.data() + 116), (kObjAtta << 16) | kObjAtta);
  EXPECT_EQ(Body(body.begin() + 448, body.end()), attas.buffer);

  // A QR-code step with an object group: the first sign's position, then the
  // shared-object head and data after the 2048 bytes of the step.
  session_.m_nCoordChoice = 0;
  // The coordinate choice of 0 set before this keeps the position unconverted, so it can be
  // compared with the sample's own numbers.
  body = BodyOf(10309, R"({"QrID":"8","ObjID":"5","OperateFlag":1,"QrComment":"ok","ObjGroup":)" + group + "}");
  ASSERT_EQ(body.size(), 2048u + 448 + static_cast<size_t>(children.length));
  auto sign = SampleSign();
  EXPECT_EQ(LoadI64(body.data()), 8);
  // Longitude comes before latitude. The offset of 12 is the eight bytes of QrID, one byte each
  // for OperateFlag and OperateNext, and two zero bytes.
  EXPECT_DOUBLE_EQ(LoadF64(body.data() + 12), sign->Lng);
  EXPECT_DOUBLE_EQ(LoadF64(body.data() + 20), sign->Lat);
  EXPECT_EQ(LoadI64(body.data() + 2048), 5);
  EXPECT_EQ(LoadI32(body.data() + 2048 + 116), (kObjItemRec << 16) | kObjSign);
  // 2496 is the 2048 bytes of the step plus the 448 of the shared-object head.
  EXPECT_EQ(Body(body.begin() + 2496, body.end()), children.buffer);

  // A QR-code attachment: its record after the 512 bytes of the request.
  body = BodyOf(10311, R"({"ObjID":"5","OperateNext":3,"Attachment":{"AttaID":"12","Name":"pic","Data":"aGkh"}})");
  // The 512 bytes already include the shared-object head: 64 bytes of the request and then 448 of
  // head, which is why the checks below add 64 to the head's offsets.
  ASSERT_EQ(body.size(), 512u + static_cast<size_t>(attas.length));
  EXPECT_EQ(LoadI64(body.data() + 64), 5);
  EXPECT_EQ(LoadI32(body.data() + 64 + 116), (kObjAtta << 16) | kObjAtta);
  EXPECT_EQ(Body(body.begin() + 512, body.end()), attas.buffer);
}

// The QR item is split into a head and a tail around its two coordinates, so that the same golden
// bytes serve a session that sends them as they are and one that converts them.
TEST_F(WsLibraryRequests, CommentTemplatesAndQrCodes) {
  const std::string qr_head = I64(5) + I64(4) + T("gate", 256) + I32(3) + T("form", 64) + T("http://q", 256) + Z(8);
  // Status and PubStatus, then the operators 3 and 4. The list in qr_item goes on with 5.5 and 6,
  // but reading stops at 5.5, so the 6 is lost too and zeros follow. Head, coordinates and tail
  // make 604 + 16 + 116 = 736 bytes.
  const std::string qr_tail = I32(1) + I32(2) + Z(8) + I32(3) + I32(4) + Z(32) + Z(60);
  const std::string qr_item =
      R"({"ObjID":"5","ParentID":"4","QrName":"gate","SnID":3,"TemplateName":"form","Url":"http://q","lat":30.5,)"
      R"("lng":114.25,"Status":1,"PubStatus":2,"OperatorIDs":[3,4,5.5,6]})";
  // Points is a flat list of latitude and longitude in turn, here three points. The text also
  // closes the area's brace, so a row puts the opening brace and the other members in front of it.
  const std::string square = R"("Points":[30,114,30,115,31,115]})";
  // The area's id, its number of points, a flag byte and seven zero bytes, then 16 bytes per point
  // with the longitude first, the reverse of the JSON order. Three points make 16 + 48 = 64 bytes.
  const std::string area = I32(7) + I32(3) + "00" + Z(7) + F64(114) + F64(30) + F64(115) + F64(30) + F64(115) + F64(31);
  // Values are cut to their fields. In 10313 a RefuseStep of 259 keeps its low byte, 3, and a
  // comment of 3000 letters is cut to 1983, which leaves a closing zero in the 1984 bytes after
  // the first 64. In 10223 the area with two points and the element 5 are skipped, so one area is
  // counted and the length is 32 + 64 = 96. Five numbers in Points are still two whole points, and
  // with no area left the request is refused.
  Check({
      {10201, "{}", Head(0, 469)},
      {10203, R"({"TemplateName":["a","b"]})", Head(128, 471) + T("a", 64) + T("b", 64)},
      {10203, R"({"TemplateName":[5]})", Head(64, 471) + Z(64)},
      {10203, R"({"TemplateName":[]})", "REFUSED"},
      {10203, R"({"TemplateName":"a"})", "REFUSED"},
      {10219, R"({"ObjID":"5"})", Head(32, 287) + I64(5) + Z(24)},
      {10301, R"({"ObjID":"5"})", Head(8, 805) + I64(5)},
      {10303, R"({"ObjID":"5"})", Head(8, 807) + I64(5)},
      {10305, R"({"ObjID":"5"})", Head(64, 809) + I64(5) + Z(56)},
      {10315, R"({"ObjID":"5"})", Head(32, 819) + I64(5) + Z(24)},
      {10221, R"({"ObjID":"5","tmOperate":"1970/01/02 00:00:00"})", Head(32, 289) + I64(5) + I32(86400) + Z(20)},
      {10307, R"({"ObjID":"5","Name":"dir"})", Head(128, 811) + I64(5) + T("dir", 100) + Z(20)},
      // With an id text only the id is sent, whatever else the request holds.
      {10211, R"({"ObjID":"5","SnID":3,"QrName":"q"})", Head(364, 279) + I64(5) + Z(356)},
      {10211, R"({"SnID":3,"QrName":"q","TemplateName":"t","StartItem":1,"MaxItem":2,"tmStart":"1970/01/02 00:00:00"})",
       Head(364, 279) + Z(8) + I32(86400) + I32(0) + I32(3) + T("q", 256) + T("t", 64) + I32(1) + I32(2) + Z(16)},
      {10317, R"({"StartItem":1,"MaxItem":2,"Flag":5})", Head(364, 821) + Z(340) + I32(1) + I32(2) + Z(4) + I32(1) + Z(8)},
      // Operators stop at the first element that is not an integer.
      {10213, R"({"QrItems":[)" + qr_item + "]}", Head(736, 281) + qr_head + F64(30.5) + F64(114.25) + qr_tail},
      {10215, R"({"QrItems":[)" + qr_item + "]}", Head(736, 283) + qr_head + F64(30.5) + F64(114.25) + qr_tail},
      {10213, R"({"QrItems":[]})", "REFUSED"},
      {10213, R"({"QrItems":{}})", "REFUSED"},
      {10217, R"({"ObjDelIDs":["1"]})", Head(8, 285) + I64(1)},
      {10217, R"({"ObjDelIDs":"1"})", "REFUSED"},
      // Areas of fewer than three points are left out.
      {10223, R"({"tmStart":"1970/01/02 00:00:00","StartItem":1,"MaxItem":2,"Areas":[)"
               R"({"AreaID":6,"Points":[30,114,30,115]},5,{"AreaID":7,)" + square + "]}",
       Head(96, 291) + I32(86400) + I32(0) + I32(1) + I32(2) + Z(4) + I32(1) + Z(8) + area},
      {10223, R"({"Areas":[{"AreaID":6,"Points":[30,114,30,115,31]}]})", "REFUSED"},
      {10223, R"({"Areas":5})", "REFUSED"},
      {10223, "{}", "REFUSED"},
      {10313, R"({"ObjID":"5","CurrentStep":2,"RefuseStep":259,"QrComment":")" + std::string(3000, 'a') + "\"}",
       Head(2048, 817) + I64(5) + "02" + "03" + Z(54) + Repeat("61", 1983) + Z(1)},
      {10309, R"({"QrID":"8","ObjID":"5","OperateFlag":1,"OperateNext":2,"QrComment":"ok"})",
       Head(2048, 813) + I64(8) + "01" + "02" + Z(2) + F64(0) + F64(0) + Z(36) + T("ok", 1984)},
      {10309, R"({"QrID":"8","ObjID":"1000000001"})", "REFUSED"},
      {10311, R"({"ObjID":"5","OperateNext":3,"Name":"n","OwnerID":4})",
       Head(512, 815) + I64(5) + "03" + Z(55) + ShareHead(5, "n", 0, 28, 0, "", 4, 0, 0)},
      {10311, R"({"ObjID":"5","Attachment":{"AttaID":"1","Data":""}})", "REFUSED"},
      {10311, R"({"ObjID":"1000000002"})", "REFUSED"},
  });

  // A BD-09 session's points are stored converted: QR codes and areas alike.
  session_.m_nCoordChoice = 2;
  double lat = 30.5, lng = 114.25;
  // FromBd09 changes both values in place and takes the latitude first. The expected numbers come
  // from the same conversion, so the bytes can be compared exactly.
  FromBd09(&lat, &lng);
  Check({{10213, R"({"QrItems":[)" + qr_item + "]}", Head(736, 281) + qr_head + F64(lat) + F64(lng) + qr_tail}});
  // The session is back to no conversion: in the area request below it is the area's own Gcj02 of
  // 2 that asks for it.
  session_.m_nCoordChoice = 0;
  // The flag byte is 01 for the converted area, though the request said 2; the unconverted area
  // above has 00.
  std::string converted = I32(7) + I32(3) + "01" + Z(7);
  for (const auto& [plat, plng] : {std::pair{30.0, 114.0}, {30.0, 115.0}, {31.0, 115.0}}) {
    // Copies are needed because the conversion writes to its arguments and the loop's pair is
    // const. The pairs are latitude first, so b, the longitude, is stored before a.
    double a = plat, b = plng;
    FromBd09(&a, &b);
    converted += F64(b) + F64(a);
  }
  // Without times and paging the first 20 bytes are zero, followed by the area count of 1 and
  // eight more zero bytes.
  Check({{10223, R"({"Areas":[{"AreaID":7,"Gcj02":2,)" + square + "]}",
          Head(96, 291) + Z(20) + I32(1) + Z(8) + converted}});

  // 281 is also the tile request: a user session's 10213 goes out as it stands.
  session_.ConnectionType = kConnUser;
  SkbPtr packet;
  // The packet is kept so that its command can be read; the ASSERT stops the test before a null
  // packet would be used.
  ASSERT_NE(Build(10213, R"({"QrItems":[)" + qr_item + "]}", &packet), "REFUSED");
  EXPECT_EQ(packet->Cmd(), 281);
  session_.ConnectionType = kConnNone;
}

}  // namespace
