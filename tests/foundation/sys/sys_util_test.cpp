/*
 * Checks the millisecond clock and the choice of interface language. LanguageIndexFromLocale maps
 * one locale name to a number, and GetUiLanguageIndex picks the name from four environment
 * variables, which the LocaleEnv fixture clears and later restores.
 */
#include "foundation/sys/sys_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/threads/clock.h"

namespace {

TEST(GetMsClock, IsTheMonotonicMillisecondClock) {
  // Reading the clock between two readings of MonotonicMs needs no tolerance, however long the
  // calls take.
  uint64_t before = MonotonicMs();
  uint64_t now = GetMsClock();
  uint64_t after = MonotonicMs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(LanguageIndexFromLocale, MapsLocaleNames) {
  struct Case {
    const char* locale;
    int number;
  } cases[] = {
      {"zh_CN.UTF-8", 1}, {"zh_CN", 1},       {"zh", 1},          {"zh_TW.UTF-8", 2},
      {"zh_HK", 2},       {"zh_SG", 2},       {"en_US.UTF-8", 3}, {"C", 3},
      {"POSIX", 3},       {"C.UTF-8", 3},     {"de_DE.UTF-8", 13}, {"de_AT@euro", 13},
      {"fi_FI", 4},       {"da_DK", 5},       {"he_IL", 6},       {"ko_KR", 7},
      {"ja_JP.eucJP", 8}, {"nl_NL", 9},       {"pt_BR", 10},      {"fr_CA", 11},
      {"es_ES", 12},      {"ru_RU", 14},      {"it_IT", 15},      {"el_GR", 16},
      {"nb_NO", 17},      {"hu_HU", 18},      {"tr_TR", 19},      {"cs_CZ", 20},
      {"sl_SI", 21},      {"pl_PL", 22},      {"sv_SE", 23},      {"bo_CN", 3},
      {"", 3},            {nullptr, 3},
  };
  // Chinese is split by region: TW, HK and SG give 2, while CN or no region gives 1. Unlisted
  // names such as bo_CN fall back to 3, as do empty and null.
  for (const Case& c : cases) {
    EXPECT_EQ(LanguageIndexFromLocale(c.locale), c.number) << (c.locale ? c.locale : "null");
  }
}

class LocaleEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      // Keeps "not set" apart from "set but empty", so TearDown can restore either one.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kNames) {
      if (saved_[name]) setenv(name, saved_[name]->c_str(), 1);
      else unsetenv(name);
    }
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LocaleEnv, FirstSetVariableWins) {
  EXPECT_EQ(GetUiLanguageIndex(), 3);
  // The variables are set from the weakest to the strongest, so each new one must override those
  // before it.
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(GetUiLanguageIndex(), 13);
  setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
  EXPECT_EQ(GetUiLanguageIndex(), 11);
  setenv("LC_ALL", "zh_TW.UTF-8", 1);
  EXPECT_EQ(GetUiLanguageIndex(), 2);
  setenv("LANGUAGE", "zh_CN:en_US", 1);
  EXPECT_EQ(GetUiLanguageIndex(), 1);
  // LC_ALL still holds zh_TW, so the answer goes back to 2.
  setenv("LANGUAGE", "", 1);  // empty counts as not set
  EXPECT_EQ(GetUiLanguageIndex(), 2);
}

}  // namespace
