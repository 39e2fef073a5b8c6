// The frame and field vector predictors of interlaced-frame macroblocks.
#include "encoder/coders/vc1/vc1_interlaced_prediction.h"

#include "encoder/core/macroblock_record.h"
#include "encoder/core/picture_coder.h"

int32_t Vc1FrameVectorPredictor(const Vc1Candidates& c, bool singleColumn) {
  if (singleColumn) return c.valid[1] ? c.vector[1] : 0;
  const int32_t count = c.valid[0] + c.valid[1] + c.valid[2];
  if (count == 0) return 0;
  if (count == 1) return c.valid[0] ? c.vector[0] : (c.valid[1] ? c.vector[1] : c.vector[2]);
  return PackVector(Median3(VectorX(c.vector[0]), VectorX(c.vector[1]), VectorX(c.vector[2])),
                    Median3(VectorY(c.vector[0]), VectorY(c.vector[1]), VectorY(c.vector[2])));
}

int32_t Vc1FieldVectorPredictor(const Vc1Candidates& c) {
  // A vertical component with quarter-sample bit 2 set moves by an odd number of field lines.
  bool opposite[3];
  int32_t valid = 0, oppositeCount = 0;
  for (int32_t i = 0; i < 3; ++i) {
    opposite[i] = c.valid[i] && (VectorY(c.vector[i]) & 4) != 0;
    valid += c.valid[i];
    oppositeCount += opposite[i];
  }
  const int32_t sameCount = valid - oppositeCount;
  if (valid == 3) {
    if (sameCount == 3 || oppositeCount == 3) return Vc1FrameVectorPredictor(c, false);
    // A when it lies in the larger group, else B (which then does).
    const bool wantOpposite = oppositeCount > sameCount;
    return opposite[0] == wantOpposite ? c.vector[0] : c.vector[1];
  }
  if (valid == 2) {
    // The first of A and B in the larger group (ties go to the same field), else C.
    const bool wantOpposite = oppositeCount > sameCount;
    for (int32_t i = 0; i < 2; ++i) {
      if (c.valid[i] && opposite[i] == wantOpposite) return c.vector[i];
    }
    return c.valid[2] ? c.vector[2] : 0;
  }
  if (valid == 1) return c.valid[0] ? c.vector[0] : (c.valid[1] ? c.vector[1] : c.vector[2]);
  return 0;
}
