// SSE2 residual of 4x4 and 8x8 blocks. Every sum stays in 32-bit lanes as in the plain code (the scaled
// levels are at most kH264ScaledLimit), so the samples are the same; only the final residual
// goes to 16 bits, saturated, which the saturating addition and the clip to 0..255 absorb.
// This file uses no inline function of a shared header: it is built with SSE2 enabled, and
// such a function's copy here could replace the plain one in callers at lower levels.
#include "decoder/h264/h264_residual_sse2.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace {

__m128i Load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof(v));
  return _mm_cvtsi32_si128(v);
}

void Store32(uint8_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, sizeof(x));
}

// Whether a level of the two halves is beyond limit in magnitude (the saturating negation takes
// -32768 to 32767, which is beyond every limit).
bool BeyondLimit(__m128i a, __m128i b, int32_t limit) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i absA = _mm_max_epi16(a, _mm_subs_epi16(zero, a));
  const __m128i absB = _mm_max_epi16(b, _mm_subs_epi16(zero, b));
  const __m128i bound = _mm_set1_epi16(static_cast<int16_t>(limit));
  return _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(absA, bound), _mm_cmpgt_epi16(absB, bound))) != 0;
}

void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i ab0 = _mm_unpacklo_epi32(a, b), cd0 = _mm_unpacklo_epi32(c, d);
  const __m128i ab1 = _mm_unpackhi_epi32(a, b), cd1 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab0, cd0);
  b = _mm_unpackhi_epi64(ab0, cd0);
  c = _mm_unpacklo_epi64(ab1, cd1);
  d = _mm_unpackhi_epi64(ab1, cd1);
}

// One pass of the 4-point transform over four lanes at once.
void Butterfly(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3) {
  const __m128i e = _mm_add_epi32(v0, v2), f = _mm_sub_epi32(v0, v2);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(v1, 1), v3);
  const __m128i h = _mm_add_epi32(v1, _mm_srai_epi32(v3, 1));
  v0 = _mm_add_epi32(e, h);
  v1 = _mm_add_epi32(f, g);
  v2 = _mm_sub_epi32(f, g);
  v3 = _mm_sub_epi32(e, h);
}

// The scaled 32-bit values of one half of the block (two rows).
void ScaleHalf(__m128i levels, const int16_t* factors, int32_t qpDiv6, __m128i* first, __m128i* second) {
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(factors));
  const __m128i lo = _mm_mullo_epi16(levels, f), hi = _mm_mulhi_epi16(levels, f);
  __m128i a = _mm_unpacklo_epi16(lo, hi), b = _mm_unpackhi_epi16(lo, hi);
  if (qpDiv6 >= 4) {
    const __m128i count = _mm_cvtsi32_si128(qpDiv6 - 4);
    a = _mm_sll_epi32(a, count);
    b = _mm_sll_epi32(b, count);
  } else {
    const __m128i round = _mm_set1_epi32(1 << (3 - qpDiv6));
    const __m128i count = _mm_cvtsi32_si128(4 - qpDiv6);
    a = _mm_sra_epi32(_mm_add_epi32(a, round), count);
    b = _mm_sra_epi32(_mm_add_epi32(b, round), count);
  }
  *first = a;
  *second = b;
}

// The residual of a block as 16-bit rows: rows01 rows 0 and 1, rows23 rows 2 and 3; false when
// a level needs the bound.
bool Residual(const H264Residual4x4& block, __m128i* rows01, __m128i* rows23) {
  const __m128i c01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.levels));
  const __m128i c23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.levels + 8));
  if (BeyondLimit(c01, c23, block.levelLimit)) return false;
  // A block whose only level is the DC one adds one value to all 16 samples (the transform of
  // such a block is that value at every position).
  const __m128i zero = _mm_setzero_si128();
  const __m128i ac = _mm_or_si128(_mm_and_si128(c01, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1)), c23);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(ac, zero)) == 0xFFFF) {
    int32_t d0;
    if (block.dc) {
      d0 = *block.dc;
    } else {
      const int32_t v = block.levels[0] * block.factors[0];
      d0 = block.qpDiv6 >= 4 ? v * (1 << (block.qpDiv6 - 4)) : (v + (1 << (3 - block.qpDiv6))) >> (4 - block.qpDiv6);
    }
    *rows01 = *rows23 = _mm_set1_epi16(static_cast<int16_t>((d0 + 32) >> 6));
    return true;
  }
  __m128i r0, r1, r2, r3;
  ScaleHalf(c01, block.factors, block.qpDiv6, &r0, &r1);
  ScaleHalf(c23, block.factors + 8, block.qpDiv6, &r2, &r3);
  if (block.dc) {
    const __m128i first = _mm_setr_epi32(-1, 0, 0, 0);
    r0 = _mm_or_si128(_mm_andnot_si128(first, r0), _mm_cvtsi32_si128(*block.dc));
  }
  // Rows to columns, the horizontal pass, back to rows, the vertical pass.
  Transpose(r0, r1, r2, r3);
  Butterfly(r0, r1, r2, r3);
  Transpose(r0, r1, r2, r3);
  Butterfly(r0, r1, r2, r3);
  const __m128i bias = _mm_set1_epi32(32);
  r0 = _mm_srai_epi32(_mm_add_epi32(r0, bias), 6);
  r1 = _mm_srai_epi32(_mm_add_epi32(r1, bias), 6);
  r2 = _mm_srai_epi32(_mm_add_epi32(r2, bias), 6);
  r3 = _mm_srai_epi32(_mm_add_epi32(r3, bias), 6);
  *rows01 = _mm_packs_epi32(r0, r1);
  *rows23 = _mm_packs_epi32(r2, r3);
  return true;
}

// Two rows of 8 interleaved chroma bytes plus the 16-bit residual rows a and b.
void AddRowPair(uint8_t* dst, int32_t stride, __m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  uint8_t* second = dst + stride;
  const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
  const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(second)), zero);
  const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p0, a), _mm_adds_epi16(p1, b));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(second), _mm_unpackhi_epi64(out, out));
}

// One pass of the 8-point transform over four lanes at once, in place over v[0], v[step], ...
void Butterfly8(__m128i* v, int32_t step) {
  const __m128i d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
  const __m128i d4 = v[4 * step], d5 = v[5 * step], d6 = v[6 * step], d7 = v[7 * step];
  const __m128i a0 = _mm_add_epi32(d0, d4), a4 = _mm_sub_epi32(d0, d4);
  const __m128i a2 = _mm_sub_epi32(_mm_srai_epi32(d2, 1), d6);
  const __m128i a6 = _mm_add_epi32(d2, _mm_srai_epi32(d6, 1));
  const __m128i b0 = _mm_add_epi32(a0, a6), b2 = _mm_add_epi32(a4, a2);
  const __m128i b4 = _mm_sub_epi32(a4, a2), b6 = _mm_sub_epi32(a0, a6);
  const __m128i a1 = _mm_sub_epi32(_mm_sub_epi32(d5, d3), _mm_add_epi32(d7, _mm_srai_epi32(d7, 1)));
  const __m128i a3 = _mm_sub_epi32(_mm_add_epi32(d1, d7), _mm_add_epi32(d3, _mm_srai_epi32(d3, 1)));
  const __m128i a5 = _mm_add_epi32(_mm_sub_epi32(d7, d1), _mm_add_epi32(d5, _mm_srai_epi32(d5, 1)));
  const __m128i a7 = _mm_add_epi32(_mm_add_epi32(d3, d5), _mm_add_epi32(d1, _mm_srai_epi32(d1, 1)));
  const __m128i b1 = _mm_add_epi32(a1, _mm_srai_epi32(a7, 2)), b7 = _mm_sub_epi32(a7, _mm_srai_epi32(a1, 2));
  const __m128i b3 = _mm_add_epi32(a3, _mm_srai_epi32(a5, 2)), b5 = _mm_sub_epi32(_mm_srai_epi32(a3, 2), a5);
  v[0] = _mm_add_epi32(b0, b7);
  v[step] = _mm_add_epi32(b2, b5);
  v[2 * step] = _mm_add_epi32(b4, b3);
  v[3 * step] = _mm_add_epi32(b6, b1);
  v[4 * step] = _mm_sub_epi32(b6, b1);
  v[5 * step] = _mm_sub_epi32(b4, b3);
  v[6 * step] = _mm_sub_epi32(b2, b5);
  v[7 * step] = _mm_sub_epi32(b0, b7);
}

// The 4x4 quarter of a block of 8 rows held as v[2 * row + half] whose first row is row0 and
// whose columns are those of half, transposed in place.
void TransposeQuarter(__m128i* v, int32_t row0, int32_t half) {
  Transpose(v[2 * row0 + half], v[2 * row0 + 2 + half], v[2 * row0 + 4 + half], v[2 * row0 + 6 + half]);
}

}  // namespace

bool H264AddResidual8x8Sse2(const H264Residual4x4& block, uint8_t* dst, int32_t stride) {
  // v[2 * row + half]: columns 4 x half to 4 x half + 3 of the row, 32-bit.
  __m128i v[16];
  __m128i beyond = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  const __m128i bound = _mm_set1_epi16(static_cast<int16_t>(block.levelLimit));
  for (int32_t row = 0; row < 8; ++row) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.levels + 8 * row));
    beyond = _mm_or_si128(beyond, _mm_cmpgt_epi16(_mm_max_epi16(c, _mm_subs_epi16(zero, c)), bound));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.factors + 8 * row));
    const __m128i lo = _mm_mullo_epi16(c, f), hi = _mm_mulhi_epi16(c, f);
    v[2 * row] = _mm_unpacklo_epi16(lo, hi);
    v[2 * row + 1] = _mm_unpackhi_epi16(lo, hi);
  }
  if (_mm_movemask_epi8(beyond)) return false;
  if (block.qpDiv6 >= 6) {
    const __m128i count = _mm_cvtsi32_si128(block.qpDiv6 - 6);
    for (__m128i& x : v) x = _mm_sll_epi32(x, count);
  } else {
    const __m128i round = _mm_set1_epi32(1 << (5 - block.qpDiv6));
    const __m128i count = _mm_cvtsi32_si128(6 - block.qpDiv6);
    for (__m128i& x : v) x = _mm_sra_epi32(_mm_add_epi32(x, round), count);
  }
  // Rows to columns: each quarter transposed in place leaves column 4 x half + k of rows
  // 4 x r0 .. 4 x r0 + 3 at v[8 x r0 + 2k + half], so the pass runs along v[8 r0 + half], step 2.
  for (int32_t q = 0; q < 4; ++q) TransposeQuarter(v, 4 * (q >> 1), q & 1);
  // Column k of the rows 0-3 set: k < 4 in half 0 at v[2k], k >= 4 in half 1 at v[2(k-4)+1].
  for (int32_t r0 = 0; r0 < 2; ++r0) {
    __m128i* top = v + 8 * r0;
    __m128i columns[8] = {top[0], top[2], top[4], top[6], top[1], top[3], top[5], top[7]};
    Butterfly8(columns, 1);
    top[0] = columns[0], top[2] = columns[1], top[4] = columns[2], top[6] = columns[3];
    top[1] = columns[4], top[3] = columns[5], top[5] = columns[6], top[7] = columns[7];
  }
  // The same quarters transposed back hold rows of the horizontal results: the vertical pass
  // runs along v[half], step 2.
  for (int32_t q = 0; q < 4; ++q) TransposeQuarter(v, 4 * (q >> 1), q & 1);
  Butterfly8(v, 2);
  Butterfly8(v + 1, 2);
  const __m128i bias = _mm_set1_epi32(32);
  for (int32_t row = 0; row < 8; ++row) {
    uint8_t* line = dst + row * stride;
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(v[2 * row], bias), 6);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(v[2 * row + 1], bias), 6);
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line)), zero);
    const __m128i out = _mm_adds_epi16(p, _mm_packs_epi32(lo, hi));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line), _mm_packus_epi16(out, out));
  }
  return true;
}

bool H264AddResidual4x4Sse2(const H264Residual4x4& block, uint8_t* dst, int32_t stride) {
  // Blocks of an inter macroblock's coded 8x8 quadrant are often empty.
  if (!block.dc) {
    const __m128i any = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block.levels)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.levels + 8)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF) return true;
  }
  __m128i rows01, rows23;
  if (!Residual(block, &rows01, &rows23)) return false;
  const __m128i zero = _mm_setzero_si128();
  uint8_t* d1 = dst + stride;
  uint8_t* d2 = d1 + stride;
  uint8_t* d3 = d2 + stride;
  const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load32(dst), Load32(d1)), zero);
  const __m128i p23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Load32(d2), Load32(d3)), zero);
  const __m128i out = _mm_packus_epi16(_mm_adds_epi16(p01, rows01), _mm_adds_epi16(p23, rows23));
  Store32(dst, out);
  Store32(d1, _mm_srli_si128(out, 4));
  Store32(d2, _mm_srli_si128(out, 8));
  Store32(d3, _mm_srli_si128(out, 12));
  return true;
}

uint32_t H264AddLumaResiduals4x4Sse2(const int16_t (*levels)[16], uint32_t blocks, const int16_t* factors,
                                     int32_t qpDiv6, int32_t levelLimit, const int32_t* dcs, uint8_t* dst,
                                     int32_t stride) {
  // Position of luma4x4BlkIdx n in 4x4 block units: x the bits 0 and 2, y the bits 1 and 3.
  uint32_t declined = 0;
  for (uint32_t rest = blocks; rest; rest &= rest - 1) {
    const int32_t n = __builtin_ctz(rest);
    const int32_t x = (n & 1) | ((n >> 1) & 2), y = ((n >> 1) & 1) | ((n >> 2) & 2);
    const H264Residual4x4 block{levels[n], factors, qpDiv6, levelLimit, dcs ? dcs + n : nullptr};
    if (!H264AddResidual4x4Sse2(block, dst + 4 * y * stride + 4 * x, stride)) declined |= 1u << n;
  }
  return declined;
}

bool H264AddChromaResidual4x4Sse2(const H264Residual4x4* cb, const H264Residual4x4* cr,
                                  uint8_t* dst, int32_t stride) {
  __m128i cb01 = _mm_setzero_si128(), cb23 = cb01, cr01 = cb01, cr23 = cb01;
  if (cb && !Residual(*cb, &cb01, &cb23)) return false;
  if (cr && !Residual(*cr, &cr01, &cr23)) return false;
  AddRowPair(dst, stride, _mm_unpacklo_epi16(cb01, cr01), _mm_unpackhi_epi16(cb01, cr01));
  AddRowPair(dst + 2 * stride, stride, _mm_unpacklo_epi16(cb23, cr23), _mm_unpackhi_epi16(cb23, cr23));
  return true;
}

bool H264AddChromaDcSse2(const int32_t adds[2][4], uint8_t* dst, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t half = 0; half < 2; ++half) {
    // Blocks 2 x half (left) and 2 x half + 1 (right): Cb, Cr alternating in 16-bit lanes.
    const int32_t left = 2 * half, right = left + 1;
    const __m128i addLeft = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(adds[1][left]) << 16) | (static_cast<uint32_t>(adds[0][left]) & 0xFFFF)));
    const __m128i addRight = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(adds[1][right]) << 16) | (static_cast<uint32_t>(adds[0][right]) & 0xFFFF)));
    for (int32_t y = 0; y < 4; ++y) {
      uint8_t* row = dst + (4 * half + y) * stride;
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
      const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), addLeft);
      const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), addRight);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(lo, hi));
    }
  }
  return true;
}

#else  // Without SSE2 the callers take the plain code.

bool H264AddResidual4x4Sse2(const H264Residual4x4&, uint8_t*, int32_t) { return false; }
bool H264AddResidual8x8Sse2(const H264Residual4x4&, uint8_t*, int32_t) { return false; }
uint32_t H264AddLumaResiduals4x4Sse2(const int16_t (*)[16], uint32_t blocks, const int16_t*, int32_t, int32_t,
                                     const int32_t*, uint8_t*, int32_t) {
  return blocks;
}
bool H264AddChromaResidual4x4Sse2(const H264Residual4x4*, const H264Residual4x4*, uint8_t*, int32_t) {
  return false;
}
bool H264AddChromaDcSse2(const int32_t[2][4], uint8_t*, int32_t) { return false; }

#endif
