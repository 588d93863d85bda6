// End to end: comment templates saved and deleted by the administrator and
// read by a user, through the packet client on the throwaway MariaDB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/records/comment_template.h"
#include "tests/support/database/db_engine_fixture.h"

namespace {

class CommentTemplatesDbTest : public DbEngineFixture {
 protected:
  static std::vector<uint8_t> Packed(const std::string& name, int32_t style, int32_t mtime,
                                     const char* body, int32_t datalen = -1) {
    CommentTemplateObj t{};
    strncpy(t.Name, name.c_str(), sizeof t.Name - 1);
    t.Style = style;
    t.tmCreate = 1000;
    t.tmModify = mtime;
    if (body != nullptr) t.Data.emplace(body);
    t.DataLen = datalen >= 0 ? datalen : (body != nullptr ? static_cast<int32_t>(strlen(body) + 1) : 0);
    std::vector<uint8_t> out;
    PackCommentTemplate(t, out);
    return out;
  }
  static std::vector<uint8_t> Slots(const std::vector<std::string>& names) {
    std::vector<uint8_t> out(names.size() * 64, 0);
    for (size_t i = 0; i < names.size(); ++i) memcpy(out.data() + i * 64, names[i].data(), names[i].size());
    return out;
  }
  // Asks 469 or 471; the templates answered.
  static std::vector<CommentTemplateObj> List(PacketClient& c, uint16_t cmd, const std::vector<uint8_t>& body,
                                              uint32_t* value = nullptr) {
    ReceivedPacket answer;
    std::vector<CommentTemplateObj> out;
    EXPECT_TRUE(Ask(c, cmd, 0, body, &answer));
    if (value != nullptr) *value = answer.value;
    UnpackCommentTemplates(answer.body, out);
    return out;
  }
  static std::vector<std::string> Names(const std::vector<CommentTemplateObj>& list) {
    std::vector<std::string> names;
    for (const auto& t : list) names.push_back(t.Name);
    return names;
  }
};

TEST_F(CommentTemplatesDbTest, SavedTemplatesAreListedAndChanged) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  ReceivedPacket answer;
  for (const char* name : {"zeta", "alpha", "o'brien"}) {
    ASSERT_TRUE(Ask(admin, 473, 0, Packed(name, 2, 500, (std::string("body of ") + name).c_str()), &answer));
    EXPECT_EQ(answer.value, 1u);
  }
  AddUser(10001, "alice", "PW1", 0);
  PacketClient user;
  ASSERT_TRUE(Login(user, 702, '6', "alice", "PW1", 10001, &answer));

  uint32_t value = 9;
  auto heads = List(user, 469, {}, &value);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(Names(heads), (std::vector<std::string>{"alpha", "o'brien", "zeta"}));
  for (const auto& t : heads) {
    EXPECT_FALSE(t.Data.has_value());
    EXPECT_EQ(t.Style, 2);
    EXPECT_EQ(t.tmCreate, 1000);
    EXPECT_EQ(t.tmModify, 500);
  }
  auto full = List(user, 471, {}, &value);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(full.size(), 3u);
  for (const auto& t : full) {
    ASSERT_TRUE(t.Data.has_value());
    EXPECT_EQ(*t.Data, std::string("body of ") + t.Name);
  }

  // A short body is one name; slots ask for several.
  std::vector<uint8_t> shortName = {'z', 'e', 't', 'a', 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Names(List(user, 469, shortName)), std::vector<std::string>{"zeta"});
  EXPECT_EQ(Names(List(user, 469, Slots({"o'brien", "alpha", "none"}))),
            (std::vector<std::string>{"alpha", "o'brien"}));

  // Without a body an existing template keeps its text and takes the rest.
  ASSERT_TRUE(Ask(admin, 473, 0, Packed("alpha", 7, 900, nullptr, 12), &answer));
  EXPECT_EQ(answer.value, 1u);
  auto alpha = List(user, 471, Slots({"alpha"}));
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_EQ(alpha[0].Style, 7);
  EXPECT_EQ(alpha[0].tmModify, 900);
  EXPECT_EQ(alpha[0].tmCreate, 1000);
  EXPECT_EQ(*alpha[0].Data, "body of alph");  // the stored text, cut to the new length
  // With a body it takes the new text.
  ASSERT_TRUE(Ask(admin, 473, 0, Packed("alpha", 7, 901, "new text"), &answer));
  EXPECT_EQ(*List(user, 471, Slots({"alpha"}))[0].Data, "new text");

  ASSERT_TRUE(Ask(admin, 475, 0, Slots({"zeta", "o'brien"}), &answer));
  EXPECT_EQ(answer.value, 0u);
  EXPECT_EQ(Names(List(user, 469, {})), std::vector<std::string>{"alpha"});
}

TEST_F(CommentTemplatesDbTest, SavesThatAreNotAnsweredStoreNothing) {
  PacketClient admin;
  ASSERT_TRUE(LoginSystemAdmin(admin));
  std::vector<uint8_t> two = Packed("one", 1, 1, "a");
  const std::vector<uint8_t> second = Packed("two", 1, 1, "b");
  two.insert(two.end(), second.begin(), second.end());
  std::vector<uint8_t> torn = Packed("torn", 1, 1, "declared longer than sent");
  torn.resize(torn.size() - 5);
  const std::vector<uint8_t> cases[] = {
      Packed("bodiless", 1, 1, nullptr),  // a new name needs its body
      two,
      torn,
      {},
      std::vector<uint8_t>(159, 'x'),
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body.size());
    ASSERT_TRUE(admin.Send(473, 0, body));
    // The next request is answered first: the save had no answer.
    ReceivedPacket answer;
    ASSERT_TRUE(Ask(admin, 469, 0, {}, &answer));
    EXPECT_EQ(answer.cmd, 470);
    EXPECT_TRUE(answer.body.empty());
  }
  EXPECT_EQ(db_.Int("select count(*) from comment_template"), 0);
  // An empty delete deletes nothing and is answered as done; the session goes on.
  ReceivedPacket answer;
  ASSERT_TRUE(Ask(admin, 475, 0, {}, &answer));
  EXPECT_EQ(answer.value, 0u);
  ASSERT_TRUE(Ask(admin, 473, 0, Packed("kept", 1, 1, "k"), &answer));
  EXPECT_EQ(answer.value, 1u);
}

}  // namespace
