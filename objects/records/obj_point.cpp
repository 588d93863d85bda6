/*
 * Turns arrays of points into a compact byte code and back. Encoding rounds each coordinate to an
 * integer, writes the first point in full and every later one as the difference to its
 * predecessor; object points then get optional time, altitude and CAD sections, in that order.
 * Nothing announces which sections follow, so a reader recognises one by the value of its first
 * four bytes, and the value ranges of the headers must stay apart. Decoding hands one byte
 * position from reader to reader in the same order, and what no section supplies stays zero.
 */
#include "objects/records/obj_point.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/codec/bytes.h"

namespace {

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 Uint128;

// Plain: count, latitude and longitude as int32, 3 * 4 = 12 bytes. High precision: count and a
// zero int32, then two int64 coordinates, 8 + 16 = 24 bytes.
constexpr int32_t kPlainHeaderLen = 12;
constexpr int32_t kHpHeaderLen = 24;
// The tags lie below kMinSectionTime, so the time reader passes over them. They also have bit 24
// set and bit 25 clear, a pattern the altitude reader takes for no altitude section. A new tag
// must keep both properties.
constexpr uint32_t kCadTag1 = 0x01112233;
constexpr uint32_t kCadTag2 = 0x01223344;
constexpr uint32_t kCadTag3 = 0x01334455;
// A time section starts with a real time (after mid-1978).
constexpr uint32_t kMinSectionTime = 0x10000000;

// Exact in int64 up to 18 digits; callers clamp to kMaxDigits first, and zero or negative digits
// give 1.
int64_t Pow10(int digits) {
  int64_t p = 1;
  for (int i = 0; i < digits; ++i) p *= 10;
  return p;
}

int ClampDigits(int digits) { return digits > kMaxDigits ? kMaxDigits : digits; }

// Fixed-point value of a coordinate; false when it is not finite or does not
// fit the code's range.
bool ToFixed(double v, int digits, int64_t limit, int64_t* out) {
  // The range is tested here because QuantizeCoord answers 0 for values it cannot hold, which
  // would pass for a real coordinate.
  if (!std::isfinite(v)) return false;
  const double scaled = v * static_cast<double>(Pow10(digits));
  // This coarse test lets through values that still round past the limit. With limit 536870911, a
  // scaled 536870911.6 passes here, becomes 536870912 and is refused by the exact test below.
  if (!(std::fabs(scaled) < static_cast<double>(limit) + 1.0)) return false;
  *out = QuantizeCoord(v, digits);
  return *out <= limit && *out >= -limit;
}

// Time and altitude steps go big-endian because the top two bits of a code's first byte tell the
// reader its length.
void PutU32BE(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void PutI32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  StoreI32(b, v);
  out.insert(out.end(), b, b + 4);
}
void PutI64(std::vector<uint8_t>& out, int64_t v) {
  uint8_t b[8];
  StoreI64(b, v);
  out.insert(out.end(), b, b + 8);
}
void PutF64(std::vector<uint8_t>& out, double v) {
  uint8_t b[8];
  StoreF64(b, v);
  out.insert(out.end(), b, b + 8);
}

// Plain delta code of magnitudes below 2^30.
void PutPlainDelta(std::vector<uint8_t>& out, int64_t dx, int64_t dy) {
  // Byte 0 holds the sign of dx in bit 7, the sign of dy in bit 6, the size class in bits 4-5 and
  // the top bits of mx in bits 0-3. The larger magnitude picks the class, and both then use its
  // width: 6, 10, 14 or 30 bits. A step of dx = 5, dy = -3 becomes 0x41 0x43.
  const uint32_t mx = static_cast<uint32_t>(dx < 0 ? -dx : dx);
  const uint32_t my = static_cast<uint32_t>(dy < 0 ? -dy : dy);
  const uint8_t signs = static_cast<uint8_t>((dx < 0 ? 0x80 : 0) | (dy < 0 ? 0x40 : 0));
  if (mx < 64 && my < 64) {
    out.push_back(static_cast<uint8_t>(signs | (mx >> 2)));
    out.push_back(static_cast<uint8_t>(((mx & 3) << 6) | my));
  } else if (mx < 1024 && my < 1024) {
    out.push_back(static_cast<uint8_t>(signs | 0x10 | (mx >> 6)));
    out.push_back(static_cast<uint8_t>(((mx & 63) << 2) | (my >> 8)));
    out.push_back(static_cast<uint8_t>(my));
  } else if (mx < 16384 && my < 16384) {
    out.push_back(static_cast<uint8_t>(signs | 0x20 | (mx >> 10)));
    out.push_back(static_cast<uint8_t>(mx >> 2));
    out.push_back(static_cast<uint8_t>(((mx & 3) << 6) | (my >> 8)));
    out.push_back(static_cast<uint8_t>(my));
  } else {
    // The widest class: 4 + 8 + 8 + 8 + 2 bits of mx, then 6 + 8 + 8 + 8 bits of my, 30 each in 8
    // bytes.
    out.push_back(static_cast<uint8_t>(signs | 0x30 | (mx >> 26)));
    out.push_back(static_cast<uint8_t>(mx >> 18));
    out.push_back(static_cast<uint8_t>(mx >> 10));
    out.push_back(static_cast<uint8_t>(mx >> 2));
    out.push_back(static_cast<uint8_t>(((mx & 3) << 6) | (my >> 24)));
    out.push_back(static_cast<uint8_t>(my >> 16));
    out.push_back(static_cast<uint8_t>(my >> 8));
    out.push_back(static_cast<uint8_t>(my));
  }
}

// High-precision delta code: k nibbles per magnitude, F = mx << (4k+1) | my
// big-endian over the first byte's bits 0-1 and k more bytes. F can exceed 64
// bits (a step of a few degrees at 8 digits), so it is built in 128 bits.
void PutHpDelta(std::vector<uint8_t>& out, int64_t dx, int64_t dy) {
  // The smallest k with both magnitudes below 16^k is chosen, so a repeated point has k = 0 and
  // takes one byte. For dx = 5, dy = -3, k is 1 and F = 5 << 5 | 3 = 0xA3, which gives the bytes
  // 0x44 0xA3.
  const uint64_t mx = static_cast<uint64_t>(dx < 0 ? -dx : dx);
  const uint64_t my = static_cast<uint64_t>(dy < 0 ? -dy : dy);
  int k = 0;
  while (k < 15 && ((mx >> (4 * k)) != 0 || (my >> (4 * k)) != 0)) ++k;
  const Uint128 f = (static_cast<Uint128>(mx) << (4 * k + 1)) | my;
  // k sits in bits 2-5, so it must not exceed 15, the bound of the loop above.
  out.push_back(static_cast<uint8_t>((dx < 0 ? 0x80 : 0) | (dy < 0 ? 0x40 : 0) | (k << 2) |
                                     static_cast<uint8_t>((f >> (8 * k)) & 3)));
  for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(f >> (8 * i)));
}

// Encodes the coordinates of any point kind with Lat and Lng members.
template <typename P>
int EncodeCoords(std::span<const P> points, std::vector<uint8_t>& out, int digits) {
  // Appends to out and notes its old size first, so that every failure after that can cut it back
  // and leave the caller's earlier bytes as they were.
  const size_t n = points.size();
  if (n < 1 || n > static_cast<size_t>(kMaxCodedPoints)) return 0;
  digits = ClampDigits(digits);
  const bool plain = digits <= kPlainDigits;
  // Fewer digits than kPlainDigits are raised to it, so a request for 3 digits is still stored
  // with 5.
  if (plain) digits = kPlainDigits;
  // Plain magnitudes must fit 30 bits, so coordinates stay within 2^29 units;
  // high-precision steps must stay below 16^15.
  const int64_t limit = plain ? (int64_t{1} << 29) - 1 : (int64_t{1} << 59) - 1;
  const size_t start = out.size();
  try {
    // Covers the longest possible coordinate code, 8 bytes per plain step and 16 per
    // high-precision step, so the appends below do not reallocate.
    out.reserve(start + (plain ? 8 * n + 128 : 16 * n + 64));
    int64_t prevLat = 0, prevLng = 0;
    for (size_t i = 0; i < n; ++i) {
      int64_t lat = 0, lng = 0;
      if (!ToFixed(points[i].Lat, digits, limit, &lat) ||
          !ToFixed(points[i].Lng, digits, limit, &lng)) {
        out.resize(start);
        return 0;
      }
      if (i == 0) {
        PutI32(out, static_cast<int32_t>(n));
        if (plain) {
          PutI32(out, static_cast<int32_t>(lat));
          PutI32(out, static_cast<int32_t>(lng));
        } else {
          // Fills the header up to offset 8, where the decoder reads the first int64; the decoder
          // does not look at this value.
          PutI32(out, 0);
          PutI64(out, lat);
          PutI64(out, lng);
        }
      } else if (plain) {
        PutPlainDelta(out, lat - prevLat, lng - prevLng);
      } else {
        PutHpDelta(out, lat - prevLat, lng - prevLng);
      }
      // Steps are taken between rounded integers, not between the original doubles. The decoder's
      // running sum therefore hits the same integers, and rounding errors do not pile up along the
      // list.
      prevLat = lat;
      prevLng = lng;
    }
  } catch (const std::bad_alloc&) {
    out.resize(start);
    return 0;
  }
  return static_cast<int>(out.size() - start);
}

// Reads one plain delta code at *pos; false when it runs past the end.
bool GetPlainDelta(std::span<const uint8_t> buf, size_t* pos, int64_t* dx, int64_t* dy) {
  // Code length by size class; it must match the number of bytes PutPlainDelta writes for each
  // class.
  static constexpr size_t kLen[4] = {2, 3, 4, 8};
  if (*pos >= buf.size()) return false;
  const uint8_t* b = buf.data() + *pos;
  const int cls = (b[0] >> 4) & 3;
  // The class is known from the first byte alone, so the full length is checked before b[1] and
  // later bytes are touched. *pos stays put on failure.
  if (buf.size() - *pos < kLen[cls]) return false;
  const uint32_t top = b[0] & 15;
  uint32_t mx, my;
  switch (cls) {
    case 0:
      // For 0x41 0x43 the class is 0 and top is 1: mx = 1 << 2 | 1 = 5 and my = 3, and bit 6 of
      // the first byte makes dy -3.
      mx = (top << 2) | (b[1] >> 6);
      my = b[1] & 63;
      break;
    case 1:
      mx = (top << 6) | (b[1] >> 2);
      my = ((b[1] & 3u) << 8) | b[2];
      break;
    case 2:
      mx = (top << 10) | (uint32_t{b[1]} << 2) | (b[2] >> 6);
      my = ((b[2] & 63u) << 8) | b[3];
      break;
    default:
      mx = (top << 26) | (uint32_t{b[1]} << 18) | (uint32_t{b[2]} << 10) | (uint32_t{b[3]} << 2) |
           (b[4] >> 6);
      my = ((b[4] & 63u) << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
      break;
  }
  *dx = (b[0] & 0x80) ? -int64_t{mx} : int64_t{mx};
  *dy = (b[0] & 0x40) ? -int64_t{my} : int64_t{my};
  *pos += kLen[cls];
  return true;
}

// Inverse of PutHpDelta. The bytes 0x44 0xA3 give k = 1 and F = 0xA3 = 163, so mx = 163 >> 5 = 5,
// my = 163 & 31 = 3, and bit 6 negates dy. Even at k = 15 each magnitude has at most 61 bits, so
// the casts to int64 and the negations cannot overflow.
bool GetHpDelta(std::span<const uint8_t> buf, size_t* pos, int64_t* dx, int64_t* dy) {
  if (*pos >= buf.size()) return false;
  const uint8_t* b = buf.data() + *pos;
  const int k = (b[0] >> 2) & 15;
  if (buf.size() - *pos < static_cast<size_t>(k) + 1) return false;
  Uint128 f = b[0] & 3;
  for (int i = 1; i <= k; ++i) f = (f << 8) | b[i];
  const uint64_t mx = static_cast<uint64_t>(f >> (4 * k + 1));
  const uint64_t my = static_cast<uint64_t>(f & ((static_cast<Uint128>(1) << (4 * k + 1)) - 1));
  *dx = (b[0] & 0x80) ? -static_cast<int64_t>(mx) : static_cast<int64_t>(mx);
  *dy = (b[0] & 0x40) ? -static_cast<int64_t>(my) : static_cast<int64_t>(my);
  *pos += static_cast<size_t>(k) + 1;
  return true;
}

// Decodes the coordinate list into out (resized to n); the bytes used on success.
template <typename P>
int DecodeCoords(std::span<const uint8_t> buf, std::vector<P>& out, size_t* used, int digits) {
  // Cleared before any check, so each early return leaves an empty list.
  out.clear();
  digits = ClampDigits(digits);
  const bool plain = digits <= kPlainDigits;
  if (plain) digits = kPlainDigits;
  const size_t header = plain ? kPlainHeaderLen : kHpHeaderLen;
  if (buf.size() < header) return 0;
  const int32_t n = LoadI32(buf.data());
  if (n < 1 || n > kMaxCodedPoints) return 0;
  // Every further point needs at least its shortest code.
  const uint64_t minCode = plain ? 2 : 1;
  // Done before the list is sized, so a short buffer cannot ask for millions of points. A plain
  // buffer of 14 bytes may declare two points at most.
  if (static_cast<uint64_t>(n - 1) * minCode > buf.size() - header) return 0;
  int64_t lat, lng;
  if (plain) {
    lat = LoadI32(buf.data() + 4);
    lng = LoadI32(buf.data() + 8);
  } else {
    lat = LoadI64(buf.data() + 8);
    lng = LoadI64(buf.data() + 16);
  }
  const double scale = static_cast<double>(Pow10(digits));
  try {
    // Value-initialised points matter beyond the coordinates: the time, altitude and CAD fields of
    // an ObjPoint start at zero and keep that when their section is absent or ends early.
    out.assign(static_cast<size_t>(n), P{});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  size_t pos = header;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) {
      int64_t dx = 0, dy = 0;
      const bool ok = plain ? GetPlainDelta(buf, &pos, &dx, &dy) : GetHpDelta(buf, &pos, &dx, &dy);
      // The high-precision header can hold any int64, so a sum may leave the range; signed
      // overflow would be undefined, hence the checked additions.
      if (!ok || __builtin_add_overflow(lat, dx, &lat) || __builtin_add_overflow(lng, dy, &lng)) {
        // Swapping with an empty vector also frees the memory, which clear() would keep.
        std::vector<P>().swap(out);
        return 0;
      }
    }
    out[i].Lat = static_cast<double>(lat) / scale;
    out[i].Lng = static_cast<double>(lng) / scale;
  }
  // The position just past the last coordinate code, where the first section of an object point
  // record begins.
  if (used) *used = pos;
  return n;
}

// Section writers of the object point code.
void PutTimeSection(std::span<const ObjPoint> points, std::vector<uint8_t>& out) {
  // The first time is absolute, the others are steps whose top two bits give the length: 1 byte
  // for 0 to 63, 2 bytes up to 16383, 4 bytes up to 0x3fffffff. A step of 300 = 0x12C seconds is
  // written as 0x81 0x2C.
  PutI32(out, points[0].Time);
  for (size_t i = 1; i < points.size(); ++i) {
    const int64_t t = int64_t{points[i].Time} - points[i - 1].Time;
    if (t >= 1 && t <= 63) {
      out.push_back(static_cast<uint8_t>(0x40 | t));
    } else if (t >= 64 && t <= 16383) {
      out.push_back(static_cast<uint8_t>(0x80 | (t >> 8)));
      out.push_back(static_cast<uint8_t>(t));
    } else if (t >= 16384 && t <= 0x3fffffff) {
      PutU32BE(out, static_cast<uint32_t>(0xC0000000u | t));
    } else {
      // The code has no sign, so zero, negative and oversized steps share the zero code, which the
      // reader takes as an unchanged time.
      out.push_back(0);
    }
  }
}

void PutAltitudeSection(std::span<const ObjPoint> points, std::vector<uint8_t>& out) {
  // The three flags choose the parts: low for bits 0-15, high for one extra byte per point (bits
  // 16-23), wide for two (bits 16-31). The wide part carries no flags of its own, so wide also
  // forces low, whose header announces it.
  bool low = false, high = false, wide = false;
  for (const ObjPoint& p : points) {
    const uint32_t a = static_cast<uint32_t>(p.Altitude);
    const uint32_t hi = a >> 16;
    if ((a & 0xffff) != 0) low = true;
    if (hi != 0) high = true;
    // Read unsigned so that a set bit 31 keeps the two-byte form.
    if (hi > 255) wide = low = true;
  }
  // All altitudes are zero, which is what the decoder starts from, so no section is needed.
  if (!low && !high) return;
  const uint32_t first = static_cast<uint32_t>(points[0].Altitude);
  // Header: the low 24 bits of the first altitude, bit 24 for an absent low part, bit 25 for high,
  // bit 26 for wide. It stays below 0x08000000 and so cannot be taken for a section time. A first
  // altitude of 0x10064 with low and high parts gives 0x02010064.
  const int32_t h = static_cast<int32_t>((first & 0xffffff) | (low ? 0 : 1u << 24) |
                                         (high ? 1u << 25 : 0) | (wide ? 1u << 26 : 0));
  if (low) {
    PutI32(out, h);
    for (size_t i = 1; i < points.size(); ++i) {
      // Only the low halves are subtracted, so a change is at most 65535 either way. Bit 5 of the
      // first byte is the sign, which leaves 5, 13 or 29 bits for the size: -200 is written as
      // 0xA0 0xC8.
      const int32_t d = (points[i].Altitude & 0xffff) - (points[i - 1].Altitude & 0xffff);
      const uint32_t m = static_cast<uint32_t>(d < 0 ? -d : d);
      const uint8_t s = d < 0 ? 0x20 : 0;
      if (m == 0) {
        out.push_back(0);
      } else if (m <= 31) {
        out.push_back(static_cast<uint8_t>(0x40 | s | m));
      } else if (m <= 8191) {
        out.push_back(static_cast<uint8_t>(0x80 | s | (m >> 8)));
        out.push_back(static_cast<uint8_t>(m));
      } else {
        PutU32BE(out, (0xC0u << 24) | (uint32_t{s} << 24) | m);
      }
    }
  }
  if (wide) {
    // The header has room for only 24 bits, so the first altitude is repeated here in full.
    PutI32(out, points[0].Altitude);
    for (size_t i = 1; i < points.size(); ++i) {
      const uint32_t a = static_cast<uint32_t>(points[i].Altitude);
      // Bits 16-23 go first, then bits 24-31; the reader puts them back in this order.
      out.push_back(static_cast<uint8_t>(a >> 16));
      out.push_back(static_cast<uint8_t>(a >> 24));
    }
  } else if (high) {
    // With a low part present the header is written a second time here, and the reader skips it
    // again.
    PutI32(out, h);
    for (size_t i = 1; i < points.size(); ++i)
      out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(points[i].Altitude) >> 16));
  }
}

// A column is written for all points or not at all, because the reader finds its end from the
// point count alone. Value1 counts as set only above 0.0001 in size; a column with nothing larger
// is dropped and reads back as zeros.
void PutCadSections(std::span<const ObjPoint> points, std::vector<uint8_t>& out) {
  bool any1 = false, any2 = false, any3 = false;
  for (const ObjPoint& p : points) {
    if (std::fabs(p.Cad.Value1) > 0.0001) any1 = true;
    if (p.Cad.Value2 != 0) any2 = true;
    if (p.Cad.Value3 != 0 || std::isnan(p.Cad.Value3)) any3 = true;
  }
  if (any1) {
    PutI32(out, static_cast<int32_t>(kCadTag1));
    for (const ObjPoint& p : points) PutF64(out, p.Cad.Value1);
  }
  if (any2) {
    PutI32(out, static_cast<int32_t>(kCadTag2));
    for (const ObjPoint& p : points) PutI32(out, p.Cad.Value2);
  }
  if (any3) {
    PutI32(out, static_cast<int32_t>(kCadTag3));
    for (const ObjPoint& p : points) PutF64(out, p.Cad.Value3);
  }
}

// Section readers: every code is read only when all its bytes are inside.
void GetTimeSection(std::span<const uint8_t> buf, size_t* pos, std::vector<ObjPoint>& points) {
  // The four bytes are only peeked at: a smaller value is an altitude header or a CAD tag, and
  // *pos stays there for the next reader. The subtraction relies on *pos not being past the end,
  // which every reader keeps true.
  if (buf.size() - *pos < 4 || LoadU32(buf.data() + *pos) < kMinSectionTime) return;
  uint32_t time = LoadU32(buf.data() + *pos);
  *pos += 4;
  points[0].Time = static_cast<int32_t>(time);
  for (size_t i = 1; i < points.size() && *pos < buf.size(); ++i) {
    const uint8_t* b = buf.data() + *pos;
    const size_t left = buf.size() - *pos;
    uint32_t t = 0;
    switch (b[0] >> 6) {
      case 0: *pos += 1; break;
      case 1:
        t = b[0] & 63;
        *pos += 1;
        break;
      case 2:
        // A code cut off by the end returns without moving *pos. Fewer than four bytes are then
        // left, so no later reader finds a header in them, and the remaining times stay 0.
        if (left < 2) return;
        t = ((b[0] & 63u) << 8) | b[1];
        *pos += 2;
        break;
      default:
        if (left < 4) return;
        t = ((b[0] & 63u) << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        *pos += 4;
        break;
    }
    time += t;  // unsigned: wraps instead of overflowing on a hostile record
    points[i].Time = static_cast<int32_t>(time);
  }
}

// The low-part changes (whole metres) of points 1 to n-1.
void GetAltitudeLowParts(std::span<const uint8_t> buf, size_t* pos, uint32_t firstLow,
                         std::vector<ObjPoint>& points) {
  // Keeps a running 16-bit value, starting from the first point's low half, which the caller has
  // already stored.
  uint32_t lowPart = firstLow;
  for (size_t i = 1; i < points.size() && *pos < buf.size(); ++i) {
    const uint8_t* b = buf.data() + *pos;
    const size_t left = buf.size() - *pos;
    uint32_t m = 0;
    switch (b[0] >> 6) {
      case 0: *pos += 1; break;
      case 1:
        m = b[0] & 31;
        *pos += 1;
        break;
      case 2:
        if (left < 2) return;
        m = ((b[0] & 31u) << 8) | b[1];
        *pos += 2;
        break;
      default:
        if (left < 4) return;
        m = ((b[0] & 31u) << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        *pos += 4;
        break;
    }
    // The mask keeps the arithmetic within 16 bits and the upper half zero; the high and wide
    // parts rely on that when they OR their bits in.
    lowPart = ((b[0] & 0x20) ? lowPart - m : lowPart + m) & 0xffff;
    points[i].Altitude = static_cast<int32_t>(lowPart);
  }
}

void GetAltitudeSection(std::span<const uint8_t> buf, size_t* pos, std::vector<ObjPoint>& points) {
  if (buf.size() - *pos < 4) return;
  // Peeked at, not consumed: whether *pos moves depends on the flags. When the low part is absent,
  // this same header is skipped later by the high part, so it is passed exactly once.
  const uint32_t h = LoadU32(buf.data() + *pos);
  const bool lowAbsent = (h & (1u << 24)) != 0;
  const bool high = (h & (1u << 25)) != 0;
  const bool wide = (h & (1u << 26)) != 0;
  if (lowAbsent && !high) return;  // a tag or no section: nothing consumed
  points[0].Altitude = static_cast<int32_t>(h & 0xffffff);
  const size_t n = points.size();
  if (!lowAbsent) {
    *pos += 4;
    GetAltitudeLowParts(buf, pos, h & 0xffff, points);
  }
  if (wide) {
    if (buf.size() - *pos < 4) return;
    points[0].Altitude = static_cast<int32_t>(LoadU32(buf.data() + *pos) & 0x3ff0ffff);
    *pos += 4;
    // Stops at the last complete pair; points beyond it keep just their low part.
    for (size_t i = 1; i < n && buf.size() - *pos >= 2; ++i) {
      const uint32_t bits = (uint32_t{buf[*pos]} << 16) | (uint32_t{buf[*pos + 1]} << 24);
      points[i].Altitude = static_cast<int32_t>(static_cast<uint32_t>(points[i].Altitude) | bits);
      *pos += 2;
    }
  } else if (high) {
    if (buf.size() - *pos < 4) return;
    *pos += 4;
    for (size_t i = 1; i < n && *pos < buf.size(); ++i) {
      // A low part of 100 and a byte of 1 combine to 0x10064: 100 metres at the start of a new
      // segment.
      points[i].Altitude = static_cast<int32_t>(static_cast<uint32_t>(points[i].Altitude) |
                                                (uint32_t{buf[*pos]} << 16));
      *pos += 1;
    }
  }
}

void GetCadSections(std::span<const uint8_t> buf, size_t* pos, std::vector<ObjPoint>& points) {
  const uint64_t n = points.size();
  // Accepts a tag only when its whole column is inside the buffer. Otherwise *pos stays, and the
  // next tag is tried at the same place, so the tags must be tried in the order they are written.
  auto tagNext = [&](uint32_t tag, uint64_t width) {
    if (buf.size() - *pos < 4 || LoadU32(buf.data() + *pos) != tag) return false;
    if (n * width > buf.size() - *pos - 4) return false;
    *pos += 4;
    return true;
  };
  if (tagNext(kCadTag1, 8)) {
    for (ObjPoint& p : points) p.Cad.Value1 = LoadF64(buf.data() + *pos), *pos += 8;
  }
  if (tagNext(kCadTag2, 4)) {
    for (ObjPoint& p : points) p.Cad.Value2 = LoadI32(buf.data() + *pos), *pos += 4;
  }
  if (tagNext(kCadTag3, 8)) {
    for (ObjPoint& p : points) p.Cad.Value3 = LoadF64(buf.data() + *pos), *pos += 8;
  }
}

}  // namespace

// Truncates first and then looks at the fraction, because adding 0.5 beforehand can itself round
// up: 0.49999999999999994 + 0.5 gives 1. A scaled -0.5 truncates to 0 and is moved to -1. The
// bound 9.2e18 lies just under 2^63, so the cast is defined; values outside it and non-finite ones
// give 0.
int64_t QuantizeCoord(double v, int digits) {
  if (!std::isfinite(v)) return 0;
  const double scaled = v * static_cast<double>(Pow10(ClampDigits(digits)));
  if (!(std::fabs(scaled) < 9.2e18)) return 0;
  const double whole = std::trunc(scaled);
  int64_t q = static_cast<int64_t>(whole);
  if (std::fabs(scaled - whole) >= 0.5) q += scaled < 0 ? -1 : 1;
  return q;
}

int EncodePointList(std::span<const RoutePoint> points, std::vector<uint8_t>& out) {
  return EncodeCoords(points, out, kPlainDigits);
}

int EncodePointListHp(std::span<const RoutePoint> points, std::vector<uint8_t>& out, int digits) {
  return EncodeCoords(points, out, digits);
}

int DecodePointList(std::span<const uint8_t> buf, std::vector<RoutePoint>& out, size_t* used) {
  return DecodeCoords(buf, out, used, kPlainDigits);
}

int DecodePointListHp(std::span<const uint8_t> buf, std::vector<RoutePoint>& out, size_t* used,
                      int digits) {
  return DecodeCoords(buf, out, used, digits);
}

// The coordinates decide success; the sections after them may be left out without an error.
int EncodeObjPoints(std::span<const ObjPoint> points, std::vector<uint8_t>& out, int digits) {
  const size_t start = out.size();
  if (EncodeCoords(points, out, digits) == 0) return 0;
  // With all times zero the section is omitted, since the decoder starts from zero anyway.
  bool anyTime = false;
  for (const ObjPoint& p : points) anyTime = anyTime || p.Time != 0;
  try {
    // A first time before mid-1978 would be read back as an altitude header.
    if (anyTime && static_cast<uint32_t>(points[0].Time) >= kMinSectionTime)
      PutTimeSection(points, out);
    PutAltitudeSection(points, out);
    PutCadSections(points, out);
  } catch (const std::bad_alloc&) {
    // The sections are optional: keep what was written before the failure.
  }
  return static_cast<int>(out.size() - start);
}

// digits must be the value used for encoding, as the code does not record it. Only the coordinate
// list can make this fail; a missing or shortened section leaves zeros in its fields.
int DecodeObjPoints(std::span<const uint8_t> buf, std::vector<ObjPoint>& out, int digits) {
  size_t pos = 0;
  const int n = DecodeCoords(buf, out, &pos, digits);
  if (n == 0) return 0;
  GetTimeSection(buf, &pos, out);
  GetAltitudeSection(buf, &pos, out);
  GetCadSections(buf, &pos, out);
  return n;
}
