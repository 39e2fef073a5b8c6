// The AAC members of the core kernels at every level: the sign pass and the 1024-line quantiser.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "filters/audio_encoder/codec/audio_core_kernels.h"

namespace {

const KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse, KernelLevel::Sse2};

TEST(AacKernels, ApplySignsMaxAtEveryLevel) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> magnitude(0, 8191);
  std::uniform_real_distribution<float> coefficient(-1000.0f, 1000.0f);
  for (KernelLevel level : kLevels) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    for (int count : {4, 8, 12, 16, 32, 96, 1024, 7}) {
      std::vector<int32_t> m(count);
      std::vector<float> c(count);
      int32_t largest = 0;
      for (int i = 0; i < count; ++i) {
        m[i] = magnitude(rng) >> (i % 13);
        c[i] = i % 17 == 3 ? -0.0f : coefficient(rng);  // a negative zero counts as negative
        largest = std::max(largest, m[i]);
      }
      std::vector<int32_t> expected = m;
      for (int i = 0; i < count; ++i)
        if (std::signbit(c[i])) expected[i] = -expected[i];
      ASSERT_EQ(k.applySignsMax(m.data(), c.data(), count), largest) << count;
      ASSERT_EQ(m, expected) << count;
    }
  }
  EXPECT_NE(GetAudioCoreKernels(KernelLevel::Sse2).applySignsMax, GetAudioCoreKernels(KernelLevel::Sse).applySignsMax);
  EXPECT_EQ(GetAudioCoreKernels(KernelLevel::Sse).applySignsMax, GetAudioCoreKernels(KernelLevel::Plain).applySignsMax);
}

// Over 1024 lines the offset falls below -0.5: a zero line stays 0 (no negative magnitude would
// pass the 8192 test), and each level keeps its rounding rule.
TEST(AacKernels, QuantiseRoundedOverAFrameOfLines) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> value(0.0f, 40.0f);
  for (KernelLevel level : kLevels) {
    const AudioCoreKernels& k = GetAudioCoreKernels(level);
    const bool sse = level == KernelLevel::Sse || level == KernelLevel::Sse2;
    std::vector<float> in(1024);
    std::vector<int32_t> out(1024);
    for (int i = 0; i < 1024; ++i) in[i] = i % 3 == 0 ? 0.0f : value(rng);
    const uint32_t all = k.quantiseRounded(in.data(), out.data(), 0.75f, 1024);
    uint32_t expectedAll = 0;
    for (int i = 0; i < 1024; ++i) {
      const double v = static_cast<double>(in[i]) * 0.75f;
      int expected;
      if (sse) {
        expected = static_cast<int>(static_cast<float>(v + static_cast<float>(0.4054 - 0.0025 * (i / 4))));
      } else {
        expected = static_cast<int>(std::nearbyint(v + 0.4054 - 0.00125 * (i / 2) - 0.5));
      }
      if (expected < 0) expected = 0;
      ASSERT_GE(out[i], 0) << i;
      ASSERT_LE(std::abs(out[i] - expected), 1) << i;  // float and double sums may part at a tie
      expectedAll |= static_cast<uint32_t>(out[i]);
    }
    EXPECT_EQ(all, expectedAll);
    EXPECT_LT(all, 8192u);
  }
}

}  // namespace
