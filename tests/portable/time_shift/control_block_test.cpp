/*
 * Checks that a control block survives encoding and decoding, and that inconsistent blocks are
 * refused. Both tests start from the same valid ring fields: the first looks at raw bytes and then
 * at the decoded copy, the second spoils one property at a time and encodes again before asking
 * for a verdict.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filters/file_writer/portable/control_block.h"

namespace {

ControlBlockFields RingFields() {
  ControlBlockFields f;
  // 15 * 17 is 255, so the sixteen bytes are all different and a swapped pair would show in a
  // comparison.
  for (int i = 0; i < 16; ++i) f.fileGuid[i] = static_cast<uint8_t>(i * 17);
  BrandFileGuid(f.fileGuid);
  f.bytesWritten = 20 * 2048;
  f.capacity = 1048576;
  // Negative, so the round trip also covers the sign.
  f.newestTime = -12345;
  f.readersWaiting = 2;
  f.mode = kRingMode;
  f.partSize = 1 << 20;
  return f;
}

}  // namespace

TEST(ControlBlock, LayoutRoundTrips) {
  uint8_t block[kControlBlockSize];
  const ControlBlockFields f = RingFields();
  EncodeControlBlock(f, block);
  EXPECT_EQ(block[0], 0xC6);
  EXPECT_EQ(block[7], 0x11);
  EXPECT_EQ(std::memcmp(block + 26, "VYXMRV", 6), 0);
  // 1048576 is 0x100000, whose third byte is 0x10: the field starts at offset 40.
  EXPECT_EQ(block[40], 0x00);
  EXPECT_EQ(block[42], 0x10);  // 1048576 little-endian
  EXPECT_EQ(block[60], 3);
  ControlBlockFields back;
  DecodeControlBlock(block, &back);
  EXPECT_EQ(std::memcmp(back.fileGuid, f.fileGuid, 16), 0);
  EXPECT_EQ(back.bytesWritten, f.bytesWritten);
  EXPECT_EQ(back.capacity, f.capacity);
  EXPECT_EQ(back.newestTime, f.newestTime);
  EXPECT_EQ(back.readersWaiting, 2u);
  EXPECT_EQ(back.mode, 3u);
  EXPECT_EQ(back.partSize, f.partSize);
  // The array starts uninitialised, so this also shows that the encoder clears the tail.
  for (size_t i = 72; i < kControlBlockSize; ++i) ASSERT_EQ(block[i], 0);
}

TEST(ControlBlock, UnusableBlocksAreRefused) {
  const ControlBlockFields good = RingFields();
  uint8_t block[kControlBlockSize];
  EncodeControlBlock(good, block);
  EXPECT_TRUE(IsUsableControlBlock(block, good.fileGuid, good.bytesWritten));
  // A null GUID skips the identity check; the last argument is the lowest byte count the reader
  // will accept.
  EXPECT_TRUE(IsUsableControlBlock(block, nullptr, 0));
  uint8_t otherGuid[16] = {};
  EXPECT_FALSE(IsUsableControlBlock(block, otherGuid, 0));
  EXPECT_FALSE(IsUsableControlBlock(block, good.fileGuid, good.bytesWritten + 2048));  // went back

  // Each entry breaks one rule. 40960 + 952 is no multiple of 2048, while ~2047 still is one, so
  // that case fails on its sign alone.
  const struct {
    const char* what;
    void (*damage)(ControlBlockFields*);
  } damages[] = {
      {"capacity 0", [](ControlBlockFields* f) { f->capacity = 0; }},
      {"ragged capacity", [](ControlBlockFields* f) { f->capacity = 1048577; }},
      {"unbounded ring", [](ControlBlockFields* f) { f->capacity = kUnboundedCapacity; }},
      {"bounded growing file", [](ControlBlockFields* f) { f->mode = kGrowingMode; }},
      {"mode 2", [](ControlBlockFields* f) { f->mode = 2; }},
      {"ragged bytes written", [](ControlBlockFields* f) { f->bytesWritten += 952; }},
      {"negative bytes written", [](ControlBlockFields* f) { f->bytesWritten = ~uint64_t{2047}; }},
  };
  for (const auto& d : damages) {
    // A fresh copy per case keeps earlier damage out of the verdict.
    ControlBlockFields f = good;
    d.damage(&f);
    EncodeControlBlock(f, block);
    EXPECT_FALSE(IsUsableControlBlock(block, good.fileGuid, 0)) << d.what;
  }
  // Growing mode and unbounded capacity are valid together, though each was refused alone above.
  ControlBlockFields growing = good;
  growing.mode = kGrowingMode;
  growing.capacity = kUnboundedCapacity;
  EncodeControlBlock(growing, block);
  EXPECT_TRUE(IsUsableControlBlock(block, good.fileGuid, 0));
  block[3] ^= 1;
  EXPECT_FALSE(IsUsableControlBlock(block, good.fileGuid, 0));
}
