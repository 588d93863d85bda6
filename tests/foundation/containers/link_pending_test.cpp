// The table of requests waiting for a link's answer: an answer goes to the
// oldest request with its tag whose session is still there; a request of a
// session that has gone takes only an answer no live session waits for.
#include "foundation/containers/link_pending.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(LinkPending, AnswersSkipSessionsThatHaveGone) {
  struct Case {
    const char* story;
    const char* answer_tags[2];  // the order in which the two answers arrive
    int32_t takers[2];           // whose request each takes
  } cases[] = {
      // A (conn 1) asked "a" and left; B (conn 2) on the same socket asked "b".
      {"B's answer first", {"b", "a"}, {2, 1}},
      {"A's answer first", {"a", "b"}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.story);
    LinkPendingTable table;
    ASSERT_TRUE(table.Add(0, 40, 1, "a"));
    ASSERT_TRUE(table.Add(0, 40, 2, "b"));
    const std::set<int32_t> live = {2};
    const auto alive = [&](int32_t conn_id) { return live.count(conn_id) > 0; };
    for (int i = 0; i < 2; ++i) {
      LinkPendingTable::Request got;
      const bool taken = table.Take(0, 40, c.answer_tags[i], alive, &got);
      EXPECT_EQ(taken ? got.conn_id : 0, c.takers[i]) << c.answer_tags[i];
    }
  }
}

TEST(LinkPending, SameTagGoesToTheLiveSessionFirst) {
  LinkPendingTable table;
  ASSERT_TRUE(table.Add(0, 40, 1, "t", {1}));
  ASSERT_TRUE(table.Add(0, 40, 2, "t", {2}));
  const auto only_b = [](int32_t conn_id) { return conn_id == 2; };
  LinkPendingTable::Request got;
  ASSERT_TRUE(table.Take(0, 40, "t", only_b, &got));
  EXPECT_EQ(got.conn_id, 2);
  EXPECT_EQ(got.payload, std::vector<uint8_t>{2});
  // The next answer can only be the one of the session that has gone.
  ASSERT_TRUE(table.Take(0, 40, "t", only_b, &got));
  EXPECT_EQ(got.conn_id, 1);
  EXPECT_EQ(got.payload, std::vector<uint8_t>{1});
  EXPECT_FALSE(table.Take(0, 40, "t", only_b, &got));
  EXPECT_EQ(table.Count(0), 0u);
}

TEST(LinkPending, WithdrawTakesOnlyThatSessionsNewestRequest) {
  LinkPendingTable table;
  ASSERT_TRUE(table.Add(0, 40, 1, "t", {1}));
  ASSERT_TRUE(table.Add(0, 40, 2, "t", {2}));
  ASSERT_TRUE(table.Add(0, 40, 2, "t", {3}));
  table.Withdraw(40, 2, "t");
  table.Withdraw(40, 9, "t");  // nobody's
  const auto all = [](int32_t) { return true; };
  LinkPendingTable::Request got;
  ASSERT_TRUE(table.Take(0, 40, "t", all, &got));
  EXPECT_EQ(got.payload, std::vector<uint8_t>{1});
  ASSERT_TRUE(table.Take(0, 40, "t", all, &got));
  EXPECT_EQ(got.payload, std::vector<uint8_t>{2});
  EXPECT_FALSE(table.Take(0, 40, "t", all, &got));
}

// Each request lives as long as it was given, whatever was added before it.
TEST(LinkPending, EachRequestExpiresByItsOwnLife) {
  LinkPendingTable table;
  ASSERT_TRUE(table.Add(0, 40, 1, "long", {}, 300));
  ASSERT_TRUE(table.Add(0, 40, 1, "short", {}, 100));
  const auto all = [](int32_t) { return true; };
  LinkPendingTable::Request got;
  EXPECT_EQ(table.Count(100), 1u);
  EXPECT_FALSE(table.Take(100, 40, "short", all, &got));
  EXPECT_TRUE(table.Take(299, 40, "long", all, &got));
}

}  // namespace
