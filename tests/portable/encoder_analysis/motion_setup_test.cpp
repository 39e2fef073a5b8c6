// Motion set-up: f_codes, search ranges scaled by the reference distance, temporal predictor
// scales of the second B pass, the intra bias and vector penalty, and the record fill.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "analysis_fixtures.h"
#include "encoder/core/gop_decision.h"
#include "encoder/core/half_pel_estimator.h"

namespace {

using analysis_test::MakeParams;
using analysis_test::TestFrame;

// One record per analysis run. The recorder fills it by position in a braced list, so the order of
// members here must match the order of values there.
struct Analysis {
  int32_t type, frame, scaleA, scaleB, rangeH, rangeV, backward;
};

// Keeps the inputs of every analysis run; searches nothing.
class InputsRecorder : public MotionEstimator {
 public:
  // A B picture adds two entries, one per pass, which only the backward member tells apart.
  std::vector<Analysis> runs;
  // Stands where a real estimator would search. By the time it is called the base class has set up
  // the inputs, so copying them captures the set-up step alone.
  void ComputePictureStatistics() override {
    const MotionAnalysisInputs& in = inputs();
    runs.push_back({in.pictureType, in.frame->frameNumber, in.scaleA, in.scaleB, in.rangeH,
                    in.rangeV, in.backwardSearch});
  }
};

// Runs count pictures through placement and then coding decision, in that order for each. The
// frames sit in a deque because appending to it leaves existing elements where they are, so
// pointers the estimator holds stay valid. They are also declared before the estimator and so are
// destroyed after it.
std::vector<Analysis> RunPictures(EncoderParams& p, int32_t count) {
  std::deque<TestFrame> frames;
  InputsRecorder estimator;
  estimator.Init(&p, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    frames.emplace_back(p, i);
    estimator.PlaceInGop(&frames.back().frame, 0);
    estimator.DecidePictureCoding(&frames.back().frame);
  }
  std::vector<Analysis> runs = estimator.runs;
  estimator.DropHeldFrames();
  return runs;
}

TEST(FCode, TableOfRanges) {
  // The values sit on both sides of the edges where the code changes. Code n ends at (8 << n) - 1:
  // 15 is the last range of code 1, 31 the last of code 2, and 2047 the last of code 8.
  const int32_t cases[][2] = {{0, 1}, {15, 1}, {16, 2}, {31, 2}, {32, 3}, {2047, 8}, {2048, 9}, {4000, 9}};
  for (const auto& c : cases) EXPECT_EQ(FCodeForRange(c[0]), c[1]) << c[0];
}

// Exposes the f_code step alone.
class FCodeSetter : public MotionEstimator {
 public:
  using MotionEstimator::SetFCodes;
};

TEST(FCode, Mpeg4KeepsBothComponentsWithinTwoToEight) {
  struct Case {
    int32_t format, rangeX, rangeY, fCode;
  };
  // Both components of a direction share the code of the larger range. For (5, 40) the 40 lies in
  // 32 to 63 and gives 3 for both. Range 10 alone would give 1 and is raised to 2 for MPEG-4,
  // while 4000 gives 9, which is cut to 8 for MPEG-4 and kept for MPEG-1.
  const Case cases[] = {
      {kFormatMpeg4, 10, 3, 2},     // never 1
      {kFormatMpeg4, 5, 40, 3},     // the larger component
      {kFormatMpeg4, 2047, 0, 8},
      {kFormatMpeg4, 4000, 9, 8},   // vop_fcode 7 is the largest
      {kFormatMpeg1, 4000, 9, 9},
  };
  for (const Case& c : cases) {
    EncoderParams p = MakeParams(64, 64, c.format, 32, 32);
    std::deque<TestFrame> frames;
    frames.emplace_back(p, 1);
    EncodeFrame* f = &frames.back().frame;
    FCodeSetter setter;
    ASSERT_TRUE(setter.Init(&p, nullptr));
    for (int32_t dir = 0; dir < 2; ++dir) {
      // The X and Y range words of the two directions lie two apart, so 2 * dir steps from the
      // forward pair to the backward pair. They must be written before SetFCodes, which derives
      // the codes from them.
      f->motion.estimatorWords[kForwardRangeXWord + 2 * dir] = c.rangeX;
      f->motion.estimatorWords[kForwardRangeYWord + 2 * dir] = c.rangeY;
    }
    setter.SetFCodes(f, true);
    for (int32_t dir = 0; dir < 2; ++dir) {
      EXPECT_EQ(f->fCode[dir][0], c.fCode) << c.format << " " << c.rangeX;
      EXPECT_EQ(f->fCode[dir][1], c.fCode) << c.format << " " << c.rangeX;
    }
  }
}

TEST(SearchRange, ScaledByReferenceDistanceAndLimitedByThePicture) {
  struct Case {
    int32_t m, rh, rv, frame, h, v;
  };
  // Divisions truncate. In the last case 63 * 3 / 4 is 47 and 2 * 47 / 3 is 31. The limits 180 and
  // 144 are a quarter of the 720x576 picture, and 90 and 72 an eighth.
  const Case cases[] = {
      {3, 127, 63, 3, 127, 63},  // P three frames after its reference (limits 180, 144)
      {1, 127, 63, 1, 63, 31},   // P one frame after (limits 90, 72)
      {3, 63, 63, 1, 31, 31},    // B with M = 3: 63 * 4 / 4, halved
      {2, 63, 63, 1, 31, 31},    // B with M = 2: 63 * 3 / 4 = 47, then 2 * 47 / 3
  };
  for (const Case& c : cases) {
    EncoderParams p = MakeParams(720, 576, kFormatMpeg2, 0, 0);
    p.gopLength = 15;
    p.anchorDistance = c.m;
    p.searchWidthH = c.rh;
    p.searchWidthV = c.rv;
    // Four pictures are enough for frame 3 to be the P picture that closes the first group when M
    // is 3.
    const std::vector<Analysis> runs = RunPictures(p, 4);
    bool found = false;
    for (const Analysis& a : runs) {
      // Frame 1 is a B picture in two of the cases and then has a second run with other ranges, so
      // only the forward pass is compared.
      if (a.frame == c.frame && a.backward == 0) {
        EXPECT_EQ(a.rangeH, c.h) << "M " << c.m << " frame " << c.frame;
        EXPECT_EQ(a.rangeV, c.v) << "M " << c.m << " frame " << c.frame;
        found = true;
      }
    }
    // The checks above sit inside a condition. Without this one, a frame that was never analysed
    // would pass unnoticed.
    EXPECT_TRUE(found);
  }
}

TEST(TemporalPredictors, SecondBOfTwoAfterAPReference) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.gopLength = 15;
  p.anchorDistance = 3;
  const std::vector<Analysis> runs = RunPictures(p, 4);
  // Second passes come last: B 1 (i = 0) and B 2 (i = 1), both with the unscaled ranges.
  ASSERT_GE(runs.size(), 2u);
  const Analysis& second = runs.back();
  EXPECT_EQ(second.frame, 2);
  EXPECT_EQ(second.backward, 1);
  // Scales are in units of 32768. Frame 2 lies two pictures after reference 0 and one before
  // reference 3, so -1/2 gives -16384. The other value is -1/3: one picture over the reference
  // distance of three, -32768 / 3 truncated to -10922.
  EXPECT_EQ(second.scaleA, -16384);
  EXPECT_EQ(second.scaleB, -10922);
  EXPECT_EQ(second.rangeH, p.searchWidthH);
  // The size check above keeps this unsigned index from wrapping.
  const Analysis& first = runs[runs.size() - 2];
  EXPECT_EQ(first.frame, 1);
  EXPECT_EQ(first.scaleA, -65536);  // (0 - 2) * 32768 / 1
}

TEST(PictureSetUp, IntraBiasAndPenaltyOfMpeg2PPictures) {
  const double quants[] = {2.0, 20.0, 50.0};
  const int32_t lambdas[] = {32, 102, 514};
  // At quantisers 20 and 50 the penalty is half the lambda, but at 2 it is 10 and not 16, so
  // neither column can be derived from the other.
  const int32_t penalties[] = {10, 51, 257};
  for (int i = 0; i < 3; ++i) {
    EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
    p.motionIP[2] = 1;  // zero-vector analysis
    analysis_test::Plane a(64, 32, 0, 0), b(64, 32, 0, 0);
    std::deque<TestFrame> frames;
    HalfPelMotionEstimator estimator;
    ASSERT_TRUE(estimator.Init(&p, nullptr));
    for (int32_t n = 0; n < 2; ++n) {
      frames.emplace_back(p, n);
      EncodeFrame* f = &frames.back().frame;
      estimator.PlaceInGop(f, 0);
      f->sourceLuma = f->reconLuma = n == 0 ? a.origin : b.origin;
      // Only picture 0 is given a quantiser, and it must be set before the decision call. Lambda
      // and penalty are read after picture 1, so the P picture has to take them from the picture
      // coded before it.
      if (n == 0) f->coding.pictureQuant = static_cast<float>(quants[i]);
      estimator.DecidePictureCoding(f);
    }
    EXPECT_EQ(estimator.lambda(), lambdas[i]) << quants[i];
    EXPECT_EQ(estimator.penalty(), penalties[i]) << quants[i];
    estimator.DropHeldFrames();
  }
}

TEST(PictureSetUp, FillMacroblockModesClearsTheSelectedVectorOnly) {
  std::vector<MacroblockRecord> r(3);
  // Each field starts nonzero, so a field that was cleared can be told from one left alone.
  for (MacroblockRecord& m : r) m = {0x21, 500, PackVector(3, -2), PackVector(-4, 1), 7, 900};
  // The 1 selects the backward vector, 2 is the number of records to fill and 4 is the flags value
  // they get.
  FillMacroblockModes(r.data(), 1, 2, 4);
  EXPECT_EQ(r[0].flags, 4);
  EXPECT_EQ(r[0].backwardVector, 0);
  EXPECT_EQ(r[0].forwardVector, PackVector(3, -2));
  EXPECT_EQ(r[0].intraCost, 0);
  EXPECT_EQ(r[0].chosenCost, 0);
  EXPECT_EQ(r[2].flags, 0x21);  // beyond the count
}

}  // namespace

namespace {

// The row-interleaved path: pictures arrive one macroblock row at a time in macroblock order,
// the references in their 384-byte-per-macroblock layout, and no vector is searched.
TEST(RowInterleaved, PPictureIsZeroVectorPredictedWithFCodeOne) {
  EncoderParams p = analysis_test::MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.rowInterleaved = 1;
  const int32_t mbw = 4, mbh = 2;
  // Reference: every luma byte of macroblock m is m; current: m + 3 (so each SAD is 768).
  alignas(16) uint8_t reference[mbw * mbh * 384];
  // Holds a single macroblock row and is refilled for the next one, so each row must be encoded
  // before the loop moves on. Its luma is packed at 256 bytes per macroblock, unlike the 384-byte
  // step of the reference.
  alignas(16) uint8_t row[mbw * 384];
  for (int32_t m = 0; m < mbw * mbh; ++m) {
    for (int32_t i = 0; i < 384; ++i) reference[m * 384 + i] = static_cast<uint8_t>(i < 256 ? m : 128);
  }
  std::deque<analysis_test::TestFrame> frames;
  HalfPelMotionEstimator estimator;
  ASSERT_TRUE(estimator.Init(&p, nullptr));
  EXPECT_EQ(estimator.reducedFactor(), 0);  // no reduced planes in this path
  for (int32_t n = 0; n < 2; ++n) {
    frames.emplace_back(p, n);
    EncodeFrame* f = &frames.back().frame;
    estimator.PlaceInGop(f, 0);
    f->sourceLuma = row;
    f->reconLuma = reference;
    // The calls go in a fixed order: begin the picture, encode its rows from top to bottom, then
    // end it.
    EXPECT_EQ(estimator.BeginRowInterleavedPicture(f), 1);
    for (int32_t r = 0; r < mbh; ++r) {
      for (int32_t c = 0; c < mbw; ++c) {
        for (int32_t i = 0; i < 256; ++i) row[c * 256 + i] = static_cast<uint8_t>(r * mbw + c + 3);
      }
      estimator.EncodeRow(f, r);
    }
    estimator.EndRowInterleavedPicture(f);
  }
  const EncodeFrame& pf = frames[1].frame;
  EXPECT_EQ(pf.pictureType, 2);
  EXPECT_EQ(pf.fCode[0][0], 1);
  EXPECT_EQ(pf.fCode[0][1], 1);
  // In MPEG-2 an f_code of 15 marks a direction the picture does not use.
  EXPECT_EQ(pf.fCode[1][0], 15);
  for (int32_t m = 0; m < mbw * mbh; ++m) {
    EXPECT_EQ(pf.macroblocks[m].flags, 0) << m;
    EXPECT_EQ(pf.macroblocks[m].forwardVector, 0);
    EXPECT_EQ(pf.macroblocks[m].chosenCost, 768) << m;
  }
  // Each row sum starts at 1, so a row comes to 1 + 4 * 768 = 3073 and the picture to 6146. Both
  // rows are equal, which makes 3073 the smallest as well.
  EXPECT_EQ(pf.motion.chosenCostSum, mbh * (1 + mbw * 768));
  EXPECT_EQ(pf.motion.smallestRowSum2, 1 + mbw * 768);
  EXPECT_EQ(pf.motion.estimatorWords[kReferenceDistanceWord], 1);
  estimator.DropHeldFrames();
}

}  // namespace
