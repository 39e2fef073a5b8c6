// Time per call of the hot BlockKernels members at every level this processor runs, plain and
// faster levels side by side (the ratio of their times is the speed-up of a level).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "encoder/kernels/block_kernels.h"

namespace {

// Times the block transforms, quantizers, dequantizers, residual helpers and motion compensation
// through one kernel table per level. Levels registers a run for each level, and Run turns that
// argument back into a level, builds a Fixture for it and loops over a small body that makes one
// kernel call. The Fixture owns the tables, inputs and output buffers, so a body needs nothing
// else. Random inputs come from a fixed seed, so the levels of one benchmark work on the same
// numbers and their times can be compared.
struct Fixture {
  explicit Fixture(KernelLevel level) : memory(new uint8_t[kQuantTableBytes + kScratchBytes + 256]) {
    object.table = &BlockKernelsTableFor(level);
    // Rounds the start up to a multiple of 128: an address that leaves 80 is moved by 48, an
    // aligned one by 0. The shift is at most 127, which the 256 spare bytes cover.
    uint8_t* base = memory.get() + (128 - reinterpret_cast<uintptr_t>(memory.get()) % 128) % 128;
    QuantTableParams params{};
    params.format = kQuantFormatMpeg2;
    std::memset(params.intraMatrix, 16, 64);
    std::memset(params.nonIntraMatrix, 16, 64);
    // The scratch area starts right behind the quantizer tables in the same allocation, so memory
    // has to live as long as object is used.
    object.BuildQuantTables(params, base, base + kQuantTableBytes);
    object.table->InstallMcTables(&object);
    // One index picks the quantizer and dequantizer rows alike, so both directions work at the
    // same step.
    const int32_t k = 8;
    object.quantRow = QuantRowAt(base, k);
    object.dcQuantPair = DcQuantPairAt(base, k);
    object.deadZoneRow = nullptr;
    object.dequantRow = DequantRowAt(base, k);
    object.dcDequantPair = DcDequantPairAt(base, k);
    object.roundingControl = 0;
    std::mt19937 rng(7);
    // Gives -255 to 255, the full range of a difference between two 8-bit samples.
    for (int i = 0; i < 64; ++i) residual[i] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    // Only the first 12 positions get values, from -200 to 200; the other 52 stay zero, like a
    // block after quantization.
    for (int i = 0; i < 64; ++i) coefficients[i] = static_cast<int16_t>(i < 12 ? static_cast<int>(rng() % 401) - 200 : 0);
    for (auto& b : picture) b = static_cast<uint8_t>(rng());
  }
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
  alignas(16) int16_t residual[64];
  alignas(16) int16_t coefficients[64];
  alignas(16) int16_t work[128];
  alignas(16) uint8_t picture[64 * 40];
  alignas(16) uint8_t out[384];
};

bool LevelRuns(KernelLevel level) {
  return VideoKernelLevelAllowed(level, GetCpuFeatureFlags());
}

template <typename Body>
void Run(benchmark::State& state, Body body) {
  const KernelLevel level = static_cast<KernelLevel>(state.range(0));
  // SkipWithError does not leave the function, so the return is needed: it keeps an unsupported
  // level from reaching its kernels.
  if (!LevelRuns(level)) {
    state.SkipWithError("level not run by this processor");
    return;
  }
  // Built once, before the timed loop, so table building and random filling do not count.
  Fixture f(level);
  for (auto _ : state) {
    body(f);
    // Makes the compiler assume that memory is read here, so the stores of the body cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetLabel(KernelLevelName(level));
}

void ForwardDct(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    // The transform works in place, so its input is restored before each call. The copy is timed
    // too and pulls ratios towards 1: with a 2 ns copy, kernels of 40 and 10 ns show 42 / 12 = 3.5
    // instead of 4.
    std::memcpy(f.work, f.residual, 128);
    f.object.table->ForwardDct8x8(&f.object, f.work);
  });
}
void InverseDct(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.coefficients, 128);
    f.object.table->InverseDct8x8(&f.object, f.work);
  });
}
void ForwardTransformInt(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.residual, 128);
    f.object.table->ForwardTransform8x8Int(&f.object, f.work);
  });
}
void InverseTransformInt(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.coefficients, 128);
    f.object.table->InverseTransform8x8Int(&f.object, f.work);
  });
}
void QuantIntra(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.residual, 128);
    f.object.table->QuantIntra(&f.object, f.work);
  });
}
void QuantInter(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.residual, 128);
    benchmark::DoNotOptimize(f.object.table->QuantInter(&f.object, f.work));
  });
}
void QuantIntra255(benchmark::State& s) {
  // Source and destination are separate here, so no copy is timed, unlike in QuantIntra.
  Run(s, [](Fixture& f) { benchmark::DoNotOptimize(f.object.table->QuantIntra255(&f.object, f.residual, f.work)); });
}
void QuantInter255(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    int32_t largest;
    benchmark::DoNotOptimize(f.object.table->QuantInter255(&f.object, f.residual, f.work, &largest));
  });
}
void DequantIntra(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.coefficients, 128);
    f.object.table->DequantIntra(&f.object, f.work, 0);
  });
}
void DequantMpeg2Inter(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.coefficients, 128);
    f.object.table->DequantMpeg2Inter(&f.object, f.work);
  });
}
void DequantMpeg1Inter(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    std::memcpy(f.work, f.coefficients, 128);
    f.object.table->DequantMpeg1Inter(&f.object, f.work);
  });
}
void GetResidual(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    benchmark::DoNotOptimize(f.object.table->GetResidual(&f.object, f.work, f.picture, f.picture + 640, 64, 64, 100));
  });
}
void AddResidual(benchmark::State& s) {
  Run(s, [](Fixture& f) { f.object.table->AddResidual(&f.object, f.out, f.picture, f.work, 16, 64, 3); });
}
void HalfPelDiagonal(benchmark::State& s) {
  Run(s, [](Fixture& f) { f.object.halfPelRow->entry[3](f.picture + 1, f.out, 64, 16, 16); });
}
void HalfPelBidirectional(benchmark::State& s) {
  Run(s, [](Fixture& f) { f.object.halfPelBi->entry[15](f.picture + 1, f.picture + 67, f.out, 64, 16, 16, 1); });
}
void PredictMacroblock(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    // The planes start at rows 2 and 22, column 8, of the 64-byte wide picture, which leaves
    // samples above and to the left of each block. The second output plane follows the first 256
    // bytes of out.
    const PlaneSet ref = {f.picture + 64 * 2 + 8, f.picture + 64 * 22 + 8};
    const PlaneSet dst = {f.out, f.out + 256};
    f.object.PredictMacroblock(ref, dst, 64, 0, 0, 3, 3);
  });
}
void PredictMacroblockQpel(benchmark::State& s) {
  Run(s, [](Fixture& f) {
    const PlaneSet ref = {f.picture + 64 * 2 + 8, f.picture + 64 * 22 + 8};
    const PlaneSet dst = {f.out, f.out + 256};
    f.object.PredictMacroblockQpel(ref, dst, 64, 0, 0, 5, 7, 1, 3, 0);
  });
}

void Levels(benchmark::internal::Benchmark* b) {
  // Registers every level, even one this processor lacks; Run skips those when their turn comes.
  for (KernelLevel level : kVideoKernelLevels) b->Arg(static_cast<int>(level));
}

}  // namespace

BENCHMARK(ForwardDct)->Apply(Levels);
BENCHMARK(InverseDct)->Apply(Levels);
BENCHMARK(ForwardTransformInt)->Apply(Levels);
BENCHMARK(InverseTransformInt)->Apply(Levels);
BENCHMARK(QuantIntra)->Apply(Levels);
BENCHMARK(QuantInter)->Apply(Levels);
BENCHMARK(QuantIntra255)->Apply(Levels);
BENCHMARK(QuantInter255)->Apply(Levels);
BENCHMARK(DequantIntra)->Apply(Levels);
BENCHMARK(DequantMpeg2Inter)->Apply(Levels);
BENCHMARK(DequantMpeg1Inter)->Apply(Levels);
BENCHMARK(GetResidual)->Apply(Levels);
BENCHMARK(AddResidual)->Apply(Levels);
BENCHMARK(HalfPelDiagonal)->Apply(Levels);
BENCHMARK(HalfPelBidirectional)->Apply(Levels);
BENCHMARK(PredictMacroblock)->Apply(Levels);
BENCHMARK(PredictMacroblockQpel)->Apply(Levels);

BENCHMARK_MAIN();
