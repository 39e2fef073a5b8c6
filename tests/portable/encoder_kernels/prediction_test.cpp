// Half-sample tables, VC-1 interpolation and the macroblock drivers at every level: the worked
// numbers of their definitions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

class PredictionTest : public ::testing::TestWithParam<KernelLevel> {
 protected:
  PredictionTest() : k(GetParam()) {}
  // The source position: row 2, column 16 of a 32-byte-wide area.
  uint8_t* at(int row, int column) { return src + 32 * (2 + row) + 16 + column; }
  uint8_t Row(int entry, bool chroma) {
    const HalfPelRowTable* t = chroma ? k.object.halfPelRowUv : k.object.halfPelRow;
    t->entry[entry](at(0, 0), out, 32, 16, 4);
    return out[0];
  }
  TestKernels k;
  AlignedArray<uint8_t, 32 * 24> src;
  AlignedArray<uint8_t, 16 * 16> out;
};

TEST_P(PredictionTest, HalfSampleRounding) {
  struct Case { uint8_t p00, p01, p10, p11; int entry; uint8_t expected; };
  const Case cases[] = {
      {1, 0, 2, 0, 1, 2}, {1, 2, 0, 0, 2, 2}, {1, 0, 2, 0, 5, 1}, {1, 2, 0, 0, 6, 1},  // pairs 1, 2
      {1, 1, 2, 2, 3, 2}, {1, 1, 2, 2, 7, 1}, {1, 1, 2, 1, 3, 1}, {1, 1, 2, 1, 7, 1},  // sums 6, 5
      {0, 0, 0, 1, 3, 0},                                                              // exact sum
      {9, 200, 100, 3, 0, 9}, {9, 200, 100, 3, 4, 9},                                  // copies
      {10, 0, 11, 0, 1, 11}, {10, 0, 11, 0, 5, 10},
  };
  for (const Case& c : cases) {
    *at(0, 0) = c.p00;
    *at(0, 1) = c.p01;
    *at(1, 0) = c.p10;
    *at(1, 1) = c.p11;
    EXPECT_EQ(c.expected, Row(c.entry, false)) << "entry " << c.entry;
  }
  // Chroma: the horizontal neighbour of a Cb byte is two bytes away, never the Cr byte.
  std::memset(src, 0, src.size());
  *at(0, 1) = 255;
  *at(0, 2) = 2;
  EXPECT_EQ(1, Row(2, true));
  EXPECT_EQ(128, Row(2, false));
}

TEST_P(PredictionTest, BidirectionalRoundsEachPredictionFirst) {
  // A at full sample 0, B at phase 3 on 0, 0, 1, 1: PB = 1, output 1.
  alignas(16) uint8_t a[32 * 20] = {}, b[32 * 20] = {};
  b[32 * 1] = b[32 * 1 + 1] = 1;
  k.object.halfPelBi->entry[3](a, b, out, 32, 16, 4, 1);
  EXPECT_EQ(1, out[0]);
  b[0] = 1;
  k.object.halfPelBi->entry[0](a, b, out, 32, 16, 4, 1);
  EXPECT_EQ(1, out[0]);
}

TEST_P(PredictionTest, Vc1Filters) {
  BlockKernels* o = &k.object;
  // Vertical half sample on a, b, c, d = 1, 1, 0, 0: 0 with RND 0, 1 with RND 1.
  *at(-1, 0) = 1;
  *at(0, 0) = 1;
  o->bicubicRow->entry[1](at(0, 0), out, 32, 16, 4);
  EXPECT_EQ(0, out[0]);
  o->bicubicRow->entry[5](at(0, 0), out, 32, 16, 4);
  EXPECT_EQ(1, out[0]);
  // Horizontal half sample on the same samples along a row: 1 with RND 0, 0 with RND 1.
  std::memset(src, 0, src.size());
  *at(0, -1) = 1;
  *at(0, 0) = 1;
  o->bicubicRow->entry[2](at(0, 0), out, 32, 16, 4);
  EXPECT_EQ(1, out[0]);
  o->bicubicRow->entry[6](at(0, 0), out, 32, 16, 4);
  EXPECT_EQ(0, out[0]);
  // Mode 1 on 1, 0, 2, 0 (sum 32): slot 60 0 / 1, slot 61 1 / 0 with rnd 0 / 1.
  std::memset(src, 0, src.size());
  *at(-1, 0) = 1;
  *at(1, 0) = 2;
  o->table->Vc1BicubicVertical(o, at(0, 0), out, 32, 16, 1, 1, 0);
  EXPECT_EQ(0, out[0]);
  o->table->Vc1BicubicVertical(o, at(0, 0), out, 32, 16, 1, 1, 1);
  EXPECT_EQ(1, out[0]);
  std::memset(src, 0, src.size());
  *at(0, -1) = 1;
  *at(0, 1) = 2;
  o->table->Vc1BicubicHorizontal(o, at(0, 0), out, 32, 16, 1, 1, 0);
  EXPECT_EQ(1, out[0]);
  o->table->Vc1BicubicHorizontal(o, at(0, 0), out, 32, 16, 1, 1, 1);
  EXPECT_EQ(0, out[0]);
  // Overshoot clamps: 0, 255, 255, 0 gives 255; 255, 0, 0, 255 gives 0; mode 1 over 0, 255,
  // 255, 255 stores 255.
  std::memset(src, 0, src.size());
  *at(0, 0) = *at(1, 0) = 255;
  o->bicubicRow->entry[1](at(0, 0), out, 32, 16, 4);
  EXPECT_EQ(255, out[0]);
  *at(2, 0) = 255;
  o->table->Vc1BicubicVertical(o, at(0, 0), out, 32, 16, 1, 1, 0);
  EXPECT_EQ(255, out[0]);
  std::memset(src, 255, src.size());
  *at(0, 0) = *at(1, 0) = 0;
  o->bicubicRow->entry[1](at(0, 0), out, 32, 16, 4);
  EXPECT_EQ(0, out[0]);
  // A flat area stays flat for every mode pair and rounding; slot 62 (2, 2) equals entry 3 / 7.
  std::memset(src, 77, src.size());
  for (int h = 1; h <= 3; ++h)
    for (int v = 1; v <= 3; ++v)
      for (int r = 0; r < 2; ++r) {
        o->table->Vc1BicubicHV(o, at(0, 0), out, 32, 16, 4, h, v, r);
        ASSERT_EQ(77, out[17]) << h << v << r;
      }
  for (int i = 0; i < 32 * 24; ++i) src[i] = static_cast<uint8_t>(i * 37 + (i >> 5) * 11);
  alignas(16) uint8_t expected[16 * 4];
  for (int r = 0; r < 2; ++r) {
    o->bicubicRow->entry[3 + 4 * r](at(0, 0), expected, 32, 16, 4);
    o->table->Vc1BicubicHV(o, at(0, 0), out, 32, 16, 4, 2, 2, r);
    EXPECT_EQ(0, std::memcmp(expected, out, sizeof expected)) << r;
  }
  // Bilinear: weights (12, 4, 0, 0) on 0 with a same-component neighbour 2: 1 with rnd 0, 0
  // with rnd 1; the adjacent (Cr) byte never enters.
  std::memset(src, 0, src.size());
  *at(0, 1) = 255;
  *at(0, 2) = 2;
  o->table->BilinearPacked(o, kVc1ChromaWeights[1], at(0, 0), out, 32, 16, 1, 0);
  EXPECT_EQ(1, out[0]);
  o->table->BilinearPacked(o, kVc1ChromaWeights[1], at(0, 0), out, 32, 16, 1, 1);
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(0x040C0000u >> 16, kVc1ChromaWeights[1] & 0xFFFF);  // bytes 12, 4
}

TEST_P(PredictionTest, Drivers) {
  // A 64x48 reference with 32-sample margins all round.
  constexpr int32_t kStride = 128;
  std::vector<uint8_t> luma(kStride * 112), chroma(kStride * 56);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i * 7 + i / kStride * 3);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = static_cast<uint8_t>(i * 5 + i / kStride);
  const PlaneSet ref = {luma.data() + 32 * kStride + 32, chroma.data() + 16 * kStride + 32};
  alignas(16) uint8_t mb[384];
  const PlaneSet dst = {mb, mb + 256};
  // A zero vector copies the co-located blocks.
  k.object.PredictMacroblock(ref, dst, kStride, 16, 16, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(ref.luma[(16 + y) * kStride + 16 + x], mb[16 * y + x]);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(ref.chroma[(8 + y) * kStride + 16 + x], mb[256 + 16 * y + x]);
  // mvx = -1: the rounding-up average of columns x + j - 1 and x + j.
  k.object.PredictMacroblock(ref, dst, kStride, 16, 16, -1, 0);
  for (int j = 0; j < 16; ++j) {
    const uint8_t* r = ref.luma + 16 * kStride + 16 + j;
    ASSERT_EQ((r[-1] + r[0] + 1) >> 1, mb[j]);
  }
  // MPEG-1/2 luma (-3, 3) gives chroma (-1, 1): one pair left, both half phases (entry 3).
  k.object.PredictMacroblock(ref, dst, kStride, 16, 16, -3, 3);
  const uint8_t* c = ref.chroma + 8 * kStride + 16 - 2;
  EXPECT_EQ((c[0] + c[2] + c[kStride] + c[kStride + 2] + 2) >> 2, mb[256]);
  // Rounding control changes nothing in the MPEG-1/2 driver; the bidirectional drivers agree.
  alignas(16) uint8_t first[384], second[384];
  k.object.roundingControl = 1;
  k.object.PredictMacroblock(ref, {first, first + 256}, kStride, 16, 16, 5, -7);
  k.object.roundingControl = 0;
  k.object.PredictMacroblock(ref, {second, second + 256}, kStride, 16, 16, 5, -7);
  EXPECT_EQ(0, std::memcmp(first, second, 384));
  k.object.PredictMacroblockBi(ref, ref, {first, first + 256}, kStride, 16, 16, 5, -7, 5, -7);
  EXPECT_EQ(0, std::memcmp(first, second, 384)) << "equal references and vectors";
  k.object.PredictMacroblockBi(ref, ref, {first, first + 256}, kStride, 0, 16, 3, 1, -2, 5);
  k.object.PredictMacroblockBiHalfPel(ref, ref, {second, second + 256}, kStride, 0, 16, 3, 1, -2, 5);
  EXPECT_EQ(0, std::memcmp(first, second, 384));
  // VC-1 two-direction quarter-sample with equal inputs equals the one-direction driver.
  k.object.roundingControl = 1;
  k.object.PredictMacroblockBiQpel(ref, ref, {first, first + 256}, kStride, 16, 0, 7, 3, 7, 3, 0);
  k.object.PredictMacroblockQpel(ref, {second, second + 256}, kStride, 16, 0, 7, 3, 4, 2, 0);
  EXPECT_EQ(0, std::memcmp(first, second, 384));
}

INSTANTIATE_TEST_SUITE_P(Levels, PredictionTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
