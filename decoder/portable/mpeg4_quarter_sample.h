// Quarter-sample luma prediction of MPEG-4 part 2 (ISO/IEC 14496-2 clause 7.6.2.2): half-sample
// values from the 8-tap filter over the block's own samples (mirrored at the block's edges, not
// taken from beyond it), quarter-sample values as averages of their two nearest neighbours,
// first along the rows, then along the columns.
#pragma once
#include <cstdint>

// The size x size block (8 or 16) at (x, y) displaced by the quarter-sample vector (mvx, mvy),
// from a plane of width x height samples whose samples outside repeat its edges; written with
// the destination stride.
void PredictQuarterSampleLuma(uint8_t* destination, int32_t destinationStride, const uint8_t* plane,
                              int32_t planeStride, int32_t width, int32_t height, int32_t x,
                              int32_t y, int32_t size, int32_t mvx, int32_t mvy, int32_t rounding);

// A quarter-sample vector component to the half-sample one its chroma prediction derives from.
inline int32_t QuarterToHalfSample(int32_t v) { return v / 2; }
