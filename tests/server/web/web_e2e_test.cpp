// The web interface end to end: a real engine with its websocket thread, and
// Debian's python3-websockets as the web client.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "foundation/codec/md5.h"
#include "foundation/sys/debug_log.h"
#include "platform/threads/clock.h"
#include "server/web/ws_ids.h"
#include "server/web/ws_server.h"
#include "tests/support/processes/web_fixture.h"

namespace {

// The token of a login answer frame; empty when there is none.
std::string TokenOf(const std::string& frame) {
  std::smatch m;
  static const std::regex kToken(R"re("token":"([0-9A-F]{16})")re");
  return std::regex_search(frame, m, kToken) ? m[1].str() : "";
}

using WebTest = WebFixture;

TEST_F(WebTest, EnvelopeAndOwnRequestsBeforeLogin) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  struct Case {
    const char* request;
    const char* answer;  // the whole frame
  } cases[] = {
      {"not json", R"(frame {"cmdid":0, "ret":-1, "msg":{"request":0,"error":"the message is not JSON"}})"},
      {"[1,2]", R"(frame {"cmdid":0, "ret":-1, "msg":{"request":0,"error":"the message is not a JSON object"}})"},
      {R"({"cmdid":10011.0,"ret":0,"token":""})",
       R"(frame {"cmdid":0, "ret":-2, "msg":{"request":0,"error":"cmdid and ret must be integers, token a text and msg an object"}})"},
      {R"({"cmdid":10011,"ret":0,"token":5})",
       R"(frame {"cmdid":0, "ret":-2, "msg":{"request":10011,"error":"cmdid and ret must be integers, token a text and msg an object"}})"},
      {R"({"cmdid":10011,"ret":0,"token":"","msg":[1]})",
       R"(frame {"cmdid":0, "ret":-2, "msg":{"request":10011,"error":"cmdid and ret must be integers, token a text and msg an object"}})"},
      {R"({"cmdid":10001,"ret":0,"msg":{"user":"a","md5pwd":"00000000000000000000000000000000"}})",
       R"(frame {"cmdid":0, "ret":-2, "msg":{"request":10001,"error":"cmdid and ret must be integers, token a text and msg an object"}})"},
      {R"({"cmdid":4,"ret":0,"token":""})", R"(frame {"cmdid":0, "ret":-3, "msg":{"request":4,"error":"unknown cmdid"}})"},
      {R"({"cmdid":10011,"ret":0,"token":"0A"})",
       R"(frame {"cmdid":0, "ret":-4, "msg":{"request":10011,"error":"the token is not this session's"}})"},
      {R"({"cmdid":10050,"ret":0,"token":"","msg":{}})",
       R"(frame {"cmdid":0, "ret":-5, "msg":{"request":10050,"error":"the request's members are missing or wrong"}})"},
      {R"({"cmdid":10001,"ret":0,"token":"","msg":{"user":"a","md5pwd":"0123"}})",
       R"(frame {"cmdid":0, "ret":-5, "msg":{"request":10001,"error":"the request's members are missing or wrong"}})"},
      {R"({"cmdid":10003,"ret":0,"token":"","msg":{"user":7,"md5pwd":"0123"}})",
       R"(frame {"cmdid":0, "ret":-5, "msg":{"request":10003,"error":"the request's members are missing or wrong"}})"},
      // Before a login both tokens are 0: the empty text matches.
      {R"({"cmdid":10007,"ret":0,"token":""})", R"(frame {"cmdid":10008, "ret":1, "msg":{}})"},
      {R"({"cmdid":10007,"ret":0,"token":"01"})", R"(frame {"cmdid":10008, "ret":0, "msg":{}})"},
      {R"({"cmdid":10402,"ret":0,"token":"","msg":null})",
       R"(frame {"cmdid":10403, "ret":1, "msg":{"UserID":0,"UserName":""}})"},
      {R"({"cmdid":10005,"ret":0,"token":"0123456789ABCDEF"})", R"(frame {"cmdid":10006, "ret":0, "msg":{}})"},
      // Three numbers: one point; a point outside China stays as it is.
      {R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[1.5,2.5,9],"CoordType":2}})",
       R"(frame {"cmdid":10401, "ret":1, "msg":{"Latlngs":[1.500000,2.500000],"CoordType":1}})"},
      // Six decimals wherever a point's two values fit its 30 characters; a
      // value that does not fit beside the other is written with an exponent.
      {R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[1e300,-2.5e-3,-12345678.5,2.5],"CoordType":2}})",
       R"(frame {"cmdid":10401, "ret":2, "msg":{"Latlngs":[1.000000e+300,-0.002500,-12345678.500000,2.500000],"CoordType":1}})"},
      {R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[123456789.125,-0.5,-9999999.5,1e20],"CoordType":2}})",
       R"(frame {"cmdid":10401, "ret":2, "msg":{"Latlngs":[123456789.125000,-0.500000,-9999999.500000,1.000000e+20],"CoordType":1}})"},
      {R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[1e14,1.5,123456789.125,-123456789.125],"CoordType":2}})",
       R"(frame {"cmdid":10401, "ret":2, "msg":{"Latlngs":[1.000000e+14,1.500000,1.234568e+08,-1.234568e+08],"CoordType":1}})"},
      // A number JSON cannot carry never gets in.
      {R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[1e999,2.5]}})",
       R"(frame {"cmdid":0, "ret":-1, "msg":{"request":0,"error":"the message is not JSON"}})"},
      {R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":[]}})", R"(frame {"cmdid":10401, "ret":0, "msg":{}})"},
      {R"({"cmdid":10400,"ret":0,"token":"","msg":{"Latlngs":"x"}})", R"(frame {"cmdid":10401, "ret":0, "msg":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask("A", c.request), c.answer) << c.request;
  const std::string log = ServiceLogText();
  EXPECT_NE(log.find("md5pwd length is incorrect(must be 32 bytes), md5pwd length=4"), std::string::npos);
  EXPECT_NE(log.find("WebSocketAdminLogin failed, cmdid=10003, No username or password field found"),
            std::string::npos);
  EXPECT_EQ(WebSessions(), 1);  // none of it closed the session
}

// What a conversion may cost a client without a login is bounded by its
// points: at most 30 bytes of answer a point, whatever its values.
TEST_F(WebTest, AConversionAnswersAtMostThirtyBytesAPoint) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  std::string values = "1e300";
  size_t count = 1;
  for (; values.size() < 60000; ++count) values += count % 2 != 0 ? ",-1e300" : ",1e300";
  const std::string answer =
      Ask("A", R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":1,"Latlngs":[)" + values + "]}}");
  const std::string head = R"(frame {"cmdid":10401, "ret":)" + std::to_string(count / 2) + R"(, "msg":{"Latlngs":[)";
  ASSERT_EQ(answer.rfind(head, 0), 0u) << answer.substr(0, 200);
  EXPECT_LE(answer.size(), head.size() + 30 * (count / 2) + 64);
  EXPECT_NE(answer.find("1.000000e+300,-1.000000e+300,"), std::string::npos);
}

// "WebSocketLoginLimit" admits web users from the one address that
// "WebSocketLoginLimitIp" names, an integer with the first octet in its high
// byte; a user login from another address is answered as an address the
// login may not use, and the service log names both.
TEST_F(WebTest, UserLoginsOnlyFromTheLimitsAddress) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  const std::string login =
      R"({"cmdid":10001,"ret":0,"token":"","msg":{"user":"first","md5pwd":"00000000000000000000000000000000"}})";
  const auto limit = [&](int32_t ip) {
    engine_.m_Settings.Write([&](SettingsValues& v) {
      v.web.login_limit = 1;
      v.web.login_limit_ip = ip;
    });
  };
  limit(16777343);  // 1.0.0.127
  EXPECT_EQ(Ask("A", login), R"(frame {"cmdid":10002, "ret":-1, "msg":{}})");
  EXPECT_NE(ServiceLogText().find(
                "WebSocketUserLogin failed, cmdid=10001, connection from 127.0.0.1, IP limit set:1.0.0.127"),
            std::string::npos)
      << ServiceLogText();
  // 127.0.0.1: the login goes on to the user service, which is off here.
  limit(2130706433);
  EXPECT_EQ(Ask("A", login), R"(frame {"cmdid":10002, "ret":-2, "msg":{}})");
  EXPECT_EQ(WebSessions(), 1);
}

TEST_F(WebTest, AdminLoginTokenAndResume) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  EXPECT_EQ(Ask("A", AdminLoginText("wrong")), R"(frame {"cmdid":10004, "ret":0, "msg":{}})");
  const std::string answer = Ask("A", AdminLoginText());
  const std::string token = TokenOf(answer);
  ASSERT_EQ(answer, R"(frame {"cmdid":10004, "ret":1, "msg":{"token":")" + token + R"("}})");
  EXPECT_LE(token[14], '7');  // bit 63 is 0: the highest byte comes last
  const std::string with_token = R"(,"ret":0,"token":")" + token + "\"";
  EXPECT_EQ(Ask("A", R"({"cmdid":10007)" + with_token + "}"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
  // The token as lower-case digits and with two characters more is the same token.
  std::string lower = token + "ZZ";
  for (char& c : lower) c = static_cast<char>(tolower(c));
  EXPECT_EQ(Ask("A", R"({"cmdid":10007,"ret":0,"token":")" + lower + "\"}"),
            R"(frame {"cmdid":10008, "ret":1, "msg":{}})");

  // A new connection resumes the login with the token.
  ASSERT_EQ(Open("B"), "ok");
  EXPECT_EQ(Ask("B", R"({"cmdid":10402)" + with_token + "}"),
            R"(frame {"cmdid":10403, "ret":0, "msg":{"UserID":0,"UserName":""}})");
  EXPECT_EQ(Ask("B", R"({"cmdid":10005,"ret":77,"token":")" + token + R"(","msg":{"Gcj02":2}})"),
            R"(frame {"cmdid":10006, "ret":1, "msg":{}})");
  EXPECT_EQ(Ask("B", R"({"cmdid":10402)" + with_token + "}"),
            R"(frame {"cmdid":10403, "ret":1, "msg":{"UserID":9999,"UserName":""}})");
  int admins = 0;
  engine_.ForEachSession([&](DsConnect& s) {
    if (s.ConnectionType == kConnAdmin && s.m_nLastJsonResult == 77) {
      ++admins;
      EXPECT_EQ(s.m_nCoordChoice, 2);
    }
  });
  EXPECT_EQ(admins, 1);
  // A session that is logged in does not take another identity.
  EXPECT_EQ(Ask("A", R"({"cmdid":10005)" + with_token + "}"), R"(frame {"cmdid":10006, "ret":0, "msg":{}})");
}

// A token resumes for 600 s after its login, whichever connections that
// used it end meanwhile: a second tab closing, or a page reload.
class WebTokenTest : public WebFixture {
 protected:
  // Waits until the manager has finished a round begun after now.
  void PassManagerRounds() {
    const uint64_t from = engine_.ManagerRounds();
    ASSERT_TRUE(WaitFor([&] { return engine_.ManagerRounds() >= from + 2; }, 60000));
  }

  ManualClock clock_;  // lives until the engine has stopped (TearDown)
};

TEST_F(WebTokenTest, AnAdministratorsTokenResumesForItsLifetime) {
  web_config_.clock = &clock_;
  web_config_.manager_interval_ms = 20;
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  const std::string token = TokenOf(Ask("A", AdminLoginText()));
  ASSERT_FALSE(token.empty());
  const std::string resume = R"({"cmdid":10005,"ret":0,"token":")" + token + R"("})";
  constexpr char kResumed[] = R"(frame {"cmdid":10006, "ret":1, "msg":{}})";
  // A second connection resumes and ends while the login's own stays.
  ASSERT_EQ(Open("B"), "ok");
  EXPECT_EQ(Ask("B", resume), kResumed);
  ASSERT_EQ(driver_.Do("close B"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  ASSERT_EQ(Open("C"), "ok");
  EXPECT_EQ(Ask("C", resume), kResumed);
  // A reload: every connection has ended, the new one resumes, up to the
  // token's last millisecond.
  ASSERT_EQ(driver_.Do("close A"), "ok");
  ASSERT_EQ(driver_.Do("close C"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 0; }));
  clock_.Advance(600000);
  PassManagerRounds();
  ASSERT_EQ(Open("D"), "ok");
  EXPECT_EQ(Ask("D", resume), kResumed);
  clock_.Advance(1);
  PassManagerRounds();
  ASSERT_EQ(Open("E"), "ok");
  EXPECT_EQ(Ask("E", resume), R"(frame {"cmdid":10006, "ret":0, "msg":{}})");
}

TEST_F(WebTest, AnonymousLoginIsAQueuedPacketCommand) {
  auto AnonymousOnline = [&] {
    return engine_.m_Settings.Read([](const SettingsValues& v) { return v.config.anonymous_online; });
  };
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  // 702 with 0 for an anonymous client: no token; the login information
  // (714) that follows has no JSON form and is not sent.
  EXPECT_EQ(Ask("A", R"({"cmdid":10001,"ret":0,"token":"","msg":{"user":"","md5pwd":")" + Md5Hex("x") + R"("}})"),
            R"(frame {"cmdid":10002, "ret":0, "msg":{}})");
  EXPECT_EQ(Ask("A", R"({"cmdid":10007,"ret":0,"token":""})"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
  EXPECT_NE(ServiceLogText().find("Anonymous login successful"), std::string::npos);
  int anonymous = 0;
  engine_.ForEachSession([&](DsConnect& s) { anonymous += s.ConnectionType == kConnAnonymous ? 1 : 0; });
  EXPECT_EQ(anonymous, 1);
  EXPECT_EQ(AnonymousOnline(), 1);
  // Closing the websocket runs the logout of a TCP session.
  ASSERT_EQ(driver_.Do("close A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 0; }));
  EXPECT_EQ(AnonymousOnline(), 0);
  const std::string log = ServiceLogText();
  const size_t logout = log.find("Anonymous logout");
  ASSERT_NE(logout, std::string::npos);
  // Both directions of the websocket's traffic are counted.
  const std::string line = log.substr(logout, log.find('\n', logout) - logout);
  EXPECT_EQ(line.find("send=0 B"), std::string::npos) << line;
  EXPECT_EQ(line.find("recv=0 B"), std::string::npos) << line;
}

TEST_F(WebTest, AnswersQueuedInARowAndAnswersWithoutAJsonForm) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  engine_.ForEachSession([&](DsConnect& s) {
    EXPECT_EQ(s.SendCmd(1, 32, 5, 0, nullptr), 0);  // no JSON form: dropped
    EXPECT_EQ(s.SendCmd(0, 10006, -7, 0, nullptr), 0);
    EXPECT_EQ(s.SendCmd(0, 10008, 1, 0, nullptr), 0);
  });
  EXPECT_EQ(driver_.Do("recv A"), R"(frame {"cmdid":10006, "ret":-7, "msg":{}})");
  EXPECT_EQ(driver_.Do("recv A"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
}

// A request handed on before a login: it becomes packet 121 on the receive
// queue. (A login would hold the connection's reading until it is decided.)
std::string HandedOnRequest() {
  return R"({"cmdid":10011,"ret":0,"token":"","msg":{}})";
}

TEST_F(WebTest, ManyRequestsOfASessionTakeOneDealListEntry) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  const std::string request = HandedOnRequest();
  int entries = 0;
  engine_.ForEachSession([&](DsConnect& s) {
    // No deal loop can take the session while its slot is held here: what
    // the requests announce stays on the deal lists.
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(s.RecvWebsocketMsg(reinterpret_cast<const uint8_t*>(request.data()), request.size(), true), 0);
    }
    for (EventEntry e = engine_.GetEvent(kEventCmd); e.socket != 0; e = engine_.GetEvent(kEventCmd)) {
      entries += e.socket == s.m_hSocket ? 1 : 0;
    }
  });
  EXPECT_LE(entries, 1);  // one may have been taken already by a loop waiting for the slot
}

TEST_F(WebTest, RequestsWaitingBehindADatabaseRequestAreCountedAndCapped) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  // A database request outstanding: the packets wait behind it.
  engine_.ForEachSession([&](DsConnect& s) { s.m_iWaitEventID = 1; });
  const std::string request = HandedOnRequest();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(driver_.Do("send A " + request), "ok");
  // Answered by the adapter itself, once the ten before it are queued.
  ASSERT_EQ(Ask("A", R"({"cmdid":10007,"ret":0,"token":""})"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
  engine_.ForEachSession([&](DsConnect& s) {
    EXPECT_EQ(s.m_recvQueue.size(), 10u);
    EXPECT_GT(s.m_nRecvHeld, 0);
    EXPECT_EQ(engine_.RecvHeldTotal(), s.m_nRecvHeld);  // in the budget of all sessions
  });
  // Before a login what waits is small: requests are refused once the cap
  // is reached (here without the client, so that it sends nothing after the
  // close and the close frame reaches it).
  engine_.ForEachSession([&](DsConnect& s) {
    int code = 0;
    for (int i = 0; i < 1200 && code == 0; ++i) {
      code = s.RecvWebsocketMsg(reinterpret_cast<const uint8_t*>(request.data()), request.size(), true);
    }
    EXPECT_EQ(code, kWsClosePolicy);
    EXPECT_LE(s.m_nRecvHeld, s.CurrentRecvLimits().max_queued);
  });
  // The next request from the client ends the session; the server does not hold it.
  ASSERT_EQ(driver_.Do("send A " + request), "ok");
  EXPECT_EQ(driver_.Do("recv A"), "closed 1008");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 0; }));
  EXPECT_EQ(engine_.RecvHeldTotal(), 0);
}

// Past its cap a client is held back; answers still sent to it while held
// (as other sessions' messages would be) are refused only far past the cap,
// and then the client is ended.
TEST_F(WebTest, AnswersAClientDoesNotReadAreCappedBeforeALogin) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  constexpr int kAnswers = 8000;  // about 180 bytes each as allocated
  int queued = 0;
  engine_.ForEachSession([&](DsConnect& s) {
    // The websocket thread cannot write while the slot is held here.
    while (queued < kAnswers && s.SendCmd(0, 10008, 1, 0, nullptr) == 0) {
      ++queued;
      if (s.m_nSendQueued > s.SendQueueCap() + 1024) {
        EXPECT_TRUE(s.SendHeld());
      }
    }
    EXPECT_LE(s.m_nSendQueued, s.SendHardCap() + 1024);
  });
  EXPECT_GT(queued, 0);
  EXPECT_LT(queued, kAnswers);
  EXPECT_EQ(driver_.Do("recv A"), "closed 1006");  // closed by the server without reading on
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 0; }));
}

TEST_F(WebTest, FragmentsOversizeAndBinaryMessages) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  EXPECT_EQ(driver_.Do(R"(sendfrags A 3 {"cmdid":10007,"ret":0,"token":""})"), "ok");
  EXPECT_EQ(driver_.Do("recv A"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
  // Before a login a message is at most 64 KiB (one byte more is refused
  // when its last piece arrives, so nothing is left unread).
  EXPECT_EQ(driver_.Do("sendfrags A 1 " + std::string(65537, ' ')), "ok");
  EXPECT_EQ(driver_.Do("recv A"), "closed 1009");
  ASSERT_EQ(Open("B"), "ok");
  EXPECT_EQ(driver_.Do("sendbin B"), "ok");
  EXPECT_EQ(driver_.Do("recv B"), "closed 1003");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 0; }));
  // The server goes on.
  ASSERT_EQ(Open("C"), "ok");
  EXPECT_EQ(Ask("C", R"({"cmdid":10007,"ret":0,"token":""})"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
}

TEST_F(WebTest, PiecesOfAMessageAreHeldInTheBudgetOfAllSessions) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  // Pieces of a message short enough to be dealt where it arrives.
  const std::string blanks(3000, ' ');
  const std::string request = R"({"cmdid":10007,"ret":0,"token":""})";
  engine_.ForEachSession([&](DsConnect& s) {
    EXPECT_EQ(s.RecvWebsocketMsg(reinterpret_cast<const uint8_t*>(blanks.data()), blanks.size(), false), 0);
    EXPECT_GE(s.m_nRecvHeld, 3000);
    EXPECT_EQ(engine_.RecvHeldTotal(), s.m_nRecvHeld);
    EXPECT_EQ(s.RecvWebsocketMsg(reinterpret_cast<const uint8_t*>(request.data()), request.size(), true), 0);
    EXPECT_EQ(s.m_nRecvHeld, 0);  // the message was answered: nothing is held for it
  });
  EXPECT_EQ(engine_.RecvHeldTotal(), 0);
  EXPECT_EQ(driver_.Do("recv A"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
}

TEST_F(WebTest, SessionClosedByTheEngineClosesItsConnection) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  engine_.ForEachSession([&](DsConnect& s) { s.Close(true); });
  EXPECT_EQ(driver_.Do("recv A"), "closed 1006");
}

TEST_F(WebTest, DestroyedConnectionLeavesTheNewerSessionOfItsSlot) {
  StartWeb(1, 0, 1);  // one slot: every session shares it
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  // The engine ends A's session without the library knowing yet.
  engine_.ForEachSession([&](DsConnect& s) { s.Close(false); });
  ASSERT_EQ(Open("B"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  ASSERT_EQ(driver_.Do("close A"), "ok");  // A's connection is destroyed now
  EXPECT_EQ(Ask("B", R"({"cmdid":10007,"ret":0,"token":""})"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
  EXPECT_EQ(WebSessions(), 1);
}

TEST_F(WebTest, TlsWithACertificateOfATestAuthority) {
  MakeCertificates();
  StartWeb(2, 0);
  ASSERT_EQ(Open("A", "wss"), "ok");
  EXPECT_EQ(Ask("A", R"({"cmdid":10007,"ret":0,"token":""})"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
  EXPECT_NE(ServiceLogText().find("StartWebsocket OK, wssflag=2,httpflag=0,port="), std::string::npos);
}

TEST_F(WebTest, TlsWithoutItsCertificateDoesNotStart) {
  StartWeb(2, 0, DM_CLIENT_HASH_SIZE, false);  // no certificate files
  EXPECT_NE(ServiceLogText().find("StartWebsocketError, wssflag=2,httpflag=0,port="), std::string::npos);
  EXPECT_EQ(engine_.web().RunState(), 0);
  EXPECT_TRUE(engine_.IsRunning());  // the engine runs on without it
}

TEST_F(WebTest, FlagCombinations) {
  struct Case {
    int service_flag, http_flag;
    bool websocket, files;
  } cases[] = {{1, 0, true, false}, {0, 1, false, true}, {1, 1, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "service " << c.service_flag << " http " << c.http_flag);
    StartWeb(c.service_flag, c.http_flag);
    const std::string opened = Open("A");
    EXPECT_EQ(opened == "ok", c.websocket) << opened;
    if (opened == "ok") {
      EXPECT_EQ(Ask("A", R"({"cmdid":10007,"ret":0,"token":""})"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
      driver_.Do("close A");
    }
    const std::string folder = Get("/");
    EXPECT_EQ(c.files ? folder : folder.substr(0, 10), c.files ? "status 200 <p>web root</p>" : "status 404");
    EXPECT_EQ(Get("/index.html").substr(0, 10), c.files ? "status 200" : "status 404");
    engine_.StopService(1000);
  }
}

TEST_F(WebTest, TheMountServesNothingOutsideItsRoot) {
  ASSERT_EQ(symlink(temp_.File("secret.txt").c_str(), (root_ + "/link.txt").c_str()), 0);
  WriteFileText(root_ + "/inside.txt", "inside");
  ASSERT_EQ(symlink((root_ + "/inside.txt").c_str(), (root_ + "/good-link.txt").c_str()), 0);
  const int32_t mask = g_LogMask;
  g_LogMask = 0x11;  // the trace is connection detail
  StartWeb(0, 1);
  EXPECT_EQ(Get("/inside.txt"), "status 200 inside");
  EXPECT_EQ(Get("/good-link.txt"), "status 200 inside");
  for (const char* path : {"/link.txt", "/../secret.txt", "/%2e%2e/secret.txt", "/nothing.txt"}) {
    EXPECT_EQ(Get(path).substr(0, 10), "status 404") << path;
  }
  // The trace of unserved requests never holds credentials.
  const std::string debug = DebugLogText();
  EXPECT_NE(debug.find("WsHttpCallback,not served"), std::string::npos);
  EXPECT_EQ(debug.find("c2VjcmV0OnNlY3JldA=="), std::string::npos);
  EXPECT_EQ(debug.find("cookie-secret"), std::string::npos);
  g_LogMask = mask;
}

TEST_F(WebTest, EachRequestIsCappedByWhatItsKindNeedsAndByItsJsonValues) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  const std::string login = Ask("A", AdminLoginText());
  const std::string token = TokenOf(login);
  ASSERT_FALSE(token.empty()) << login;
  const std::string envelope = R"(,"ret":0,"token":")" + token + "\"";
  const std::string too_long = R"(frame {"cmdid":0, "ret":-7, "msg":{"request":%d,"error":"the message is longer than its request may be"}})";
  auto Answer = [](const std::string& form, int cmdid) {
    const size_t at = form.find("%d");
    return form.substr(0, at) + std::to_string(cmdid) + form.substr(at + 2);
  };
  struct Case {
    int cmdid;
    size_t bytes;   // blanks inside "msg"
    bool refused;
  } cases[] = {
      {10011, 60000, false},    // a list request: a few KiB at most
      {10011, 70000, true},
      {10187, 70000, false},    // deleting users: a list of ids
      {10187, 1100000, true},
      {10400, 1100000, true},   // coordinates
      {10029, 1100000, false},  // an object sent to users
      {4, 70000, true},         // no such request: the smallest cap
  };
  for (const Case& c : cases) {
    const std::string request = R"({"cmdid":)" + std::to_string(c.cmdid) + envelope + R"(,"msg":{)" +
                                std::string(c.bytes, ' ') + "}}";
    const std::string answer = Ask("A", request);
    EXPECT_EQ(answer.rfind("frame ", 0), 0u) << c.cmdid << " " << answer;
    EXPECT_EQ(answer == Answer(too_long, c.cmdid), c.refused) << c.cmdid << " " << answer.substr(0, 200);
  }
  // A request is held to the size of the kind it is dealt as, however its
  // "cmdid" is written: with escapes, or once more behind a larger kind's.
  const std::string blanks(200000, ' ');
  for (const char* second : {R"("cmd\u0069d":10101)", R"("cmdid":10101)"}) {
    const std::string request =
        R"({"cmdid":10074)" + envelope + "," + second + R"(,"msg":{)" + blanks + "}}";
    EXPECT_EQ(Ask("A", request), Answer(too_long, 10101)) << second;
  }
  // Half a million values in under 1.5 MB are refused unparsed.
  std::string arrays;
  for (int i = 0; i < 500000; ++i) arrays += "[],";
  arrays += "[]";
  EXPECT_EQ(Ask("A", R"({"cmdid":10074)" + envelope + R"(,"msg":{"Object":[)" + arrays + "]}}"),
            R"(frame {"cmdid":0, "ret":-7, "msg":{"request":10074,"error":"the message holds too many JSON values"}})");
  // None of it closed the session.
  EXPECT_EQ(Ask("A", R"({"cmdid":10007)" + envelope + "}"), R"(frame {"cmdid":10008, "ret":1, "msg":{}})");
}

TEST_F(WebTest, LongMessagesAreDealtByTheWorkerInTheirOrder) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_EQ(Open("B"), "ok");
  const std::string token = TokenOf(Ask("A", AdminLoginText()));
  ASSERT_FALSE(token.empty());
  const std::string envelope = R"(,"ret":0,"token":")" + token + "\"";
  const std::string check = R"({"cmdid":10007)" + envelope + "}";
  // A long request and short ones right behind it, in one piece and in three.
  const std::string long_request = R"({"cmdid":10029)" + envelope + R"(,"msg":{)" + std::string(300000, ' ') + "}}";
  ASSERT_EQ(driver_.Do("send A " + long_request), "ok");
  ASSERT_EQ(driver_.Do("send A " + check), "ok");
  ASSERT_EQ(driver_.Do("sendfrags A 3 " + long_request), "ok");
  ASSERT_EQ(driver_.Do("send A " + check), "ok");
  const std::string refused =
      R"(frame {"cmdid":0, "ret":-5, "msg":{"request":10029,"error":"the request's members are missing or wrong"}})";
  const std::string checked = R"(frame {"cmdid":10008, "ret":1, "msg":{}})";
  for (const std::string& expected : {refused, checked, refused, checked}) EXPECT_EQ(driver_.Do("recv A"), expected);
  EXPECT_EQ(engine_.web().worker().Dealt(), 2u);
  // Another client is served meanwhile and afterwards, on the service thread.
  EXPECT_EQ(Ask("B", R"({"cmdid":10007,"ret":0,"token":""})"), checked);
  EXPECT_EQ(engine_.RecvHeldTotal(), 0);  // nothing of the long messages is held any more
}

// A client without a login has its messages over 4 KiB dealt by a worker of
// its own, so a long conversion holds up neither the thread that serves
// every web client nor the logged-in clients' long messages; its answers
// still come in the order it asked.
TEST_F(WebTest, LongerMessagesOfClientsWithoutALoginHaveAWorkerOfTheirOwn) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_EQ(Open("B"), "ok");
  std::string points = "1.5,2.5";
  size_t count = 1;
  for (; points.size() < 10000; ++count) points += ",1.5,2.5";
  const std::string conversion =
      R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":2,"Latlngs":[)" + points + "]}}";
  const std::string check = R"({"cmdid":10007,"ret":0,"token":""})";
  const std::string checked = R"(frame {"cmdid":10008, "ret":1, "msg":{}})";
  ASSERT_EQ(driver_.Do("send A " + conversion), "ok");
  ASSERT_EQ(driver_.Do("send A " + check), "ok");
  ASSERT_EQ(driver_.Do("sendfrags A 3 " + conversion), "ok");
  std::string converted = R"(frame {"cmdid":10401, "ret":)" + std::to_string(count) + R"(, "msg":{"Latlngs":[)";
  for (size_t i = 0; i < count; ++i) converted += i == 0 ? "1.500000,2.500000" : ",1.500000,2.500000";
  converted += R"(],"CoordType":1}})";
  for (const std::string& expected : {converted, checked, converted}) EXPECT_EQ(driver_.Do("recv A"), expected);
  EXPECT_EQ(engine_.web().pool_worker().Dealt(), 2u);
  // A shorter one is dealt at once, as a logged-in client's long message is
  // dealt by the other worker.
  EXPECT_EQ(Ask("A", R"({"cmdid":10400,"ret":0,"token":"","msg":{"CoordType":2,"Latlngs":[1.5,2.5]}})"),
            R"(frame {"cmdid":10401, "ret":1, "msg":{"Latlngs":[1.500000,2.500000],"CoordType":1}})");
  const std::string token = TokenOf(Ask("B", AdminLoginText()));
  ASSERT_FALSE(token.empty());
  const std::string long_request =
      R"({"cmdid":10029,"ret":0,"token":")" + token + R"(","msg":{)" + std::string(100000, ' ') + "}}";
  EXPECT_EQ(Ask("B", long_request),
            R"(frame {"cmdid":0, "ret":-5, "msg":{"request":10029,"error":"the request's members are missing or wrong"}})");
  EXPECT_EQ(engine_.web().pool_worker().Dealt(), 2u);
  EXPECT_EQ(engine_.web().worker().Dealt(), 1u);
  EXPECT_EQ(engine_.RecvHeldTotal(), 0);
}

TEST_F(WebTest, StopGivesUpWaitingAfterItsBudgetAndJoinsLater) {
  StartWeb(1, 0);
  ASSERT_EQ(Open("A"), "ok");
  ASSERT_TRUE(WaitFor([&] { return WebSessions() == 1; }));
  int32_t fd = 0;
  engine_.ForEachSession([&](DsConnect& s) { fd = s.m_hSocket; });
  // With the session's slot held the thread cannot close it, so it cannot end.
  ClientLock held = engine_.LockClient(fd);
  ASSERT_TRUE(held);
  EXPECT_FALSE(engine_.web().Stop(50));
  EXPECT_NE(engine_.web().RunState(), 0);
  held.Unlock();
  EXPECT_TRUE(engine_.web().Stop());
  EXPECT_EQ(engine_.web().RunState(), 0);
  EXPECT_EQ(WebSessions(), 0);
}

}  // namespace
