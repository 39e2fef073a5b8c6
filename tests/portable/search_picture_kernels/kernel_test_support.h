// Buffers with guard bytes, sample generators and the list of levels this process may run, for
// the tests of MotionSearchKernels and PictureKernels.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/kernels/kernel_object.h"
#include "encoder/kernels/motion_search_kernels.h"
#include "encoder/kernels/picture_kernels.h"
#include "module/portable/cpu_features.h"

// The levels of a family that the feature word of this process selects (a forced lower word
// in VYX_CPU_FEATURES limits them).
inline std::vector<KernelLevel> RunnableLevels(bool familyHasSse3) {
  std::vector<KernelLevel> levels;
  const uint32_t word = GetCpuFeatureFlags();
  for (KernelLevel level : kVideoKernelLevels) {
    if (level == KernelLevel::Sse3 && !familyHasSse3) continue;
    if (VideoKernelLevelAllowed(level, word)) levels.push_back(level);
  }
  return levels;
}

// A byte area with 64 guard bytes on either side; data() is 64-byte aligned plus offset.
class GuardedBuffer {
 public:
  static constexpr uint8_t kGuard = 0xA5;
  explicit GuardedBuffer(size_t size, size_t offset = 0)
      : size_(size), storage_(size + offset + 256, kGuard) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + 64;
    base = (base + 63) & ~uintptr_t{63};
    data_ = reinterpret_cast<uint8_t*>(base) + offset;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  // The guard bytes just before and after the area are untouched.
  bool GuardsIntact() const {
    for (int i = 1; i <= 48; ++i) {
      if (data_[-i] != kGuard || data_[size_ - 1 + i] != kGuard) return false;
    }
    return true;
  }
  void Fill(uint8_t value) { std::memset(data_, value, size_); }
  void Randomize(std::mt19937& random, int low = 0, int high = 255) {
    std::uniform_int_distribution<int> d(low, high);
    for (size_t i = 0; i < size_; ++i) data_[i] = static_cast<uint8_t>(d(random));
  }
  // Only the extreme values, mixed at random: the inputs where saturation and rounding bite.
  void RandomizeExtremes(std::mt19937& random) {
    static const uint8_t kValues[] = {0, 1, 254, 255};
    std::uniform_int_distribution<int> d(0, 3);
    for (size_t i = 0; i < size_; ++i) data_[i] = kValues[d(random)];
  }
  std::vector<uint8_t> Copy() const { return std::vector<uint8_t>(data_, data_ + size_); }

 private:
  size_t size_;
  std::vector<uint8_t> storage_;
  uint8_t* data_;
};

// Fills every input of one trial: trial 0 random values, 1 extremes, 2 a narrow range (so that
// costs tie), 3 and later random again.
inline void FillTrial(GuardedBuffer& buffer, std::mt19937& random, int trial) {
  switch (trial % 4) {
    case 1:
      buffer.RandomizeExtremes(random);
      break;
    case 2:
      buffer.Randomize(random, 100, 103);
      break;
    default:
      buffer.Randomize(random);
      break;
  }
}

inline MotionSearchKernels MotionSearchObject(KernelLevel level, const uint8_t* current,
                                              int32_t stride, int32_t rows) {
  return MotionSearchKernels{&MotionSearchKernelsTableFor(level), current, stride, rows};
}

inline PictureKernels PictureObject(KernelLevel level) {
  return PictureKernels{&PictureKernelsTableFor(level)};
}
