// The arithmetic of weighted sample prediction (ISO/IEC 14496-10 8.4.2.3) and of the picture
// distances that implicit weights and temporal direct prediction share (8.4.1.2.3), as small
// functions of their inputs.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "decoder/kernels/decoder_kernels.h"

// Weights of a slice, 16 bits wide: the default weight 1 << 7 and the implicit 128 do not fit
// a signed byte.
struct H264Weight {
  int16_t weight = 1;
  int16_t offset = 0;
};
struct H264SliceWeights {
  int32_t mode = 0;  // 0 default, 1 explicit, 2 implicit
  int32_t lumaLogWD = 0, chromaLogWD = 0;
  H264Weight luma[2][32];
  H264Weight chroma[2][32][2];  // Cb, Cr
  // w1 by the reading block's kind (0 frame, 1 top field, 2 bottom field) and its
  // [ref_idx L0][ref_idx L1] in its own units; w0 = 64 - w1.
  int16_t implicit[3][32][32];
};

// DistScaleFactor marker: the two pictures have the same order (td 0), mvL0 = mvCol, mvL1 = 0.
constexpr int32_t kDirectSameOrder = 9999;

inline uint8_t H264Clip1(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One list (8-270).
inline uint8_t H264WeightOne(int32_t p, const H264Weight& w, int32_t logWD) {
  if (logWD >= 1) return H264Clip1(((p * w.weight + (1 << (logWD - 1))) >> logWD) + w.offset);
  return H264Clip1(p * w.weight + w.offset);
}

// Both lists (8-271).
inline uint8_t H264WeightTwo(int32_t p0, int32_t p1, int32_t w0, int32_t w1, int32_t o0, int32_t o1,
                             int32_t logWD) {
  return H264Clip1(((p0 * w0 + p1 * w1 + (1 << logWD)) >> (logWD + 1)) + ((o0 + o1 + 1) >> 1));
}

// The kernels' weights of a block (luma: the same entry twice; chroma: Cb, Cr) for one list
// (8-270) and for both lists (8-271, the offsets' rounded mean).
inline H264BlockWeights H264OneListBlockWeights(const H264Weight& even, const H264Weight& odd, int32_t logWD) {
  return H264BlockWeights{{even.weight, odd.weight}, {0, 0}, {even.offset, odd.offset}, static_cast<int16_t>(logWD)};
}
inline H264BlockWeights H264TwoListBlockWeights(const H264Weight& even0, const H264Weight& odd0,
                                                const H264Weight& even1, const H264Weight& odd1, int32_t logWD) {
  return H264BlockWeights{{even0.weight, odd0.weight},
                          {even1.weight, odd1.weight},
                          {static_cast<int16_t>((even0.offset + even1.offset + 1) >> 1),
                           static_cast<int16_t>((odd0.offset + odd1.offset + 1) >> 1)},
                          static_cast<int16_t>(logWD)};
}

// DistScaleFactor of a picture at currentOrder between references at order0 and order1
// (8-197..8-200); kDirectSameOrder when order1 equals order0.
inline int32_t H264DistScaleFactor(int32_t currentOrder, int32_t order0, int32_t order1) {
  const int32_t tb = std::clamp(currentOrder - order0, -128, 127);
  const int32_t td = std::clamp(order1 - order0, -128, 127);
  if (td == 0) return kDirectSameOrder;
  const int32_t tx = (16384 + std::abs(td / 2)) / td;
  return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

// The implicit list-1 weight (8-202): 32 for equal orders or a weight outside -64..128.
inline int32_t H264ImplicitWeight1(int32_t currentOrder, int32_t order0, int32_t order1) {
  const int32_t scale = H264DistScaleFactor(currentOrder, order0, order1);
  if (scale == kDirectSameOrder) return 32;
  const int32_t w1 = scale >> 2;
  return (w1 < -64 || w1 > 128) ? 32 : w1;
}

// Explicit weights from the parsed pred_weight_table bytes (layout h264_weights): an entry
// whose flag is 0 takes 1 << denominator and offset 0; entries at or beyond count (or the
// table's 16) too.
void H264FillExplicitWeights(const uint8_t* table, const int32_t count[2], H264SliceWeights* out);

// The list-0 ref_idx that names the colocated block's reference: for each stored colocated
// ref_idx 0-31 (colPictures: the picture index per ref_idx, 0xFF none) the lowest list-0
// ref_idx with the same picture, -1 without a match (the block then predicts from reference 0
// with zero vectors).
void H264BuildColToList0(const uint8_t* colPictures, const uint8_t* list0Pictures, int32_t list0Count,
                         int8_t* map);
