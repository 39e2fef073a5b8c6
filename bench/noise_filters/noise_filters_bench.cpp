// Per-call times of the noise pre-filter members (slots 14-17) at the integer SSE and SSE2
// levels, each next to the scalar rule in the same group size, on one macroblock row of a
// 720-wide picture: 16 luma rows, or 16 rows of interleaved chroma, in place. The filter runs
// on its own output, so after the first calls the rows are smooth and the rule's branches are
// easy to predict: its figures are if anything better than on fresh pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encoder/kernels/kernel_object.h"
#include "encoder/kernels/picture_kernels.h"
#include "encoder/kernels/picture_kernels_rules.h"
#include "module/portable/cpu_features.h"

namespace {

constexpr int32_t kWidth = 720, kRows = 16, kPitch = 768;
constexpr int32_t kThreshold = 10, kStart = 4, kWeight = 40, kGain = 600;

// A picture-like plane (a gradient with noise of a few steps), 64-byte aligned, with two rows
// above and below the filtered rows for the neighbours two rows away.
class Plane {
 public:
  explicit Plane(uint32_t seed) : storage_((kRows + 4) * kPitch + 64) {
    data_ = storage_.data() + (64 - reinterpret_cast<uintptr_t>(storage_.data()) % 64) % 64;
    std::mt19937 random(seed);
    for (int32_t r = 0; r < kRows + 4; ++r)
      for (int32_t i = 0; i < kPitch; ++i)
        data_[r * kPitch + i] = static_cast<uint8_t>(60 + (i + 3 * r) / 8 + random() % 7);
  }
  uint8_t* rows() { return data_ + 2 * kPitch; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_;
};

enum class Filter { Luma, Chroma, WeightedLuma, WeightedChroma };

bool IsChroma(Filter f) { return f == Filter::Chroma || f == Filter::WeightedChroma; }
bool IsWeighted(Filter f) { return f == Filter::WeightedLuma || f == Filter::WeightedChroma; }

// The rows of one field with the other field's rows between them, as in interlaced pictures.
void Member(benchmark::State& state, KernelLevel level, Filter filter) {
  const PictureKernels k{&PictureKernelsTableFor(level)};
  Plane plane(1), previous(2);
  uint8_t* p = plane.rows();
  const uint8_t* r = previous.rows();
  for (auto _ : state) {
    switch (filter) {
      case Filter::Luma:
        k.table->NoiseFilter(&k, p, kWidth, kRows, 2 * kPitch, kPitch, kThreshold);
        break;
      case Filter::Chroma:
        k.table->NoiseFilterChroma(&k, p, kWidth, kRows, 2 * kPitch, kPitch, kThreshold);
        break;
      case Filter::WeightedLuma:
        k.table->WeightedNoiseFilter(&k, p, r, kWidth, kRows, 2 * kPitch, kPitch, kThreshold,
                                     kStart, kWeight, kGain);
        break;
      case Filter::WeightedChroma:
        k.table->WeightedNoiseFilterChroma(&k, p, r, kWidth, kRows, 2 * kPitch, kPitch, kThreshold,
                                           kStart, kWeight, kGain);
        break;
    }
    benchmark::ClobberMemory();
  }
}

// The scalar rule as the members of these levels ran it before: groups of 16 bytes (8 at the
// integer SSE level).
void Rule(benchmark::State& state, int32_t groupSize, Filter filter) {
  Plane plane(1), previous(2);
  const TemporalBlend blend{IsWeighted(filter), kStart, kWeight, kGain};
  for (auto _ : state) {
    NoiseFilterRows(plane.rows(), previous.rows(), kWidth, kRows, 2 * kPitch, kPitch, kThreshold,
                    groupSize, IsChroma(filter) ? 2 : 1, blend);
    benchmark::ClobberMemory();
  }
}

void RegisterAll() {
  const uint32_t word = GetCpuFeatureFlags();
  struct Entry {
    const char* name;
    Filter filter;
    bool isse;  // the integer SSE level has a member of its own (slot 17 forwards to 15)
  };
  const Entry entries[] = {
      {"NoiseFilter_720x16", Filter::Luma, true},
      {"NoiseFilterChroma_720x16", Filter::Chroma, true},
      {"WeightedNoiseFilter_720x16", Filter::WeightedLuma, true},
      {"WeightedNoiseFilterChroma_720x16", Filter::WeightedChroma, false},
  };
  for (const Entry& e : entries) {
    const std::string name = e.name;
    if (e.isse && VideoKernelLevelAllowed(KernelLevel::IntegerSse, word)) {
      benchmark::RegisterBenchmark((name + "/isse_rule").c_str(), Rule, 8, e.filter);
      benchmark::RegisterBenchmark((name + "/isse").c_str(), Member, KernelLevel::IntegerSse,
                                   e.filter);
    }
    if (VideoKernelLevelAllowed(KernelLevel::Sse2, word)) {
      benchmark::RegisterBenchmark((name + "/sse2_rule").c_str(), Rule, 16, e.filter);
      benchmark::RegisterBenchmark((name + "/sse2").c_str(), Member, KernelLevel::Sse2, e.filter);
    }
  }
}

const int g_registered = (RegisterAll(), 0);

}  // namespace
