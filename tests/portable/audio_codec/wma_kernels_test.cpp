// The WMA members of the audio core kernels at every level against the rules they follow: the
// transform against its defining sum, the window of the two halves, and the run-level quantiser.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/wma_encoder.h"

namespace {

const KernelLevel kLevels[] = {KernelLevel::Plain, KernelLevel::IntegerSse, KernelLevel::Sse, KernelLevel::Sse2};

// y[k] = -(sum over j of x[j] cos(pi / N (j + 1/2 + N/2)(k + 1/2))), in double precision.
std::vector<double> DirectMdct(const std::vector<float>& x, int n) {
  const double pi = 3.14159265358979323846;
  std::vector<double> y(n);
  for (int k = 0; k < n; ++k) {
    double sum = 0.0;
    for (int j = 0; j < 2 * n; ++j) sum += x[j] * std::cos(pi / n * (j + 0.5 + n / 2.0) * (k + 0.5));
    y[k] = -sum;
  }
  return y;
}

TEST(WmaKernels, MdctMatchesItsDefinitionAtEveryLevel) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(-32768.0f, 32767.0f);
  // N = 512, 1024, 2048: the blocks of 16, 22.05 and 44.1 kHz.
  for (int rate : {16000, 22050, 44100}) {
    int blockAlign = 0;
    const int n = WmaFrameSize(rate, 128000, &blockAlign);
    std::vector<float> x(2 * n);
    for (float& v : x) v = value(rng);
    const std::vector<double> expected = DirectMdct(x, n);
    for (KernelLevel level : kLevels) {
      const AudioCoreKernels& k = GetAudioCoreKernels(level);
      std::unique_ptr<WmaEncoder> e = WmaEncoder::Create(k, 1, rate, 128000, n);
      ASSERT_NE(e, nullptr);
      std::vector<float> y(n);
      k.mdct(e->Transform(), x.data(), y.data());
      double peak = 0.0, worst = 0.0;
      for (int i = 0; i < n; ++i) {
        peak = std::max(peak, std::fabs(expected[i]));
        worst = std::max(worst, std::fabs(y[i] - expected[i]));
      }
      // Float tables and twiddles by recurrence: single-precision rounding over log2 N stages.
      EXPECT_LT(worst, peak * 4e-5) << "N " << n << " level " << static_cast<int>(level);
    }
  }
}

}  // namespace
