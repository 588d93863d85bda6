// The message forms for web clients: a delivered message (10020), the
// extension lists (10031, 10034) and a client's "TxtMsg" list turned into a
// message text and objects, checked from records built by the project's own
// encoders and through the whole JSON -> record -> JSON round trip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "database/commands/messages/messages.h"
#include "foundation/codec/bytes.h"
#include "objects/json/json_values.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/atta_obj.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/sign_obj.h"
#include "server/engine/ds_commu.h"
#include "server/web/answers/ws_answer_table.h"
#include "server/web/requests/ws_message_json.h"
#include "tests/server/web/ws_sample_objects.h"

namespace {

constexpr uint32_t kTime = 1700000000;  // 2023/11/14 22:13:20 UTC
constexpr char kTimeText[] = "2023/11/14 22:13:20";

class WsMessageForms : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  // The "msg" members of packet answer cmd with this body, or "DROPPED".
  std::string Answer(int cmd, const std::vector<uint8_t>& body, int coord_choice = 0) {
    session_.m_nCoordChoice = coord_choice;
    const WsAnswerForm* form = FindWsAnswerForm(cmd);
    EXPECT_NE(form, nullptr);
    if (form == nullptr || form->writer == nullptr) return "NO WRITER";
    int32_t ret = 0;
    std::string text;
    return form->writer(session_, body, &ret, &text) ? text : "DROPPED";
  }

  DsCommu engine_;
  DsConnect session_{&engine_};
};

std::vector<uint8_t> Message(std::string_view text, const ObjPack* ext = nullptr) {
  FndMsgFields f;
  f.id = 9;
  f.other = 5;
  f.time = kTime;
  std::span<const uint8_t> data;
  if (ext != nullptr) {
    f.ext_type = static_cast<uint8_t>(ext->type);
    f.ext_length = ext->length;
    f.ext_org_size = ext->length;
    data = ext->bytes();
  }
  return NewFndMsgItem(f, text, data, ext != nullptr);
}

SignObj Sign(const char* name) {
  SignObj sign{};
  sign.Lat = 30.5;
  sign.Lng = 114.25;
  snprintf(sign.Name, sizeof(sign.Name), "%s", name);
  return sign;
}

std::string Head(int type, int ext_type) {
  return "\"FromID\":5,\"LogID\":9,\"ExtID\":0,\"Type\":" + std::to_string(type) +
         ",\"ExtType\":" + std::to_string(ext_type) + ",\"LogTm\":\"" + kTimeText + "\",\"Zip\":0,";
}

TEST_F(WsMessageForms, TextItemsOfPlainMessages) {
  const struct {
    const char* text;
    const char* items;
  } cases[] = {
      {"hello", R"({"Type":6,"Text":"hello"})"},
      // The tag end comes before the first tag start: all text.
      {"a/>b<o t='7' i='1' />", R"({"Type":6,"Text":"a/>b<o t='7' i='1' />"})"},
      // A tag without attributes is left out; the text around it stays.
      {"x<o />y", R"({"Type":6,"Text":"x"},{"Type":6,"Text":"y"})"},
      // A message ending in a tag has no empty text item after it.
      {"go <o t='23' i='1' s='f' />", R"({"Type":6,"Text":"go "},{"Type":23,"Index":1,"Name":"f"})"},
      {"say \"hi\"\n", R"({"Type":6,"Text":"say \"hi\"\n"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(24, Message(c.text)), Head(6, 0) + "\"TxtMsg\":[" + c.items + "],\"ExtType\":0") << c.text;
  }
  // An empty message gives one empty text item.
  EXPECT_EQ(Answer(24, Message("")), Head(0, 0) + R"("TxtMsg":[{"Type":6,"Text":""}],"ExtType":0)");
}

TEST_F(WsMessageForms, ASignInsideTheText) {
  ObjPack ext;
  SignObj sign = Sign("camp");
  ASSERT_EQ(ext.AddObj(&sign, 7), 1);
  const std::string members = Answer(24, Message("see <o t='7' i='1' m='3' s='camp' /> there", &ext));
  Json::Value msg;
  ASSERT_TRUE(ParseJsonText("{" + members + "}", &msg)) << members;
  EXPECT_EQ(msg["Type"].asInt(), 100);  // the text and one extension record
  EXPECT_EQ(msg["ExtLen"].asInt(), ext.length);
  const Json::Value& items = msg["TxtMsg"];
  ASSERT_EQ(items.size(), 3u) << members;
  EXPECT_EQ(items[0]["Text"].asString(), "see ");
  EXPECT_EQ(items[1]["Type"].asInt(), 7);
  EXPECT_EQ(items[1]["Index"].asInt(), 1);
  EXPECT_EQ(items[1]["Icon"].asInt(), 3);
  EXPECT_EQ(items[1]["ExtType"].asInt(), 7);
  EXPECT_EQ(items[1]["Name"].asString(), "camp");
  EXPECT_EQ(items[2]["Text"].asString(), " there");
  // The sign is written by the map-object writer, in the session's coordinates.
  Json::Value written;
  ASSERT_TRUE(ParseJsonText(*WriteSignJson(sign, 0), &written));
  EXPECT_EQ(items[1]["ExtData"], written);
  Json::Value bd09;
  ASSERT_TRUE(ParseJsonText("{" + Answer(24, Message("<o t='7' i='1' m='3' s='camp' />", &ext), 2) + "}", &bd09));
  ObjJsonOptions options;
  options.coord_switch = 2;
  ASSERT_TRUE(ParseJsonText(*WriteSignJson(sign, 0, options), &written));
  EXPECT_EQ(bd09["TxtMsg"][0]["ExtData"], written);
}

TEST_F(WsMessageForms, ExtensionListsOfAMessage) {
  EXPECT_EQ(Answer(730, Message("hi")),
            std::string(R"("ExtDatas":[{"ExtType":6,"InfoLen":2,"NickFrom":"","IdFrom":5,"LogTm":")") + kTimeText +
                R"(","LogId":9,"MsgType":6,"ExtType":0,"ExtLen":0,"ExtDataOK":1,"Direction":0,"ExtData":"hi"}])");
  // 264: a compressed object record holding raw bytes of type 22.
  std::vector<uint8_t> record(32, 0);
  StoreU64(record.data(), 77);
  StoreU64(record.data() + 8, 88);
  StoreU32(record.data() + 16, 3);
  StoreU32(record.data() + 20, 3);
  record[26] = 22;
  record.insert(record.end(), {'a', 'b', 'c'});
  EXPECT_EQ(Answer(264, record), R"("ExtDatas":[{"ExtType":22,"InfoLen":3,"ExtData":"YWJj"}],"LogID":88,"ExtID":77)");
  // A stored length past the body: nothing unpacked, the ids still named.
  StoreU32(record.data() + 16, 4000);
  EXPECT_EQ(Answer(264, record), R"("ExtDatas":[],"LogID":88,"ExtID":77)");
  // Records too short for their heads are dropped, never read past.
  EXPECT_EQ(Answer(264, std::vector<uint8_t>(10)), R"("ExtDatas":[],"LogID":0,"ExtID":0)");
  EXPECT_EQ(Answer(24, std::vector<uint8_t>(55)), "DROPPED");
  std::vector<uint8_t> lying = Message("hello");
  StoreU32(lying.data() + 28, 1000);  // a text length past the record
  EXPECT_EQ(Answer(24, lying), "DROPPED");
}

TEST_F(WsMessageForms, AnAttachmentAndItsMembers) {
  ObjPack pack;
  AttaObj atta{};
  atta.AttaID = 123456789012345;
  atta.ExtSave = 1;
  atta.tmCreate = static_cast<int32_t>(kTime);
  snprintf(atta.Name, sizeof(atta.Name), "plan.png");
  snprintf(atta.ExtTypeName, sizeof(atta.ExtTypeName), "png");
  atta.Data = {1, 2, 3, 0xfe};
  ASSERT_EQ(EncodeAttaObj(pack, atta), 1);
  auto a = AttachmentToJson(pack, 0, 0);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->type, 28);
  std::string out;
  PutAttachmentMembers(out, *a);
  EXPECT_EQ(out, std::string(R"("AttaID":"123456789012345","Reference":0,"NeedSaveData":0,"Change":0,"Share":0,)") +
                     R"("ExtSave":1,"ExtError":0,"tmCreate":")" + kTimeText +
                     R"(","tmModify":"1970/01/01 00:00:00","ExtTypeName":"png","Name":"plan.png","SignPath":"",)" +
                     R"("ExtData":"AQID-g",)");
  EXPECT_FALSE(AttachmentToJson(pack, 1, 0).has_value());
}

TEST_F(WsMessageForms, ClientListToTextAndBack) {
  const SignObj sign = Sign("p");
  Json::Value list;
  const std::string json = R"([{"Type":6,"Text":"hi "},{"Type":7,"Icon":2,"Name":"p","ExtData":)" +
                           *WriteSignJson(sign, 0) +
                           R"(},{"Type":"22","Width":4,"Height":5,"Name":"pic","ExtData":"AQID"},
       {"Type":28,"AttaID":"42","Name":"doc","ExtData":"AAE"},{"Type":99},{"Type":6,"Text":" end"}])";
  ASSERT_TRUE(ParseJsonText(json, &list));
  std::string text;
  ObjPack pack;
  TxtMsgJsonToText(text, list, pack, 0);
  EXPECT_EQ(text, "hi <o t='7' i='1' m='2' s='p' /><o t='22' i='2' w='4' h='5' s='pic' /> end");
  EXPECT_EQ(pack.Count(), 3);  // the sign, the picture and the attachment, each once

  // Back as the message a receiver gets: every item keeps its members.
  const std::string members = Answer(24, Message(text, &pack));
  Json::Value msg;
  ASSERT_TRUE(ParseJsonText("{" + members + "}", &msg)) << members;
  const Json::Value& items = msg["TxtMsg"];
  ASSERT_EQ(items.size(), 4u) << members;
  EXPECT_EQ(items[0]["Text"].asString(), "hi ");
  EXPECT_EQ(items[1]["Type"].asInt(), 7);
  EXPECT_EQ(items[1]["Icon"].asInt(), 2);
  EXPECT_EQ(items[1]["Name"].asString(), "p");
  EXPECT_EQ(items[1]["ExtData"], list[1]["ExtData"]);
  EXPECT_EQ(items[2]["Type"].asInt(), 22);
  EXPECT_EQ(items[2]["Index"].asInt(), 2);
  EXPECT_EQ(items[2]["ExtData"].asString(), "AQID");
  EXPECT_EQ(items[2]["Name"].asString(), "pic");
  EXPECT_EQ(items[3]["Text"].asString(), " end");

  // A null or non-list value adds nothing.
  for (const char* other : {"null", "{}", "7"}) {
    Json::Value v;
    ASSERT_TRUE(ParseJsonText(other, &v));
    std::string t;
    ObjPack p;
    TxtMsgJsonToText(t, v, p, 0);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(p.length, 0);
  }
}

TEST_F(WsMessageForms, NamesCannotBreakTheMarkup) {
  EXPECT_EQ(MsgTagName("a' />b>c"), "a /bc");
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\xc3\xa9";  // 400 bytes of two-byte characters
  EXPECT_EQ(MsgTagName(long_name.c_str()).size(), 254u);  // cut before a split character
  Json::Value list;
  ASSERT_TRUE(ParseJsonText(R"([{"Type":23,"Name":"x' /><o t='7' i='9","ExtData":"AA"}])", &list));
  std::string text;
  ObjPack pack;
  TxtMsgJsonToText(text, list, pack, 0);
  EXPECT_EQ(text, "<o t='23' i='1' s='x /<o t=7 i=9' />");
}

// A folder sent in a message is packed with its items and then freed with
// its whole tree (the sanitizer's leak check holds the test to that).
TEST_F(WsMessageForms, AFolderInAMessageIsPackedAndFreedWithItsTree) {
  FolderObj* folder = NewFolder();
  SetName(folder->Name, "trip");
  folder->Items.push_back(ObjItem{SampleSign().release(), kObjSign, 0, 0, 2, 0, 0, {}, 0, {}});
  folder->Items.push_back(ObjItem{SampleTrack().release(), kObjTrack, 0, 0, 3, 0, 0, {}, 0, {}});
  const std::string text = *WriteObjectJson(folder, kObjFolder);
  FreeFolderTree(folder);
  Json::Value list;
  ASSERT_TRUE(ParseJsonText(R"([{"Type":30,"Name":"trip","ExtData":)" + text + "}]", &list));
  std::string message;
  ObjPack pack;
  TxtMsgJsonToText(message, list, pack, 0);
  EXPECT_EQ(message, "<o t='30' i='1' m='0' s='trip' />");
  EXPECT_EQ(pack.count, 1);
  EXPECT_EQ(pack.type, kObjFolder);
}

}  // namespace
