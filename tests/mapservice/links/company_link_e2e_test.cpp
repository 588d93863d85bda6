// The company link between two servers of this kind, each its own
// DravikService process: the second logs in to the first as its remote
// company server, the administrators' view shows the link logged in, a wrong
// password set through command 325 leaves it connected but refused, and the
// link comes back after the first server restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/processes/server_process.h"
#include "tests/support/processes/session_fixture.h"
#include "tests/support/processes/temp_dir.h"

namespace {

constexpr char kLoggedIn[] = "Successfully connected to the remote dravik enterprise server.";
constexpr char kRefused[] = "Connecting to a remote dravik enterprise server failed.";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Logs in as the system administrator and asks command cmd; the answer
// cmd + 1 (other packets that follow a login are skipped).
bool AskAdmin(uint16_t port, const char* password, uint16_t cmd, const std::vector<uint8_t>& body,
              ReceivedPacket* answer) {
  PacketClient c;
  if (!c.Connect(port) || !c.ReadGreeting()) return false;
  LoginOptions o;
  o.kind = '2';
  o.name = std::string(kSuperAdminName);
  o.password_digest = PwdDigestText(password);
  if (!c.Send(701, 0, LoginBody(c, o))) return false;
  ReceivedPacket p;
  if (!c.Read(&p) || p.cmd != 702 || p.value != 405) return false;
  if (!c.Send(cmd, 0, body)) return false;
  while (c.Read(&p)) {
    if (p.cmd == cmd + 1) {
      *answer = p;
      return true;
    }
  }
  return false;
}

// Byte 108 of answer 324: the company link is logged in.
int CompanyLinkLoggedIn(uint16_t port, const char* password) {
  ReceivedPacket a;
  if (!AskAdmin(port, password, 323, {}, &a) || a.body.size() != 132) return -1;
  return a.body[108];
}

TEST(CompanyLink, TwoServersLinkRefuseAWrongPasswordAndReconnect) {
  TempDir temp;
  ServerHome first, second;
  first.Prepare(temp.File("first"), "LoginPwd=\"plain:first-admin\"\r\n");
  second.Prepare(temp.File("second"),
                 "LoginPwd=\"plain:second-admin\"\r\nMapServiceFlag=1\r\nToRemoteProxy=\"127.0.0.1 " +
                     std::to_string(first.port) + " " + PwdDigestText("first-admin") + "\"\r\n");
  ASSERT_TRUE(first.Start()) << ReadFileText(first.home + "/out.txt");
  ASSERT_TRUE(second.Start()) << ReadFileText(second.home + "/out.txt");

  ASSERT_TRUE(WaitFor([&] { return Count(second.Log(), kLoggedIn) == 1; }, 20000)) << second.Log();
  EXPECT_NE(first.Log().find("Administrator success to login"), std::string::npos) << first.Log();
  EXPECT_EQ(CompanyLinkLoggedIn(second.port, "second-admin"), 1);
  // The first server's own view: no company link of its own.
  EXPECT_EQ(CompanyLinkLoggedIn(first.port, "first-admin"), 0);

  // The first server goes away: the link drops; back, the link logs in again.
  EXPECT_TRUE(first.Stop());
  ASSERT_TRUE(WaitFor([&] { return CompanyLinkLoggedIn(second.port, "second-admin") == 0; }, 20000));
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(WaitFor([&] { return Count(second.Log(), kLoggedIn) == 2; }, 60000)) << second.Log();
  EXPECT_EQ(CompanyLinkLoggedIn(second.port, "second-admin"), 1);

  // A wrong password through 325 restarts the link, which is refused.
  std::vector<uint8_t> req(132, 0);
  memcpy(req.data(), "127.0.0.1", 9);
  StoreI32(req.data() + 64, first.port);
  memcpy(req.data() + 68, "not-the-password", 16);
  ReceivedPacket a;
  ASSERT_TRUE(AskAdmin(second.port, "second-admin", 325, req, &a));
  EXPECT_EQ(a.value, 0u);
  ASSERT_TRUE(WaitFor([&] { return Count(second.Log(), kRefused) >= 1; }, 20000)) << second.Log();
  EXPECT_EQ(CompanyLinkLoggedIn(second.port, "second-admin"), 0);
  EXPECT_NE(first.Log().find("invalid password"), std::string::npos);
  // No secret of the link reached the logs.
  const std::string debug = ReadFileText(second.home + "/DravikServiceDebug.txt");
  EXPECT_EQ(debug.find(PwdDigestText("first-admin")), std::string::npos);
  EXPECT_EQ(second.Log().find(PwdDigestText("first-admin")), std::string::npos);

  EXPECT_TRUE(second.Stop());
  EXPECT_TRUE(first.Stop());
}

}  // namespace
