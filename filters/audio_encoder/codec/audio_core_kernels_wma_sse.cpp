// The WMA members of the SSE level (compiled with -msse): the window of the two input halves
// and the transform's butterflies, two complex values per register.
#include <mmintrin.h>
#include <xmmintrin.h>

#include "filters/audio_encoder/codec/audio_core_kernels.h"

namespace {

// Four 16-bit samples to floats (MMX registers; the caller empties the MMX state).
inline __m128 LoadSamples(const int16_t* p) {
  __m64 v;
  __builtin_memcpy(&v, p, 8);
  return _mm_cvtpi16_ps(v);
}

// d x w for two complex values (re, im, re, im) and their twiddles.
inline __m128 ComplexMultiply(__m128 d, __m128 w) {
  const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 swapped = _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1));
  const __m128 signs = _mm_set_ps(0.0f, -0.0f, 0.0f, -0.0f);  // negate the real parts' term
  return _mm_add_ps(_mm_mul_ps(d, wr), _mm_xor_ps(_mm_mul_ps(swapped, wi), signs));
}

}  // namespace

namespace audio_kernels_sse {

void WindowHalves(float* out, const float* window, const int16_t* current, const int16_t* previous, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_ps(out + i, _mm_mul_ps(LoadSamples(previous + i), _mm_loadu_ps(window + i)));
    _mm_storeu_ps(out + n + i, _mm_mul_ps(LoadSamples(current + i), _mm_loadu_ps(window + n + i)));
  }
  _mm_empty();
  for (; i < n; ++i) {
    out[i] = static_cast<float>(previous[i]) * window[i];
    out[n + i] = static_cast<float>(current[i]) * window[n + i];
  }
}

void Mdct(const WmaMdctContext& ctx, const float* x, float* y) {
  const int n = ctx.n, m = n / 2, quarter = n / 4;
  float* z = ctx.work;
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
    z[2 * k] = re;
    z[2 * k + 1] = im;
  }
  for (int k = 0; k < m; k += 2)
    _mm_store_ps(z + 2 * k, ComplexMultiply(_mm_load_ps(z + 2 * k), _mm_loadu_ps(ctx.preRotation + 2 * k)));
  alignas(16) float twiddle[2048];
  float sa = ctx.startSin, ca = ctx.startCos;
  for (int h = m / 2; h >= 2; h /= 2) {
    const float s = 2.0f * sa * ca, c = 1.0f - 2.0f * sa * sa;
    ca = c;
    sa = s;
    float wr = 1.0f, wi = 0.0f;
    for (int j = 0; j < h; ++j) {
      twiddle[2 * j] = wr;
      twiddle[2 * j + 1] = wi;
      const float t = wr * c - wi * s;
      wi = wr * s + wi * c;
      wr = t;
    }
    for (int g = 0; g < m; g += 2 * h)
      for (int j = 0; j < h; j += 2) {
        float* pa = z + 2 * (g + j);
        float* pb = pa + 2 * h;
        const __m128 a = _mm_load_ps(pa), b = _mm_load_ps(pb);
        _mm_store_ps(pa, _mm_add_ps(a, b));
        _mm_store_ps(pb, ComplexMultiply(_mm_sub_ps(a, b), _mm_load_ps(twiddle + 2 * j)));
      }
  }
  // The last stage's twiddle is 1: sums and differences of neighbours.
  for (int g = 0; g < m; g += 2) {
    const __m128 v = _mm_load_ps(z + 2 * g);
    const __m128 lo = _mm_movelh_ps(v, v), hi = _mm_movehl_ps(v, v);
    const __m128 sum = _mm_add_ps(lo, hi), diff = _mm_sub_ps(lo, hi);
    _mm_store_ps(z + 2 * g, _mm_movelh_ps(sum, diff));
  }
  for (int k = 0; k < m; ++k) {
    const float* v = z + 2 * ctx.bitReverse[k];
    const float c = ctx.postRotation[2 * k], s = ctx.postRotation[2 * k + 1];
    y[2 * k] = v[0] * c - v[1] * s;
    y[n - 1 - 2 * k] = -(v[0] * s + v[1] * c);
  }
}

}  // namespace audio_kernels_sse
