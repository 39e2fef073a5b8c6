// Plain members of the picture output and border operations.
#include <mmintrin.h>

#include <cstring>

#include "decoder/kernels/comb_rule.h"
#include "decoder/kernels/decoder_kernels_members.h"

namespace {

// Pads picture borders and moves decoded planes to their output form: plain copies, packed YUY2,
// split chroma and solid fills. Some variants also run CombPlain on alternate lines, using the
// lines directly above and below. The functions keep no state and ignore the DecoderKernels
// argument. Width handling differs and matters to buffer sizes: some round up to 16 and touch
// bytes beyond the width (20 becomes 32), others round down and leave the tail unwritten.
int32_t RoundUp16(int32_t v) { return (v + 15) & ~15; }

// YUY2 of one output row: Y0 Cb Y1 Cr per pixel pair, chroma from interleaved pairs.
void PackRow(uint8_t* dst, const uint8_t* y, const uint8_t* uv, int32_t pixels) {
  // Works on pairs of pixels that share one Cb and one Cr; both callers pass a multiple of 16, so
  // no odd pixel is left over.
  for (int32_t i = 0; i < pixels / 2; ++i) {
    dst[4 * i] = y[2 * i];
    dst[4 * i + 1] = uv[2 * i];
    dst[4 * i + 2] = y[2 * i + 1];
    dst[4 * i + 3] = uv[2 * i + 1];
  }
}

// The comb rule over a line between the lines above and below (all with the same stride).
void CombLine(uint8_t* dst, const uint8_t* m, int32_t stride, int32_t bytes) {
  // dst may equal m: each output byte depends on column x alone, and m[x] is read before it is
  // overwritten. The lines at m - stride and m + stride must be readable.
  for (int32_t x = 0; x < bytes; ++x) dst[x] = CombPlain(m[x - stride], m[x], m[x + stride]);
}

}  // namespace

// Clears the MMX state, which shares registers with the x87 unit; floating-point code run after
// MMX code without this could give wrong results.
void DecoderKernelsPlain::FinishSimd(DecoderKernels*) { _mm_empty(); }

void DecoderKernelsPlain::ExtendRowEdges(DecoderKernels*, uint8_t* row, int32_t width,
                                         int32_t stride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    // Writes 16 bytes on either side of the row, so the buffer needs that much margin, and width
    // must be at least 1.
    std::memset(row - 16, row[0], 16);
    std::memset(row + width, row[width - 1], 16);
  }
}

void DecoderKernelsPlain::ExtendChromaRowEdges(DecoderKernels*, uint8_t* row, int32_t width,
                                               int32_t stride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    // Repeats whole Cb/Cr pairs instead of single bytes, which would mix the components. Here
    // width counts bytes, so the last pair starts at width - 2, and eight pairs fill the 16-byte
    // margin.
    for (int k = 0; k < 8; ++k) {
      row[-16 + 2 * k] = row[0];
      row[-15 + 2 * k] = row[1];
      row[width + 2 * k] = row[width - 2];
      row[width + 2 * k + 1] = row[width - 1];
    }
  }
}

void DecoderKernelsPlain::ReplicateRow32(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                         int32_t rows, int32_t stride) {
  // src does not advance, so all rows receive the same 32 bytes. memmove keeps the call valid when
  // src is itself one of the destination rows.
  for (int32_t r = 0; r < rows; ++r) std::memmove(dst + r * stride, src, 32);
}

void DecoderKernelsPlain::CombFilterPlane(DecoderKernels*, uint8_t* plane, int32_t width,
                                          int32_t stride, int32_t rows) {
  // Rounds down to a multiple of 8: at width 20, 16 bytes are filtered and the last 4 stay as they
  // are.
  const int32_t bytes = width & ~7;  // 16-byte units plus an 8-byte tail
  for (int32_t k = 0; k < rows / 2; ++k) {
    uint8_t* line = plane + (2 * k + 1) * stride;
    CombLine(line, line, stride, bytes);
  }
}

void DecoderKernelsPlain::CopyPackedRows(DecoderKernels*, int32_t width, int32_t rows,
                                         int32_t stride, const uint8_t* src, uint8_t* dst) {
  const int32_t bytes = 2 * width;
  // Takes every second source line, at two bytes per pixel, and packs the rows in dst without
  // gaps.
  for (int32_t r = 0; r < rows; ++r) std::memcpy(dst + r * bytes, src + 2 * r * stride, bytes);
}

void DecoderKernelsPlain::PackYuy2Planar(DecoderKernels*, int32_t width, int32_t height,
                                         int32_t srcStride, int32_t dstStride,
                                         const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                         uint8_t* dst) {
  // Rounds down to 16 pixels: at width 20, 16 are written and the rest of the output row is
  // untouched.
  const int32_t pixels = width & ~15;
  for (int32_t r = 0; r < height; ++r) {
    // The chroma planes have half the luma stride, and each of their rows serves two output rows:
    // rows 4 and 5 both use chroma row 2.
    const uint8_t* cu = u + (r / 2) * (srcStride / 2);
    const uint8_t* cv = v + (r / 2) * (srcStride / 2);
    uint8_t* out = dst + r * dstStride;
    const uint8_t* luma = y + r * srcStride;
    for (int32_t i = 0; i < pixels / 2; ++i) {
      out[4 * i] = luma[2 * i];
      out[4 * i + 1] = cu[i];
      out[4 * i + 2] = luma[2 * i + 1];
      out[4 * i + 3] = cv[i];
    }
  }
}

void DecoderKernelsPlain::PackYuy2(DecoderKernels*, int32_t width, int32_t height,
                                   int32_t srcStride, int32_t dstStride, const uint8_t* y,
                                   const uint8_t* uv, uint8_t* dst) {
  const int32_t pixels = width & ~15;
  for (int32_t r = 0; r < height; ++r) {
    // Interleaved chroma is as wide in bytes as luma, so it uses the full srcStride, unlike the
    // planar version.
    PackRow(dst + r * dstStride, y + r * srcStride, uv + (r / 2) * srcStride, pixels);
  }
}

void DecoderKernelsPlain::CopyPlane(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                    int32_t width, int32_t dstStride, int32_t srcStride,
                                    int32_t rows) {
  // Rounds up, so at width 20 each row copies 32 bytes; source and destination rows must both
  // extend that far.
  const int32_t bytes = RoundUp16(width);
  for (int32_t r = 0; r < rows; ++r) std::memcpy(dst + r * dstStride, src + r * srcStride, bytes);
}

void DecoderKernelsPlain::CopyPlaneCombFiltered(DecoderKernels*, uint8_t* dst,
                                                const uint8_t* src, int32_t width,
                                                int32_t dstStride, int32_t srcStride,
                                                int32_t rows) {
  const int32_t bytes = RoundUp16(width);
  for (int32_t r = 0; r < rows; ++r) {
    // Here the even lines are filtered, the opposite of CombFilterPlane. Row 0 therefore reads the
    // line before src, which must exist. Neighbours come from src, so lines already written to dst
    // do not feed back.
    if (r % 2 == 0) {
      CombLine(dst + r * dstStride, src + r * srcStride, srcStride, bytes);
    } else {
      std::memcpy(dst + r * dstStride, src + r * srcStride, bytes);
    }
  }
}

void DecoderKernelsPlain::PackYuy2Rows(DecoderKernels*, uint8_t* dst, const uint8_t* y,
                                       const uint8_t* uv, int32_t width, int32_t dstStride,
                                       int32_t srcStride, int32_t rows) {
  // Rounds up where PackYuy2 rounds down: width 20 packs 32 pixels, so an output row takes 64
  // bytes.
  const int32_t pixels = RoundUp16(width);
  for (int32_t r = 0; r < rows; ++r) {
    PackRow(dst + r * dstStride, y + r * srcStride, uv + (r / 2) * srcStride, pixels);
  }
}

void DecoderKernelsPlain::PackYuy2RowsCombFiltered(DecoderKernels*, uint8_t* dst,
                                                   const uint8_t* y, const uint8_t* uv,
                                                   int32_t width, int32_t dstStride,
                                                   int32_t srcStride) {
  // Even luma lines and even chroma lines are folded between their neighbours; each chroma
  // line serves two luma lines.
  for (int32_t r = 0; r < 16; ++r) {
    const uint8_t* luma = y + r * srcStride;
    const uint8_t* chroma = uv + (r / 2) * srcStride;
    const bool combLuma = r % 2 == 0, combChroma = (r / 2) % 2 == 0;
    uint8_t* out = dst + r * dstStride;
    // x indexes luma samples and chroma bytes alike; even x picks Cb and odd x picks Cr, which
    // yields the Y Cb Y Cr order. The width is used unrounded.
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t l = combLuma ? CombPlain(luma[x - srcStride], luma[x], luma[x + srcStride])
                                 : luma[x];
      const uint8_t c = combChroma
                            ? CombPlain(chroma[x - srcStride], chroma[x], chroma[x + srcStride])
                            : chroma[x];
      out[2 * x] = l;
      out[2 * x + 1] = c;
    }
  }
}

void DecoderKernelsPlain::FillRect32(DecoderKernels*, uint8_t* dst, int32_t width, int32_t rows,
                                     int32_t stride, uint32_t value) {
  for (int32_t r = 0; r < rows; ++r) {
    // Stores four bytes at a time, so a width of 6 writes 8 bytes. memcpy puts no alignment demand
    // on dst, and the bytes of value land in machine order.
    for (int32_t x = 0; x < width; x += 4) std::memcpy(dst + r * stride + x, &value, 4);
  }
}

void DecoderKernelsPlain::CopyBytes16(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                      int32_t count) {
  // Copies exactly count bytes without rounding to 16; the two ranges must not overlap.
  std::memcpy(dst, src, count);
}

void DecoderKernelsPlain::SplitChromaPlanes(DecoderKernels*, uint8_t* u, uint8_t* v,
                                            const uint8_t* uv, int32_t width, int32_t dstStride,
                                            int32_t srcStride, int32_t rows) {
  // width counts interleaved bytes and is rounded up first: 20 becomes 32, so each plane receives
  // 16 bytes per row. Both planes share dstStride.
  const int32_t pairs = RoundUp16(width) / 2;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* in = uv + r * srcStride;
    for (int32_t i = 0; i < pairs; ++i) {
      u[r * dstStride + i] = in[2 * i];
      v[r * dstStride + i] = in[2 * i + 1];
    }
  }
}

void DecoderKernelsPlain::FillWords32(DecoderKernels*, void* dst, int32_t byteCount,
                                      uint32_t value) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  // A byteCount that is not a multiple of 4 is rounded up in effect: 10 writes 12 bytes.
  for (int32_t x = 0; x < byteCount; x += 4) std::memcpy(out + x, &value, 4);
}
