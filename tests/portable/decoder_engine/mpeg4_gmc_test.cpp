// S-VOPs (global motion compensation): the warp's maps on cases whose result is known exactly,
// and libxvid's GMC streams (made through ffmpeg at test time) against ffmpeg's decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"
#include "decoder/portable/mpeg4_gmc.h"

namespace {

int64_t MapLuma(const Mpeg4GmcWarp& w, int32_t k, int64_t i, int64_t j) {
  return (w.lumaOffset[k] + w.lumaDelta[k][0] * i + w.lumaDelta[k][1] * j) >> w.lumaShift;
}
int64_t MapChroma(const Mpeg4GmcWarp& w, int32_t k, int64_t i, int64_t j) {
  return (w.chromaOffset[k] + w.chromaDelta[k][0] * i + w.chromaDelta[k][1] * j) >> w.chromaShift;
}

struct WarpCase {
  const char* name;
  int32_t points, accuracy, width, height;
  int32_t du[3], dv[3];
  // The expected maps in 1/s units, floored: F = fx0 + fxi i + fxj j (G likewise), luma and
  // chroma; the origins of the maps of two and three points include their half for rounding.
  double fx0, fxi, fxj, gy0, gyi, gyj;
  double cfx0, cgy0;  // chroma origins (chroma slopes equal luma's)
};

class GmcWarpMaps : public ::testing::TestWithParam<WarpCase> {};

TEST_P(GmcWarpMaps, MapEverySampleAsTheWarpingPointsSay) {
  const WarpCase& c = GetParam();
  const Mpeg4GmcWarp w = SetUpGmcWarp(c.points, c.accuracy, c.du, c.dv, c.width, c.height);
  EXPECT_EQ(w.accuracyBits, c.accuracy + 1);
  for (int64_t j = 0; j < c.height; j += 7) {
    for (int64_t i = 0; i < c.width; i += 5) {
      EXPECT_EQ(MapLuma(w, 0, i, j), int64_t(std::floor(c.fx0 + c.fxi * i + c.fxj * j))) << i << "," << j;
      EXPECT_EQ(MapLuma(w, 1, i, j), int64_t(std::floor(c.gy0 + c.gyi * i + c.gyj * j))) << i << "," << j;
      if (i < c.width / 2 && j < c.height / 2) {
        EXPECT_EQ(MapChroma(w, 0, i, j), int64_t(std::floor(c.cfx0 + c.fxi * i + c.fxj * j))) << i << "," << j;
        EXPECT_EQ(MapChroma(w, 1, i, j), int64_t(std::floor(c.cgy0 + c.gyi * i + c.gyj * j))) << i << "," << j;
      }
    }
  }
}

// Sizes of powers of two make the virtual points the corners themselves, so the maps are exact.
INSTANTIATE_TEST_SUITE_P(
    Cases, GmcWarpMaps,
    ::testing::Values(
        // No points: the identity, s = 2.
        WarpCase{"none", 0, 0, 64, 32, {}, {}, 0, 2, 0, 0, 0, 2, 0, 0},
        // One point at 1/16 accuracy: (3, -5) half samples move every sample by (24, -40)/16;
        // chroma halves them, odd results rounding to the odd value.
        WarpCase{"translation", 1, 3, 64, 32, {3}, {-5}, 24, 16, 0, -40, 0, 16, 12, -20},
        WarpCase{"translation_odd_chroma", 1, 0, 64, 32, {3}, {-5}, 3, 2, 0, -5, 0, 2, 1, -3},
        // Two points whose second adds nothing: the same translation.
        WarpCase{"two_points_translation", 2, 3, 64, 32, {3, 0}, {-5, 0}, 24.5, 16, 0, -39.5, 0, 16, 12.5, -19.5},
        // Two points, the right corner moved by W half samples: a zoom by 1.5 about the origin.
        WarpCase{"two_points_zoom", 2, 1, 64, 32, {0, 64}, {0, 0}, 0.5, 6, 0, 0.5, 0, 6, 1, 1},
        // Two points, the right corner moved down: rotation-like shear of both axes.
        WarpCase{"two_points_rotation", 2, 3, 64, 32, {0, 0}, {0, 32}, 0.5, 16, -4, 0.5, 4, 16, -0.5, 1.5},
        // Three points: the bottom corner moved right and down (an affine map with a shear).
        WarpCase{"three_points_affine", 3, 2, 64, 32, {2, 0, 16}, {0, 0, 32}, 8.5, 8, 2, 0.5, 0, 12, 5, 1.5},
        // Three points, a larger picture at quarter-sample accuracy.
        WarpCase{"three_points_scale", 3, 1, 256, 128, {0, 128, 0}, {0, 0, -64}, 0.5, 5, 0, 0.5, 0, 3, 0.75, 0.25}),
    [](const ::testing::TestParamInfo<WarpCase>& info) { return std::string(info.param.name); });

// A block predicted through a pure translation of whole samples is the reference block; one of
// half a sample is the rounded average of its two neighbours, both rounding types.
TEST(GmcPrediction, TranslationsGiveTheReferenceSamplesAndTheirAverages) {
  std::vector<uint8_t> plane(64 * 32);
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = uint8_t((k * 37 + k / 64 * 11) & 255);
  const GmcPlane p{plane.data(), 64, 64, 32, 1};
  for (const int32_t rounding : {0, 1}) {
    const int32_t du[3] = {6, 0, 0}, dv[3] = {-4, 0, 0};  // (3, -2) samples
    const Mpeg4GmcWarp whole = SetUpGmcWarp(3, 2, du, dv, 64, 32);
    uint8_t out[16 * 16];
    PredictGmcBlock(whole, false, p, 16, 8, 16, rounding, out, 16);
    for (int32_t r = 0; r < 16; ++r)
      for (int32_t c = 0; c < 16; ++c)
        ASSERT_EQ(out[r * 16 + c], plane[(8 + r - 2) * 64 + 16 + c + 3]) << r << "," << c;
    const int32_t hu[3] = {1, 0, 0}, hv[3] = {0, 0, 0};  // half a sample right
    const Mpeg4GmcWarp half = SetUpGmcWarp(1, 3, hu, hv, 64, 32);
    PredictGmcBlock(half, false, p, 16, 8, 16, rounding, out, 16);
    for (int32_t r = 0; r < 16; ++r) {
      for (int32_t c = 0; c < 16; ++c) {
        const int32_t a = plane[(8 + r) * 64 + 16 + c], b = plane[(8 + r) * 64 + 17 + c];
        ASSERT_EQ(out[r * 16 + c], (a + b + 1 - rounding) >> 1) << r << "," << c;
      }
    }
  }
}

// Past the picture's edges the warp reads the edge samples.
TEST(GmcPrediction, SamplesBeyondThePictureRepeatItsEdges) {
  std::vector<uint8_t> plane(32 * 32);
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = uint8_t(k * 7);
  const GmcPlane p{plane.data(), 32, 32, 32, 1};
  const int32_t du[3] = {-200, 0, 0}, dv[3] = {300, 0, 0};  // far left and below
  const Mpeg4GmcWarp w = SetUpGmcWarp(1, 0, du, dv, 32, 32);
  uint8_t out[8 * 8];
  PredictGmcBlock(w, false, p, 0, 0, 8, 0, out, 8);
  for (const uint8_t v : out) EXPECT_EQ(v, plane[31 * 32]);
}

// The vector a GMC macroblock stands for: the mean displacement, rounded, in the f_code range.
TEST(GmcVector, AveragesTheDisplacementAndClampsToTheRange) {
  const int32_t du[3] = {5, 0, 0}, dv[3] = {-3, 0, 0};
  int32_t x, y;
  ClampGmcVector(SetUpGmcWarp(1, 2, du, dv, 64, 32), 1, 1, 0, 1, &x, &y);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, -3);
  ClampGmcVector(SetUpGmcWarp(1, 2, du, dv, 64, 32), 1, 1, 1, 1, &x, &y);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, -6);
  const int32_t far[3] = {100, 0, 0}, up[3] = {-100, 0, 0};
  ClampGmcVector(SetUpGmcWarp(1, 0, far, up, 64, 32), 0, 0, 0, 1, &x, &y);
  EXPECT_EQ(x, 31);
  EXPECT_EQ(y, -32);
  // A zoom by 1.5 about the origin: macroblock (1, 0) moves by half its mean position (23.5,
  // 7.5): 23.5 and 7.5 half samples, rounded away from zero.
  const int32_t zu[3] = {0, 64, 0}, zv[3] = {0, 0, 0};
  ClampGmcVector(SetUpGmcWarp(2, 3, zu, zv, 64, 32), 1, 0, 0, 2, &x, &y);
  EXPECT_EQ(x, 24);
  EXPECT_EQ(y, 8);
}

// --- libxvid streams -------------------------------------------------------------------------

std::string Temp(const std::string& name) { return ::testing::TempDir() + "/" + name; }

// What a test needs of an elementary stream's headers: the VOL's GMC fields and, per VOP in
// coding order, its type and vop_coded.
struct StreamSummary {
  int32_t spriteEnable = -1, points = -1, accuracy = -1;
  std::vector<std::pair<int32_t, int32_t>> vops;  // (coding type 1-4, coded)
};

struct Bits {
  const std::vector<uint8_t>& b;
  size_t p;
  uint32_t Read(int32_t n) {
    uint32_t v = 0;
    for (int32_t k = 0; k < n; ++k, ++p)
      v = v << 1 | ((p >> 3) < b.size() ? (b[p >> 3] >> (7 - (p & 7))) & 1 : 0);
    return v;
  }
};

StreamSummary Summarise(const std::vector<uint8_t>& s) {
  StreamSummary out;
  int32_t timeBits = 1;
  for (size_t k = 0; k + 4 < s.size(); ++k) {
    if (s[k] != 0 || s[k + 1] != 0 || s[k + 2] != 1) continue;
    const uint8_t code = s[k + 3];
    Bits r{s, (k + 4) * 8};
    if (code >= 0x20 && code <= 0x2F) {
      r.Read(9);
      int32_t verid = 1;
      if (r.Read(1)) {
        verid = int32_t(r.Read(4));
        r.Read(3);
      }
      if (r.Read(4) == 15) r.Read(16);
      if (r.Read(1)) {
        r.Read(3);
        if (r.Read(1)) r.Read(79);
      }
      r.Read(3);  // shape (rectangular), marker
      const uint32_t resolution = r.Read(16);
      timeBits = 1;
      while (timeBits < 16 && ((resolution - 1) >> timeBits) != 0) ++timeBits;
      r.Read(1);
      if (r.Read(1)) r.Read(timeBits);
      r.Read(1 + 13 + 1 + 13 + 1 + 1 + 1);
      out.spriteEnable = int32_t(r.Read(verid == 1 ? 1 : 2));
      if (out.spriteEnable == 2) {
        out.points = int32_t(r.Read(6));
        out.accuracy = int32_t(r.Read(2));
      }
    } else if (code == 0xB6) {
      const int32_t type = int32_t(r.Read(2)) + 1;
      while (r.Read(1)) {
      }
      r.Read(1 + timeBits + 1);
      out.vops.push_back({type, int32_t(r.Read(1))});
    }
  }
  return out;
}

struct XvidCase {
  const char* name;
  const char* filter;  // the motion of the source
  const char* encode;
  double floorLuma, floorMean, floorChroma;
};

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

class XvidGmcStreams : public ::testing::TestWithParam<XvidCase> {};

// ffmpeg shows no picture for a not-coded VOP; the decoder shows the forward reference again
// (the picture shown just before it). Pairs skip those repeats.
TEST_P(XvidGmcStreams, DecodeToFfmpegsPictures) {
  const XvidCase& c = GetParam();
  const std::string path = Temp(std::string(c.name) + ".m4v");
  const std::string make = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=704x576:rate=25 -vf \"") +
                           c.filter + "\" -frames:v 24 -c:v libxvid -gmc 1 " + c.encode + " -f m4v " + path;
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::vector<uint8_t> stream = ReadFileBytes(path);
  const StreamSummary summary = Summarise(stream);
  ASSERT_EQ(summary.spriteEnable, 2);
  EXPECT_EQ(summary.points, 3);
  int32_t sVops = 0, notCoded = 0;
  for (const auto& v : summary.vops) {
    sVops += v.first == 4 && v.second;
    notCoded += !v.second;
  }
  ASSERT_GE(sVops, 4);
  const std::vector<uint8_t> reference = FfmpegDecode(c.name, stream, "-idct int -f m4v");
  DecodeOptions options;
  options.codecKind = 3;
  options.featureWord = 0;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_TRUE(run.haveFormat);
  const size_t lumaBytes = size_t(run.width) * run.height, frameBytes = lumaBytes * 3 / 2;
  ASSERT_EQ(run.format.width, 352);
  const size_t expected = reference.size() / frameBytes;
  ASSERT_EQ(run.pictures.size(), expected + size_t(notCoded));
  double worst = 99, sum = 0, worstChroma = 99;
  size_t j = 0, repeats = 0;
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    const std::vector<uint8_t>& ours = run.pictures[i].i420;
    if (i > 0 && ours == run.pictures[i - 1].i420 && repeats < size_t(notCoded) &&
        (j == expected || Psnr(ours.data(), reference.data() + j * frameBytes, lumaBytes) < 40)) {
      ++repeats;
      continue;
    }
    ASSERT_LT(j, expected);
    const uint8_t* r = reference.data() + j * frameBytes;
    const double y = Psnr(ours.data(), r, lumaBytes);
    const double uv = Psnr(ours.data() + lumaBytes, r + lumaBytes, lumaBytes / 2);
    if (std::getenv("VYX_PSNR_EACH")) std::printf("  %zu %.2f %.2f\n", j, y, uv);
    worst = std::min(worst, y);
    worstChroma = std::min(worstChroma, uv);
    sum += y;
    ++j;
  }
  EXPECT_EQ(j, expected);
  EXPECT_EQ(repeats, size_t(notCoded));
  const double mean = sum / double(std::max<size_t>(j, 1));
  std::printf("%s: %zu S-VOPs, %d not coded, %zu pictures, worst luma %.2f dB, mean %.2f dB, worst chroma %.2f dB\n",
              c.name, size_t(sVops), notCoded, j, worst, mean, worstChroma);
  EXPECT_GE(worst, c.floorLuma);
  EXPECT_GE(mean, c.floorMean);
  EXPECT_GE(worstChroma, c.floorChroma);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, XvidGmcStreams,
    ::testing::Values(
        XvidCase{"xvid_gmc_rotate_ibbp", "rotate=a=t*0.2,scale=352:288", "-bf 2 -b:v 800k", 65.5, 69.5, 63.5},
        XvidCase{"xvid_gmc_zoom_ip", "zoompan=z=1+0.02*on:d=1:s=352x288:fps=25", "-bf 0 -b:v 800k", 65, 68.5, 61.5},
        XvidCase{"xvid_gmc_zoom_qpel", "zoompan=z=1+0.02*on:d=1:s=352x288:fps=25", "-bf 2 -flags +qpel -b:v 800k", 65.5, 68, 65.5}),
    [](const ::testing::TestParamInfo<XvidCase>& info) { return std::string(info.param.name); });

}  // namespace
