// Packets of the client protocol and the queue nodes that carry them.
//
// Every packet is a 12-byte tagMsgHeader and a body. In memory a packet lives
// in one byte buffer owned by its SkbNode; the node also keeps the progress of
// a packet being received or sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "foundation/codec/bytes.h"

inline constexpr int32_t kMaxMsgLen = 0x10000000;     // largest nMsgLen on the wire
inline constexpr size_t kMsgHeaderSize = 12;
inline constexpr size_t kSkbSlack = 76;               // room after a body (a terminating zero and more)
inline constexpr uint32_t kMaxRecvPartLen = 1536;     // largest piece a receiver takes
inline constexpr uint32_t kSendPartLen = 1000;        // pieces a sender makes
inline constexpr int32_t kDigestSize = 16;
inline constexpr int32_t kCompressMinLen = 100;       // shorter bodies are never compressed

// nDataMode bits.
inline constexpr uint8_t kModeCrypt = 1;     // MD5 digest appended, body and digest enciphered
inline constexpr uint8_t kModeCompress = 2;  // zlib body preceded by its int32 plain length

// The header as it travels (little-endian).
struct tagMsgHeader {
  int32_t nMsgLen;    // bytes after the header as on the wire, piece lengths not counted
  uint8_t nDataMode;  // kModeCrypt | kModeCompress
  uint8_t nPart;      // non-zero: the body travels in length-prefixed pieces
  uint16_t cmd;
  uint32_t value;
};
static_assert(sizeof(tagMsgHeader) == kMsgHeaderSize);

tagMsgHeader LoadMsgHeader(const uint8_t* p);
void StoreMsgHeader(uint8_t* p, const tagMsgHeader& h);

// One packet in a session's receive or send queue.
struct SkbNode {
  std::vector<uint8_t> pkt;  // header and body, with room after the body
  int32_t nSent = 0;         // send side: header and body bytes written (piece lengths not counted)
  int32_t nFilled = 0;       // receive side: header and body bytes received
  uint32_t nPartLen = 0;     // current piece length (being collected on receive)
  int32_t nPartDone = 0;     // receive side: sum of completed pieces
  int32_t tag = 0;           // set by the answer path, matched by a cancel request
  int32_t state = 0;         // receive side: 0 incomplete, 1 complete
  uint8_t nLenBytes = 0;     // bytes of the current piece length moved (0..4; 5 on send: length out, data blocked)
  uint8_t cancel = 0;        // send side: end the packet at the next piece boundary

  int32_t MsgLen() const { return LoadI32(pkt.data()); }
  void SetMsgLen(int32_t len) { StoreI32(pkt.data(), len); }
  uint8_t DataMode() const { return pkt[4]; }
  uint8_t PartFlag() const { return pkt[5]; }
  void SetPartFlag(uint8_t flag) { pkt[5] = flag; }
  uint16_t Cmd() const { return LoadU16(pkt.data() + 6); }
  void SetCmd(uint16_t cmd) { StoreU16(pkt.data() + 6, cmd); }
  uint32_t Value() const { return LoadU32(pkt.data() + 8); }
  void SetValue(uint32_t value) { StoreU32(pkt.data() + 8, value); }
  uint8_t* Body() { return pkt.data() + kMsgHeaderSize; }
  const uint8_t* Body() const { return pkt.data() + kMsgHeaderSize; }
  // The body as nMsgLen counts it (the buffer always holds that much).
  std::span<const uint8_t> BodySpan() const;
  // What the node holds in memory: the node itself and its buffer as allocated.
  int64_t Footprint() const { return static_cast<int64_t>(sizeof(SkbNode) + pkt.capacity()); }
};

using SkbPtr = std::unique_ptr<SkbNode>;
using SkbQueue = std::deque<SkbPtr>;

// A cleared node for a packet about to be received or built. Nodes of small
// packets are kept by each thread for its next packets (RecycleSkbNode), so
// that a request and its answer usually take no allocation.
SkbPtr TakeSkbNode();
// Gives a node back when done with it: one with a small buffer is kept for
// the calling thread's next TakeSkbNode, any other is freed.
void RecycleSkbNode(SkbPtr node);

// A node whose zeroed buffer holds length + 76 bytes, with nMsgLen = length.
// Null when the buffer cannot be had.
SkbPtr NewDvSkb(int32_t length);
// A complete pseudo-packet (nMsgLen 0, mode 0, no parts) with the given command.
SkbPtr NewPseudoSkb(uint16_t cmd);

// Replaces a mode-2 body (int32 plain length L, then a zlib stream) by the L
// plain bytes; nMsgLen becomes L, nDataMode is kept. L must lie between 1 and
// max_plain and the stream must give exactly L bytes. False leaves the node
// as it was. (In one go; SkbInflater in skb_inflater.h works in steps.)
bool UncompressSkb(SkbNode& node, int32_t max_plain = kMaxMsgLen);
