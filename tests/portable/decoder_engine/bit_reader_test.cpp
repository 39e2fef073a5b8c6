/*
 * Checks reading from 32-bit words, highest bit first: Exp-Golomb codes, their limits, and
 * peeking. Init takes the words and a length in bytes and starts again at the first bit, so one
 * reader can be reused.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decoder/portable/bit_reader.h"

namespace {
// The bits are the length of the whole code. 0x38000000 begins 00111: two zeros, the marker, then
// 3, so the value is 4 - 1 + 3 = 6 in 5 bits.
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
  // The signed code maps unsigned 1 to 1 and unsigned 2 to -1.
  const uint32_t se[3] = {0x4C000000u, 0, 0};  // "010" then "011"
  BitReader r;
  r.Init(se, 8);
  EXPECT_EQ(r.ReadSE(), 1);
  EXPECT_EQ(r.ReadSE(), -1);
}

// The largest valid code has 31 zeros and gives 2^31 - 1 + 2^31 - 1 = 0xFFFFFFFE. That leaves
// 0xFFFFFFFF free to mark a refused code.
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
  // From bit 3 the aligned peek begins at the next byte boundary, bit 8. The peek after it still
  // sees bits 3 to 7, so neither the skip to the boundary nor the peek moves the position.
  EXPECT_EQ(r.PeekBitsAligned(24), 0x345678u);
  EXPECT_EQ(r.PeekBits(5), (0x12345678u >> 24) & 0x1F);
}

// Every code length (0-31 leading zeros) at every bit offset, between other bits: value and
// length as the code defines them.
TEST(BitReader, ReadsEveryExpGolombLengthAtEveryOffset) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int32_t zeros = 0; zeros < 32; ++zeros)
    for (int32_t offset = 0; offset < 32; ++offset) {
      // No leading zeros means no info bits, and a shift by 32 would be undefined, so that case is
      // set apart.
      const uint32_t info = zeros ? next() >> (32 - zeros) : 0;
      const uint64_t expected = (uint64_t{1} << zeros) - 1 + info;
      std::vector<int> bits;
      for (int32_t i = 0; i < offset; ++i) bits.push_back(next() >> 31);
      for (int32_t i = 0; i < zeros; ++i) bits.push_back(0);
      bits.push_back(1);
      for (int32_t i = zeros - 1; i >= 0; --i) bits.push_back((info >> i) & 1);
      // Random bits after the code expose a reader that takes in too many. The seed is fixed, so a
      // failure repeats.
      for (int32_t i = 0; i < 40; ++i) bits.push_back(next() >> 31);
      std::vector<uint32_t> words((bits.size() + 31) / 32 + 2, 0);
      for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) words[i / 32] |= 1u << (31 - i % 32);
      BitReader r;
      r.Init(words.data(), static_cast<int32_t>(4 * words.size()));
      r.SkipBits(offset);
      ASSERT_EQ(r.ReadUE(), static_cast<uint32_t>(expected)) << zeros << " " << offset;
      ASSERT_EQ(r.BitsConsumed(), offset + 2 * zeros + 1) << zeros << " " << offset;
    }
}
