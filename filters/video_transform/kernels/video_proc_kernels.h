// VideoProcKernels: the pixel engine of the Video Scaler and Video Rotation filters. One table of
// operations per level (plain, integer SSE, SSE2); a level's table is the level below with the
// members it makes faster put in their slots (video_proc_kernels.cpp), and every level gives the
// same bytes except the chroma of the packed 4:2:2 converters and the field de-interlacer.
//
// The internal picture layout is NV12: a luma plane and a plane of interleaved Cb/Cr pairs at half
// width and half height, one stride for both. Pads are the bytes skipped after each row (stride
// minus the bytes the row uses). Every member handles its exact width: a width that is not a
// whole number of the member's groups is finished byte by byte, so nothing beyond a row's last
// byte is read or written.
//
// Slots 3 to 11 are the encoder's PictureKernels members (picture_kernels.h), called with the
// PictureKernels object of the table; the scaling row filters (slots 18-42) belong to the scaler.
#pragma once
#include <cstddef>
#include <cstdint>

#include "encoder/kernels/picture_kernels.h"
#include "module/portable/kernel_level.h"

enum FormatCode : int32_t {
  kFormatNv12 = 0,
  kFormatIyuv = 1,
  kFormatYv12 = 2,
  kFormatUyvy = 3,
  kFormatYuy2 = 4,
  kFormatYvu9 = 5,
  kFormatRgb24 = 6,
};

// One source/destination picture pair, filled by the filters.
struct PictureDesc {
  int32_t sourceX, sourceY;           // crop origin
  int32_t sourceWidth, sourceHeight;  // the area used
  int32_t sourceStride;               // pixels
  int32_t sourceBufferHeight;         // rows; RGB24 with a positive value is stored bottom-up
  int32_t destinationWidth, destinationHeight;
  int32_t destinationStride;  // pixels
  int32_t destinationX, destinationY;
  int32_t sourceFormat, destinationFormat;  // FormatCode
  int32_t fieldMode;                        // 0-3
  int32_t flags;                            // bit 0 prefer field-wise scaling, bit 1 band mode
  int32_t rotationMode;
  int32_t reserved;
  const uint8_t* sourcePlanes[3];  // luma or packed, Cb, Cr
  uint8_t* destination;
};

struct VideoProcKernels;

using PackedToNv12Fn = void (*)(const VideoProcKernels* self, int32_t rows, int32_t width,
                                int32_t sourcePad, int32_t destinationStride,
                                const uint8_t* source, uint8_t* const planes[2], int32_t code);
using ChromaPlanesFn = void (*)(const VideoProcKernels* self, int32_t rows, int32_t pairs,
                                int32_t sourcePad, int32_t destinationPad, const uint8_t* cb,
                                const uint8_t* cr, uint8_t* destination);
using InterleaveChromaFn = const uint8_t* (*)(const PictureKernels* self, int32_t rows,
                                              int32_t samples, int32_t sourcePad,
                                              int32_t destinationPad, const uint8_t* cb,
                                              const uint8_t* cr, uint8_t* destination);
using SplitChromaFn = void (*)(uint8_t* u, uint8_t* v, const uint8_t* interleaved,
                               int32_t sourceBytes, int32_t destinationPitch, int32_t sourcePitch,
                               int32_t rows);
using RotateFn = void (*)(const VideoProcKernels* self, const uint8_t* const source[2],
                          uint8_t* lumaDestination, uint8_t* chromaDestination,
                          int32_t sourceHeight, int32_t sourceWidth, int32_t sourceStride,
                          int32_t outputHeight, int32_t outputWidth, int32_t destinationStride);

// One output row of the vertical polyphase filter: the byte offset of the first of four
// consecutive source rows from the plane start, then the taps of the second, third, first and
// fourth row (non-negative, summing to 128).
struct PolyphaseEntry {
  int32_t offset;
  int16_t tapSecond, tapThird, tapFirst, tapFourth;
};
static_assert(sizeof(PolyphaseEntry) == 12, "entries are 12 bytes");

// Bit 24 of the horizontal mode word: the source is averaged 2:1 before the taps; bits 0-23 hold
// the step.
constexpr int32_t kHorizontalPreAverage = 1 << 24;

using VerticalFilterFn = void (*)(const VideoProcKernels* self, int32_t widthBytes, int32_t rows,
                                  int32_t destinationStride, int32_t sourceStride,
                                  const PolyphaseEntry* entry, const uint8_t* plane,
                                  uint8_t* destination, int32_t streaming);
using PrepareTapsFn = void (*)(const VideoProcKernels* self, int16_t* taps, int32_t count);
using HorizontalFilterFn = void (*)(const VideoProcKernels* self, const uint8_t* source,
                                    uint8_t* destination, const int16_t* taps,
                                    const uint16_t* offsets, int32_t widthBytes,
                                    int32_t destinationStride, int32_t sourceStride, int32_t rows,
                                    int32_t mode, int32_t streaming);
// Output row r samples the 16.16 position y + r x stepY, output sample k the column (or pair)
// (k x stepX) >> 16; returns the position after the last row.
using ScaleRowsFn = int32_t (*)(const VideoProcKernels* self, const uint8_t* plane,
                                int32_t sourceStride, uint8_t* destination, int32_t widthBytes,
                                int32_t rows, int32_t destinationStride, int32_t y,
                                int32_t stepX, int32_t stepY, int32_t streaming);
// Output row r of outputHeight samples the position start + r x stepY, both from the sizes
// (alignment mode 3 centres the rows); the widths are bytes (chroma: two per pair); returns the
// position after the rows.
using SmoothedScaleFn = int32_t (*)(const VideoProcKernels* self, const uint8_t* source,
                                    int32_t sourceHeight, int32_t sourceWidthBytes,
                                    int32_t sourceStride, uint8_t* destination,
                                    int32_t outputWidth, int32_t outputHeight,
                                    int32_t destinationStride, int32_t alignmentMode);

// The table's entries stand at the slot numbers the comments give: entry 0 (where a destructor
// would be) points at the PictureKernels object instead.
struct VideoProcKernelsTable {
  // The object the PictureKernels members of slots 3-11 are called with.
  const PictureKernels* pictureKernels;
  // 1, 2: packed 4:2:2 rows (1 luma at even bytes, YUY2; 2 luma at odd bytes, UYVY) into
  // planes[0] (luma) and planes[1] (chroma), both destinationStride apart; code 2 chroma from
  // both rows, 3 mainly the upper row, 4 mainly the lower one, any other code luma only.
  PackedToNv12Fn ConvertPackedA;
  PackedToNv12Fn ConvertPackedB;
  // 3-6: UYVY luma only, chroma codes 2, 3, 4; 7-10 the same for YUY2.
  ConvertLumaOnlyFn UyvyLuma;
  ConvertWithChromaFn UyvyCode2;
  ConvertWithChromaFn UyvyCode3;
  ConvertWithChromaFn UyvyCode4;
  ConvertLumaOnlyFn Yuy2Luma;
  ConvertWithChromaFn Yuy2Code2;
  ConvertWithChromaFn Yuy2Code3;
  ConvertWithChromaFn Yuy2Code4;
  // 11: cb[0] cr[0] cb[1] ... for each row.
  InterleaveChromaFn InterleaveChroma;
  // 12: quarter-size chroma planes to interleaved pairs at twice their width and height.
  ChromaPlanesFn UpsampleChromaPacked;
  // 13: NV12 to YUY2; each chroma row serves two output rows.
  void (*InterleaveRows)(const VideoProcKernels* self, uint8_t* destination, const uint8_t* luma,
                         const uint8_t* chroma, int32_t bytesPerRow, int32_t rows,
                         int32_t sourceStride, int32_t destinationStride);
  // 14: interleaved Cb/Cr rows to two planes.
  SplitChromaFn SplitNv12Chroma;
  // 15: bytesPerRow bytes of each row.
  void (*CopyPlane)(const VideoProcKernels* self, uint8_t* destination, const uint8_t* source,
                    int32_t bytesPerRow, int32_t destinationStride, int32_t sourceStride,
                    int32_t rows);
  // 16: B, G, R pixels (3 or 4 bytes) to NV12 with the BT.601 studio-range matrix; the source
  // walks rowStep to the next row and pairAdvance to the next pair of rows.
  void (*RgbToYuv420)(const VideoProcKernels* self, const uint8_t* source, uint8_t* luma,
                      uint8_t* chroma, int32_t width, int32_t rows, int32_t sourceStride,
                      int32_t destinationStride, int32_t bitsPerPixel, int32_t pairAdvance,
                      int32_t rowStep);
  // 17: rows of width bytes, stride apart, set to value.
  void (*FillRect)(const VideoProcKernels* self, uint8_t* destination, int32_t width,
                   int32_t rows, int32_t stride, uint8_t value);
  // 18: four source rows per output row, from the polyphase table.
  VerticalFilterFn FilterRowsVertical4Tap;
  // 19, 20: lay the luma and chroma tap tables out for this level's 21 and 22, in place, once
  // per build (count: luma pixels, chroma bytes).
  PrepareTapsFn PrepareHorizontalTaps;
  PrepareTapsFn PrepareHorizontalTapsChroma;
  // 21, 22: four source samples per output sample, from the horizontal tables.
  HorizontalFilterFn FilterRowsHorizontal4Tap;
  HorizontalFilterFn FilterRowsHorizontal4TapChroma;
  // 23-31 luma, 32-40 chroma (Cb with Cb, Cr with Cr): bilinear and the W x H box means
  // 2x2, 2x1, 1x2, 3x3, 3x2, 3x1, 1x3, 2x3. A main member reads only the samples whose weight is
  // not zero; the rows the stage cannot feed go to ScaleEdgeRows.
  ScaleRowsFn ScaleBilinear;
  ScaleRowsFn ScaleBox2x2;
  ScaleRowsFn ScaleBox2x1;
  ScaleRowsFn ScaleBox1x2;
  ScaleRowsFn ScaleBox3x3;
  ScaleRowsFn ScaleBox3x2;
  ScaleRowsFn ScaleBox3x1;
  ScaleRowsFn ScaleBox1x3;
  ScaleRowsFn ScaleBox2x3;
  ScaleRowsFn ScaleBilinearChroma;
  ScaleRowsFn ScaleBox2x2Chroma;
  ScaleRowsFn ScaleBox2x1Chroma;
  ScaleRowsFn ScaleBox1x2Chroma;
  ScaleRowsFn ScaleBox3x3Chroma;
  ScaleRowsFn ScaleBox3x2Chroma;
  ScaleRowsFn ScaleBox3x1Chroma;
  ScaleRowsFn ScaleBox1x3Chroma;
  ScaleRowsFn ScaleBox2x3Chroma;
  // 41, 42: bilinear between pairwise averages of three source rows, with their own steps and
  // every source row clamped into the plane. 41 puts the first and last columns of source and
  // output on each other (plain level); 42 works on Cb/Cr pairs. No stage calls them.
  SmoothedScaleFn ScaleSmoothed;
  SmoothedScaleFn ScaleSmoothedChroma;
  // 43-47: clockwise, counter-clockwise, 180 degrees, mirrored left-right, upside down.
  RotateFn Rotate90;
  RotateFn Rotate90Counter;
  RotateFn Rotate180;
  RotateFn FlipHorizontal;
  RotateFn FlipVertical;
  // 48: rows x bytesPerRow contiguous bytes.
  void (*FillPlane)(const VideoProcKernels* self, uint8_t* destination, int32_t bytesPerRow,
                    int32_t rows, uint8_t value);
  // 49: border bytes before each row's first picture byte and after its last one.
  void (*FillBorders)(const VideoProcKernels* self, uint8_t* firstPictureByte, int32_t width,
                      int32_t rows, int32_t stride, int32_t border, uint8_t value);
  // 50: a progressive frame from field A (rows 2i) and field B (between them).
  void (*DeinterlaceFields)(const VideoProcKernels* self, const uint8_t* fieldA,
                            const uint8_t* fieldB, uint8_t* destination, int32_t width,
                            int32_t rowsPerField, int32_t fieldStride, int32_t destinationStride);
};

extern const VideoProcKernelsTable kVideoProcKernelsPlain;
extern const VideoProcKernelsTable kVideoProcKernelsIsse;
extern const VideoProcKernelsTable kVideoProcKernelsSse2;

// SSE2 (0x10) first, then integer SSE (0x04), else plain.
constexpr KernelLevel VideoProcKernelsLevel(uint32_t featureWord) {
  return SelectVideoKernelLevel(featureWord, VideoKernelLevels{true, true, false});
}
const VideoProcKernelsTable& VideoProcKernelsTableFor(KernelLevel level);

struct VideoProcKernels {
  const VideoProcKernelsTable* table = nullptr;
  int32_t workWidth = 0, workHeight = 0;
  uint8_t* workBlock = nullptr;  // owned; the de-interlaced planes of RotateFrame
  uint8_t* workLuma = nullptr;   // 128-byte aligned, inside the block
  uint8_t* workChroma = nullptr;
  // Where the work block comes from; tests put a failing one in.
  void* (*allocateWork)(size_t bytes) = nullptr;

  explicit VideoProcKernels(const VideoProcKernelsTable* levelTable);
  ~VideoProcKernels();
  VideoProcKernels(const VideoProcKernels&) = delete;
  VideoProcKernels& operator=(const VideoProcKernels&) = delete;
};

// An object with the table of the best level of GetCpuFeatureFlags(); null when out of memory.
VideoProcKernels* CreateVideoProcKernels();

// Fills words 17-19 of the descriptor from the buffer base; 1 for an unknown format code (the
// planes are left alone), else 0. RGB24 writes its byte stride back to the descriptor.
int32_t SetPicturePlanes(const uint8_t* base, PictureDesc* desc);

// Work planes for height rows of stride bytes (luma, then half as many chroma rows); nonzero
// when usable.
int32_t EnsureWorkPlanes(VideoProcKernels* self, int32_t width, int32_t height, int32_t stride);

// The rotation mode of the descriptor on its NV12 planes, after rebuilding an interlaced frame
// (field mode 1) from its fields in modes 2, 3 and 5. 0 when the work planes cannot be made
// (nothing written), else 1; a mode above 5 writes nothing.
int32_t RotateFrame(VideoProcKernels* self, const PictureDesc* desc);

// The bottom rows of a bilinear or box stage, which would read below the last source row: each
// row's second row is clamped to the last one and columns past the right edge are clamped; the
// filter follows the integer parts of the steps (bilinear below 2.0 across, then 2- or 3-wide
// means, 1 or 2 rows high). Plain code at every level; heights in rows of the plane given.
void ScaleEdgeRows(const uint8_t* plane, int32_t sourceHeight, int32_t sourceWidthBytes,
                   int32_t sourceStride, uint8_t* destination, int32_t widthBytes, int32_t rows,
                   int32_t destinationStride, int32_t y, int32_t stepX, int32_t stepY);
void ScaleEdgeRowsChroma(const uint8_t* plane, int32_t sourceHeight, int32_t sourceWidthBytes,
                         int32_t sourceStride, uint8_t* destination, int32_t widthBytes,
                         int32_t rows, int32_t destinationStride, int32_t y, int32_t stepX,
                         int32_t stepY);

// A strip of a non-NV12 source in NV12 rows (packed 4:2:2 luma and chroma; three-plane chroma
// only, the luma being the caller's copy). 1, or 0 for a code it does not convert.
int32_t ConvertIntoStage(const VideoProcKernels* self, int32_t sourceCode,
                         const uint8_t* const planes[3], uint8_t* lumaDestination,
                         uint8_t* chromaDestination, int32_t sourceStride, int32_t width,
                         int32_t fieldMode, int32_t destinationStride, int32_t rows);
