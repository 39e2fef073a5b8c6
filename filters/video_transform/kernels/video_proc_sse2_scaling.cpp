// The SSE2 scaling row filters: the vertical polyphase filter 16 bytes at a time and bilinear at
// a horizontal step of 1.0 as a vertical-only blend (the plain member's bytes); the horizontal
// 4-tap filters are in video_proc_sse2_horizontal.cpp, the box means in
// video_proc_sse2_means.cpp. Other steps run the integer SSE members; every own path
// gives their bytes.
#include <emmintrin.h>

#include "filters/video_transform/kernels/scaling_simd_rules.h"

namespace rules = scaling_simd;

namespace {

inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

// 16-bit products of the bytes of a row with one tap, low and high halves; a zero tap reads
// nothing.
inline void Products(const uint8_t* row, int16_t tap, __m128i* low, __m128i* high) {
  if (tap == 0) {
    *low = *high = _mm_setzero_si128();
    return;
  }
  const __m128i zero = _mm_setzero_si128(), t = _mm_set1_epi16(tap), v = Load(row);
  *low = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), t);
  *high = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), t);
}

// (a (256 - w) + b w + 128) >> 8 on 16 bytes; the sum fits 16 unsigned bits.
inline __m128i Blend(__m128i a, __m128i b, __m128i weightA, __m128i weightB) {
  const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
  const __m128i low = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), weightA),
                                  _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), weightB)),
                    round),
      8);
  const __m128i high = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), weightA),
                                  _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), weightB)),
                    round),
      8);
  return _mm_packus_epi16(low, high);
}

// Bilinear at a horizontal step of 1.0: each output byte blends the byte above and below with
// the top 8 bits of the vertical fraction (bytes, not pairs, so luma and chroma alike).
int32_t BlendRows(const uint8_t* plane, int32_t sourceStride, uint8_t* destination,
                  int32_t widthBytes, int32_t rows, int32_t destinationStride, int32_t y,
                  int32_t stepY) {
  const int32_t groups = widthBytes & ~15;
  for (int32_t r = 0; r < rows; ++r, y += stepY) {
    const uint8_t* top = plane + static_cast<ptrdiff_t>(y < 0 ? 0 : y >> 16) * sourceStride;
    const uint8_t* bottom = y < 0 ? top : top + sourceStride;
    const int w = (y >> 8) & 255;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    if (w == 0) bottom = top;  // the lower row has no weight: not read
    const __m128i weightA = _mm_set1_epi16(static_cast<int16_t>(256 - w));
    const __m128i weightB = _mm_set1_epi16(static_cast<int16_t>(w));
    int32_t x = 0;
    for (; x < groups; x += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       Blend(Load(top + x), Load(bottom + x), weightA, weightB));
    }
    for (; x < widthBytes; ++x) {
      out[x] = static_cast<uint8_t>((top[x] * (256 - w) + bottom[x] * w + 128) >> 8);
    }
  }
  return y;
}


// Tap sums in 7 fractional bits, rounded, saturated to bytes and stored (past the cache when
// the row streams).
inline void StoreTapSums(__m128i low, __m128i high, __m128i round, bool stream, uint8_t* out) {
  low = _mm_srai_epi16(_mm_adds_epi16(low, round), 7);
  high = _mm_srai_epi16(_mm_adds_epi16(high, round), 7);
  const __m128i bytes = _mm_packus_epi16(low, high);
  if (stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out), bytes);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  }
}
}  // namespace

void VideoProcKernelsSse2::FilterRowsVertical4Tap(const VideoProcKernels*, int32_t widthBytes,
                                                  int32_t rows, int32_t destinationStride,
                                                  int32_t sourceStride,
                                                  const PolyphaseEntry* entry,
                                                  const uint8_t* plane, uint8_t* destination,
                                                  int32_t streaming) {
  const bool stream = streaming != 0 && Aligned16(destination) && widthBytes == destinationStride &&
                      (widthBytes & 15) == 0;
  const int32_t groups = widthBytes & ~15;
  const __m128i round = _mm_set1_epi16(64);
  for (int32_t i = 0; i < rows; ++i, ++entry) {
    const uint8_t* r0 = plane + entry->offset;
    const uint8_t* r1 = r0 + sourceStride;
    const uint8_t* r2 = r1 + sourceStride;
    const uint8_t* r3 = r2 + sourceStride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(i) * destinationStride;
    int32_t x = 0;
    if (entry->tapFirst == 0 && entry->tapFourth == 0 && entry->tapSecond != 0 &&
        entry->tapThird != 0) {
      // Enlarging tables interpolate between the middle rows only: the same sums without the
      // two zero products.
      const __m128i zero = _mm_setzero_si128();
      const __m128i t1 = _mm_set1_epi16(entry->tapSecond), t2 = _mm_set1_epi16(entry->tapThird);
      for (; x < groups; x += 16) {
        const __m128i a = Load(r1 + x), b = Load(r2 + x);
        __m128i low = _mm_adds_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), t1),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), t2));
        __m128i high = _mm_adds_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), t1),
                                      _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), t2));
        StoreTapSums(low, high, round, stream, out + x);
      }
    }
    for (; x < groups; x += 16) {
      __m128i lo[4], hi[4];
      Products(r1 + x, entry->tapSecond, &lo[0], &hi[0]);
      Products(r2 + x, entry->tapThird, &lo[1], &hi[1]);
      Products(r0 + x, entry->tapFirst, &lo[2], &hi[2]);
      Products(r3 + x, entry->tapFourth, &lo[3], &hi[3]);
      __m128i low = lo[0], high = hi[0];
      for (int j = 1; j < 4; ++j) {
        low = _mm_adds_epi16(low, lo[j]);
        high = _mm_adds_epi16(high, hi[j]);
      }
      StoreTapSums(low, high, round, stream, out + x);
    }
    for (; x < widthBytes; ++x) {
      out[x] = rules::Vertical(*entry, entry->tapFirst ? r0[x] : 0, entry->tapSecond ? r1[x] : 0,
                               entry->tapThird ? r2[x] : 0, entry->tapFourth ? r3[x] : 0);
    }
  }
  if (stream) _mm_sfence();
}

// Each four luma entries A..D become t0 t1 of A..D, then t2 t3 of A..D (a last partial group
// stays).
void VideoProcKernelsSse2::PrepareHorizontalTaps(const VideoProcKernels*, int16_t* taps,
                                                 int32_t count) {
  for (int32_t k = 0; k + 3 < count; k += 4) {
    int16_t natural[16];
    for (int i = 0; i < 16; ++i) natural[i] = taps[4 * k + i];
    for (int e = 0; e < 4; ++e)
      for (int j = 0; j < 4; ++j) taps[TapIndexSse2(k + e, j, count)] = natural[4 * e + j];
  }
}

// Each two chroma entries A, B become A0 A1 A0 A1 B0 B1 B0 B1 A2 A3 A2 A3 B2 B3 B2 B3.
void VideoProcKernelsSse2::PrepareHorizontalTapsChroma(const VideoProcKernels*, int16_t* taps,
                                                       int32_t count) {
  const int32_t pairs = count / 2;
  for (int32_t k = 0; k + 1 < pairs; k += 2) {
    int16_t natural[16];
    for (int i = 0; i < 16; ++i) natural[i] = taps[8 * k + i];
    for (int e = 0; e < 2; ++e)
      for (int j = 0; j < 4; ++j) {
        const int32_t at = TapIndexSse2Chroma(k + e, j, pairs);
        taps[at] = taps[at + 2] = natural[8 * e + j];
      }
  }
}

int32_t VideoProcKernelsSse2::ScaleBilinear(const VideoProcKernels* self, const uint8_t* plane,
                                            int32_t sourceStride, uint8_t* destination,
                                            int32_t widthBytes, int32_t rows,
                                            int32_t destinationStride, int32_t y, int32_t stepX,
                                            int32_t stepY, int32_t streaming) {
  if (stepX != 0x10000) {
    return VideoProcKernelsIsse::ScaleBilinear(self, plane, sourceStride, destination, widthBytes,
                                               rows, destinationStride, y, stepX, stepY,
                                               streaming);
  }
  return BlendRows(plane, sourceStride, destination, widthBytes, rows, destinationStride, y,
                   stepY);
}

int32_t VideoProcKernelsSse2::ScaleBilinearChroma(const VideoProcKernels* self,
                                                  const uint8_t* plane, int32_t sourceStride,
                                                  uint8_t* destination, int32_t widthBytes,
                                                  int32_t rows, int32_t destinationStride,
                                                  int32_t y, int32_t stepX, int32_t stepY,
                                                  int32_t streaming) {
  if (stepX != 0x10000) {
    return VideoProcKernelsIsse::ScaleBilinearChroma(self, plane, sourceStride, destination,
                                                     widthBytes, rows, destinationStride, y,
                                                     stepX, stepY, streaming);
  }
  return BlendRows(plane, sourceStride, destination, widthBytes, rows, destinationStride, y,
                   stepY);
}
