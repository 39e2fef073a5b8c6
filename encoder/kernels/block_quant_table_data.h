// Constant data of the quantiser tables, numbers from the standards they come from.
#pragma once
#include <cstdint>

namespace block_quant {

// ISO/IEC 13818-2 Table 7-6, q_scale_type 1: quantiser_scale of codes 1 to 31 (index 0 unused).
inline constexpr int32_t kNonLinearQuantiserScale[32] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
    24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// The normalisation that the VC-1 forward lifting transform leaves at frequencies
// (v mod 4, h mod 4), index 4·(v mod 4) + (h mod 4), in units of 2^-20.
inline constexpr int32_t kVc1ForwardScale[16] = {116508, 77400, 76608, 77400, 77400, 51424,
                                                 50896,  51424, 76608, 50880, 50368, 50880,
                                                 77400,  51424, 50896, 51424};

// ISO/IEC 14496-2 Table 7-1: dc_scaler of quantiser q (1 to 31) for luma and chroma blocks.
constexpr int32_t Mpeg4LumaDcScaler(int32_t q) {
  return q <= 4 ? 8 : (q <= 8 ? 2 * q : (q <= 24 ? q + 8 : 2 * q - 16));
}
constexpr int32_t Mpeg4ChromaDcScaler(int32_t q) {
  return q <= 4 ? 8 : (q <= 24 ? (q + 13) / 2 : q - 6);
}

// The VC-1 DC step size of quantiser q: 2, 4, 8, 8 for q = 1 to 4, then q / 2 + 6.
constexpr int32_t Vc1DcStepSize(int32_t q) {
  return q == 1 ? 2 : (q == 2 ? 4 : (q <= 4 ? 8 : q / 2 + 6));
}

// H.264 forward multipliers MF and normAdjust4x4 V (ITU-T H.264 8.5.9) by QP mod 6, for the
// position classes: both row and column even, both odd, mixed.
inline constexpr int32_t kH264ForwardMultiplier[6][3] = {
    {13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
    {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
inline constexpr int32_t kH264NormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

}  // namespace block_quant
