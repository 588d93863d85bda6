/*
 * Checks the helpers that build SQL text by comparing their whole output, so one changed byte in a
 * statement fails here. No case opens a database connection. The last test covers collecting ids,
 * where the caller owns both the array and its count.
 */
#include "database/core/sql_text.h"

#include <gtest/gtest.h>

#include "database/core/db_manager.h"

namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;
};

std::string Repeat(const std::string& piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(SqlEscapeText, Table) {
  const std::string cjk = "\xE4\xB8\xAD";  // one three-byte character
  // The cut counts input bytes, not output: 9999 quotes become 19998 bytes. "x" and 3332
  // characters make 9997 bytes, and one more would end at 10000. The zero-byte case passes its
  // length, or std::string itself would stop at the zero.
  const EscapeCase cases[] = {
      {"plain", "abc", "abc"},
      {"quote and backslash", "O'Brien\\x", "O\\'Brien\\\\x"},
      {"backslash before quote", "\\'", "\\\\\\'"},
      {"stops at a zero byte", std::string("ab\0'cd", 6), "ab"},
      {"cut to 9999 bytes", std::string(12000, 'a'), std::string(9999, 'a')},
      // 3333 characters fill 9999 bytes exactly.
      {"CJK filling the cut", Repeat(cjk, 4000), Repeat(cjk, 3333)},
      // One byte in front moves the cut into the 3334th character, which goes.
      {"CJK straddling the cut", "x" + Repeat(cjk, 4000), "x" + Repeat(cjk, 3332)},
      {"quotes at the cut stay whole", std::string(12000, '\''), Repeat("\\'", 9999)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SqlEscapeText(c.in), c.out) << c.name;
  }
}

TEST(SqlEscapeText, AppendsQuotedTextAndNumbers) {
  std::string sql = "select ";
  AppendSqlText(sql, "it's");
  sql += ",";
  // The minimum is written as a subtraction because 9223372036854775808 does not fit in a long
  // long.
  AppendSqlInt(sql, -9223372036854775807LL - 1);
  sql += ",";
  AppendSqlUint(sql, 4294967295u);
  EXPECT_EQ(sql, "select 'it\\'s',-9223372036854775808,4294967295");
}

TEST(SqlTableName, OnlyValidatedIndexes) {
  EXPECT_EQ(SqlTableName("obj_atta_data_", 1, 1, 410), "obj_atta_data_1");
  EXPECT_EQ(SqlTableName("obj_atta_data_", 410, 1, 410), "obj_atta_data_410");
  // Both bounds are inclusive; outside them the result is an empty name, not a clamped one.
  EXPECT_EQ(SqlTableName("obj_atta_data_", 0, 1, 410), "");
  EXPECT_EQ(SqlTableName("obj_atta_data_", 411, 1, 410), "");
  EXPECT_EQ(SqlTableName("qun_obj_", -1, 0, 100), "");
}

TEST(SqlIdList, WritesIdsAsNumbersInParentheses) {
  EXPECT_EQ(SqlIdList(std::vector<int32_t>{7}), "(7)");
  EXPECT_EQ(SqlIdList(std::vector<int32_t>{10001, -2, 0}), "(10001,-2,0)");
  EXPECT_EQ(SqlIdList(std::vector<int64_t>{INT64_MAX, INT64_MIN}), "(9223372036854775807,-9223372036854775808)");
}

TEST(AddUniqueId, KeepsTheFirst5000DistinctIds) {
  std::vector<int64_t> list(5000);
  int32_t count = 0;
  // Ids 5000 to 5499 arrive when the list is full and are dropped; the last 500 calls repeat 0 to
  // 499.
  for (int64_t id = 0; id < 6000; ++id) {
    DsDbManager::AddUniqueId(id % 5500, list.data(), &count);
  }
  ASSERT_EQ(count, 5000);
  for (int64_t i = 0; i < 5000; ++i) EXPECT_EQ(list[i], i);
  DsDbManager::AddUniqueId(42, list.data(), &count);
  EXPECT_EQ(count, 5000);
}

}  // namespace
