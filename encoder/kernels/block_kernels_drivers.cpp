// Macroblock prediction drivers: split each vector into a full-sample offset (arithmetic shift,
// so negative vectors round down) and a phase, then make one table or slot call per plane.
#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// Chroma is stored as interleaved pairs, so a row of 8 pairs fills 16 bytes just as a luma row
// does, and one packed stride serves both output planes.
constexpr int32_t kLumaRows = 16, kChromaRows = 8, kPredictionStride = 16;

// m / 2 truncated towards zero: the MPEG-1/2 (and VC-1 bilinear) chroma vector.
constexpr int32_t HalveTowardsZero(int32_t m) { return m / 2; }
// Every fractional luma position becomes a half chroma sample (MPEG-4).
constexpr int32_t Mpeg4ChromaComponent(int32_t m) { return (m >> 1) | (m & 1); }
// SMPTE 421M: quarter-sample luma to quarter-sample chroma.
constexpr int32_t Vc1ChromaComponent(int32_t m) { return (m & 3) == 3 ? (m + 1) >> 1 : m >> 1; }

// x and y are the macroblock position in luma samples, and dx and dy may be negative. The row
// product is widened before multiplying so that it cannot overflow 32 bits. Nothing is clamped
// here, so the caller must keep the addressed block, and the neighbours a fractional phase reads,
// inside readable memory.
const uint8_t* LumaSource(const PlaneSet& ref, int32_t stride, int32_t x, int32_t y, int32_t dx,
                          int32_t dy) {
  return ref.luma + static_cast<intptr_t>(y + dy) * stride + x + dx;
}
// Takes the same luma position as LumaSource and halves it. A chroma sample is two bytes wide,
// hence the factor 2: x = 16 with dx = -3 gives byte 2 * (8 - 3) = 10. Rows use the luma stride
// unchanged.
const uint8_t* ChromaSource(const PlaneSet& ref, int32_t stride, int32_t x, int32_t y,
                            int32_t dx, int32_t dy) {
  return ref.chroma + static_cast<intptr_t>((y >> 1) + dy) * stride + 2 * ((x >> 1) + dx);
}

// Luma and chroma vectors are both in half samples of their own plane. The table index is 4 * r +
// 2 * horizontal + vertical phase, so r must be 0 or 1. With mvx = -3, mvy = 2 and r = 1, the
// offset is (-2, 1), the phase is (1, 0) and the entry is 6, which is -1.5 samples across.
void HalfPelOneDirection(const BlockKernels& k, const PlaneSet& ref, const PlaneSet& dst,
                         int32_t stride, int32_t x, int32_t y, int32_t mvx, int32_t mvy,
                         int32_t cx, int32_t cy, int32_t r) {
  k.halfPelRow->entry[4 * r + 2 * (mvx & 1) + (mvy & 1)](
      LumaSource(ref, stride, x, y, mvx >> 1, mvy >> 1), dst.luma, stride, kPredictionStride,
      kLumaRows);
  // Chroma needs its own table because the horizontal neighbour of the same component lies two
  // bytes away, not one.
  k.halfPelRowUv->entry[4 * r + 2 * (cx & 1) + (cy & 1)](
      ChromaSource(ref, stride, x, y, cx >> 1, cy >> 1), dst.chroma, stride, kPredictionStride,
      kChromaRows);
}

// Both references go to one kernel call that writes the combined prediction, so no intermediate
// buffer is needed. The rounding control plays no part here. `chroma` converts each luma component
// separately and is the only thing that differs between the callers.
void HalfPelTwoDirections(const BlockKernels& k, const PlaneSet& refA, const PlaneSet& refB,
                          const PlaneSet& dst, int32_t stride, int32_t x, int32_t y,
                          int32_t mvxA, int32_t mvyA, int32_t mvxB, int32_t mvyB,
                          int32_t (*chroma)(int32_t)) {
  // Each phase is 0 to 3 and the pair selects one of 16 entries: A at (1, 0) gives 2, B at (1, 1)
  // gives 3, so the entry is 4 * 2 + 3 = 11.
  const int32_t pA = 2 * (mvxA & 1) + (mvyA & 1), pB = 2 * (mvxB & 1) + (mvyB & 1);
  k.halfPelBi->entry[4 * pA + pB](LumaSource(refA, stride, x, y, mvxA >> 1, mvyA >> 1),
                                  LumaSource(refB, stride, x, y, mvxB >> 1, mvyB >> 1),
                                  dst.luma, stride, kPredictionStride, kLumaRows, 1);
  // The phases must be taken again from the converted vectors: a luma component of 2 is a
  // full-sample move, but halves to 1, which is a half-sample chroma phase.
  const int32_t cxA = chroma(mvxA), cyA = chroma(mvyA), cxB = chroma(mvxB), cyB = chroma(mvyB);
  const int32_t cA = 2 * (cxA & 1) + (cyA & 1), cB = 2 * (cxB & 1) + (cyB & 1);
  k.halfPelBi->entry[4 * cA + cB](ChromaSource(refA, stride, x, y, cxA >> 1, cyA >> 1),
                                  ChromaSource(refB, stride, x, y, cxB >> 1, cyB >> 1),
                                  dst.chroma, stride, kPredictionStride, kChromaRows, 2);
}

int32_t HalveComponent(int32_t m) { return HalveTowardsZero(m); }
int32_t Mpeg4Component(int32_t m) { return Mpeg4ChromaComponent(m); }

}  // namespace

// Passes 0 for r, so the result does not depend on roundingControl. A component of -3 halves to -1
// for chroma: offset -1 plus a half phase, or -0.5 sample.
void BlockKernels::PredictMacroblock(const PlaneSet& ref, const PlaneSet& dst, int32_t stride,
                                     int32_t x, int32_t y, int32_t mvx, int32_t mvy) {
  HalfPelOneDirection(*this, ref, dst, stride, x, y, mvx, mvy, HalveTowardsZero(mvx),
                      HalveTowardsZero(mvy), 0);
}

void BlockKernels::PredictMacroblockBi(const PlaneSet& refA, const PlaneSet& refB,
                                       const PlaneSet& dst, int32_t stride, int32_t x,
                                       int32_t y, int32_t mvxA, int32_t mvyA, int32_t mvxB,
                                       int32_t mvyB) {
  HalfPelTwoDirections(*this, refA, refB, dst, stride, x, y, mvxA, mvyA, mvxB, mvyB,
                       HalveComponent);
}

// roundingControl selects the upper or lower four table entries and so must be 0 or 1. Components
// 1, 2 and 3 all become chroma 1, a half sample, while 4 becomes 2, a full one.
void BlockKernels::PredictMacroblockRounded(const PlaneSet& ref, const PlaneSet& dst,
                                            int32_t stride, int32_t x, int32_t y, int32_t mvx,
                                            int32_t mvy) {
  HalfPelOneDirection(*this, ref, dst, stride, x, y, mvx, mvy, Mpeg4ChromaComponent(mvx),
                      Mpeg4ChromaComponent(mvy), roundingControl);
}

void BlockKernels::PredictMacroblockBiMpeg4(const PlaneSet& refA, const PlaneSet& refB,
                                            const PlaneSet& dst, int32_t stride, int32_t x,
                                            int32_t y, int32_t mvxA, int32_t mvyA, int32_t mvxB,
                                            int32_t mvyB) {
  HalfPelTwoDirections(*this, refA, refB, dst, stride, x, y, mvxA, mvyA, mvxB, mvyB,
                       Mpeg4Component);
}

// The caller supplies the chroma vector already converted to half chroma samples; it is used as
// is.
void BlockKernels::PredictMacroblockRoundedSplit(const PlaneSet& ref, const PlaneSet& dst,
                                                 int32_t stride, int32_t x, int32_t y,
                                                 int32_t mvx, int32_t mvy, int32_t cmvx,
                                                 int32_t cmvy) {
  HalfPelOneDirection(*this, ref, dst, stride, x, y, mvx, mvy, cmvx, cmvy, roundingControl);
}

void BlockKernels::PredictMacroblockBiHalfPel(const PlaneSet& refA, const PlaneSet& refB,
                                              const PlaneSet& dst, int32_t stride, int32_t x,
                                              int32_t y, int32_t mvxA, int32_t mvyA,
                                              int32_t mvxB, int32_t mvyB) {
  HalfPelTwoDirections(*this, refA, refB, dst, stride, x, y, mvxA, mvyA, mvxB, mvyB,
                       HalveComponent);
}

// The luma vector is in quarter samples. The unit of cmvx and cmvy depends on chromaInHalfSamples:
// half chroma samples when it is nonzero, quarter samples otherwise.
void BlockKernels::PredictMacroblockQpel(const PlaneSet& ref, const PlaneSet& dst,
                                         int32_t stride, int32_t x, int32_t y, int32_t mvx,
                                         int32_t mvy, int32_t cmvx, int32_t cmvy,
                                         int32_t chromaInHalfSamples) {
  const int32_t r = roundingControl;
  const uint8_t* luma = LumaSource(ref, stride, x, y, mvx >> 2, mvy >> 2);
  const int32_t h = mvx & 3, v = mvy & 3;
  // Phases 0 and 2 are full and half positions, which have their own table; the shift turns 2 into
  // index bit 1. The branches below therefore see at least one odd phase.
  if ((h & 1) == 0 && (v & 1) == 0) {
    bicubicRow->entry[4 * r + 2 * (h >> 1) + (v >> 1)](luma, dst.luma, stride,
                                                       kPredictionStride, kLumaRows);
  } else if (h == 0) {
    // With h zero, v can only be 1 or 3 here.
    table->Vc1BicubicVertical(this, luma, dst.luma, stride, kPredictionStride, kLumaRows, v, r);
  } else if (v == 0) {
    table->Vc1BicubicHorizontal(this, luma, dst.luma, stride, kPredictionStride, kLumaRows, h,
                                r);
  } else {
    // Both phases are nonzero, but one of them may still be the half position, as in h = 2, v = 1.
    table->Vc1BicubicHV(this, luma, dst.luma, stride, kPredictionStride, kLumaRows, h, v, r);
  }
  if (chromaInHalfSamples != 0) {
    halfPelRowUv->entry[4 * r + 2 * (cmvx & 1) + (cmvy & 1)](
        ChromaSource(ref, stride, x, y, cmvx >> 1, cmvy >> 1), dst.chroma, stride,
        kPredictionStride, kChromaRows);
    return;
  }
  const uint8_t* chroma = ChromaSource(ref, stride, x, y, cmvx >> 2, cmvy >> 2);
  const int32_t fx = cmvx & 3, fy = cmvy & 3;
  // Even quarter phases are full or half positions and reuse the half-sample table.
  if ((fx & 1) == 0 && (fy & 1) == 0) {
    halfPelRowUv->entry[4 * r + 2 * (fx >> 1) + (fy >> 1)](chroma, dst.chroma, stride,
                                                           kPredictionStride, kChromaRows);
  } else {
    // The weights are indexed with the vertical phase first, the reverse of the prediction tables:
    // fx = 1, fy = 2 selects set 9.
    table->BilinearPacked(this, kVc1ChromaWeights[4 * fy + fx], chroma, dst.chroma, stride,
                          kPredictionStride, kChromaRows, r);
  }
}

// Unlike the half-sample path, this predicts each direction separately, the first into dst and the
// second into scratch, then averages them into dst. The call overwrites scratch, which needs 640
// bytes for this: chroma starts at 512 and takes 128. dst must not overlap it.
void BlockKernels::PredictMacroblockBiQpel(const PlaneSet& refA, const PlaneSet& refB,
                                           const PlaneSet& dst, int32_t stride, int32_t x,
                                           int32_t y, int32_t mvxA, int32_t mvyA, int32_t mvxB,
                                           int32_t mvyB, int32_t fastChroma) {
  // A luma component of 7 gives 4 quarter chroma samples, and 5 gives 2. With fastChroma the
  // result is halved again, 4 becoming 2 half samples, which matches the unit that the same flag
  // selects in PredictMacroblockQpel.
  auto chroma = [fastChroma](int32_t m) {
    const int32_t q = Vc1ChromaComponent(m);
    return fastChroma != 0 ? HalveTowardsZero(q) : q;
  };
  PredictMacroblockQpel(refA, dst, stride, x, y, mvxA, mvyA, chroma(mvxA), chroma(mvyA),
                        fastChroma);
  const PlaneSet second = {scratch, scratch + 512};
  PredictMacroblockQpel(refB, second, stride, x, y, mvxB, mvyB, chroma(mvxB), chroma(mvyB),
                        fastChroma);
  // The plain two-reference entry 0 averages in place over its first source.
  EncHalfPelBi00(dst.luma, second.luma, dst.luma, kPredictionStride, kPredictionStride,
                         kLumaRows, 0);
  // Both inputs are packed predictions by now, so the source stride is 16 and not the stride of
  // the reference plane.
  EncHalfPelBi00(dst.chroma, second.chroma, dst.chroma, kPredictionStride,
                         kPredictionStride, kChromaRows, 0);
}
