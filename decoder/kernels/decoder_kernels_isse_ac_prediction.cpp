// Integer SSE members of the MPEG-4 AC prediction (slots 11 to 14). The stores hold 32-bit
// values; a neighbour's value p of a legal block is at most 2048 x 31 in magnitude, so
// |p| + quantiser / 2 fits an unsigned 16-bit lane, where p // quantiser is exact by a
// multiply-high with a per-quantiser reciprocal and a correction step (the round-up form for
// 16-bit dividends). Values or quantisers outside that range go to the plain members, which
// give the same results for any 32-bit value. Sums and the final limit are formed in 32 bits,
// so any 16-bit coefficient gives the plain member's result.
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

// floor(x / d) for 16-bit x: t = high(x * multiplier); (t + ((x - t) >> shift1)) >> shift2.
struct WordDivisor {
  uint16_t multiplier;
  uint8_t shift1, shift2;
};

constexpr int32_t kLargestQuantiser = 63;

constexpr WordDivisor MakeWordDivisor(int32_t d) {
  int32_t l = 0;
  while ((1 << l) < d) ++l;
  const uint32_t multiplier = static_cast<uint32_t>((65536ull * ((1ull << l) - d)) / d + 1);
  return WordDivisor{static_cast<uint16_t>(multiplier), static_cast<uint8_t>(l < 1 ? l : 1),
                     static_cast<uint8_t>(l > 1 ? l - 1 : 0)};
}

struct WordDivisorTable {
  WordDivisor entry[kLargestQuantiser + 1];
};

constexpr WordDivisorTable MakeWordDivisorTable() {
  WordDivisorTable t{};
  for (int32_t d = 1; d <= kLargestQuantiser; ++d) t.entry[d] = MakeWordDivisor(d);
  return t;
}

constexpr WordDivisorTable kWordDivisors = MakeWordDivisorTable();

// Words of a block's first row (positions 0-7) or first column (0, 8, ..., 56).
template <int Step>
VYX_MMX_INLINE void LoadLine(const int16_t* block, __m64& low, __m64& high) {
  if (Step == 1) {
    low = MmxLoad8(block);
    high = MmxLoad8(block + 4);
  } else {
    low = _mm_set_pi16(block[24], block[16], block[8], block[0]);
    high = _mm_set_pi16(block[56], block[48], block[40], block[32]);
  }
}

// Positions 1-7 of the line; position 0 is left as it is.
template <int Step>
VYX_MMX_INLINE void StoreLine(int16_t* block, __m64 low, __m64 high) {
  if (Step == 1) {
    const int16_t first = block[0];
    MmxStore8(block, low);
    MmxStore8(block + 4, high);
    block[0] = first;
  } else {
    block[8] = static_cast<int16_t>(MmxExtractWord(low, 1));
    block[16] = static_cast<int16_t>(MmxExtractWord(low, 2));
    block[24] = static_cast<int16_t>(MmxExtractWord(low, 3));
    block[32] = static_cast<int16_t>(MmxExtractWord(high, 0));
    block[40] = static_cast<int16_t>(MmxExtractWord(high, 1));
    block[48] = static_cast<int16_t>(MmxExtractWord(high, 2));
    block[56] = static_cast<int16_t>(MmxExtractWord(high, 3));
  }
}

// 16-bit words times the quantiser as 32-bit values: lanes 0-1, 2-3 of words.
VYX_MMX_INLINE void Widen(__m64 words, __m64 quantiser, __m64& first, __m64& second) {
  const __m64 low = _mm_mullo_pi16(words, quantiser), high = _mm_mulhi_pi16(words, quantiser);
  first = _mm_unpacklo_pi16(low, high);
  second = _mm_unpackhi_pi16(low, high);
}

// store[1..7] from the eight products (lane 0 dropped: store[0] is not the operation's).
VYX_MMX_INLINE void StoreProducts(int32_t* store, __m64 lowWords, __m64 highWords,
                                  __m64 quantiser) {
  __m64 s01, s23, s45, s67;
  Widen(lowWords, quantiser, s01, s23);
  Widen(highWords, quantiser, s45, s67);
  const int32_t s1 = _mm_cvtsi64_si32(_mm_srli_si64(s01, 32));
  std::memcpy(store + 1, &s1, sizeof s1);
  MmxStore8(store + 2, s23);
  MmxStore8(store + 4, s45);
  MmxStore8(store + 6, s67);
}

template <int Step>
VYX_MMX_INLINE void Scale(const int16_t* block, int32_t* store, int32_t quantiser) {
  __m64 low, high;
  LoadLine<Step>(block, low, high);
  StoreProducts(store, low, high, _mm_set1_pi16(static_cast<int16_t>(quantiser)));
}

VYX_MMX_INLINE __m64 SignExtendLow(__m64 words) { return _mm_srai_pi32(_mm_unpacklo_pi16(words, words), 16); }
VYX_MMX_INLINE __m64 SignExtendHigh(__m64 words) { return _mm_srai_pi32(_mm_unpackhi_pi16(words, words), 16); }

// The low 16 bits of each of four 32-bit values, as words.
VYX_MMX_INLINE __m64 LowWords(__m64 first, __m64 second) {
  return _mm_packs_pi32(_mm_srai_pi32(_mm_slli_pi32(first, 16), 16), _mm_srai_pi32(_mm_slli_pi32(second, 16), 16));
}

// Four stored values p: coefficient + p // quantiser, limited, as words, for coefficients c.
VYX_MMX_INLINE __m64 PredictFour(__m64 c, __m64 p01, __m64 p23, __m64 half, const WordDivisor& d) {
  const __m64 sign01 = _mm_srai_pi32(p01, 31), sign23 = _mm_srai_pi32(p23, 31);
  const __m64 x01 = _mm_add_pi32(_mm_sub_pi32(_mm_xor_si64(p01, sign01), sign01), half);
  const __m64 x23 = _mm_add_pi32(_mm_sub_pi32(_mm_xor_si64(p23, sign23), sign23), half);
  const __m64 x = LowWords(x01, x23);
  const __m64 t = MmxMultiplyHighUnsignedWords(x, _mm_set1_pi16(static_cast<int16_t>(d.multiplier)));
  const __m64 q = _mm_srl_pi16(_mm_add_pi16(t, _mm_srl_pi16(_mm_sub_pi16(x, t), _mm_cvtsi32_si64(d.shift1))),
                               _mm_cvtsi32_si64(d.shift2));
  const __m64 zero = _mm_setzero_si64();
  const __m64 q01 = _mm_sub_pi32(_mm_xor_si64(_mm_unpacklo_pi16(q, zero), sign01), sign01);
  const __m64 q23 = _mm_sub_pi32(_mm_xor_si64(_mm_unpackhi_pi16(q, zero), sign23), sign23);
  const __m64 sum = _mm_packs_pi32(_mm_add_pi32(SignExtendLow(c), q01), _mm_add_pi32(SignExtendHigh(c), q23));
  return MmxMinWords(MmxMaxWords(sum, _mm_set1_pi16(-2048)), _mm_set1_pi16(2047));
}

// Nonzero when a value lies outside -limit..limit.
VYX_MMX_INLINE __m64 OutsideRange(__m64 p, __m64 limit, __m64 negatedLimit) {
  return _mm_or_si64(_mm_cmpgt_pi32(p, limit), _mm_cmpgt_pi32(negatedLimit, p));
}

// False, with nothing written, when a stored value or the quantiser is outside the range the
// 16-bit division covers.
template <int Step>
VYX_MMX_INLINE bool Add(int16_t* block, int32_t* store, int32_t quantiser) {
  if (quantiser < 1 || quantiser > kLargestQuantiser) return false;
  const int32_t largest = 65535 - quantiser / 2;
  const __m64 limit = _mm_set1_pi32(largest), negatedLimit = _mm_set1_pi32(-largest);
  // store[0] does not take part: its lane reads as 0.
  const __m64 p01 = _mm_and_si64(MmxLoad8(store), _mm_set_pi32(-1, 0));
  const __m64 p23 = MmxLoad8(store + 2), p45 = MmxLoad8(store + 4), p67 = MmxLoad8(store + 6);
  __m64 outside = _mm_or_si64(OutsideRange(p01, limit, negatedLimit), OutsideRange(p23, limit, negatedLimit));
  outside = _mm_or_si64(outside, _mm_or_si64(OutsideRange(p45, limit, negatedLimit), OutsideRange(p67, limit, negatedLimit)));
  if (_mm_cvtsi64_si32(_mm_or_si64(outside, _mm_srli_si64(outside, 32))) != 0) return false;

  const WordDivisor& d = kWordDivisors.entry[quantiser];
  const __m64 half = _mm_set1_pi32(quantiser / 2);
  __m64 low, high;
  LoadLine<Step>(block, low, high);
  low = PredictFour(low, p01, p23, half, d);
  high = PredictFour(high, p45, p67, half, d);
  StoreLine<Step>(block, low, high);
  StoreProducts(store, low, high, _mm_set1_pi16(static_cast<int16_t>(quantiser)));
  return true;
}

// 16-bit multiplication covers quantisers that fit a signed word.
bool ScaleFits(int32_t quantiser) { return quantiser >= -32768 && quantiser <= 32767; }

}  // namespace

void DecoderKernelsIsse::ScaleAcPredRow(DecoderKernels* self, const int16_t* block,
                                        int32_t* store, int32_t quantiser) {
  if (!ScaleFits(quantiser)) return DecoderKernelsPlain::ScaleAcPredRow(self, block, store, quantiser);
  Scale<1>(block, store, quantiser);
}

void DecoderKernelsIsse::ScaleAcPredColumn(DecoderKernels* self, const int16_t* block,
                                           int32_t* store, int32_t quantiser) {
  if (!ScaleFits(quantiser)) return DecoderKernelsPlain::ScaleAcPredColumn(self, block, store, quantiser);
  Scale<8>(block, store, quantiser);
}

void DecoderKernelsIsse::AddAcPredRow(DecoderKernels* self, int16_t* block, int32_t* store,
                                      int32_t quantiser) {
  if (!Add<1>(block, store, quantiser)) DecoderKernelsPlain::AddAcPredRow(self, block, store, quantiser);
}

void DecoderKernelsIsse::AddAcPredColumn(DecoderKernels* self, int16_t* block, int32_t* store,
                                         int32_t quantiser) {
  if (!Add<8>(block, store, quantiser)) DecoderKernelsPlain::AddAcPredColumn(self, block, store, quantiser);
}
