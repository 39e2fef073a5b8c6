// Time per call of the H.264 residual pairs and edge filters at every level this processor
// runs, side by side, then each level's speed-up over plain (plain time / level time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/kernels/block_kernels.h"
#include "encoder/kernels/h264_deblock_tables.h"
#include "module/portable/cpu_features.h"

namespace {

// Times the H.264 transform, reconstruction and edge filter kernels per level and prints how each
// compares with the plain one. A benchmark reads its level from the first argument, asks Runnable
// whether it may go on, builds a Fixture and loops over one kernel call. Edge takes two more
// arguments, for filter strength and picture content. RatioReporter collects the times under the
// benchmark names while the runs are reported, and main asks it for the ratios once all runs are
// done.
struct Fixture {
  explicit Fixture(KernelLevel level) : memory(new uint8_t[kH264QuantTableBytes + kScratchBytes + 256]) {
    object.table = &BlockKernelsTableFor(level);
    // Aligns to 128 bytes within the 256 spare ones; an address that leaves 100 moves by 28.
    uint8_t* base = memory.get() + (128 - reinterpret_cast<uintptr_t>(memory.get()) % 128) % 128;
    QuantTableParams params{};
    params.format = kQuantFormatH264;
    object.BuildQuantTables(params, base, base + kH264QuantTableBytes);
    object.quantRow = H264QuantRecordAt(base, 28, 2);
    std::mt19937 rng(11);
    // Picture and prediction both stay within 96 to 127, so their differences lie between -31 and
    // 31, a small residual as after a fair prediction.
    for (auto& b : picture) b = static_cast<uint8_t>(96 + rng() % 32);
    for (auto& b : prediction) b = static_cast<uint8_t>(96 + rng() % 32);
    // Only positions 0, 5, 10, 15, 20, 25 and 30 can be non-zero, with values from -4 to 4.
    for (int i = 0; i < 32; ++i) coefficients[i] = static_cast<int16_t>(i % 5 == 0 ? static_cast<int>(rng() % 9) - 4 : 0);
  }
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
  alignas(16) uint8_t picture[64 * 32];
  alignas(16) uint8_t prediction[64];
  alignas(16) int16_t coefficients[32];
  alignas(16) int16_t work[32];
  int32_t counts[2];
};

// Must match the row width of the fixture's picture, which holds 32 rows of 64 bytes.
constexpr int32_t kStride = 64;

// On false the run is already marked as skipped, and the caller must return before it builds a
// Fixture or calls a kernel.
bool Runnable(benchmark::State& state, KernelLevel level) {
  if (VideoKernelLevelAllowed(level, GetCpuFeatureFlags())) return true;
  state.SkipWithError("level not available");
  return false;
}

void LumaTransformQuant(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  for (auto _ : state) {
    f.object.table->H264LumaTransformQuant(&f.object, f.work, f.prediction, f.picture, kStride, f.counts);
    benchmark::DoNotOptimize(f.work);
  }
}
void LumaReconstruct(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  for (auto _ : state) {
    // Reloads the coefficients so that each call starts from the same input, whatever the kernel
    // leaves in work.
    std::memcpy(f.work, f.coefficients, sizeof f.work);
    f.object.table->H264LumaReconstruct(&f.object, f.picture, f.prediction, f.work, kStride, 4);
    benchmark::DoNotOptimize(f.picture);
  }
}
void ChromaTransformQuant(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  for (auto _ : state) {
    f.object.table->H264ChromaTransformQuant(&f.object, f.work, f.prediction, f.picture, kStride, f.counts);
    benchmark::DoNotOptimize(f.work);
  }
}
void ChromaReconstruct(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  const int16_t dcPair[2] = {96, -64};
  for (auto _ : state) {
    std::memcpy(f.work, f.coefficients, sizeof f.work);
    f.object.table->H264ChromaReconstruct(&f.object, f.picture, f.prediction, f.work, dcPair, kStride, 4);
    benchmark::DoNotOptimize(f.picture);
  }
}

// A reconstructed picture as the in-loop filter meets it: a gentle slope with little noise and
// a small step at the block edges of row 8 and column 16, so that most lines pass the tests
// (the noise of the fixture makes most of them fail).
void SmoothWithSteps(uint8_t* picture) {
  std::mt19937 rng(5);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < kStride; ++x) {
      // At column 16, row 7 gives 100 + 2 + 3 = 105 and row 8 gives 100 + 3 + 6 = 109, each plus
      // noise of 0 to 2. The largest value, at row 31 and column 63, is 119, so the cast never
      // wraps.
      picture[y * kStride + x] = static_cast<uint8_t>(100 + ((x + y) >> 3) + rng() % 3 + 3 * ((y >= 8) + (x >= 16)));
    }
  }
}

// Edges through the middle of the picture with the coder's QP 32 record; bS 2 or all 4; the
// fixture's noise (content 0) or a smooth picture with steps (content 1).
template <bool kLuma, bool kHorizontal>
void Edge(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (!Runnable(state, level)) return;
  Fixture f(level);
  if (state.range(2)) SmoothWithSteps(f.picture);
  const uint8_t* record = H264CoderDeblockParamsFor(32).bytes;
  // Packs four strengths into one word, a byte each. In H.264, 4 selects the strong filter and
  // lower non-zero values the normal one.
  const uint32_t bS = state.range(1) ? 0x04040404u : 0x02020202u;
  // Row 8, column 16, is where SmoothWithSteps puts its steps, so both edge directions cross one.
  uint8_t* q0 = f.picture + 8 * kStride + 16;
  // p0 is the sample just across the edge from q0 at offset 528: offset 464 for a horizontal edge,
  // 527 for a vertical luma edge and 526 for a vertical chroma edge.
  uint8_t* p0 = kHorizontal ? q0 - kStride : q0 - (kLuma ? 1 : 2);
  for (auto _ : state) {
    // Both flags are template constants, so exactly one of these four calls is made per pass.
    if (kLuma && kHorizontal) f.object.table->FilterLumaHorizontalEdge(&f.object, p0, q0, kStride, bS, record);
    if (!kLuma && kHorizontal) f.object.table->FilterChromaHorizontalEdge(&f.object, p0, q0, kStride, bS, record);
    if (kLuma && !kHorizontal) f.object.table->FilterLumaVerticalEdge(&f.object, p0, q0, kStride, bS, record, 16);
    if (!kLuma && !kHorizontal) f.object.table->FilterChromaVerticalEdge(&f.object, p0, q0, kStride, bS, record, 8);
    benchmark::DoNotOptimize(f.picture);
  }
}

void Levels(benchmark::internal::Benchmark* b) {
  for (KernelLevel level : kVideoKernelLevels) b->Arg(static_cast<int>(level));
}
void LevelsAndStrengths(benchmark::internal::Benchmark* b) {
  for (int content = 0; content < 2; ++content) {
    for (int strong = 0; strong < 2; ++strong) {
      // The order of the arguments must match what Edge reads: range(0) level, range(1) strength,
      // range(2) content.
      for (KernelLevel level : kVideoKernelLevels) b->Args({static_cast<int>(level), strong, content});
    }
  }
}

BENCHMARK(LumaTransformQuant)->Apply(Levels);
BENCHMARK(LumaReconstruct)->Apply(Levels);
BENCHMARK(ChromaTransformQuant)->Apply(Levels);
BENCHMARK(ChromaReconstruct)->Apply(Levels);
BENCHMARK_TEMPLATE(Edge, true, true)->Name("LumaHorizontalEdge")->Apply(LevelsAndStrengths);
BENCHMARK_TEMPLATE(Edge, true, false)->Name("LumaVerticalEdge")->Apply(LevelsAndStrengths);
BENCHMARK_TEMPLATE(Edge, false, true)->Name("ChromaHorizontalEdge")->Apply(LevelsAndStrengths);
BENCHMARK_TEMPLATE(Edge, false, false)->Name("ChromaVerticalEdge")->Apply(LevelsAndStrengths);

// Keeps every run's time so that the speed-ups can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Skipped levels have no usable time and stay out of the map. A name reported again replaces
      // its earlier time.
      if (!run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    // The base class still prints the normal table.
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nspeed-up over plain (plain time / level time):\n");
    const std::string plainArg = "/" + std::to_string(static_cast<int>(KernelLevel::Plain));
    for (const auto& [name, time] : times_) {
      const size_t slash = name.find('/');
      if (slash == std::string::npos || name.compare(slash, plainArg.size(), plainArg) == 0) continue;
      const size_t next = name.find('/', slash + 1);
      // Swaps only the level, the first argument, and keeps the rest. If Plain is 0,
      // "LumaVerticalEdge/2/1/0" is compared with "LumaVerticalEdge/0/1/0", so strength and
      // content stay equal.
      const std::string plainName = name.substr(0, slash) + plainArg + (next == std::string::npos ? "" : name.substr(next));
      const auto plain = times_.find(plainName);
      // Without a plain time, for example when a filter left that run out, no ratio is printed;
      // the second test avoids dividing by zero.
      if (plain != times_.end() && time > 0) std::printf("  %-36s %6.2fx\n", name.c_str(), plain->second / time);
    }
  }

 private:
  // Sorted by name, so the ratios come out in that order and not in the order of the runs.
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // Passing the reporter replaces the library's default console output, and it must have seen all
  // runs before PrintRatios is called.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
