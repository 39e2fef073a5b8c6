// Plain members of the H.264 inter prediction (ISO/IEC 14496-10 8.4.2.2 and 8.4.2.3):
// quarter-sample luma and eighth-sample chroma interpolation on the interleaved chroma plane,
// averages, weighted prediction, the puts of compact predictions and the 8x8 residual add.
#include <algorithm>
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The weights add up to 32, so one pass is normalised by a shift of 5 and two passes by a shift of
// 10. For byte input the sum ranges from -2550 to 10710, which is why callers clip after the
// shift.
int32_t Tap6(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  return a - 5 * b + 20 * c + 20 * d - 5 * e + f;
}

// 8.4.2.2.1 around the full sample s: unclipped sums of the horizontal half sample right of a
// position and the vertical one below it, and the clipped half and centre samples.
struct Luma {
  // Borrowed pointer to the sample at (0, 0). The filters reach 2 samples left and above and 3
  // right and below, so that margin must be readable around the block: an 8x8 block can touch
  // 13x13 samples.
  const uint8_t* s;
  int32_t stride;
  int32_t At(int32_t x, int32_t y) const { return s[y * stride + x]; }
  int32_t B1(int32_t x, int32_t y) const {
    return Tap6(At(x - 2, y), At(x - 1, y), At(x, y), At(x + 1, y), At(x + 2, y), At(x + 3, y));
  }
  int32_t H1(int32_t x, int32_t y) const {
    return Tap6(At(x, y - 2), At(x, y - 1), At(x, y), At(x, y + 1), At(x, y + 2), At(x, y + 3));
  }
  // Adding 16 rounds to nearest before the division by 32. A flat area of 100 gives (3200 + 16) >>
  // 5 = 100.
  int32_t B(int32_t x, int32_t y) const { return Clip1((B1(x, y) + 16) >> 5); }
  int32_t H(int32_t x, int32_t y) const { return Clip1((H1(x, y) + 16) >> 5); }
  // Filters six horizontal sums vertically. They must be the unclipped B1 values, since using B
  // would round and clip twice and change the result. The second pass can reach 475320, so it
  // needs 32 bits.
  int32_t J(int32_t x, int32_t y) const {
    const int32_t j1 = Tap6(B1(x, y - 2), B1(x, y - 1), B1(x, y), B1(x, y + 1), B1(x, y + 2), B1(x, y + 3));
    return Clip1((j1 + 512) >> 10);
  }
  // The sample at quarter position (xFrac, yFrac) right of and below (x, y).
  uint8_t Sample(int32_t x, int32_t y, int32_t xFrac, int32_t yFrac) const {
    auto avg = [](int32_t a, int32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); };
    // The row of the quarter grid is yFrac and the column xFrac, so xFrac = 1, yFrac = 2 selects
    // case 9. Quarter samples average two nearby full or half samples, and those past the middle
    // take the one at x + 1 or y + 1.
    switch (4 * yFrac + xFrac) {
      case 0: return static_cast<uint8_t>(At(x, y));
      case 1: return avg(At(x, y), B(x, y));                 // a
      case 2: return static_cast<uint8_t>(B(x, y));          // b
      case 3: return avg(At(x + 1, y), B(x, y));             // c
      case 4: return avg(At(x, y), H(x, y));                 // d
      case 5: return avg(B(x, y), H(x, y));                  // e
      case 6: return avg(B(x, y), J(x, y));                  // f
      case 7: return avg(B(x, y), H(x + 1, y));              // g
      case 8: return static_cast<uint8_t>(H(x, y));          // h
      case 9: return avg(H(x, y), J(x, y));                  // i
      case 10: return static_cast<uint8_t>(J(x, y));         // j
      case 11: return avg(J(x, y), H(x + 1, y));             // k
      case 12: return avg(At(x, y + 1), H(x, y));            // n
      case 13: return avg(H(x, y), B(x, y + 1));             // p
      case 14: return avg(J(x, y), B(x, y + 1));             // q
      // Reached by index 15 when both fractions are within 0..3. It pairs the vertical half sample
      // of the next column with the horizontal one of the next row.
      default: return avg(H(x + 1, y), B(x, y + 1));         // r
    }
  }
};

// The low two bits of phase are the horizontal fraction and the rest the vertical one: phase 6
// means xFrac 2, yFrac 1. Source and destination must not overlap, because later samples still
// read neighbours of earlier ones.
void LumaBlock(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t dstStride,
               int32_t phase, int32_t size) {
  const Luma l{src, srcStride};
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) dst[y * dstStride + x] = l.Sample(x, y, phase & 3, phase >> 2);
}

// 8.4.2.2.2 on interleaved Cb/Cr: the neighbour of the same component 2 bytes away.
void ChromaBlock(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t dstStride,
                 uint32_t fraction, int32_t bytes, int32_t rows) {
  // Both fractions travel in one word, the horizontal one in the low half, each in eighths from 0
  // to 7. For 0x00030002, dx = 2 and dy = 3 give the weights 30, 10, 18 and 6, which add up to 64.
  const int32_t dx = fraction & 0xFFFF, dy = fraction >> 16;
  const int32_t a = (8 - dx) * (8 - dy), b = dx * (8 - dy), c = (8 - dx) * dy, d = dx * dy;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < bytes; ++x) {
      // All four neighbours are read even when their weight is zero, so one more row and two more
      // bytes per row must be readable. The weights are nonnegative and sum to 64, so the result
      // fits a byte without clipping.
      const uint8_t* p = src + y * srcStride + x;
      dst[y * dstStride + x] =
          static_cast<uint8_t>((a * p[0] + b * p[2] + c * p[srcStride] + d * p[srcStride + 2] + 32) >> 6);
    }
}

uint8_t Average(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// The offset is added after the shift, in whole sample units. With p = 100, w = 40, round = 16,
// shift = 5 and o = 3, this gives 4016 >> 5 = 125, then 128.
uint8_t Weighted(int32_t p, int32_t w, int32_t o, int32_t round, int32_t shift) {
  return Clip1(((p * w + round) >> shift) + o);
}
uint8_t BiWeighted(int32_t p0, int32_t p1, int32_t w0, int32_t w1, int32_t o0, int32_t o1,
                   int32_t logWD) {
  // The extra bit in the shift halves the sum of the two predictions, and the offsets are averaged
  // with halves rounded up. For samples 100 and 50, weights of 32 and logWD 5, the result before
  // offsets is 4832 >> 6 = 75.
  return Clip1(((p0 * w0 + p1 * w1 + (1 << logWD)) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1));
}

// Destination of quad q of a 16x8 area, or of four compact quads when the stride is 8.
uint8_t* QuadDestination(uint8_t* dst, int32_t stride, int q) {
  // A stride of 8 doubles as the marker for the compact layout, where each quad takes 32
  // consecutive bytes. Quad 3 starts at 96 there, but at 4 * 64 + 8 = 264 in a picture of stride
  // 64.
  return stride == 8 ? dst + 32 * q : dst + (q / 2) * 4 * stride + 8 * (q % 2);
}

}  // namespace

void DecoderKernelsPlain::McLumaQpel8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                        int32_t srcStride, int32_t dstStride, int32_t phase) {
  LumaBlock(dst, src, srcStride, dstStride, phase, 8);
}

void DecoderKernelsPlain::McLumaQpel4x4(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                        int32_t srcStride, int32_t phase) {
  // The output rows are 8 bytes apart although only 4 are written, so a 4x4 part lands in place
  // inside a compact 8x8 prediction.
  LumaBlock(dst, src, srcStride, 8, phase, 4);
}

void DecoderKernelsPlain::McChroma8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                      int32_t srcStride, int32_t dstStride, uint32_t fraction) {
  // Works quad by quad because the destination may be compact, while the source always has picture
  // layout. All quads share one fraction.
  for (int q = 0; q < 4; ++q) {
    ChromaBlock(QuadDestination(dst, dstStride, q), src + (q / 2) * 4 * srcStride + 8 * (q % 2),
                srcStride, dstStride, fraction, 8, 4);
  }
}

void DecoderKernelsPlain::McChroma4x4(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                      int32_t srcStride, int32_t dstStride, uint32_t fraction) {
  // The width counts bytes of both components, so 8 bytes are four Cb/Cr pairs.
  ChromaBlock(dst, src, srcStride, dstStride, fraction, 8, 4);
}

void DecoderKernelsPlain::McChroma2x2(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                      int32_t srcStride, uint32_t fraction) {
  ChromaBlock(dst, src, srcStride, 8, fraction, 4, 2);
}

void DecoderKernelsPlain::AddResidual8x8(DecoderKernels*, uint8_t* dst, const int16_t* residual,
                                         const uint8_t* pred, int32_t stride) {
  // Prediction and residual are packed in rows of 8, and only the destination uses the stride. The
  // sum is formed in int, so it cannot wrap before clipping.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clip1(pred[8 * y + x] + residual[8 * y + x]);
}

void DecoderKernelsPlain::PutBlock8x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                      int32_t stride) {
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, src + 8 * y, 8);
}

void DecoderKernelsPlain::PutQuads16x8(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                       int32_t stride) {
  // Undoes the compact quad layout: row 1 of quad 2 is read at 64 + 8 = 72 and written at the
  // start of picture row 5.
  for (int q = 0; q < 4; ++q)
    for (int y = 0; y < 4; ++y)
      std::memcpy(dst + ((q / 2) * 4 + y) * stride + 8 * (q % 2), src + 32 * q + 8 * y, 8);
}

void DecoderKernelsPlain::AverageToPicture8x8(DecoderKernels*, uint8_t* dst, const uint8_t* a,
                                              const uint8_t* b, int32_t stride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Average(a[8 * y + x], b[8 * y + x]);
}

void DecoderKernelsPlain::AverageToPicture8x4(DecoderKernels*, uint8_t* dst, const uint8_t* a,
                                              const uint8_t* b, int32_t stride) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Average(a[8 * y + x], b[8 * y + x]);
}

void DecoderKernelsPlain::AverageInPlace128(DecoderKernels*, uint8_t* dst, const uint8_t* src) {
  // 128 bytes are four compact quads of 32, so the whole 16x8 area is averaged without regard to
  // its layout. Halves round up, as in the other averages.
  for (int i = 0; i < 128; ++i) dst[i] = Average(dst[i], src[i]);
}

void DecoderKernelsPlain::WeightPredLuma8x8(DecoderKernels*, const uint8_t* src, uint8_t* dst,
                                            int32_t stride, const LumaWeight* w) {
  // The rounding term comes precomputed with the weight and has to match the shift: half of 1 <<
  // shift, or 0 when the shift is 0.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      dst[y * stride + x] = Weighted(src[8 * y + x], w->weight, w->offset, w->round, w->shift);
}

void DecoderKernelsPlain::WeightPredChroma4x4(DecoderKernels*, const uint8_t* src, uint8_t* dst,
                                              int32_t stride, const ChromaWeight* w) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // Cb and Cr alternate by byte, so the parity of x picks the component's weight and offset.
      const bool cr = x & 1;
      dst[y * stride + x] = Weighted(src[8 * y + x], cr ? w->weightCr : w->weightCb,
                                     cr ? w->offsetCr : w->offsetCb, w->round, w->shift);
    }
}

void DecoderKernelsPlain::WeightPredChroma8x8(DecoderKernels* self, const uint8_t* src,
                                              uint8_t* dst, int32_t stride,
                                              const ChromaWeight* w) {
  // Each quad goes through the table, so the 4x4 member installed there does the work, and self
  // must have its table set. The source is always compact, whereas the destination may have either
  // layout.
  for (int q = 0; q < 4; ++q)
    self->table->WeightPredChroma4x4(self, src + 32 * q, QuadDestination(dst, stride, q), stride, w);
}

void DecoderKernelsPlain::WeightBiPredLuma8x8(DecoderKernels*, const uint8_t* src0,
                                              const uint8_t* src1, uint8_t* dst, int32_t stride,
                                              const LumaWeight* w0, const LumaWeight* w1,
                                              const ImplicitWeights* implicit) {
  // Implicit weights replace only the two multipliers. Offsets and shift still come from w0 and
  // w1, so both pointers must be valid in either mode.
  const int32_t a = implicit ? implicit->w0 : w0->weight, b = implicit ? implicit->w1 : w1->weight;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      dst[y * stride + x] = BiWeighted(src0[8 * y + x], src1[8 * y + x], a, b, w0->offset,
                                       w1->offset, w0->shift);
}

void DecoderKernelsPlain::WeightBiPredChroma4x4(DecoderKernels*, const uint8_t* src0,
                                                const uint8_t* src1, uint8_t* dst,
                                                int32_t stride, const ChromaWeight* w0,
                                                const ChromaWeight* w1,
                                                const ImplicitWeights* implicit) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool cr = x & 1;
      // An implicit pair applies to both components alike, whereas explicit weights differ between
      // Cb and Cr.
      const int32_t a = implicit ? implicit->w0 : (cr ? w0->weightCr : w0->weightCb);
      const int32_t b = implicit ? implicit->w1 : (cr ? w1->weightCr : w1->weightCb);
      // The shift is read from w0 alone, so both weight sets must be scaled by the same
      // denominator.
      dst[y * stride + x] = BiWeighted(src0[8 * y + x], src1[8 * y + x], a, b,
                                       cr ? w0->offsetCr : w0->offsetCb,
                                       cr ? w1->offsetCr : w1->offsetCb, w0->shift);
    }
}

void DecoderKernelsPlain::WidenLuma16x16(DecoderKernels*, int16_t* dst, const int16_t* src,
                                         int32_t dstStride) {
  // The source holds four 8x8 blocks in the order top left, top right, bottom left, bottom right:
  // x = 10, y = 3 reads 64 + 24 + 2 = 90. The factor 64 fits 16 bits only for values from -512 to
  // 511. The stride counts int16_t elements, not bytes.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      dst[y * dstStride + x] = static_cast<int16_t>(src[64 * (2 * (y / 8) + x / 8) + 8 * (y % 8) + x % 8] * 64);
}

void DecoderKernelsPlain::WidenChroma8x8(DecoderKernels*, int16_t* dst, const int16_t* src,
                                         int32_t dstStride) {
  // The block at 0 goes to the even positions and the one at 64 to the odd ones, with the same
  // scaling and range as for luma.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      dst[y * dstStride + 2 * x] = static_cast<int16_t>(src[8 * y + x] * 64);
      dst[y * dstStride + 2 * x + 1] = static_cast<int16_t>(src[64 + 8 * y + x] * 64);
    }
}

void DecoderKernelsPlain::McLumaQpel16Wide(DecoderKernels*, uint8_t* dst, const uint8_t* src,
                                           int32_t srcStride, int32_t dstStride, int32_t phase,
                                           int32_t rows) {
  // Takes the same phases and source margins as the square blocks, but the height is free: 16
  // columns by rows can touch 21 by rows + 5 samples.
  const Luma l{src, srcStride};
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < 16; ++x) dst[y * dstStride + x] = l.Sample(x, y, phase & 3, phase >> 2);
}

void DecoderKernelsPlain::AverageToPictureH264(DecoderKernels*, uint8_t* dst, int32_t dstStride,
                                               const uint8_t* a, const uint8_t* b,
                                               int32_t srcStride, int32_t width, int32_t rows) {
  // Both inputs share one stride, and width counts bytes, so interleaved chroma passes twice its
  // number of pairs.
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x)
      dst[y * dstStride + x] = Average(a[y * srcStride + x], b[y * srcStride + x]);
}

void DecoderKernelsPlain::WeightPredH264(DecoderKernels*, uint8_t* dst, int32_t dstStride,
                                         const uint8_t* src, int32_t srcStride, int32_t width,
                                         int32_t rows, const H264BlockWeights* w) {
  // Without the test, logWD = 0 would shift by -1, which is undefined. logWD = 5 gives a rounding
  // term of 16.
  const int32_t logWD = w->logWD, round = logWD >= 1 ? 1 << (logWD - 1) : 0;
  // Entry 0 serves even bytes and entry 1 odd ones. Interleaved chroma gets its two components
  // that way, while for luma both entries must be equal.
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x)
      dst[y * dstStride + x] = Weighted(src[y * srcStride + x], w->weight0[x & 1], w->offset[x & 1], round, logWD);
}

void DecoderKernelsPlain::WeightBiPredH264(DecoderKernels*, uint8_t* dst, int32_t dstStride,
                                           const uint8_t* a, const uint8_t* b, int32_t srcStride,
                                           int32_t width, int32_t rows, const H264BlockWeights* w) {
  const int32_t logWD = w->logWD;
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t sum = a[y * srcStride + x] * w->weight0[x & 1] + b[y * srcStride + x] * w->weight1[x & 1];
      // Unlike BiWeighted, this adds a single offset as it stands, so the entry must already hold
      // the combined offset of both predictions.
      dst[y * dstStride + x] = Clip1(((sum + (1 << logWD)) >> (logWD + 1)) + w->offset[x & 1]);
    }
}
