// The integer SSE PictureKernels members: averaged chroma for packed modes 2-4, the
// rounded-middle de-interlacing rule with the blend of slot 12, and the noise pre-filter in
// groups of 8 bytes (chroma spatially only).
#include <cassert>

#include "encoder/kernels/packed_rows_mmx.h"
#include "encoder/kernels/packed_to_planar.h"
#include "encoder/kernels/picture_kernels.h"
#include "encoder/kernels/picture_kernels_levels.h"
#include "encoder/kernels/picture_kernels_rules.h"

const uint8_t* PictureKernelsIsse::InterleaveChroma(const PictureKernels*, int32_t rows,
                                                    int32_t width, int32_t sourcePad,
                                                    int32_t destinationPad, const uint8_t* cb,
                                                    const uint8_t* cr, uint8_t* destination) {
  InterleaveChromaRows(rows, width, sourcePad, destinationPad, cb, cr, destination);
  return cb + rows * ((width & ~7) + sourcePad);
}

void PictureKernelsIsse::DeinterlaceLines(const PictureKernels*, uint8_t* region, int32_t width,
                                          int32_t stride, int32_t rows) {
  DeinterlaceOddLines(ReflectToMiddle, region, width, stride, rows);
}

void PictureKernelsIsse::DeinterlaceLinesCopy(const PictureKernels*, uint8_t* lineBuffer,
                                              uint8_t* block, int32_t pairs) {
  DeinterlacePackedRows(ReflectToMiddle, lineBuffer, block, 16, pairs);
}

void PictureKernelsIsse::DeinterlaceLinesLast(const PictureKernels*, uint8_t* lineBuffer,
                                              uint8_t* strip, int32_t width, int32_t pairs) {
  DeinterlacePackedRows(ReflectToMiddle, lineBuffer, strip, width, pairs);
}

void PictureKernelsIsse::DeinterlaceLinesAlt(const PictureKernels*, uint8_t* region, int32_t width,
                                             int32_t stride, int32_t rows, uint8_t* lineBuffer) {
  DeinterlaceBlendLines(region, width, stride, rows, lineBuffer);
}

void PictureKernelsIsse::NoiseFilter(const PictureKernels*, uint8_t* region, int32_t width,
                                     int32_t rows, int32_t farStep, int32_t lineStep,
                                     int32_t threshold) {
  NoiseFilterRows(region, nullptr, width, rows, farStep, lineStep, threshold & 0xFF, 8, 1,
                  TemporalBlend{false, 0, 0, 0});
}

void PictureKernelsIsse::NoiseFilterChroma(const PictureKernels*, uint8_t* region, int32_t width,
                                           int32_t rows, int32_t farStep, int32_t lineStep,
                                           int32_t threshold) {
  NoiseFilterRows(region, nullptr, width, rows, farStep, lineStep, threshold & 0xFF, 8, 2,
                  TemporalBlend{false, 0, 0, 0});
}

void PictureKernelsIsse::WeightedNoiseFilter(const PictureKernels*, uint8_t* region,
                                             const uint8_t* previous, int32_t width, int32_t rows,
                                             int32_t farStep, int32_t lineStep, int32_t threshold,
                                             int32_t blendStart, int32_t blendWeight,
                                             int32_t blendGain) {
  assert(TemporalBlendCannotWrap(blendStart, blendWeight, blendGain));
  const int t = static_cast<uint32_t>(threshold) > 127u ? 127 : threshold;
  NoiseFilterRows(region, previous, width, rows, farStep, lineStep, t, 8, 1,
                  TemporalBlend{true, blendStart, blendWeight, blendGain});
}

const uint8_t* PictureKernelsIsse::ConvertUyvyMode2(const PictureKernels*, int32_t rows,
                                                    int32_t width, int32_t sourcePad,
                                                    int32_t lumaPad, int32_t chromaPad,
                                                    const uint8_t* source, uint8_t* luma,
                                                    uint8_t* chroma) {
  return SplitUyvyToNv12Averaged(rows, width, sourcePad, lumaPad, chromaPad, source, luma, chroma);
}

#define VYX_PK_ISSE_PAIRS(member, uyvy, mode)                                                 \
  const uint8_t* PictureKernelsIsse::member(                                                  \
      const PictureKernels*, int32_t rows, int32_t width, int32_t sourcePad, int32_t lumaPad, \
      int32_t chromaPad, const uint8_t* source, uint8_t* luma, uint8_t* chroma) {             \
    return SplitRowPairsEight(uyvy, mode, rows, width, sourcePad, lumaPad, chromaPad, source, \
                              luma, chroma);                                                  \
  }

// Modes 3 and 4 lean 3:1 to the upper or lower row by two rounded averages.
VYX_PK_ISSE_PAIRS(ConvertUyvyMode3, true, 3)
VYX_PK_ISSE_PAIRS(ConvertUyvyMode4, true, 4)
VYX_PK_ISSE_PAIRS(ConvertYuy2Mode2, false, 2)
VYX_PK_ISSE_PAIRS(ConvertYuy2Mode3, false, 3)
VYX_PK_ISSE_PAIRS(ConvertYuy2Mode4, false, 4)
#undef VYX_PK_ISSE_PAIRS
