/*
 * Turns the scaling lists of the sequence and picture parameter sets into the dequantisation
 * tables for H.264 residuals. ResolveScalingLists settles which list applies to each block kind,
 * going from sequence level to picture level and filling gaps by fall-back. BuildDequantTables
 * then multiplies the resolved lists by the standard's position-dependent factors for the six qp
 * remainders and derives a level bound for each qp. Lists and tables are both indexed by raster
 * position, so the two steps can be combined entry by entry.
 */
#include "decoder/h264/h264_dequant_tables.h"

#include <algorithm>
#include <cstring>

#include "decoder/h264/h264_tables.h"

namespace {

// Tables 7-3 and 7-4 as the standard prints them, in zigzag order.
constexpr uint8_t kIntra4x4Zigzag[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kInter4x4Zigzag[16] = {10, 14, 14, 20, 20, 20, 24, 24, 24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kIntra8x8Zigzag[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kInter8x8Zigzag[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

struct DefaultLists {
  uint8_t l4[2][16];
  uint8_t l8[2][64];
  DefaultLists() {
    for (int32_t j = 0; j < 16; ++j) {
      // The source tables are in scan order. The scan table maps index j to its raster position,
      // the order in which Class4x4 and the scale tables count.
      l4[0][h264_tables::kZigzag4x4[j]] = kIntra4x4Zigzag[j];
      l4[1][h264_tables::kZigzag4x4[j]] = kInter4x4Zigzag[j];
    }
    for (int32_t j = 0; j < 64; ++j) {
      l8[0][h264_tables::kZigzag8x8[j]] = kIntra8x8Zigzag[j];
      l8[1][h264_tables::kZigzag8x8[j]] = kInter8x8Zigzag[j];
    }
  }
};

const DefaultLists& Defaults() {
  // Built on the first call and kept until the program ends, so pointers into it stay valid for
  // callers.
  static const DefaultLists lists;
  return lists;
}

// normAdjust4x4 (8.5.9): v0 at even/even, v1 at odd/odd, v2 elsewhere.
constexpr int32_t kNorm4x4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                    {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// normAdjust8x8 (8.5.9), the six classes of positions.
constexpr int32_t kNorm8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                    {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                    {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

int32_t Class4x4(int32_t i) {
  const int32_t y = i >> 2, x = i & 3;
  if (!(x & 1) && !(y & 1)) return 0;
  if ((x & 1) && (y & 1)) return 1;
  return 2;
}

// The tests run in order and class 5 takes what remains: one coordinate odd, the other 2 modulo 4.
// For example, i = 10 is x = 2, y = 1 and gives 5, while i = 18 is x = 2, y = 2 and gives 2.
int32_t Class8x8(int32_t i) {
  const int32_t y = i >> 3, x = i & 7;
  if (x % 4 == 0 && y % 4 == 0) return 0;
  if (x % 2 == 1 && y % 2 == 1) return 1;
  if (x % 4 == 2 && y % 4 == 2) return 2;
  if ((y % 4 == 0 && x % 2 == 1) || (y % 2 == 1 && x % 4 == 0)) return 3;
  if ((y % 4 == 0 && x % 4 == 2) || (y % 4 == 2 && x % 4 == 0)) return 4;
  return 5;
}

// One list as a set carries it: absent, its default, or the transmitted values.
const uint8_t* Carried(const uint8_t* present, const uint8_t* useDefault, const uint8_t* values,
                       int32_t i) {
  // Null tells applySet to use its fall-back, unlike a list that is present but asks for the
  // default.
  if (!present[i]) return nullptr;
  if (useDefault[i]) return i < 6 ? Defaults().l4[i < 3 ? 0 : 1] : Defaults().l8[i - 6];
  return values;
}

}  // namespace

const uint8_t* H264DefaultScalingList(int32_t i) {
  return i < 6 ? Defaults().l4[i < 3 ? 0 : 1] : Defaults().l8[i == 6 ? 0 : 1];
}

bool H264ScalingLists::operator==(const H264ScalingLists& o) const {
  // A bytewise comparison, which relies on every byte of both objects having been set.
  // ResolveScalingLists writes all eight lists on each path.
  return std::memcmp(this, &o, sizeof(*this)) == 0;
}

void ResolveScalingLists(const SeqParamSet& sps, const PicParamSet& pps, H264ScalingLists* out) {
  const DefaultLists& def = Defaults();
  // The sequence level: flat without lists, else rule A for each list the set leaves out.
  H264ScalingLists seq;
  // Fills every entry with weight 16, the flat list.
  std::memset(&seq, 16, sizeof(seq));
  auto applySet = [&](const uint8_t* present, const uint8_t* useDefault, const uint8_t (*v4)[16],
                      const uint8_t (*v8)[64], const H264ScalingLists* fallBackB,
                      int32_t count8x8, H264ScalingLists* dst) {
    // Ascending order matters, because a missing list copies the one just resolved. If only list 0
    // is sent, lists 1 and 2 repeat it, list 3 takes its own fall-back and lists 4 and 5 repeat
    // list 3.
    for (int32_t i = 0; i < 6; ++i) {
      const uint8_t* list = Carried(present, useDefault, v4[i], i);
      if (!list) {
        if (i == 0 || i == 3) list = fallBackB ? fallBackB->list4x4[i] : def.l4[i == 0 ? 0 : 1];
        else list = dst->list4x4[i - 1];
      }
      std::memcpy(dst->list4x4[i], list, 16);
    }
    for (int32_t i = 0; i < 2; ++i) {
      // 8x8 lists don't chain to each other. Those at or beyond count8x8 are treated as absent,
      // yet still filled.
      const uint8_t* list = i < count8x8 ? Carried(present, useDefault, v8[i], 6 + i) : nullptr;
      if (!list) list = fallBackB ? fallBackB->list8x8[i] : def.l8[i];
      std::memcpy(dst->list8x8[i], list, 64);
    }
  };
  if (sps.seqScalingMatrixPresentFlag)
    applySet(sps.scalingListPresent, sps.useDefaultScaling, sps.scaling4x4, sps.scaling8x8,
             nullptr, 2, &seq);
  if (!pps.picScalingMatrixPresentFlag) {
    *out = seq;
    return;
  }
  // When the sequence has no matrix, gaps fall back to the default lists, not to the flat values
  // in seq.
  applySet(pps.scalingListPresent, pps.useDefaultScaling, pps.scaling4x4, pps.scaling8x8,
           sps.seqScalingMatrixPresentFlag ? &seq : nullptr,
           pps.transform8x8ModeFlag ? 2 : 0, out);
}

void BuildDequantTables(const H264ScalingLists& lists, bool transform8x8, H264DequantTables* out) {
  for (int32_t l = 0; l < 6; ++l)
    for (int32_t m = 0; m < 6; ++m)
      for (int32_t i = 0; i < 16; ++i)
        out->scale4x4[l][m][i] = kNorm4x4[m][Class4x4(i)] * lists.list4x4[l][i];
  for (int32_t l = 0; l < 6; ++l) {
    // The narrowing loses nothing: the largest product is 29 x 255 = 7395.
    for (int32_t m = 0; m < 6; ++m)
      for (int32_t i = 0; i < 16; ++i) out->factor4x4[l][m][i] = static_cast<int16_t>(out->scale4x4[l][m][i]);
    for (int32_t qp = 0; qp < 52; ++qp) {
      // Starting at 1 keeps the division below defined even if a list is all zeros.
      int32_t largest = 1;
      for (int32_t i = 0; i < 16; ++i) largest = std::max(largest, out->scale4x4[l][qp % 6][i]);
      // Below qp 24 the product is shifted right, above it left: the bound of the product
      // before the shift is the limit itself or the limit shifted right.
      const int32_t productBound = kH264ScaledLimit >> std::max(0, qp / 6 - 4);
      out->levelLimit4x4[l][qp] = static_cast<int16_t>(std::min(32767, productBound / largest));
    }
  }
  // The 8x8 tables keep their earlier contents here, so they must not be read until a build with
  // transform8x8 set.
  if (!transform8x8) return;
  for (int32_t l = 0; l < 2; ++l)
    for (int32_t m = 0; m < 6; ++m)
      for (int32_t i = 0; i < 64; ++i)
        out->scale8x8[l][m][i] = kNorm8x8[m][Class8x8(i)] * lists.list8x8[l][i];
  for (int32_t l = 0; l < 2; ++l) {
    // These fit 16 bits too, at most 58 x 255 = 14790.
    for (int32_t m = 0; m < 6; ++m)
      for (int32_t i = 0; i < 64; ++i) out->factor8x8[l][m][i] = static_cast<int16_t>(out->scale8x8[l][m][i]);
    for (int32_t qp = 0; qp < 52; ++qp) {
      int32_t largest = 1;
      for (int32_t i = 0; i < 64; ++i) largest = std::max(largest, out->scale8x8[l][qp % 6][i]);
      // The left shift starts two qp periods later than for 4x4 blocks: at qp 48 the limit is
      // shifted by 8 - 6 = 2, where 4x4 uses 4.
      const int32_t productBound = kH264ScaledLimit >> std::max(0, qp / 6 - 6);
      out->levelLimit8x8[l][qp] = static_cast<int16_t>(std::min(32767, productBound / largest));
    }
  }
}
