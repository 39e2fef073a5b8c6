// The Video Rotation filter's five modes at every kernel level beside ffmpeg's hflip, vflip and
// transpose on the same 1920x1080 NV12 frames in the same run. Ours is the time of RotateFrame
// over the frames, each copied into the input buffer first (the copies' time taken off); ffmpeg's is the real time its -benchmark reports with one filter
// thread, less that of -vf null on the same input (reading and decoding the raw frames). Each
// figure is the best of the repeats.
//   bench_rotation [frames] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filters/video_transform/kernels/video_proc_kernels.h"
#include "module/portable/cpu_features.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;

std::string TempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  static const std::string tag = std::to_string(std::random_device{}());
  return std::string(dir ? dir : "/tmp") + "/vyx_bench_rotation_" + tag + "_" + name;
}

std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (pclose(pipe) != 0) output.clear();
  return output;
}

// ffmpeg's real time for the chain, best of the repeats; negative when ffmpeg fails.
double FfmpegSeconds(const std::string& input, const char* chain, int repeats) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const std::string log = Run("ffmpeg -nostdin -hide_banner -nostats -benchmark -filter_threads 1 -threads 1 "
                                "-f rawvideo -pix_fmt nv12 -s 1920x1080 -i " + input + " -vf " + chain +
                                " -f null -");
    const size_t at = log.find("rtime=");
    if (at == std::string::npos) return -1;
    best = std::min(best, std::atof(log.c_str() + at + 6));
  }
  return best;
}

// Each frame is first copied into the input buffer, as an upstream filter leaves its sample
// just written, and the time of the copies alone is taken off, as ffmpeg's -vf null time is.
double OurSeconds(VideoProcKernels* k, const std::vector<uint8_t>& frames, int count, int mode, int repeats) {
  const bool turns = mode == 3 || mode == 5;
  const int32_t outW = turns ? kHeight & ~15 : kWidth, outH = turns ? kWidth & ~3 : kHeight;
  std::vector<uint8_t> in(kFrameBytes + 64), out(kFrameBytes + 64);
  uint8_t* source = in.data() + (64 - reinterpret_cast<uintptr_t>(in.data()) % 64) % 64;
  uint8_t* destination = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64;
  auto timed = [&](bool rotate) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        std::memcpy(source, frames.data() + i * kFrameBytes, kFrameBytes);
        if (!rotate) continue;
        PictureDesc d{};
        d.sourceWidth = kWidth, d.sourceHeight = kHeight, d.sourceStride = kWidth;
        d.sourceBufferHeight = kHeight;
        d.destinationWidth = outW, d.destinationHeight = outH, d.destinationStride = outW;
        d.rotationMode = mode;
        d.destination = destination;
        SetPicturePlanes(source, &d);
        RotateFrame(k, &d);
      }
      const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      best = std::min(best, spent.count());
    }
    return best;
  };
  const double copies = timed(false);
  return timed(true) - copies;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 100;
  const int repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 3;
  const std::string input = TempPath("input.nv12");
  if (Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
          std::to_string(count) + " -pix_fmt nv12 -f rawvideo " + input + " && echo made").empty()) {
    std::fprintf(stderr, "ffmpeg could not make the input\n");
    return 1;
  }
  std::vector<uint8_t> frames(kFrameBytes * count);
  std::ifstream(input, std::ios::binary).read(reinterpret_cast<char*>(frames.data()), frames.size());

  const char* const kChains[] = {nullptr, "hflip", "vflip", "transpose=clock", "hflip,vflip", "transpose=cclock"};
  const double baseline = FfmpegSeconds(input, "null", repeats);
  double ffmpegFps[6] = {};
  for (int mode = 1; mode <= 5; ++mode) {
    const double t = FfmpegSeconds(input, kChains[mode], repeats) - baseline;
    ffmpegFps[mode] = baseline >= 0 && t > 0 ? count / t : 0;
  }
  std::printf("%d frames of 1920x1080 NV12, best of %d; ffmpeg -vf null %.3f s subtracted\n", count, repeats,
              baseline);
  std::printf("%-6s %-18s %10s %10s %8s\n", "level", "mode (ffmpeg)", "ours fps", "ffmpeg fps", "ratio");
  const uint32_t word = GetCpuFeatureFlags();
  const std::pair<KernelLevel, const char*> kLevels[] = {
      {KernelLevel::Plain, "plain"}, {KernelLevel::IntegerSse, "isse"}, {KernelLevel::Sse2, "sse2"}};
  for (auto [level, name] : kLevels) {
    if ((level == KernelLevel::IntegerSse && !(word & kCpuIntegerSse)) || (level == KernelLevel::Sse2 && !(word & kCpuSse2)))
      continue;
    VideoProcKernels k(&VideoProcKernelsTableFor(level));
    for (int mode = 1; mode <= 5; ++mode) {
      const double fps = count / OurSeconds(&k, frames, count, mode, repeats);
      std::printf("%-6s %d %-16s %10.1f %10.1f %8.2f\n", name, mode, kChains[mode], fps, ffmpegFps[mode],
                  ffmpegFps[mode] > 0 ? fps / ffmpegFps[mode] : 0.0);
    }
  }
  std::remove(input.c_str());
  return 0;
}
