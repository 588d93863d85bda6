/*
 * Adds fixed-size records to a DKeyIndex, sorts them with SortUnique and checks the order through
 * key/record pairs. Setup comes first and sets the record size and, by its last argument, wide
 * signed or narrow unsigned keys. Equal keys collapse to the record added last, and the records
 * are then moved into key order; when all keys differ, only the pairs are sorted, so records have
 * to be reached through them.
 */
#include "foundation/containers/key_index.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Rec {
  int64_t key;
  int32_t tag;
  // Names the 4 bytes that aligning the key to 8 would leave as padding.
  int32_t pad;
};

struct Rec32 {
  uint32_t key;
  int32_t tag;
};

// Also requires pair i to point at record i, so it fits only an index whose records are already in
// key order.
std::vector<std::pair<int64_t, int32_t>> Contents(const DKeyIndex& index) {
  std::vector<std::pair<int64_t, int32_t>> out;
  for (int32_t i = 0; i < index.count(); ++i) {
    Rec r;
    memcpy(&r, index.RecordAt(i), sizeof r);
    out.emplace_back(r.key, r.tag);
    EXPECT_EQ(index.wide_pairs()[i].record, i);
    EXPECT_EQ(index.wide_pairs()[i].key, r.key);
  }
  return out;
}

TEST(DKeyIndex, SortUniqueKeepsLastAddedOfEqualKeys) {
  DKeyIndex index;
  index.Setup(sizeof(Rec), 0, 0);
  for (Rec r : {Rec{7, 1, 0}, Rec{3, 2, 0}, Rec{7, 3, 0}}) ASSERT_TRUE(index.Add(&r));
  ASSERT_TRUE(index.SortUnique());
  EXPECT_EQ(Contents(index), (std::vector<std::pair<int64_t, int32_t>>{{3, 2}, {7, 3}}));
}

TEST(DKeyIndex, StableAcrossManyDuplicates) {
  DKeyIndex index;
  index.Setup(sizeof(Rec), 10, 0);
  // Each key appears several times; the last tag for key k is 1000 + k.
  for (int round = 0; round < 5; ++round) {
    for (int64_t k = 50; k >= -50; --k) {
      // The last round's tag depends on the key, from 950 for -50 to 1050 for 50, so a survivor
      // from an earlier round shows.
      Rec r{k, round == 4 ? static_cast<int32_t>(1000 + k) : round, 0};
      ASSERT_TRUE(index.Add(&r));
    }
  }
  ASSERT_TRUE(index.SortUnique());
  auto contents = Contents(index);
  ASSERT_EQ(contents.size(), 101u);
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(contents[i].first, static_cast<int64_t>(i) - 50);
    EXPECT_EQ(contents[i].second, 1000 + contents[i].first);
  }
}

TEST(DKeyIndex, DistinctKeysOnlySortThePairs) {
  DKeyIndex index;
  index.Setup(sizeof(Rec), 0, 0);
  for (Rec r : {Rec{9, 0, 0}, Rec{-1, 1, 0}, Rec{4, 2, 0}}) ASSERT_TRUE(index.Add(&r));
  ASSERT_TRUE(index.SortUnique());
  ASSERT_EQ(index.count(), 3);
  const KeyPairWide* p = index.wide_pairs();
  EXPECT_EQ(p[0].key, -1);
  // -1 was added second, so its pair names record 1 though it sorts first.
  EXPECT_EQ(p[0].record, 1);
  EXPECT_EQ(p[1].record, 2);
  EXPECT_EQ(p[2].record, 0);
  Rec first;
  memcpy(&first, index.RecordAt(0), sizeof first);
  EXPECT_EQ(first.key, 9);  // records keep their order
}

TEST(DKeyIndex, NarrowKeysCompareUnsigned) {
  DKeyIndex index;
  index.Setup(sizeof(Rec32), 0, 1);
  // As a signed value 0xFFFFFFF0 is -16 and would sort before 0.
  for (Rec32 r : {Rec32{0xFFFFFFF0u, 1}, Rec32{5, 2}, Rec32{0xFFFFFFF0u, 3}, Rec32{0, 4}}) {
    ASSERT_TRUE(index.Add(&r));
  }
  ASSERT_TRUE(index.SortUnique());
  ASSERT_EQ(index.count(), 3);
  std::vector<std::pair<uint32_t, int32_t>> got;
  for (int32_t i = 0; i < index.count(); ++i) {
    Rec32 r;
    memcpy(&r, index.RecordAt(i), sizeof r);
    got.emplace_back(r.key, r.tag);
    EXPECT_EQ(index.narrow_pairs()[i].record, i);
  }
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int32_t>>{{0, 4}, {5, 2}, {0xFFFFFFF0u, 3}}));
}

TEST(DKeyIndex, CopyFromAndClear) {
  DKeyIndex a, b;
  a.Setup(sizeof(Rec), 0, 0);
  Rec r{1, 2, 0};
  ASSERT_TRUE(a.Add(&r));
  EXPECT_TRUE(DKeyIndex::CopyFrom(&b, &a));
  // Copying an index onto itself must succeed and keep its records.
  EXPECT_TRUE(DKeyIndex::CopyFrom(&a, &a));
  EXPECT_EQ(Contents(b), Contents(a));
  a.Clear();
  EXPECT_EQ(a.count(), 0);
  EXPECT_EQ(b.count(), 1);
  // Clear keeps the setup, so records can be added without another Setup.
  EXPECT_TRUE(a.Add(&r));
}

TEST(CompareKeys, AreQsortComparators) {
  int64_t a = -5, b = 3;
  EXPECT_EQ(CompareInt64(&a, &b), -1);
  EXPECT_EQ(CompareInt64(&b, &a), 1);
  EXPECT_EQ(CompareInt64(&a, &a), 0);
  // Subtracting these would give -2 as an int, the wrong sign, so the comparator has to compare.
  uint32_t x = 0xFFFFFFFFu, y = 1;
  EXPECT_EQ(CompareUInt32(&x, &y), 1);
  std::vector<int64_t> v = {3, -1, 2};
  qsort(v.data(), v.size(), sizeof(int64_t), CompareInt64);
  EXPECT_EQ(v, (std::vector<int64_t>{-1, 2, 3}));
}

}  // namespace
