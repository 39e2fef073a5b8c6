// The integer SSE PictureKernels members: averaged chroma for packed modes 2-4, the
// rounded-middle de-interlacing rule with the blend of slot 12, and the noise pre-filter in
// groups of 8 bytes on the 64-bit multimedia registers (chroma spatially only).
#include <cassert>

#include "encoder/kernels/noise_filter_mmx.h"
#include "encoder/kernels/packed_rows_mmx.h"
#include "encoder/kernels/packed_to_planar.h"
#include "encoder/kernels/picture_kernels.h"
#include "encoder/kernels/picture_kernels_levels.h"
#include "encoder/kernels/picture_kernels_rules.h"

// Adapts the integer SSE routines to the function types of the table, dropping the object
// argument, which none of these members uses. De-interlacing and packed conversion pass straight
// to shared row routines with a fixed rule or mode. The noise filters first normalise the
// threshold, then choose by width between a scalar routine and one that works on 8 bytes at a
// time. A region goes through one of the two as a whole and is never split between them.
const uint8_t* PictureKernelsIsse::InterleaveChroma(const PictureKernels*, int32_t rows,
                                                    int32_t width, int32_t sourcePad,
                                                    int32_t destinationPad, const uint8_t* cb,
                                                    const uint8_t* cr, uint8_t* destination) {
  InterleaveChromaRows(rows, width, sourcePad, destinationPad, cb, cr, destination);
  // InterleaveChromaRows advances its own copy of cb, so the end is computed again here: 2 rows of
  // 360 bytes with a pad of 24 return cb + 768.
  return cb + rows * (width + sourcePad);
}

// Shares ReflectToMiddle with the two packed members below, so a change to that rule alters all
// three.
void PictureKernelsIsse::DeinterlaceLines(const PictureKernels*, uint8_t* region, int32_t width,
                                          int32_t stride, int32_t rows) {
  DeinterlaceOddLines(ReflectToMiddle, region, width, stride, rows);
}

// The row width is fixed at 16 bytes, which makes this the same call as DeinterlaceLinesLast with
// width 16.
void PictureKernelsIsse::DeinterlaceLinesCopy(const PictureKernels*, uint8_t* lineBuffer,
                                              uint8_t* block, int32_t pairs) {
  DeinterlacePackedRows(ReflectToMiddle, lineBuffer, block, 16, pairs);
}

void PictureKernelsIsse::DeinterlaceLinesLast(const PictureKernels*, uint8_t* lineBuffer,
                                              uint8_t* strip, int32_t width, int32_t pairs) {
  DeinterlacePackedRows(ReflectToMiddle, lineBuffer, strip, width, pairs);
}

// Passes no rule function, unlike the three members above; the line buffer comes from the caller.
void PictureKernelsIsse::DeinterlaceLinesAlt(const PictureKernels*, uint8_t* region, int32_t width,
                                             int32_t stride, int32_t rows, uint8_t* lineBuffer) {
  DeinterlaceBlendLines(region, width, stride, rows, lineBuffer);
}

namespace {

// The members take any width: one that is not a whole number of groups runs the scalar rule.
template <int Distance>
void SpatialNoiseFilter(uint8_t* region, int32_t width, int32_t rows, int32_t farStep,
                        int32_t lineStep, int t) {
  // Width 8 takes the grouped path and width 12 goes entirely to the scalar one. The first test
  // also catches zero and negative multiples of 8, whose remainder is 0.
  if (width < 8 || width % 8 != 0) {
    // The null previous picture goes with the false blend flag: this path is purely spatial.
    NoiseFilterRows(region, nullptr, width, rows, farStep, lineStep, t, 8, Distance,
                    TemporalBlend{false, 0, 0, 0});
    return;
  }
  noise_mmx::FilterRowsEight<Distance, false>(region, nullptr, width, rows, farStep, lineStep, t,
                                              noise_mmx::BlendConstants{});
}

}  // namespace

// Only the low byte of the threshold counts, so 300 acts as 44 and 256 as 0; WeightedNoiseFilter
// clamps instead.
void PictureKernelsIsse::NoiseFilter(const PictureKernels*, uint8_t* region, int32_t width,
                                     int32_t rows, int32_t farStep, int32_t lineStep,
                                     int32_t threshold) {
  SpatialNoiseFilter<1>(region, width, rows, farStep, lineStep, threshold & 0xFF);
}

// Distance is 2 because Cb and Cr alternate in a chroma row, which puts the next sample of the
// same component two bytes away.
void PictureKernelsIsse::NoiseFilterChroma(const PictureKernels*, uint8_t* region, int32_t width,
                                           int32_t rows, int32_t farStep, int32_t lineStep,
                                           int32_t threshold) {
  SpatialNoiseFilter<2>(region, width, rows, farStep, lineStep, threshold & 0xFF);
}

void PictureKernelsIsse::WeightedNoiseFilter(const PictureKernels*, uint8_t* region,
                                             const uint8_t* previous, int32_t width, int32_t rows,
                                             int32_t farStep, int32_t lineStep, int32_t threshold,
                                             int32_t blendStart, int32_t blendWeight,
                                             int32_t blendGain) {
  // Builds with NDEBUG drop this check, so the caller has to supply parameters that pass it.
  assert(TemporalBlendCannotWrap(blendStart, blendWeight, blendGain));
  // The unsigned comparison handles both ends at once: 200 becomes 127, and -1, seen as
  // 4294967295, becomes 127 too.
  const int t = static_cast<uint32_t>(threshold) > 127u ? 127 : threshold;
  if (width < 8 || width % 8 != 0) {
    NoiseFilterRows(region, previous, width, rows, farStep, lineStep, t, 8, 1,
                    TemporalBlend{true, blendStart, blendWeight, blendGain});
    return;
  }
  // The casts keep the bit patterns, not the signed values: a weight of 200 is stored as 0xC8 and
  // a gain of 40000 as 0x9C40. The ranges asserted above ensure that no bits are lost.
  const noise_mmx::BlendConstants blend{_mm_set1_pi8(static_cast<char>(blendStart)),
                                        _mm_set1_pi8(static_cast<char>(blendWeight)),
                                        _mm_set1_pi16(static_cast<short>(blendGain))};
  noise_mmx::FilterRowsEight<1, true>(region, previous, width, rows, farStep, lineStep, t, blend);
}

// Goes through the function shared with the video-transform filters, which runs the same row-pair
// routine as the macro below with mode 2.
const uint8_t* PictureKernelsIsse::ConvertUyvyMode2(const PictureKernels*, int32_t rows,
                                                    int32_t width, int32_t sourcePad,
                                                    int32_t lumaPad, int32_t chromaPad,
                                                    const uint8_t* source, uint8_t* luma,
                                                    uint8_t* chroma) {
  return SplitUyvyToNv12Averaged(rows, width, sourcePad, lumaPad, chromaPad, source, luma, chroma);
}

// Rounding up twice can exceed the exact 3:1 mean. For 100 above 50 the first average is 75; mode
// 3 then gives 88 (exact 87.5) and mode 4 gives 63 (exact 62.5). With 5 rows, two pairs are
// converted and the returned pointer stands 4 rows past the source.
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
