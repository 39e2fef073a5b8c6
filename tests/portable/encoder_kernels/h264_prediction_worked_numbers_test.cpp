// Worked numbers of the H.264 intra predictions, the Intra 4x4 decision and the sub-sample
// interpolation, at every level this process runs: the plane predictions at their limits, the
// full-cost SAD, the empty neighbourhood, the start key of the plain Intra 4x4 search, the
// clipped half samples, the centre sample whose sum leaves 16 bits, flat references and the
// four-neighbour chroma average.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

class H264PredictionWorkedNumbers : public ::testing::TestWithParam<KernelLevel> {};

constexpr int32_t kStride = 48;

// A plane of 48x48 bytes, 16-byte aligned, with the macroblock at (16, 16).
struct Plane {
  AlignedArray<uint8_t, kStride * 48> bytes;
  Plane() { std::memset(bytes.data(), 0, kStride * 48); }
  uint8_t* at(int x, int y) { return bytes.data() + (16 + y) * kStride + 16 + x; }
};

TEST_P(H264PredictionWorkedNumbers, LumaPlaneAtItsLimits) {
  TestKernels k(GetParam());
  Plane recon;
  for (int i = -1; i < 16; ++i) {
    *recon.at(i, -1) = i <= 6 ? 0 : 255;
    if (i >= 0) *recon.at(-1, i) = i <= 6 ? 0 : 255;
  }
  AlignedArray<uint8_t, 256> out;
  EXPECT_EQ(0u, k.t().H264Intra16x16Predict(&k.object, recon.at(0, 0), nullptr, kStride, 0x703, out));
  // H = V = 9180, b = c = 717, a = 8160. Row 0 is block 0's first row and block 3's; row 15
  // is the last row of blocks 12 to 15.
  const uint8_t row0Start[4] = {0, 0, 0, 9};
  EXPECT_EQ(0, std::memcmp(row0Start, out + 0, 4));
  for (int x = 12; x < 16; ++x) EXPECT_EQ(255, out[16 * 15 + 12 + x % 4]) << x;
}

TEST_P(H264PredictionWorkedNumbers, ChromaPlaneAtItsLimits) {
  TestKernels k(GetParam());
  Plane recon;
  for (int i = -1; i < 8; ++i) {
    const uint8_t v = i <= 3 ? 0 : 255;
    recon.at(2 * i, -1)[0] = recon.at(2 * i, -1)[1] = v;
    if (i >= 0) recon.at(-2, i)[0] = recon.at(-2, i)[1] = v;
  }
  AlignedArray<uint8_t, 128> out;
  k.t().H264IntraChromaPredict(&k.object, recon.at(0, 0), nullptr, kStride, 0x703, out);
  // H = V = 2550, b = c = 1355, a = 8160: (8160 - 8130 + 16) >> 5 = 1 at the top-left pair.
  const uint8_t firstRow[8] = {1, 1, 43, 43, 86, 86, 128, 128};
  EXPECT_EQ(0, std::memcmp(firstRow, out + 0, 8));
}

TEST_P(H264PredictionWorkedNumbers, NoNeighboursGive128) {
  TestKernels k(GetParam());
  Plane recon, source;
  std::memset(recon.bytes.data(), 7, kStride * 48);
  AlignedArray<uint8_t, 256> luma, chroma;
  k.t().H264Intra16x16Predict(&k.object, recon.at(0, 0), nullptr, kStride, 2, luma);
  k.t().H264IntraChromaPredict(&k.object, recon.at(0, 0), nullptr, kStride, 0, chroma);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(128, luma[i]) << i;
  for (int i = 0; i < 128; ++i) ASSERT_EQ(128, chroma[i]) << i;
  // Intra 4x4: DC 128, mode 2, residual source - 128.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) *source.at(x, y) = static_cast<uint8_t>(40 * x + 9 * y);
  AlignedArray<int16_t, 16> residual;
  AlignedArray<uint8_t, 16> prediction;
  EXPECT_EQ(2, k.t().H264Intra4x4Predict(&k.object, residual, prediction, recon.at(0, 0), source.at(0, 0), kStride, 2));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(128, prediction[i]);
    EXPECT_EQ(40 * (i % 4) + 9 * (i / 4) - 128, residual[i]);
  }
}

TEST_P(H264PredictionWorkedNumbers, FullCostSadIsReturnedWhole) {
  TestKernels k(GetParam());
  Plane recon, source;
  for (int x = -1; x < 16; ++x) *recon.at(x, -1) = 0;
  for (int y = 0; y < 16; ++y) std::memset(source.at(0, y), 255, 16);
  EXPECT_EQ(65280u, k.t().H264Intra16x16Predict(&k.object, recon.at(0, 0), source.at(0, 0), kStride, 0x200, nullptr));
  EXPECT_EQ(32640u, k.t().H264IntraChromaPredict(&k.object, recon.at(0, 0), source.at(0, 0), kStride, 0x202, nullptr));
}

// Neighbours 0 and a source of 255: every candidate costs 4080. With penalty 5 and predicted
// mode 3 (flags 0x50703) no key lies below the plain search's start key 65282, so the plain
// member keeps DC; the SIMD members start from DC's own key 65362 and take mode 3 (65283).
// With penalty 0 mode 0's key 65280 wins at every level.
TEST_P(H264PredictionWorkedNumbers, Intra4x4StartKey) {
  TestKernels k(GetParam());
  const bool plain = k.t().H264Intra4x4Predict == kBlockKernelsPlain.H264Intra4x4Predict;
  struct Case { uint32_t flags; int plainMode, simdMode; };
  const Case cases[] = {
      {0x50703, 2, 3}, {0x00703, 0, 0}, {0x00708, 0, 0}, {0x00F02, 0, 0},
      // Penalty 1: only the predicted mode's key (65280 + mode) lies below DC's 65298; the plain
      // search keeps DC, and without the top-left bit it does not try mode 4 at all.
      {0x10307, 2, 7}, {0x10304, 2, 4},
  };
  Plane recon, source;
  for (int y = 0; y < 4; ++y) std::memset(source.at(0, y), 255, 4);
  AlignedArray<int16_t, 16> residual;
  AlignedArray<uint8_t, 16> prediction;
  for (const Case& c : cases) {
    const int32_t mode = k.t().H264Intra4x4Predict(&k.object, residual, prediction, recon.at(0, 0), source.at(0, 0), kStride, c.flags);
    EXPECT_EQ(plain ? c.plainMode : c.simdMode, mode) << std::hex << c.flags;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(255, residual[i]);
  }
}

// The predicted mode wins against a mode whose SAD is smaller by less than the penalty.
TEST_P(H264PredictionWorkedNumbers, Intra4x4PenaltyFavoursThePredictedMode) {
  TestKernels k(GetParam());
  Plane recon, source;
  for (int x = 0; x < 8; ++x) *recon.at(x, -1) = static_cast<uint8_t>(100 + 10 * x);
  for (int y = 0; y < 4; ++y) *recon.at(-1, y) = 100;
  *recon.at(-1, -1) = 100;
  // The source is the vertical prediction; horizontal misses by 0, 10, 20 and 30 in each row.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) *source.at(x, y) = static_cast<uint8_t>(100 + 10 * x);
  AlignedArray<int16_t, 16> residual;
  AlignedArray<uint8_t, 16> prediction;
  // Vertical SAD 0; horizontal SAD 0 + 10 + 20 + 30 per row = 240. Penalty 241 with predicted
  // mode 1 chooses horizontal; 240 leaves vertical (its key 16·240 + 0 is below 16·240 + 1).
  EXPECT_EQ(1, k.t().H264Intra4x4Predict(&k.object, residual, prediction, recon.at(0, 0), source.at(0, 0), kStride, (241u << 16) | 0x301));
  EXPECT_EQ(0, k.t().H264Intra4x4Predict(&k.object, residual, prediction, recon.at(0, 0), source.at(0, 0), kStride, (240u << 16) | 0x301));
}

// The six-tap worked numbers: clipping of b, and the centre sample of frac 10 whose filter sum
// j1 = 453900 leaves 16 bits.
TEST_P(H264PredictionWorkedNumbers, SixTapClippingAndCentre) {
  TestKernels k(GetParam());
  struct Case { int frac; int rowsOf01, rowsOfOuter; int compared; uint8_t firstRow[8]; const char* what; };
  // Rows as bits (bit y + 2 for row y) where G(0, y) = G(1, y) = 255, and where
  // G(-1, y) = G(2, y) = 255; the first `compared` samples of output row 0.
  const Case cases[] = {
      {2, 1 << 2, 0, 1, {255}, "b1 = 10200 clips to 255, not 319"},
      {2, 0, 1 << 2, 1, {0}, "b1 = -2550 clips to 0"},
      {10, (1 << 0) | (1 << 2) | (1 << 3) | (1 << 5), (1 << 1) | (1 << 4), 8, {255, 105, 0, 23, 0, 0, 0, 0}, "j1 = 453900"},
  };
  for (const Case& c : cases) {
    Plane ref;
    for (int y = -2; y < 11; ++y) {
      if (c.rowsOf01 >> (y + 2) & 1) *ref.at(0, y) = *ref.at(1, y) = 255;
      if (c.rowsOfOuter >> (y + 2) & 1) *ref.at(-1, y) = *ref.at(2, y) = 255;
    }
    AlignedArray<uint8_t, 64> out;
    k.t().H264LumaSixTap(&k.object, out, ref.at(0, 0), kStride, c.frac);
    EXPECT_EQ(0, std::memcmp(c.firstRow, out + 0, static_cast<size_t>(c.compared))) << c.what << ": " << int(out[0]) << " " << int(out[1]) << " "
                                                      << int(out[2]) << " " << int(out[3]);
  }
}

TEST_P(H264PredictionWorkedNumbers, FlatReferenceAtEveryFraction) {
  TestKernels k(GetParam());
  for (int v : {0, 1, 127, 254, 255}) {
    Plane ref;
    std::memset(ref.bytes.data(), v, kStride * 48);
    AlignedArray<uint8_t, 64> out;
    for (int frac = 0; frac < 16; ++frac) {
      k.t().H264LumaSixTap(&k.object, out, ref.at(0, 0), kStride, frac);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(v, out[i]) << "frac " << frac;
    }
    for (int f = 0; f < 64; ++f) {
      k.t().H264ChromaMc(&k.object, out, ref.at(0, 0), kStride, (f & 7) | ((f >> 3) << 16));
      for (int i = 0; i < 32; ++i) ASSERT_EQ(v, out[i]) << "fraction " << f;
    }
  }
}

TEST_P(H264PredictionWorkedNumbers, ChromaHalfwayAveragesFourNeighbours) {
  TestKernels k(GetParam());
  Plane ref;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 12; ++x) *ref.at(x, y) = static_cast<uint8_t>((37 * x + 91 * y + x * y) & 255);
  AlignedArray<uint8_t, 32> out;
  k.t().H264ChromaMc(&k.object, out, ref.at(0, 0), kStride, 4 | (4 << 16));
  for (int y = 0; y < 4; ++y) {
    for (int b = 0; b < 8; ++b) {
      const int sum = *ref.at(b, y) + *ref.at(b + 2, y) + *ref.at(b, y + 1) + *ref.at(b + 2, y + 1);
      EXPECT_EQ((16 * sum + 32) >> 6, out[8 * y + b]) << y << " " << b;
    }
  }
  // dx = dy = 0 copies.
  k.t().H264ChromaMc(&k.object, out, ref.at(0, 0), kStride, 0);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(0, std::memcmp(ref.at(0, y), out + 8 * y, 8));
}

INSTANTIATE_TEST_SUITE_P(Levels, H264PredictionWorkedNumbers, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
