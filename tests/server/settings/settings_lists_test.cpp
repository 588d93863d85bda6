/*
 * Checks the allow-list texts in both directions: parsing text into items and formatting items
 * back into text. Entries end with ";" and their fields are split by "|", so the cases centre on
 * what happens to entries that break this form, match too much or do not fit. The round-trip tests
 * feed a formatter's output to the matching parser, which ties the two to one format.
 */
#include "server/settings/settings_lists.h"

#include <gtest/gtest.h>

TEST(ParseDottedIp, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ip;
  } cases[] = {
      {"127.0.0.1", true, 0x7f000001}, {"0.0.0.0", true, 0},       {"255.255.255.255", true, 0xffffffff},
      {"10.1.2.300", false, 0},        {"1.2.3", false, 0},        {"1.2.3.4.5", false, 0},
      {"a.b.c.d", false, 0},           {"1..2.3", false, 0},       {"0001.2.3.4", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t ip = 12345;
    EXPECT_EQ(ParseDottedIp(c.text, &ip), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ip, c.ip) << c.text;
    }
  }
}

TEST(RemoteAllowList, KeepsFirst32ValidEntries) {
  std::string text;
  // Entry i gets the address 10.0.0.(i+1), so entry 0 is 0x0a000001. Forty entries are eight more
  // than the array takes, and the surplus must be left out without a write past its end.
  for (int i = 0; i < 40; ++i) text += "pc" + std::to_string(i) + "|10.0.0." + std::to_string(i + 1) + "|" + MachineCodeText(0) + ";";
  RemoteAllowItem items[RemoteAccessSetting::kMaxItems];
  ASSERT_EQ(ParseRemoteAllowText(text, items), 32);
  EXPECT_STREQ(items[0].name, "pc0");
  EXPECT_EQ(items[0].ip, 0x0a000001u);
  EXPECT_STREQ(items[31].name, "pc31");
}

TEST(RemoteAllowList, DropsWildcardsBadOctetsAndMalformedEntries) {
  int64_t code = 0x123456789abcdef;
  std::string text = "any|0.0.0.0|" + MachineCodeText(0) + ";" +   // matches everything: dropped
                     "bad|10.1.2.300|" + MachineCodeText(0) + ";" +  // octet over 255: dropped, never 0
                     "nobar;" + "one|1.2.3.4;" +                    // fewer than two bars
                     "a-very-long-name-that-goes-past-thirty-one|0.0.0.0|" + MachineCodeText(code) +
                     "\nrest ignored";
  RemoteAllowItem items[RemoteAccessSetting::kMaxItems];
  ASSERT_EQ(ParseRemoteAllowText(text, items), 1);
  EXPECT_EQ(items[0].machine_code, code);
  EXPECT_EQ(items[0].ip, 0u);
  EXPECT_EQ(std::string(items[0].name).size(), 31u);
}

TEST(RemoteAllowList, RoundTrip) {
  // One item has just an address and the other just a machine code, so each must survive the round
  // trip with its other field zero.
  RemoteAllowItem items[2] = {};
  CopyField(items[0].name, "office");
  items[0].ip = 0xc0a80102;
  CopyField(items[1].name, "home");
  items[1].machine_code = 77;
  RemoteAllowItem back[RemoteAccessSetting::kMaxItems];
  ASSERT_EQ(ParseRemoteAllowText(FormatRemoteAllowText(items, 2), back), 2);
  EXPECT_EQ(back[0].ip, 0xc0a80102u);
  EXPECT_STREQ(back[1].name, "home");
  EXPECT_EQ(back[1].machine_code, 77);
}

TEST(MacAllowList, NamesLoseSeparatorsAndZeroCodesDrop) {
  MacAllowItem items[2] = {};
  items[0].machine_code = 5;
  // A separator left in the name would split the entry when it is read back, so formatting removes
  // both kinds: "a;b|c" becomes "abc".
  CopyField(items[0].name, "a;b|c");
  items[1].machine_code = 0;
  CopyField(items[1].name, "zero");
  std::string text = FormatMacAllowText(items, 2);
  EXPECT_EQ(text.substr(0, 4), "abc|");
  auto back = ParseMacAllowText(text);
  // The item with code 0 is gone after the round trip; the test does not fix whether the formatter
  // or the parser drops it.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_STREQ(back[0].name, "abc");
  EXPECT_EQ(back[0].machine_code, 5);
}

TEST(ModelAllowList, Table) {
  // Fields in the text run kind, id, encipher, name. An id may be hexadecimal with either case of
  // prefix (0x1F is 31), and a decimal one ends at its first non-digit, so "123abc" gives 123.
  // Kind 2 and id 0 each drop the entry.
  struct Case {
    const char* text;
    size_t count;
    int64_t id;
    int kind;
    int encipher;
    const char* name;
  } cases[] = {
      {"0|0x1F|1|a;", 1, 31, 0, 1, "a"},
      {"0|0X1f|0|b;", 1, 31, 0, 0, "b"},
      {"0|123abc|0|c;", 1, 123, 0, 0, "c"},
      {"2|5|0|d;", 0, 0, 0, 0, ""},
      {"0|0|0|zero;", 0, 0, 0, 0, ""},
      {"0|99999999999999999999999999|0|long;", 1, 0, 0, 0, "long"},  // wraps, never traps
  };
  for (const auto& c : cases) {
    auto items = ParseModelAllowList(c.text);
    ASSERT_EQ(items.size(), c.count) << c.text;
    if (c.count == 0) continue;
    // An expected id of 0 means "not compared": the overlong number has to yield an entry, but its
    // wrapped value is left open.
    if (c.id != 0) {
      EXPECT_EQ(items[0].id, c.id) << c.text;
    }
    EXPECT_EQ(items[0].kind, c.kind) << c.text;
    EXPECT_EQ(items[0].encipher, c.encipher) << c.text;
    EXPECT_STREQ(items[0].name, c.name) << c.text;
  }
}

TEST(ModelAllowList, MachineKindRoundTripAndLongEntrySkipped) {
  ModelAllowItem items[2] = {};
  items[0].id = 0x0123456789abcdef;
  items[0].kind = 1;
  items[0].encipher = 1;
  CopyField(items[0].name, "station");
  items[1].id = 42;
  CopyField(items[1].name, "user");
  // The entry with the 300-character name is skipped whole, unlike the remote list's long name,
  // which is cut. It stands last, so the two entries before it must be unaffected.
  std::string text = FormatModelAllowText(items, 2) + "0|7|0|" + std::string(300, 'n') + ";";
  auto back = ParseModelAllowList(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].id, 0x0123456789abcdef);
  EXPECT_EQ(back[0].kind, 1);
  EXPECT_EQ(back[1].id, 42);
  EXPECT_STREQ(back[1].name, "user");
}
