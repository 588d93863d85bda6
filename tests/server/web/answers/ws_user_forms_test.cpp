// The user, group, position and administration answers for web clients:
// golden "msg" members for each answer, from bodies laid out as the command
// layer and the database workers send them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "objects/geo/coord_convert.h"
#include "server/engine/ds_commu.h"
#include "server/settings/service_config.h"
#include "tests/server/web/answers/ws_answer_fixture.h"

namespace {

using Body = std::vector<uint8_t>;

// Builds user, group, position and administration bodies at fixed offsets and compares the answers
// with exact JSON text. Small builders give the repeated records, Join sets them in a row, and the
// larger one-off bodies are zero-filled and patched by offset. The cases go through Check in one
// table, while converted coordinates and the service configuration are tested through Answer. Text
// fills a fixed-width field, cutting long text without an ending zero and padding short text with
// zeros.
void Text(ByteWriter& w, const char* text, size_t size) {
  const size_t n = strlen(text);
  w.Text(std::string_view(text, std::min(n, size)));
  w.Zeros(size - std::min(n, size));
}

// An 80-byte group record: two ids, a 32-byte name and 40 zero bytes.
Body Group(int32_t id, int32_t parent, const char* name) {
  Body b;
  ByteWriter w(&b);
  w.I32(id);
  w.I32(parent);
  Text(w, name, 32);
  w.Zeros(40);
  return b;
}

// A 128-byte user record, with the online flag at offset 82 and the validity at 104. The zero runs
// keep those offsets, so their sizes must change with any field before them.
Body User(int32_t id, int32_t group, const char* name, const char* pwd, const char* tel, uint8_t online,
          uint32_t validity) {
  Body b;
  ByteWriter w(&b);
  w.I32(id);
  w.I32(group);
  Text(w, name, 32);
  Text(w, pwd, 20);
  Text(w, tel, 20);
  w.Zeros(2);
  w.U8(online);
  w.Zeros(21);
  w.U32(validity);
  w.Zeros(20);
  return b;
}

// A 40-byte point {lat, lng, alt, speed, time, gcj02, -, diff, 8 unused}.
void Point(ByteWriter& w, double lat, double lng, int32_t alt, uint32_t time, int16_t diff) {
  w.F64(lat);
  w.F64(lng);
  w.I32(alt);
  // Speed 7 and the coordinate label 1 are the same in each point, so the expected texts below
  // repeat them.
  w.I32(7);
  w.U32(time);
  w.U8(1);
  w.U8(0);
  w.I16(diff);
  w.Zeros(8);
}

Body Join(std::initializer_list<Body> parts) {
  Body all;
  for (const Body& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

using WsUserForms = WsAnswerFixture;

TEST_F(WsUserForms, GoldenMembersOfEachAnswer) {
  // An 84-byte settings record. The fields are written without alignment gaps: the 8-byte 77
  // starts at offset 44.
  Body sta_set;
  {
    ByteWriter w(&sta_set);
    w.I32(12);
    // A signed byte, so the answer must show -1 and not 255.
    w.I8(-1);
    w.U8(1);
    w.U8(0);
    w.U8(0);
    w.I32(30);
    w.I32(60);
    w.I32(90);
    w.U32(1700000000);
    w.U32(0);
    // Shown in decimal: 0xff0000 is 16711680.
    w.U32(0xff0000);
    w.U32(5);
    w.U32(128);
    w.I32(400);
    w.I64(77);
    w.Zeros(84 - 52);
  }
  // A 16-byte head and one 40-byte point, 56 bytes in all. The 55-byte case below is one short and
  // is dropped.
  Body position;
  {
    ByteWriter w(&position);
    w.I64(12);
    w.I32(15);
    w.Zeros(4);
    Point(w, 30.5, 114.25, 8, 1700000000, -3);
  }
  // A 32-byte head with the user and the requested time range, followed by the points. The range
  // is shown as plain numbers, while point times become date text.
  Body history;
  {
    ByteWriter w(&history);
    w.I64(12);
    w.U32(100);
    w.U32(200);
    w.Zeros(16);
    Point(w, 1.5, 2.5, 0, 0, 0);
    Point(w, 3.5, 4.5, 1, 0, 2);
  }
  Body online;
  {
    ByteWriter w(&online);
    w.I64(12);
    w.U8(1);
  }
  // The user id is at offset 0 and the text at 16. The copy takes 12 characters without an ending
  // zero; the zero-filled body ends the text. A body of 10015 bytes is too short and gives no
  // members.
  Body comment(10016, 0);
  StoreI32(comment.data(), 12);
  memcpy(comment.data() + 16, "likes \"maps\"", 12);
  // A 104-byte record patched by offset. The numbers differ from each other, so a field read from
  // the wrong place shows up: 121 is the last command, 9 the link seconds, 4 the session and 3 the
  // user.
  Body admin(104, 0);
  memcpy(admin.data(), "root", 4);
  admin[40] = 10;  // 10.0.0.1 in network byte order
  admin[43] = 1;
  StoreI32(admin.data() + 44, 121);
  StoreU32(admin.data() + 48, 1700000000);
  StoreI32(admin.data() + 52, 9);
  StoreI32(admin.data() + 56, 4);
  admin[60] = 1;
  StoreI32(admin.data() + 64, 3);
  // A 116-byte record with its own layout: the user id at 32, the session at 40 and the address at
  // 52 to 55. Byte 54 stays 0, which gives 192.168.0.2.
  Body conn(116, 0);
  memcpy(conn.data(), "ann", 3);
  StoreI64(conn.data() + 32, 12);
  StoreI32(conn.data() + 40, 5);
  conn[52] = 192;
  conn[53] = 168;
  conn[55] = 2;
  StoreI32(conn.data() + 56, 300);
  conn[60] = 1;
  conn[63] = 2;
  StoreI32(conn.data() + 64, 1000);
  StoreI32(conn.data() + 68, 2000);
  StoreI32(conn.data() + 72, 60);
  // Two 8-byte machine ids, both 0. In this list a zero id is shown as an empty text, while the
  // connection lists show it as zeros.
  Body limits(16, 0);

  // A password is shown as six stars whatever its length, and an empty one stays empty, as the
  // second user of the case below shows.
  const std::string user_a =
      R"({"UserID":12,"GroupID":3,"ValidityTime":99,"UserName":"ann","UserPwd":"******","UserName":"ann","Tel":"555","OnlineStatus":1})";
  // A name with a bad UTF-8 byte is treated in two ways: the group list cuts it there, giving
  // "ab", and the single-group form 130 puts U+FFFD in its place. The literal is split before "cd"
  // because those letters would otherwise be read as part of the hex escape.
  const std::vector<WsAnswerCase> cases = {
      {126, 2, Join({Group(1, 0, "all"), Group(2, 1, "ab\xff" "cd")}),
       R"("GroupInfo":[{"GroupID":1,"ParentID":0,"GroupName":"all"},{"GroupID":2,"ParentID":1,"GroupName":"ab"}])"},
      {450, 0, {}, R"("GroupInfo":[])"},
      // A count past the body is clamped to the records that came.
      {126, 1000, Group(1, 0, "all"), R"("GroupInfo":[{"GroupID":1,"ParentID":0,"GroupName":"all"}])"},
      {126, -5, Group(1, 0, "all"), R"("GroupInfo":[])"},
      {128, 2, Join({User(12, 3, "ann", "E10ADC3949BA59AB", "555", 1, 99), User(13, 3, "bo", "", "", 0, 0)}),
       (std::string(R"("Users":[)") + user_a +
        R"(,{"UserID":13,"GroupID":3,"ValidityTime":0,"UserName":"bo","UserPwd":"","UserName":"bo","Tel":"","OnlineStatus":0}])")},
      {722, 0, User(12, 3, "ann", "x", "", 0, 0), ""},
      {128, 3, User(12, 3, "ann", "E10ADC3949BA59AB", "555", 1, 99), std::string(R"("Users":[)") + user_a + "]"},
      {130, 1, Group(2, 1, "ab\xff"), "\"GroupID\":2,\"ParentID\":1,\"GroupName\":\"ab\xef\xbf\xbd\""},
      {132, 1, User(12, 3, "ann", "secret", "555", 1, 99),
       R"("UserID":12,"GroupID":3,"UserName":"ann","Tel":"555","OnlineStatus":1)"},
      {134, 0, {}, R"("GroupID":[])"},
      {136, 2, {5, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 9}, R"("GroupID":[5,-1])"},
      {138, 2, limits, R"("LinitMacID":["",""])"},
      {308, 1, comment, R"("CommentList":[{"UserID":12,"Comment":"likes \"maps\""}])"},
      {308, 1, Body(10015, 1), ""},
      {310, 1, {}, ""},
      {140, 1, sta_set,
       R"("UserStaSets":[{"UserID":12,"GetTrackDay":-1,"ShowTrackMinute":30,"StaGetIntervalSecond":60,"SaveDay":90,)"
       R"("StaShow":1,"NotShowNick":0,"Line":16711680,"Circle":5,"LineAlpha":128,"TotalRec":400,"BindDevID":77,)"
       R"("tmLastGetTrack":"2023/11/14 22:13:20","tmFirstSta":"1970/01/01 00:00:00"}])"},
      {140, 0, sta_set, R"("UserStaSets":[])"},
      {725, 0, position,
       R"("UserID":12,"TrackShowMinute":15,"LatLngPoint":{"Lat":30.50000000,"Lng":114.25000000,"Alt":8,"Speed":7,)"
       R"("Time":"2023/11/14 22:13:20","Gcj02":1,"Diff":-3})"},
      {725, 0, Body(55, 0), "DROPPED"},
      {148, 2, history,
       R"("ReqHistorySta":{"UserID":12,"TimeStart":100,"TimeEnd":200},"LatLngPoints":[)"
       R"({"Lat":1.50000000,"Lng":2.50000000,"Alt":0,"Speed":7,"Time":"1970/01/01 00:00:00","Gcj02":1,"Diff":0},)"
       R"({"Lat":3.50000000,"Lng":4.50000000,"Alt":1,"Speed":7,"Time":"1970/01/01 00:00:00","Gcj02":1,"Diff":2}])"},
      {732, 0, online, R"("UserID":12,"OnlineStatus":1)"},
      {122, 1, admin,
       R"("ConnectionAdmins":[{"SessionID":4,"Name":"root","UserID":3,"Mac":"00000000 - 00000000","IP":"10.0.0.1",)"
       R"("LastCmdID":121,"LastOptTime":"2023/11/14 22:13:20","LinkSecond":9,"SendSta":1,"SendObj":0}])"},
      {124, 1, conn,
       R"("ConnectionUsers":[{"SessionID":5,"Name":"ann","UserID":12,"Mac":"00000000 - 00000000","IP":"192.168.0.2",)"
       R"("Version":300,"LinkSecond":60,"SendSta":0,"SendObj":0,"Anonymous":1,"OsType":2,"RecvBytes":1000,"SendBytes":2000}])"},
  };
  Check(cases);  // "ret" is the answer's value in every form

  // A machine id in the login limits is written as its id text.
  Body one(8, 0);
  StoreI64(one.data(), 0x1122334455667788);
  // The expected id text comes from the project's own formatter, so this checks that the form uses
  // it, not the format itself.
  char id[kIdTextSize];
  FormatIdText(0x1122334455667788, id);
  EXPECT_EQ(Answer(138, 1, one), std::string(R"("LinitMacID":[")") + id + "\"]");

  // BD-09 sessions get converted positions; the body stays as it was.
  const Body before = position;
  double lat = 30.5, lng = 114.25;
  // Converts both variables in place, so the expected text has to be formatted afterwards.
  ToBd09(&lat, &lng);
  char point[128];
  snprintf(point, sizeof(point), R"("Lat":%.8f,"Lng":%.8f,)", lat, lng);
  const std::string bd = Answer(725, 0, position, 2);
  EXPECT_NE(bd.find(point), std::string::npos) << bd;
  EXPECT_NE(bd.find(R"("Gcj02":2)"), std::string::npos) << bd;
  EXPECT_EQ(position, before);
  // Of the two points, the second has the difference 2, so this match shows that the label changes
  // past the first point too.
  EXPECT_NE(Answer(148, 2, history, 2).find(R"("Gcj02":2,"Diff":2})"), std::string::npos);
}

// The body is the ServiceConfig struct copied byte for byte, followed by the allow-list entries.
TEST_F(WsUserForms, ServiceConfiguration) {
  ServiceConfig cfg{};
  cfg.machine_code = 5;
  cfg.version = 405;
  cfg.map_source_count = 1;
  cfg.map_sources[0].id = 200;
  snprintf(cfg.map_sources[0].name, sizeof(cfg.map_sources[0].name), "street");
  cfg.anonymous_allowed = 1;
  cfg.login_map_lat = 30.5;
  cfg.login_map_lng = 114.25;
  cfg.login_map_level = 12;
  snprintf(cfg.login_info, sizeof(cfg.login_info), "welcome");
  // The answer shows this path with forward slashes.
  snprintf(cfg.map_service_path, sizeof(cfg.map_service_path), "C:\\maps\\data");
  snprintf(cfg.mysql_host, sizeof(cfg.mysql_host), "db");
  snprintf(cfg.mysql_pwd, sizeof(cfg.mysql_pwd), "hidden-pass");
  cfg.users_online = 4;
  cfg.map_http_port = 8080;
  // The number of allow-list entries claimed. It stays 1 for the second answer below, where no
  // entry follows.
  cfg.mac_allow_count = 1;
  Body body(sizeof(cfg));
  memcpy(body.data(), &cfg, sizeof(cfg));
  // An allow-list entry is 40 bytes: an 8-byte id, then the name from offset 8.
  Body entry(40, 0);
  StoreI64(entry.data(), 99);
  memcpy(entry.data() + 8, "office", 6);
  const std::string with_entry = Answer(102, 1, Join({body, entry}));
  EXPECT_EQ(with_entry,
            R"("MapDataPath":"C:/maps/data","MysqlErr":"","MapShareFlag":0,"MapAuthFlag":0,"MysqlStatus":0,)"
            R"("AdminLoginCnt":0,"AnonymousCnt":0,"UserCnt":4,"AllowListOnly":0,"DenyConsoleSetMysql":0,)"
            R"("DenyConsoleSetMap":0,"DenyConsoleSetModel":0,"DenyConsoleUpgrade":0,"DenyConsoleSetLogin":0,)"
            R"("ConnGpsSrvOk":0,"SupportRemoteProxy":0,"DenyConsoleDelFavoHistory":0,"MapHttpIpLimit":0,)"
            R"("MapHttpPort":8080,"MapHttpIpMask":0,"AdminMysqlSet":{"UserService":0,"MysqlHost":"db",)"
            R"("MysqlUser":"","DbName":""},"MacLimit":[{"MacId":99,"Name":"office"}],"DravikService":{)"
            R"("Info":"welcome","SrvId":5,"ServiceVersion":405,"Anonymous":1,"MapService":0,"UserService":0,)"
            R"("SetMapGo":0,"GetOnServer":0,"GetTrackDay":0,"LocalNotAlert":0,"LocalMapGo":0,"AutoSync":0,)"
            R"("RealLlGo":0,"StaGetIntervalSecond":0,"LastGetTrackTime":0,"MapGoId":0,"AutoSyncMinute":0,)"
            R"("AuoSyncLastTime":0,"UseShareLayer":0,"ClientVerLimit":0,"CustomMapSummary":[{"MapId":200,)"
            R"("MapLocalId":0,"GetOnServer":0,"CryptFlag":0,"Proxy":0,"Md5":0,"Name":"street"}],)"
            R"("LatLngLv":{"Lng":114.25000000,"Lat":30.50000000,"Level":12}})");
  // The database password is set above so that this search would find it if any member carried it.
  EXPECT_EQ(with_entry.find("hidden-pass"), std::string::npos);
  // The allow-list count is clamped to the entries that came; no rows, no summary.
  cfg.map_source_count = 0;
  // The body holds its own copy of the struct, so a change to cfg has no effect until it is copied
  // again.
  memcpy(body.data(), &cfg, sizeof(cfg));
  const std::string bare = Answer(102, 1, body);
  // With nothing to list, both members are absent rather than empty lists.
  EXPECT_EQ(bare.find("MacLimit"), std::string::npos);
  EXPECT_EQ(bare.find("CustomMapSummary"), std::string::npos);
  EXPECT_EQ(Answer(102, 1, Body(4479, 0)), "DROPPED");
}

}  // namespace
