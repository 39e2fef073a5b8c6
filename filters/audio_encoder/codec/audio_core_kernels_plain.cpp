// The plain members of the audio core kernels: the readable definition of each operation.
#include <algorithm>
#include <cmath>

#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/mpeg_audio_tables.h"
#include "filters/audio_encoder/codec/polyphase_transform.h"

namespace audio_kernels_plain {

void PolyphaseWindow(const int16_t* x, const int16_t* window, int32_t* y) {
  for (int i = 0; i < 64; ++i) {
    int32_t sum = 0;
    for (int j = 0; j < 8; ++j) sum += int32_t{window[i + 64 * j]} * x[i + 64 * j];
    y[i] = sum;
  }
}

void PolyphaseMatrix(const int32_t* y, float* s) {
  static const CosineTransformFactors<double> factors;
  double z[32], out[32];
  FoldPolyphaseInput(y, z);
  CosineTransform<double, 32>::Run(z, out, factors.f);
  const double scale = 1.0 / 17179869184.0;  // 2^-34
  for (int k = 0; k < 32; ++k) s[k] = static_cast<float>(out[k] * scale);
}

// The index of the smallest scalefactor that still lies strictly above the peak: with the peak
// equal to a scalefactor, a full-scale sample would quantise to the number of steps.
static uint8_t ScalefactorIndexAbove(double peak) {
  int index = 0;
  for (int step = 32; step >= 1; step >>= 1)
    if (index + step <= 63 && peak < kLayer2Scalefactor[index + step]) index += step;
  return static_cast<uint8_t>(index);
}

void Layer2Scalefactors(const float* samples, int subbands, uint8_t (*indices)[3]) {
  for (int sb = 0; sb < subbands; ++sb)
    for (int part = 0; part < 3; ++part) {
      double peak = 0.0;
      for (int t = part * 12; t < part * 12 + 12; ++t) peak = std::fmax(peak, std::fabs(samples[t * kSubbands + sb]));
      indices[sb][part] = ScalefactorIndexAbove(peak);
    }
}

void Layer2Quantise(const uint8_t (*indices)[3], const float* samples, const Layer2QuantPlan& plan, int subbands,
                    uint16_t* codes) {
  const auto& mult = GetAudioKernelTables().quantMultiplier;
  for (int t = 0; t < kSlotsPerFrame; ++t)
    for (int sb = 0; sb < subbands; ++sb) {
      const int c = plan.quantClass[sb];
      if (c == kNoAllocation) continue;
      const QuantClass& q = kQuantClass[c];
      const double y = double{samples[t * kSubbands + sb]} * mult[c][indices[sb][t / 12]] + q.b;
      // The standard's N-bit code with its first bit inverted: y < 0 maps to [0, S), y >= 0
      // to [S, 2S). floor is taken as the nearest integer of v - 0.5.
      long code = y < 0.0 ? std::lrint((y + 1.0) * q.halfRange - 0.5) : std::lrint(y * q.halfRange - 0.5) + q.halfRange;
      if (code < 0) code = 0;
      if (code > q.steps - 1) code = q.steps - 1;
      codes[t * kSubbands + sb] = static_cast<uint16_t>(code);
    }
}

void SplitChannels(const int16_t* src, int16_t* left, int16_t* right, int count, int channels) {
  if (channels == 2) {
    for (int i = 0; i < count; ++i) {
      left[i] = src[2 * i];
      right[i] = src[2 * i + 1];
    }
  } else {
    for (int i = 0; i < count; ++i) {
      left[i] = src[i];
      right[i] = 0;
    }
  }
}

uint32_t BeginFrame() { return 0; }
void EndFrame(uint32_t) {}

void Mdct36(const float* in, const float* table, float* out) {
  for (int k = 0; k < 18; ++k) {
    double sum = 0.0;
    for (int n = 0; n < 36; ++n) sum += static_cast<double>(in[n]) * table[k * 36 + n];
    out[k] = static_cast<float>(sum);
  }
}

uint32_t QuantiseRounded(const float* in, int32_t* out, float multiplier, int count) {
  uint32_t all = 0;
  for (int k = 0; k < count; ++k) {
    const double offset = 0.4054 - 0.00125 * (k / 2) - 0.5;
    const double v = static_cast<double>(in[k]) * multiplier + offset;
    // Anything this large fails the 8192 test anyway; the cap keeps the conversion defined.
    // From line 650 on the offset falls below -0.5 (AAC codes 1024 lines), where a zero would
    // round to -1: magnitudes stop at 0.
    const int32_t q = v >= 1073741824.0 ? 1073741824 : v <= 0.0 ? 0 : static_cast<int32_t>(std::nearbyint(v));
    out[k] = q;
    all |= static_cast<uint32_t>(q);
  }
  return all;
}

void PowerThreeQuarters(float* out, const float* in, int count) {
  for (int k = 0; k < count; ++k) {
    const double a = std::fabs(static_cast<double>(in[k]));
    out[k] = static_cast<float>(std::sqrt(std::sqrt(a * a * a)));
  }
}

int32_t ApplySignsMax(int32_t* magnitudes, const float* coefficients, int count) {
  int32_t largest = 0;
  for (int i = 0; i < count; ++i) {
    largest = std::max(largest, magnitudes[i]);
    if (std::signbit(coefficients[i])) magnitudes[i] = -magnitudes[i];
  }
  return largest;
}

}  // namespace audio_kernels_plain
