// The MSB-first bit writers.
#include <gtest/gtest.h>

#include "filters/audio_encoder/codec/audio_bit_writer.h"

namespace {

TEST(AudioBitWriter, WritesMostSignificantBitsFirst) {
  uint8_t buf[16];
  for (uint8_t& b : buf) b = 0xEE;  // the writer zeroes each byte it moves onto
  AudioBitWriter w;
  w.Start(buf);
  w.PutBits(0xFFF, 12);
  w.PutBits(1, 1);
  w.PutBits(2, 2);
  w.PutBits(0, 1);
  w.PutBits(0xDEADBEEF, 32);
  w.PutBits(5, 3);
  // 12 + 1 + 2 + 1 + 32 + 3 = 51 bits, which round up to 7 bytes.
  EXPECT_EQ(w.BitsWritten(), 51);
  EXPECT_EQ(w.BytesWritten(), 7);
  // The last byte is 101 followed by zeros, so nothing of the 0xEE fill is left.
  const uint8_t expected[7] = {0xFF, 0xFC, 0xDE, 0xAD, 0xBE, 0xEF, 0xA0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(buf[i], expected[i]) << i;
}

TEST(BufferedBitWriter, MovesWholeBytesOut) {
  BufferedBitWriter b;
  b.Reset();
  b.PutBits(0xABCD, 16);
  b.PutBits(0x12, 8);
  EXPECT_EQ(b.ByteCount(), 3);
  EXPECT_EQ(b.FreeBits(), 8);
  uint8_t out[8] = {};
  AudioBitWriter w;
  w.Start(out);
  // Moving two bytes brings 0x12 to the front; the next four bits then land in the high half of
  // the byte after it, giving 0x30.
  b.MoveBytes(w, 2);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
  EXPECT_EQ(b.ByteCount(), 1);
  EXPECT_EQ(b.Bytes()[0], 0x12);
  b.PutBits(0x3, 4);
  EXPECT_EQ(b.FreeBits(), 4);
  EXPECT_EQ(b.Bytes()[1], 0x30);
}

}  // namespace
