// Tables of the H.264 header layer (ISO/IEC 14496-10): the frame zigzag scans that order the
// scaling lists, and the sample aspect ratios of Table E-1.
#pragma once
#include <cstdint>

namespace h264_tables {
// Raster position of the j-th coefficient in zigzag order (8.5.6, frame macroblocks).
extern const uint8_t kZigzag4x4[16];
extern const uint8_t kZigzag8x8[64];
// The same for field macroblocks (8.5.6 Table 8-13, field scans).
extern const uint8_t kFieldScan4x4[16];
extern const uint8_t kFieldScan8x8[64];
// aspect_ratio_idc 1..16 to sar_width:sar_height; row 0 unused.
extern const uint16_t kSampleAspect[17][2];
}  // namespace h264_tables
