// ffmpeg as the peer of NoiseReducer on testsrc2 pictures: without stages NV12 becomes ffmpeg's
// yuv420p and packed luma ffmpeg's gray; the inversion stage equals lutyuv's 255 - val inside
// each region and the input outside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "filters/noise_reduction/engine/noise_reducer.h"

namespace {

// ffmpeg cannot be started from a program under Wine.
#if defined(_WIN32)
bool FfmpegAvailable() { return false; }
#else
bool FfmpegAvailable() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }
#endif

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  static const std::string tag = std::to_string(std::random_device{}());
  return std::string(dir ? dir : "/tmp") + "/vyx_nr_" + tag + "_" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Ffmpeg(const std::string& arguments) {
  const std::string out = TempPath("out.raw");
  const std::string command = "ffmpeg -v error -y " + arguments + " -f rawvideo " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> result = ReadFile(out);
  std::remove(out.c_str());
  return result;
}

constexpr int kWidth = 720, kHeight = 576;
// Kind 4 at strength 80 on 12 pictures of testsrc2 with noise=alls=15:allf=t: measured gains
// of 6.48 dB (integer SSE) and 6.03 dB (SSE2).
constexpr double kKind4GainFloor = 5.8;
// Kind 5 at strength 80, the same clip: measured gains of 5.91 dB at both levels.
constexpr double kKind5GainFloor = 5.7;
// Its second picture alone: measured 35.45 dB at both levels (33.96 dB when it searched pictures
// never written).
constexpr double kKind5SecondPictureFloor = 35.2;

std::vector<uint8_t> TestPicture(const std::string& pixelFormat, const std::string& chain = "") {
  return Ffmpeg("-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 1 " +
                (chain.empty() ? std::string() : "-vf " + chain + " ") + "-pix_fmt " + pixelFormat);
}

std::vector<uint8_t> RunEngine(const std::vector<uint8_t>& input, NoiseInputLayout layout,
                         const NoiseReductionSettings& settings, uint32_t features) {
  auto engine = CreateNoiseReducer(features);
  EXPECT_TRUE(engine->AllocateBuffers(kWidth, kHeight));
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2, 0xEE);
  // Chroma swap for the NV12 and packed layouts (plane 1 is V): U first, I420 order.
  const NoiseReductionFrame frame = {kWidth, kHeight, kWidth, kWidth, layout, NoiseFieldMode::Progressive,
                                     layout == NoiseInputLayout::Planar ? 0 : 1, input.data(), out.data()};
  engine->ReduceNoiseFrame(frame, settings);
  return out;
}

class FfmpegPeer : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    if (!FfmpegAvailable()) GTEST_SKIP() << "ffmpeg not installed";
  }
};

TEST_P(FfmpegPeer, Nv12WithoutStagesEqualsYuv420p) {
  const std::vector<uint8_t> nv12 = TestPicture("nv12");
  const std::vector<uint8_t> i420 = TestPicture("yuv420p");
  ASSERT_EQ(nv12.size(), i420.size());
  EXPECT_EQ(RunEngine(nv12, NoiseInputLayout::Nv12, NoiseReductionSettings{}, GetParam()), i420);
}

// The packed picture itself through ffmpeg to gray, both ends in TV range (ffmpeg's gray is
// full range otherwise): its luma bytes as they stand.
TEST_P(FfmpegPeer, PackedLumaEqualsGray) {
  for (auto [format, layout] : {std::pair{"uyvy422", NoiseInputLayout::Uyvy}, {"yuyv422", NoiseInputLayout::Yuy2}}) {
    const std::vector<uint8_t> packed = TestPicture(format);
    const std::string in = TempPath("packed.raw");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(packed.data()), packed.size());
    const std::vector<uint8_t> gray =
        Ffmpeg("-f rawvideo -pix_fmt " + std::string(format) + " -s 720x576 -i " + in +
               " -vf scale=in_range=tv:out_range=tv -pix_fmt gray");
    std::remove(in.c_str());
    ASSERT_EQ(gray.size(), size_t(kWidth) * kHeight);
    const std::vector<uint8_t> out = RunEngine(packed, layout, NoiseReductionSettings{}, GetParam());
    EXPECT_TRUE(std::equal(gray.begin(), gray.end(), out.begin())) << format;
  }
}

TEST_P(FfmpegPeer, InversionEqualsLutyuvInsideEveryRegion) {
  const std::vector<uint8_t> in = TestPicture("yuv420p");
  const std::vector<uint8_t> inverted = TestPicture("yuv420p", "lutyuv=y=255-val:u=255-val:v=255-val");
  for (uint32_t region = 1; region <= 5; ++region) {
    NoiseReductionSettings settings = {};
    settings.stageCount = 1;
    settings.filterRegion = region;
    settings.pairs[0] = {6, 0};
    const std::vector<uint8_t> out = RunEngine(in, NoiseInputLayout::Planar, settings, GetParam());
    int x0 = 0, x1 = kWidth, y0 = 0, y1 = kHeight;
    if (region == 2) x1 = 352;
    if (region == 3) x0 = 352;
    if (region == 4) y1 = kHeight / 2;
    if (region == 5) y0 = kHeight / 2;
    for (int r = 0; r < kHeight; ++r)
      for (int x = 0; x < kWidth; ++x) {
        const size_t at = size_t(r) * kWidth + x;
        const bool inside = x >= x0 && x < x1 && r >= y0 && r < y1;
        ASSERT_EQ(out[at], inside ? inverted[at] : in[at]) << "region " << region << " " << x << "," << r;
      }
  }
}

double LumaPsnr(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * kWidth * kHeight / sum);
}

// The mean luma PSNR of the engine's output pictures against the clean pictures, frame i of the
// output paired with frame i of the clean clip.
double MeanPsnrAfter(const std::vector<uint8_t>& input, const std::vector<uint8_t>& clean, uint32_t kind,
                     uint32_t strength, uint32_t features, double* inputPsnr) {
  const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
  const int frames = int(input.size() / frameBytes);
  auto engine = CreateNoiseReducer(features);
  EXPECT_TRUE(engine->AllocateBuffers(kWidth, kHeight));
  NoiseReductionSettings settings = {};
  settings.stageCount = 1;
  settings.filterRegion = 1;
  settings.pairs[0] = {kind, strength};
  std::vector<uint8_t> out(frameBytes);
  double after = 0, before = 0;
  for (int f = 0; f < frames; ++f) {
    const NoiseReductionFrame frame = {kWidth, kHeight, kWidth, kWidth, NoiseInputLayout::Planar,
                                       NoiseFieldMode::Progressive, 0, input.data() + f * frameBytes, out.data()};
    engine->ReduceNoiseFrame(frame, settings);
    after += LumaPsnr(out.data(), clean.data() + f * frameBytes);
    before += LumaPsnr(input.data() + f * frameBytes, clean.data() + f * frameBytes);
  }
  *inputPsnr = before / frames;
  return after / frames;
}

TEST_P(FfmpegPeer, TemporalFilterImprovesNoisyPictures) {
  const std::string source = "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 12 ";
  const std::vector<uint8_t> clean = Ffmpeg(source + "-pix_fmt yuv420p");
  const std::vector<uint8_t> noisy = Ffmpeg(source + "-vf noise=alls=15:allf=t -pix_fmt yuv420p");
  ASSERT_EQ(clean.size(), noisy.size());
  double before = 0;
  const double after = MeanPsnrAfter(noisy, clean, 4, 80, GetParam(), &before);
  std::printf("kind 4 strength 80: luma PSNR %.2f dB before, %.2f dB after\n", before, after);
  EXPECT_GE(after - before, kKind4GainFloor);
}

TEST_P(FfmpegPeer, MotionCompensatedFilterImprovesNoisyPictures) {
  const std::string source = "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 12 ";
  const std::vector<uint8_t> clean = Ffmpeg(source + "-pix_fmt yuv420p");
  const std::vector<uint8_t> noisy = Ffmpeg(source + "-vf noise=alls=15:allf=t -pix_fmt yuv420p");
  ASSERT_EQ(clean.size(), noisy.size());
  double before = 0;
  const double after = MeanPsnrAfter(noisy, clean, 5, 80, GetParam(), &before);
  std::printf("kind 5 strength 80: luma PSNR %.2f dB before, %.2f dB after\n", before, after);
  EXPECT_GE(after - before, kKind5GainFloor);
}

// The first picture that searches (the second of the stream) has no decimation of an earlier
// picture to search; it searches the first picture's instead of pictures never written.
TEST_P(FfmpegPeer, MotionCompensatedSecondPictureSearchesTheFirst) {
  const std::string source = "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 2 ";
  const std::vector<uint8_t> clean = Ffmpeg(source + "-pix_fmt yuv420p");
  const std::vector<uint8_t> noisy = Ffmpeg(source + "-vf noise=alls=15:allf=t -pix_fmt yuv420p");
  const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
  ASSERT_EQ(clean.size(), 2 * frameBytes);
  auto engine = CreateNoiseReducer(GetParam());
  ASSERT_TRUE(engine->AllocateBuffers(kWidth, kHeight));
  const NoiseReductionSettings settings = {0, 1, 1, {{5, 80}, {0, 0}, {0, 0}, {0, 0}}};
  std::vector<uint8_t> out(frameBytes);
  for (int f = 0; f < 2; ++f) {
    const NoiseReductionFrame frame = {kWidth, kHeight, kWidth, kWidth, NoiseInputLayout::Planar,
                                       NoiseFieldMode::Progressive, 0, noisy.data() + f * frameBytes, out.data()};
    engine->ReduceNoiseFrame(frame, settings);
  }
  const double psnr = LumaPsnr(out.data(), clean.data() + frameBytes);
  std::printf("kind 5, second picture: %.2f dB (input %.2f dB)\n", psnr,
              LumaPsnr(noisy.data() + frameBytes, clean.data() + frameBytes));
  EXPECT_GE(psnr, kKind5SecondPictureFloor);
}

TEST_P(FfmpegPeer, MotionCompensatedFilterKeepsACleanStaticClip) {
  const std::vector<uint8_t> clean = Ffmpeg("-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 1 "
                                            "-vf loop=loop=7:size=1 -pix_fmt yuv420p");
  double before = 0;
  const double after = MeanPsnrAfter(clean, clean, 5, 80, GetParam(), &before);
  std::printf("kind 5 on a clean static clip: %.2f dB\n", after);
  EXPECT_GE(after, 40.0);
}

TEST_P(FfmpegPeer, TemporalFilterKeepsACleanStaticClip) {
  const std::vector<uint8_t> clean = Ffmpeg("-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 1 "
                                            "-vf loop=loop=7:size=1 -pix_fmt yuv420p");
  double before = 0;
  const double after = MeanPsnrAfter(clean, clean, 4, 80, GetParam(), &before);
  std::printf("kind 4 on a clean static clip: %.2f dB\n", after);
  EXPECT_GE(after, 40.0);
}

INSTANTIATE_TEST_SUITE_P(Levels, FfmpegPeer, ::testing::Values(0x0Fu, 0x1Fu));

}  // namespace
