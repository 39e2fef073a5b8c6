// SSE2 quantisers, dequantisers and DC-only members: eight 16-bit lanes per step. Exact 32-bit
// products come from the high and low halves of 16 x 16-bit multiplications; the MPEG
// dequantisers widen to 32-bit lanes and narrow back with signed saturation.
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/block_quant_arithmetic.h"

using namespace block_quant;

namespace {

// Quantises and dequantises 8x8 blocks of 64 values, eight lanes at a time, with the multiplier
// rows and DC factors held by BlockKernels, which must be set before a call. The small lane
// helpers define the rounding, sign and saturation rules, and each member is mostly a loop that
// picks among them. DC often follows its own rule, so it is computed from the original value
// before the loop overwrites it, or swapped into lane 0. The DC-only members skip the loop over
// coefficients: they quantise sums of samples or fill a whole block from value 0. Block and table
// loads are aligned to 16 bytes.
inline __m128i Load(const int16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Splat(int16_t v) { return _mm_set1_epi16(v); }

// Eight values of a 32-bit row reduced to their low 16 bits, sign-extended.
inline __m128i LoadLow16(const int32_t* p) {
  // The shift pair sign-extends the low half first, so the pack never saturates: 40000 becomes
  // -25536, where packing it directly would give 32767.
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(p + 4));
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

inline __m128i Clamp16(__m128i v, int16_t lo, int16_t hi) {
  return _mm_min_epi16(_mm_max_epi16(v, Splat(lo)), Splat(hi));
}

// R(p) = (p + 32768) >> 16: the high half plus bit 15 of the low half.
inline __m128i RoundLanes(__m128i w, __m128i r) {
  // For w = 100 and r = 1000 the product 100000 has high half 1 and low half 34464; bit 15 of the
  // low half is set, so the result is 2.
  return _mm_add_epi16(_mm_mulhi_epi16(w, r), _mm_srli_epi16(_mm_mullo_epi16(w, r), 15));
}
// T(p): the high half, plus one when negative.
inline __m128i TruncateLanes(__m128i w, __m128i r) {
  // An exact negative multiple is also moved up: -65536 has high half -1 and gives 0, where
  // TruncateExactLanes gives -1.
  const __m128i hi = _mm_mulhi_epi16(w, r);
  return _mm_add_epi16(hi, _mm_srli_epi16(hi, 15));
}
// trunc(p / 65536): the high half, plus one when negative with a non-zero low half.
inline __m128i TruncateExactLanes(__m128i w, __m128i r) {
  const __m128i hi = _mm_mulhi_epi16(w, r), lo = _mm_mullo_epi16(w, r);
  const __m128i lowNonZero = _mm_xor_si128(_mm_cmpeq_epi16(lo, _mm_setzero_si128()), Splat(-1));
  // Both masks are -1 where they hold, so subtracting their AND adds one. -100000 has high half -2
  // and a non-zero low half, giving -1.
  return _mm_sub_epi16(hi, _mm_and_si128(_mm_srai_epi16(hi, 15), lowNonZero));
}
// Saturating |v| (the magnitude of -32768 is 32767).
inline __m128i Magnitude(__m128i v) { return _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v)); }

inline int32_t HorizontalMax(__m128i v) {
  // Swaps 64-bit halves, then 32-bit neighbours, then 16-bit neighbours, keeping the larger each
  // time, so lane 0 ends with the maximum of all eight.
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_max_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  v = _mm_max_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}
inline bool AnyNonZero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())) != 0xFFFF;
}

// 32-bit lanes of the products w·m (lanes 0-3 and 4-7).
struct Wide {
  __m128i lo, hi;
};
inline Wide Multiply(__m128i w, __m128i m) {
  const __m128i l = _mm_mullo_epi16(w, m), h = _mm_mulhi_epi16(w, m);
  // Interleaving low and high halves puts each low word beneath its high word, which forms the
  // full signed 32-bit product.
  return {_mm_unpacklo_epi16(l, h), _mm_unpackhi_epi16(l, h)};
}
inline Wide Widen(__m128i v) {
  // Each value is doubled up into both halves of a 32-bit lane, and the arithmetic shift then
  // leaves it sign-extended.
  return {_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)};
}
template <int kShift>
inline __m128i TruncShift32(__m128i p) {
  // An arithmetic shift rounds down, so negative values get 2^kShift - 1 first: -17 with a shift
  // of 4 becomes -2 >> 4 = -1 instead of -2.
  const __m128i bias = _mm_and_si128(_mm_srai_epi32(p, 31), _mm_set1_epi32((1 << kShift) - 1));
  return _mm_srai_epi32(_mm_add_epi32(p, bias), kShift);
}
// An even non-zero value moves one towards zero: sign(y)·((|y| − 1) | 1), 0 stays 0.
inline __m128i Oddify32(__m128i y) {
  const __m128i s = _mm_srai_epi32(y, 31);
  const __m128i a = _mm_sub_epi32(_mm_xor_si128(y, s), s);
  // For -6 the magnitude 6 becomes 5 | 1 = 5 and the sign returns as -5, while 7 becomes 6 | 1 =
  // 7. Zero would come out as -1 | 1 = -1, hence the final mask.
  const __m128i odd = _mm_or_si128(_mm_sub_epi32(a, _mm_set1_epi32(1)), _mm_set1_epi32(1));
  const __m128i r = _mm_sub_epi32(_mm_xor_si128(odd, s), s);
  return _mm_andnot_si128(_mm_cmpeq_epi32(y, _mm_setzero_si128()), r);
}
// Narrowed with saturation, then limited to -2048..2047.
inline __m128i Narrow12(__m128i lo, __m128i hi) { return Clamp16(_mm_packs_epi32(lo, hi), -2048, 2047); }

// (2w + sign w)·m as 32-bit lanes: 2·w·m plus sign(w)·m.
inline Wide InterProducts(__m128i w, __m128i m) {
  // 2w + sign(w) can leave 16 bits (w = 20000 gives 40001), so the two terms are multiplied apart
  // and added in 32 bits. With w = -3 and m = 16 that is -96 - 16 = -112.
  const Wide wm = Multiply(w, m);
  const __m128i s = _mm_srai_epi16(w, 15);
  // The sign mask of zero looks like that of a positive value, so without this mask w = 0 would
  // produce m instead of 0.
  const __m128i nonZero = _mm_xor_si128(_mm_cmpeq_epi16(w, _mm_setzero_si128()), Splat(-1));
  const __m128i signedM = _mm_and_si128(_mm_sub_epi16(_mm_xor_si128(m, s), s), nonZero);
  const Wide sm = Widen(signedM);
  return {_mm_add_epi32(_mm_add_epi32(wm.lo, wm.lo), sm.lo),
          _mm_add_epi32(_mm_add_epi32(wm.hi, wm.hi), sm.hi)};
}

// Inverts bit 0 of value 63 when the sum of the 64 values is even (the parity of a sum is that
// of its 16-bit lane sums).
inline void MismatchControl(int16_t* block, __m128i sum) {
  // Lane sums may wrap because bit 0 survives. The block must already hold its final clamped
  // values, since value 63 is changed in memory; flipping its lowest bit keeps it within
  // -2048..2047.
  const __m128i bits = _mm_and_si128(sum, Splat(1));
  const __m128i bytes = _mm_sad_epu8(bits, _mm_setzero_si128());
  const int32_t parity = (_mm_cvtsi128_si32(bytes) + _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8))) & 1;
  if (parity == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

inline __m128i WithLane0(__m128i v, int32_t value) { return _mm_insert_epi16(v, value, 0); }

// Fills a block with `even` where x + y is even and `odd` elsewhere.
inline void FillCheckerboard(int16_t* block, int16_t even, int16_t odd) {
  // The intrinsic lists lanes from 7 down to 0, so the last argument lands at x = 0.
  const __m128i a = _mm_set_epi16(odd, even, odd, even, odd, even, odd, even);
  const __m128i b = _mm_set_epi16(even, odd, even, odd, even, odd, even, odd);
  for (int y = 0; y < 8; y += 2) {
    Store(block + 8 * y, a);
    Store(block + 8 * y + 8, b);
  }
}

inline void FillDcOnlyLanes(int16_t* block, int32_t d, bool mismatchControl) {
  const int16_t even = static_cast<int16_t>((d + 4) >> 3);
  // With DC alone in the block, an even d is the case where MismatchControl would turn value 63
  // into 1, and the two colours then round differently: d = 12 gives 2 and 1. An odd d gives the
  // same value for both: d = 13 gives 2 and 2.
  const int16_t odd = mismatchControl ? static_cast<int16_t>((d + 2 + 2 * (d & 1)) >> 3) : even;
  FillCheckerboard(block, even, odd);
}

// The H.263 method: sign(w)·min((2|w| + 1)·q − (q even), 2047 or 2048). Magnitudes from 1024
// up reach the limit at every q, so they are held at 1024 to keep the product in 16 bits.
inline __m128i H263Lanes(__m128i w, int32_t q) {
  const __m128i s = _mm_srai_epi16(w, 15);
  const __m128i a = _mm_min_epi16(Magnitude(w), Splat(1024));
  // The product is read as unsigned. At q = 31 the held magnitude 1024 gives 63519, which fits,
  // but q = 32 would pass 65535 and wrap. For w = -3 and q = 4 the sum is 24 + 3 = 27, so the
  // result is -27.
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(a, Splat(static_cast<int16_t>(2 * q))),
                                  Splat(static_cast<int16_t>(q - ((q & 1) ? 0 : 1))));
  const __m128i limit = _mm_sub_epi16(Splat(2047), s);  // 2048 for negative values
  // Taking off the saturated excess over the limit is an unsigned 16-bit minimum, which SSE2 has
  // no instruction for; a signed minimum would misread values from 32768 up.
  const __m128i limited = _mm_sub_epi16(x, _mm_subs_epu16(x, limit));
  const __m128i r = _mm_sub_epi16(_mm_xor_si128(limited, s), s);
  return _mm_andnot_si128(_mm_cmpeq_epi16(w, _mm_setzero_si128()), r);
}

// w·m + sign(w)·(m >> 1) in 16 bits, 0 for w = 0.
inline __m128i Vc1Lanes(__m128i w, __m128i m) {
  const __m128i s = _mm_srai_epi16(w, 15);
  // The half multiplier takes the sign of w: w = -3 and m = 9 give -27 - 4 = -31. A zero w would
  // leave +4 behind, so it is masked out below.
  const __m128i half = _mm_sub_epi16(_mm_xor_si128(_mm_srai_epi16(m, 1), s), s);
  const __m128i r = _mm_add_epi16(_mm_mullo_epi16(w, m), half);
  return _mm_andnot_si128(_mm_cmpeq_epi16(w, _mm_setzero_si128()), r);
}

// Sums of the left and right 8x8 blocks of 8 rows of 16 samples.
inline void PairSums(const uint8_t* source, int32_t stride, int32_t* left, int32_t* right) {
  // The byte-difference sum against zero adds eight samples per 64-bit half, keeping the two
  // blocks apart. The aligned load needs a 16-byte aligned source and a stride that is a multiple
  // of 16.
  __m128i sum = _mm_setzero_si128();
  for (int y = 0; y < 8; ++y) {
    const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(source + y * stride));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(row, _mm_setzero_si128()));
  }
  *left = _mm_cvtsi128_si32(sum);
  *right = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

void StoreDcOnlyPair(BlockKernels* self, int16_t* pair, int32_t left, int32_t right) {
  // One reciprocal serves both blocks, and the second block starts at value 64. All 128 values are
  // cleared first, so only the two DC levels remain.
  const int32_t m = Low16(self->dcQuantPair[0]);
  for (int i = 0; i < 128; i += 8) Store(pair + i, _mm_setzero_si128());
  pair[0] = static_cast<int16_t>(RoundProduct(left * m));
  pair[64] = static_cast<int16_t>(RoundProduct(right * m));
}

}  // namespace

void BlockKernelsSse2::DeadZone(BlockKernels* self, int16_t* block) {
  const int16_t* threshold = self->deadZoneRow;
  // Without a threshold row the block is left as it is.
  if (threshold == nullptr) return;
  for (int i = 0; i < 64; i += 8) {
    const __m128i v = Load(block + i);
    // The comparison is strict, so a magnitude equal to its threshold is zeroed: with threshold 5,
    // 5 becomes 0 and -6 stays -6.
    Store(block + i, _mm_and_si128(v, _mm_cmpgt_epi16(Magnitude(v), Load(threshold + i))));
  }
}

int32_t BlockKernelsSse2::QuantIntra255(BlockKernels* self, const int16_t* coefficients,
                                        int16_t* levels) {
  __m128i largest = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i level = RoundLanes(Load(coefficients + i), Load(self->quantRow + i));
    // The maximum is taken before clamping, so the return value shows how far the levels overshot:
    // a level of 300 is stored as 255 and 300 is returned. Zero means that no level was clipped.
    largest = _mm_max_epi16(largest, Magnitude(level));
    Store(levels + i, Clamp16(level, -255, 255));
  }
  const int32_t m = HorizontalMax(largest);
  return m > 255 ? m : 0;
}

void BlockKernelsSse2::QuantIntra(BlockKernels* self, int16_t* block) {
  for (int i = 0; i < 64; i += 8) {
    Store(block + i, Clamp16(RoundLanes(Load(block + i), Load(self->quantRow + i)), -2047, 2047));
  }
}

int32_t BlockKernelsSse2::QuantInter255(BlockKernels* self, const int16_t* coefficients,
                                        int16_t* levels, int32_t* largestMagnitude) {
  __m128i largest = _mm_setzero_si128(), any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    // Truncation, unlike the rounding of the intra members, sends every product of magnitude below
    // 65536 to zero.
    const __m128i level = TruncateLanes(Load(coefficients + i), Load(self->quantRow + i));
    largest = _mm_max_epi16(largest, Magnitude(level));
    const __m128i limited = Clamp16(level, -255, 255);
    any = _mm_or_si128(any, limited);
    Store(levels + i, limited);
  }
  const int32_t m = HorizontalMax(largest);
  *largestMagnitude = m > 255 ? m : 0;
  return AnyNonZero(any);
}

int32_t BlockKernelsSse2::QuantInter(BlockKernels* self, int16_t* block) {
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const __m128i level = Clamp16(TruncateLanes(Load(block + i), Load(self->quantRow + i)), -2047, 2047);
    any = _mm_or_si128(any, level);
    Store(block + i, level);
  }
  return AnyNonZero(any);
}

int32_t BlockKernelsSse2::QuantIntraDc(BlockKernels* self, int16_t* block, int32_t blockIndex) {
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i r = Load(self->quantRow + i);
    // Only value 0 takes a reciprocal chosen by block index; the row's own first entry is ignored.
    if (i == 0) r = WithLane0(r, DcQuantReciprocal(self, blockIndex));
    const __m128i level = Clamp16(RoundLanes(Load(block + i), r), -2047, 2047);
    // DC is left out of the test, so the result is 1 only when one of the other 63 levels is
    // non-zero.
    any = _mm_or_si128(any, i == 0 ? WithLane0(level, 0) : level);
    Store(block + i, level);
  }
  return AnyNonZero(any);
}

int32_t BlockKernelsSse2::QuantIntraDcTrunc(BlockKernels* self, int16_t* block,
                                            int32_t blockIndex) {
  // DC is rounded while the other values are truncated, and it must be read here because the loop
  // overwrites block[0].
  const int16_t dc = LimitLevel(RoundProduct(block[0] * DcQuantReciprocal(self, blockIndex)));
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i level = Clamp16(TruncateExactLanes(Load(block + i), Load(self->quantRow + i)), -2047, 2047);
    // Lane 0 is zeroed before the non-zero test and gets the DC level only on the way to memory,
    // so DC does not affect the return value.
    if (i == 0) level = WithLane0(level, 0);
    any = _mm_or_si128(any, level);
    Store(block + i, i == 0 ? WithLane0(level, dc) : level);
  }
  return AnyNonZero(any);
}

void BlockKernelsSse2::CodeDcOnlyPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                      int32_t stride) {
  int32_t left, right;
  PairSums(source, stride, &left, &right);
  StoreDcOnlyPair(self, pair, left, right);
}

void BlockKernelsSse2::CodeDcOnlyPairAlt(BlockKernels* self, int16_t* pair,
                                         const uint8_t* source, int32_t stride, int32_t offset) {
  int32_t left, right;
  PairSums(source, stride, &left, &right);
  // Lowering each of the 64 samples by offset lowers their sum by 64 * offset: a flat block of 200
  // with offset 128 gives 12800 - 8192 = 4608.
  StoreDcOnlyPair(self, pair, left - 64 * offset, right - 64 * offset);
}

void BlockKernelsSse2::DequantMpeg1Intra(BlockKernels* self, int16_t* block) {
  // DC is scaled by 8 without being made odd or clamped. It is saved here and written back last,
  // since the loop treats value 0 like the others.
  const int16_t dc = static_cast<int16_t>(static_cast<uint16_t>(block[0] * 8));
  for (int i = 0; i < 64; i += 8) {
    const Wide p = Multiply(Load(block + i), LoadLow16(self->dequantRow + i));
    // Each value is made odd on its own instead of correcting the whole block: level 5 with
    // multiplier 32 gives 160 / 16 = 10, then 9.
    Store(block + i, Narrow12(Oddify32(TruncShift32<4>(p.lo)), Oddify32(TruncShift32<4>(p.hi))));
  }
  block[0] = dc;
}

void BlockKernelsSse2::DequantMpeg1Inter(BlockKernels* self, int16_t* block) {
  for (int i = 0; i < 64; i += 8) {
    const Wide p = InterProducts(Load(block + i), LoadLow16(self->dequantRow + i));
    // The shift is one larger than for intra because InterProducts carries a factor of two: w = 1
    // and m = 64 give 192 / 32 = 6, then 5.
    Store(block + i, Narrow12(Oddify32(TruncShift32<5>(p.lo)), Oddify32(TruncShift32<5>(p.hi))));
  }
}

void BlockKernelsSse2::DequantIntra(BlockKernels* self, int16_t* block, int32_t blockIndex) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i m = LoadLow16(self->dequantRow + i);
    // DC shares the division by 16 and the clamp with the rest, so only its multiplier needs
    // replacing.
    if (i == 0) m = WithLane0(m, DcDequantMultiplier(self, blockIndex));
    const Wide p = Multiply(Load(block + i), m);
    const __m128i f = Narrow12(TruncShift32<4>(p.lo), TruncShift32<4>(p.hi));
    // The sum is taken after clamping and includes DC, because parity has to match the values
    // actually stored.
    sum = _mm_add_epi16(sum, f);
    Store(block + i, f);
  }
  MismatchControl(block, sum);
}

void BlockKernelsSse2::DequantMpeg2Inter(BlockKernels* self, int16_t* block) {
  __m128i sum = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    const Wide p = InterProducts(Load(block + i), LoadLow16(self->dequantRow + i));
    const __m128i f = Narrow12(TruncShift32<5>(p.lo), TruncShift32<5>(p.hi));
    sum = _mm_add_epi16(sum, f);
    Store(block + i, f);
  }
  MismatchControl(block, sum);
}

void BlockKernelsSse2::DequantIntraH263(BlockKernels* self, int16_t* block, int32_t blockIndex,
                                        int32_t quantiser) {
  // The DC multiplier is divided by 16 before it is used, as the product is not shifted
  // afterwards.
  const int16_t dc = Clip12(block[0] * (DcDequantMultiplier(self, blockIndex) / 16));
  const int32_t q = Low16(quantiser);
  for (int i = 0; i < 64; i += 8) Store(block + i, H263Lanes(Load(block + i), q));
  block[0] = dc;
}

void BlockKernelsSse2::DequantInterH263(BlockKernels*, int16_t* block, int32_t quantiser) {
  const int32_t q = Low16(quantiser);
  for (int i = 0; i < 64; i += 8) Store(block + i, H263Lanes(Load(block + i), q));
}

void BlockKernelsSse2::FillDcOnlyIntra(BlockKernels* self, int16_t* block, int32_t blockIndex) {
  // Only block[0] is read, and the whole block is then overwritten with samples, not coefficients,
  // so no inverse transform should follow.
  const int32_t d = Clip12(TruncateTowardsZero(block[0] * DcDequantMultiplier(self, blockIndex), 4));
  FillDcOnlyLanes(block, d, IntraMismatchControl(self));
}

void BlockKernelsSse2::FillDcOnlyInter(BlockKernels* self, int16_t* block) {
  const int32_t w = block[0], m = Low16(self->dequantRow[0]);
  // The MPEG-1 branch makes the single value odd and fills evenly; the other branch keeps its
  // parity and applies the mismatch pattern instead.
  if (self->quantFormat == kQuantFormatMpeg1) {
    FillDcOnlyLanes(block, Clip12(Oddify(InterReconstruction(w, m))), false);
  } else {
    FillDcOnlyLanes(block, Clip12(InterReconstruction(w, m)), true);
  }
}

void BlockKernelsSse2::DequantVc1Intra(BlockKernels*, int16_t* block, int32_t dcMultiplier,
                                       int32_t multiplier) {
  // DC is a plain product that wraps to 16 bits, with no half-multiplier term, and is restored
  // after the loop has processed value 0 with the other multiplier.
  const int16_t dc = Wrap16(block[0] * Low16(dcMultiplier));
  const __m128i m = Splat(static_cast<int16_t>(Low16(multiplier)));
  for (int i = 0; i < 64; i += 8) Store(block + i, Vc1Lanes(Load(block + i), m));
  block[0] = dc;
}

void BlockKernelsSse2::DequantVc1(BlockKernels*, int16_t* block, int32_t multiplier) {
  const __m128i m = Splat(static_cast<int16_t>(Low16(multiplier)));
  for (int i = 0; i < 64; i += 8) Store(block + i, Vc1Lanes(Load(block + i), m));
}

void BlockKernelsSse2::FillDcOnlyVc1(BlockKernels*, int16_t* block, int32_t dcMultiplier) {
  const int16_t v = Vc1DcOnlySample(block[0], dcMultiplier);
  // Equal values for both colours make the fill flat.
  FillCheckerboard(block, v, v);
}
