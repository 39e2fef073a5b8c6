// Time per call of the H.264 intra predictions with their costs, the Intra 4x4 decision and the
// sub-sample interpolation at every level this processor runs, side by side, then each level's
// speed-up over plain (plain time / level time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/kernels/block_kernels.h"
#include "module/portable/cpu_features.h"

namespace {

constexpr int32_t kStride = 64;

// An object with its scratch area, a reconstructed picture and a source picture of natural-
// looking samples (a gradient with noise), the block at (16, 16).
struct Fixture {
  explicit Fixture(KernelLevel level) : memory(new uint8_t[kScratchBytes + 128]) {
    object.table = &BlockKernelsTableFor(level);
    object.scratch = memory.get() + (128 - reinterpret_cast<uintptr_t>(memory.get()) % 128) % 128;
    std::mt19937 rng(5);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < kStride; ++x) {
        picture[y * kStride + x] = static_cast<uint8_t>(60 + 2 * x + y + rng() % 16);
        source[y * kStride + x] = static_cast<uint8_t>(64 + 2 * x + y + rng() % 24);
      }
    }
  }
  const uint8_t* recon() const { return picture + 16 * kStride + 16; }
  const uint8_t* src() const { return source + 16 * kStride + 16; }
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
  alignas(16) uint8_t picture[48 * kStride];
  alignas(16) uint8_t source[48 * kStride];
  alignas(16) uint8_t output[256];
  alignas(16) int16_t residual[16];
};

bool Runnable(benchmark::State& state, KernelLevel level) {
  if (VideoKernelLevelAllowed(level, GetCpuFeatureFlags())) return true;
  state.SkipWithError("level not available");
  return false;
}

// One 8x8 luma block at the quarter-sample fraction of the second argument.
void LumaSixTap(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  const int32_t frac = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    f.object.table->H264LumaSixTap(&f.object, f.output, f.recon(), kStride, frac);
    benchmark::DoNotOptimize(f.output);
  }
}

// One 4x4 block of chroma pairs: the copy (0) or the fractions dx = 3, dy = 5 (1).
void ChromaMc(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  const int32_t frac = state.range(1) ? (3 | (5 << 16)) : 0;
  for (auto _ : state) {
    f.object.table->H264ChromaMc(&f.object, f.output, f.recon(), kStride, frac);
    benchmark::DoNotOptimize(f.output);
  }
}

// One 4x4 block with every neighbour, top-right included, penalty 14 and predicted mode 2.
void Intra4x4(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.object.table->H264Intra4x4Predict(&f.object, f.residual, f.output, f.recon(), f.src(),
                                                                 kStride, (14u << 16) | 0xF02));
  }
}

// The coder's cost calls: all four modes of one macroblock with both neighbours, no output.
void Intra16x16Costs(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  for (auto _ : state) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
      benchmark::DoNotOptimize(f.object.table->H264Intra16x16Predict(&f.object, f.recon(), f.src(), kStride, 0x700 | mode, nullptr));
    }
  }
}
void ChromaCosts(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  for (auto _ : state) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
      benchmark::DoNotOptimize(f.object.table->H264IntraChromaPredict(&f.object, f.recon(), f.src(), kStride, 0x700 | mode, nullptr));
    }
  }
}

void Levels(benchmark::internal::Benchmark* b) {
  for (KernelLevel level : kVideoKernelLevels) b->Arg(static_cast<int>(level));
}
void LevelsAndPhases(benchmark::internal::Benchmark* b) {
  for (int frac : {0, 2, 10, 15}) {
    for (KernelLevel level : kVideoKernelLevels) b->Args({static_cast<int>(level), frac});
  }
}
void LevelsAndCopy(benchmark::internal::Benchmark* b) {
  for (int fractional = 0; fractional < 2; ++fractional) {
    for (KernelLevel level : kVideoKernelLevels) b->Args({static_cast<int>(level), fractional});
  }
}

BENCHMARK(LumaSixTap)->Apply(LevelsAndPhases);
BENCHMARK(ChromaMc)->Apply(LevelsAndCopy);
BENCHMARK(Intra4x4)->Apply(Levels);
BENCHMARK(Intra16x16Costs)->Apply(Levels);
BENCHMARK(ChromaCosts)->Apply(Levels);

// Keeps every run's time so that the speed-ups can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nspeed-up over plain (plain time / level time):\n");
    const std::string plainArg = "/" + std::to_string(static_cast<int>(KernelLevel::Plain));
    for (const auto& [name, time] : times_) {
      const size_t slash = name.find('/');
      if (slash == std::string::npos || name.compare(slash, plainArg.size(), plainArg) == 0) continue;
      const size_t next = name.find('/', slash + 1);
      const std::string plainName = name.substr(0, slash) + plainArg + (next == std::string::npos ? "" : name.substr(next));
      const auto plain = times_.find(plainName);
      if (plain != times_.end() && time > 0) std::printf("  %-36s %6.2fx\n", name.c_str(), plain->second / time);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
