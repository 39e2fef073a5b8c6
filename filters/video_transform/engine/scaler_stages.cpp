// The stage kinds of the scaling chain. Rows are counted in luma rows; chroma rows are half as
// many, in the interleaved Cb/Cr plane of the internal NV12 layout.
#include "filters/video_transform/engine/scaler_stages.h"

#include <cstring>

namespace {

// 16.16 source samples per output sample, rounded down, so positions built from it do not run past
// the exact ones: 480 to 720 gives 43690. The divisor must not be 0.
int32_t Step(int32_t from, int32_t to) {
  return static_cast<int32_t>((static_cast<int64_t>(from) << 16) / to);
}

bool Complete(const ScalerStage& s) { return s.rowsIn >= s.inputHeight; }

const VideoProcKernelsTable& Table(const ScalerEngine* e) { return *e->kernels->table; }

// Kind 0: a non-NV12 source strip into NV12 rows.
int32_t RunInput(ScalerEngine* e, ScalerStage* s, const uint8_t* const src[3], uint8_t* const rows[3]) {
  if (s->format == kFormatNv12) return 0;
  int32_t n = s->rowsIn - s->rowsOut;
  // Until the source ends an even count is taken, because each NV12 chroma row belongs to two luma
  // rows; an odd row waits for the next strip.
  if (!Complete(*s)) n &= ~1;
  if (n < 2) return 0;
  const bool fields = (s->flags & kStageFieldWise) != 0;
  // Field-wise: the field rows are whole frames of twice as many rows, half the stride apart.
  const int32_t frameRows = fields ? 2 * n : n, frameFirst = fields ? 2 * s->rowsOut : s->rowsOut;
  // BuildScalerChain doubled the source stride for a field, so half of it is the frame's. With 16
  // field rows done and 8 waiting, the conversion covers frame rows 32 to 47.
  const int32_t stride = fields ? s->sourceStride / 2 : s->sourceStride;
  const int32_t dstride = fields ? s->destinationStride / 2 : s->destinationStride;
  uint8_t* luma = s->destinationPlanes[0] + static_cast<ptrdiff_t>(frameFirst) * dstride;
  uint8_t* chroma = s->destinationPlanes[1] + static_cast<ptrdiff_t>(frameFirst / 2) * dstride;
  const int32_t w = s->inputWidth;
  (void)rows;
  switch (s->format) {
    case kFormatIyuv:
    case kFormatYv12:
    case kFormatYvu9: {
      const int32_t shift = s->format == kFormatYvu9 ? 2 : 1;
      // Chroma rows and strides shrink by the same shift: from frame row 16, YVU9 reads chroma row
      // 4 at a quarter of the stride, the other two formats row 8 at half of it.
      const uint8_t* planes[3] = {
          src[0] + static_cast<ptrdiff_t>(frameFirst) * stride,
          src[1] + static_cast<ptrdiff_t>(frameFirst >> shift) * (stride >> shift),
          src[2] + static_cast<ptrdiff_t>(frameFirst >> shift) * (stride >> shift)};
      Table(e).CopyPlane(e->kernels, luma, planes[0], w, dstride, stride, frameRows);
      ConvertIntoStage(e->kernels, s->format, planes, luma, chroma, stride, w, 0, dstride, frameRows);
      break;
    }
    case kFormatUyvy:
    case kFormatYuy2: {
      // Packed 4:2:2 takes two bytes a pixel while stride counts pixels, hence the factor 2; luma
      // and chroma share the one plane.
      const uint8_t* planes[3] = {src[0] + static_cast<ptrdiff_t>(frameFirst) * 2 * stride, nullptr,
                                  nullptr};
      ConvertIntoStage(e->kernels, s->format, planes, luma, chroma, stride, w, fields ? 1 : s->modeIn,
                       dstride, frameRows);
      break;
    }
    default:
      return 0;
  }
  return n;
}

// Kind 1: a copy, cropped or padded evenly on both sides to the destination size.
int32_t RunCopy(ScalerEngine* e, ScalerStage* s, const uint8_t* const src[3], uint8_t* const rows[3]) {
  const int32_t outH = s->outputHeight, outW = s->outputWidth;
  const int32_t padTop = outH > s->inputHeight ? (outH - s->inputHeight) / 2 : 0;
  const int32_t cropTop = s->inputHeight > outH ? (s->inputHeight - outH) / 2 : 0;
  // The left offsets are even so that a Cb/Cr pair is not split. 720 to 704 crops 8 columns on the
  // left, 704 to 720 pads 8.
  const int32_t padLeft = outW > s->inputWidth ? ((outW - s->inputWidth) / 2) & ~1 : 0;
  const int32_t cropLeft = s->inputWidth > outW ? ((s->inputWidth - outW) / 2) & ~1 : 0;
  // The smaller of room and supply. 718 to 720 has a left pad of 1 rounded to 0, so 718 columns
  // are copied and the last two stay blank.
  const int32_t copyW = outW - 2 * padLeft < s->inputWidth - cropLeft ? outW - 2 * padLeft
                                                                     : s->inputWidth - cropLeft;
  // An output row r reads source row r - padTop + cropTop, so this is the first row whose source
  // has not arrived; it can be negative while cropped rows pass. With the input complete the
  // bottom pad is included.
  int32_t end = Complete(*s) ? outH : s->rowsIn - cropTop + padTop;
  if (end > outH) end = outH;
  end &= Complete(*s) ? ~0 : ~1;
  const int32_t first = s->rowsOut;
  if (end <= first) return 0;
  const ptrdiff_t ds = s->destinationStride, ss = s->sourceStride;
  for (int32_t r = first; r < end; ++r) {
    uint8_t* out = rows[0] + (r - first) * ds;
    const int32_t in = r - padTop + cropTop;
    const bool inside = in >= 0 && in < s->inputHeight;
    // The whole row is blanked first, luma to 0 and chroma to the neutral 128, and the picture
    // laid over it, which covers side pads and rows outside the source alike.
    std::memset(out, 0, outW);
    if (inside) std::memcpy(out + padLeft, src[0] + in * ss + cropLeft, copyW);
    if ((r & 1) == 0) {
      uint8_t* c = rows[1] + ((r - first) / 2) * ds;
      std::memset(c, 128, outW);
      const int32_t cin = (in >= 0 ? in : in - 1) / 2;
      if (inside) std::memcpy(c + padLeft, src[1] + cin * ss + cropLeft, copyW);
    }
  }
  (void)e;
  return end - first;
}

ScaleRowsFn LumaMember(const VideoProcKernelsTable& t, int32_t kind) {
  switch (kind) {
    case kStageBilinear: return t.ScaleBilinear;
    case kStageBox2x2: return t.ScaleBox2x2;
    case kStageBox3x2: return t.ScaleBox3x2;
    case kStageBox2x3: return t.ScaleBox2x3;
    default: return t.ScaleBox3x3;
  }
}
ScaleRowsFn ChromaMember(const VideoProcKernelsTable& t, int32_t kind) {
  switch (kind) {
    case kStageBilinear: return t.ScaleBilinearChroma;
    case kStageBox2x2: return t.ScaleBox2x2Chroma;
    case kStageBox3x2: return t.ScaleBox3x2Chroma;
    case kStageBox2x3: return t.ScaleBox2x3Chroma;
    default: return t.ScaleBox3x3Chroma;
  }
}

// The right-hand outputs of an enlarging bilinear stage whose second column would lie past the
// last source column: the last column stands in for it, so no read leaves the row.
int32_t InsideOutputs(int32_t samples, int32_t sourceSamples, int32_t step) {
  // Walks back from the right until the second column exists or its 8-bit weight is 0. For 720 to
  // 1280 (step 36864) output 1279 sits at column 719 with weight 112 and needs column 720; output
  // 1278 needs column 719, so 1279 outputs are left to the kernel.
  int32_t k = samples;
  while (k > 0) {
    const uint32_t x = static_cast<uint32_t>(k - 1) * static_cast<uint32_t>(step);
    if (static_cast<int32_t>(x >> 16) + 1 < sourceSamples || (x & 0xFF00) == 0) break;
    --k;
  }
  return k;
}

// Computes the outputs that InsideOutputs cut off, with both columns held inside the row. next is
// the distance between samples of one component, 1 for luma and 2 for Cb/Cr pairs, where
// fromSample and samples count pairs.
void RightEdgeBilinear(const uint8_t* plane, int32_t stride, uint8_t* out, int32_t ostride,
                       int32_t fromSample, int32_t samples, int32_t sourceSamples, int32_t next,
                       int32_t rows, int32_t y, int32_t stepX, int32_t stepY) {
  for (int32_t r = 0; r < rows; ++r, y += stepY) {
    const uint8_t* top = plane + static_cast<ptrdiff_t>(y < 0 ? 0 : y >> 16) * stride;
    const uint8_t* bottom = y < 0 ? top : top + stride;
    const int wy = (y >> 8) & 255;
    for (int32_t k = fromSample; k < samples; ++k) {
      const uint32_t x = static_cast<uint32_t>(k) * static_cast<uint32_t>(stepX);
      int32_t m = static_cast<int32_t>(x >> 16);
      if (m > sourceSamples - 1) m = sourceSamples - 1;
      const int32_t m1 = m + 1 < sourceSamples ? m + 1 : m;
      const int wx = (x >> 8) & 255;
      for (int32_t c = 0; c < next; ++c) {
        const int t = top[next * m + c] * (256 - wx) + top[next * m1 + c] * wx;
        // A zero row weight leaves the lower row unread, which matters when top is the last row of
        // the plane.
        const int b = wy ? bottom[next * m + c] * (256 - wx) + bottom[next * m1 + c] * wx : 0;
        // Both weight pairs sum to 256, so the product is scaled by 65536 and 32768 rounds it: 100
        // above 200 at wy 128 gives 150.
        out[static_cast<ptrdiff_t>(r) * ostride + next * k + c] =
            static_cast<uint8_t>((t * (256 - wy) + b * wy + 32768) >> 16);
      }
    }
  }
}

// Kinds 2-6.
int32_t RunMeans(ScalerEngine* e, ScalerStage* s, const uint8_t* const src[3], uint8_t* const rows[3]) {
  const VideoProcKernelsTable& t = Table(e);
  // The margin kept to the rows still to come: a 2-row mean waits for 2, a 3-row mean for 3.
  const int32_t reach = s->kind == kStageBilinear ? 1 : s->kind <= kStageBox3x2 ? 2 : 3;
  const int32_t remaining = s->outputHeight - s->rowsOut;
  int32_t main = 0, edges = 0;
  if (Complete(*s)) {
    // The last s->e output rows go to the edge routines, which are told the plane's height; set-up
    // works out how many.
    edges = remaining > s->e ? s->e : remaining;
    main = remaining - edges;
  } else {
    // Takes output rows while the following position stays clear of the missing rows. At step 2.0
    // with 16 rows in and a reach of 2, positions 2 to 12 pass, so 6 rows are made.
    int32_t p = s->c;
    while (main < remaining && ((p + s->b) >> 16) < s->rowsIn - reach) ++main, p += s->b;
    main &= ~1;
  }
  const int32_t w = s->outputWidth, ds = s->destinationStride, ss = s->sourceStride;
  const int32_t streaming = s->flags & kStageLast;
  // Chroma row j samples position j x step, like luma row j.
  const int32_t chromaFirst = s->rowsOut / 2, chromaMain = (s->rowsOut + main) / 2 - chromaFirst;
  const int32_t chromaEdges = (s->rowsOut + main + edges) / 2 - chromaFirst - chromaMain;
  if (main > 0) {
    const int32_t y = s->c, cy = chromaFirst * s->b;
    const bool enlarging = s->kind == kStageBilinear && s->a < 0x10000;
    const int32_t lumaInside = enlarging ? InsideOutputs(w, s->inputWidth, s->a) : w;
    const int32_t pairsInside = enlarging ? InsideOutputs(w / 2, s->inputWidth / 2, s->a) : w / 2;
    // The luma kernel's return value becomes the position for the rows that follow, and s->c
    // carries it to the next strip; y keeps the old one for the right edge below.
    s->c = LumaMember(t, s->kind)(e->kernels, src[0], ss, rows[0], lumaInside, main, ds, y, s->a,
                                  s->b, streaming);
    if (chromaMain > 0) {
      ChromaMember(t, s->kind)(e->kernels, src[1], ss, rows[1], 2 * pairsInside, chromaMain, ds, cy,
                               s->a, s->b, streaming);
    }
    if (enlarging) {
      RightEdgeBilinear(src[0], ss, rows[0], ds, lumaInside, w, s->inputWidth, 1, main, y, s->a, s->b);
      RightEdgeBilinear(src[1], ss, rows[1], ds, pairsInside, w / 2, s->inputWidth / 2, 2,
                        chromaMain, cy, s->a, s->b);
    }
  }
  if (edges > 0) {
    uint8_t* luma = rows[0] + static_cast<ptrdiff_t>(main) * ds;
    uint8_t* chroma = rows[1] + static_cast<ptrdiff_t>(chromaMain) * ds;
    // s->c now stands after the main rows. The chroma position comes from the row index instead,
    // as no running value is kept for it.
    ScaleEdgeRows(src[0], s->inputHeight, s->inputWidth, ss, luma, w, edges, ds, s->c, s->a, s->b);
    if (chromaEdges > 0) {
      ScaleEdgeRowsChroma(src[1], s->inputHeight / 2, s->inputWidth, ss, chroma, w, chromaEdges, ds,
                          (chromaFirst + chromaMain) * s->b, s->a, s->b);
    }
    s->c += edges * s->b;
  }
  return main + edges;
}

// Kind 7.
int32_t RunHorizontal(ScalerEngine* e, ScalerStage* s, const uint8_t* const src[3], uint8_t* const rows[3]) {
  int32_t n = s->rowsIn - s->rowsOut;
  if (!Complete(*s)) n &= ~1;
  if (n <= 0) return 0;
  const VideoProcKernelsTable& t = Table(e);
  const HorizontalFilterTable& h = *s->horizontal;
  const ptrdiff_t ss = s->sourceStride;
  const int32_t streaming = s->flags & kStageLast;
  t.FilterRowsHorizontal4Tap(e->kernels, src[0] + s->rowsOut * ss, rows[0], h.lumaTaps, h.lumaOffsets,
                             s->outputWidth, s->destinationStride, s->sourceStride, n, h.mode,
                             streaming);
  const int32_t chromaRows = (s->rowsOut + n) / 2 - s->rowsOut / 2;
  t.FilterRowsHorizontal4TapChroma(e->kernels, src[1] + (s->rowsOut / 2) * ss, rows[1], h.chromaTaps,
                                   h.chromaOffsets, s->outputWidth, s->destinationStride,
                                   s->sourceStride, chromaRows, h.mode, streaming);
  return n;
}

// The last source row an entry reads, in rows of the stage's input.
int32_t LastRowRead(const PolyphaseEntry& entry, int32_t rowStep, int32_t sourceStride) {
  // Taps of 0 do not count, so an entry need not wait for rows it ignores. With stride and row
  // step 720 and offset 7200, four nonzero taps reach row 13; with a zero fourth tap the last is
  // row 12.
  int32_t last = 0;
  const int16_t taps[4] = {entry.tapFirst, entry.tapSecond, entry.tapThird, entry.tapFourth};
  for (int j = 0; j < 4; ++j)
    if (taps[j] != 0) last = (entry.offset + j * rowStep) / sourceStride;
  return last;
}

// Kind 8.
int32_t RunVertical(ScalerEngine* e, ScalerStage* s, const uint8_t* const src[3], uint8_t* const rows[3]) {
  const PolyphaseTable& luma = *s->lumaTable;
  const PolyphaseTable& chroma = *s->chromaTable;
  const int32_t remaining = s->outputHeight - s->rowsOut;
  int32_t n = remaining;
  if (!Complete(*s)) {
    n = 0;
    // An output row is ready when the source rows of its luma entry and of the chroma entry it
    // shares with its neighbour have both arrived; chroma rows arrive at half the rate.
    while (n < remaining &&
           LastRowRead(luma.entries[s->rowsOut + n], luma.rowStep, s->sourceStride) < s->rowsIn &&
           LastRowRead(chroma.entries[(s->rowsOut + n) / 2], chroma.rowStep, s->sourceStride) <
               s->rowsIn / 2) {
      ++n;
    }
    n &= ~1;
  }
  if (n <= 0) return 0;
  const VideoProcKernelsTable& t = Table(e);
  const int32_t streaming = s->flags & kStageLast;
  // Entry offsets count from the top of the plane, so the entry pointer advances while the source
  // does not. A band that holds part of the picture would not fit those offsets, which is why
  // MarkBand leaves this kind out.
  t.FilterRowsVertical4Tap(e->kernels, s->outputWidth, n, s->destinationStride, s->sourceStride,
                           luma.entries + s->rowsOut, src[0], rows[0], streaming);
  const int32_t chromaRows = (s->rowsOut + n) / 2 - s->rowsOut / 2;
  // A vertical filter treats each byte column alone, so the luma kernel serves the interleaved
  // chroma with the same width.
  t.FilterRowsVertical4Tap(e->kernels, s->outputWidth, chromaRows, s->destinationStride,
                           s->sourceStride, chroma.entries + s->rowsOut / 2, src[1], rows[1],
                           streaming);
  return n;
}

// Kind 9: the margins around the picture, painted as rows arrive.
int32_t RunBorder(ScalerEngine* e, ScalerStage* s, const uint8_t* const[3], uint8_t* const[3]) {
  const VideoProcKernelsTable& t = Table(e);
  const int32_t padY = s->a, padX = s->b, stride = s->destinationStride;
  // rowsOut includes the top margin once anything is out. With padY 8, a first strip of 16 leaves
  // rowsOut at 24; at rowsIn 32 the sum is 32 - (24 - 8) = 16 new rows.
  const int32_t arrived = s->rowsIn - (s->rowsOut > 0 ? s->rowsOut - padY : 0);
  const int32_t firstRow = s->rowsOut > 0 ? s->rowsOut - padY : 0;
  int32_t produced = 0;
  const bool yuy2 = s->format == kFormatYuy2;
  const bool planar = s->format == kFormatIyuv || s->format == kFormatYv12;
  auto fillRows = [&](int32_t from, int32_t count) {
    if (count <= 0) return;
    if (yuy2) {
      for (int32_t r = from; r < from + count; ++r) {
        uint8_t* row = s->destinationPlanes[0] + static_cast<ptrdiff_t>(r) * 2 * stride;
        // YUY2 alternates luma and chroma bytes, so the margin pattern is 0, 128; a row is 2 x
        // stride bytes.
        for (int32_t x = 0; x < 2 * stride; ++x) row[x] = (x & 1) ? 128 : 0;
      }
      return;
    }
    t.FillRect(e->kernels, s->destinationPlanes[0] + static_cast<ptrdiff_t>(from) * stride, stride,
               count, stride, 0);
    const int32_t cFrom = from / 2, cCount = (from + count) / 2 - from / 2;
    if (planar) {
      for (int p = 1; p < 3; ++p)
        t.FillRect(e->kernels, s->destinationPlanes[p] + static_cast<ptrdiff_t>(cFrom) * (stride / 2),
                   stride / 2, cCount, stride / 2, 128);
    } else {
      t.FillRect(e->kernels, s->destinationPlanes[1] + static_cast<ptrdiff_t>(cFrom) * stride, stride,
                 cCount, stride, 128);
    }
  };
  if (s->rowsOut == 0) {
    fillRows(0, padY);
    produced += padY;
  }
  // Side margins of the rows that arrived.
  const int32_t inner = s->inputWidth;
  if (arrived > 0 && padX > 0) {
    const int32_t top = padY + firstRow;
    if (yuy2) {
      for (int32_t r = top; r < top + arrived; ++r) {
        uint8_t* row = s->destinationPlanes[0] + static_cast<ptrdiff_t>(r) * 2 * stride;
        for (int32_t x = 0; x < 2 * padX; ++x) row[x] = (x & 1) ? 128 : 0;
        for (int32_t x = 2 * (padX + inner); x < 2 * stride; ++x) row[x] = (x & 1) ? 128 : 0;
      }
    } else {
      t.FillBorders(e->kernels, s->destinationPlanes[0] + static_cast<ptrdiff_t>(top) * stride + padX,
                    inner, arrived, stride, padX, 0);
      const int32_t cTop = top / 2, cRows = (top + arrived) / 2 - top / 2;
      if (planar) {
        for (int p = 1; p < 3; ++p)
          t.FillBorders(e->kernels,
                        s->destinationPlanes[p] + static_cast<ptrdiff_t>(cTop) * (stride / 2) + padX / 2,
                        inner / 2, cRows, stride / 2, padX / 2, 128);
      } else {
        t.FillBorders(e->kernels, s->destinationPlanes[1] + static_cast<ptrdiff_t>(cTop) * stride + padX,
                      inner, cRows, stride, padX, 128);
      }
    }
  }
  produced += arrived > 0 ? arrived : 0;
  // With the last picture row in, the bottom margin is painted and the count raised to the full
  // height, which keeps a later call from painting it again.
  if (s->rowsIn >= s->inputHeight && s->rowsOut + produced < s->outputHeight) {
    const int32_t from = padY + s->inputHeight;
    fillRows(from, s->outputHeight - from);
    produced = s->outputHeight - s->rowsOut;
  }
  return produced;
}

// Kind 10: NV12 rows into the destination format.
int32_t RunOutput(ScalerEngine* e, ScalerStage* s, const uint8_t* const src[3], uint8_t* const[3]) {
  int32_t n = s->rowsIn - s->rowsOut;
  if (!Complete(*s)) n &= ~1;
  if (n <= 0) return 0;
  const VideoProcKernelsTable& t = Table(e);
  const int32_t first = s->rowsOut, ss = s->sourceStride, ds = s->destinationStride;
  const int32_t w = s->inputWidth;
  // For this kind s->a holds the destination format. The stage works from its own planes, not from
  // the driver's row pointers, since those are computed for the NV12 layout.
  if (s->a == kFormatYuy2) {
    t.InterleaveRows(e->kernels, s->destinationPlanes[0] + static_cast<ptrdiff_t>(first) * 2 * ds,
                     src[0] + static_cast<ptrdiff_t>(first) * ss, src[1] + static_cast<ptrdiff_t>(first / 2) * ss,
                     w, n, ss, 2 * ds);
    return n;
  }
  t.CopyPlane(e->kernels, s->destinationPlanes[0] + static_cast<ptrdiff_t>(first) * ds,
              src[0] + static_cast<ptrdiff_t>(first) * ss, w, ds, ss, n);
  const int32_t cFirst = first / 2, cRows = (first + n) / 2 - cFirst;
  t.SplitNv12Chroma(s->destinationPlanes[1] + static_cast<ptrdiff_t>(cFirst) * (ds / 2),
                    s->destinationPlanes[2] + static_cast<ptrdiff_t>(cFirst) * (ds / 2),
                    src[1] + static_cast<ptrdiff_t>(cFirst) * ss, w, ds / 2, ss, cRows);
  // Slot 14 splits whole groups of 16 bytes; the pairs after them are split here.
  for (int32_t r = cFirst; r < cFirst + cRows; ++r) {
    const uint8_t* in = src[1] + static_cast<ptrdiff_t>(r) * ss;
    uint8_t* cb = s->destinationPlanes[1] + static_cast<ptrdiff_t>(r) * (ds / 2);
    uint8_t* cr = s->destinationPlanes[2] + static_cast<ptrdiff_t>(r) * (ds / 2);
    // At width 724 the whole groups end at byte 720, and the pairs at 720 and 722 go to columns
    // 360 and 361.
    for (int32_t x = w & ~15; x + 1 < w; x += 2) cb[x / 2] = in[x], cr[x / 2] = in[x + 1];
  }
  return n;
}

}  // namespace

// The fields a to e mean something different for each kind, so a stage's runner and its case here
// must change together. The input size must already be set, by the stage before or, for the first,
// by BuildScalerChain.
void SetupStageParameters(ScalerEngine* e, ScalerStage* s, const PictureDesc* d) {
  const int32_t dw = d->destinationWidth, dh = d->destinationHeight;
  switch (s->kind) {
    case kStageInput:
      s->format = d->sourceFormat;
      s->b = dw - d->sourceWidth;
      s->c = dh - d->sourceHeight;
      s->outputWidth = s->inputWidth;
      s->outputHeight = s->inputHeight;
      break;
    case kStageCopy:
      s->a = dw - s->inputWidth;
      s->b = dh - s->inputHeight;
      s->outputWidth = dw;
      s->outputHeight = dh;
      break;
    case kStageBilinear:
    case kStageBox2x2:
    case kStageBox3x2:
    case kStageBox2x3:
    case kStageBox3x3:
      s->a = Step(s->inputWidth, dw);
      s->b = Step(s->inputHeight, dh);
      s->c = s->d = 0;
      if (s->kind == kStageBilinear) {
        // Number of last rows for the edge routines, rounded up to even so that luma and chroma
        // split at the same place: 480 to 720 gives -717 + 721 = 4.
        s->e = static_cast<int32_t>(((2 - static_cast<int64_t>(s->inputHeight)) * 65536 / s->b + dh + 1) & ~int64_t{1});
      } else {
        s->e = static_cast<int32_t>((4 - static_cast<int64_t>(s->inputHeight)) * 65536 / s->b + dh);
      }
      if (s->e < 0) s->e = 0;
      s->outputWidth = dw;
      s->outputHeight = dh;
      break;
    case kStageHorizontal:
      s->horizontal = &e->horizontal;
      // The result is not tested here: SetupAll looks at the table's memory afterwards and reports
      // failure when it is missing, and the chain is dropped.
      BuildHorizontalFilterTable(e, &e->horizontal, s->inputWidth, dw, s->sourceStride);
      s->outputWidth = dw;
      s->outputHeight = s->inputHeight;
      break;
    case kStageVertical: {
      int32_t height = s->inputHeight, rowStep = s->sourceStride, phase = 0;
      // Four taps cannot span a step far above 4.0, so outside modes 1 and 3 the rows are thinned
      // by halving: 1080 to 120 starts at 9.0 and ends at 2.25, with every fourth row read and a
      // height of 270.
      int32_t step = Step(height, dh);
      if (s->modeOut == 1) {
        rowStep *= 2;
        height /= 2;
      } else if (s->modeOut == 3) {
        // Half a step less half a row centres output row 0: a step of 0.5 starts at -0.25, one of
        // 2.0 at 0.5.
        phase = step / 2 - 32768;
      } else {
        while (step > 0x40000 + dh) rowStep *= 2, step /= 2, height /= 2;
        // Output rows centred on their source rows, as across (see the horizontal table).
        phase = step / 2 - 32768;
      }
      PolyphaseTable* lumaTable = s->modeIn == 3 ? &e->fieldLumaTable : &e->lumaTable;
      BuildPolyphaseTable(e, lumaTable, s->inputWidth, height, dh, rowStep, s->modeIn, s->modeOut,
                          phase, step);
      // Chroma has half the rows on both sides, so the step is unchanged, while the start offset,
      // counted in chroma rows, is halved.
      BuildPolyphaseTable(e, &e->chromaTable, s->inputWidth, height / 2, dh / 2, rowStep, s->modeIn,
                          s->modeOut, phase / 2, step);
      s->lumaTable = lumaTable;
      s->chromaTable = &e->chromaTable;
      s->c = phase;
      s->outputWidth = dw;
      s->outputHeight = dh;
      break;
    }
    case kStageBorder: {
      const int32_t y = d->destinationY, x = d->destinationX, stride = d->destinationStride;
      s->format = d->destinationFormat;
      s->rowsIn = s->rowsOut = 0;
      s->a = y;
      s->b = x;
      uint8_t* base = d->destination;
      // The pads are part of the buffer, so the planes start at its base. Height 464, pad 8 and
      // stride 720 give 345600 luma bytes; the second planar chroma plane starts at 432000, a
      // quarter further. Both chroma planes are filled alike, so their Cb/Cr order does not matter
      // here.
      const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(dh + 2 * y) * stride;
      s->destinationPlanes[0] = base;
      s->destinationPlanes[1] = base + lumaBytes;
      s->destinationPlanes[2] = nullptr;
      if (s->format == kFormatIyuv || s->format == kFormatYv12) {
        s->destinationPlanes[2] = base + lumaBytes + lumaBytes / 4;
      }
      s->destinationStride = stride;
      s->outputWidth = s->inputWidth + 2 * x;
      s->outputHeight = s->inputHeight + 2 * y;
      break;
    }
    case kStageOutput: {
      const int32_t y = d->destinationY, x = d->destinationX, stride = d->destinationStride;
      s->a = d->destinationFormat;
      s->rowsIn = s->rowsOut = 0;
      s->outputWidth = s->inputWidth;
      s->outputHeight = s->inputHeight;
      s->destinationStride = stride;
      uint8_t* base = d->destination;
      if (s->a == kFormatYuy2) {
        // Two bytes a pixel; x must be even so that the picture starts on a whole pixel pair.
        s->destinationPlanes[0] = base + 2 * (static_cast<ptrdiff_t>(y) * stride + x);
        break;
      }
      s->destinationPlanes[0] = base + static_cast<ptrdiff_t>(y) * stride + x;
      uint8_t* first = base + static_cast<ptrdiff_t>(dh + 2 * y) * stride;
      uint8_t* second = first + static_cast<ptrdiff_t>(dh / 2 + y) * (stride / 2);
      const ptrdiff_t at = static_cast<ptrdiff_t>(y / 2) * (stride / 2) + x / 2;
      // YV12 stores Cr first, IYUV Cb first.
      uint8_t* cb = s->a == kFormatYv12 ? second : first;
      uint8_t* cr = s->a == kFormatYv12 ? first : second;
      s->destinationPlanes[1] = cb + at;
      s->destinationPlanes[2] = cr + at;
      break;
    }
    default:
      break;
  }
}

int32_t RunStage(ScalerEngine* e, ScalerStage* s, const uint8_t* const source[3],
                 uint8_t* const rows[3]) {
  switch (s->kind) {
    case kStageInput: return RunInput(e, s, source, rows);
    case kStageCopy: return RunCopy(e, s, source, rows);
    case kStageHorizontal: return RunHorizontal(e, s, source, rows);
    case kStageVertical: return RunVertical(e, s, source, rows);
    case kStageBorder: return RunBorder(e, s, source, rows);
    case kStageOutput: return RunOutput(e, s, source, rows);
    default: return RunMeans(e, s, source, rows);
  }
}
