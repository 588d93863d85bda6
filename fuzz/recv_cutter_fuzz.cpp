// The receive side of the packet framing: bytes from a client are cut into
// packets in reads of varying sizes, then each complete packet is checked,
// deciphered and decompressed. Nothing may read out of bounds, hold more than
// the limits allow, or deal a packet after the session was closed.
//
// Input: byte 0 = read size (1..256), byte 1 bit 0 = logged in (the larger
// limits), then the stream. Packets enciphered with the fixed key below pass
// the digest check when the input was made with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/engine/dconnection.h"

namespace {

class FuzzConnection : public DConnection {
 public:
  explicit FuzzConnection(bool logged_in) : logged_in_(logged_in) {
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i);
    SetSessionKey(key);
  }
  void Close() override { closed = true; }
  int DealCmd(SkbNode& packet) override {
    if (closed) abort();  // dealt after a close
    // The body and its terminating zero are in the buffer.
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i <= packet.MsgLen(); ++i) sum = static_cast<uint8_t>(sum + packet.Body()[i]);
    (void)sum;
    return packet.Cmd() == 2 ? kDealClose : 0;
  }
  RecvLimits CurrentRecvLimits() const override {
    RecvLimits limits;
    if (!logged_in_) {
      limits.max_msg_len = 0x10000;
      limits.max_queued = 0x40000;
    } else {
      limits.max_msg_len = 0x100000;  // kept small so a run stays fast
      limits.max_queued = 0x200000;
    }
    return limits;
  }
  uint64_t NowMs() const override { return 0; }
  bool closed = false;

 private:
  bool logged_in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t step = static_cast<size_t>(data[0]) + 1;
  FuzzConnection conn((data[1] & 1) != 0);
  const RecvLimits limits = conn.CurrentRecvLimits();
  data += 2;
  size -= 2;
  while (size > 0 && !conn.closed) {
    size_t n = size < step ? size : step;
    if (conn.CutRecvBytes({data, n}, limits) < 0) {
      conn.QueueClosedPacket(true);
      break;
    }
    if (conn.m_nRecvHeld > limits.max_queued) abort();
    data += n;
    size -= n;
    conn.DealSkb();
  }
  if (!conn.closed) conn.DealSkb();
  return 0;
}
