// The scaling engine against ffmpeg's scale filter on testsrc2 pictures: luma PSNR against
// lanczos with accurate rounding (raw yuv420p, one picture each, so the pairing is exact) at
// least the floor measured for the geometry, and no more than 1 dB below ffmpeg's bilinear on the
// same geometry. The interlaced case scales the top field, as ffmpeg's field=top does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filters/video_transform/engine/scaler_engine.h"

namespace {

#if defined(_WIN32)
bool FfmpegAvailable() { return false; }
#else
// Success is exit status 0 from the shell, with both output streams discarded. The Windows variant
// is fixed at false, so the comparison test is skipped there.
bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }
#endif

// The random tag is drawn once per process, so two runs sharing a directory get different paths.
// Within one process the same name gives the same path again.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  static const std::string tag = std::to_string(std::random_device{}());
  return std::string(dir ? dir : "/tmp") + "/vyx_scl_" + tag + "_" + name;
}

// A file that can't be opened yields an empty vector, which the callers' size checks turn into a
// failure.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A failed command is recorded without stopping the test, and whatever was written is still
// returned. The output path is reused by the next call, so the file has to be read and removed
// before returning.
std::vector<uint8_t> Ffmpeg(const std::string& arguments) {
  const std::string out = TempPath("out.raw");
  const std::string command = "ffmpeg -v error -y " + arguments + " -f rawvideo -pix_fmt yuv420p " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> result = ReadFile(out);
  std::remove(out.c_str());
  return result;
}

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::string Source(int32_t w, int32_t h) {
  return "-f lavfi -i testsrc2=size=" + Size(w, h) + ":rate=25 -frames:v 1";
}

// Both buffers need at least lumaBytes bytes; luma comes first in yuv420p, so the chroma behind it
// is ignored. Identical pictures give 99 instead of a division by zero. A difference of 1 in every
// sample gives 10 * log10(65025), about 48.1 dB.
double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t lumaBytes) {
  double sum = 0;
  for (size_t i = 0; i < lumaBytes; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * lumaBytes / sum);
}

// The engine's output (luma only is compared) for a yuv420p picture.
std::vector<uint8_t> Ours(KernelLevel level, const std::vector<uint8_t>& yuv, int32_t sw, int32_t sh,
                          int32_t dw, int32_t dh, bool interlaced) {
  std::vector<uint8_t> source = yuv;
  VideoProcKernels k(&VideoProcKernelsTableFor(level));
  ScalerEngine e(&k);
  PictureDesc d{};
  d.sourceWidth = sw;
  d.sourceHeight = sh;
  d.sourceStride = sw;
  d.sourceBufferHeight = sh;
  d.destinationWidth = dw;
  d.destinationHeight = dh;
  d.destinationStride = dw;
  d.sourceFormat = kFormatIyuv;
  d.destinationFormat = kFormatIyuv;
  d.fieldMode = interlaced ? 1 : 0;
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 3 / 2);
  // The plane pointers are derived from the format, stride and buffer height, so those fields must
  // be set first. They point into source, which has to stay alive until the rows are scaled.
  SetPicturePlanes(source.data(), &d);
  d.destination = out.data();
  EXPECT_EQ(BuildScalerChain(&e, &d), 1);
  ScaleRows(&e, sh, sh, 0);
  return out;
}

struct QualityCase {
  int32_t sw, sh, dw, dh;
  bool interlaced;
  double floor;  // dB, luma against lanczos, measured
};

TEST(ScalerQuality, LumaAgainstFfmpegLanczosAndBilinear) {
  if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg not installed";
  // The first case enlarges and the second halves both directions exactly. In the interlaced case
  // the top field already has 240 rows, so the height stays and the width alone shrinks.
  const QualityCase cases[] = {
      {720, 576, 1280, 720, false, 43.3}, {720, 576, 360, 288, false, 44.8},
      {720, 576, 352, 288, false, 43.5},  {1920, 1080, 720, 576, false, 50.1},
      {720, 480, 352, 240, true, 44.9},
  };
  for (const QualityCase& c : cases) {
    const std::vector<uint8_t> source = Ffmpeg(Source(c.sw, c.sh) + " -pix_fmt yuv420p");
    // Stops here on a short picture, since the engine would otherwise read past its end; 720x576
    // needs 622080 bytes.
    ASSERT_EQ(source.size(), static_cast<size_t>(c.sw) * c.sh * 3 / 2);
    // The field filter stands before scale in the chain, so ffmpeg scales 240 rows rather than the
    // full frame.
    const std::string field = c.interlaced ? "field=top," : "";
    auto scaled = [&](const char* flags) {
      return Ffmpeg(Source(c.sw, c.sh) + " -vf " + field + "scale=" + std::to_string(c.dw) + ":" +
                    std::to_string(c.dh) + ":flags=" + flags);
    };
    const auto lanczos = scaled("lanczos+accurate_rnd");
    const auto bilinear = scaled("bilinear");
    const size_t luma = static_cast<size_t>(c.dw) * c.dh;
    ASSERT_EQ(lanczos.size(), luma * 3 / 2);
    // The reference doesn't depend on the kernel level, so one value serves all three.
    const double reference = LumaPsnr(bilinear, lanczos, luma);
    for (KernelLevel level : {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse2}) {
      const double ours = LumaPsnr(Ours(level, source, c.sw, c.sh, c.dw, c.dh, c.interlaced), lanczos, luma);
      std::printf("%dx%d%s -> %dx%d level %d: ours %.2f dB, ffmpeg bilinear %.2f dB\n", c.sw, c.sh,
                  c.interlaced ? "i" : "", c.dw, c.dh, static_cast<int>(level), ours, reference);
      EXPECT_GE(ours, c.floor);
      EXPECT_GE(ours, reference - 1.0);
    }
  }
}

}  // namespace
