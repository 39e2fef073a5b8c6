// The vector predictors of VC-1 interlaced-frame pictures from the three neighbouring
// macroblocks: A to the left, B above, C above-right (above-left in the last column).
#pragma once
#include <cstdint>

struct Vc1Candidates {
  int32_t vector[3] = {0, 0, 0};  // packed vectors; zero where not valid
  bool valid[3] = {false, false, false};  // the neighbour exists and is not intra
};

// The predictor of a frame vector: one valid candidate gives itself, two or three the
// component-wise median (an invalid one counting as zero); a single column takes B alone.
int32_t Vc1FrameVectorPredictor(const Vc1Candidates& c, bool singleColumn);

// The predictor of a field vector: the candidates are sorted by the field they point into (odd
// field lines lead to the opposite field) and the predictor is taken from the larger group.
int32_t Vc1FieldVectorPredictor(const Vc1Candidates& c);
