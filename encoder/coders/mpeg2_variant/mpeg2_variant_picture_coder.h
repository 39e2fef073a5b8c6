// The MPEG-2 variant picture coder (format 2): MPEG-2 sequence, picture and slice headers over a
// macroblock layer of MPEG-4 elements: not_coded-style address increments, the MPEG-4 type and
// pattern codes in I and P pictures, median vector prediction and the MPEG-4 intra DC and
// coefficient codes. The rest is the MPEG-2 coder's.
#pragma once
#include <cstdint>

#include "encoder/core/mpeg_picture_coder.h"

class Mpeg2VariantPictureCoder : public Mpeg2PictureCoder {
 public:
  void BuildVlcTables() override;
  int32_t CodeIntraBlocks(MacroblockRecord* record) override;
  void WriteMacroblock(MacroblockRecord* record, int32_t pattern, int32_t mbX) override;
  int32_t AnalyseIntra(MacroblockRecord* record, const uint8_t* luma, const uint8_t* chroma) override;

 private:
  void WriteVectors(const MacroblockRecord* record, int32_t mbX);
};
