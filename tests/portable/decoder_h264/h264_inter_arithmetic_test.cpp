// Tables of the B and weighted-prediction arithmetic: explicit and implicit weighted samples
// (including the weights 128 and -64 that need 16 bits), the weights read from a parsed
// pred_weight_table, DistScaleFactor, the colocated-to-list-0 map and the motion part of bS.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>

#include "decoder/h264/h264_motion_strength.h"
#include "decoder/h264/h264_parameter_sets.h"
#include "decoder/h264/h264_weighted_prediction.h"

namespace {

struct SampleCase {
  int32_t p0, p1, w0, w1, o0, o1, logWD, expected;
};

const SampleCase kBothListCases[] = {
    {100, 200, 32, 32, 0, 0, 5, 150},     // implicit equal weights
    {100, 201, 128, 128, 0, 0, 7, 151},   // default weights at denominator 7
    {100, 100, -64, 128, 0, 0, 5, 100},   // implicit extrapolation: w1 128, w0 -64
    {50, 200, -10, 74, 0, 0, 5, 223},     // explicit, a negative weight
    {50, 200, -10, 74, -5, -4, 5, 219},   // offsets averaged, rounded: (-9 + 1) >> 1
    {50, 200, -10, 74, 1, 0, 5, 224},     // (1 + 0 + 1) >> 1
    {250, 250, 127, 127, 0, 0, 5, 255},   // clipped above
    {250, 10, -128, 10, 0, 0, 5, 0},      // clipped below
    {10, 20, 1, 1, 0, 0, 0, 15},          // denominator 0: (p0 + p1 + 1) >> 1
};

TEST(H264WeightedSamples, BothListsByTheFormula) {
  const auto& cases = kBothListCases;
  for (const SampleCase& c : cases)
    EXPECT_EQ(H264WeightTwo(c.p0, c.p1, c.w0, c.w1, c.o0, c.o1, c.logWD), c.expected)
        << c.p0 << " " << c.p1 << " w " << c.w0 << "/" << c.w1 << " o " << c.o0 << "/" << c.o1;
}

const SampleCase kOneListCases[] = {
    {200, 0, 128, 0, 0, 0, 7, 200},   // the default weight 1 << 7 keeps the sample
    {200, 0, 64, 0, 10, 0, 6, 210},
    {199, 0, 3, 0, 0, 0, 1, 255},     // (597 + 1) >> 1 = 299, clipped
    {101, 0, 1, 0, 0, 0, 1, 51},      // (101 + 1) >> 1
    {10, 0, 3, 0, -40, 0, 0, 0},      // denominator 0: p x w + o, clipped
    {10, 0, -2, 0, 127, 0, 0, 107},
};

TEST(H264WeightedSamples, OneListByTheFormula) {
  const auto& cases = kOneListCases;
  for (const SampleCase& c : cases)
    EXPECT_EQ(H264WeightOne(c.p0, H264Weight{int16_t(c.w0), int16_t(c.o0)}, c.logWD), c.expected)
        << c.p0 << " w " << c.w0 << " o " << c.o0 << " logWD " << c.logWD;
}

// The block weights the decoder hands to the kernels give the samples of the formulas at the
// plain and SSE2 levels: a 4x2 block whose even bytes (luma, Cb) take one case and whose odd
// bytes (Cr) take the next case of the same denominator.
TEST(H264WeightedSamples, TheKernelsWeighBlocksByTheFormulas) {
  for (uint32_t word : {0x00u, 0x7Du}) {
    std::unique_ptr<DecoderKernels> k(CreateDecoderKernels(word));
    ASSERT_TRUE(k);
    for (const bool twoLists : {false, true}) {
      const SampleCase* cases = twoLists ? kBothListCases : kOneListCases;
      const size_t count = twoLists ? std::size(kBothListCases) : std::size(kOneListCases);
      for (size_t i = 0; i < count; ++i) {
        const SampleCase& even = cases[i];
        const SampleCase* oddCase = &even;
        for (size_t j = 1; j < count; ++j)
          if (cases[(i + j) % count].logWD == even.logWD) {
            oddCase = &cases[(i + j) % count];
            break;
          }
        const SampleCase& odd = *oddCase;
        uint8_t a[16 * 2] = {}, b[16 * 2] = {}, out[8 * 2] = {};
        for (int32_t n = 0; n < 16 * 2; ++n) {
          a[n] = uint8_t(n % 2 ? odd.p0 : even.p0);
          b[n] = uint8_t(n % 2 ? odd.p1 : even.p1);
        }
        const H264Weight even0{int16_t(even.w0), int16_t(even.o0)}, odd0{int16_t(odd.w0), int16_t(odd.o0)};
        const H264Weight even1{int16_t(even.w1), int16_t(even.o1)}, odd1{int16_t(odd.w1), int16_t(odd.o1)};
        if (twoLists) {
          const H264BlockWeights w = H264TwoListBlockWeights(even0, odd0, even1, odd1, even.logWD);
          k->table->WeightBiPredH264(k.get(), out, 8, a, b, 16, 4, 2, &w);
        } else {
          const H264BlockWeights w = H264OneListBlockWeights(even0, odd0, even.logWD);
          k->table->WeightPredH264(k.get(), out, 8, a, 16, 4, 2, &w);
        }
        for (int32_t y = 0; y < 2; ++y)
          for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(out[8 * y + x], (x % 2 ? odd : even).expected)
                << "level " << word << (twoLists ? " two lists" : " one list") << " case " << i << " byte " << x;
      }
    }
  }
}

// A field picture may refer to 32 fields: every entry up to 32 keeps its own weights, and the
// table's areas do not overlap.
TEST(H264WeightedSamples, ThirtyTwoExplicitEntriesPerList) {
  namespace wt = h264_weights;
  uint8_t t[wt::kTableBytes] = {};
  t[wt::kLumaDenom] = 5;
  t[wt::kChromaDenom] = 3;
  for (int32_t i = 0; i < 32; ++i)
    for (int32_t list = 0; list < 2; ++list) {
      t[list ? wt::FlagsL1(i) : wt::FlagsL0(i)] = 1;
      t[(list ? wt::FlagsL1(i) : wt::FlagsL0(i)) + 1] = 1;
      for (int32_t c = 0; c < 3; ++c) {
        t[list ? wt::WeightL1(i, c) : wt::WeightL0(i, c)] = uint8_t(i + 40 * list + c);
        t[list ? wt::OffsetL1(i, c) : wt::OffsetL0(i, c)] = uint8_t(-i - 40 * list - c);
      }
    }
  const int32_t count[2] = {32, 32};
  H264SliceWeights s;
  H264FillExplicitWeights(t, count, &s);
  for (int32_t list = 0; list < 2; ++list)
    for (int32_t i = 0; i < 32; ++i) {
      EXPECT_EQ(s.luma[list][i].weight, i + 40 * list) << list << " " << i;
      EXPECT_EQ(s.luma[list][i].offset, -i - 40 * list) << list << " " << i;
      for (int32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(s.chroma[list][i][c].weight, i + 40 * list + 1 + c) << list << " " << i;
        EXPECT_EQ(s.chroma[list][i][c].offset, -i - 40 * list - 1 - c) << list << " " << i;
      }
    }
}

// Explicit B weights have no peer stream: the parsed table gives these weights.
TEST(H264WeightedSamples, ExplicitWeightsFromTheParsedTable) {
  namespace wt = h264_weights;
  uint8_t t[wt::kTableBytes] = {};
  t[wt::kLumaDenom] = 7;
  t[wt::kChromaDenom] = 2;
  // List 0 entry 0: luma -3 / +5; entry 1: no flags (defaults); entry 2: chroma 127 / -128.
  t[wt::FlagsL0(0)] = 1;
  t[wt::WeightL0(0, 0)] = uint8_t(-3);
  t[wt::OffsetL0(0, 0)] = 5;
  t[wt::FlagsL0(2) + 1] = 1;
  t[wt::WeightL0(2, 1)] = 127;
  t[wt::WeightL0(2, 2)] = uint8_t(-128);
  t[wt::OffsetL0(2, 1)] = uint8_t(-7);
  t[wt::OffsetL0(2, 2)] = 127;
  // List 1 entry 0: luma 90 / -128, chroma flags off; entry 1 lies beyond list 1's count.
  t[wt::FlagsL1(0)] = 1;
  t[wt::WeightL1(0, 0)] = 90;
  t[wt::OffsetL1(0, 0)] = uint8_t(-128);
  t[wt::FlagsL1(1)] = 1;
  t[wt::WeightL1(1, 0)] = 5;
  const int32_t count[2] = {3, 1};
  H264SliceWeights s;
  H264FillExplicitWeights(t, count, &s);
  EXPECT_EQ(s.lumaLogWD, 7);
  EXPECT_EQ(s.chromaLogWD, 2);
  EXPECT_EQ(s.luma[0][0].weight, -3);
  EXPECT_EQ(s.luma[0][0].offset, 5);
  EXPECT_EQ(s.chroma[0][0][0].weight, 4);  // chroma flag 0: 1 << 2
  EXPECT_EQ(s.luma[0][1].weight, 128);     // luma flag 0: 1 << 7, not a byte
  EXPECT_EQ(s.luma[0][1].offset, 0);
  EXPECT_EQ(s.luma[0][2].weight, 128);
  EXPECT_EQ(s.chroma[0][2][0].weight, 127);
  EXPECT_EQ(s.chroma[0][2][1].weight, -128);
  EXPECT_EQ(s.chroma[0][2][0].offset, -7);
  EXPECT_EQ(s.chroma[0][2][1].offset, 127);
  EXPECT_EQ(s.luma[1][0].weight, 90);
  EXPECT_EQ(s.luma[1][0].offset, -128);
  EXPECT_EQ(s.chroma[1][0][1].weight, 4);
  EXPECT_EQ(s.luma[1][1].weight, 128);  // beyond the count: the default
  EXPECT_EQ(s.luma[0][20].weight, 128);  // beyond the count
  // The default entry at denominator 7 leaves a sample as it is; the bi-predicted default
  // pair averages.
  EXPECT_EQ(H264WeightOne(201, s.luma[0][1], s.lumaLogWD), 201);
  EXPECT_EQ(H264WeightTwo(100, 201, s.luma[0][1].weight, s.luma[1][1].weight, 0, 0, s.lumaLogWD), 151);
  EXPECT_EQ(H264WeightTwo(100, 100, s.luma[0][0].weight, s.luma[1][0].weight, s.luma[0][0].offset,
                          s.luma[1][0].offset, s.lumaLogWD),
            std::max(0, ((100 * -3 + 100 * 90 + 128) >> 8) + ((5 - 128 + 1) >> 1)));
}

struct DistanceCase {
  int32_t current, order0, order1, scale, w1;
};

TEST(H264Distances, DistScaleFactorAndImplicitWeights) {
  const DistanceCase cases[] = {
      {2, 0, 4, 128, 32},               // half way
      {1, 0, 4, 64, 16},                // a quarter
      {3, 0, 4, 192, 48},
      {2, 2, 2, kDirectSameOrder, 32},  // equal orders
      {4, 0, 2, 512, 128},              // extrapolation: w1 128, w0 -64 (16 bits)
      {6, 0, 2, 768, 32},               // w1 192 is out of range: 32
      {-2, 0, 4, -128, -32},            // before both: w1 -32, w0 96
      {-6, 0, 2, -768, 32},             // w1 -192: 32
      {1, 2, 0, 128, 32},               // td negative: tx truncates toward zero
      {300, 0, 4, 1023, 32},            // tb clipped to 127, the factor to 1023
      {0, -200, 200, 256, 64},          // tb and td both clipped to 127: half way again
  };
  for (const DistanceCase& c : cases) {
    EXPECT_EQ(H264DistScaleFactor(c.current, c.order0, c.order1), c.scale)
        << c.current << " " << c.order0 << " " << c.order1;
    EXPECT_EQ(H264ImplicitWeight1(c.current, c.order0, c.order1), c.w1)
        << c.current << " " << c.order0 << " " << c.order1;
  }
}

TEST(H264Direct, ColocatedReferencesMapToTheLowestList0Index) {
  // Indices 0-31 all have entries; one without a match has -1 (reference 0, zero vectors).
  uint8_t col[32];
  std::memset(col, 0xFF, sizeof(col));
  const uint8_t list0[4] = {5, 3, 3, 7};
  col[0] = 3;   // twice in list 0: the lower index
  col[1] = 5;
  col[2] = 9;   // not in list 0: no entry
  col[3] = 7;
  col[20] = 7;  // stored indices above 15 have entries too
  col[31] = 3;
  int8_t map[32];
  std::memset(map, 0x55, sizeof(map));
  H264BuildColToList0(col, list0, 4, map);
  const int8_t expected[6][2] = {{0, 1}, {1, 0}, {2, -1}, {3, 3}, {20, 3}, {31, 1}};
  for (const auto& e : expected) EXPECT_EQ(map[e[0]], e[1]) << "colocated index " << int(e[0]);
  EXPECT_EQ(map[4], -1);  // no picture
  // Only the active entries count.
  H264BuildColToList0(col, list0, 3, map);
  EXPECT_EQ(map[3], -1);
}

H264BlockMotion One(int32_t list, uint8_t picture, int32_t x, int32_t y) {
  H264BlockMotion m{{0xFF, 0xFF}, {0, 0}};
  m.picture[list] = picture;
  m.mv[list] = (x & 0xFFFF) | int32_t(uint32_t(y) << 16);
  return m;
}
H264BlockMotion Two(uint8_t pic0, int32_t x0, int32_t y0, uint8_t pic1, int32_t x1, int32_t y1) {
  H264BlockMotion m{{pic0, pic1}, {(x0 & 0xFFFF) | int32_t(uint32_t(y0) << 16), (x1 & 0xFFFF) | int32_t(uint32_t(y1) << 16)}};
  return m;
}

TEST(H264MotionEdges, StrengthOfBAndPBlocks) {
  struct Case {
    const char* what;
    H264BlockMotion p, q;
    uint32_t expected;
  } cases[] = {
      {"same_picture_close", One(0, 2, 3, -3), One(0, 2, 0, 0), 0},
      {"same_picture_dx_4", One(0, 2, 4, 0), One(0, 2, 0, 0), 1},
      {"same_picture_dy_minus_4", One(0, 2, 0, -4), One(0, 2, 0, 0), 1},
      {"other_picture", One(0, 2, 0, 0), One(0, 3, 0, 0), 1},
      {"list_does_not_matter", One(0, 2, 1, 1), One(1, 2, 0, 0), 0},
      {"one_against_two_vectors", One(0, 2, 0, 0), Two(2, 0, 0, 3, 0, 0), 1},
      {"two_pictures_same_lists", Two(2, 0, 0, 3, 8, 8), Two(2, 1, 1, 3, 9, 9), 0},
      {"two_pictures_one_far", Two(2, 0, 0, 3, 8, 8), Two(2, 1, 1, 3, 12, 9), 1},
      {"two_pictures_swapped_lists", Two(2, 0, 0, 3, 8, 8), Two(3, 8, 9, 2, 1, 0), 0},
      {"two_pictures_swapped_far", Two(2, 0, 0, 3, 8, 8), Two(3, 8, 9, 2, 4, 0), 1},
      {"two_pictures_differ", Two(2, 0, 0, 3, 0, 0), Two(2, 0, 0, 4, 0, 0), 1},
      // Both vectors to one picture: either pairing may match.
      {"one_picture_straight_close", Two(2, 0, 0, 2, 8, 8), Two(2, 0, 1, 2, 8, 9), 0},
      {"one_picture_crossed_close", Two(2, 0, 0, 2, 8, 8), Two(2, 8, 8, 2, 0, 0), 0},
      {"one_picture_both_far", Two(2, 0, 0, 2, 8, 8), Two(2, 4, 0, 2, 0, 0), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(H264MotionStrength(c.p, c.q), c.expected) << c.what;
    EXPECT_EQ(H264MotionStrength(c.q, c.p), c.expected) << c.what << " (sides swapped)";
  }
}

}  // namespace
