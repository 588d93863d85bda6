// The rights lookup of shared-library rows (text form) and favourite folders
// (plain entries): which entry answers for a user, its group chain and
// everyone; what administrators get; and that a damaged list (cut, foreign
// characters, counts that do not fit) gives nothing to anyone but the service
// administrator, without reading past what it was given.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "database/commands/share_lib/rights.h"
#include "foundation/codec/base64.h"
#include "foundation/codec/bytes.h"

namespace {

struct Entry {
  int64_t subject;
  int32_t rights;
};

std::vector<uint8_t> Entries(std::initializer_list<Entry> list) {
  std::vector<uint8_t> out;
  for (const Entry& e : list) {
    const size_t at = out.size();
    out.resize(at + kRightEntrySize, 0);
    StoreI64(out.data() + at, e.subject);
    StoreI32(out.data() + at + 8, e.rights);
  }
  return out;
}

std::string Text(const std::vector<uint8_t>& entries) {
  std::string text;
  Base64EncodeWith(entries.data(), static_cast<int>(entries.size()), text, kBase64Program);
  return text;
}

// User 10001 in group 6, below group 5 (the chain ends at the 0).
RightsSubject Alice() { return {10001, {6, 5, 0, 77}}; }
RightsSubject Carol() { return {10003, {7}}; }
RightsSubject NoGroup() { return {10004, {}}; }
RightsSubject AreaAdmin() { return {9001, {}}; }
RightsSubject ServiceAdmin() { return {9999, {}}; }

struct LookupCase {
  const char* what;
  std::vector<uint8_t> list;
  RightsSubject who;
  int32_t rights;
};

// Every case holds for both stored forms: the same entries as text and as bytes.
std::vector<LookupCase> LookupCases() {
  return {
      {"an empty list restricts nothing", {}, Alice(), kRightsAll},
      {"an entry for another user gives nothing", Entries({{10002, 0x23}}), Alice(), 0},
      {"the user's own entry", Entries({{10002, 0x23}, {10001, 0x21}}), Alice(), 0x21},
      {"the user's own group", Entries({{6, 0x03}}), Alice(), 0x03},
      {"a group further up the chain", Entries({{5, 0x01}}), Alice(), 0x01},
      {"a chain id after the end is never compared", Entries({{77, 0x03}}), Alice(), 0},
      {"a user without a group matches no group", Entries({{6, 0x03}}), NoGroup(), 0},
      {"everyone", Entries({{0, 0x17}}), Carol(), 0x17},
      {"everyone before the user's own entry wins", Entries({{0, 0x01}, {10001, 0xff}}), Alice(), 0x01},
      {"the user's entry before everyone wins", Entries({{10001, 0xff}, {0, 0x01}}), Alice(), 0xff},
      {"the group's entry before the user's wins", Entries({{5, 0x03}, {10001, 0xff}}), Alice(), 0x03},
      {"an entry of no rights still answers", Entries({{10001, 0}, {0, 0xff}}), Alice(), 0},
      {"rights bits the server does not test come back unchanged", Entries({{10001, 0x00ffffff}}), Alice(),
       0x00ffffff},
      {"a subject above 32 bits is not a group id cut short", Entries({{(int64_t{1} << 32) + 6, 0x03}}), Alice(), 0},
      {"a negative subject matches no chain id", Entries({{-6, 0x03}}), Alice(), 0},
      {"an area administrator gets everything", Entries({{10001, 0x03}}), AreaAdmin(), kRightsAll},
      {"an administrator named with no rights still gets everything", Entries({{9001, 0}}), AreaAdmin(),
       kRightsAll},
      {"the service administrator gets everything", Entries({{0, 0}}), ServiceAdmin(), kRightsAll},
  };
}

TEST(RightsLookup, TextAndEntryFormsAnswerAlike) {
  for (const LookupCase& c : LookupCases()) {
    const int32_t count = static_cast<int32_t>(c.list.size() / kRightEntrySize);
    EXPECT_EQ(GetRightFromText(Text(c.list), count, c.who), c.rights) << c.what;
    EXPECT_EQ(GetRightFromList(c.list, c.who), c.rights) << c.what;
  }
}

TEST(RightsLookup, AFullChainOfTenGroupsIsReadToItsLastId) {
  const RightsSubject who{10001, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}};
  EXPECT_EQ(GetRightFromList(Entries({{20, 0x03}}), who), 0x03);
  EXPECT_EQ(GetRightFromList(Entries({{21, 0x03}}), who), 0);
  // A negative id ends the chain like 0 does.
  const RightsSubject cut{10001, {11, -1, 13}};
  EXPECT_EQ(GetRightFromList(Entries({{13, 0x03}}), cut), 0);
  EXPECT_EQ(GetRightFromList(Entries({{11, 0x03}}), cut), 0x03);
}

// A damaged text list: whatever the text and the count say, the lookup gives
// nothing to users and area administrators, everything to the service
// administrator, and never reads more than it was given.
TEST(RightsLookup, AMalformedTextListGivesNothing) {
  const std::vector<uint8_t> two = Entries({{0, 0xff}, {10001, 0xff}});
  const std::string text = Text(two);
  std::string with_nul = text;
  with_nul[5] = '\0';
  struct Case {
    const char* what;
    std::string text;
    int32_t count;
  };
  const Case cases[] = {
      {"a count above the entries the text holds", text, 3},
      {"a count below them", text, 1},
      {"a text cut in its last entry", text.substr(0, text.size() - 3), 2},
      {"a text cut to a few characters", text.substr(0, 2), 2},
      {"an empty text with a count", "", 1},
      {"characters outside the alphabet", std::string(text.size(), '#') + "$%", 2},
      {"a text cut by a zero byte", with_nul, 2},
      {"a negative count", text, -1},
      {"the lowest count", text, INT32_MIN},
      {"a count above the longest list", text, kMaxRightEntries + 1},
      {"the highest count", text, INT32_MAX},
      {"a longest-list count over a short text", text, kMaxRightEntries},
  };
  for (const Case& c : cases) {
    for (const RightsSubject& who : {Alice(), Carol(), AreaAdmin()}) {
      EXPECT_EQ(GetRightFromText(c.text, c.count, who), 0) << c.what << ", user " << who.user_id;
    }
    EXPECT_EQ(GetRightFromText(c.text, c.count, ServiceAdmin()), kRightsAll) << c.what;
    std::string entries = "left over";
    EXPECT_FALSE(RightsListEntries(c.text, c.count, &entries)) << c.what;
    EXPECT_TRUE(entries.empty()) << c.what;
  }
  // The same text with its true count reads as it should.
  EXPECT_EQ(GetRightFromText(text, 2, Carol()), 0xff);
}

TEST(RightsLookup, AMalformedEntryListGivesNothing) {
  const std::vector<uint8_t> one = Entries({{0, 0xff}});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"a length that is not whole entries", std::vector<uint8_t>(one.begin(), one.end() - 1)},
      {"one byte", {1}},
      {"an entry and a half", [&] {
         std::vector<uint8_t> b = Entries({{0, 0xff}, {1, 1}});
         b.resize(24);
         return b;
       }()},
      {"more than the longest list", std::vector<uint8_t>(kRightEntrySize * (kMaxRightEntries + 1), 0)},
  };
  for (const Case& c : cases) {
    for (const RightsSubject& who : {Alice(), AreaAdmin()}) {
      EXPECT_EQ(GetRightFromList(c.bytes, who), 0) << c.what << ", user " << who.user_id;
    }
    EXPECT_EQ(GetRightFromList(c.bytes, ServiceAdmin()), kRightsAll) << c.what;
  }
  // The longest list itself is whole: its last entry still answers.
  std::vector<uint8_t> longest = std::vector<uint8_t>(kRightEntrySize * (kMaxRightEntries - 1), 0);
  for (size_t at = 0; at < longest.size(); at += kRightEntrySize) StoreI64(longest.data() + at, 42);
  const std::vector<uint8_t> last = Entries({{10001, 0x21}});
  longest.insert(longest.end(), last.begin(), last.end());
  EXPECT_EQ(GetRightFromList(longest, Alice()), 0x21);
  EXPECT_EQ(GetRightFromText(Text(longest), kMaxRightEntries, Alice()), 0x21);
}

TEST(RightsLookup, TheOwnerRuleAddsManageOnlyToAnOwnerWhoMayWrite) {
  struct Case {
    const char* what;
    int32_t rights;
    int64_t owner;
    int32_t result;
  };
  const Case cases[] = {
      {"the owner with write", 0x21, 10001, 0xa1},
      {"the owner with write and manage", 0xa1, 10001, 0xa1},
      {"the owner without write", 0x03, 10001, 0x03},
      {"the owner with nothing", 0, 10001, 0},
      {"another user's object", 0x21, 10002, 0x21},
      {"an object of no owner", 0x21, 0, 0x21},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithOwnerRule(c.rights, c.owner, Alice()), c.result) << c.what;
  }
  // What the change check asks of an owner holding only 0x21, and of another user.
  EXPECT_TRUE(HoldsRights(WithOwnerRule(0x21, 10001, Alice()), kRightListed | kRightManage));
  EXPECT_FALSE(HoldsRights(WithOwnerRule(0x21, 10002, Alice()), kRightListed | kRightManage));
}

TEST(RightsLookup, HoldsRightsNeedsEveryBitAsked) {
  EXPECT_TRUE(HoldsRights(0x23, kRightListed | kRightRead));
  EXPECT_TRUE(HoldsRights(0x23, 0));
  EXPECT_FALSE(HoldsRights(0x21, kRightListed | kRightRead));
  EXPECT_FALSE(HoldsRights(0x02, kRightListed | kRightRead));
  EXPECT_TRUE(HoldsRights(kRightsAll, kRightListed | kRightRead | kRightWrite | kRightManage));
  EXPECT_FALSE(HoldsRights(0, kRightListed));
}

TEST(RightsLookup, TheTextFormRoundTripsWholeEntriesOnly) {
  const std::vector<uint8_t> two = Entries({{int64_t{-1}, INT32_MIN}, {INT64_MAX, 0x17}});
  const std::string text = RightsListText(two);
  EXPECT_EQ(text, Text(two));
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos);  // the program's alphabet, no padding
  std::string back;
  ASSERT_TRUE(RightsListEntries(text, 2, &back));
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), two);
  // A trailing part entry is left out; no entries give an empty text.
  std::vector<uint8_t> ragged = two;
  ragged.push_back(9);
  EXPECT_EQ(RightsListText(ragged), text);
  EXPECT_EQ(RightsListText({}), "");
  EXPECT_EQ(RightsListText(std::vector<uint8_t>(15, 1)), "");
  EXPECT_TRUE(RightsListEntries("", 0, &back));
  EXPECT_TRUE(back.empty());
}

}  // namespace
