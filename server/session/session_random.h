// Random numbers of the session code. Connection ids and the greeting's
// characters come from g_Random; database wait ids come from a small
// generator of the calling thread (each deal loop's is seeded once from
// g_Random).
#pragma once

#include <cstdint>
#include <span>

// A new connection id: 31 random bits, never 0.
int32_t NextConnectionId();
// The greeting's characters, 'A' to 'A' + 62. They make the session key that
// every login proof covers, so they come from g_Random: the thread's small
// generator shows its state in a few outputs and would let a recorded login
// be replayed on a later greeting.
void FillGreetingChars(std::span<uint8_t> out);
// Seeds the calling thread's generator from g_Random.
void SeedSessionRandom();
// 0 to 32767 from the calling thread's generator, as the C library's rand().
int32_t SessionRand();
