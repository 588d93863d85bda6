// Random numbers of the session code. Connection ids come from g_Random; the
// greeting characters and database wait ids come from a small generator of
// the calling thread (each deal loop's is seeded once from g_Random).
#pragma once

#include <cstdint>

// A new connection id: 31 random bits, never 0.
int32_t NextConnectionId();
// Seeds the calling thread's generator from g_Random.
void SeedSessionRandom();
// 0 to 32767 from the calling thread's generator, as the C library's rand().
int32_t SessionRand();
