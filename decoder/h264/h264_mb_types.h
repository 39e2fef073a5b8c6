// Macroblock and sub-macroblock type descriptors of P and B slices (ISO/IEC 14496-10 Tables
// 7-13, 7-14, 7-17, 7-18), shared by the CAVLC and CABAC macroblock layers.
#pragma once
#include <cstdint>

#include "decoder/h264/h264_mb_record.h"

// Prediction of one partition: bit 0 list 0, bit 1 list 1 (3 bi-predicted).
constexpr uint8_t kPredL0 = 1, kPredL1 = 2, kPredBi = 3;

struct H264InterMbType {
  uint16_t typeFlags;  // shape, direct bit and the per-quadrant list bits of MbRecord
  uint8_t partitions;  // 1 or 2 (0 for the 8x8 and direct types)
  uint8_t pred[2];     // per partition
};

struct H264SubMbType {
  uint8_t shape;   // 0 8x8, 1 8x4, 2 4x8, 3 4x4
  uint8_t pred;    // kPredL0 / kPredL1 / kPredBi; 0 for direct
  uint8_t direct;  // B_Direct_8x8
};

namespace h264_mb_types {

// Quadrants of partition p for shape 0 (16x16), 1 (16x8) and 2 (8x16).
constexpr uint8_t PartitionQuadrants(int32_t shape, int32_t p) {
  return shape == 0 ? 0xF : shape == 1 ? (p ? 0xC : 0x3) : (p ? 0xA : 0x5);
}

constexpr uint16_t ListBits(int32_t shape, uint8_t pred0, uint8_t pred1) {
  uint16_t bits = 0;
  for (int32_t p = 0; p < (shape == 0 ? 1 : 2); ++p) {
    const uint8_t pred = p ? pred1 : pred0;
    const uint16_t q = PartitionQuadrants(shape, p);
    if (pred & kPredL0) bits |= static_cast<uint16_t>(q << 8);
    if (pred & kPredL1) bits |= static_cast<uint16_t>(q << 12);
  }
  return bits;
}

constexpr H264InterMbType Make(int32_t shape, uint8_t pred0, uint8_t pred1) {
  return H264InterMbType{static_cast<uint16_t>((shape << 4) | ListBits(shape, pred0, pred1)),
                         static_cast<uint8_t>(shape == 0 ? 1 : 2), {pred0, pred1}};
}

}  // namespace h264_mb_types

// B mb_type 0-22; 23 and above are the intra types (mb_type - 23).
constexpr int32_t kH264BInterMbTypes = 23;
constexpr H264InterMbType kH264BMbTypes[kH264BInterMbTypes] = {
    {static_cast<uint16_t>(kMbDirect | 0x30), 0, {0, 0}},  // B_Direct_16x16
    h264_mb_types::Make(0, kPredL0, 0),        h264_mb_types::Make(0, kPredL1, 0),
    h264_mb_types::Make(0, kPredBi, 0),        h264_mb_types::Make(1, kPredL0, kPredL0),
    h264_mb_types::Make(2, kPredL0, kPredL0),  h264_mb_types::Make(1, kPredL1, kPredL1),
    h264_mb_types::Make(2, kPredL1, kPredL1),  h264_mb_types::Make(1, kPredL0, kPredL1),
    h264_mb_types::Make(2, kPredL0, kPredL1),  h264_mb_types::Make(1, kPredL1, kPredL0),
    h264_mb_types::Make(2, kPredL1, kPredL0),  h264_mb_types::Make(1, kPredL0, kPredBi),
    h264_mb_types::Make(2, kPredL0, kPredBi),  h264_mb_types::Make(1, kPredL1, kPredBi),
    h264_mb_types::Make(2, kPredL1, kPredBi),  h264_mb_types::Make(1, kPredBi, kPredL0),
    h264_mb_types::Make(2, kPredBi, kPredL0),  h264_mb_types::Make(1, kPredBi, kPredL1),
    h264_mb_types::Make(2, kPredBi, kPredL1),  h264_mb_types::Make(1, kPredBi, kPredBi),
    h264_mb_types::Make(2, kPredBi, kPredBi),
    {0x30, 0, {0, 0}},  // B_8x8: list bits come from the sub-macroblock types
};

// P mb_type 0-4 (P_8x8ref0 as 4); 5 and above are intra.
constexpr int32_t kH264PInterMbTypes = 5;
constexpr H264InterMbType kH264PMbTypes[kH264PInterMbTypes] = {
    h264_mb_types::Make(0, kPredL0, 0), h264_mb_types::Make(1, kPredL0, kPredL0),
    h264_mb_types::Make(2, kPredL0, kPredL0), {0x0F30, 0, {0, 0}}, {0x0F30, 0, {0, 0}},
};

constexpr int32_t kH264BSubTypes = 13;
constexpr H264SubMbType kH264BSubMbTypes[kH264BSubTypes] = {
    {0, 0, 1},       {0, kPredL0, 0}, {0, kPredL1, 0}, {0, kPredBi, 0}, {1, kPredL0, 0},
    {2, kPredL0, 0}, {1, kPredL1, 0}, {2, kPredL1, 0}, {1, kPredBi, 0}, {2, kPredBi, 0},
    {3, kPredL0, 0}, {3, kPredL1, 0}, {3, kPredBi, 0},
};
constexpr int32_t kH264PSubTypes = 4;
constexpr H264SubMbType kH264PSubMbTypes[kH264PSubTypes] = {
    {0, kPredL0, 0}, {1, kPredL0, 0}, {2, kPredL0, 0}, {3, kPredL0, 0}};

// Blocks of a sub-macroblock partition: count and size in 4x4 units, by shape.
constexpr uint8_t kH264SubCount[4] = {1, 2, 2, 4};
constexpr uint8_t kH264SubWidth[4] = {2, 2, 1, 1};
constexpr uint8_t kH264SubHeight[4] = {2, 1, 2, 1};
