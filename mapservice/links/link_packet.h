// The packet protocol as an outgoing link speaks it: the peer's start packet,
// sealing a packet under the send key, and reading and opening packets that
// arrive under the receive key. Every length from the peer is checked before
// anything is allocated or copied: a link is as exposed as a listening socket.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "server/engine/skb.h"

inline constexpr size_t kLinkStartPacketSize = 62;
inline constexpr uint16_t kLinkCmdStart = 10;
inline constexpr uint16_t kLinkCmdLimit = 1000;  // commands at or above are never valid

// A queued packet before sealing: command, value, mode (1, or 3 when the body
// is compressed) and the body as it travels before the digest.
struct LinkOutPacket {
  uint16_t cmd = 0;
  uint32_t value = 0;
  uint8_t mode = kModeCrypt;
  std::vector<uint8_t> body;
};

// A received packet once opened: its plain body. Texts inside it are read
// with their field's bound.
struct LinkInPacket {
  uint16_t cmd = 0;
  uint32_t value = 0;
  uint8_t mode = 0;
  std::vector<uint8_t> body;
  int32_t Length() const { return static_cast<int32_t>(body.size()); }
};

// Builds a packet to queue. With compress set, a body of 100 bytes or more is
// compressed when the int32 plain length and the stream fit in the plain
// body's size; otherwise it goes plain.
LinkOutPacket MakeLinkOutPacket(uint16_t cmd, uint32_t value, std::span<const uint8_t> body, bool compress);

// The bytes on the wire: header, then body and its MD5 digest (over header
// and body) enciphered under key.
std::vector<uint8_t> SealLinkPacket(const uint8_t key[16], const LinkOutPacket& packet);

// Reads a start packet: true when it is one (nMsgLen 50, mode 0, command 10);
// key_material gets its 10 key bytes, peer_time the peer's clock.
bool ParseStartPacket(std::span<const uint8_t> bytes, uint8_t key_material[10], int32_t* peer_time);
// The keys a start packet gives: MD5 of its 10 key bytes.
void LinkKeyFromStart(const uint8_t key_material[10], uint8_t key[16]);

// Reads exactly size bytes into out; false on failure (closed, stop, time limit).
using LinkReadFn = std::function<bool(uint8_t* out, size_t size)>;

enum class LinkFrameResult { kPacket, kAbandoned, kTooLong, kBadPart, kReadFailed, kNoMemory };

// One frame as received: header fields and the nMsgLen body bytes (still
// enciphered). Bodies sent in parts are joined; a part length of 0 abandons
// the packet (kAbandoned, the link goes on). max_len caps nMsgLen.
struct LinkFrame {
  tagMsgHeader header{};
  std::vector<uint8_t> body;
};
LinkFrameResult ReadLinkFrame(const LinkReadFn& read, int32_t max_len, LinkFrame* out);

// Opens a frame under key: valid only with a mode other than 0, a command
// below 1000 and nMsgLen of at least 16; the digest must match; a compressed
// body is inflated to at most max_plain bytes. False for an invalid packet.
bool OpenLinkFrame(const uint8_t key[16], LinkFrame&& frame, int32_t max_plain, LinkInPacket* out);
