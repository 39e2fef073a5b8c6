// GOP placement and picture types: the tables of the documented cases, time codes, decode
// times, and the coding order of the whole-picture path.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "analysis_fixtures.h"
#include "encoder/core/gop_decision.h"

namespace {

using analysis_test::MakeParams;
using analysis_test::TestFrame;

// Records the order in which pictures reach the coder.
class RecordingEstimator : public MotionEstimator {
 public:
  std::vector<int32_t> coded;

 protected:
  void CodePicture(EncodeFrame* frame, PictureRowObserver*) override {
    coded.push_back(frame->frameNumber);
  }
};

struct Placed {
  std::string types;
  std::vector<int32_t> gopStarts;  // frame numbers with the GOP-start flag
  std::deque<TestFrame> frames;
};

Placed PlaceFrames(EncoderParams& params, int32_t count, int32_t endOfStreamAt = -1) {
  RecordingEstimator estimator;
  estimator.Init(&params, nullptr);
  Placed out;
  for (int32_t i = 0; i < count; ++i) {
    out.frames.emplace_back(params, i);
    EncodeFrame* f = &out.frames.back().frame;
    estimator.PlaceInGop(f, i == endOfStreamAt ? 1 : 0);
    out.types += "?IPB"[f->pictureType];
    if (f->gopStart) out.gopStarts.push_back(i);
  }
  return out;
}

TEST(GopPlacement, FifteenThreeOpensWithThirteenThenFifteenPictureGops) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.gopLength = 15;
  p.anchorDistance = 3;
  Placed placed = PlaceFrames(p, 43);
  EXPECT_EQ(placed.types.substr(0, 13), "IBBPBBPBBPBBP");
  EXPECT_EQ(placed.types.substr(13, 15), "BBIBBPBBPBBPBBP");
  EXPECT_EQ(placed.types.substr(28, 15), "BBIBBPBBPBBPBBP");
  EXPECT_EQ(placed.gopStarts, (std::vector<int32_t>{0, 15, 30}));
  // The second GOP: temporal references 0..14 in display order, the I picture at 2.
  for (int32_t i = 13; i < 28; ++i) EXPECT_EQ(placed.frames[i].frame.temporalReference, i - 13);
  const EncodeFrame& i2 = placed.frames[15].frame;
  EXPECT_EQ(i2.closedGop, 0);
  EXPECT_EQ(i2.gopPCount, 4);
  EXPECT_EQ(i2.gopBCount, 10);
  EXPECT_EQ(placed.frames[0].frame.closedGop, 1);
}

TEST(GopPlacement, H264GopsOpenWithTheirIPicture) {
  EncoderParams p = MakeParams(64, 32, kFormatH264, 0, 0);
  p.gopLength = 15;
  p.anchorDistance = 3;
  Placed placed = PlaceFrames(p, 39);
  EXPECT_EQ(placed.types, "IBBPBBPBBPBBP" "IBBPBBPBBPBBP" "IBBPBBPBBPBBP");
  EXPECT_EQ(placed.gopStarts, (std::vector<int32_t>{0, 13, 26}));
}

TEST(GopPlacement, EighteenThreeIsCutToTwelvePictureGopsByTheFieldBudget) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.gopLength = 18;
  p.anchorDistance = 3;
  Placed placed = PlaceFrames(p, 13 + 36);
  // Every later GOP: B B I and 9 more pictures, P count 3, B count 8.
  for (int32_t g = 0; g < 3; ++g) {
    EXPECT_EQ(placed.types.substr(13 + 12 * g, 12), "BBIBBPBBPBBP") << g;
    const EncodeFrame& anchor = placed.frames[13 + 12 * g + 2].frame;
    EXPECT_TRUE(anchor.gopStart);
    EXPECT_EQ(anchor.gopPCount, 3);
    EXPECT_EQ(anchor.gopBCount, 8);
  }
}

TEST(GopPlacement, FifteenThreeLosesPicturesOnlyWithRepeatedFields) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.gopLength = 15;
  p.anchorDistance = 3;
  RecordingEstimator estimator;
  estimator.Init(&p, nullptr);
  std::deque<TestFrame> frames;
  std::string types;
  for (int32_t i = 0; i < 28; ++i) {
    frames.emplace_back(p, i);
    // A repeated field in the second GOP before its I picture.
    if (i == 13) frames.back().frame.repeatFirstField = 1;
    estimator.PlaceInGop(&frames.back().frame, 0);
    types += "?IPB"[frames.back().frame.pictureType];
  }
  EXPECT_EQ(frames[15].frame.gopPCount, 3);
  EXPECT_EQ(frames[15].frame.gopBCount, 8);
  EXPECT_EQ(types.substr(13, 12), "BBIBBPBBPBBP");
  EXPECT_TRUE(frames[25].frame.pictureType == 3 && frames[27].frame.gopStart);
}

TEST(GopPlacement, EndOfStreamTurnsABPositionIntoAReference) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.gopLength = 15;
  p.anchorDistance = 3;
  EXPECT_EQ(PlaceFrames(p, 5, 4).types, "IBBPP");
  p.gopLength = 6;
  p.anchorDistance = 3;
  // N = 6, M = 3: I B B P, then B B I B B P; the end of stream at the B before an I makes P.
  EXPECT_EQ(PlaceFrames(p, 6, 5).types, "IBBPBP");
}

// A stream that ends on the first or second picture of a new GOP (before its I picture) has no
// GOP header for them: they must go on with the previous GOP's numbering, so that every GOP's
// temporal references are 0, 1, 2 ... once each in display order.
TEST(GopPlacement, AStreamEndingBeforeANewGopsIPictureKeepsTheNumbering) {
  const struct {
    int32_t n, m, frames;
  } cases[] = {{15, 3, 14}, {15, 3, 15}, {15, 3, 29}, {15, 3, 30}, {15, 3, 16}, {6, 3, 6}, {12, 2, 12}};
  for (const auto& c : cases) {
    EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
    p.gopLength = c.n;
    p.anchorDistance = c.m;
    p.motionIP[2] = p.motionB[2] = 1;
    std::deque<TestFrame> frames;
    RecordingEstimator estimator;
    estimator.Init(&p, nullptr);
    for (int32_t i = 0; i < c.frames; ++i) {
      frames.emplace_back(p, i);
      estimator.PlaceInGop(&frames.back().frame, i + 1 == c.frames ? 1 : 0);
      estimator.DecidePictureCoding(&frames.back().frame);
    }
    // Every picture from a GOP header's first picture to the next one's is numbered from 0.
    std::vector<int32_t> gopFirsts;
    for (int32_t i = 0; i < c.frames; ++i) {
      if (frames[i].frame.gopStart) gopFirsts.push_back(i - frames[i].frame.temporalReference);
    }
    for (int32_t i = 0; i < c.frames; ++i) {
      const EncodeFrame& f = frames[i].frame;
      int32_t gopFirst = 0;
      for (int32_t first : gopFirsts) {
        if (first <= i) gopFirst = first;
      }
      EXPECT_EQ(f.temporalReference, i - gopFirst) << c.n << "/" << c.m << " " << c.frames << " frames, picture " << i;
    }
    EXPECT_NE(frames.back().frame.pictureType, 3) << c.frames;
    EXPECT_EQ(estimator.coded.size(), static_cast<size_t>(c.frames));
  }
}

TEST(GopPlacement, DecodeTimesLeadByOneFrameAndBPicturesDecodeWhenShown) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.gopLength = 15;
  p.anchorDistance = 3;
  Placed placed = PlaceFrames(p, 3);
  EXPECT_EQ(placed.frames[0].frame.decodeTime, placed.frames[0].frame.presentationTime - 400000);
  EXPECT_EQ(placed.frames[1].frame.decodeTime, placed.frames[1].frame.presentationTime);
}

TEST(TimeCode, TableOfCases) {
  struct Case {
    int32_t frames, repeats;
    double rate;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0, 25.0, 0x1000},
      {1800, 0, 29.97, 0x3000},              // 00:01:00:00
      {25 * 3600 + 3, 0, 25.0, (1 << 19) | 0x1000 | 3},
      {24, 2, 25.0, 0x1000 | (1 << 6)},      // two repeated fields count one picture
      {25 * 86400, 0, 25.0, 0x1000},         // hours wrap at 24
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeTimeCode(c.frames, c.repeats, c.rate), c.expected) << c.frames;
  }
}

TEST(CodingOrder, BPicturesFollowTheirFollowingReference) {
  EncoderParams p = MakeParams(64, 32, kFormatMpeg2, 0, 0);
  p.gopLength = 15;
  p.anchorDistance = 3;
  p.motionIP[2] = p.motionB[2] = 1;  // no vector search: the analysis needs no pictures
  std::deque<TestFrame> frames;  // outlives the estimator, which holds references
  RecordingEstimator estimator;
  estimator.Init(&p, nullptr);
  for (int32_t i = 0; i < 10; ++i) {
    frames.emplace_back(p, i);
    estimator.PlaceInGop(&frames.back().frame, i == 9 ? 1 : 0);
    estimator.DecidePictureCoding(&frames.back().frame);
  }
  EXPECT_EQ(estimator.coded, (std::vector<int32_t>{0, 3, 1, 2, 6, 4, 5, 9, 7, 8}));
  EXPECT_EQ(estimator.heldCount(), 0);
}

}  // namespace

// An adaptive GOP start turns a badly predicted P picture into an I picture that opens a GOP.
// For H.264 that picture is an IDR picture: no B picture may follow it in decoding order and
// predict from before it, so it is taken only when no B picture is held.
TEST(GopPlacement, AdaptiveGopStartOfH264WaitsUntilNoBPictureIsHeld) {
  struct Case {
    int32_t format, m;
    char expected;
  } cases[] = {{kFormatMpeg2, 3, 'I'}, {kFormatH264, 3, 'P'}, {kFormatH264, 1, 'I'}};
  for (const Case& c : cases) {
    EncoderParams p = MakeParams(64, 32, c.format, 0, 0);
    p.gopLength = 15;
    p.anchorDistance = c.m;
    p.adaptiveGop = 1;
    RecordingEstimator estimator;
    estimator.Init(&p, nullptr);
    std::deque<TestFrame> frames;
    char last = '?';
    for (int32_t i = 0; i <= 3; ++i) {
      frames.emplace_back(p, i);
      EncodeFrame* f = &frames.back().frame;
      estimator.PlaceInGop(f, 0);
      if (i == 3) {
        // Prediction far worse than intra coding: a scene cut.
        f->motion.intraCostSum = 1000;
        f->motion.chosenCostSum = 100000;
        f->motion.intraCount = 1000;
      }
      estimator.DecidePictureCoding(f);
      last = "?IPB"[f->pictureType];
    }
    EXPECT_EQ(last, c.expected) << "format " << c.format << ", M " << c.m;
    estimator.DropHeldFrames();
  }
}
