/*
 * Builds the transfer record of a named object pack, and rebuilds packs from stored messages and
 * from compressed object records. Declared lengths are compared with the bytes at hand before data
 * is copied or inflated, and UncompressBuf does the inflating for both unpackers. An unpacker
 * returns a new pack that the caller owns, or null on failure.
 */
#include "objects/records/obj_transfer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_pack.h"
#include "objects/records/obj_types.h"

namespace {

// The stored message record's head (56 bytes), as the message store writes it.
constexpr size_t kMsgHeadLen = 56;
// Byte offsets into the head. The text follows the head directly, and the extension follows the
// text.
constexpr size_t kMsgLogId = 0;
constexpr size_t kMsgSenderId = 8;
constexpr size_t kMsgMessageId = 16;
constexpr size_t kMsgTime = 24;
constexpr size_t kMsgTextLen = 28;
constexpr size_t kMsgExtStored = 32;
constexpr size_t kMsgExtPlain = 36;
constexpr size_t kMsgType = 40;
constexpr size_t kMsgExtZip = 41;
constexpr size_t kMsgExtType = 42;
constexpr size_t kMsgExtPresent = 43;
constexpr size_t kMsgAttr = 45;
constexpr size_t kMsgDirection = 47;

// No zlib stream inflates to more than this many times its length.
constexpr int64_t kMaxDeflateRatio = 1032;

// The compressed object record.
constexpr size_t kRecStored = 16;
constexpr size_t kRecPlain = 20;
constexpr size_t kRecZip = 24;
constexpr size_t kRecDataAt = 32;

// The message's extension bytes, inflated or as stored; empty when absent
// or unusable.
std::vector<uint8_t> MessageExtension(std::span<const uint8_t> message, size_t extAt) {
  // Needs a complete head and an extAt inside the message, both ensured by the caller; otherwise
  // the subtraction below would wrap.
  const uint8_t* head = message.data();
  const int32_t stored = LoadI32(head + kMsgExtStored);
  const int32_t plain = LoadI32(head + kMsgExtPlain);
  std::vector<uint8_t> ext;
  if (stored <= 0 || static_cast<uint64_t>(stored) > message.size() - extAt) return ext;
  auto bytes = message.subspan(extAt, static_cast<size_t>(stored));
  if (head[kMsgExtZip] != 0) {
    if (!UncompressBuf(bytes, plain, stored, ext)) ext.clear();
  } else if (stored <= plain) {
    ext.assign(bytes.begin(), bytes.end());
  }
  return ext;
}

// Adds the extension to the pack: a bare record of its type in an empty
// pack, else one more list entry; a list extension (type 100) brings its own
// entries and is appended as it is.
void AddExtension(ObjPack& pack, int32_t extType, const std::vector<uint8_t>& ext) {
  if (pack.type == 0 || extType != kObjList) {
    pack.Add(extType, ext);
    return;
  }
  // The 8 bytes of an entry header are counted even when the pack is already a list and needs
  // none. An extension that would reach the limit is dropped, and the pack stays as it was.
  const int64_t grown = static_cast<int64_t>(pack.length) + 8 + static_cast<int64_t>(ext.size());
  if (grown >= kMaxObjRecordLen) return;
  // Drops bytes beyond the valid length, since the new entries must follow the last one directly.
  pack.buffer.resize(static_cast<size_t>(pack.length));
  if (pack.type != kObjList) {
    // Turns the single record into the first list entry by putting its length and type in front: a
    // 20-byte record becomes a 28-byte list.
    uint8_t header[8];
    StoreI32(header, pack.length);
    StoreI32(header + 4, pack.type);
    pack.buffer.insert(pack.buffer.begin(), header, header + 8);
    pack.length += 8;
    pack.type = kObjList;
  }
  pack.buffer.insert(pack.buffer.end(), ext.begin(), ext.end());
  pack.length = static_cast<int32_t>(pack.buffer.size());
}

}  // namespace

// A storedLength of 0 or less means the source is not compressed and is copied whole. Otherwise
// the result must have exactly plainLength bytes. The ratio limit lets 10 stored bytes declare at
// most 10 * 1032 + 64 = 10384 plain ones.
bool UncompressBuf(std::span<const uint8_t> source, int32_t plainLength, int32_t storedLength,
                   std::vector<uint8_t>& out) {
  out.clear();
  if (storedLength <= 0) {
    out.assign(source.begin(), source.end());
    return true;
  }
  if (plainLength < 0 || plainLength >= kMaxTransferData || static_cast<size_t>(storedLength) > source.size())
    return false;
  // Deflate packs at most 1032 to 1: a larger declared length cannot be met,
  // so it is refused before anything is allocated for it.
  if (static_cast<int64_t>(plainLength) > static_cast<int64_t>(storedLength) * kMaxDeflateRatio + 64) return false;
  try {
    out.resize(static_cast<size_t>(plainLength));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Goes in as the room available and comes back as the bytes written. A stream that is too long
  // fails in zlib, one that is too short fails the comparison below.
  uLongf produced = static_cast<uLongf>(plainLength);
  // A zero-length destination still needs a valid pointer for zlib.
  Bytef scratch = 0;
  Bytef* dest = plainLength > 0 ? out.data() : &scratch;
  const int rc = uncompress(dest, &produced, source.data(), static_cast<uLong>(storedLength));
  if (rc != Z_OK || produced != static_cast<uLongf>(plainLength)) {
    out.clear();
    return false;
  }
  return true;
}

// Record layout: id at 0, type at 8, compressed flag at 9, name length at 10, data length at 12,
// name at 16, then the data. Returns the total size, such as 16 + 5 + 100 = 121 for a 5-byte name
// and 100 plain bytes, -1 for a bad name length, or the negated size when the record is too large
// or memory runs out.
int64_t PackObjTransfer(int64_t id, std::string_view name, ObjPack* pack, std::vector<uint8_t>& out,
                        int32_t* outDataLen) {
  out.clear();
  const int64_t m = static_cast<int64_t>(name.size());
  if (m < 1 || m > kMaxTransferName) return -1;
  const int32_t d = pack != nullptr && pack->length > 0
                      ? static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(pack->length), pack->buffer.size()))
                      : 0;
  // Set before the size checks, so a pack refused as too large has it as well.
  if (pack != nullptr) pack->Direction = 2;
  if (d >= kMaxTransferData) return -(16 + m + d);

  // The header holds the uncompressed length d even when the data is compressed; the stored length
  // goes out through outDataLen. Without a pack, or with a type of 0 or less, type 6 is written.
  ObjTransferHeader head{id, static_cast<uint8_t>(pack != nullptr && pack->type > 0 ? pack->type : 6), 0,
                         static_cast<uint16_t>(m), d};
  std::vector<uint8_t> record;
  try {
    record.resize(static_cast<size_t>(16 + m));
    // Later resizes may move the record, so p is used only for the head and name, and the steps
    // after that index the record itself.
    uint8_t* p = record.data();
    StoreI64(p, head.id);
    p[8] = head.containerType;
    p[9] = head.compressed;
    StoreU16(p + 10, head.nameLen);
    StoreI32(p + 12, head.dataLen);
    memcpy(p + 16, name.data(), static_cast<size_t>(m));
    int64_t s = d;
    if (d >= kTransferCompressFrom) {
      // Compression must save at least a fifth, else the data goes plain.
      uLongf room = static_cast<uLongf>((d / 10) * 8);
      record.resize(static_cast<size_t>(16 + m) + room);
      // compress2 fails when the result does not fit the room, so this call is also the test for a
      // worthwhile saving: 1005 bytes get a room of 800. On success room holds the real size.
      if (compress2(record.data() + 16 + m, &room, pack->buffer.data(), static_cast<uLong>(d), 9) == Z_OK) {
        s = static_cast<int64_t>(room);
        record[9] = 1;
      }
      // After a failed attempt this cuts back to the name, so the plain data is appended in the
      // right place.
      record.resize(static_cast<size_t>(16 + m + (record[9] == 1 ? s : 0)));
    }
    if (record[9] == 0 && d > 0) record.insert(record.end(), pack->buffer.begin(), pack->buffer.begin() + d);
    const int64_t total = 16 + m + s;
    if (total > kMaxTransferData) return -total;
    if (outDataLen != nullptr) *outDataLen = static_cast<int32_t>(s);
    out = std::move(record);
    return total;
  } catch (const std::bad_alloc&) {
    return -(16 + m + d);
  }
}

ObjPack* UnpackObjTransfer(std::span<const uint8_t> message) {
  if (message.size() < kMsgHeadLen) return nullptr;
  const uint8_t* head = message.data();
  const int32_t d = LoadI32(head + kMsgTextLen);
  if (d < 0 || static_cast<uint64_t>(d) > message.size() - kMsgHeadLen) return nullptr;
  std::unique_ptr<ObjPack> pack(NewObjPack());
  if (!pack) return nullptr;
  try {
    // Without text, type and length stay as NewObjPack left them.
    if (d > 0) {
      auto text = message.subspan(kMsgHeadLen, static_cast<size_t>(d));
      pack->buffer.assign(text.begin(), text.end());
      pack->type = head[kMsgType];
      pack->length = d;
    }
    const uint8_t extType = head[kMsgExtType];
    if (extType > 0 && head[kMsgExtPresent] != 0) {
      // An unusable extension is left out; the message itself still unpacks.
      std::vector<uint8_t> ext = MessageExtension(message, kMsgHeadLen + static_cast<size_t>(d));
      if (!ext.empty()) AddExtension(*pack, extType, ext);
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // These fields copy the head as stored, so ExtLen and ExtType are filled in even when the
  // extension was not added.
  pack->FromID = LoadI64(head + kMsgSenderId);
  pack->LogID = LoadI64(head + kMsgLogId);
  pack->ExtID = LoadI64(head + kMsgMessageId);
  pack->LogTm = LoadI32(head + kMsgTime);
  pack->ExtLen = LoadI32(head + kMsgExtStored);
  pack->ExtType = head[kMsgExtType];
  pack->ExtDataOK = head[kMsgExtPresent];
  pack->MsgAttr = head[kMsgAttr];
  pack->Direction = head[kMsgDirection] != 0 ? 1 : 0;
  return pack.release();
}

ObjPack* UnpackObjRecord(std::span<const uint8_t> record) {
  if (record.size() < kRecDataAt) return nullptr;
  const int32_t s = LoadI32(record.data() + kRecStored);
  const int32_t o = LoadI32(record.data() + kRecPlain);
  const bool zip = record[kRecZip] != 0;
  if (s < 0 || o < 0 || o >= kMaxTransferData) return nullptr;
  if (static_cast<uint64_t>(s) > record.size() - kRecDataAt) return nullptr;
  // Uncompressed data may be shorter than the declared length, but not longer.
  if (!zip && s > o) return nullptr;
  auto data = record.subspan(kRecDataAt, static_cast<size_t>(s));
  std::unique_ptr<ObjPack> pack(NewObjPack());
  if (!pack) return nullptr;
  try {
    if (zip) {
      // Zero stored bytes must be refused here, since UncompressBuf would treat them as
      // uncompressed and succeed with an empty result.
      if (s == 0 || !UncompressBuf(data, o, s, pack->buffer)) return nullptr;
    } else {
      pack->buffer.assign(data.begin(), data.end());
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // Taken from the bytes really held, which for uncompressed data may be fewer than declared.
  pack->length = static_cast<int32_t>(pack->buffer.size());
  return pack.release();
}
