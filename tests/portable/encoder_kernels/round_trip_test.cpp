// The tables, transforms, quantisers and dequantisers together: a residual block through the
// forward transform, the quantiser rows of a quantiser code, the dequantiser and the inverse
// transform comes back within the quantiser step, the same at every level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

struct Error {
  double mean = 0;
  int worst = 0;
};

// MPEG-2 non-intra with a flat matrix at quantiser code q (Q = 2q), or VC-1 at quantiser q.
Error RoundTrip(KernelLevel level, int32_t format, int32_t q, std::vector<int16_t>* all) {
  QuantTableParams p{};
  p.format = format;
  std::memset(p.intraMatrix, 16, 64);
  std::memset(p.nonIntraMatrix, 16, 64);
  TestKernels k(level, &p);
  k.SelectRows(q, false);
  k.object.deadZoneRow = nullptr;
  std::mt19937 rng(21);
  Error e;
  long long total = 0;
  const int kBlocks = 2000;
  for (int n = 0; n < kBlocks; ++n) {
    alignas(16) int16_t residual[64], block[64];
    for (auto& v : residual) v = static_cast<int16_t>(static_cast<int>(rng() % 121) - 60);
    std::memcpy(block, residual, sizeof block);
    if (format == kQuantFormatVc1) {
      k.t().ForwardTransform8x8Int(&k.object, block);
      k.t().QuantInter(&k.object, block);
      k.t().DequantVc1(&k.object, block, 2 * q);
      k.t().InverseTransform8x8Int(&k.object, block);
    } else {
      k.t().ForwardDct8x8(&k.object, block);
      k.t().QuantInter(&k.object, block);
      k.t().DequantMpeg2Inter(&k.object, block);
      k.t().InverseDct8x8(&k.object, block);
    }
    for (int i = 0; i < 64; ++i) {
      const int d = std::abs(block[i] - residual[i]);
      total += d;
      e.worst = std::max(e.worst, d);
      all->push_back(block[i]);
    }
  }
  e.mean = static_cast<double>(total) / (64.0 * kBlocks);
  return e;
}

TEST(RoundTrip, WithinTheQuantiserStepAtEveryLevel) {
  for (int32_t format : {kQuantFormatMpeg2, kQuantFormatVc1}) {
    for (int32_t q : {1, 4}) {
      std::vector<int16_t> reference;
      const Error plain = RoundTrip(KernelLevel::Plain, format, q, &reference);
      std::printf("format %d q %d: mean error %.3f, worst %d\n", format, q, plain.mean, plain.worst);
      // The step of a flat matrix is 2q in the orthonormal domain: errors of about half of it.
      EXPECT_LE(plain.mean, 0.6 * q + 0.3) << "format " << format << " q " << q;
      EXPECT_LE(plain.worst, 4 * q + 2) << "format " << format << " q " << q;
      for (KernelLevel level : RunnableLevels()) {
        std::vector<int16_t> samples;
        RoundTrip(level, format, q, &samples);
        EXPECT_EQ(reference, samples) << LevelName(level);
      }
    }
  }
}

}  // namespace
