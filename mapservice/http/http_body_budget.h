// What the body of an answer may take in memory while it is read. The client
// asks before a body grows, so an upstream that announces or sends more than
// its share is cut off before the memory is taken.
#pragma once

#include <cstdint>

class HttpBodyBudget {
 public:
  virtual ~HttpBodyBudget() = default;
  // Takes bytes more for the answer being read; false, taking nothing, when
  // that would pass a limit (the read then fails).
  virtual bool Take(uint64_t bytes) = 0;
  // Gives back bytes taken earlier that the answer no longer holds.
  virtual void Give(uint64_t bytes) = 0;
  // True once the answer must let go of its memory for others: its read
  // ends as a failed one at the next chance. Any thread may ask.
  virtual bool Withdrawn() const = 0;
};
