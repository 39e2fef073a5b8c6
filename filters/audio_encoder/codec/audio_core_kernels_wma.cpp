// The WMA members of the audio core kernels at the C level (x87): the run-level quantiser, the
// window of the two input halves and the transform; and the integer-SSE level's quantiser.
#include <cmath>
#include <cstring>

#include "filters/audio_encoder/codec/audio_core_kernels.h"

namespace {

// The rounded level of a magnitude of at least 1.5 steps.
inline int RoundedLevel(float magnitude, float inverse) { return static_cast<int>(std::lrint(magnitude * inverse)); }

// Emits one (run, level) pair; the sign goes into bit 15 (set for a positive value).
inline void Emit(uint16_t*& out, int run, int level, bool positive) {
  out[0] = static_cast<uint16_t>(run);
  out[1] = static_cast<uint16_t>(level | (positive ? 0x8000 : 0));
  out += 2;
}

// One radix-2 decimation-in-frequency stage over z (interleaved complex, m points): butterflies
// of span 2h, twiddles exp(-i pi j / h) by a rotation recurrence from (c, s) = that of j = 1.
void DifStage(float* z, int m, int h, float c, float s) {
  float wr = 1.0f, wi = 0.0f;
  for (int j = 0; j < h; ++j) {
    for (int g = 0; g < m; g += 2 * h) {
      float* a = z + 2 * (g + j);
      float* b = a + 2 * h;
      const float dr = a[0] - b[0], di = a[1] - b[1];
      a[0] += b[0];
      a[1] += b[1];
      b[0] = dr * wr - di * wi;
      b[1] = dr * wi + di * wr;
    }
    const float t = wr * c - wi * s;
    wi = wr * s + wi * c;
    wr = t;
  }
}

}  // namespace

namespace audio_kernels_plain {

void QuantiseRunLevel(WmaQuantiser* q, WmaRunLevelBlock* block) {
  const float step = q->multiplier;
  const float half = 0.5f * step, oneAndHalf = 1.5f * step, inverse = 1.0f / step;
  uint16_t* out = block->words;
  int run = 0;
  block->coded = 0;
  for (int i = 0; i < block->count; ++i) {
    const float c = block->coefs[i];
    const float a = std::fabs(c);
    if (a < half) {
      ++run;
      continue;
    }
    const int level = a < oneAndHalf ? 1 : RoundedLevel(a, inverse);
    if (level > q->escapeLimit) {
      q->overflow = 1;
      break;
    }
    Emit(out, run, level, c > 0.0f);
    run = 0;
    block->coded = 1;
  }
  if (!q->overflow && run > 0) Emit(out, run, 0, false);
  block->words[-1] = static_cast<uint16_t>(out - block->words);
}

void WindowHalves(float* out, const float* window, const int16_t* current, const int16_t* previous, int n) {
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<float>(previous[i]) * window[i];
    out[n + i] = static_cast<float>(current[i]) * window[n + i];
  }
}

void Mdct(const WmaMdctContext& ctx, const float* x, float* y) {
  const int n = ctx.n, m = n / 2, quarter = n / 4;
  float* z = ctx.work;
  // Fold the 2N inputs into N/2 complex values and rotate them.
  for (int k = 0; k < m; ++k) {
    float re, im;
    if (k < quarter) {
      re = x[3 * n / 2 - 1 - 2 * k] + x[3 * n / 2 + 2 * k];
      im = x[n / 2 + 2 * k] - x[n / 2 - 1 - 2 * k];
    } else {
      const int j = 2 * k - n / 2;
      re = x[n - 1 - j] - x[j];
      im = x[n / 2 + 2 * k] + x[5 * n / 2 - 1 - 2 * k];
    }
    const float c = ctx.preRotation[2 * k], s = ctx.preRotation[2 * k + 1];
    z[2 * k] = re * c - im * s;
    z[2 * k + 1] = re * s + im * c;
  }
  // The N/2-point FFT; each stage's twiddle step doubles the previous one's angle.
  float sa = ctx.startSin, ca = ctx.startCos;
  for (int h = m / 2; h >= 1; h /= 2) {
    const float s2 = 2.0f * sa * ca, c2 = 1.0f - 2.0f * sa * sa;
    ca = c2;
    sa = s2;
    DifStage(z, m, h, ca, sa);
  }
  for (int k = 0; k < m; ++k) {
    const float* v = z + 2 * ctx.bitReverse[k];
    const float c = ctx.postRotation[2 * k], s = ctx.postRotation[2 * k + 1];
    y[2 * k] = v[0] * c - v[1] * s;
    y[n - 1 - 2 * k] = -(v[0] * s + v[1] * c);
  }
}

}  // namespace audio_kernels_plain

namespace audio_kernels_integer_sse {

// The same quantiser with the zero and level-1 tests made on the magnitudes' bit patterns: for
// non-negative floats the integer order is the numeric order.
void QuantiseRunLevel(WmaQuantiser* q, WmaRunLevelBlock* block) {
  const float step = q->multiplier;
  const float half = 0.5f * step, oneAndHalf = 1.5f * step, inverse = 1.0f / step;
  uint32_t halfBits, oneAndHalfBits;
  std::memcpy(&halfBits, &half, 4);
  std::memcpy(&oneAndHalfBits, &oneAndHalf, 4);
  uint16_t* out = block->words;
  int run = 0;
  block->coded = 0;
  for (int i = 0; i < block->count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, block->coefs + i, 4);
    const uint32_t magnitudeBits = bits & 0x7FFFFFFFu;
    if (magnitudeBits < halfBits) {
      ++run;
      continue;
    }
    float a;
    std::memcpy(&a, &magnitudeBits, 4);
    const int level = magnitudeBits < oneAndHalfBits ? 1 : RoundedLevel(a, inverse);
    if (level > q->escapeLimit) {
      q->overflow = 1;
      break;
    }
    Emit(out, run, level, (bits >> 31) == 0 && magnitudeBits != 0);
    run = 0;
    block->coded = 1;
  }
  if (!q->overflow && run > 0) Emit(out, run, 0, false);
  block->words[-1] = static_cast<uint16_t>(out - block->words);
}

}  // namespace audio_kernels_integer_sse
