// Throughput of the cipher, MD5 and a random draw: packet bodies and 1024-byte
// tile store pages go through CipherBuffer, every draw costs one MD5.
// BM_CipherBuffer enciphers (one block after the other, as CFB must);
// BM_EncipherChainFloor is the least any encipher of this cipher can take
// per block on this processor.
#include <benchmark/benchmark.h>

#include <time.h>

#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "foundation/codec/cipher.h"
#include "foundation/codec/cipher_encipher.h"
#include "foundation/codec/md5.h"
#include "foundation/codec/packet_seal.h"
#include "foundation/sys/random.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// This thread's CPU time in nanoseconds: unlike the wall clock it does not
// count the time a loaded machine runs other work.
double ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Time-stamp counter ticks (the processor's nominal clock) per nanosecond,
// measured against the monotonic clock; 0 where there is no counter.
double TicksPerNs() {
#if defined(__x86_64__)
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const uint64_t start = __rdtsc();
  do {
    clock_gettime(CLOCK_MONOTONIC, &t1);
  } while ((t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec) < 20000000L);
  const double ns = static_cast<double>((t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec));
  return static_cast<double>(__rdtsc() - start) / ns;
#else
  return 0;
#endif
}

// Also counts CPU nanoseconds and nominal-clock ticks per 8-byte block: the
// encipher's cost is the block function's latency, one block after the other.
void BM_CipherBuffer(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  const double ticks_per_ns = TicksPerNs();
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    CipherBuffer(kKey, data.data(), data.data(), static_cast<int32_t>(data.size()), 1);
    benchmark::DoNotOptimize(data.data());
  }
  const double blocks = static_cast<double>(state.iterations()) * static_cast<double>((state.range(0) + 7) / 8);
  const double ns_per_block = (ThreadCpuNs() - start) / blocks;
  state.counters["cpu_ns_per_block"] = ns_per_block;
  state.counters["ticks_per_block"] = ns_per_block * ticks_per_ns;
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CipherBuffer)->Arg(16)->Arg(1024)->Arg(65536);

#if defined(__x86_64__)
// The floor under BM_CipherBuffer on this processor: the serial chain of one
// block alone, with nothing else to do. Each of the 4 rounds has three
// multiplications modulo 65537 one after the other (the encipher's own
// multiply and reduction) and three single-cycle steps between them; the output transform adds one more
// multiplication and the feedback one XOR. The same bytes per block as the
// encipher make the two rates comparable.
[[gnu::always_inline]] inline uint32_t ChainStep(uint32_t x, uint32_t y) {
  asm volatile("xor %k[y], %k[x]" : [x] "+r"(x) : [y] "r"(y));
  return x;
}

void BM_EncipherChainFloor(benchmark::State& state) {
  constexpr int kBlocks = 8192;  // 64 KiB
  const uint32_t k = 40503, one_minus_k = static_cast<uint16_t>(1 - k), y = 0x1234;
  uint32_t x = 1;
  const double ticks_per_ns = TicksPerNs();
  const double start = ThreadCpuNs();
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
#pragma GCC unroll 4
      for (int r = 0; r < kCipherRounds; ++r) {
        x = ChainStep(cipher_encipher::MulByKey(x, k, one_minus_k), y);
        x = ChainStep(cipher_encipher::MulByKey(x, k, one_minus_k), y);
        x = ChainStep(cipher_encipher::MulByKey(x, k, one_minus_k), y);
      }
      x = ChainStep(cipher_encipher::MulByKey(x, k, one_minus_k), y);
    }
    benchmark::DoNotOptimize(x);
  }
  const double blocks = static_cast<double>(state.iterations()) * kBlocks;
  const double ns_per_block = (ThreadCpuNs() - start) / blocks;
  state.counters["cpu_ns_per_block"] = ns_per_block;
  state.counters["ticks_per_block"] = ns_per_block * ticks_per_ns;
  state.SetBytesProcessed(state.iterations() * kBlocks * kCipherBlockSize);
}
BENCHMARK(BM_EncipherChainFloor);
#endif

// An answer's digest and cipher (12-byte header, the body, 16-byte digest),
// one after the other (false) beside the one-pass seal the engine sends with.
void BM_AnswerCrypto(benchmark::State& state, bool seal) {
  uint16_t subkeys[kCipherSubkeyCount];
  CipherKeySchedule(kKey, subkeys);
  const auto body = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> packet(static_cast<size_t>(12 + body + kMd5DigestSize), 0x5A);
  for (auto _ : state) {
    if (seal) {
      SealPacket(subkeys, packet.data(), 12, body);
    } else {
      Md5Digest(packet.data() + 12 + body, packet.data(), 12 + body);
      CipherEncipherScheduled(subkeys, packet.data() + 12, packet.data() + 12, body + kMd5DigestSize);
    }
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_AnswerCrypto, digest_then_cipher, false)->Arg(1024)->Arg(16400);
BENCHMARK_CAPTURE(BM_AnswerCrypto, seal, true)->Arg(1024)->Arg(16400);

// The decipher in each of its forms (the plain one is the baseline); packet
// bodies and store pages are deciphered through the fastest (kAuto).
void BM_Decipher(benchmark::State& state, CipherPath path) {
  if (!CipherPathAvailable(path)) {
    state.SkipWithError("this processor lacks the form");
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    CipherDecipherBuffer(path, kKey, data.data(), data.data(), static_cast<int32_t>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_Decipher, plain, CipherPath::kPlain)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_Decipher, sse2, CipherPath::kSse2)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_Decipher, avx2, CipherPath::kAvx2)->Arg(1024)->Arg(65536);
BENCHMARK_CAPTURE(BM_Decipher, auto, CipherPath::kAuto)->Arg(16)->Arg(1024)->Arg(65536);

void BM_Md5Digest(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  uint8_t digest[kMd5DigestSize];
  for (auto _ : state) {
    Md5Digest(digest, data.data(), static_cast<int32_t>(data.size()));
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Md5Digest)->Arg(32)->Arg(1024)->Arg(65536);

void BM_RandomNext63Locked(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_Random.Next63(true));
}
BENCHMARK(BM_RandomNext63Locked);

}  // namespace
