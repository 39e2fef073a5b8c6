// Intra measures of the H.264 pictures: macroblocks measured by their 4x4 activity, and in
// interlaced sequences decided per vertical pair of macroblocks (frame or field pair), the way
// that format pairs its macroblocks.
#pragma once
#include <cstdint>

#include "encoder/core/macroblock_record.h"
#include "encoder/kernels/picture_kernels.h"

// One frame macroblock at luma: flags intra, cost and activity from the 4x4 activity.
void MeasureActivityMacroblock(const PictureKernels* kernels, const uint8_t* luma, int32_t pitch,
                               MacroblockRecord* record);

// The pair of macroblocks at luma (upper) and 16 rows below (lower). Where the two rows differ
// more than rows of one field, both become field macroblocks, each measured over one field of
// the pair, and *fieldCount / *fieldCost grow by both; else both are frame macroblocks.
void MeasureMacroblockPair(const PictureKernels* kernels, const uint8_t* luma, int32_t pitch,
                           MacroblockRecord* upper, MacroblockRecord* lower, int32_t* fieldCount,
                           int32_t* fieldCost);
