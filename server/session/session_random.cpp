/*
 * Draws connection ids, greeting characters and seeds from g_Random, and cheaper numbers from a
 * generator each thread owns.
 */
#include "server/session/session_random.h"

#include <cstdlib>

#include "foundation/sys/random.h"

namespace {
// Until SeedSessionRandom runs on a thread, SessionRand repeats the sequence of seed 1 there.
thread_local unsigned int t_seed = 1;
}

int32_t NextConnectionId() {
  int32_t id;
  do {
    id = g_Random.Next31(true);
  } while (id == 0);
  return id;
}

void FillGreetingChars(std::span<uint8_t> out) {
  for (uint8_t& c : out) c = static_cast<uint8_t>('A' + g_Random.Next31(true) % 63);
}

void SeedSessionRandom() { t_seed = static_cast<unsigned int>(g_Random.Next31(true)); }

int32_t SessionRand() { return rand_r(&t_seed) & 0x7fff; }
