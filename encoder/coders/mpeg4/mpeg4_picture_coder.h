// The MPEG-4 part 2 picture coder of the Simple profile (H.263 quantisation): visual object
// sequence, video object layer, group_of_vop and VOP headers, and the picture loop with its
// macroblock layer, intra AC/DC prediction and not_coded runs.
#pragma once
#include <cstdint>

#include "encoder/coders/mpeg4/mpeg4_ac_dc_prediction.h"
#include "encoder/core/mpeg_picture_coder.h"

class Mpeg4SpPictureCoder : public Mpeg2PictureCoder {
 public:
  void EncodePictureBody(EncodeFrame* frame) override;
  void WriteSequenceHeader(EncodeFrame* frame) override;
  void WriteGopHeader(EncodeFrame* frame) override;
  void WritePictureHeader(EncodeFrame* frame, int32_t vbvDelay) override;
  void WriteSequenceEnd() override;
  void BuildVlcTables() override;
  int32_t CodeIntraBlocks(MacroblockRecord* record) override;
  void ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record) override;
  void ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record,
                        int32_t pattern) override;
  void WriteMacroblock(MacroblockRecord* record, int32_t pattern, int32_t mbX) override;
  int32_t GetScratchSize() override;
  void LayoutScratch(uint8_t* area) override;

  // vop_fcode of one direction: the larger f_code of the pair minus 1, within 1..7.
  static int32_t VopFCode(const int32_t* fCodes);

 protected:
  // quant_type and, for the MPEG method, the weighting matrices of the layer header.
  virtual void WriteQuantisationFields();

 private:
  void WriteVopHeader(EncodeFrame* frame, int32_t quantiser);
  void MotionCompensateMpeg4(int32_t mbX, const MacroblockRecord* record);
  int32_t PredictAcDc(int32_t mbX, MacroblockRecord* record);
  bool TryDirect(MacroblockRecord* record, int32_t mbX);
  void WriteVectorPair(int32_t vector, int32_t predictionX, int32_t predictionY, int32_t fCode);
  int32_t TimeIncrement() const;
  int32_t TimeResolution() const;

  Mpeg4AcDcPrediction prediction_;
  Mpeg4IntraPlan intraPlan_;
  const MacroblockRecord* colocated_ = nullptr;
  int32_t skipRun_ = 1;
  int32_t timeBase_ = 0;      // whole seconds of the last I/P VOP (or of the GOV)
  int32_t lastTimeBase_ = 0;  // the same before that VOP: B-VOPs count from it
  bool visualObjectWritten_ = false;
};

// The Advanced Simple class with MPEG quantisation (quant_type 1): the intra and non-intra
// weighting matrices, the framework's MPEG quantisers and dequantisers; the intra DC keeps the
// MPEG-4 dc_scaler and everything else is the Simple class's.
class Mpeg4AspPictureCoder : public Mpeg4SpPictureCoder {
 public:
  int32_t CodeIntraBlocks(MacroblockRecord* record) override;
  void ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record) override;
  void ReconstructInter(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record,
                        int32_t pattern) override;

 protected:
  void WriteQuantisationFields() override;
};
