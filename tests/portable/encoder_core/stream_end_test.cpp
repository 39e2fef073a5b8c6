// Streams that end just after a new GOP has begun (N = 15, M = 3: its first pictures are the B
// pictures before its I picture): the coded stream, read as a decoder reads it, has every
// temporal_reference once per GOP, and ffmpeg decodes every picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/stream_rate_probe.h"

namespace {

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;

struct EndCase {
  int32_t frames;
  bool rowInterleaved;
  int32_t lastRepeats = 0;  // a live source's last picture may be shown more than once
};

// Builds the same stream settings for both paths; only the row mode and the motion effort differ.
// Row-interleaved coding predicts from co-located macroblocks, so it gets the zero-vector effort.
// The effort is set last because it changes the finished parameters.
EncoderParams EndParams(bool rowInterleaved) {
  DriverConfig c;
  c.format = kFormatMpeg2;
  c.width = kWidth;
  c.height = kHeight;
  c.gopLength = 15;
  c.anchorDistance = 3;
  c.bitRate = 4000000;
  c.rowInterleaved = rowInterleaved ? 1 : 0;
  EncoderParams p = MakeDriverParams(c, nullptr);
  SetMotionEffort(&p, rowInterleaved ? kEffortZeroVectors : kEffortDefault);
  return p;
}

class StreamEnd : public ::testing::TestWithParam<EndCase> {};

// Encodes a clip that ends at a chosen point of the GOP, then checks the result twice: by parsing
// the headers, which shows how pictures are numbered, and by decoding, which shows that they can
// be used.
TEST_P(StreamEnd, EveryGopNumbersItsPicturesOnceAndAllDecode) {
  const EndCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  StreamingEncoder encoder(EndParams(c.rowInterleaved));
  ASSERT_TRUE(encoder.ok());
  FfmpegFrameStream clip("testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25",
                         kWidth, kHeight, c.frames);
  std::vector<uint8_t> frame;
  for (int32_t i = 0; i < c.frames; ++i) {
    ASSERT_TRUE(clip.Next(&frame));
    const bool last = i + 1 == c.frames;
    // Only the final call carries the end flag and a repeat count; the calls before it pass false
    // and 0.
    encoder.Encode(frame, last, last ? c.lastRepeats : 0);
  }
  ASSERT_TRUE(encoder.ok());
  // Repeats count as pictures of their own: 13 frames with 2 repeats must give 15 coded pictures.
  const int32_t shown = c.frames + c.lastRepeats;

  const ParsedStream s = ParseMpegVideo(encoder.stream());
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(shown));
  std::vector<std::vector<int32_t>> perGop(static_cast<size_t>(s.gops));
  for (const ParsedPicture& p : s.pictures) {
    // Has to come before the cast: a negative GOP number would turn into a huge index into perGop.
    ASSERT_GE(p.gop, 0) << "a picture before the first GOP header";
    perGop[static_cast<size_t>(p.gop)].push_back(p.temporalReference);
  }
  // Coding order does not matter here, so 2 0 1 5 3 4 passes. Three conditions together prove the
  // numbering: 0 1 3 3 fails because the set has 3 members for 4 pictures, and 1 2 3 4 fails on
  // both its lowest and its highest number.
  for (size_t g = 0; g < perGop.size(); ++g) {
    // Once each, and together 0 .. count - 1.
    const std::set<int32_t> unique(perGop[g].begin(), perGop[g].end());
    EXPECT_EQ(unique.size(), perGop[g].size()) << "GOP " << g;
    EXPECT_EQ(*unique.begin(), 0) << "GOP " << g;
    EXPECT_EQ(*unique.rbegin(), static_cast<int32_t>(perGop[g].size()) - 1) << "GOP " << g;
  }

  // Every parameter goes into the name, so that cases running side by side do not share files.
  const std::string name = "stream_end_" + std::to_string(c.frames) + "_" + std::to_string(c.lastRepeats) +
                           (c.rowInterleaved ? "_rows" : "");
  const std::string in = TempPath(name + ".m2v");
  const std::string out = TempPath(name + ".yuv");
  WriteFile(in, encoder.stream());
  std::string errors;
  EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -xerror -i " + in +
                           " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + out,
                       &errors),
            0)
      << errors;
  const size_t pictureBytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  // The size alone gives the picture count: 31 pictures of 152064 bytes make 4713984. Passthrough
  // adds no picture in place of a lost one.
  EXPECT_EQ(ReadFile(out).size(), pictureBytes * static_cast<size_t>(shown));
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// The lengths lie just below, at and just above one and two GOPs of 15. Cases with repeats reach
// 15 pictures from 14 or 13 frames, so the GOP fills up through the repeated picture. The
// generated names must differ between cases, hence all three parameters are in them.
INSTANTIATE_TEST_SUITE_P(Lengths, StreamEnd,
                         ::testing::Values(EndCase{14, false}, EndCase{15, false}, EndCase{29, false},
                                           EndCase{30, false}, EndCase{16, false}, EndCase{31, false},
                                           EndCase{17, false}, EndCase{14, false, 1}, EndCase{13, false, 2},
                                           EndCase{14, true}, EndCase{15, true}, EndCase{16, true},
                                           EndCase{30, true}, EndCase{14, true, 1}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::to_string(info.param.frames) + "_repeats" +
                                  std::to_string(info.param.lastRepeats) +
                                  (info.param.rowInterleaved ? "_rows" : "");
                         });

}  // namespace
