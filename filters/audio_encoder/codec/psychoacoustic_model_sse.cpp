// SSE level of the psychoacoustic model: the transform's butterflies four at a time
// (compiled with -msse). Unaligned loads throughout: the 32-bit Windows heap aligns to 8 bytes
// only, whatever the object's declared alignment.
#include <xmmintrin.h>

#include "filters/audio_encoder/codec/psychoacoustic_model.h"

namespace psy_model_sse {

void FftStages(float* re, float* im, const float* twCos, const float* twSin) {
  int half = 256;
  for (; half >= 4; half >>= 1) {
    const float* c = twCos + half - 1;
    const float* s = twSin + half - 1;
    for (int base = 0; base < 512; base += 2 * half)
      for (int j = 0; j < half; j += 4) {
        float* ra = re + base + j;
        float* ia = im + base + j;
        const __m128 xr = _mm_loadu_ps(ra), xi = _mm_loadu_ps(ia);
        const __m128 yr = _mm_loadu_ps(ra + half), yi = _mm_loadu_ps(ia + half);
        const __m128 cj = _mm_loadu_ps(c + j), sj = _mm_loadu_ps(s + j);
        const __m128 tr = _mm_sub_ps(xr, yr), ti = _mm_sub_ps(xi, yi);
        _mm_storeu_ps(ra, _mm_add_ps(xr, yr));
        _mm_storeu_ps(ia, _mm_add_ps(xi, yi));
        _mm_storeu_ps(ra + half, _mm_sub_ps(_mm_mul_ps(tr, cj), _mm_mul_ps(ti, sj)));
        _mm_storeu_ps(ia + half, _mm_add_ps(_mm_mul_ps(tr, sj), _mm_mul_ps(ti, cj)));
      }
  }
  // The last two stages (spans 2 and 1) have too few butterflies per group to pack.
  psy_model_plain::StagesFrom(re, im, twCos, twSin, half);
}

}  // namespace psy_model_sse
