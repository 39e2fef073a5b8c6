// Integer SSE block members: 8-byte multimedia registers with the byte average, byte maximum
// and sum-of-absolute-differences instructions. Same values as the plain members; GetResidual
// also reports whether the block's SAD exceeds the caller's threshold. Every member empties the
// multimedia state before it returns, so callers may use floating point afterwards.
#include "encoder/kernels/mmx_extensions.h"

#include <cstdint>
#include <cstring>

#include "encoder/kernels/block_kernels_members.h"

namespace {

inline __m64 Load8(const void* p) { return MmxLoad8(p); }
inline void Store8(void* p, __m64 v) { MmxStore8(p, v); }
inline __m64 Zero() { return _mm_setzero_si64(); }
inline int32_t Low32(__m64 v) { return _mm_cvtsi64_si32(v); }

// One row of 8 samples as two registers of four 16-bit values, minus a 16-bit constant.
inline void WidenRow(int16_t* out, __m64 row, __m64 constant) {
  // Samples are widened with zeros before the subtraction, so a result may be negative: 100 minus
  // 128 is stored as -28.
  Store8(out, _m_psubw(_mm_unpacklo_pi8(row, Zero()), constant));
  Store8(out + 4, _m_psubw(_mm_unpackhi_pi8(row, Zero()), constant));
}

void ReadLuma(int16_t* block, const uint8_t* source, int32_t stride, __m64 constant) {
  for (int y = 0; y < 8; ++y) WidenRow(block + 8 * y, Load8(source + y * stride), constant);
}

// Interleaved chroma: the even bytes as 16-bit lanes are Cb, the odd bytes Cr.
// The constant comes as a number: an 8-byte vector argument would travel in an SSE register
// under the x86-64 calling convention.
void ReadChroma(int16_t* pair, const uint8_t* source, int32_t stride, int16_t value) {
  const __m64 constant = _mm_set1_pi16(value);
  // On this little-endian target the even byte is the low half of each lane. Bytes 10 and 200 form
  // 0xC80A: the mask leaves 10 and the shift by 8 leaves 200, both already zero-extended.
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  for (int y = 0; y < 8; ++y) {
    for (int half = 0; half < 2; ++half) {
      // A row of eight pairs is 16 bytes, so each half yields four Cb and four Cr values. Cr goes
      // 64 elements further on, into the second block of the pair.
      const __m64 row = Load8(source + y * stride + 8 * half);
      Store8(pair + 8 * y + 4 * half, _m_psubw(_m_pand(row, lowBytes), constant));
      Store8(pair + 64 + 8 * y + 4 * half, _m_psubw(_m_psrlwi(row, 8), constant));
    }
  }
}

// The sum of absolute differences against zero is the plain sum of the bytes. For 64 samples it is
// at most 16320.
inline int32_t PairSum(const uint8_t* source, int32_t stride) {
  int32_t sum = 0;
  for (int y = 0; y < 8; ++y) sum += Low32(MmxSadBytes(Load8(source + y * stride), Zero()));
  return sum;
}

// Clears both 64-element blocks, then writes the two DC values, so the order matters. The
// multiplier is the low 16 bits of dcQuantPair[0] read as signed, and serves both blocks. The
// product is rounded to nearest in 16.16 form: a block of all 100 sums to 6400, and with
// multiplier 8192 gives 800.
void StoreDcOnlyPair(BlockKernels* self, int16_t* pair, int32_t left, int32_t right) {
  const int32_t m = static_cast<int16_t>(static_cast<uint16_t>(self->dcQuantPair[0]));
  std::memset(pair, 0, 256);
  pair[0] = static_cast<int16_t>((left * m + 32768) >> 16);
  pair[64] = static_cast<int16_t>((right * m + 32768) >> 16);
}

// Works in steps of 8, so `bytes` must be a multiple of 8 or the last store runs past the end.
// Halves round up: 10 and 11 give 11. The destination may be the same address as a source, since
// each group is loaded before it is stored.
void AverageBytes(uint8_t* destination, const uint8_t* a, const uint8_t* b, int bytes) {
  for (int i = 0; i < bytes; i += 8) Store8(destination + i, MmxAverageBytes(Load8(a + i), Load8(b + i)));
}

}  // namespace

// Handles two horizontally adjacent 8x8 blocks. The helpers leave the multimedia state in use, so
// the public member has to empty it.
void BlockKernelsIsse::CodeDcOnlyPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                      int32_t stride) {
  StoreDcOnlyPair(self, pair, PairSum(source, stride), PairSum(source + 8, stride));
  _mm_empty();
}

// Taking 64 * offset from the sum equals taking offset from every sample: a flat block of 130 with
// offset 128 leaves 8320 - 8192 = 128, or 64 times 2.
void BlockKernelsIsse::CodeDcOnlyPairAlt(BlockKernels* self, int16_t* pair,
                                         const uint8_t* source, int32_t stride, int32_t offset) {
  StoreDcOnlyPair(self, pair, PairSum(source, stride) - 64 * offset,
                  PairSum(source + 8, stride) - 64 * offset);
  _mm_empty();
}

void BlockKernelsIsse::GetBlock(BlockKernels*, int16_t* block, const uint8_t* source,
                                int32_t stride) {
  ReadLuma(block, source, stride, Zero());
  _mm_empty();
}

void BlockKernelsIsse::GetBlockMinusConst(BlockKernels*, int16_t* block, const uint8_t* source,
                                          int32_t stride, int32_t constant) {
  ReadLuma(block, source, stride, _mm_set1_pi16(static_cast<int16_t>(constant)));
  _mm_empty();
}

// Computes the residual and its SAD in one pass. The block is written in full whatever the
// threshold. The result is 1 only when the SAD is strictly greater: with threshold 500, a SAD of
// 500 returns 0 and 501 returns 1.
int32_t BlockKernelsIsse::GetResidual(BlockKernels*, int16_t* block, const uint8_t* current,
                                      const uint8_t* prediction, int32_t currentStride,
                                      int32_t predictionStride, int32_t threshold) {
  int32_t sad = 0;
  for (int y = 0; y < 8; ++y) {
    const __m64 c = Load8(current + y * currentStride), p = Load8(prediction + y * predictionStride);
    sad += Low32(MmxSadBytes(c, p));
    // Differences span -255 to 255, which a byte cannot hold, so both rows are widened first.
    Store8(block + 8 * y, _m_psubw(_mm_unpacklo_pi8(c, Zero()), _mm_unpacklo_pi8(p, Zero())));
    Store8(block + 8 * y + 4, _m_psubw(_mm_unpackhi_pi8(c, Zero()), _mm_unpackhi_pi8(p, Zero())));
  }
  _mm_empty();
  return threshold - sad < 0 ? 1 : 0;
}

void BlockKernelsIsse::GetChromaPair(BlockKernels*, int16_t* pair, const uint8_t* source,
                                     int32_t stride) {
  ReadChroma(pair, source, stride, 0);
  _mm_empty();
}

void BlockKernelsIsse::GetChromaPairMinusConst(BlockKernels*, int16_t* pair,
                                               const uint8_t* source, int32_t stride,
                                               int32_t constant) {
  ReadChroma(pair, source, stride, static_cast<int16_t>(constant));
  _mm_empty();
}

// The last parameter is ignored and no SAD is taken, so unlike GetResidual the return value does
// not depend on the samples.
int32_t BlockKernelsIsse::GetChromaResidualPair(BlockKernels*, int16_t* pair,
                                                const uint8_t* current,
                                                const uint8_t* prediction,
                                                int32_t currentStride, int32_t predictionStride,
                                                int32_t) {
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  for (int y = 0; y < 8; ++y) {
    for (int half = 0; half < 2; ++half) {
      const __m64 c = Load8(current + y * currentStride + 8 * half);
      const __m64 p = Load8(prediction + y * predictionStride + 8 * half);
      // The components are separated before subtracting. Subtracting whole lanes would let a Cb
      // borrow reach Cr: 0x0500 - 0x0001 is 0x04FF, turning a Cr difference of 5 into 4.
      Store8(pair + 8 * y + 4 * half, _m_psubw(_m_pand(c, lowBytes), _m_pand(p, lowBytes)));
      Store8(pair + 64 + 8 * y + 4 * half, _m_psubw(_m_psrlwi(c, 8), _m_psrlwi(p, 8)));
    }
  }
  _mm_empty();
  return 3;  // both chroma blocks coded at this level
}

// There is no stride, so the sources must be packed at 16 bytes a row. The destination receives
// 384 bytes: 256 of luma, then 128 of interleaved chroma.
void BlockKernelsIsse::CopyMacroblockBuffer(BlockKernels*, uint8_t* destination,
                                            const uint8_t* luma, const uint8_t* chroma) {
  for (int i = 0; i < 256; i += 8) Store8(destination + i, Load8(luma + i));
  for (int i = 0; i < 128; i += 8) Store8(destination + 256 + i, Load8(chroma + i));
  _mm_empty();
}

void BlockKernelsIsse::AverageMacroblockPredictions(BlockKernels*, uint8_t* destination,
                                                    const uint8_t* lumaA,
                                                    const uint8_t* chromaA,
                                                    const uint8_t* lumaB,
                                                    const uint8_t* chromaB) {
  AverageBytes(destination, lumaA, lumaB, 256);
  AverageBytes(destination + 256, chromaA, chromaB, 128);
  _mm_empty();
}

// `scan` maps a coefficient's index in the block to its scan position, and the result is the
// largest position among nonzero coefficients. An all-zero block returns 0, the same as a block
// whose only nonzero coefficient has position 0, so callers must tell these apart themselves.
int32_t BlockKernelsIsse::LastScanPosition(BlockKernels*, const int16_t* block,
                                           const uint8_t* scan) {
  __m64 best = Zero();
  for (int i = 0; i < 64; i += 8) {
    // The compare marks zero coefficients with all ones, and the signed pack keeps that as 0xFF
    // per byte. The and-not then drops their scan positions, leaving only those of nonzero
    // coefficients.
    const __m64 zeroA = _m_pcmpeqw(Load8(block + i), Zero());
    const __m64 zeroB = _m_pcmpeqw(Load8(block + i + 4), Zero());
    best = MmxMaxBytes(best, _m_pandn(_m_packsswb(zeroA, zeroB), Load8(scan + i)));
  }
  // Folds the eight byte maxima into the lowest byte by halves. The upper bytes keep partial
  // maxima, hence the final mask.
  best = MmxMaxBytes(best, _m_psrlqi(best, 32));
  best = MmxMaxBytes(best, _m_psrlqi(best, 16));
  best = MmxMaxBytes(best, _m_psrlqi(best, 8));
  const int32_t last = Low32(best) & 0xFF;
  _mm_empty();
  return last;
}

// Covers 16 bytes by 8 rows, not 8 by 8. Both totals are added to what the caller's variables
// already hold, so they must be initialised before the first call.
void BlockKernelsIsse::BlockDifferenceStats(BlockKernels*, const uint8_t* a, const uint8_t* b,
                                            int32_t strideA, int32_t strideB,
                                            uint32_t* sumAbsolute, uint32_t* sumSquares) {
  uint32_t sad = 0;
  __m64 squares = Zero();
  for (int y = 0; y < 8; ++y) {
    for (int half = 0; half < 2; ++half) {
      const __m64 x = Load8(a + y * strideA + 8 * half), z = Load8(b + y * strideB + 8 * half);
      sad += static_cast<uint32_t>(Low32(MmxSadBytes(x, z)));
      const __m64 lo = _m_psubw(_mm_unpacklo_pi8(x, Zero()), _mm_unpacklo_pi8(z, Zero()));
      const __m64 hi = _m_psubw(_mm_unpackhi_pi8(x, Zero()), _mm_unpackhi_pi8(z, Zero()));
      // Each of the two 32-bit lanes gains at most 4 * 255 * 255 = 260100 per step, about 4.2
      // million over the 16 steps, so neither can overflow. The lanes are added together at the
      // end.
      squares = _m_paddd(squares, _m_paddd(_m_pmaddwd(lo, lo), _m_pmaddwd(hi, hi)));
    }
  }
  *sumAbsolute += sad;
  *sumSquares += static_cast<uint32_t>(Low32(squares)) + static_cast<uint32_t>(Low32(_m_psrlqi(squares, 32)));
  _mm_empty();
}

// Takes the first 16 coefficients, two rows of eight, from each of blocks 2 to 5 and packs them
// together. Block 5, for example, is read from element 320 and lands at element 48.
void BlockKernelsIsse::GatherBlockRows(BlockKernels*, int16_t* destination,
                                       const int16_t* macroblock) {
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 16; i += 4) Store8(destination + 16 * b + i, Load8(macroblock + 64 * (b + 2) + i));
  }
  _mm_empty();
}

// The destination is also the first input, so repeated calls weight later sources more heavily
// than earlier ones.
void BlockKernelsIsse::AverageInPlace32(BlockKernels*, uint8_t* destination,
                                        const uint8_t* source) {
  AverageBytes(destination, destination, source, 32);
  _mm_empty();
}

void BlockKernelsIsse::AverageInPlace64(BlockKernels*, uint8_t* destination,
                                        const uint8_t* source) {
  AverageBytes(destination, destination, source, 64);
  _mm_empty();
}
