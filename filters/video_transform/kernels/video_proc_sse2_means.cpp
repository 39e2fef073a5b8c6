// The SSE2 box members with paths of their own, 16 output bytes per step, each giving the
// integer SSE member's bytes: 2 x 1 (luma and chroma) and the chroma 2 x 3 at every step, the
// 2 x 2 (luma and chroma) and the luma 2 x 3 at a step of 2.0, 1 x 2 and 1 x 3 (luma and chroma)
// at a step of 1.0; other steps run the integer SSE members. At a step of one filter width the
// columns come from contiguous bytes, else each group's bytes are gathered; only samples the
// filter uses are read, and the bytes after the last whole group take the scalar rule. With the
// streaming flag and an aligned destination (every row) the stores are non-temporal.
#include <emmintrin.h>

#include "filters/video_transform/kernels/scaling_simd_rules.h"

namespace rules = scaling_simd;

namespace {

enum class Mean { B2x2, B2x1, B1x2, B1x3, B2x3 };

constexpr int Across(Mean f) { return f == Mean::B1x2 || f == Mean::B1x3 ? 1 : 2; }
constexpr int Down(Mean f) { return f == Mean::B2x1 ? 1 : f == Mean::B1x3 || f == Mean::B2x3 ? 3 : 2; }

using ScalarRule = uint8_t (*)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t, int32_t);
constexpr ScalarRule Rule(Mean f) {
  switch (f) {
    case Mean::B2x2: return rules::Box2x2;
    case Mean::B2x1: return rules::Box2x1;
    case Mean::B1x2: return rules::Box1x2;
    case Mean::B1x3: return rules::Box1x3;
    default: return rules::Box2x3;
  }
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline __m128i Column3(__m128i a, __m128i b, __m128i c) {
  return _mm_avg_epu8(_mm_avg_epu8(a, c), b);
}

// g[row][column]: 16 bytes of column `column` of the filter on row n + row.
template <Mean F>
inline __m128i Combine(const __m128i g[3][2]) {
  switch (F) {
    case Mean::B2x2:
      return _mm_avg_epu8(_mm_avg_epu8(g[0][0], g[1][0]), _mm_avg_epu8(g[0][1], g[1][1]));
    case Mean::B2x1:
      return _mm_avg_epu8(g[0][0], g[0][1]);
    case Mean::B1x2:
      return _mm_avg_epu8(g[0][0], g[1][0]);
    case Mean::B1x3:
      return Column3(g[0][0], g[1][0], g[2][0]);
    default:
      return _mm_avg_epu8(Column3(g[0][0], g[1][0], g[2][0]), Column3(g[0][1], g[1][1], g[2][1]));
  }
}

template <Mean F>
int32_t Means(const uint8_t* plane, int32_t stride, uint8_t* destination, int32_t widthBytes,
              int32_t rows, int32_t destinationStride, int32_t y, int32_t stepX, int32_t stepY,
              bool chroma, int32_t streaming) {
  constexpr int across = Across(F), down = Down(F);
  const int32_t next = chroma ? 2 : 1;
  const int32_t groups = widthBytes & ~15;
  const bool contiguous = stepX == (across << 16);
  const bool stream = streaming != 0 && (reinterpret_cast<uintptr_t>(destination) & 15) == 0 &&
                      (destinationStride & 15) == 0;
  const __m128i evenBytes = _mm_set1_epi16(0x00FF);
  for (int32_t r = 0; r < rows; ++r, y += stepY) {
    const int32_t n = y < 0 ? 0 : y >> 16;
    const uint8_t* row0 = plane + static_cast<ptrdiff_t>(n) * stride;
    uint8_t* out = destination + static_cast<ptrdiff_t>(r) * destinationStride;
    int32_t b = 0;
    uint32_t x = 0;
    for (; b < groups; b += 16) {
      __m128i g[3][2];
      if (contiguous) {
        for (int i = 0; i < down; ++i) {
          const uint8_t* p = row0 + static_cast<ptrdiff_t>(i) * stride + across * b;
          if (across == 1) {
            g[i][0] = Load(p);
          } else if (!chroma) {
            const __m128i lo = Load(p), hi = Load(p + 16);
            g[i][0] = _mm_packus_epi16(_mm_and_si128(lo, evenBytes), _mm_and_si128(hi, evenBytes));
            g[i][1] = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
          } else {
            // Pairs as words: the even words are column 0, the odd ones column 1 (sign-extended
            // so that the signed pack keeps each word as it is).
            const __m128i lo = Load(p), hi = Load(p + 16);
            g[i][0] = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                                      _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
            g[i][1] = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
          }
        }
        x += static_cast<uint32_t>(stepX) * (16 / next);
      } else {
        alignas(16) uint8_t bytes[3][2][16];
        for (int32_t j = 0; j < 16; j += next, x += static_cast<uint32_t>(stepX)) {
          const int32_t m = static_cast<int32_t>(x >> 16);
          for (int32_t c = 0; c < next; ++c)
            for (int i = 0; i < down; ++i) {
              const uint8_t* p = row0 + static_cast<ptrdiff_t>(i) * stride + next * m + c;
              for (int col = 0; col < across; ++col) bytes[i][col][j + c] = p[col * next];
            }
        }
        for (int i = 0; i < down; ++i)
          for (int col = 0; col < across; ++col)
            g[i][col] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[i][col]));
      }
      const __m128i result = Combine<F>(g);
      if (stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + b), result);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), result);
      }
    }
    for (; b + next <= widthBytes; b += next, x += static_cast<uint32_t>(stepX)) {
      const int32_t m = static_cast<int32_t>(x >> 16);
      for (int32_t c = 0; c < next; ++c) out[b + c] = Rule(F)(row0, stride, next * m + c, next, 0, y);
    }
  }
  if (stream) _mm_sfence();
  return y;
}

}  // namespace

// own: the steps this level serves itself (0: every step); other steps go to integer SSE.
#define VYX_VP_SSE2_MEAN(name, filter, chroma, own)                                             \
  int32_t VideoProcKernelsSse2::name(const VideoProcKernels* self, const uint8_t* plane,        \
                                     int32_t sourceStride, uint8_t* destination,                \
                                     int32_t widthBytes, int32_t rows,                          \
                                     int32_t destinationStride, int32_t y, int32_t stepX,       \
                                     int32_t stepY, int32_t streaming) {                        \
    if ((own) != 0 && stepX != (own)) {                                                         \
      return VideoProcKernelsIsse::name(self, plane, sourceStride, destination, widthBytes,     \
                                        rows, destinationStride, y, stepX, stepY, streaming);   \
    }                                                                                           \
    return Means<Mean::filter>(plane, sourceStride, destination, widthBytes, rows,              \
                               destinationStride, y, stepX, stepY, chroma, streaming);          \
  }
VYX_VP_SSE2_MEAN(ScaleBox2x2, B2x2, false, 0x20000)
VYX_VP_SSE2_MEAN(ScaleBox2x2Chroma, B2x2, true, 0x20000)
VYX_VP_SSE2_MEAN(ScaleBox2x1, B2x1, false, 0)
VYX_VP_SSE2_MEAN(ScaleBox2x1Chroma, B2x1, true, 0)
VYX_VP_SSE2_MEAN(ScaleBox1x2, B1x2, false, 0x10000)
VYX_VP_SSE2_MEAN(ScaleBox1x2Chroma, B1x2, true, 0x10000)
VYX_VP_SSE2_MEAN(ScaleBox1x3, B1x3, false, 0x10000)
VYX_VP_SSE2_MEAN(ScaleBox1x3Chroma, B1x3, true, 0x10000)
VYX_VP_SSE2_MEAN(ScaleBox2x3, B2x3, false, 0x20000)
VYX_VP_SSE2_MEAN(ScaleBox2x3Chroma, B2x3, true, 0)
#undef VYX_VP_SSE2_MEAN
