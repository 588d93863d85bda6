/*
 * Several threads compete to append to one file through the callbacks in race, and each records
 * the chunks it was told were taken. Once all threads are joined, the records are merged by offset
 * into the bytes the file must hold, and that merge exposes overlaps and gaps.
 */
#include "tests/support/clients/racing_appends.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "foundation/codec/bytes.h"

std::vector<uint8_t> RunRacingAppends(const RacingAppends& race, std::span<const uint8_t> first) {
  struct Ack {
    int64_t offset;
    std::vector<uint8_t> chunk;
  };
  std::vector<std::vector<Ack>> acks(race.writers);
  std::vector<std::thread> writers;
  for (int w = 0; w < race.writers; ++w) {
    writers.emplace_back([&, w] {
      // Bounded, so that a writer that never gets a turn fails instead of hanging.
      for (int seq = 0, tries = 0; seq < race.chunks && tries < 100 * race.chunks; ++tries) {
        std::vector<uint8_t> chunk(race.chunk_size, static_cast<uint8_t>(w + 1));
        StoreI32(chunk.data(), seq);
        const int64_t end = race.end();
        const std::optional<int64_t> answer = race.append(w, end, chunk);
        if (!answer) return;
        // Only an answer exactly one chunk past end counts: at end 8192 with 4096-byte chunks that
        // is 12288. Any other answer retries the same seq at a freshly read end.
        if (*answer == end + static_cast<int64_t>(race.chunk_size)) {
          acks[w].push_back({end, std::move(chunk)});
          ++seq;
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();

  // The pointers refer into acks, which no longer changes after the joins.
  std::map<int64_t, const std::vector<uint8_t>*> by_offset;
  for (int w = 0; w < race.writers; ++w) {
    EXPECT_EQ(acks[w].size(), static_cast<size_t>(race.chunks)) << "writer " << w;
    for (const Ack& a : acks[w]) EXPECT_TRUE(by_offset.emplace(a.offset, &a.chunk).second) << a.offset;
  }
  std::vector<uint8_t> expected(first.begin(), first.end());
  for (const auto& [offset, chunk] : by_offset) {
    EXPECT_EQ(offset, static_cast<int64_t>(expected.size()));
    expected.insert(expected.end(), chunk->begin(), chunk->end());
  }
  return expected;
}
