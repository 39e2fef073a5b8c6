// QuarterPelMotionEstimator: the half-sample estimator's analysis searched to quarter samples,
// with median vector prediction below the first row and, for interlaced H.264 pictures, field
// macroblocks searched within one field of their vertical pair.
#pragma once
#include <cstdint>

#include "encoder/core/half_pel_estimator.h"

// Reference-field parity of a field macroblock's vectors: set when the reference field's parity
// differs from that of the macroblock's field.
enum FieldSelectFlags : int32_t {
  kMbForwardFieldSelect = 0x1000,
  kMbBackwardFieldSelect = 0x4000,
};

class QuarterPelMotionEstimator : public HalfPelMotionEstimator {
 public:
  void SearchPicture(MacroblockRecord* records) override;

  int32_t SearchFrameMacroblock(int32_t x, int32_t y, MacroblockRecord* record);
  // y is the first frame line of the macroblock's field.
  int32_t SearchFieldMacroblock(int32_t x, int32_t y, MacroblockRecord* record);
  int32_t RefineFrame(const uint8_t* reference, int32_t x, int32_t y, int32_t predictedX,
                      int32_t predictedY, int32_t position[2]);
  // Positions: x in quarter samples, y = 2 * (quarter field line) + reference-field parity.
  int32_t RefineField(const uint8_t* reference, int32_t x, int32_t y, int32_t predictedX,
                      int32_t predictedY, int32_t position[2]);

 private:
  void PredictNeighbour(const MacroblockRecord* records, int32_t row, int32_t column);
};
