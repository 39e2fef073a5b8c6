// The two mended faults of the motion estimator: predictor rows sized from the coded width
// (pictures wider than 128 macroblocks are valid), and a reduced-plane buffer that cannot be
// had failing Init instead of being reported as success.
#include <gtest/gtest.h>

#include <deque>

#include "analysis_fixtures.h"
#include "encoder/core/half_pel_estimator.h"

namespace {

using analysis_test::FillShifted;
using analysis_test::MakeParams;
using analysis_test::Plane;
using analysis_test::TestFrame;

class Driven : public HalfPelMotionEstimator {
 protected:
  void CodePicture(EncodeFrame* frame, PictureRowObserver* observer) override {
    if (!observer) return;
    for (int32_t r = 0; r < frame->params->derived.mbHeight; ++r) observer->PreSearchRow(frame, r);
  }
};

TEST(EstimatorFaults, PredictorRowsCoverTheWidestValidPicture) {
  const int32_t width = 4080, height = 64;  // 255 macroblocks per row
  EncoderParams p = MakeParams(width, height, kFormatMpeg2, 0, 0);
  std::deque<Plane> planes;
  std::deque<TestFrame> frames;
  Driven estimator;
  ASSERT_TRUE(estimator.Init(&p, nullptr));
  EXPECT_GE(estimator.predictorRowEntries(), 255 + 2);
  for (int32_t i = 0; i < 2; ++i) {
    planes.emplace_back(width, height, 0, 0);
    FillShifted(planes.back(), 4 * i, 2 * i);
    frames.emplace_back(p, i);
    EncodeFrame* f = &frames.back().frame;
    f->params = &p;
    estimator.PlaceInGop(f, 0);
    f->sourceLuma = f->reconLuma = planes.back().origin;
    estimator.DecidePictureCoding(f);
  }
  // Macroblocks beyond the 128th of the row are searched like the others.
  const EncodeFrame& pf = frames[1].frame;
  for (int32_t c : {10, 127, 128, 200, 253}) {
    const MacroblockRecord& m = pf.macroblocks[1 * 255 + c];
    EXPECT_EQ(VectorX(m.forwardVector), 2) << c;
    EXPECT_EQ(VectorY(m.forwardVector), 1) << c;
  }
  estimator.DropHeldFrames();
}

TEST(EstimatorFaults, ReducedPlaneBufferThatCannotBeHadFailsInit) {
  EncoderParams p = MakeParams(320, 192, kFormatMpeg2, 0, 0);
  HalfPelMotionEstimator estimator;
  EXPECT_TRUE(estimator.Init(&p, nullptr));
  EXPECT_EQ(estimator.reducedFactor(), 4);
  // A picture pitch no 32-bit process could hold the reduced planes for.
  p.derived.pitch = 1 << 30;
  p.derived.codedHeight = 4096;
  EXPECT_FALSE(estimator.Init(&p, nullptr));
  // And a sound block afterwards succeeds again.
  p = MakeParams(320, 192, kFormatMpeg2, 0, 0);
  EXPECT_TRUE(estimator.Init(&p, nullptr));
}

}  // namespace
