/*
 * Checks the two escaping forms for log text. Both turn control bytes into \xNN, so a value cannot
 * start a new line; the field form also escapes brackets and backslashes.
 */
#include "foundation/text/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LogText, OneRuleForFieldsAndLines) {
  struct Case {
    std::string in;
    std::string field;  // LogSafeText
    std::string line;   // LogSafeLine
  } cases[] = {
      {"bob", "bob", "bob"},
      {"用户", "用户", "用户"},
      {"a\nb", "a\\x0Ab", "a\\x0Ab"},
      {"a\r\n[2026/01/01 00:00:00]  x", "a\\x0D\\x0A\\x5B2026/01/01 00:00:00\\x5D  x",
       "a\\x0D\\x0A[2026/01/01 00:00:00]  x"},
      {"] ok[", "\\x5D ok\\x5B", "] ok["},
      {"back\\slash", "back\\x5Cslash", "back\\slash"},
      {std::string("nul\0tab\tdel\x7F", 12), "nul\\x00tab\\x09del\\x7F", "nul\\x00tab\\x09del\\x7F"},
  };
  // The last case gives its length, 12, because a plain literal would end at the inner zero byte.
  for (const Case& c : cases) {
    EXPECT_EQ(LogSafeText(c.in), c.field) << c.in;
    EXPECT_EQ(LogSafeLine(c.in), c.line) << c.in;
  }
}

TEST(LogText, FieldsAreCut) {
  EXPECT_EQ(LogSafeText(std::string(40, 'z'), 31), std::string(31, 'z'));
  // Without a limit argument the cut is at kLogTextMaxLen.
  EXPECT_EQ(LogSafeText(std::string(5000, 'z')).size(), kLogTextMaxLen);
  // The cut counts the text's own bytes, before escaping.
  EXPECT_EQ(LogSafeText(std::string(4, '['), 2), "\\x5B\\x5B");
}

}  // namespace
