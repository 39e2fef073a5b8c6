// Quantisers, dequantisers and DC-only members at every level: the worked numbers of their
// definitions, one table per operation family.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

class QuantiserTest : public ::testing::TestWithParam<KernelLevel> {
 protected:
  QuantiserTest() : k(GetParam()) {
    k.object.quantRow = quant;
    k.object.dequantRow = dequant;
    k.object.deadZoneRow = nullptr;
    k.object.dcQuantPair = dcQuant;
    k.object.dcDequantPair = dcDequant;
  }
  // A block with value v at position i (everything else 0).
  static std::vector<int16_t> One(int i, int16_t v) {
    std::vector<int16_t> b(64, 0);
    b[i] = v;
    return b;
  }
  template <typename R>
  std::vector<int16_t> InPlace(R (*BlockKernelsTable::*slot)(BlockKernels*, int16_t*), std::vector<int16_t> b) {
    alignas(16) int16_t block[64];
    std::copy(b.begin(), b.end(), block);
    (k.t().*slot)(&k.object, block);
    return std::vector<int16_t>(block, block + 64);
  }
  std::vector<int16_t> Apply(const std::function<void(int16_t*)>& f, std::vector<int16_t> b) {
    alignas(16) int16_t block[64];
    std::copy(b.begin(), b.end(), block);
    f(block);
    return std::vector<int16_t>(block, block + 64);
  }

  TestKernels k;
  AlignedArray<int16_t, 64> quant;
  AlignedArray<int16_t, 64> deadZone;
  AlignedArray<int32_t, 64> dequant;
  int32_t dcQuant[2] = {1024, 1024};
  int32_t dcDequant[2] = {128, 128};
};

TEST_P(QuantiserTest, Quantisers) {
  alignas(16) int16_t coefficients[64] = {}, levels[64];
  // Rounded level 300: stored 255, result 300; products of exactly ±32768 round to 1 and 0.
  quant[5] = 32767;
  coefficients[5] = 600;  // 600·32767 / 65536 = 299.99 -> 300
  EXPECT_EQ(300, k.t().QuantIntra255(&k.object, coefficients, levels));
  EXPECT_EQ(255, levels[5]);
  coefficients[5] = 100;
  EXPECT_EQ(0, k.t().QuantIntra255(&k.object, coefficients, levels));
  quant[5] = 16384;
  coefficients[5] = 2;  // product 32768
  k.t().QuantIntra255(&k.object, coefficients, levels);
  EXPECT_EQ(1, levels[5]);
  coefficients[5] = -2;  // product -32768
  k.t().QuantIntra255(&k.object, coefficients, levels);
  EXPECT_EQ(0, levels[5]);

  // Truncation: -65536 gives 0, -65537 gives -1, 65536 gives 1; exact truncation gives -1.
  quant[9] = 16384;
  struct Case { int16_t w; int16_t inter; int16_t trunc; };
  for (const Case c : {Case{-4, 0, -1}, Case{4, 1, 1}, Case{-5, -1, -1}}) {
    EXPECT_EQ(c.inter, InPlace(&BlockKernelsTable::QuantInter, One(9, c.w))[9]) << c.w;
    alignas(16) int16_t b[64] = {};
    b[9] = c.w;
    k.t().QuantIntraDcTrunc(&k.object, b, 0);
    EXPECT_EQ(c.trunc, b[9]) << c.w;
  }
  quant[9] = 16385;  // -4·16385 = -65540 = -65537 - 3
  EXPECT_EQ(-1, InPlace(&BlockKernelsTable::QuantInter, One(9, -4))[9]);
  int32_t largest = -1;
  std::memset(coefficients, 0, sizeof coefficients);
  EXPECT_EQ(0, k.t().QuantInter255(&k.object, coefficients, levels, &largest));
  EXPECT_EQ(0, largest);

  // Levels beyond the coders' ±2047 are limited (QuantIntra, QuantInter, QuantIntraDc...).
  quant[3] = 32767;
  EXPECT_EQ(2047, InPlace(&BlockKernelsTable::QuantIntra, One(3, 30000))[3]);
  EXPECT_EQ(-2047, InPlace(&BlockKernelsTable::QuantInter, One(3, -30000))[3]);

  // A block whose only level is the DC reports no AC level.
  alignas(16) int16_t dc[64] = {};
  dc[0] = 800;
  EXPECT_EQ(0, k.t().QuantIntraDc(&k.object, dc, 4));
  EXPECT_EQ(13, dc[0]);  // (800·1024 + 32768) >> 16
}

TEST_P(QuantiserTest, DeadZone) {
  EXPECT_EQ(One(7, -5), InPlace(&BlockKernelsTable::DeadZone, One(7, -5)));  // no row: unchanged
  k.object.deadZoneRow = deadZone;
  deadZone[7] = 5;
  for (int16_t v : {-5, 0, 5}) EXPECT_EQ(0, InPlace(&BlockKernelsTable::DeadZone, One(7, v))[7]);
  for (int16_t v : {-6, 6}) EXPECT_EQ(v, InPlace(&BlockKernelsTable::DeadZone, One(7, v))[7]);
  deadZone[7] = 32766;
  EXPECT_EQ(-32768, InPlace(&BlockKernelsTable::DeadZone, One(7, -32768))[7]);
  deadZone[7] = 32767;
  EXPECT_EQ(0, InPlace(&BlockKernelsTable::DeadZone, One(7, -32768))[7]);
}

TEST_P(QuantiserTest, DequantiserWorkedNumbers) {
  using T = BlockKernelsTable;
  // MPEG-1 intra: level 1 with m 32 gives 2, made odd to 1; -1 gives -1; large values clamp.
  dequant[10] = 32;
  EXPECT_EQ(1, InPlace(&T::DequantMpeg1Intra, One(10, 1))[10]);
  EXPECT_EQ(-1, InPlace(&T::DequantMpeg1Intra, One(10, -1))[10]);
  dequant[10] = 16;
  EXPECT_EQ(1, InPlace(&T::DequantMpeg1Intra, One(10, 2))[10]);
  EXPECT_EQ(-1, InPlace(&T::DequantMpeg1Intra, One(10, -2))[10]);
  EXPECT_EQ(3, InPlace(&T::DequantMpeg1Intra, One(10, 3))[10]);
  dequant[10] = 1000;
  EXPECT_EQ(2047, InPlace(&T::DequantMpeg1Intra, One(10, 48))[10]);    // 3000
  EXPECT_EQ(-2048, InPlace(&T::DequantMpeg1Intra, One(10, -48))[10]);
  EXPECT_EQ(8 * 200, InPlace(&T::DequantMpeg1Intra, One(0, 200))[0]);

  auto intra = [&](std::vector<int16_t> b, int index) {
    return Apply([&](int16_t* p) { k.t().DequantIntra(&k.object, p, index); }, b);
  };
  // Only an even DC: mismatch control sets value 63 to 1 (at every level).
  dcDequant[0] = 16;  // 11-bit precision: F0 = L
  EXPECT_EQ(1, intra(One(0, 8), 0)[63]);
  EXPECT_EQ(8, intra(One(0, 8), 0)[0]);
  EXPECT_EQ(0, intra(One(0, 9), 0)[63]);  // odd sum: unchanged
  dequant[63] = 16;
  std::vector<int16_t> b = One(0, 9);
  b[63] = -3;  // sum 6, even: -3 becomes -4
  EXPECT_EQ(-4, intra(b, 0)[63]);
  // Position 8, level -1, m 38: trunc(-38 / 16) = -2 (then mismatch control on value 63).
  dequant[8] = 38;
  EXPECT_EQ(-2, intra(One(8, -1), 0)[8]);
  EXPECT_EQ(1, intra(One(8, -1), 0)[63]);

  // MPEG-2 non-intra: level -1, m 34: trunc(-102 / 32) = -3.
  dequant[12] = 34;
  EXPECT_EQ(-3, InPlace(&T::DequantMpeg2Inter, One(12, -1))[12]);
  EXPECT_EQ(0, InPlace(&T::DequantMpeg2Inter, One(12, -1))[63]);  // -3: odd sum

  // H.263 method: q 4 gives ±11, q 5 gives ±15.
  auto h263 = [&](int16_t level, int32_t q) {
    return Apply([&](int16_t* p) { k.t().DequantIntraH263(&k.object, p, 0, q); }, One(20, level))[20];
  };
  EXPECT_EQ(11, h263(1, 4));
  EXPECT_EQ(-11, h263(-1, 4));
  EXPECT_EQ(15, h263(1, 5));
  EXPECT_EQ(-15, h263(-1, 5));

  // VC-1: w·m + sign(w)·(m >> 1) with m = 2·quantiser; DC times its multiplier.
  auto vc1 = [&](std::vector<int16_t> in) {
    return Apply([&](int16_t* p) { k.t().DequantVc1Intra(&k.object, p, 32, 10); }, in);
  };
  EXPECT_EQ(-35, vc1(One(5, -3))[5]);
  EXPECT_EQ(32 * 7, vc1(One(0, 7))[0]);
}

TEST_P(QuantiserTest, DcOnlyFills) {
  auto inter = [&](int16_t level, int32_t m, int32_t format) {
    dequant[0] = m;
    k.object.quantFormat = format;
    return Apply([&](int16_t* p) { k.t().FillDcOnlyInter(&k.object, p); }, One(0, level));
  };
  auto pattern = [](int16_t even, int16_t odd) {
    std::vector<int16_t> b(64);
    for (int i = 0; i < 64; ++i) b[i] = ((i / 8 + i % 8) % 2) ? odd : even;
    return b;
  };
  // MPEG-2: the checkerboard of mismatch control for even values.
  EXPECT_EQ(pattern(2, 1), inter(1, 128, kQuantFormatMpeg2));   // F 12
  EXPECT_EQ(pattern(0, -1), inter(-1, 43, kQuantFormatMpeg2));  // F -4
  EXPECT_EQ(pattern(1, 1), inter(1, 96, kQuantFormatMpeg2));    // F 9
  EXPECT_EQ(pattern(1, 0), inter(1, 43, kQuantFormatMpeg2));    // F 4
  EXPECT_EQ(pattern(1, 1), inter(1, 54, kQuantFormatMpeg2));    // F 5
  // MPEG-1: even values move towards zero (12 -> 11), uniform blocks.
  EXPECT_EQ(pattern(1, 1), inter(1, 128, kQuantFormatMpeg1));
  EXPECT_EQ(pattern(0, 0), inter(1, 43, kQuantFormatMpeg1));    // F 4 -> 3

  auto intra = [&](int16_t level, int32_t e, int32_t format) {
    dcDequant[0] = e;
    k.object.quantFormat = format;
    return Apply([&](int16_t* p) { k.t().FillDcOnlyIntra(&k.object, p, 0); }, One(0, level));
  };
  EXPECT_EQ(pattern(8, 8), intra(8, 128, kQuantFormatMpeg1));   // 8·8 = 64
  EXPECT_EQ(pattern(3, 2), intra(20, 16, kQuantFormatMpeg2));   // 11-bit DC 20 ≡ 4 (mod 8)
  EXPECT_EQ(pattern(3, 3), intra(20, 16, kQuantFormatMpeg4));   // no mismatch control
  EXPECT_EQ(pattern(3, 3), intra(22, 16, kQuantFormatMpeg2));   // 22 ≡ 6: no visible change

  // VC-1: w·m = 2047 gives 288; L 32, q 2 gives 9.
  EXPECT_EQ(pattern(288, 288), Apply([&](int16_t* p) { k.t().FillDcOnlyVc1(&k.object, p, 1); }, One(0, 2047)));
  EXPECT_EQ(pattern(9, 9), Apply([&](int16_t* p) { k.t().FillDcOnlyVc1(&k.object, p, 2); }, One(0, 32)));
}

TEST_P(QuantiserTest, DcOnlyPairs) {
  alignas(16) uint8_t samples[8 * 16];
  alignas(16) int16_t pair[128];
  std::memset(samples, 128, sizeof samples);
  k.t().CodeDcOnlyPair(&k.object, pair, samples, 16);
  EXPECT_EQ(128, pair[0]);
  EXPECT_EQ(128, pair[64]);
  std::memset(samples, 100, sizeof samples);
  k.t().CodeDcOnlyPair(&k.object, pair, samples, 16);
  EXPECT_EQ(100, pair[0]);
  for (int i = 1; i < 128; ++i) {
    if (i != 64) {
      ASSERT_EQ(0, pair[i]);
    }
  }
  k.t().CodeDcOnlyPairAlt(&k.object, pair, samples, 16, 128);
  EXPECT_EQ(-28, pair[0]);
  EXPECT_EQ(-28, pair[64]);
}

INSTANTIATE_TEST_SUITE_P(Levels, QuantiserTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
