#include "foundation/sys/random.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "foundation/codec/bytes.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "platform/threads/clock.h"

// Nothing to run at exit, so a draw from another object's destructor is safe.
static_assert(std::is_trivially_destructible_v<DRandom>);

constinit DRandom g_Random;

namespace {

// Fills out from the kernel's random source; false when it cannot.
bool KernelRandomBytes(uint8_t* out, size_t n) {
  size_t filled = 0;
  while (filled < n) {
    const ssize_t got = getrandom(out + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(got);
  }
  return true;
}

[[maybe_unused]] const bool g_random_pool_started = (StaticInitRandomPool(), true);

}  // namespace

void DRandom::Clear() {
  memset(state, 0, sizeof state);
  seeded_ = false;
}

DRandom& DRandom::Init() {
  Seed();
  return *this;
}

void DRandom::Seed() {
  if (!KernelRandomBytes(state, sizeof state))
    PrintLog(1, "DRandom::Init,Error,getrandom,errno=%d\n", errno);
  // The clocks, the process and the generator's address make two generators
  // differ even if the kernel source failed.
  uint8_t mix[8 + 8 + 4 + 8];
  StoreU64(mix, MonotonicUs());
  StoreI64(mix + 8, WallSeconds());
  StoreU32(mix + 16, static_cast<uint32_t>(getpid()));
  StoreU64(mix + 20, reinterpret_cast<uintptr_t>(this));
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, mix, sizeof mix);
  for (int i = 0; i < kMd5DigestSize; ++i) state[i] ^= digest[i];
  seeded_ = true;
}

int64_t DRandom::Draw() {
  if (!seeded_) Seed();  // never hand out the predictable all-zero sequence
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, state, kStateSize);
  memmove(state, state + 16, 16);
  memcpy(state + 16, digest, 16);
  return static_cast<int64_t>(LoadU64(digest) & 0x7FFFFFFFFFFFFFFFull);
}

int64_t DRandom::Next63(bool lock) {
  if (!lock) return Draw();
  std::lock_guard<std::mutex> guard(lock_);
  return Draw();
}

int32_t DRandom::Next31(bool lock) { return static_cast<int32_t>(Next63(lock) & 0x7FFFFFFF); }

void DRandom::MixClock(uint32_t seconds_since_1970, bool lock) {
  uint8_t time_bytes[4];
  StoreU32(time_bytes, seconds_since_1970);
  uint8_t digest[kMd5DigestSize];
  Md5Digest(digest, time_bytes, sizeof time_bytes);
  std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
  if (lock) guard.lock();
  if (!seeded_) Seed();
  for (int i = 0; i < kMd5DigestSize; ++i) state[i] ^= digest[i];
}

void StaticInitRandomPool() {
  std::lock_guard<std::mutex> guard(g_Random.lock_);
  if (!g_Random.seeded_) g_Random.Seed();
}
