// Global motion compensation of MPEG-4 part 2 S-VOPs (ISO/IEC 14496-2 7.8): the warping of up
// to three points (translation, then isotropic scaling with rotation, then a general affine
// map) from the VOP's sprite trajectory, the prediction of a macroblock through it, and the
// averaged vector a GMC macroblock hands to its neighbours' vector prediction.
#pragma once
#include <cstdint>

// The warp as two linear maps from sample positions to reference positions in 1/s units
// (s = 2 << sprite_warping_accuracy), rounding already folded into the offsets:
// F(i, j) = (offset[0] + delta[0][0] i + delta[0][1] j) >> shift, G likewise with row 1.
struct Mpeg4GmcWarp {
  int32_t accuracyBits = 1;  // log2 s
  int32_t lumaShift = 0, chromaShift = 0;
  int64_t lumaOffset[2] = {}, chromaOffset[2] = {};
  int64_t lumaDelta[2][2] = {}, chromaDelta[2][2] = {};
};

// points: no_of_sprite_warping_points (0-3); du, dv: the VOP's warping-point differences;
// width, height: the VOL's.
Mpeg4GmcWarp SetUpGmcWarp(int32_t points, int32_t accuracy, const int32_t du[3],
                          const int32_t dv[3], int32_t width, int32_t height);

// One reference plane; interleave 2 addresses one component of an interleaved chroma plane.
struct GmcPlane {
  const uint8_t* samples;
  int32_t stride, width, height, interleave;
};

// The size x size block whose top-left sample is (x, y), from the plane through the warp's
// luma (chroma false) or chroma map; samples beyond the plane repeat its edges.
void PredictGmcBlock(const Mpeg4GmcWarp& warp, bool chroma, const GmcPlane& plane, int32_t x,
                     int32_t y, int32_t size, int32_t rounding, uint8_t* destination,
                     int32_t destinationStride);

// The vector (half-sample units, quarter with quarterSample) a GMC macroblock stands for: the
// warp's displacement averaged over its luma samples, within the f_code's range.
void ClampGmcVector(const Mpeg4GmcWarp& warp, int32_t mbx, int32_t mby, int32_t quarterSample,
                    int32_t fcode, int32_t* mvx, int32_t* mvy);
