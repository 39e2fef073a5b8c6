// What the engine reports of a stream against ffprobe, and the pictures of an open GOP cut at a
// later GOP (both drop the leading B pictures that need the missing reference).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode_driver.h"

namespace {

std::string Probe(const std::string& name, const std::vector<uint8_t>& stream,
                  const std::string& entries) {
  const std::string path = ::testing::TempDir() + "/" + name + ".probe.m2v";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries " + entries +
                          " -of default=nw=1 " + path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(StreamFormat, Mpeg2MatchesFfprobe) {
  const auto s = MakeFfmpegStream("format_576i", "-c:v mpeg2video -g 6 -b:v 5M -flags +ildct+ilme -aspect 16:9",
                                  "720x576", 3);
  ASSERT_FALSE(s.empty());
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  ASSERT_TRUE(run.haveFormat);
  const StreamFormat& f = run.format;
  const std::string probe = Probe("format_576i", s, "stream=width,height,display_aspect_ratio,r_frame_rate");
  EXPECT_NE(probe.find("width=" + std::to_string(f.width)), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=" + std::to_string(f.height)), std::string::npos) << probe;
  EXPECT_NE(probe.find("display_aspect_ratio=" + std::to_string(f.aspectX) + ":" + std::to_string(f.aspectY)),
            std::string::npos) << probe;
  EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos);
  EXPECT_EQ(f.frameDuration, 400000);
  EXPECT_EQ(f.streamKind, 1);
  EXPECT_EQ(f.progressiveSequence, 0);
  EXPECT_EQ(f.cropLeft, 0);
  EXPECT_GT(f.bitRate, 0);
}

TEST(StreamFormat, Mpeg1ReportsKindZeroMatrixFiveAndNoAspect) {
  const auto s = MakeFfmpegStream("format_m1", "-c:v mpeg1video -g 6 -b:v 1M", "352x288", 3);
  ASSERT_FALSE(s.empty());
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  ASSERT_TRUE(run.haveFormat);
  EXPECT_EQ(run.format.streamKind, 0);
  EXPECT_EQ(run.format.colourMatrix, 5);
  EXPECT_EQ(run.format.aspectX, 0);
  EXPECT_EQ(run.format.aspectY, 0);
  EXPECT_EQ(run.format.progressiveSequence, 1);
  EXPECT_EQ(run.format.width, 352);
}

TEST(OpenGop, CutAtALaterGopGivesFfmpegsPictureCountAndPictures) {
  auto s = MakeFfmpegStream("open_gop", "-c:v mpeg2video -g 6 -bf 2 -b:v 4M", "352x288", 19);
  ASSERT_FALSE(s.empty());
  // From the second sequence header on (ffmpeg repeats it before every GOP).
  size_t second = 0;
  for (size_t i = 4, seen = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB3 && ++seen == 1) {
      second = i;
      break;
    }
  }
  ASSERT_GT(second, 0u);
  const std::vector<uint8_t> cut(s.begin() + static_cast<long>(second), s.end());
  const std::vector<uint8_t> reference = FfmpegDecode("open_gop_cut", cut, "-idct int");
  const DecodeRun run = DecodeStream(cut, DecodeOptions{});
  const size_t frameBytes = 352 * 288 * 3 / 2;
  ASSERT_EQ(run.pictures.size(), reference.size() / frameBytes);
  EXPECT_LT(run.pictures.size(), 19u - 6u + 1u);
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    size_t differing = 0;
    for (size_t k = 0; k < frameBytes; ++k) {
      differing += std::abs(run.pictures[i].i420[k] - reference[i * frameBytes + k]) > 2;
    }
    EXPECT_EQ(differing, 0u) << "picture " << i;
  }
}

}  // namespace
