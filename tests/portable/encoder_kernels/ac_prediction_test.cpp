// AC prediction at every level: the rescaling tables by their properties, and the worked numbers
// of the rounding, the byte-clamped saving and its sentinel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/ac_prediction_tables.h"
#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

// The multiplier over two to the shift must lie within 0.05 percent of 1 / i. Entry 47 is 2789 /
// 131072, and times 47 that is about 1.00008.
TEST(AcPredictionTables, ReciprocalsApproximateTheDivisor) {
  for (int i = 1; i < 48; ++i) {
    const double value = kEncQpReciprocalTable[i].multiplier / std::ldexp(1.0, kEncQpReciprocalTable[i].shift);
    EXPECT_NEAR(value * i, 1.0, 0.0005) << "divisor " << i;
  }
  EXPECT_EQ(4096, kEncQpReciprocalTable[1].multiplier);
  EXPECT_EQ(2789, kEncQpReciprocalTable[47].multiplier);
  EXPECT_EQ(17, kEncQpReciprocalTable[47].shift);
}

// The expected value rounds the magnitude in plain integers with halves going up, then restores
// the sign: p = -3 with quant 2 gives (6 + 2) / 4 = 2, so -2.
TEST(AcPredictionTables, ReciprocalsDivideExactlyUpTo2050) {
  for (int quant = 1; quant <= 31; ++quant) {
    const AcReciprocal r = kEncQpReciprocalTable[quant];
    for (int p = -2050; p <= 2050; ++p) {
      const int magnitude = (2 * std::abs(p) + quant) / (2 * quant);
      const int expected = p < 0 ? -magnitude : magnitude;
      // The right shift rounds towards minus infinity, so adding half alone would turn -1.5 into
      // -1. Taking one off for negative p pushes an exact half down to -2, mirroring the positive
      // side.
      ASSERT_EQ(expected, (p * r.multiplier + (1 << (r.shift - 1)) - (p < 0)) >> r.shift)
          << "entry " << p << " quant " << quant;
    }
  }
}

TEST(AcPredictionTables, DqScaleIsTheStandardsScale) {
  for (int step = 1; step < 64; ++step) {
    const int64_t dqScale = std::llround(262144.0 / step);
    const Vc1DqScale s = kVc1DqScaleTable[step];
    // From step 9 the multiplier is at most 29127 and must match with shift 18. Smaller steps may
    // use another multiplier and shift, so they are judged by their results alone.
    if (step >= 9) {
      EXPECT_EQ(dqScale, s.multiplier) << step;
      EXPECT_EQ(18, s.shift);
    }
    // Zero can stand for no difference because x = 0 gives 0 on both sides. The loop ends at the
    // first mismatch.
    int firstDifference = 0;
    for (int x = 0; x <= 32767 && firstDifference == 0; ++x) {
      for (int v : {x, -x}) {
        const int64_t standard = (v * dqScale + (1 << 17)) >> 18;
        const int64_t table = (int64_t{v} * s.multiplier + (1 << (s.shift - 1))) >> s.shift;
        if (standard != table) firstDifference = x;
      }
    }
    // Steps 5 and 7 agree with the reference scale only below these magnitudes. The exact points
    // are pinned, so a changed table entry shows up here.
    if (step == 5) EXPECT_EQ(21847, firstDifference);
    else if (step == 7) EXPECT_EQ(21850, firstDifference);
    else EXPECT_EQ(0, firstDifference) << "step " << step;
  }
}

// Block and entry start at zero for each test, so only the elements a test sets contribute;
// predicted is left unset until a kernel writes it.
class AcPredictionTest : public ::testing::TestWithParam<KernelLevel> {
 protected:
  AcPredictionTest() : k(GetParam()) {
    std::memset(block.data(), 0, 128);
    std::memset(entry.data(), 0, 16);
  }
  bool simd() const { return GetParam() != KernelLevel::Plain; }
  int32_t RowMpeg4(int32_t available, int32_t quant) {
    return k.t().AcPredictRowMpeg4(&k.object, block, predicted, entry, available, quant);
  }
  TestKernels k;
  AlignedArray<int16_t, 64> block, predicted;
  AlignedArray<int16_t, 8> entry;
};

// 3 / 2 = 1.5 rounds to 2, leaving 10 - 2 = 8, and the negative pair mirrors it. The result is the
// sum of the magnitudes saved, 2 + 2 = 4, and entry is overwritten with level times quant, 10 * 2
// = 20, for the next block.
TEST_P(AcPredictionTest, Mpeg4RoundsHalvesAwayFromZero) {
  entry[1] = 3;
  entry[2] = -3;
  block[1] = 10;
  block[2] = -10;
  EXPECT_EQ(4, RowMpeg4(1, 2));
  EXPECT_EQ(8, predicted[1]);
  EXPECT_EQ(-8, predicted[2]);
  EXPECT_EQ(20, entry[1]);
  EXPECT_EQ(-20, entry[2]);
}

TEST_P(AcPredictionTest, ColumnPredictsTheFirstStoredColumn) {
  entry[1] = 3;
  block[8] = 10;
  block[1] = 5;
  EXPECT_EQ(2, k.t().AcPredictColumnMpeg4(&k.object, block, predicted, entry, 1, 2));
  EXPECT_EQ(8, predicted[8]);
  EXPECT_EQ(5, predicted[1]);
  EXPECT_EQ(20, entry[1]);
}

// -1.5 goes to -1 here, where the MPEG-4 rule gives -2, so the residual is -10 + 1 = -9 and the
// saving 1.
TEST_P(AcPredictionTest, Vc1RoundsHalvesUp) {
  entry[1] = -3;
  block[1] = -10;
  EXPECT_EQ(1, k.t().AcPredictRowVc1(&k.object, block, predicted, entry, 1, 2));
  EXPECT_EQ(-9, predicted[1]);
  entry[1] = -3;
  block[8] = -10;
  k.t().AcPredictColumnVc1(&k.object, block, predicted, entry, 1, 2);
  EXPECT_EQ(-9, predicted[8]);
}

// Only the returned saving is limited to 127; the residual is still the full 200 - 200 = 0.
TEST_P(AcPredictionTest, SavingOfLargeCoefficientIsByteClampedAboveThePlainLevel) {
  entry[1] = 200;
  block[1] = 200;
  EXPECT_EQ(simd() ? 127 : 200, RowMpeg4(1, 1));
  EXPECT_EQ(0, predicted[1]);
}

TEST_P(AcPredictionTest, UnavailableNeighbourCopiesTheBlock) {
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(i - 30);
  entry[3] = 99;
  EXPECT_EQ(0, RowMpeg4(0, 4));
  EXPECT_EQ(0, std::memcmp(block.data(), predicted.data(), 128));
  block[3] = 127;  // a residual beyond -126..126: the sentinel above the plain level
  EXPECT_EQ(simd() ? -32768 : 0, RowMpeg4(0, 4));
  block[3] = -127;
  EXPECT_EQ(simd() ? -32768 : 0, k.t().AcPredictRowVc1(&k.object, block, predicted, entry, 0, 4));
  // Cleared so that element 24, row 3 of the first column, is the only value out of range for the
  // column call.
  block[3] = 0;
  block[24] = 127;
  EXPECT_EQ(simd() ? -32768 : 0, k.t().AcPredictColumnMpeg4(&k.object, block, predicted, entry, 0, 4));
}

// 1100 * 31 = 34100 wraps to 34100 - 65536 = -31436. The 77 is a marker showing whether a level
// writes element 0.
TEST_P(AcPredictionTest, EntriesWrapToSixteenBitsAndElementZeroPerLevel) {
  block[0] = 9;
  block[1] = 1100;
  block[8] = 1100;
  entry[0] = 77;
  k.t().ScaleAcPredRow(&k.object, block, entry, 31);
  EXPECT_EQ(-31436, entry[1]);
  EXPECT_EQ(simd() ? 9 * 31 : 77, entry[0]);
  entry[0] = 77;
  k.t().ScaleAcPredColumn(&k.object, block, entry, 31);
  EXPECT_EQ(-31436, entry[1]);
  EXPECT_EQ(simd() ? 0 : 77, entry[0]);
  block[1] = 5;
  // Clears the wrapped entry so that the next call predicts from zero.
  std::memset(entry.data(), 0, 16);
  entry[0] = 77;
  RowMpeg4(1, 3);
  EXPECT_EQ(simd() ? 27 : 77, entry[0]);  // quant times the DC coefficient
  EXPECT_EQ(9, predicted[0]);
}

#ifdef NDEBUG  // beyond the entries the coders form, which debug builds assert
// The relative error of 0.0002 is within the table's tolerance, but at this size it amounts to two
// whole levels.
TEST_P(AcPredictionTest, ReciprocalApproximatesBeyondTheCodersRange) {
  entry[1] = 30000;
  block[1] = 9998;
  RowMpeg4(1, 3);
  EXPECT_EQ(0, predicted[1]);  // 30000 / 3 predicts 9998, not 10000
}
#endif

INSTANTIATE_TEST_SUITE_P(Levels, AcPredictionTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
