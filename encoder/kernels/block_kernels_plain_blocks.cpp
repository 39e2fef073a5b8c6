// Plain block input, output, padding, copies and measures: samples to 16-bit blocks and back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"

namespace {

// Moves 8-bit samples into 16-bit 8x8 blocks and back through three loops, ReadBlock, WriteBlock
// and AddBlock, which the members call with different offsets. A step of 1 walks adjacent samples,
// while a step of 2 walks one component of an interleaved chroma row. In a pair, the second block
// starts 64 coefficients after the first, and its samples start 8 bytes along for luma or 1 byte
// along for chroma. The members leave their BlockKernels argument unnamed, so they depend on no
// kernel state and need no call order. Buffers and strides are the caller's responsibility.
inline uint8_t ClipSample(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
// Going through uint16_t keeps the low 16 bits instead of saturating, so 40000 becomes -25536.
inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Reads one 8x8 block whose samples lie step bytes apart along a row, minus a 16-bit constant.
void ReadBlock(int16_t* block, const uint8_t* source, int32_t stride, int step,
               int32_t constant) {
  for (int y = 0; y < 8; ++y) {
    // With step 2 a row takes bytes 0, 2 up to 14, so it spans 15 source bytes but still fills 8
    // adjacent coefficients.
    for (int x = 0; x < 8; ++x) block[8 * y + x] = Wrap16(source[y * stride + step * x] - constant);
  }
}

// current − prediction of one 8x8 block; returns its sum of absolute differences.
int32_t ReadResidual(int16_t* block, const uint8_t* current, const uint8_t* prediction,
                     int32_t currentStride, int32_t predictionStride, int step) {
  int32_t sad = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Both samples promote to int, so the difference lies in -255..255 and the narrowing below
      // loses nothing. The sum over 64 samples is at most 16320.
      const int32_t d = current[y * currentStride + step * x] - prediction[y * predictionStride + step * x];
      block[8 * y + x] = static_cast<int16_t>(d);
      sad += std::abs(d);
    }
  }
  return sad;
}

// Writes rows of one block clipped, samples step bytes apart, plus a 16-bit constant.
void WriteBlock(uint8_t* destination, const int16_t* block, int32_t stride, int step,
                int32_t constant, int32_t rows) {
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The sum wraps to 16 bits before it is clipped, and the order shows at the extremes: 32767
      // + 128 wraps to -32641 and is written as 0, not 255.
      destination[y * stride + step * x] = ClipSample(Wrap16(block[8 * y + x] + constant));
    }
  }
}

// prediction + residual (when coded) of one block, clipped.
void AddBlock(uint8_t* destination, const uint8_t* prediction, const int16_t* block,
              int32_t destinationStride, int32_t predictionStride, int step, bool coded) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int32_t p = prediction[y * predictionStride + step * x];
      // When coded is false the block is never read, so its contents may be stale and the
      // prediction is copied unchanged. When it is true, 200 + 100 gives 300 and is stored as 255.
      destination[y * destinationStride + step * x] =
          ClipSample(coded ? Wrap16(p + block[8 * y + x]) : p);
    }
  }
}

}  // namespace

void BlockKernelsPlain::GetBlock(BlockKernels*, int16_t* block, const uint8_t* source,
                                 int32_t stride) {
  ReadBlock(block, source, stride, 1, 0);
}

int32_t BlockKernelsPlain::GetResidual(BlockKernels*, int16_t* block, const uint8_t* current,
                                       const uint8_t* prediction, int32_t currentStride,
                                       int32_t predictionStride, int32_t) {
  // The sum of absolute differences is dropped here, and the unnamed last argument has no
  // influence on the result.
  ReadResidual(block, current, prediction, currentStride, predictionStride, 1);
  return 1;  // the plain level always reports a residual
}

void BlockKernelsPlain::GetChromaPair(BlockKernels*, int16_t* pair, const uint8_t* source,
                                      int32_t stride) {
  ReadBlock(pair, source, stride, 2, 0);
  // Starting one byte later picks the odd bytes, so the two calls split the interleaved row into
  // two separate blocks.
  ReadBlock(pair + 64, source + 1, stride, 2, 0);
}

int32_t BlockKernelsPlain::GetChromaResidualPair(BlockKernels*, int16_t* pair,
                                                 const uint8_t* current,
                                                 const uint8_t* prediction,
                                                 int32_t currentStride,
                                                 int32_t predictionStride, int32_t) {
  ReadResidual(pair, current, prediction, currentStride, predictionStride, 2);
  ReadResidual(pair + 64, current + 1, prediction + 1, currentStride, predictionStride, 2);
  // The value sets bits 2 and 1, the same bits that AddChromaResidualPair tests for the first and
  // second block.
  return 3;  // both chroma blocks coded
}

void BlockKernelsPlain::PutBlockPair(BlockKernels*, uint8_t* destination, const int16_t* pair,
                                     int32_t stride) {
  WriteBlock(destination, pair, stride, 1, 0, 8);
  WriteBlock(destination + 8, pair + 64, stride, 1, 0, 8);
}

void BlockKernelsPlain::AddResidual(BlockKernels*, uint8_t* destination,
                                    const uint8_t* prediction, const int16_t* pair,
                                    int32_t destinationStride, int32_t predictionStride,
                                    int32_t codedFlags) {
  // Bit 2 governs the left block and bit 1 the right one. With codedFlags equal to 1, the left
  // half is plain prediction and only the right half receives its residual.
  AddBlock(destination, prediction, pair, destinationStride, predictionStride, 1,
           (codedFlags & 2) != 0);
  AddBlock(destination + 8, prediction + 8, pair + 64, destinationStride, predictionStride, 1,
           (codedFlags & 1) != 0);
}

void BlockKernelsPlain::PutChromaPair(BlockKernels*, uint8_t* destination, const int16_t* pair,
                                      int32_t stride) {
  WriteBlock(destination, pair, stride, 2, 0, 8);
  WriteBlock(destination + 1, pair + 64, stride, 2, 0, 8);
}

void BlockKernelsPlain::AddChromaResidualPair(BlockKernels*, uint8_t* destination,
                                              const uint8_t* prediction, const int16_t* pair,
                                              int32_t destinationStride,
                                              int32_t predictionStride, int32_t codedFlags) {
  AddBlock(destination, prediction, pair, destinationStride, predictionStride, 2,
           (codedFlags & 2) != 0);
  AddBlock(destination + 1, prediction + 1, pair + 64, destinationStride, predictionStride, 2,
           (codedFlags & 1) != 0);
}

void BlockKernelsPlain::PadEdgesLuma(BlockKernels*, uint8_t* row, int32_t width, int32_t stride,
                                     int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    // The row must have 32 writable bytes before it and 32 after its width, and width must be at
    // least 1. A stride below width + 64 would make the padding of neighbouring rows overlap.
    std::memset(row - 32, row[0], 32);
    std::memset(row + width, row[width - 1], 32);
  }
}

void BlockKernelsPlain::PadEdgesChroma(BlockKernels*, uint8_t* row, int32_t width,
                                       int32_t stride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, row += stride) {
    // Sixteen pairs fill 32 bytes on either side. Width counts bytes, so the last pair sits at
    // width - 2 and width - 1. Copying pairs keeps the two components apart, which a single memset
    // could not do.
    for (int i = 0; i < 16; ++i) {
      row[-32 + 2 * i] = row[0];
      row[-31 + 2 * i] = row[1];
      row[width + 2 * i] = row[width - 2];
      row[width + 2 * i + 1] = row[width - 1];
    }
  }
}

void BlockKernelsPlain::ReplicateRows(BlockKernels*, uint8_t* destination, const uint8_t* source,
                                      int32_t width, int32_t rows, int32_t skip) {
  for (int32_t r = 0; r < rows; ++r) {
    // The source pointer does not advance, so one row is repeated. Skip is the gap after a row:
    // width 16 and skip 48 place the copies 64 bytes apart. The cast widens the row offset before
    // the multiplication.
    std::memcpy(destination + static_cast<intptr_t>(r) * (width + skip), source, width);
  }
}

void BlockKernelsPlain::CopySmall(BlockKernels*, uint8_t* destination, const uint8_t* source,
                                  int32_t destinationStride, int32_t sourceStride) {
  // Copies a 16-byte wide, 8-row area. Source and destination rows must not overlap, as memcpy
  // requires.
  for (int y = 0; y < 8; ++y) std::memcpy(destination + y * destinationStride, source + y * sourceStride, 16);
}

void BlockKernelsPlain::CopyMacroblockBuffer(BlockKernels*, uint8_t* destination,
                                             const uint8_t* luma, const uint8_t* chroma) {
  // Both inputs are packed without a stride, and the result is 384 contiguous bytes with chroma
  // starting at offset 256.
  std::memcpy(destination, luma, 256);
  std::memcpy(destination + 256, chroma, 128);
}

void BlockKernelsPlain::AverageMacroblockPredictions(BlockKernels*, uint8_t* destination,
                                                     const uint8_t* lumaA,
                                                     const uint8_t* chromaA,
                                                     const uint8_t* lumaB,
                                                     const uint8_t* chromaB) {
  // The output has the same 256 + 128 layout that CopyMacroblockBuffer produces.
  for (int i = 0; i < 256; ++i) destination[i] = RoundingAverage(lumaA[i], lumaB[i]);
  for (int i = 0; i < 128; ++i) destination[256 + i] = RoundingAverage(chromaA[i], chromaB[i]);
}

int32_t BlockKernelsPlain::LastScanPosition(BlockKernels*, const int16_t* block,
                                            const uint8_t* scan) {
  int32_t last = 0;
  for (int i = 0; i < 64; ++i) {
    // The scan table is indexed by coefficient and yields its scan position, so the largest
    // position wins, not the largest index. Non-zero coefficients at positions 0, 5 and 3 give 5.
    // An all-zero block returns 0, just like a block whose only non-zero coefficient is at
    // position 0.
    if (block[i] != 0 && scan[i] > last) last = scan[i];
  }
  return last;
}

// Measures a 16x8 area and adds to both totals, so the caller must initialise them and can
// accumulate several areas. One call adds at most 32640 to the absolute sum and 8323200 to the
// squares.
void BlockKernelsPlain::BlockDifferenceStats(BlockKernels*, const uint8_t* a, const uint8_t* b,
                                             int32_t strideA, int32_t strideB,
                                             uint32_t* sumAbsolute, uint32_t* sumSquares) {
  uint32_t sad = 0, squares = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int32_t d = a[y * strideA + x] - b[y * strideB + x];
      sad += static_cast<uint32_t>(std::abs(d));
      squares += static_cast<uint32_t>(d * d);
    }
  }
  *sumAbsolute += sad;
  *sumSquares += squares;
}

void BlockKernelsPlain::GetBlockMinusConst(BlockKernels*, int16_t* block, const uint8_t* source,
                                           int32_t stride, int32_t constant) {
  // Only the low 16 bits of the constant count: 65535 acts as -1 and raises the samples by one.
  ReadBlock(block, source, stride, 1, Wrap16(constant));
}

void BlockKernelsPlain::PutBlockPlusConst(BlockKernels*, uint8_t* destination,
                                          const int16_t* left, const int16_t* right,
                                          int32_t stride, int32_t constant, int32_t rows) {
  // Unlike PutBlockPair, the two blocks come from separate pointers and need not be adjacent. Rows
  // may be less than 8 to write only the top part, but must not exceed 8, the height of a block.
  WriteBlock(destination, left, stride, 1, Wrap16(constant), rows);
  WriteBlock(destination + 8, right, stride, 1, Wrap16(constant), rows);
}

void BlockKernelsPlain::GetChromaPairMinusConst(BlockKernels*, int16_t* pair,
                                                const uint8_t* source, int32_t stride,
                                                int32_t constant) {
  ReadBlock(pair, source, stride, 2, Wrap16(constant));
  ReadBlock(pair + 64, source + 1, stride, 2, Wrap16(constant));
}

void BlockKernelsPlain::PutChromaPairPlusConst(BlockKernels*, uint8_t* destination,
                                               const int16_t* cb, const int16_t* cr,
                                               int32_t stride, int32_t constant, int32_t rows) {
  // The cb block goes to the even bytes and cr to the odd ones, which rebuilds the interleaved
  // rows.
  WriteBlock(destination, cb, stride, 2, Wrap16(constant), rows);
  WriteBlock(destination + 1, cr, stride, 2, Wrap16(constant), rows);
}

void BlockKernelsPlain::GatherBlockRows(BlockKernels*, int16_t* destination,
                                        const int16_t* macroblock) {
  // Takes the first 16 coefficients, two rows of 8, from blocks 2 to 5 of the macroblock and packs
  // them into 64 consecutive values. The 32 is a byte count, while the pointer offsets count
  // coefficients.
  for (int b = 0; b < 4; ++b) std::memcpy(destination + 16 * b, macroblock + 64 * (b + 2), 32);
}

void BlockKernelsPlain::AverageInPlace32(BlockKernels*, uint8_t* destination,
                                         const uint8_t* source) {
  // The destination is both operand and result, so its previous prediction must already be in
  // place.
  for (int i = 0; i < 32; ++i) destination[i] = RoundingAverage(destination[i], source[i]);
}

void BlockKernelsPlain::AverageInPlace64(BlockKernels*, uint8_t* destination,
                                         const uint8_t* source) {
  for (int i = 0; i < 64; ++i) destination[i] = RoundingAverage(destination[i], source[i]);
}
