// The VC-1 coder of interlaced sequences (Advanced profile): interlaced-frame I and P pictures
// with frame or field transform per macroblock and one frame vector per inter macroblock; the
// progressive frames of such a sequence go through the progressive coder's body.
#pragma once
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
  void WriteFieldMvDifferential(int32_t dx, int32_t dy);
  void WriteInterlacedIntra(MacroblockRecord* record, int32_t pattern, int32_t mbX);
};
