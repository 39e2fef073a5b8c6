// PictureEncodingDriver: the stages the engine runs on every picture. It owns the motion
// estimator (half- or quarter-sample by the coder's needs) and the input stage, converts each
// input picture into its pool buffer, measures its macroblocks and hands it to the estimator,
// which types, analyses and codes it.
#pragma once
#include <cstdint>
#include <memory>

#include "encoder/core/encoder_engine.h"
#include "encoder/core/gop_decision.h"
#include "encoder/core/input_stage.h"
#include "encoder/core/picture_prefilter.h"

class PictureEncodingDriver : public EncoderPictureStages {
 public:
  PictureEncodingDriver() = default;
  ~PictureEncodingDriver() override { Release(); }

  bool Init(EncoderParams* params, PictureCoder* coder) override;
  void PlaceInGop(EncodeFrame* frame, int32_t last) override;
  void EncodeWholePicture(EncodeFrame* frame) override;
  void EncodeRowInterleaved(EncodeFrame* frame) override;
  void Release() override;

  InputStage& input() { return input_; }
  MotionEstimator* estimator() { return estimator_.get(); }

 private:
  // Intra measures of one macroblock at luma (rows pitch apart); returns the flags.
  int32_t MeasureMacroblock(const EncodeFrame* frame, const uint8_t* luma, int32_t pitch,
                            MacroblockRecord* record, int32_t* fieldCount, int32_t* fieldCost);
  void CopyLinkedRecords(EncodeFrame* frame, int32_t row);
  // Measures the macroblocks of strip r into the records and the picture's sums (H.264 pairs of
  // an interlaced sequence: both strips when r is the lower one).
  void MeasureStrip(EncodeFrame* frame, int32_t r, int32_t* fieldCount, int32_t* fieldCost,
                    int32_t* measured);
  // Converts the input rows of strip r into the frame's planes (through the row buffers when
  // the picture is halved); with lookAhead the conversion runs 4 rows ahead of the strip.
  void ConvertStrip(const InputDescription& desc, EncodeFrame* frame, int32_t r, bool lookAhead);
  // Converts macroblock c of row r into the macroblock-ordered row; 1 when it was blank.
  int32_t ConvertMacroblock(const InputDescription& desc, EncodeFrame* frame, int32_t r, int32_t c);
  // Row-interleaved de-interlacing of one macroblock against the saved lines above it.
  void DeinterlaceMacroblock(const InputDescription& desc, uint8_t* luma, uint8_t* chroma,
                             int32_t c, int32_t r, bool blank);
  PrefilterState prefilterState() {
    return {&input_.noiseScale, &input_.gainA, &input_.gainB, &input_.lastNoiseEstimateFrame};
  }

  EncoderParams* params_ = nullptr;
  PictureCoder* coder_ = nullptr;
  std::unique_ptr<MotionEstimator> estimator_;
  InputStage input_;
};

// Attaches a new driver to the engine.
void AttachPictureEncodingDriver(EncoderEngine* engine);
