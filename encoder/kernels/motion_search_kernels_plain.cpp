// The plain MotionSearchKernels members: checkerboard estimates, truncating half-sample
// averages, exhaustive searches without a predicted candidate and exact-mean decimation.
#include <cstdlib>

#include "encoder/kernels/motion_search_kernels.h"
#include "encoder/kernels/motion_search_kernels_levels.h"
#include "encoder/kernels/motion_search_kernels_members.h"

namespace {

// Computes block-matching costs, small window searches and picture reductions in portable scalar
// code. Costs compare a candidate in the reference plane with self->current, both walked with
// self->stride. The probes and some wrappers call through self->table instead of calling their
// neighbours directly, so when a higher level's table keeps one of them, it runs on that level's
// sums. Window searches work on an already reduced 8x8 block and report the winning offsets
// through x and y. The quarter-sample refinements fill sixteen partial sums first and then leave
// the choice to a shared function.
int Half(int a, int b) { return (a >> 1) + (b >> 1); }
// A single rounding over all four samples: 0, 1, 0, 0 gives (1 + 2) >> 2 = 0, where nested
// rounding averages would give 1.
int Mean4(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

// Half of the samples in a checkerboard of 8x1 pieces (columns 0-7 of even rows, 8-15 of odd
// rows), doubled.
int32_t Checkerboard(const uint8_t* current, const uint8_t* candidate, int32_t stride,
                     int32_t rows) {
  int32_t sum = 0;
  // Rows are taken in pairs, so with an odd row count the last row is not costed.
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    const uint8_t* c0 = current + r * stride;
    const uint8_t* p0 = candidate + r * stride;
    for (int c = 0; c < 8; ++c) sum += std::abs(p0[c] - c0[c]);
    for (int c = 8; c < 16; ++c) sum += std::abs(p0[stride + c] - c0[stride + c]);
  }
  // With 16 rows, 128 of the 256 samples were compared; doubling puts the estimate on the scale of
  // a full sum, so it can be compared with half-sample costs.
  return 2 * sum;
}

// Rows 0, 2, 4 and 6 of the packed 8x8 block against plane rows rowStep apart.
int32_t EvenRowsCost(const uint8_t* candidate, const uint8_t* block, int32_t stride,
                     int32_t rowStep) {
  int32_t sum = 0;
  for (int k = 0; k < 4; ++k) {
    // rowStep spaces the plane rows: 2 reads rows 0, 2, 4 and 6 below the candidate, 4 reads rows
    // 0, 4, 8 and 12, which must all be readable.
    const uint8_t* p = candidate + k * rowStep * stride;
    // The packed rows are 8 bytes apart, so a step of 16 skips the odd ones.
    const uint8_t* b = block + 16 * k;
    for (int i = 0; i < 8; ++i) sum += std::abs(p[i] - b[i]);
  }
  return sum;
}

// The plain searches of slots 8 and 10 know no predicted candidate: every candidate competes
// against a start of 16384 at (0, 0).
int32_t ExhaustiveEvenRows(const uint8_t* origin, const uint8_t* block, int32_t stride, int32_t nx,
                           int32_t ny, int32_t* x, int32_t* y, int32_t rowStep) {
  // 32 samples cost at most 32 * 255 = 8160, so the first candidate always beats this start. It
  // survives only for an empty window, which then returns 16384 at (0, 0).
  int32_t best = 16384, bestX = 0, bestY = 0;
  for (int32_t cy = 0; cy < ny; ++cy) {
    for (int32_t cx = 0; cx < nx; ++cx) {
      int32_t cost = EvenRowsCost(origin + cy * stride + cx, block, stride, rowStep);
      // The strict comparison keeps the earliest candidate in raster order on a tie. The commas
      // make all three assignments depend on the condition.
      if (cost < best) best = cost, bestX = cx, bestY = cy;
    }
  }
  *x = bestX;
  *y = bestY;
  return best;
}

}  // namespace

int32_t MotionSearchKernelsPlain::Sad16x16(const MotionSearchKernels* self,
                                           const uint8_t* candidate) {
  // Going through the table picks up whatever sum the active level holds in the Any slot.
  return self->table->Sad16x16Any(self, candidate);
}

int32_t MotionSearchKernelsPlain::Sad16x16Any(const MotionSearchKernels* self,
                                              const uint8_t* candidate) {
  return Checkerboard(self->current, candidate, self->stride, self->rows);
}

int32_t MotionSearchKernelsPlain::Sad16x16Prefetch(const MotionSearchKernels* self,
                                                   const uint8_t* candidate) {
  return self->table->Sad16x16Any(self, candidate);
}

// Phases 1 to 3 with truncating averages, nested for the diagonal; phase 0 the estimate.
int32_t MotionSearchKernelsPlain::SadHalfPel(const MotionSearchKernels* self,
                                             const uint8_t* candidate, int32_t h, int32_t v) {
  const int32_t s = self->stride;
  // The whole-sample phase is the doubled checkerboard estimate, while the half-sample phases
  // below sum every sample of the block.
  if (h == 0 && v == 0) return Checkerboard(self->current, candidate, s, self->rows);
  int32_t sum = 0;
  for (int32_t r = 0; r < self->rows; ++r) {
    const uint8_t* p = candidate + r * s;
    const uint8_t* cur = self->current + r * s;
    for (int c = 0; c < 16; ++c) {
      int prediction;
      if (h && v) {
        // The lost low bits add up: four samples of 255 give Half(254, 254) = 254, one below the
        // true mean. A vertical phase also reads the row just below the block, and a horizontal
        // one reads column 16.
        prediction = Half(Half(p[c], p[c + 1]), Half(p[s + c], p[s + c + 1]));
      } else if (h) {
        prediction = Half(p[c], p[c + 1]);
      } else {
        prediction = Half(p[c], p[s + c]);
      }
      sum += std::abs(prediction - cur[c]);
    }
  }
  return sum;
}

// Each prediction is the rounded mean of the samples its phase covers, the two predictions
// then averaged rounding up.
int32_t MotionSearchKernelsPlain::SadBidirectional(const MotionSearchKernels* self,
                                                   const uint8_t* forward, const uint8_t* backward,
                                                   int32_t fh, int32_t fv, int32_t bh, int32_t bv) {
  const int32_t s = self->stride;
  // A phase that is off gets offset 0, so Mean4 sees the same sample repeatedly. With only fh set
  // it yields (2a + 2b + 2) >> 2, which equals (a + b + 1) >> 1; with both off it returns the
  // sample itself. The zero offset also keeps the reads inside the block in that direction.
  const int32_t fx = fh ? 1 : 0, fy = fv ? s : 0, bx = bh ? 1 : 0, by = bv ? s : 0;
  int32_t sum = 0;
  for (int32_t r = 0; r < self->rows; ++r) {
    const uint8_t* f = forward + r * s;
    const uint8_t* b = backward + r * s;
    const uint8_t* cur = self->current + r * s;
    for (int c = 0; c < 16; ++c) {
      int fp = Mean4(f[c], f[c + fx], f[c + fy], f[c + fy + fx]);
      int bp = Mean4(b[c], b[c + bx], b[c + by], b[c + by + bx]);
      // The outer average rounds up once more: predictions 10 and 13 give 12 before the difference
      // is taken.
      sum += std::abs(((fp + bp + 1) >> 1) - cur[c]);
    }
  }
  return sum;
}

int32_t MotionSearchKernelsPlain::ProbeHalfPelHorizontal(const MotionSearchKernels* self,
                                                         const uint8_t* p, int32_t* direction,
                                                         int32_t preferredSide, int32_t bonus) {
  // Starting one sample earlier turns the same horizontal phase into the position half a sample to
  // the left. The two calls together read columns -1 to 16.
  int32_t left = self->table->SadHalfPel(self, p - 1, 1, 0);
  int32_t right = self->table->SadHalfPel(self, p, 1, 0);
  return ChooseProbeSide(left, right, direction, preferredSide, bonus);
}

int32_t MotionSearchKernelsPlain::ProbeHalfPelVertical(const MotionSearchKernels* self,
                                                       const uint8_t* p, int32_t h,
                                                       int32_t* direction, int32_t preferredSide,
                                                       int32_t bonus) {
  // One row up with v = 1 is the position half a sample above p. The integer SSE level declares no
  // vertical probe, so this function then runs on that level's own SadHalfPel.
  int32_t up = self->table->SadHalfPel(self, p - self->stride, h, 1);
  int32_t down = self->table->SadHalfPel(self, p, h, 1);
  return ChooseProbeSide(up, down, direction, preferredSide, bonus);
}

int32_t MotionSearchKernelsPlain::ProbeFullPelVertical(const MotionSearchKernels* self,
                                                       const uint8_t* p, int32_t* direction) {
  int32_t up = self->table->Sad16x16Any(self, p - self->stride);
  int32_t down = self->table->Sad16x16Any(self, p + self->stride);
  // A preferred side of 0 lowers neither cost; equal costs choose up, direction -1.
  return ChooseProbeSide(up, down, direction, 0, 0);
}

int32_t MotionSearchKernelsPlain::SearchWindow(const MotionSearchKernels*, const uint8_t* origin,
                                               const uint8_t* block, int32_t stride, int32_t nx,
                                               int32_t ny, int32_t* x, int32_t* y) {
  // The row step of 2 must match how the block was reduced: its even rows stand against every
  // second plane row.
  return ExhaustiveEvenRows(origin, block, stride, nx, ny, x, y, 2);
}

int32_t MotionSearchKernelsPlain::SearchWindowReduced2(const MotionSearchKernels*,
                                                       const uint8_t* origin, const uint8_t* block,
                                                       int32_t stride, int32_t nx, int32_t ny,
                                                       int32_t* x, int32_t* y) {
  // The same even block rows, but four plane rows apart, so each candidate spans 13 plane rows.
  return ExhaustiveEvenRows(origin, block, stride, nx, ny, x, y, 4);
}

// Q by the rounded four-sample mean of each 2x2 group of the reduced block.
int32_t MotionSearchKernelsPlain::SearchWindowReduced4(const MotionSearchKernels*,
                                                       const uint8_t* origin, const uint8_t* block,
                                                       int32_t stride, int32_t nx, int32_t ny,
                                                       int32_t* x, int32_t* y, int32_t threshold) {
  uint8_t q[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const uint8_t* b = block + 16 * i + 2 * j;
      // b[8] and b[9] lie in the next packed row, directly below b[0] and b[1].
      q[4 * i + j] = static_cast<uint8_t>(Mean4(b[0], b[1], b[8], b[9]));
    }
  }
  // With a threshold of 64, a predicted cost up to 64 ends the search and returns that cost;
  // otherwise the cost less 32 is the one to beat. The cast makes the exit test unsigned, so a
  // negative threshold would end every search at the prediction.
  const PredictedSearchRule rule{static_cast<uint32_t>(threshold), threshold >> 1, false, false};
  // Q is packed with a pitch of 4 and is costed against four adjacent plane rows.
  return SearchWithPrediction(origin, ReducedBlock{q, 4, 4, 4, 1}, stride, nx, ny, x, y, rule);
}

int32_t MotionSearchKernelsPlain::SearchWindowWide(const MotionSearchKernels*, const uint8_t*,
                                                   const uint8_t*, int32_t, int32_t, int32_t,
                                                   int32_t*, int32_t*, int32_t) {
  // No search is made here and x and y stay as they were. The value lies above any sum that 32
  // samples can reach, which is 8160.
  return 65535;
}

void MotionSearchKernelsPlain::Decimate8x8(const MotionSearchKernels*, uint8_t* destination,
                                           const uint8_t* source, int32_t sourceStride) {
  for (int i = 0; i < 8; ++i) {
    // Each output row consumes two source rows, so output row 3 starts at source row 6.
    const uint8_t* s = source + 2 * i * sourceStride;
    for (int j = 0; j < 8; ++j) {
      destination[8 * i + j] = static_cast<uint8_t>(
          Mean4(s[2 * j], s[2 * j + 1], s[sourceStride + 2 * j], s[sourceStride + 2 * j + 1]));
    }
  }
}

void MotionSearchKernelsPlain::Decimate2to1(const MotionSearchKernels*, uint8_t* destination,
                                            const uint8_t* source, int32_t width, int32_t height,
                                            int32_t sourceStride, int32_t sourceSkip) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      destination[x] =
          static_cast<uint8_t>(Mean4(source[2 * x], source[2 * x + 1], source[sourceStride + 2 * x],
                                     source[sourceStride + 2 * x + 1]));
    }
    destination += width;
    // Moves down two source rows only if sourceSkip is 2 * sourceStride - 2 * width: for width 352
    // and stride 720 that is 736, giving a step of 1440. The destination has no gaps between its
    // rows.
    source += 2 * width + sourceSkip;
  }
}

void MotionSearchKernelsPlain::DecimateStream(const MotionSearchKernels* self, uint8_t* destination,
                                              const uint8_t* source, int32_t width, int32_t height,
                                              int32_t sourceStride, int32_t sourceSkip) {
  // Uses the table's 2:1 reduction, so a level that replaces only that slot changes this one as
  // well.
  self->table->Decimate2to1(self, destination, source, width, height, sourceStride, sourceSkip);
}

// The rounded mean of a 2-wide, 4-tall group; every level gives these values.
void Decimate4to1Mean(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height,
                      int32_t sourceStride) {
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int sum = 0;
      for (int r = 0; r < 4; ++r)
        sum += source[r * sourceStride + 2 * x] + source[r * sourceStride + 2 * x + 1];
      // Rounded once over eight samples: a sum of 11 gives 1 and a sum of 12 gives 2. The largest
      // sum, 2040, gives 255, so the cast loses nothing.
      destination[x] = static_cast<uint8_t>((sum + 4) >> 3);
    }
    destination += width;
    // Here the step is made of whole strides, so padding at the end of a source row needs no
    // separate skip.
    source += 4 * sourceStride;
  }
}

void MotionSearchKernelsPlain::Decimate4to1(const MotionSearchKernels*, uint8_t* destination,
                                            const uint8_t* source, int32_t width, int32_t height,
                                            int32_t sourceStride) {
  Decimate4to1Mean(destination, source, width, height, sourceStride);
}

// The quarter-sample refinements form every average exactly; the integer SSE table holds
// these members too.
namespace {

// Rounds the same way as the pavgb instruction, so nested averages agree with the SSE2 refinements
// when the nesting order is the same.
int AvgRound(int a, int b) { return (a + b + 1) >> 1; }

// Adds |candidate k - cur| of one sample to the word of its quarter.
void AccumulateQuarter(uint16_t* costs, int r, int c, const int (&candidates)[4], int cur) {
  // The words go top left, top right, bottom left, bottom right, four candidates each: the sample
  // at row 9, column 3 adds to words 8 to 11. A quarter has 64 samples, so a word reaches at most
  // 16320 and cannot overflow.
  uint16_t* words = costs + 8 * (r >= 8) + 4 * (c >= 8);
  for (int k = 0; k < 4; ++k)
    words[k] = static_cast<uint16_t>(words[k] + std::abs(candidates[k] - cur));
}

}  // namespace

int32_t MotionSearchKernelsPlain::RefineQuarterHorizontal(const MotionSearchKernels* self,
                                                          const uint8_t* reference, uint16_t* costs,
                                                          int32_t* position, int32_t preferred,
                                                          int32_t bonus) {
  // The accumulation only adds, so whatever the caller left in the array has to be cleared first.
  for (int k = 0; k < 16; ++k) costs[k] = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* s = reference + r * self->stride;
    const uint8_t* cur = self->current + r * self->stride;
    for (int c = 0; c < 16; ++c) {
      // Columns -1 to 16 of each reference row are read, one beyond the block on either side.
      const int hl = AvgRound(s[c - 1], s[c]);
      const int hr = AvgRound(s[c], s[c + 1]);
      // The order is fixed by ChooseQuarterCandidate: p-2, p-1, p+1, p+2. With 10 to the left of a
      // 20, hl is 15 and the quarter position is 18. The whole-sample position itself is not among
      // the candidates.
      const int candidates[4] = {hl, AvgRound(hl, s[c]), AvgRound(hr, s[c]), hr};
      AccumulateQuarter(costs, r, c, candidates, cur[c]);
    }
  }
  // The choice takes costs as const, so the caller finds the partial sums there without the bonus.
  return ChooseQuarterCandidate(costs, position, preferred, bonus);
}

int32_t MotionSearchKernelsPlain::RefineQuarterVertical(const MotionSearchKernels* self,
                                                        const uint8_t* reference, int32_t phase,
                                                        uint16_t* costs, int32_t* position,
                                                        int32_t preferred, int32_t bonus) {
  // The horizontal interpolation at the quarter phase; only its low two bits count.
  auto interpolated = [&](int r, int c) {
    const uint8_t* s = reference + r * self->stride;
    // Masking makes any value usable: 4 acts as 0 and -1 as 3.
    switch (phase & 3) {
      case 1:
        // The half sample is averaged again with the nearer full sample: between 10 and 20, phase
        // 1 gives 13 and phase 3 gives 18.
        return AvgRound(AvgRound(s[c], s[c + 1]), s[c]);
      case 2:
        return AvgRound(s[c], s[c + 1]);
      case 3:
        return AvgRound(AvgRound(s[c], s[c + 1]), s[c + 1]);
      default:
        // The cast keeps the deduced return type int in every branch, as the lambda requires.
        return static_cast<int>(s[c]);
    }
  };
  for (int k = 0; k < 16; ++k) costs[k] = 0;
  for (int r = 0; r < 16; ++r) {
    const uint8_t* cur = self->current + r * self->stride;
    for (int c = 0; c < 16; ++c) {
      // Interpolation is horizontal first, then vertical. Each average rounds up, so changing the
      // order can change the result. Rows -1 to 16 of the reference are read.
      const int above = interpolated(r - 1, c), here = interpolated(r, c),
                below = interpolated(r + 1, c);
      const int hu = AvgRound(above, here), hd = AvgRound(here, below);
      const int candidates[4] = {hu, AvgRound(hu, here), AvgRound(hd, here), hd};
      AccumulateQuarter(costs, r, c, candidates, cur[c]);
    }
  }
  return ChooseQuarterCandidate(costs, position, preferred, bonus);
}
