// The MPEG-1/2 decoder on the project's own MPEG-1/2 coder and its MPEG-2 variant: with the
// coder's inverse DCT in slot 0, every picture equals the coder's reconstruction byte for byte
// (frame and field DCT, P and B prediction, MPEG-1 and MPEG-2 dequantisation and mismatch
// control; the variant's median vector prediction, unary skips and MPEG-4 block codes).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode_driver.h"
#include "decoder/portable/stream_parser.h"
#include "encoder/kernels/block_kernels.h"
#include "encoder/kernels/block_quant_arithmetic.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

BlockKernels* g_coderKernels = nullptr;
DecoderKernelsTable g_swapped;

// Slot 0 transforms raster coefficients in place into the residual (the put/add slots saturate
// it); the coder's transform reads its coefficients by column and writes raster samples. The
// mask only lets a transform skip zero rows and columns, so the full transform ignores it.
// The coder reconstructs a block with nothing but a DC term (and the mismatch toggle of
// coefficient 63, set when the DC is even) without its transform, by the exact result: so does
// the wrapper, since the integer transform can round a sum a hair under one half upwards there.
// Other blocks with an even DC (coded coefficient 63, MPEG-1 intra DC) take the transform.
void CoderIdct(DecoderKernels*, int16_t* block, uint32_t) {
  bool dcOnly = true;
  for (int32_t i = 1; i < 63; ++i) dcOnly = dcOnly && block[i] == 0;
  dcOnly = dcOnly && block[63] == ((block[0] & 1) ? 0 : 1);
  if (dcOnly) {
    block_quant::FillDcOnly(block, block[0], true);
    return;
  }
  int16_t t[64];
  for (int32_t i = 0; i < 64; ++i) t[i] = block[(i % 8) * 8 + i / 8];
  g_coderKernels->table->InverseDct8x8(g_coderKernels, t);
  for (int32_t i = 0; i < 64; ++i) block[i] = t[i];
}

void SwapInCoderIdct(StreamParser* parser) {
  DecoderKernels* k = parser->decoder()->kernels;
  g_swapped = *k->table;
  g_swapped.InverseDct8x8 = CoderIdct;
  k->table = &g_swapped;
}

// The bytes of a plane that differ from the coder's, with the first one's place reported.
size_t Differing(const uint8_t* decoded, const uint8_t* recon, size_t n, int32_t width,
                 const char* plane, size_t picture) {
  size_t count = 0, first = n;
  for (size_t k = 0; k < n; ++k) {
    if (decoded[k] != recon[k] && count++ == 0) first = k;
  }
  if (count) {
    ADD_FAILURE() << plane << " of picture " << picture << ": " << count << " bytes differ, first at ("
                  << first % width << ", " << first / width << "): " << int(decoded[first]) << " for "
                  << int(recon[first]);
  }
  return count;
}

struct CoderCase {
  const char* name;
  int32_t format;
  int32_t anchorDistance;
  bool interlaced;  // progressive_sequence 0, field DCT in every other macroblock
  int32_t rateMode;
  bool ownVectors = false;  // vectors of their own in P and B pictures (see SetOwnVectors)
};

// A component that does not point out of the picture at its edges: the variant's references
// have no padding, so its coder keeps vectors inside.
int32_t Inward(int32_t v, int32_t position, int32_t last) {
  if (position == 0) return v < 0 ? -v : v;
  if (position == last) return v > 0 ? -v : v;
  return v;
}

// Vectors everywhere, the first row and the last column included, so that every neighbour
// rule of the median prediction has work; B macroblocks alternate forward and backward.
void SetOwnVectors(EncodeFrame* f, int32_t mbWidth, int32_t mbHeight, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    MacroblockRecord& r = f->macroblocks[k];
    if (r.flags & kMbIntra) continue;
    const int32_t x = k % mbWidth, y = k / mbWidth;
    const int32_t lastX = mbWidth - 1, lastY = mbHeight - 1;
    if (f->pictureType == 2 && (x + y) % 3 != 1) {
      r.flags |= kMbForward;
      r.forwardVector = PackVector(Inward((x % 5) - 2, x, lastX), Inward((y % 3) - 1, y, lastY));
    }
    if (f->pictureType == 3 && y % 3 == 0 && x >= 3 && x < 3 + mbWidth / 2) {
      // Runs of one mode and vector, which the coder may skip: a skipped B macroblock repeats
      // the vectors of the one before it.
      r.flags = (r.flags & ~(kMbForward | kMbBackward)) | (y % 2 ? kMbForward : kMbForward | kMbBackward);
      r.forwardVector = PackVector(2, Inward(1, y, lastY));
      r.backwardVector = PackVector(-2, Inward(-1, y, lastY));
    } else if (f->pictureType == 3 && (x + y) % 4 != 0) {
      r.flags = (r.flags & ~(kMbForward | kMbBackward)) | ((x + y) % 4 == 1 ? kMbForward | kMbBackward
                                                         : (y % 2 ? kMbForward : kMbBackward));
      r.forwardVector = PackVector(Inward(x % 3, x, lastX), Inward(-1, y, lastY));
      r.backwardVector = PackVector(Inward(-(x % 3), x, lastX), Inward(1, y, lastY));
    }
  }
}
class OwnMpegCoderStreams : public ::testing::TestWithParam<CoderCase> {};

TEST_P(OwnMpegCoderStreams, DecodeExactlyToTheCodersReconstruction) {
  const CoderCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const int32_t w = 352, h = 288, frames = 9;
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", w, h, frames, 25);
  ASSERT_EQ(source.size(), size_t(frames));
  DriverConfig config;
  config.format = c.format;
  config.width = w;
  config.height = h;
  config.gopLength = 6;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = 2500000;
  config.rateMode = c.rateMode;
  config.progressiveSequence = c.interlaced ? 0 : 1;
  config.fieldDct = c.interlaced;
  if (c.ownVectors) {
    config.adjustRecords = [&](EncodeFrame* f, int32_t, int32_t count) { SetOwnVectors(f, w / 16, h / 16, count); };
  }
  EncoderTestDriver coder(config);
  ASSERT_TRUE(coder.Encode(source));
  const std::vector<YuvPicture>& recon = coder.reconstruction();
  ASSERT_EQ(recon.size(), size_t(frames));
  ASSERT_TRUE(CreateBlockKernels(&g_coderKernels));
  DecodeOptions options;
  options.afterInit = SwapInCoderIdct;
  options.maxPiece = 4096;
  const DecodeRun run = DecodeStream(coder.stream(), options);
  delete g_coderKernels;
  g_coderKernels = nullptr;
  ASSERT_EQ(run.pictures.size(), recon.size());
  ASSERT_EQ(run.width, w);
  ASSERT_EQ(run.height, h);
  int32_t identical = 0;
  for (size_t i = 0; i < recon.size(); ++i) {
    const uint8_t* p = run.pictures[i].i420.data();
    const size_t differing = Differing(p, recon[i].y.data(), size_t(w) * h, w, "luma", i) +
                             Differing(p + w * h, recon[i].u.data(), size_t(w) * h / 4, w / 2, "Cb", i) +
                             Differing(p + w * h * 5 / 4, recon[i].v.data(), size_t(w) * h / 4, w / 2, "Cr", i);
    identical += differing == 0;
  }
  EXPECT_EQ(identical, int32_t(recon.size()));
  std::printf("%s: %d of %zu pictures identical, %zu bytes\n", c.name, identical, recon.size(),
              coder.stream().size());
  if (c.format != kFormatMpeg2Variant) return;
  // With the decoder's own inverse DCT the variant stays close to the coder's pictures.
  DecodeOptions own;
  own.maxPiece = 4096;
  const DecodeRun ownRun = DecodeStream(coder.stream(), own);
  ASSERT_EQ(ownRun.pictures.size(), recon.size());
  double worst = 1e9;
  for (size_t i = 0; i < recon.size(); ++i) {
    const std::vector<uint8_t> luma(ownRun.pictures[i].i420.begin(), ownRun.pictures[i].i420.begin() + size_t(w) * h);
    const double psnr = Psnr(luma, recon[i].y);
    if (psnr < worst) worst = psnr;
  }
  std::printf("%s: own inverse DCT, worst luma PSNR %.2f dB against the coder's pictures\n", c.name, worst);
  EXPECT_GE(worst, 63.0);  // measured 65.2-68.4 dB
}

INSTANTIATE_TEST_SUITE_P(
    Coder, OwnMpegCoderStreams,
    ::testing::Values(CoderCase{"mpeg2_m1", kFormatMpeg2, 1, false, 0},
                      CoderCase{"mpeg2_m3", kFormatMpeg2, 3, false, 0},
                      CoderCase{"mpeg2_m3_field_dct", kFormatMpeg2, 3, true, 0},
                      CoderCase{"mpeg2_m1_field_dct_fixed_q", kFormatMpeg2, 1, true, -5},
                      CoderCase{"mpeg1_m1", kFormatMpeg1, 1, false, 0},
                      CoderCase{"mpeg1_m3", kFormatMpeg1, 3, false, 0},
                      CoderCase{"variant_m1", kFormatMpeg2Variant, 1, false, 0},
                      CoderCase{"variant_m3", kFormatMpeg2Variant, 3, false, 0},
                      CoderCase{"variant_m3_vectors", kFormatMpeg2Variant, 3, false, 0, true},
                      CoderCase{"variant_m1_vectors_fixed_q", kFormatMpeg2Variant, 1, false, -4, true},
                      CoderCase{"variant_m3_field_dct", kFormatMpeg2Variant, 3, true, 0, true}),
    [](const ::testing::TestParamInfo<CoderCase>& info) { return std::string(info.param.name); });

}  // namespace
