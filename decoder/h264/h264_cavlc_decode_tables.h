// Decoding forms of the CAVLC code tables of ISO/IEC 14496-10 9.2 (coeff_token Table 9-5,
// total_zeros Tables 9-7, 9-8 and 9-9 (a), run_before Table 9-10), built once per process from
// the same code texts the H.264 coder writes with.
#pragma once
#include <cstdint>

#include "decoder/portable/bit_reader.h"

// A prefix-free code looked up by its leading zeros and the bits after its first 1 bit: entry
// (zeros << suffixBits) | suffix holds length << 8 | value, 0 for a pattern that is no code.
struct H264VlcTable {
  int32_t maxZeros = 0;    // leading zeros of the longest prefix (an all-zero code counts whole)
  int32_t suffixBits = 0;  // bits after the first 1 of the longest code
  bool allZeroCode = false;
  uint16_t entries[512] = {};

  // Decodes one code; -1 (nothing consumed) when the bits are no code.
  int32_t Read(BitReader& reader) const;
  // The entry of the code at the top of bits (its next 32 bits), 0 when they begin no code.
  uint32_t Lookup(uint32_t bits) const {
    // bits | 1: a zero word counts 31 zeros, beyond every table's longest prefix.
    int32_t zeros = __builtin_clz(bits | 1);
    if (zeros > maxZeros) {
      if (!allZeroCode) return 0;
      zeros = maxZeros;
    }
    // The suffix in two shifts, so that a table without suffix bits takes none.
    const uint32_t rest = static_cast<uint32_t>(uint64_t{bits} << (zeros + 1));
    const uint32_t suffix = (rest >> 1) >> (31 - suffixBits);
    return entries[(zeros << suffixBits) | suffix];
  }
};

// A level (coeff_token's levels after the trailing ones) of at most 8 bits, known from the
// suffixLength it is read with and the next 8 bits; length 0 for longer codes.
struct H264LevelCode {
  int16_t level;
  uint8_t length;
  uint8_t nextSuffixLength;  // suffixLength for the level after this one
};

struct H264CavlcDecodeTables {
  H264VlcTable coeffToken[5];  // nC classes 0-3, 4 chroma DC; value 4 x TotalCoeff + TrailingOnes
  H264VlcTable totalZeros[19]; // rows 0-14 TotalCoeff 1-15, 16-18 chroma DC TotalCoeff 1-3
  H264VlcTable runBefore[7];   // zerosLeft 1-6, 7 and above
  // run_before for zerosLeft 1-6 by the next 3 bits: length << 4 | run (codes are 1-3 bits).
  uint8_t runBefore3[6][8] = {};
  // The codes of up to 8 bits by the next 8 bits, 0 where a longer code (or none) begins:
  // coeff_token as length << 8 | value, total_zeros as length << 4 | value.
  uint16_t coeffToken8[5][256] = {};
  uint8_t totalZeros8[19][256] = {};
  // By suffixLength 0-6 and the next 8 bits; not for the first level after fewer than three
  // trailing ones, whose code is offset by 2.
  H264LevelCode levels[7][256] = {};
};

// Built once, on the first call.
const H264CavlcDecodeTables& GetCavlcDecodeTables();

// Builds one table from code texts ("0101"), value i for texts[i]; null texts are skipped.
// False when two codes collide (the set is not prefix-free) or a code is too long.
bool BuildVlcTable(const char* const* texts, const int32_t* values, int32_t count,
                   H264VlcTable* table);

// One residual_block_cavlc() (7.3.5.3.2, 9.2): levels stored as coeffs[scan[startIndex + i]]
// (the caller clears coeffs). maxCoeff 16, 15 (AC) or 4 (chroma DC, nC -1). Returns TotalCoeff,
// or -1 for data that are no valid block (no code, TotalCoeff above maxCoeff, zeros beyond the
// block, level_prefix above 15).
int32_t DecodeCavlcResidualBlock(BitReader& reader, int32_t nC, int32_t maxCoeff,
                                 int32_t startIndex, int16_t* coeffs, const uint8_t* scan);
