// Decoding tables of the MPEG-1/2 variable-length codes, built once per process from the code
// lists the encoder core writes with (Tables B-1 to B-4, B-9, B-10, B-12 to B-15) and Table B-11.
#pragma once
#include <cstdint>

struct VlcEntry {
  int16_t value;   // decoded value; kVlcInvalid when no code starts with these bits
  uint8_t length;  // bits of the code
};
constexpr int16_t kVlcInvalid = -32768;
constexpr int16_t kAddressEscape = 34;
constexpr int16_t kAddressStuffing = 35;

// DCT coefficient entries: run 0..31, level 1..40 without sign; run 64 end of block, 65 escape.
struct DctEntry {
  uint8_t run;
  uint8_t level;
  uint8_t length;  // without the sign bit; 0 = no code
};
constexpr uint8_t kDctEndOfBlock = 64;
constexpr uint8_t kDctEscape = 65;

struct MpegDecodeTables {
  VlcEntry addressIncrement[1 << 11];
  VlcEntry macroblockType[3][1 << 6];  // by picture_coding_type - 1
  VlcEntry codedBlockPattern[1 << 9];
  VlcEntry motionCode[1 << 11];        // magnitude; the sign bit follows non-zero codes
  VlcEntry dcSizeLuma[1 << 9];
  VlcEntry dcSizeChroma[1 << 10];
  VlcEntry dmvector[1 << 2];
  DctEntry dct[2][1 << 16];            // Table B-14, Table B-15, indexed by 16 bits
  uint8_t scan[2][64];                 // raster position of each scan position
  uint8_t nonLinearScale[32];
  uint8_t defaultIntraMatrix[64];
};

const MpegDecodeTables& GetMpegDecodeTables();

// The next code of a table indexed by the top `bits` bits of the window.
inline const VlcEntry& LookUp(const VlcEntry* table, int32_t bits, uint32_t window) {
  return table[window >> (32 - bits)];
}
