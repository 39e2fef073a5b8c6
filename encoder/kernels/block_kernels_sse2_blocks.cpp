// SSE2 block input, output, padding and copies. 16-byte rows, blocks and buffers are accessed
// aligned; 8-sample luma rows are read with 8-byte loads, so luma sources may lie anywhere.
// Interleaved chroma splits into its components as the low and high bytes of 16-bit lanes.
#include <emmintrin.h>

#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// Faults on an address that is not a multiple of 16, so callers must guarantee alignment of both
// the start and the stride.
inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline __m128i LoadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
// Reads exactly 8 bytes and zeroes the upper half, so no byte beyond an 8-sample row is touched.
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline __m128i Zero() { return _mm_setzero_si128(); }
inline __m128i LowBytes() { return _mm_set1_epi16(0x00FF); }
inline __m128i Widen8(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), Zero()); }

// _mm_sad_epu8 leaves one partial sum in each 64-bit half; the total is their sum.
inline int32_t SadTotal(__m128i sad) {
  return _mm_cvtsi128_si32(sad) + _mm_cvtsi128_si32(_mm_srli_si128(sad, 8));
}

// Interleaved bytes to the Cb (even) and Cr (odd) values of one row, as 16-bit lanes.
inline __m128i CbOf(__m128i row) { return _mm_and_si128(row, LowBytes()); }
// The logical shift brings in zeros, so values stay in 0-255 even for bytes of 128 and above.
inline __m128i CrOf(__m128i row) { return _mm_srli_epi16(row, 8); }
// Two rows of eight values, clipped to bytes and interleaved Cb, Cr.
inline __m128i Interleave(__m128i cb, __m128i cr) {
  // The unsigned pack does the clipping: -5 becomes 0 and 300 becomes 255. Each pack duplicates
  // its input, and only the low eight bytes are interleaved.
  return _mm_unpacklo_epi8(_mm_packus_epi16(cb, cb), _mm_packus_epi16(cr, cr));
}
// All ones or all zeros, so an AND either keeps a residual or drops it without a branch in the row
// loop.
inline __m128i Mask(bool keep) { return keep ? _mm_set1_epi16(-1) : Zero(); }

// Splits eight 16-byte rows into two consecutive 8x8 blocks, Cb at pair and Cr at pair + 64,
// subtracting the constant from both.
void ReadChroma(int16_t* pair, const uint8_t* source, int32_t stride, __m128i constant) {
  for (int y = 0; y < 8; ++y) {
    const __m128i row = Load(source + y * stride);
    Store(pair + 8 * y, _mm_sub_epi16(CbOf(row), constant));
    Store(pair + 64 + 8 * y, _mm_sub_epi16(CrOf(row), constant));
  }
}

// Inverse of ReadChroma for separately addressed blocks. The constant is added in 16 bits before
// clipping, so with 128 a value of -128 becomes 0 and 200 becomes 255. The row count lets a caller
// write only the top of a block.
void WriteChroma(uint8_t* destination, const int16_t* cb, const int16_t* cr, int32_t stride,
                 __m128i constant, int32_t rows) {
  for (int y = 0; y < rows; ++y) {
    Store(destination + y * stride, Interleave(_mm_add_epi16(Load(cb + 8 * y), constant),
                                               _mm_add_epi16(Load(cr + 8 * y), constant)));
  }
}

// Joins two 8-wide blocks into one 16-byte row, left in the low half; the pack clips to 0-255
// after the constant is added.
void WriteLuma(uint8_t* destination, const int16_t* left, const int16_t* right, int32_t stride,
               __m128i constant, int32_t rows) {
  for (int y = 0; y < rows; ++y) {
    Store(destination + y * stride, _mm_packus_epi16(_mm_add_epi16(Load(left + 8 * y), constant),
                                                     _mm_add_epi16(Load(right + 8 * y), constant)));
  }
}

}  // namespace

// The source needs no alignment, but block must be 16-byte aligned because each widened row is
// stored with an aligned store.
void BlockKernelsSse2::GetBlock(BlockKernels*, int16_t* block, const uint8_t* source,
                                int32_t stride) {
  for (int y = 0; y < 8; ++y) Store(block + 8 * y, Widen8(source + y * stride));
}

void BlockKernelsSse2::GetBlockMinusConst(BlockKernels*, int16_t* block, const uint8_t* source,
                                          int32_t stride, int32_t constant) {
  // Subtraction happens on widened values, so a constant of 128 maps 0-255 to -128..127 with no
  // wrap.
  const __m128i k = _mm_set1_epi16(static_cast<int16_t>(constant));
  for (int y = 0; y < 8; ++y) Store(block + 8 * y, _mm_sub_epi16(Widen8(source + y * stride), k));
}

// Stores current minus prediction and, in the same pass, sums absolute differences so that the
// caller learns whether the block differs by more than the threshold. The residual is written
// whatever the answer.
int32_t BlockKernelsSse2::GetResidual(BlockKernels*, int16_t* block, const uint8_t* current,
                                      const uint8_t* prediction, int32_t currentStride,
                                      int32_t predictionStride, int32_t threshold) {
  __m128i sad = Zero();
  for (int y = 0; y < 8; ++y) {
    const __m128i c = Load8(current + y * currentStride), p = Load8(prediction + y * predictionStride);
    sad = _mm_add_epi64(sad, _mm_sad_epu8(c, p));
    Store(block + 8 * y, _mm_sub_epi16(_mm_unpacklo_epi8(c, Zero()), _mm_unpacklo_epi8(p, Zero())));
  }
  // Strictly greater: with a threshold of 100, a sum of 100 returns 0 and 101 returns 1.
  return threshold - SadTotal(sad) < 0 ? 1 : 0;
}

void BlockKernelsSse2::GetChromaPair(BlockKernels*, int16_t* pair, const uint8_t* source,
                                     int32_t stride) {
  ReadChroma(pair, source, stride, Zero());
}

void BlockKernelsSse2::GetChromaPairMinusConst(BlockKernels*, int16_t* pair,
                                               const uint8_t* source, int32_t stride,
                                               int32_t constant) {
  ReadChroma(pair, source, stride, _mm_set1_epi16(static_cast<int16_t>(constant)));
}

int32_t BlockKernelsSse2::GetChromaResidualPair(BlockKernels*, int16_t* pair,
                                                const uint8_t* current,
                                                const uint8_t* prediction,
                                                int32_t currentStride, int32_t predictionStride,
                                                int32_t threshold) {
  __m128i sadCb = Zero(), sadCr = Zero();
  for (int y = 0; y < 8; ++y) {
    const __m128i c = Load(current + y * currentStride), p = Load(prediction + y * predictionStride);
    const __m128i cb = CbOf(c), pb = CbOf(p), cr = CrOf(c), pr = CrOf(p);
    // The high byte of each lane is zero in both operands, so the byte-wise sum counts this
    // component alone.
    sadCb = _mm_add_epi64(sadCb, _mm_sad_epu8(cb, pb));
    sadCr = _mm_add_epi64(sadCr, _mm_sad_epu8(cr, pr));
    Store(pair + 8 * y, _mm_sub_epi16(cb, pb));
    Store(pair + 64 + 8 * y, _mm_sub_epi16(cr, pr));
  }
  // Each component is held against the full threshold by itself. Bit 1 stands for Cb and bit 0 for
  // Cr, the same layout AddChromaResidualPair expects in codedFlags.
  return 2 * (threshold - SadTotal(sadCb) < 0) + (threshold - SadTotal(sadCr) < 0);
}

void BlockKernelsSse2::PutBlockPair(BlockKernels*, uint8_t* destination, const int16_t* pair,
                                    int32_t stride) {
  // The pair holds two consecutive 8x8 blocks: the first becomes the left half of the 16-byte
  // rows, the one 64 values later the right half.
  WriteLuma(destination, pair, pair + 64, stride, Zero(), 8);
}

void BlockKernelsSse2::PutBlockPlusConst(BlockKernels*, uint8_t* destination,
                                         const int16_t* left, const int16_t* right,
                                         int32_t stride, int32_t constant, int32_t rows) {
  WriteLuma(destination, left, right, stride, _mm_set1_epi16(static_cast<int16_t>(constant)), rows);
}

void BlockKernelsSse2::PutChromaPair(BlockKernels*, uint8_t* destination, const int16_t* pair,
                                     int32_t stride) {
  WriteChroma(destination, pair, pair + 64, stride, Zero(), 8);
}

void BlockKernelsSse2::PutChromaPairPlusConst(BlockKernels*, uint8_t* destination,
                                              const int16_t* cb, const int16_t* cr,
                                              int32_t stride, int32_t constant, int32_t rows) {
  WriteChroma(destination, cb, cr, stride, _mm_set1_epi16(static_cast<int16_t>(constant)), rows);
}

// Reconstructs a 16x8 area as prediction plus residual, clipped to bytes. Bit 1 of codedFlags
// enables the left block and bit 0 the right; a disabled half becomes a plain copy of the
// prediction. The residual memory is still loaded in that case, so it must be readable and
// aligned, though its contents do not matter.
void BlockKernelsSse2::AddResidual(BlockKernels*, uint8_t* destination,
                                   const uint8_t* prediction, const int16_t* pair,
                                   int32_t destinationStride, int32_t predictionStride,
                                   int32_t codedFlags) {
  const __m128i useLeft = Mask(codedFlags & 2), useRight = Mask(codedFlags & 1);
  for (int y = 0; y < 8; ++y) {
    const __m128i p = Load(prediction + y * predictionStride);
    const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(p, Zero()), _mm_and_si128(Load(pair + 8 * y), useLeft));
    const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(p, Zero()), _mm_and_si128(Load(pair + 64 + 8 * y), useRight));
    Store(destination + y * destinationStride, _mm_packus_epi16(left, right));
  }
}

void BlockKernelsSse2::AddChromaResidualPair(BlockKernels*, uint8_t* destination,
                                             const uint8_t* prediction, const int16_t* pair,
                                             int32_t destinationStride,
                                             int32_t predictionStride, int32_t codedFlags) {
  // Here the flags choose components instead of halves: 2 for Cb, 1 for Cr, and 3 adds both.
  const __m128i useCb = Mask(codedFlags & 2), useCr = Mask(codedFlags & 1);
  for (int y = 0; y < 8; ++y) {
    const __m128i p = Load(prediction + y * predictionStride);
    const __m128i cb = _mm_add_epi16(CbOf(p), _mm_and_si128(Load(pair + 8 * y), useCb));
    const __m128i cr = _mm_add_epi16(CrOf(p), _mm_and_si128(Load(pair + 64 + 8 * y), useCr));
    Store(destination + y * destinationStride, Interleave(cb, cr));
  }
}

// Extends each row by 32 bytes on both sides with its first and last sample; rows above and below
// the plane are not produced. The aligned stores need row, row + width and, for more than one row,
// the stride to be multiples of 16, and the buffer must own the 32 bytes on either side.
void BlockKernelsSse2::PadEdgesLuma(BlockKernels*, uint8_t* row, int32_t width, int32_t stride,
                                    int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    const __m128i first = _mm_set1_epi8(static_cast<char>(row[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(row[width - 1]));
    Store(row - 32, first);
    Store(row - 16, first);
    Store(row + width, last);
    Store(row + width + 16, last);
  }
}

void BlockKernelsSse2::PadEdgesChroma(BlockKernels*, uint8_t* row, int32_t width,
                                      int32_t stride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    // The edge value is a whole Cb, Cr pair; repeating a single byte would mix the components. The
    // first byte goes in the low half of the lane, so on little-endian x86 it is stored first
    // again.
    const __m128i first = _mm_set1_epi16(static_cast<int16_t>(row[0] | (row[1] << 8)));
    // Width counts bytes, not pairs, so the last pair starts at width - 2.
    const __m128i last = _mm_set1_epi16(static_cast<int16_t>(row[width - 2] | (row[width - 1] << 8)));
    Store(row - 32, first);
    Store(row - 16, first);
    Store(row + width, last);
    Store(row + width + 16, last);
  }
}

void BlockKernelsSse2::ReplicateRows(BlockKernels*, uint8_t* destination, const uint8_t* source,
                                     int32_t width, int32_t rows, int32_t skip) {
  // Only the destination advances: the one source row is written again and again, with skip bytes
  // between the end of one copy and the start of the next.
  for (int32_t r = 0; r < rows; ++r, destination += width + skip) {
    // Works in whole 16-byte steps, so a width of 40 reads and writes 48 bytes per row; both
    // buffers need room for the rounded-up width.
    for (int32_t x = 0; x < width; x += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + x), LoadU(source + x));
    }
  }
}

void BlockKernelsSse2::CopySmall(BlockKernels*, uint8_t* destination, const uint8_t* source,
                                 int32_t destinationStride, int32_t sourceStride) {
  // Copies 16 bytes in each of eight rows, with source, destination and both strides aligned to
  // 16.
  for (int y = 0; y < 8; ++y) Store(destination + y * destinationStride, Load(source + y * sourceStride));
}

void BlockKernelsSse2::CopyMacroblockBuffer(BlockKernels*, uint8_t* destination,
                                            const uint8_t* luma, const uint8_t* chroma) {
  // Luma and chroma are packed with no gaps between rows: 256 bytes of luma, then 128 of chroma
  // from offset 256, so the destination needs 384 bytes.
  for (int i = 0; i < 256; i += 16) Store(destination + i, Load(luma + i));
  for (int i = 0; i < 128; i += 16) Store(destination + 256 + i, Load(chroma + i));
}

void BlockKernelsSse2::AverageMacroblockPredictions(BlockKernels*, uint8_t* destination,
                                                    const uint8_t* lumaA,
                                                    const uint8_t* chromaA,
                                                    const uint8_t* lumaB,
                                                    const uint8_t* chromaB) {
  // The byte average rounds halves up, (a + b + 1) >> 1, so 3 and 4 give 4.
  for (int i = 0; i < 256; i += 16) Store(destination + i, _mm_avg_epu8(Load(lumaA + i), Load(lumaB + i)));
  for (int i = 0; i < 128; i += 16) {
    Store(destination + 256 + i, _mm_avg_epu8(Load(chromaA + i), Load(chromaB + i)));
  }
}

// Finds the highest scan entry among the nonzero coefficients without walking in scan order: scan
// is indexed by coefficient position and gives its place in the order. Nonzero values at indices 0
// and 9 with entries 0 and 4 return 4. An all-zero block also returns 0, so the result alone
// cannot tell it from a block whose only nonzero value has entry 0.
int32_t BlockKernelsSse2::LastScanPosition(BlockKernels*, const int16_t* block,
                                           const uint8_t* scan) {
  __m128i best = Zero();
  for (int i = 0; i < 64; i += 16) {
    const __m128i zeroA = _mm_cmpeq_epi16(Load(block + i), Zero());
    const __m128i zeroB = _mm_cmpeq_epi16(Load(block + i + 8), Zero());
    const __m128i isZero = _mm_packs_epi16(zeroA, zeroB);  // 0xFF per zero value
    // Entries of zero coefficients are forced to 0 and so cannot win the maximum. The signed pack
    // keeps the eight lanes of zeroA in the low bytes, matching the order of scan.
    best = _mm_max_epu8(best, _mm_andnot_si128(isZero, LoadU(scan + i)));
  }
  // Folds the sixteen candidates to 8, 4, 2 and then 1, leaving the maximum in the lowest byte;
  // the final mask drops the leftovers above it.
  best = _mm_max_epu8(best, _mm_srli_si128(best, 8));
  best = _mm_max_epu8(best, _mm_srli_si128(best, 4));
  best = _mm_max_epu8(best, _mm_srli_si128(best, 2));
  best = _mm_max_epu8(best, _mm_srli_si128(best, 1));
  return _mm_cvtsi128_si32(best) & 0xFF;
}

void BlockKernelsSse2::GatherBlockRows(BlockKernels*, int16_t* destination,
                                       const int16_t* macroblock) {
  // Takes the first 16 values, two rows of eight, from each of the 64-value blocks 2 to 5, at
  // source offsets 128, 192, 256 and 320, and packs them into 64 consecutive values.
  for (int b = 0; b < 4; ++b) {
    Store(destination + 16 * b, Load(macroblock + 64 * (b + 2)));
    Store(destination + 16 * b + 8, Load(macroblock + 64 * (b + 2) + 8));
  }
}

// Unaligned loads and stores: the decoder shares this member and its bi-prediction buffers need
// not start on 16 bytes.
void BlockKernelsSse2::AverageInPlace32(BlockKernels*, uint8_t* destination,
                                        const uint8_t* source) {
  // Each 16-byte step loads both inputs before storing over destination; halves round up as in
  // AverageMacroblockPredictions.
  for (int i = 0; i < 32; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                     _mm_avg_epu8(LoadU(destination + i), LoadU(source + i)));
  }
}
