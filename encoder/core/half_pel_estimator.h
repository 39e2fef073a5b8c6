// HalfPelMotionEstimator: hierarchical motion search in half samples (reduced planes of the
// reference, a full-sample step around a predicted vector, a half-sample refinement) with the
// mode decision of P and B macroblocks. The search steps shared with the quarter-sample
// estimator are in motion_search_primitives.cpp.
#pragma once
#include <cstdint>

#include "encoder/core/gop_decision.h"
#include "encoder/kernels/motion_search_kernels.h"

// Allowed top-left corners of a reference block, full samples, inclusive.
struct SearchWindow {
  int32_t x0, x1, y0, y1;
};

class HalfPelMotionEstimator : public MotionEstimator {
 public:
  HalfPelMotionEstimator();
  ~HalfPelMotionEstimator() override;

  // False when the kernel object or the reduced-plane buffer cannot be had: the run cannot
  // start without them.
  bool Init(EncoderParams* params, PictureCoder* coder) override;
  void Reset() override;
  void PreSearchRow(EncodeFrame* frame, int32_t row) override;
  void ComputePictureStatistics() override;
  void StoreResults() override;
  void SearchPicture(MacroblockRecord* records) override;
  void AnalyseRow(MacroblockRecord* records, int32_t row) override;

  int32_t SearchMacroblock(int32_t x, int32_t y, MacroblockRecord* record);
  int32_t RefineHalfPel(const uint8_t* reference, int32_t x, int32_t y, int32_t predictedX,
                        int32_t predictedY, int32_t position[2]);

  // Search primitives; positions are absolute (relative to the picture origin).
  int32_t SearchIntegerWindow(int32_t position[2], const SearchWindow& window, int32_t cost,
                              const uint8_t* reference);
  int32_t RefineHalfSample(int32_t position[2], int32_t cost, const SearchWindow& window,
                           const uint8_t* reference, int32_t pitch, int32_t predictedX,
                           int32_t predictedY);
  int32_t RefineQuarterSample(int32_t position[2], int32_t cost, const uint8_t* reference,
                              int32_t pitch, int32_t predictedX, int32_t predictedY);
  void SearchReducedPlane4(const SearchWindow& window, int32_t position[2]);
  void SearchReducedPlane2(const SearchWindow& window, int32_t position[2]);

  int32_t lambda() const { return lambda_; }
  int32_t penalty() const { return penalty_; }
  int32_t reducedFactor() const { return factor_; }
  int32_t predictorRowEntries() const { return predictorEntries_; }
  const MotionSearchKernels* kernels() const { return kernels_; }
  // Where the half plane's origin lies (the reduced picture, row pitch reducedWidth()).
  const uint8_t* halfPlaneOrigin() const { return planes_ ? planes_ + halfOrigin_ : nullptr; }
  int32_t reducedWidth() const { return reducedWidth_; }

 protected:
  struct PredictorEntry {
    int32_t centreX, centreY, storedX, storedY;
  };
  // Entry of macroblock column c (may be -1 or mbPerRow) of the row with top y.
  PredictorEntry* Predictor(int32_t y, int32_t c) {
    return predictors_[(y >> 4) & 1] + 1 + c;
  }
  void ClearPredictors();
  // The temporal prediction of macroblock i (half or quarter samples).
  void TemporalPrediction(int32_t i, int32_t* x, int32_t* y) const;
  void SetCurrentBlock(const uint8_t* block, int32_t stride);
  int32_t CandidatePenalty(int32_t px, int32_t py, int32_t nx, int32_t ny) const {
    return ((px != nx ? penalty_ : 0) + (py != ny ? penalty_ : 0)) / 2;
  }
  void UpdateMaxima(int32_t mode, const MacroblockRecord* record);

  MotionSearchKernels* kernels_ = nullptr;
  int32_t width_ = 0, height_ = 0, pitch_ = 0, mbPerRow_ = 0, mbRows_ = 0;
  int32_t reducedWidth_ = 0, reducedHeight_ = 0;
  int32_t lambda_ = 0, penalty_ = 0;
  int32_t activeFactor_ = 0;
  int32_t maxima_[4] = {};
  MacroblockRecord* record_ = nullptr;
  const uint8_t* currentLuma_ = nullptr;
  int32_t centreX_ = 0, centreY_ = 0;
  int32_t forwardNeighbour_[2] = {};
  int32_t backwardNeighbour_[2] = {};
  int32_t local_[2] = {};
  int32_t rangeH_ = 0, rangeV_ = 0;
  int32_t xMin_ = 0, yMin_ = 0, xMax_ = 0, yMax_ = 0;
  alignas(64) uint8_t scratch_[128] = {};
  alignas(16) uint16_t quads_[16] = {};
  uint8_t* planeAllocation_ = nullptr;
  uint8_t* planes_ = nullptr;
  int32_t halfOrigin_ = 0, quarterOrigin_ = 0, fieldOffset_ = 0;
  int32_t factor_ = 0;
  // Two rows of entries, each with a zero entry either side of the macroblocks.
  PredictorEntry* predictorAllocation_ = nullptr;
  PredictorEntry* predictors_[2] = {};
  int32_t predictorEntries_ = 0;
};
