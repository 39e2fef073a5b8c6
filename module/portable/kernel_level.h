// How a kernel object picks its table of operations once at creation, from the feature word.
#pragma once
#include <cstdint>

#include "module/portable/cpu_features.h"

enum class KernelLevel { Plain, ThreeDNow, IntegerSse, Sse, Sse2, Sse3 };

// The levels a video kernel family implements beyond the plain table.
struct VideoKernelLevels {
  bool integerSse;
  bool sse2;
  bool sse3;
};

// Video kernel families test SSE3 (0x80), SSE2 (0x10) and integer SSE (0x04) in that order,
// each only where the family has that level; otherwise the plain table.
constexpr KernelLevel SelectVideoKernelLevel(uint32_t word, VideoKernelLevels has) {
  if (has.sse3 && (word & kCpuSse3)) return KernelLevel::Sse3;
  if (has.sse2 && (word & kCpuSse2)) return KernelLevel::Sse2;
  if (has.integerSse && (word & kCpuIntegerSse)) return KernelLevel::IntegerSse;
  return KernelLevel::Plain;
}

// The audio encoder core tests the SSE2 copy (0x20), SSE (0x08) and integer SSE (0x04).
constexpr KernelLevel SelectAudioCoreLevel(uint32_t word) {
  if (word & kCpuSse2Copy) return KernelLevel::Sse2;
  if (word & kCpuSse) return KernelLevel::Sse;
  if (word & kCpuIntegerSse) return KernelLevel::IntegerSse;
  return KernelLevel::Plain;
}

// The psychoacoustic model tests SSE (0x08), then 3DNow! (0x02).
constexpr KernelLevel SelectPsychoModelLevel(uint32_t word) {
  if (word & kCpuSse) return KernelLevel::Sse;
  if (word & kCpu3DNow) return KernelLevel::ThreeDNow;
  return KernelLevel::Plain;
}

// The noise-reduction engine has no plain table: SSE2, else integer SSE. The filter is not
// created without MMX and integer SSE, so Plain here means "cannot run".
constexpr KernelLevel SelectNoiseReductionLevel(uint32_t word) {
  if ((word & kCpuMmx) == 0 || (word & kCpuIntegerSse) == 0) return KernelLevel::Plain;
  if (word & kCpuSse2) return KernelLevel::Sse2;
  return KernelLevel::IntegerSse;
}
