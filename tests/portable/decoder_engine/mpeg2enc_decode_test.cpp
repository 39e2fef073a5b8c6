// The MPEG-2 engine on streams of a second encoder (mpeg2enc, mjpegtools): dual-prime prediction
// and 3:2 pulldown flags, which ffmpeg's encoder never writes. Pictures against ffmpeg's decode,
// paired one to one, at every kernel level; for pulldown, flags and times against ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "decode_driver.h"

namespace {

// Each case pipes a generated test pattern through ffmpeg into mpeg2enc, then feeds the resulting
// bytes to both ffmpeg's decoder and the engine. The engine decodes once per feature word, and
// pictures are paired by index, so sizes and counts are asserted before planes are compared by
// PSNR. A pulldown case then decodes again with field flags kept and checks flags and picture
// intervals against ffprobe. That probe reads the file the encoding step left in the temp
// directory, so encoding has to come first.
constexpr int32_t kWidth = 720, kHeight = 480, kFrames = 12;

bool HaveMpeg2enc() { return std::system("command -v mpeg2enc > /dev/null 2>&1") == 0; }

// testsrc2 through a y4m pipe into mpeg2enc; the stream's bytes (empty on failure).
std::vector<uint8_t> MakeMpeg2encStream(const std::string& name, const std::string& rate,
                                        const std::string& fieldOrder, const std::string& args) {
  const std::string path = ::testing::TempDir() + "/" + name + ".m2v";
  // A pipeline's exit status is that of its last command, so the check below sees mpeg2enc's
  // result and not ffmpeg's.
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                           std::to_string(kHeight) + ":rate=" + rate + " -frames:v " + std::to_string(kFrames) +
                           fieldOrder + " -pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -b 6000 " +
                           args + " -o " + path + " 2> /dev/null";
  if (std::system(make.c_str()) != 0) return {};
  return ReadFileBytes(path);
}

// Identical planes return 99 instead of dividing by zero. Every byte off by one gives 48.13 dB; a
// floor of 62 dB allows a mean squared error near 0.041, about one byte in 24 off by one.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

// ffprobe -show_frames: repeat_pict and best_effort_timestamp per frame, display order.
std::vector<std::map<std::string, std::string>> ProbeFrames(const std::string& path) {
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries "
                          "frame=best_effort_timestamp,interlaced_frame,top_field_first,repeat_pict -of default=nw=1 " + path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  std::vector<std::map<std::string, std::string>> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // The timestamp line opens a new frame record, so it must be the first of the requested keys
    // printed for each frame; another key ahead of it would land in the previous record.
    if (key == "best_effort_timestamp") frames.emplace_back();
    if (!frames.empty()) frames.back()[key] = line.substr(eq + 1);
  }
  return frames;
}

struct Mpeg2encCase {
  // Names the temp file as well as the gtest case, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  const char* rate;        // testsrc2's frame rate
  const char* fieldOrder;  // ffmpeg arguments that set the y4m interlacing tag
  const char* args;        // mpeg2enc arguments
  bool pulldown;
  double floorLuma;
  double floorChroma;
};
class Mpeg2encStreams : public ::testing::TestWithParam<Mpeg2encCase> {};

TEST_P(Mpeg2encStreams, DecodeToFfmpegsPicturesAtEveryLevel) {
  const Mpeg2encCase& c = GetParam();
  if (!HaveMpeg2enc()) GTEST_SKIP() << "mpeg2enc (mjpegtools) is not installed";
  const std::vector<uint8_t> stream = MakeMpeg2encStream(c.name, c.rate, c.fieldOrder, c.args);
  ASSERT_FALSE(stream.empty());
  const std::vector<uint8_t> reference = FfmpegDecode(c.name, stream, "-idct int");
  const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
  // 720x480 in 4:2:0 takes 518400 bytes a picture; this count also keeps the indexing into the
  // reference below within bounds.
  ASSERT_EQ(reference.size() / frameBytes, size_t(kFrames));
  const uint32_t levels[] = {0u, 0x04u, 0x10u, 0x80u};
  for (const uint32_t level : levels) {
    DecodeOptions options;
    options.featureWord = level;
    options.maxPiece = 20000;
    options.seed = level + 3;
    const DecodeRun run = DecodeStream(stream, options);
    ASSERT_EQ(run.width, kWidth);
    ASSERT_EQ(run.height, kHeight);
    ASSERT_EQ(run.pictures.size(), size_t(kFrames)) << "level " << level;
    double worstY = 99, worstC = 99;
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      const uint8_t* p = run.pictures[i].i420.data();
      const uint8_t* r = reference.data() + i * frameBytes;
      worstY = std::min(worstY, Psnr(p, r, size_t(kWidth) * kHeight));
      // Cb and Cr lie back to back after luma, so one call over half the luma size measures both
      // together.
      worstC = std::min(worstC, Psnr(p + kWidth * kHeight, r + kWidth * kHeight, size_t(kWidth) * kHeight / 2));
    }
    std::printf("%s, level 0x%02x: %zu pictures, worst luma %.2f dB, worst chroma %.2f dB\n", c.name,
                level, run.pictures.size(), worstY, worstC);
    EXPECT_GE(worstY, c.floorLuma) << "level " << level;
    EXPECT_GE(worstC, c.floorChroma) << "level " << level;
  }
  if (!c.pulldown) return;
  // repeat_first_field and the times it gives: ffprobe's are in 1/1200000 s, the engine's 100 ns.
  const auto frames = ProbeFrames(::testing::TempDir() + "/" + c.name + ".m2v");
  DecodeOptions options;
  options.keepFieldFlags = 1;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_EQ(run.pictures.size(), frames.size());
  int32_t repeats = 0, compared = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const PictureOutputInfo& info = run.pictures[i].info;
    const auto& f = frames[i];
    EXPECT_EQ(std::to_string(info.interlaced), f.at("interlaced_frame")) << i;
    EXPECT_EQ(info.repeatFirstField != 0, f.at("repeat_pict") != "0") << i;
    repeats += info.repeatFirstField != 0;
    // The last picture has no successor to measure against, and std::stoll would throw on "N/A".
    if (i + 1 < frames.size() && f.at("best_effort_timestamp") != "N/A" &&
        frames[i + 1].at("best_effort_timestamp") != "N/A") {
      // Both sides are scaled to 1/120000000 s: a tick is 12 units, a probe step 100. A picture
      // lasting 1001/30000 s is 40040 probe steps, or 4004000; the engine's 333667 ticks give
      // 4004004, inside the tolerance of 12.
      const int64_t probe = std::stoll(frames[i + 1].at("best_effort_timestamp")) - std::stoll(f.at("best_effort_timestamp"));
      // Within one 100-ns tick: the engine's times are rounded to whole ticks.
      EXPECT_NEAR(double((run.pictures[i + 1].startTime - run.pictures[i].startTime) * 12), double(probe * 100), 12.0) << i;
      ++compared;
    }
  }
  // 3:2 pulldown repeats a field in every second picture, 6 of the 12.
  EXPECT_EQ(repeats, kFrames / 2);
  // Twelve pictures have 11 intervals. One missing time at either end leaves 10 and passes; one in
  // the middle costs two intervals and fails.
  EXPECT_GE(compared, kFrames - 2);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg2encStreams,
    ::testing::Values(
        Mpeg2encCase{"mpeg2enc_dualprime", "30000/1001", " -vf setfield=tff", "-I 1 --dualprime-mpeg2", false, 62, 60},
        Mpeg2encCase{"mpeg2enc_pulldown", "24000/1001", "", "-I 0 -p", true, 62, 58}),
    [](const ::testing::TestParamInfo<Mpeg2encCase>& info) { return std::string(info.param.name); });

}  // namespace
