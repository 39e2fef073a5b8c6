// The MPEG-1/2 engine against ffmpeg: streams made by ffmpeg at test time, fed in random pieces,
// decoded to I420 and compared picture by picture with ffmpeg's own decode of the same stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "decoder/portable/stream_parser.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Decodes a whole stream, fed in pieces of 1..maxPiece bytes, into I420 pictures.
std::vector<std::vector<uint8_t>> Decode(const std::vector<uint8_t>& stream, int32_t maxPiece,
                                         uint32_t seed, int32_t* width, int32_t* height) {
  StreamParser* parser = nullptr;
  EXPECT_TRUE(CreateStreamParser(&parser, 1));
  StreamParserConfig config{};
  config.errorTolerance = -1;
  config.keepFieldFlags = 1;  // no comb filter: the pictures as decoded
  EXPECT_TRUE(parser->Init(&config));
  std::mt19937 random(seed);
  std::vector<std::vector<uint8_t>> pictures;
  auto drain = [&] {
    for (;;) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      *width = w;
      *height = h;
      std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
      const bool shows = r == kStepReady || r == kStepOutputOnly;
      PictureOutputInfo info{};
      const int32_t result = parser->DecodePicture(shows ? picture.data() : nullptr, kOutputI420,
                                                   shows ? w : 0, 0, &info);
      if (shows && result == 0) pictures.push_back(std::move(picture));
    }
  };
  for (size_t done = 0; done < stream.size();) {
    const size_t piece = std::min<size_t>(stream.size() - done, 1 + random() % maxPiece);
    EXPECT_EQ(parser->Feed(stream.data() + done, static_cast<int32_t>(piece), 0, 0), 0);
    done += piece;
    drain();
  }
  parser->EndOfStream();
  drain();
  delete parser;
  return pictures;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

struct StreamCase {
  const char* name;
  const char* encode;  // ffmpeg arguments between the source and the output
  const char* size;
  int32_t frames;
  double floorLuma;
  double floorChroma;
};

class FfmpegStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FfmpegStreams, DecodeToFfmpegsPicturesInAnyPieces) {
  const StreamCase& c = GetParam();
  const std::string dir = ::testing::TempDir();
  const std::string es = dir + "/" + c.name + ".m2v", raw = dir + "/" + c.name + ".yuv";
  const std::string make = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=") +
                           c.size + ":rate=25 -frames:v " + std::to_string(c.frames) + " " +
                           c.encode + " -f rawvideo -y " + es + ".tmp && mv " + es + ".tmp " + es;
  ASSERT_EQ(std::system((make.substr(0, make.find(" -f rawvideo")) + " " + es).c_str()), 0);
  const std::string ref = "ffmpeg -loglevel error -y -threads 1 -idct int -i " + es +
                          " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw;
  ASSERT_EQ(std::system(ref.c_str()), 0);
  const std::vector<uint8_t> stream = ReadFile(es), reference = ReadFile(raw);
  int32_t w = 0, h = 0;
  const auto pictures = Decode(stream, 65536, 1, &w, &h);
  const size_t frameBytes = static_cast<size_t>(w) * h * 3 / 2;
  ASSERT_GT(frameBytes, 0u);
  ASSERT_EQ(pictures.size(), reference.size() / frameBytes);
  double worstY = 99, worstC = 99;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const uint8_t* r = reference.data() + i * frameBytes;
    worstY = std::min(worstY, Psnr(pictures[i].data(), r, size_t(w) * h));
    if (std::getenv("VYX_PSNR_EACH")) std::printf("  %zu %.2f\n", i, Psnr(pictures[i].data(), r, size_t(w) * h));
    worstC = std::min(worstC, Psnr(pictures[i].data() + w * h, r + w * h, size_t(w) * h / 2));
  }
  std::printf("%s: %zu pictures, worst luma %.2f dB, worst chroma %.2f dB\n", c.name,
              pictures.size(), worstY, worstC);
  EXPECT_GE(worstY, c.floorLuma);
  EXPECT_GE(worstC, c.floorChroma);
  // Other piece sizes give the same pictures.
  const auto small = Decode(stream, 7, 2, &w, &h);
  ASSERT_EQ(small.size(), pictures.size());
  for (size_t i = 0; i < small.size(); ++i) EXPECT_EQ(small[i], pictures[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FfmpegStreams,
    ::testing::Values(
        StreamCase{"mpeg1_sif_ibbp", "-c:v mpeg1video -g 12 -bf 2 -b:v 1500k", "352x288", 25, 65, 61},
        StreamCase{"mpeg2_576i", "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -flags +ildct+ilme -top 1",
                   "720x576", 12, 67, 50},
        StreamCase{"mpeg2_nonlinear_alt", "-c:v mpeg2video -g 6 -bf 2 -b:v 4M -non_linear_quant 1 -qmax 28 -alternate_scan 1 -intra_vlc 1 -dc 10",
                   "720x480", 10, 68, 66}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
