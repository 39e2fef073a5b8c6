// Output order and times of B-pyramid streams against ffprobe -show_frames: x264 writes a
// Matroska file (presentation times) and the decoder reads its elementary stream, untimed
// after the first piece and with each access unit timed in decoding order as an AVI's chunks
// are; every picture comes out once, at the presentation time ffprobe reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"

namespace {

// Each case encodes a synthetic clip with its own B-picture options, then decodes the same
// elementary stream twice, untimed and timed. The container's frame times are the reference for
// both runs, and only offsets from the first picture are compared. The clip, the container and the
// elementary stream are built by command-line tools in that order, each from the one before, so a
// failing step ends the case.
struct OrderCase {
  const char* name;
  const char* args;
  int32_t frames;
};

// Returns the times in the order ffprobe prints them, in seconds. A pipe that can't be opened
// gives an empty list, which the caller's size check turns into a failure.
std::vector<double> FfprobeFrameTimes(const std::string& file) {
  std::vector<double> times;
  const std::string command = "ffprobe -v error -show_frames -show_entries frame=pts_time -of csv=p=0 " + file;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return times;
  char line[256];
  while (std::fgets(line, sizeof(line), pipe)) {
    double t = 0;
    if (std::sscanf(line, "%lf", &t) == 1) times.push_back(t);
  }
  pclose(pipe);
  return times;
}

class H264OutputOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(H264OutputOrder, TimesEqualFfprobe) {
  const OrderCase& c = GetParam();
  const std::string dir = ::testing::TempDir();
  const std::string y4m = dir + "/" + c.name + ".y4m", mkv = dir + "/" + c.name + ".mkv",
                    es = dir + "/" + c.name + ".264";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                         std::to_string(c.frames) + " -pix_fmt yuv420p " + y4m).c_str()), 0);
  ASSERT_EQ(std::system((std::string("x264 --quiet --threads 1 --aud --profile main --no-cabac ") + c.args + " -o " +
                         mkv + " " + y4m + " 2>/dev/null").c_str()), 0);
  // Matroska holds length-prefixed NAL units; the filter rewrites them with the start codes the
  // scan below looks for.
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + mkv + " -c copy -bsf:v h264_mp4toannexb -f h264 " + es)
                            .c_str()), 0);
  const std::vector<double> times = FfprobeFrameTimes(mkv);
  ASSERT_EQ(times.size(), size_t(c.frames));
  const std::vector<uint8_t> stream = ReadFileBytes(es);
  for (int32_t timed = 0; timed < 2; ++timed) {
    DecodeOptions options;
    options.codecKind = 4;
    options.maxPiece = 2048;
    if (timed) {
      // One piece per access unit (each starts at its delimiter), a frame period apart.
      std::vector<size_t> starts;
      // NAL type 9 is the access unit delimiter that --aud writes. A zero before the three-byte
      // start code belongs to it, so the piece then starts one byte earlier.
      for (size_t i = 0; i + 4 < stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 31) == 9)
          starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
      ASSERT_EQ(starts.size(), size_t(c.frames));
      // The pieces must cover the stream from its first byte, since each size is the distance to
      // the next start.
      starts[0] = 0;
      for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        // In 100 ns units 400000 is 40 ms, one frame at 25 per second; piece 3 gets 1200000.
        options.timedPieces.push_back({end - starts[k], int64_t(400000) * int64_t(k)});
      }
    }
    const DecodeRun run = DecodeStream(stream, options);
    ASSERT_EQ(run.pictures.size(), size_t(c.frames));
    for (int32_t i = 0; i < c.frames; ++i) {
      // Seconds to 100 ns units, rounded because decimal times aren't exact in binary: 0.12 s
      // after the first gives 1200000.
      const int64_t expected = std::llround((times[i] - times[0]) * 1e7);
      EXPECT_EQ(run.pictures[i].startTime - run.pictures[0].startTime, expected)
          << c.name << (timed ? " timed" : " untimed") << " picture " << i;
    }
  }
}

const OrderCase kOrderCases[] = {
    {"order_pyramid_normal", "--bframes 3 --b-pyramid normal", 17},
    {"order_pyramid_strict", "--bframes 3 --b-pyramid strict --b-adapt 0", 17},
    {"order_pyramid_none", "--bframes 3 --b-pyramid none --b-adapt 0", 13},
    {"order_b16", "--bframes 16 --b-adapt 0 --ref 4", 36},
    {"order_open_gop", "--bframes 3 --open-gop --keyint 6", 20},
};

// The case name becomes the test name and the file names, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, H264OutputOrder, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

}  // namespace
