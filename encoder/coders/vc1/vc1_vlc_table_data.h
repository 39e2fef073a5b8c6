// The code tables of SMPTE 421M that the VC-1 coder writes with, as numbers. Each code is kept
// right-aligned with its length; the AC coding sets also keep the run and level of each code.
#pragma once
#include <cstdint>

struct Vc1Code {
  uint32_t code;
  uint8_t length;
};

// CBPCY of I pictures, indexed by the six-bit pattern (block 0 in the highest bit).
extern const Vc1Code kVc1IntraCbpcy[64];
// CBPCY of progressive P and B pictures, by CBPTAB.
extern const Vc1Code kVc1InterCbpcy[4][64];
// MVDATA of progressive pictures, by MVTAB; entry = index - 1.
extern const Vc1Code kVc1MvData[4][73];
// DC differentials by TRANSDCTAB (0 low motion, 1 high motion), then luminance and chrominance;
// entry 119 is the escape.
extern const Vc1Code kVc1DcDifferential[2][2][120];

// The eight coding sets in the order High Motion Intra, High Motion Inter, Low Motion Intra, Low
// Motion Inter, Mid Rate Intra, Mid Rate Inter, High Rate Intra, High Rate Inter.
enum Vc1CodingSet : int32_t {
  kVc1HighMotionIntra = 0,
  kVc1HighMotionInter = 1,
  kVc1LowMotionIntra = 2,
  kVc1LowMotionInter = 3,
  kVc1MidRateIntra = 4,
  kVc1MidRateInter = 5,
  kVc1HighRateIntra = 6,
  kVc1HighRateInter = 7,
};
// Codes per set, the escape (the last code) included.
extern const int32_t kVc1AcSizes[8];
// Index of the first code with LAST = 1.
extern const int32_t kVc1AcFirstLast[8];
extern const Vc1Code kVc1AcCodes[8][186];
extern const uint8_t kVc1AcRunLevel[8][185][2];
// DeltaLevel by run and DeltaRun by level (index 0 unused, -1), for LAST = 0 and LAST = 1;
// 0 past each set's end.
extern const int8_t kVc1DeltaLevel[8][31];
extern const int8_t kVc1LastDeltaLevel[8][44];
extern const int8_t kVc1DeltaRun[8][57];
extern const int8_t kVc1LastDeltaRun[8][10];

// 8x8 scans as positions 8 * row + column.
enum Vc1Scan : int32_t {
  kVc1ScanInter = 0,
  kVc1ScanIntraNormal = 1,
  kVc1ScanIntraHorizontal = 2,
  kVc1ScanIntraVertical = 3,
  kVc1ScanInterlacedIntra = 4,
};
extern const uint8_t kVc1Scans[5][64];

// Interlaced-frame tables: CBPCY by ICBPTAB (entry = pattern - 1), MV differentials by IMVTAB,
// MBMODE of pictures without 4-MV macroblocks by MBMODETAB, 2MVBP by 2MVBPTAB.
extern const Vc1Code kVc1InterlacedCbpcy[8][63];
extern const Vc1Code kVc1InterlacedMvData[4][72];
extern const Vc1Code kVc1InterlacedMbMode[4][9];
extern const Vc1Code kVc1TwoMvBlockPattern[4][4];
