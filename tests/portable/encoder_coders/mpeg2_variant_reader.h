// A reader of the MPEG-2 variant streams (format 2), which no decoder reads: the MPEG-2
// sequence, picture and slice headers (ISO/IEC 13818-2 6.2) and a macroblock layer of MPEG-4
// elements (ISO/IEC 14496-2 Annex B: the unary address increment, mcbpc and cbpy in I and P
// pictures, the MPEG-4 intra DC and TCOEF codes) with the MPEG-2 B macroblock types, coded
// block patterns and motion codes, and median vector prediction. Each slice must end exactly
// at its last macroblock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct VariantMacroblock {
  bool skipped = false;
  int32_t flags = 0;    // 0x01 intra, 0x02 pattern, 0x04 backward, 0x08 forward, 0x10 quantiser
  int32_t pattern = 0;  // six bits, block 0 highest
  int32_t quantiser = 0;
  int32_t forward[2] = {}, backward[2] = {};
  int32_t dc[6] = {};   // intra: the DC levels after prediction
  int32_t levels = 0;   // non-zero AC levels read
};

struct VariantPicture {
  int32_t type = 0;  // 1 I, 2 P, 3 B
  int32_t temporalReference = 0;
  int32_t fCode[2][2] = {};
  std::vector<VariantMacroblock> macroblocks;
};

struct VariantStream {
  bool ok = true;
  std::string error;
  int32_t chromaFormat = -1;  // of the sequence extension
  std::vector<VariantPicture> pictures;  // decoding order
};

VariantStream ReadMpeg2VariantStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height);
