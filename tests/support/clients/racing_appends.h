// Writers that append chunks to one file at once, each at the end it last
// saw; shared by the transfer-file tests at the file and at the socket level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

struct RacingAppends {
  int writers = 2;
  int chunks = 100;  // each writer's number of acknowledged chunks
  size_t chunk_size = 4096;
  // The file's current end.
  std::function<int64_t()> end;
  // Writer w offers chunk at offset: the answer (the new end when taken), or
  // nothing when the writer cannot go on (a broken connection).
  std::function<std::optional<int64_t>(int w, int64_t offset, std::span<const uint8_t> chunk)> append;
};

// Runs the writers (each chunk is marked with its writer and number) and
// returns first followed by every acknowledged chunk in the order of its
// offset: what the file must hold. Adds a test failure when two writers were
// given one place, a place was skipped or a writer did not finish.
std::vector<uint8_t> RunRacingAppends(const RacingAppends& race, std::span<const uint8_t> first);
