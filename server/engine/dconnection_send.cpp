// Sending: building outgoing packets (compression, digest, cipher) and
// writing the send queue, in pieces when a packet asks for them.
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "foundation/codec/cipher.h"
#include "foundation/sys/debug_log.h"
#include "foundation/codec/md5.h"
#include "platform/socket.h"
#include "server/engine/dconnection.h"
#include "server/session/login_proof.h"

SkbPtr DConnection::NewPkt(int flags, int part_flag, int cmd, int value, int length, const void* data,
                           int tag) const {
  if (length < 0 || length > kMaxMsgLen - kDigestSize - 1024 || (length > 0 && data == nullptr)) {
    return nullptr;
  }
  SkbPtr node = NewDvSkb(length + 1024);
  if (!node) return nullptr;
  if (length < kCompressMinLen) flags &= ~kModeCompress;
  tagMsgHeader h{length, static_cast<uint8_t>(flags & (kModeCrypt | kModeCompress)),
                 static_cast<uint8_t>(part_flag), static_cast<uint16_t>(cmd),
                 static_cast<uint32_t>(value)};
  node->tag = tag;
  uint8_t* body = node->Body();
  if (h.nDataMode & kModeCompress) {
    StoreI32(body, length);
    uLongf packed = static_cast<uLongf>(length) + 1000;
    if (compress2(body + 4, &packed, static_cast<const Bytef*>(data), static_cast<uLong>(length), 1) ==
        Z_OK) {
      h.nMsgLen = static_cast<int32_t>(packed) + 4;
    } else {
      h.nDataMode &= ~kModeCompress;
      memcpy(body, data, static_cast<size_t>(length));
    }
  } else if (length > 0) {
    memcpy(body, data, static_cast<size_t>(length));
  }
  if (h.nDataMode & kModeCrypt) {
    int32_t plain = h.nMsgLen;
    h.nMsgLen = plain + kDigestSize;
    StoreMsgHeader(node->pkt.data(), h);
    Md5Digest(body + plain, node->pkt.data(), plain + static_cast<int32_t>(kMsgHeaderSize));
    CipherBuffer(m_SessionKey, body, body, plain + kDigestSize, 1);
  } else {
    StoreMsgHeader(node->pkt.data(), h);
  }
  return node;
}

void DConnection::SendSkb(DEventEngine& engine) {
  const int32_t fd = m_hSocket;
  // A failed write closes; a would-block one waits for a writable report.
  auto stalled = [&](ssize_t n) {
    if (n == 0 || (n < 0 && !SocketWouldBlock(errno))) {
      PrintLog(1, "CConnection::SendSkb,Error,nSend=%d,fd=%d,", static_cast<int>(n), fd);
      Close();
      return;
    }
    engine.EpollCtl(kEpollAdd, fd, kEpollWrite);
  };
  while (!m_sendQueue.empty()) {
    SkbNode& node = *m_sendQueue.front();
    const int32_t total = node.MsgLen() + static_cast<int32_t>(kMsgHeaderSize);
    if ((node.PartFlag() & 1) == 0) {
      size_t want = static_cast<size_t>(total - node.nSent);
      ssize_t n = SocketSend(fd, node.pkt.data() + node.nSent, want);
      if (n > 0) {
        node.nSent += static_cast<int32_t>(n);
        m_nBytesSent += n;
        m_nSendQueued -= n;
      }
      if (node.nSent == total) {
        m_sendQueue.pop_front();
        continue;
      }
      return stalled(n);
    }

    // In pieces: the header whole, then each piece after its 4-byte length.
    if (node.nSent < static_cast<int32_t>(kMsgHeaderSize)) {
      ssize_t n = SocketSend(fd, node.pkt.data() + node.nSent, kMsgHeaderSize - static_cast<size_t>(node.nSent));
      if (n > 0) {
        node.nSent += static_cast<int32_t>(n);
        m_nBytesSent += n;
        m_nSendQueued -= n;
      }
      if (node.nSent < static_cast<int32_t>(kMsgHeaderSize)) return stalled(n);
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
        // A cancelled packet (or an empty one) ends with its zero length.
        m_nSendQueued -= total - node.nSent;
        m_sendQueue.pop_front();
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
      m_nSendQueued -= n;
    }
    if (node.nSent == piece_end) {
      node.nPartDone += static_cast<int32_t>(node.nPartLen);
      node.nPartLen = 0;
      node.nLenBytes = 0;
      if (node.nSent == total) m_sendQueue.pop_front();
      continue;
    }
    return stalled(n);
  }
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
