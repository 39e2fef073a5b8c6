// SSE2 members of the H.264 inverse transforms (ISO/IEC 14496-10 8.5.12, 8.5.13) and residual
// adds. The butterflies run in 32-bit lanes, as the plain members compute, so that every input
// gives the plain result, also where a non-conforming block leaves the 16-bit range; the adds
// saturate in 16 bits before clipping, which clips alike.
#include <emmintrin.h>

#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

// Signed 16-bit coefficients times unsigned 16-bit scale values, as 32-bit products (the high
// half of the unsigned product, less the scale where the coefficient is negative).
inline __m128i Products(__m128i c, __m128i w, bool high) {
  const __m128i lo = _mm_mullo_epi16(c, w);
  const __m128i hi = _mm_sub_epi16(_mm_mulhi_epu16(c, w), _mm_and_si128(w, _mm_srai_epi16(c, 15)));
  return high ? _mm_unpackhi_epi16(lo, hi) : _mm_unpacklo_epi16(lo, hi);
}

// The low 16 bits of each lane, sign-extended (the plain members' int16_t conversion).
inline __m128i Truncate16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// 8.5.13.2 in one dimension on eight vectors of four lanes.
inline void Inverse8(const __m128i* d, __m128i* out) {
  const __m128i a0 = _mm_add_epi32(d[0], d[4]), a4 = _mm_sub_epi32(d[0], d[4]);
  const __m128i a2 = _mm_sub_epi32(_mm_srai_epi32(d[2], 1), d[6]);
  const __m128i a6 = _mm_add_epi32(d[2], _mm_srai_epi32(d[6], 1));
  const __m128i b0 = _mm_add_epi32(a0, a6), b2 = _mm_add_epi32(a4, a2);
  const __m128i b4 = _mm_sub_epi32(a4, a2), b6 = _mm_sub_epi32(a0, a6);
  const __m128i a1 = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(d[5], d[3]), d[7]), _mm_srai_epi32(d[7], 1));
  const __m128i a3 = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(d[1], d[7]), d[3]), _mm_srai_epi32(d[3], 1));
  const __m128i a5 = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(d[7], d[1]), d[5]), _mm_srai_epi32(d[5], 1));
  const __m128i a7 = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(d[3], d[5]), d[1]), _mm_srai_epi32(d[1], 1));
  const __m128i b1 = _mm_add_epi32(a1, _mm_srai_epi32(a7, 2)), b7 = _mm_sub_epi32(a7, _mm_srai_epi32(a1, 2));
  const __m128i b3 = _mm_add_epi32(a3, _mm_srai_epi32(a5, 2)), b5 = _mm_sub_epi32(_mm_srai_epi32(a3, 2), a5);
  out[0] = _mm_add_epi32(b0, b7);
  out[1] = _mm_add_epi32(b2, b5);
  out[2] = _mm_add_epi32(b4, b3);
  out[3] = _mm_add_epi32(b6, b1);
  out[4] = _mm_sub_epi32(b6, b1);
  out[5] = _mm_sub_epi32(b4, b3);
  out[6] = _mm_sub_epi32(b2, b5);
  out[7] = _mm_sub_epi32(b0, b7);
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// 8.5.12.2 in one dimension on four vectors.
inline void Inverse4(const __m128i* d, __m128i* out) {
  const __m128i e = _mm_add_epi32(d[0], d[2]), f = _mm_sub_epi32(d[0], d[2]);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(d[1], 1), d[3]);
  const __m128i h = _mm_add_epi32(d[1], _mm_srai_epi32(d[3], 1));
  out[0] = _mm_add_epi32(e, h);
  out[1] = _mm_add_epi32(f, g);
  out[2] = _mm_sub_epi32(f, g);
  out[3] = _mm_sub_epi32(e, h);
}

// A pair interleaves its two blocks: coefficient k = 4 j + i (row i, column j) of block b at
// 2 k + b. Column j then fills one register of 16-bit values, lane 2 i + b; as 32-bit values it
// spans two (rows 0-1 and 2-3), each lane pair (b 0, b 1) one 64-bit unit. The result: four rows
// of eight residual values, the left block's four first.
void PairResidualRows(const DecoderKernels* self, const int16_t* pair, int32_t start, bool dcOnly,
                      __m128i* rows) {
  if (dcOnly) {
    const int16_t a = static_cast<int16_t>((pair[0] + 32) >> 6), b = static_cast<int16_t>((pair[1] + 32) >> 6);
    for (int32_t y = 0; y < 4; ++y) rows[y] = _mm_setr_epi16(a, a, a, a, b, b, b, b);
    return;
  }
  const int32_t qp = self->dequantQp;
  const bool shifted = qp < 24;
  const DequantShift& s = kDequantShift4x4[shifted ? qp : 0];
  const __m128i rounding = _mm_set1_epi32(s.negatedRounding[0]);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  const __m128i first = _mm_set1_epi32(start);
  // d[j] rows 0-1 of column j, d[4 + j] rows 2-3.
  __m128i d[8];
  for (int32_t j = 0; j < 4; ++j) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pair + 8 * j));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(self->dequantRow + 8 * j));
    for (int32_t half = 0; half < 2; ++half) {
      __m128i p = Products(c, w, half != 0);
      if (shifted) p = _mm_sra_epi32(_mm_sub_epi32(p, rounding), shift);
      p = Truncate16(p);
      // Coefficients before start are already scaled (the DC of a 16x16 or chroma block).
      const __m128i raw = _mm_srai_epi32(half ? _mm_unpackhi_epi16(c, c) : _mm_unpacklo_epi16(c, c), 16);
      const int32_t k = 4 * j + 2 * half;
      const __m128i before = _mm_cmpgt_epi32(first, _mm_setr_epi32(k, k, k + 1, k + 1));
      d[4 * half + j] = _mm_or_si128(_mm_and_si128(before, raw), _mm_andnot_si128(before, p));
    }
  }
  // The horizontal pass: f[x] (rows 0-1) and f[4 + x] (rows 2-3) hold column x of every row.
  __m128i f[8];
  Inverse4(d, f);
  Inverse4(d + 4, f + 4);
  // Transposed by 64-bit units: g[i] row i, columns 0-1, g[4 + i] columns 2-3.
  __m128i g[8];
  for (int32_t half = 0; half < 2; ++half) {
    const __m128i* column = f + 4 * half;  // rows 2 half and 2 half + 1
    g[2 * half] = _mm_unpacklo_epi64(column[0], column[1]);
    g[2 * half + 1] = _mm_unpackhi_epi64(column[0], column[1]);
    g[4 + 2 * half] = _mm_unpacklo_epi64(column[2], column[3]);
    g[4 + 2 * half + 1] = _mm_unpackhi_epi64(column[2], column[3]);
  }
  __m128i r[8];
  Inverse4(g, r);
  Inverse4(g + 4, r + 4);
  const __m128i bias = _mm_set1_epi32(32);
  for (int32_t y = 0; y < 4; ++y) {
    const __m128i a = Truncate16(_mm_srai_epi32(_mm_add_epi32(r[y], bias), 6));
    const __m128i b = Truncate16(_mm_srai_epi32(_mm_add_epi32(r[4 + y], bias), 6));
    // Lanes x0b0 x0b1 x1b0 x1b1 x2b0 x2b1 x3b0 x3b1 into the left block's row, then the right's.
    __m128i v = _mm_packs_epi32(a, b);
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
    rows[y] = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
  }
}

// Four rows of a pair's residual added to a compact 8-wide prediction.
void AddPairRows(const __m128i* rows, uint8_t* dst, const uint8_t* pred, int32_t stride) {
  for (int32_t y = 0; y < 4; ++y) {
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 8 * y)), _mm_setzero_si128());
    const __m128i v = _mm_adds_epi16(p, rows[y]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * stride), _mm_packus_epi16(v, v));
  }
}

}  // namespace

void DecoderKernelsSse2::InverseTransform4x4Pair(DecoderKernels* self, int16_t* pair,
                                                 int32_t start, int32_t coded) {
  __m128i rows[4];
  PairResidualRows(self, pair, start, coded == 0, rows);
  for (int32_t y = 0; y < 4; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 8 * y), rows[y]);
}

// Each half (a pair of 4x4 blocks) without coded coefficients takes its DC alone.
void DecoderKernelsSse2::AddLumaResidual8x8(DecoderKernels* self, int16_t* quadrant, uint8_t* dst,
                                            const uint8_t* pred, int32_t stride, uint32_t counts,
                                            int32_t start) {
  for (int32_t half = 0; half < 2; ++half) {
    __m128i rows[4];
    PairResidualRows(self, quadrant + 32 * half, start, ((counts >> (8 * half)) & 0xFF) == 0, rows);
    AddPairRows(rows, dst + 4 * half * stride, pred + 32 * half, stride);
  }
}

void DecoderKernelsSse2::InverseTransform8x8(DecoderKernels* self, int16_t* block, int32_t) {
  const int32_t qp = self->dequantQp;
  const bool shifted = qp < 36;
  const DequantShift& s = kDequantShift8x8[shifted ? qp : 0];
  const __m128i rounding = _mm_set1_epi32(s.negatedRounding[0]);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  // lo[j] / hi[j]: column j of the block (rows 0-3 / 4-7), scaled.
  __m128i lo[8], hi[8];
  for (int32_t j = 0; j < 8; ++j) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * j));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(self->dequantRow + 8 * j));
    __m128i pl = Products(c, w, false), ph = Products(c, w, true);
    if (shifted) {
      pl = _mm_sra_epi32(_mm_sub_epi32(pl, rounding), shift);
      ph = _mm_sra_epi32(_mm_sub_epi32(ph, rounding), shift);
    }
    lo[j] = Truncate16(pl);
    hi[j] = Truncate16(ph);
  }
  // The horizontal pass of every row at once: out[x] holds column x of rows 0-3 (lo) or 4-7.
  __m128i ol[8], oh[8];
  Inverse8(lo, ol);
  Inverse8(hi, oh);
  // Transposed, r[i] holds row i's eight values (columns 0-3 in rl, 4-7 in rh): the four 4x4
  // quarters each transposed in place.
  __m128i rl[8], rh[8];
  __m128i q[4][4];
  for (int32_t k = 0; k < 4; ++k) {
    q[0][k] = ol[k];      // columns 0-3, rows 0-3
    q[1][k] = ol[4 + k];  // columns 4-7, rows 0-3
    q[2][k] = oh[k];      // columns 0-3, rows 4-7
    q[3][k] = oh[4 + k];  // columns 4-7, rows 4-7
  }
  for (auto& quarter : q) Transpose4(quarter[0], quarter[1], quarter[2], quarter[3]);
  for (int32_t i = 0; i < 4; ++i) {
    rl[i] = q[0][i];
    rh[i] = q[1][i];
    rl[4 + i] = q[2][i];
    rh[4 + i] = q[3][i];
  }
  // The vertical pass: input i is row i, so out[y] is row y of the result.
  __m128i yl[8], yh[8];
  Inverse8(rl, yl);
  Inverse8(rh, yh);
  const __m128i bias = _mm_set1_epi32(32);
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i a = Truncate16(_mm_srai_epi32(_mm_add_epi32(yl[y], bias), 6));
    const __m128i b = Truncate16(_mm_srai_epi32(_mm_add_epi32(yh[y], bias), 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y), _mm_packs_epi32(a, b));
  }
}

void DecoderKernelsSse2::AddResidual8x8(DecoderKernels*, uint8_t* dst, const int16_t* residual,
                                        const uint8_t* pred, int32_t stride) {
  for (int32_t y = 0; y < 8; ++y) {
    const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + 8 * y)), _mm_setzero_si128());
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * y));
    const __m128i v = _mm_adds_epi16(p, r);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * stride), _mm_packus_epi16(v, v));
  }
}

// The prediction is four compact quads of 4 Cb/Cr pairs by 4 rows; the residual the Cb block
// followed by the Cr block; the destination rows interleave Cb and Cr.
void DecoderKernelsSse2::AddChromaResidual(DecoderKernels*, uint8_t* dst, const int16_t* residual,
                                           const uint8_t* pred, int32_t stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t* left = pred + 64 * (y / 4) + 8 * (y % 4);
    const __m128i pl = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)), zero);
    const __m128i ph = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + 32)), zero);
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * y));
    const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 64 + 8 * y));
    const __m128i lo = _mm_adds_epi16(pl, _mm_unpacklo_epi16(cb, cr));
    const __m128i hi = _mm_adds_epi16(ph, _mm_unpackhi_epi16(cb, cr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * stride), _mm_packus_epi16(lo, hi));
  }
}

// The low 32 bits of each lane's product with w (the same bits as the signed product).
static inline __m128i Low32Product(__m128i f, __m128i w) {
  const __m128i even = _mm_mul_epu32(f, w);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(f, 32), w);
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
}

// 8.5.11: the 2x2 transform of both components in 32-bit lanes (Cb and Cr side by side), the
// products' low 32 bits from unsigned multiplies (the same bits as the signed product), shifted
// and stored as 16 bits like the plain member.
void DecoderKernelsSse2::ChromaDcTransform(DecoderKernels* self, const int16_t* dc,
                                           int16_t* area) {
  const int32_t qp = self->dequantQp;
  const __m128i shift = _mm_cvtsi32_si128(qp < 24 ? 5 - qp / 6 : 1);
  const __m128i w = _mm_set1_epi32(self->dequantRow[0]);
  const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dc));
  // Lanes Cb, Cr of c0, c1 and of c2, c3.
  const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(in, in), 16);
  const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi16(in, in), 16);
  const __m128i sum = _mm_add_epi32(first, second), diff = _mm_sub_epi32(first, second);
  const __m128i sumSwap = _mm_shuffle_epi32(sum, 0x4E), diffSwap = _mm_shuffle_epi32(diff, 0x4E);
  // f0, f1 and f2, f3, each as Cb, Cr.
  const __m128i f01 = _mm_unpacklo_epi64(_mm_add_epi32(sum, sumSwap), _mm_sub_epi32(sum, sumSwap));
  const __m128i f23 = _mm_unpacklo_epi64(_mm_add_epi32(diff, diffSwap), _mm_sub_epi32(diff, diffSwap));
  auto scale = [&](__m128i f) { return Truncate16(_mm_sra_epi32(Low32Product(f, w), shift)); };
  __m128i out = _mm_packs_epi32(scale(f01), scale(f23));  // f0..f3 of Cb, Cr interleaved
  out = _mm_shufflehi_epi16(_mm_shufflelo_epi16(out, 0xD8), 0xD8);
  out = _mm_shuffle_epi32(out, 0xD8);  // (f0, f1) Cb, (f2, f3) Cb, (f0, f1) Cr, (f2, f3) Cr
  const int32_t offsets[4] = {0, 32, 64, 96};
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t pairValues = _mm_cvtsi128_si32(out);
    std::memcpy(area + offsets[i], &pairValues, 4);
    out = _mm_srli_si128(out, 4);
  }
}

// 8.5.10: both Hadamard passes in 32-bit lanes (the plain member's arithmetic), one register
// per column, then the DC scale as the plain member applies it.
void DecoderKernelsSse2::LumaDcTransform(DecoderKernels* self, const int16_t* dc, int16_t* area) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dc));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dc + 8));
  __m128i c[4] = {_mm_srai_epi32(_mm_unpacklo_epi16(first, first), 16),
                  _mm_srai_epi32(_mm_unpackhi_epi16(first, first), 16),
                  _mm_srai_epi32(_mm_unpacklo_epi16(second, second), 16),
                  _mm_srai_epi32(_mm_unpackhi_epi16(second, second), 16)};
  auto hadamard = [](__m128i* x) {
    const __m128i s01 = _mm_add_epi32(x[0], x[1]), d01 = _mm_sub_epi32(x[0], x[1]);
    const __m128i s23 = _mm_add_epi32(x[2], x[3]), d23 = _mm_sub_epi32(x[2], x[3]);
    x[0] = _mm_add_epi32(s01, s23);
    x[1] = _mm_sub_epi32(s01, s23);
    x[2] = _mm_sub_epi32(d01, d23);
    x[3] = _mm_add_epi32(d01, d23);
  };
  hadamard(c);  // across the columns of each row
  Transpose4(c[0], c[1], c[2], c[3]);
  hadamard(c);  // down each column; register m lane j: output row m, column j
  const int32_t qp = self->dequantQp;
  const __m128i w = _mm_set1_epi32(self->dcScale);
  const __m128i rounding = _mm_set1_epi32(qp < 36 ? -kDequantShift8x8[qp].negatedRounding[0] : 0);
  const __m128i shift = _mm_cvtsi32_si128(qp < 36 ? kDequantShift8x8[qp].shift : 0);
  for (int32_t by = 0; by < 4; ++by) {
    const __m128i v = Truncate16(_mm_sra_epi32(_mm_add_epi32(Low32Product(c[by], w), rounding), shift));
    const __m128i words = _mm_packs_epi32(v, v);
    // Blocks 0, 1 of the row go to the DC entries of one pair, blocks 2, 3 to the pair two on.
    const int32_t pair = 4 * (by / 2) + by % 2;
    const int32_t left = _mm_cvtsi128_si32(words), right = _mm_cvtsi128_si32(_mm_srli_si128(words, 4));
    std::memcpy(area + 32 * pair, &left, 4);
    std::memcpy(area + 32 * (pair + 2), &right, 4);
  }
}
