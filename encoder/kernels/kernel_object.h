// What the encoder's three kernel objects (BlockKernels, MotionSearchKernels, PictureKernels)
// share: how a level is chosen and named, which levels a feature word lets run, and the block
// and plane layouts that their operations exchange with the coders.
#pragma once
#include <cstdint>

#include "module/portable/cpu_features.h"
#include "module/portable/kernel_level.h"

// The levels of the video kernel objects, lowest first. PictureKernels has no SSE3 table.
inline constexpr KernelLevel kVideoKernelLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse,
                                                     KernelLevel::Sse2, KernelLevel::Sse3};

// Whether a feature word selects (and so lets run) a video kernel level: the plain level always,
// the others by their own bit (0x04, 0x10, 0x80). The checker runs every level that this allows
// for the word of the process, so a forced lower word also limits what it tests.
constexpr bool VideoKernelLevelAllowed(KernelLevel level, uint32_t featureWord) {
  switch (level) {
    case KernelLevel::Plain: return true;
    case KernelLevel::IntegerSse: return (featureWord & kCpuIntegerSse) != 0;
    case KernelLevel::Sse2: return (featureWord & kCpuSse2) != 0;
    case KernelLevel::Sse3: return (featureWord & kCpuSse3) != 0;
    default: return false;
  }
}

constexpr const char* KernelLevelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::Plain: return "plain";
    case KernelLevel::ThreeDNow: return "3dnow";
    case KernelLevel::IntegerSse: return "isse";
    case KernelLevel::Sse: return "sse";
    case KernelLevel::Sse2: return "sse2";
    case KernelLevel::Sse3: return "sse3";
  }
  return "?";
}

// Coefficient block: 64 signed 16-bit values, 16-byte aligned, stored transposed: value 8·h + v
// holds the coefficient of vertical frequency v and horizontal frequency h.
inline constexpr int kBlockValues = 64;
constexpr int CoefficientIndex(int vertical, int horizontal) { return 8 * horizontal + vertical; }

struct alignas(16) CoefficientBlock {
  int16_t values[kBlockValues];
};

// Macroblock coefficient buffer: six blocks 64 values apart (four luma in raster order, Cb, Cr).
struct alignas(16) MacroblockCoefficients {
  int16_t values[6 * kBlockValues];
};

// Macroblock buffer: 16 rows of 16 luma bytes, then 8 rows of 16 interleaved Cb/Cr bytes, rows
// 16 bytes apart.
inline constexpr int kMacroblockBufferBytes = 384;
inline constexpr int kMacroblockChromaOffset = 256;

// A picture's two planes: luma and interleaved Cb/Cr (Cb at even bytes) at half height, both
// addressed with one stride given with every call.
struct PlaneSet {
  uint8_t* luma;
  uint8_t* chroma;
};

// The rounding byte average (a + b + 1) >> 1 from which the faster motion-search and picture
// members build their sub-sample values.
constexpr uint8_t RoundingAverage(uint32_t a, uint32_t b) {
  return static_cast<uint8_t>((a + b + 1) >> 1);
}
