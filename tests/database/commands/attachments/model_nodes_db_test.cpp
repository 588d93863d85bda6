// The 3D model node records (863 to 869) dealt by a worker on the
// throwaway MariaDB: nodes stored, listed, read back byte for byte and
// deleted in batches, and the requests outside the rules left unanswered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/codec/bytes.h"
#include "tests/support/database/db_worker_fixture.h"

namespace {

// One node as a test states it, which AppendNode turns into the bytes of a store request. The
// claimed data length is kept apart from the bytes actually stored, so a test can let the two
// disagree, as with 500000 claimed for 300000 stored.
struct Node {
  int64_t model;
  uint32_t id;
  int32_t kind;
  uint32_t md5;
  int32_t datalen;
  std::vector<uint8_t> stored;
};

// Appends one record: a 64-byte head, then the stored bytes. A negative ziplen writes the true
// size of the stored bytes; zero or more is written as given, so the head can contradict what
// follows it, such as 1000000 in front of a single byte.
void AppendNode(std::vector<uint8_t>* body, const Node& n, int32_t ziplen = -1) {
  std::vector<uint8_t> head(64, 0xcc);  // the last 36 bytes are not read
  StoreI64(head.data(), n.model);
  StoreU32(head.data() + 8, n.id);
  StoreI32(head.data() + 12, n.kind);
  StoreU32(head.data() + 16, n.md5);
  StoreI32(head.data() + 20, n.datalen);
  StoreI32(head.data() + 24, ziplen >= 0 ? ziplen : static_cast<int32_t>(n.stored.size()));
  body->insert(body->end(), head.begin(), head.end());
  body->insert(body->end(), n.stored.begin(), n.stored.end());
}

// Builds the body shared by the read, list and delete requests: an 8-byte model id, then 4 bytes
// per node id. Without ids it is just the 8 bytes.
std::vector<uint8_t> Ask(uint64_t id, int64_t model, const std::vector<uint32_t>& nodes) {
  std::vector<uint8_t> b(8);
  StoreI64(b.data(), model);
  for (uint32_t n : nodes) {
    b.resize(b.size() + 4);
    StoreU32(b.data() + b.size() - 4, n);
  }
  // A single id gives 8 + 4 = 12 bytes, so the read request is padded with zeros to 16; a body of
  // 15 bytes gets no answer.
  if (id == 863) b.resize(std::max<size_t>(b.size(), 16), 0);
  return b;
}

class ModelNodesDbTest : public DbWorkerFixture {
 protected:
  void SetUp() override {
    DbWorkerFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // table would be created on a fixture that is not ready.
    if (HasFatalFailure()) return;
    // The schema makes no node table; a server that keeps nodes has one.
    ASSERT_TRUE(db_.Exec("create table model_lib_data_1(id bigint not null, type int not null, nodeid int unsigned "
                         "not null, md5 int unsigned not null, datalen int not null, ziplen int not null, "
                         "data longblob not null)"));
  }
  // The whole table as text, one line per row. The hex form makes the blob comparable and the
  // ordering makes the result independent of insertion order. The kind comes before the node id
  // here, unlike in Node.
  std::string Rows() {
    return db_.Rows("select concat_ws('|',id,type,nodeid,md5,datalen,ziplen,hex(data)) from model_lib_data_1 "
                    "order by id,type,nodeid");
  }
};

TEST_F(ModelNodesDbTest, NodesRoundTripAndReplace) {
  std::vector<uint8_t> body;
  const std::vector<uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xff};
  AppendNode(&body, {77, 5, 2, 0xfeedf00d, 10, ten});
  std::vector<uint8_t> big(300000);
  // The pattern repeats only every 256 bytes, so a shifted or shortened read does not compare
  // equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  AppendNode(&body, {77, 6, 0, 1, 500000, big});
  auto sent = Deal(865, 2, body);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, 866);
  EXPECT_EQ(sent[0].value, 0u);
  EXPECT_TRUE(sent[0].body.empty());

  // One node with 10 bytes: the kind, 12 zero bytes and the 10 bytes.
  sent = Deal(863, 0, Ask(863, 77, {5}));
  ASSERT_EQ(sent.size(), 1u);
  // The 16-byte prefix of the answer: the kind goes into the first four bytes and the rest stay
  // zero.
  std::vector<uint8_t> want(16, 0);
  StoreI32(want.data(), 2);
  want.insert(want.end(), ten.begin(), ten.end());
  EXPECT_EQ(sent[0].cmd, 864);
  EXPECT_EQ(sent[0].body, want);
  // Never more bytes than are stored, whatever the data length says.
  sent = Deal(863, 0, Ask(863, 77, {6}));
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].body.size(), 16 + big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), sent[0].body.begin() + 16));
  // No such node: no body.
  sent = Deal(863, 0, Ask(863, 77, {9}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].body.empty());

  sent = Deal(867, 0, Ask(867, 77, {}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, 868);
  ASSERT_EQ(sent[0].body.size(), 32u);
  std::vector<std::vector<uint32_t>> entries;
  // Each list entry is four 32-bit numbers: kind, node id, md5 and a zero. They are sorted before
  // comparing, so the test does not depend on the order of the answer.
  for (size_t at = 0; at < 32; at += 16) {
    const uint8_t* p = sent[0].body.data() + at;
    entries.push_back({LoadU32(p), LoadU32(p + 4), LoadU32(p + 8), LoadU32(p + 12)});
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::vector<uint32_t>>{{0, 6, 1, 0}, {2, 5, 0xfeedf00d, 0}}));

  // Storing a node again replaces it.
  body.clear();
  // Same model, kind and node id as the first node, with new contents. The single row expected
  // below shows that the old one is gone, not merely joined by another.
  AppendNode(&body, {77, 5, 2, 42, 3, {9, 9, 9}});
  ASSERT_EQ(Deal(865, 1, body).size(), 1u);
  EXPECT_EQ(db_.Rows("select concat_ws('|',md5,datalen,hex(data)) from model_lib_data_1 where nodeid=5"), "42|3|090909\n");
}

TEST_F(ModelNodesDbTest, TheLoopEndsAtTheFirstNodeOutsideTheRules) {
  // Each case sends this node, then a broken one, then a valid third.
  const Node good{90, 1, 0, 1, 3, {1, 2, 3}};
  struct Case {
    const char* what;
    Node second;
    int32_t ziplen;
  } cases[] = {
      {"stored length 0", {90, 2, 0, 1, 3, {}}, 0},
      {"model id 0", {0, 2, 0, 1, 3, {4}}, -1},
      {"negative kind", {90, 2, -1, 1, 3, {4}}, -1},
      {"data length 0", {90, 2, 0, 1, 0, {4}}, -1},
      {"stored bytes past the body", {90, 2, 0, 1, 3, {4}}, 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db_.Exec("delete from model_lib_data_1"));
    std::vector<uint8_t> body;
    AppendNode(&body, good);
    AppendNode(&body, c.second, c.ziplen);
    AppendNode(&body, {90, 3, 0, 1, 3, {5}});
    const auto sent = Deal(865, 3, body);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0u);
    // Only the first node is stored: the valid third is not reached, so the broken one ends the
    // loop instead of being skipped. The answer still carries 0.
    EXPECT_EQ(Rows(), "90|0|1|1|3|3|010203\n");
  }
  // A header value of 2 takes two nodes only.
  ASSERT_TRUE(db_.Exec("delete from model_lib_data_1"));
  std::vector<uint8_t> body;
  for (uint32_t i = 1; i <= 3; ++i) AppendNode(&body, {91, i, 0, 1, 1, {7}});
  ASSERT_EQ(Deal(865, 2, body).size(), 1u);
  EXPECT_EQ(db_.Int("select count(*) from model_lib_data_1"), 2);

  // Outside the rules: no answer, nothing changed.
  const std::string before = Rows();
  // These are the three valid nodes from above, so the count of 0 is the only reason for the
  // silence.
  EXPECT_TRUE(Deal(865, 0, body).empty());                            // no node asked for
  // One byte less than a head. The filler of ones reads as a positive model id, which leaves the
  // length as the reason for refusal.
  EXPECT_TRUE(Deal(865, 1, std::vector<uint8_t>(63, 1)).empty());   // short head
  EXPECT_TRUE(Deal(863, 0, std::vector<uint8_t>(15, 1)).empty());
  EXPECT_TRUE(Deal(863, 0, Ask(863, 0, {1})).empty());               // model id 0
  EXPECT_TRUE(Deal(867, 0, std::vector<uint8_t>(7, 1)).empty());
  EXPECT_TRUE(Deal(867, 0, Ask(867, -4, {})).empty());
  EXPECT_TRUE(Deal(869, 0, std::vector<uint8_t>(7, 1)).empty());
  EXPECT_EQ(Rows(), before);
}

TEST_F(ModelNodesDbTest, DeletesGoInBatchesOfAThousand) {
  // Exactly one full batch, one id more than a batch, and two full batches with a half one.
  for (uint32_t count : {1000u, 1001u, 2500u}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(db_.Exec("delete from model_lib_data_1"));
    std::string values;
    std::vector<uint32_t> ids;
    // One more row than ids is inserted, so the last node, such as 1001 for a count of 1000, must
    // survive a delete that names the others.
    for (uint32_t i = 1; i <= count + 1; ++i) {
      values += (i > 1 ? "," : "") + std::string("(55,0,") + std::to_string(i) + ",0,1,1,'x')";
      if (i <= count) ids.push_back(i);
    }
    ASSERT_TRUE(db_.Exec("insert into model_lib_data_1 values " + values));
    // It shares node id 1 with a deleted node, so a delete that ignored the model would remove it
    // too.
    ASSERT_TRUE(db_.Exec("insert into model_lib_data_1 values (56,0,1,0,1,1,'y')"));  // another model
    const std::vector<uint8_t> body = Ask(869, 55, ids);
    const auto sent = Deal(869, 0, body);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cmd, 870);
    EXPECT_EQ(sent[0].value, 0u);
    EXPECT_EQ(sent[0].body, body);
    EXPECT_EQ(db_.Rows("select concat_ws('|',id,nodeid) from model_lib_data_1 order by id,nodeid"),
              "55|" + std::to_string(count + 1) + "\n56|1\n");
  }
  // No ids: no statement, the request echoed.
  const auto sent = Deal(869, 0, Ask(869, 55, {}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.size(), 8u);
}

TEST_F(ModelNodesDbTest, AFailedWriteIsNotAnsweredAsDone) {
  std::vector<uint8_t> body;
  AppendNode(&body, {66, 1, 0, 1, 2, {1, 2}});
  ASSERT_EQ(Deal(865, 1, body)[0].value, 0u);
  // A replacement the table refuses leaves the old node in place.
  ASSERT_TRUE(db_.Exec("alter table model_lib_data_1 add constraint small_nodes check (ziplen < 1000)"));
  std::vector<uint8_t> large;
  // The 1000 stored bytes just break the limit of under 1000, while the first node's 2 bytes meet
  // it. Model, kind and node id match that node, so this is a replacement.
  AppendNode(&large, {66, 1, 0, 2, 2000, std::vector<uint8_t>(1000, 3)});
  auto sent = Deal(865, 1, large);
  ASSERT_EQ(sent.size(), 1u);
  // The answer's value is unsigned, so it is cast to compare with a negative code.
  EXPECT_EQ(static_cast<int32_t>(sent[0].value), -100);
  EXPECT_EQ(Rows(), "66|0|1|1|2|2|0102\n");

  // With the table gone, both the store and the delete must report failure.
  ASSERT_TRUE(db_.Exec("drop table model_lib_data_1"));
  sent = Deal(865, 1, body);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(static_cast<int32_t>(sent[0].value), -100);
  sent = Deal(869, 0, Ask(869, 66, {1}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(static_cast<int32_t>(sent[0].value), -100);
  // Reads of a missing table find nothing.
  sent = Deal(867, 0, Ask(867, 66, {}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].body.empty());
}

}  // namespace
