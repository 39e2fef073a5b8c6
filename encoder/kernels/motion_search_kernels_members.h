// Pieces that several levels of MotionSearchKernels share: the probe decision, the scalar
// window searches and the refinement member that the plain and integer SSE tables hold.
#pragma once
#include <cstdint>

#include "encoder/kernels/motion_search_kernels.h"

// The inline pieces have internal linkage: the files that include them are built with
// different instruction sets, and must never share one compiled copy.
namespace {

// The probe decision: the bonus lowers the preferred side (-1 the first, +1 the second
// candidate, anything else neither); the second wins only when strictly cheaper.
inline int32_t ChooseProbeSide(int32_t first, int32_t second, int32_t* direction,
                               int32_t preferredSide, int32_t bonus) {
  if (preferredSide == -1) first -= bonus;
  if (preferredSide == 1) second -= bonus;
  if (first > second) {
    *direction = 1;
    return second;
  }
  *direction = -1;
  return first;
}

}  // namespace

// A reduced current block as the window searches cost it: width samples of each of its rows
// (blockPitch bytes apart) against plane rows rowStep plane rows apart.
struct ReducedBlock {
  const uint8_t* samples;
  int32_t blockPitch;
  int32_t width;
  int32_t rows;
  int32_t rowStep;
};

int32_t ReducedBlockCost(const uint8_t* candidate, const ReducedBlock& block, int32_t stride);

// How a search with a predicted candidate treats that candidate and the window.
struct PredictedSearchRule {
  uint32_t exitThreshold;  // a predicted cost at most this ends the search at once
  int32_t bias;            // the predicted cost lowered by this is the best to beat
  bool zeroOnExit;         // an early exit returns 0 instead of the predicted cost
  bool skipColumns;        // after a candidate that did not improve, the next column is skipped
};

// Costs the predicted candidate (*x, *y), then visits the window row by row, left to right;
// a strictly smaller cost replaces the best.
int32_t SearchWithPrediction(const uint8_t* origin, const ReducedBlock& block, int32_t stride,
                             int32_t nx, int32_t ny, int32_t* x, int32_t* y,
                             const PredictedSearchRule& rule);

// The choice among the four quarter-sample totals (positions p-2, p-1, p+1, p+2): the bonus
// lowers the preferred position; ties keep the earlier candidate.
int32_t ChooseQuarterCandidate(const uint16_t* costs, int32_t* position, int32_t preferred,
                               int32_t bonus);

namespace {

// Q of slot 9 above the plain level: each 2x2 group of the packed 8x8 block reduced by averages
// of averages, vertical pairs first.
inline void ReduceTo4x4(const uint8_t* block, uint8_t* q) {
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const uint8_t* b = block + 16 * i + 2 * j;
      q[4 * i + j] = static_cast<uint8_t>(avg(avg(b[0], b[8]), avg(b[1], b[9])));
    }
  }
}

// R of slot 11: the row pairs of the packed 8x8 block averaged, 4 rows of 8.
inline void AverageRowPairs8(const uint8_t* block, uint8_t* w) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) {
      w[8 * i + j] = static_cast<uint8_t>((block[16 * i + j] + block[16 * i + 8 + j] + 1) >> 1);
    }
  }
}

}  // namespace

// Slot 16 at every level.
void Decimate4to1Mean(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height,
                      int32_t sourceStride);
