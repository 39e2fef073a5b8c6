// The SSE2 horizontal 4-tap row filters (slots 21 and 22) on this level's tap layout (slots 19
// and 20): each output's source bytes gathered by one 4- or 8-byte load, the products summed
// exactly by multiply-add into 32 bits, packed to 16 bits with signed saturation and shifted
// right by 7 without rounding, then packed to bytes; at a step of exactly 2.0 neighbouring
// samples averaged from contiguous bytes. The outputs whose gathered bytes would reach past the
// last byte the taps use (the right edge of the picture) are finished by the scalar rule, which
// reads only samples of non-zero weight.
#include <emmintrin.h>

#include <cstring>

#include "filters/video_transform/kernels/scaling_simd_rules.h"

namespace rules = scaling_simd;

namespace {

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadTaps(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline int32_t Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

inline void Store16(uint8_t* p, __m128i v, bool stream) {
  if (stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// The scalar rule for output k (component c of a chroma pair; next is 2 for chroma).
inline uint8_t ScalarOutput(const uint8_t* row, const int16_t* taps, const uint16_t* offsets,
                            int32_t k, int32_t c, int32_t samples, bool chroma, bool pairs) {
  const int32_t next = chroma ? 2 : 1;
  const uint8_t* o = row + offsets[k] + c;
  int32_t sum = 0;
  for (int j = 0; j < 4; ++j) {
    const int t = taps[chroma ? TapIndexSse2Chroma(k, j, samples) : TapIndexSse2(k, j, samples)];
    if (t == 0) continue;
    sum += t * (pairs ? ByteAvg(o[2 * next * j], o[2 * next * j + next]) : o[next * j]);
  }
  return rules::Horizontal(sum);
}

// How many outputs, a whole number of layout groups, the gathered loads may serve: those whose
// whole span (span bytes from their offset) ends at or before the last byte the scalar rule
// reads (the right edge of the picture). The scan runs from the right and skips an output whose
// farthest possible byte cannot pass the last one found, so that a call on a strip of a few rows
// does not look up every tap of the row.
int32_t GatheredOutputs(const int16_t* taps, const uint16_t* offsets, int32_t samples,
                        bool chroma, bool pairs, int32_t span) {
  const int32_t next = chroma ? 2 : 1, unit = pairs ? 2 * next : next;
  const int32_t extra = (pairs ? next : 0) + (chroma ? 1 : 0);
  int32_t last = -1;
  for (int32_t k = samples - 1; k >= 0; --k) {
    if (offsets[k] + unit * 3 + extra <= last) continue;
    for (int j = 3; j >= 0; --j) {
      const int t = taps[chroma ? TapIndexSse2Chroma(k, j, samples) : TapIndexSse2(k, j, samples)];
      if (t == 0) continue;
      const int32_t reach = offsets[k] + unit * j + extra;
      if (reach > last) last = reach;
      break;
    }
  }
  int32_t n = 0;
  while (n < samples && offsets[n] + span - 1 <= last) ++n;
  // The tap layout groups whole sets of entries; a last partial set stays in natural order.
  const int32_t layoutGroup = chroma ? 2 : 4;
  n = n < (samples & ~(layoutGroup - 1)) ? n : (samples & ~(layoutGroup - 1));
  return n & ~(layoutGroup - 1);
}

// Four luma outputs from their gathered sample words (A0..A3 B0..B3 | C0..C3 D0..D3) and the
// group's taps (t0 t1 of A..D, then t2 t3 of A..D): four 32-bit sums.
inline __m128i LumaSums(__m128i ab, __m128i cd, const int16_t* taps) {
  const __m128i abPairs = _mm_shuffle_epi32(ab, _MM_SHUFFLE(3, 1, 2, 0));  // A01 B01 A23 B23
  const __m128i cdPairs = _mm_shuffle_epi32(cd, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i first = _mm_unpacklo_epi64(abPairs, cdPairs), second = _mm_unpackhi_epi64(abPairs, cdPairs);
  return _mm_add_epi32(_mm_madd_epi16(first, LoadTaps(taps)), _mm_madd_epi16(second, LoadTaps(taps + 8)));
}

// The four source words of a luma output: bytes o..o+3, or the 2:1 averages of o..o+7.
inline __m128i LumaWordsPair(const uint8_t* a, const uint8_t* b, bool pairs) {
  const __m128i zero = _mm_setzero_si128();
  if (!pairs) {
    return _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(Load4(a)), _mm_cvtsi32_si128(Load4(b))), zero);
  }
  const __m128i v = _mm_unpacklo_epi64(Load8(a), Load8(b));
  return _mm_and_si128(_mm_avg_epu8(v, _mm_srli_epi16(v, 8)), _mm_set1_epi16(0x00FF));
}

// Two chroma outputs (pairs A, B): the words Cb0 Cb1 Cr0 Cr1 | Cb2 Cb3 Cr2 Cr3 of each.
inline __m128i ChromaWords(const uint8_t* p, bool pairs) {
  __m128i bytes;
  if (!pairs) {
    bytes = Load8(p);
  } else {
    // Cb avg(o[4j], o[4j + 2]), Cr avg(o[4j + 1], o[4j + 3]): bytes 4j, 4j + 1 of the average
    // with the row two bytes on.
    const __m128i v = LoadU(p);
    __m128i avg = _mm_avg_epu8(v, _mm_srli_si128(v, 2));
    avg = _mm_shufflelo_epi16(avg, _MM_SHUFFLE(2, 0, 2, 0));
    avg = _mm_shufflehi_epi16(avg, _MM_SHUFFLE(2, 0, 2, 0));
    bytes = _mm_shuffle_epi32(avg, _MM_SHUFFLE(2, 0, 2, 0));
  }
  __m128i words = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());  // Cb0 Cr0 Cb1 Cr1 ...
  words = _mm_shufflelo_epi16(words, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_shufflehi_epi16(words, _MM_SHUFFLE(3, 1, 2, 0));
}

// Pairs A and B: Cb A, Cr A, Cb B, Cr B as 32-bit sums, with the two-entry group's taps.
inline __m128i ChromaSums(const uint8_t* a, const uint8_t* b, const int16_t* taps, bool pairs) {
  const __m128i wa = ChromaWords(a, pairs), wb = ChromaWords(b, pairs);
  return _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi64(wa, wb), LoadTaps(taps)),
                       _mm_madd_epi16(_mm_unpackhi_epi64(wa, wb), LoadTaps(taps + 8)));
}

// Four luma outputs (one group of the tap layout) from offsets[0..3].
inline __attribute__((always_inline)) __m128i LumaGroup(const uint8_t* s, const uint16_t* offsets,
                                                       const int16_t* taps, bool pairs) {
  const __m128i ab = LumaWordsPair(s + offsets[0], s + offsets[1], pairs);
  const __m128i cd = LumaWordsPair(s + offsets[2], s + offsets[3], pairs);
  return LumaSums(ab, cd, taps);
}

inline __m128i Shifted(__m128i sums0, __m128i sums1) {
  return _mm_srai_epi16(_mm_packs_epi32(sums0, sums1), 7);
}

// Step 2.0: bytes avg(s[2i], s[2i + 1]) (luma) or of the same component of two pairs (chroma).
void Halve(const uint8_t* s, uint8_t* out, int32_t widthBytes, bool chroma, bool stream) {
  int32_t x = 0;
  const __m128i low = _mm_set1_epi16(0x00FF), lowPairs = _mm_set1_epi32(0x0000FFFF);
  for (; x + 16 <= widthBytes; x += 16) {
    const __m128i a = LoadU(s + 2 * x), b = LoadU(s + 2 * x + 16);
    __m128i result;
    if (!chroma) {
      const __m128i ma = _mm_and_si128(_mm_avg_epu8(a, _mm_srli_epi16(a, 8)), low);
      const __m128i mb = _mm_and_si128(_mm_avg_epu8(b, _mm_srli_epi16(b, 8)), low);
      result = _mm_packus_epi16(ma, mb);
    } else {
      // Within each 4 bytes Cb Cr Cb' Cr': avg with the bytes two on, then the low word of each.
      __m128i ma = _mm_and_si128(_mm_avg_epu8(a, _mm_srli_epi32(a, 16)), lowPairs);
      __m128i mb = _mm_and_si128(_mm_avg_epu8(b, _mm_srli_epi32(b, 16)), lowPairs);
      // Words 0, 2, 4, 6 of each; values below 2^16 pass a signed pack only when below 2^15,
      // so the words are gathered by shuffles instead.
      ma = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(ma, _MM_SHUFFLE(2, 0, 2, 0)), _MM_SHUFFLE(2, 0, 2, 0)), _MM_SHUFFLE(2, 0, 2, 0));
      mb = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(mb, _MM_SHUFFLE(2, 0, 2, 0)), _MM_SHUFFLE(2, 0, 2, 0)), _MM_SHUFFLE(2, 0, 2, 0));
      result = _mm_unpacklo_epi64(ma, mb);
    }
    Store16(out + x, result, stream);
  }
  const int32_t next = chroma ? 2 : 1;
  for (; x < widthBytes; ++x) {
    const int32_t k = x / next, c = x % next;
    out[x] = ByteAvg(s[2 * next * k + c], s[2 * next * k + next + c]);
  }
}

void Filter(const uint8_t* source, uint8_t* destination, const int16_t* taps,
            const uint16_t* offsets, int32_t widthBytes, int32_t destinationStride,
            int32_t sourceStride, int32_t rows, int32_t mode, int32_t streaming, bool chroma) {
  const bool pairs = (mode & kHorizontalPreAverage) != 0;
  const bool halving = (mode & 0xFFFFFF) == 0x20000;
  const int32_t samples = chroma ? widthBytes / 2 : widthBytes;
  const int32_t span = (chroma ? 8 : 4) * (pairs ? 2 : 1);
  // 16 output bytes per step: 16 luma samples or 8 chroma pairs.
  const int32_t gathered = halving ? 0 : GatheredOutputs(taps, offsets, samples, chroma, pairs, span);
  bool fenced = false;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* s = source + static_cast<ptrdiff_t>(r) * sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    const bool stream = streaming != 0 && Aligned16(out);
    fenced |= stream;
    if (halving) {
      Halve(s, out, widthBytes, chroma, stream);
      continue;
    }
    int32_t k = 0;
    if (!chroma) {
      // Four named sums, not an array: an array of them goes through the stack, and the
      // packs' 16-byte loads straddling two stores stall on store forwarding.
      for (; k + 16 <= gathered; k += 16) {
        const __m128i s0 = LumaGroup(s, offsets + k, taps + 4 * k, pairs);
        const __m128i s1 = LumaGroup(s, offsets + k + 4, taps + 4 * k + 16, pairs);
        const __m128i s2 = LumaGroup(s, offsets + k + 8, taps + 4 * k + 32, pairs);
        const __m128i s3 = LumaGroup(s, offsets + k + 12, taps + 4 * k + 48, pairs);
        Store16(out + k, _mm_packus_epi16(Shifted(s0, s1), Shifted(s2, s3)), stream);
      }
      // The last groups of the layout, four outputs at a time.
      for (; k < gathered; k += 4) {
        const __m128i s0 = LumaGroup(s, offsets + k, taps + 4 * k, pairs);
        const __m128i bytes = _mm_packus_epi16(Shifted(s0, s0), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + k, &four, 4);
      }
      for (; k < samples; ++k) out[k] = ScalarOutput(s, taps, offsets, k, 0, samples, false, pairs);
    } else {
      for (; k + 8 <= gathered; k += 8) {
        const __m128i s0 = ChromaSums(s + offsets[k], s + offsets[k + 1], taps + 8 * k, pairs);
        const __m128i s1 = ChromaSums(s + offsets[k + 2], s + offsets[k + 3], taps + 8 * k + 16, pairs);
        const __m128i s2 = ChromaSums(s + offsets[k + 4], s + offsets[k + 5], taps + 8 * k + 32, pairs);
        const __m128i s3 = ChromaSums(s + offsets[k + 6], s + offsets[k + 7], taps + 8 * k + 48, pairs);
        Store16(out + 2 * k, _mm_packus_epi16(Shifted(s0, s1), Shifted(s2, s3)), stream);
      }
      for (; k < gathered; k += 2) {
        const __m128i s0 = ChromaSums(s + offsets[k], s + offsets[k + 1], taps + 8 * k, pairs);
        const __m128i bytes = _mm_packus_epi16(Shifted(s0, s0), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + 2 * k, &four, 4);
      }
      for (; k < samples; ++k)
        for (int c = 0; c < 2; ++c) out[2 * k + c] = ScalarOutput(s, taps, offsets, k, c, samples, true, pairs);
    }
  }
  if (fenced) _mm_sfence();
}

}  // namespace

void VideoProcKernelsSse2::FilterRowsHorizontal4Tap(const VideoProcKernels*,
                                                    const uint8_t* source, uint8_t* destination,
                                                    const int16_t* taps, const uint16_t* offsets,
                                                    int32_t widthBytes, int32_t destinationStride,
                                                    int32_t sourceStride, int32_t rows,
                                                    int32_t mode, int32_t streaming) {
  Filter(source, destination, taps, offsets, widthBytes, destinationStride, sourceStride, rows,
         mode, streaming, false);
}

void VideoProcKernelsSse2::FilterRowsHorizontal4TapChroma(
    const VideoProcKernels*, const uint8_t* source, uint8_t* destination, const int16_t* taps,
    const uint16_t* offsets, int32_t widthBytes, int32_t destinationStride, int32_t sourceStride,
    int32_t rows, int32_t mode, int32_t streaming) {
  Filter(source, destination, taps, offsets, widthBytes, destinationStride, sourceStride, rows,
         mode, streaming, true);
}
