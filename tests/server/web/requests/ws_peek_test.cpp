// The look at a message before it is parsed: its top-level "cmdid" and a
// bound of its values, whatever strings and nesting hold.
#include <gtest/gtest.h>

#include "server/web/requests/ws_request.h"

namespace {

TEST(WsPeekTest, TopLevelCmdidAndValueBound) {
  struct Case {
    const char* text;
    int cmdid;
    size_t values;
  } cases[] = {
      {R"({"cmdid":10011,"ret":0,"token":""})", 10011, 4},
      {R"({ "cmdid" : -5 })", -5, 2},
      {R"({"msg":{"cmdid":7},"cmdid":10074})", 10074, 4},           // a nested one is not it
      {R"({"token":"\"cmdid\":9","cmdid":3})", 3, 3},               // nor one inside a text
      {R"({"cmdid":"10011"})", 0, 2},                                // a text is no number
      {R"({"cmdid":99999999999})", 0, 2},                            // nor is one past 32 bits
      {R"({"cmdid":10074,"msg":{"Object":[[],[],[]]}})", 10074, 10},  // a bound: each container and element, and one
      {R"([1,2,3])", 0, 4},
      {R"({"a":"[[[,,,]]]"})", 0, 2},
      {"{\"cmdid\":1,\"t\":\"unterminated", 1, 3},
  };
  for (const Case& c : cases) {
    const WsMessagePeek peek = PeekWsMessage(c.text);
    EXPECT_EQ(peek.cmdid, c.cmdid) << c.text;
    EXPECT_EQ(peek.values, c.values) << c.text;
  }
}

}  // namespace
