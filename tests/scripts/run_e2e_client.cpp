// The operator's first steps against a server scripts/run started: the
// administrator logs in with the password the first start printed, adds a
// group and a user in it, and that user logs in.
//   run_e2e_client PORT ADMINISTRATOR_PASSWORD
// Exits 0 when every step got its success answer; otherwise says which
// step failed and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/codec/bytes.h"
#include "foundation/codec/id_text.h"
#include "server/session/login_record.h"
#include "tests/support/clients/packet_client.h"
#include "tests/support/clients/user_records.h"
#include "tests/support/processes/session_fixture.h"

namespace {

constexpr int32_t kUserId = 20001;

int Fail(const char* step, const ReceivedPacket* answer = nullptr) {
  if (answer != nullptr) {
    std::fprintf(stderr, "run_e2e_client: %s: answer %u value %d\n", step, answer->cmd,
                 static_cast<int32_t>(answer->value));
  } else {
    std::fprintf(stderr, "run_e2e_client: %s: no answer\n", step);
  }
  return 1;
}

// Connects and sends one login; false when no 702 came back.
bool LogIn(PacketClient& c, uint16_t port, const LoginOptions& o, ReceivedPacket* answer) {
  return c.Connect(port) && c.ReadGreeting() && c.Send(701, 0, LoginBody(c, o)) && c.ReadUntil(702, answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: run_e2e_client PORT ADMINISTRATOR_PASSWORD\n");
    return 2;
  }
  const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
  char digest[kPwdDigestSize];
  MakePwdDigest(argv[2], digest);

  PacketClient admin;
  LoginOptions admin_login;
  admin_login.kind = '2';
  admin_login.name = std::string(kSuperAdminName);
  admin_login.password_digest = digest;
  ReceivedPacket answer;
  if (!LogIn(admin, port, admin_login, &answer)) return Fail("administrator login");
  if (answer.value != 405) return Fail("administrator login", &answer);

  if (!admin.Ask(129, 0, GroupRec(0, 0, "operators"), &answer)) return Fail("new group");
  if (answer.value != 1 || answer.body.size() < 4) return Fail("new group", &answer);
  const int32_t group = LoadI32(answer.body.data());

  if (!admin.Ask(131, 0, UserRec(kUserId, group, "first", "FP"), &answer)) return Fail("new user");
  if (answer.value != 1) return Fail("new user", &answer);

  PacketClient user;
  LoginOptions user_login;
  user_login.name = "first";
  user_login.password_digest = "FP";
  user_login.sent_id = kUserId;
  if (!LogIn(user, port, user_login, &answer)) return Fail("user login");
  if (answer.value != 1) return Fail("user login", &answer);
  std::printf("run_e2e_client: the administrator added group %d and user %d, who logged in\n", group, kUserId);
  return 0;
}
