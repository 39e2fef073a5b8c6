// The motion-compensation drivers: clamp each vector to the bounds, derive the chroma vector,
// and call the installed half-sample members.
#include "decoder/kernels/decoder_kernels.h"

namespace {

// Luma address of a half-sample vector's full-sample position.
const uint8_t* LumaSource(const uint8_t* plane, int32_t stride, int32_t bottom, int32_t x,
                          int32_t y, int32_t mvx, int32_t mvy) {
  // The right shift floors, so the half-sample remainder is always a forward half step: mvx = -3
  // gives column offset -2 plus a half, which is -1.5. When bottom is set, half a stride is added,
  // which reaches the second field only if stride spans two frame lines.
  return plane + (y + (mvy >> 1)) * stride + x + (mvx >> 1) + (bottom ? stride / 2 : 0);
}
// Chroma address for a chroma vector in chroma half samples, x and y the luma position.
const uint8_t* ChromaSource(const uint8_t* plane, int32_t stride, int32_t bottom, int32_t x,
                            int32_t y, int32_t cmvx, int32_t cmvy) {
  // Chroma is addressed as interleaved pairs, two bytes per position, so horizontal offsets are
  // halved and then doubled to land on the first byte of a pair. With x = 16 and cmvx = 5 the byte
  // column is 16 + 4 = 20, and the odd half is left to the phase.
  return plane + ((y >> 1) + (cmvy >> 1)) * stride + 2 * (x >> 1) + 2 * (cmvx >> 1) +
         (bottom ? stride / 2 : 0);
}
// Takes no x or y, so the planes in dst must already point at the block being written; only the
// field offset is added here.
uint8_t* Destination(uint8_t* plane, int32_t stride, int32_t bottom) {
  return plane + (bottom ? stride / 2 : 0);
}

// ISO/IEC 13818-2 7.6.3.7: mv / 2 rounded toward zero.
int32_t Mpeg2Chroma(int32_t mv) { return mv / 2; }
// ISO/IEC 14496-2 7.6.2.2 for one vector: a luma half-sample vector that is not a multiple of
// 4 gives a chroma half-sample position.
int32_t Mpeg4Chroma(int32_t mv) { return (mv >> 1) | (mv & 1); }

// One chroma half sample spans one luma sample, so the vector is added to the luma position and
// compared with the luma bounds without scaling. With x = 16, maxX = 20 and cmvx = 7, the sum 23
// is too large and cmvx becomes 4.
void ClampChroma(const DecoderKernels& k, int32_t x, int32_t y, int32_t* cmvx, int32_t* cmvy) {
  if (x + *cmvx > k.maxX) *cmvx = k.maxX - x;
  if (x + *cmvx < k.minX) *cmvx = k.minX - x;
  if (y + *cmvy > k.maxY) *cmvy = k.maxY - y;
  if (y + *cmvy < k.minY) *cmvy = k.minY - y;
}

// Sums position and vector before halving. For even x and y this matches ChromaSource: x = 16 and
// cmvx = 5 give 21 with the low bit cleared, again byte 20.
const uint8_t* ChromaOnlySource(const uint8_t* plane, int32_t stride, int32_t bottom, int32_t x,
                                int32_t y, int32_t cmvx, int32_t cmvy) {
  return plane + ((y + cmvy) >> 1) * stride + ((x + cmvx) & ~1) + (bottom ? stride / 2 : 0);
}

// The portable put-or-average member: rounding-up half-sample prediction at any phase.
void PredictPortable(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride,
                     int32_t rows, int32_t step, int32_t phase, int32_t average) {
  for (int32_t r = 0; r < rows; ++r, src += srcStride, dst += dstStride) {
    // Sixteen bytes per row serve both planes: 16 luma samples with step 1, or 8 chroma pairs with
    // step 2.
    for (int32_t x = 0; x < 16; ++x) {
      const uint8_t* s = src + x;
      int32_t p;
      // Phase 1 interpolates vertically, 2 horizontally and 3 both ways. The vertical cases read
      // one row below the block and the horizontal ones step bytes past its right edge, so those
      // source bytes must be readable.
      switch (phase) {
        case 0: p = s[0]; break;
        case 1: p = (s[0] + s[srcStride] + 1) >> 1; break;
        case 2: p = (s[0] + s[step] + 1) >> 1; break;
        default: p = (s[0] + s[step] + s[srcStride] + s[srcStride + step] + 2) >> 2; break;
      }
      // Averaging works on the already rounded prediction, so rounding happens twice: dst 10 and p
      // 13 give 12. The destination must then already hold the first prediction.
      dst[x] = static_cast<uint8_t>(average ? (dst[x] + p + 1) >> 1 : p);
    }
  }
}

}  // namespace

// Positions are doubled to compare in half samples. With x = 16, maxX = 20 and mvx = 11, 43
// exceeds 40 and mvx becomes 8. A clamped component is always even, so it drops to a full-sample
// position and needs no neighbour beyond the bound. The upper limit is applied first, so the lower
// one wins if the two conflict.
void DecoderKernels::ClampLumaVector(int32_t x, int32_t y, int32_t* mvx, int32_t* mvy) const {
  if (2 * x + *mvx > 2 * maxX) *mvx = 2 * (maxX - x);
  if (2 * x + *mvx < 2 * minX) *mvx = 2 * (minX - x);
  if (2 * y + *mvy > 2 * maxY) *mvy = 2 * (maxY - y);
  if (2 * y + *mvy < 2 * minY) *mvy = 2 * (minY - y);
}

namespace {

// The chroma rule is a template argument, so both standards share this path. For mv = 5,
// Mpeg2Chroma gives 2, a full-sample position, while Mpeg4Chroma gives 3, a half-sample one.
template <int32_t (*Chroma)(int32_t)>
void OneRef(DecoderKernels& k, const PlaneSet& dst, const PlaneSet& ref, int32_t refBottom,
            int32_t dstBottom, int32_t refStride, int32_t dstStride, int32_t rows, int32_t x,
            int32_t y, int32_t mvx, int32_t mvy) {
  // Clamping must come first: phase, address and chroma vector are all derived from the clamped
  // values. The vector is a by-value copy, so the caller's stays unchanged.
  k.ClampLumaVector(x, y, &mvx, &mvy);
  k.halfPelRow[HalfPelPhase(mvx, mvy)](LumaSource(ref.luma, refStride, refBottom, x, y, mvx, mvy),
                                       Destination(dst.luma, dstStride, dstBottom), refStride,
                                       dstStride, rows);
  const int32_t cmvx = Chroma(mvx), cmvy = Chroma(mvy);
  // Chroma has half the luma rows, so 16 luma rows give 8 here, but it uses the same strides as
  // luma.
  k.halfPelRowUv[HalfPelPhase(cmvx, cmvy)](
      ChromaSource(ref.chroma, refStride, refBottom, x, y, cmvx, cmvy),
      Destination(dst.chroma, dstStride, dstBottom), refStride, dstStride, rows / 2);
}

// Both references share one stride and one position, while each has its own vector and field
// selection.
template <int32_t (*Chroma)(int32_t)>
void TwoRef(DecoderKernels& k, const PlaneSet& dst, const PlaneSet& refA, const PlaneSet& refB,
            int32_t bottomA, int32_t bottomB, int32_t dstBottom, int32_t refStride,
            int32_t dstStride, int32_t rows, int32_t x, int32_t y, int32_t mvAx, int32_t mvAy,
            int32_t mvBx, int32_t mvBy) {
  k.ClampLumaVector(x, y, &mvAx, &mvAy);
  k.ClampLumaVector(x, y, &mvBx, &mvBy);
  // The table is indexed by the phase pair with reference A as the high part: phases 1 and 2
  // select entry 6, and swapped they select entry 9. The source arguments must keep the same
  // order.
  k.halfPelBi->entry[4 * HalfPelPhase(mvAx, mvAy) + HalfPelPhase(mvBx, mvBy)](
      LumaSource(refA.luma, refStride, bottomA, x, y, mvAx, mvAy),
      LumaSource(refB.luma, refStride, bottomB, x, y, mvBx, mvBy),
      Destination(dst.luma, dstStride, dstBottom), refStride, dstStride, rows);
  const int32_t cAx = Chroma(mvAx), cAy = Chroma(mvAy), cBx = Chroma(mvBx), cBy = Chroma(mvBy);
  k.halfPelBiUv->entry[4 * HalfPelPhase(cAx, cAy) + HalfPelPhase(cBx, cBy)](
      ChromaSource(refA.chroma, refStride, bottomA, x, y, cAx, cAy),
      ChromaSource(refB.chroma, refStride, bottomB, x, y, cBx, cBy),
      Destination(dst.chroma, dstStride, dstBottom), refStride, dstStride, rows / 2);
}

}  // namespace

// The installed row members must be set and the bounds filled in before this call. Chroma vectors
// are truncated toward zero, so -3 becomes -1.
void DecoderKernels::McOneRef(const PlaneSet& dst, const PlaneSet& ref, int32_t refBottom,
                              int32_t dstBottom, int32_t refStride, int32_t dstStride,
                              int32_t rows, int32_t x, int32_t y, int32_t mvx, int32_t mvy) {
  OneRef<Mpeg2Chroma>(*this, dst, ref, refBottom, dstBottom, refStride, dstStride, rows, x, y,
                      mvx, mvy);
}

// Both predictions are combined in a single table call, so dst need not hold an earlier
// prediction.
void DecoderKernels::McTwoRef(const PlaneSet& dst, const PlaneSet& refA, const PlaneSet& refB,
                              int32_t bottomA, int32_t bottomB, int32_t dstBottom,
                              int32_t refStride, int32_t dstStride, int32_t rows, int32_t x,
                              int32_t y, int32_t mvAx, int32_t mvAy, int32_t mvBx,
                              int32_t mvBy) {
  TwoRef<Mpeg2Chroma>(*this, dst, refA, refB, bottomA, bottomB, dstBottom, refStride, dstStride,
                      rows, x, y, mvAx, mvAy, mvBx, mvBy);
}

// Differs from McOneRef only in the chroma rule, which keeps a half-sample position whenever the
// luma vector has any fraction at chroma resolution.
void DecoderKernels::McOneRefMpeg4(const PlaneSet& dst, const PlaneSet& ref, int32_t refBottom,
                                   int32_t dstBottom, int32_t refStride, int32_t dstStride,
                                   int32_t rows, int32_t x, int32_t y, int32_t mvx,
                                   int32_t mvy) {
  OneRef<Mpeg4Chroma>(*this, dst, ref, refBottom, dstBottom, refStride, dstStride, rows, x, y,
                      mvx, mvy);
}

// The chroma rule is applied to each reference's vector separately, after that vector is clamped.
void DecoderKernels::McTwoRefMpeg4(const PlaneSet& dst, const PlaneSet& refA,
                                   const PlaneSet& refB, int32_t bottomA, int32_t bottomB,
                                   int32_t dstBottom, int32_t refStride, int32_t dstStride,
                                   int32_t rows, int32_t x, int32_t y, int32_t mvAx,
                                   int32_t mvAy, int32_t mvBx, int32_t mvBy) {
  TwoRef<Mpeg4Chroma>(*this, dst, refA, refB, bottomA, bottomB, dstBottom, refStride, dstStride,
                      rows, x, y, mvAx, mvAy, mvBx, mvBy);
}

// Follows the same steps as McOneRef but calls PredictPortable instead of the installed tables.
// For bidirectional prediction, call it first with average 0 and then with average nonzero on the
// same dst.
void DecoderKernels::PredictMacroblockHalfPel(const PlaneSet& dst, const PlaneSet& ref,
                                              int32_t refBottom, int32_t dstBottom,
                                              int32_t refStride, int32_t dstStride,
                                              int32_t rows, int32_t x, int32_t y, int32_t mvx,
                                              int32_t mvy, int32_t average) {
  ClampLumaVector(x, y, &mvx, &mvy);
  PredictPortable(LumaSource(ref.luma, refStride, refBottom, x, y, mvx, mvy),
                  Destination(dst.luma, dstStride, dstBottom), refStride, dstStride, rows, 1,
                  HalfPelPhase(mvx, mvy), average);
  const int32_t cmvx = Mpeg2Chroma(mvx), cmvy = Mpeg2Chroma(mvy);
  // A step of 2 makes horizontal interpolation use the next sample of the same chroma component,
  // not its interleaved partner.
  PredictPortable(ChromaSource(ref.chroma, refStride, refBottom, x, y, cmvx, cmvy),
                  Destination(dst.chroma, dstStride, dstBottom), refStride, dstStride, rows / 2,
                  2, HalfPelPhase(cmvx, cmvy), average);
}

// The chroma vector arrives already derived, and rows counts chroma rows, so neither is halved
// here. x and y are still luma positions.
void DecoderKernels::McChromaOneRef(uint8_t* dst, const uint8_t* ref, int32_t refBottom,
                                    int32_t dstBottom, int32_t refStride, int32_t dstStride,
                                    int32_t rows, int32_t x, int32_t y, int32_t cmvx,
                                    int32_t cmvy) {
  ClampChroma(*this, x, y, &cmvx, &cmvy);
  halfPelRowUv[HalfPelPhase(cmvx, cmvy)](
      ChromaOnlySource(ref, refStride, refBottom, x, y, cmvx, cmvy),
      Destination(dst, dstStride, dstBottom), refStride, dstStride, rows);
}

void DecoderKernels::McChromaTwoRef(uint8_t* dst, const uint8_t* refA, const uint8_t* refB,
                                    int32_t bottomA, int32_t bottomB, int32_t dstBottom,
                                    int32_t refStride, int32_t dstStride, int32_t rows,
                                    int32_t x, int32_t y, int32_t cmvAx, int32_t cmvAy,
                                    int32_t cmvBx, int32_t cmvBy) {
  // Each vector is clamped on its own before its phase is taken, since the clamp can change the
  // low bit that selects the table entry.
  ClampChroma(*this, x, y, &cmvAx, &cmvAy);
  ClampChroma(*this, x, y, &cmvBx, &cmvBy);
  halfPelBiUv->entry[4 * HalfPelPhase(cmvAx, cmvAy) + HalfPelPhase(cmvBx, cmvBy)](
      ChromaOnlySource(refA, refStride, bottomA, x, y, cmvAx, cmvAy),
      ChromaOnlySource(refB, refStride, bottomB, x, y, cmvBx, cmvBy),
      Destination(dst, dstStride, dstBottom), refStride, dstStride, rows);
}

// Handles a single plane with no field offset, and dst must point at the block itself. Chroma is
// not predicted here, so the caller has to do it separately.
void DecoderKernels::McOneRef8x8(uint8_t* dst, const uint8_t* ref, int32_t refStride,
                                 int32_t dstStride, int32_t x, int32_t y, int32_t mvx,
                                 int32_t mvy) {
  ClampLumaVector(x, y, &mvx, &mvy);
  halfPelRow8x8[HalfPelPhase(mvx, mvy)](LumaSource(ref, refStride, 0, x, y, mvx, mvy), dst,
                                        refStride, dstStride);
}

// Uses the same A-high phase index as TwoRef, but in the 8x8 table, whose members take no row
// count.
void DecoderKernels::McTwoRef8x8(uint8_t* dst, const uint8_t* refA, const uint8_t* refB,
                                 int32_t refStride, int32_t dstStride, int32_t x, int32_t y,
                                 int32_t mvAx, int32_t mvAy, int32_t mvBx, int32_t mvBy) {
  ClampLumaVector(x, y, &mvAx, &mvAy);
  ClampLumaVector(x, y, &mvBx, &mvBy);
  halfPelBi8x8->entry[4 * HalfPelPhase(mvAx, mvAy) + HalfPelPhase(mvBx, mvBy)](
      LumaSource(refA, refStride, 0, x, y, mvAx, mvAy),
      LumaSource(refB, refStride, 0, x, y, mvBx, mvBy), dst, refStride, dstStride);
}
