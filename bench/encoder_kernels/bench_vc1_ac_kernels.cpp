// AC prediction, VC-1 overlap smoothing and VC-1 loop filter: every level side by side in one
// run, then each level's time per call as a ratio to the plain member.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "encoder/kernels/block_kernels.h"
#include "module/portable/cpu_features.h"

namespace {

// Each benchmark function hands a lambda holding one kernel call to Run, which turns the level
// argument into a function table, builds a Fixture around it and times the call in a loop. The
// Fixture keeps the scratch area and a synthetic plane of 64-byte rows in one allocation, and the
// lambdas take their pointers from it. RatioReporter collects the times by kernel and level as
// results arrive, then prints the ratios when the library finalizes it.
struct Fixture {
  explicit Fixture(KernelLevel level) : memory(new uint8_t[kScratchBytes + 128 + 64 * 40]) {
    object.table = &BlockKernelsTableFor(level);
    // Rounds up to a multiple of 128. The outer remainder turns a shift of 128 into 0 for an
    // aligned address, so the shift is at most 127 and fits in the 128 spare bytes.
    uint8_t* base = memory.get() + (128 - reinterpret_cast<uintptr_t>(memory.get()) % 128) % 128;
    object.scratch = base;
    plane = base + kScratchBytes;  // 40 rows of 64 bytes, 16-byte aligned
    // The same bytes seen as 16-bit values, so block + 64 is 128 bytes, or two rows, into the
    // plane.
    block = reinterpret_cast<int16_t*>(plane);
    // A vertical edge at column 32 with slight texture: i = 31 gives 100 + 0 + 1 = 101, i = 32
    // gives 100 + 9 + 2 = 111.
    for (int i = 0; i < 64 * 40; ++i) plane[i] = static_cast<uint8_t>(100 + (i % 64 >= 32 ? 9 : 0) + (i * 7) % 3);
  }
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
  uint8_t* plane;
  int16_t* block;
};

template <typename Call>
void Run(benchmark::State& state, Call call) {
  const KernelLevel level = static_cast<KernelLevel>(state.range(0));
  // Must come before the loop, since running instructions the processor lacks would end the whole
  // program.
  if (!VideoKernelLevelAllowed(level, GetCpuFeatureFlags())) {
    state.SkipWithError("level not available");
    return;
  }
  // One Fixture serves all iterations, so a call sees whatever earlier calls wrote to the plane.
  Fixture f(level);
  for (auto _ : state) {
    call(f);
    benchmark::ClobberMemory();
  }
  state.SetLabel(KernelLevelName(level));
}

void AcPredictRowMpeg4(benchmark::State& state) {
  alignas(16) int16_t block[64] = {}, predicted[64], entry[8] = {0, 12, -30, 4, 0, 9, 0, 1};
  // Small signed values from -8 to 8, for example i = 4 gives 20 % 17 - 8 = -5.
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>((i * 5) % 17 - 8);
  Run(state, [&](Fixture& f) {
    benchmark::DoNotOptimize(f.object.table->AcPredictRowMpeg4(&f.object, block, predicted, entry, 1, 6));
  });
}
void AcPredictColumnVc1(benchmark::State& state) {
  alignas(16) int16_t block[64] = {}, predicted[64], entry[8] = {0, 12, -30, 4, 0, 9, 0, 1};
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>((i * 5) % 17 - 8);
  Run(state, [&](Fixture& f) {
    benchmark::DoNotOptimize(f.object.table->AcPredictColumnVc1(&f.object, block, predicted, entry, 1, 12));
  });
}
void OverlapVertical(benchmark::State& state) {
  Run(state, [](Fixture& f) { f.object.table->Vc1OverlapSmoothVertical(&f.object, f.block, f.block + 64); });
}
void OverlapHorizontal(benchmark::State& state) {
  Run(state, [](Fixture& f) { f.object.table->Vc1OverlapSmoothHorizontal(&f.object, f.block + 48, f.block + 64); });
}
// Starts at row 8, which leaves eight rows of the plane above the pointer.
void LoopFilterLumaHorizontal(benchmark::State& state) {
  Run(state, [](Fixture& f) { f.object.table->Vc1LoopFilterA(&f.object, f.plane + 64 * 8, 64, 12, 16); });
}
void LoopFilterChromaHorizontal(benchmark::State& state) {
  Run(state, [](Fixture& f) { f.object.table->Vc1LoopFilterB(&f.object, f.plane + 64 * 8, 64, 12, 3, 8); });
}
// Starts at column 28, four columns left of the step in the pattern.
void LoopFilterLumaVertical(benchmark::State& state) {
  Run(state, [](Fixture& f) { f.object.table->Vc1LoopFilterC(&f.object, f.plane + 28, 64, 12, 4); });
}
void LoopFilterChromaVertical(benchmark::State& state) {
  Run(state, [](Fixture& f) { f.object.table->Vc1LoopFilterD(&f.object, f.plane + 24, 64, 12, 3, 2); });
}

void Levels(benchmark::internal::Benchmark* b) {
  for (KernelLevel level : kVideoKernelLevels) b->Arg(static_cast<int>(level));
}

}  // namespace

BENCHMARK(AcPredictRowMpeg4)->Apply(Levels);
BENCHMARK(AcPredictColumnVc1)->Apply(Levels);
BENCHMARK(OverlapVertical)->Apply(Levels);
BENCHMARK(OverlapHorizontal)->Apply(Levels);
BENCHMARK(LoopFilterLumaHorizontal)->Apply(Levels);
BENCHMARK(LoopFilterChromaHorizontal)->Apply(Levels);
BENCHMARK(LoopFilterLumaVertical)->Apply(Levels);
BENCHMARK(LoopFilterChromaVertical)->Apply(Levels);

namespace {

// Keeps each run's time per call and prints the ratios to the plain run of the same kernel.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      // Splits "OverlapVertical/2" into kernel and level argument; a repeated name overwrites the
      // earlier time.
      times_[name.substr(0, name.find('/'))][name.substr(name.find('/') + 1)] = run.GetAdjustedRealTime();
    }
  }
  // RunSpecifiedBenchmarks calls this once the runs are over, so main needs no print call.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nplain time / level time per call:\n");
    for (const auto& [kernel, levels] : times_) {
      const auto plain = levels.find(std::to_string(static_cast<int>(KernelLevel::Plain)));
      if (plain == levels.end()) continue;
      std::printf("  %-28s", kernel.c_str());
      for (const auto& [arg, time] : levels) {
        // With 40 ns for plain and 10 ns for a level this prints 4.00; plain itself prints 1.00.
        std::printf("  %s %.2f", KernelLevelName(static_cast<KernelLevel>(std::stoi(arg))), plain->second / time);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
