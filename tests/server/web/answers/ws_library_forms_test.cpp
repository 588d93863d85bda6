// The shared-library, QR-code and comment-template answers for web clients:
// golden "msg" members for each answer, from bodies laid out as the database
// workers send them, with objects from the project's own encoders.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"
#include "objects/geo/coord_convert.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/atta_obj.h"
#include "objects/records/comment_template.h"
#include "objects/records/obj_pack.h"
#include "server/engine/ds_commu.h"
#include "tests/server/web/answers/ws_answer_fixture.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_types.h"
#include "tests/server/web/ws_sample_objects.h"

namespace {

using Body = std::vector<uint8_t>;

// Lays out library, QR-code and comment-template records byte by byte, passes them through the
// fixture's Answer or Check, and compares the result with exact JSON text. One Cloud value feeds
// both CloudHead, which gives the binary head, and CloudJson, which gives the expected members, so
// a changed field moves both sides together. Join sets heads, data and trailers one after another
// as a body. Text fills a fixed-width field: longer text is cut at the field size with no ending
// zero, shorter text is padded with zeros.
void Text(ByteWriter& w, const char* text, size_t size) {
  const size_t n = std::min(strlen(text), size);
  w.Text(std::string_view(text, n));
  w.Zeros(size - n);
}

// The low half of type_word is the object type. plain is the length of the unpacked data; stored
// is its compressed length, or 0 when the data follows the head uncompressed.
struct Cloud {
  int64_t id = 11;
  const char* name = "doc";
  int64_t parent = 10;
  int32_t type_word = 0;
  const char* comment = "c";
  int64_t user = 7;
  uint32_t md5 = 99;
  int32_t plain = 0;
  int32_t stored = 0;
  std::vector<std::pair<int64_t, int32_t>> rights;
};

// A 448-byte shared-library head with its rights entries.
Body CloudHead(const Cloud& c) {
  Body b;
  ByteWriter w(&b);
  w.I64(c.id);
  Text(w, c.name, 100);
  w.I64(c.parent);
  w.I32(c.type_word);
  w.I64(-5);  // CryptID
  Text(w, c.comment, 256);
  w.U32(86400);
  w.I64(c.user);
  w.U32(c.md5);
  w.I32(c.plain);
  // This count tells the reader how many 16-byte entries follow the fixed head, so it must match
  // the loop below. With two rights the record is 448 + 2 * 16 = 480 bytes long.
  w.I32(static_cast<int32_t>(c.rights.size()));
  w.I32(2);  // ParentRight
  w.Zeros(4);
  w.I32(c.stored);
  w.I32(3);  // DataRight
  // The fields above end at offset 424, so 24 zero bytes fill the head up to 448. A field added
  // before this line must be taken out of this padding.
  w.Zeros(448 - 424);
  for (const auto& [subject, bits] : c.rights) {
    w.I64(subject);
    w.I32(bits);
    w.Zeros(4);
  }
  return b;
}

// The shown type is passed in because it can differ from the low half of type_word: a folder with
// 0 is shown as 30, or as 28 in the QR forms. Member order matters, since the comparison is on
// text.
std::string CloudJson(const Cloud& c, int type, bool md5, const char* path = nullptr) {
  std::string s = R"("Type":)" + std::to_string(type) + R"(,"UserID":)" + std::to_string(c.user) + ",";
  if (md5) s += R"("Md5":)" + std::to_string(c.md5) + ",";
  // Name and comment go in without JSON escaping, so a caller must pass them as the answer shows
  // them. The fixed tmModify is the 86400 seconds of CloudHead, one day after the epoch in UTC.
  s += R"("ParentRight":2,"Name":")" + std::string(c.name) + R"(","Comment":")" + c.comment + R"(","ObjID":")" +
       std::to_string(c.id) + R"(","ParentID":")" + std::to_string(c.parent) + R"(","tmModify":"1970/01/02 00:00:00",)";
  if (path != nullptr) s += R"("Path":")" + std::string(path) + "\",";
  // An object without rights has no "Rights" member at all, not an empty list.
  if (!c.rights.empty()) {
    s += R"("Rights":[)";
    for (size_t i = 0; i < c.rights.size(); ++i) {
      s += (i > 0 ? ",{" : "{") + std::string(R"("UserID":)") + std::to_string(c.rights[i].first) + R"(,"Right":)" +
           std::to_string(c.rights[i].second) + "}";
    }
    s += "],";
  }
  return s + R"("DataRight":3,"CryptID":"-5")";
}

Body Join(std::initializer_list<Body> parts) {
  Body all;
  for (const Body& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The trailer of a search record: a 4-byte length, the path without an ending zero, then 16 zero
// bytes. "/a/b" takes 4 + 4 + 16 = 24 bytes.
Body PathTrailer(const char* path) {
  Body b;
  ByteWriter w(&b);
  w.I32(static_cast<int32_t>(strlen(path)));
  w.Text(path);
  w.Zeros(16);
  return b;
}

// A 736-byte QR record. The fields up to the two id lists take 636 bytes, the lists 40 bytes each,
// which gives 716, and zeros fill the rest.
Body QrRecord(int64_t id, double lat, double lng, std::vector<int32_t> operators, std::vector<int32_t> areas) {
  Body b;
  ByteWriter w(&b);
  w.I64(id);
  w.I64(id - 1);
  Text(w, "gate", 256);
  w.I32(4);
  Text(w, "form", 64);
  Text(w, "http://x/q", 256);
  w.U32(0);
  w.U32(86400);
  w.F64(lat);
  w.F64(lng);
  w.I32(1);  // Status
  w.I32(2);  // PubStatus
  w.Zeros(8);
  // The list is a by-value copy, so it can be brought to exactly ten slots here: missing ids
  // become 0, and ids past the tenth would be cut.
  operators.resize(10);
  for (int32_t op : operators) w.I32(op);
  areas.resize(10);
  for (int32_t a : areas) w.I32(a);
  w.Zeros(736 - 716);
  return b;
}

using WsLibraryForms = WsAnswerFixture;

TEST_F(WsLibraryForms, ListsSearchAndParents) {
  Cloud folder;  // type word 0: a folder
  Cloud named;
  named.id = 12;
  named.name = "note\xff";
  named.type_word = 30;  // low half 30: a folder tree
  // Two entries make this head longer than its neighbours, so the attachment after it is found
  // only if the reader steps over the rights.
  named.rights = {{8, 1}, {-9, 4}};
  Cloud atta;
  atta.id = 13;
  atta.type_word = (100 << 16) | 7;
  const std::string folder_json = "{" + CloudJson(folder, 30, true) + "}";
  Cloud named_shown = named;
  // The byte 0xff cannot occur in UTF-8, so the answer is expected to show the replacement
  // character U+FFFD in its place.
  named_shown.name = "note\xef\xbf\xbd";
  const std::string named_json = "{" + CloudJson(named_shown, 32, true) + "}";
  const std::string atta_json = "{" + CloudJson(atta, 7, true) + "}";
  const Body list = Join({CloudHead(folder), CloudHead(named), CloudHead(atta)});

  // Each entry is 8 + 4 + 100 = 112 bytes. The cases below pass 0 as the value and still expect
  // both entries, so the number of parents comes from the body length.
  Body parents;
  {
    ByteWriter w(&parents);
    w.I64(1);
    w.I32(7);
    Text(w, "root", 100);
    w.I64(2);
    w.I32(3);
    Text(w, "sub", 100);
    w.Zeros(50);  // part of an entry: left out
  }
  // Each case gives the command, the answer's value, the body and the expected text. "DROPPED"
  // means no answer is sent, while an empty text is an answer without members. In the 832 case
  // with length 200, one byte follows the length, so the record is left out. The 744 bytes are
  // little-endian 0x075bcd15, or 123456789.
  const std::vector<WsAnswerCase> cases = {
      {748, 3, list, "\"CloudList\":[" + folder_json + "," + named_json + "," + atta_json + "]"},
      {748, 2, list, "\"CloudList\":[" + folder_json + "," + named_json + "]"},
      // Counts past the body are capped, and a record cut short ends the list.
      {748, 9, Body(list.begin(), list.end() - 1), "\"CloudList\":[" + folder_json + "," + named_json + "]"},
      {748, 0, list, "\"CloudList\":[]"},
      {748, 1, {}, ""},
      {832, 2, Join({CloudHead(folder), PathTrailer("/a/b"), CloudHead(atta), PathTrailer("/c")}),
       "\"CloudList\":[{" + CloudJson(folder, 30, true, "/a/b") + "},{" + CloudJson(atta, 7, true, "/c") + "}]"},
      {832, 2, Join({CloudHead(folder), Body{200, 0, 0, 0, 'x'}}), "\"CloudList\":[]"},
      {834, 0, parents,
       R"("ParentList":[{"ObjID":"1","Right":7,"Name":"root"},{"ObjID":"2","Right":3,"Name":"sub"}])"},
      {834, 0, {}, R"("ParentList":[])"},
      {744, 1, Body{0x15, 0xcd, 0x5b, 0x07, 0, 0, 0, 0}, R"("ObjID":"123456789")"},
      {746, 0, Body(7, 1), "DROPPED"},
      {752, 1, Body(9, 1), ""},
      {764, 1, {}, ""},
  };
  Check(cases);
}

TEST_F(WsLibraryForms, ObjectsWithTheirData) {
  // A sign, and an attachment, in one list pack; the second record compressed.
  ObjPack pack;
  auto sign = SampleSign();
  ASSERT_EQ(pack.AddObj(sign.get(), kObjSign), 1);
  AttaObj atta{};
  atta.AttaID = 77;
  atta.Data = {'h', 'i', '!'};
  SetName(atta.Name, "pic");
  SetName(atta.ExtTypeName, "png");
  ASSERT_EQ(EncodeAttaObj(pack, atta), 1);
  // The expected sign comes from the project's own writer, so this test checks how the object is
  // placed in the answer, not the sign's own members.
  const std::string sign_json = *WriteObjectJson(sign.get(), kObjSign);
  const std::string datas =
      R"("CloudDatas":[{"DataType":7,"Data":)" + sign_json +
      R"(},{"DataType":28,"AttaID":"77","Reference":0,"NeedSaveData":0,"Change":0,"Share":0,"ExtSave":0,"ExtError":0,)"
      R"("tmCreate":"1970/01/01 00:00:00","tmModify":"1970/01/01 00:00:00","ExtTypeName":"png","Name":"pic",)"
      R"("SignPath":"","Data":"aGkh"}])";

  Cloud plain;
  plain.type_word = (kObjList << 16) | 7;
  // With stored left at 0, the pack's bytes follow the head as they are, and this length says
  // where the next head begins.
  plain.plain = pack.length;
  Cloud zipped = plain;
  zipped.id = 12;
  // room goes in as the largest size compression may need and comes back as the size used. The
  // buffer must then be cut to it, or the next head would start too late.
  uLongf room = compressBound(static_cast<uLong>(pack.length));
  Body packed(room);
  ASSERT_EQ(compress2(packed.data(), &room, pack.buffer.data(), static_cast<uLong>(pack.length), 9), Z_OK);
  packed.resize(room);
  // A stored length other than 0 marks the data as compressed. The copy keeps the plain length, so
  // both records must unpack to the same "CloudDatas".
  zipped.stored = static_cast<int32_t>(room);
  Cloud empty;
  empty.id = 13;
  // Each head is followed directly by its own data. The last has none, and its "CloudDatas" is
  // expected as an empty list.
  const Body body = Join({CloudHead(plain), pack.buffer, CloudHead(zipped), packed, CloudHead(empty)});
  const std::string want = "\"CloudObjs\":[{" + CloudJson(plain, 7, false) + "," + datas + "},{" +
                           CloudJson(zipped, 7, false) + "," + datas + "},{" + CloudJson(empty, 30, false) +
                           ",\"CloudDatas\":[]}]";
  EXPECT_EQ(Answer(750, 0, body), want);
  EXPECT_EQ(Answer(750, 0, {}), "");
  // Data that runs past the body ends the list before that record.
  EXPECT_EQ(Answer(750, 0, Join({CloudHead(plain), pack.buffer, CloudHead(zipped), Body(3, 0)})),
            "\"CloudObjs\":[{" + CloudJson(plain, 7, false) + "," + datas + "}]");

  // The QR data forms: one record at the top level, type 0 shown as 28.
  Cloud qr = plain;
  const Body one = Join({CloudHead(qr), pack.buffer});
  // No braces here: the members stand at the top level instead of inside a list.
  const std::string top = CloudJson(qr, 7, false) + "," + datas;
  EXPECT_EQ(Answer(290, 3, one), top);
  EXPECT_EQ(Answer(290, 1, one), "");  // only with the value 3
  EXPECT_EQ(Answer(810, 1, one), top);
  EXPECT_EQ(Answer(812, 0, one), top);
  EXPECT_EQ(Answer(810, 1, Body(300, 0)), "");
  // The same head with type 0 is shown as 30 by command 750 and as 28 here.
  EXPECT_EQ(Answer(812, 1, CloudHead(empty)), CloudJson(empty, 28, false) + ",\"CloudDatas\":[]");
}

TEST_F(WsLibraryForms, QrCodesAndTheirLog) {
  // The list head is 364 bytes, with the total count at offset 348 and the flag at 352. The total
  // of 42 is shown as sent, although two records follow.
  Body list(364, 0);
  StoreI32(list.data() + 348, 42);
  StoreI32(list.data() + 352, 5);
  // The first 0 ends an id list: {5, 6, 0, 9} is shown as [5,6] and the 9 is left out. Area ids
  // appear just in the 292 form.
  const Body r1 = QrRecord(20, 30.5, 114.25, {5, 6, 0, 9}, {1});
  const Body r2 = QrRecord(21, 0, 0, {}, {});
  const Body qr_list = Join({list, r1, r2});
  const std::string j1 =
      R"({"ObjID":"20","ParentID":"19","TemplateName":"form","QrName":"gate","SnID":4,"Url":"http://x/q",)"
      R"("tmCreate":"1970/01/01 00:00:00","tmModify":"1970/01/02 00:00:00","lat":30.50000000,"lng":114.25000000,)"
      R"("Gcj02":1,"OperatorIDs":[5,6],"PubStatus":2,"Status":1})";
  const std::string j2 =
      R"({"ObjID":"21","ParentID":"20","TemplateName":"form","QrName":"gate","SnID":4,"Url":"http://x/q",)"
      R"("tmCreate":"1970/01/01 00:00:00","tmModify":"1970/01/02 00:00:00","lat":0.00000000,"lng":0.00000000,)"
      R"("Gcj02":1,"PubStatus":2,"Status":1})";
  // This form has a 32-byte head with its count at offset 16. The count of 1 is shown, yet both
  // records are listed, so it does not limit them.
  Body in_area(32, 0);
  StoreI32(in_area.data() + 16, 1);
  const std::string area1 = R"({"ObjID":"20","ParentID":"19","TemplateName":"form","QrName":"gate","SnID":4,)"
                            R"("Url":"http://x/q","tmCreate":"1970/01/01 00:00:00","tmModify":"1970/01/02 00:00:00",)"
                            R"("lat":30.50000000,"lng":114.25000000,"Gcj02":1,"OperatorIDs":[5,6],"AreaIDs":[1],)"
                            R"("PubStatus":2,"Status":1})";
  const std::string area2 = R"({"ObjID":"21","ParentID":"20","TemplateName":"form","QrName":"gate","SnID":4,)"
                            R"("Url":"http://x/q","tmCreate":"1970/01/01 00:00:00","tmModify":"1970/01/02 00:00:00",)"
                            R"("lat":0.00000000,"lng":0.00000000,"Gcj02":1,"AreaIDs":[],"PubStatus":2,"Status":1})";
  Body ops;
  {
    ByteWriter w(&ops);
    w.I64(20);
    w.I64(7);
    w.U32(86400);
    // The next three numbers are the operation type, the status and the operation result. The JSON
    // names the result before the status, so distinct values expose a swap.
    w.I32(1);
    w.I32(2);
    w.I32(3);
    w.Zeros(4);
    Text(w, "opened", 4152 - 36);
  }
  Body state;
  {
    ByteWriter w(&state);
    w.I32(1);
    w.I32(2);
    w.I32(3);
  }
  const std::vector<WsAnswerCase> cases = {
      {280, 2, qr_list, R"("Count":42,"QrCodes":[)" + j1 + "," + j2 + "]"},
      {280, 7, qr_list, R"("Count":42,"QrCodes":[)" + j1 + "," + j2 + "]"},
      {280, 0, qr_list, ""},
      {280, 1, Body(300, 0), "DROPPED"},  // no head: no count to show
      {822, 1, qr_list, R"("Count":42,"Flag":5,"QrCodes":[)" + j1 + "]"},
      {292, 2, Join({in_area, r1, r2}), R"("Count":1,"QrCodes":[)" + area1 + "," + area2 + "]"},
      {288, 1, ops,
       R"("QrCodesOpt":[{"ObjID":"20","UserID":"7","tmOperate":"1970/01/02 00:00:00","OperateType":1,)"
       R"("OperateRet":3,"Status":2,"OperateLog":"opened"}])"},
      {288, 3, Body(4151, 0), R"("QrCodesOpt":[])"},
      {288, 0, ops, ""},
      {806, 1, state, R"("Status":1,"PubStatus":2,"TotalStatus":3)"},
      {806, 1, Body(11, 0), "DROPPED"},
      {282, 1, Body(100, 7), ""},  // a tile answer to a web session goes out as the QR answer
      {284, 1, {}, ""},
      {286, 1, {}, ""},
      {814, 1, {}, ""},
      {816, 1, {}, ""},
      {818, 1, {}, ""},
      {820, 0, {}, ""},
  };
  Check(cases);
  // A BD-09 session gets the location converted and labelled 2.
  double lat = 30.5, lng = 114.25;
  // The conversion overwrites both variables, so the expected text must be formatted after this
  // call.
  ToBd09(&lat, &lng);
  char point[128];
  snprintf(point, sizeof(point), R"("lat":%.8f,"lng":%.8f,"Gcj02":2,)", lat, lng);
  EXPECT_NE(Answer(280, 1, qr_list, 2).find(point), std::string::npos);
}

TEST_F(WsLibraryForms, CommentTemplates) {
  Body body;
  CommentTemplateObj a{};
  SetName(a.Name, "visit");
  a.Style = 2;
  a.tmCreate = 0;
  a.tmModify = 86400;
  // One more than the five characters of the text. The answer shows this length as given.
  a.DataLen = 6;
  a.Data = "a\"b\nc";
  PackCommentTemplate(a, body);
  CommentTemplateObj b{};
  SetName(b.Name, "bare");
  // Packing into the same body appends, so the two templates lie one after the other. This one has
  // no text, and its "Template" member is left out.
  PackCommentTemplate(b, body);
  const std::string want =
      R"("CommentTemplates":[{"Name":"visit","Style":2,"DataLen":6,"Template":"a\"b\nc",)"
      R"("tmCreate":"1970/01/01 00:00:00","tmModify":"1970/01/02 00:00:00"},)"
      R"({"Name":"bare","Style":0,"DataLen":0,"tmCreate":"1970/01/01 00:00:00","tmModify":"1970/01/01 00:00:00"}])";
  for (int cmd : {470, 472, 808}) {
    int32_t ret = 0;
    // The value 9 is more than the templates sent; "ret" must come back as the number found in the
    // body.
    EXPECT_EQ(Answer(cmd, 9, body, 0, &ret), want) << cmd;
    EXPECT_EQ(ret, 2) << cmd;  // "ret" is the number of templates
    // ret still holds 2 from the call above, so the 0 expected next shows that an empty body also
    // sets it.
    EXPECT_EQ(Answer(cmd, 5, {}, 0, &ret), "") << cmd;
    EXPECT_EQ(ret, 0) << cmd;
  }
}

}  // namespace
