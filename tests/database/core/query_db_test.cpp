// One-value queries, blobs, escaping and character sets against the
// throwaway MariaDB, on a worker's own connection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "database/core/db_manager.h"
#include "database/core/sql_statement.h"
#include "database/core/sql_text.h"
#include "tests/support/database/fake_db_host.h"
#include "tests/support/database/test_db.h"

namespace {

// Each test gets its own worker and its own fake host. SetDbHost takes a pointer to a member of
// the fixture, so TearDown clears it before that member is destroyed. Tests create the tables they
// use themselves.
class QueryDbTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDbHost(&host_); }
  void TearDown() override { SetDbHost(nullptr); }

  // A command worker connected to db (no schema check).
  void Connect(const TestDatabase& db) {
    worker_.SetLogin(db.login());
    worker_.Init();
    ASSERT_EQ(worker_.CheckAndCreateDb(), 0);
  }

  FakeDbHost host_;
  DsDbManager worker_;
};

// n counts copies of piece, not bytes: a three-byte character repeated 4000 times gives 12000
// bytes.
std::string Repeat(const std::string& piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

TEST_F(QueryDbTest, OneValueQueries) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  Connect(db);
  MYSQL* c = worker_.db();
  db.Exec("create table t (id int primary key, v bigint, s char(20))");
  // Adding 1 makes an empty table answer 1, which can be told apart from the 0 for no row and the
  // -1 for a failed query, both checked next.
  EXPECT_EQ(DoAndGetSqlInt(c, "select count(*)+1 from t"), 1);
  EXPECT_EQ(DoAndGetSqlInt(c, "select count(*)+1 from missing_table"), -1);
  EXPECT_EQ(DoAndGetSqlInt(c, "select v from t"), 0);
  db.Exec("insert into t values(1, 8000000000, 'abc'), (2, NULL, NULL)");
  // The value does not fit in 32 bits, so a result cut to an int on the way would differ.
  EXPECT_EQ(DoAndGetSqlInt(c, "select v from t where id=1"), 8000000000LL);
  // A NULL reads as 0, the same answer as no row at all; a caller that must tell the two apart
  // cannot use this function for it.
  EXPECT_EQ(DoAndGetSqlInt(c, "select v from t where id=2"), 0);
  std::string text = "stale";
  EXPECT_TRUE(DoAndGetSqlString(c, "select s from t where id=1", &text));
  EXPECT_EQ(text, "abc");
  // A NULL still counts as a found row: the result is true and the "abc" of the call before is
  // replaced by an empty string. False is left for no row and for a query that fails.
  EXPECT_TRUE(DoAndGetSqlString(c, "select s from t where id=2", &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(DoAndGetSqlString(c, "select s from t where id=3", &text));
  EXPECT_FALSE(DoAndGetSqlString(c, "select nothing from nowhere", &text));
  int32_t first = 9;
  int64_t second = 9;
  EXPECT_TRUE(DoAndGetSqlTowValue2(c, "select id, v from t where id=1", &first, &second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 8000000000LL);
  // Without a row both outputs are set to 0; they do not keep the 1 and 8000000000 from the call
  // above.
  EXPECT_FALSE(DoAndGetSqlTowValue2(c, "select id, v from t where id=5", &first, &second));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  // The connection is still usable after each of them.
  EXPECT_EQ(DoAndGetSqlInt(c, "select 41+1"), 42);
}

TEST_F(QueryDbTest, EscapedTextReachesTheDatabaseAndComesBackIntact) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  Connect(db);
  db.Exec("create table t (id int primary key, s text not null)");
  const std::string cjk = "\xE4\xB8\xAD";
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string in;
    std::string stored;
  };
  // Stored text ends at 9999 bytes at most and is cut between whole UTF-8 characters. 3333
  // three-byte characters are exactly 9999 bytes; after a leading "x" only 3332 fit (9997), as one
  // more would make 10000; 2499 four-byte characters make 9996. The limit counts the text before
  // escaping: in the last case 9998 letters and the quote stay, and the backslash is dropped.
  const Case cases[] = {
      {"O'Brien\\x", "O'Brien\\x"},
      {"'; drop table t; -- \\", "'; drop table t; -- \\"},
      {"\\'\\\\''", "\\'\\\\''"},
      {Repeat(cjk, 4000), Repeat(cjk, 3333)},
      {"x" + Repeat(cjk, 4000), "x" + Repeat(cjk, 3332)},
      {Repeat(emoji, 2600), Repeat(emoji, 2499)},
      {std::string(9998, 'a') + "'\\", std::string(9998, 'a') + "'"},
  };
  int id = 0;
  for (const Case& c : cases) {
    std::string sql = "insert into t values(" + std::to_string(++id) + ",";
    // AppendSqlText writes the enclosing quotes as well as the escapes, so the statement around it
    // has none.
    AppendSqlText(sql, c.in);
    sql += ")";
    ASSERT_TRUE(RunSql(worker_.db(), sql)) << SqlError(worker_.db());
    std::string back;
    ASSERT_TRUE(DoAndGetSqlString(worker_.db(), "select s from t where id=" + std::to_string(id), &back));
    EXPECT_EQ(back, c.stored) << "case " << id;
  }
  // One row for each case also shows that the text with the drop table statement was kept as data
  // and not run.
  EXPECT_EQ(db.Int("select count(*) from t"), id);
}

TEST_F(QueryDbTest, Latin1DatabaseRoundTripsChineseText) {
  TestDatabase db("latin1");
  ASSERT_TRUE(db.ok());
  Connect(db);
  RunSql(worker_.db(), "create table t (id int primary key, s char(100) not null)");
  // Five characters of three UTF-8 bytes each and four ASCII bytes make 19, the length checked at
  // the end. latin1 has no Chinese characters, so a conversion by the server would lose them and
  // change that length.
  const std::string text = "地图服务器 O'K";
  std::string sql = "insert into t values(1,";
  AppendSqlText(sql, text);
  sql += ")";
  ASSERT_TRUE(RunSql(worker_.db(), sql)) << SqlError(worker_.db());
  std::string back;
  ASSERT_TRUE(DoAndGetSqlString(worker_.db(), "select s from t where id=1", &back));
  EXPECT_EQ(back, text);
  // The bytes are kept as they came, as an old database holds them.
  EXPECT_EQ(db.Int("select length(s) from t"), static_cast<int64_t>(text.size()));
}

// Counts the pieces a long blob is sent in.
std::atomic<int> g_pieces{0};
// The real function, kept while CountingSendLongData stands in its place in g_mysqlApi.
decltype(MysqlApiTable::mysql_stmt_send_long_data) g_send_long_data = nullptr;
// Has the signature of the library function so that it fits the table, and passes each call on, so
// the blob is still stored while the calls are counted.
my_bool CountingSendLongData(MYSQL_STMT* stmt, unsigned int param, const char* data, unsigned long length) {
  ++g_pieces;
  return g_send_long_data(stmt, param, data, length);
}

TEST_F(QueryDbTest, BlobsInOnePieceAndInPieces) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  Connect(db);
  db.Exec("create table b (id int primary key, data longblob not null)");
  // The real pointer is saved before it is replaced; the other way round, the counting function
  // would call itself without end. The table is shared by the whole process, which is why it is
  // put back after the loop.
  g_send_long_data = g_mysqlApi.mysql_stmt_send_long_data;
  g_mysqlApi.mysql_stmt_send_long_data = CountingSendLongData;
  struct Case {
    uint64_t size;
    int pieces;
  };
  // 1024000 bytes go with the statement and need no separate piece; one byte more takes two
  // pieces, and 3000000 bytes take four.
  for (Case c : {Case{1024000, 0}, Case{1024001, 2}, Case{3000000, 4}}) {
    std::vector<uint8_t> data(c.size);
    // The product alone repeats every 256 bytes. Adding i >> 16 shifts the pattern every 65536
    // bytes, so offset 0 holds 0 and offset 65536 holds 1, and pieces that were swapped or stored
    // twice show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
    g_pieces = 0;
    // The size doubles as the primary key, so the rows do not collide and the checks after the
    // loop can name the row of 1024000 bytes.
    std::string id = std::to_string(c.size);
    ASSERT_EQ(worker_.SaveBlobOpt("insert into b values(" + id + ", ?)", data.data(), data.size()), 0);
    EXPECT_EQ(g_pieces.load(), c.pieces) << c.size;
    DmBlob back;
    ASSERT_EQ(worker_.GetBlobData("select data from b where id=" + id, &back, static_cast<int64_t>(c.size)), 0);
    EXPECT_EQ(memcmp(back.get(), data.data(), data.size()), 0) << c.size;
    // A shorter length gives the first bytes.
    ASSERT_EQ(worker_.GetBlobData("select data from b where id=" + id, &back, 10), 0);
    EXPECT_EQ(memcmp(back.get(), data.data(), 10), 0);
  }
  g_mysqlApi.mysql_stmt_send_long_data = g_send_long_data;
  DmBlob none;
  // The row exists, so it is the length that is refused: 0, and in the next call one byte more
  // than 256 MiB. The output blob stays empty both times.
  EXPECT_EQ(worker_.GetBlobData("select data from b where id=1024000", &none, 0), -1);
  EXPECT_EQ(worker_.GetBlobData("select data from b where id=1024000", &none, 0x10000001), -1);
  EXPECT_FALSE(none);
  // SaveBlobOpt has one blob to bind, so a statement with two placeholders fails, as does one for
  // a table that does not exist.
  EXPECT_EQ(worker_.SaveBlobOpt("insert into b values(?, ?)", "x", 1), -1);
  EXPECT_EQ(worker_.SaveBlobOpt("insert into nowhere values(?)", "x", 1), -1);
}

TEST_F(QueryDbTest, NewUniqueId) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  Connect(db);
  db.Exec("create table u (id bigint primary key)");
  for (int i = 0; i < 20; ++i) {
    // Each id is inserted before the next is asked for, so an id handed out twice would break the
    // primary key.
    int64_t id = worker_.NewUniqueId(worker_.db(), "u", 10000);
    ASSERT_GE(id, 10000);
    ASSERT_TRUE(db.Exec("insert into u values(" + std::to_string(id) + ")"));
  }
  // The error value 0 lies below the lower bound given, so it cannot be taken for an id.
  EXPECT_EQ(worker_.NewUniqueId(worker_.db(), "no_such_table", 10000), 0);
}

TEST_F(QueryDbTest, NewUniqueIdsAreDistinctUnusedAndCheckedTogether) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  Connect(db);
  db.Exec("create table u (id bigint primary key)");
  std::vector<int64_t> ids;
  // More than one lookup's worth, so the lookups come in parts.
  ASSERT_TRUE(worker_.NewUniqueIds(worker_.db(), "u", 10000, 2500, &ids));
  ASSERT_EQ(ids.size(), 2500u);
  std::string values;
  for (const int64_t id : ids) {
    ASSERT_GE(id, 10000);
    // Builds one list for a single insert: ids 10000 and 10005 become "(10000),(10005)".
    values += (values.empty() ? "(" : ",(") + std::to_string(id) + ")";
  }
  // Distinct: the primary key takes them all.
  ASSERT_TRUE(db.Exec("insert into u values" + values));
  // Asking for no ids succeeds and still empties the list, which holds 2500 ids at this point.
  EXPECT_TRUE(worker_.NewUniqueIds(worker_.db(), "u", 10000, 0, &ids));
  EXPECT_TRUE(ids.empty());
  EXPECT_FALSE(worker_.NewUniqueIds(worker_.db(), "no_such_table", 10000, 3, &ids));
  EXPECT_TRUE(ids.empty());
}

TEST_F(QueryDbTest, APreparedStatementRunsAgainWithNewValues) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  Connect(db);
  db.Exec("create table p (id bigint primary key, name varchar(100), data blob)");
  PreparedSql insert(worker_.db(), "insert into p(id,name,data) values(?,?,?)");
  ASSERT_TRUE(insert.ok());
  // A zero byte, a quote and a backslash: bytes that would end or change a text literal, but must
  // pass unchanged as a bound value.
  const char bytes[] = {'a', 0, '\'', '\\', 'z'};
  // Values are bound in the order of the question marks, and Run needs one for each of them.
  EXPECT_TRUE(insert.Int(1).Text("it's \\ here").Blob(bytes, sizeof bytes).Run());
  EXPECT_TRUE(insert.Int(2).Text("").Blob(nullptr, 0).Run());
  // A failed run (the key is taken) leaves the statement usable.
  EXPECT_FALSE(insert.Int(1).Text("again").Blob(bytes, 1).Run());
  EXPECT_TRUE(insert.Int(3).Text("three").Blob(bytes, 1).Run());
  // Too few values, and a blob past the one-piece limit, are refused unrun.
  EXPECT_FALSE(insert.Int(4).Text("four").Run());
  const std::string big(kBlobOnePieceMax + 1, 'x');
  EXPECT_FALSE(insert.Int(5).Text("five").Blob(big.data(), big.size()).Run());
  // concat_ws skips NULL fields, so "2||" shows that the empty text and the null pointer of length
  // 0 were stored as empty values, not as NULL. The hex digits are the five bytes of row 1, zero
  // byte included. Ids 4 and 5 are absent because their runs were refused.
  EXPECT_EQ(db.Rows("select concat_ws('|',id,name,hex(data)) from p order by id"),
            "1|it's \\ here|6100275C7A\n2||\n3|three|61\n");
  // An object whose statement could not be prepared may still be given values and run; it just
  // answers false.
  PreparedSql broken(worker_.db(), "insert into nowhere values(?)");
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(broken.Int(1).Run());
}

}  // namespace
