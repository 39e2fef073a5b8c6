// The DCT-coefficient and macroblock-level VLC writers of MPEG-1 and MPEG-2. They pack bits
// straight into the bit writer's words and never flush; the macroblock writer does.
#pragma once
#include <cstdint>

#include "encoder/core/bit_writer.h"

// scan: element index (8u + v, the transforms' order) of each scan position.
// Intra blocks: the DC difference (luminance table for cc 0, chrominance for 1 and 2), scan
// positions first..last, end of block.
void WriteIntraAcMpeg1(BitWriter* bw, const int16_t* block, const int32_t* scan, int32_t first,
                       int32_t last, int32_t dcDifference, int32_t cc);
void WriteIntraAcB14(BitWriter* bw, const int16_t* block, const int32_t* scan, int32_t first,
                     int32_t last, int32_t dcDifference, int32_t cc);
void WriteIntraAcB15(BitWriter* bw, const int16_t* block, const int32_t* scan, int32_t first,
                     int32_t last, int32_t dcDifference, int32_t cc);
// Non-intra blocks: positions first..last, a first coefficient of +-1 with its short code.
void WriteInterCoefficientsMpeg1(BitWriter* bw, const int16_t* block, const int32_t* scan,
                                 int32_t first, int32_t last);
void WriteInterCoefficientsMpeg2(BitWriter* bw, const int16_t* block, const int32_t* scan,
                                 int32_t first, int32_t last);

void WriteAddressIncrement(BitWriter* bw, int32_t increment);
// MPEG-1/MPEG-2 motion_code and residual of one vector component difference
// (r_size = f_code - 1, range 16 << r_size).
void WriteMotionVectorMpeg(BitWriter* bw, int32_t delta, int32_t fCode);
// The MPEG-4 and later form: r_size = f_code - 2, range 32 << r_size, Table B-12.
void WriteMotionVectorExtended(BitWriter* bw, int32_t delta, int32_t fCode);
void WriteCodedBlockPattern(BitWriter* bw, int32_t pattern);
