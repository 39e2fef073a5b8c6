// Per-call times of the motion-search and picture members at every level that this processor
// runs, registered side by side (plain first) so that one run compares them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encoder/kernels/kernel_object.h"
#include "encoder/kernels/motion_search_kernels.h"
#include "encoder/kernels/picture_kernels.h"
#include "module/portable/cpu_features.h"

namespace {

// 64-byte aligned random bytes.
class Bytes {
 public:
  // The 64 spare bytes let data_ move up to the next boundary and still leave size bytes behind
  // it: an address 16 past a boundary skips 48, and the outer % 64 turns a skip of 64 into 0. The
  // seed is the size, so every run measures the same bytes.
  explicit Bytes(size_t size) : storage_(size + 64) {
    std::mt19937 random(static_cast<uint32_t>(size));
    for (uint8_t& b : storage_) b = static_cast<uint8_t>(random());
    data_ = storage_.data() + (64 - reinterpret_cast<uintptr_t>(storage_.data()) % 64) % 64;
  }
  uint8_t* data() { return data_; }

 private:
  std::vector<uint8_t> storage_;
  // Points into storage_, so an object must stay with its own storage and not be copied.
  uint8_t* data_;
};

// 768 is 12 x 64, so each line of an aligned buffer starts on a 64-byte boundary too.
constexpr int32_t kStride = 768;  // a 720-wide picture with margins
Bytes g_plane(kStride * 96);
Bytes g_current(kStride * 16);
// Two packed 16x16 blocks of 256 bytes: Sad16x16 takes the first as the current block and the
// second as the candidate, both aligned.
Bytes g_packed(256 * 2);
Bytes g_output(kStride * 96);

MotionSearchKernels SearchObject(KernelLevel level, int32_t stride = kStride) {
  return MotionSearchKernels{&MotionSearchKernelsTableFor(level), g_current.data(), stride, 16};
}

void Sad16x16(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k{&MotionSearchKernelsTableFor(level), g_packed.data(), 16, 16};
  for (auto _ : state) benchmark::DoNotOptimize(k.table->Sad16x16(&k, g_packed.data() + 256));
}

void Sad16x16Any(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k = SearchObject(level);
  const uint8_t* candidate = g_plane.data() + 20 * kStride + 37;
  for (auto _ : state) benchmark::DoNotOptimize(k.table->Sad16x16Any(&k, candidate));
}

void SadHalfPelDiagonal(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k = SearchObject(level);
  const uint8_t* candidate = g_plane.data() + 20 * kStride + 37;
  for (auto _ : state) benchmark::DoNotOptimize(k.table->SadHalfPel(&k, candidate, 1, 1));
}

void SadBidirectional(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k = SearchObject(level);
  const uint8_t* forward = g_plane.data() + 20 * kStride + 37;
  // Column 301 is 45 past a boundary (301 - 4 x 64), so the two references are misaligned
  // differently.
  const uint8_t* backward = g_plane.data() + 40 * kStride + 301;
  for (auto _ : state)
    benchmark::DoNotOptimize(k.table->SadBidirectional(&k, forward, backward, 1, 0, 1, 1));
}

// A 16x16 window with a predicted candidate far from every good one, so the whole window runs.
void SearchWindowReduced4(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k = SearchObject(level);
  for (auto _ : state) {
    // Passed by address, so they are set anew for each call; otherwise a search could start from
    // the result of the one before.
    int32_t x = 40, y = 40;
    benchmark::DoNotOptimize(k.table->SearchWindowReduced4(&k, g_plane.data(), g_packed.data(),
                                                           kStride / 4, 16, 16, &x, &y, 0));
  }
}

void SearchWindow(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k = SearchObject(level);
  for (auto _ : state) {
    int32_t x = 40, y = 40;
    benchmark::DoNotOptimize(
        k.table->SearchWindow(&k, g_plane.data(), g_packed.data(), kStride / 2, 16, 16, &x, &y));
  }
}

void Decimate8x8(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k = SearchObject(level);
  for (auto _ : state) {
    k.table->Decimate8x8(&k, g_output.data(), g_plane.data() + 16 * kStride + 64, kStride);
    // The result lies only in memory, so this makes the compiler treat the stores as observed and
    // keep them.
    benchmark::ClobberMemory();
  }
}

// One macroblock row of a 720-wide picture to the 2:1 plane.
void DecimateStream(benchmark::State& state, KernelLevel level) {
  const MotionSearchKernels k = SearchObject(level);
  for (auto _ : state) {
    // 352 output samples at 2:1 take 704 source bytes. Adding 832 (2 x 768 - 704) then gives 1536,
    // exactly two source lines further on; 8 output lines thus cover 16.
    k.table->DecimateStream(&k, g_output.data(), g_plane.data(), 352, 8, kStride,
                            2 * kStride - 704);
    benchmark::ClobberMemory();
  }
}

// One macroblock row (16 lines) of a 720-wide packed picture in chroma mode 2.
void ConvertPacked(benchmark::State& state, KernelLevel level, bool uyvy) {
  const PictureKernels k{&PictureKernelsTableFor(level)};
  // Two bytes per pixel, 23040 in all. Static, so the random fill happens once and not on every
  // call of the benchmark function.
  static Bytes source(2 * 720 * 16);
  const PlaneSet planes{g_output.data(), g_output.data() + 16 * kStride};
  for (auto _ : state) {
    benchmark::DoNotOptimize((uyvy ? k.table->ConvertUyvy : k.table->ConvertYuy2)(
        &k, 16, 720, 0, kStride, source.data(), &planes, 2));
    benchmark::ClobberMemory();
  }
}

void InterleaveChroma(benchmark::State& state, KernelLevel level) {
  const PictureKernels k{&PictureKernelsTableFor(level)};
  for (auto _ : state) {
    // The last strides are what remains of a line after its data: 360 + 408 = 768 for each chroma
    // source, and 720 + 48 = 768 for the output, whose lines hold both chroma samples.
    benchmark::DoNotOptimize(k.table->InterleaveChroma(&k, 8, 360, kStride - 360, kStride - 720,
                                                       g_plane.data(), g_plane.data() + 8 * kStride,
                                                       g_output.data()));
    benchmark::ClobberMemory();
  }
}

void RegisterAll() {
  const uint32_t word = GetCpuFeatureFlags();
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&, KernelLevel);
    // Marks the entries that call PictureKernels; RegisterAll gives them no Sse3 row.
    bool pictureFamily;
  };
  const Entry entries[] = {
      {"Sad16x16", Sad16x16, false},
      {"Sad16x16Any", Sad16x16Any, false},
      {"SadHalfPelDiagonal", SadHalfPelDiagonal, false},
      {"SadBidirectional", SadBidirectional, false},
      {"SearchWindow16x16", SearchWindow, false},
      {"SearchWindowReduced4_16x16", SearchWindowReduced4, false},
      {"Decimate8x8", Decimate8x8, false},
      {"DecimateStream352x8", DecimateStream, false},
      {"ConvertUyvyMode2_720x16",
       [](benchmark::State& s, KernelLevel l) { ConvertPacked(s, l, true); }, true},
      {"ConvertYuy2Mode2_720x16",
       [](benchmark::State& s, KernelLevel l) { ConvertPacked(s, l, false); }, true},
      {"InterleaveChroma360x8", InterleaveChroma, true},
  };
  // Levels are the inner loop, so the rows of one kernel stand together in the report. A level the
  // processor does not allow is never registered, and so never executed.
  for (const Entry& e : entries) {
    for (KernelLevel level : kVideoKernelLevels) {
      if (e.pictureFamily && level == KernelLevel::Sse3) continue;
      if (!VideoKernelLevelAllowed(level, word)) continue;
      benchmark::RegisterBenchmark((std::string(e.name) + "/" + KernelLevelName(level)).c_str(),
                                   e.fn, level);
    }
  }
}

// Registers during static initialization, before main. It must stay below the buffers: globals of
// one source file are built in order, and the benchmarks use them.
const int g_registered = (RegisterAll(), 0);

}  // namespace
