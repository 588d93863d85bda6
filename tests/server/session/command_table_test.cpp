/*
 * Checks the command table without a server: first that its rows are ordered and that FindCommand
 * leads back to them, then what CheckCommand decides for a given session state and body length.
 * Small helpers build the states, from no login to a logged-in user, and the cases pair them with
 * a row looked up as a client's command. The verdict is to deal with the command, to refuse it or
 * to stay silent, and the logged line is compared word for word where a case gives one.
 */
#include <gtest/gtest.h>

#include "server/session/command_table.h"

namespace {

TEST(CommandTable, SortedAndFound) {
  const std::span<const CommandRow> rows = CommandRows();
  size_t client_rows = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const CommandRow& row = rows[i];
    // An id stands twice only as a client row, then an administrator row.
    if (i > 0) {
      const CommandRow& before = rows[i - 1];
      // Of two rows with one id the clients' row comes first, so a third row with that id fails as
      // well: the row before it would be the administrators'.
      EXPECT_TRUE(before.id < row.id ||
                  (before.id == row.id && before.senders == Senders::kClients && row.senders == Senders::kAdmins))
          << row.id;
    }
    for (Senders door : {Senders::kClients, Senders::kAdmins}) {
      if (SentBy(row.senders, door)) {
        // Addresses are compared, so a lookup that returns the other row of the same id fails even
        // if both hold equal values.
        EXPECT_EQ(FindCommand(row.id, door), &row);
      }
    }
    // A refusal that closes the session always has a text to log.
    if (row.refusal.closes && row.access != SessionAccess::kAnyone) {
      EXPECT_NE(row.refusal.text, nullptr) << row.id;
    }
  }
  // With the rows of the database workers' commands.
  for (uint16_t id = 0; id < 1000; ++id) {
    if (FindCommand(id, Senders::kClients) != nullptr) ++client_rows;
  }
  EXPECT_GT(client_rows, 90u);
  EXPECT_EQ(FindCommand(3, Senders::kClients), nullptr);
  EXPECT_EQ(FindCommand(701, Senders::kClients), nullptr);
}

CommandSessionState None() { return {}; }
CommandSessionState User() { return {kConnUser, 42, 1, 0}; }
// A user connection whose id is still 0; command 23 refuses it just as it refuses a session
// without a login.
CommandSessionState UserNoId() { return {kConnUser, 0, 1, 0}; }
CommandSessionState Anon(int perm) { return {kConnAnonymous, 0, perm, 0}; }

TEST(CommandTable, Verdicts) {
  struct Case {
    uint16_t cmd;
    CommandSessionState state;
    int32_t length;
    CommandVerdict verdict;
    const char* log;  // expected refusal line, when refused
  };
  using V = CommandVerdict;
  // Neighbouring lengths mark a limit: 337 is refused at 132 bytes and dealt with at 133. Where
  // access and length both fail, the length can decide the line: 359 without a login logs len=47
  // at 47 bytes, but the plain line at 48.
  const Case cases[] = {
      {337, User(), 132, V::kRefuse, "CConnection::DealCmd,err,CMD_SET_OBJ_DATA"},
      {337, User(), 133, V::kDeal, nullptr},
      {23, None(), 10, V::kRefuse, "DsConnect::DealCmd,err,CMD_SEND_FND_MSG"},
      {23, UserNoId(), 10, V::kRefuse, "DsConnect::DealCmd,err,CMD_SEND_FND_MSG"},
      {23, User(), 0, V::kDeal, nullptr},
      {359, None(), 47, V::kRefuse, "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_DATA,len=47"},
      {359, None(), 48, V::kRefuse, "DsConnect::DealCmd,err,CMD_GET_OBJ_ATTA_DATA"},
      {645, User(), 31, V::kRefuse, "DsConnect::DealCmd,err,CMD_GET_USER_CFG,len=31"},
      {647, User(), 31, V::kRefuse, "DsConnect::DealCmd,CMD_SET_USER_CFG err, 42,31"},
      {717, User(), 15, V::kRefuse, "DsConnect::DealCmd,CMD_COMP_CHG_PWD, pmh->nMsgLen=15, myid=42"},
      {753, None(), 10, V::kRefuse, "DsConnect::DealCmd,err,CMD_COMP_CLOUD_DATA_SET_*"},
      {569, None(), 10, V::kRefuse, "DsConnect::DealCmd,CMD_QUN_OBJ_LIST err, 0,10"},
      {753, User(), 10, V::kDeal, nullptr},
      {267, None(), 12, V::kDeal, nullptr},
      {267, User(), 11, V::kRefuse, "CConnection::DealCmd,err,CMD_CANCEL_REQ"},
      {805, None(), 0, V::kSilent, nullptr},
      {805, Anon(0), 0, V::kDeal, nullptr},
      {281, Anon(0), 16, V::kSilent, nullptr},
      {281, Anon(1), 16, V::kDeal, nullptr},
      // A short map request is logged but neither answered nor closing.
      {281, Anon(1), 15, V::kSilent, "DsConnect::DealCmd,err,CMD_GET_MAP_DATA,len=15"},
      {709, Anon(1), 35, V::kSilent, "DsConnect::DealCmd,err,CMD_GET_MAP_DATA,len=35"},
      {711, Anon(0), 0, V::kSilent, "DsConnect::DealCmd,err,CMD_GET_MAP_DATA,len=0"},
      {715, None(), 8, V::kSilent, nullptr},
      {715, Anon(1), 8, V::kDeal, nullptr},
      {837, None(), 1088, V::kRefuse, "DsConnect::DealCmd,err,CMD_COMP_GET_HTTP_MAP"},
      {837, Anon(-1), 1088, V::kRefuse, "DsConnect::DealCmd,err,CMD_COMP_GET_HTTP_MAP"},
      {837, Anon(1), 1087, V::kRefuse, "DsConnect::DealCmd,err,CMD_COMP_GET_HTTP_MAP"},
      {837, Anon(1), 1088, V::kDeal, nullptr},
      {837, User(), 1088, V::kDeal, nullptr},
      {871, None(), 5, V::kDeal, nullptr},
  };
  for (const Case& c : cases) {
    const CommandRow* rule = FindCommand(c.cmd, Senders::kClients);
    ASSERT_NE(rule, nullptr) << c.cmd;
    // A fresh string for each case keeps the text of an earlier refusal from matching here.
    std::string line;
    EXPECT_EQ(CheckCommand(*rule, c.state, c.length, &line), c.verdict) << c.cmd << "/" << c.length;
    // A null log leaves the line unchecked; it does not claim that nothing was written.
    if (c.log != nullptr) {
      EXPECT_EQ(line, c.log);
    }
  }
}

TEST(CommandTable, ShareLayerFollowsTheSetting) {
  const CommandRow* rule = FindCommand(759, Senders::kClients);
  std::string line;
  for (int layer : {0, 1, 2}) {
    CommandSessionState user = User(), anon = Anon(0);
    user.share_layer = anon.share_layer = layer;
    // Layer 0 admits neither session, 1 admits the user only, and 2 admits the anonymous one too.
    EXPECT_EQ(CheckCommand(*rule, user, 0, &line) == CommandVerdict::kDeal, layer >= 1);
    EXPECT_EQ(CheckCommand(*rule, anon, 0, &line) == CommandVerdict::kDeal, layer == 2);
    CommandSessionState none = None();
    none.share_layer = layer;
    EXPECT_EQ(CheckCommand(*rule, none, 0, &line), CommandVerdict::kSilent);
  }
}

}  // namespace
