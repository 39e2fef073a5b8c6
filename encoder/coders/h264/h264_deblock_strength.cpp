/*
 * Compares the two sides of an edge and answers in all-ones masks, so a caller can AND a strength
 * into each byte.
 */
#include <cstdlib>

#include "encoder/coders/h264/h264_deblock.h"
#include "encoder/core/macroblock_record.h"

namespace {
// Read as signed, 0xFF is -1: beside a count of 1 the sum is 0 and the mask byte stays clear.
int32_t Count(const uint8_t* entry) { return static_cast<int8_t>(entry[1]); }
}  // namespace

uint32_t EdgeNonZeroMask(const uint8_t* p, const uint8_t* q, int32_t step) {
  uint32_t mask = 0;
  for (int32_t k = 0; k < 4; ++k) {
    if (Count(p + 2 * k * step) + Count(q + 2 * k * step) > 0) mask |= 0xFFu << (8 * k);
  }
  return mask;
}

uint32_t ComputeDeblockStrength(const uint8_t* halfRate, const uint8_t* fullRate, int32_t step) {
  uint32_t mask = 0;
  for (int32_t k = 0; k < 4; ++k) {
    if (Count(fullRate + 2 * k * step) + Count(halfRate + 2 * (k / 2) * step) > 0) mask |= 0xFFu << (8 * k);
  }
  return mask;
}

uint32_t VectorsDiffer(int32_t a, int32_t b, int32_t referenceDifference) {
  // Vector differences count in both directions, but a negative referenceDifference never reaches
  // the threshold.
  const bool differ = std::abs(VectorX(a) - VectorX(b)) >= 4 || std::abs(VectorY(a) - VectorY(b)) >= 4 ||
                      referenceDifference >= 4;
  return differ ? 0xFFFFFFFFu : 0u;
}
