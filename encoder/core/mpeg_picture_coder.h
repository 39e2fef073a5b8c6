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
  // The inter reconstruction shared by the coders: reconstructBlock(i) turns block i's levels
  // back into a residual, which is added to the prediction in pairs; a pair without coded blocks
  // is the prediction copied. With field, the luma pairs take alternate lines.
  template <typename ReconstructBlock>
  void AddResidualOrCopyPrediction(uint8_t* luma, uint8_t* chroma, bool field, int32_t pattern,
                                   ReconstructBlock&& reconstructBlock) {
    const BlockKernelsTable* t = kernels_->table;
    const int32_t destinationPitch = field ? 2 * pitch_ : pitch_;
    const int32_t predictionPitch = field ? 32 : 16;
    for (int32_t pair = 0; pair < 2; ++pair) {
      const int32_t bits = (pattern >> (4 - 2 * pair)) & 3;
      uint8_t* destination = luma + pair * (field ? pitch_ : 8 * pitch_);
      const uint8_t* prediction = predictionLuma_ + pair * (field ? 16 : 128);
      if (bits) {
        for (int32_t j = 0; j < 2; ++j) {
          if (bits & (2 >> j)) reconstructBlock(2 * pair + j);
        }
        t->AddResidual(kernels_, destination, prediction, Block(2 * pair), destinationPitch, predictionPitch, bits);
      } else {
        t->CopySmall(kernels_, destination, prediction, destinationPitch, predictionPitch);
      }
    }
    if (pattern & 3) {
      for (int32_t j = 0; j < 2; ++j) {
        if (pattern & (2 >> j)) reconstructBlock(4 + j);
      }
      t->AddChromaResidualPair(kernels_, chroma, predictionChroma_, Block(4), pitch_, 16, pattern & 3);
    } else {
      t->CopySmall(kernels_, chroma, predictionChroma_, pitch_, 16);
    }
  }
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

 protected:
  // The intra coding of the classes with MPEG-4 intra DC coding (the MPEG-2 variant and the
  // MPEG-4 MPEG-quantisation class): the MPEG-2 shape, each block quantised with its DC scaler
  // (QuantIntraDc); the result has a bit for each block with a level after the DC.
  int32_t CodeIntraBlocksScaledDc(MacroblockRecord* record);
};
