/*
 * Checks the helpers for reading JSON leniently: ParseJsonText builds the tree, JsonMember and
 * JsonElement step into it, and JsonKindOf and the getters interpret what they find. A wrong kind
 * or a missing member yields null, 0 or empty text, so lookups can be chained without checks
 * between them.
 */
#include "objects/json/json_values.h"

#include <gtest/gtest.h>

#include <string>

namespace {
Json::Value Parse(const std::string& text) {
  Json::Value root;
  EXPECT_TRUE(ParseJsonText(text, &root)) << text;
  return root;
}
}  // namespace

TEST(JsonValues, KindsFollowTheNumbersValue) {
  const Json::Value v = Parse(
      R"({"a":31,"b":3000000000,"c":-3000000000,"d":18446744073709551615,"e":2.5,"f":"x","g":true,)"
      R"("h":[],"i":{},"j":null,"k":-2147483648,"l":2147483647})");
  EXPECT_EQ(JsonKindOf(JsonMember(v, "a")), JsonKind::kInt);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "b")), JsonKind::kInt64);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "c")), JsonKind::kInt64);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "d")), JsonKind::kUInt64);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "e")), JsonKind::kReal);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "f")), JsonKind::kText);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "g")), JsonKind::kBool);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "h")), JsonKind::kArray);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "i")), JsonKind::kObject);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "j")), JsonKind::kNull);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "missing")), JsonKind::kNull);
  // -2147483648 would fit 32 bits but counts as kInt64, while 2147483647 is still kInt: the lower
  // end of the kInt range is exclusive.
  EXPECT_EQ(JsonKindOf(JsonMember(v, "k")), JsonKind::kInt64);
  EXPECT_EQ(JsonKindOf(JsonMember(v, "l")), JsonKind::kInt);
  // Looking into values of other kinds gives null, never an exception.
  EXPECT_TRUE(JsonMember(JsonMember(v, "a"), "x").isNull());
  EXPECT_TRUE(JsonElement(JsonMember(v, "i"), 0).isNull());
  EXPECT_TRUE(JsonElement(JsonMember(v, "h"), 5).isNull());
  EXPECT_EQ(JsonSize(JsonMember(v, "f")), 0u);
}

TEST(JsonValues, TolerantGetters) {
  const Json::Value v = Parse(
      R"({"t":" -12a","r":3.9,"s":"2.5e1x","b":true,"n":null,"big":3000000000,"u":18446744073709551615,)"
      R"("o":{},"a":[1],"i":7})");
  struct Case {
    const char* name;
    int64_t as_int;
    double as_double;
    const char* as_text;
  };
  const Case cases[] = {
      {"t", -12, -12, " -12a"}, {"r", 0, 3.9, ""},          {"s", 2, 25, "2.5e1x"}, {"b", 0, 1, ""},
      {"n", 0, 0, ""},          {"big", 3000000000, 3e9, ""}, {"u", 0, 0, ""},        {"o", 0, 0, ""},
      {"a", 0, 0, ""},          {"i", 7, 7, ""},             {"missing", 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Text is read up to the first character that does not fit: "2.5e1x" is 2 as an integer and 25
    // as a double. Numbers are not bent to fit: 3.9 gives 0 as an integer, not 3, and the unsigned
    // 64-bit value gives 0 from both getters.
    const Json::Value& m = JsonMember(v, c.name);
    EXPECT_EQ(JsonGetInt(m), c.as_int) << c.name;
    EXPECT_EQ(JsonGetDouble(m), c.as_double) << c.name;
    EXPECT_STREQ(JsonGetStr(m), c.as_text) << c.name;
  }
}

TEST(JsonValues, ParseRefusesBadTextAndDeepNesting) {
  Json::Value root;
  EXPECT_FALSE(ParseJsonText("{\"a\":", &root));
  EXPECT_TRUE(root.isNull());
  EXPECT_FALSE(ParseJsonText(std::string(100000, '['), &root));
  // These brackets balance, so depth alone is the reason for the refusal; 100 levels still pass.
  EXPECT_FALSE(ParseJsonText(std::string(300, '[') + std::string(300, ']'), &root));
  EXPECT_TRUE(ParseJsonText(std::string(100, '[') + std::string(100, ']'), &root));
}
