// Objects travelling inside messages and as named packages sent to another
// user: the transfer record, the decoding of a stored message record into a
// record container, and compressed object records.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct ObjPack;

// Head of a transfer record; the name (m bytes) and the stored data follow.
struct ObjTransferHeader {
  int64_t id;              // given by the caller (a user id)
  uint8_t containerType;   // the pack's type when above 0, else 6 (text)
  uint8_t compressed;      // 1: the data is a zlib stream
  uint16_t nameLen;        // m, 1 to 4095
  int32_t dataLen;         // the pack's length before compression
};
static_assert(sizeof(ObjTransferHeader) == 16);

inline constexpr int32_t kMaxTransferName = 4095;
// Data, totals and declared plain lengths are refused from this size on.
inline constexpr int64_t kMaxTransferData = 0x10000000;
// Data shorter than this is always stored plain.
inline constexpr int32_t kTransferCompressFrom = 512;

// Builds the transfer record of a pack (may be null) under a name. Sets the
// pack's Direction to 2. Returns the record's total length with the record in
// out and the stored data length in *outDataLen; -1 for a name of 0 or more
// than 4095 bytes; the negated total when the data or the total is too large
// (out is then left empty).
int64_t PackObjTransfer(int64_t id, std::string_view name, ObjPack* pack, std::vector<uint8_t>& out,
                        int32_t* outDataLen);

// Decodes a stored message record (the 56-byte message head, the text, then
// the stored extension bytes) into a new pack carrying the message fields;
// the caller frees it with DeleteObjPack. Null when memory is short or the
// head or the text does not fit in the record. An extension that does not
// fit, does not inflate to its declared length or is too large is left out.
ObjPack* UnpackObjTransfer(std::span<const uint8_t> message);

// Decodes a compressed object record {.., int32 stored length at 16, int32
// plain length at 20, byte compressed at 24, data from 32} into a new pack
// of type 0 (the caller sets type and count). Null when a length does not
// fit, the plain length is too large or the data does not inflate to it.
ObjPack* UnpackObjRecord(std::span<const uint8_t> record);

// Inflates storedLength bytes into a buffer of exactly plainLength bytes.
// False when plainLength is negative or too large, the source is shorter
// than storedLength, or zlib fails or yields another length. With
// storedLength 0 or less the source is plain and copied as it is.
bool UncompressBuf(std::span<const uint8_t> source, int32_t plainLength, int32_t storedLength,
                   std::vector<uint8_t>& out);
