// The CAVLC residual writer: one residual_block_cavlc() of ISO/IEC 14496-10 subclause 7.3.5.3.2.
#pragma once
#include <cstdint>

#include "encoder/core/bit_writer.h"

// Writes the block's levels in the order of scan (storage indices). maxIndex 15 for a whole
// 4x4 block, 14 for an AC block (scan from position 1), 3 for chroma DC; ncClass 0 to 4 (4 for
// chroma DC). total is the number of non-zero levels among the scanned positions. No flush test:
// the picture body flushes after each macroblock.
void WriteCavlcResidual(BitWriter& writer, const int16_t* block, const uint8_t* scan, int32_t total,
                        int32_t ncClass, int32_t maxIndex);
