// SSE2 members of the H.264 inter prediction: the quarter-sample luma interpolation of 8x8
// blocks (ISO/IEC 14496-10 8.4.2.2.1), the eighth-sample chroma interpolation on the
// interleaved plane (8.4.2.2.2) and the puts of compact predictions. Each of the 16 luma phases
// is made of the full samples G, the half samples b (horizontal), h (vertical) and j (centre)
// and averages of two of them; the members read exactly the samples the plain members read.
#include <emmintrin.h>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// a - 5 b + 20 c + 20 d - 5 e + f of 16-bit lanes (sample sums stay within -2550..10710).
inline __m128i Tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i cd = _mm_add_epi16(c, d), be = _mm_add_epi16(b, e);
  const __m128i twenty = _mm_add_epi16(_mm_slli_epi16(cd, 4), _mm_slli_epi16(cd, 2));
  const __m128i five = _mm_add_epi16(_mm_slli_epi16(be, 2), be);
  return _mm_add_epi16(_mm_sub_epi16(twenty, five), _mm_add_epi16(a, f));
}

// The unclipped horizontal sums b1 of eight positions of one row.
inline __m128i HorizontalSums(const uint8_t* p) {
  return Tap6(Load8(p - 2), Load8(p - 1), Load8(p), Load8(p + 1), Load8(p + 2), Load8(p + 3));
}

// (v + 16) >> 5 clipped to 0..255, in the low eight bytes.
inline __m128i Round5(__m128i v) {
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5), _mm_setzero_si128());
}

void FullSamples(const uint8_t* s, int32_t stride, __m128i* out) {
  for (int32_t y = 0; y < 8; ++y) out[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + y * stride));
}

void HorizontalHalf(const uint8_t* s, int32_t stride, __m128i* out) {
  for (int32_t y = 0; y < 8; ++y) out[y] = Round5(HorizontalSums(s + y * stride));
}

void VerticalHalf(const uint8_t* s, int32_t stride, __m128i* out) {
  __m128i r[13];
  for (int32_t y = 0; y < 13; ++y) r[y] = Load8(s + (y - 2) * stride);
  for (int32_t y = 0; y < 8; ++y) out[y] = Round5(Tap6(r[y], r[y + 1], r[y + 2], r[y + 3], r[y + 4], r[y + 5]));
}

// j: the vertical filter over b1 in 32-bit sums, (j1 + 512) >> 10 clipped.
void CentreHalf(const uint8_t* s, int32_t stride, __m128i* out) {
  __m128i b1[13];
  for (int32_t y = 0; y < 13; ++y) b1[y] = HorizontalSums(s + (y - 2) * stride);
  const __m128i onesMinusFive = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
  const __m128i twenty = _mm_setr_epi16(20, 0, 20, 0, 20, 0, 20, 0);
  const __m128i bias = _mm_set1_epi32(512);
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i af = _mm_add_epi16(b1[y], b1[y + 5]), be = _mm_add_epi16(b1[y + 1], b1[y + 4]);
    const __m128i cd = _mm_add_epi16(b1[y + 2], b1[y + 3]);
    __m128i half[2];
    for (int32_t h = 0; h < 2; ++h) {
      const __m128i outer = h ? _mm_unpackhi_epi16(af, be) : _mm_unpacklo_epi16(af, be);
      const __m128i inner = h ? _mm_unpackhi_epi16(cd, _mm_setzero_si128()) : _mm_unpacklo_epi16(cd, _mm_setzero_si128());
      const __m128i sum = _mm_add_epi32(_mm_madd_epi16(outer, onesMinusFive), _mm_madd_epi16(inner, twenty));
      half[h] = _mm_srai_epi32(_mm_add_epi32(sum, bias), 10);
    }
    out[y] = _mm_packus_epi16(_mm_packs_epi32(half[0], half[1]), _mm_setzero_si128());
  }
}

// Rows of 8 interleaved chroma bytes: (A p[0] + B p[2] + C p[s] + D p[s + 2] + 32) >> 6, the
// same component two bytes on (sums up to 64 x 255 fit 16 bits).
void ChromaRows(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                uint32_t fraction, int32_t rows) {
  const int32_t dx = fraction & 0xFFFF, dy = fraction >> 16;
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  const __m128i bias = _mm_set1_epi16(32);
  __m128i top = Load8(src), topRight = Load8(src + 2);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* below = src + (y + 1) * srcStride;
    const __m128i bottom = Load8(below), bottomRight = Load8(below + 2);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, top), _mm_mullo_epi16(b, topRight));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(c, bottom), _mm_mullo_epi16(d, bottomRight)));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, bias), 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), _mm_packus_epi16(sum, sum));
    top = bottom;
    topRight = bottomRight;
  }
}

// Destination of quad q of a 16x8 area, or of four compact quads when the stride is 8.
uint8_t* QuadDestination(uint8_t* dst, int32_t stride, int32_t q) {
  return stride == 8 ? dst + 32 * q : dst + (q / 2) * 4 * stride + 8 * (q % 2);
}

inline void Copy8(uint8_t* dst, const uint8_t* src) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
}

}  // namespace

void DecoderKernelsSse2::McChroma8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t srcStride, int32_t dstStride, uint32_t fraction) {
  for (int32_t q = 0; q < 4; ++q) {
    ChromaRows(QuadDestination(dst, dstStride, q), dstStride, src + (q / 2) * 4 * srcStride + 8 * (q % 2),
               srcStride, fraction, 4);
  }
}

void DecoderKernelsSse2::McChroma4x4(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t srcStride, int32_t dstStride, uint32_t fraction) {
  ChromaRows(dst, dstStride, src, srcStride, fraction, 4);
}

void DecoderKernelsSse2::PutBlock8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t stride) {
  for (int32_t y = 0; y < 8; ++y) Copy8(dst + y * stride, src + 8 * y);
}

void DecoderKernelsSse2::PutQuads16x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                      int32_t stride) {
  for (int32_t y = 0; y < 8; ++y) {
    // Row y takes quads 2 (y / 4) and 2 (y / 4) + 1 side by side.
    const uint8_t* left = src + 64 * (y / 4) + 8 * (y % 4);
    const __m128i row = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + 32)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * stride), row);
  }
}

void DecoderKernelsSse2::AverageInPlace128(DecoderKernels*, uint8_t* dst, const uint8_t* src) {
  for (int32_t i = 0; i < 128; i += 16) {
    __m128i* d = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(d, _mm_avg_epu8(_mm_loadu_si128(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
  }
}

void DecoderKernelsSse2::McLumaQpel8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                       int32_t srcStride, int32_t dstStride, int32_t phase) {
  __m128i a[8], b[8];
  const int32_t s = srcStride;
  // The two components of each phase (the second unused where a phase is a single one).
  switch (phase & 15) {
    case 0: FullSamples(src, s, a); break;
    case 1: FullSamples(src, s, a); HorizontalHalf(src, s, b); break;
    case 2: HorizontalHalf(src, s, a); break;
    case 3: FullSamples(src + 1, s, a); HorizontalHalf(src, s, b); break;
    case 4: FullSamples(src, s, a); VerticalHalf(src, s, b); break;
    case 5: HorizontalHalf(src, s, a); VerticalHalf(src, s, b); break;
    case 6: HorizontalHalf(src, s, a); CentreHalf(src, s, b); break;
    case 7: HorizontalHalf(src, s, a); VerticalHalf(src + 1, s, b); break;
    case 8: VerticalHalf(src, s, a); break;
    case 9: VerticalHalf(src, s, a); CentreHalf(src, s, b); break;
    case 10: CentreHalf(src, s, a); break;
    case 11: CentreHalf(src, s, a); VerticalHalf(src + 1, s, b); break;
    case 12: FullSamples(src + s, s, a); VerticalHalf(src, s, b); break;
    case 13: VerticalHalf(src, s, a); HorizontalHalf(src + s, s, b); break;
    case 14: CentreHalf(src, s, a); HorizontalHalf(src + s, s, b); break;
    default: VerticalHalf(src + 1, s, a); HorizontalHalf(src + s, s, b); break;
  }
  const bool single = phase == 0 || phase == 2 || phase == 8 || phase == 10;
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i v = single ? a[y] : _mm_avg_epu8(a[y], b[y]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), v);
  }
}
