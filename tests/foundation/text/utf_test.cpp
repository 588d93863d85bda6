#include "foundation/text/utf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/sys/dm_alloc.h"

namespace {

struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u16string expected;
};

TEST(Utf8ToWide, DecodesTable) {
  const DecodeCase cases[] = {
      {"ascii", "abc", u"abc"},
      {"two and three bytes", "\xC3\xA9\xE4\xB8\xAD", u"\u00E9\u4E2D"},
      {"four-byte character dropped", "a\xF0\x9F\x98\x80" "b", u"ab"},
      {"lone continuation stops", "ab\x80" "cd", u"ab"},
      {"third byte continuation after two chars", "ab\x80", u"ab"},
      {"cut two-byte sequence", "ab\xC3", u"ab"},
      {"cut three-byte sequence", "a\xE4\xB8", u"a"},
      {"bad following byte", "a\xE4\x41\x80z", u"a"},
      {"0xFE stops", "x\xFEy", u"x"},
      {"0xFF stops", "x\xFFy", u"x"},
      {"surrogate unit carried", "\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},
      {"five-byte lead skipped unchecked", "a\xF8\x01\x02\x03\x04" "b", u"ab"},
      {"skip past end stops", "a\xF0\x9F", u"a"},
      {"empty", "", u""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t count = -1;
    char16_t* out = Utf8ToWide(c.utf8.c_str(), nullptr, &count);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(count)), c.expected);
    EXPECT_EQ(out[count], 0);
    DmFree(out);

    std::vector<char16_t> buf(c.utf8.size() + 1, u'#');
    EXPECT_EQ(Utf8ToWide(c.utf8.c_str(), buf.data(), &count), buf.data());
    EXPECT_EQ(std::u16string(buf.data()), c.expected);
    EXPECT_EQ(Utf8ToCString(c.utf8.c_str()), c.expected);
  }
}

TEST(Utf8ToWideBuf, NeedsRoomForTerminatorAndLeavesOutUntouchedOnFailure) {
  char16_t out[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(Utf8ToWideBuf("abc", out, 3), -1);
  EXPECT_EQ(out[0], u'x');
  EXPECT_EQ(Utf8ToWideBuf("abc", out, 4), 3);
  EXPECT_EQ(std::u16string(out), u"abc");
  EXPECT_EQ(Utf8ToWideBuf(nullptr, out, 4), -1);
  EXPECT_EQ(Utf8ToWideBuf("a", nullptr, 4), -1);
  EXPECT_EQ(Utf8ToCString(nullptr), u"");
}

struct EncodeCase {
  const char* name;
  std::u16string wide;
  int capacity;
  std::string expected;
};

TEST(WideToUtf8, EncodesTable) {
  const EncodeCase cases[] = {
      {"three bytes fit in 4", u"\u4E2D", 4, "\xE4\xB8\xAD"},
      {"three bytes do not fit in 3", u"\u4E2D", 3, ""},
      {"two bytes fit in 3", u"\u00E9", 3, "\xC3\xA9"},
      {"two bytes do not fit in 2", u"\u00E9", 2, ""},
      {"unit that does not fit ends", u"ab\u4E2Dcd", 5, "ab"},
      {"ascii cut at capacity", u"abcdef", 4, "abc"},
      {"capacity 1 gives empty", u"abc", 1, ""},
      {"lone surrogate as three bytes", std::u16string(1, char16_t(0xDC00)), 8, "\xED\xB0\x80"},
      {"pair written unit by unit", u"\U0001F600", 8, "\xED\xA0\xBD\xED\xB8\x80"},
      {"0x7FF is two bytes", std::u16string(1, char16_t(0x7FF)), 8, "\xDF\xBF"},
      {"0x800 is three bytes", std::u16string(1, char16_t(0x800)), 8, "\xE0\xA0\x80"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out(static_cast<size_t>(c.capacity) + 4, '#');
    int n = WideToUtf8(c.wide.c_str(), out.data(), c.capacity);
    EXPECT_EQ(n, static_cast<int>(c.expected.size()));
    EXPECT_EQ(std::string(out.data()), c.expected);
    EXPECT_EQ(out[static_cast<size_t>(c.capacity)], '#');  // nothing written past the capacity
  }
  char untouched = '#';
  EXPECT_EQ(WideToUtf8(u"a", &untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
}

TEST(WideToUtf8, RoundTripsTheBasicPlane) {
  std::u16string all;
  for (char32_t u = 1; u < 0x10000; u += 7) {
    if (u < 0xD800 || u > 0xDFFF) all.push_back(static_cast<char16_t>(u));
  }
  std::vector<char> utf8(all.size() * 3 + 1);
  int n = WideToUtf8(all.c_str(), utf8.data(), static_cast<int>(utf8.size()));
  ASSERT_GT(n, 0);
  EXPECT_EQ(Utf8ToCString(utf8.data()), all);
  EXPECT_EQ(CutInvalidUtf8(utf8.data()), n);
}

TEST(CutInvalidUtf8, CutsAtFirstMalformedSequence) {
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {"abc", "abc"},
      {"ab\xC3", "ab"},
      {"ab\xC3\xA9", "ab\xC3\xA9"},
      {"a\x80z", "a"},
      {"a\xE4\xB8z", "a"},
      {"a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
      {"a\xFE", "a"},
      {"\xFF", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buf(c.text.begin(), c.text.end());
    buf.push_back(0);
    EXPECT_EQ(CutInvalidUtf8(buf.data()), static_cast<int>(c.kept.size())) << c.text;
    EXPECT_EQ(std::string(buf.data()), c.kept);
  }
}

TEST(Utf16UnitCount, AcceptsOnlyWellFormedText) {
  EXPECT_EQ(Utf16UnitCount("abc"), 3);
  EXPECT_EQ(Utf16UnitCount("\xE4\xB8\xAD\xF0\x9F\x98\x80"), 3);
  EXPECT_EQ(Utf16UnitCount(""), 0);
  EXPECT_EQ(Utf16UnitCount(nullptr), -1);
  EXPECT_EQ(Utf16UnitCount("\xC0\xAF"), -1);          // overlong '/'
  EXPECT_EQ(Utf16UnitCount("\xE0\x80\xAF"), -1);      // overlong '/'
  EXPECT_EQ(Utf16UnitCount("\xED\xA0\x80"), -1);      // surrogate
  EXPECT_EQ(Utf16UnitCount("\xF4\x90\x80\x80"), -1);  // above U+10FFFF
  EXPECT_EQ(Utf16UnitCount("a\xC3"), -1);
}

TEST(StrReplaceAll, ReplacesInPlace) {
  char text[64] = "aaa";
  StrReplaceAll(text, "a", "aa", 0);
  EXPECT_STREQ(text, "aaaaaa");

  strcpy(text, "one two one two one");
  StrReplaceAll(text, "one", "1", 2);
  EXPECT_STREQ(text, "1 two 1 two one");

  strcpy(text, "abc");
  StrReplaceAll(text, "", "x", 0);
  EXPECT_STREQ(text, "abc");
  StrReplaceAll(text, "b", "", 0);
  EXPECT_STREQ(text, "ac");
  StrReplaceAll(nullptr, "a", "b", 0);
}

TEST(StrReplaceAll, BoundedStopsBeforeOverflow) {
  char text[8] = "aaa";
  EXPECT_EQ(StrReplaceAllBounded(text, sizeof text, "a", "aa", 0), 3);
  EXPECT_STREQ(text, "aaaaaa");
  strcpy(text, "aaaa");
  EXPECT_EQ(StrReplaceAllBounded(text, sizeof text, "a", "aa", 0), 3);
  EXPECT_STREQ(text, "aaaaaaa");
}

}  // namespace
