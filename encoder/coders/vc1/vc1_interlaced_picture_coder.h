// The VC-1 coder of interlaced sequences (Advanced profile): interlaced-frame I, P and B pictures
// with frame or field transform per macroblock and one frame vector per inter macroblock and
// direction; the progressive frames of such a sequence go through the progressive coder's body.
#pragma once
#include "encoder/coders/vc1/vc1_interlaced_prediction.h"
#include "encoder/coders/vc1/vc1_picture_coder.h"

class Vc1InterlacedPictureCoder : public Vc1PictureCoder {
 public:
  void EncodePictureBody(EncodeFrame* frame) override;
  void ReconstructIntra(uint8_t* luma, uint8_t* chroma, MacroblockRecord* record) override;
  void WriteMacroblock(MacroblockRecord* record, int32_t pattern, int32_t mbX) override;

  // The MBMODE entry of a 1-MV frame macroblock (4MVSWITCH 0): by whether a differential and
  // a pattern follow and by the field transform; 8 is intra.
  static int32_t FrameMbModeIndex(bool differential, bool pattern, bool fieldTransform);

 private:
  // The predictor of the frame vector of the macroblock at mbX.
  void PredictFieldMotionVector(const MacroblockRecord* record, int32_t mbX, int32_t* px, int32_t* py) const;
  // The neighbours' vectors: those each macroblock of the picture offers (one per macroblock),
  // or, without them, the records' forward vectors.
  Vc1Candidates GatherCandidates(const MacroblockRecord* record, int32_t mbX, const int32_t* offered) const;
  void WriteFieldMvDifferential(int32_t dx, int32_t dy);
  void WriteInterlacedIntra(MacroblockRecord* record, int32_t pattern, int32_t mbX);

  // B pictures (vc1_interlaced_b_macroblock.cpp).
  void WriteInterlacedBMacroblock(MacroblockRecord* record, int32_t pattern, int32_t mbX);
  // The frame-vector predictor of one direction from the vectors the neighbours offer.
  void PredictBFrameVector(const MacroblockRecord* record, int32_t mbX, bool backward, int32_t* px, int32_t* py) const;
  // The vector a one-direction macroblock offers for its other direction: the field predictor
  // of that direction, wrapped into the vector range.
  int32_t PredictBFieldVector(const MacroblockRecord* record, int32_t mbX, bool backward) const;
};
