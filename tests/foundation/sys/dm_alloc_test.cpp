/*
 * Checks the allocation wrappers and the hook they report to. The fixture puts a recorder in place
 * of the global hook, so what DmMalloc, DmRealloc and DmFree report during a fixture test lands in
 * calls_ through g_calls, and the test then reads that list in order. The DmMallocCopy test runs
 * without the recorder and looks only at the returned bytes.
 */
#include "foundation/sys/dm_alloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
struct HookCall {
  void* block;
  uint32_t tag;
  uint64_t size;
  int32_t kind;
};
std::vector<HookCall>* g_calls = nullptr;
void RecordingHook(void* block, uint32_t tag, uint64_t size, int32_t kind) {
  if (g_calls) g_calls->push_back({block, tag, size, kind});
}

class DmAllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_AllocHook;
    g_calls = &calls_;
    g_AllocHook = RecordingHook;
  }
  void TearDown() override {
    g_AllocHook = saved_;
    // calls_ dies with the fixture, so the global pointer to it must not outlive the test.
    g_calls = nullptr;
  }
  std::vector<HookCall> calls_;
  AllocHookFn saved_ = nullptr;
};
}  // namespace

TEST_F(DmAllocTest, HookSeesAllocReallocFree) {
  void* a = DmMalloc(10, 7);
  ASSERT_NE(a, nullptr);
  void* b = DmRealloc(a, 20, 3);
  ASSERT_NE(b, nullptr);
  DmFree(b);
  // Three calls give four records, because a realloc that succeeds reports twice: the old block
  // with kind 0, then the new one with kind 2.
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[0].kind, 1);
  EXPECT_EQ(calls_[0].size, 10u);
  EXPECT_EQ(calls_[0].tag, 7u);
  EXPECT_EQ(calls_[1].kind, 0);  // old block reported as released
  EXPECT_EQ(calls_[1].block, a);
  EXPECT_EQ(calls_[2].kind, 2);
  EXPECT_EQ(calls_[2].size, 20u);
  EXPECT_EQ(calls_[3].kind, 0);
  EXPECT_EQ(calls_[3].block, b);
}

TEST_F(DmAllocTest, FreeNullDoesNotCallHook) {
  DmFree(nullptr);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(DmAllocTest, FailedAllocationReportsNull) {
  // About 2^63 bytes cannot be had, so this takes the failure path, which still calls the hook
  // once.
  void* p = DmMalloc(UINT64_MAX / 2);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].block, nullptr);
  EXPECT_EQ(calls_[0].kind, 1);
}

TEST_F(DmAllocTest, FailedReallocKeepsOldBlock) {
  char* p = static_cast<char*>(DmMalloc(4));
  memcpy(p, "abc", 4);
  void* q = DmRealloc(p, UINT64_MAX / 2);
  EXPECT_EQ(q, nullptr);
  EXPECT_STREQ(p, "abc");
  DmFree(p);
}

TEST(DmMallocCopy, CopiesAndZeroFillsExtra) {
  const char src[5] = {'a', 'b', 'c', 'd', 'e'};
  auto* p = static_cast<char*>(DmMallocCopy(5, src, 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 6), std::string("abcde\0", 6));
  DmFree(p);
  // A zero size with a null source is valid and leaves just the 4 extra zero bytes.
  auto* z = static_cast<char*>(DmMallocCopy(0, nullptr, 4));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(std::string(z, 4), std::string(4, '\0'));
  DmFree(z);
  auto* zero = static_cast<uint8_t*>(DmMallocZero(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(zero[i], 0);
  DmFree(zero);
}
