// The staged scaling engine at every kernel level beside ffmpeg's scale filter (bilinear and
// bicubic) on the same NV12 frames and geometries in the same run. Times are processor time
// (user + system), which a loaded machine disturbs far less than elapsed time: ours is that of
// scaling the frames, each copied into the input buffer first (the copies' time taken off);
// ffmpeg's is what its -benchmark reports with one thread, less that of -vf null on the same
// input. Each repeat runs every contender once, in turn, so a burst of load hits them alike; the
// figures are medians over the repeats, the ratio (ours over ffmpeg's fps) the median of the
// repeats' ratios with their lowest and highest beside it.
//   bench_scaler [frames] [repeats] [level: plain, isse, sse2] [geometry: 1-5]
// (a level or geometry named alone lets a profiler look at one stage chain)
#include <algorithm>
#include <ctime>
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// ffmpeg's user + system seconds for one run of the chain, or -1.
double FfmpegSeconds(const std::string& input, const Geometry& g, const std::string& chain) {
  const std::string log = Run("ffmpeg -nostdin -hide_banner -nostats -benchmark -filter_threads 1 -threads 1 "
                              "-f rawvideo -pix_fmt nv12 -s " + std::to_string(g.sw) + "x" + std::to_string(g.sh) +
                              " -i " + input + " -vf " + chain + " -f null -");
  const size_t user = log.find("utime="), system = log.find("stime=");
  if (user == std::string::npos || system == std::string::npos) return -1;
  return std::atof(log.c_str() + user + 6) + std::atof(log.c_str() + system + 6);
}

// Our processor seconds for scaling the frames once (the input copies' time taken off).
double OurSeconds(KernelLevel level, const Geometry& g, const std::vector<uint8_t>& frames, int count) {
  VideoProcKernels k(&VideoProcKernelsTableFor(level));
  ScalerEngine engine(&k);
  const size_t inBytes = FrameBytes(g.sw, g.sh);
  std::vector<uint8_t> in(inBytes + 64), out(FrameBytes(g.dw, g.dh) + 64);
  uint8_t* source = in.data() + (64 - reinterpret_cast<uintptr_t>(in.data()) % 64) % 64;
  uint8_t* destination = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64;
  auto timed = [&](bool scale) {
    const double start = ProcessSeconds();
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
    return ProcessSeconds() - start;
  };
  const double copies = timed(false);
  return timed(true) - copies;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 200;
  const int repeats = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 9;
  const uint32_t word = GetCpuFeatureFlags();
  std::vector<std::pair<KernelLevel, const char*>> levels{{KernelLevel::Plain, "plain"}};
  if (word & kCpuIntegerSse) levels.push_back({KernelLevel::IntegerSse, "isse"});
  if (word & kCpuSse2) levels.push_back({KernelLevel::Sse2, "sse2"});
  if (argc > 3) {
    const std::string only = argv[3];
    levels.erase(std::remove_if(levels.begin(), levels.end(), [&](const auto& l) { return only != l.second; }),
                 levels.end());
  }
  const int onlyGeometry = argc > 4 ? std::atoi(argv[4]) : 0;
  int geometryNumber = 0;
  std::printf("%d frames each, median of %d repeats, processor time; ffmpeg -filter_threads 1 -threads 1, "
              "its -vf null time subtracted\n",
              count, repeats);
  std::printf("%-22s %-6s %10s %12s %8s %13s %12s %8s\n", "geometry", "level", "ours fps", "bilinear fps", "ratio",
              "(low-high)", "bicubic fps", "ratio");
  for (const Geometry& g : kGeometries) {
    if (++geometryNumber != onlyGeometry && onlyGeometry != 0) continue;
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
    // Per repeat: ffmpeg's bilinear and bicubic seconds, ours per level.
    std::vector<double> bilinear, bicubic;
    std::vector<std::vector<double>> ours(levels.size());
    for (int r = 0; r < repeats; ++r) {
      const double baseline = FfmpegSeconds(input, g, "null");
      bilinear.push_back(FfmpegSeconds(input, g, "scale=" + target + ":flags=bilinear" + interl) - baseline);
      bicubic.push_back(FfmpegSeconds(input, g, "scale=" + target + ":flags=bicubic" + interl) - baseline);
      for (size_t l = 0; l < levels.size(); ++l) ours[l].push_back(OurSeconds(levels[l].first, g, frames, count));
    }
    const std::string name = size + (g.interlaced ? "i" : "") + " -> " + std::to_string(g.dw) + "x" + std::to_string(g.dh);
    auto fps = [&](double seconds) { return seconds > 0 ? count / seconds : 0.0; };
    for (size_t l = 0; l < levels.size(); ++l) {
      std::vector<double> overBilinear, overBicubic;
      for (int r = 0; r < repeats; ++r) {
        overBilinear.push_back(ours[l][r] > 0 && bilinear[r] > 0 ? bilinear[r] / ours[l][r] : 0);
        overBicubic.push_back(ours[l][r] > 0 && bicubic[r] > 0 ? bicubic[r] / ours[l][r] : 0);
      }
      const auto range = std::minmax_element(overBilinear.begin(), overBilinear.end());
      char spread[32];
      std::snprintf(spread, sizeof spread, "(%.2f-%.2f)", *range.first, *range.second);
      std::printf("%-22s %-6s %10.1f %12.1f %8.2f %13s %12.1f %8.2f\n", name.c_str(), levels[l].second,
                  fps(Median(ours[l])), fps(Median(bilinear)), Median(overBilinear), spread, fps(Median(bicubic)),
                  Median(overBicubic));
    }
    std::remove(input.c_str());
  }
  return 0;
}
