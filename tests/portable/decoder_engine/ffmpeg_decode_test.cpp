// The MPEG-1/2 engine against ffmpeg: streams made by ffmpeg at test time, fed in random pieces,
// decoded to I420 and compared picture by picture with ffmpeg's own decode of the same stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"

namespace {

// Cuts the top-left w x h area out of an I420 picture of cw x ch, row by row, and packs it without
// padding. The chroma planes are located from the larger size: at 1920x1088 the first starts at
// byte 2088960 and the second 522240 bytes later. Sizes are expected to be even, because chroma
// dimensions come from integer halving.
std::vector<uint8_t> CropI420(const std::vector<uint8_t>& in, int32_t cw, int32_t ch, int32_t w,
                              int32_t h) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < h; ++y) out.insert(out.end(), &in[size_t(y) * cw], &in[size_t(y) * cw] + w);
  for (int32_t plane = 0; plane < 2; ++plane) {
    const uint8_t* base = in.data() + size_t(cw) * ch + plane * size_t(cw / 2) * (ch / 2);
    for (int32_t y = 0; y < h / 2; ++y) out.insert(out.end(), base + size_t(y) * (cw / 2), base + size_t(y) * (cw / 2) + w / 2);
  }
  return out;
}

// PSNR in dB over n samples. Equal input has no error to divide by, so it returns 99 instead. For
// scale, a single sample off by one in a 352x288 luma plane gives about 98.2 dB.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

// The floors are the lowest PSNR in dB accepted for the worst picture of the stream, not for an
// average. The name also becomes the test's name, so it may hold just letters, digits and
// underscores.
struct StreamCase {
  const char* name;
  const char* encode;  // ffmpeg arguments between the source and the output
  const char* size;
  int32_t frames;
  double floorLuma;
  double floorChroma;
};

class FfmpegStreams : public ::testing::TestWithParam<StreamCase> {};

// Closeness to ffmpeg is judged by PSNR, since inverse DCTs may round differently. Between two
// runs of the engine itself the pictures must be identical.
TEST_P(FfmpegStreams, DecodeToFfmpegsPicturesInAnyPieces) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t> stream = MakeFfmpegStream(c.name, c.encode, c.size, c.frames);
  ASSERT_FALSE(stream.empty());
  const std::vector<uint8_t> reference = FfmpegDecode(c.name, stream, "-idct int");
  DecodeOptions options;
  const DecodeRun run = DecodeStream(stream, options);
  // ffmpeg gives the display size; the engine's pictures are whole macroblocks.
  ASSERT_TRUE(run.haveFormat);
  const int32_t w = run.format.width, h = run.format.height;
  const size_t frameBytes = static_cast<size_t>(w) * h * 3 / 2;
  ASSERT_GT(frameBytes, 0u);
  // Besides checking the count, this keeps the reads from the reference below inside its bytes.
  ASSERT_EQ(run.pictures.size(), reference.size() / frameBytes);
  std::vector<std::vector<uint8_t>> pictures;
  for (const DecodedPicture& p : run.pictures) pictures.push_back(CropI420(p.i420, run.width, run.height, w, h));
  // Starts at the value Psnr gives for identical planes, so a stream without any difference
  // reports 99.
  double worstY = 99, worstC = 99;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const uint8_t* r = reference.data() + i * frameBytes;
    worstY = std::min(worstY, Psnr(pictures[i].data(), r, size_t(w) * h));
    if (std::getenv("VYX_PSNR_EACH")) std::printf("  %zu %.2f %.2f\n", i, Psnr(pictures[i].data(), r, size_t(w) * h), Psnr(pictures[i].data() + w * h, r + w * h, size_t(w) * h / 2));
    // U and V lie back to back, so one call over w * h / 2 samples measures both together: at
    // 352x288, 50688 bytes from offset 101376.
    worstC = std::min(worstC, Psnr(pictures[i].data() + w * h, r + w * h, size_t(w) * h / 2));
  }
  std::printf("%s: %zu pictures, worst luma %.2f dB, worst chroma %.2f dB\n", c.name,
              pictures.size(), worstY, worstC);
  EXPECT_GE(worstY, c.floorLuma);
  EXPECT_GE(worstC, c.floorChroma);
  // Other piece sizes give the same pictures.
  options.maxPiece = 7;
  options.seed = 2;
  const DecodeRun small = DecodeStream(stream, options);
  ASSERT_EQ(small.pictures.size(), pictures.size());
  // Compares the uncropped pictures, so the rows and columns outside the display size must match
  // as well.
  for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(small.pictures[i].i420, run.pictures[i].i420) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FfmpegStreams,
    ::testing::Values(
        StreamCase{"mpeg1_sif_ibbp", "-c:v mpeg1video -g 12 -bf 2 -b:v 1500k", "352x288", 25, 66, 62},
        StreamCase{"mpeg2_576i", "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -flags +ildct+ilme -top 1",
                   "720x576", 12, 68, 65},
        StreamCase{"mpeg2_nonlinear_alt", "-c:v mpeg2video -g 6 -bf 2 -b:v 4M -non_linear_quant 1 -qmax 28 -alternate_scan 1 -intra_vlc 1 -dc 10",
                   "720x480", 10, 69, 67},
        StreamCase{"mpeg2_576i_bottom_first", "-c:v mpeg2video -g 12 -bf 2 -b:v 6M -flags +ildct+ilme -top 0 -dc 9",
                   "720x576", 8, 69, 66},
        StreamCase{"mpeg2_custom_matrices", "-c:v mpeg2video -g 12 -bf 2 -b:v 3M -dc 11 -intra_matrix 8,15,22,29,36,43,10,17,24,31,38,45,12,19,26,33,40,47,14,21,28,35,42,9,16,23,30,37,44,11,18,25,32,39,46,13,20,27,34,41,8,15,22,29,36,43,10,17,24,31,38,45,12,19,26,33,40,47,14,21,28,35,42,9 -inter_matrix 16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31",
                   "720x576", 8, 69, 66},
        StreamCase{"mpeg2_closed_gop", "-c:v mpeg2video -g 6 -bf 2 -b:v 5M -flags +cgop -sc_threshold 1000000000", "720x576", 13, 70, 67},
        StreamCase{"mpeg2_1080i", "-c:v mpeg2video -g 6 -bf 2 -b:v 20M -flags +ildct+ilme -top 1", "1920x1080", 6, 70, 68},
        StreamCase{"mpeg2_720p", "-c:v mpeg2video -g 6 -bf 2 -b:v 8M", "1280x720", 6, 70, 68}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
