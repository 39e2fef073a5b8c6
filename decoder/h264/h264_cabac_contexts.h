// Context storage of CABAC slices: one byte per context, (pStateIdx << 1) | valMPS, in the
// decoder's own order, and the tables of the engine (ISO/IEC 14496-10 Tables 9-44 and 9-45).
#pragma once
#include <cstdint>

#include "decoder/h264/h264_cabac_engine.h"

// First context of each syntax element in the decoder's order.
namespace cabac_ctx {
constexpr int32_t kMbTypeI = 0;           // bin 0 + 0..2; bins 2-6 at 4..8
constexpr int32_t kMbSkipP = 11;          // + 0..2
constexpr int32_t kMbTypeP = 15;          // bins 0-2 at 15, 16, 17/18
constexpr int32_t kMbTypeIntraSuffix = 18;  // P/B intra suffix bin 0 at 18 (P) or 28 (B); bins 2-6 at 19..21
constexpr int32_t kMbTypeB = 22;          // bin 0 + 0..2; bins 1-5 at 26..28
constexpr int32_t kMbSkipB = 29;          // + 0..2
constexpr int32_t kSubMbTypeP = 45;       // 45, 47, 48
constexpr int32_t kSubMbTypeB = 54;       // 54..57
constexpr int32_t kMvdFirst[2] = {64, 69};  // + 0, 2, 3
constexpr int32_t kMvdRest[2] = {74, 79};   // + 0..3
constexpr int32_t kRefIdx = 84;           // bin 0 + 0..3, bin 1 at 88, later at 89
constexpr int32_t kMbQpDelta = 96;        // bin 0 + 0..1, bin 1 at 98, later at 99
constexpr int32_t kMbField = 100;         // + 0..2
constexpr int32_t kTransform8x8 = 104;    // + 0..2
constexpr int32_t kPrevIntraMode = 108;
constexpr int32_t kRemIntraMode = 109;
constexpr int32_t kIntraChroma = 112;     // bin 0 + 0..2, bins 1-2 at 115
constexpr int32_t kCbpLuma = 116;         // + 0..3
constexpr int32_t kCbpChroma0 = 120;      // + 0..3
constexpr int32_t kCbpChroma1 = 124;      // + 0..3
constexpr int32_t kCodedBlockFlag = 128;  // + 4 x category + 0..3
constexpr int32_t kSignificance = 152;    // + 64 x category: frame significant, last, field ...
constexpr int32_t kLevels = 536;          // + 10 x category: bins after the first, then the first
}  // namespace cabac_ctx

// (m, n) per context: set 0 for I slices, 1-3 for cabac_init_idc 0-2.
extern const int8_t kCabacInitValues[4][kCabacContextCount][2];

// The context bytes of a slice: preCtxState = ((m x QP) >> 4) + n limited to 1..126.
void InitCabacContexts(uint8_t* contexts, int32_t set, int32_t qp);
