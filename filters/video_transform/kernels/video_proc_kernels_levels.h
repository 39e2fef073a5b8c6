// The members each level of VideoProcKernels adds; a level's table is the table of the level
// below with these members put in their slots (video_proc_kernels.cpp).
#pragma once
#include <cstdint>

#include "filters/video_transform/kernels/video_proc_kernels.h"

#define VYX_VP_PACKED(name)                                                              \
  static void name(const VideoProcKernels* self, int32_t rows, int32_t width,            \
                   int32_t sourcePad, int32_t destinationStride, const uint8_t* source, \
                   uint8_t* const planes[2], int32_t code)
#define VYX_VP_ROTATE(name)                                                                \
  static void name(const VideoProcKernels* self, const uint8_t* const source[2],           \
                   uint8_t* lumaDestination, uint8_t* chromaDestination,                   \
                   int32_t sourceHeight, int32_t sourceWidth, int32_t sourceStride,        \
                   int32_t outputHeight, int32_t outputWidth, int32_t destinationStride)
#define VYX_VP_COPY(name)                                                                   \
  static void name(const VideoProcKernels* self, uint8_t* destination, const uint8_t* source, \
                   int32_t bytesPerRow, int32_t destinationStride, int32_t sourceStride,      \
                   int32_t rows)
#define VYX_VP_DEINTERLACE(name)                                                            \
  static void name(const VideoProcKernels* self, const uint8_t* fieldA, const uint8_t* fieldB, \
                   uint8_t* destination, int32_t width, int32_t rowsPerField,                \
                   int32_t fieldStride, int32_t destinationStride)

#define VYX_VP_HORIZONTAL(name)                                                              \
  static void name(const VideoProcKernels* self, const uint8_t* source, uint8_t* destination, \
                   const int16_t* taps, const uint16_t* offsets, int32_t widthBytes,          \
                   int32_t destinationStride, int32_t sourceStride, int32_t rows,             \
                   int32_t mode, int32_t streaming)
#define VYX_VP_SCALE(name)                                                                   \
  static int32_t name(const VideoProcKernels* self, const uint8_t* plane, int32_t sourceStride, \
                      uint8_t* destination, int32_t widthBytes, int32_t rows,                 \
                      int32_t destinationStride, int32_t y, int32_t stepX, int32_t stepY,     \
                      int32_t streaming)
#define VYX_VP_SMOOTHED(name)                                                                \
  static int32_t name(const VideoProcKernels* self, const uint8_t* source, int32_t sourceHeight, \
                      int32_t sourceWidthBytes, int32_t sourceStride, uint8_t* destination,   \
                      int32_t outputWidth, int32_t outputHeight, int32_t destinationStride,   \
                      int32_t alignmentMode)
#define VYX_VP_SCALING_MEMBERS                                                                  \
  static void FilterRowsVertical4Tap(const VideoProcKernels* self, int32_t widthBytes,          \
                                     int32_t rows, int32_t destinationStride,                   \
                                     int32_t sourceStride, const PolyphaseEntry* entry,         \
                                     const uint8_t* plane, uint8_t* destination,                \
                                     int32_t streaming);                                        \
  static void PrepareHorizontalTaps(const VideoProcKernels* self, int16_t* taps, int32_t count); \
  static void PrepareHorizontalTapsChroma(const VideoProcKernels* self, int16_t* taps,          \
                                          int32_t count);                                       \
  VYX_VP_HORIZONTAL(FilterRowsHorizontal4Tap);                                                  \
  VYX_VP_HORIZONTAL(FilterRowsHorizontal4TapChroma);                                            \
  VYX_VP_SCALE(ScaleBilinear);                                                                  \
  VYX_VP_SCALE(ScaleBox2x2);                                                                    \
  VYX_VP_SCALE(ScaleBox2x1);                                                                    \
  VYX_VP_SCALE(ScaleBox1x2);                                                                    \
  VYX_VP_SCALE(ScaleBox3x3);                                                                    \
  VYX_VP_SCALE(ScaleBox3x2);                                                                    \
  VYX_VP_SCALE(ScaleBox3x1);                                                                    \
  VYX_VP_SCALE(ScaleBox1x3);                                                                    \
  VYX_VP_SCALE(ScaleBox2x3);                                                                    \
  VYX_VP_SCALE(ScaleBilinearChroma);                                                            \
  VYX_VP_SCALE(ScaleBox2x2Chroma);                                                              \
  VYX_VP_SCALE(ScaleBox2x1Chroma);                                                              \
  VYX_VP_SCALE(ScaleBox1x2Chroma);                                                              \
  VYX_VP_SCALE(ScaleBox3x3Chroma);                                                              \
  VYX_VP_SCALE(ScaleBox3x2Chroma);                                                              \
  VYX_VP_SCALE(ScaleBox3x1Chroma);                                                              \
  VYX_VP_SCALE(ScaleBox1x3Chroma);                                                              \
  VYX_VP_SCALE(ScaleBox2x3Chroma);                                                              \
  VYX_VP_SMOOTHED(ScaleSmoothed);                                                               \
  VYX_VP_SMOOTHED(ScaleSmoothedChroma)

struct VideoProcKernelsPlain {
  VYX_VP_SCALING_MEMBERS;
  VYX_VP_PACKED(ConvertPackedA);
  VYX_VP_PACKED(ConvertPackedB);
  static void UpsampleChromaPacked(const VideoProcKernels* self, int32_t rows, int32_t pairs,
                                   int32_t sourcePad, int32_t destinationPad, const uint8_t* cb,
                                   const uint8_t* cr, uint8_t* destination);
  static void InterleaveRows(const VideoProcKernels* self, uint8_t* destination,
                             const uint8_t* luma, const uint8_t* chroma, int32_t bytesPerRow,
                             int32_t rows, int32_t sourceStride, int32_t destinationStride);
  VYX_VP_COPY(CopyPlane);
  static void RgbToYuv420(const VideoProcKernels* self, const uint8_t* source, uint8_t* luma,
                          uint8_t* chroma, int32_t width, int32_t rows, int32_t sourceStride,
                          int32_t destinationStride, int32_t bitsPerPixel, int32_t pairAdvance,
                          int32_t rowStep);
  static void FillRect(const VideoProcKernels* self, uint8_t* destination, int32_t width,
                       int32_t rows, int32_t stride, uint8_t value);
  VYX_VP_ROTATE(Rotate90);
  VYX_VP_ROTATE(Rotate90Counter);
  VYX_VP_ROTATE(Rotate180);
  VYX_VP_ROTATE(FlipHorizontal);
  VYX_VP_ROTATE(FlipVertical);
  static void FillPlane(const VideoProcKernels* self, uint8_t* destination, int32_t bytesPerRow,
                        int32_t rows, uint8_t value);
  static void FillBorders(const VideoProcKernels* self, uint8_t* firstPictureByte, int32_t width,
                          int32_t rows, int32_t stride, int32_t border, uint8_t value);
  VYX_VP_DEINTERLACE(DeinterlaceFields);
};

// 8-byte multimedia registers with the MMX extensions; no SSE register.
struct VideoProcKernelsIsse {
  VYX_VP_SCALING_MEMBERS;
  VYX_VP_COPY(CopyPlane);
  VYX_VP_ROTATE(Rotate90);
  VYX_VP_ROTATE(Rotate90Counter);
  VYX_VP_ROTATE(Rotate180);
  VYX_VP_ROTATE(FlipHorizontal);
  VYX_VP_DEINTERLACE(DeinterlaceFields);
};

struct VideoProcKernelsSse2 {
  static void FilterRowsVertical4Tap(const VideoProcKernels* self, int32_t widthBytes,
                                     int32_t rows, int32_t destinationStride,
                                     int32_t sourceStride, const PolyphaseEntry* entry,
                                     const uint8_t* plane, uint8_t* destination,
                                     int32_t streaming);
  static void PrepareHorizontalTaps(const VideoProcKernels* self, int16_t* taps, int32_t count);
  static void PrepareHorizontalTapsChroma(const VideoProcKernels* self, int16_t* taps,
                                          int32_t count);
  VYX_VP_HORIZONTAL(FilterRowsHorizontal4Tap);
  VYX_VP_HORIZONTAL(FilterRowsHorizontal4TapChroma);
  // Own paths at a horizontal step of 1.0 (bilinear, 1 x 2, 1 x 3) and 2.0 (2 x 2, luma 2 x 3),
  // at every step for 2 x 1 and the chroma 2 x 3; else integer SSE.
  VYX_VP_SCALE(ScaleBilinear);
  VYX_VP_SCALE(ScaleBilinearChroma);
  VYX_VP_SCALE(ScaleBox2x2);
  VYX_VP_SCALE(ScaleBox2x2Chroma);
  VYX_VP_SCALE(ScaleBox2x1);
  VYX_VP_SCALE(ScaleBox2x1Chroma);
  VYX_VP_SCALE(ScaleBox1x2);
  VYX_VP_SCALE(ScaleBox1x2Chroma);
  VYX_VP_SCALE(ScaleBox1x3);
  VYX_VP_SCALE(ScaleBox1x3Chroma);
  VYX_VP_SCALE(ScaleBox2x3);
  VYX_VP_SCALE(ScaleBox2x3Chroma);
  // Own path for equal widths into an aligned destination, else integer SSE.
  VYX_VP_SMOOTHED(ScaleSmoothed);
  VYX_VP_SMOOTHED(ScaleSmoothedChroma);
  VYX_VP_COPY(CopyPlane);
  VYX_VP_ROTATE(Rotate90);
  VYX_VP_ROTATE(Rotate90Counter);
  VYX_VP_ROTATE(Rotate180);
  VYX_VP_ROTATE(FlipHorizontal);
  VYX_VP_DEINTERLACE(DeinterlaceFields);
};

// (Internal linkage: the levels are built with different instruction sets.)
// The rule of the field de-interlacer for one byte of an inner row: b between its field-A
// neighbours a and a2 stays, one outside is mirrored back toward them but no further than the
// middle, which the plain level truncates and the SIMD levels round up.
static inline uint8_t DeinterlaceByte(uint8_t a, uint8_t a2, uint8_t b, bool roundedMiddle) {
  const int lo = a < a2 ? a : a2, hi = a < a2 ? a2 : a;
  if (b < lo) {
    const int middle = roundedMiddle ? (lo + hi + 1) >> 1 : lo + ((hi - lo) >> 1);
    const int mirrored = 2 * lo - b;
    return static_cast<uint8_t>(mirrored < middle ? mirrored : middle);
  }
  if (b > hi) {
    const int middle = hi - ((hi - lo) >> 1);
    const int mirrored = 2 * hi - b;
    return static_cast<uint8_t>(mirrored > middle ? mirrored : middle);
  }
  return b;
}

// The last row has no field-A row below it: b stays when within 3 of a, else a.
static inline uint8_t DeinterlaceLastByte(uint8_t a, uint8_t b) {
  const int d = a > b ? a - b : b - a;
  return d < 4 ? b : a;
}

// Where 21 and 22 of each level find tap j (0-3) of output sample k in the tables their level's
// 19 and 20 laid out. Plain: natural order (chroma: the four taps twice). Integer SSE luma: per
// two outputs A B the words A0 A1 B0 B1 A2 A3 B2 B3. SSE2 luma: per four outputs A0 A1 B0 B1 C0
// C1 D0 D1 A2 A3 B2 B3 C2 C3 D2 D3; SSE2 chroma: per two pairs A0 A1 A0 A1 B0 B1 B0 B1 A2 A3 A2
// A3 B2 B3 B2 B3. Outputs past the last whole group keep the natural order.
static inline int32_t TapIndexNatural(int32_t k, int32_t j) { return 4 * k + j; }
static inline int32_t TapIndexNaturalChroma(int32_t k, int32_t j) { return 8 * k + j; }
static inline int32_t TapIndexIsse(int32_t k, int32_t j, int32_t count) {
  if (k >= (count & ~1)) return TapIndexNatural(k, j);
  return (k >> 1) * 8 + (k & 1) * 2 + (j >= 2 ? 4 : 0) + (j & 1);
}
static inline int32_t TapIndexSse2(int32_t k, int32_t j, int32_t count) {
  if (k >= (count & ~3)) return TapIndexNatural(k, j);
  return (k >> 2) * 16 + (k & 3) * 2 + (j >= 2 ? 8 : 0) + (j & 1);
}
static inline int32_t TapIndexSse2Chroma(int32_t k, int32_t j, int32_t pairs) {
  if (k >= (pairs & ~1)) return TapIndexNaturalChroma(k, j);
  return (k >> 1) * 16 + (k & 1) * 4 + (j >= 2 ? 8 : 0) + (j & 1);
}

static inline uint8_t ByteAvg(int u, int v) { return static_cast<uint8_t>((u + v + 1) >> 1); }
static inline uint8_t Clamp255(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

#undef VYX_VP_SCALING_MEMBERS
#undef VYX_VP_HORIZONTAL
#undef VYX_VP_SCALE
#undef VYX_VP_SMOOTHED
#undef VYX_VP_PACKED
#undef VYX_VP_ROTATE
#undef VYX_VP_COPY
#undef VYX_VP_DEINTERLACE
