// Sending: building outgoing packets (compression, digest, cipher) and
// writing the send queue, in pieces when a packet asks for them.
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/codec/cipher.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "foundation/codec/packet_seal.h"
#include "foundation/codec/zlib_pack.h"
#include "platform/net/socket.h"
#include "server/engine/conn_log.h"
#include "server/engine/dconnection.h"
#include "server/session/login_proof.h"

namespace {
// The compression buffer a thread keeps between answers at most.
constexpr size_t kKeptPackBuffer = 256 * 1024;
}  // namespace

SkbPtr DConnection::NewPkt(int flags, int part_flag, int cmd, int value, int length, const void* data,
                           int tag) const {
  if (length < 0 || length > kMaxMsgLen - kDigestSize - 4 || (length > 0 && data == nullptr)) {
    return nullptr;
  }
  if (length < kCompressMinLen) flags &= ~kModeCompress;
  tagMsgHeader h{length, static_cast<uint8_t>(flags & (kModeCrypt | kModeCompress)),
                 static_cast<uint8_t>(part_flag), static_cast<uint16_t>(cmd), static_cast<uint32_t>(value)};
  std::span<const uint8_t> body(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  // The answer is allocated at its final size: a compressed body is made
  // aside first (at most length + 1000 bytes of output, else it goes plain),
  // in a buffer the thread keeps while it is small.
  thread_local std::vector<uint8_t> t_packed;
  std::vector<uint8_t>& packed = t_packed;
  struct ReleaseBig {
    std::vector<uint8_t>& buffer;
    ~ReleaseBig() {
      if (buffer.capacity() > kKeptPackBuffer) std::vector<uint8_t>().swap(buffer);
    }
  } release_big{packed};
  if (h.nDataMode & kModeCompress) {
    const size_t bound = ZlibPackBound(static_cast<size_t>(length));
    try {
      packed.resize(4 + bound);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    StoreI32(packed.data(), length);
    const size_t out = ZlibPack(body, std::span<uint8_t>(packed.data() + 4, bound));
    if (out > 0 && out <= static_cast<size_t>(length) + 1000) {
      packed.resize(4 + out);
      body = packed;
      h.nMsgLen = static_cast<int32_t>(packed.size());
    } else {
      h.nDataMode &= ~kModeCompress;
    }
  }
  const bool crypt = (h.nDataMode & kModeCrypt) != 0;
  SkbPtr node = TakeSkbNode();
  if (!node) return nullptr;
  try {
    node->pkt.resize(kMsgHeaderSize + body.size() + (crypt ? kDigestSize : 0));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  node->tag = tag;
  uint8_t* out = node->Body();
  if (!body.empty()) memcpy(out, body.data(), body.size());
  if (crypt) {
    const int32_t plain = h.nMsgLen;
    h.nMsgLen = plain + kDigestSize;
    StoreMsgHeader(node->pkt.data(), h);
    // The digest of header and body follows the body; body and digest are enciphered.
    SealPacket(m_SessionSubkeys, node->pkt.data(), static_cast<int32_t>(kMsgHeaderSize), plain,
               m_bSessionKeyed ? m_SessionFirstKeystream : nullptr);
  } else {
    StoreMsgHeader(node->pkt.data(), h);
  }
  return node;
}

void DConnection::SetSessionKey(const uint8_t key[16]) {
  memcpy(m_SessionKey, key, sizeof m_SessionKey);
  CipherKeySchedule(m_SessionKey, m_SessionSubkeys);
  CipherFirstKeystream(m_SessionSubkeys, m_SessionFirstKeystream);
  m_bSessionKeyed = true;
}

void DConnection::QueueSend(SkbPtr node) {
  CountSend(node->Footprint());
  m_sendQueue.push_back(std::move(node));
}

SkbQueue::iterator DConnection::DropSend(SkbQueue::iterator it) {
  CountSend(-(*it)->Footprint());
  RecycleSkbNode(std::move(*it));
  return m_sendQueue.erase(it);
}

SkbPtr DConnection::TakeSendFront() {
  if (m_sendQueue.empty()) return nullptr;
  SkbPtr node = std::move(m_sendQueue.front());
  m_sendQueue.pop_front();
  CountSend(-node->Footprint());
  return node;
}

void DConnection::DropAllSend() {
  while (!m_sendQueue.empty()) DropSend(m_sendQueue.begin());
}

bool DConnection::HoldSendRoom(int64_t footprint) {
  const int64_t after = m_nSendQueued + footprint;
  if (m_pBudget == nullptr || after <= kSendAllowance) return true;
  return AdmitToBudget(BudgetKind::kSend, after, footprint);
}

namespace {
// Whole packets gathered into one write.
constexpr int kMaxGather = static_cast<int>(DConnection::kHeldSendPackets);
}  // namespace

// Writes the whole (unpieced) packets at the head of the queue with one
// writev. The bytes written, or the failed call's result.
ssize_t DConnection::SendWhole(bool* all) {
  iovec iov[kMaxGather];
  int count = 0;
  size_t want = 0;
  for (auto it = m_sendQueue.begin(); it != m_sendQueue.end() && count < kMaxGather; ++it) {
    SkbNode& node = **it;
    if (node.PartFlag() & 1) break;
    const int32_t total = node.MsgLen() + static_cast<int32_t>(kMsgHeaderSize);
    iov[count].iov_base = node.pkt.data() + node.nSent;
    iov[count].iov_len = static_cast<size_t>(total - node.nSent);
    want += iov[count].iov_len;
    ++count;
  }
  ssize_t n = SocketSendv(m_hSocket, iov, count);
  *all = n > 0 && static_cast<size_t>(n) == want;
  if (n <= 0) return n;
  m_nBytesSent += n;
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    SkbNode& node = *m_sendQueue.front();
    const size_t rest = static_cast<size_t>(node.MsgLen()) + kMsgHeaderSize - static_cast<size_t>(node.nSent);
    if (left < rest) {
      node.nSent += static_cast<int32_t>(left);
      break;
    }
    left -= rest;
    DropSend(m_sendQueue.begin());
  }
  return n;
}

bool DConnection::SendSkb(DEventEngine& engine) {
  ssize_t failed = 0;
  const int r = WriteQueue(&failed);
  if (r < 0) {
    if (ConnLogAllowed()) PrintLog(1, "CConnection::SendSkb,Error,nSend=%d,fd=%d,", static_cast<int>(failed), m_hSocket);
    Close();
    return false;
  }
  if (r == 0) engine.EpollCtl(kEpollAdd, m_hSocket, kEpollWrite);
  ResumeSendIfDrained(engine);
  return true;
}

bool DConnection::ResumeSendIfDrained(DEventEngine& engine) {
  if (!SendHeld()) return true;
  if (SendBehind() > SendQueueCap()) return false;
  // Every session may hold a little whatever the others hold.
  if (m_pBudget != nullptr && m_nSendQueued > kSendAllowance &&
      !m_pBudget->HasRoom(BudgetKind::kSend, m_eBudgetClass)) {
    return false;
  }
  m_bSendHeld = false;
  if (m_pBudget != nullptr) m_pBudget->LetGo(m_hSocket, m_iConnId);
  m_nSendStallMark = -1;
  if (m_bRecvHeldForSend) {
    m_bRecvHeldForSend = false;
    if (!m_bRecvHeldForLogin && !m_bRecvHeldForBudget) ReadAgain(engine);
  }
  const bool waiting = m_inflating || m_pOpened || (!m_recvQueue.empty() && m_recvQueue.front()->state == 1);
  if (waiting && m_iWaitEventID == 0) AnnounceDeal(engine);
  return true;
}

void DConnection::SendInline(DEventEngine& engine) {
  ssize_t failed = 0;
  const int r = WriteQueue(&failed);
  if (r >= 0) ResumeSendIfDrained(engine);
  if (r == 0) {
    engine.EpollCtl(kEpollAdd, m_hSocket, kEpollWrite);
  } else if (r < 0 && !engine.AddEvent(kEventSend, m_hSocket, m_iConnId)) {
    // The caller still uses the session: the send thread meets the error
    // again and closes it; should the list refuse, the hang-up report does.
    engine.EpollCtl(kEpollAdd, m_hSocket, kEpollWrite);
  }
}

void DConnection::FlushHeldSend(DEventEngine& engine) {
  if (!m_bHoldKeptAnswer) return;
  m_bHoldKeptAnswer = false;
  SendInline(engine);
}

void DConnection::WriteHeldBeforeClose() {
  if (!m_bHoldKeptAnswer) return;
  m_bHoldKeptAnswer = false;
  ssize_t failed = 0;
  WriteQueue(&failed);  // what would block is lost with the session, as before
}

int DConnection::WriteQueue(ssize_t* failed) {
  const int32_t fd = m_hSocket;
  // 0 when the socket would block; -1 (the call's result in *failed) when
  // the write failed or wrote nothing.
  auto stalled = [&](ssize_t n) {
    if (n == 0 || (n < 0 && !SocketWouldBlock(errno))) {
      *failed = n;
      return -1;
    }
    return 0;
  };
  while (!m_sendQueue.empty()) {
    SkbNode& node = *m_sendQueue.front();
    const int32_t total = node.MsgLen() + static_cast<int32_t>(kMsgHeaderSize);
    if ((node.PartFlag() & 1) == 0) {
      bool all = false;
      const ssize_t n = SendWhole(&all);
      if (all) continue;
      return stalled(n);
    }

    // In pieces: the header whole, then each piece after its 4-byte length.
    if (node.nSent < static_cast<int32_t>(kMsgHeaderSize)) {
      ssize_t n = SocketSend(fd, node.pkt.data() + node.nSent, kMsgHeaderSize - static_cast<size_t>(node.nSent));
      if (n > 0) {
        node.nSent += static_cast<int32_t>(n);
        m_nBytesSent += n;
      }
      if (node.nSent < static_cast<int32_t>(kMsgHeaderSize)) return stalled(n);
      if (total == static_cast<int32_t>(kMsgHeaderSize)) {
        // An empty packet ends with its header: there is no piece to announce.
        DropSend(m_sendQueue.begin());
        continue;
      }
    }
    if (node.nLenBytes == 0) {
      uint32_t remaining = static_cast<uint32_t>(total - node.nSent);
      node.nPartLen = node.cancel ? 0 : (remaining < kSendPartLen ? remaining : kSendPartLen);
    }
    if (node.nLenBytes < 4) {
      uint8_t len_bytes[4];
      StoreU32(len_bytes, node.nPartLen);
      ssize_t n = SocketSend(fd, len_bytes + node.nLenBytes, 4u - node.nLenBytes);
      if (n > 0) {
        node.nLenBytes = static_cast<uint8_t>(node.nLenBytes + n);
        m_nBytesSent += n;
      }
      if (node.nLenBytes < 4) return stalled(n);
      if (node.nPartLen == 0) {
        // A cancelled packet ends with its zero length.
        DropSend(m_sendQueue.begin());
        continue;
      }
    }
    const int32_t piece_end = static_cast<int32_t>(kMsgHeaderSize) + node.nPartDone +
                              static_cast<int32_t>(node.nPartLen);
    ssize_t n = SocketSend(fd, node.pkt.data() + node.nSent, static_cast<size_t>(piece_end - node.nSent));
    node.nLenBytes = n > 0 ? 4 : 5;
    if (n > 0) {
      node.nSent += static_cast<int32_t>(n);
      m_nBytesSent += n;
    }
    if (node.nSent == piece_end) {
      node.nPartDone += static_cast<int32_t>(node.nPartLen);
      node.nPartLen = 0;
      node.nLenBytes = 0;
      if (node.nSent == total) DropSend(m_sendQueue.begin());
      continue;
    }
    return stalled(n);
  }
  return 1;
}

bool CheckLoginMd5(const char* name, const char* password, const uint8_t key[16],
                   const uint8_t proof[16]) {
  Md5Context ctx;
  Md5Init(&ctx);
  size_t name_len = strnlen(name, 99);
  Md5Update(&ctx, name, static_cast<uint32_t>(name_len));
  Md5Update(&ctx, password, static_cast<uint32_t>(strlen(password)));
  Md5Update(&ctx, key, 16);
  uint8_t digest[kMd5DigestSize];
  Md5Final(digest, &ctx);
  return ProofEquals(digest, proof);
}
