// Closed GOPs (the closed-GOP setting): every GOP header says closed_gop = 1, and the B
// pictures before a GOP's I picture are predicted only from that I picture, in both the
// whole-picture path (which searches them without a forward search) and the row-interleaved
// path. The other B pictures keep predicting forward, so the check has something to tell apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/stream_rate_probe.h"

namespace {

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
constexpr int32_t kFrames = 31;  // GOPs of 13, 15 and 3 pictures

struct ClosingCase {
  const char* name;
  bool closedGop;
  bool rowInterleaved;
};

class GopClosing : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(GopClosing, LeadingBPicturesUseOnlyTheirGopsIPicture) {
  const ClosingCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<RawFrame> frames = MakeRawClip("testsrc2", kWidth, kHeight, kFrames, kFourCcI420);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  DriverConfig config;
  config.width = kWidth;
  config.height = kHeight;
  config.gopLength = 15;
  config.anchorDistance = 3;
  config.bitRate = 4000000;
  config.closedGop = c.closedGop;
  config.rowInterleaved = c.rowInterleaved ? 1 : 0;
  EncoderParams p = MakeDriverParams(config, nullptr);
  SetMotionEffort(&p, c.rowInterleaved ? kEffortZeroVectors : kEffortDefault);
  const AnalysedRun run = EncodeAnalysed(p, frames, kFourCcI420);
  ASSERT_TRUE(run.ok);

  const ParsedStream s = ParseMpegVideo(run.stream);
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(s.gops, 3);
  // The first GOP is closed by its nature; the later ones by the setting alone.
  for (const ParsedPicture& picture : s.pictures) {
    EXPECT_EQ(picture.closedGop, c.closedGop || picture.gop == 0) << "GOP " << picture.gop;
  }

  // Display numbers of the I pictures: the B pictures before one (and after the previous
  // reference) are its GOP's leading pictures.
  std::vector<int32_t> iPictures;
  for (const AnalysedPicture& a : run.pictures) {
    if (a.type == 1) iPictures.push_back(a.frameNumber);
  }
  ASSERT_EQ(iPictures, (std::vector<int32_t>{0, 15, 30}));
  int32_t leadingForward = 0, otherForward = 0, leadingPictures = 0;
  for (const AnalysedPicture& a : run.pictures) {
    if (a.type != 3) continue;
    const bool leading = a.frameNumber == 13 || a.frameNumber == 14 || a.frameNumber == 28 || a.frameNumber == 29;
    int32_t forward = 0;
    for (const MacroblockRecord& r : a.records) {
      if (r.flags & kMbForward) ++forward;
    }
    if (leading) {
      ++leadingPictures;
      leadingForward += forward;
    } else {
      otherForward += forward;
    }
  }
  EXPECT_EQ(leadingPictures, 4);
  EXPECT_GT(otherForward, 0);
  if (c.closedGop) {
    EXPECT_EQ(leadingForward, 0);
  } else {
    EXPECT_GT(leadingForward, 0);
  }

  std::string errors;
  EXPECT_EQ(DecodeStream(run.stream, kWidth, kHeight, &errors).size(), static_cast<size_t>(kFrames)) << errors;
}

INSTANTIATE_TEST_SUITE_P(Paths, GopClosing,
                         ::testing::Values(ClosingCase{"closed", true, false}, ClosingCase{"open", false, false},
                                           ClosingCase{"closed_rows", true, true},
                                           ClosingCase{"open_rows", false, true}),
                         [](const ::testing::TestParamInfo<ClosingCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
