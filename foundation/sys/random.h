// DRandom: the generator of random identifiers (connection ids, websocket
// tokens, object ids, random names, the C library seeds of worker threads).
// A 32-byte state is stirred by MD5 on every draw; the generator carries its
// own lock so the one process-wide g_Random can serve every thread.
#pragma once

#include <cstdint>
#include <mutex>

class DRandom {
 public:
  static constexpr int kStateSize = 32;

  constexpr DRandom() = default;
  DRandom(const DRandom&) = delete;
  DRandom& operator=(const DRandom&) = delete;

  // Zeroes the state; the next draw seeds it unless Init comes first.
  void Clear();
  // Seeds the state from the kernel's random source mixed with the clocks.
  DRandom& Init();
  // Ends the use of a generator. The state is left as it is.
  void Close() {}

  // A draw: lock = true takes the generator's lock for the draw, false is for
  // a caller that owns the generator or already serialises its draws.
  // 0 to 2^63 - 1.
  int64_t Next63(bool lock);
  // The low 31 bits of one Next63 draw (one draw, one state step): 0 to 2^31 - 1.
  int32_t Next31(bool lock);

  // XORs the MD5 digest of the time (4 bytes, little-endian) into state
  // bytes 0..15, as the engine does once at start.
  void MixClock(uint32_t seconds_since_1970, bool lock);

  // Public so that a test can set and compare states.
  uint8_t state[kStateSize] = {};

 private:
  friend void StaticInitRandomPool();
  void Seed();
  int64_t Draw();

  // Guards state and seeded_ for locked draws. A plain mutex rather than an
  // event: it is taken and released on one thread within a draw, and it can
  // be constant-initialised and needs no destructor, so g_Random works before
  // main and during exit.
  std::mutex lock_;
  bool seeded_ = false;
};

// The process-wide generator; constant-initialised, seeded by
// StaticInitRandomPool at start or by its first draw, whichever comes first.
extern DRandom g_Random;

// Seeds g_Random unless a draw already has; runs as a static initialiser.
void StaticInitRandomPool();
