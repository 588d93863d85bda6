#include "foundation/text/text_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(ScanTemplateTest, SplitsFieldsOnLiterals) {
  char a[1001], b[1001], c[1001], d[1001];
  ASSERT_EQ(ScanTemplate("12|ab|7|x", "%s|%s|%s|%s", a, b, c, d), 1);
  EXPECT_STREQ(a, "12");
  EXPECT_STREQ(b, "ab");
  EXPECT_STREQ(c, "7");
  EXPECT_STREQ(d, "x");
  EXPECT_EQ(ScanTemplate("a|b", "%s|%s|%s|%s", a, b, c, d), 0);
}

TEST(ScanTemplateTest, QuotedIntegerAttribute) {
  struct Case {
    const char* text;
    int result;
    int32_t stored;  // 99 means untouched
  } cases[] = {
      {"t='15' i='2'", 1, 15}, {"t=15", 0, 99},  {"t='1x5'", 0, 99}, {"t='-3'", 1, -3},
      {"t=''", 1, 99},         {"t='1-2'", 0, 99}, {"x t='4'", 0, 99},
      // Long digit runs saturate instead of overflowing.
      {"t='99999999999999999999999'", 1, 2147483647},
      {"t='-99999999999999999999999'", 1, -2147483647 - 1},
  };
  for (const Case& c : cases) {
    int32_t v = 99;
    EXPECT_EQ(ScanTemplate(c.text, "t='%d'", &v), c.result) << c.text;
    EXPECT_EQ(v, c.stored) << c.text;
  }
}

TEST(ScanTemplateTest, WhiteSpaceInLiteralNeedsOneOrMore) {
  size_t len = 0;
  const char* text = "xa   by";
  EXPECT_EQ(ScanMatchLiteral(text, "a b", &len), text + 1);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(ScanMatchLiteral("ab", "a b", &len), nullptr);
  EXPECT_EQ(ScanTemplate("a   b", "a b"), 1);
  EXPECT_EQ(ScanTemplate("ab", "a b"), 0);
  // A literal of white space only matches the first run of white space.
  const char* spaced = "ab \t c";
  EXPECT_EQ(ScanMatchLiteral(spaced, " ", &len), spaced + 2);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(ScanMatchLiteral("abc", " ", &len), nullptr);
  // An empty literal matches at the start.
  EXPECT_STREQ(ScanMatchLiteral("abc", "", &len), "abc");
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(ScanMatchLiteral("", "a", &len), nullptr);
  // A first literal of white space only must find its white space at the start.
  int32_t v = 0;
  EXPECT_EQ(ScanTemplate(" 5 6", " %d %d", nullptr, &v), 1);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(ScanTemplate("5 6", " %d %d", nullptr, &v), 0);
  // A literal that begins with white space needs none in the text.
  EXPECT_EQ(ScanTemplate("5x6", "%d x%d", nullptr, &v), 1);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(ScanTemplate("5 x7", "%d x%d", nullptr, &v), 1);
  EXPECT_EQ(v, 7);
}

TEST(ScanTemplateTest, FieldLetters) {
  uint32_t ip = 0;
  EXPECT_EQ(ScanTemplate("ip=10.0.0.1", "ip=%I", &ip), 1);
  EXPECT_EQ(ip, 0x0A000001u);
  for (const char* bad : {"ip=300.1.1.1", "ip=1.2.3", "ip=1.2.3.x", "ip=-1.2.3.4"}) {
    ip = 7;
    EXPECT_EQ(ScanTemplate(bad, "ip=%I", &ip), 0) << bad;
    EXPECT_EQ(ip, 7u) << bad;
  }
  uint32_t u = 0;
  EXPECT_EQ(ScanTemplate("n=4294967295", "n=%u", &u), 1);
  EXPECT_EQ(u, 4294967295u);
  EXPECT_EQ(ScanTemplate("n=-1", "n=%u", &u), 0);
  float f = 0;
  double F = 0;
  EXPECT_EQ(ScanTemplate("1.5;-2.25", "%f;%F", &f, &F), 1);
  EXPECT_FLOAT_EQ(f, 1.5f);
  EXPECT_DOUBLE_EQ(F, -2.25);
  EXPECT_EQ(ScanTemplate("x=1.2.3", "x=%F", &F), 0);
  // An unknown letter gives 0 and takes no pointer.
  EXPECT_EQ(ScanTemplate("a=1", "a=%q"), 0);
  // A text field longer than 1000 characters is cut to 1000.
  std::string longer(1500, 'z');
  char out[1001];
  EXPECT_EQ(ScanTemplate(longer.c_str(), "%s", out), 1);
  EXPECT_EQ(strlen(out), 1000u);
  // A failed middle field stores nothing but does not change the result.
  int32_t first = 5, second = 0;
  EXPECT_EQ(ScanTemplate("x,7", "%d,%d", &first, &second), 1);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 7);
}

TEST(ScanTemplateTest, MismatchedDestinationFailsTheField) {
  double d = 0;
  EXPECT_EQ(ScanTemplate("5", "%d", &d), 0);
  EXPECT_EQ(d, 0);
  // Fewer destinations than fields: the rest are only checked.
  EXPECT_EQ(ScanTemplate("1 2", "%d %d"), 1);
}

TEST(MsgItemTest, ParsesAttributes) {
  TxtMsgItem item;
  ASSERT_TRUE(ParseMsgItemAttrs("t='7' s='hello' sec='30'", &item));
  EXPECT_EQ(item.t, 7);
  EXPECT_EQ(item.sec, 30);
  EXPECT_STREQ(item.s, "hello");
  EXPECT_EQ(item.i, 0);
  EXPECT_EQ(item.w, 0);
  EXPECT_EQ(item.h, 0);
  EXPECT_EQ(item.m, 0);
  EXPECT_STREQ(item.s2, "");

  memset(&item, 0x55, sizeof item);
  EXPECT_FALSE(ParseMsgItemAttrs("nothing here", &item));
  TxtMsgItem zero{};
  EXPECT_EQ(memcmp(&item, &zero, sizeof item), 0);
  EXPECT_FALSE(ParseMsgItemAttrs(nullptr, &item));
}

TEST(MsgItemTest, TextValueIsCutTo255) {
  std::string text = "s2='" + std::string(600, 'q') + "'";
  char out[256];
  ASSERT_TRUE(ParseMsgItemStr(text.c_str(), "s2=", out));
  EXPECT_EQ(strlen(out), 255u);
  EXPECT_FALSE(ParseMsgItemStr("s2=nope", "s2=", out));
  EXPECT_STREQ(out, "");
}
