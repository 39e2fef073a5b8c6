// SSE2 members of the H.264 inter prediction: the quarter-sample luma interpolation of 8x8
// blocks (ISO/IEC 14496-10 8.4.2.2.1), the eighth-sample chroma interpolation on the
// interleaved plane (8.4.2.2.2) and the puts of compact predictions. Each of the 16 luma phases
// is made of the full samples G, the half samples b (horizontal), h (vertical) and j (centre)
// and averages of two of them. The members read no sample the plain members do not read (the
// full-sample copies and the chroma at a zero fraction read fewer: only those they weigh).
#include <emmintrin.h>

#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

inline __m128i Load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// a - 5 b + 20 c + 20 d - 5 e + f of 16-bit lanes (sample sums stay within -2550..10710),
// as 5 (4 (c + d) - (b + e)) + (a + f): two shifts fewer than the sum of the six products.
inline __m128i Tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) {
  const __m128i cd = _mm_add_epi16(c, d), be = _mm_add_epi16(b, e);
  const __m128i inner = _mm_sub_epi16(_mm_slli_epi16(cd, 2), be);
  return _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(inner, 2), inner), _mm_add_epi16(a, f));
}

// The unclipped horizontal sums b1 of eight positions of one row.
inline __m128i HorizontalSums(const uint8_t* p) {
  return Tap6(Load8(p - 2), Load8(p - 1), Load8(p), Load8(p + 1), Load8(p + 2), Load8(p + 3));
}

// (v + 16) >> 5 clipped to 0..255, in the low eight bytes.
inline __m128i Round5(__m128i v) {
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5), _mm_setzero_si128());
}

template <int32_t Rows>
void FullSamples(const uint8_t* s, int32_t stride, __m128i* out) {
  for (int32_t y = 0; y < Rows; ++y) out[y] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + y * stride));
}

template <int32_t Rows>
void HorizontalHalf(const uint8_t* s, int32_t stride, __m128i* out) {
  for (int32_t y = 0; y < Rows; ++y) out[y] = Round5(HorizontalSums(s + y * stride));
}

template <int32_t Rows>
void VerticalHalf(const uint8_t* s, int32_t stride, __m128i* out) {
  __m128i r[Rows + 5];
  for (int32_t y = 0; y < Rows + 5; ++y) r[y] = Load8(s + (y - 2) * stride);
  for (int32_t y = 0; y < Rows; ++y) out[y] = Round5(Tap6(r[y], r[y + 1], r[y + 2], r[y + 3], r[y + 4], r[y + 5]));
}

// j of eight columns: the vertical filter over the b1 sums of six rows in 32-bit sums,
// (j1 + 512) >> 10, clipped into 16-bit lanes. The rounding rides in the multiply-add of the
// middle rows: each sum c + d paired with 1 and multiplied by (20, 512).
inline __m128i CentreFromSums(const __m128i* b1) {
  const __m128i onesMinusFive = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
  const __m128i twentyAndBias = _mm_setr_epi16(20, 512, 20, 512, 20, 512, 20, 512);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i af = _mm_add_epi16(b1[0], b1[5]), be = _mm_add_epi16(b1[1], b1[4]);
  const __m128i cd = _mm_add_epi16(b1[2], b1[3]);
  __m128i half[2];
  for (int32_t h = 0; h < 2; ++h) {
    const __m128i outer = h ? _mm_unpackhi_epi16(af, be) : _mm_unpacklo_epi16(af, be);
    const __m128i inner = h ? _mm_unpackhi_epi16(cd, ones) : _mm_unpacklo_epi16(cd, ones);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(outer, onesMinusFive), _mm_madd_epi16(inner, twentyAndBias));
    half[h] = _mm_srai_epi32(sum, 10);
  }
  return _mm_packs_epi32(half[0], half[1]);
}

template <int32_t Rows>
void CentreHalf(const uint8_t* s, int32_t stride, __m128i* out) {
  __m128i b1[Rows + 5];
  for (int32_t y = 0; y < Rows + 5; ++y) b1[y] = HorizontalSums(s + (y - 2) * stride);
  for (int32_t y = 0; y < Rows; ++y) out[y] = _mm_packus_epi16(CentreFromSums(b1 + y), _mm_setzero_si128());
}

// Eight columns of Rows rows at quarter phase `phase`, in the low halves of out: the two
// components of each phase averaged (one component for G, b, h and j).
template <int32_t Rows>
void LumaColumns8(const uint8_t* src, int32_t s, int32_t phase, __m128i* out) {
  __m128i* a = out;
  __m128i b[Rows];
  switch (phase & 15) {
    case 0: FullSamples<Rows>(src, s, a); return;
    case 1: FullSamples<Rows>(src, s, a); HorizontalHalf<Rows>(src, s, b); break;
    case 2: HorizontalHalf<Rows>(src, s, a); return;
    case 3: FullSamples<Rows>(src + 1, s, a); HorizontalHalf<Rows>(src, s, b); break;
    case 4: FullSamples<Rows>(src, s, a); VerticalHalf<Rows>(src, s, b); break;
    case 5: HorizontalHalf<Rows>(src, s, a); VerticalHalf<Rows>(src, s, b); break;
    case 6: HorizontalHalf<Rows>(src, s, a); CentreHalf<Rows>(src, s, b); break;
    case 7: HorizontalHalf<Rows>(src, s, a); VerticalHalf<Rows>(src + 1, s, b); break;
    case 8: VerticalHalf<Rows>(src, s, a); return;
    case 9: VerticalHalf<Rows>(src, s, a); CentreHalf<Rows>(src, s, b); break;
    case 10: CentreHalf<Rows>(src, s, a); return;
    case 11: CentreHalf<Rows>(src, s, a); VerticalHalf<Rows>(src + 1, s, b); break;
    case 12: FullSamples<Rows>(src + s, s, a); VerticalHalf<Rows>(src, s, b); break;
    case 13: VerticalHalf<Rows>(src, s, a); HorizontalHalf<Rows>(src + s, s, b); break;
    case 14: CentreHalf<Rows>(src, s, a); HorizontalHalf<Rows>(src + s, s, b); break;
    default: VerticalHalf<Rows>(src + 1, s, a); HorizontalHalf<Rows>(src + s, s, b); break;
  }
  for (int32_t y = 0; y < Rows; ++y) a[y] = _mm_avg_epu8(a[y], b[y]);
}

// 16 columns at once: each row loaded as 16 bytes, the sums in two registers of 16-bit lanes
// (columns 0-7 and 8-15); the same samples and arithmetic as the 8-column functions.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Low(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i High(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline __m128i Round5Pair(__m128i low, __m128i high) {
  const __m128i bias = _mm_set1_epi16(16);
  return _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(low, bias), 5), _mm_srai_epi16(_mm_add_epi16(high, bias), 5));
}

inline void HorizontalSums16(const uint8_t* p, __m128i& low, __m128i& high) {
  const __m128i a = Load16(p - 2), b = Load16(p - 1), c = Load16(p), d = Load16(p + 1), e = Load16(p + 2),
                f = Load16(p + 3);
  low = Tap6(Low(a), Low(b), Low(c), Low(d), Low(e), Low(f));
  high = Tap6(High(a), High(b), High(c), High(d), High(e), High(f));
}

template <int32_t Rows>
void FullSamples16(const uint8_t* s, int32_t stride, __m128i* out) {
  for (int32_t y = 0; y < Rows; ++y) out[y] = Load16(s + y * stride);
}

template <int32_t Rows>
void HorizontalHalf16(const uint8_t* s, int32_t stride, __m128i* out) {
  for (int32_t y = 0; y < Rows; ++y) {
    __m128i low, high;
    HorizontalSums16(s + y * stride, low, high);
    out[y] = Round5Pair(low, high);
  }
}

// Each row is widened once: an output row takes six of them.
template <int32_t Rows>
void VerticalHalf16(const uint8_t* s, int32_t stride, __m128i* out) {
  __m128i low[Rows + 5], high[Rows + 5];
  for (int32_t y = 0; y < Rows + 5; ++y) {
    const __m128i r = Load16(s + (y - 2) * stride);
    low[y] = Low(r);
    high[y] = High(r);
  }
  for (int32_t y = 0; y < Rows; ++y) {
    const __m128i* l = low + y;
    const __m128i* h = high + y;
    out[y] = Round5Pair(Tap6(l[0], l[1], l[2], l[3], l[4], l[5]), Tap6(h[0], h[1], h[2], h[3], h[4], h[5]));
  }
}

template <int32_t Rows>
void CentreHalf16(const uint8_t* s, int32_t stride, __m128i* out) {
  __m128i low[Rows + 5], high[Rows + 5];
  for (int32_t y = 0; y < Rows + 5; ++y) HorizontalSums16(s + (y - 2) * stride, low[y], high[y]);
  for (int32_t y = 0; y < Rows; ++y) out[y] = _mm_packus_epi16(CentreFromSums(low + y), CentreFromSums(high + y));
}

template <int32_t Rows>
void Luma16(uint8_t* dst, const uint8_t* src, int32_t s, int32_t dstStride, int32_t phase) {
  if ((phase & 15) == 0) {  // full samples: a straight copy, by far the most frequent phase
    for (int32_t y = 0; y < Rows; ++y) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride), Load16(src + y * s));
    return;
  }
  __m128i a[Rows], b[Rows];
  bool single = false;
  switch (phase & 15) {
    case 1: FullSamples16<Rows>(src, s, a); HorizontalHalf16<Rows>(src, s, b); break;
    case 2: HorizontalHalf16<Rows>(src, s, a); single = true; break;
    case 3: FullSamples16<Rows>(src + 1, s, a); HorizontalHalf16<Rows>(src, s, b); break;
    case 4: FullSamples16<Rows>(src, s, a); VerticalHalf16<Rows>(src, s, b); break;
    case 5: HorizontalHalf16<Rows>(src, s, a); VerticalHalf16<Rows>(src, s, b); break;
    case 6: HorizontalHalf16<Rows>(src, s, a); CentreHalf16<Rows>(src, s, b); break;
    case 7: HorizontalHalf16<Rows>(src, s, a); VerticalHalf16<Rows>(src + 1, s, b); break;
    case 8: VerticalHalf16<Rows>(src, s, a); single = true; break;
    case 9: VerticalHalf16<Rows>(src, s, a); CentreHalf16<Rows>(src, s, b); break;
    case 10: CentreHalf16<Rows>(src, s, a); single = true; break;
    case 11: CentreHalf16<Rows>(src, s, a); VerticalHalf16<Rows>(src + 1, s, b); break;
    case 12: FullSamples16<Rows>(src + s, s, a); VerticalHalf16<Rows>(src, s, b); break;
    case 13: VerticalHalf16<Rows>(src, s, a); HorizontalHalf16<Rows>(src + s, s, b); break;
    case 14: CentreHalf16<Rows>(src, s, a); HorizontalHalf16<Rows>(src + s, s, b); break;
    default: VerticalHalf16<Rows>(src + 1, s, a); HorizontalHalf16<Rows>(src + s, s, b); break;
  }
  for (int32_t y = 0; y < Rows; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride), single ? a[y] : _mm_avg_epu8(a[y], b[y]));
}

// Rows of 8 interleaved chroma bytes: (A p[0] + B p[2] + C p[s] + D p[s + 2] + 32) >> 6, the
// same component two bytes on (sums up to 64 x 255 fit 16 bits).
void ChromaRows(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                uint32_t fraction, int32_t rows) {
  if (fraction == 0) {  // weight 64 on the full sample: a copy that reads no row below the block
    for (int32_t y = 0; y < rows; ++y)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * srcStride)));
    return;
  }
  const int32_t dx = fraction & 0xFFFF, dy = fraction >> 16;
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  const __m128i bias = _mm_set1_epi16(32);
  __m128i top = Load8(src), topRight = Load8(src + 2);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* below = src + (y + 1) * srcStride;
    const __m128i bottom = Load8(below), bottomRight = Load8(below + 2);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, top), _mm_mullo_epi16(b, topRight));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(c, bottom), _mm_mullo_epi16(d, bottomRight)));
    sum = _mm_srli_epi16(_mm_add_epi16(sum, bias), 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), _mm_packus_epi16(sum, sum));
    top = bottom;
    topRight = bottomRight;
  }
}

// (wp p + wq q + 4) >> 3 of 16 bytes: the chroma rule when one of the fractions is 0, where
// the weights of the rule are 8 times these and the bias 32 is 8 times 4.
inline __m128i Blend2(__m128i p, __m128i q, __m128i wp, __m128i wq) {
  const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(4);
  auto half = [&](__m128i pw, __m128i qw) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(wp, pw), _mm_mullo_epi16(wq, qw)), bias), 3);
  };
  return _mm_packus_epi16(half(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero)),
                          half(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero)));
}

// Eight rows of 16 interleaved chroma bytes, row y handed to store(y, row). A zero fraction
// leaves one or two of the four products, so those cases read only the samples they weigh:
// none below the block when dy is 0, none right of it when dx is 0.
template <typename Store>
void ChromaRows16(const uint8_t* src, int32_t srcStride, uint32_t fraction, Store& store) {
  const int32_t dx = fraction & 0xFFFF, dy = fraction >> 16;
  if ((dx | dy) == 0) {  // weight 64 on the full sample
    for (int32_t y = 0; y < 8; ++y) store(y, Load16(src + y * srcStride));
    return;
  }
  if (dx == 0 || dy == 0) {
    const int32_t f = dx | dy, step = dx ? 2 : srcStride;
    const __m128i wp = _mm_set1_epi16(static_cast<int16_t>(8 - f)), wq = _mm_set1_epi16(static_cast<int16_t>(f));
    for (int32_t y = 0; y < 8; ++y) {
      const uint8_t* p = src + y * srcStride;
      store(y, Blend2(Load16(p), Load16(p + step), wp, wq));
    }
    return;
  }
  const __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  const __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  const __m128i bias = _mm_set1_epi16(32), zero = _mm_setzero_si128();
  __m128i top = Load16(src), topRight = Load16(src + 2);
  for (int32_t y = 0; y < 8; ++y) {
    const uint8_t* below = src + (y + 1) * srcStride;
    const __m128i bottom = Load16(below), bottomRight = Load16(below + 2);
    __m128i half[2];
    for (int32_t h = 0; h < 2; ++h) {
      auto words = [&](__m128i v) { return h ? _mm_unpackhi_epi8(v, zero) : _mm_unpacklo_epi8(v, zero); };
      __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, words(top)), _mm_mullo_epi16(b, words(topRight)));
      sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mullo_epi16(c, words(bottom)), _mm_mullo_epi16(d, words(bottomRight))));
      half[h] = _mm_srli_epi16(_mm_add_epi16(sum, bias), 6);
    }
    store(y, _mm_packus_epi16(half[0], half[1]));
    top = bottom;
    topRight = bottomRight;
  }
}

inline void Copy8(uint8_t* dst, const uint8_t* src) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
}

// Up to eight bytes of a row (4 or 8) in the low bytes of a register, and back.
inline __m128i LoadRowBytes(const uint8_t* p, int32_t width) {
  if (width >= 8) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void StoreRowBytes(uint8_t* p, __m128i v, int32_t width) {
  if (width >= 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    return;
  }
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(p, &bytes, 4);
}

// Entries 0 and 1 of a weight pair alternating over the eight 16-bit lanes.
inline __m128i AlternatingWords(const int16_t (&pair)[2]) {
  return _mm_setr_epi16(pair[0], pair[1], pair[0], pair[1], pair[0], pair[1], pair[0], pair[1]);
}

// One list (8-270) on eight samples: |p w| <= 255 x 128 and the rounding stay within 16 bits;
// the offset is added with saturation, which the final clip to 0..255 makes exact.
struct OneListWeighting {
  __m128i weight, offset, round, shift;
  explicit OneListWeighting(const H264BlockWeights& w)
      : weight(AlternatingWords(w.weight0)), offset(AlternatingWords(w.offset)),
        round(_mm_set1_epi16(static_cast<int16_t>(w.logWD >= 1 ? 1 << (w.logWD - 1) : 0))),
        shift(_mm_cvtsi32_si128(w.logWD)) {}
  // Eight samples given as 16-bit lanes, weighted into 16-bit lanes.
  __m128i Words(__m128i p) const {
    const __m128i v = _mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(p, weight), round), shift);
    return _mm_adds_epi16(v, offset);
  }
  __m128i operator()(__m128i bytes) const {
    const __m128i o = Words(_mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
    return _mm_packus_epi16(o, o);
  }
  // A whole row of 16 samples (columns 0 and 8 both take entry 0 of the pair).
  __m128i Row16(__m128i bytes) const {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(Words(_mm_unpacklo_epi8(bytes, zero)), Words(_mm_unpackhi_epi8(bytes, zero)));
  }
};

// Both lists (8-271) on eight samples: the sample pairs multiplied and added in 32 bits
// (|p0 w0 + p1 w1| <= 2 x 255 x 128), which the shift by logWD + 1 brings back into 16 bits.
struct TwoListWeighting {
  __m128i weights, offset, round, shift;
  explicit TwoListWeighting(const H264BlockWeights& w)
      : weights(_mm_setr_epi16(w.weight0[0], w.weight1[0], w.weight0[1], w.weight1[1], w.weight0[0], w.weight1[0],
                               w.weight0[1], w.weight1[1])),
        offset(AlternatingWords(w.offset)), round(_mm_set1_epi32(1 << w.logWD)), shift(_mm_cvtsi32_si128(w.logWD + 1)) {}
  // Eight sample pairs a0 b0 a1 b1 ... as bytes, weighted into 16-bit lanes.
  __m128i Words(__m128i pairs) const {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(pairs, zero), high = _mm_unpackhi_epi8(pairs, zero);
    const __m128i sumLow = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(low, weights), round), shift);
    const __m128i sumHigh = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(high, weights), round), shift);
    return _mm_adds_epi16(_mm_packs_epi32(sumLow, sumHigh), offset);
  }
  __m128i operator()(__m128i bytesA, __m128i bytesB) const {
    const __m128i o = Words(_mm_unpacklo_epi8(bytesA, bytesB));
    return _mm_packus_epi16(o, o);
  }
  // A whole row of 16 samples of each list (columns 0 and 8 both take entry 0 of the pair).
  __m128i Row16(__m128i bytesA, __m128i bytesB) const {
    return _mm_packus_epi16(Words(_mm_unpacklo_epi8(bytesA, bytesB)), Words(_mm_unpackhi_epi8(bytesA, bytesB)));
  }
};

}  // namespace

void DecoderKernelsSse2::McChroma8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t srcStride, int32_t dstStride, uint32_t fraction) {
  // Whole rows of 16 bytes; four compact quads (stride 8) take each row's halves.
  auto store = [dst, dstStride](int32_t y, __m128i row) {
    if (dstStride == 8) {
      uint8_t* left = dst + 64 * (y / 4) + 8 * (y % 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(left), row);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(left + 32), _mm_unpackhi_epi64(row, row));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride), row);
    }
  };
  ChromaRows16(src, srcStride, fraction, store);
}

void DecoderKernelsSse2::McChroma4x4(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t srcStride, int32_t dstStride, uint32_t fraction) {
  ChromaRows(dst, dstStride, src, srcStride, fraction, 4);
}

void DecoderKernelsSse2::PutBlock8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t stride) {
  for (int32_t y = 0; y < 8; ++y) Copy8(dst + y * stride, src + 8 * y);
}

void DecoderKernelsSse2::PutQuads16x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                      int32_t stride) {
  for (int32_t y = 0; y < 8; ++y) {
    // Row y takes quads 2 (y / 4) and 2 (y / 4) + 1 side by side.
    const uint8_t* left = src + 64 * (y / 4) + 8 * (y % 4);
    const __m128i row = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + 32)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * stride), row);
  }
}

void DecoderKernelsSse2::AverageInPlace128(DecoderKernels*, uint8_t* dst, const uint8_t* src) {
  for (int32_t i = 0; i < 128; i += 16) {
    __m128i* d = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(d, _mm_avg_epu8(_mm_loadu_si128(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
  }
}

void DecoderKernelsSse2::McLumaQpel8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                       int32_t srcStride, int32_t dstStride, int32_t phase) {
  if ((phase & 15) == 0) {  // full samples: a straight copy
    for (int32_t y = 0; y < 8; ++y) Copy8(dst + y * dstStride, src + y * srcStride);
    return;
  }
  __m128i rows[8];
  LumaColumns8<8>(src, srcStride, phase, rows);
  for (int32_t y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * dstStride), rows[y]);
}

void DecoderKernelsSse2::McLumaQpel16Wide(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                          int32_t srcStride, int32_t dstStride, int32_t phase,
                                          int32_t rows) {
  if (rows == 16) Luma16<16>(dst, src, srcStride, dstStride, phase);
  else Luma16<8>(dst, src, srcStride, dstStride, phase);
}

void DecoderKernelsSse2::AverageToPictureH264(DecoderKernels*, uint8_t* dst, int32_t dstStride,
                                              const uint8_t* a, const uint8_t* b, int32_t srcStride,
                                              int32_t width, int32_t rows) {
  if (width == 16) {
    for (int32_t y = 0; y < rows; ++y) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * srcStride));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * srcStride));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride), _mm_avg_epu8(va, vb));
    }
    return;
  }
  for (int32_t y = 0; y < rows; ++y)
    StoreRowBytes(dst + y * dstStride,
                  _mm_avg_epu8(LoadRowBytes(a + y * srcStride, width), LoadRowBytes(b + y * srcStride, width)), width);
}

void DecoderKernelsSse2::WeightPredH264(DecoderKernels*, uint8_t* dst, int32_t dstStride,
                                        const uint8_t* src, int32_t srcStride, int32_t width,
                                        int32_t rows, const H264BlockWeights* weights) {
  const OneListWeighting weigh(*weights);
  if (width == 16) {
    for (int32_t y = 0; y < rows; ++y)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride), weigh.Row16(Load16(src + y * srcStride)));
    return;
  }
  const int32_t chunk = width < 8 ? width : 8;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; x += 8)
      StoreRowBytes(dst + y * dstStride + x, weigh(LoadRowBytes(src + y * srcStride + x, chunk)), chunk);
}

void DecoderKernelsSse2::WeightBiPredH264(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                                          const uint8_t* a, const uint8_t* b, int32_t srcStride,
                                          int32_t width, int32_t rows, const H264BlockWeights* weights) {
  const H264BlockWeights& w = *weights;
  const int16_t unit = static_cast<int16_t>(1 << w.logWD);
  if (w.weight0[0] == unit && w.weight0[1] == unit && w.weight1[0] == unit && w.weight1[1] == unit &&
      w.offset[0] == 0 && w.offset[1] == 0) {
    // Equal unit weights without offset: (2^logWD (p0 + p1) + 2^logWD) >> (logWD + 1) is the
    // rounded average (implicit weights of a block halfway between its references).
    AverageToPictureH264(self, dst, dstStride, a, b, srcStride, width, rows);
    return;
  }
  const TwoListWeighting weigh(w);
  if (width == 16) {
    for (int32_t y = 0; y < rows; ++y)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + y * dstStride),
                       weigh.Row16(Load16(a + y * srcStride), Load16(b + y * srcStride)));
    return;
  }
  const int32_t chunk = width < 8 ? width : 8;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; x += 8) {
      const int32_t at = y * srcStride + x;
      StoreRowBytes(dst + y * dstStride + x, weigh(LoadRowBytes(a + at, chunk), LoadRowBytes(b + at, chunk)), chunk);
    }
}
