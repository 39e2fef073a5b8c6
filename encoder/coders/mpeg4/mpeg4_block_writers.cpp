/*
 * Writes the MPEG-4 coefficient, DC, macroblock type and pattern codes, and supplies the DC
 * scaler. Coefficients become (last, run, level) events: each is looked up in a table of direct
 * codes and, failing that, goes through an escape that tries two shortened forms before the
 * fixed-length one. Table entries and escape results hold the code left-justified in 32 bits;
 * entries keep its length in the low byte, so zero can mean that no code exists.
 */
#include "encoder/coders/mpeg4/mpeg4_block_writers.h"

#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"

namespace {

// lmax is indexed by run and rmax by magnitude minus one; runs and levels are their entry counts
// and must be checked before either is read.
struct EscapeLimits {
  const uint8_t* lmax;
  int32_t runs;
  const uint8_t* rmax;
  int32_t levels;
  const uint32_t* table;
  int32_t last;
};

// Level is signed, so the sign is already part of the code found.
uint32_t DirectEntry(const uint32_t* table, int32_t run, int32_t level) {
  if (run > 63 || level < -32 || level > 31) return 0;
  return table[Mpeg4TcoefIndex(run, level)];
}

Mpeg4Code Escape(const EscapeLimits& e, int32_t level, int32_t run) {
  const int32_t a = level < 0 ? -level : level;
  const int32_t sign = level < 0 ? -1 : 1;
  // 99 marks a form as unavailable, as it exceeds the 30 bits of the fixed form.
  int32_t type1 = 99, type2 = 99;
  uint32_t code1 = 0, code2 = 0;
  // The first form sends the level less lmax. If lmax[run] is 12, level 15 is sent as the code for
  // level 3 with the same run, after an 8-bit prefix.
  if (run < e.runs && a <= 2 * e.lmax[run]) {
    code1 = DirectEntry(e.table, run, sign * (a - e.lmax[run]));
    if (code1) type1 = 8 + static_cast<int32_t>(code1 & 0xFF);
  }
  // The second form keeps the level and shortens the run by rmax + 1. On equal lengths it wins
  // over the first form.
  if (a <= e.levels && run <= 2 * e.rmax[a - 1] + 1) {
    code2 = DirectEntry(e.table, run - e.rmax[a - 1] - 1, level);
    if (code2) type2 = 9 + static_cast<int32_t>(code2 & 0xFF);
  }
  // escape = 0000 011
  if (type1 < type2 && type1 < 30) {
    const int32_t n = static_cast<int32_t>(code1 & 0xFF);
    return {(0x06u << 24) | ((code1 & ~0xFFu) >> 8), 8 + n};  // 0000 011 0
  }
  if (type2 < 30) {
    const int32_t n = static_cast<int32_t>(code2 & 0xFF);
    return {(0x0Eu << 23) | ((code2 & ~0xFFu) >> 9), 9 + n};  // 0000 011 10
  }
  // 0000 011 11, last, run (6), marker, level (12), marker: 30 bits.
  const uint32_t bits = (0x0Fu << 21) | (static_cast<uint32_t>(e.last) << 20) | (static_cast<uint32_t>(run) << 14) |
                        (1u << 13) | ((static_cast<uint32_t>(level) & 0xFFFu) << 1) | 1u;
  // The shift left-justifies the 30 bits, as WriteEvents expects.
  return {bits << 2, 30};
}

EscapeLimits Limits(bool intra, int32_t last) {
  const Mpeg4BuiltTables& t = BuildMpeg4VlcTables();
  if (intra) {
    return last ? EscapeLimits{kMpeg4IntraLmaxLast1, 21, kMpeg4IntraRmaxLast1, 8, t.intraCoefficients[1], 1}
                : EscapeLimits{kMpeg4IntraLmaxLast0, 15, kMpeg4IntraRmaxLast0, 27, t.intraCoefficients[0], 0};
  }
  return last ? EscapeLimits{kMpeg4InterLmaxLast1, 41, kMpeg4InterRmaxLast1, 3, t.interCoefficients[1], 1}
              : EscapeLimits{kMpeg4InterLmaxLast0, 27, kMpeg4InterRmaxLast0, 12, t.interCoefficients[0], 0};
}

// The coefficient at position last must be non-zero, because only that one is given the last flag
// that ends the block. Levels 5, 0, 0, -1 become (run 0, level 5) and (run 2, level -1, last).
void WriteEvents(BitWriter* bw, const int16_t* block, const int32_t* scanOrder, int32_t first, int32_t last,
                 bool intra) {
  const Mpeg4BuiltTables& t = BuildMpeg4VlcTables();
  const uint32_t* tables[2] = {intra ? t.intraCoefficients[0] : t.interCoefficients[0],
                               intra ? t.intraCoefficients[1] : t.interCoefficients[1]};
  int32_t run = 0;
  for (int32_t i = first; i <= last; ++i) {
    const int32_t level = block[scanOrder[i]];
    if (level == 0) {
      ++run;
      continue;
    }
    const int32_t isLast = i == last ? 1 : 0;
    const uint32_t entry = DirectEntry(tables[isLast], run, level);
    Mpeg4Code code;
    if (entry) {
      code = {entry & ~0xFFu, static_cast<int32_t>(entry & 0xFF)};
    } else if (intra) {
      code = isLast ? WriteEscapeIntraLast1(level, run) : WriteEscapeIntraLast0(level, run);
    } else {
      code = isLast ? WriteEscapeInterLast1(level, run) : WriteEscapeInterLast0(level, run);
    }
    bw->PutBits(code.bits >> (32 - code.length), code.length);
    run = 0;
  }
}

}  // namespace

Mpeg4Code WriteEscapeIntraLast0(int32_t level, int32_t run) { return Escape(Limits(true, 0), level, run); }
Mpeg4Code WriteEscapeIntraLast1(int32_t level, int32_t run) { return Escape(Limits(true, 1), level, run); }
Mpeg4Code WriteEscapeInterLast0(int32_t level, int32_t run) { return Escape(Limits(false, 0), level, run); }
Mpeg4Code WriteEscapeInterLast1(int32_t level, int32_t run) { return Escape(Limits(false, 1), level, run); }

void WriteIntraBlockMpeg4(BitWriter* bw, const int16_t* block, const int32_t* scanOrder, int32_t first,
                          int32_t last, int32_t dcDifferential, int32_t component) {
  const Mpeg4BuiltTables& t = BuildMpeg4VlcTables();
  // The table starts at differential -511, so -3 reads entry 508.
  const uint32_t dc = (component == 0 ? t.dcLuminance : t.dcChrominance)[dcDifferential + 511];
  const int32_t n = static_cast<int32_t>(dc & 0xFF);
  bw->PutBits(dc >> (32 - n), n);
  // When last is below first only the DC is written; the pattern code has to tell the decoder that
  // no events follow.
  if (last >= first) WriteEvents(bw, block, scanOrder, first, last, true);
}

void WriteInterBlockMpeg4(BitWriter* bw, const int16_t* block, const int32_t* scanOrder, int32_t first,
                          int32_t last) {
  WriteEvents(bw, block, scanOrder, first, last, false);
}

void WriteMacroblockTypeAndPattern(BitWriter* bw, int32_t pictureType, int32_t flags, int32_t pattern,
                                   int32_t acPredFlag) {
  const bool intra = (flags & 0x01) != 0;
  const bool quant = (flags & 0x10) != 0;
  const int32_t cbpc = pattern & 3;
  const char* mcbpc = nullptr;
  if (pictureType == 1) {
    mcbpc = kMpeg4IntraMcbpc[(quant ? 4 : 0) + cbpc].text;
  } else {
    // Each type owns four entries, one per chroma pattern: intra without a quantiser change and
    // chroma pattern 2 reads entry 4 * 3 + 2 = 14.
    const int32_t type = intra ? (quant ? 4 : 3) : (quant ? 1 : 0);
    mcbpc = kMpeg4InterMcbpc[4 * type + cbpc].text;
  }
  const int32_t cbpy = (pattern >> 2) & 15;
  uint32_t code = 0, part = 0;
  int32_t length = 0, partLength = 0;
  ParseVlcText(mcbpc, &code, &length);
  // The flag belongs between the two codes; a negative value omits it.
  if (intra && acPredFlag >= 0) {
    code = (code << 1) | static_cast<uint32_t>(acPredFlag != 0);
    ++length;
  }
  // Inter macroblocks use the same table with the luma pattern inverted, so all four blocks coded
  // reads entry 0.
  ParseVlcText(kMpeg4Cbpy[intra ? cbpy : cbpy ^ 15], &part, &partLength);
  bw->PutBits((code << partLength) | part, length + partLength);
}

// Writes n - 1 ones and a closing zero, for n of at least 1: 1 gives 0 and 4 gives 1110. Longer
// runs go out 31 ones at a time, which keeps the final shift within 32 bits.
void WriteUnaryField(BitWriter* bw, int32_t n) {
  int32_t ones = n - 1;
  while (ones >= 31) {
    bw->PutBits(0x7FFFFFFFu, 31);
    ones -= 31;
  }
  bw->PutBits(((1u << ones) - 1) << 1, ones + 1);
}

// The result is never below 8, so it can be used as a divisor. At q = 10 it is 18 for luma and 11
// for chroma, the half being dropped.
int32_t Mpeg4DcScaler(int32_t q, bool luminance) {
  if (q < 5) return 8;
  if (luminance) return q < 9 ? 2 * q : (q < 25 ? q + 8 : 2 * q - 16);
  return q < 25 ? (q + 13) / 2 : q - 6;
}
