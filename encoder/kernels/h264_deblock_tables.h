// The H.264 deblocking thresholds as the standard tabulates them (ISO/IEC 14496-10 Tables 8-15,
// 8-16 and 8-17, all 52 indices), and the 8-byte threshold records that the edge filters read.
#pragma once
#include <cstdint>

// Table 8-15: the chroma quantiser QPc for qPI 0 to 51.
extern const uint8_t kH264ChromaQp[52];
// Table 8-16: alpha' by indexA and beta' by indexB (8-bit samples).
extern const uint8_t kH264Alpha[52];
extern const uint8_t kH264Beta[52];
// Table 8-17: tC0' by indexA for bS 1, 2 and 3.
extern const uint8_t kH264Tc0[52][3];

// Threshold record of the edge filters: alpha, beta, 0, tc0 for bS 1, 2, 3, tc0 for bS 3 again,
// 0. The filters read byte 0, byte 1 and byte 2 + bS.
struct H264DeblockParams {
  uint8_t bytes[8];
};

// The record for indexA and indexB (each 0 to 51). alpha and beta are both 0 when either is,
// so an edge whose thresholds let nothing through is skipped whole.
H264DeblockParams MakeH264DeblockParams(int32_t indexA, int32_t indexB);

// The coder's records, one per QP 12 to 51 (indexA = indexB = QP, no filter offsets): entry
// QP - 12.
inline constexpr int32_t kH264CoderDeblockFirstQp = 12;
inline constexpr int32_t kH264CoderDeblockEntries = 40;
const H264DeblockParams* H264CoderDeblockTable();
inline const H264DeblockParams& H264CoderDeblockParamsFor(int32_t qp) {
  return H264CoderDeblockTable()[qp - kH264CoderDeblockFirstQp];
}
