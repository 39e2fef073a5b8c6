// SSE2 entries of the H.264 Intra 8x8 sub-table (ISO/IEC 14496-10 8.3.2) and the SSE2 installer.
// The reference filter runs in 16-bit lanes over the upper run (16 samples) and the left column;
// each mode then forms its rows as 8-lane windows of one or two filtered sequences, shifting the
// previous row where the mode's rows repeat shifted (vertical right, horizontal down), adds the
// residual with saturation and packs with unsigned saturation, which clips as the plain members
// do for every 16-bit residual.
#include <emmintrin.h>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

inline __m128i Load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// (a + 2b + c + 2) >> 2 and (a + b + 1) >> 1 in 16-bit lanes (values 0..255).
inline __m128i Tap3(__m128i a, __m128i b, __m128i c) {
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, c), _mm_add_epi16(b, b));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}
inline __m128i Tap2(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }

// 8 filtered samples from 8 raw ones in 16-bit lanes, `before` taking the place of the sample
// ahead of lane 0 and `after` of the one past lane 7 (the edge rules come from passing the edge
// sample itself).
inline __m128i FilterRun(__m128i raw, int32_t before, int32_t after) {
  const __m128i prev = _mm_insert_epi16(_mm_slli_si128(raw, 2), before, 0);
  const __m128i next = _mm_insert_epi16(_mm_srli_si128(raw, 2), after, 7);
  return Tap3(prev, raw, next);
}

// Filtered references: top[0..15] = p'[0..15, -1] (then top[15] repeated), left[0..7] =
// p'[-1, 0..7] (then left[7] repeated), corner = p'[-1, -1].
struct Refs8x8 {
  alignas(16) int16_t top[24];
  alignas(16) int16_t left[16];
  int32_t corner;
};

void FilterReferences(const uint8_t* dst, int32_t stride, uint32_t flags, Refs8x8& r) {
  const bool haveLeft = flags & 0x10, haveTop = flags & 0x20, haveCorner = flags & 0x40,
             haveRight = flags & 0x80;
  const uint8_t* above = dst - stride;
  const __m128i zero = _mm_setzero_si128();
  const int32_t c = haveCorner ? above[-1] : 128;
  int32_t p0 = 128, q0 = 128;
  if (haveTop) {
    const __m128i low = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(above)), zero);
    const int32_t p7 = _mm_extract_epi16(low, 7);
    const __m128i high =
        haveRight ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + 8)), zero)
                  : _mm_set1_epi16(static_cast<int16_t>(p7));
    p0 = _mm_extract_epi16(low, 0);
    const int32_t p8 = _mm_extract_epi16(high, 0), p15 = _mm_extract_epi16(high, 7);
    Store(r.top, FilterRun(low, haveCorner ? c : p0, p8));
    const __m128i highFiltered = FilterRun(high, p7, p15);
    Store(r.top + 8, highFiltered);
    Store(r.top + 16, _mm_set1_epi16(static_cast<int16_t>(_mm_extract_epi16(highFiltered, 7))));
  } else {
    const __m128i flat = _mm_set1_epi16(128);
    Store(r.top, flat);
    Store(r.top + 8, flat);
    Store(r.top + 16, flat);
  }
  if (haveLeft) {
    alignas(16) int16_t q[8];
    for (int32_t y = 0; y < 8; ++y) q[y] = dst[y * stride - 1];
    q0 = q[0];
    const __m128i filtered = FilterRun(_mm_load_si128(reinterpret_cast<const __m128i*>(q)), haveCorner ? c : q0, q[7]);
    Store(r.left, filtered);
    Store(r.left + 8, _mm_set1_epi16(static_cast<int16_t>(_mm_extract_epi16(filtered, 7))));
  } else {
    Store(r.left, _mm_set1_epi16(128));
    Store(r.left + 8, _mm_set1_epi16(128));
  }
  if (!haveCorner) r.corner = 128;
  else if (haveTop && haveLeft) r.corner = (p0 + 2 * c + q0 + 2) >> 2;
  else if (haveTop) r.corner = (3 * c + p0 + 2) >> 2;
  else if (haveLeft) r.corner = (3 * c + q0 + 2) >> 2;
  else r.corner = c;
}

inline void PutRow(uint8_t* dst, const int16_t* residual, int32_t y, int32_t stride, __m128i pred) {
  const __m128i res = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8 * y));
  const __m128i sum = _mm_adds_epi16(pred, res);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * stride), _mm_packus_epi16(sum, sum));
}

// The diagonal sequence through the corner: e[0..16] = p'[-1, 7..0], p'[-1, -1], p'[0..7, -1];
// g[j] = the three-tap filter centred on e[j + 1], a2[k] = (e[k] + e[k + 1] + 1) >> 1.
struct Diagonal {
  alignas(16) int16_t e[32];
  alignas(16) int16_t g[16];
  alignas(16) int16_t a2[16];
};

void BuildDiagonal(const Refs8x8& r, Diagonal& d) {
  __m128i left = _mm_load_si128(reinterpret_cast<const __m128i*>(r.left));
  left = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(left, 0x1B), 0x1B), 0x4E);
  Store(d.e, left);
  d.e[8] = static_cast<int16_t>(r.corner);
  Store(d.e + 9, Load(r.top));
  Store(d.e + 17, Load(r.top + 8));  // lanes past e[16] only feed unused outputs
  Store(d.g, Tap3(Load(d.e), Load(d.e + 1), Load(d.e + 2)));
  Store(d.g + 8, Tap3(Load(d.e + 8), Load(d.e + 9), Load(d.e + 10)));
  Store(d.a2, Tap2(Load(d.e), Load(d.e + 1)));
  Store(d.a2 + 8, Tap2(Load(d.e + 8), Load(d.e + 9)));
}

int32_t DcValue(const Refs8x8& r, uint32_t flags) {
  const bool haveLeft = flags & 0x10, haveTop = flags & 0x20;
  if (!haveLeft && !haveTop) return 128;
  const __m128i ones = _mm_set1_epi16(1);
  __m128i sum = _mm_setzero_si128();
  if (haveTop) sum = _mm_add_epi32(sum, _mm_madd_epi16(Load(r.top), ones));
  if (haveLeft) sum = _mm_add_epi32(sum, _mm_madd_epi16(Load(r.left), ones));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  const int32_t s = _mm_cvtsi128_si32(sum);
  return haveLeft && haveTop ? (s + 8) >> 4 : (s + 4) >> 3;
}

template <int kMode>
void Intra8x8Sse2(uint8_t* dst, const int16_t* residual, int32_t stride, uint32_t flags) {
  Refs8x8 r;
  FilterReferences(dst, stride, flags, r);
  switch (kMode) {
    case 0: {  // vertical
      const __m128i row = Load(r.top);
      for (int32_t y = 0; y < 8; ++y) PutRow(dst, residual, y, stride, row);
      return;
    }
    case 1:  // horizontal
      for (int32_t y = 0; y < 8; ++y) PutRow(dst, residual, y, stride, _mm_set1_epi16(r.left[y]));
      return;
    case 2: {
      const __m128i row = _mm_set1_epi16(static_cast<int16_t>(DcValue(r, flags)));
      for (int32_t y = 0; y < 8; ++y) PutRow(dst, residual, y, stride, row);
      return;
    }
    case 3:    // diagonal down left: row y from position y of the filtered upper run
    case 7: {  // vertical left: even rows two-tap, odd rows three-tap, both from y / 2
      alignas(16) int16_t tap3[16], tap2[16];
      Store(tap3, Tap3(Load(r.top), Load(r.top + 1), Load(r.top + 2)));
      Store(tap3 + 8, Tap3(Load(r.top + 8), Load(r.top + 9), Load(r.top + 10)));
      Store(tap2, Tap2(Load(r.top), Load(r.top + 1)));
      Store(tap2 + 8, Tap2(Load(r.top + 8), Load(r.top + 9)));
      for (int32_t y = 0; y < 8; ++y) {
        const __m128i row = kMode == 3 ? Load(tap3 + y) : Load((y % 2 ? tap3 : tap2) + y / 2);
        PutRow(dst, residual, y, stride, row);
      }
      return;
    }
    case 4: {  // diagonal down right: row y centred on e[8 - y + x]
      Diagonal d;
      BuildDiagonal(r, d);
      for (int32_t y = 0; y < 8; ++y) PutRow(dst, residual, y, stride, Load(d.g + 7 - y));
      return;
    }
    case 5: {  // vertical right: row y is row y - 2 one sample to the right
      Diagonal d;
      BuildDiagonal(r, d);
      __m128i rows[2] = {Load(d.a2 + 8), Load(d.g + 7)};
      for (int32_t y = 0; y < 8; ++y) {
        __m128i& row = rows[y % 2];
        if (y >= 2) row = _mm_insert_epi16(_mm_slli_si128(row, 2), d.g[8 - y], 0);
        PutRow(dst, residual, y, stride, row);
      }
      return;
    }
    case 6: {  // horizontal down: row y is row y - 1 two samples to the right
      Diagonal d;
      BuildDiagonal(r, d);
      __m128i row = _mm_insert_epi16(Load(d.g + 6), d.a2[7], 0);
      for (int32_t y = 0; y < 8; ++y) {
        if (y >= 1) {
          row = _mm_slli_si128(row, 4);
          row = _mm_insert_epi16(_mm_insert_epi16(row, d.a2[7 - y], 0), d.g[7 - y], 1);
        }
        PutRow(dst, residual, y, stride, row);
      }
      return;
    }
    default: {  // horizontal up: z = x + 2y over the left column, p'[-1, 7] past its end
      alignas(16) int16_t up[24];
      const __m128i a = Tap2(Load(r.left), Load(r.left + 1));
      const __m128i b = Tap3(Load(r.left), Load(r.left + 1), Load(r.left + 2));
      Store(up, _mm_unpacklo_epi16(a, b));
      Store(up + 8, _mm_unpackhi_epi16(a, b));
      Store(up + 16, _mm_set1_epi16(r.left[7]));
      for (int32_t y = 0; y < 8; ++y) PutRow(dst, residual, y, stride, Load(up + 2 * y));
      return;
    }
  }
}

// Entries 9-15 are never used; they hold the DC member.
constexpr Intra8x8PredTable kIntra8x8Sse2 = {
    {&Intra8x8Sse2<0>, &Intra8x8Sse2<1>, &Intra8x8Sse2<2>, &Intra8x8Sse2<3>, &Intra8x8Sse2<4>,
     &Intra8x8Sse2<5>, &Intra8x8Sse2<6>, &Intra8x8Sse2<7>, &Intra8x8Sse2<8>, &Intra8x8Sse2<2>,
     &Intra8x8Sse2<2>, &Intra8x8Sse2<2>, &Intra8x8Sse2<2>, &Intra8x8Sse2<2>, &Intra8x8Sse2<2>,
     &Intra8x8Sse2<2>}};

}  // namespace

void DecoderKernelsSse2::InstallIntraPredTables(DecoderKernels* self) {
  kDecoderKernelsIsse.InstallIntraPredTables(self);
  self->intra8x8 = &kIntra8x8Sse2;
}
