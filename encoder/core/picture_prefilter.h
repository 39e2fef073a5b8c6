// The noise pre-filter of the whole-picture path: the per-picture settings (threshold and the
// temporal blend parameters, from the threshold word, the bit budget and the noise measured on
// earlier pictures), the filtering of one strip in place within the region limits, and the
// adaptation of the noise scale and gains after the picture.
#pragma once
#include <cstdint>

#include "encoder/kernels/picture_kernels.h"
#include "include/encoder_params.h"

// What the pre-filter keeps from picture to picture (the input stage's fields).
struct PrefilterState {
  double* noiseScale;
  double* gainA;
  double* gainB;
  int32_t* lastNoiseEstimateFrame;
};

struct PrefilterPlan {
  int32_t threshold = 0;  // 0: the picture is not filtered
  int32_t blend = 0;      // temporal blend strength; 0: spatial filtering only
  int32_t lumaStart = 0, lumaWeight = 0, lumaGain = 0;
  int32_t chromaStart = 0, chromaWeight = 0, chromaGain = 0;
  bool estimate = false;  // the picture gets a noise estimate
};

// Settings of one picture; all zero when the strength word is 0.
PrefilterPlan PlanPrefilter(const EncoderParams& params, const PrefilterState& state,
                            int32_t frameNumber);

// The columns [*x0, *x1) of strip r that the filter may touch; false when none.
bool PrefilterStripWindow(const EncoderParams& params, int32_t r, int32_t* x0, int32_t* x1);

// Picture planes a strip pass works on: rows pitch apart, luma and interleaved chroma.
struct StripPlanes {
  uint8_t* luma;
  uint8_t* chroma;
  int32_t pitch;
  int32_t mbRows;
};

// Filters strip r in place. frameFiltered: neighbours one row apart, else rows of one field.
// previous: the previous source picture's planes for the temporal blend, or null.
void PrefilterStrip(const PictureKernels* kernels, const PrefilterPlan& plan,
                    const StripPlanes& planes, const uint8_t* previousLuma,
                    const uint8_t* previousChroma, bool frameFiltered, int32_t r, int32_t x0,
                    int32_t x1);

// The noise level of strip r (its band of 8 rows, of one field when not frameFiltered);
// false when the strip is too narrow to hold a measured unit.
bool EstimateStripNoise(const PictureKernels* kernels, const EncoderParams& params,
                        const StripPlanes& planes, bool frameFiltered, int32_t r, int32_t* level);

// After the picture: the noise scale follows the activity, gain A follows gain B.
void AdaptPrefilter(const EncoderParams& params, const PrefilterState& state, int32_t frameNumber,
                    int32_t threshold, int32_t activitySum);
