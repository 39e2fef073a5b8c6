// The SSE2 rotations and mirrorings: 16 x 8 luma and 8 x 4 pair transposes for the quarter
// turns, 16-byte reversals for the mirrors, all written past the caches with 16-byte stores.
// Those stores need 16-byte aligned output rows; a destination or stride that is not aligned
// runs the integer SSE member. The edges that do not fill a block are gathered singly, so the
// output is the plain member's for any size.
#include <emmintrin.h>

#include <cstring>

#include "filters/video_transform/kernels/video_proc_kernels_levels.h"

namespace {

// Going through memcpy lets p have any alignment and breaks no aliasing rule. Moving both bytes as
// one value keeps their order inside the pair.
inline uint16_t LoadPair(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StorePair(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Row i starts at p + i * stride, so if both are multiples of 16 every row start is aligned, and
// so is each block at a multiple of 16 bytes into a row. _mm_stream_si128 faults on any other
// address.
inline bool Aligned16(const void* p, int32_t stride) {
  return (reinterpret_cast<uintptr_t>(p) & 15) == 0 && (stride & 15) == 0;
}

// Columns 0-7 of sixteen 8-byte rows, each as 16 bytes (row 0 first).
inline void TransposeSixteenByEight(const __m128i r[16], __m128i column[8]) {
  // Three rounds of interleaving double the run of rows held per column: 2 in a, 4 in b, 8 in c.
  // The last step joins rows 0-7 with rows 8-15. Written as row.column, a[0] starts 0.0 1.0 0.1
  // 1.1 and b[0] starts 0.0 1.0 2.0 3.0 0.1.
  __m128i a[8], b[8], c[8];
  for (int m = 0; m < 8; ++m) a[m] = _mm_unpacklo_epi8(r[2 * m], r[2 * m + 1]);
  for (int m = 0; m < 4; ++m) {
    b[2 * m] = _mm_unpacklo_epi16(a[2 * m], a[2 * m + 1]);      // columns 0-3 of rows 4m..4m+3
    b[2 * m + 1] = _mm_unpackhi_epi16(a[2 * m], a[2 * m + 1]);  // columns 4-7
  }
  for (int half = 0; half < 2; ++half) {
    // Rows 8·half .. 8·half + 7: b[4 half] and b[4 half + 2] hold its two groups of four rows.
    const __m128i* q = b + 4 * half;
    c[4 * half + 0] = _mm_unpacklo_epi32(q[0], q[2]);  // columns 0, 1
    c[4 * half + 1] = _mm_unpackhi_epi32(q[0], q[2]);  // columns 2, 3
    c[4 * half + 2] = _mm_unpacklo_epi32(q[1], q[3]);  // columns 4, 5
    c[4 * half + 3] = _mm_unpackhi_epi32(q[1], q[3]);  // columns 6, 7
  }
  // c[g] holds columns 2g and 2g + 1 of rows 0-7 in its low and high halves, and c[4 + g] the same
  // columns of rows 8-15.
  for (int g = 0; g < 4; ++g) {
    column[2 * g] = _mm_unpacklo_epi64(c[g], c[4 + g]);
    column[2 * g + 1] = _mm_unpackhi_epi64(c[g], c[4 + g]);
  }
}

// Pair columns 0-3 of eight 4-pair rows, each as 8 pairs (row 0 first).
inline void TransposeEightByFourPairs(const __m128i r[8], __m128i column[4]) {
  // The same scheme with 16-bit units, so the two bytes of a pair are never separated. a[m]
  // interleaves rows 2m and 2m + 1; b0 and b1 cover rows 0-3, b2 and b3 rows 4-7.
  __m128i a[4];
  for (int m = 0; m < 4; ++m) a[m] = _mm_unpacklo_epi16(r[2 * m], r[2 * m + 1]);
  const __m128i b0 = _mm_unpacklo_epi32(a[0], a[1]), b1 = _mm_unpackhi_epi32(a[0], a[1]);
  const __m128i b2 = _mm_unpacklo_epi32(a[2], a[3]), b3 = _mm_unpackhi_epi32(a[2], a[3]);
  column[0] = _mm_unpacklo_epi64(b0, b2);
  column[1] = _mm_unpackhi_epi64(b0, b2);
  column[2] = _mm_unpacklo_epi64(b1, b3);
  column[3] = _mm_unpackhi_epi64(b1, b3);
}

// Clockwise, output row i is source column i read from the bottom row up; counterclockwise it is
// column w - 1 - i read from the top down. Reads stay inside the plane only while outRows <= w and
// outWidth <= h. Both output planes need 16-byte aligned rows, which the callers check first. Luma
// and chroma share the strides s and d.
template <bool Clockwise>
void QuarterTurn(const uint8_t* const source[2], uint8_t* lumaOut, uint8_t* chromaOut, int32_t h,
                 int32_t w, int32_t s, int32_t outRows, int32_t outWidth, int32_t d) {
  const int32_t blockRows = outRows & ~7, blockBytes = outWidth & ~15;
  for (int32_t i = 0; i < blockRows; i += 8) {
    // Counterclockwise blocks start at the right edge, and their columns are written in reverse
    // below. With w = 1920 and i = 8 the block covers columns 1904-1911; output row 8 takes
    // column[7], which is source column 1911 = w - 1 - 8.
    const int32_t firstColumn = Clockwise ? i : w - 8 - i;
    for (int32_t j = 0; j < blockBytes; j += 16) {
      __m128i r[16], column[8];
      for (int k = 0; k < 16; ++k) {
        const int32_t row = Clockwise ? h - 1 - j - k : j + k;
        // Loads just the 8 bytes the block uses, so the last block of a row does not read beyond
        // the picture width.
        r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source[0] + row * s + firstColumn));
      }
      TransposeSixteenByEight(r, column);
      for (int k = 0; k < 8; ++k) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(lumaOut + (i + k) * d + j), column[Clockwise ? k : 7 - k]);
      }
    }
  }
  // Finishes what the blocks left: the right-hand bytes of the block rows, and the whole of the
  // rows below them. For 20 rows of 40 bytes, rows 0-15 start at byte 32 and rows 16-19 at byte 0.
  for (int32_t i = 0; i < outRows; ++i) {
    uint8_t* out = lumaOut + i * d;
    for (int32_t j = i < blockRows ? blockBytes : 0; j < outWidth; ++j) {
      out[j] = Clockwise ? source[0][(h - 1 - j) * s + i] : source[0][j * s + (w - 1 - i)];
    }
  }

  // Chroma has half the rows and half as many pairs as luma has bytes; odd sizes round down.
  // Columns are counted in pairs here, hence the factor 2 in the byte offsets, and 8 pairs fill
  // one 16-byte store.
  const int32_t ch = h / 2, cw = w / 2, chromaRows = outRows / 2, pairs = outWidth / 2;
  const int32_t blockChromaRows = chromaRows & ~3, blockPairs = pairs & ~7;
  for (int32_t i = 0; i < blockChromaRows; i += 4) {
    const int32_t firstPair = Clockwise ? i : cw - 4 - i;
    for (int32_t j = 0; j < blockPairs; j += 8) {
      __m128i r[8], column[4];
      for (int k = 0; k < 8; ++k) {
        const int32_t row = Clockwise ? ch - 1 - j - k : j + k;
        r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source[1] + row * s + 2 * firstPair));
      }
      TransposeEightByFourPairs(r, column);
      for (int k = 0; k < 4; ++k) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(chromaOut + (i + k) * d + 2 * j), column[Clockwise ? k : 3 - k]);
      }
    }
  }
  // The same two leftover regions as in luma, copied a pair at a time.
  for (int32_t i = 0; i < chromaRows; ++i) {
    uint8_t* out = chromaOut + i * d;
    for (int32_t j = i < blockChromaRows ? blockPairs : 0; j < pairs; ++j) {
      const uint8_t* pair = Clockwise ? source[1] + (ch - 1 - j) * s + 2 * i : source[1] + j * s + 2 * (cw - 1 - i);
      StorePair(out + 2 * j, LoadPair(pair));
    }
  }
  // Non-temporal stores are weakly ordered. The fence puts them ahead of any later store, such as
  // a flag telling another thread that the picture is ready.
  _mm_sfence();
}

// Reverses the four 32-bit units, then swaps the two words in each: pairs 0 1 2 3 4 5 6 7 become 6
// 7 4 5 2 3 0 1, then 7 6 5 4 3 2 1 0.
inline __m128i ReversePairs8(__m128i v) {
  v = _mm_shuffle_epi32(v, 0x1B);
  v = _mm_shufflelo_epi16(v, 0xB1);
  return _mm_shufflehi_epi16(v, 0xB1);
}
// SSE2 has no general byte shuffle, so after the words are reversed the two bytes in each are
// swapped by shifting both ways and merging.
inline __m128i ReverseBytes16(__m128i v) {
  v = ReversePairs8(v);
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Writes each row right to left. rowStep is the signed distance between source rows: a negative
// one, with the pointers on the last rows, also turns the picture upside down. The output must
// have 16-byte aligned rows.
void MirrorRows(const uint8_t* luma, const uint8_t* chroma, int32_t rowStep, uint8_t* lumaOut,
                uint8_t* chromaOut, int32_t width, int32_t rows, int32_t d) {
  const int32_t whole = width & ~15;
  for (int32_t i = 0; i < rows; ++i) {
    const uint8_t* in = luma + i * rowStep;
    uint8_t* out = lumaOut + i * d;
    for (int32_t j = 0; j < whole; j += 16) {
      // Blocks are taken from the end of the source row, so the load is unaligned for most widths.
      // At width 40, j = 0 reads bytes 24-39 and j = 16 reads bytes 8-23; the single-byte loop
      // then writes outputs 32-39 from bytes 7 down to 0.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + width - 16 - j));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + j), ReverseBytes16(v));
    }
    for (int32_t j = whole; j < width; ++j) out[j] = in[width - 1 - j];
  }
  // The chroma row is reversed by pairs, not bytes, or the two components would change places.
  const int32_t pairs = width / 2, wholePairs = pairs & ~7;
  for (int32_t i = 0; i < rows / 2; ++i) {
    const uint8_t* in = chroma + i * rowStep;
    uint8_t* out = chromaOut + i * d;
    for (int32_t j = 0; j < wholePairs; j += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * (pairs - 8 - j)));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + 2 * j), ReversePairs8(v));
    }
    for (int32_t j = wholePairs; j < pairs; ++j) StorePair(out + 2 * j, LoadPair(in + 2 * (pairs - 1 - j)));
  }
  _mm_sfence();
}

}  // namespace

void VideoProcKernelsSse2::Rotate90(const VideoProcKernels* self, const uint8_t* const source[2],
                                    uint8_t* lumaDestination, uint8_t* chromaDestination,
                                    int32_t sourceHeight, int32_t sourceWidth,
                                    int32_t sourceStride, int32_t outputHeight,
                                    int32_t outputWidth, int32_t destinationStride) {
  // Both planes are tested before anything is written, so one unaligned plane sends the whole
  // picture to the integer member.
  if (!Aligned16(lumaDestination, destinationStride) || !Aligned16(chromaDestination, destinationStride)) {
    VideoProcKernelsIsse::Rotate90(self, source, lumaDestination, chromaDestination, sourceHeight,
                                   sourceWidth, sourceStride, outputHeight, outputWidth, destinationStride);
    return;
  }
  QuarterTurn<true>(source, lumaDestination, chromaDestination, sourceHeight, sourceWidth,
                    sourceStride, outputHeight, outputWidth, destinationStride);
}

void VideoProcKernelsSse2::Rotate90Counter(const VideoProcKernels* self,
                                           const uint8_t* const source[2],
                                           uint8_t* lumaDestination, uint8_t* chromaDestination,
                                           int32_t sourceHeight, int32_t sourceWidth,
                                           int32_t sourceStride, int32_t outputHeight,
                                           int32_t outputWidth, int32_t destinationStride) {
  if (!Aligned16(lumaDestination, destinationStride) || !Aligned16(chromaDestination, destinationStride)) {
    VideoProcKernelsIsse::Rotate90Counter(self, source, lumaDestination, chromaDestination,
                                          sourceHeight, sourceWidth, sourceStride, outputHeight,
                                          outputWidth, destinationStride);
    return;
  }
  QuarterTurn<false>(source, lumaDestination, chromaDestination, sourceHeight, sourceWidth,
                     sourceStride, outputHeight, outputWidth, destinationStride);
}

void VideoProcKernelsSse2::Rotate180(const VideoProcKernels* self, const uint8_t* const source[2],
                                     uint8_t* lumaDestination, uint8_t* chromaDestination,
                                     int32_t sourceHeight, int32_t sourceWidth,
                                     int32_t sourceStride, int32_t outputHeight,
                                     int32_t outputWidth, int32_t destinationStride) {
  if (!Aligned16(lumaDestination, destinationStride) || !Aligned16(chromaDestination, destinationStride)) {
    VideoProcKernelsIsse::Rotate180(self, source, lumaDestination, chromaDestination, sourceHeight,
                                    sourceWidth, sourceStride, outputHeight, outputWidth, destinationStride);
    return;
  }
  // Starts at the last row of each plane and steps backwards: at height 1080 these are luma row
  // 1079 and chroma row 539. The size comes from the source dimensions; outputHeight and
  // outputWidth are used only by the integer member.
  MirrorRows(source[0] + (sourceHeight - 1) * sourceStride,
             source[1] + (sourceHeight / 2 - 1) * sourceStride, -sourceStride, lumaDestination,
             chromaDestination, sourceWidth, sourceHeight, destinationStride);
}

void VideoProcKernelsSse2::FlipHorizontal(const VideoProcKernels* self,
                                          const uint8_t* const source[2],
                                          uint8_t* lumaDestination, uint8_t* chromaDestination,
                                          int32_t sourceHeight, int32_t sourceWidth,
                                          int32_t sourceStride, int32_t outputHeight,
                                          int32_t outputWidth, int32_t destinationStride) {
  if (!Aligned16(lumaDestination, destinationStride) || !Aligned16(chromaDestination, destinationStride)) {
    VideoProcKernelsIsse::FlipHorizontal(self, source, lumaDestination, chromaDestination,
                                         sourceHeight, sourceWidth, sourceStride, outputHeight,
                                         outputWidth, destinationStride);
    return;
  }
  // A positive step keeps the rows in their order, so only left and right are exchanged.
  MirrorRows(source[0], source[1], sourceStride, lumaDestination, chromaDestination, sourceWidth,
             sourceHeight, destinationStride);
}
