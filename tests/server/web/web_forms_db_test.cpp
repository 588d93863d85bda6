// Web clients against the real database commands: two web users log in,
// list the users they may see, send each other a message and read the
// comment templates, an administrator pushes a map object to a user, and a
// login resumed on another connection keeps its group's rights, all
// through a real websocket (python3-websockets) and
// the throwaway MariaDB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "objects/json/json_values.h"
#include "foundation/codec/bytes.h"
#include "objects/json/obj_json_write.h"
#include "objects/records/comment_template.h"
#include "objects/records/folder_obj.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"
#include "server/session/login_record.h"
#include "tests/server/web/ws_sample_objects.h"
#include "server/web/ws_server.h"
#include "tests/support/database/share_lib_fixture.h"
#include "tests/support/clients/message_records.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/clients/ws_driver.h"
#include "tests/support/database/db_engine_fixture.h"
#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tests/support/processes/engine_start.h"

namespace {

constexpr char kAnnDigest[] = "E10ADC3949BA59AB";
constexpr char kBobDigest[] = "0123456789ABCDEF";

// A sample sign's JSON on one line: the driver takes one message a line.
std::string OneLineSignJson(const char* name) {
  std::string sign = *WriteObjectJson(SampleSign(name).get(), kObjSign);
  std::erase_if(sign, [](char c) { return c == '\r' || c == '\n'; });
  return sign;
}

// The object pack of a push (736): its head read into got, its records
// after it; false when the lengths disagree.
bool ReadPushedPack(const ReceivedPacket& pushed, ObjPack* got) {
  if (pushed.body.size() < kObjPackHeadLen) return false;
  const uint8_t* head = pushed.body.data();
  got->count = LoadI32(head + 16);
  got->type = LoadI32(head + 24);
  got->length = LoadI32(head + 32);
  if (static_cast<size_t>(got->length) != pushed.body.size() - kObjPackHeadLen) return false;
  got->buffer.assign(pushed.body.begin() + kObjPackHeadLen, pushed.body.end());
  return true;
}

// Waits (up to a minute) until done holds.
bool WaitUntil(const std::function<bool()>& done) {
  const uint64_t end = MonotonicMs() + 60000;
  while (!done()) {
    if (MonotonicMs() > end) return false;
    SleepMs(5);
  }
  return true;
}

// Lets the manager finish two rounds from now: a queued offline notice has
// gone out by then.
bool PassManagerRounds(DsCommu& engine) {
  const uint64_t from = engine.ManagerRounds();
  return WaitUntil([&] { return engine.ManagerRounds() >= from + 2; });
}

// Whether client c was told (732) that user_id went offline before the
// answer to a keep-alive sent now: the notices before it are all read.
bool HeardOffline(PacketClient& c, int64_t user_id) {
  EXPECT_TRUE(c.Send(3, 0));
  bool heard = false;
  for (int i = 0; i < 50; ++i) {
    ReceivedPacket packet;
    if (!c.Read(&packet, 30000)) {
      ADD_FAILURE() << "no answer to the keep-alive";
      break;
    }
    if (packet.cmd == 4) break;
    if (packet.cmd == 732 && packet.body.size() >= 9 && LoadI64(packet.body.data()) == user_id &&
        packet.body[8] == 0) {
      heard = true;
    }
  }
  return heard;
}

class WebFormsDbTest : public DbEngineFixture {
 protected:
  // The web interface is told its port in the settings; one another test
  // took first is tried again with another.
  bool Start(const DsEngineConfig& base) override {
    web_port_ = StartOnFreeTcpPort([&](uint16_t port) {
      engine_.m_Settings.Write([&](SettingsValues& v) {
        v.web.service_flag = 1;
        v.web.http_flag = 0;
        v.web.port = port;
      });
      DsEngineConfig config = base;
      config.web_service = true;
      if (StartOnSystemPort(engine_, config) == 0) return PortStart::kFailed;
      if (engine_.web().IsRunning()) return PortStart::kStarted;
      engine_.StopService(1000);
      return PortStart::kPortTaken;
    });
    return web_port_ != 0;
  }

  // The "msg" of the next frame of websocket name, with its cmdid and ret.
  Json::Value Next(const std::string& name) {
    const std::string line = driver_.Do("recv " + name);
    Json::Value frame;
    EXPECT_EQ(line.rfind("frame ", 0), 0u) << line;
    if (line.rfind("frame ", 0) == 0) {
      EXPECT_TRUE(ParseJsonText(line.substr(6), &frame)) << line;
    }
    return frame;
  }
  // The next frame of name with cmdid, passing over pushes such as online
  // states (a few at most).
  Json::Value NextOf(const std::string& name, int cmdid) {
    for (int i = 0; i < 10; ++i) {
      Json::Value frame = Next(name);
      if (frame["cmdid"].asInt() == cmdid || frame.isNull()) return frame;
      pushes_.push_back(frame);
    }
    return Json::Value();
  }
  void Send(const std::string& name, const std::string& text) { EXPECT_EQ(driver_.Do("send " + name + " " + text), "ok"); }

  // Opens websocket name to the web interface.
  void Open(const std::string& name) {
    EXPECT_EQ(driver_.Do("open " + name + " ws://127.0.0.1:" + std::to_string(web_port_) + " ws"), "ok");
  }

  // Opens websocket name and logs the user in; the token text.
  std::string WebLogin(const std::string& name, const std::string& user, const std::string& digest) {
    Open(name);
    Send(name, R"({"cmdid":10001,"ret":0,"token":"","msg":{"user":")" + user + R"(","md5pwd":")" +
                   Md5Hex(user + digest) + R"("}})");
    const Json::Value answer = Next(name);
    EXPECT_EQ(answer["cmdid"].asInt(), 10002);
    EXPECT_EQ(answer["ret"].asInt(), 1);
    return answer["msg"]["token"].asString();
  }

  // Opens websocket name and resumes the login of token on it: the answer's
  // "ret" (1 resumed).
  int Resume(const std::string& name, const std::string& token) {
    Open(name);
    Send(name, R"({"cmdid":10005,"ret":0,"token":")" + token + R"(","msg":{}})");
    return NextOf(name, 10006)["ret"].asInt();
  }

  // Opens websocket name and logs the system administrator in; the token
  // text (empty when refused).
  std::string WebAdminLogin(const std::string& name) {
    Open(name);
    const std::string admin(kSuperAdminName);
    Send(name, R"({"cmdid":10003,"ret":0,"token":"","msg":{"user":")" + admin + R"(","md5pwd":")" +
                   Md5Hex(admin + kDbTestAdminDigest) + R"("}})");
    const Json::Value login = NextOf(name, 10004);
    EXPECT_EQ(login["ret"].asInt(), 1) << login.toStyledString();
    return login["ret"].asInt() == 1 ? login["msg"]["token"].asString() : std::string();
  }

  // Once one of a user's sessions has ended, waits until the engine holds
  // sessions_after and the manager has sent what the end queued.
  void Settle(int32_t sessions_after) {
    ASSERT_TRUE(WaitUntil([&] { return engine_.CountSessions() == sessions_after; }));
    ASSERT_TRUE(PassManagerRounds(engine_));
  }

  // ann logged in on both doors: her packet session ann_tcp, a web login on
  // websocket "W" and, when resumed, that login resumed with its token on
  // "R"; the token in *token.
  void LogAnnIn(PacketClient& ann_tcp, bool resumed, std::string* token) {
    ReceivedPacket answer;
    ASSERT_TRUE(Login(ann_tcp, 702, '6', "ann", kAnnDigest, 10001, &answer));
    ASSERT_EQ(answer.value, 1u);
    const int32_t before_web = engine_.CountSessions();
    *token = WebLogin("W", "ann", kAnnDigest);
    ASSERT_EQ(token->size(), 16u);
    ASSERT_EQ(engine_.CountSessions(), before_web + 1);
    if (resumed) {
      ASSERT_EQ(Resume("R", *token), 1);
      ASSERT_EQ(engine_.CountSessions(), before_web + 2);
    }
  }

  WsDriver driver_;
  int web_port_ = 0;
  std::vector<Json::Value> pushes_;
};

TEST_F(WebFormsDbTest, UserListAndAMessageBetweenWebUsers) {
  ASSERT_TRUE(driver_.ok());
  ASSERT_TRUE(engine_.web().IsRunning());
  AddUser(10001, "ann", kAnnDigest, 0);
  AddUser(10002, "bob", kBobDigest, 0);
  const std::string ann = WebLogin("A", "ann", kAnnDigest);
  const std::string bob = WebLogin("B", "bob", kBobDigest);
  ASSERT_EQ(ann.size(), 16u);

  // The users ann may see, as the database worker lists them.
  Send("A", R"({"cmdid":10101,"ret":0,"token":")" + ann + R"(","msg":{}})");
  Json::Value list = NextOf("A", 10102);
  ASSERT_EQ(list["cmdid"].asInt(), 10102);
  const Json::Value& users = list["msg"]["Users"];
  ASSERT_EQ(users.size(), static_cast<unsigned>(list["ret"].asInt()));
  bool bob_listed = false;
  for (const Json::Value& u : users) {
    if (u["UserName"].asString() != "bob") continue;
    bob_listed = true;
    EXPECT_EQ(u["UserID"].asInt(), 10002);
    EXPECT_EQ(u["GroupID"].asInt(), 6);
    EXPECT_EQ(u["Tel"].asString(), "555");
    EXPECT_NE(u["UserPwd"].asString(), kBobDigest);  // never the digest itself
  }
  EXPECT_TRUE(bob_listed) << list.toStyledString();

  // ann writes to bob; bob's websocket gets the message as JSON.
  Send("A", R"({"cmdid":10032,"ret":0,"token":")" + ann +
                R"(","msg":{"UserID":10002,"TxtMsg":[{"Type":6,"Text":"hello \"bob\""}]}})");
  const Json::Value message = NextOf("B", 10020);
  ASSERT_EQ(message["cmdid"].asInt(), 10020) << message.toStyledString();
  EXPECT_EQ(message["msg"]["FromID"].asInt(), 10001);
  ASSERT_EQ(message["msg"]["TxtMsg"].size(), 1u);
  EXPECT_EQ(message["msg"]["TxtMsg"][0]["Type"].asInt(), 6);
  EXPECT_EQ(message["msg"]["TxtMsg"][0]["Text"].asString(), "hello \"bob\"") << message.toStyledString();

  // A refused request is answered with the error and changes nothing.
  Send("B", R"({"cmdid":10187,"ret":0,"token":")" + bob + R"(","msg":{"DelID":"10001"}})");
  EXPECT_EQ(NextOf("B", 0)["ret"].asInt(), -5);

  // ann heard bob come online as a web client would.
  bool online = false;
  for (const Json::Value& p : pushes_) {
    online = online || (p["cmdid"].asInt() == 10019 && p["msg"]["UserID"].asInt() == 10002);
  }
  EXPECT_TRUE(online);
}

TEST_F(WebFormsDbTest, CommentTemplatesAsAWebUserSeesThem) {
  ASSERT_TRUE(driver_.ok());
  ASSERT_TRUE(engine_.web().IsRunning());
  // The administrator saves two templates over the packet protocol.
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  for (const char* name : {"visit", "check \"b\""}) {
    CommentTemplateObj t{};
    strncpy(t.Name, name, sizeof t.Name - 1);
    t.Style = 2;
    t.tmCreate = 1000;
    t.tmModify = 2000;
    t.Data.emplace(std::string("form of ") + name);
    t.DataLen = static_cast<int32_t>(t.Data->size() + 1);
    std::vector<uint8_t> body;
    PackCommentTemplate(t, body);
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(admin, 473, 0, body, &answer));
    ASSERT_EQ(answer.value, 1u);
  }
  AddUser(10001, "ann", kAnnDigest, 0);
  const std::string ann = WebLogin("A", "ann", kAnnDigest);

  // All of them, without their texts, in name order.
  Send("A", R"({"cmdid":10201,"ret":0,"token":")" + ann + R"(","msg":{}})");
  Json::Value list = NextOf("A", 10202);
  ASSERT_EQ(list["ret"].asInt(), 2) << list.toStyledString();
  const Json::Value& all = list["msg"]["CommentTemplates"];
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["Name"].asString(), "check \"b\"");
  EXPECT_EQ(all[1]["Name"].asString(), "visit");
  EXPECT_EQ(all[1]["Style"].asInt(), 2);
  EXPECT_FALSE(all[1].isMember("Template"));

  // One by name, with its text.
  Send("A", R"({"cmdid":10203,"ret":0,"token":")" + ann + R"(","msg":{"TemplateName":["visit"]}})");
  Json::Value one = NextOf("A", 10204);
  ASSERT_EQ(one["ret"].asInt(), 1) << one.toStyledString();
  EXPECT_EQ(one["msg"]["CommentTemplates"][0]["Template"].asString(), "form of visit");
  EXPECT_EQ(one["msg"]["CommentTemplates"][0]["DataLen"].asInt(), 14);

  // A name list that is not a list is refused with the error answer.
  Send("A", R"({"cmdid":10203,"ret":0,"token":")" + ann + R"(","msg":{"TemplateName":"visit"}})");
  EXPECT_EQ(NextOf("A", 0)["ret"].asInt(), -5);
}

// An object the administrator pushes from the web reaches the user's packet
// client as a pack of item records: a sign alone, or a folder a web client
// sends whole, without saying it was loaded, with its items (its head
// declares the three signs that follow it).
struct PushedObject {
  const char* name;
  int type;
  std::string (*object)();     // the object's JSON
  int32_t pack_type;           // of the pack the client reads
  std::vector<int32_t> types;  // of the records in it, in order
};
void PrintTo(const PushedObject& c, std::ostream* os) { *os << c.name; }

class WebFormsPushTest : public WebFormsDbTest, public ::testing::WithParamInterface<PushedObject> {};

TEST_P(WebFormsPushTest, AnObjectPushedToAUserOverTcp) {
  ASSERT_TRUE(driver_.ok());
  const PushedObject& c = GetParam();
  AddUser(10001, "ann", kAnnDigest, 0);
  PacketClient ann;
  ReceivedPacket answer;
  ASSERT_TRUE(Login(ann, 702, '6', "ann", kAnnDigest, 10001, &answer));

  // The administrator logs in over the websocket and pushes the object to ann.
  const std::string token = WebAdminLogin("W");
  ASSERT_FALSE(token.empty());
  Send("W", R"({"cmdid":10029,"ret":0,"token":")" + token + R"(","msg":{"Type":)" + std::to_string(c.type) +
                R"(,"ObjID":3,"UserIDs":[10001],"Object":)" + c.object() + "}}");

  // ann's client reads the pack head and then the item records.
  ReceivedPacket pushed;
  ASSERT_TRUE(ann.ReadUntil(736, &pushed));
  ObjPack got;
  ASSERT_TRUE(ReadPushedPack(pushed, &got));
  ASSERT_EQ(got.count, static_cast<int>(c.types.size()));
  EXPECT_EQ(got.type, c.pack_type);
  std::vector<int32_t> types;
  for (int i = 0; i < got.count; ++i) {
    void* decoded = nullptr;
    int32_t type = 0;
    ASSERT_GT(got.GetObj(&decoded, &type, i), 0) << i;
    const auto* record = static_cast<ObjItem*>(decoded);
    types.push_back(record->Type);
    if (i == 0) {
      EXPECT_EQ(record->ObjID, 3);
    }
    if (record->Type == kObjSign) {
      EXPECT_STREQ(static_cast<SignObj*>(record->Object)->Name, "Depot") << i;
    }
    if (record->Type == kObjFolder) {
      EXPECT_STREQ(static_cast<FolderObj*>(record->Object)->Name, "top");
      EXPECT_EQ(static_cast<FolderObj*>(record->Object)->ChildMark, 3);
    }
    FreeObj(decoded, type, true);
  }
  EXPECT_EQ(types, c.types);
}

INSTANTIATE_TEST_SUITE_P(
    , WebFormsPushTest,
    ::testing::Values(
        PushedObject{"ASign", kObjSign, [] { return OneLineSignJson("Depot"); }, kObjItemRec, {kObjSign}},
        PushedObject{"AFolderWithoutLoadOkKeepsItsItems", kObjFolder,
                     [] {
                       const std::string item = R"({"Type":7,"Object":)" + OneLineSignJson("Depot") + "}";
                       return R"({"Type":30,"Name":"top","ObjectDetail":{"ObjChildren":[)" + item + "," + item +
                              "," + item + "]}}";
                     },
                     kObjList, {kObjFolder, kObjSign, kObjSign, kObjSign}}),
    [](const ::testing::TestParamInfo<PushedObject>& info) { return std::string(info.param.name); });

// A favourites package whose folder holds a route and a track no record can
// hold is refused whole and stores nothing; the same folder without them is
// stored, and reading it back gives both of its signs.
TEST_F(WebFormsDbTest, AFavouritesPackageWithAnUnrecordableObjectIsRefused) {
  ASSERT_TRUE(driver_.ok());
  const std::string token = WebAdminLogin("W");
  ASSERT_FALSE(token.empty());
  const auto sign_item = [](int local_id, const char* name) {
    return R"({"Type":7,"ObjID":)" + std::to_string(local_id) + R"(,"ParentID":1,"Object":)" +
           OneLineSignJson(name) + "}";
  };
  const std::string route =
      R"({"Type":11,"ObjID":3,"ParentID":1,"Object":{"Type":11,"Name":"r","ObjectDetail":{"Unit":1,"DirectionsUnits":[{"Mp":0}]}}})";
  const std::string track =
      R"({"Type":8,"ObjID":4,"ParentID":1,"Object":{"Type":8,"Name":"t","ObjectDetail":{"Mtp":1,"Latlng":[1e10,5]}}})";
  const auto upload = [&](const std::string& folder, const std::string& children) {
    Send("W", R"({"cmdid":10060,"ret":0,"token":")" + token +
                  R"(","msg":{"ParentID":"0","MinSnID":0,"MaxSnID":1000,"FavoriteObjData":{"Type":30,"ObjectDetail":)"
                  R"({"LoadOk":1,"ObjChildren":[{"Type":30,"ObjID":1,"Object":{"Type":30,"Name":")" + folder +
                  R"(","ObjectDetail":{"LoadOk":1,"ObjChildren":[)" + children + "]}}}]}}}}");
  };
  const int64_t rows_before = db_.Int("select count(*) from favorite");

  upload("refused", sign_item(2, "a") + "," + route + "," + track + "," + sign_item(5, "c"));
  const Json::Value refused = NextOf("W", 0);
  EXPECT_EQ(refused["cmdid"].asInt(), 0) << refused.toStyledString();
  EXPECT_EQ(refused["ret"].asInt(), -5) << refused.toStyledString();
  EXPECT_EQ(db_.Int("select count(*) from favorite"), rows_before);
  EXPECT_EQ(db_.Int("select count(*) from favorite where datalen=0 and type<>30"), 0);

  upload("kept", sign_item(2, "a") + "," + sign_item(5, "c"));
  const Json::Value stored = NextOf("W", 10061);
  ASSERT_EQ(stored["cmdid"].asInt(), 10061) << stored.toStyledString();
  const int64_t kept = db_.Int("select id from favorite where name='kept' and type=30");
  ASSERT_GT(kept, 0);
  Send("W", R"({"cmdid":10058,"ret":0,"token":")" + token + R"(","msg":{"ObjIds":[")" + std::to_string(kept) +
                R"("],"GetChild":1}})");
  const Json::Value read = NextOf("W", 10059);
  ASSERT_EQ(read["msg"]["Result"].asInt(), 1) << read.toStyledString();
  std::vector<std::string> signs;
  const auto collect = [&](const auto& self, const Json::Value& folder) -> void {
    for (const Json::Value& child : folder["ObjectDetail"]["ObjChildren"]) {
      const Json::Value& object = child["Object"];
      if (object["Type"].asInt() == kObjSign) signs.push_back(object["Name"].asString());
      if (object["Type"].asInt() == kObjFolder) self(self, object);
    }
  };
  collect(collect, read["msg"]["ObjData"]);
  std::sort(signs.begin(), signs.end());
  EXPECT_EQ(signs, (std::vector<std::string>{"a", "c"})) << read.toStyledString();
}

// What the consoles are told of users reaches a web administrator (the
// system administrator) whatever group the user is in, while an area
// administrator's console over another group hears nothing of it.
TEST_F(WebFormsDbTest, WebAdministratorsHearOfEveryUsersChange) {
  ASSERT_TRUE(driver_.ok());
  ASSERT_TRUE(db_.Exec("insert into ugroup (id,parentid,name,secflag,staflag) values (7,5,'other',0,0)"));
  ASSERT_TRUE(db_.Exec("insert into area_admin values (9001,'area1','AP1','','BgAAAA','','',3)"));  // over 6
  ASSERT_FALSE(WebAdminLogin("W").empty());
  PacketClient admin, area;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Login(area, 188, '2', "area1", "AP1", 0, &answer));
  ASSERT_EQ(answer.value, 405u);

  ASSERT_TRUE(Ask(admin, 131, 0, UserRec(10002, 7, "bob", "PB"), &answer));
  ASSERT_EQ(answer.value, 1u);
  const Json::Value set = NextOf("W", 10184);
  EXPECT_EQ(set["ret"].asInt(), 1);
  EXPECT_EQ(set["msg"]["UserID"].asInt(), 10002);
  EXPECT_EQ(set["msg"]["GroupID"].asInt(), 7);
  ASSERT_TRUE(Ask(admin, 135, 0, Ids({10002}), &answer));
  ASSERT_EQ(answer.value, 1u);
  const Json::Value deleted = NextOf("W", 10188);
  ASSERT_EQ(deleted["msg"]["GroupID"].size(), 1u);
  EXPECT_EQ(deleted["msg"]["GroupID"][0].asInt(), 10002);

  // The area administrator's next answer is the first thing it hears.
  ASSERT_TRUE(area.Send(3, 0));
  ASSERT_TRUE(area.Read(&answer));
  EXPECT_EQ(answer.cmd, 4);
}

TEST_F(WebFormsDbTest, TokensEndWithTheirAccountAndItsPassword) {
  ASSERT_TRUE(driver_.ok());
  AddUser(10001, "ann", kAnnDigest, 0);
  AddUser(10002, "bob", kBobDigest, 0);
  AddUser(10003, "carl", kBobDigest, 0);
  AddUser(10004, "dora", kAnnDigest, 0);
  const std::string ann = WebLogin("A", "ann", kAnnDigest);
  const std::string bob = WebLogin("B", "bob", kBobDigest);
  const std::string carl = WebLogin("C", "carl", kBobDigest);
  const std::string dora = WebLogin("D", "dora", kAnnDigest);
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 135, 0, Ids({10001}), &answer));  // ann is deleted
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(admin, 131, 0, UserRec(10002, 6, "bob", "NEW"), &answer));  // bob gets a new password
  ASSERT_EQ(answer.value, 1u);
  // dora changes her own password over the packet protocol.
  std::vector<uint8_t> password = {'N', 'E', 'W', 'D'};
  password.resize(16);  // a zero-filled text field
  PacketClient own;
  ASSERT_TRUE(Login(own, 702, '6', "dora", kAnnDigest, 10004, &answer));
  ASSERT_EQ(answer.value, 1u);
  ASSERT_TRUE(Ask(own, 717, 0, password, &answer));
  ASSERT_EQ(answer.value, 0u);
  struct Case {
    const char* name;
    const char* connection;
    std::string token;
    int resumed;
  } cases[] = {
      {"a deleted account", "RA", ann, 0},
      {"an account an administrator gave a new password", "RB", bob, 0},
      {"an account as it was", "RC", carl, 1},
      {"an account that changed its own password", "RD", dora, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resume(c.connection, c.token), c.resumed) << c.name;
  }
}

// A login followed at once by a request longer than a client without a login
// may send: the request waits behind the login and is judged by what the
// login made the session, read and answered after a login that succeeds,
// refused as too long after one that fails.
TEST_F(WebFormsDbTest, ARequestBehindALoginIsJudgedByWhatTheLoginMadeTheSession) {
  ASSERT_TRUE(driver_.ok());
  AddUser(10001, "ann", kAnnDigest, 0);
  std::string points = "1.5,2.5";
  size_t count = 1;
  for (; points.size() < 68000; ++count) points += ",1.5,2.5";
  const std::string convert = R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":1,"Latlngs":[)" + points + "]}}";
  struct Case {
    const char* name;
    const char* digest;
    int login_ret;
    std::string then;  // the start of what the request meets
  } cases[] = {
      {"a login that succeeds", kAnnDigest, 1, R"(frame {"cmdid":10401, "ret":)" + std::to_string(count) + ","},
      // Last: a refused login slows the next ones from the address.
      {"a login that fails", kBobDigest, -3, "closed 1009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open("A");
    const std::string login = R"({"cmdid":10001,"ret":0,"token":"","msg":{"user":"ann","md5pwd":")" +
                              Md5Hex(std::string("ann") + c.digest) + R"("}})";
    ASSERT_EQ(driver_.Do("sendmany A " + login + " " + convert), "ok");
    const Json::Value answer = Next("A");
    EXPECT_EQ(answer["cmdid"].asInt(), 10002);
    EXPECT_EQ(answer["ret"].asInt(), c.login_ret);
    const std::string then = driver_.Do("recv A");
    EXPECT_EQ(then.rfind(c.then, 0), 0u) << then.substr(0, 200);
    driver_.Do("close A");
  }
}

// A login resumed with its token on another connection is the same user with
// the same rights: its group still denies a library folder that everyone
// else may read, still opens one granted to the group alone, and still shows
// the area administrator over that group.
TEST_F(WebFormsDbTest, AResumedLoginKeepsTheRightsOfItsGroup) {
  ASSERT_TRUE(driver_.ok());
  AddUser(10001, "ann", kAnnDigest, 0);
  ASSERT_TRUE(db_.Exec("update user set groupid=5 where id=10001"));
  ASSERT_TRUE(db_.Exec("insert into area_admin values (9001,'area1','AP1','','BQAAAA','','',3)"));  // over 5
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  const auto store = [&](const char* name, const std::vector<uint8_t>& entries) {
    const TestLibObject folder{.pid = kTestShareRoot, .name = name, .entries = entries};
    ReceivedPacket answer;
    EXPECT_TRUE(Ask(admin, 743, 0, folder.Bytes(), &answer));
    EXPECT_EQ(answer.value, 0u);
    return answer.body.size() == 8 ? std::to_string(LoadI64(answer.body.data())) : std::string();
  };
  const std::string closed = store("closed to 5", TestCat(TestRightEntry(5, 0), TestRightEntry(0, 0x03)));
  const std::string own = store("for 5", TestRightEntry(5, 0x03));
  ASSERT_FALSE(closed.empty());
  ASSERT_FALSE(own.empty());

  const std::string token = WebLogin("A", "ann", kAnnDigest);
  ASSERT_EQ(Resume("B", token), 1);

  for (const char* conn : {"A", "B"}) {
    const std::string prefix = R"({"cmdid":)";
    const std::string head = R"(,"ret":0,"token":")" + token + R"(","msg":)";
    Send(conn, prefix + "10070" + head + R"({"ParentID":"1000000001"}})");
    const Json::Value list = NextOf(conn, 10071);
    std::set<std::string> listed;
    for (const Json::Value& item : list["msg"]["CloudList"]) listed.insert(item["ObjID"].asString());
    EXPECT_EQ(listed.count(closed), 0u) << conn << list.toStyledString();
    EXPECT_EQ(listed.count(own), 1u) << conn << list.toStyledString();

    Send(conn, prefix + "10076" + head + R"({"ParentID":"1000000001","ObjID":")" + closed + R"("}})");
    const Json::Value read = NextOf(conn, 10077);
    EXPECT_EQ(read["cmdid"].asInt(), 10077) << conn;
    EXPECT_FALSE(read["msg"].isMember("CloudObjs")) << conn << read.toStyledString();

    Send(conn, prefix + "10101" + head + "{}}");
    const Json::Value users = NextOf(conn, 10102);
    bool area_shown = false;
    for (const Json::Value& u : users["msg"]["Users"]) area_shown = area_shown || u["UserID"].asInt() == 9001;
    EXPECT_TRUE(area_shown) << conn << users.toStyledString();
  }
}

// A user logged in over TCP and over the websocket at once is online while
// any of its sessions lasts: when the session holding the user's entry ends,
// another takes it (a web login, a login resumed with its token), and the
// consoles hear the user went offline, and list it so, only when the last
// one ends.
struct SessionEnds {
  const char* name;
  bool resumed;                    // the web login "W" is resumed on "R" too
  std::vector<std::string> order;  // the order ann's sessions end: "TCP", "W", "R"
};
void PrintTo(const SessionEnds& c, std::ostream* os) { *os << c.name; }

class WebFormsSessionEndsTest : public WebFormsDbTest, public ::testing::WithParamInterface<SessionEnds> {};

TEST_P(WebFormsSessionEndsTest, AUserStaysOnlineWhileAnyOfItsSessionsLasts) {
  ASSERT_TRUE(driver_.ok());
  const SessionEnds& c = GetParam();
  AddUser(10001, "ann", kAnnDigest, 0);
  AddUser(10002, "bob", kBobDigest, 0);
  PacketClient console, ann_tcp, bob;
  ASSERT_TRUE(LoginSystemAdmin(console));
  ReceivedPacket answer;
  ASSERT_TRUE(Login(bob, 702, '6', "bob", kBobDigest, 10002, &answer));
  ASSERT_EQ(answer.value, 1u);
  std::string token;
  ASSERT_NO_FATAL_FAILURE(LogAnnIn(ann_tcp, c.resumed, &token));
  // Whether the consoles' user list (127) shows ann online.
  auto listed_online = [&] {
    ReceivedPacket list;
    EXPECT_TRUE(Ask(console, 127, 0, {}, &list));
    for (size_t at = 0; at + 128 <= list.body.size(); at += 128) {
      if (LoadI32(list.body.data() + at) == 10001) return list.body[at + 82] == 1;
    }
    ADD_FAILURE() << "ann is not listed";
    return false;
  };
  const int32_t before = engine_.CountSessions();
  std::set<std::string> open = {"TCP", "W"};
  if (c.resumed) open.insert("R");

  for (size_t i = 0; i < c.order.size(); ++i) {
    const std::string& ending = c.order[i];
    SCOPED_TRACE("once " + ending + " has ended");
    if (ending == "TCP") {
      ann_tcp.Close();
    } else {
      ASSERT_EQ(driver_.Do("close " + ending), "ok");
    }
    open.erase(ending);
    ASSERT_NO_FATAL_FAILURE(Settle(before - static_cast<int32_t>(i + 1)));
    const bool last = open.empty();
    EXPECT_EQ(HeardOffline(console, 10001), last);
    if (open.count("TCP") != 0) {
      EXPECT_FALSE(HeardOffline(ann_tcp, 10001));
    }
    EXPECT_EQ(listed_online(), !last);
    if (ending == "TCP" && open.count("W") != 0) {
      // What is sent to ann reaches her web login, which holds her entry now.
      ASSERT_TRUE(Ask(bob, 31, 0, SendBody(10001, "to the web", 1), &answer));
      ASSERT_EQ(answer.value, 1u);
      EXPECT_EQ(NextOf("W", 10020)["msg"]["FromID"].asInt(), 10002);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, WebFormsSessionEndsTest,
                         ::testing::Values(SessionEnds{"TheWebLoginBeforeThePacketSession", false, {"W", "TCP"}},
                                           SessionEnds{"ThePacketSessionThenTheWebLoginThenItsResumedLogin",
                                                       true,
                                                       {"TCP", "W", "R"}}),
                         [](const ::testing::TestParamInfo<SessionEnds>& info) {
                           return std::string(info.param.name);
                         });

// A login on the packet port takes the user's entry from a web login that
// holds it (the web login came first, or took the entry when the packet
// session it stood behind ended) without ending it: the web login goes on
// answering, takes the entry back when the packet session ends, and the user
// stays online throughout. Another packet login still ends the packet one.
TEST_F(WebFormsDbTest, APacketLoginNeverEndsAWebLogin) {
  ASSERT_TRUE(driver_.ok());
  AddUser(10001, "ann", kAnnDigest, 0);
  AddUser(10002, "bob", kBobDigest, 0);
  PacketClient console, bob;
  ASSERT_TRUE(LoginSystemAdmin(console));
  ReceivedPacket answer;
  ASSERT_TRUE(Login(bob, 702, '6', "bob", kBobDigest, 10002, &answer));
  ASSERT_EQ(answer.value, 1u);
  for (const bool packet_first : {true, false}) {
    SCOPED_TRACE(packet_first ? "the web login stood behind a packet session" : "the web login came first");
    const std::string web = packet_first ? "P" : "F";
    std::string token;
    if (packet_first) {
      PacketClient first;
      ASSERT_TRUE(Login(first, 702, '6', "ann", kAnnDigest, 10001, &answer));
      ASSERT_EQ(answer.value, 1u);
      const int32_t with_first = engine_.CountSessions();
      token = WebLogin(web, "ann", kAnnDigest);
      first.Close();
      ASSERT_NO_FATAL_FAILURE(Settle(with_first));
    } else {
      token = WebLogin(web, "ann", kAnnDigest);
    }
    ASSERT_EQ(token.size(), 16u);
    const int32_t before = engine_.CountSessions();

    PacketClient later;
    ASSERT_TRUE(Login(later, 702, '6', "ann", kAnnDigest, 10001, &answer));
    ASSERT_EQ(answer.value, 1u);
    // The web login is still ann's.
    Send(web, R"({"cmdid":10101,"ret":0,"token":")" + token + R"(","msg":{}})");
    const Json::Value users = NextOf(web, 10102);
    ASSERT_EQ(users["cmdid"].asInt(), 10102) << users.toStyledString();
    EXPECT_GT(users["ret"].asInt(), 0) << users.toStyledString();

    PacketClient latest;
    ASSERT_TRUE(Login(latest, 702, '6', "ann", kAnnDigest, 10001, &answer));
    ASSERT_EQ(answer.value, 1u);
    EXPECT_TRUE(ReadUntil(later, 704, &answer));

    later.Close();
    latest.Close();
    ASSERT_NO_FATAL_FAILURE(Settle(before));
    EXPECT_FALSE(HeardOffline(console, 10001));
    // What is sent to ann reaches the web login again.
    ASSERT_TRUE(Ask(bob, 31, 0, SendBody(10001, "to the web", 1), &answer));
    ASSERT_EQ(answer.value, 1u);
    EXPECT_EQ(NextOf(web, 10020)["msg"]["FromID"].asInt(), 10002);
    ASSERT_EQ(driver_.Do("close " + web), "ok");
    ASSERT_NO_FATAL_FAILURE(Settle(before - 1));
    EXPECT_TRUE(HeardOffline(console, 10001));
  }
}

// A login resumed with its token when no other session of the user is left
// brings the user online again, as its login did.
TEST_F(WebFormsDbTest, AResumedLoginBringsItsUserOnline) {
  ASSERT_TRUE(driver_.ok());
  AddUser(10001, "ann", kAnnDigest, 0);
  PacketClient console;
  ASSERT_TRUE(LoginSystemAdmin(console));
  const std::string token = WebLogin("W", "ann", kAnnDigest);
  ASSERT_EQ(token.size(), 16u);
  const int32_t before = engine_.CountSessions();
  ASSERT_EQ(driver_.Do("close W"), "ok");
  ASSERT_NO_FATAL_FAILURE(Settle(before - 1));
  EXPECT_TRUE(HeardOffline(console, 10001));

  ASSERT_EQ(Resume("R", token), 1);
  ReceivedPacket online;
  ASSERT_TRUE(ReadUntil(console, 732, &online));
  EXPECT_EQ(LoadI64(online.body.data()), 10001);
  EXPECT_EQ(online.body[8], 1);
  DbEvent entry;
  EXPECT_TRUE(users_.host().FindOnlineUser(10001, &entry));
  ASSERT_EQ(driver_.Do("close R"), "ok");
  ASSERT_NO_FATAL_FAILURE(Settle(before - 1));
  EXPECT_TRUE(HeardOffline(console, 10001));
}

// An offline notice still queued when the user logs in again is not sent:
// the user is online by the time the manager would tell of it.
TEST_F(WebFormsDbTest, AnOfflineNoticeOvertakenByALoginIsNotSent) {
  AddUser(10001, "ann", kAnnDigest, 0);
  PacketClient console, ann;
  ASSERT_TRUE(LoginSystemAdmin(console));
  ReceivedPacket answer;
  ASSERT_TRUE(Login(ann, 702, '6', "ann", kAnnDigest, 10001, &answer));
  ASSERT_EQ(answer.value, 1u);
  // What an earlier session of ann closing just before this login queued.
  const int32_t groups[] = {6, 5};
  engine_.PushOfflineId(10001, groups);
  ASSERT_TRUE(PassManagerRounds(engine_));
  EXPECT_FALSE(HeardOffline(console, 10001));
}

// A deleted account is logged out of every session it had, not only the one
// holding its online entry: a web session beside its packet session and a
// web session resumed with its token would otherwise go on as the account.
TEST_F(WebFormsDbTest, ADeletedAccountIsLoggedOutOfEverySession) {
  ASSERT_TRUE(driver_.ok());
  AddUser(10001, "ann", kAnnDigest, 0);
  AddUser(10002, "bob", kBobDigest, 0);
  PacketClient console, ann_tcp;
  ASSERT_TRUE(LoginSystemAdmin(console));
  std::string token;
  ASSERT_NO_FATAL_FAILURE(LogAnnIn(ann_tcp, true, &token));
  const std::string bob = WebLogin("B", "bob", kBobDigest);
  ReceivedPacket answer;
  auto sessions_as_ann = [&] {
    int n = 0;
    engine_.ForEachSession([&](DsConnect& s) {
      if (s.m_Identity.user_id == 10001 || s.m_Identity.session_id == 10001) ++n;
    });
    return n;
  };
  ASSERT_EQ(sessions_as_ann(), 3);

  ASSERT_TRUE(Ask(console, 135, 0, Ids({10001}), &answer));
  ASSERT_EQ(answer.value, 1u);
  EXPECT_EQ(sessions_as_ann(), 0);
  // Neither web session writes as ann any more: each is told, as the packet
  // session is told with 704, and its connection closes with a close frame
  // (what it sends meanwhile is dropped, or meets the closed connection).
  for (const char* conn : {"W", "R"}) {
    SCOPED_TRACE(conn);
    driver_.Do("send " + std::string(conn) + R"( {"cmdid":10032,"ret":0,"token":")" + token +
               R"(","msg":{"UserID":10002,"TxtMsg":[{"Type":6,"Text":"after"}]}})");
    const Json::Value told = NextOf(conn, 0);
    EXPECT_EQ(told["ret"].asInt(), -8) << told.toStyledString();
    EXPECT_EQ(told["msg"]["error"].asString(), "the login has ended: its account was deleted");
    EXPECT_EQ(driver_.Do(std::string("recv ") + conn), "closed 1000");
  }
  EXPECT_TRUE(ReadUntil(ann_tcp, 704, &answer));
  PacketClient bob_tcp;
  ASSERT_TRUE(Login(bob_tcp, 702, '6', "bob", kBobDigest, 10002, &answer));
  EXPECT_EQ(db_.Int("select count(*) from msgnew where senderid=10001"), 0);
}

// A new password ends the account's web logins with their tokens, whoever
// changed it: each is told and its connection closed with a close frame, a
// login resumed with the token on another connection too. The connection
// that made the change stays (the user's own packet session proved the old
// password), and so do other users' web logins.
TEST_F(WebFormsDbTest, ANewPasswordEndsTheAccountsWebLogins) {
  ASSERT_TRUE(driver_.ok());
  AddUser(10002, "bob", kBobDigest, 0);
  const std::string bob = WebLogin("B", "bob", kBobDigest);
  const std::string admin = WebAdminLogin("AD");
  ASSERT_FALSE(admin.empty());
  PacketClient console;
  ASSERT_TRUE(LoginSystemAdmin(console));
  enum class By { kConsole, kWebAdministrator, kUser };
  const struct Case {
    const char* name;
    By by;
  } cases[] = {
      {"a console's change (131)", By::kConsole},
      {"a web administrator's change (10183)", By::kWebAdministrator},
      {"the user's own change (717)", By::kUser},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    const int32_t id = 10010 + round;
    const std::string name = "user" + std::to_string(round);
    const std::string w = "W" + std::to_string(round), r = "R" + std::to_string(round);
    AddUser(id, name, kAnnDigest, 0);
    PacketClient own;
    ReceivedPacket answer;
    ASSERT_TRUE(Login(own, 702, '6', name, kAnnDigest, id, &answer));
    ASSERT_EQ(answer.value, 1u);
    const std::string token = WebLogin(w, name, kAnnDigest);
    ASSERT_EQ(Resume(r, token), 1);
    switch (c.by) {
      case By::kConsole:
        ASSERT_TRUE(Ask(console, 131, 0, UserRec(id, 6, name, "NEW"), &answer));
        EXPECT_EQ(answer.value, 1u);
        break;
      case By::kWebAdministrator:
        Send("AD", R"({"cmdid":10183,"ret":0,"token":")" + admin + R"(","msg":{"UserID":)" + std::to_string(id) +
                       R"(,"GroupID":6,"UserName":")" + name + R"(","UserPwd":"NEW"}})");
        EXPECT_EQ(NextOf("AD", 10184)["ret"].asInt(), 1);
        break;
      case By::kUser: {
        std::vector<uint8_t> password = {'N', 'E', 'W'};
        password.resize(16);
        ASSERT_TRUE(Ask(own, 717, 0, password, &answer));
        EXPECT_EQ(answer.value, 0u);
        break;
      }
    }
    for (const std::string& conn : {w, r}) {
      SCOPED_TRACE(conn);
      const Json::Value told = NextOf(conn, 0);
      EXPECT_EQ(told["ret"].asInt(), -8) << told.toStyledString();
      EXPECT_EQ(told["msg"]["error"].asString(), "the login has ended: its password was changed");
      EXPECT_EQ(driver_.Do("recv " + conn), "closed 1000");
    }
    EXPECT_EQ(Resume("T" + std::to_string(round), token), 0);
    // The packet session goes on as the user.
    ASSERT_TRUE(Ask(own, 721, 0, {}, &answer));
    EXPECT_GT(answer.value, 0u);
  }
  // The web logins that made no change and are not the account's go on.
  Send("B", R"({"cmdid":10101,"ret":0,"token":")" + bob + R"(","msg":{}})");
  EXPECT_GT(NextOf("B", 10102)["ret"].asInt(), 0);
  Send("AD", R"({"cmdid":10007,"ret":0,"token":")" + admin + R"("})");
  EXPECT_EQ(NextOf("AD", 10008)["ret"].asInt(), 1);
}

}  // namespace
