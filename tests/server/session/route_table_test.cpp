/*
 * Follows a command through two steps: FindRoute turns its number into a rule, then CheckRoute
 * weighs that rule against the session state and message length and returns a verdict, writing a
 * log line for some of the cases. The tests cover the table's own order first, then a list of
 * commands on both sides of their limits, then the share layer. CheckRoute takes the rule by
 * reference, so a null result from FindRoute has to be ruled out before the call.
 */
#include <gtest/gtest.h>

#include "server/session/route_table.h"

namespace {

TEST(RouteTable, SortedAndUnique) {
  size_t count = 0;
  const RouteRule* rules = RouteRules(&count);
  ASSERT_GT(count, 90u);
  // Strictly less, so this catches a repeated command as well as one out of order.
  for (size_t i = 1; i < count; ++i) EXPECT_LT(rules[i - 1].cmd, rules[i].cmd);
  for (size_t i = 0; i < count; ++i) {
    // Addresses are compared: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(FindRoute(rules[i].cmd), &rules[i]);
    // A refusal that closes the session always has a text to log.
    if (!rules[i].silent_refusal && rules[i].access != RouteAccess::kAnyone) {
      EXPECT_NE(rules[i].refusal, nullptr) << rules[i].cmd;
    }
  }
  EXPECT_EQ(FindRoute(3), nullptr);
  EXPECT_EQ(FindRoute(701), nullptr);
}

RouteSessionState None() { return {}; }
RouteSessionState User() { return {kConnUser, 42, 1, 0}; }
// A user connection with id 0, which command 23 refuses just as it refuses no login, so the
// connection kind alone is not enough.
RouteSessionState UserNoId() { return {kConnUser, 0, 1, 0}; }
RouteSessionState Anon(int perm) { return {kConnAnonymous, 0, perm, 0}; }

TEST(RouteTable, Verdicts) {
  struct Case {
    uint16_t cmd;
    RouteSessionState state;
    int32_t length;
    RouteVerdict verdict;
    // Compared only when set; a null here leaves the written line unchecked, even for a silent
    // verdict.
    const char* log;  // expected refusal line, when refused
  };
  using V = RouteVerdict;
  // Lengths come in pairs around a limit: 337 is refused at 132 and dealt with at 133. For 359
  // without a login, 47 bytes gives the text with the length and 48 the plain one, so the length
  // complaint wins when both apply.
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
    const RouteRule* rule = FindRoute(c.cmd);
    ASSERT_NE(rule, nullptr) << c.cmd;
    // Fresh for each case, so text from an earlier refusal cannot satisfy a later comparison.
    std::string line;
    EXPECT_EQ(CheckRoute(*rule, c.state, c.length, &line), c.verdict) << c.cmd << "/" << c.length;
    if (c.log != nullptr) {
      EXPECT_EQ(line, c.log);
    }
  }
}

// Layer 0 admits neither login kind, layer 1 admits users, and layer 2 admits anonymous sessions
// too. A session with no login stays silent at all three.
TEST(RouteTable, ShareLayerFollowsTheSetting) {
  const RouteRule* rule = FindRoute(759);
  std::string line;
  for (int layer : {0, 1, 2}) {
    RouteSessionState user = User(), anon = Anon(0);
    user.share_layer = anon.share_layer = layer;
    EXPECT_EQ(CheckRoute(*rule, user, 0, &line) == RouteVerdict::kDeal, layer >= 1);
    EXPECT_EQ(CheckRoute(*rule, anon, 0, &line) == RouteVerdict::kDeal, layer == 2);
    RouteSessionState none = None();
    none.share_layer = layer;
    EXPECT_EQ(CheckRoute(*rule, none, 0, &line), RouteVerdict::kSilent);
  }
}

}  // namespace
