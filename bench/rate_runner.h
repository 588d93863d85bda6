// Closed-loop rate measurement for the tile benchmarks: each thread asks
// again as soon as its previous answer is in, for a fixed time.
#pragma once

#include <cstdint>
#include <functional>

class PacketClient;

struct RateResult {
  double per_second = 0;
  uint64_t done = 0;
  uint64_t failed = 0;  // asks that got no or a wrong answer
};

// Runs ask(thread, n) on threads threads for seconds (n counts each thread's
// asks from 0); ask returns false for a failed ask.
RateResult MeasureRate(int threads, int seconds, const std::function<bool(int thread, uint64_t n)>& ask);

// Connects client to the engine on port and logs it in anonymously (it
// reads the login answer and the server information that follows).
bool LogInAnonymously(PacketClient& client, uint16_t port);
