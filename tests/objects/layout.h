// Builds expected record bytes by offset, straight from a record layout, so
// golden tests compare the writers against the tables rather than against
// a second copy of the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/codec/bytes.h"

class Layout {
 public:
  explicit Layout(size_t size) : bytes_(size, 0) {}
  Layout& U8(size_t at, uint8_t v) { return Put(at, &v, 1); }
  Layout& I16(size_t at, int16_t v) { StoreI16(Need(at, 2), v); return *this; }
  Layout& I32(size_t at, int32_t v) { StoreI32(Need(at, 4), v); return *this; }
  Layout& I64(size_t at, int64_t v) { StoreI64(Need(at, 8), v); return *this; }
  Layout& F64(size_t at, double v) { StoreF64(Need(at, 8), v); return *this; }
  Layout& Text(size_t at, std::string_view s) { return Put(at, s.data(), s.size()); }
  Layout& Put(size_t at, const void* p, size_t n) {
    if (n > 0) memcpy(Need(at, n), p, n);
    return *this;
  }
  // An int32 count followed by the text.
  Layout& Counted(size_t at, std::string_view s) { return I32(at, static_cast<int32_t>(s.size())).Text(at + 4, s); }
  // A uint8 count followed by the text.
  Layout& Short(size_t at, std::string_view s) { return U8(at, static_cast<uint8_t>(s.size())).Text(at + 1, s); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint8_t* Need(size_t at, size_t n) {
    if (at + n > bytes_.size()) bytes_.resize(at + n);
    return bytes_.data() + at;
  }
  std::vector<uint8_t> bytes_;
};
