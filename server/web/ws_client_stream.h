// What a web client sends, followed byte by byte as the websocket library
// reads it: the upgrade request, then frame headers. A client frame must be
// masked; the library takes unmasked ones, so they are caught here.
#pragma once

#include <cstddef>
#include <cstdint>

class WsClientStream {
 public:
  // The bytes read next; how many of them may go on to the library (fewer
  // than size when an unmasked frame starts among them, 0 from then on).
  size_t Feed(const uint8_t* data, size_t size);
  // The upgrade was taken: frames follow. False when the request was not
  // the connection's first, or bytes came after it before the answer (the
  // client must wait for it), so no frame escaped the check.
  bool Upgraded();
  bool Failed() const { return state_ == State::kFailed; }

 private:
  enum class State { kRequest, kFrames, kFailed };
  // One byte of a frame header; false when it shows an unmasked frame.
  bool HeaderByte(uint8_t c);

  State state_ = State::kRequest;
  uint64_t read_ = 0;          // bytes read so far
  uint64_t request_end_ = 0;   // just past the first request's blank line; 0 before it
  uint32_t line_end_ = 0;      // how much of "\r\n\r\n" was just seen
  // The frame being read: header bytes seen, of how many, and payload left.
  uint32_t header_seen_ = 0;
  uint32_t header_size_ = 2;
  uint64_t payload_left_ = 0;
  uint64_t length_ = 0;        // the payload length as its header bytes come
};
