// The MPEG-4 part 2 decoder on the project's own MPEG-4 coder: every picture equals the coder's
// reconstruction when the decoder uses the coder's inverse DCT, and is close to it with its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"
#include "decoder/portable/stream_parser.h"
#include "encoder/kernels/block_kernels.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// The kernel member is a plain function with no room for a context, so CoderIdct finds the coder's
// kernels here. It must be set before a swapped decode starts and stay valid until that decode
// ends.
BlockKernels* g_coderKernels = nullptr;
// Static because the decoder's kernels keep pointing at it after the hook has returned.
DecoderKernelsTable g_swapped;

// The coder's transform reads its coefficients by column (transposed) and writes raster samples.
void CoderIdct(DecoderKernels*, int16_t* block, uint32_t) {
  int16_t t[64];
  // Entry 10 (row 1, column 2) takes block[17] (row 2, column 1). The copy goes to a second array
  // because transposing in place with this loop would overwrite entries that are still to be read.
  for (int32_t i = 0; i < 64; ++i) t[i] = block[(i % 8) * 8 + i / 8];
  g_coderKernels->table->InverseDct8x8(g_coderKernels, t);
  for (int32_t i = 0; i < 64; ++i) block[i] = t[i];
}

// Runs as the afterInit hook, before any picture is decoded. The whole table is copied first, so
// every member but the inverse DCT stays as the decoder chose it, and the original table is left
// unchanged.
void SwapInCoderIdct(StreamParser* parser) {
  DecoderKernels* k = parser->decoder()->kernels;
  g_swapped = *k->table;
  g_swapped.InverseDct8x8 = CoderIdct;
  k->table = &g_swapped;
}

// The sum adds whole squares, so it is exactly 0 only when all samples agree; 99 then stands in
// for an infinite ratio. A single luma sample off by 1 in 352x288 gives about 98.2 dB, still below
// that value.
double PlanePsnr(const uint8_t* a, const uint8_t* b, size_t n, bool* same) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
  *same = sse == 0;
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

struct CoderCase {
  const char* name;
  int32_t anchorDistance;
  int32_t gopLength;
  // The rate control's activity weight: with it the quantiser changes from macroblock to
  // macroblock, and AC prediction rescales its neighbours' levels.
  float rateFactor = 0;
};
class OwnCoderStreams : public ::testing::TestWithParam<CoderCase> {};

TEST_P(OwnCoderStreams, DecodeToTheCodersReconstruction) {
  const CoderCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t w = 352, h = 288, frames = 10;
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", w, h, frames, 25);
  DriverConfig config;
  config.format = kFormatMpeg4;
  config.width = w;
  config.height = h;
  config.gopLength = c.gopLength;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = 2000000;
  config.rateFactor = c.rateFactor;
  EncoderTestDriver coder(config);
  ASSERT_TRUE(coder.Encode(source));
  const std::vector<YuvPicture>& recon = coder.reconstruction();
  ASSERT_EQ(recon.size(), size_t(frames));
  ASSERT_TRUE(CreateBlockKernels(&g_coderKernels));
  // The first pass keeps the decoder's own inverse DCT and the second swaps in the coder's, so a
  // failure in the second alone points away from rounding in the transform.
  for (int32_t swap = 0; swap < 2; ++swap) {
    DecodeOptions options;
    options.codecKind = 3;
    if (swap) options.afterInit = SwapInCoderIdct;
    if (std::getenv("VYX_KEEP")) {
      FILE* f = std::fopen((::testing::TempDir() + "/own_" + c.name + ".m4v").c_str(), "wb");
      std::fwrite(coder.stream().data(), 1, coder.stream().size(), f);
      std::fclose(f);
    }
    const DecodeRun run = DecodeStream(coder.stream(), options);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(run.pictures.size(), recon.size());
    double worst = 99;
    int32_t identical = 0;
    for (size_t i = 0; i < recon.size(); ++i) {
      const uint8_t* p = run.pictures[i].i420.data();
      bool sy, su, sv;
      const double y = PlanePsnr(p, recon[i].y.data(), size_t(w) * h, &sy);
      const double u = PlanePsnr(p + w * h, recon[i].u.data(), size_t(w) * h / 4, &su);
      // The planes lie back to back: for 352x288, U starts at 101376 and V at 126720.
      const double v = PlanePsnr(p + w * h * 5 / 4, recon[i].v.data(), size_t(w) * h / 4, &sv);
      worst = std::min({worst, y, u, v});
      identical += sy && su && sv;
    }
    std::printf("%s, %s inverse DCT: worst %.2f dB, %d of %zu identical\n", c.name,
                swap ? "the coder's" : "its own", worst, identical, recon.size());
    if (swap) {
      EXPECT_EQ(identical, int32_t(recon.size()));
    } else {
      // 50 dB allows a mean squared error of about 0.65 in the worst plane of any picture.
      EXPECT_GE(worst, 50.0);
    }
  }
  delete g_coderKernels;
  g_coderKernels = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Coder, OwnCoderStreams,
                         ::testing::Values(CoderCase{"m1", 1, 12}, CoderCase{"m3", 3, 12},
                                           CoderCase{"m1_activity", 1, 12, 1.0f},
                                           CoderCase{"intra_activity", 1, 1, 1.0f}),
                         [](const ::testing::TestParamInfo<CoderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
