// Boundary strengths of the H.264 in-loop filter from the luma block grid (2 bytes per 4x4
// block, the second the block's total_coeff as a signed byte). Also used by the H.264 decoder.
#pragma once
#include <cstdint>

// Byte k (k = 0 to 3) is 0xFF when the total_coeff of p's entry k plus that of q's entry k is
// above 0; entries are step entries (2·step bytes) apart along the edge.
uint32_t EdgeNonZeroMask(const uint8_t* p, const uint8_t* q, int32_t step);
// The same for an edge between a frame and a field macroblock, where the half-rate side has
// half as many blocks along the edge: byte k uses the full-rate entry k and half-rate entry k/2.
uint32_t ComputeDeblockStrength(const uint8_t* halfRate, const uint8_t* fullRate, int32_t step);
// All ones when the vectors (x in the low, y in the high 16 bits, quarter samples) differ by 4 or
// more in a component or the reference difference is 4 or more, else 0.
uint32_t VectorsDiffer(int32_t a, int32_t b, int32_t referenceDifference);
