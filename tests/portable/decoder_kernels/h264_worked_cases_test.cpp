// Worked cases of the H.264 members at every level this processor runs, the cases of the mended
// faults (chroma DC at QP 24-29 with an odd scale, implicit weights outside a byte), and the rule
// that no slot of any level is empty.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/portable/decoder_kernels/decoder_test_support.h"

namespace {

using decoder_test::Object;
using decoder_test::RunnableLevels;

TEST(DecoderKernelsTables, NoSlotIsEmptyAtAnyLevel) {
  for (const DecoderKernelsTable* t : {&kDecoderKernelsPlain, &kDecoderKernelsIsse, &kDecoderKernelsSse2, &kDecoderKernelsSse3}) {
    void (*slots[kDecoderKernelSlots])();
    std::memcpy(slots, t, sizeof slots);
    for (int i = 0; i < kDecoderKernelSlots; ++i) EXPECT_NE(nullptr, slots[i]) << "slot " << i;
  }
  for (KernelLevel level : RunnableLevels()) {
    Object o(level);
    o.t().InstallIntraPredTables(o.k());
    for (int e = 0; e < 16; ++e) {
      EXPECT_NE(nullptr, o.kernels.intra4x4->entry[e]);
      EXPECT_NE(nullptr, o.kernels.intra8x8->entry[e]);
    }
  }
}

TEST(H264WorkedCases, Weighting) {
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    Object o(level);
    alignas(16) uint8_t src[64], src1[64], out[64];
    std::memset(src, 5, 32);
    std::memset(src + 32, 200, 32);
    // Weight 64, offset -10, round 32, shift 6: 5 -> 0, 200 -> 190.
    const LumaWeight w{64, -10, 32, 6};
    o.t().WeightPredLuma8x8(o.k(), src, out, 8, &w);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(190, out[63]);
    // Implicit weights 32 and 32 (shift 5, offsets 0): the rounded-up average.
    for (int i = 0; i < 64; ++i) { src[i] = static_cast<uint8_t>(i * 4); src1[i] = static_cast<uint8_t>(255 - i); }
    const LumaWeight z{0, 0, 0, 5};
    const ImplicitWeights half{32, 32};
    o.t().WeightBiPredLuma8x8(o.k(), src, src1, out, 8, &z, &z, &half);
    for (int i = 0; i < 64; ++i) ASSERT_EQ((src[i] + src1[i] + 1) >> 1, out[i]) << i;
    // 8.4.2.3.1 gives w1 = 128 and w0 = -64 for a reference beyond the list-1 one: neither fits
    // a signed byte. (-64 p0 + 128 p1 + 32) >> 6 = 2 p1 - p0.
    const ImplicitWeights far{-64, 128};
    std::memset(src, 100, 64);
    std::memset(src1, 120, 64);
    o.t().WeightBiPredLuma8x8(o.k(), src, src1, out, 8, &z, &z, &far);
    EXPECT_EQ(140, out[0]);
    const ChromaWeight cz{0, 0, 0, 0, 0, 5};
    o.t().WeightBiPredChroma4x4(o.k(), src, src1, out, 8, &cz, &cz, &far);
    EXPECT_EQ(140, out[0]);
    EXPECT_EQ(140, out[31]);
  }
}

TEST(H264WorkedCases, Transforms) {
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    Object o(level);
    alignas(16) uint16_t row[64];
    for (uint16_t& v : row) v = 16 * 10;  // flat list, QP 0 (position 0 scale)
    o.kernels.dequantRow = row;
    // Chroma DC at QP 25 with an odd scale (weight 17, normAdjust 11: 187): the standard's
    // ((f 187) << 4) >> 5 is (f 187) >> 1, which for f = 2 is 187; f (187 >> 1) gave 186.
    row[0] = 187;
    o.kernels.dequantQp = 25;
    alignas(16) int16_t dc[8] = {2, 2, 0, 0, 0, 0, 0, 0}, area[256] = {};
    o.t().ChromaDcTransform(o.k(), dc, area);
    EXPECT_EQ(187, area[0]);
    EXPECT_EQ(187, area[1]);
    EXPECT_EQ(187, area[32]);
    EXPECT_EQ(187, area[64]);
    // Coded 0: each block (DC + 32) >> 6 of its own DC, the row unread.
    alignas(16) int16_t pair[32] = {};
    pair[0] = 64 * 3;
    pair[1] = -64 * 2 - 1;
    o.kernels.dequantRow = nullptr;
    o.t().InverseTransform4x4Pair(o.k(), pair, 1, 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(x < 4 ? 3 : -2, pair[8 * y + x]);
    // Slot 39 with counts 0x0100: the DC-only add above, the full reconstruction below.
    o.kernels.dequantRow = row;
    for (uint16_t& v : row) v = 160;
    o.kernels.dequantQp = 0;
    alignas(16) int16_t quadrant[64] = {};
    alignas(16) uint8_t pred[64], dst[8 * 16];
    std::memset(pred, 20, 64);
    quadrant[0] = 640;   // upper left DC, used as it stands: +10
    quadrant[32] = 64;   // lower left DC, scaled: (64 x 160 + 8) >> 4 = 640, then +10
    quadrant[34] = 0;
    o.t().AddLumaResidual8x8(o.k(), quadrant, dst, pred, 16, 0x0100, 0);
    EXPECT_EQ(30, dst[0]);
    EXPECT_EQ(20, dst[4]);
    EXPECT_EQ(30, dst[4 * 16]);
    EXPECT_EQ(20, dst[4 * 16 + 4]);
    // Residual add clipping: -300 on 20 writes 0, +300 on 200 writes 255.
    alignas(16) int16_t residual[64] = {};
    residual[0] = -300;
    residual[1] = 300;
    std::memset(pred, 20, 64);
    pred[1] = 200;
    o.t().AddResidual8x8(o.k(), dst, residual, pred, 16);
    EXPECT_EQ(0, dst[0]);
    EXPECT_EQ(255, dst[1]);
  }
}

TEST(H264WorkedCases, Interpolation) {
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    Object o(level);
    alignas(16) uint8_t ref[32 * 32], out[128];
    for (int i = 0; i < 32 * 32; ++i) ref[i] = static_cast<uint8_t>(i * 7);
    const uint8_t* s = ref + 8 * 32 + 8;
    o.t().McLumaQpel8x8(o.k(), out, s, 32, 8, 0);  // phase 0 copies
    for (int y = 0; y < 8; ++y) EXPECT_EQ(0, std::memcmp(out + 8 * y, s + 32 * y, 8));
    std::memset(ref, 77, sizeof ref);
    o.t().McLumaQpel8x8(o.k(), out, s, 32, 8, 2);  // a constant stays constant
    for (int i = 0; i < 64; ++i) EXPECT_EQ(77, out[i]);
    // One bright sample: the centre phase's sums go negative around it.
    std::memset(ref, 0, sizeof ref);
    ref[10 * 32 + 10] = 255;
    o.t().McLumaQpel8x8(o.k(), out, s, 32, 8, 10);
    // The bright sample at (2, 2) of the block. j at (1, 1) and (2, 2) takes it with the taps 20
    // and 20: (400 x 255 + 512) >> 10 = 100; at (0, 1) with -5 and 20: the sum is negative and
    // clipped to 0; at (0, 0) with -5 and -5: (25 x 255 + 512) >> 10 = 6.
    EXPECT_EQ(100, out[8 * 1 + 1]);
    EXPECT_EQ(100, out[8 * 2 + 2]);
    EXPECT_EQ(0, out[8 * 1 + 0]);
    EXPECT_EQ(6, out[0]);
    // Chroma: dx = 4, dy = 0 gives (p00 + p01 + 1) >> 1 of the same component.
    for (int i = 0; i < 32 * 32; ++i) ref[i] = static_cast<uint8_t>(i * 5);
    o.t().McChroma4x4(o.k(), out, ref, 32, 8, 4);
    for (int x = 0; x < 8; ++x) EXPECT_EQ((ref[x] * 4 + ref[x + 2] * 4 + 4) >> 3, out[x]) << x;
    o.t().McChroma2x2(o.k(), out, ref, 32, 0);
    EXPECT_EQ(0, std::memcmp(out, ref, 4));
  }
}

// The edge filters of slots 61 to 64: the parameter entry's bytes, bS 0x01000000 (only the last
// segment) and 0x03020100 (each segment its own strength).
TEST(H264WorkedCases, EdgeFilterStrengthWords) {
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    Object o(level);
    alignas(16) uint8_t rows[8 * 16];
    const uint8_t entry[8] = {40, 10, 0, 1, 2, 3, 3, 0};  // alpha, beta, tC0 by strength
    for (uint32_t bS : {0x01000000u, 0x03020100u}) {
      for (int r = 0; r < 8; ++r) std::memset(rows + 16 * r, r < 4 ? 60 : 70, 16);
      CallShared(o.t().FilterLumaHorizontalEdge, rows + 3 * 16, rows + 4 * 16, 16, bS, entry);
      for (int column = 0; column < 16; ++column) {
        const uint32_t strength = (bS >> (8 * (column / 4))) & 0xFF;
        const int tc0 = strength ? entry[2 + strength] : 0;
        // |p2 - p0| = 0 < beta on both sides: tC = tC0 + 2; delta = (4 (q0 - p0) + (p1 - q1) +
        // 4) >> 3 = 4, limited to tC.
        const int delta = strength ? std::min(4, tc0 + 2) : 0;
        EXPECT_EQ(60 + delta, rows[3 * 16 + column]) << std::hex << bS << " column " << column;
        EXPECT_EQ(70 - delta, rows[4 * 16 + column]) << std::hex << bS << " column " << column;
      }
    }
  }
}

}  // namespace
