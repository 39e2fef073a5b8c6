// PictureKernels: picture input conversion, row copies and chroma interleave, margin fills,
// 2:1 size reductions, overlay blending, macroblock measures, de-interlacing and the noise
// pre-filter, one table of operations per level (plain, integer SSE, SSE2). The object holds
// nothing but its table.
//
// Pads are the bytes skipped after each row (pitch minus the bytes of the row). Packed 4:2:2
// rows are 2*width bytes: UYVY Cb, Y0, Cr, Y1; YUY2 Y0, Cb, Y1, Cr. Chroma rows interleave Cb and
// Cr (Cb first). At the SSE2 level destination rows (and the source rows of the size
// reductions, measures and filters) must be 16-byte aligned.
#pragma once
#include <cstdint>

#include "encoder/kernels/kernel_object.h"

struct PictureKernels;

// The packed-input converters of one chroma mode (slots 25-34).
using ConvertLumaOnlyFn = const uint8_t* (*)(const PictureKernels* self, int32_t rows,
                                             int32_t width, int32_t sourcePad, int32_t lumaPad,
                                             const uint8_t* source, uint8_t* luma);
using ConvertWithChromaFn = const uint8_t* (*)(const PictureKernels* self, int32_t rows,
                                               int32_t width, int32_t sourcePad, int32_t lumaPad,
                                               int32_t chromaPad, const uint8_t* source,
                                               uint8_t* luma, uint8_t* chroma);
// Slots 19-23: width counts output bytes; source rows are contiguous.
using HalveFn = void (*)(const PictureKernels* self, uint8_t* destination, const uint8_t* source,
                         int32_t width, int32_t rows, int32_t destinationPad);

struct PictureKernelsTable {
  // 0, 1: a packed picture in chroma mode 0-4 (any other mode: luma only) into planes.luma and
  // planes.chroma, both rows destinationPitch apart (mode 1: chroma rows half of it).
  const uint8_t* (*ConvertUyvy)(const PictureKernels* self, int32_t rows, int32_t width,
                                int32_t sourcePad, int32_t destinationPitch, const uint8_t* source,
                                const PlaneSet* planes, int32_t mode);
  const uint8_t* (*ConvertYuy2)(const PictureKernels* self, int32_t rows, int32_t width,
                                int32_t sourcePad, int32_t destinationPitch, const uint8_t* source,
                                const PlaneSet* planes, int32_t mode);
  // 2: width bytes of each row; returns the source after the last row and its pad.
  const uint8_t* (*CopyRows)(const PictureKernels* self, int32_t rows, int32_t width,
                             int32_t sourcePad, int32_t destinationPad, const uint8_t* source,
                             uint8_t* destination);
  // 3: cb[0], cr[0], cb[1], ... for width samples of each plane; returns cb after the last row.
  const uint8_t* (*InterleaveChroma)(const PictureKernels* self, int32_t rows, int32_t width,
                                     int32_t sourcePad, int32_t destinationPad, const uint8_t* cb,
                                     const uint8_t* cr, uint8_t* destination);
  // 4-6: measures of a 16x16 luma macroblock; readAhead is only hinted into the cache.
  uint32_t (*BlockMeasures16x16)(const PictureKernels* self, const uint8_t* first,
                                 const uint8_t* second, int32_t stride, uint32_t* minimum,
                                 const uint8_t* readAhead);
  uint32_t (*Activity16x16)(const PictureKernels* self, const uint8_t* area, int32_t stride,
                            uint32_t* minimum, const uint8_t* readAhead);
  int32_t (*SumMeasure16x16)(const PictureKernels* self, const uint8_t* area, int32_t stride);
  // 7, 8: de-interlacing in place (7: lines 1, 3, ... of a plane region; 8: rows 0, 2, ... of a
  // packed block of 16-byte rows, with the line above in lineBuffer).
  void (*DeinterlaceLines)(const PictureKernels* self, uint8_t* region, int32_t width,
                           int32_t stride, int32_t rows);
  void (*DeinterlaceLinesCopy)(const PictureKernels* self, uint8_t* lineBuffer, uint8_t* block,
                               int32_t pairs);
  // 9, 10: an edge line snapped to its only neighbour where they differ by 8 or more.
  void (*SnapRow)(const PictureKernels* self, const uint8_t* source, uint8_t* destination,
                  int32_t width);
  void (*SnapBlockRows)(const PictureKernels* self, uint8_t* destination, const uint8_t* block);
  // 11, 12: de-interlacing of a packed strip (as slot 8) and of every line with a blend.
  void (*DeinterlaceLinesLast)(const PictureKernels* self, uint8_t* lineBuffer, uint8_t* strip,
                               int32_t width, int32_t pairs);
  void (*DeinterlaceLinesAlt)(const PictureKernels* self, uint8_t* region, int32_t width,
                              int32_t stride, int32_t rows, uint8_t* lineBuffer);
  // 13: width bytes of each row filled with the 32-bit value's bytes in memory order.
  void (*FillRows32)(const PictureKernels* self, uint8_t* destination, int32_t width, int32_t rows,
                     int32_t pitch, uint32_t value);
  // 14-17: the noise pre-filter in place; farStep and lineStep give the two pairs of vertical
  // neighbours, lineStep also the next row. 16, 17 blend towards the previous picture.
  void (*NoiseFilter)(const PictureKernels* self, uint8_t* region, int32_t width, int32_t rows,
                      int32_t farStep, int32_t lineStep, int32_t threshold);
  void (*NoiseFilterChroma)(const PictureKernels* self, uint8_t* region, int32_t width,
                            int32_t rows, int32_t farStep, int32_t lineStep, int32_t threshold);
  void (*WeightedNoiseFilter)(const PictureKernels* self, uint8_t* region, const uint8_t* previous,
                              int32_t width, int32_t rows, int32_t farStep, int32_t lineStep,
                              int32_t threshold, int32_t blendStart, int32_t blendWeight,
                              int32_t blendGain);
  void (*WeightedNoiseFilterChroma)(const PictureKernels* self, uint8_t* region,
                                    const uint8_t* previous, int32_t width, int32_t rows,
                                    int32_t farStep, int32_t lineStep, int32_t threshold,
                                    int32_t blendStart, int32_t blendWeight, int32_t blendGain);
  // 18: the noise level (0-255) of a strip of units 16 columns by 8 rows.
  int32_t (*EstimateNoiseLevel)(const PictureKernels* self, const uint8_t* region, int32_t units,
                                int32_t stride);
  // 19-23: HalveWidthLuma, HalveWidthChroma, HalveSizeLuma, HalveSizeChroma, AverageLines.
  HalveFn HalveWidthLuma;
  HalveFn HalveWidthChroma;
  HalveFn HalveSizeLuma;
  HalveFn HalveSizeChroma;
  HalveFn AverageLines;
  // 24: destination = ((256 - a) * destination + a * overlay) >> 8, a = alpha * (level + 1) >> 8.
  void (*AlphaBlendOverlay)(const PictureKernels* self, uint8_t* destination,
                            const uint8_t* overlay, const uint8_t* alpha, int32_t level,
                            int32_t width, int32_t rows, int32_t overlayPitch,
                            int32_t destinationPitch);
  // 25-29 UYVY and 30-34 YUY2 in chroma modes 0-4.
  ConvertLumaOnlyFn ConvertUyvyMode0;
  ConvertWithChromaFn ConvertUyvyMode1;
  ConvertWithChromaFn ConvertUyvyMode2;
  ConvertWithChromaFn ConvertUyvyMode3;
  ConvertWithChromaFn ConvertUyvyMode4;
  ConvertLumaOnlyFn ConvertYuy2Mode0;
  ConvertWithChromaFn ConvertYuy2Mode1;
  ConvertWithChromaFn ConvertYuy2Mode2;
  ConvertWithChromaFn ConvertYuy2Mode3;
  ConvertWithChromaFn ConvertYuy2Mode4;
};

struct PictureKernels {
  const PictureKernelsTable* table;
};

extern const PictureKernelsTable kPictureKernelsPlain;
extern const PictureKernelsTable kPictureKernelsIsse;
extern const PictureKernelsTable kPictureKernelsSse2;

// SSE2, integer SSE, else plain: there is no SSE3 table.
constexpr KernelLevel PictureKernelsLevel(uint32_t featureWord) {
  return SelectVideoKernelLevel(featureWord, VideoKernelLevels{true, true, false});
}
const PictureKernelsTable& PictureKernelsTableFor(KernelLevel level);

// Allocates an object with the table of the best level of GetCpuFeatureFlags(). False and
// null when the allocation fails. The owner deletes the object.
bool CreatePictureKernels(PictureKernels** out);

// Whether the parameters of the temporal blend of slots 16 and 17 keep its 16-bit product
// W' * (reference - sample) from wrapping for every difference the blend can meet. The input
// stage's derivation always satisfies it; the members assert it in debug builds.
bool TemporalBlendCannotWrap(int32_t blendStart, int32_t blendWeight, int32_t blendGain);
