/*
 * Builds JSON text piece by piece in a std::string and compares it byte for byte. The member
 * writers append to the end and take the text that follows the value as their last argument,
 * except JsonPutIp, which supplies its own name and comma. One test parses a whole document to
 * show that the pieces fit together.
 */
#include "foundation/codec/json_fragments.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

TEST(JsonFragmentsTest, Members) {
  std::string out = "{";
  // The result counts only the appended bytes, not the brace already there: 7 + 1 + 4 + 1 = 13.
  EXPECT_EQ(JsonPutInt64Text(out, "ObjID", -5, ","), 13);
  EXPECT_EQ(out, "{\"ObjID\":\"-5\",");
  out.clear();
  EXPECT_EQ(JsonPutIp(out, 0x7F000001), 17);
  EXPECT_EQ(out, "\"IP\":\"127.0.0.1\",");
  out.clear();
  JsonPutInt(out, "n", INT64_MIN, "}");
  EXPECT_EQ(out, "\"n\":-9223372036854775808}");
  out.clear();
  JsonPutRaw(out, "a", "[1,2]", "");
  EXPECT_EQ(out, "\"a\":[1,2]");
}

TEST(JsonFragmentsTest, DoublesIgnoreLocaleAndNonFinite) {
  const char* saved = setlocale(LC_NUMERIC, nullptr);
  // The copy is needed because a later setlocale call may overwrite the string it returned.
  std::string saved_locale = saved != nullptr ? saved : "C";
  setlocale(LC_NUMERIC, "de_DE.UTF-8");
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {31.5, "\"d\":31.50000000,"},
      {std::nan(""), "\"d\":0.00000000,"},
      {std::numeric_limits<double>::infinity(), "\"d\":0.00000000,"},
      {-std::numeric_limits<double>::infinity(), "\"d\":0.00000000,"},
      {-0.123456789, "\"d\":-0.12345679,"},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonPutDouble(out, "d", c.value, ",");
    EXPECT_EQ(out, c.text);
  }
  std::string big;
  JsonPutDouble(big, "d", std::numeric_limits<double>::max(), "");
  // 4 for the quoted name and colon, 309 integer digits, then the point and 8 decimals.
  EXPECT_EQ(big.size(), 4u + 309 + 9);
  setlocale(LC_NUMERIC, saved_locale.c_str());
}

TEST(JsonFragmentsTest, StringsAreEscapedAndValidUtf8) {
  std::string out;
  JsonPutString(out, "s", "a\"b\\c\n\x01\t", "");
  EXPECT_EQ(out, "\"s\":\"a\\\"b\\\\c\\n\\u0001\\t\"");
  out.clear();
  // Well-formed UTF-8 is kept, each stray byte becomes U+FFFD.
  JsonPutString(out, "s", "\xE4\xB8\xAD|\xFF|\xC0\xAF|\xED\xA0\x80|\xE4\xB8", "");
  // C0 AF is an overlong form, ED A0 80 a surrogate and E4 B8 a cut sequence, so they give 2, 3
  // and 2 marks.
  EXPECT_EQ(out, "\"s\":\"\xE4\xB8\xAD|\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|"
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // What the writers build parses as JSON.
  std::string doc = "{";
  JsonPutString(doc, "name", "q\"\x02\xFE", ",");
  JsonPutDouble(doc, "x", NAN, ",");
  JsonPutTime(doc, "t", 0, ",");
  JsonPutIp(doc, 0x0A000001);
  JsonPutInt64Text(doc, "id", 42, "}");
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  ASSERT_TRUE(reader->parse(doc.data(), doc.data() + doc.size(), &root, &errors)) << doc << errors;
  EXPECT_EQ(root["name"].asString(), "q\"\x02\xEF\xBF\xBD");
  EXPECT_EQ(root["IP"].asString(), "10.0.0.1");
  EXPECT_EQ(root["id"].asString(), "42");
}

TEST(JsonFragmentsTest, TimeMember) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::string out;
  // Read as signed, the value would be -1 and print a time in 1969.
  JsonPutTime(out, "tm", 0xFFFFFFFFu, "");  // widened without sign
  EXPECT_EQ(out, "\"tm\":\"2106/02/07 06:28:15\"");
  unsetenv("TZ");
  tzset();
}

TEST(JsonFragmentsTest, IndentAndAppend) {
  std::string out = "x";
  // A line break and 4 spaces per level: 2 + 8 = 10. Level 0 adds nothing, not even the break.
  EXPECT_EQ(JsonIndent(out, 2), 10);
  EXPECT_EQ(out, "x\r\n        ");
  EXPECT_EQ(JsonIndent(out, 0), 0);
  EXPECT_EQ(out.size(), 11u);

  std::string list = "[";
  // JsonAppendItem returns the list's whole new length, unlike StrAppend, which returns what it
  // added.
  EXPECT_EQ(JsonAppendItem(list, "1", 0), 2);
  EXPECT_EQ(JsonAppendItem(list, "2", 1), 4);
  EXPECT_EQ(StrAppend(list, "]"), 1);
  EXPECT_EQ(list, "[1,2]");
}
