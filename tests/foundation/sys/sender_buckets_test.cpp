#include "foundation/sys/sender_buckets.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kRate = 1000;  // a second refills 1000
constexpr int64_t kBurst = 4000;

TEST(SenderBucketsTest, EachSenderSpendsItsBurstThenItsRate) {
  SenderBuckets buckets;
  EXPECT_TRUE(buckets.Take(1, 4000, 10, kRate, kBurst));
  EXPECT_FALSE(buckets.Take(1, 1, 10, kRate, kBurst));
  EXPECT_TRUE(buckets.Take(2, 4000, 10, kRate, kBurst));  // another sender has its own
  // Refilled at the rate, never past the burst.
  EXPECT_FALSE(buckets.Take(1, 600, 510, kRate, kBurst));
  EXPECT_TRUE(buckets.Take(1, 500, 510, kRate, kBurst));
  EXPECT_TRUE(buckets.Take(1, 4000, 1000000, kRate, kBurst));
  EXPECT_FALSE(buckets.Take(1, 1, 1000000, kRate, kBurst));
}

TEST(SenderBucketsTest, ASlowRateAddsUpOverShortGaps) {
  SenderBuckets buckets;
  ASSERT_TRUE(buckets.Take(7, 10, 0, 1, 10));  // one a second
  for (uint64_t t = 100; t < 1000; t += 100) EXPECT_FALSE(buckets.Take(7, 1, t, 1, 10)) << t;
  EXPECT_TRUE(buckets.Take(7, 1, 1000, 1, 10));
}

TEST(SenderBucketsTest, AFullBucketDoesNotStoreTimeForLater) {
  SenderBuckets buckets;
  ASSERT_TRUE(buckets.Take(3, 0, 0, kRate, kBurst));  // full, then idle for long
  ASSERT_TRUE(buckets.Take(3, 4000, 100000, kRate, kBurst));
  EXPECT_FALSE(buckets.Take(3, 200, 100100, kRate, kBurst));
}

}  // namespace
