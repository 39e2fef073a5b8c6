// SSE2 members of the H.264 Intra 16x16 and chroma prediction (ISO/IEC 14496-10 8.3.3, 8.3.4):
// the few sums and plane parameters as the plain members compute them, the rows by 16-byte
// registers. Plane rows stay within 16 bits (|a| <= 8160, |b (x - 7)|, |c (y - 7)| <= 5744 for
// luma, <= 5420 for chroma), so the saturating pack is the clip.
#include <emmintrin.h>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

// Row y of the 16x16 prediction as four compact 8x8 quads.
inline void StoreLumaRow(uint8_t* pred, int32_t y, __m128i row) {
  // Quads are 64 bytes each, in the order top left, top right, bottom left, bottom right. Row 10
  // goes to 128 + 16 = 144, its right half to 208.
  uint8_t* left = pred + 128 * (y / 8) + 8 * (y % 8);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(left), row);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(left + 64), _mm_unpackhi_epi64(row, row));
}

// Row y of the chroma prediction (8 Cb/Cr pairs) as four compact quads of 4 rows x 8 bytes.
inline void StoreChromaRow(uint8_t* pred, int32_t y, __m128i row) {
  // Quads are 32 bytes here: row 5 goes to 64 + 8 = 72, its right half to 104.
  uint8_t* left = pred + 64 * (y / 4) + 8 * (y % 4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(left), row);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(left + 32), _mm_unpackhi_epi64(row, row));
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void DecoderKernelsSse2::PredictIntra16x16(DecoderKernels*, const uint8_t* dst, uint8_t* pred,
                                           int32_t stride, uint32_t mode) {
  // The availability bits steer the DC mode alone. The other modes read their neighbours
  // unconditionally, so the caller must pick them only where those samples exist.
  const bool left = mode & 0x10, top = mode & 0x20;
  const uint8_t* above = dst - stride;
  // L(-1) is valid too: it is the corner sample, the same byte as above[-1], which the plane mode
  // needs.
  auto L = [&](int32_t y) -> int32_t { return dst[y * stride - 1]; };
  switch (mode & 3) {
    case 0: {
      const __m128i row = Load16(above);
      for (int32_t y = 0; y < 16; ++y) StoreLumaRow(pred, y, row);
      return;
    }
    case 1:
      for (int32_t y = 0; y < 16; ++y) StoreLumaRow(pred, y, _mm_set1_epi8(static_cast<char>(L(y))));
      return;
    case 2: {
      int32_t sumTop = 0, sumLeft = 0;
      if (top) {
        // The sum of absolute differences against zero adds up the bytes, leaving one total per
        // 8-byte half; the two are then added.
        const __m128i sad = _mm_sad_epu8(Load16(above), _mm_setzero_si128());
        sumTop = _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
      }
      if (left)
        for (int32_t i = 0; i < 16; ++i) sumLeft += L(i);
      // With no neighbour the prediction stays at mid-grey 128. Otherwise it is the rounded mean
      // of 32 or 16 samples: a top row of 100 and a left column of 50 give (1600 + 800 + 16) >> 5
      // = 75.
      int32_t dc = 128;
      if (left && top) dc = (sumTop + sumLeft + 16) >> 5;
      else if (left) dc = (sumLeft + 8) >> 4;
      else if (top) dc = (sumTop + 8) >> 4;
      const __m128i row = _mm_set1_epi8(static_cast<char>(dc));
      for (int32_t y = 0; y < 16; ++y) StoreLumaRow(pred, y, row);
      return;
    }
    default: {
      int32_t h = 0, v = 0;
      for (int32_t i = 0; i < 8; ++i) {
        // Differences are taken symmetrically around position 7, weighted 1 to 8 outwards; at i =
        // 7 the subtracted sample is the corner.
        h += (i + 1) * (above[8 + i] - above[6 - i]);
        v += (i + 1) * (L(8 + i) - L(6 - i));
      }
      const int32_t a = 16 * (L(15) + above[15]);
      const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
      // The lanes hold b (x - 7) for x = 0-7, the next register for x = 8-15. They do not depend
      // on y, so they are computed once for the block.
      const __m128i bLo = _mm_mullo_epi16(_mm_set1_epi16(static_cast<int16_t>(b)), _mm_setr_epi16(-7, -6, -5, -4, -3, -2, -1, 0));
      const __m128i bHi = _mm_mullo_epi16(_mm_set1_epi16(static_cast<int16_t>(b)), _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8));
      for (int32_t y = 0; y < 16; ++y) {
        // The part shared by a row, with the rounding 16 included. If all neighbours are 100, a is
        // 3200 and b and c are 0, so each sample is 3216 >> 5 = 100.
        const __m128i base = _mm_set1_epi16(static_cast<int16_t>(a + c * (y - 7) + 16));
        const __m128i lo = _mm_srai_epi16(_mm_add_epi16(base, bLo), 5);
        const __m128i hi = _mm_srai_epi16(_mm_add_epi16(base, bHi), 5);
        StoreLumaRow(pred, y, _mm_packus_epi16(lo, hi));
      }
      return;
    }
  }
}

void DecoderKernelsSse2::PredictIntraChroma(DecoderKernels*, const uint8_t* dst, uint8_t* pred,
                                            int32_t stride, uint32_t mode) {
  const bool left = mode & 0x10, top = mode & 0x20;
  const uint8_t* above = dst - stride;
  auto T = [&](int32_t x, int32_t comp) -> int32_t { return above[2 * x + comp]; };
  // The left neighbour is a Cb/Cr pair, two bytes before the row; y = -1 gives the corner pair.
  auto L = [&](int32_t y, int32_t comp) -> int32_t { return dst[y * stride - 2 + comp]; };
  // The numbering differs from luma: here 0 is DC, 1 horizontal, 2 vertical and 3 plane.
  switch (mode & 3) {
    case 2: {
      const __m128i row = Load16(above);
      for (int32_t y = 0; y < 8; ++y) StoreChromaRow(pred, y, row);
      return;
    }
    case 1:
      for (int32_t y = 0; y < 8; ++y) {
        // Cb goes in the low byte because lanes are stored little-endian, which puts it first in
        // memory.
        const int32_t pairValue = L(y, 0) | (L(y, 1) << 8);
        StoreChromaRow(pred, y, _mm_set1_epi16(static_cast<int16_t>(pairValue)));
      }
      return;
    case 0: {
      // 8.3.4.1-8.3.4.3: each 4x4 block's DC by its position, per component.
      int32_t dc[2][2][2];  // [by][bx][component]
      for (int32_t comp = 0; comp < 2; ++comp)
        for (int32_t by = 0; by < 2; ++by)
          for (int32_t bx = 0; bx < 2; ++bx) {
            // The sum of an unavailable side stays 0 and is not used below, as the choice of
            // formula tests the same flags.
            int32_t sumTop = 0, sumLeft = 0;
            for (int32_t i = 0; i < 4; ++i) {
              if (top) sumTop += T(4 * bx + i, comp);
              if (left) sumLeft += L(4 * by + i, comp);
            }
            int32_t value = 128;
            // Blocks on the diagonal (top left and bottom right) average both sides when they can:
            // (sumTop + sumLeft + 4) >> 3 over eight samples.
            if ((bx == 0) == (by == 0)) {
              if (left && top) value = (sumTop + sumLeft + 4) >> 3;
              else if (left) value = (sumLeft + 2) >> 2;
              else if (top) value = (sumTop + 2) >> 2;
            } else if (bx == 1) {
              // The top right block prefers the samples above it, even when the left ones exist,
              // and falls back to the left.
              if (top) value = (sumTop + 2) >> 2;
              else if (left) value = (sumLeft + 2) >> 2;
            } else {
              // The bottom left block has the opposite preference: left first, then top.
              if (left) value = (sumLeft + 2) >> 2;
              else if (top) value = (sumTop + 2) >> 2;
            }
            dc[by][bx][comp] = value;
          }
      for (int32_t by = 0; by < 2; ++by) {
        // One word holds a Cb/Cr pair, so four copies fill the 8 bytes of a 4x4 block pair's row.
        const int16_t l = static_cast<int16_t>(dc[by][0][0] | (dc[by][0][1] << 8));
        const int16_t r = static_cast<int16_t>(dc[by][1][0] | (dc[by][1][1] << 8));
        const __m128i row = _mm_setr_epi16(l, l, l, l, r, r, r, r);
        for (int32_t yy = 0; yy < 4; ++yy) StoreChromaRow(pred, 4 * by + yy, row);
      }
      return;
    }
    default: {
      int32_t a[2], b[2], c[2];
      for (int32_t comp = 0; comp < 2; ++comp) {
        int32_t h = 0, v = 0;
        for (int32_t i = 0; i < 4; ++i) {
          // The centre is position 3 with weights 1 to 4; i = 3 reaches the corner pair through
          // index -1.
          h += (i + 1) * (T(4 + i, comp) - T(2 - i, comp));
          v += (i + 1) * (L(4 + i, comp) - L(2 - i, comp));
        }
        a[comp] = 16 * (L(7, comp) + T(7, comp));
        // h lies within 10 x 255 = 2550 either way, so b is at most 1355 and its largest multiple,
        // 4 b, is 5420.
        b[comp] = (34 * h + 32) >> 6;
        c[comp] = (34 * v + 32) >> 6;
      }
      // Lanes alternate Cb and Cr: x 0-3 in the low register, 4-7 in the high one.
      const __m128i bb = _mm_setr_epi16(static_cast<int16_t>(b[0]), static_cast<int16_t>(b[1]), static_cast<int16_t>(b[0]), static_cast<int16_t>(b[1]),
                                        static_cast<int16_t>(b[0]), static_cast<int16_t>(b[1]), static_cast<int16_t>(b[0]), static_cast<int16_t>(b[1]));
      // The factors x - 3 appear twice in a row, once for each component of the pair.
      const __m128i bLo = _mm_mullo_epi16(bb, _mm_setr_epi16(-3, -3, -2, -2, -1, -1, 0, 0));
      const __m128i bHi = _mm_mullo_epi16(bb, _mm_setr_epi16(1, 1, 2, 2, 3, 3, 4, 4));
      for (int32_t y = 0; y < 8; ++y) {
        // The two components have separate planes, so each row needs its own base for Cb and for
        // Cr; the 16 rounds the shift by 5.
        const int16_t cb = static_cast<int16_t>(a[0] + c[0] * (y - 3) + 16);
        const int16_t cr = static_cast<int16_t>(a[1] + c[1] * (y - 3) + 16);
        const __m128i base = _mm_setr_epi16(cb, cr, cb, cr, cb, cr, cb, cr);
        const __m128i lo = _mm_srai_epi16(_mm_add_epi16(base, bLo), 5);
        const __m128i hi = _mm_srai_epi16(_mm_add_epi16(base, bHi), 5);
        StoreChromaRow(pred, y, _mm_packus_epi16(lo, hi));
      }
      return;
    }
  }
}
