#include "server/engine/skb.h"

#include <new>

tagMsgHeader LoadMsgHeader(const uint8_t* p) {
  tagMsgHeader h;
  h.nMsgLen = LoadI32(p);
  h.nDataMode = p[4];
  h.nPart = p[5];
  h.cmd = LoadU16(p + 6);
  h.value = LoadU32(p + 8);
  return h;
}

void StoreMsgHeader(uint8_t* p, const tagMsgHeader& h) {
  StoreI32(p, h.nMsgLen);
  p[4] = h.nDataMode;
  p[5] = h.nPart;
  StoreU16(p + 6, h.cmd);
  StoreU32(p + 8, h.value);
}

std::span<const uint8_t> SkbNode::BodySpan() const {
  int32_t len = MsgLen();
  size_t avail = pkt.size() > kMsgHeaderSize ? pkt.size() - kMsgHeaderSize : 0;
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  return {Body(), n < avail ? n : avail};
}

namespace {
// Nodes whose buffers hold a small packet (a keep-alive and its answer) are
// kept, so many per thread at most. Small, because a node taken again counts
// its whole buffer against the caps of the session that takes it. A deal
// loop cuts the requests of up to 256 ready sockets before it deals them, a
// few pipelined on each: enough are kept for such a round to take none from
// the heap (about 200 KiB a thread at most).
constexpr size_t kSpareNodeCapacity = 128;
constexpr size_t kSpareNodesPerThread = 1024;

struct SpareNodes {
  std::vector<SkbPtr> nodes;
};
thread_local SpareNodes t_spare;
}  // namespace

SkbPtr TakeSkbNode() {
  std::vector<SkbPtr>& spare = t_spare.nodes;
  if (spare.empty()) return SkbPtr(new (std::nothrow) SkbNode);
  SkbPtr node = std::move(spare.back());
  spare.pop_back();
  return node;
}

void RecycleSkbNode(SkbPtr node) {
  std::vector<SkbPtr>& spare = t_spare.nodes;
  if (!node || node->pkt.capacity() > kSpareNodeCapacity || spare.size() >= kSpareNodesPerThread) return;
  std::vector<uint8_t> buffer = std::move(node->pkt);
  buffer.clear();
  *node = SkbNode{};
  node->pkt = std::move(buffer);
  if (spare.capacity() == 0) spare.reserve(kSpareNodesPerThread);
  spare.push_back(std::move(node));
}

SkbPtr NewDvSkb(int32_t length) {
  if (length < 0 || length > kMaxMsgLen) return nullptr;
  SkbPtr node(new (std::nothrow) SkbNode);
  if (!node) return nullptr;
  try {
    node->pkt.assign(kMsgHeaderSize + static_cast<size_t>(length) + kSkbSlack, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  node->SetMsgLen(length);
  return node;
}

SkbPtr NewPseudoSkb(uint16_t cmd) {
  SkbPtr node = NewDvSkb(0);
  if (!node) return nullptr;
  node->SetCmd(cmd);
  node->nFilled = static_cast<int32_t>(kMsgHeaderSize);
  node->state = 1;
  return node;
}
