// The integer SSE rotations and mirrorings: 8 x 4 transposes for the quarter turns (each source
// row read in 4-byte pieces, each output row written in 8-byte pieces), rows reversed in
// registers for the mirrors, all written past the caches. What is left at the edges when the
// sizes are not whole blocks is gathered byte by byte, so the output equals the plain member's
// for any size and nothing beyond a row is read or written.
#include "filters/video_transform/kernels/mmx_transpose.h"
#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

inline uint16_t LoadPair(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StorePair(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// A quarter turn. Output row i, byte j = source (rowOf(j), columnOf(i)): clockwise rows run
// upwards from H - 1 and columns rightwards from 0; counter-clockwise rows run downwards from 0
// and columns leftwards from W - 1.
template <bool Clockwise>
void QuarterTurn(const uint8_t* const source[2], uint8_t* lumaOut, uint8_t* chromaOut,
                 int32_t h, int32_t w, int32_t s, int32_t outRows, int32_t outWidth, int32_t d) {
  auto lumaAt = [&](int32_t i, int32_t j) -> uint8_t {
    return Clockwise ? source[0][(h - 1 - j) * s + i] : source[0][j * s + (w - 1 - i)];
  };
  const int32_t blockRows = outRows & ~3, blockBytes = outWidth & ~7;
  for (int32_t i = 0; i < blockRows; i += 4) {
    // The four source columns of output rows i..i+3, as one 4-byte piece per source row.
    const int32_t firstColumn = Clockwise ? i : w - 4 - i;
    for (int32_t j = 0; j < blockBytes; j += 8) {
      __m64 r[8];
      for (int k = 0; k < 8; ++k) {
        const int32_t row = Clockwise ? h - 1 - j - k : j + k;
        r[k] = MmxLoad4ToRegister(source[0] + row * s + firstColumn);
      }
      const Columns4 c = TransposeEightByFour(r);
      for (int k = 0; k < 4; ++k) {
        MmxStreamStore8(lumaOut + (i + k) * d + j, c.c[Clockwise ? k : 3 - k]);
      }
    }
  }
  for (int32_t i = 0; i < outRows; ++i) {
    const int32_t from = i < blockRows ? blockBytes : 0;
    uint8_t* out = lumaOut + i * d;
    for (int32_t j = from; j < outWidth; ++j) out[j] = lumaAt(i, j);
  }

  const int32_t ch = h / 2, cw = w / 2, chromaRows = outRows / 2, pairs = outWidth / 2;
  auto pairAt = [&](int32_t i, int32_t j) -> const uint8_t* {
    return Clockwise ? source[1] + (ch - 1 - j) * s + 2 * i : source[1] + j * s + 2 * (cw - 1 - i);
  };
  const int32_t blockChromaRows = chromaRows & ~1, blockPairs = pairs & ~3;
  for (int32_t i = 0; i < blockChromaRows; i += 2) {
    const int32_t firstPair = Clockwise ? i : cw - 2 - i;
    for (int32_t j = 0; j < blockPairs; j += 4) {
      __m64 r[4];
      for (int k = 0; k < 4; ++k) {
        const int32_t row = Clockwise ? ch - 1 - j - k : j + k;
        r[k] = MmxLoad4ToRegister(source[1] + row * s + 2 * firstPair);
      }
      const PairColumns2 c = TransposeFourByTwoPairs(r);
      MmxStreamStore8(chromaOut + i * d + 2 * j, c.c[Clockwise ? 0 : 1]);
      MmxStreamStore8(chromaOut + (i + 1) * d + 2 * j, c.c[Clockwise ? 1 : 0]);
    }
  }
  for (int32_t i = 0; i < chromaRows; ++i) {
    const int32_t from = i < blockChromaRows ? blockPairs : 0;
    uint8_t* out = chromaOut + i * d;
    for (int32_t j = from; j < pairs; ++j) StorePair(out + 2 * j, LoadPair(pairAt(i, j)));
  }
  StoreFence();
  _mm_empty();
}

// Rows mirrored left-right, 16 bytes (8 pairs) a step read backwards from the row's end; the
// middle bytes that do not fill a step are mirrored singly.
void MirrorRowsEight(const uint8_t* luma, const uint8_t* chroma, int32_t rowStep,
                     uint8_t* lumaOut, uint8_t* chromaOut, int32_t width, int32_t rows,
                     int32_t d) {
  const int32_t whole = width & ~15;
  for (int32_t i = 0; i < rows; ++i) {
    const uint8_t* in = luma + i * rowStep;
    uint8_t* out = lumaOut + i * d;
    for (int32_t j = 0; j < whole; j += 16) {
      const __m64 a = MmxLoad8(in + width - 8 - j), b = MmxLoad8(in + width - 16 - j);
      MmxStreamStore8(out + j, ReverseBytes8(a));
      MmxStreamStore8(out + j + 8, ReverseBytes8(b));
    }
    for (int32_t j = whole; j < width; ++j) out[j] = in[width - 1 - j];
  }
  const int32_t pairs = width / 2, wholePairs = pairs & ~7;
  for (int32_t i = 0; i < rows / 2; ++i) {
    const uint8_t* in = chroma + i * rowStep;
    uint8_t* out = chromaOut + i * d;
    for (int32_t j = 0; j < wholePairs; j += 8) {
      const __m64 a = MmxLoad8(in + 2 * (pairs - 4 - j)), b = MmxLoad8(in + 2 * (pairs - 8 - j));
      MmxStreamStore8(out + 2 * j, ReversePairs4(a));
      MmxStreamStore8(out + 2 * j + 8, ReversePairs4(b));
    }
    for (int32_t j = wholePairs; j < pairs; ++j) {
      StorePair(out + 2 * j, LoadPair(in + 2 * (pairs - 1 - j)));
    }
  }
  StoreFence();
  _mm_empty();
}

}  // namespace

void VideoProcKernelsIsse::Rotate90(const VideoProcKernels*, const uint8_t* const source[2],
                                    uint8_t* lumaDestination, uint8_t* chromaDestination,
                                    int32_t sourceHeight, int32_t sourceWidth,
                                    int32_t sourceStride, int32_t outputHeight,
                                    int32_t outputWidth, int32_t destinationStride) {
  QuarterTurn<true>(source, lumaDestination, chromaDestination, sourceHeight, sourceWidth,
                    sourceStride, outputHeight, outputWidth, destinationStride);
}

void VideoProcKernelsIsse::Rotate90Counter(const VideoProcKernels*,
                                           const uint8_t* const source[2],
                                           uint8_t* lumaDestination, uint8_t* chromaDestination,
                                           int32_t sourceHeight, int32_t sourceWidth,
                                           int32_t sourceStride, int32_t outputHeight,
                                           int32_t outputWidth, int32_t destinationStride) {
  QuarterTurn<false>(source, lumaDestination, chromaDestination, sourceHeight, sourceWidth,
                     sourceStride, outputHeight, outputWidth, destinationStride);
}

void VideoProcKernelsIsse::Rotate180(const VideoProcKernels*, const uint8_t* const source[2],
                                     uint8_t* lumaDestination, uint8_t* chromaDestination,
                                     int32_t sourceHeight, int32_t sourceWidth,
                                     int32_t sourceStride, int32_t, int32_t,
                                     int32_t destinationStride) {
  MirrorRowsEight(source[0] + (sourceHeight - 1) * sourceStride,
                  source[1] + (sourceHeight / 2 - 1) * sourceStride, -sourceStride,
                  lumaDestination, chromaDestination, sourceWidth, sourceHeight,
                  destinationStride);
}

void VideoProcKernelsIsse::FlipHorizontal(const VideoProcKernels*,
                                          const uint8_t* const source[2],
                                          uint8_t* lumaDestination, uint8_t* chromaDestination,
                                          int32_t sourceHeight, int32_t sourceWidth,
                                          int32_t sourceStride, int32_t, int32_t,
                                          int32_t destinationStride) {
  MirrorRowsEight(source[0], source[1], sourceStride, lumaDestination, chromaDestination,
                  sourceWidth, sourceHeight, destinationStride);
}
