// Encodes a 720x576 25 Hz pan clip made by ffmpeg as H.264 through the engine (N = 50, M = 1 and
// 3, 4 Mbit/s) and through x264 (one thread, --tune psnr, presets veryfast and ultrafast, the
// same keyint, B count, bit rate and input) in one run, and prints frames per second and luma
// PSNR of each, every stream decoded by ffmpeg and paired picture by picture with the source.
// Goal: at least as fast as veryfast within 1.5 dB of its PSNR, and no lower PSNR than
// ultrafast; both ratios are printed.
//
//   bench_h264_encode [frames] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_core/analysed_encode.h"
#include "tests/portable/encoder_core/paired_psnr.h"

namespace {

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 576;
constexpr int32_t kBitRate = 4000000;
constexpr int32_t kGop = 50;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Result {
  double seconds = 1e30;
  PairedPsnr psnr;
  size_t bytes = 0;
};

PairedPsnr DecodedPsnr(const std::string& path, const std::vector<YuvPicture>& source) {
  std::string errors;
  return MeasurePairedPsnr(DecodePictures(path, kWidth, kHeight, &errors, "-threads 1 -f h264"), source);
}

Result RunEngine(int32_t m, const std::vector<RawFrame>& frames, const std::vector<YuvPicture>& source,
                 int32_t repeats) {
  DriverConfig c;
  c.format = kFormatH264;
  c.width = kWidth;
  c.height = kHeight;
  c.frameRateIndex = 6;
  c.gopLength = kGop;
  c.anchorDistance = m;
  c.bitRate = kBitRate;
  EncoderParams p = MakeDriverParams(c, nullptr);
  SetMotionEffort(&p, kEffortDefault);
  Result r;
  std::vector<uint8_t> stream;
  for (int32_t i = 0; i < repeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    stream = EncodePlain(p, frames, kFourCcI420);
    r.seconds = std::min(r.seconds, Seconds(std::chrono::steady_clock::now() - start));
  }
  if (stream.empty()) return Result{};
  const std::string path = TempPath("bench_engine.264");
  WriteFile(path, stream);
  r.bytes = stream.size();
  r.psnr = DecodedPsnr(path, source);
  std::remove(path.c_str());
  return r;
}

Result RunX264(const char* preset, int32_t m, const std::string& source, const std::vector<YuvPicture>& pictures,
               int32_t repeats) {
  Result r;
  const std::string path = TempPath("bench_x264.264");
  for (int32_t i = 0; i < repeats; ++i) {
    std::string log;
    const auto start = std::chrono::steady_clock::now();
    const int status = RunCommand(std::string("x264 --quiet --threads 1 --tune psnr --preset ") + preset +
                                      " --keyint " + std::to_string(kGop) + " --min-keyint " + std::to_string(kGop) +
                                      " --bframes " + std::to_string(m - 1) + " --bitrate " +
                                      std::to_string(kBitRate / 1000) + " --input-res " + std::to_string(kWidth) +
                                      "x" + std::to_string(kHeight) + " --fps 25 -o " + path + " " + source,
                                  &log);
    if (status != 0) {
      std::fprintf(stderr, "x264 failed: %s\n", log.c_str());
      return Result{};
    }
    r.seconds = std::min(r.seconds, Seconds(std::chrono::steady_clock::now() - start));
  }
  r.bytes = ReadFile(path).size();
  r.psnr = DecodedPsnr(path, pictures);
  std::remove(path.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t count = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 100;
  const int32_t repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 2;
  if (!HaveFfmpeg() || std::system("x264 --version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "ffmpeg and x264 must be installed\n");
    return 1;
  }
  const std::string source = TempPath("bench_h264_source.yuv");
  if (RunCommand("ffmpeg -nostdin -v error -y -filter_complex \"" + FfmpegPanGraph(kWidth, kHeight, count, 2, 1, 20) +
                     "\" -frames:v " + std::to_string(count) + " -pix_fmt yuv420p -f rawvideo " + source,
                 nullptr) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the pan clip\n");
    return 1;
  }
  const std::vector<uint8_t> raw = ReadFile(source);
  const std::vector<YuvPicture> pictures = SplitYuv420Pictures(raw, kWidth, kHeight);
  std::vector<RawFrame> frames;
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  for (size_t at = 0; at + bytes <= raw.size(); at += bytes) {
    RawFrame f;
    f.data.assign(raw.begin() + at, raw.begin() + at + bytes);
    f.startTime = static_cast<int64_t>(frames.size()) * 400000;
    frames.push_back(std::move(f));
  }
  std::printf("%zu frames %dx%d 25 Hz pan, H.264 %d kbit/s, N=%d, best of %d runs\n", frames.size(), kWidth, kHeight,
              kBitRate / 1000, kGop, repeats);
  std::printf("%-3s %-16s %9s %10s %12s %10s\n", "M", "encoder", "fps", "PSNR-Y dB", "worst pic dB", "bytes");
  int status = 0;
  for (int32_t m : {1, 3}) {
    const Result ours = RunEngine(m, frames, pictures, repeats);
    const Result veryfast = RunX264("veryfast", m, source, pictures, repeats);
    const Result ultrafast = RunX264("ultrafast", m, source, pictures, repeats);
    const double n = static_cast<double>(frames.size());
    const Result* results[3] = {&ours, &veryfast, &ultrafast};
    const char* names[3] = {"engine", "x264 veryfast", "x264 ultrafast"};
    for (int32_t i = 0; i < 3; ++i) {
      const Result& r = *results[i];
      std::printf("%-3d %-16s %9.1f %10.3f %12.2f %10zu\n", m, names[i], r.bytes ? n / r.seconds : 0.0, r.psnr.luma,
                  r.psnr.smallestLuma, r.bytes);
      if (r.psnr.pictures != static_cast<int32_t>(frames.size())) status = 1;
    }
    std::printf("M %d: speed ratio engine/veryfast %.2f, PSNR engine - veryfast %+.2f dB, engine - ultrafast %+.2f dB\n",
                m, veryfast.seconds / ours.seconds, ours.psnr.luma - veryfast.psnr.luma,
                ours.psnr.luma - ultrafast.psnr.luma);
  }
  std::remove(source.c_str());
  return status;
}
