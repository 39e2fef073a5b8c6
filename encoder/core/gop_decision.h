// MotionEstimator: places every picture in its group of pictures, decides I, P or B, keeps the
// B pictures until their following reference has been coded and hands the pictures to the coder
// in coding order. The derived estimators (half_pel_estimator.h, quarter_pel_estimator.h) do the
// motion analysis that the set-up routines (motion_setup.cpp) prepare.
#pragma once
#include <cstdint>

#include "encoder/core/encode_frame.h"
#include "encoder/core/picture_coder.h"
#include "include/encoder_params.h"

// The words of MotionStatistics::estimatorWords that the estimators keep per picture; the
// frame record has no named fields for them.
enum EstimatorWord : int32_t {
  kSceneChangeWord = 0,
  kForwardRangeXWord = 1,
  kForwardRangeYWord = 2,
  kBackwardRangeXWord = 3,
  kBackwardRangeYWord = 4,
  kReferenceDistanceWord = 5,
};
inline int32_t& SceneChange(EncodeFrame* f) { return f->motion.estimatorWords[kSceneChangeWord]; }
inline int32_t SceneChange(const EncodeFrame* f) {
  return f->motion.estimatorWords[kSceneChangeWord];
}

// The 25-bit GOP time code (drop_frame_flag 0, marker bit 12).
int32_t ComputeTimeCode(int32_t frameCount, int32_t repeatCount, double frameRate);

// What one analysis works on, loaded per picture by the set-up routines.
struct MotionAnalysisInputs {
  const uint8_t* forwardSourceLuma = nullptr;
  const uint8_t* backwardSourceLuma = nullptr;
  const uint8_t* forwardReconLuma = nullptr;
  const uint8_t* backwardReconLuma = nullptr;
  const uint8_t* currentLuma = nullptr;
  int32_t width = 0;   // whole macroblocks, pixels
  int32_t height = 0;
  int32_t pitch = 0;
  int32_t pictureType = 0;
  int32_t framePredFrameDct = 0;
  int32_t mpeg4B = 0;
  EncodeFrame* frame = nullptr;
  const MacroblockRecord* sourceA = nullptr;
  const MacroblockRecord* sourceB = nullptr;
  int32_t storedVectorSelector = 0;  // 1: the backward vector is stored as the predictor
  int32_t sourceASelector = 0;       // 1: source A contributes its backward vector
  int32_t sourceBSelector = 0;
  int32_t scaleA = 0;  // 16.16
  int32_t scaleB = 0;
  int32_t forwardSearch = 0;
  int32_t backwardSearch = 0;
  int32_t rangeH = 0;
  int32_t rangeV = 0;
  int32_t settings[6] = {};
};

class MotionEstimator : public PictureRowObserver {
 public:
  MotionEstimator() = default;
  virtual ~MotionEstimator();
  MotionEstimator(const MotionEstimator&) = delete;
  MotionEstimator& operator=(const MotionEstimator&) = delete;

  virtual bool Init(EncoderParams* params, PictureCoder* coder);
  virtual void Reset() { DropHeldFrames(); }
  void PreSearchRow(EncodeFrame*, int32_t) override {}
  virtual void ComputePictureStatistics() {}
  virtual void StoreResults() {}
  virtual void SearchPicture(MacroblockRecord*) {}
  virtual void AnalyseRow(MacroblockRecord*, int32_t) {}

  void PlaceInGop(EncodeFrame* frame, int32_t endOfStream);
  void SetUpPicture(EncodeFrame* frame);
  void DecidePictureCoding(EncodeFrame* frame);
  void DropHeldFrames();

  // Motion set-up (motion_setup.cpp).
  void SetUpP(EncodeFrame* frame);
  void SetUpB(EncodeFrame* frame);
  void SetUpBFrame(int32_t index, EncodeFrame* following);
  void ScaleSearchRange(EncodeFrame* frame);
  void RunPictureAnalysis(EncodeFrame* frame);
  int32_t BeginRowInterleavedPicture(EncodeFrame* frame);
  void EncodeRow(EncodeFrame* frame, int32_t row);
  void EndRowInterleavedPicture(EncodeFrame* frame);

  const MotionAnalysisInputs& inputs() const { return in_; }
  int32_t heldCount() const { return heldCount_; }
  int32_t gopStart() const { return gopStart_; }
  int32_t gopAnchor() const { return gopAnchor_; }

 protected:
  // Hands one picture to the coder; the observer is told each coded row.
  virtual void CodePicture(EncodeFrame* frame, PictureRowObserver* observer);
  void SetFCodes(EncodeFrame* frame, bool backward);

  PictureCoder* coder_ = nullptr;
  EncoderParams* params_ = nullptr;
  int32_t gopStart_ = 0;
  int32_t gopAnchor_ = 0;
  int32_t gopRepeatFields_ = 0;
  int32_t repeatTotal_ = 0;
  int32_t gopPCount_ = 0;
  int32_t gopBCount_ = 0;
  int32_t heldCount_ = 0;
  EncodeFrame* lastReference_ = nullptr;
  EncodeFrame* held_[8] = {};
  int32_t referenceToggle_ = 0;
  EncodeFrame* newestReference_ = nullptr;
  MotionAnalysisInputs in_;
  // The picture's largest vector components (half or quarter samples), set by the analysis.
  int32_t maxVector_[4] = {};

 private:
  void DropLeading();

  // The GOP before the current one, for a stream that ends before the current GOP's I picture.
  struct GopPlace {
    int32_t start, anchor, repeatFields, pCount, bCount;
  };
  GopPlace previousGop_ = {};
  // The pictures placed before the current GOP's I picture (one use count each); they move
  // back into the previous GOP when the stream ends before that I picture.
  static constexpr int32_t kMaxLeading = 8;
  EncodeFrame* leading_[kMaxLeading] = {};
  int32_t leadingCount_ = 0;
};

// Fills count records: the selected vector (0 forward, 1 backward), intra cost and chosen cost 0,
// flags = mode.
void FillMacroblockModes(MacroblockRecord* records, int32_t vectorIndex, int32_t count,
                         int32_t mode);
int32_t FCodeForRange(int32_t range);
