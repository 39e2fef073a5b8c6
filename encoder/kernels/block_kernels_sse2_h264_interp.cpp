// SSE2 H.264 sub-sample interpolation. Luma (slot 77): the whole 8x8 block in 16-bit lanes, one
// row of eight outputs per step; the horizontal filter sums b1 of the 13 rows the centre
// samples need are formed once into the kernel scratch area. j1 leaves 16 bits, so each pair
// sum s of b1 values is split into s >> 10 and s & 1023, both parts are filtered, and
// (high) + ((low + 512) >> 10) gives (j1 + 512) >> 10 exactly. Chroma (slot 73): the four
// weighted samples of every byte in 16-bit lanes (all sums stay below 16384), two output rows
// per aligned 16-byte store.
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

using S2 = BlockKernelsSse2;

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Words(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()); }

// a - 5b + 20c + 20d - 5e + f as (a + f) + 5·(4·(c + d) - (b + e)): within -2550..10710 for
// samples, and within -5115..21483 for the low parts of the centre filter.
inline __m128i Tap(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
  t = _mm_add_epi16(t, _mm_slli_epi16(t, 2));
  return _mm_add_epi16(_mm_add_epi16(a, f), t);
}

inline __m128i HorizontalSum(const uint8_t* s) {
  return Tap(Words(s - 2), Words(s - 1), Words(s), Words(s + 1), Words(s + 2), Words(s + 3));
}

// Clip((sum + 16) >> 5) of two rows into one register of 16 bytes.
inline __m128i Round5(__m128i upper, __m128i lower) {
  const __m128i sixteen = _mm_set1_epi16(16);
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(upper, sixteen), 5),
                          _mm_srai_epi16(_mm_add_epi16(lower, sixteen), 5));
}

// Eight rows as four registers of two rows each.
struct Block8x8 {
  __m128i pair[4];
};

Block8x8 Full(const uint8_t* s, int32_t stride) {
  Block8x8 out;
  for (int i = 0; i < 4; ++i, s += 2 * stride) out.pair[i] = _mm_unpacklo_epi64(Load8(s), Load8(s + stride));
  return out;
}

Block8x8 HalfHorizontal(const uint8_t* s, int32_t stride) {
  Block8x8 out;
  for (int i = 0; i < 4; ++i, s += 2 * stride) out.pair[i] = Round5(HorizontalSum(s), HorizontalSum(s + stride));
  return out;
}

Block8x8 HalfVertical(const uint8_t* s, int32_t stride) {
  __m128i rows[13];
  for (int r = 0; r < 13; ++r) rows[r] = Words(s + (r - 2) * stride);
  Block8x8 out;
  for (int i = 0; i < 4; ++i) {
    const __m128i* w = rows + 2 * i;
    out.pair[i] = Round5(Tap(w[0], w[1], w[2], w[3], w[4], w[5]), Tap(w[1], w[2], w[3], w[4], w[5], w[6]));
  }
  return out;
}

// j of one row from the six b1 rows around it.
inline __m128i CentreRow(const __m128i* b1) {
  const __m128i mask = _mm_set1_epi16(1023);
  const __m128i outer = _mm_add_epi16(b1[0], b1[5]), mid = _mm_add_epi16(b1[1], b1[4]),
                inner = _mm_add_epi16(b1[2], b1[3]);
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = Tap(_mm_srai_epi16(outer, 10), zero, _mm_srai_epi16(inner, 10), zero, _mm_srai_epi16(mid, 10), zero);
  const __m128i low = Tap(_mm_and_si128(outer, mask), zero, _mm_and_si128(inner, mask), zero, _mm_and_si128(mid, mask), zero);
  return _mm_add_epi16(high, _mm_srai_epi16(_mm_add_epi16(low, _mm_set1_epi16(512)), 10));
}

Block8x8 Centre(const uint8_t* s, int32_t stride, __m128i* b1) {
  for (int r = 0; r < 13; ++r) _mm_store_si128(b1 + r, HorizontalSum(s + (r - 2) * stride));
  Block8x8 out;
  for (int i = 0; i < 4; ++i) {
    __m128i rows[7];
    for (int k = 0; k < 7; ++k) rows[k] = _mm_load_si128(b1 + 2 * i + k);
    out.pair[i] = _mm_packus_epi16(CentreRow(rows), CentreRow(rows + 1));
  }
  return out;
}

void Store(uint8_t* dst, const Block8x8& a) {
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), a.pair[i]);
}
void StoreAverage(uint8_t* dst, const Block8x8& a, const Block8x8& b) {
  for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), _mm_avg_epu8(a.pair[i], b.pair[i]));
}

}  // namespace

void S2::H264LumaSixTap(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                        int32_t stride, int32_t frac) {
  const uint8_t* s = source;
  const uint8_t* right = source + 1;
  const uint8_t* down = source + stride;
  __m128i* b1 = reinterpret_cast<__m128i*>(self->scratch);
  switch (frac & 15) {
    case 0: Store(destination, Full(s, stride)); break;
    case 1: StoreAverage(destination, Full(s, stride), HalfHorizontal(s, stride)); break;
    case 2: Store(destination, HalfHorizontal(s, stride)); break;
    case 3: StoreAverage(destination, HalfHorizontal(s, stride), Full(right, stride)); break;
    case 4: StoreAverage(destination, Full(s, stride), HalfVertical(s, stride)); break;
    case 5: StoreAverage(destination, HalfHorizontal(s, stride), HalfVertical(s, stride)); break;
    case 6: StoreAverage(destination, HalfHorizontal(s, stride), Centre(s, stride, b1)); break;
    case 7: StoreAverage(destination, HalfHorizontal(s, stride), HalfVertical(right, stride)); break;
    case 8: Store(destination, HalfVertical(s, stride)); break;
    case 9: StoreAverage(destination, HalfVertical(s, stride), Centre(s, stride, b1)); break;
    case 10: Store(destination, Centre(s, stride, b1)); break;
    case 11: StoreAverage(destination, Centre(s, stride, b1), HalfVertical(right, stride)); break;
    case 12: StoreAverage(destination, HalfVertical(s, stride), Full(down, stride)); break;
    case 13: StoreAverage(destination, HalfVertical(s, stride), HalfHorizontal(down, stride)); break;
    case 14: StoreAverage(destination, Centre(s, stride, b1), HalfHorizontal(down, stride)); break;
    default: StoreAverage(destination, HalfVertical(right, stride), HalfHorizontal(down, stride)); break;
  }
}

void S2::H264ChromaMc(BlockKernels*, uint8_t* destination, const uint8_t* source, int32_t stride,
                      int32_t frac) {
  const int32_t dx = frac & 0xFFFF, dy = (frac >> 16) & 0xFFFF;
  __m128i* dst = reinterpret_cast<__m128i*>(destination);
  if (dx == 0 && dy == 0) {
    for (int i = 0; i < 2; ++i, source += 2 * stride) {
      _mm_store_si128(dst + i, _mm_unpacklo_epi64(Load8(source), Load8(source + stride)));
    }
    return;
  }
  const __m128i w00 = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i w10 = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i w01 = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i w11 = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  const __m128i rounding = _mm_set1_epi16(32);
  // Row y's weighted sum of its own samples (top) and of the row below (bottom).
  __m128i here = Words(source), hereNext = Words(source + 2);
  __m128i out[4];
  for (int y = 0; y < 4; ++y) {
    const uint8_t* below = source + (y + 1) * stride;
    const __m128i next = Words(below), nextNext = Words(below + 2);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(here, w00), _mm_mullo_epi16(hereNext, w10));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(next, w01), _mm_mullo_epi16(nextNext, w11)));
    out[y] = _mm_srli_epi16(_mm_add_epi16(sum, rounding), 6);
    here = next;
    hereNext = nextNext;
  }
  _mm_store_si128(dst, _mm_packus_epi16(out[0], out[1]));
  _mm_store_si128(dst + 1, _mm_packus_epi16(out[2], out[3]));
}
