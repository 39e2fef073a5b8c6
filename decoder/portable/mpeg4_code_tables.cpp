/*
 * Expands the encoder's code texts into flat arrays in which a symbol sits at every window that
 * begins with its code, so a decoder peeks a fixed number of bits, reads the entry and skips its
 * length. Build starts from zeroed memory, so an untouched entry keeps length 0, and passes the
 * codes through Fill, FillText or FillTcoef. The run and level limits come from the same TCOEF
 * records, so they agree with the codes. GetMpeg4DecodeTables runs Build once and shares the
 * result.
 */
#include "decoder/portable/mpeg4_code_tables.h"

#include <cstring>

#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"
#include "encoder/core/mpeg_vlc_tables.h"

namespace {

// ISO/IEC 14496-2 6.3.3, raster order.
constexpr uint8_t kDefaultIntraRaster[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28, 20, 21, 22, 23, 24, 26,
    28, 30, 21, 22, 23, 24, 26, 28, 30, 32, 22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28,
    30, 32, 35, 38, 25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};
constexpr uint8_t kDefaultInterRaster[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

// Copies the symbol to all windows that share the code as prefix: with bits 6, the 4-bit code 0011
// starts at 12 and fills entries 12 to 15.
void Fill(Mpeg4Symbol* table, int32_t bits, uint32_t code, int32_t length, int16_t value) {
  // A code longer than the window would make the shift count negative, so it is dropped and leaves
  // no entry.
  if (length > bits || length == 0) return;
  const uint32_t first = code << (bits - length), count = 1u << (bits - length);
  for (uint32_t k = 0; k < count; ++k) table[first + k] = Mpeg4Symbol{value, uint8_t(length), 0};
}

void FillText(Mpeg4Symbol* table, int32_t bits, const char* text, int16_t value) {
  uint32_t code;
  int32_t length;
  ParseVlcText(text, &code, &length);
  Fill(table, bits, code, length, value);
}

// The length includes the sign bit where there is one and must not exceed kMpeg4TcoefBits, since
// the shift counts depend on it.
void FillTcoef(Mpeg4Tcoef* table, uint32_t code, int32_t length, Mpeg4Tcoef symbol) {
  const uint32_t first = code << (kMpeg4TcoefBits - length),
                 count = 1u << (kMpeg4TcoefBits - length);
  symbol.length = uint8_t(length);
  for (uint32_t k = 0; k < count; ++k) table[first + k] = symbol;
}

Mpeg4DecodeTables Build() {
  Mpeg4DecodeTables t;
  std::memset(&t, 0, sizeof(t));
  for (const Mpeg4McbpcEntry& e : kMpeg4IntraMcbpc)
    FillText(t.intraMcbpc, kMpeg4McbpcBits, e.text, int16_t(e.mbType | e.cbpc << 4));
  FillText(t.intraMcbpc, kMpeg4McbpcBits, kMpeg4McbpcIntraStuffing, 5);
  for (const Mpeg4McbpcEntry& e : kMpeg4InterMcbpc)
    FillText(t.interMcbpc, kMpeg4McbpcBits, e.text, int16_t(e.mbType | e.cbpc << 4));
  // Type 5 in the inter table is INTER4V+Q; stuffing is marked with type 7.
  FillText(t.interMcbpc, kMpeg4McbpcBits, kMpeg4McbpcInterStuffing, 7);
  for (int32_t p = 0; p < 16; ++p) FillText(t.cbpy, kMpeg4CbpyBits, kMpeg4Cbpy[p], int16_t(p));
  for (const VlcTextEntry& e : kMpeg4DcSizeLuminance)
    FillText(t.dcSize[0], kMpeg4DcSizeBits, e.text, int16_t(e.run));
  for (const VlcTextEntry& e : kMpeg4DcSizeChrominance)
    FillText(t.dcSize[1], kMpeg4DcSizeBits, e.text, int16_t(e.run));
  for (int32_t m = 0; m <= 32; ++m) {
    const VlcCode& c = kMpeg4MotionCodeCodes[m];
    if (m == 0) {
      Fill(t.mvd, kMpeg4MvdBits, c.code, c.length, 0);
    } else {
      // The sign follows the code as one more bit, so m and -m get separate entries; code 0 has no
      // sign and keeps its own length.
      Fill(t.mvd, kMpeg4MvdBits, uint32_t(c.code) << 1, c.length + 1, int16_t(m));
      Fill(t.mvd, kMpeg4MvdBits, uint32_t(c.code) << 1 | 1, c.length + 1, int16_t(-m));
    }
  }
  for (const Mpeg4TcoefRecord& r : kMpeg4Tcoef) {
    uint32_t code;
    int32_t length;
    ParseVlcText(r.text, &code, &length);  // the 's' is no digit: the code without its sign
    for (int32_t sign = 0; sign < 2; ++sign) {
      const uint32_t c = code << 1 | uint32_t(sign);
      const int16_t s = sign ? -1 : 1;
      FillTcoef(t.tcoef[0], c, length + 1,
                Mpeg4Tcoef{0, r.interLast, r.interRun, 0, int16_t(s * r.interLevel)});
      FillTcoef(t.tcoef[1], c, length + 1,
                Mpeg4Tcoef{0, r.intraLast, r.intraRun, 0, int16_t(s * r.intraLevel)});
    }
    const int32_t inter[2] = {r.interLast, r.intraLast};
    const int32_t run[2] = {r.interRun, r.intraRun};
    const int32_t level[2] = {r.interLevel, r.intraLevel};
    for (int32_t k = 0; k < 2; ++k) {
      // A record with run 2 and level 3 raises lmax at run 2 to at least 3, and rmax at index 2 to
      // at least 3, which is the run plus one.
      uint8_t& l = t.lmax[k][inter[k]][run[k]];
      if (level[k] > l) l = uint8_t(level[k]);
      uint8_t& m = t.rmax[k][inter[k]][level[k] - 1];
      if (run[k] + 1 > m) m = uint8_t(run[k] + 1);
    }
  }
  {
    uint32_t code;
    int32_t length;
    ParseVlcText(kMpeg4TcoefEscape, &code, &length);
    // The length covers the escape prefix alone, with no sign bit; what follows the prefix is left
    // to the reader of the table.
    for (int32_t k = 0; k < 2; ++k) FillTcoef(t.tcoef[k], code, length, Mpeg4Tcoef{0, 0, 0, 1, 0});
  }
  for (int32_t i = 0; i < 64; ++i) {
    t.zigzag[i] = kZigzagScanRaster[i];
    t.alternateVertical[i] = kAlternateScanRaster[i];
    t.alternateHorizontal[i] = kAlternateHorizontalScanRaster[i];
    t.defaultIntraMatrix[i] = kDefaultIntraRaster[i];
    t.defaultInterMatrix[i] = kDefaultInterRaster[i];
  }
  return t;
}

}  // namespace

const Mpeg4DecodeTables& GetMpeg4DecodeTables() {
  // Never freed, so references handed out earlier stay valid during static destruction.
  static const Mpeg4DecodeTables* tables = new Mpeg4DecodeTables(Build());
  return *tables;
}
