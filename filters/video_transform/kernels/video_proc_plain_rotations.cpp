// The plain rotations and mirrorings. Source and output are NV12 planes; chroma pairs move as
// 16-bit units, so Cb stays before Cr. The output is outputHeight rows of outputWidth bytes,
// which may be less than the rotated source (the filter rounds the rotated size down).
#include <cstring>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

// Goes through memcpy because a chroma pair may sit at an address that is not aligned for
// uint16_t. The value is only ever handed to StorePair, so the byte order of the machine does not
// matter.
inline uint16_t LoadPair(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StorePair(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

// Output row i, byte j = source (H - 1 - j, i); four source rows gathered per step.
void VideoProcKernelsPlain::Rotate90(const VideoProcKernels*, const uint8_t* const source[2],
                                     uint8_t* lumaDestination, uint8_t* chromaDestination,
                                     int32_t sourceHeight, int32_t, int32_t sourceStride,
                                     int32_t outputHeight, int32_t outputWidth,
                                     int32_t destinationStride) {
  // Source and destination must not overlap, since output rows are written while later ones still
  // need the source. The reads stay inside the source only while outputWidth is at most
  // sourceHeight and outputHeight at most the source width. A smaller output drops the top source
  // rows and the rightmost columns.
  const int32_t h = sourceHeight, s = sourceStride, d = destinationStride;
  for (int32_t i = 0; i < outputHeight; ++i) {
    uint8_t* out = lumaDestination + i * d;
    const uint8_t* column = source[0] + i;
    int32_t j = 0;
    // With a height and output width of 6, this loop takes source rows 5, 4, 3 and 2 for bytes 0
    // to 3, and the loop after it takes rows 1 and 0.
    for (; j + 4 <= outputWidth; j += 4) {
      out[j] = column[(h - 1 - j) * s];
      out[j + 1] = column[(h - 2 - j) * s];
      out[j + 2] = column[(h - 3 - j) * s];
      out[j + 3] = column[(h - 4 - j) * s];
    }
    for (; j < outputWidth; ++j) out[j] = column[(h - 1 - j) * s];
  }
  // Chroma has half the rows but the same strides as luma. Its column advances by two bytes per
  // output row because one column is a Cb Cr pair. With a source height of 6, ch is 3 and output
  // pairs 0, 1 and 2 come from chroma rows 2, 1 and 0.
  const int32_t ch = sourceHeight / 2, pairs = outputWidth / 2;
  for (int32_t i = 0; i < outputHeight / 2; ++i) {
    uint8_t* out = chromaDestination + i * d;
    const uint8_t* column = source[1] + 2 * i;
    for (int32_t j = 0; j < pairs; ++j) StorePair(out + 2 * j, LoadPair(column + (ch - 1 - j) * s));
  }
}

// Output row i, byte j = source (j, W - 1 - i).
void VideoProcKernelsPlain::Rotate90Counter(const VideoProcKernels*,
                                            const uint8_t* const source[2],
                                            uint8_t* lumaDestination, uint8_t* chromaDestination,
                                            int32_t, int32_t sourceWidth, int32_t sourceStride,
                                            int32_t outputHeight, int32_t outputWidth,
                                            int32_t destinationStride) {
  const int32_t w = sourceWidth, s = sourceStride, d = destinationStride;
  for (int32_t i = 0; i < outputHeight; ++i) {
    uint8_t* out = lumaDestination + i * d;
    // Output row 0 is the last source column read downwards. A smaller output therefore drops the
    // leftmost columns and the bottom rows, the opposite of Rotate90. Here outputHeight must not
    // exceed sourceWidth, or column would point before the row.
    const uint8_t* column = source[0] + (w - 1 - i);
    int32_t j = 0;
    for (; j + 4 <= outputWidth; j += 4) {
      out[j] = column[j * s];
      out[j + 1] = column[(j + 1) * s];
      out[j + 2] = column[(j + 2) * s];
      out[j + 3] = column[(j + 3) * s];
    }
    for (; j < outputWidth; ++j) out[j] = column[j * s];
  }
  const int32_t cw = sourceWidth / 2, pairs = outputWidth / 2;
  for (int32_t i = 0; i < outputHeight / 2; ++i) {
    uint8_t* out = chromaDestination + i * d;
    // The last whole pair comes first: with a width of 8, output row 0 starts at byte 6 and takes
    // Cb and Cr from bytes 6 and 7, and row 1 starts at byte 4.
    const uint8_t* column = source[1] + 2 * (cw - 1 - i);
    for (int32_t j = 0; j < pairs; ++j) StorePair(out + 2 * j, LoadPair(column + j * s));
  }
}

namespace {

// Rows mirrored left-right; rowStep walks the source (negative from the last row for 180
// degrees).
void MirrorRows(const uint8_t* luma, const uint8_t* chroma, int32_t rowStep, uint8_t* lumaOut,
                uint8_t* chromaOut, int32_t width, int32_t rows, int32_t destinationStride) {
  for (int32_t i = 0; i < rows; ++i) {
    const uint8_t* in = luma + i * rowStep;
    uint8_t* out = lumaOut + i * destinationStride;
    // Reads from the far end while writing from the near end, so mirroring a row onto itself would
    // overwrite bytes that are still to be read.
    for (int32_t j = 0; j < width; ++j) out[j] = in[width - 1 - j];
  }
  // Chroma is mirrored by pair, because mirroring it by byte would swap Cb and Cr. With a width of
  // 6, output pair 0 comes from bytes 4 and 5. Halving rounds down, so an odd last column or row
  // gets no chroma of its own.
  const int32_t pairs = width / 2;
  for (int32_t i = 0; i < rows / 2; ++i) {
    const uint8_t* in = chroma + i * rowStep;
    uint8_t* out = chromaOut + i * destinationStride;
    for (int32_t j = 0; j < pairs; ++j) StorePair(out + 2 * j, LoadPair(in + 2 * (pairs - 1 - j)));
  }
}

}  // namespace

// A half turn is a left-right mirror with the rows taken bottom up, so both planes start at their
// last row and step by the negated stride. With a height of 4, luma walks rows 3, 2, 1, 0 and
// chroma rows 1, 0. The output size is ignored: the destination must hold the full source size.
void VideoProcKernelsPlain::Rotate180(const VideoProcKernels*, const uint8_t* const source[2],
                                      uint8_t* lumaDestination, uint8_t* chromaDestination,
                                      int32_t sourceHeight, int32_t sourceWidth,
                                      int32_t sourceStride, int32_t, int32_t,
                                      int32_t destinationStride) {
  MirrorRows(source[0] + (sourceHeight - 1) * sourceStride,
             source[1] + (sourceHeight / 2 - 1) * sourceStride, -sourceStride, lumaDestination,
             chromaDestination, sourceWidth, sourceHeight, destinationStride);
}

// The same mirror as Rotate180 but from the top row with a positive step. It too ignores the
// output size and writes the full source size.
void VideoProcKernelsPlain::FlipHorizontal(const VideoProcKernels*,
                                           const uint8_t* const source[2],
                                           uint8_t* lumaDestination, uint8_t* chromaDestination,
                                           int32_t sourceHeight, int32_t sourceWidth,
                                           int32_t sourceStride, int32_t, int32_t,
                                           int32_t destinationStride) {
  MirrorRows(source[0], source[1], sourceStride, lumaDestination, chromaDestination, sourceWidth,
             sourceHeight, destinationStride);
}

// One member for every level: whole rows copied from the last source row upwards.
void VideoProcKernelsPlain::FlipVertical(const VideoProcKernels*, const uint8_t* const source[2],
                                         uint8_t* lumaDestination, uint8_t* chromaDestination,
                                         int32_t sourceHeight, int32_t sourceWidth,
                                         int32_t sourceStride, int32_t, int32_t,
                                         int32_t destinationStride) {
  // Must come before the cast to size_t, which would turn a negative width into a huge copy
  // length.
  if (sourceWidth <= 0) return;
  const size_t bytes = static_cast<size_t>(sourceWidth);
  for (int32_t i = 0; i < sourceHeight; ++i) {
    std::memcpy(lumaDestination + i * destinationStride,
                source[0] + (sourceHeight - 1 - i) * sourceStride, bytes);
  }
  const int32_t chromaRows = sourceHeight / 2;
  for (int32_t i = 0; i < chromaRows; ++i) {
    // Clearing the low bit copies whole Cb Cr pairs only, so a width of 7 moves 6 chroma bytes,
    // the same as MirrorRows does.
    std::memcpy(chromaDestination + i * destinationStride,
                source[1] + (chromaRows - 1 - i) * sourceStride, bytes & ~size_t{1});
  }
}
