// Worked numbers of the H.264 residual path and edge filters, at every level this process runs:
// the QP 28 dead zone, the rounding of the signed product, the raw DC left by start 1, the
// halved pair sums of the Intra 16x16 DC, the storage orders, chroma DC against the standard's
// 8.5.11.2 for every chroma QP, and edges that must stay untouched.
#include <gtest/gtest.h>

#include <cstring>

#include "encoder/kernels/h264_deblock_tables.h"
#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

struct H264Kernels : TestKernels {
  // The parameters sit in a function-local static because their address is passed to the
  // TestKernels constructor, which runs before any member of this struct exists. Without them the
  // base would build its flat MPEG-2 tables and Select would look for H.264 records in the wrong
  // layout.
  static const QuantTableParams* H264Params() {
    static QuantTableParams params = [] {
      QuantTableParams p{};
      p.format = kQuantFormatH264;
      return p;
    }();
    return &params;
  }
  explicit H264Kernels(KernelLevel level) : TestKernels(level, H264Params()) {}
  // Points quantRow at the record for a QP and a kind, inside the table block built by the
  // constructor. The residual kernels receive only the object, so a test selects here before it
  // calls them; the edge filters take their record as an argument and need no selection. The
  // pointer is returned so that a test can check single entries.
  const int16_t* Select(int32_t qp, int32_t kind) {
    object.quantRow = H264QuantRecordAt(tables, qp, kind);
    return object.quantRow;
  }
};

class H264WorkedNumbers : public ::testing::TestWithParam<KernelLevel> {};

// A residual of fifteen values a and one value b: DC coefficient 15a + b.
void ResidualWithDc(int16_t* block, int a, int b) {
  for (int i = 0; i < 16; ++i) block[i] = static_cast<int16_t>(a);
  // Any position would do, since the DC is the plain sum of all sixteen values. With a different
  // from b the other coefficients need not be zero, so callers that pass such a pair look at
  // block[0] alone.
  block[5] = static_cast<int16_t>(b);
}

TEST_P(H264WorkedNumbers, DeadZoneAndRoundingOfTheDc) {
  H264Kernels k(GetParam());
  struct Case { int qp, kind, a, b, level; const char* what; };
  // The DC is 15a + b: 15·3 + 2 = 47 and 15·3 + 3 = 48 straddle the dead zone of kind 2, and 15·2
  // + 2 = 32 gives 32·2048 = 65536 for kind 0, which has none. The last two rows pin an asymmetry:
  // +65536 gives 1 but -65536 gives 0, so rounding on the magnitude would fail here.
  const Case cases[] = {
      {28, 2, 3, 2, 0, "47 is in the dead zone"},     {28, 2, 3, 3, 1, "48 quantises to 1"},
      {28, 2, -3, -2, 0, "-47 is in the dead zone"},  {28, 2, -3, -3, -1, "-48 quantises to -1"},
      {28, 0, 2, 2, 1, "product 65536 gives 1"},      {28, 0, -2, -2, 0, "product -65536 gives 0"},
  };
  AlignedArray<int16_t, 16> block;
  for (const Case& c : cases) {
    const int16_t* record = k.Select(c.qp, c.kind);
    // The multiplier and the dead-zone limit are checked first, as the expected levels hold for
    // these two entries only.
    EXPECT_EQ(2048, record[0]);
    EXPECT_EQ(c.kind == 2 ? 47 : 0, record[16]);
    ResidualWithDc(block, c.a, c.b);
    k.t().H264ForwardTransform4x4(&k.object, block, 0);
    EXPECT_EQ(c.level, block[0]) << c.what;
  }
}

TEST_P(H264WorkedNumbers, StartOneLeavesTheRawDcUncounted) {
  H264Kernels k(GetParam());
  k.Select(28, 2);
  AlignedArray<int16_t, 16> block;
  ResidualWithDc(block, 5, 5);
  // A flat residual of 5 has only a DC, 16·5 = 80. That lies above the dead zone of 47, so the
  // returned 0 shows that start 1 skips value 0 and not that it was quantised away.
  EXPECT_EQ(0, k.t().H264ForwardTransform4x4(&k.object, block, 1));
  EXPECT_EQ(80, block[0]);
  for (int i = 1; i < 16; ++i) EXPECT_EQ(0, block[i]);
}

TEST_P(H264WorkedNumbers, HorizontalFrequencyOneIsValue4OfABlockAndValue1OfTheDcArray) {
  H264Kernels k(GetParam());
  k.Select(28, 2);
  AlignedArray<int16_t, 16> block;
  // The sign changes between columns 1 and 2 and every row is alike, so only horizontal
  // frequencies can be nonzero. Finding one at index 4 and nothing at index 1 shows that a
  // transformed block is stored column by column.
  for (int i = 0; i < 16; ++i) block[i] = static_cast<int16_t>(i % 4 < 2 ? 40 : -40);
  k.t().H264ForwardTransform4x4(&k.object, block, 0);
  EXPECT_NE(0, block[4]);
  EXPECT_EQ(0, block[1]);
  AlignedArray<int16_t, 384> area;
  AlignedArray<int16_t, 16> dc;
  std::memset(area.data(), 0, 768);
  // The same left-right pattern, now across the DCs of sixteen blocks, with b % 4 as the column.
  // Here the horizontal frequency lands at index 1, so the DC array runs row by row, transposed
  // against a block.
  for (int b = 0; b < 16; ++b) area[16 * b] = static_cast<int16_t>(b % 4 < 2 ? 400 : -400);
  k.Select(28, 1);
  k.t().H264LumaDcHadamard(&k.object, dc, area);
  EXPECT_NE(0, dc[1]);
  EXPECT_EQ(0, dc[4]);
}

TEST_P(H264WorkedNumbers, HalvedPairSumsOfElevenAndElevenGiveNoLevel) {
  H264Kernels k(GetParam());
  // The multiplier is pinned because a smaller one could also produce an empty DC array, and the
  // zeros below would then say nothing about the pair sums.
  EXPECT_EQ(13107, k.Select(12, 1)[0]);
  AlignedArray<int16_t, 384> area;
  AlignedArray<int16_t, 16> dc;
  std::memset(area.data(), 0, 768);
  area[0] = 11;
  area[16 * 4] = 11;
  EXPECT_EQ(0, k.t().H264LumaDcHadamard(&k.object, dc, area));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, dc[i]) << i;
}

// 8.5.11.2 for 4:2:0: dcC = ((f · LevelScale4x4(QPc % 6, 0, 0)) << (QPc / 6)) >> 5, with
// LevelScale4x4 = 16 · normAdjust4x4 at position (0, 0).
TEST_P(H264WorkedNumbers, ChromaDcEqualsTheStandardForEveryChromaQp) {
  constexpr int kNormAdjustDc[6] = {10, 11, 13, 14, 16, 18};
  H264Kernels k(GetParam());
  AlignedArray<int16_t, 128> pairs;
  AlignedArray<int16_t, 16> dc;
  for (int qpc = 12; qpc <= 39; ++qpc) {
    k.Select(qpc, 2);
    for (int pattern = 0; pattern < 24; ++pattern) {
      // Repeatable values from -2000 to 2000. All 128 are filled, so the test does not depend on
      // which of them the kernel picks as DCs.
      for (int i = 0; i < 128; ++i) pairs[i] = static_cast<int16_t>(((i * 7919 + pattern * 104729) % 4001) - 2000);
      int32_t counts[2];
      k.t().H264ChromaDcHadamard(&k.object, dc, pairs, counts);
      for (int comp = 0; comp < 2; ++comp) {
        // The two chroma components are interleaved: the levels of one lie at comp, 2 + comp, 4 +
        // comp and 6 + comp, and its four dequantised values follow from index 8 in the same
        // order. Expectations start from the levels the kernel itself produced, so this checks the
        // dequantisation and not the choice of level.
        const int l0 = dc[comp], l1 = dc[2 + comp], l2 = dc[4 + comp], l3 = dc[6 + comp];
        const int f[4] = {l0 + l1 + l2 + l3, l0 - l1 + l2 - l3, l0 + l1 - l2 - l3, l0 - l1 - l2 + l3};
        for (int b = 0; b < 4; ++b) {
          // Multiplying by a power of two avoids a left shift of a negative f. From QP 12 on the
          // product is a multiple of 16·4 = 64, so the shift by 5 never rounds: QP 28 gives
          // f·16·16·16 >> 5 = 128f.
          const int expected = ((f[b] * 16 * kNormAdjustDc[qpc % 6]) * (1 << (qpc / 6))) >> 5;
          EXPECT_EQ(expected, dc[8 + 2 * b + comp]) << "QPc " << qpc << " block " << b;
        }
      }
    }
  }
}

TEST_P(H264WorkedNumbers, ZeroLevelsWithCodedZeroCopyThePrediction) {
  H264Kernels k(GetParam());
  k.Select(30, 2);
  AlignedArray<uint8_t, 64> prediction, destination;
  AlignedArray<int16_t, 32> coefficients;
  for (int i = 0; i < 64; ++i) prediction[i] = static_cast<uint8_t>(i * 37);
  // Only the DC places of the two blocks are zero. The 999s stand for leftovers that a coded word
  // of 0 must keep out of the result.
  for (int i = 0; i < 32; ++i) coefficients[i] = static_cast<int16_t>(i == 0 || i == 16 ? 0 : 999);
  k.t().H264LumaReconstruct(&k.object, destination, prediction, coefficients, 8, 0);
  EXPECT_EQ(0, std::memcmp(prediction.data(), destination.data(), 32));
  // Chroma takes its DCs from this separate pair, so it has to be zero as well for the prediction
  // to come through.
  const int16_t dcPair[2] = {0, 0};
  k.t().H264ChromaReconstruct(&k.object, destination, prediction, coefficients, dcPair, 8, 0);
  EXPECT_EQ(0, std::memcmp(prediction.data(), destination.data(), 32));
}

// Edges that must come through unchanged, each at every level.
TEST_P(H264WorkedNumbers, EdgesThatStayUntouched) {
  H264Kernels k(GetParam());
  struct Case { int p, q; uint8_t alpha, beta; uint32_t bS; const char* what; };
  // Each side is flat, so the differences within a side are 0 and each row isolates one reason. In
  // the first the step of 10 is below alpha 20, but 0 < 0 fails for beta; in the last both
  // thresholds would pass and only the zero strength stops the filter.
  const Case cases[] = {
      {100, 110, 20, 0, 0x02020202u, "beta 0 fails every test"},
      {100, 103, 1, 15, 0x02020202u, "alpha 1 lets no difference of 3 through"},
      {100, 102, 0, 0, 0x04040404u, "alpha 0 (QP below 16)"},
      {100, 102, 40, 10, 0, "bS word 0"},
  };
  AlignedArray<uint8_t, 16 * 16> plane, before;
  for (const Case& c : cases) {
    const uint8_t record[8] = {c.alpha, c.beta, 0, 2, 3, 4, 4, 0};
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) plane[16 * y + x] = static_cast<uint8_t>(y < 8 ? c.p : c.q);
    }
    std::memcpy(before.data(), plane.data(), 256);
    k.t().FilterLumaHorizontalEdge(&k.object, plane + 7 * 16, plane + 8 * 16, 16, c.bS, record);
    k.t().FilterChromaHorizontalEdge(&k.object, plane + 7 * 16, plane + 8 * 16, 16, c.bS, record);
    EXPECT_EQ(0, std::memcmp(before.data(), plane.data(), 256)) << c.what;
  }
  // Ties the alpha 0 case above to the real records of the lowest QPs.
  for (int qp = 12; qp < 16; ++qp) EXPECT_EQ(0, H264CoderDeblockParamsFor(qp).bytes[0]);
}

// Bytes above 4 are the strong filter, like 4 itself, on every edge; without the clamp they
// would index past the 8-byte record (and the faster levels would not take the strong path).
TEST_P(H264WorkedNumbers, StrengthsAbove4FilterAs4) {
  H264Kernels k(GetParam());
  const uint8_t* record = H264CoderDeblockParamsFor(36).bytes;
  enum { kLumaH, kChromaH, kLumaV, kChromaV };
  for (int edge = kLumaH; edge <= kChromaV; ++edge) {
    AlignedArray<uint8_t, 16 * 16> strong, high;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const bool pSide = edge == kLumaH || edge == kChromaH ? y < 8 : x < 8;
        // A step of about 10 with a texture of 0 to 4 on top: small enough for the filter to act
        // at QP 36, as the p0 check below confirms, and uneven enough that different filters are
        // likely to give different bytes.
        strong[16 * y + x] = static_cast<uint8_t>((pSide ? 90 : 100) + (x * 3 + y) % 5);
      }
    }
    std::memcpy(high.data(), strong.data(), 256);
    uint8_t original[256];
    std::memcpy(original, strong.data(), 256);
    auto run = [&](uint8_t* plane, uint32_t bS) {
      switch (edge) {
        case kLumaH: k.t().FilterLumaHorizontalEdge(&k.object, plane + 7 * 16, plane + 8 * 16, 16, bS, record); break;
        case kChromaH: k.t().FilterChromaHorizontalEdge(&k.object, plane + 7 * 16, plane + 8 * 16, 16, bS, record); break;
        case kLumaV: k.t().FilterLumaVerticalEdge(&k.object, plane + 7, plane + 8, 16, bS, record, 16); break;
        // Chroma holds two interleaved bytes per sample, so p0 starts two bytes before the edge,
        // at 6, and 8 rows are filtered where luma has 16.
        default: k.t().FilterChromaVerticalEdge(&k.object, plane + 6, plane + 8, 16, bS, record, 8); break;
      }
    };
    run(strong.data(), 0x04040404u);
    // The bytes are 4, 7, 5 and 255, so each of the four edge segments gets its own strength of 4
    // or more.
    run(high.data(), 0xFF050704u);
    EXPECT_EQ(0, std::memcmp(strong.data(), high.data(), 256)) << "edge " << edge;
    const int p0 = edge == kLumaH || edge == kChromaH ? 7 * 16 : (edge == kLumaV ? 7 : 6);
    // Needed because two planes that were both left alone would also compare equal.
    EXPECT_NE(original[p0], strong[p0]) << "the strong filter changes p0 of edge " << edge;
  }
}

// A word that mixes 4 with lower strengths is the caller's fault (it splits such edges); debug
// builds stop on it at every level.
TEST_P(H264WorkedNumbers, MixedStrengthWordsAssertInDebugBuilds) {
  H264Kernels k(GetParam());
  const uint8_t* record = H264CoderDeblockParamsFor(36).bytes;
  AlignedArray<uint8_t, 16 * 16> plane;
  for (int i = 0; i < 256; ++i) plane[i] = static_cast<uint8_t>(100 + i % 3);
  // The odd strength moves between bytes from call to call, and the last word uses 9, which must
  // count as 4. In builds without asserts these statements simply run, so the plane and pointers
  // have to be valid there too.
  EXPECT_DEBUG_DEATH(k.t().FilterLumaHorizontalEdge(&k.object, plane + 7 * 16, plane + 8 * 16, 16, 0x04020404u, record), "mixes 4");
  EXPECT_DEBUG_DEATH(k.t().FilterChromaHorizontalEdge(&k.object, plane + 7 * 16, plane + 8 * 16, 16, 0x00000004u, record), "mixes 4");
  EXPECT_DEBUG_DEATH(k.t().FilterLumaVerticalEdge(&k.object, plane + 7, plane + 8, 16, 0x03040404u, record, 16), "mixes 4");
  EXPECT_DEBUG_DEATH(k.t().FilterChromaVerticalEdge(&k.object, plane + 6, plane + 8, 16, 0x01090101u, record, 8), "mixes 4");
}

INSTANTIATE_TEST_SUITE_P(Levels, H264WorkedNumbers, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
