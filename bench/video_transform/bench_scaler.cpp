// The staged scaling engine at every kernel level beside ffmpeg's scale filter (bilinear and
// bicubic) on the same NV12 frames and geometries in the same run. Ours is the time of scaling
// the frames, each copied into the input buffer first (the copies' time taken off); ffmpeg's is
// the real time its -benchmark reports with one filter thread, less that of -vf null on the same
// input. Each figure is the best of the repeats; the ratio is ours over ffmpeg's fps.
//   bench_scaler [frames] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filters/video_transform/engine/scaler_engine.h"
#include "module/portable/cpu_features.h"

namespace {

struct Geometry {
  int32_t sw, sh, dw, dh;
  bool interlaced;
};

const Geometry kGeometries[] = {{720, 576, 1280, 720, false},
                                {720, 576, 360, 288, false},
                                {720, 576, 352, 288, false},
                                {1920, 1080, 720, 576, false},
                                {720, 480, 352, 240, true}};

size_t FrameBytes(int32_t w, int32_t h) { return size_t(w) * h * 3 / 2; }

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  static const std::string tag = std::to_string(std::random_device{}());
  return std::string(dir ? dir : "/tmp") + "/vyx_bench_scaler_" + tag + "_" + name;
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

double FfmpegSeconds(const std::string& input, const Geometry& g, const std::string& chain, int repeats) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const std::string log = Run("ffmpeg -nostdin -hide_banner -nostats -benchmark -filter_threads 1 -threads 1 "
                                "-f rawvideo -pix_fmt nv12 -s " + std::to_string(g.sw) + "x" + std::to_string(g.sh) +
                                " -i " + input + " -vf " + chain + " -f null -");
    const size_t at = log.find("rtime=");
    if (at == std::string::npos) return -1;
    best = std::min(best, std::atof(log.c_str() + at + 6));
  }
  return best;
}

double OurSeconds(KernelLevel level, const Geometry& g, const std::vector<uint8_t>& frames, int count, int repeats) {
  VideoProcKernels k(&VideoProcKernelsTableFor(level));
  ScalerEngine engine(&k);
  const size_t inBytes = FrameBytes(g.sw, g.sh);
  std::vector<uint8_t> in(inBytes + 64), out(FrameBytes(g.dw, g.dh) + 64);
  uint8_t* source = in.data() + (64 - reinterpret_cast<uintptr_t>(in.data()) % 64) % 64;
  uint8_t* destination = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64;
  auto timed = [&](bool scale) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < count; ++i) {
        std::memcpy(source, frames.data() + i * inBytes, inBytes);
        if (!scale) continue;
        PictureDesc d{};
        d.sourceWidth = g.sw, d.sourceHeight = g.sh, d.sourceStride = g.sw, d.sourceBufferHeight = g.sh;
        d.destinationWidth = g.dw, d.destinationHeight = g.dh, d.destinationStride = g.dw;
        d.fieldMode = g.interlaced ? 1 : 0;
        d.destination = destination;
        SetPicturePlanes(source, &d);
        if (!BuildScalerChain(&engine, &d)) return -1.0;
        ScaleRows(&engine, g.sh, g.sh, 0);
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
  const uint32_t word = GetCpuFeatureFlags();
  const std::pair<KernelLevel, const char*> kLevels[] = {
      {KernelLevel::Plain, "plain"}, {KernelLevel::IntegerSse, "isse"}, {KernelLevel::Sse2, "sse2"}};
  std::printf("%d frames each, best of %d; ffmpeg -filter_threads 1, its -vf null time subtracted\n", count, repeats);
  std::printf("%-22s %-6s %10s %12s %8s %12s %8s\n", "geometry", "level", "ours fps", "bilinear fps", "ratio",
              "bicubic fps", "ratio");
  for (const Geometry& g : kGeometries) {
    const std::string size = std::to_string(g.sw) + "x" + std::to_string(g.sh);
    const std::string input = TempPath(size + ".nv12");
    if (Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
            std::to_string(count) + " -pix_fmt nv12 -f rawvideo " + input + " && echo made")
            .empty()) {
      std::fprintf(stderr, "ffmpeg could not make the %s input\n", size.c_str());
      return 1;
    }
    std::vector<uint8_t> frames(FrameBytes(g.sw, g.sh) * count);
    std::ifstream(input, std::ios::binary).read(reinterpret_cast<char*>(frames.data()), frames.size());
    const std::string target = std::to_string(g.dw) + ":" + std::to_string(g.dh);
    const std::string interl = g.interlaced ? ":interl=1" : "";
    const double baseline = FfmpegSeconds(input, g, "null", repeats);
    const double bilinear = FfmpegSeconds(input, g, "scale=" + target + ":flags=bilinear" + interl, repeats) - baseline;
    const double bicubic = FfmpegSeconds(input, g, "scale=" + target + ":flags=bicubic" + interl, repeats) - baseline;
    const double bilinearFps = baseline >= 0 && bilinear > 0 ? count / bilinear : 0;
    const double bicubicFps = baseline >= 0 && bicubic > 0 ? count / bicubic : 0;
    const std::string name = size + (g.interlaced ? "i" : "") + " -> " + std::to_string(g.dw) + "x" + std::to_string(g.dh);
    for (auto [level, levelName] : kLevels) {
      if ((level == KernelLevel::IntegerSse && !(word & kCpuIntegerSse)) || (level == KernelLevel::Sse2 && !(word & kCpuSse2)))
        continue;
      const double seconds = OurSeconds(level, g, frames, count, repeats);
      const double fps = seconds > 0 ? count / seconds : 0;
      std::printf("%-22s %-6s %10.1f %12.1f %8.2f %12.1f %8.2f\n", name.c_str(), levelName, fps, bilinearFps,
                  bilinearFps > 0 ? fps / bilinearFps : 0.0, bicubicFps, bicubicFps > 0 ? fps / bicubicFps : 0.0);
    }
    std::remove(input.c_str());
  }
  return 0;
}
