// Little-endian reading and writing of bytes that travel or are stored.
// Records from outside are never read by casting a pointer into a buffer:
// ByteReader checks every read against what remains and latches a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}
inline int16_t LoadI16(const uint8_t* p) { return static_cast<int16_t>(LoadU16(p)); }
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); }
inline int64_t LoadI64(const uint8_t* p) { return static_cast<int64_t>(LoadU64(p)); }
inline double LoadF64(const uint8_t* p) {
  uint64_t bits = LoadU64(p);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}
inline float LoadF32(const uint8_t* p) {
  uint32_t bits = LoadU32(p);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreI16(uint8_t* p, int16_t v) { StoreU16(p, static_cast<uint16_t>(v)); }
inline void StoreI32(uint8_t* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }
inline void StoreI64(uint8_t* p, int64_t v) { StoreU64(p, static_cast<uint64_t>(v)); }
inline void StoreF64(uint8_t* p, double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  StoreU64(p, bits);
}
inline void StoreF32(uint8_t* p, float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  StoreU32(p, bits);
}

// Reads from a byte range. After the first read past the end every read
// returns 0 (or an empty view) and ok() is false, so a decoder can read a
// whole fixed part and test once.
class ByteReader {
 public:
  ByteReader(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  // True when n more bytes can be read; n is checked in 64-bit terms.
  bool Has(uint64_t n) const { return ok_ && n <= size_ - pos_; }

  uint8_t U8() { return Need(1) ? p_[pos_++] : 0; }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  uint16_t U16() { return Need(2) ? Advance(LoadU16(p_ + pos_), 2) : 0; }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  uint32_t U32() { return Need(4) ? Advance(LoadU32(p_ + pos_), 4) : 0; }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64() { return Need(8) ? Advance(LoadU64(p_ + pos_), 8) : 0; }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  double F64() { return Need(8) ? Advance(LoadF64(p_ + pos_), 8) : 0.0; }
  float F32() { return Need(4) ? Advance(LoadF32(p_ + pos_), 4) : 0.0f; }

  // A view of the next n bytes; empty (and failed) when fewer remain.
  std::span<const uint8_t> Bytes(uint64_t n) {
    if (!Need(n)) return {};
    std::span<const uint8_t> out(p_ + pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }
  // Copies n bytes into out; zero-fills out and fails when fewer remain.
  bool CopyTo(void* out, size_t n) {
    if (!Need(n)) {
      memset(out, 0, n);
      return false;
    }
    memcpy(out, p_ + pos_, n);
    pos_ += n;
    return true;
  }
  std::string_view Text(uint64_t n) {
    auto b = Bytes(n);
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  bool Skip(uint64_t n) {
    if (!Need(n)) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  // Moves to an absolute offset (at most size()).
  bool Seek(uint64_t offset) {
    if (!ok_ || offset > size_) return Fail();
    pos_ = static_cast<size_t>(offset);
    return true;
  }
  bool Fail() {
    ok_ = false;
    return false;
  }

 private:
  bool Need(uint64_t n) {
    if (!ok_ || n > size_ - pos_) return Fail();
    return true;
  }
  template <typename T>
  T Advance(T v, size_t n) {
    pos_ += n;
    return v;
  }

  const uint8_t* p_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Appends little-endian values to a growing byte vector.
class ByteWriter {
 public:
  ByteWriter() = default;
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;
  explicit ByteWriter(std::vector<uint8_t>* out) : out_(out) {}

  std::vector<uint8_t>& bytes() { return *out_; }
  size_t size() const { return out_->size(); }

  void U8(uint8_t v) { out_->push_back(v); }
  void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
  void U16(uint16_t v) { StoreU16(Grow(2), v); }
  void I16(int16_t v) { StoreI16(Grow(2), v); }
  void U32(uint32_t v) { StoreU32(Grow(4), v); }
  void I32(int32_t v) { StoreI32(Grow(4), v); }
  void U64(uint64_t v) { StoreU64(Grow(8), v); }
  void I64(int64_t v) { StoreI64(Grow(8), v); }
  void F64(double v) { StoreF64(Grow(8), v); }
  void F32(float v) { StoreF32(Grow(4), v); }
  void Bytes(const void* data, size_t n) {
    if (n > 0) memcpy(Grow(n), data, n);
  }
  void Bytes(std::span<const uint8_t> b) { Bytes(b.data(), b.size()); }
  void Text(std::string_view s) { Bytes(s.data(), s.size()); }
  void Zeros(size_t n) { out_->insert(out_->end(), n, 0); }
  // Overwrites 4 bytes at an earlier offset (lengths filled in afterwards).
  void PatchU32(size_t offset, uint32_t v) { StoreU32(out_->data() + offset, v); }

 private:
  uint8_t* Grow(size_t n) {
    size_t at = out_->size();
    out_->resize(at + n);
    return out_->data() + at;
  }

  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_ = &own_;
};
