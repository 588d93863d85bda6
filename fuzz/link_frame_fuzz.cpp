// Bytes from a link's peer: a start packet, then frames read as the link's
// receive loop reads them (whole or in parts), each opened under the key the
// start packet gave. Nothing may read out of bounds or grow past the caps.
//
// Input: byte 0 bit 0 = logged in (the larger cap), then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mapservice/links/link_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t cap = (data[0] & 1) != 0 ? (1 << 20) : 64 * 1024;
  size_t at = 1;
  const LinkReadFn read = [&](uint8_t* out, size_t n) {
    if (size - at < n) return false;
    memcpy(out, data + at, n);
    at += n;
    return true;
  };
  uint8_t start[kLinkStartPacketSize];
  uint8_t material[10] = {};
  int32_t peer_time = 0;
  uint8_t key[16];
  if (read(start, sizeof start) && ParseStartPacket(start, material, &peer_time)) {
    LinkKeyFromStart(material, key);
  } else {
    memset(key, 0, sizeof key);
  }
  for (int i = 0; i < 64; ++i) {
    LinkFrame frame;
    const LinkFrameResult r = ReadLinkFrame(read, cap, &frame);
    if (r == LinkFrameResult::kAbandoned) continue;
    if (r != LinkFrameResult::kPacket) break;
    if (frame.body.size() > static_cast<size_t>(cap)) abort();
    LinkInPacket packet;
    if (!OpenLinkFrame(key, std::move(frame), cap, &packet)) break;
    if (packet.body.size() > static_cast<size_t>(cap)) abort();
  }
  return 0;
}
