// A user's own password change (717) dealt by a worker on the throwaway
// MariaDB: a text is taken whatever the body's length, an empty one is
// neither taken nor answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/core/db_manager.h"
#include "database/core/db_state.h"
#include "tests/support/database/fake_db_host.h"
#include "tests/support/database/test_db.h"

namespace {

TEST(PasswordDbTest, ShortAndEmptyBodies) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  FakeDbHost host;
  SetDbHost(&host);
  DsDbManager worker;
  worker.SetLogin(db.login());
  worker.SetSchemaOwner(true);
  worker.Init();
  ASSERT_EQ(worker.CheckAndCreateDb(), 0);
  ASSERT_TRUE(db.Exec("insert into user (id,groupid,name,passwd,tel,secflag,authflag,staflag,ctime,unitcnt,"
                      "loginlimit,validity) values (10001,0,'alice','OLD','',0,0,0,0,0,'',0)"));
  struct Case {
    std::vector<uint8_t> body;
    bool answered;
    const char* stored;
  } cases[] = {
      {{'a', 'b', 0, 'x'}, true, "ab"},  // the text ends at its zero
      {{'c', 'd'}, true, "cd"},          // no zero within the body
      {{}, false, "cd"},                 // nothing: refused, unchanged
      {{0, 'e', 'f'}, false, "cd"},
  };
  int fd = 40;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    const int32_t conn = host.PostRequest(fd, 717, 0, k.body, 10001);
    worker.DealCmd(fd, conn);
    FakeSession s = host.Session(fd);
    ASSERT_EQ(s.sent.size(), k.answered ? 1u : 0u);
    if (k.answered) {
      EXPECT_EQ(s.sent[0].cmd, 718);
      EXPECT_EQ(s.sent[0].value, 0u);
    }
    EXPECT_EQ(s.wait_id, 0u);
    EXPECT_EQ(db.Text("select passwd from user where id=10001"), k.stored);
    ++fd;
  }
  worker.Release();
  SetDbHost(nullptr);
}

TEST(DbRandomText, LowerCaseLettersOfTheAskedLength) {
  for (size_t n : {0u, 1u, 10u, 200u}) {
    const std::string text = RandomLowerString(n);
    ASSERT_EQ(text.size(), n);
    for (char c : text) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
  }
  EXPECT_NE(RandomLowerString(20), RandomLowerString(20));
}

}  // namespace
