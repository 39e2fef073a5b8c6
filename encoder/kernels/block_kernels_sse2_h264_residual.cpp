// SSE2 H.264 residual path: both blocks of a luma pair, or both chroma components, in one pass of
// eight 16-bit lanes: lanes 0-3 the left block (Cb), lanes 4-7 the right block (Cr). The forward
// transform runs down the columns on whole rows, transposes both 4x4 halves at once and runs
// along the rows, so each register holds four values of the transposed store of each block. The
// quantiser rounds as (((y·m) >> 16) + 1) >> 1, equal to (m·y + 2^16) >> 17. The inverse row
// pass wraps like the plain one and the column pass saturates, which differs from the plain
// members only for blocks whose column pass leaves 16 bits. Coefficient blocks, prediction tiles,
// the 8x4 inter prediction and the quantiser records are 16-byte aligned.
// The short loops over rows and registers are unrolled: left as loops, their arrays of vectors
// stay in memory.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"

namespace {

using S2 = BlockKernelsSse2;

inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline __m128i Zero() { return _mm_setzero_si128(); }
inline __m128i Bytes8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), Zero());
}
inline __m128i Bytes4(const void* p) {
  uint32_t bytes;
  std::memcpy(&bytes, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(bytes));
}
// Lanes 0-3 the first value, lanes 4-7 the second.
inline __m128i Halves(int32_t first, int32_t second) {
  return _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(first)), _mm_set1_epi16(static_cast<int16_t>(second)));
}

// t[a] with lanes (left b | right b) becomes t[b] with lanes (left a | right a): both 4x4 halves
// transposed at once.
inline void TransposeHalves(__m128i* t) {
  const __m128i a = _mm_unpacklo_epi16(t[0], t[1]), b = _mm_unpackhi_epi16(t[0], t[1]);
  const __m128i c = _mm_unpacklo_epi16(t[2], t[3]), d = _mm_unpackhi_epi16(t[2], t[3]);
  const __m128i e = _mm_unpacklo_epi32(a, c), f = _mm_unpackhi_epi32(a, c);
  const __m128i g = _mm_unpacklo_epi32(b, d), h = _mm_unpackhi_epi32(b, d);
  t[0] = _mm_unpacklo_epi64(e, g);
  t[1] = _mm_unpackhi_epi64(e, g);
  t[2] = _mm_unpacklo_epi64(f, h);
  t[3] = _mm_unpackhi_epi64(f, h);
}

inline void CoreButterfly(__m128i* x) {
  const __m128i s03 = _mm_add_epi16(x[0], x[3]), d03 = _mm_sub_epi16(x[0], x[3]);
  const __m128i s12 = _mm_add_epi16(x[1], x[2]), d12 = _mm_sub_epi16(x[1], x[2]);
  x[0] = _mm_add_epi16(s03, s12);
  x[1] = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
  x[2] = _mm_sub_epi16(s03, s12);
  x[3] = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// Residual rows x[y] (lanes: the columns of both halves) into x[u] (lanes: v of both halves).
inline void Forward(__m128i* x) {
  CoreButterfly(x);
  TransposeHalves(x);
  CoreButterfly(x);
}

// Record words 4u..4u+3 of a row group in both halves.
inline void RowsOfBothHalves(const int16_t* words, __m128i* rows) {
  const __m128i r01 = Load(words), r23 = Load(words + 8);
  rows[0] = _mm_unpacklo_epi64(r01, r01);
  rows[1] = _mm_unpackhi_epi64(r01, r01);
  rows[2] = _mm_unpacklo_epi64(r23, r23);
  rows[3] = _mm_unpackhi_epi64(r23, r23);
}

// Dead-zone quantisation of both halves in place; with keepDc value 0 of each half keeps its
// transform value and is not counted. counts[0] and counts[1]: the halves' non-zero levels.
inline void Quantise(__m128i* y, const int16_t* record, bool keepDc, int32_t* counts) {
  __m128i m[4], th[4];
  RowsOfBothHalves(record, m);
  RowsOfBothHalves(record + 16, th);
  const __m128i one = _mm_set1_epi16(1);
  const __m128i raw0 = y[0];
  __m128i zeroMask[4];
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) {
    const __m128i magnitude = _mm_max_epi16(y[u], _mm_sub_epi16(Zero(), y[u]));
    const __m128i level = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(y[u], m[u]), one), 1);
    y[u] = _mm_and_si128(_mm_cmpgt_epi16(magnitude, th[u]), level);
  }
  const __m128i dcLanes = _mm_set_epi16(0, 0, 0, -1, 0, 0, 0, -1);
  if (keepDc) y[0] = _mm_andnot_si128(dcLanes, y[0]);
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) zeroMask[u] = _mm_cmpeq_epi16(y[u], Zero());
  // One byte per pair of values (0, 1 or 2 zeros), bytes 0-3 and 8-11 the first half; gathered
  // by half and summed with the byte-difference sum.
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i zeros = _mm_add_epi8(_mm_and_si128(_mm_packs_epi16(zeroMask[0], zeroMask[1]), ones),
                                     _mm_and_si128(_mm_packs_epi16(zeroMask[2], zeroMask[3]), ones));
  const __m128i sums = _mm_sad_epu8(_mm_shuffle_epi32(zeros, 0xD8), Zero());
  counts[0] = 16 - _mm_cvtsi128_si32(sums);
  counts[1] = 16 - _mm_extract_epi16(sums, 4);
  if (keepDc) y[0] = _mm_or_si128(y[0], _mm_and_si128(dcLanes, raw0));
}

// Dequantised d[u] (lanes v of both halves) into residual rows d[y] (lanes x of both halves):
// the row pass in 16 bits that wrap, the column pass in saturating 16 bits, then (r + 32) >> 6.
inline void Inverse(__m128i* d) {
  const __m128i e0 = _mm_add_epi16(d[0], d[2]), e1 = _mm_sub_epi16(d[0], d[2]);
  const __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(d[1], 1), d[3]);
  const __m128i e3 = _mm_add_epi16(d[1], _mm_srai_epi16(d[3], 1));
  d[0] = _mm_add_epi16(e0, e3);
  d[1] = _mm_add_epi16(e1, e2);
  d[2] = _mm_sub_epi16(e1, e2);
  d[3] = _mm_sub_epi16(e0, e3);
  TransposeHalves(d);
  const __m128i g0 = _mm_adds_epi16(d[0], d[2]), g1 = _mm_subs_epi16(d[0], d[2]);
  const __m128i g2 = _mm_subs_epi16(_mm_srai_epi16(d[1], 1), d[3]);
  const __m128i g3 = _mm_adds_epi16(d[1], _mm_srai_epi16(d[3], 1));
  const __m128i round = _mm_set1_epi16(32);
  d[0] = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(g0, g3), round), 6);
  d[1] = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(g1, g2), round), 6);
  d[2] = _mm_srai_epi16(_mm_adds_epi16(_mm_subs_epi16(g1, g2), round), 6);
  d[3] = _mm_srai_epi16(_mm_adds_epi16(_mm_subs_epi16(g0, g3), round), 6);
}

// Interleaved (Cb, Cr) words split into lanes (Cb | Cr).
inline __m128i SplitComponents(__m128i interleaved) {
  const __m128i cb = _mm_srai_epi32(_mm_slli_epi32(interleaved, 16), 16);
  const __m128i cr = _mm_srai_epi32(interleaved, 16);
  return _mm_packs_epi32(cb, cr);
}
// Lanes (Cb | Cr) interleaved again.
inline __m128i Interleave(__m128i halves) { return _mm_unpacklo_epi16(halves, _mm_unpackhi_epi64(halves, halves)); }

// The four 8-byte rows of a 32-byte prediction as 16-bit lanes.
inline void PredictionRows(const uint8_t* prediction, __m128i* rows) {
  const __m128i r01 = Load(prediction), r23 = Load(prediction + 16);
  rows[0] = _mm_unpacklo_epi8(r01, Zero());
  rows[1] = _mm_unpackhi_epi8(r01, Zero());
  rows[2] = _mm_unpacklo_epi8(r23, Zero());
  rows[3] = _mm_unpackhi_epi8(r23, Zero());
}

// Eight residual or reconstruction lanes added to 8 prediction lanes, clipped, stored.
inline void StoreRow(uint8_t* destination, __m128i prediction, __m128i residual) {
  const __m128i sum = _mm_add_epi16(prediction, residual);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), _mm_packus_epi16(sum, sum));
}

// (Cb, Cr) pairs of four sums: the 2x2 sums of the chroma DC transforms (see the plain member),
// the pairs (c0, c1) in the low and (c2, c3) in the high half of `c`; 16 bits that wrap.
inline __m128i ChromaDcSums(__m128i c) {
  const __m128i high = _mm_unpackhi_epi64(c, c);
  const __m128i a = _mm_add_epi16(c, high), b = _mm_sub_epi16(c, high);  // (c0 ± c2, c1 ± c3)
  const __m128i aSwap = _mm_shufflelo_epi16(a, 0x4E), bSwap = _mm_shufflelo_epi16(b, 0x4E);
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_add_epi16(a, aSwap), _mm_sub_epi16(a, aSwap)),
                            _mm_unpacklo_epi32(_mm_add_epi16(b, bSwap), _mm_sub_epi16(b, bSwap)));
}

}  // namespace

void S2::H264Residual4x4(BlockKernels*, int16_t* residual, const uint8_t* prediction,
                         const uint8_t* source, int32_t sourceStride) {
  const ptrdiff_t s = sourceStride;
  if ((reinterpret_cast<uintptr_t>(source) & 0x3C) == 0) {
    _mm_prefetch(reinterpret_cast<const char*>(source + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(source + s + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(source + 2 * s + 96), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(source + 3 * s + 96), _MM_HINT_T0);
  }
  const __m128i tile = Load(prediction);
  const __m128i rows01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Bytes4(source), Bytes4(source + s)), Zero());
  const __m128i rows23 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(Bytes4(source + 2 * s), Bytes4(source + 3 * s)), Zero());
  Store(residual, _mm_sub_epi16(rows01, _mm_unpacklo_epi8(tile, Zero())));
  Store(residual + 8, _mm_sub_epi16(rows23, _mm_unpackhi_epi8(tile, Zero())));
}

// The block in the left half; the right half is a zero block, which quantises to zero.
int32_t S2::H264ForwardTransform4x4(BlockKernels* self, int16_t* block, int32_t start) {
  __m128i x[4];
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) x[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 4 * y));
  Forward(x);
  int32_t counts[2];
  Quantise(x, self->quantRow, start != 0, counts);
  Store(block, _mm_unpacklo_epi64(x[0], x[1]));
  Store(block + 8, _mm_unpacklo_epi64(x[2], x[3]));
  return counts[0];
}

void S2::H264LumaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                const uint8_t* prediction, const uint8_t* source,
                                int32_t sourceStride, int32_t* counts) {
  __m128i pred[4], x[4];
  PredictionRows(prediction, pred);
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) x[y] = _mm_sub_epi16(Bytes8(source + static_cast<ptrdiff_t>(y) * sourceStride), pred[y]);
  Forward(x);
  Quantise(x, self->quantRow, false, counts);
  Store(coefficients, _mm_unpacklo_epi64(x[0], x[1]));
  Store(coefficients + 8, _mm_unpacklo_epi64(x[2], x[3]));
  Store(coefficients + 16, _mm_unpackhi_epi64(x[0], x[1]));
  Store(coefficients + 24, _mm_unpackhi_epi64(x[2], x[3]));
}

void S2::H264ChromaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                  const uint8_t* prediction, const uint8_t* source,
                                  int32_t sourceStride, int32_t* counts) {
  __m128i pred[4], x[4];
  PredictionRows(prediction, pred);
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) {
    x[y] = SplitComponents(_mm_sub_epi16(Bytes8(source + static_cast<ptrdiff_t>(y) * sourceStride), pred[y]));
  }
  Forward(x);
  Quantise(x, self->quantRow, true, counts);
  #pragma GCC unroll 16
  for (int u = 0; u < 4; ++u) Store(coefficients + 8 * u, Interleave(x[u]));
}

// Levels as (((f·m) >> 16) + 2) >> 2, equal to (m·f + 2^17) >> 18.
void S2::H264ChromaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients,
                              int32_t* counts) {
  const int16_t* record = self->quantRow;
  const __m128i c = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Bytes4(coefficients), Bytes4(coefficients + 32)),
                                       _mm_unpacklo_epi32(Bytes4(coefficients + 64), Bytes4(coefficients + 96)));
  const __m128i f = ChromaDcSums(c);
  const __m128i levels = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(f, _mm_set1_epi16(record[0])), _mm_set1_epi16(2)), 2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dc), levels);
  // Levels alternate Cb, Cr: the zero lanes of each component summed as bytes.
  const __m128i zeroBytes = _mm_and_si128(_mm_cmpeq_epi16(levels, Zero()), _mm_set1_epi16(1));
  const __m128i zeroCount = _mm_sad_epu8(_mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_shufflehi_epi16(zeroBytes, 0xD8), 0xD8), 0xD8), Zero());
  counts[0] = 4 - _mm_cvtsi128_si32(zeroCount);
  counts[1] = 4 - _mm_extract_epi16(zeroCount, 4);
  const __m128i reconstructed = _mm_mullo_epi16(ChromaDcSums(levels), _mm_set1_epi16(static_cast<int16_t>(record[32] >> 1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dc + 8), reconstructed);
}

void S2::H264LumaReconstruct(BlockKernels* self, uint8_t* destination, const uint8_t* prediction,
                             int16_t* coefficients, int32_t destinationStride, int32_t coded) {
  __m128i r[4], pred[4];
  if (coded == 0) {
    const __m128i add = Halves((coefficients[0] + 32) >> 6, (coefficients[16] + 32) >> 6);
    #pragma GCC unroll 16
    for (int y = 0; y < 4; ++y) r[y] = add;
  } else {
    const __m128i l01 = Load(coefficients), l23 = Load(coefficients + 8);
    const __m128i r01 = Load(coefficients + 16), r23 = Load(coefficients + 24);
    __m128i scale[4];
    RowsOfBothHalves(self->quantRow + 32, scale);
    r[0] = _mm_mullo_epi16(_mm_unpacklo_epi64(l01, r01), scale[0]);
    r[1] = _mm_mullo_epi16(_mm_unpackhi_epi64(l01, r01), scale[1]);
    r[2] = _mm_mullo_epi16(_mm_unpacklo_epi64(l23, r23), scale[2]);
    r[3] = _mm_mullo_epi16(_mm_unpackhi_epi64(l23, r23), scale[3]);
    Inverse(r);
  }
  PredictionRows(prediction, pred);
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) StoreRow(destination + static_cast<ptrdiff_t>(y) * destinationStride, pred[y], r[y]);
}

void S2::H264ChromaReconstruct(BlockKernels* self, uint8_t* destination,
                               const uint8_t* prediction, int16_t* coefficients,
                               const int16_t* dcPair, int32_t destinationStride, int32_t coded) {
  __m128i r[4], pred[4];
  if (coded == 0) {
    const int32_t cb = (dcPair[0] + 32) >> 6, cr = (dcPair[1] + 32) >> 6;
    const __m128i add = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(cr) << 16) | (static_cast<uint32_t>(cb) & 0xFFFF)));
    #pragma GCC unroll 16
    for (int y = 0; y < 4; ++y) r[y] = add;
  } else {
    __m128i scale[4];
    RowsOfBothHalves(self->quantRow + 32, scale);
    #pragma GCC unroll 16
    for (int u = 0; u < 4; ++u) r[u] = _mm_mullo_epi16(SplitComponents(Load(coefficients + 8 * u)), scale[u]);
    r[0] = _mm_insert_epi16(_mm_insert_epi16(r[0], dcPair[0], 0), dcPair[1], 4);
    Inverse(r);
    #pragma GCC unroll 16
    for (int y = 0; y < 4; ++y) r[y] = Interleave(r[y]);
  }
  PredictionRows(prediction, pred);
  #pragma GCC unroll 16
  for (int y = 0; y < 4; ++y) StoreRow(destination + static_cast<ptrdiff_t>(y) * destinationStride, pred[y], r[y]);
}
