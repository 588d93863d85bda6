// Inflating a mode-2 packet body in steps, so that one packet whose body
// inflates to the protocol's limit can be spread over several turns of its
// dealing loop instead of holding the loop while it inflates.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "server/engine/skb.h"

class SkbInflater {
 public:
  SkbInflater() = default;
  ~SkbInflater();
  SkbInflater(const SkbInflater&) = delete;
  SkbInflater& operator=(const SkbInflater&) = delete;

  // Takes a packet whose body is a mode-2 body (int32 plain length L, then a
  // zlib stream) and makes room for its L plain bytes. False when L is not
  // between 1 and max_plain, or memory is short.
  bool Start(SkbPtr packet, int32_t max_plain);
  // The memory Start takes for packet's plain body, read from its declared
  // length before anything is allocated; 0 when Start would refuse it.
  static int64_t RoomFor(const SkbNode& packet, int32_t max_plain);
  // Inflates up to max_out more bytes (at least one step's worth). 1 when the
  // stream gave exactly L bytes and ended, 0 when more steps are needed, -1
  // when the stream is broken or gives more or fewer than L bytes. *made
  // counts the bytes inflated by this step.
  int Step(int64_t max_out, int64_t* made);
  // After Step gave 1: the packet with its plain body (nMsgLen L, nDataMode
  // kept).
  SkbPtr Finish();
  // The packet as it was given, after a failed Start or Step.
  SkbPtr TakeBack() { return std::move(packet_); }
  // Memory held for the plain body.
  int64_t Footprint() const { return static_cast<int64_t>(out_.capacity()); }

 private:
  SkbPtr packet_;
  std::vector<uint8_t> out_;  // header, then the plain body as it grows, then slack
  int32_t plain_ = 0;
  int64_t done_ = 0;          // plain bytes inflated so far
  z_stream zs_{};
  bool open_ = false;         // zs_ needs inflateEnd
};
