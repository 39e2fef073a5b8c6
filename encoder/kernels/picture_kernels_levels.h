// The members each level of PictureKernels adds; a level's table is the table of the level
// below with these members put in their slots (picture_kernels.cpp).
#pragma once
#include <cstdint>

#include "encoder/kernels/picture_kernels.h"

// Declares the functions that fill the operation tables, one struct of static members per
// instruction level. Each macro spells out the signature of one kind of slot, so the same
// operation has an identical type at each level and its address fits the slot directly. The
// structs are not related by inheritance: the layering happens where the tables are built, and a
// member declared here takes effect only once it is assigned there. The macros are undefined at
// the end so that they do not leak into files that include this one.
#define VYX_PK_CONVERT(name)                                                                     \
  static const uint8_t* name(const PictureKernels* self, int32_t rows, int32_t width,            \
                             int32_t sourcePad, int32_t destinationPitch, const uint8_t* source, \
                             const PlaneSet* planes, int32_t mode)
// Takes pads, not pitches: a row of 720 bytes in a pitch of 768 has a pad of 48.
#define VYX_PK_COPY(name)                                                                      \
  static const uint8_t* name(const PictureKernels* self, int32_t rows, int32_t width,          \
                             int32_t sourcePad, int32_t destinationPad, const uint8_t* source, \
                             uint8_t* destination)
// One sourcePad serves both planes, so cb and cr must have the same pitch.
#define VYX_PK_INTERLEAVE(name)                                                            \
  static const uint8_t* name(const PictureKernels* self, int32_t rows, int32_t width,      \
                             int32_t sourcePad, int32_t destinationPad, const uint8_t* cb, \
                             const uint8_t* cr, uint8_t* destination)
// Yields two results, one returned and one written through minimum.
#define VYX_PK_BLOCK_MEASURES(name)                                                             \
  static uint32_t name(const PictureKernels* self, const uint8_t* first, const uint8_t* second, \
                       int32_t stride, uint32_t* minimum, const uint8_t* readAhead)
#define VYX_PK_ACTIVITY(name)                                                           \
  static uint32_t name(const PictureKernels* self, const uint8_t* area, int32_t stride, \
                       uint32_t* minimum, const uint8_t* readAhead)
#define VYX_PK_SUM_MEASURE(name) \
  static int32_t name(const PictureKernels* self, const uint8_t* area, int32_t stride)
// Here stride comes before rows, while the noise signatures put rows straight after width. All are
// int32_t, so the compiler does not notice swapped arguments.
#define VYX_PK_LINES(name)                                                                     \
  static void name(const PictureKernels* self, uint8_t* region, int32_t width, int32_t stride, \
                   int32_t rows)
// Has no width or stride because the rows of the block are 16 bytes each and contiguous.
#define VYX_PK_LINES_COPY(name) \
  static void name(const PictureKernels* self, uint8_t* lineBuffer, uint8_t* block, int32_t pairs)
#define VYX_PK_LINES_LAST(name)                                                                    \
  static void name(const PictureKernels* self, uint8_t* lineBuffer, uint8_t* strip, int32_t width, \
                   int32_t pairs)
// The line buffer is the last argument here but the first one in the two packed forms above.
#define VYX_PK_LINES_ALT(name)                                                                 \
  static void name(const PictureKernels* self, uint8_t* region, int32_t width, int32_t stride, \
                   int32_t rows, uint8_t* lineBuffer)
#define VYX_PK_NOISE(name)                                                                   \
  static void name(const PictureKernels* self, uint8_t* region, int32_t width, int32_t rows, \
                   int32_t farStep, int32_t lineStep, int32_t threshold)
// The region is filtered in place, while previous is const and only read.
#define VYX_PK_WEIGHTED(name)                                                            \
  static void name(const PictureKernels* self, uint8_t* region, const uint8_t* previous, \
                   int32_t width, int32_t rows, int32_t farStep, int32_t lineStep,       \
                   int32_t threshold, int32_t blendStart, int32_t blendWeight, int32_t blendGain)
#define VYX_PK_ESTIMATE(name)                                                           \
  static int32_t name(const PictureKernels* self, const uint8_t* region, int32_t units, \
                      int32_t stride)
// Five slots share this type, so a luma member assigned to a chroma slot would still compile.
#define VYX_PK_HALVE(name)                                                                  \
  static void name(const PictureKernels* self, uint8_t* destination, const uint8_t* source, \
                   int32_t width, int32_t rows, int32_t destinationPad)
// Lacks the chroma pointer and pad, so the compiler rejects a mode 0 member in a slot of modes 1
// to 4.
#define VYX_PK_MODE0(name)                                                              \
  static const uint8_t* name(const PictureKernels* self, int32_t rows, int32_t width,   \
                             int32_t sourcePad, int32_t lumaPad, const uint8_t* source, \
                             uint8_t* luma)
// Eight slots share this type, UYVY and YUY2 in modes 1 to 4, so only the names guard against
// mixing them up.
#define VYX_PK_MODE(name)                                                             \
  static const uint8_t* name(const PictureKernels* self, int32_t rows, int32_t width, \
                             int32_t sourcePad, int32_t lumaPad, int32_t chromaPad,   \
                             const uint8_t* source, uint8_t* luma, uint8_t* chroma)

// The base of all the tables: it must have a member for each slot, since the higher levels only
// replace entries. A new slot therefore needs a plain member first.
struct PictureKernelsPlain {
  VYX_PK_CONVERT(ConvertUyvy);
  VYX_PK_CONVERT(ConvertYuy2);
  VYX_PK_COPY(CopyRows);
  VYX_PK_INTERLEAVE(InterleaveChroma);
  VYX_PK_BLOCK_MEASURES(BlockMeasures16x16);
  VYX_PK_ACTIVITY(Activity16x16);
  VYX_PK_SUM_MEASURE(SumMeasure16x16);
  VYX_PK_LINES(DeinterlaceLines);
  VYX_PK_LINES_COPY(DeinterlaceLinesCopy);
  // Neither higher level replaces this member or SnapBlockRows, so a change to them reaches all
  // three tables.
  static void SnapRow(const PictureKernels* self, const uint8_t* source, uint8_t* destination,
                      int32_t width);
  static void SnapBlockRows(const PictureKernels* self, uint8_t* destination, const uint8_t* block);
  VYX_PK_LINES_LAST(DeinterlaceLinesLast);
  VYX_PK_LINES_ALT(DeinterlaceLinesAlt);
  // Takes a pitch, the full distance between row starts, where the copy and conversion members
  // take a pad. On a little-endian processor the value 0x80108010 fills a row with 10 80 10 80 in
  // hexadecimal.
  static void FillRows32(const PictureKernels* self, uint8_t* destination, int32_t width,
                         int32_t rows, int32_t pitch, uint32_t value);
  VYX_PK_NOISE(NoiseFilter);
  VYX_PK_NOISE(NoiseFilterChroma);
  VYX_PK_WEIGHTED(WeightedNoiseFilter);
  // The integer SSE table keeps this member, as that level declares no replacement; only the SSE2
  // table overrides it.
  VYX_PK_WEIGHTED(WeightedNoiseFilterChroma);
  VYX_PK_ESTIMATE(EstimateNoiseLevel);
  VYX_PK_HALVE(HalveWidthLuma);
  VYX_PK_HALVE(HalveWidthChroma);
  VYX_PK_HALVE(HalveSizeLuma);
  // The one size reduction that stays plain at the SSE2 level.
  VYX_PK_HALVE(HalveSizeChroma);
  VYX_PK_HALVE(AverageLines);
  // By the formula given for the slot, level 255 leaves alpha unchanged: alpha 128 over a
  // destination of 100 and an overlay of 200 gives (128 * 100 + 128 * 200) >> 8 = 150.
  static void AlphaBlendOverlay(const PictureKernels* self, uint8_t* destination,
                                const uint8_t* overlay, const uint8_t* alpha, int32_t level,
                                int32_t width, int32_t rows, int32_t overlayPitch,
                                int32_t destinationPitch);
  VYX_PK_MODE0(ConvertUyvyMode0);
  VYX_PK_MODE(ConvertUyvyMode1);
  VYX_PK_MODE(ConvertUyvyMode2);
  VYX_PK_MODE(ConvertUyvyMode3);
  VYX_PK_MODE(ConvertUyvyMode4);
  VYX_PK_MODE0(ConvertYuy2Mode0);  // ExtractPackedLuma
  VYX_PK_MODE(ConvertYuy2Mode1);
  VYX_PK_MODE(ConvertYuy2Mode2);  // SplitPacked422ToNv12Alias
  VYX_PK_MODE(ConvertYuy2Mode3);  // SplitPacked422ToNv12
  VYX_PK_MODE(ConvertYuy2Mode4);  // SplitPacked422ToNv12Lower
};

// Where an integer SSE member would give the plain results by the same scalar steps, the table
// repeats the plain member; these are the members whose results or reads differ.
struct PictureKernelsIsse {
  // Writes its pairs byte by byte in a scalar loop; what it adds is the cache hint for the next
  // row of each plane.
  VYX_PK_INTERLEAVE(InterleaveChroma);  // InterleaveChromaRows
  VYX_PK_LINES(DeinterlaceLines);
  VYX_PK_LINES_COPY(DeinterlaceLinesCopy);
  VYX_PK_LINES_LAST(DeinterlaceLinesLast);
  VYX_PK_LINES_ALT(DeinterlaceLinesAlt);
  VYX_PK_NOISE(NoiseFilter);
  VYX_PK_NOISE(NoiseFilterChroma);
  // Has no chroma counterpart at this level, so blending with the previous picture here covers
  // luma only.
  VYX_PK_WEIGHTED(WeightedNoiseFilter);
  VYX_PK_MODE(ConvertUyvyMode2);  // SplitUyvyToNv12Averaged
  VYX_PK_MODE(ConvertUyvyMode3);
  VYX_PK_MODE(ConvertUyvyMode4);
  // The YUY2 modes run the same routine as UYVY modes 3 and 4, with the byte-order flag reversed.
  VYX_PK_MODE(ConvertYuy2Mode2);
  VYX_PK_MODE(ConvertYuy2Mode3);
  VYX_PK_MODE(ConvertYuy2Mode4);
};

// Repeats each name found in PictureKernelsIsse. Dropping one here together with its table
// assignment would bring back the integer SSE function, not the plain one. Callers that reach
// these members must meet the 16-byte alignment stated for the SSE2 level.
struct PictureKernelsSse2 {
  VYX_PK_COPY(CopyRows);
  VYX_PK_INTERLEAVE(InterleaveChroma);
  VYX_PK_BLOCK_MEASURES(BlockMeasures16x16);
  VYX_PK_ACTIVITY(Activity16x16);
  VYX_PK_SUM_MEASURE(SumMeasure16x16);
  VYX_PK_LINES(DeinterlaceLines);
  VYX_PK_LINES_COPY(DeinterlaceLinesCopy);
  VYX_PK_LINES_LAST(DeinterlaceLinesLast);
  VYX_PK_LINES_ALT(DeinterlaceLinesAlt);
  VYX_PK_NOISE(NoiseFilter);
  VYX_PK_NOISE(NoiseFilterChroma);
  VYX_PK_WEIGHTED(WeightedNoiseFilter);
  VYX_PK_WEIGHTED(WeightedNoiseFilterChroma);
  VYX_PK_ESTIMATE(EstimateNoiseLevel);
  VYX_PK_HALVE(HalveWidthLuma);
  VYX_PK_HALVE(HalveWidthChroma);
  VYX_PK_HALVE(HalveSizeLuma);
  // HalveSizeChroma is absent from this group, so its slot still holds the plain function.
  VYX_PK_HALVE(AverageLines);
  VYX_PK_MODE0(ConvertUyvyMode0);
  VYX_PK_MODE(ConvertUyvyMode1);
  VYX_PK_MODE(ConvertUyvyMode2);
  VYX_PK_MODE(ConvertUyvyMode3);
  VYX_PK_MODE(ConvertUyvyMode4);
  VYX_PK_MODE0(ConvertYuy2Mode0);
  VYX_PK_MODE(ConvertYuy2Mode1);
  VYX_PK_MODE(ConvertYuy2Mode2);
  VYX_PK_MODE(ConvertYuy2Mode3);
  VYX_PK_MODE(ConvertYuy2Mode4);
};

#undef VYX_PK_CONVERT
#undef VYX_PK_COPY
#undef VYX_PK_INTERLEAVE
#undef VYX_PK_BLOCK_MEASURES
#undef VYX_PK_ACTIVITY
#undef VYX_PK_SUM_MEASURE
#undef VYX_PK_LINES
#undef VYX_PK_LINES_COPY
#undef VYX_PK_LINES_LAST
#undef VYX_PK_LINES_ALT
#undef VYX_PK_NOISE
#undef VYX_PK_WEIGHTED
#undef VYX_PK_ESTIMATE
#undef VYX_PK_HALVE
#undef VYX_PK_MODE0
#undef VYX_PK_MODE
