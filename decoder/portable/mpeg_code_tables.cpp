/*
 * Expands lists of variable-length codes into flat tables, so that a code is decoded with a single
 * index: the next bits of the stream select an entry holding the value and the code's true length.
 * A code shorter than the index is repeated over the indices that begin with it. Build clears a
 * table to an invalid mark before writing codes into it, so that order matters. The first call of
 * GetMpegDecodeTables does this work, and later calls return the same read-only object.
 */
#include "decoder/portable/mpeg_code_tables.h"


#include "encoder/core/mpeg_vlc_tables.h"

namespace {

// Needs length <= bits, or the shift counts go negative. In a 2-bit table, code 0 of length 1
// gives first 0 and count 2, so indices 0 and 1 both decode to it.
void Fill(VlcEntry* table, int32_t bits, uint32_t code, int32_t length, int32_t value) {
  const uint32_t first = code << (bits - length);
  const uint32_t count = 1u << (bits - length);
  for (uint32_t i = 0; i < count; ++i) table[first + i] = VlcEntry{static_cast<int16_t>(value),
                                                                   static_cast<uint8_t>(length)};
}

void Clear(VlcEntry* table, int32_t bits) {
  for (int32_t i = 0; i < (1 << bits); ++i) table[i] = VlcEntry{kVlcInvalid, 0};
}

void FillDct(DctEntry* table, uint32_t code, int32_t length, int32_t run, int32_t level) {
  const uint32_t first = code << (16 - length);
  for (uint32_t i = 0; i < (1u << (16 - length)); ++i) {
    table[first + i] = DctEntry{static_cast<uint8_t>(run), static_cast<uint8_t>(level),
                                static_cast<uint8_t>(length)};
  }
}

void BuildDct(DctEntry* table, const VlcTextEntry* codes, uint32_t eob, int32_t eobLength) {
  for (int32_t i = 0; i < (1 << 16); ++i) table[i] = DctEntry{0, 0, 0};
  for (int32_t i = 0; i < kDctTableEntries; ++i) {
    uint32_t value;
    int32_t length;
    ParseVlcText(codes[i].text, &value, &length);  // the 's' marker is skipped
    FillDct(table, value, length, codes[i].run, codes[i].level);
  }
  // End of block and escape are told apart from coefficients by a run above 31. The escape, 000001
  // in 6 bits, takes the 1024 indices 0x0400 to 0x07FF.
  FillDct(table, eob, eobLength, kDctEndOfBlock, 0);
  FillDct(table, 0x01, 6, kDctEscape, 0);
}

void Build(MpegDecodeTables* t) {
  Clear(t->addressIncrement, 11);
  for (int32_t inc = 1; inc <= 33; ++inc) {
    Fill(t->addressIncrement, 11, kAddressIncrementCodes[inc].code,
         kAddressIncrementCodes[inc].length, inc);
  }
  Fill(t->addressIncrement, 11, kAddressEscapeCode, kAddressEscapeLength, kAddressEscape);
  Fill(t->addressIncrement, 11, 0x0F, 11, kAddressStuffing);
  for (int32_t type = 0; type < 3; ++type) {
    Clear(t->macroblockType[type], 6);
    for (int32_t flags = 0; flags < 32; ++flags) {
      // A length of 0 means that this flag combination has no code in this picture type.
      const VlcCode& c = kMacroblockTypeCodes[type * 32 + flags];
      if (c.length) Fill(t->macroblockType[type], 6, c.code, c.length, flags);
    }
  }
  Clear(t->codedBlockPattern, 9);
  for (int32_t cbp = 0; cbp < 64; ++cbp) {
    const VlcCode& c = kCodedBlockPatternCodes[cbp];
    if (c.length) Fill(t->codedBlockPattern, 9, c.code, c.length, cbp);
  }
  Clear(t->motionCode, 11);
  for (int32_t m = 0; m <= 16; ++m) {
    Fill(t->motionCode, 11, kMotionCodeCodes[m].code, kMotionCodeCodes[m].length, m);
  }
  Clear(t->dcSizeLuma, 9);
  Clear(t->dcSizeChroma, 10);
  for (int32_t i = 0; i < kDcSizeEntries; ++i) {
    uint32_t value;
    int32_t length;
    ParseVlcText(kDcSizeLuminance[i].text, &value, &length);
    Fill(t->dcSizeLuma, 9, value, length, kDcSizeLuminance[i].run);
    ParseVlcText(kDcSizeChrominance[i].text, &value, &length);
    Fill(t->dcSizeChroma, 10, value, length, kDcSizeChrominance[i].run);
  }
  // Table B-11: "0" 0, "10" +1, "11" -1.
  Fill(t->dmvector, 2, 0, 1, 0);
  // No Clear is needed for this table: its three codes cover all four indices.
  Fill(t->dmvector, 2, 2, 2, 1);
  Fill(t->dmvector, 2, 3, 2, -1);
  BuildDct(t->dct[0], kDctCoefficientsTableZero, 0x2, 2);
  BuildDct(t->dct[1], kDctCoefficientsTableOne, 0x6, 4);
  for (int32_t i = 0; i < 64; ++i) {
    t->scan[0][i] = kZigzagScanRaster[i];
    t->scan[1][i] = kAlternateScanRaster[i];
    t->defaultIntraMatrix[i] = kDefaultIntraMatrix[i];
  }
  for (int32_t i = 0; i < 32; ++i) t->nonLinearScale[i] = kNonLinearQuantiserScale[i];
}

}  // namespace

const MpegDecodeTables& GetMpegDecodeTables() {
  // A function-local static is built once, thread-safely, on first use; unlike call_once it
  // brings no static constructor of the runtime's thread library into the module.
  static const MpegDecodeTables* const tables = [] {
    // Nothing here deletes the tables, so returned references stay valid until the process ends.
    MpegDecodeTables* t = new MpegDecodeTables();
    Build(t);
    return t;
  }();
  return *tables;
}
