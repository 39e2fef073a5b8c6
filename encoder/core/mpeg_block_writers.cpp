/*
 * Turns quantised coefficients, vector differences and macroblock fields into variable-length code
 * bits. The intra and non-intra entry points differ in the escape form and code table they pass to
 * two shared helpers, which both run the coefficients through one scan walk. That walk looks up
 * run and level and falls back to an escape where the table has no code. The caller decides the
 * order of the syntax elements.
 */
#include "encoder/core/mpeg_block_writers.h"

#include "encoder/core/mpeg_vlc_tables.h"

namespace {

enum class Escape { Mpeg1, Mpeg2 };

// An entry holds the code left-aligned in its upper bits and the length in the low byte:
// 0x60000004 gives the four bits 0110. The length must not be 0, which would shift by 32.
void PutPacked(BitWriter* bw, uint32_t entry) {
  const int32_t length = static_cast<int32_t>(entry & 0xFF);
  bw->PutBitsUnmasked(entry >> (32 - length), length);
}

void PutDc(BitWriter* bw, int32_t diff, int32_t cc) {
  const MpegBuiltTables& t = BuildMpegVlcTables();
  if (diff < -2047) diff = -2047;
  if (diff > 2047) diff = 2047;
  PutPacked(bw, cc == 0 ? t.dcLuminance[diff + 2047] : t.dcChrominance[diff + 2047]);
}

// The run takes six bits. MPEG-2 adds a 12-bit level; MPEG-1 uses 8 bits up to a magnitude of 127
// and 16 bits beyond it: 200 becomes 0x00 0xC8 and -200 becomes 0x80 0x38.
void PutEscape(BitWriter* bw, Escape kind, int32_t run, int32_t level) {
  const uint32_t head = (0x01u << 6) | static_cast<uint32_t>(run);  // "0000 01" + run
  if (kind == Escape::Mpeg2) {
    bw->PutBitsUnmasked((head << 12) | (static_cast<uint32_t>(level) & 0xFFF), 24);
  } else if (level >= -127 && level <= 127) {
    bw->PutBitsUnmasked((head << 8) | (static_cast<uint32_t>(level) & 0xFF), 20);
  } else if (level > 0) {
    bw->PutBitsUnmasked((head << 16) | static_cast<uint32_t>(level & 0xFF), 28);
  } else {
    bw->PutBitsUnmasked((head << 16) | 0x8000u | static_cast<uint32_t>((level + 256) & 0xFF), 28);
  }
}

// Index of the lowest set bit of a non-zero mask.
inline int32_t LowestBit(uint64_t mask) {
#if defined(__GNUC__)
  return __builtin_ctzll(mask);
#else
  int32_t n = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++n;
  }
  return n;
#endif
}

void WalkCoefficients(BitWriter* bw, const uint32_t* table, Escape kind, const int16_t* block,
                      const int32_t* scan, int32_t from, int32_t last) {
  // Most coefficients are zero and a test on each one mispredicts often, so the scan
  // positions of the non-zero ones are gathered into a mask first, without a branch, and only
  // they are visited.
  uint64_t mask = 0;
  for (int32_t i = from; i <= last; ++i) mask |= static_cast<uint64_t>(block[scan[i]] != 0) << i;
  int32_t previous = from - 1;
  while (mask) {
    const int32_t position = LowestBit(mask);
    mask &= mask - 1;
    const int32_t level = block[scan[position]];
    // Zeros since the previous coefficient: with from = 1 and values at positions 1 and 4 the runs
    // are 0 and 2.
    const int32_t run = position - previous - 1;
    previous = position;
    // The bounds are tested before the index is formed. An entry of 0 means that the pair has no
    // code and needs the escape.
    const uint32_t entry =
        (run <= 31 && level >= -40 && level <= 40) ? table[CoefficientCodeIndex(run, level)] : 0;
    if (entry) {
      PutPacked(bw, entry);
    } else {
      PutEscape(bw, kind, run, level);
    }
  }
}

void WriteIntra(BitWriter* bw, bool tableOne, Escape kind, const int16_t* block, const int32_t* scan,
                int32_t first, int32_t last, int32_t diff, int32_t cc) {
  const MpegBuiltTables& t = BuildMpegVlcTables();
  PutDc(bw, diff, cc);
  WalkCoefficients(bw, tableOne ? t.coefficientsOne : t.coefficientsZero, kind, block, scan, first,
                   last);
  // The end-of-block code belongs to the coefficient table, so the two must be chosen together.
  if (tableOne) {
    bw->PutBitsUnmasked(0x6, 4);  // "0110"
  } else {
    bw->PutBitsUnmasked(0x2, 2);  // "10"
  }
}

void WriteInter(BitWriter* bw, Escape kind, const int16_t* block, const int32_t* scan,
                int32_t first, int32_t last) {
  const MpegBuiltTables& t = BuildMpegVlcTables();
  int32_t from = first;
  const int32_t level = block[scan[first]];
  // At the start of a non-intra block, 1s is free for run 0 and level +-1, because an end of block
  // cannot come first. Elsewhere 10 ends the block, so the walk starts after this coefficient.
  if (level == 1 || level == -1) {
    bw->PutBitsUnmasked(level == 1 ? 0x2u : 0x3u, 2);  // "1s"
    from = first + 1;
  }
  WalkCoefficients(bw, t.coefficientsZero, kind, block, scan, from, last);
  bw->PutBitsUnmasked(0x2, 2);
}

}  // namespace

void WriteIntraAcMpeg1(BitWriter* bw, const int16_t* block, const int32_t* scan, int32_t first,
                       int32_t last, int32_t diff, int32_t cc) {
  WriteIntra(bw, false, Escape::Mpeg1, block, scan, first, last, diff, cc);
}

void WriteIntraAcB14(BitWriter* bw, const int16_t* block, const int32_t* scan, int32_t first,
                     int32_t last, int32_t diff, int32_t cc) {
  WriteIntra(bw, false, Escape::Mpeg2, block, scan, first, last, diff, cc);
}

void WriteIntraAcB15(BitWriter* bw, const int16_t* block, const int32_t* scan, int32_t first,
                     int32_t last, int32_t diff, int32_t cc) {
  WriteIntra(bw, true, Escape::Mpeg2, block, scan, first, last, diff, cc);
}

void WriteInterCoefficientsMpeg1(BitWriter* bw, const int16_t* block, const int32_t* scan,
                                 int32_t first, int32_t last) {
  WriteInter(bw, Escape::Mpeg1, block, scan, first, last);
}

void WriteInterCoefficientsMpeg2(BitWriter* bw, const int16_t* block, const int32_t* scan,
                                 int32_t first, int32_t last) {
  WriteInter(bw, Escape::Mpeg2, block, scan, first, last);
}

void WriteAddressIncrement(BitWriter* bw, int32_t n) {
  // The table ends at 33 and an escape adds 33: 34 becomes one escape and 1, 66 one escape and 33,
  // 67 two escapes and 1.
  if (n >= 34) {
    const int32_t escapes = (n - 34) / 33 + 1;
    for (int32_t i = 0; i < escapes; ++i) bw->PutBitsUnmasked(kAddressEscapeCode, kAddressEscapeLength);
    n -= 33 * escapes;
  }
  const VlcCode c = kAddressIncrementCodes[n < 1 ? 1 : n];
  bw->PutBitsUnmasked(c.code, c.length);
}

namespace {

void WriteMotionCode(BitWriter* bw, int32_t delta, int32_t rSize, int32_t range, const VlcCode* codes,
                     int32_t largest) {
  const int32_t f = 1 << rSize;
  const int32_t high = range << rSize;
  // The decoder adds modulo 2 * high, so the shorter equivalent is sent. With rSize 1 and range
  // 16, a delta of 40 becomes -24; then a = 25, the motion code is 12 and the residual bit is 1.
  if (delta >= high) delta -= 2 * high;
  if (delta < -high) delta += 2 * high;
  const int32_t a = (delta < 0 ? -delta : delta) + f - 1;
  const int32_t m = a >> rSize;
  const VlcCode c = codes[m > largest ? largest : m];
  uint32_t bits = c.code;
  int32_t length = c.length;
  if (m != 0) {
    bits = (bits << 1) | (delta < 0 ? 1u : 0u);
    ++length;
    if (rSize > 0) {
      bits = (bits << rSize) | static_cast<uint32_t>(a & (f - 1));
      length += rSize;
    }
  }
  bw->PutBitsUnmasked(bits, length);
}

}  // namespace

void WriteMotionVectorMpeg(BitWriter* bw, int32_t delta, int32_t fCode) {
  WriteMotionCode(bw, delta, fCode - 1, 16, kMotionCodeCodes, 16);
}

void WriteMotionVectorExtended(BitWriter* bw, int32_t delta, int32_t fCode) {
  // f_code 1 and 2 both mean no residual bits here.
  WriteMotionCode(bw, delta, fCode - 2 > 0 ? fCode - 2 : 0, 32, kMpeg4MotionCodeCodes, 32);
}

void WriteCodedBlockPattern(BitWriter* bw, int32_t pattern) {
  const VlcCode c = kCodedBlockPatternCodes[pattern & 63];
  bw->PutBitsUnmasked(c.code, c.length);
}
