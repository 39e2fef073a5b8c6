// The MPEG-1 and MPEG-2 picture coders: the whole-picture body, the macroblock writer and the
// transform, quantisation and reconstruction of a macroblock.
#pragma once
#include <cstdint>

#include "encoder/core/picture_coder.h"

class Mpeg1PictureCoder : public PictureCoder {
 public:
  void EncodePictureBody(EncodeFrame* frame) override;
  void WriteSequenceHeader(EncodeFrame* frame) override;
  void WriteGopHeader(EncodeFrame* frame) override;
  void WritePictureHeader(EncodeFrame* frame, int32_t vbvDelay) override;
  void WriteSequenceEnd() override;
  void BuildVlcTables() override;
  int32_t CodeIntraBlocks(MacroblockRecord* record) override;
  int32_t CodeInterBlocks(MacroblockRecord* record) override;
  void ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record) override;
  void ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record,
                        int32_t pattern) override;
  void WriteMacroblock(MacroblockRecord* record, int32_t pattern, int32_t mbX) override;
  int32_t AnalyseIntra(MacroblockRecord* record, const uint8_t* luma, const uint8_t* chroma) override;
  int32_t AnalyseInter(MacroblockRecord* record, const uint8_t* luma, const uint8_t* chroma) override;

 protected:
  // Quantises the six blocks of the second buffer into the first with the 255-limited
  // quantisers, raising qWanted (at most to 5) while a level does not fit.
  int32_t QuantiseIntraLimited();
  int32_t QuantiseInterLimited(int32_t pattern);
  void TransformQuantiseIntra(int16_t* block);
  int32_t TransformQuantiseInter(int16_t* block);
};

class Mpeg2PictureCoder : public Mpeg1PictureCoder {
 public:
  int32_t CodeIntraBlocks(MacroblockRecord* record) override;
  int32_t CodeInterBlocks(MacroblockRecord* record) override;
  void ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record) override;
  void ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record,
                        int32_t pattern) override;
  int32_t AnalyseIntra(MacroblockRecord* record, const uint8_t* luma, const uint8_t* chroma) override;
  int32_t AnalyseInter(MacroblockRecord* record, const uint8_t* luma, const uint8_t* chroma) override;
};
