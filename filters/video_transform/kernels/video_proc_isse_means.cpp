// The integer SSE bilinear and box members (slots 23-40): 8 output bytes per step on the
// multimedia registers. Each group's samples are gathered column by column (the bytes of column
// j of the filter, for the 8 outputs) and combined by byte averages, 16-bit products and
// truncating shifts; at a step of exactly one filter width (1.0 for 1-wide, 2.0 for 2-wide
// means) the columns come from contiguous bytes. Only the samples the filter uses are read; the
// bytes after the last whole group take the scalar form of the same arithmetic.
#include "encoder/kernels/mmx_extensions.h"
#include "filters/video_transform/kernels/scaling_simd_rules.h"

namespace rules = scaling_simd;

namespace {

enum class Mean { Bilinear, B2x2, B2x1, B1x2, B3x3, B3x2, B3x1, B1x3, B2x3 };

constexpr int Across(Mean f) {
  return f == Mean::B3x3 || f == Mean::B3x2 || f == Mean::B3x1   ? 3
         : f == Mean::B1x2 || f == Mean::B1x3                     ? 1
                                                                  : 2;
}
constexpr int Down(Mean f) {
  return f == Mean::B3x3 || f == Mean::B1x3 || f == Mean::B2x3   ? 3
         : f == Mean::B2x1 || f == Mean::B3x1                     ? 1
                                                                  : 2;
}

using ScalarRule = uint8_t (*)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t, int32_t);
constexpr ScalarRule Rule(Mean f) {
  switch (f) {
    case Mean::Bilinear: return rules::Bilinear;
    case Mean::B2x2: return rules::Box2x2;
    case Mean::B2x1: return rules::Box2x1;
    case Mean::B1x2: return rules::Box1x2;
    case Mean::B3x3: return rules::Box3x3;
    case Mean::B3x2: return rules::Box3x2;
    case Mean::B3x1: return rules::Box3x1;
    case Mean::B1x3: return rules::Box1x3;
    default: return rules::Box2x3;
  }
}

// (floor(sum x 43690 / 65536) + 1) >> 1 of the word sums of three byte vectors.
inline __attribute__((always_inline)) __m64 Third(__m64 a, __m64 b, __m64 c) {
  const __m64 zero = _mm_setzero_si64(), one = _mm_set1_pi16(1), k = _mm_set1_pi16(21845);
  auto half = [&](__m64 x, __m64 y, __m64 z) {
    const __m64 sum = _mm_add_pi16(_mm_add_pi16(x, y), z);
    // 2 x sum x 21845 = sum x 43690; the sum is at most 765, so the signed product is exact.
    const __m64 q = _mm_mulhi_pi16(_mm_add_pi16(sum, sum), k);
    return _mm_srli_pi16(_mm_add_pi16(q, one), 1);
  };
  return _mm_packs_pu16(half(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero), _mm_unpacklo_pi8(c, zero)),
                        half(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero), _mm_unpackhi_pi8(c, zero)));
}

// avg(avg(row n, row n + 2), row n + 1).
inline __attribute__((always_inline)) __m64 Column3(const __m64 g[3]) {
  return MmxAverageBytes(MmxAverageBytes(g[0], g[2]), g[1]);
}

// g[row][column]: 8 bytes of column `column` of the filter on row n + row.
template <Mean F>
inline __attribute__((always_inline)) __m64 Combine(const __m64 g[3][3]) {
  switch (F) {
    case Mean::B2x2:
      return MmxAverageBytes(MmxAverageBytes(g[0][0], g[1][0]), MmxAverageBytes(g[0][1], g[1][1]));
    case Mean::B2x1:
      return MmxAverageBytes(g[0][0], g[0][1]);
    case Mean::B1x2:
      return MmxAverageBytes(g[0][0], g[1][0]);
    case Mean::B3x3: {
      const __m64 c0[3] = {g[0][0], g[1][0], g[2][0]}, c1[3] = {g[0][1], g[1][1], g[2][1]},
                  c2[3] = {g[0][2], g[1][2], g[2][2]};
      return Third(Column3(c0), Column3(c1), Column3(c2));
    }
    case Mean::B3x2:
      return Third(MmxAverageBytes(g[0][0], g[1][0]), MmxAverageBytes(g[0][1], g[1][1]),
                   MmxAverageBytes(g[0][2], g[1][2]));
    case Mean::B3x1:
      return Third(g[0][0], g[0][1], g[0][2]);
    case Mean::B1x3: {
      const __m64 c0[3] = {g[0][0], g[1][0], g[2][0]};
      return Column3(c0);
    }
    default: {  // 2 x 3
      const __m64 c0[3] = {g[0][0], g[1][0], g[2][0]}, c1[3] = {g[0][1], g[1][1], g[2][1]};
      return MmxAverageBytes(Column3(c0), Column3(c1));
    }
  }
}

// T = 128 a + (b - a) wx per 16-bit lane (wx 0..127 per lane); the lanes of 8 bytes in two
// halves.
inline __attribute__((always_inline)) void Across16(__m64 a, __m64 b, __m64 wxLow, __m64 wxHigh,
                                                   __m64* low, __m64* high) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 al = _mm_unpacklo_pi8(a, zero), ah = _mm_unpackhi_pi8(a, zero);
  const __m64 bl = _mm_unpacklo_pi8(b, zero), bh = _mm_unpackhi_pi8(b, zero);
  *low = _mm_add_pi16(_mm_slli_pi16(al, 7), _mm_mullo_pi16(_mm_sub_pi16(bl, al), wxLow));
  *high = _mm_add_pi16(_mm_slli_pi16(ah, 7), _mm_mullo_pi16(_mm_sub_pi16(bh, ah), wxHigh));
}

// clamp(((T >> 1) + floor((B - T) wy / 65536) + 32) >> 6).
inline __attribute__((always_inline)) __m64 Down16(__m64 t, __m64 b, __m64 wy) {
  const __m64 v = _mm_add_pi16(_mm_add_pi16(_mm_srai_pi16(t, 1), _mm_mulhi_pi16(_mm_sub_pi16(b, t), wy)),
                               _mm_set1_pi16(32));
  return _mm_srai_pi16(v, 6);
}

template <Mean F>
int32_t Means(const uint8_t* plane, int32_t stride, uint8_t* destination, int32_t widthBytes,
              int32_t rows, int32_t destinationStride, int32_t y, int32_t stepX, int32_t stepY,
              bool chroma) {
  constexpr int across = Across(F), down = Down(F);
  const int32_t next = chroma ? 2 : 1;
  const int32_t groups = widthBytes & ~7;
  // Contiguous columns: each group's bytes follow each other (chroma pairs two bytes apart).
  const bool contiguous = F != Mean::Bilinear && across < 3 && stepX == (across << 16);
  for (int32_t r = 0; r < rows; ++r, y += stepY) {
    const int32_t n = y < 0 ? 0 : y >> 16;
    const uint8_t* row0 = plane + static_cast<ptrdiff_t>(n) * stride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    // Bilinear: the lower row is read only with a weight.
    const int32_t wyWord = y < 0 ? 0 : (y & 0xFFFF) >> 1;
    const int rowsRead = F == Mean::Bilinear ? (wyWord != 0 ? 2 : 1) : down;
    int32_t b = 0;
    uint32_t x = 0;  // position of output sample b / next
    for (; b < groups; b += 8) {
      __m64 g[3][3];
      if (contiguous) {
        for (int i = 0; i < rowsRead; ++i) {
          const uint8_t* p = row0 + static_cast<ptrdiff_t>(i) * stride + across * b;
          if (across == 1) {
            g[i][0] = MmxLoad8ToRegister(p);
          } else if (!chroma) {
            const __m64 lo = MmxLoad8ToRegister(p), hi = MmxLoad8ToRegister(p + 8);
            const __m64 mask = _mm_set1_pi16(0x00FF);
            g[i][0] = _mm_packs_pu16(_mm_and_si64(lo, mask), _mm_and_si64(hi, mask));
            g[i][1] = _mm_packs_pu16(_mm_srli_pi16(lo, 8), _mm_srli_pi16(hi, 8));
          } else {
            // Pairs w0..w7 as words: the even words are column 0, the odd ones column 1.
            const __m64 lo = MmxLoad8ToRegister(p), hi = MmxLoad8ToRegister(p + 8);
            const __m64 t0 = _mm_unpacklo_pi16(lo, hi), t1 = _mm_unpackhi_pi16(lo, hi);
            g[i][0] = _mm_unpacklo_pi16(t0, t1);
            g[i][1] = _mm_unpackhi_pi16(t0, t1);
          }
        }
        x += static_cast<uint32_t>(stepX) * (8 / next);
      } else {
        alignas(8) uint8_t bytes[3][3][8];
        alignas(8) int16_t wx[8];
        for (int32_t j = 0; j < 8; j += next, x += static_cast<uint32_t>(stepX)) {
          const int32_t m = static_cast<int32_t>(x >> 16);
          const int w = static_cast<int>(x & 0xFFFF) >> 9;
          for (int32_t c = 0; c < next; ++c) {
            const int32_t at = next * m + c;
            wx[j + c] = static_cast<int16_t>(w);
            for (int i = 0; i < rowsRead; ++i) {
              const uint8_t* p = row0 + static_cast<ptrdiff_t>(i) * stride + at;
              for (int col = 0; col < across; ++col) {
                // A bilinear right column without weight is not read.
                const bool unread = F == Mean::Bilinear && col == 1 && w == 0;
                bytes[i][col][j + c] = unread ? p[0] : p[col * next];
              }
            }
          }
        }
        for (int i = 0; i < rowsRead; ++i)
          for (int col = 0; col < across; ++col) g[i][col] = MmxLoad8ToRegister(bytes[i][col]);
        if (F == Mean::Bilinear) {
          const __m64 wxLow = MmxLoad8ToRegister(wx), wxHigh = MmxLoad8ToRegister(wx + 4);
          __m64 tl, th;
          Across16(g[0][0], g[0][1], wxLow, wxHigh, &tl, &th);
          __m64 bl = tl, bh = th;
          if (rowsRead == 2) Across16(g[1][0], g[1][1], wxLow, wxHigh, &bl, &bh);
          const __m64 wy = _mm_set1_pi16(static_cast<int16_t>(wyWord));
          MmxStore8(out + b, _mm_packs_pu16(Down16(tl, bl, wy), Down16(th, bh, wy)));
          continue;
        }
      }
      MmxStore8(out + b, Combine<F>(g));
    }
    for (; b + next <= widthBytes; b += next, x += static_cast<uint32_t>(stepX)) {
      const int32_t m = static_cast<int32_t>(x >> 16);
      for (int32_t c = 0; c < next; ++c)
        out[b + c] = Rule(F)(row0, stride, next * m + c, next, x & 0xFFFF, y);
    }
  }
  _mm_empty();
  return y;
}

}  // namespace

#define VYX_VP_ISSE_MEAN(name, filter, chroma)                                                  \
  int32_t VideoProcKernelsIsse::name(const VideoProcKernels*, const uint8_t* plane,             \
                                     int32_t sourceStride, uint8_t* destination,                \
                                     int32_t widthBytes, int32_t rows,                          \
                                     int32_t destinationStride, int32_t y, int32_t stepX,       \
                                     int32_t stepY, int32_t) {                                  \
    return Means<Mean::filter>(plane, sourceStride, destination, widthBytes, rows,              \
                               destinationStride, y, stepX, stepY, chroma);                     \
  }
VYX_VP_ISSE_MEAN(ScaleBilinear, Bilinear, false)
VYX_VP_ISSE_MEAN(ScaleBox2x2, B2x2, false)
VYX_VP_ISSE_MEAN(ScaleBox2x1, B2x1, false)
VYX_VP_ISSE_MEAN(ScaleBox1x2, B1x2, false)
VYX_VP_ISSE_MEAN(ScaleBox3x3, B3x3, false)
VYX_VP_ISSE_MEAN(ScaleBox3x2, B3x2, false)
VYX_VP_ISSE_MEAN(ScaleBox3x1, B3x1, false)
VYX_VP_ISSE_MEAN(ScaleBox1x3, B1x3, false)
VYX_VP_ISSE_MEAN(ScaleBox2x3, B2x3, false)
VYX_VP_ISSE_MEAN(ScaleBilinearChroma, Bilinear, true)
VYX_VP_ISSE_MEAN(ScaleBox2x2Chroma, B2x2, true)
VYX_VP_ISSE_MEAN(ScaleBox2x1Chroma, B2x1, true)
VYX_VP_ISSE_MEAN(ScaleBox1x2Chroma, B1x2, true)
VYX_VP_ISSE_MEAN(ScaleBox3x3Chroma, B3x3, true)
VYX_VP_ISSE_MEAN(ScaleBox3x2Chroma, B3x2, true)
VYX_VP_ISSE_MEAN(ScaleBox3x1Chroma, B3x1, true)
VYX_VP_ISSE_MEAN(ScaleBox1x3Chroma, B1x3, true)
VYX_VP_ISSE_MEAN(ScaleBox2x3Chroma, B2x3, true)
#undef VYX_VP_ISSE_MEAN
