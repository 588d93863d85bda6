/*
 * Checks the codecs that turn coordinates and whole track points into compact bytes and back. A
 * coordinate list starts with a count and the first point in full; each later point is a step from
 * the one before, in units set by the number of digits. EncodeObjPoints writes such a list and
 * appends sections for time, altitude and Cad values when the points carry them. The tests compare
 * exact bytes at the bounds of the step classes, feed in damaged lists, and end with random tracks
 * that must come back equal to their quantised form.
 */
#include "objects/records/obj_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "foundation/codec/bytes.h"

namespace {

std::vector<uint8_t> Plain(std::vector<RoutePoint> pts) {
  std::vector<uint8_t> out;
  EXPECT_GT(EncodePointList(pts, out), 0);
  return out;
}

TEST(PointList, OnePointListsHaveTheirHeaderSizes) {
  std::vector<uint8_t> plain = Plain({{39.9, 116.3}});
  ASSERT_EQ(plain.size(), 12u);
  EXPECT_EQ(LoadI32(plain.data()), 1);
  EXPECT_EQ(LoadI32(plain.data() + 4), 3990000);
  EXPECT_EQ(LoadI32(plain.data() + 8), 11630000);

  std::vector<uint8_t> hp;
  const RoutePoint one[] = {{39.9, 116.3}};
  ASSERT_EQ(EncodePointListHp(one, hp, 8), 24);
  EXPECT_EQ(LoadI32(hp.data()), 1);
  EXPECT_EQ(LoadI32(hp.data() + 4), 0);
  EXPECT_EQ(LoadI64(hp.data() + 8), 3990000000);
  EXPECT_EQ(LoadI64(hp.data() + 16), 11630000000);
}

TEST(PointList, DeltaClassesSwitchAtTheirBounds) {
  struct Row {
    int units;
    size_t codeLen;
  } rows[] = {{63, 2}, {64, 3}, {1023, 3}, {1024, 4}, {16383, 4}, {16384, 8}, {(1 << 29) - 1, 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.units);
    // The step is in the longitude (my); the latitude step is one unit.
    const std::vector<RoutePoint> pts = {{0, 0}, {0.00001, row.units / 100000.0}};
    std::vector<uint8_t> out = Plain(pts);
    // The first point is in the 12-byte header, so exactly one code follows it.
    ASSERT_EQ(out.size(), 12 + row.codeLen);
    std::vector<RoutePoint> back;
    size_t used = 0;
    ASSERT_EQ(DecodePointList(out, back, &used), 2);
    EXPECT_EQ(used, out.size());
    EXPECT_EQ(std::llround(back[1].Lng * 100000), row.units);
    EXPECT_EQ(std::llround(back[1].Lat * 100000), 1);
  }
}

TEST(PointList, PlainCodeBytesFollowTheLayout) {
  // dx = -5 (lat), dy = +3: class 0, sign bit 7, mx 5 -> byte0 bits 0-3 = 1, byte1 = 01 000011.
  std::vector<uint8_t> out = Plain({{0.0001, 0}, {0.00005, 0.00003}});
  ASSERT_EQ(out.size(), 14u);
  EXPECT_EQ(out[12], 0x80 | 0x01);
  EXPECT_EQ(out[13], (1 << 6) | 3);
  // dx = 1000 (class 1), dy = -700.
  out = Plain({{0, 0}, {0.01, -0.007}});
  ASSERT_EQ(out.size(), 15u);
  EXPECT_EQ(out[12], 0x40 | 0x10 | (1000 >> 6));
  EXPECT_EQ(out[13], ((1000 & 63) << 2) | (700 >> 8));
  EXPECT_EQ(out[14], 700 & 0xff);
}

TEST(PointList, HalvesRoundAwayFromZero) {
  // These are half a unit at 5 digits. With -2.5 at 0 digits the result is -3, where rounding half
  // to even would give -2.
  std::vector<uint8_t> out = Plain({{0.000005, -0.000005}});
  EXPECT_EQ(LoadI32(out.data() + 4), 1);
  EXPECT_EQ(LoadI32(out.data() + 8), -1);
  EXPECT_EQ(QuantizeCoord(0.0000049, 5), 0);
  EXPECT_EQ(QuantizeCoord(-2.5, 0), -3);
}

TEST(PointList, FiveDigitsHighPrecisionIsThePlainList) {
  const std::vector<RoutePoint> pts = {{10, 20}, {10.5, 19.25}, {-3, 4}};
  std::vector<uint8_t> hp;
  ASSERT_GT(EncodePointListHp(pts, hp, 5), 0);
  EXPECT_EQ(hp, Plain(pts));
  std::vector<RoutePoint> back;
  size_t used = 0;
  // Decoding with 3 digits reads the 5-digit list, because digit counts below 5 are taken as 5.
  EXPECT_EQ(DecodePointListHp(hp, back, &used, 3), 3);
}

TEST(PointList, HighPrecisionStepOfThreeDegreesNeedsMoreThan64Bits) {
  // 3.5 degrees at 8 digits is 350000000 units: k = 8 nibbles, F has 8*8+2 bits.
  const std::vector<RoutePoint> pts = {{0, 0}, {3.5, -3.5}};
  std::vector<uint8_t> out;
  ASSERT_GT(EncodePointListHp(pts, out, 8), 0);
  ASSERT_EQ(out.size(), 24u + 9u);
  const uint8_t first = out[24];
  EXPECT_EQ(first & 0xC0, 0x40);         // dy negative
  // 350000000 is 0x14DC9380, which has eight hex digits. The code is one lead byte plus k = 8
  // bytes, which explains the 24 + 9 bytes in total.
  EXPECT_EQ((first >> 2) & 15, 8);       // k
  // F = mx << 33 | my, big-endian over first byte bits 0-1 and 8 bytes.
  const unsigned __int128 mx = 350000000, my = 350000000;
  const unsigned __int128 f = (mx << 33) | my;
  EXPECT_EQ(first & 3, static_cast<int>(f >> 64));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[25 + i], static_cast<uint8_t>(f >> (8 * (7 - i))));
  std::vector<RoutePoint> back;
  size_t used = 0;
  ASSERT_EQ(DecodePointListHp(out, back, &used, 8), 2);
  EXPECT_DOUBLE_EQ(back[1].Lat, 3.5);
  EXPECT_DOUBLE_EQ(back[1].Lng, -3.5);
}

TEST(PointList, RepeatedPointIsOneZeroByte) {
  std::vector<uint8_t> out;
  const RoutePoint pts[] = {{1, 2}, {1, 2}};
  // With no difference on either axis k is 0, both sign bits are clear and no bytes follow the
  // lead byte: 24 + 1 = 25.
  ASSERT_EQ(EncodePointListHp(pts, out, 9), 25);
  EXPECT_EQ(out[24], 0);
}

TEST(PointList, BadListsAreRefused) {
  std::vector<RoutePoint> back;
  size_t used = 0;
  // Steps of 100000 units need the 8-byte class, so the record has 12 + 8 + 8 = 28 bytes, and
  // dropping the last one damages the third point. The two valid points before it are not returned
  // either.
  std::vector<uint8_t> rec = Plain({{1, 1}, {2, 2}, {3, 3}});
  // Cut inside the last code.
  EXPECT_EQ(DecodePointList(std::span(rec).first(rec.size() - 1), back, &used), 0);
  EXPECT_TRUE(back.empty());
  // A declared count the bytes cannot hold is refused before allocating.
  StoreI32(rec.data(), kMaxCodedPoints);
  EXPECT_EQ(DecodePointList(rec, back, &used), 0);
  StoreI32(rec.data(), 0);
  EXPECT_EQ(DecodePointList(rec, back, &used), 0);
  StoreI32(rec.data(), kMaxCodedPoints + 1);
  EXPECT_EQ(DecodePointList(rec, back, &used), 0);
  // Twenty bytes are fewer than the 24-byte high-precision header.
  EXPECT_EQ(DecodePointListHp(std::span(rec).first(20), back, &used, 8), 0);
  // Encoding refuses what it cannot code faithfully.
  std::vector<uint8_t> out;
  const RoutePoint nan[] = {{NAN, 0}};
  EXPECT_EQ(EncodePointListHp(nan, out, 8), 0);
  // 1e12 is 1e17 units at 5 digits, far beyond an int32 coordinate. At 15 digits it is 1e27, which
  // int64 can't hold either.
  const RoutePoint far[] = {{0, 0}, {1e12, 0}};
  EXPECT_EQ(EncodePointList(far, out), 0);
  EXPECT_EQ(EncodePointListHp(far, out, 15), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(EncodePointList({}, out), 0);
}

// The value initialisation leaves the Cad values at 0, so a point made here asks for no section
// beyond the time or altitude given.
ObjPoint Pt(double lat, double lng, int32_t time = 0, int32_t alt = 0) {
  ObjPoint p{};
  p.Lat = lat;
  p.Lng = lng;
  p.Time = time;
  p.Altitude = alt;
  return p;
}

TEST(ObjPoints, BarePointsHaveNoSections) {
  const std::vector<ObjPoint> pts = {Pt(1, 2), Pt(1.5, 2.5)};
  std::vector<uint8_t> out, list;
  ASSERT_GT(EncodeObjPoints(pts, out, 8), 0);
  const RoutePoint rp[] = {{1, 2}, {1.5, 2.5}};
  EncodePointListHp(rp, list, 8);
  EXPECT_EQ(out, list);
}

TEST(ObjPoints, TimeSectionCodes) {
  const int32_t t0 = 1700000000;
  // The steps are 5, 100 and 20000 seconds, then one that goes backwards. Each of the first three
  // needs a longer code than the one before.
  const std::vector<ObjPoint> pts = {Pt(0, 0, t0), Pt(0, 0, t0 + 5), Pt(0, 0, t0 + 5 + 100),
                                     Pt(0, 0, t0 + 105 + 20000), Pt(0, 0, t0)};
  std::vector<uint8_t> out;
  ASSERT_GT(EncodeObjPoints(pts, out, 5), 0);
  // The list part is the 12-byte header and four codes of two bytes, since a repeated point still
  // takes a full class 0 code in the plain form.
  const size_t at = 12 + 4 * 2;
  // The section is the int32 start time followed by codes of 1, 2, 4 and 1 bytes. The top two bits
  // of a code's first byte tell its length: 0x40 | 5 holds the 5 itself, 0x80 has one more byte
  // here and 0xC0 has three.
  ASSERT_EQ(out.size(), at + 4 + 1 + 2 + 4 + 1);
  EXPECT_EQ(LoadI32(out.data() + at), t0);
  EXPECT_EQ(out[at + 4], 0x40 | 5);
  EXPECT_EQ(out[at + 5], 0x80);
  EXPECT_EQ(out[at + 6], 100);
  EXPECT_EQ(out[at + 7], 0xC0);
  EXPECT_EQ(out[at + 8], 0);
  EXPECT_EQ(out[at + 9], 20000 >> 8);
  EXPECT_EQ(out[at + 10], 20000 & 0xff);
  EXPECT_EQ(out[at + 11], 0);  // backwards: repeated time
  std::vector<ObjPoint> back;
  ASSERT_EQ(DecodeObjPoints(out, back, 5), 5);
  EXPECT_EQ(back[3].Time, t0 + 20105);
  // Going back to t0 can't be coded, so the last point takes the time of the one before it.
  EXPECT_EQ(back[4].Time, t0 + 20105);
}

TEST(ObjPoints, EarlyFirstTimeIsNotWrittenAsATimeSection) {
  const std::vector<ObjPoint> pts = {Pt(0, 0, 1000, 5), Pt(0, 0, 1010, 6)};
  std::vector<uint8_t> out;
  ASSERT_GT(EncodeObjPoints(pts, out, 5), 0);
  std::vector<ObjPoint> back;
  ASSERT_EQ(DecodeObjPoints(out, back, 5), 2);
  // Both times come back as 0. The altitude section is still found, so leaving out the times does
  // not shift the reading of what follows.
  EXPECT_EQ(back[0].Time, 0);
  EXPECT_EQ(back[0].Altitude, 5);  // the altitudes survive
  EXPECT_EQ(back[1].Altitude, 6);
}

TEST(ObjPoints, AltitudeHeaderFlags) {
  struct Row {
    std::vector<int32_t> alts;
    uint32_t flags;  // bits 24-26 of H
    // Each part that is present costs a 4-byte header and the code for the second point. Bit 25
    // marks a high part, bit 24 says that there is no low part, and bit 26 makes the high code two
    // bytes wide, as 500 needs.
    size_t sectionLen;
  } rows[] = {
      {{100, 90}, 0, 4 + 1},                                  // low only
      {{0, kAltitudeSegmentStart}, 1u << 24 | 1u << 25, 4 + 1},  // high only
      {{5, 5 | kAltitudeSegmentStart}, 1u << 25, 4 + 1 + 4 + 1},  // low and high
      {{5, 5 | (500 << 20)}, 1u << 25 | 1u << 26, 4 + 1 + 4 + 2},  // wide
  };
  for (const Row& row : rows) {
    std::vector<ObjPoint> pts;
    for (int32_t a : row.alts) pts.push_back(Pt(0, 0, 0, a));
    std::vector<uint8_t> out;
    ASSERT_GT(EncodeObjPoints(pts, out, 5), 0);
    ASSERT_EQ(out.size(), 14 + row.sectionLen);
    // The section starts at 14, after the 12-byte header and one 2-byte code. The mask keeps bits
    // 24 to 26 of its first word.
    EXPECT_EQ(LoadU32(out.data() + 14) & 0x7000000u, row.flags);
    std::vector<ObjPoint> back;
    ASSERT_EQ(DecodeObjPoints(out, back, 5), 2);
    EXPECT_EQ(back[1].Altitude, row.alts[1]);
    EXPECT_EQ(back[0].Altitude, row.alts[0]);
  }
}

TEST(ObjPoints, CadSectionsAreTagged) {
  std::vector<ObjPoint> pts = {Pt(0, 0), Pt(0, 0)};
  pts[1].Cad.Value2 = 7;
  pts[0].Cad.Value3 = NAN;
  pts[0].Cad.Value1 = 0.00001;  // too small to be written
  std::vector<uint8_t> out;
  ASSERT_GT(EncodeObjPoints(pts, out, 5), 0);
  // After the 14 bytes of coordinates come a tag with two 4-byte Value2 entries and a tag with two
  // 8-byte Value3 entries. The second tag is therefore at 14 + 4 + 8 = 26. Value1 adds nothing,
  // and NaN counts as a value worth writing.
  ASSERT_EQ(out.size(), 14u + 4 + 8 + 4 + 16);
  EXPECT_EQ(LoadU32(out.data() + 14), 0x01223344u);
  EXPECT_EQ(LoadU32(out.data() + 26), 0x01334455u);
  std::vector<ObjPoint> back;
  ASSERT_EQ(DecodeObjPoints(out, back, 5), 2);
  EXPECT_EQ(back[1].Cad.Value2, 7);
  EXPECT_TRUE(std::isnan(back[0].Cad.Value3));
  EXPECT_EQ(back[0].Cad.Value1, 0);
  // A section cut short leaves its values at 0.
  ASSERT_EQ(DecodeObjPoints(std::span(out).first(out.size() - 1), back, 5), 2);
  EXPECT_EQ(back[1].Cad.Value2, 7);
  // The byte cut off belongs to the second point's Value3, yet the first point's value is gone
  // too: an incomplete section is dropped as a whole.
  EXPECT_EQ(back[0].Cad.Value3, 0);
}

// decode(encode(P)) equals P quantised, over random tracks with every section.
TEST(ObjPoints, RandomTracksSurviveQuantised) {
  // The fixed seed gives the same tracks on each run, so a failure can be repeated from the round
  // number in its trace.
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const int digits = static_cast<int>(rng() % 16);
    const int n = 1 + static_cast<int>(rng() % 40);
    const bool bigSteps = rng() % 2;
    const bool withTime = rng() % 2, withAlt = rng() % 2, withCad = rng() % 3 == 0;
    std::uniform_real_distribution<double> step(bigSteps ? -4.0 : -0.001, bigSteps ? 4.0 : 0.001);
    std::vector<ObjPoint> pts;
    double lat = std::uniform_real_distribution<double>(-80, 80)(rng);
    double lng = std::uniform_real_distribution<double>(-170, 170)(rng);
    int32_t time = 1600000000;
    for (int i = 0; i < n; ++i) {
      ObjPoint p{};
      // The point is clamped while lat itself walks on, so a track that leaves the range repeats
      // the limit and yields steps of zero.
      p.Lat = std::clamp(lat += step(rng), -90.0, 90.0);
      p.Lng = std::clamp(lng += step(rng), -180.0, 180.0);
      // The steps are never negative and the total stays below about 1604000000, so each time can
      // be coded and fits in int32.
      if (withTime) p.Time = time += static_cast<int32_t>(rng() % 100000);
      if (withAlt) {
        // The low part fills bits 0-15 and the high part, at most 999, starts at bit 20. It ends
        // below bit 30, so the shift can't overflow.
        p.Altitude = static_cast<int32_t>(rng() % 65536) | static_cast<int32_t>(rng() % 1000) << 20;
        if (i > 0 && rng() % 4 == 0) p.Altitude |= kAltitudeSegmentStart;
      }
      if (withCad) {
        p.Cad.Value1 = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
        p.Cad.Value2 = static_cast<int32_t>(rng());
        p.Cad.Value3 = std::uniform_real_distribution<double>(-1, 1)(rng);
      }
      pts.push_back(p);
    }
    std::vector<uint8_t> out;
    ASSERT_GT(EncodeObjPoints(pts, out, digits), 0);
    std::vector<ObjPoint> back;
    ASSERT_EQ(DecodeObjPoints(out, back, digits), n);
    // The codec works with 5 to 15 digits, so a request from 0 to 4 must be judged by a scale of
    // 10^5.
    const int d = std::min(std::max(digits, 5), 15);
    const double scale = std::pow(10.0, d);
    for (int i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " point " << i << " digits " << d);
      // Exact equality is fair because the expected value comes from the same quantised integer
      // and the same division, not from the original double.
      EXPECT_EQ(back[i].Lat, static_cast<double>(QuantizeCoord(pts[i].Lat, d)) / scale);
      EXPECT_EQ(back[i].Lng, static_cast<double>(QuantizeCoord(pts[i].Lng, d)) / scale);
      EXPECT_EQ(back[i].Time, pts[i].Time);
      // The mask keeps bits 0-15 and 20-29, which cover all that the generator gives the first
      // point.
      EXPECT_EQ(back[i].Altitude, i == 0 ? pts[i].Altitude & 0x3ff0ffff : pts[i].Altitude);
      EXPECT_EQ(back[i].Cad.Value2, pts[i].Cad.Value2);
      EXPECT_EQ(back[i].Cad.Value3, pts[i].Cad.Value3);
    }
  }
}

}  // namespace
