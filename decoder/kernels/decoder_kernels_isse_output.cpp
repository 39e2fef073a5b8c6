// Integer SSE members of the row output: copies and YUY2 packing with non-temporal stores and
// source prefetches, the comb-filtered forms with the SIMD comb rule; and FinishSimd with the
// store fence that orders those stores.
#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

// Adding 15 before clearing the low four bits lifts a partial group to a whole one: 720 stays 720,
// 721 becomes 736, 0 stays 0.
int32_t RoundUp16(int32_t v) { return (v + 15) & ~15; }

// Two 8-byte luma groups and one chroma group into 16 YUY2 bytes (8 pixels).
VYX_MMX_INLINE void PackEight(uint8_t* dst, __m64 luma, __m64 chroma) {
  // Luma goes first in each byte pair, giving Y0 C0 Y1 C1 and so on; the low halves hold pixels
  // 0-3, the high halves pixels 4-7.
  MmxStreamStore8(dst, _mm_unpacklo_pi8(luma, chroma));
  MmxStreamStore8(dst + 8, _mm_unpackhi_pi8(luma, chroma));
}

// Reads a row on each side of m, so the rows at m - stride and m + stride must be readable for
// each row filtered.
VYX_MMX_INLINE __m64 CombAt(const uint8_t* m, int32_t stride) {
  return MmxCombBytes(MmxLoad8(m - stride), MmxLoad8(m), MmxLoad8(m + stride));
}

}  // namespace

void DecoderKernelsIsse::FinishSimd(DecoderKernels*) {
  _mm_empty();
  // Non-temporal stores are weakly ordered, so without the fence later writes could become visible
  // before the pixels. The memory clobber keeps the compiler from moving memory accesses across
  // it.
  __asm__ volatile("sfence" ::: "memory");
}

void DecoderKernelsIsse::CopyPlane(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                   int32_t width, int32_t dstStride, int32_t srcStride,
                                   int32_t rows) {
  const int32_t bytes = RoundUp16(width);
  for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
    // Only a hint for the start of the next row; on the last row it points past the data, which a
    // prefetch tolerates without faulting.
    MmxPrefetchNonTemporal(src + srcStride);
    for (int32_t x = 0; x < bytes; x += 16) {
      MmxStreamStore8(dst + x, MmxLoad8(src + x));
      MmxStreamStore8(dst + x + 8, MmxLoad8(src + x + 8));
    }
  }
}

void DecoderKernelsIsse::CopyPlaneCombFiltered(DecoderKernels*, uint8_t* dst,
                                               const uint8_t* src, int32_t width,
                                               int32_t dstStride, int32_t srcStride,
                                               int32_t rows) {
  const int32_t bytes = RoundUp16(width);
  for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) {
    MmxPrefetchNonTemporal(src + srcStride);
    for (int32_t x = 0; x < bytes; x += 8) {
      // Parity counts from the call's first row, not the picture's. The neighbours come from src,
      // so a filtered row does not feed the next one.
      MmxStreamStore8(dst + x, r % 2 == 0 ? CombAt(src + x, srcStride) : MmxLoad8(src + x));
    }
  }
}

void DecoderKernelsIsse::PackYuy2Rows(DecoderKernels*, uint8_t* dst, const uint8_t* y,
                                      const uint8_t* uv, int32_t width, int32_t dstStride,
                                      int32_t srcStride, int32_t rows) {
  const int32_t pixels = RoundUp16(width);
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* luma = y + r * srcStride;
    // Luma rows 0 and 1 share chroma row 0, so a band has to start on an even picture row to keep
    // this pairing.
    const uint8_t* chroma = uv + (r / 2) * srcStride;
    uint8_t* out = dst + r * dstStride;
    MmxPrefetchNonTemporal(luma + srcStride);
    for (int32_t x = 0; x < pixels; x += 8) {
      PackEight(out + 2 * x, MmxLoad8(luma + x), MmxLoad8(chroma + x));
    }
  }
}

void DecoderKernelsIsse::PackYuy2RowsCombFiltered(DecoderKernels*, uint8_t* dst,
                                                  const uint8_t* y, const uint8_t* uv,
                                                  int32_t width, int32_t dstStride,
                                                  int32_t srcStride) {
  for (int32_t r = 0; r < 16; ++r) {
    const uint8_t* luma = y + r * srcStride;
    const uint8_t* chroma = uv + (r / 2) * srcStride;
    // Chroma parity follows the chroma row: output rows 0-1 take chroma row 0 combed, rows 2-3
    // take row 1 unchanged, rows 4-5 take row 2 combed.
    const bool combLuma = r % 2 == 0, combChroma = (r / 2) % 2 == 0;
    uint8_t* out = dst + r * dstStride;
    MmxPrefetchNonTemporal(luma + srcStride);
    // The width is not rounded to 16 here, but the step is still 8 pixels: a width of 12 writes 16
    // pixels, or 32 bytes.
    for (int32_t x = 0; x < width; x += 8) {
      const __m64 l = combLuma ? CombAt(luma + x, srcStride) : MmxLoad8(luma + x);
      const __m64 c = combChroma ? CombAt(chroma + x, srcStride) : MmxLoad8(chroma + x);
      PackEight(out + 2 * x, l, c);
    }
  }
}
