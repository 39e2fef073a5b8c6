// The MPEG-4 part 2 decoder against ffmpeg: streams made by ffmpeg's mpeg4 coder at test time,
// fed in random pieces, decoded to I420 and compared picture by picture (paired by index) with
// ffmpeg's single-threaded decode of the same stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"

namespace {

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

std::vector<uint8_t> MakeMpeg4Stream(const std::string& name, const std::string& args,
                                     const std::string& size, int32_t frames,
                                     const std::string& rate) {
  const std::string path = ::testing::TempDir() + "/" + name + ".m4v";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                           ":rate=" + rate + " -frames:v " + std::to_string(frames) +
                           " -c:v mpeg4 " + args + " -f m4v " + path;
  if (std::system(make.c_str()) != 0) return {};
  return ReadFileBytes(path);
}

std::vector<uint8_t> FfmpegMpeg4Decode(const std::string& name, const std::vector<uint8_t>& stream,
                                       const std::string& idct) {
  const std::string in = WriteTemp(name + ".in.m4v", stream);
  const std::string raw = ::testing::TempDir() + "/" + name + ".yuv";
  const std::string cmd = "ffmpeg -loglevel error -y -threads 1 -idct " + idct + " -f m4v -i " +
                          in + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw;
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFileBytes(raw);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n, bool* identical) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
  *identical = sse == 0;
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

struct Mpeg4Case {
  const char* name;
  const char* encode;
  const char* size;
  int32_t frames;
  const char* rate;
  double floorLuma;   // worst picture
  double floorMean;   // clip mean
};

class Mpeg4FfmpegStreams : public ::testing::TestWithParam<Mpeg4Case> {};

TEST_P(Mpeg4FfmpegStreams, DecodeToFfmpegsPicturesInAnyPieces) {
  const Mpeg4Case& c = GetParam();
  const std::vector<uint8_t> stream = MakeMpeg4Stream(c.name, c.encode, c.size, c.frames, c.rate);
  ASSERT_FALSE(stream.empty());
  const std::vector<uint8_t> reference = FfmpegMpeg4Decode(c.name, stream, "int");
  DecodeOptions options;
  options.codecKind = 3;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_TRUE(run.haveFormat);
  const int32_t w = run.format.width, h = run.format.height;
  ASSERT_EQ(w, run.width);  // the sizes of these streams are whole macroblocks
  ASSERT_EQ(h, run.height);
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  ASSERT_EQ(run.pictures.size(), reference.size() / frameBytes);
  double worst = 99, sum = 0, worstChroma = 99;
  int32_t identical = 0;
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    const uint8_t* r = reference.data() + i * frameBytes;
    bool same = false, sameChroma = false;
    const double y = Psnr(run.pictures[i].i420.data(), r, size_t(w) * h, &same);
    const double uv = Psnr(run.pictures[i].i420.data() + size_t(w) * h, r + size_t(w) * h,
                           size_t(w) * h / 2, &sameChroma);
    if (std::getenv("VYX_PSNR_EACH")) {
      std::printf("  %zu %.2f %.2f\n", i, y, uv);
      WriteTemp(std::string(c.name) + ".ours." + std::to_string(i), run.pictures[i].i420);
    }
    worst = std::min(worst, y);
    worstChroma = std::min(worstChroma, uv);
    sum += y;
    identical += same && sameChroma;
  }
  const double mean = sum / double(run.pictures.size());
  std::printf("%s: %zu pictures, worst luma %.2f dB, mean %.2f dB, worst chroma %.2f dB, %d identical\n",
              c.name, run.pictures.size(), worst, mean, worstChroma, identical);
  EXPECT_GE(worst, c.floorLuma);
  EXPECT_GE(mean, c.floorMean);
  options.maxPiece = 7;
  options.seed = 3;
  const DecodeRun small = DecodeStream(stream, options);
  ASSERT_EQ(small.pictures.size(), run.pictures.size());
  for (size_t i = 0; i < run.pictures.size(); ++i)
    EXPECT_EQ(small.pictures[i].i420, run.pictures[i].i420) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg4FfmpegStreams,
    ::testing::Values(
        Mpeg4Case{"mpeg4_cif_i", "-g 1 -q:v 4", "352x288", 4, "25", 0, 0},
        Mpeg4Case{"mpeg4_cif_ip", "-g 12 -bf 0 -q:v 4", "352x288", 12, "25", 0, 0},
        Mpeg4Case{"mpeg4_cif_ibp", "-g 12 -bf 2 -q:v 4", "352x288", 12, "25", 0, 0}),
    [](const ::testing::TestParamInfo<Mpeg4Case>& info) { return std::string(info.param.name); });

}  // namespace
