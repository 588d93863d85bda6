// The service log's cut copies the kept part a piece at a time: a size limit
// of gigabytes must not need a buffer of that size. This program watches its
// own allocations (it is an executable of its own) for the largest one a cut
// makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "server/service/service_log.h"
#include "tests/support/processes/temp_dir.h"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void Note(size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load();
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}

}  // namespace

void* operator new(size_t size) {
  Note(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(ServiceLogCut, CopiesTheKeptPartInPieces) {
  TempDir tmp;
  const std::string path = tmp.File("service.log");
  ServiceLog log;
  log.Configure(path, 8);  // 8 MiB: the cut keeps 6 MiB
  std::string fill;
  int lines = 0;
  while (fill.size() < 8u << 20) fill += "line " + std::to_string(lines++) + " xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";
  WriteFileText(path, fill);
  const std::string last = "line " + std::to_string(lines - 1) + " ";
  fill = std::string();

  g_watching = true;
  log.Write("after the cut");
  g_watching = false;
  EXPECT_LT(g_largest.load(), size_t{1} << 20) << "a cut holds no more than a piece of the log";

  const std::string text = ReadFileText(path);
  EXPECT_LE(text.size(), (6u << 20) + 100);
  EXPECT_GT(text.size(), (6u << 20) - 100);
  EXPECT_EQ(text.rfind("line ", 0), 0u) << "the kept part starts at a line start";
  const size_t end = text.rfind("after the cut\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(end + 14, text.size());
  EXPECT_NE(text.rfind(last), std::string::npos) << "the newest lines are kept";
}

}  // namespace
