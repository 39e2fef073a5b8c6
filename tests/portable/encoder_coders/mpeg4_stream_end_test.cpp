// The close of an MPEG-4 part 2 stream: the last VOP's next_start_code stuffing, then
// visual_object_sequence_end_code and nothing else. ffmpeg's parser hands the end code to its
// decoder as a packet of its own, which the decoder reports as a damaged header: it does so
// for ffmpeg's own mpeg4 streams too, and no picture is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

const std::vector<uint8_t> kEndCode = {0, 0, 1, 0xB1};

bool EndsWithEndCode(const std::vector<uint8_t>& s) {
  return s.size() >= 4 && std::vector<uint8_t>(s.end() - 4, s.end()) == kEndCode;
}

// Pictures ffmpeg outputs without -xerror.
size_t TolerantPictureCount(const std::string& path, int32_t width, int32_t height) {
  const std::string out = TempPath("mpeg4_end_decoded.yuv");
  std::string errors;
  RunCommand("ffmpeg -nostdin -v error -y -f m4v -i " + path + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " +
                 out,
             &errors);
  const size_t n = SplitYuv420Pictures(ReadFile(out), width, height).size();
  std::remove(out.c_str());
  return n;
}

TEST(Mpeg4StreamEnd, TheEndCodeFollowsTheLastVopAndFfmpegRejectsItAfterItsOwnStreamsToo) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t width = 176, height = 144, frames = 5;
  DriverConfig config;
  config.format = kFormatMpeg4;
  config.width = width;
  config.height = height;
  config.gopLength = 12;
  config.anchorDistance = 3;
  config.rateMode = -6;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(MakeSyntheticPictures(width, height, frames)));
  const std::vector<uint8_t>& ours = driver.stream();
  ASSERT_TRUE(EndsWithEndCode(ours));
  // One end code, right behind the last VOP: its next_start_code is a 0 bit and 1 bits up to
  // the byte boundary, so that byte is never a whole byte of ones, and no zero byte pads it.
  size_t endCodes = 0;
  for (size_t i = 0; i + 4 <= ours.size(); ++i) endCodes += std::vector<uint8_t>(ours.begin() + i, ours.begin() + i + 4) == kEndCode;
  EXPECT_EQ(endCodes, 1u);
  ASSERT_GE(ours.size(), 5u);
  EXPECT_NE(ours[ours.size() - 5], 0xFF);
  EXPECT_NE(ours[ours.size() - 5], 0x00);

  const std::string oursPath = TempPath("mpeg4_end_ours.m4v");
  WriteFile(oursPath, ours);
  std::string errors;
  EXPECT_TRUE(DecodePictures(oursPath, width, height, &errors, "-f m4v").empty());
  EXPECT_NE(errors.find("header damaged"), std::string::npos) << errors;
  EXPECT_EQ(TolerantPictureCount(oursPath, width, height), static_cast<size_t>(frames));
  std::vector<uint8_t> withoutEnd(ours.begin(), ours.end() - 4);
  WriteFile(oursPath, withoutEnd);
  errors.clear();
  EXPECT_EQ(DecodePictures(oursPath, width, height, &errors, "-f m4v").size(), static_cast<size_t>(frames)) << errors;
  std::remove(oursPath.c_str());

  // ffmpeg's own encoder writes no end code: its stream decodes with -xerror until the
  // standard's end code is appended.
  const std::string theirsPath = TempPath("mpeg4_end_theirs.m4v");
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 5 -c:v mpeg4 "
                       "-threads 1 -f m4v " + theirsPath,
                       &errors),
            0)
      << errors;
  std::vector<uint8_t> theirs = ReadFile(theirsPath);
  EXPECT_FALSE(EndsWithEndCode(theirs));
  errors.clear();
  EXPECT_EQ(DecodePictures(theirsPath, width, height, &errors, "-f m4v").size(), 5u) << errors;
  theirs.insert(theirs.end(), kEndCode.begin(), kEndCode.end());
  WriteFile(theirsPath, theirs);
  errors.clear();
  EXPECT_TRUE(DecodePictures(theirsPath, width, height, &errors, "-f m4v").empty());
  EXPECT_NE(errors.find("header damaged"), std::string::npos) << errors;
  EXPECT_EQ(TolerantPictureCount(theirsPath, width, height), 5u);
  std::remove(theirsPath.c_str());
}

}  // namespace
