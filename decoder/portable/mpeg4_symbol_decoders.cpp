/*
 * Both decoders peek a fixed number of bits, use them as a table index and then skip only the
 * length of the code found; a zero length marks bits that are no code. After a TCOEF escape, two
 * more bits choose between a second lookup with an adjusted level or run and a fixed-length event.
 * On false the outputs and the reader may already have changed.
 */
#include "decoder/portable/mpeg4_symbol_decoders.h"

#include <cstdlib>

#include "decoder/portable/mpeg4_code_tables.h"

bool DecodeMpeg4Tcoef(BitReader& reader, bool intra, int32_t* last, int32_t* run, int32_t* level) {
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  const int32_t k = intra ? 1 : 0;
  Mpeg4Tcoef e = t.tcoef[k][reader.PeekBits(kMpeg4TcoefBits)];
  if (e.length == 0) return false;
  reader.SkipBits(e.length);
  if (!e.escape) {
    *last = e.last;
    *run = e.run;
    *level = e.level;
    return true;
  }
  const uint32_t mode = reader.PeekBits(2);
  // A first bit of 0 alone selects type 1, so only that bit is consumed; 10 is type 2 and 11 type
  // 3.
  if (mode < 2) {
    // Type 1: the level beyond the largest coded one of its run.
    reader.SkipBits(1);
    e = t.tcoef[k][reader.PeekBits(kMpeg4TcoefBits)];
    if (e.length == 0 || e.escape) return false;
    reader.SkipBits(e.length);
    // The magnitude grows and the sign stays: with extra 3, level -2 becomes -5.
    const int32_t extra = t.lmax[k][e.last][e.run];
    *last = e.last;
    *run = e.run;
    *level = e.level < 0 ? e.level - extra : e.level + extra;
    return true;
  }
  reader.SkipBits(2);
  if (mode == 2) {
    // Type 2: the run beyond the longest coded one of its level.
    e = t.tcoef[k][reader.PeekBits(kMpeg4TcoefBits)];
    if (e.length == 0 || e.escape) return false;
    reader.SkipBits(e.length);
    *last = e.last;
    *run = e.run + t.rmax[k][e.last][std::abs(e.level) - 1];
    *level = e.level;
    return true;
  }
  // Type 3: fixed-length last, run and level between markers.
  *last = int32_t(reader.ReadBit());
  *run = int32_t(reader.ReadBits(6));
  // The 12 level bits are sign-extended by the two shifts: 0xFFF gives -1.
  if (!reader.ReadBit()) return false;
  *level = int32_t(reader.ReadBits(12) << 20) >> 20;
  if (!reader.ReadBit()) return false;
  return *level != 0;
}

bool DecodeMpeg4DcDifferential(BitReader& reader, bool chroma, int32_t* differential) {
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  const Mpeg4Symbol& s = t.dcSize[chroma ? 1 : 0][reader.PeekBits(kMpeg4DcSizeBits)];
  if (s.length == 0) return false;
  reader.SkipBits(s.length);
  const int32_t size = s.value;
  *differential = 0;
  if (size == 0) return true;
  // A leading 0 bit marks a negative value: for size 3, 101 is 5 and 010 is 2 - 7 = -5.
  const int32_t bits = int32_t(reader.ReadBits(size));
  *differential = (bits >> (size - 1)) ? bits : bits - ((1 << size) - 1);
  // Only sizes above 8 are followed by a marker bit, so shorter ones read nothing more.
  return size <= 8 || reader.ReadBit();
}
