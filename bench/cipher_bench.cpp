// Throughput of the cipher, MD5 and a random draw: packet bodies and 1024-byte
// tile store pages go through CipherBuffer, every draw costs one MD5.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"
#include "foundation/sys/random.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_CipherBuffer(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    CipherBuffer(kKey, data.data(), data.data(), static_cast<int32_t>(data.size()), 1);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CipherBuffer)->Arg(16)->Arg(1024)->Arg(65536);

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
