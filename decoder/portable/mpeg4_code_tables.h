// Decoding tables of the MPEG-4 part 2 variable-length codes (ISO/IEC 14496-2 Annex B), built
// once from the code texts the MPEG-4 coder writes with, so both sides share one source.
#pragma once
#include <cstdint>

// One decoded symbol of a single-level table indexed by the next `bits` bits; length 0 marks
// a window that begins no code.
struct Mpeg4Symbol {
  int16_t value;
  uint8_t length;
  uint8_t extra;
};

// A TCOEF event: code length with the sign bit, last, run and signed level; length 0 no code,
// escape set for the escape prefix.
struct Mpeg4Tcoef {
  uint8_t length;
  uint8_t last;
  uint8_t run;
  uint8_t escape;
  int16_t level;
};

constexpr int32_t kMpeg4McbpcBits = 9;
constexpr int32_t kMpeg4CbpyBits = 6;
constexpr int32_t kMpeg4DcSizeBits = 12;
constexpr int32_t kMpeg4MvdBits = 13;   // 12-bit code and its sign
constexpr int32_t kMpeg4TcoefBits = 13;

struct Mpeg4DecodeTables {
  // value: mb_type (5 for stuffing) | cbpc << 4.
  Mpeg4Symbol intraMcbpc[1 << kMpeg4McbpcBits];
  Mpeg4Symbol interMcbpc[1 << kMpeg4McbpcBits];
  Mpeg4Symbol cbpy[1 << kMpeg4CbpyBits];  // value: the intra-form pattern
  Mpeg4Symbol dcSize[2][1 << kMpeg4DcSizeBits];  // [luma, chroma]
  Mpeg4Symbol mvd[1 << kMpeg4MvdBits];     // signed motion code -32..32, sign included
  Mpeg4Tcoef tcoef[2][1 << kMpeg4TcoefBits];  // [inter, intra]
  uint8_t lmax[2][2][64];  // [inter, intra][last][run]: largest level with a code, 0 none
  uint8_t rmax[2][2][64];  // [inter, intra][last][level - 1]: largest run with a code + 1, 0 none
  uint8_t zigzag[64], alternateVertical[64], alternateHorizontal[64];  // raster index per position
  uint8_t defaultIntraMatrix[64], defaultInterMatrix[64];  // raster order
};

// Built on the first call (thread-safe).
const Mpeg4DecodeTables& GetMpeg4DecodeTables();
