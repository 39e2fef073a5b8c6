// The per-macroblock record of an H.264 picture (28 bytes, in the picture's side information)
// and the type descriptors that mb_type and sub_mb_type map to.
#pragma once
#include <cstdint>

struct MbRecord {
  uint32_t mvBase;        // first slot of this macroblock in the picture's vector arrays
  uint16_t typeFlags;     // bit 0 field macroblock; bits 1-15 the type descriptor
  uint16_t vertEdgeMask;  // bit 4e + s: segment s of vertical edge e may differ in motion
  uint16_t horzEdgeMask;  // the same for the horizontal edges
  uint8_t subShapes;      // 2 bits per quadrant: 0 8x8, 1 8x4, 2 4x8, 3 4x4
  uint8_t directMask;     // quadrants predicted in direct mode
  uint8_t mvShift;        // block b's vector is in slot mvBase + (b >> mvShift)
  uint8_t qp;             // QP_Y after mb_qp_delta
  uint8_t predInfo;       // bits 0-1 chroma mode, 2-3 Intra16x16 mode, 4 left in slice, 5 up available
  uint8_t transform8x8;
  uint8_t cbp;            // bits 0-3 luma quadrants, bits 4-5 chroma (0, 1 DC, 2 DC and AC)
  uint8_t dcCoded;
  int8_t refIdx[2][4];    // per list and quadrant, -1 unused; frame macroblocks store 2 x ref_idx
};
static_assert(sizeof(MbRecord) == 28, "28-byte macroblock record");

constexpr uint16_t kMbField = 0x0001;  // typeFlags bit 0: a field macroblock

// Type descriptor bits (typeFlags bits 1-15).
constexpr uint16_t kMbIntra = 0x0002;
constexpr uint16_t kMbIntra16x16 = 0x0004;
constexpr uint16_t kMbPcm = 0x0008;
constexpr uint16_t kMbShapeMask = 0x0030;  // inter: 0 16x16, 1 16x8, 2 8x16, 3 8x8
constexpr uint16_t kMbSkipped = 0x0040;
constexpr uint16_t kMbDirect = 0x0080;
constexpr uint16_t kMbList0Mask = 0x0F00;
constexpr uint16_t kMbList1Mask = 0xF000;
