/*
 * Follows a client's bytes through the upgrade request and the websocket frames after it, and
 * tells how many may go on. Feed keeps its place between calls, so a blank line, header or payload
 * may be split across reads. Upgraded must come between the request's last byte and the first
 * frame byte; kFailed is never left.
 */
#include "server/web/ws_client_stream.h"

#include <algorithm>

size_t WsClientStream::Feed(const uint8_t* data, size_t size) {
  static constexpr char kBlankLine[] = "\r\n\r\n";
  for (size_t i = 0; i < size; ++i) {
    switch (state_) {
      case State::kFailed:
        return i;
      case State::kRequest:
        ++read_;
        if (request_end_ != 0) break;
        line_end_ = data[i] == static_cast<uint8_t>(kBlankLine[line_end_]) ? line_end_ + 1
                    : data[i] == '\r'                                      ? 1
                                                                           : 0;
        if (line_end_ == 4) request_end_ = read_;
        break;
      case State::kFrames:
        if (payload_left_ > 0) {
          // The payload is skipped whole.
          const uint64_t skip = std::min<uint64_t>(payload_left_, size - i);
          payload_left_ -= skip;
          i += skip - 1;
        } else if (!HeaderByte(data[i])) {
          state_ = State::kFailed;
          // The failure shows at the second header byte, so the first is held back too if it lies
          // in this read: a frame at offset 10 fails at i = 11 and gives 10.
          return i - std::min<size_t>(i, header_seen_ - 1);
        }
        break;
    }
  }
  return size;
}

bool WsClientStream::HeaderByte(uint8_t c) {
  ++header_seen_;
  if (header_seen_ == 2) {
    if ((c & 0x80) == 0) return false;  // no masking key
    const uint8_t length = c & 0x7f;
    // Length 5 gives 6 header bytes, 126 gives 8 and 127 gives 14, the four mask bytes included.
    header_size_ = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
    length_ = length < 126 ? length : 0;
  } else if (header_seen_ > 2 && header_seen_ <= header_size_ - 4) {
    length_ = (length_ << 8) | c;
  }
  if (header_seen_ >= 2 && header_seen_ == header_size_) {
    payload_left_ = length_;
    header_seen_ = 0;
    header_size_ = 2;
  }
  return true;
}

bool WsClientStream::Upgraded() {
  if (state_ != State::kRequest || request_end_ == 0 || read_ != request_end_) {
    state_ = State::kFailed;
    return false;
  }
  state_ = State::kFrames;
  return true;
}
