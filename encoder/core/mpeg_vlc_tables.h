// Code tables of ISO/IEC 13818-2 (and 11172-2) that the MPEG-1 and MPEG-2 coders write, the
// scans, the default intra matrix and the non-linear quantiser scale.
#pragma once
#include <cstdint>

struct VlcCode {
  uint8_t code;  // right-aligned
  uint8_t length;
};

// A code in the standard's notation ('0', '1', blanks, the sign marker 's') with what it codes.
struct VlcTextEntry {
  const char* text;
  int32_t run;    // DCT tables: run; DC size tables: the size
  int32_t level;  // DCT tables: level 1..40
};

constexpr int32_t kDcSizeEntries = 12;
constexpr int32_t kDctTableEntries = 111;

extern const VlcCode kAddressIncrementCodes[34];  // Table B.1, index = increment (0 unused)
constexpr uint32_t kAddressEscapeCode = 0x08;     // "0000 0001 000"
constexpr int32_t kAddressEscapeLength = 11;
// Tables B.2-B.4: index (picture_coding_type - 1) * 32 + (flags & 31); length 0 = no code.
extern const VlcCode kMacroblockTypeCodes[96];
extern const VlcCode kCodedBlockPatternCodes[64];  // Table B.9
extern const VlcCode kMotionCodeCodes[17];         // Table B.10, magnitudes without the sign
// ISO/IEC 14496-2 Table B-12: the same codes extended to magnitude 32, for the format coders.
extern const VlcCode kMpeg4MotionCodeCodes[33];
extern const VlcTextEntry kDcSizeLuminance[kDcSizeEntries];    // Table B.12
extern const VlcTextEntry kDcSizeChrominance[kDcSizeEntries];  // Table B.13
extern const VlcTextEntry kDctCoefficientsTableZero[kDctTableEntries];  // Table B.14
extern const VlcTextEntry kDctCoefficientsTableOne[kDctTableEntries];   // Table B.15

extern const uint8_t kNonLinearQuantiserScale[32];  // Table 7-6, index = code (0 unused)
extern const uint8_t kDefaultIntraMatrix[64];       // raster order, a row per vertical frequency
extern const uint8_t kZigzagScanRaster[64];         // raster index of each scan position
extern const uint8_t kAlternateScanRaster[64];

// Reads the 0/1 characters of text into a value and a length; all other characters are skipped.
void ParseVlcText(const char* text, uint32_t* value, int32_t* length);

// Tables built once per process from the text tables.
struct MpegBuiltTables {
  // One entry per DC difference -2047..2047 (index d + 2047): size code and differential bits
  // left-justified, total length in the low byte.
  uint32_t dcLuminance[4095];
  uint32_t dcChrominance[4095];
  // One entry per run 0..31 and level -40..40 (index run + 32 * (level + 40)): code and sign bit
  // left-justified, code length + 1 in the low byte; 0 = escape.
  uint32_t coefficientsZero[32 * 81];
  uint32_t coefficientsOne[32 * 81];
};

inline int32_t CoefficientCodeIndex(int32_t run, int32_t level) { return run + 32 * (level + 40); }

// Builds the tables on the first call (thread-safe) and returns them.
const MpegBuiltTables& BuildMpegVlcTables();
