// Block data of the MPEG-4 part 2 macroblock layer: the intra DC, the TCOEF events with their
// three escape forms, and the macroblock-type and pattern codes.
#pragma once
#include <cstdint>

#include "encoder/core/bit_writer.h"

// A code left-aligned in 32 bits with its length.
struct Mpeg4Code {
  uint32_t bits;
  int32_t length;
};

// The escape forms of one event (level != 0, run 0..63).
Mpeg4Code WriteEscapeIntraLast0(int32_t level, int32_t run);
Mpeg4Code WriteEscapeIntraLast1(int32_t level, int32_t run);
Mpeg4Code WriteEscapeInterLast0(int32_t level, int32_t run);
Mpeg4Code WriteEscapeInterLast1(int32_t level, int32_t run);

// scanOrder gives the element of each scan position; first..last are scan positions.
void WriteIntraBlockMpeg4(BitWriter* bw, const int16_t* block, const int32_t* scanOrder, int32_t first,
                          int32_t last, int32_t dcDifferential, int32_t component);
void WriteInterBlockMpeg4(BitWriter* bw, const int16_t* block, const int32_t* scanOrder, int32_t first,
                          int32_t last);

// mcbpc (Table B-6 in I pictures, B-7 in P pictures) of an intra or inter macroblock with or
// without a quantiser change, ac_pred_flag when acPredFlag >= 0 and the macroblock is intra,
// and cbpy (Table B-8, inverted for inter macroblocks). pattern: six bits, block 0 highest.
void WriteMacroblockTypeAndPattern(BitWriter* bw, int32_t pictureType, int32_t flags, int32_t pattern,
                                   int32_t acPredFlag);

// n - 1 ones and a zero: the not_coded flags of n - 1 skipped macroblocks and of the coded one.
void WriteUnaryField(BitWriter* bw, int32_t n);

// The intra DC scaler of a quantiser (ISO/IEC 14496-2 Table 7-1).
int32_t Mpeg4DcScaler(int32_t quantiser, bool luminance);
