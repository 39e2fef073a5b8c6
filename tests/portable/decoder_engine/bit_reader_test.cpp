#include <gtest/gtest.h>

#include "decoder/portable/bit_reader.h"

namespace {
struct Case {
  uint32_t word;
  uint32_t ue;
  int32_t bits;
};
}  // namespace

TEST(BitReader, ReadsExpGolombCodes) {
  const Case cases[] = {{0x80000000u, 0, 1}, {0x40000000u, 1, 3}, {0x38000000u, 6, 5}};
  for (const Case& c : cases) {
    const uint32_t words[3] = {c.word, 0, 0};
    BitReader r;
    r.Init(words, 8);
    EXPECT_EQ(r.ReadUE(), c.ue);
    EXPECT_EQ(r.BitsConsumed(), c.bits);
  }
  const uint32_t se[3] = {0x4C000000u, 0, 0};  // "010" then "011"
  BitReader r;
  r.Init(se, 8);
  EXPECT_EQ(r.ReadSE(), 1);
  EXPECT_EQ(r.ReadSE(), -1);
}

TEST(BitReader, RefusesThirtyTwoLeadingZerosWithACheckedValue) {
  const uint32_t words[3] = {0, 0x80000000u, 0};
  BitReader r;
  r.Init(words, 8);
  EXPECT_EQ(r.ReadUE(), 0xFFFFFFFFu);
  r.Init(words, 8);
  EXPECT_EQ(r.ReadSE(), INT32_MIN);
  const uint32_t max[3] = {1, 0xFFFFFFFEu, 0};  // 31 zeros, then 31 ones
  r.Init(max, 8);
  EXPECT_EQ(r.ReadUE(), 0xFFFFFFFEu);
}

TEST(BitReader, PeeksAlignedBits) {
  const uint32_t words[3] = {0x12345678u, 0x9ABCDEF0u, 0};
  BitReader r;
  r.Init(words, 8);
  r.SkipBits(3);
  EXPECT_EQ(r.PeekBitsAligned(24), 0x345678u);
  EXPECT_EQ(r.PeekBits(5), (0x12345678u >> 24) & 0x1F);
}
