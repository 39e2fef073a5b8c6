// Scaling lists and the residual scale factors derived from them (ISO/IEC 14496-10 7.4.2.1.1,
// Table 7-2, 8.5.6, 8.5.9). The lists in effect for a slice come from its sequence and picture
// parameter sets, with the fall-back rules filling the lists a set does not carry; the scale
// factors are rebuilt whenever those lists or the 8x8 transform mode change.
#pragma once
#include <cstdint>

#include "decoder/h264/h264_parameter_sets.h"

// 4x4 lists: Intra Y, Intra Cb, Intra Cr, Inter Y, Inter Cb, Inter Cr; 8x8: Intra Y, Inter Y.
// Raster order.
struct H264ScalingLists {
  uint8_t list4x4[6][16];
  uint8_t list8x8[2][64];
  bool operator==(const H264ScalingLists& o) const;
};

// Flat lists (every weight 16): the lists of streams without scaling matrices.
inline H264ScalingLists FlatScalingLists() {
  H264ScalingLists lists;
  for (auto& list : lists.list4x4)
    for (uint8_t& v : list) v = 16;
  for (auto& list : lists.list8x8)
    for (uint8_t& v : list) v = 16;
  return lists;
}

// The default list (Tables 7-3, 7-4) of list number i (0-5 the 4x4 lists, 6-7 the 8x8 lists),
// raster order.
const uint8_t* H264DefaultScalingList(int32_t i);

// LevelScale4x4 and LevelScale8x8 (8.5.9) per list, QP % 6 and raster position:
// normAdjust x weight.
struct H264DequantTables {
  int32_t scale4x4[6][6][16];
  int32_t scale8x8[2][6][64];  // meaningful only when built with the 8x8 transform
  // The 4x4 factors again as 16-bit values (each at most 25 x 255) for the SIMD lanes, and per
  // list and QP the largest |level| whose scaled value stays within kH264ScaledLimit at every
  // position, so a block of smaller levels needs no bound.
  int16_t factor4x4[6][6][16];
  int16_t levelLimit4x4[6][52];
  int16_t factor8x8[2][6][64];  // each at most 58 x 255; with the 8x8 transform, as scale8x8
  int16_t levelLimit8x8[2][52];
};

// The lists in effect for slices of sps and pps (Table 7-2: rule A below a sequence without
// lists, rule B over the sequence's lists).
void ResolveScalingLists(const SeqParamSet& sps, const PicParamSet& pps, H264ScalingLists* out);

void BuildDequantTables(const H264ScalingLists& lists, bool transform8x8, H264DequantTables* out);

// 8.5.12.1: a 4x4 level c at position i scaled by list `list` at qp (DC positions of Intra16x16
// and chroma blocks are scaled apart). 64-bit: damaged data may carry any 16-bit level.
inline int64_t ScaleLevel4x4(const H264DequantTables& t, int32_t list, int32_t qp, int32_t i,
                             int32_t c) {
  const int64_t v = int64_t{c} * t.scale4x4[list][qp % 6][i];
  const int32_t s = qp / 6;
  return s >= 4 ? v * (int64_t{1} << (s - 4)) : (v + (1 << (3 - s))) >> (4 - s);
}

// 8.5.13.1: an 8x8 level.
inline int64_t ScaleLevel8x8(const H264DequantTables& t, int32_t list, int32_t qp, int32_t i,
                             int32_t c) {
  const int64_t v = int64_t{c} * t.scale8x8[list][qp % 6][i];
  const int32_t s = qp / 6;
  return s >= 6 ? v * (int64_t{1} << (s - 6)) : (v + (1 << (5 - s))) >> (6 - s);
}

// The bound of scaled levels in reconstruction. Conforming streams keep scaled coefficients
// within 16 bits; the bound keeps the inverse transforms' sums of damaged data inside 32 bits.
inline constexpr int32_t kH264ScaledLimit = 1 << 20;

// ScaleLevel4x4 bounded to +-kH264ScaledLimit in 32-bit arithmetic, with the factor of the
// position (scale4x4[list][qp % 6][i]) and qp / 6 taken once per block. A 16-bit level times a
// factor (at most 29 x 255) fits 32 bits; before a left shift the bound is shifted instead,
// which gives the same result since the bound is a power of two.
inline int32_t BoundedScaledLevel4x4(int32_t c, int32_t factor, int32_t qpDiv6) {
  const int32_t v = c * factor;
  if (qpDiv6 >= 4) {
    const int32_t bound = kH264ScaledLimit >> (qpDiv6 - 4);
    return (v < -bound ? -bound : v > bound ? bound : v) * (1 << (qpDiv6 - 4));
  }
  const int32_t r = (v + (1 << (3 - qpDiv6))) >> (4 - qpDiv6);
  return r < -kH264ScaledLimit ? -kH264ScaledLimit : r > kH264ScaledLimit ? kH264ScaledLimit : r;
}

// The same for 8x8 levels (factors at most 58 x 255).
inline int32_t BoundedScaledLevel8x8(int32_t c, int32_t factor, int32_t qpDiv6) {
  const int32_t v = c * factor;
  if (qpDiv6 >= 6) {
    const int32_t bound = kH264ScaledLimit >> (qpDiv6 - 6);
    return (v < -bound ? -bound : v > bound ? bound : v) * (1 << (qpDiv6 - 6));
  }
  const int32_t r = (v + (1 << (5 - qpDiv6))) >> (6 - qpDiv6);
  return r < -kH264ScaledLimit ? -kH264ScaledLimit : r > kH264ScaledLimit ? kH264ScaledLimit : r;
}
