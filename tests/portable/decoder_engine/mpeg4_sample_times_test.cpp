// Output times of MPEG-4 part 2 VOPs with B-VOPs: an AVI splitter times its chunks one frame
// period apart in coding order, a container with presentation times gives each VOP its own;
// both must come out in display order, one period apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"

namespace {

constexpr int64_t kPeriod = 400000;

struct TimedStream {
  std::vector<uint8_t> stream;
  std::vector<size_t> vopLengths;     // one VOP a piece (the headers go with the first)
  std::vector<int64_t> displayIndex;  // of each VOP, in coding order
};

// ffmpeg's stream in NUT (for the packets' presentation times) and as an elementary stream
// (NUT keeps the VOL in its header: it is put back in band).
TimedStream MakeTimedStream(const std::string& name, const std::string& args, int32_t frames) {
  TimedStream t;
  const std::string dir = ::testing::TempDir() + "/" + name;
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v " +
                           std::to_string(frames) + " -c:v mpeg4 " + args + " " + dir + ".nut && ffmpeg -loglevel error -y -i " +
                           dir + ".nut -c copy -bsf:v dump_extra -f m4v " + dir + ".m4v && ffprobe -v error -select_streams v " +
                           "-show_entries packet=pts -of csv=p=0 " + dir + ".nut > " + dir + ".pts";
  if (std::system(make.c_str()) != 0) return t;
  t.stream = ReadFileBytes(dir + ".m4v");
  std::vector<int64_t> pts;
  if (FILE* f = std::fopen((dir + ".pts").c_str(), "r")) {
    long long v;
    while (std::fscanf(f, "%lld", &v) == 1) pts.push_back(v);
    std::fclose(f);
  }
  // NUT's time base here is 1/51200: 2048 a frame (the first is delayed by the B-VOPs).
  int64_t first = pts.empty() ? 0 : pts[0];
  for (int64_t p : pts) first = std::min(first, p);
  for (int64_t p : pts) t.displayIndex.push_back((p - first) / 2048);
  std::vector<size_t> starts;
  for (size_t k = 0; k + 3 < t.stream.size(); ++k)
    if (t.stream[k] == 0 && t.stream[k + 1] == 0 && t.stream[k + 2] == 1 && t.stream[k + 3] == 0xB6) starts.push_back(k);
  if (starts.empty()) return t;
  starts[0] = 0;
  starts.push_back(t.stream.size());
  for (size_t i = 0; i + 1 < starts.size(); ++i) t.vopLengths.push_back(starts[i + 1] - starts[i]);
  return t;
}

struct TimesCase {
  const char* name;
  const char* args;
  bool presentationTimes;  // else coding-order times, as from an AVI splitter
};

class Mpeg4SampleTimes : public ::testing::TestWithParam<TimesCase> {};

TEST_P(Mpeg4SampleTimes, ComeOutInDisplayOrderOnePeriodApart) {
  const TimesCase& c = GetParam();
  const TimedStream t = MakeTimedStream(c.name, c.args, 14);
  ASSERT_FALSE(t.vopLengths.empty());
  ASSERT_EQ(t.vopLengths.size(), t.displayIndex.size());
  DecodeOptions options;
  options.codecKind = 3;
  bool reordered = false;
  for (size_t i = 0; i < t.vopLengths.size(); ++i) {
    reordered |= t.displayIndex[i] != int64_t(i);
    const int64_t index = c.presentationTimes ? t.displayIndex[i] : int64_t(i);
    options.timedPieces.push_back({t.vopLengths[i], index * kPeriod});
  }
  const DecodeRun run = DecodeStream(t.stream, options);
  ASSERT_EQ(run.pictures.size(), t.vopLengths.size());
  for (size_t i = 0; i < run.pictures.size(); ++i) EXPECT_EQ(run.pictures[i].startTime, int64_t(i) * kPeriod) << i;
  EXPECT_EQ(reordered, std::string(c.args).find("-bf 0") == std::string::npos) << "the stream has B-VOPs";
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4SampleTimes,
                         ::testing::Values(TimesCase{"coding_order_bf2", "-g 12 -bf 2", false},
                                           TimesCase{"coding_order_bf1", "-g 6 -bf 1", false},
                                           TimesCase{"presentation_bf2", "-g 12 -bf 2", true},
                                           TimesCase{"coding_order_bf0", "-g 6 -bf 0", false}),
                         [](const ::testing::TestParamInfo<TimesCase>& info) { return std::string(info.param.name); });

}  // namespace
