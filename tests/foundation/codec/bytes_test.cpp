/*
 * Checks that the reader gives zeros or empty data once a read runs past the end, and that what
 * the writer stores reads back in the same order.
 */
#include "foundation/codec/bytes.h"

#include <gtest/gtest.h>

TEST(ByteReader, ReadsLittleEndianAndLatchesFailure) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0xff, 0xff, 0x10};
  ByteReader r(data, sizeof data);
  EXPECT_EQ(r.U32(), 0x04030201u);
  EXPECT_EQ(r.I16(), -1);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.U32(), 0u);  // only one byte left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(), 0u);  // stays failed
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(ByteReader, HugeLengthDoesNotWrap) {
  const uint8_t data[4] = {};
  ByteReader r(data, 4);
  r.U8();
  // One byte is already read, so adding UINT64_MAX to the position would wrap to 0 and seem to
  // fit.
  EXPECT_FALSE(r.Has(UINT64_MAX));
  EXPECT_TRUE(r.Bytes(UINT64_MAX - 1).empty());
  EXPECT_FALSE(r.ok());
}

TEST(ByteWriter, RoundTripsThroughReader) {
  ByteWriter w;
  w.I64(-5);
  w.F64(1.5);
  w.U16(0xBEEF);
  w.Text("hi");
  // Only the low half of the -5 is overwritten; its high half still reads 0xffffffff.
  w.PatchU32(0, 7);
  ByteReader r(w.bytes().data(), w.size());
  EXPECT_EQ(r.U32(), 7u);
  EXPECT_EQ(r.U32(), 0xffffffffu);
  EXPECT_EQ(r.F64(), 1.5);
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.Text(2), "hi");
  EXPECT_EQ(r.remaining(), 0u);
}
