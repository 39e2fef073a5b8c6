// Plain quantisers, dequantisers and DC-only block members. Quantisers are one 16 x 16-bit
// product per value with the reciprocals the picture coder selected; dequantisers reconstruct
// as the decoders of ISO/IEC 11172-2, ISO/IEC 13818-2, ISO/IEC 14496-2 and SMPTE 421M do.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "encoder/kernels/block_kernels_members.h"
#include "encoder/kernels/block_quant_arithmetic.h"

using namespace block_quant;

// Converts transform coefficients to levels and back, mostly in place on blocks of 64 values. The
// kernel set supplies the shared state: quantRow for the quantisers, dequantRow for the
// matrix-based dequantisers, and separate DC factors that can depend on the block index. These
// rows must be selected before a call and are used without a check; only a null deadZoneRow is
// accepted and leaves the block unchanged. Further members skip the transform for blocks that
// carry nothing but DC, either coding them from sample sums or filling the block from one value.
void BlockKernelsPlain::DeadZone(BlockKernels* self, int16_t* block) {
  const int16_t* threshold = self->deadZoneRow;
  if (threshold == nullptr) return;
  for (int i = 0; i < 64; ++i) {
    // The threshold itself falls inside the dead zone: with 5, both 5 and -5 become 0 while 6
    // stays.
    if (SaturatedMagnitude(block[i]) <= threshold[i]) block[i] = 0;
  }
}

// Returns 0 when all levels fit in 255, otherwise the largest magnitude before clamping. A level
// of 300 is stored as 255 and reported as 300, so the caller can see how far the range was
// exceeded.
int32_t BlockKernelsPlain::QuantIntra255(BlockKernels* self, const int16_t* coefficients,
                                         int16_t* levels) {
  int32_t largest = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t level = RoundProduct(coefficients[i] * self->quantRow[i]);
    largest = std::max(largest, std::abs(level));
    levels[i] = static_cast<int16_t>(Clamp(level, -255, 255));
  }
  return largest > 255 ? largest : 0;
}

void BlockKernelsPlain::QuantIntra(BlockKernels* self, int16_t* block) {
  for (int i = 0; i < 64; ++i) {
    block[i] = LimitLevel(RoundProduct(block[i] * self->quantRow[i]));
  }
}

// Uses TruncateProduct where the intra version uses RoundProduct. The return value says whether
// any level is non-zero; the range report goes through largestMagnitude, which must not be null.
int32_t BlockKernelsPlain::QuantInter255(BlockKernels* self, const int16_t* coefficients,
                                         int16_t* levels, int32_t* largestMagnitude) {
  int32_t largest = 0, any = 0;
  for (int i = 0; i < 64; ++i) {
    const int32_t level = TruncateProduct(coefficients[i] * self->quantRow[i]);
    largest = std::max(largest, std::abs(level));
    levels[i] = static_cast<int16_t>(Clamp(level, -255, 255));
    // The OR of all levels is zero only if each one is, so a single test at the end is enough.
    any |= levels[i];
  }
  *largestMagnitude = largest > 255 ? largest : 0;
  return any != 0;
}

int32_t BlockKernelsPlain::QuantInter(BlockKernels* self, int16_t* block) {
  int32_t any = 0;
  for (int i = 0; i < 64; ++i) {
    block[i] = LimitLevel(TruncateProduct(block[i] * self->quantRow[i]));
    any |= block[i];
  }
  return any != 0;
}

// DC has its own reciprocal and is left out of the result, so a block with nothing but DC returns
// 0.
int32_t BlockKernelsPlain::QuantIntraDc(BlockKernels* self, int16_t* block, int32_t blockIndex) {
  block[0] = LimitLevel(RoundProduct(block[0] * DcQuantReciprocal(self, blockIndex)));
  int32_t any = 0;
  for (int i = 1; i < 64; ++i) {
    block[i] = LimitLevel(RoundProduct(block[i] * self->quantRow[i]));
    any |= block[i];
  }
  return any != 0;
}

int32_t BlockKernelsPlain::QuantIntraDcTrunc(BlockKernels* self, int16_t* block,
                                             int32_t blockIndex) {
  block[0] = LimitLevel(RoundProduct(block[0] * DcQuantReciprocal(self, blockIndex)));
  int32_t any = 0;
  for (int i = 1; i < 64; ++i) {
    // Only the AC rounding differs from QuantIntraDc; the DC above is still rounded.
    block[i] = LimitLevel(TruncateTowardsZero(block[i] * self->quantRow[i], 16));
    any |= block[i];
  }
  return any != 0;
}

namespace {

// The sum of 64 samples of one 8x8 block, the DC output of both forward transforms.
int32_t BlockSum(const uint8_t* source, int32_t stride) {
  // The sum is at most 64 * 255 = 16320.
  int32_t sum = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) sum += source[y * stride + x];
  }
  return sum;
}

void StoreDcOnlyPair(BlockKernels* self, int16_t* pair, int32_t leftSum, int32_t rightSum) {
  const int32_t m = Low16(self->dcQuantPair[0]);
  // Clears both blocks before storing, because the two DC values at 0 and 64 lie inside the
  // cleared range.
  for (int i = 0; i < 128; ++i) pair[i] = 0;
  pair[0] = static_cast<int16_t>(RoundProduct(leftSum * m));
  pair[64] = static_cast<int16_t>(RoundProduct(rightSum * m));
}

}  // namespace

void BlockKernelsPlain::CodeDcOnlyPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                       int32_t stride) {
  StoreDcOnlyPair(self, pair, BlockSum(source, stride), BlockSum(source + 8, stride));
}

void BlockKernelsPlain::CodeDcOnlyPairAlt(BlockKernels* self, int16_t* pair,
                                          const uint8_t* source, int32_t stride,
                                          int32_t offset) {
  // Taking offset from each of the 64 samples lowers their sum by 64 * offset, so a flat block
  // equal to offset yields a DC of 0.
  StoreDcOnlyPair(self, pair, BlockSum(source, stride) - 64 * offset,
                  BlockSum(source + 8, stride) - 64 * offset);
}

void BlockKernelsPlain::DequantMpeg1Intra(BlockKernels* self, int16_t* block) {
  // DC bypasses the matrix and has a fixed step of 8; the unsigned cast keeps the low 16 bits
  // rather than clipping.
  block[0] = static_cast<int16_t>(static_cast<uint16_t>(block[0] * 8));
  for (int i = 1; i < 64; ++i) {
    // Zero levels are skipped so that they stay zero, whatever the odd-value adjustment would do
    // to them.
    if (block[i] != 0) {
      block[i] = Clip12(Oddify(TruncateTowardsZero(block[i] * Low16(self->dequantRow[i]), 4)));
    }
  }
}

void BlockKernelsPlain::DequantMpeg1Inter(BlockKernels* self, int16_t* block) {
  for (int i = 0; i < 64; ++i) {
    if (block[i] != 0) {
      block[i] = Clip12(Oddify(InterReconstruction(block[i], Low16(self->dequantRow[i]))));
    }
  }
}

void BlockKernelsPlain::DequantIntra(BlockKernels* self, int16_t* block, int32_t blockIndex) {
  // The DC multiplier is scaled by 16: a multiplier of 128 and a level of 10 give 1280, and after
  // 4 bits 80.
  block[0] = Clip12(TruncateTowardsZero(block[0] * DcDequantMultiplier(self, blockIndex), 4));
  for (int i = 1; i < 64; ++i) {
    block[i] = Clip12(TruncateTowardsZero(block[i] * Low16(self->dequantRow[i]), 4));
  }
  // Mismatch control depends on the whole block, so it has to follow the reconstruction and
  // clipping of all 64 values.
  ApplyMismatchControl(block);
}

// Oddify is not applied to single values as in the MPEG-1 form; parity is handled once for the
// block at the end.
void BlockKernelsPlain::DequantMpeg2Inter(BlockKernels* self, int16_t* block) {
  for (int i = 0; i < 64; ++i) {
    block[i] = Clip12(InterReconstruction(block[i], Low16(self->dequantRow[i])));
  }
  ApplyMismatchControl(block);
}

void BlockKernelsPlain::DequantIntraH263(BlockKernels* self, int16_t* block, int32_t blockIndex,
                                         int32_t quantiser) {
  // Removes the scale of 16 before multiplying, so 128 becomes a step of 8. The AC values use the
  // quantiser alone, without a matrix.
  block[0] = Clip12(block[0] * (DcDequantMultiplier(self, blockIndex) / 16));
  const int32_t q = Low16(quantiser);
  for (int i = 1; i < 64; ++i) block[i] = H263Reconstruction(block[i], q);
}

void BlockKernelsPlain::DequantInterH263(BlockKernels*, int16_t* block, int32_t quantiser) {
  const int32_t q = Low16(quantiser);
  for (int i = 0; i < 64; ++i) block[i] = H263Reconstruction(block[i], q);
}

// Repeats the DC reconstruction of DequantIntra, then lets FillDcOnly write the block, passing on
// whether intra mismatch control applies.
void BlockKernelsPlain::FillDcOnlyIntra(BlockKernels* self, int16_t* block, int32_t blockIndex) {
  const int32_t d =
      Clip12(TruncateTowardsZero(block[0] * DcDequantMultiplier(self, blockIndex), 4));
  FillDcOnly(block, d, IntraMismatchControl(self));
}

void BlockKernelsPlain::FillDcOnlyInter(BlockKernels* self, int16_t* block) {
  FillInterDcOnly(self, block);
}

void BlockKernelsPlain::DequantVc1Intra(BlockKernels*, int16_t* block, int32_t dcMultiplier,
                                        int32_t multiplier) {
  // DC has its own multiplier and wraps to 16 bits, while the AC values go through
  // Vc1Reconstruction.
  block[0] = static_cast<int16_t>(static_cast<uint16_t>(block[0] * Low16(dcMultiplier)));
  const int32_t m = Low16(multiplier);
  for (int i = 1; i < 64; ++i) block[i] = Vc1Reconstruction(block[i], m);
}

void BlockKernelsPlain::DequantVc1(BlockKernels*, int16_t* block, int32_t multiplier) {
  const int32_t m = Low16(multiplier);
  for (int i = 0; i < 64; ++i) block[i] = Vc1Reconstruction(block[i], m);
}

void BlockKernelsPlain::FillDcOnlyVc1(BlockKernels*, int16_t* block, int32_t dcMultiplier) {
  // The value is computed before the loop, which overwrites block[0].
  const int16_t v = Vc1DcOnlySample(block[0], dcMultiplier);
  for (int i = 0; i < 64; ++i) block[i] = v;
}
