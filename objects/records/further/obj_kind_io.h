// Text helpers shared by the record codecs of the further kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/codec/bytes.h"
#include "objects/records/obj_text.h"

namespace objkind {

// Writes the head of a further kind: {int32 kind, int32 format, 8 zero bytes}.
inline void WriteHead(ByteWriter& w, int32_t kind, int32_t format) {
  w.I32(kind);
  w.I32(format);
  w.Zeros(8);
}

// A counted text: int32 byte count, the bytes, no terminator; maxLen > 0 cuts it.
inline void WriteCounted(ByteWriter& w, std::string_view text, int32_t maxLen = 0) {
  AppendLenStr(w.bytes(), text, maxLen);
}
template <size_t N>
void WriteCountedField(ByteWriter& w, const char (&field)[N], int32_t maxLen = 0) {
  AppendLenStr(w.bytes(), FieldText(field), maxLen);
}

// A short text: one byte count, then at most N - 1 bytes of the field.
template <size_t N>
void WriteShortField(ByteWriter& w, const char (&field)[N]) {
  static_assert(N <= 256);
  AppendByteLenStr(w.bytes(), FieldText(field), static_cast<int32_t>(N - 1));
}

// Reads a counted text into a fixed field. The count must be non-negative
// and the bytes inside the record; a text longer than the field is cut.
template <size_t N>
bool ReadCountedCut(ByteReader& r, char (&field)[N], size_t keepMax = N - 1) {
  int32_t len = r.I32();
  if (!r.ok() || len < 0) return false;
  auto bytes = r.Bytes(static_cast<uint64_t>(len));
  if (!r.ok()) return false;
  size_t keep = bytes.size() < keepMax ? bytes.size() : keepMax;
  memcpy(field, bytes.data(), keep);
  field[keep] = 0;
  return true;
}

// Reads a short text into a fixed field; more than N - 1 bytes is refused.
template <size_t N>
bool ReadShort(ByteReader& r, char (&field)[N]) {
  uint8_t len = r.U8();
  if (!r.ok() || len > N - 1) return false;
  auto bytes = r.Bytes(len);
  if (!r.ok()) return false;
  memcpy(field, bytes.data(), bytes.size());
  field[bytes.size()] = 0;
  return true;
}

// Opens a record with a further-kind head: at least 16 bytes, the kind asked
// for and format formatA or formatB (stored in *format when given). The
// reader is left at offset 16.
inline bool OpenHead(ByteReader& r, int32_t kind, int32_t formatA, int32_t formatB,
                     int32_t* format = nullptr) {
  if (r.size() < 16) return false;
  int32_t k = r.I32();
  int32_t f = r.I32();
  if (k != kind || (f != formatA && f != formatB)) return false;
  if (format != nullptr) *format = f;
  return r.Seek(16);
}

// Reads a block of len bytes (len checked against what remains first).
inline bool ReadBlock(ByteReader& r, int32_t len, std::vector<uint8_t>& out) {
  if (len < 0) return false;
  auto bytes = r.Bytes(static_cast<uint64_t>(len));
  if (!r.ok()) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace objkind
