#include "foundation/text/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs the tests of this file in a zone with daylight saving.
class TimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static std::string Text(int64_t t) {
    char out[kTimeTextSize];
    return FormatTimeText(t, out);
  }
  bool had_tz_ = false;
  std::string saved_tz_;
};

}  // namespace

TEST_F(TimeTextTest, FormatsLocalTime) {
  EXPECT_EQ(Text(0), "1970/01/01 01:00:00");
  EXPECT_EQ(Text(1719835200), "2024/07/01 14:00:00");  // summer: UTC+2
  EXPECT_EQ(Text(1704110400), "2024/01/01 13:00:00");  // winter: UTC+1
  EXPECT_EQ(Text(-1), "1900/01/00 00:00:00");
  EXPECT_EQ(Text(INT64_MIN), "1900/01/00 00:00:00");
  EXPECT_EQ(Text(INT64_MAX), "1900/01/00 00:00:00");
  EXPECT_EQ(Text(253402300800), "1900/01/00 00:00:00");  // year 10000 does not fit
  EXPECT_EQ(Text(253402210800), "9999/12/31 00:00:00");
  tm parts;
  int64_t negative = -5;
  GetLocalTm(&parts, &negative);
  EXPECT_EQ(parts.tm_year, 0);
  EXPECT_EQ(parts.tm_mday, 0);
}

TEST_F(TimeTextTest, RoundTripAcrossDaylightSaving) {
  // Every hour through 2024 except the repeated hour of the autumn change.
  for (int64_t t = 1704067200; t < 1735689600; t += 3600 + 17) {
    std::string text = Text(t);
    int64_t back = ParseTimeText(text.c_str());
    if (back != t) {
      EXPECT_EQ(Text(back), text) << "ambiguous hour only";
      EXPECT_EQ(text.substr(5, 5), "10/27");
    }
  }
  EXPECT_EQ(ParseTimeText("2024/07/01 14:00:00"), 1719835200);
  EXPECT_EQ(ParseTimeText("2024-07-01 14:00:00"), 1719835200);
  EXPECT_EQ(ParseTimeText("2024.7.1 14.0.0"), 1719835200);
  EXPECT_EQ(ParseTimeText("2024/7 1 14:00:00"), 1719835200);  // the fixed first form
}

TEST_F(TimeTextTest, ParseEdgeCases) {
  EXPECT_EQ(ParseTimeText("no digits"), 0);
  EXPECT_EQ(ParseTimeText(""), 0);
  EXPECT_EQ(ParseTimeText(nullptr), 0);
  EXPECT_EQ(ParseTimeText("2024/13/01 00:00:00"), ParseTimeText("2025/01/01 00:00:00"));
  EXPECT_EQ(ParseTimeText("2024/03/05"), 0);  // only three numbers
  // Text that looks like a format string is read as text.
  EXPECT_EQ(ParseTimeText("%n%s%s"), 0);
  EXPECT_EQ(ParseTimeText("%n2024%s03%s05%n07%s08%s09"), ParseTimeText("2024/03/05 07:08:09"));
  // Long digit runs neither overflow nor crash.
  std::string big = std::string(400, '9') + "/1/1 0:0:0";
  ParseTimeText(big.c_str());
  ParseTimeText("-2147483648/-2147483648-2147483648 -5:-5:-5");
}

TEST_F(TimeTextTest, DigitPattern) {
  char pattern[kDigitPatternSize];
  EXPECT_TRUE(MakeDigitPattern("2024-03-05 07:08:09", pattern));
  EXPECT_STREQ(pattern, "%d-%d-%d %d:%d:%d");
  struct Case {
    std::string text;
    bool fits;
    size_t length;
  } cases[] = {
      {std::string(97, 'a') + "1", true, 99},   // "%d" may start at 97
      {std::string(98, 'a') + "1", false, 98},  // but not at 98
      {std::string(99, 'a'), true, 99},
      {std::string(100, 'a'), false, 99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeDigitPattern(c.text.c_str(), pattern), c.fits) << c.text.size();
    EXPECT_EQ(strlen(pattern), c.length) << c.text.size();
  }
}

TEST_F(TimeTextTest, ZoneOffsetInWholeHours) {
  int32_t offset = GetTimeZoneOffset();
  EXPECT_TRUE(offset == 3600 || offset == 7200) << offset;
}
