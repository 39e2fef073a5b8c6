// SSE2 members of the borders and the row output. The row output reads aligned source rows,
// writes with non-temporal stores and fills each output row up to the next 64 bytes (within the
// stride) so that whole cache lines are written.
#include <emmintrin.h>

#include <cstring>

#include "decoder/kernels/comb_rule.h"
#include "decoder/kernels/decoder_kernels_members.h"

namespace {

// Both row writers cover the rounded width, so 725 becomes 736 and source and destination rows
// must extend that far.
int32_t RoundUp16(int32_t v) { return (v + 15) & ~15; }

// Load and Stream both need 16-byte aligned addresses. As rows are reached by adding strides, the
// strides must be multiples of 16 too.
inline __m128i Load(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Stream(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

// Limits m by its vertical neighbours a and b without branches. A value between them passes
// unchanged; one outside is mirrored at the nearer neighbour, but no further than their rounded
// average. With a = 100 and b = 120, m = 110 stays 110, m = 95 gives 105, m = 125 gives 115, and m
// = 50 stops at 110. Equal neighbours replace m outright.
inline __m128i Comb(__m128i a, __m128i m, __m128i b) {
  const __m128i lo = _mm_min_epu8(a, b), hi = _mm_max_epu8(a, b), mid = _mm_avg_epu8(lo, hi);
  // The inner subtraction saturates to 0 unless m lies under lo, which leaves the bound at lo
  // itself. The sum may saturate at 255 harmlessly, since mid caps it.
  const __m128i below = _mm_min_epu8(_mm_adds_epu8(lo, _mm_subs_epu8(lo, m)), mid);
  const __m128i above = _mm_max_epu8(_mm_subs_epu8(hi, _mm_subs_epu8(m, hi)), mid);
  return _mm_min_epu8(_mm_max_epu8(m, below), above);
}
// Reads the lines directly above and below m, so both must be readable even at the edge of a band.
inline __m128i CombAt(const uint8_t* m, int32_t stride) {
  return Comb(Load(m - stride), Load(m), Load(m + stride));
}

// Writes whole 16-byte blocks from an aligned p; a count of zero writes nothing.
void Fill(uint8_t* p, int32_t bytes, __m128i value) {
  for (int32_t x = 0; x < bytes; x += 16) Stream(p + x, value);
}

// Sixteen luma bytes and eight interleaved Cb/Cr pairs give 32 bytes in the order Y, Cb, Y, Cr.
inline void PackSixteen(uint8_t* dst, __m128i luma, __m128i chroma) {
  Stream(dst, _mm_unpacklo_epi8(luma, chroma));
  Stream(dst + 16, _mm_unpackhi_epi8(luma, chroma));
}

// The source of a band is often no longer cached (pictures leave in display order), so every
// cache line two rows ahead is requested while the current row is copied.
template <bool kComb>
void CopyRows(uint8_t* dst, const uint8_t* src, int32_t width, int32_t dstStride,
              int32_t srcStride, int32_t rows) {
  const int32_t bytes = RoundUp16(width);
  const int32_t filler = RowFillerBytes(bytes, dstStride, 16);
  int32_t r = 0;
  if (kComb) {
    // Row pairs: the even row is combed between the odd rows around it, and the odd row below
    // is stored from the same load.
    auto pairColumn = [&](int32_t x) {
      const __m128i below = Load(src + srcStride + x);
      Stream(dst + x, Comb(Load(src - srcStride + x), Load(src + x), below));
      Stream(dst + dstStride + x, below);
    };
    // The first pair reads the source row before src. Neighbours come from the source, never from
    // combed output, so the result does not depend on the order of rows.
    for (; r + 2 <= rows; r += 2, dst += 2 * dstStride, src += 2 * srcStride) {
      const uint8_t* ahead = src + 2 * srcStride;
      int32_t x = 0;
      // One prefetch per row serves four 16-byte columns. It may point past the last source row,
      // as a prefetch does not fault.
      for (; x + 64 <= bytes; x += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + srcStride + x), _MM_HINT_T0);
        pairColumn(x);
        pairColumn(x + 16);
        pairColumn(x + 32);
        pairColumn(x + 48);
      }
      // Requests the last, partial 64 bytes: for 720 bytes the loop above stops at 704 and 16
      // remain.
      if (x < bytes) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead + srcStride + x), _MM_HINT_T0);
      }
      for (; x < bytes; x += 16) pairColumn(x);
      Fill(dst + bytes, filler, _mm_setzero_si128());
      Fill(dst + dstStride + bytes, filler, _mm_setzero_si128());
    }
  }
  // Without kComb this loop copies every row. With kComb it gets at most one row, the last of an
  // odd count; r is then even, so that row is combed and also reads the source row below it.
  for (; r < rows; ++r, dst += dstStride, src += srcStride) {
    const bool comb = kComb && r % 2 == 0;
    const uint8_t* ahead = src + 2 * srcStride;
    for (int32_t x = 0; x < bytes; x += 16) {
      if (!(x & 63)) _mm_prefetch(reinterpret_cast<const char*>(ahead + x), _MM_HINT_T0);
      Stream(dst + x, comb ? CombAt(src + x, srcStride) : Load(src + x));
    }
    Fill(dst + bytes, filler, _mm_setzero_si128());
  }
}

// rows luma rows, or with kComb the 16 rows of a band with even luma and chroma lines combed.
template <bool kComb>
void PackRows(uint8_t* dst, const uint8_t* y, const uint8_t* uv, int32_t width,
              int32_t dstStride, int32_t srcStride, int32_t rows) {
  const int32_t pixels = RoundUp16(width);
  const int32_t filler = RowFillerBytes(2 * pixels, dstStride, 32);
  const __m128i pattern = _mm_set1_epi16(static_cast<int16_t>(0x8000));  // Y 0, chroma 128
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* luma = y + r * srcStride;
    // Each chroma line serves two luma rows, which doubles the vertical chroma resolution by
    // repetition.
    const uint8_t* chroma = uv + (r / 2) * srcStride;
    const bool combLuma = kComb && r % 2 == 0, combChroma = kComb && (r / 2) % 2 == 0;
    uint8_t* out = dst + r * dstStride;
    _mm_prefetch(reinterpret_cast<const char*>(luma + srcStride), _MM_HINT_NTA);
    // x counts pixels and also chroma bytes, because a Cb/Cr pair spans two pixels; the output
    // advances twice as fast.
    for (int32_t x = 0; x < pixels; x += 16) {
      const __m128i l = combLuma ? CombAt(luma + x, srcStride) : Load(luma + x);
      const __m128i c = combChroma ? CombAt(chroma + x, srcStride) : Load(chroma + x);
      PackSixteen(out + 2 * x, l, c);
    }
    Fill(out + 2 * pixels, filler, pattern);
  }
}

}  // namespace

// Repeats the first and last byte of each row 16 times outward, so 16 writable bytes are needed on
// either side. The left store is aligned and thus needs an aligned row, while the right one
// accepts any width.
void DecoderKernelsSse2::ExtendRowEdges(DecoderKernels*, uint8_t* row, int32_t width,
                                        int32_t stride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    _mm_store_si128(reinterpret_cast<__m128i*>(row - 16), _mm_set1_epi8(static_cast<char>(row[0])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + width),
                     _mm_set1_epi8(static_cast<char>(row[width - 1])));
  }
}

// As for luma, but the repeated unit is a two-byte Cb/Cr pair, which keeps the components in
// order. The width is in bytes and must be at least 2.
void DecoderKernelsSse2::ExtendChromaRowEdges(DecoderKernels*, uint8_t* row, int32_t width,
                                              int32_t stride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    uint16_t first, last;
    std::memcpy(&first, row, 2);
    std::memcpy(&last, row + width - 2, 2);
    _mm_store_si128(reinterpret_cast<__m128i*>(row - 16), _mm_set1_epi16(static_cast<int16_t>(first)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + width),
                     _mm_set1_epi16(static_cast<int16_t>(last)));
  }
}

void DecoderKernelsSse2::ReplicateRow32(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                        int32_t rows, int32_t stride) {
  // Both halves are loaded before the first store, so dst may overlap src.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  for (int32_t r = 0; r < rows; ++r, dst += stride) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), b);
  }
}

void DecoderKernelsSse2::CopyPlane(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                   int32_t width, int32_t dstStride, int32_t srcStride,
                                   int32_t rows) {
  CopyRows<false>(dst, src, width, dstStride, srcStride, rows);
}

void DecoderKernelsSse2::CopyPlaneCombFiltered(DecoderKernels*, uint8_t* dst,
                                               const uint8_t* src, int32_t width,
                                               int32_t dstStride, int32_t srcStride,
                                               int32_t rows) {
  CopyRows<true>(dst, src, width, dstStride, srcStride, rows);
}

void DecoderKernelsSse2::PackYuy2Rows(DecoderKernels*, uint8_t* dst, const uint8_t* y,
                                      const uint8_t* uv, int32_t width, int32_t dstStride,
                                      int32_t srcStride, int32_t rows) {
  PackRows<false>(dst, y, uv, width, dstStride, srcStride, rows);
}

void DecoderKernelsSse2::PackYuy2RowsCombFiltered(DecoderKernels*, uint8_t* dst,
                                                  const uint8_t* y, const uint8_t* uv,
                                                  int32_t width, int32_t dstStride,
                                                  int32_t srcStride) {
  // In 16 rows the last combed lines are luma 14 and chroma 6, whose lower neighbours are still in
  // the band. Only the line above the band is read from outside, in each plane.
  PackRows<true>(dst, y, uv, width, dstStride, srcStride, 16);
}

// Copies whole 16-byte blocks, so a count of 20 reads and writes 32 bytes; both buffers need that
// room. Neither has to be aligned.
void DecoderKernelsSse2::CopyBytes16(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                     int32_t count) {
  for (int32_t x = 0; x < count; x += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
  }
}

void DecoderKernelsSse2::FillWords32(DecoderKernels* self, void* dst, int32_t byteCount,
                                     uint32_t value) {
  // Combining address and size tests both for a multiple of 16 at once: an aligned dst with 24
  // bytes leaves 8 and takes the plain member.
  if ((reinterpret_cast<uintptr_t>(dst) | static_cast<uint32_t>(byteCount)) & 15) {
    DecoderKernelsPlain::FillWords32(self, dst, byteCount, value);
    return;
  }
  const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value));
  uint8_t* out = static_cast<uint8_t*>(dst);
  for (int32_t x = 0; x < byteCount; x += 16) _mm_store_si128(reinterpret_cast<__m128i*>(out + x), v);
}
