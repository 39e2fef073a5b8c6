// Integer SSE AC prediction: the seven elements in 16-bit lanes of the 8-byte multimedia
// registers, the rescaling in 32-bit halves, and the saving as byte sums of absolute values of
// the magnitudes clamped to a byte; a residual beyond -126..126 reports -32768 instead, which
// keeps the sums within what the byte clamp describes. Lane 0 (the DC position) never counts.
#include <mmintrin.h>

#include <cstdint>
#include <cstring>

#include "encoder/kernels/ac_prediction_arithmetic.h"
#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/mmx_extensions.h"

namespace {

// Eight bytes at any address, loaded and stored as one multimedia register.

struct Lanes8 {
  __m64 lo, hi;  // elements 0-3 and 4-7
};

inline __m64 Load4(const int16_t* p) { return MmxLoad8ToRegister(p); }
inline void Store4(int16_t* p, __m64 v) { MmxStore8(p, v); }

inline Lanes8 LoadRow(const int16_t* p) { return {Load4(p), Load4(p + 4)}; }
// Elements 0, 8, ..., 56: the first stored column.
inline Lanes8 LoadColumn(const int16_t* b) {
  return {_mm_set_pi16(b[24], b[16], b[8], b[0]), _mm_set_pi16(b[56], b[48], b[40], b[32])};
}

// (p · multiplier + rounding) >> shift per lane, with rounding less 1 for negative p when
// `towardZeroOnNegative`; the 32-bit results packed back (they fit 16 bits for every quant).
inline __m64 Rescale4(__m64 p, __m64 multiplier, __m64 rounding, __m64 shift,
                      bool towardZeroOnNegative) {
  const __m64 lo = _m_pmullw(p, multiplier), hi = _m_pmulhw(p, multiplier);
  __m64 a = _m_punpcklwd(lo, hi), b = _m_punpckhwd(lo, hi);
  a = _m_paddd(a, rounding);
  b = _m_paddd(b, rounding);
  if (towardZeroOnNegative) {
    const __m64 sign = _m_psrawi(p, 15);
    a = _m_paddd(a, _m_punpcklwd(sign, sign));
    b = _m_paddd(b, _m_punpckhwd(sign, sign));
  }
  return _m_packssdw(_m_psrad(a, shift), _m_psrad(b, shift));
}

// |x| of x clamped to -128..127, in 16-bit lanes (0..128).
inline __m64 ClampedMagnitude(__m64 x) {
  const __m64 c = MmxMinWords(MmxMaxWords(x, _mm_set1_pi16(-128)), _mm_set1_pi16(127));
  return MmxMaxWords(c, _m_psubw(_mm_setzero_si64(), c));
}
inline int32_t ByteSum(__m64 lo, __m64 hi) {
  return _mm_cvtsi64_si32(MmxSadBytes(_m_packuswb(lo, hi), _mm_setzero_si64()));
}
inline __m64 OutsideSafeRange(__m64 d) {
  return _m_por(_m_pcmpgtw(d, _mm_set1_pi16(126)), _m_pcmpgtw(_mm_set1_pi16(-126), d));
}

template <bool kColumn, bool kMpeg4>
int32_t Predict(const int16_t* block, int16_t* predicted, int16_t* entry, int32_t available,
                int32_t quant) {
  std::memcpy(predicted, block, 64 * sizeof(int16_t));
  for (int32_t k = 1; k < 8; ++k) {
    if (available) {
      kMpeg4 ? ac_prediction::AssertMpeg4Entry(entry[k]) : ac_prediction::AssertVc1Entry(entry[k]);
    }
    ac_prediction::AssertEntryFits(quant, block[kColumn ? 8 * k : k]);
  }
  const Lanes8 a = kColumn ? LoadColumn(block) : LoadRow(block);
  const __m64 notDc = _mm_set_pi16(-1, -1, -1, 0);
  const __m64 use = available ? _mm_set1_pi16(-1) : _mm_setzero_si64();
  const __m64 pLo = _m_pand(_m_pand(Load4(entry), notDc), use);
  const __m64 pHi = _m_pand(Load4(entry + 4), use);

  int32_t multiplier, shift;
  if (kMpeg4) {
    multiplier = kEncQpReciprocalTable[quant].multiplier;
    shift = kEncQpReciprocalTable[quant].shift;
  } else {
    multiplier = kVc1DqScaleTable[quant].multiplier;
    shift = kVc1DqScaleTable[quant].shift;
  }
  const __m64 m = _mm_set1_pi16(static_cast<int16_t>(multiplier));
  const __m64 r = _mm_set1_pi32(1 << (shift - 1));
  const __m64 s = _mm_cvtsi32_si64(shift);
  const __m64 dLo = _m_psubw(a.lo, Rescale4(pLo, m, r, s, kMpeg4));
  const __m64 dHi = _m_psubw(a.hi, Rescale4(pHi, m, r, s, kMpeg4));

  // The new entry: quant times this block's elements; row members keep the DC product in
  // element 0, column members clear it.
  const __m64 q = _mm_set1_pi16(static_cast<int16_t>(quant));
  const __m64 eLo = _m_pmullw(a.lo, q);
  Store4(entry, kColumn ? _m_pand(eLo, notDc) : eLo);
  Store4(entry + 4, _m_pmullw(a.hi, q));

  if (kColumn) {
    predicted[8] = static_cast<int16_t>(MmxExtractWord(dLo, 1));
    predicted[16] = static_cast<int16_t>(MmxExtractWord(dLo, 2));
    predicted[24] = static_cast<int16_t>(MmxExtractWord(dLo, 3));
    predicted[32] = static_cast<int16_t>(MmxExtractWord(dHi, 0));
    predicted[40] = static_cast<int16_t>(MmxExtractWord(dHi, 1));
    predicted[48] = static_cast<int16_t>(MmxExtractWord(dHi, 2));
    predicted[56] = static_cast<int16_t>(MmxExtractWord(dHi, 3));
  } else {
    // Element 0 keeps the DC coefficient; 1..7 take the residuals.
    Store4(predicted, _m_por(_m_pand(dLo, notDc), _m_pandn(notDc, a.lo)));
    Store4(predicted + 4, dHi);
  }

  const __m64 outside = _m_por(_m_pand(OutsideSafeRange(dLo), notDc), OutsideSafeRange(dHi));
  const bool sentinel = MmxMoveMaskBytes(_m_packsswb(outside, outside)) != 0;
  const int32_t before = ByteSum(_m_pand(ClampedMagnitude(a.lo), notDc), ClampedMagnitude(a.hi));
  const int32_t after = ByteSum(_m_pand(ClampedMagnitude(dLo), notDc), ClampedMagnitude(dHi));
  _mm_empty();
  return sentinel ? -32768 : before - after;
}

template <bool kColumn>
void Scale(const int16_t* block, int16_t* entry, int32_t quant) {
  const Lanes8 a = kColumn ? LoadColumn(block) : LoadRow(block);
  const __m64 q = _mm_set1_pi16(static_cast<int16_t>(quant));
  const __m64 eLo = _m_pmullw(a.lo, q);
  Store4(entry, kColumn ? _m_pand(eLo, _mm_set_pi16(-1, -1, -1, 0)) : eLo);
  Store4(entry + 4, _m_pmullw(a.hi, q));
  _mm_empty();
}

}  // namespace

void BlockKernelsIsse::ScaleAcPredRow(BlockKernels*, const int16_t* block, int16_t* entry,
                                      int32_t quant) {
  Scale<false>(block, entry, quant);
}
void BlockKernelsIsse::ScaleAcPredColumn(BlockKernels*, const int16_t* block, int16_t* entry,
                                         int32_t quant) {
  Scale<true>(block, entry, quant);
}
int32_t BlockKernelsIsse::AcPredictRowMpeg4(BlockKernels*, const int16_t* block,
                                            int16_t* predicted, int16_t* entry,
                                            int32_t available, int32_t quant) {
  return Predict<false, true>(block, predicted, entry, available, quant);
}
int32_t BlockKernelsIsse::AcPredictColumnMpeg4(BlockKernels*, const int16_t* block,
                                               int16_t* predicted, int16_t* entry,
                                               int32_t available, int32_t quant) {
  return Predict<true, true>(block, predicted, entry, available, quant);
}
int32_t BlockKernelsIsse::AcPredictRowVc1(BlockKernels*, const int16_t* block,
                                          int16_t* predicted, int16_t* entry, int32_t available,
                                          int32_t quant) {
  return Predict<false, false>(block, predicted, entry, available, quant);
}
int32_t BlockKernelsIsse::AcPredictColumnVc1(BlockKernels*, const int16_t* block,
                                             int16_t* predicted, int16_t* entry,
                                             int32_t available, int32_t quant) {
  return Predict<true, false>(block, predicted, entry, available, quant);
}
