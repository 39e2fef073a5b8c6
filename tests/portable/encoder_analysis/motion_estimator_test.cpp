// The motion estimators on pictures of known motion: a textured picture shifted by whole, half
// and quarter samples must give that shift as the vector of every interior macroblock, for P
// pictures and for both passes of a B picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "analysis_fixtures.h"
#include "encoder/core/half_pel_estimator.h"
#include "encoder/core/quarter_pel_estimator.h"

namespace {

using analysis_test::FillShifted;
using analysis_test::MakeParams;
using analysis_test::Plane;
using analysis_test::TestFrame;

// Stands in for the coder: every coded row of a reference is decimated for the next search.
template <typename Estimator>
class Driven : public Estimator {
 protected:
  void CodePicture(EncodeFrame* frame, PictureRowObserver* observer) override {
    if (!observer) return;
    for (int32_t r = 0; r < frame->params->derived.mbHeight; ++r) observer->PreSearchRow(frame, r);
  }
};

constexpr int32_t kWidth = 320, kHeight = 192;

struct Sequence {
  explicit Sequence(const EncoderParams& p) : params(p) {}
  EncoderParams params;
  std::deque<Plane> planes;
  std::deque<TestFrame> frames;
};

// Codes pictures shifted by shifts[i] (quarter samples) with the estimator; returns the frames.
template <typename Estimator>
void Encode(Sequence& s, const std::vector<std::pair<int32_t, int32_t>>& shifts) {
  Driven<Estimator> estimator;
  ASSERT_TRUE(estimator.Init(&s.params, nullptr));
  for (size_t i = 0; i < shifts.size(); ++i) {
    s.planes.emplace_back(kWidth, kHeight, s.params.derived.padH, s.params.derived.padV);
    FillShifted(s.planes.back(), shifts[i].first, shifts[i].second);
    s.frames.emplace_back(s.params, static_cast<int32_t>(i));
    EncodeFrame* f = &s.frames.back().frame;
    f->params = &s.params;
    estimator.PlaceInGop(f, i + 1 == shifts.size() ? 1 : 0);
    f->sourceLuma = f->reconLuma = s.planes.back().origin;
    estimator.DecidePictureCoding(f);
  }
  estimator.DropHeldFrames();
}

// Interior macroblocks whose vector differs from the expected one, as text. The two outer rings
// are left out: their searches start without the neighbours' vectors and can settle on the
// sub-sample position next to the true one.
std::string WrongVectors(const EncodeFrame& f, bool backward, int32_t ex, int32_t ey) {
  std::string wrong;
  const int32_t w = kWidth / 16, h = kHeight / 16;
  for (int32_t r = 2; r < h - 2; ++r) {
    for (int32_t c = 2; c < w - 2; ++c) {
      const MacroblockRecord& m = f.macroblocks[r * w + c];
      const int32_t v = backward ? m.backwardVector : m.forwardVector;
      if (VectorX(v) != ex || VectorY(v) != ey) {
        wrong += " (" + std::to_string(c) + "," + std::to_string(r) + ")=" + std::to_string(VectorX(v)) +
                 "," + std::to_string(VectorY(v));
      }
    }
  }
  return wrong;
}

struct Shift {
  int32_t x4, y4;  // quarter samples
};

TEST(KnownMotion, HalfPelEstimatorFindsWholeAndHalfSampleShiftsOfPPictures) {
  const Shift shifts[] = {{8, -4}, {6, 2}, {-2, 4}, {-10, -6}, {2, 2}};
  for (const Shift& sh : shifts) {
    Sequence s(MakeParams(kWidth, kHeight, kFormatMpeg2, 0, 0));
    Encode<HalfPelMotionEstimator>(s, {{0, 0}, {sh.x4, sh.y4}});
    const EncodeFrame& p = s.frames[1].frame;
    EXPECT_EQ(p.pictureType, 2);
    EXPECT_EQ(WrongVectors(p, false, sh.x4 / 2, sh.y4 / 2), "") << sh.x4 << "," << sh.y4;
    EXPECT_EQ(p.motion.intraCount, 0);
  }
}

TEST(KnownMotion, HalfPelEstimatorFindsBothVectorsOfABPicture) {
  const Shift shifts[] = {{4, 2}, {2, -2}};
  for (const Shift& sh : shifts) {
    Sequence s(MakeParams(kWidth, kHeight, kFormatMpeg2, 0, 0));
    s.params.anchorDistance = 2;
    Encode<HalfPelMotionEstimator>(s, {{0, 0}, {sh.x4, sh.y4}, {2 * sh.x4, 2 * sh.y4}});
    const EncodeFrame& b = s.frames[1].frame;
    ASSERT_EQ(b.pictureType, 3);
    EXPECT_EQ(WrongVectors(b, false, sh.x4 / 2, sh.y4 / 2), "") << sh.x4 << "," << sh.y4;
    EXPECT_EQ(WrongVectors(b, true, -sh.x4 / 2, -sh.y4 / 2), "") << sh.x4 << "," << sh.y4;
    // f_codes follow the vectors found: a few half samples need f_code 1.
    EXPECT_EQ(b.fCode[0][0], 1);
    EXPECT_EQ(b.fCode[1][1], 1);
  }
}

TEST(KnownMotion, HalfPelEstimatorWithPaddedPicturesOfMpeg4) {
  Sequence s(MakeParams(kWidth, kHeight, kFormatMpeg4, 32, 16));
  Encode<HalfPelMotionEstimator>(s, {{0, 0}, {-6, 10}});
  EXPECT_EQ(WrongVectors(s.frames[1].frame, false, -3, 5), "");
  EXPECT_EQ(s.frames[1].frame.fCode[0][0], 2);  // MPEG-4 takes at least 2
}

TEST(KnownMotion, QuarterPelEstimatorFindsQuarterSampleShifts) {
  const Shift shifts[] = {{5, -3}, {6, 1}, {-7, 2}, {8, 4}, {1, -1}};
  for (const Shift& sh : shifts) {
    Sequence s(MakeParams(kWidth, kHeight, kFormatH264, 32, 16));
    s.params.derived.quarterPel = 1;
    Encode<QuarterPelMotionEstimator>(s, {{0, 0}, {sh.x4, sh.y4}});
    const EncodeFrame& p = s.frames[1].frame;
    EXPECT_EQ(WrongVectors(p, false, sh.x4, sh.y4), "") << sh.x4 << "," << sh.y4;
    // Every P macroblock is forward predicted, a zero vector included.
    EXPECT_EQ(p.macroblocks[0].flags & kMbForward, kMbForward);
  }
}

TEST(KnownMotion, ZeroVectorAnalysisMeasuresOnlyTheCoLocatedBlock) {
  Sequence s(MakeParams(kWidth, kHeight, kFormatMpeg2, 0, 0));
  s.params.motionIP[2] = 1;
  Encode<HalfPelMotionEstimator>(s, {{0, 0}, {8, 4}});
  EXPECT_EQ(WrongVectors(s.frames[1].frame, false, 0, 0), "");
  EXPECT_GT(s.frames[1].frame.macroblocks[30].chosenCost, 0);
}

TEST(KnownMotion, BlankedBorderRowsAreNotSearched) {
  Sequence s(MakeParams(kWidth, kHeight, kFormatMpeg2, 0, 0));
  s.params.borderY = 16;
  Encode<HalfPelMotionEstimator>(s, {{0, 0}, {8, 4}});
  const EncodeFrame& p = s.frames[1].frame;
  const int32_t w = kWidth / 16;
  for (int32_t c = 0; c < w; ++c) {
    EXPECT_EQ(p.macroblocks[c].forwardVector, 0);
    EXPECT_EQ(p.macroblocks[c].flags & 0x0D, 0);  // mode 0
    EXPECT_EQ(p.macroblocks[(kHeight / 16 - 1) * w + c].chosenCost, 0);
  }
  EXPECT_EQ(VectorX(p.macroblocks[3 * w + 5].forwardVector), 4);
}

}  // namespace

namespace {

TEST(KnownMotion, QuarterPelFieldMacroblocksSearchOneFieldOfTheirPair) {
  // The picture moves up one line: each field of the current picture is the other field of the
  // reference, so a field macroblock predicts from the opposite parity.
  Sequence s(MakeParams(kWidth, kHeight, kFormatH264, 32, 16));
  s.params.progressiveSequence = 0;
  s.params.derived.quarterPel = 1;
  Driven<QuarterPelMotionEstimator> estimator;
  ASSERT_TRUE(estimator.Init(&s.params, nullptr));
  const int32_t w = kWidth / 16;
  for (int32_t i = 0; i < 2; ++i) {
    s.planes.emplace_back(kWidth, kHeight, 32, 16);
    FillShifted(s.planes.back(), 0, 4 * i);
    s.frames.emplace_back(s.params, i);
    EncodeFrame* f = &s.frames.back().frame;
    f->params = &s.params;
    f->progressiveFrame = 0;
    estimator.PlaceInGop(f, 0);
    f->sourceLuma = f->reconLuma = s.planes.back().origin;
    // One field-coded pair: macroblock rows 4 and 5 of column 9.
    s.frames.back().records[4 * w + 9].flags = kMbFieldDct;
    s.frames.back().records[5 * w + 9].flags = kMbFieldDct;
    estimator.DecidePictureCoding(f);
  }
  estimator.DropHeldFrames();
  const EncodeFrame& p = s.frames[1].frame;
  const MacroblockRecord& top = p.macroblocks[4 * w + 9];
  const MacroblockRecord& bottom = p.macroblocks[5 * w + 9];
  // Top field lines 64, 66, ... match reference lines 65, 67, ...: the same field line of the
  // bottom field.
  EXPECT_EQ(top.forwardVector, PackVector(0, 0));
  EXPECT_EQ(top.flags & (kMbForwardFieldSelect | kMbForward | kMbFieldDct),
            kMbForwardFieldSelect | kMbForward | kMbFieldDct);
  // Bottom field lines 65, 67, ... are searched as one field (without a neighbour vector that
  // points at the exact match one field line down in the top field); what it finds is cheaper
  // than the co-located lines of its own field.
  EXPECT_EQ(bottom.flags & (kMbForward | kMbFieldDct), kMbForward | kMbFieldDct);
  int32_t coLocated = 0;
  for (int32_t j = 0; j < 16; ++j) {
    for (int32_t x = 144; x < 160; ++x) {
      coLocated += std::abs(s.planes[1].at(x, 65 + 2 * j) - s.planes[0].at(x, 65 + 2 * j));
    }
  }
  EXPECT_LT(bottom.chosenCost, coLocated);
  EXPECT_EQ(VectorY(bottom.forwardVector) % 2, 0);  // field vectors are even
  // Frame macroblocks see the one-line shift.
  EXPECT_EQ(p.macroblocks[4 * w + 5].forwardVector, PackVector(0, 4));
  EXPECT_EQ(p.macroblocks[4 * w + 5].flags & kMbForwardFieldSelect, 0);
}

}  // namespace
