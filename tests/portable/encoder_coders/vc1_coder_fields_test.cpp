// The VC-1 coder's field values by worked numbers: sequence-level quantised rates, the
// motion-vector range, B fractions, the quarter-sample chroma vector, DC differentials at the
// quantisers with special forms, MVDATA indices, and what the engine refuses to start.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "encoder/coders/vc1/vc1_interlaced_picture_coder.h"
#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/coders/vc1/vc1_vlc_table_data.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

std::string Bits(uint64_t code, int32_t length) {
  std::string s;
  for (int32_t i = length - 1; i >= 0; --i) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

TEST(Vc1Fields, SequenceQuantisedRates) {
  EXPECT_EQ(Vc1PictureCoder::FrameRateQuantiser(25.0), 5);
  EXPECT_EQ(Vc1PictureCoder::FrameRateQuantiser(12.0), 2);
  EXPECT_EQ(Vc1PictureCoder::FrameRateQuantiser(60.0), 7);
  EXPECT_EQ(Vc1PictureCoder::FrameRateQuantiser(30000.0 / 1001.0), 7);
  EXPECT_EQ(Vc1PictureCoder::BitRateQuantiser(2000000), 31);
  EXPECT_EQ(Vc1PictureCoder::BitRateQuantiser(384000), 6);
}

TEST(Vc1Fields, MotionVectorRangeHoldsTheLargestComponent) {
  // Half-sample units: ranges 128/64, 256/128, 1024/256, 2048/512 (component < range).
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(127, 63, false), 0);
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(128, 0, false), 1);
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(0, 64, false), 1);
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(300, 0, false), 2);
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(0, 300, false), 3);
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(2048, 0, false), -1);
  // Quarter-sample units double each bound.
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(255, 127, true), 0);
  EXPECT_EQ(Vc1PictureCoder::MotionVectorRange(256, 0, true), 1);
}

TEST(Vc1Fields, BFractionsByAnchorDistance) {
  struct Case {
    int32_t k, m;
    const char* bits;
    int32_t scale;
  } cases[] = {{1, 2, "000", 128}, {1, 3, "001", 85}, {2, 3, "010", 170}, {3, 5, "1110000", 153},
               {2, 4, "000", 128}, {5, 6, "1110011", 215}, {6, 8, "100", 192}, {1, 8, "1111010", 32}};
  for (const Case& c : cases) {
    int32_t length = 0, scale = 0;
    const int32_t code = Vc1PictureCoder::BFractionCode(c.k, c.m, &length, &scale);
    EXPECT_EQ(Bits(static_cast<uint64_t>(code), length), c.bits) << c.k << "/" << c.m;
    EXPECT_EQ(scale, c.scale) << c.k << "/" << c.m;
  }
}

TEST(Vc1Fields, QuarterSampleChromaVector) {
  EXPECT_EQ(Vc1PictureCoder::ChromaVectorComponent(3), 2);
  EXPECT_EQ(Vc1PictureCoder::ChromaVectorComponent(7), 4);
  EXPECT_EQ(Vc1PictureCoder::ChromaVectorComponent(-1), 0);
  EXPECT_EQ(Vc1PictureCoder::ChromaVectorComponent(-2), -1);
  EXPECT_EQ(Vc1PictureCoder::ChromaVectorComponent(4), 2);
}

std::string DcBits(int32_t v, int32_t q, int32_t table = 0, int32_t chroma = 0) {
  uint64_t bits = 0;
  const int32_t n = Vc1PictureCoder::DcDifferentialCode(v, q, table, chroma, &bits);
  return Bits(bits, n);
}
std::string CodeBits(int32_t index, int32_t table = 0, int32_t chroma = 0) {
  const Vc1Code& c = kVc1DcDifferential[table][chroma][index];
  return Bits(c.code, c.length);
}

TEST(Vc1Fields, DcDifferentialsOfTheSpecialQuantisers) {
  // PQUANT 1: index (|v| + 3) / 4, two bits (|v| - 1) mod 4, the sign.
  EXPECT_EQ(DcBits(5, 1), CodeBits(2) + "00" + "0");
  EXPECT_EQ(DcBits(-1, 1), CodeBits(1) + "00" + "1");
  EXPECT_EQ(DcBits(8, 1), CodeBits(2) + "11" + "0");
  // PQUANT 2: index (|v| + 1) / 2, one bit (|v| - 1) mod 2.
  EXPECT_EQ(DcBits(4, 2), CodeBits(2) + "1" + "0");
  EXPECT_EQ(DcBits(-3, 2), CodeBits(2) + "0" + "1");
  // Others: the index alone; zero has no sign.
  EXPECT_EQ(DcBits(0, 5), CodeBits(0));
  EXPECT_EQ(DcBits(-7, 5, 1, 1), CodeBits(7, 1, 1) + "1");
  // The escape: |v| in 8, 9 or 10 bits by quantiser.
  EXPECT_EQ(DcBits(119, 5), CodeBits(119) + Bits(119, 8) + "0");
  EXPECT_EQ(DcBits(-300, 2), CodeBits(119) + Bits(300, 9) + "1");
  EXPECT_EQ(DcBits(600, 1), CodeBits(119) + Bits(600, 10) + "0");
  EXPECT_EQ(DcBits(474, 1), CodeBits(119) + Bits(474, 10) + "0");  // (474 + 3) / 4 = 119
}

TEST(Vc1Fields, MvDataIndices) {
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(0, 0, false, true), 37);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(1, 0, false, false), 1);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(0, -2, false, false), 6);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(31, 30, false, false), 5 + 6 * 4);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(93, -94, false, false), 5 + 6 * 5);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(94, 0, false, false), 35);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(94, 0, false, true), 72);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(157, 0, true, false), 5);
  EXPECT_EQ(Vc1PictureCoder::MvDataIndex(158, 0, true, false), 35);
}

// Progressive and interlaced sequences, with and without B pictures, all start and code.
TEST(Vc1Fields, TheEngineCodesProgressiveAndInterlacedSequences) {
  const std::vector<YuvPicture> pictures = MakeSyntheticPictures(352, 288, 4);
  for (int32_t progressive : {1, 0}) {
    for (int32_t m : {1, 3}) {
      DriverConfig ok;
      ok.format = kFormatVc1;
      ok.width = 352;
      ok.height = 288;
      ok.frameRateIndex = 6;
      ok.gopLength = 12;
      ok.anchorDistance = m;
      ok.bitRate = 1000000;
      ok.progressiveSequence = progressive;
      ok.fieldDct = progressive == 0;
      EncoderTestDriver driver(ok);
      EXPECT_TRUE(driver.Encode(pictures)) << "M " << m << (progressive ? " progressive" : " interlaced");
    }
  }
}

TEST(Vc1Fields, DirectVectorScalingByMode) {
  struct Case {
    int32_t v, scale;
    bool backward, quarterPel;
    int32_t expected;
  } cases[] = {
      // Quarter samples: (V * SF + 128) >> 8; the half-sample form would give 0 for the first.
      {1, 128, false, true, 1},
      {1, 128, true, true, 0},
      {-3, 85, false, true, -1},
      {-3, 85, true, true, 2},
      {7, 170, false, true, 5},
      {7, 170, true, true, -2},
      // Half samples: (2 * V * SF + 255) >> 9.
      {1, 128, false, false, 0},
      {1, 128, true, false, -1},
      {3, 128, false, false, 1},
      {3, 128, true, false, -2},
      {-5, 85, false, false, -2},
      {-5, 85, true, false, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vc1PictureCoder::ScaleDirectComponent(c.v, c.scale, c.backward, c.quarterPel), c.expected)
        << c.v << " at " << c.scale << (c.backward ? " backward" : " forward") << (c.quarterPel ? " quarter" : " half");
  }
}

TEST(Vc1Fields, BMvTypeByBFraction) {
  auto type = [](bool backward, int32_t scale) {
    int32_t length = 0;
    const int32_t code = Vc1PictureCoder::BMvTypeCode(backward, scale, &length);
    return Bits(static_cast<uint64_t>(code), length);
  };
  // SF 128 (1/2): forward 10, backward 0; below 128 the other way round.
  EXPECT_EQ(type(false, 128), "10");
  EXPECT_EQ(type(true, 128), "0");
  EXPECT_EQ(type(false, 85), "0");
  EXPECT_EQ(type(true, 85), "10");
  EXPECT_EQ(type(false, 170), "10");
}

}  // namespace

// Interlaced-frame differentials: nine horizontal size classes (magnitudes to 255) by eight
// vertical ones (to 127); index 71, which class (0, 8) would take, is the escape.
TEST(Vc1Fields, InterlacedMvDataIndexBySizeClass) {
  struct Case {
    int32_t dx, dy, index;
  } cases[] = {{1, 0, 0},    {-1, 0, 0},   {2, 0, 1},     {3, 0, 1},    {4, 0, 2},     {255, 0, 7},
               {-128, 0, 7}, {0, 1, 8},    {1, 1, 9},     {0, 64, 62},  {0, 127, 62},  {255, 127, 70},
               {256, 0, 71}, {0, 128, 71}, {0, -128, 71}, {255, 128, 71}};
  for (const Case& c : cases) {
    EXPECT_EQ(Vc1PictureCoder::FieldMvDataIndex(c.dx, c.dy), c.index) << c.dx << "," << c.dy;
  }
}

// MBMODE of a 1-MV frame macroblock without 4-MV macroblocks in the picture, by differential,
// pattern and field transform (intra is entry 8).
TEST(Vc1Fields, InterlacedFrameMbModeEntries) {
  EXPECT_EQ(Vc1InterlacedPictureCoder::FrameMbModeIndex(true, true, false), 0);
  EXPECT_EQ(Vc1InterlacedPictureCoder::FrameMbModeIndex(true, true, true), 1);
  EXPECT_EQ(Vc1InterlacedPictureCoder::FrameMbModeIndex(true, false, false), 2);
  EXPECT_EQ(Vc1InterlacedPictureCoder::FrameMbModeIndex(false, true, false), 3);
  EXPECT_EQ(Vc1InterlacedPictureCoder::FrameMbModeIndex(false, true, true), 4);
}

namespace {

// Candidates A, B, C; an entry without a vector is not valid.
Vc1Candidates Candidates(std::initializer_list<std::pair<bool, int32_t>> c) {
  Vc1Candidates out;
  int32_t i = 0;
  for (const auto& [valid, v] : c) {
    out.valid[i] = valid;
    out.vector[i] = valid ? v : 0;
    ++i;
  }
  return out;
}

}  // namespace

TEST(Vc1Fields, InterlacedFramePredictors) {
  // Vertical components with bit 2 set point into the opposite field.
  const int32_t same1 = PackVector(3, 8), same2 = PackVector(-5, 0), same3 = PackVector(9, -8);
  const int32_t opp1 = PackVector(7, 4), opp2 = PackVector(-2, 12), opp3 = PackVector(1, -4);
  struct Case {
    const char* name;
    Vc1Candidates c;
    int32_t frame;  // the frame-vector predictor
    int32_t field;  // the field-vector predictor
  };
  const Case cases[] = {
      {"none", Candidates({{false, 0}, {false, 0}, {false, 0}}), 0, 0},
      {"C alone", Candidates({{false, 0}, {false, 0}, {true, opp1}}), opp1, opp1},
      {"A and C, the same field and the opposite one: the tie goes to the same field, found in C",
       Candidates({{true, opp1}, {false, 0}, {true, same1}}), PackVector(3, 4), same1},
      {"A and B both opposite", Candidates({{true, opp1}, {true, opp2}, {false, 0}}), PackVector(0, 4), opp1},
      {"A and B, B in the same field", Candidates({{true, opp1}, {true, same2}, {false, 0}}), PackVector(0, 0), same2},
      {"three in the same field: the median", Candidates({{true, same1}, {true, same2}, {true, same3}}),
       PackVector(3, 0), PackVector(3, 0)},
      {"three in the opposite field: the median", Candidates({{true, opp1}, {true, opp2}, {true, opp3}}),
       PackVector(1, 4), PackVector(1, 4)},
      {"two opposite with A among them: A", Candidates({{true, opp1}, {true, same1}, {true, opp2}}), PackVector(3, 8),
       opp1},
      {"two opposite, A in the same field: B", Candidates({{true, same1}, {true, opp1}, {true, opp2}}),
       PackVector(3, 8), opp1},
      {"two in the same field, A opposite: B", Candidates({{true, opp1}, {true, same1}, {true, same2}}),
       PackVector(3, 4), same1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Vc1FrameVectorPredictor(c.c, false), c.frame) << c.name;
    EXPECT_EQ(Vc1FieldVectorPredictor(c.c), c.field) << c.name;
  }
  // A single column predicts frame vectors from above alone.
  EXPECT_EQ(Vc1FrameVectorPredictor(Candidates({{true, same1}, {true, opp2}, {false, 0}}), true), opp2);
  EXPECT_EQ(Vc1FrameVectorPredictor(Candidates({{true, same1}, {false, 0}, {false, 0}}), true), 0);
}
