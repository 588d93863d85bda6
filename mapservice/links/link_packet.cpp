// Sealing and opening the packets of an outgoing link.
#include "mapservice/links/link_packet.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/codec/bytes.h"
#include "foundation/codec/cipher.h"
#include "foundation/codec/md5.h"

namespace {

// Both offsets count from the first byte of the packet, header included. The furthest read ends at
// byte 28 + 4 = 32, inside the 62 bytes ParseStartPacket insists on.
constexpr size_t kKeyMaterialOffset = 12;
constexpr size_t kKeyMaterialSize = 10;
constexpr size_t kPeerTimeOffset = 28;
constexpr int32_t kStartBodyLen = 50;
// Bodies are taken in steps of this size, so a peer that announces a large
// body must send it before the memory is spent.
constexpr size_t kReadStep = 64 * 1024;

// Appends size bytes read from the peer to out, growing it step by step.
bool ReadGrowing(const LinkReadFn& read, size_t size, std::vector<uint8_t>* out) {
  while (size > 0) {
    // A size of 150000 is taken as 65536, 65536 and 18928 bytes. When a read fails, out already
    // has the room for that step, so its tail is not peer data.
    const size_t step = std::min(size, kReadStep);
    const size_t at = out->size();
    try {
      out->resize(at + step);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!read(out->data() + at, step)) return false;
    size -= step;
  }
  return true;
}

}  // namespace

LinkOutPacket MakeLinkOutPacket(uint16_t cmd, uint32_t value, std::span<const uint8_t> body, bool compress) {
  LinkOutPacket out;
  out.cmd = cmd;
  out.value = value;
  if (compress && body.size() >= static_cast<size_t>(kCompressMinLen)) {
    // The stream may take at most as many bytes as the plain body.
    std::vector<uint8_t> packed(4 + body.size());
    uLongf room = static_cast<uLongf>(body.size());
    // A stream that outgrows room makes compress2 fail, and the packet then takes the plain path
    // below with its mode still kModeCrypt.
    if (compress2(packed.data() + 4, &room, body.data(), static_cast<uLong>(body.size()), Z_DEFAULT_COMPRESSION) ==
        Z_OK) {
      StoreI32(packed.data(), static_cast<int32_t>(body.size()));
      // compress2 has replaced room with the real stream length, so the unused tail is cut off
      // before the body is queued.
      packed.resize(4 + room);
      out.mode = kModeCrypt | kModeCompress;
      out.body = std::move(packed);
      return out;
    }
  }
  out.body.assign(body.begin(), body.end());
  return out;
}

std::vector<uint8_t> SealLinkPacket(const uint8_t key[16], const LinkOutPacket& packet) {
  const int32_t plain = static_cast<int32_t>(packet.body.size());
  std::vector<uint8_t> wire(kMsgHeaderSize + packet.body.size() + kDigestSize);
  // The length counts the digest: a body of 100 bytes gives nMsgLen 116. It has to be final here
  // because the digest covers the header too.
  StoreMsgHeader(wire.data(), tagMsgHeader{plain + kDigestSize, packet.mode, 0, packet.cmd, packet.value});
  if (plain > 0) memcpy(wire.data() + kMsgHeaderSize, packet.body.data(), packet.body.size());
  uint8_t* body = wire.data() + kMsgHeaderSize;
  // The digest is taken over plain bytes and placed right behind them, then enciphered together
  // with the body. The header stays readable, since the receiver needs its length before it can
  // decipher.
  Md5Digest(body + plain, wire.data(), plain + static_cast<int32_t>(kMsgHeaderSize));
  CipherBuffer(key, body, body, plain + kDigestSize, 1);
  return wire;
}

bool ParseStartPacket(std::span<const uint8_t> bytes, uint8_t key_material[10], int32_t* peer_time) {
  // This comes first because the header and the fixed offsets below are read without further
  // bounds checks.
  if (bytes.size() < kLinkStartPacketSize) return false;
  const tagMsgHeader h = LoadMsgHeader(bytes.data());
  if (h.nMsgLen != kStartBodyLen || h.nDataMode != 0 || h.cmd != kLinkCmdStart) return false;
  memcpy(key_material, bytes.data() + kKeyMaterialOffset, kKeyMaterialSize);
  *peer_time = LoadI32(bytes.data() + kPeerTimeOffset);
  return true;
}

void LinkKeyFromStart(const uint8_t key_material[10], uint8_t key[16]) {
  Md5Digest(key, key_material, static_cast<int32_t>(kKeyMaterialSize));
}

LinkFrameResult ReadLinkFrame(const LinkReadFn& read, int32_t max_len, LinkFrame* out) {
  uint8_t head[kMsgHeaderSize];
  if (!read(head, sizeof head)) return LinkFrameResult::kReadFailed;
  out->header = LoadMsgHeader(head);
  out->body.clear();
  const int32_t len = out->header.nMsgLen;
  // Checked before any body byte is read. A negative length would otherwise turn into a huge
  // size_t in the casts below.
  if (len < 0 || len > max_len) return LinkFrameResult::kTooLong;
  if ((out->header.nPart & 1) != 0 && len > 0) {
    // Parts: each an int32 length and that many bytes, until len bytes are there.
    while (out->body.size() < static_cast<size_t>(len)) {
      uint8_t part_head[4];
      if (!read(part_head, sizeof part_head)) return LinkFrameResult::kReadFailed;
      const uint32_t part = LoadU32(part_head);
      if (part == 0) return LinkFrameResult::kAbandoned;
      // The parts must add up to exactly len. With len 100 and 60 bytes joined, a part of 50 is
      // refused, while one of 40 completes the frame.
      if (part > kMaxRecvPartLen || out->body.size() + part > static_cast<size_t>(len)) {
        return LinkFrameResult::kBadPart;
      }
      if (!ReadGrowing(read, part, &out->body)) return LinkFrameResult::kReadFailed;
    }
    return LinkFrameResult::kPacket;
  }
  return ReadGrowing(read, static_cast<size_t>(len), &out->body) ? LinkFrameResult::kPacket
                                                                : LinkFrameResult::kReadFailed;
}

bool OpenLinkFrame(const uint8_t key[16], LinkFrame&& frame, int32_t max_plain, LinkInPacket* out) {
  const tagMsgHeader& h = frame.header;
  // The minimum length keeps plain from going negative, and the size comparison keeps the in-place
  // work below inside the body.
  if (h.nDataMode == 0 || h.cmd >= kLinkCmdLimit || h.nMsgLen < kDigestSize ||
      frame.body.size() != static_cast<size_t>(h.nMsgLen)) {
    return false;
  }
  const int32_t plain = h.nMsgLen - kDigestSize;
  uint8_t* body = frame.body.data();
  // Deciphers inside the frame's own buffer, so the caller's frame is used up even when this
  // returns false.
  CipherBuffer(key, body, body, h.nMsgLen, 0);
  // The digest covers the header as sent and the plain body.
  Md5Context ctx;
  Md5Init(&ctx);
  uint8_t head[kMsgHeaderSize];
  StoreMsgHeader(head, h);
  Md5Update(&ctx, head, sizeof head);
  Md5Update(&ctx, body, static_cast<uint32_t>(plain));
  uint8_t digest[kMd5DigestSize];
  Md5Final(digest, &ctx);
  // Nothing is written to out before the digest matches. If inflating fails later, cmd, value and
  // mode are already set but the body is not.
  if (memcmp(digest, body + plain, kMd5DigestSize) != 0) return false;
  out->cmd = h.cmd;
  out->value = h.value;
  out->mode = h.nDataMode;
  if ((h.nDataMode & kModeCompress) != 0) {
    SkbNode node;
    try {
      node.pkt.assign(kMsgHeaderSize + static_cast<size_t>(plain) + kSkbSlack, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    memcpy(node.pkt.data(), head, kMsgHeaderSize);
    // The copied header still counts the 16 digest bytes. The length is corrected after that copy,
    // so that only the plain bytes are inflated.
    node.SetMsgLen(plain);
    memcpy(node.Body(), body, static_cast<size_t>(plain));
    if (!UncompressSkb(node, max_plain)) return false;
    const int32_t inflated = node.MsgLen();
    out->body.assign(node.Body(), node.Body() + inflated);
  } else {
    // Cuts the digest off the end, then hands the buffer over without copying it.
    frame.body.resize(static_cast<size_t>(plain));
    out->body = std::move(frame.body);
  }
  return true;
}
