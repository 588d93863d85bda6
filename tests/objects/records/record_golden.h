// Builds expected record bytes field by field at the layouts' offsets.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/codec/bytes.h"

// Fixed fields go to absolute offsets and unset bytes stay zero. Text8, Text32, Raw and the Append
// methods write at the current end, so their order is the order in the record.
class Golden {
 public:
  explicit Golden(size_t fixedLen) : b_(fixedLen, 0) {}
  Golden& I16(size_t at, int16_t v) { return Put(at, 2, [&](uint8_t* p) { StoreI16(p, v); }); }
  Golden& I32(size_t at, int32_t v) { return Put(at, 4, [&](uint8_t* p) { StoreI32(p, v); }); }
  Golden& I64(size_t at, int64_t v) { return Put(at, 8, [&](uint8_t* p) { StoreI64(p, v); }); }
  Golden& F32(size_t at, float v) { return Put(at, 4, [&](uint8_t* p) { StoreF32(p, v); }); }
  Golden& F64(size_t at, double v) { return Put(at, 8, [&](uint8_t* p) { StoreF64(p, v); }); }
  // at() throws past the end, while the number setters grow the buffer.
  Golden& U8s(size_t at, std::initializer_list<int> bytes) {
    for (int v : bytes) b_.at(at++) = static_cast<uint8_t>(v);
    return *this;
  }
  // Writes neither a length nor a terminator.
  Golden& Str(size_t at, std::string_view s) {
    for (char c : s) b_.at(at++) = static_cast<uint8_t>(c);
    return *this;
  }
  // Appended parts.
  Golden& Text8(std::string_view s) {
    // One byte holds the length, so a text may have at most 255 bytes; 256 would be stored as 0.
    b_.push_back(static_cast<uint8_t>(s.size()));
    return Raw(s);
  }
  Golden& Text32(std::string_view s) {
    uint8_t n[4];
    StoreI32(n, static_cast<int32_t>(s.size()));
    b_.insert(b_.end(), n, n + 4);
    return Raw(s);
  }
  Golden& Raw(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  // The span must not point into this builder's own bytes, since insert may move them.
  Golden& Raw(std::span<const uint8_t> s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Golden& AppendI32(int32_t v) {
    b_.resize(b_.size() + 4);
    return I32(b_.size() - 4, v);
  }
  Golden& AppendI64(int64_t v) {
    b_.resize(b_.size() + 8);
    return I64(b_.size() - 8, v);
  }
  Golden& AppendI16(int16_t v) {
    b_.resize(b_.size() + 2);
    return I16(b_.size() - 2, v);
  }
  Golden& AppendU8(int v) {
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }
  std::vector<uint8_t>& mutable_bytes() { return b_; }

 private:
  template <typename F>
  Golden& Put(size_t at, size_t n, F store) {
    // Growing may move the buffer, so the address is taken only afterwards.
    if (b_.size() < at + n) b_.resize(at + n);
    store(b_.data() + at);
    return *this;
  }
  std::vector<uint8_t> b_;
};
