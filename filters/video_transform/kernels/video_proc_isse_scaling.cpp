// The integer SSE vertical polyphase and horizontal 4-tap row filters: 16-bit lanes with
// saturation and truncating shifts (the bilinear and box members are in
// video_proc_isse_means.cpp).
#include "encoder/kernels/mmx_extensions.h"
#include "filters/video_transform/kernels/scaling_simd_rules.h"

namespace rules = scaling_simd;

namespace {

// Eight bytes of a row times one tap as two 4-lane halves of 16-bit products; a zero tap reads
// nothing (the folded edge rows may lie outside the plane).
inline __attribute__((always_inline)) void Products8(const uint8_t* row, int16_t tap, __m64* low, __m64* high) {
  if (tap == 0) {
    *low = *high = _mm_setzero_si64();
    return;
  }
  const __m64 zero = _mm_setzero_si64(), t = _mm_set1_pi16(tap), v = MmxLoad8ToRegister(row);
  *low = _mm_mullo_pi16(_mm_unpacklo_pi8(v, zero), t);
  *high = _mm_mullo_pi16(_mm_unpackhi_pi8(v, zero), t);
}

}  // namespace

void VideoProcKernelsIsse::FilterRowsVertical4Tap(const VideoProcKernels*, int32_t widthBytes,
                                                  int32_t rows, int32_t destinationStride,
                                                  int32_t sourceStride,
                                                  const PolyphaseEntry* entry,
                                                  const uint8_t* plane, uint8_t* destination,
                                                  int32_t) {
  for (int32_t i = 0; i < rows; ++i, ++entry) {
    const uint8_t* r0 = plane + entry->offset;
    const uint8_t* r1 = r0 + sourceStride;
    const uint8_t* r2 = r1 + sourceStride;
    const uint8_t* r3 = r2 + sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destinationStride;
    int32_t x = 0;
    // 8 bytes per step: the products added with signed saturation in the order second, third,
    // first, fourth row, then 64, an arithmetic shift by 7 and an unsigned pack.
    for (; x + 8 <= widthBytes; x += 8) {
      __m64 low, high, l, h;
      Products8(r1 + x, entry->tapSecond, &low, &high);
      Products8(r2 + x, entry->tapThird, &l, &h);
      low = _mm_adds_pi16(low, l), high = _mm_adds_pi16(high, h);
      Products8(r0 + x, entry->tapFirst, &l, &h);
      low = _mm_adds_pi16(low, l), high = _mm_adds_pi16(high, h);
      Products8(r3 + x, entry->tapFourth, &l, &h);
      low = _mm_adds_pi16(low, l), high = _mm_adds_pi16(high, h);
      const __m64 round = _mm_set1_pi16(64);
      low = _mm_srai_pi16(_mm_adds_pi16(low, round), 7);
      high = _mm_srai_pi16(_mm_adds_pi16(high, round), 7);
      MmxStore8(out + x, _mm_packs_pu16(low, high));
    }
    for (; x < widthBytes; ++x) {
      // A row with a zero tap is not read (the folded edge rows may lie outside the plane).
      out[x] = rules::Vertical(*entry, entry->tapFirst ? r0[x] : 0, entry->tapSecond ? r1[x] : 0,
                               entry->tapThird ? r2[x] : 0, entry->tapFourth ? r3[x] : 0);
    }
  }
  _mm_empty();
}

// Each two luma entries A, B become A0 A1 B0 B1 A2 A3 B2 B3 (a last odd entry stays).
void VideoProcKernelsIsse::PrepareHorizontalTaps(const VideoProcKernels*, int16_t* taps,
                                                 int32_t count) {
  for (int32_t k = 0; k + 1 < count; k += 2) {
    int16_t natural[8];
    for (int i = 0; i < 8; ++i) natural[i] = taps[4 * k + i];
    for (int e = 0; e < 2; ++e)
      for (int j = 0; j < 4; ++j) taps[TapIndexIsse(k + e, j, count)] = natural[4 * e + j];
  }
}

void VideoProcKernelsIsse::PrepareHorizontalTapsChroma(const VideoProcKernels*, int16_t*,
                                                       int32_t) {}

namespace {

inline __attribute__((always_inline)) __m64 Load4Words(const uint8_t* p) {
  return _mm_unpacklo_pi8(MmxLoad4ToRegister(p), _mm_setzero_si64());
}

// The scalar rule for output k (component c of a chroma pair) on this level's tap layout.
uint8_t ScalarOutput(const uint8_t* row, const int16_t* taps, const uint16_t* offsets, int32_t k,
                     int32_t c, int32_t samples, bool chroma, bool pairs) {
  const int32_t next = chroma ? 2 : 1;
  const uint8_t* o = row + offsets[k] + c;
  int32_t sum = 0;
  for (int j = 0; j < 4; ++j) {
    const int t = taps[chroma ? TapIndexNaturalChroma(k, j) : TapIndexIsse(k, j, samples)];
    if (t == 0) continue;
    sum += t * (pairs ? ByteAvg(o[2 * next * j], o[2 * next * j + next]) : o[next * j]);
  }
  return rules::Horizontal(sum);
}

// How many outputs, a multiple of group, the gathered loads may serve: those whose whole span
// ends at or before the last byte the scalar rule reads (the right edge of the picture).
int32_t GatheredOutputs(const int16_t* taps, const uint16_t* offsets, int32_t samples,
                        bool chroma, bool pairs, int32_t span, int32_t group) {
  const int32_t next = chroma ? 2 : 1, unit = pairs ? 2 * next : next;
  const int32_t extra = (pairs ? next : 0) + (chroma ? 1 : 0);
  int32_t last = -1;
  // From the right, skipping outputs whose farthest possible byte cannot pass the last one
  // found (a strip of a few rows should not pay for every tap of the row).
  for (int32_t k = samples - 1; k >= 0; --k) {
    if (offsets[k] + unit * 3 + extra <= last) continue;
    for (int j = 3; j >= 0; --j) {
      if (taps[chroma ? TapIndexNaturalChroma(k, j) : TapIndexIsse(k, j, samples)] == 0) continue;
      const int32_t reach = offsets[k] + unit * j + extra;
      if (reach > last) last = reach;
      break;
    }
  }
  int32_t n = 0;
  while (n < samples && offsets[n] + span - 1 <= last) ++n;
  // A last odd luma entry keeps its natural order.
  if (!chroma && n > (samples & ~1)) n = samples & ~1;
  return n & ~(group - 1);
}

// The four source words of a luma output: bytes o..o+3, or the 2:1 averages of o..o+7.
inline __attribute__((always_inline)) __m64 LumaWords(const uint8_t* o, bool pairs) {
  if (!pairs) return Load4Words(o);
  const __m64 v = MmxLoad8ToRegister(o);
  return _mm_and_si64(MmxAverageBytes(v, _mm_srli_pi16(v, 8)), _mm_set1_pi16(0x00FF));
}

// Two luma outputs A, B (taps t0 t1 of A, of B, then t2 t3 of A, of B): their 32-bit sums.
inline __attribute__((always_inline)) __m64 LumaSums(const uint8_t* a, const uint8_t* b, const int16_t* taps, bool pairs) {
  const __m64 wa = LumaWords(a, pairs), wb = LumaWords(b, pairs);
  return _mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi32(wa, wb), MmxLoad8ToRegister(taps)),
                      _mm_madd_pi16(_mm_unpackhi_pi32(wa, wb), MmxLoad8ToRegister(taps + 4)));
}

// The 8 bytes Cb0 Cr0 .. Cb3 Cr3 of a chroma output, or their 2:1 averages from 16 bytes.
inline __attribute__((always_inline)) __m64 ChromaBytes(const uint8_t* o, bool pairs) {
  if (!pairs) return MmxLoad8ToRegister(o);
  // Bytes 0, 1 and 4, 5 of the average with the bytes two on, of each half.
  const __m64 a = MmxLoad8ToRegister(o), b = MmxLoad8ToRegister(o + 8);
  const __m64 ma = MmxShuffleWords(MmxAverageBytes(a, _mm_srli_si64(a, 16)), 0x08);
  const __m64 mb = MmxShuffleWords(MmxAverageBytes(b, _mm_srli_si64(b, 16)), 0x08);
  return _mm_unpacklo_pi32(ma, mb);
}

// One chroma output (natural taps t0..t3): the Cb and Cr sums as two 32-bit lanes.
inline __attribute__((always_inline)) __m64 ChromaSums(const uint8_t* o, const int16_t* taps, bool pairs) {
  const __m64 bytes = ChromaBytes(o, pairs), zero = _mm_setzero_si64();
  // Cb0 Cb1 Cr0 Cr1 and Cb2 Cb3 Cr2 Cr3.
  const __m64 first = MmxShuffleWords(_mm_unpacklo_pi8(bytes, zero), 0xD8);
  const __m64 second = MmxShuffleWords(_mm_unpackhi_pi8(bytes, zero), 0xD8);
  const __m64 t = MmxLoad8ToRegister(taps);
  return _mm_add_pi32(_mm_madd_pi16(first, MmxShuffleWords(t, 0x44)),
                      _mm_madd_pi16(second, MmxShuffleWords(t, 0xEE)));
}

inline __attribute__((always_inline)) __m64 Shifted(__m64 sums0, __m64 sums1) {
  return _mm_srai_pi16(_mm_packs_pi32(sums0, sums1), 7);
}

// Step 2.0: avg(s[2i], s[2i + 1]) (luma) or of the same component of two pairs (chroma).
void Halve(const uint8_t* s, uint8_t* out, int32_t widthBytes, bool chroma) {
  int32_t x = 0;
  for (; x + 8 <= widthBytes; x += 8) {
    const __m64 a = MmxLoad8ToRegister(s + 2 * x), b = MmxLoad8ToRegister(s + 2 * x + 8);
    __m64 result;
    if (!chroma) {
      const __m64 low = _mm_set1_pi16(0x00FF);
      result = _mm_packs_pu16(_mm_and_si64(MmxAverageBytes(a, _mm_srli_pi16(a, 8)), low),
                              _mm_and_si64(MmxAverageBytes(b, _mm_srli_pi16(b, 8)), low));
    } else {
      // Within each 4 bytes Cb Cr Cb' Cr': the average with the bytes two on, low word kept.
      const __m64 ma = MmxShuffleWords(MmxAverageBytes(a, _mm_srli_pi32(a, 16)), 0x08);
      const __m64 mb = MmxShuffleWords(MmxAverageBytes(b, _mm_srli_pi32(b, 16)), 0x08);
      result = _mm_unpacklo_pi32(ma, mb);
    }
    MmxStore8(out + x, result);
  }
  const int32_t next = chroma ? 2 : 1;
  for (; x < widthBytes; ++x) {
    const int32_t k = x / next, c = x % next;
    out[x] = ByteAvg(s[2 * next * k + c], s[2 * next * k + next + c]);
  }
}

void Horizontal(const uint8_t* source, uint8_t* destination, const int16_t* taps,
                const uint16_t* offsets, int32_t widthBytes, int32_t destinationStride,
                int32_t sourceStride, int32_t rows, int32_t mode, bool chroma) {
  const bool pairs = (mode & kHorizontalPreAverage) != 0;
  const bool halving = (mode & 0xFFFFFF) == 0x20000;
  const int32_t samples = chroma ? widthBytes / 2 : widthBytes;
  const int32_t span = (chroma ? 8 : 4) * (pairs ? 2 : 1);
  // 8 output bytes per step: 8 luma samples or 4 chroma pairs.
  const int32_t gathered = halving ? 0 : GatheredOutputs(taps, offsets, samples, chroma, pairs, span, chroma ? 4 : 8);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    if (halving) {
      Halve(s, out, widthBytes, chroma);
      continue;
    }
    int32_t k = 0;
    if (!chroma) {
      for (; k < gathered; k += 8) {
        const __m64 s0 = LumaSums(s + offsets[k], s + offsets[k + 1], taps + 4 * k, pairs);
        const __m64 s1 = LumaSums(s + offsets[k + 2], s + offsets[k + 3], taps + 4 * k + 8, pairs);
        const __m64 s2 = LumaSums(s + offsets[k + 4], s + offsets[k + 5], taps + 4 * k + 16, pairs);
        const __m64 s3 = LumaSums(s + offsets[k + 6], s + offsets[k + 7], taps + 4 * k + 24, pairs);
        MmxStore8(out + k, _mm_packs_pu16(Shifted(s0, s1), Shifted(s2, s3)));
      }
      for (; k < samples; ++k) out[k] = ScalarOutput(s, taps, offsets, k, 0, samples, false, pairs);
    } else {
      for (; k < gathered; k += 4) {
        const __m64 s0 = ChromaSums(s + offsets[k], taps + 8 * k, pairs);
        const __m64 s1 = ChromaSums(s + offsets[k + 1], taps + 8 * k + 8, pairs);
        const __m64 s2 = ChromaSums(s + offsets[k + 2], taps + 8 * k + 16, pairs);
        const __m64 s3 = ChromaSums(s + offsets[k + 3], taps + 8 * k + 24, pairs);
        MmxStore8(out + 2 * k, _mm_packs_pu16(Shifted(s0, s1), Shifted(s2, s3)));
      }
      for (; k < samples; ++k)
        for (int c = 0; c < 2; ++c) out[2 * k + c] = ScalarOutput(s, taps, offsets, k, c, samples, true, pairs);
    }
  }
  _mm_empty();
}

}  // namespace

// 8 output bytes per step on the multimedia registers: each output's source bytes gathered by
// one 4- or 8-byte load and summed exactly by multiply-add; the outputs at the right edge whose
// loads would pass the last byte the taps use take the scalar rule.
void VideoProcKernelsIsse::FilterRowsHorizontal4Tap(const VideoProcKernels*,
                                                    const uint8_t* source, uint8_t* destination,
                                                    const int16_t* taps, const uint16_t* offsets,
                                                    int32_t widthBytes, int32_t destinationStride,
                                                    int32_t sourceStride, int32_t rows,
                                                    int32_t mode, int32_t) {
  Horizontal(source, destination, taps, offsets, widthBytes, destinationStride, sourceStride, rows,
             mode, false);
}

void VideoProcKernelsIsse::FilterRowsHorizontal4TapChroma(
    const VideoProcKernels*, const uint8_t* source, uint8_t* destination, const int16_t* taps,
    const uint16_t* offsets, int32_t widthBytes, int32_t destinationStride, int32_t sourceStride,
    int32_t rows, int32_t mode, int32_t) {
  Horizontal(source, destination, taps, offsets, widthBytes, destinationStride, sourceStride, rows,
             mode, true);
}
