// Code tables of ISO/IEC 14496-2 Annex B that the MPEG-4 part 2 coder writes: macroblock type
// and chroma pattern (B-6, B-7), luma pattern (B-8), intra DC sizes (B-13, B-14), the transform
// coefficient codes shared by the intra and inter tables (B-16, B-17), the escape limits
// (B-19 to B-22) and the alternate horizontal scan.
#pragma once
#include <cstdint>

#include "encoder/core/mpeg_vlc_tables.h"

// One TCOEF code with the event it stands for in the inter table (B-17) and in the intra table
// (B-16): both tables use the same 102 codes, in a different order.
struct Mpeg4TcoefRecord {
  const char* text;
  uint8_t interLast;
  uint8_t interRun;
  uint8_t interLevel;
  uint8_t intraLast;
  uint8_t intraRun;
  uint8_t intraLevel;
};

constexpr int32_t kMpeg4TcoefRecords = 102;
extern const Mpeg4TcoefRecord kMpeg4Tcoef[kMpeg4TcoefRecords];  // in the order of Table B-17
extern const char kMpeg4TcoefEscape[];                           // "0000 011"

// A macroblock type and chroma pattern code: index 4 * (mb_type - first type) + cbpc.
struct Mpeg4McbpcEntry {
  const char* text;
  int32_t mbType;
  int32_t cbpc;
};
constexpr int32_t kMpeg4IntraMcbpcEntries = 8;   // types 3 and 4
constexpr int32_t kMpeg4InterMcbpcEntries = 24;  // types 0 to 5
extern const Mpeg4McbpcEntry kMpeg4IntraMcbpc[kMpeg4IntraMcbpcEntries];  // Table B-6
extern const Mpeg4McbpcEntry kMpeg4InterMcbpc[kMpeg4InterMcbpcEntries];  // Table B-7
extern const char kMpeg4McbpcIntraStuffing[];
extern const char kMpeg4McbpcInterStuffing[];

// Table B-8, index = cbpy of an intra macroblock (an inter macroblock looks up cbpy XOR 15).
extern const char* const kMpeg4Cbpy[16];

// Tables B-13 and B-14: run holds dct_dc_size 0..12, level is unused.
constexpr int32_t kMpeg4DcSizeEntries = 13;
extern const VlcTextEntry kMpeg4DcSizeLuminance[kMpeg4DcSizeEntries];
extern const VlcTextEntry kMpeg4DcSizeChrominance[kMpeg4DcSizeEntries];

// Escape limits. LMAX: largest level with a code, index run (runs past the end have none).
// RMAX: largest run with a code, index level - 1 (levels past the end have none).
extern const uint8_t kMpeg4IntraLmaxLast0[15];  // Table B-19
extern const uint8_t kMpeg4IntraLmaxLast1[21];
extern const uint8_t kMpeg4InterLmaxLast0[27];  // Table B-20
extern const uint8_t kMpeg4InterLmaxLast1[41];
extern const uint8_t kMpeg4IntraRmaxLast0[27];  // Table B-21
extern const uint8_t kMpeg4IntraRmaxLast1[8];
extern const uint8_t kMpeg4InterRmaxLast0[12];  // Table B-22
extern const uint8_t kMpeg4InterRmaxLast1[3];

// The alternate horizontal scan as raster indices; the alternate vertical scan is the MPEG-2
// alternate scan (kAlternateScanRaster) and the horizontal one is its transpose.
extern const uint8_t kAlternateHorizontalScanRaster[64];

// Direct-table index of a TCOEF event: run 0..63, level -32..31.
constexpr int32_t kMpeg4TcoefTableSize = 64 * 64;
inline int32_t Mpeg4TcoefIndex(int32_t run, int32_t level) { return run + 64 * (level + 32); }

// Tables built once per process from the text tables.
struct Mpeg4BuiltTables {
  // One entry per DC differential -511..511 (index d + 511): size code, differential bits and,
  // for sizes above 8, the marker bit, left-justified; total length in the low byte.
  uint32_t dcLuminance[1023];
  uint32_t dcChrominance[1023];
  // Per table (intra, inter) and last (0, 1): code and sign bit left-justified, total length in
  // the low byte; 0 where the event has no code (escape).
  uint32_t intraCoefficients[2][kMpeg4TcoefTableSize];
  uint32_t interCoefficients[2][kMpeg4TcoefTableSize];
};

// Builds the tables on the first call (thread-safe) and returns them.
const Mpeg4BuiltTables& BuildMpeg4VlcTables();
