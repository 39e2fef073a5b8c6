// Rate control with a model of the decoder's video buffer (VBV, time in 1/360000 s): bit targets
// and quantisers per picture, row and macroblock, in constant-rate, variable-rate and
// fixed-quantiser mode.
#pragma once
#include <cstdint>

#include "encoder/core/bit_writer.h"
#include "encoder/core/encode_frame.h"
#include "encoder/core/macroblock_context.h"
#include "include/encoder_params.h"

// The four run statistics of the engine (derived words 110-113).
struct RateStatistics {
  int32_t vbvUnderflows;
  int32_t stuffingBytes;
  int32_t pictureNumber;
  int32_t duplicateTotal;
};

// Quantiser scale <-> code tables of MPEG-2's non-linear scale and of H.264.
extern const uint8_t kNonLinearScaleToCode[113];
extern const uint8_t kH264ScaleToQp[95];
extern const uint8_t kH264QpToScale[40];

class RateController {
 public:
  // The controller measures the bit writer of its coder; stats points at derived word 110.
  bool Init(EncoderParams* params, BitWriter* writer, int32_t* stats);
  void SetBitRate(EncoderParams* params, int32_t rate);
  void UpdateModel(EncoderParams* params);
  void BeginGop(EncodeFrame* frame, int32_t pCount, int32_t bCount);
  void UpdateComplexity(EncodeFrame* frame);
  void PlanPicture(EncodeFrame* frame);
  void EndPicture(EncodeFrame* frame);

  int32_t CheckVbv(EncodeFrame* frame);
  int32_t RowQuantiser(MacroblockContext* context);
  void MacroblockUpdate(const MacroblockRecord* record, MacroblockContext* context);
  void AddMacroblockBits(const MacroblockRecord* record);
  int32_t VbvOccupancy() const;
  int32_t Vc1PictureQuantiser(const EncodeFrame* frame, bool addHalf, int32_t* halfStep) const;

  int32_t mode() const { return mode_; }
  double pictureScale() const { return pictureScale_; }
  double modelScale() const { return modelScale_; }
  double vbvFullness() const { return vbvFullness_; }
  int32_t vbvSize() const { return vbvSize_; }
  int64_t minPictureBits() const { return minPictureBits_; }
  int32_t hardLimit() const { return hardLimit_; }
  int32_t softLimit() const { return softLimit_; }
  int32_t maxScale() const { return maxScale_; }
  int32_t rowScale() const { return rowScale_; }
  bool nonLinear() const { return scaleToCode_ != nullptr; }
  double vbrGain() const { return vbrGain_; }
  double vbrScale() const { return vbrScale_; }
  int64_t decodeTime() const { return decodeTime_; }
  int64_t virtualStuffing() const { return virtualStuffing_; }
  int32_t lastUpdateFrame() const { return lastUpdateFrame_; }

  // For tests of the row and macroblock rules: a planned picture without the planning.
  void SetPlannedPictureForTest(double scale, int32_t mbWidth, int32_t mbHeight, bool nonLinear,
                                int32_t pictureType);

 private:
  int64_t PictureBits() const { return writer_->PictureBits(); }
  int32_t ScaleToCode(int32_t s) const { return scaleToCode_ ? scaleToCode_[s] : s >> 1; }
  int32_t CodeToScale(int32_t c) const { return codeToScale_ ? codeToScale_[c] : 2 * c; }
  void SelectScaleTables(EncodeFrame* frame);
  // Variable rate: bit/s written for the pictures coded since the last VBR update (the stuffing
  // that is only counted stays out).
  double MeasuredRateSinceUpdate(const EncodeFrame* frame) const;
  // The largest quantiser_scale the format's scales reach.
  double CoarsestScale() const;
  void ChooseCodingElements(EncodeFrame* frame, double cost, double fill);

  EncoderParams* params_ = nullptr;
  BitWriter* writer_ = nullptr;
  int32_t mode_ = 0;
  float rowQuant_ = 0;
  float mbSlope_ = 0;
  const uint8_t* scaleToCode_ = nullptr;
  const uint8_t* codeToScale_ = nullptr;
  int32_t thresholdBase_ = 1;
  int32_t rowScale_ = 2;
  int32_t maxScale_ = 62;
  int32_t softReserve_ = 0;
  int32_t hardReserve_ = 0;
  int32_t softLimit_ = 0;
  int32_t hardLimit_ = 0;
  int32_t codedIntraCost_ = 0;
  int32_t scaleSum_ = 0;
  int32_t scaleCount_ = 0;
  int32_t pictureType_ = 0;
  int32_t mbWidth_ = 0;
  int32_t mbHeight_ = 0;
  int32_t mbCount_ = 0;
  int32_t highTrack_ = 0;
  int32_t lowTrack_ = 0;
  int32_t lowStep_ = 0;
  int32_t highStep_ = 0;
  int32_t format_ = 0;
  bool rowAdjusted_ = false;
  int64_t minPictureBits_ = 0;
  double rowMaxScale_ = 0;
  double pictureScale_ = 0;
  double bitRate_ = 0;
  double frameRate_ = 0;
  double bitsPerPicture_ = 0;
  int32_t rowMode_ = 0;
  int32_t vbvSize_ = 0;
  int32_t headerBits_ = 0;
  bool busyP_ = false;
  int32_t twiceFrameRate_ = 0;
  int32_t gopCount_[3] = {};
  int32_t codedCount_[4] = {};
  int64_t totalBits_ = 0;
  double complexity_[4] = {};
  double pictureIntraCost_ = 0;
  double motionMeasure_ = 0;
  double intraBitsRatio_ = 0;
  double avgIntraCostPerMb_ = 0;
  double modelScale_ = 0;
  double fillFloor_ = 0;
  double fillSlow_ = 0;
  double fillFast_ = 0;
  double scaleFloor_ = 0;
  double scaleLowFill_ = 0;
  double scaleCeiling_ = 0;
  double lastScale_ = 0;
  double costRatio_ = 0;
  double bShare_ = 0;
  double costEstimate_[4] = {};
  double vbrScale_ = 0;
  double avgBitRate_ = 0;
  double vbrError_ = 0;
  double avgBitsPerPicture_ = 0;
  double vbrTrend_ = 0;
  double vbrLast_ = 0;
  double vbrErrorMin_ = 0;
  double vbrErrorMax_ = 0;
  double vbrGain_ = 0;
  double vbrScaleFloor_ = 0;
  double vbrScaleBase_ = 0;
  double savedScaleFloor_ = 0;
  int64_t virtualStuffing_ = 0;
  int32_t updatePeriodGops_ = 0;
  int32_t gopCounter_ = 0;
  int32_t lastUpdateFrame_ = 0;
  int32_t updateIntervalFrames_ = 0;
  double prevAnchorDuration_ = 0;
  double vbvFullness_ = 0;
  int64_t decodeTime_ = 0;
  int64_t prevDecodeTime_ = 0;
  int32_t* stats_ = nullptr;
  // scaleCeiling as UpdateModel left it (variable rate may lift scaleCeiling above it).
  double savedScaleCeiling_ = 0;
  // Variable rate: stream bits written up to the last VBR update.
  int64_t bitsAtUpdate_ = 0;
};
