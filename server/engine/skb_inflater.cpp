/*
 * Inflates a mode-2 body with zlib into a second buffer laid out like a packet, whose header part
 * stays zero until the end. Start checks the declared length and opens the stream, Step is
 * repeated while it gives 0, and Finish, called after a 1, puts header and plain bytes back into
 * the packet. Until Finish the packet's own buffer stays unchanged, so TakeBack can return it
 * after a failure. UncompressSkb runs the same steps in one loop.
 */
#include "server/engine/skb_inflater.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// The least a step inflates, so that a nearly spent turn still moves on.
constexpr int64_t kMinStep = 64 * 1024;
}  // namespace

SkbInflater::~SkbInflater() {
  if (open_) inflateEnd(&zs_);
}

namespace {
// The declared plain length of a mode-2 body, 0 when it is out of bounds.
int32_t DeclaredPlain(const SkbNode& packet, int32_t max_plain) {
  const int32_t len = packet.MsgLen();
  // The body must hold the 4 length bytes, and the buffer must really contain len bytes, since
  // zlib is later told to read len - 4 of them.
  if (len < 4 || packet.pkt.size() < kMsgHeaderSize + static_cast<size_t>(len)) return 0;
  const int32_t plain = LoadI32(packet.Body());
  if (plain < 1 || plain > kMaxMsgLen || plain > max_plain) return 0;
  return plain;
}
}  // namespace

int64_t SkbInflater::RoomFor(const SkbNode& packet, int32_t max_plain) {
  const int32_t plain = DeclaredPlain(packet, max_plain);
  return plain == 0 ? 0 : static_cast<int64_t>(kMsgHeaderSize + kSkbSlack) + plain;
}

bool SkbInflater::Start(SkbPtr packet, int32_t max_plain) {
  packet_ = std::move(packet);
  const int32_t len = packet_->MsgLen();
  const int32_t plain = DeclaredPlain(*packet_, max_plain);
  if (plain == 0) return false;
  try {
    out_.assign(kMsgHeaderSize + static_cast<size_t>(plain) + kSkbSlack, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (inflateInit(&zs_) != Z_OK) return false;
  open_ = true;
  zs_.next_in = packet_->Body() + 4;
  zs_.avail_in = static_cast<uInt>(len - 4);
  plain_ = plain;
  done_ = 0;
  return true;
}

int SkbInflater::Step(int64_t max_out, int64_t* made) {
  *made = 0;
  if (!open_) return -1;
  // With plain_ 100000 and max_out 0 the steps have room for 65536 and then 34464 bytes, so output
  // never runs past the declared length.
  const int64_t step = std::min<int64_t>(std::max(max_out, kMinStep), plain_ - done_);
  zs_.next_out = out_.data() + kMsgHeaderSize + done_;
  zs_.avail_out = static_cast<uInt>(step);
  int rc = inflate(&zs_, Z_NO_FLUSH);
  const int64_t produced = step - static_cast<int64_t>(zs_.avail_out);
  done_ += produced;
  *made = produced;
  if (rc == Z_STREAM_END) return done_ == plain_ ? 1 : -1;
  if (rc != Z_OK) return -1;
  // No output and no input left means the stream stops short of plain_.
  if (done_ < plain_) return produced > 0 || zs_.avail_in > 0 ? 0 : -1;
  // Every declared byte is out: the stream must end here, giving nothing more.
  uint8_t extra = 0;
  // The stream's end may still be unread, so inflate gets one spare byte of room; a stream that
  // fills it is too long.
  zs_.next_out = &extra;
  zs_.avail_out = 1;
  rc = inflate(&zs_, Z_NO_FLUSH);
  return (rc == Z_STREAM_END && zs_.avail_out == 1) ? 1 : -1;
}

SkbPtr SkbInflater::Finish() {
  if (open_) {
    inflateEnd(&zs_);
    open_ = false;
  }
  memcpy(out_.data(), packet_->pkt.data(), kMsgHeaderSize);
  packet_->pkt.swap(out_);
  // Must follow the swap, so that the length lands in the new buffer's header.
  packet_->SetMsgLen(plain_);
  std::vector<uint8_t>().swap(out_);
  return std::move(packet_);
}

bool UncompressSkb(SkbNode& node, int32_t max_plain) {
  // The buffers move between node and inflater; nothing is copied.
  SkbPtr holder = std::make_unique<SkbNode>();
  holder->pkt.swap(node.pkt);
  SkbInflater inflater;
  int rc = -1;
  if (inflater.Start(std::move(holder), max_plain)) {
    int64_t made = 0;
    do {
      rc = inflater.Step(INT64_MAX, &made);
    } while (rc == 0);
  }
  if (rc != 1) {
    // Start takes the packet before it checks anything, so the buffer comes back from a failed
    // Start too.
    SkbPtr back = inflater.TakeBack();
    if (back) node.pkt.swap(back->pkt);
    return false;
  }
  SkbPtr plain = inflater.Finish();
  node.pkt.swap(plain->pkt);
  return true;
}
