// The Chen-Wang integer inverse DCT of the plain level and its one-dimensional shortcuts for
// blocks whose coefficients lie in the first column or the first row (raster order, in place).
#pragma once
#include <cstdint>

namespace chen_wang {

// The full two-pass transform, outputs limited to -256..255.
void Inverse(int16_t* block);
// Coefficients in the first column only: the column transform of the full algorithm, which
// gives the same values as Inverse for such a block.
void InverseFirstColumn(int16_t* block);
// Coefficients in the first row only: one horizontal pass rounded once (may differ from
// Inverse by one).
void InverseFirstRow(int16_t* block);
// DC only: every output (c0 + 4) >> 3, not limited.
void InverseDcOnly(int16_t* block);

}  // namespace chen_wang
