// SSE level of the audio core kernels (compiled with -msse): single precision, packed.
#include <xmmintrin.h>

#include "filters/audio_encoder/codec/audio_core_kernels.h"
#include "filters/audio_encoder/codec/mpeg_audio_tables.h"
#include "filters/audio_encoder/codec/polyphase_transform.h"

namespace audio_kernels_sse {

// The fast transform in single precision; the scale is applied packed.
void PolyphaseMatrix(const int32_t* y, float* s) {
  static const CosineTransformFactors<float> factors;
  float z[32];
  alignas(16) float out[32];
  FoldPolyphaseInput(y, z);
  CosineTransform<float, 32>::Run(z, out, factors.f);
  const __m128 scale = _mm_set1_ps(1.0f / 17179869184.0f);  // 2^-34
  for (int k = 0; k < 32; k += 4) _mm_storeu_ps(s + k, _mm_mul_ps(_mm_load_ps(out + k), scale));
}

void Layer2Scalefactors(const float* samples, int subbands, uint8_t (*indices)[3]) {
  static float table[64];
  static const bool filled = [] {
    for (int i = 0; i < 64; ++i) table[i] = static_cast<float>(kLayer2Scalefactor[i]);
    return true;
  }();
  (void)filled;
  const __m128 signBit = _mm_set1_ps(-0.0f);
  for (int sb0 = 0; sb0 < subbands; sb0 += 4) {
    for (int part = 0; part < 3; ++part) {
      __m128 peak = _mm_setzero_ps();
      for (int t = part * 12; t < part * 12 + 12; ++t)
        peak = _mm_max_ps(peak, _mm_andnot_ps(signBit, _mm_loadu_ps(samples + t * kSubbands + sb0)));
      // Binary search in four lanes at once: step in while the scalefactor stays above the peak.
      alignas(16) float p[4];
      _mm_store_ps(p, peak);
      for (int lane = 0; lane < 4 && sb0 + lane < subbands; ++lane) {
        int index = 0;
        for (int step = 32; step >= 1; step >>= 1)
          if (index + step <= 63 && p[lane] < table[index + step]) index += step;
        indices[sb0 + lane][part] = static_cast<uint8_t>(index);
      }
    }
  }
}

void Layer2Quantise(const uint8_t (*indices)[3], const float* samples, const Layer2QuantPlan& plan, int subbands,
                    uint16_t* codes) {
  const auto& mult = GetAudioKernelTables().quantMultiplier;
  // Per-subband constants of each part; unallocated subbands get S = 0 and are not stored.
  alignas(16) float m[3][kSubbands], b[kSubbands], s[kSubbands], top[kSubbands];
  for (int sb = 0; sb < kSubbands; ++sb) {
    const int c = sb < subbands ? plan.quantClass[sb] : kNoAllocation;
    if (c == kNoAllocation) {
      m[0][sb] = m[1][sb] = m[2][sb] = b[sb] = s[sb] = top[sb] = 0.0f;
      continue;
    }
    for (int part = 0; part < 3; ++part) m[part][sb] = mult[c][indices[sb][part]];
    b[sb] = static_cast<float>(kQuantClass[c].b);
    s[sb] = kQuantClass[c].halfRange;
    top[sb] = static_cast<float>(kQuantClass[c].steps - 1);
  }
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
  for (int t = 0; t < kSlotsPerFrame; ++t) {
    const int part = t / 12;
    for (int sb = 0; sb < subbands; sb += 4) {
      const __m128 x = _mm_loadu_ps(samples + t * kSubbands + sb);
      const __m128 y = _mm_add_ps(_mm_mul_ps(x, _mm_load_ps(&m[part][sb])), _mm_load_ps(&b[sb]));
      const __m128 sv = _mm_load_ps(&s[sb]);
      // y <= 0: (y + 1) S; y > 0: y S + S: both are (y + 1) S up to rounding, then truncated.
      const __m128 negative = _mm_cmple_ps(y, zero);
      const __m128 vNeg = _mm_mul_ps(_mm_add_ps(y, one), sv);
      const __m128 vPos = _mm_add_ps(_mm_mul_ps(y, sv), sv);
      __m128 v = _mm_or_ps(_mm_and_ps(negative, vNeg), _mm_andnot_ps(negative, vPos));
      v = _mm_min_ps(_mm_max_ps(v, zero), _mm_load_ps(&top[sb]));
      alignas(16) float out[4];
      _mm_store_ps(out, v);
      for (int lane = 0; lane < 4 && sb + lane < subbands; ++lane)
        if (plan.quantClass[sb + lane] != kNoAllocation)
          codes[t * kSubbands + sb + lane] = static_cast<uint16_t>(static_cast<int>(out[lane]));  // truncation
    }
  }
}

// Nine packed products per output; the table rows are 16-byte aligned, the input need not be.
void Mdct36(const float* in, const float* table, float* out) {
  __m128 x[9];
  for (int j = 0; j < 9; ++j) x[j] = _mm_loadu_ps(in + 4 * j);
  for (int k = 0; k < 18; ++k) {
    const float* row = table + k * 36;
    __m128 sum = _mm_mul_ps(x[0], _mm_load_ps(row));
    for (int j = 1; j < 9; ++j) sum = _mm_add_ps(sum, _mm_mul_ps(x[j], _mm_load_ps(row + 4 * j)));
    sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
    sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 1));
    _mm_store_ss(out + k, sum);
  }
}

// Truncation with an offset that falls by 0.0025 every four values; a value too large for
// 32 bits converts to 0x80000000, which fails the 8192 test like any other large one.
uint32_t QuantiseRounded(const float* in, int32_t* out, float multiplier, int count) {
  const __m128 m = _mm_set1_ps(multiplier);
  uint32_t result = 0;
  for (int k = 0; k < count; k += 4) {
    const __m128 offset = _mm_set1_ps(static_cast<float>(0.4054 - 0.0025 * (k / 4)));
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in + k), m), offset);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    for (int i = 0; i < 4; ++i) {
      const int32_t q = _mm_cvtt_ss2si(_mm_set_ss(lanes[i]));
      out[k + i] = q;
      result |= static_cast<uint32_t>(q);
    }
  }
  return result;
}

void PowerThreeQuarters(float* out, const float* in, int count) {
  const __m128 signBit = _mm_set1_ps(-0.0f);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128 a = _mm_andnot_ps(signBit, _mm_loadu_ps(in + k));
    _mm_storeu_ps(out + k, _mm_sqrt_ps(_mm_sqrt_ps(_mm_mul_ps(_mm_mul_ps(a, a), a))));
  }
  for (; k < count; ++k) {
    const __m128 a = _mm_andnot_ps(signBit, _mm_set_ss(in[k]));
    _mm_store_ss(out + k, _mm_sqrt_ss(_mm_sqrt_ss(_mm_mul_ss(_mm_mul_ss(a, a), a))));
  }
}

uint32_t BeginFrame() {
  const uint32_t saved = _mm_getcsr();
  _mm_setcsr(saved | 0x9F80u);  // flush to zero, every exception masked
  return saved;
}
void EndFrame(uint32_t saved) { _mm_setcsr(saved); }

}  // namespace audio_kernels_sse
