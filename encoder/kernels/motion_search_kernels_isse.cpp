// The integer SSE MotionSearchKernels members: exact sums with psadbw and rounding byte
// averages with pavgb on the 64-bit multimedia registers (averages of averages for the
// diagonal), searches that start from the predicted candidate. Every member that uses the
// multimedia registers clears their state (EMMS) before it returns, so that floating-point code
// of its caller is never affected.
#include "encoder/kernels/mmx_extensions.h"

#include <cstdlib>
#include <cstring>

#include "encoder/kernels/motion_search_kernels.h"
#include "encoder/kernels/motion_search_kernels_levels.h"
#include "encoder/kernels/motion_search_kernels_members.h"

namespace {

// Costs 16-sample-wide blocks in two 8-byte halves per row, adding the psadbw results into one
// 32-bit lane that Finish reads out. The half-sample and bidirectional costs choose a template
// instance from the phases once, before the row loop, and build each prediction with Predict8.
// These members read the current block, stride and row count from the object, so the estimator
// must set them first. The window searches instead take everything as arguments and hand a
// shortened block to the shared scalar search. The 2:1 decimations average row pairs first and
// then neighbouring columns.
void PrefetchRows(const uint8_t* p, int32_t stride, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r)
    MmxPrefetch(p + r * stride);
}

inline __m64 Load8(const uint8_t* p) { return MmxLoad8(p); }

// The rounding half-sample prediction of 8 samples at p. The phase is a template argument so
// that every loop below is straight-line code: where predictions of different phases meet at a
// branch, the compiler carries the 8-byte value through general registers and the stack.
template <bool kH, bool kV>
inline __m64 Predict8(const uint8_t* p, int32_t stride) {
  // Averaging averages rounds up twice, so the result can exceed the exact four-sample mean: for
  // 0, 0, 0, 1 it gives avg(0, 1) = 1, where (1 + 2) >> 2 is 0. A horizontal phase reads a ninth
  // byte of the row, and a vertical phase reads the row below.
  if (kH && kV) {
    return MmxAverageBytes(MmxAverageBytes(Load8(p), Load8(p + 1)),
                           MmxAverageBytes(Load8(p + stride), Load8(p + stride + 1)));
  }
  if (kH) return MmxAverageBytes(Load8(p), Load8(p + 1));
  if (kV) return MmxAverageBytes(Load8(p), Load8(p + stride));
  return Load8(p);
}

// Ends a member that used the multimedia registers: the 32-bit sum, then EMMS.
inline int32_t Finish(__m64 sums) {
  // The sum has to leave the register before EMMS, because a later multimedia instruction would
  // mark the floating-point registers as in use again.
  const int32_t result = _mm_cvtsi64_si32(sums);
  _mm_empty();
  return result;
}

// One call adds at most 8·255 = 2040 to the low lane. Because psadbw clears the other lanes, a
// 32-bit addition carries correctly past 65535.
inline __m64 AddSad(__m64 sums, __m64 a, __m64 b) { return _mm_add_pi32(sums, MmxSadBytes(a, b)); }

int32_t ExactSad(const MotionSearchKernels* self, const uint8_t* candidate) {
  __m64 sums = _mm_setzero_si64();
  // The row count comes from the object, so blocks of other heights work too; with zero rows the
  // cost is 0.
  for (int32_t r = 0; r < self->rows; ++r) {
    const uint8_t* p = candidate + r * self->stride;
    const uint8_t* cur = self->current + r * self->stride;
    sums = AddSad(sums, Load8(p), Load8(cur));
    sums = AddSad(sums, Load8(p + 8), Load8(cur + 8));
  }
  return Finish(sums);
}

}  // namespace

// avg(avg(a, c), avg(b, d)) with c, d one source stride below a, b, 8 outputs per step. The
// first step of a row computes 8 outputs and keeps width mod 8 of them (the following steps
// overwrite the rest), so the width must be at least 8.
void MotionSearchKernelsIsse::Decimate2to1(const MotionSearchKernels*, uint8_t* destination,
                                           const uint8_t* source, int32_t width, int32_t height,
                                           int32_t sourceStride, int32_t sourceSkip) {
  // The mask keeps the even bytes as 16-bit values and the shift by 8 yields the odd ones, so a
  // word average joins horizontal neighbours. With columns 10 over 13 and 20 over 20, the vertical
  // averages are 12 and 20 and the output is 16. Values stay within 255, so the saturating pack
  // never clips.
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  auto eight = [&](const uint8_t* a, uint8_t* out) {
    const __m64 v0 = MmxAverageBytes(Load8(a), Load8(a + sourceStride));
    const __m64 v1 = MmxAverageBytes(Load8(a + 8), Load8(a + sourceStride + 8));
    const __m64 h0 = MmxAverageWords(_mm_and_si64(v0, lowBytes), _mm_srli_pi16(v0, 8));
    const __m64 h1 = MmxAverageWords(_mm_and_si64(v1, lowBytes), _mm_srli_pi16(v1, 8));
    const __m64 packed = _mm_packs_pu16(h0, h1);
    MmxStore8(out, packed);
  };
  // Each output row consumes a pair of source rows. The source then advances by 2·width +
  // sourceSkip, so for adjacent pairs sourceSkip must equal 2·sourceStride - 2·width.
  for (int32_t y = 0; y < height; ++y) {
    MmxPrefetchNonTemporal(source + 2 * sourceStride);
    eight(source, destination);
    // For a width of 20 the first step writes outputs 0 to 7, and this loop starts at 4 and writes
    // 4 to 11 and 12 to 19, ending exactly at the row's end. For a multiple of 8 it starts at 0
    // and simply repeats the first step.
    for (int32_t x = width & 7; x < width; x += 8) eight(source + 2 * x, destination + x);
    destination += width;
    source += 2 * width + sourceSkip;
  }
  _mm_empty();
}

// Packed blocks at a fixed stride of 16: the checkerboard estimate, doubled.
int32_t MotionSearchKernelsIsse::Sad16x16(const MotionSearchKernels* self,
                                          const uint8_t* candidate) {
  MmxPrefetch(candidate + 256);
  __m64 sums = _mm_setzero_si64();
  // Offset 16·r is the left half of row r, and 24 more bytes reach the right half of row r + 1.
  // For r = 2 these are bytes 32 to 39 and 56 to 63. The object's stride and rows are not used, so
  // both blocks must be packed 16x16.
  for (int r = 0; r < 16; r += 2) {
    sums = AddSad(sums, Load8(candidate + 16 * r), Load8(self->current + 16 * r));
    sums = AddSad(sums, Load8(candidate + 16 * r + 24), Load8(self->current + 16 * r + 24));
  }
  // Only 128 of the 256 samples were compared; doubling brings the estimate to the scale of a full
  // sum. A difference confined to the skipped halves costs nothing.
  return 2 * Finish(sums);
}

int32_t MotionSearchKernelsIsse::Sad16x16Any(const MotionSearchKernels* self,
                                             const uint8_t* candidate) {
  return ExactSad(self, candidate);
}

int32_t MotionSearchKernelsIsse::Sad16x16Prefetch(const MotionSearchKernels* self,
                                                  const uint8_t* candidate) {
  // Hints the four rows directly below the candidate, rows 16 to 19 for a 16-row block; the
  // returned cost is the same as that of Sad16x16Any.
  PrefetchRows(candidate + self->rows * self->stride, self->stride, 4);
  return ExactSad(self, candidate);
}

namespace {

// Beyond the 16 columns and self->rows rows of the block, a horizontal phase reads column 16 and a
// vertical phase reads one more row, so the candidate needs that margin in the plane.
template <bool kH, bool kV>
int32_t HalfPelSad(const MotionSearchKernels* self, const uint8_t* candidate) {
  const int32_t s = self->stride;
  __m64 sums = _mm_setzero_si64();
  for (int32_t r = 0; r < self->rows; ++r) {
    const uint8_t* p = candidate + r * s;
    const uint8_t* cur = self->current + r * s;
    sums = AddSad(sums, Predict8<kH, kV>(p, s), Load8(cur));
    sums = AddSad(sums, Predict8<kH, kV>(p + 8, s), Load8(cur + 8));
  }
  return Finish(sums);
}

template <bool kFh, bool kFv, bool kBh, bool kBv>
int32_t BidirectionalSad(const MotionSearchKernels* self, const uint8_t* forward,
                         const uint8_t* backward) {
  const int32_t s = self->stride;
  __m64 sums = _mm_setzero_si64();
  for (int32_t r = 0; r < self->rows; ++r) {
    const uint8_t* f = forward + r * s;
    const uint8_t* b = backward + r * s;
    const uint8_t* cur = self->current + r * s;
    for (int half = 0; half < 16; half += 8) {
      // This rounds up once more on top of any rounding inside the two predictions: 10 forward and
      // 13 backward give 12.
      const __m64 prediction =
          MmxAverageBytes(Predict8<kFh, kFv>(f + half, s), Predict8<kBh, kBv>(b + half, s));
      sums = AddSad(sums, prediction, Load8(cur + half));
    }
  }
  return Finish(sums);
}

using BidirectionalSadFunction = int32_t (*)(const MotionSearchKernels*, const uint8_t*,
                                             const uint8_t*);

template <int kIndex>
constexpr BidirectionalSadFunction BidirectionalSadOf() {
  // These bit weights must match the index computed in SadBidirectional. Index 9, for example,
  // selects a horizontal phase forward and a vertical phase backward.
  return &BidirectionalSad<(kIndex & 8) != 0, (kIndex & 4) != 0, (kIndex & 2) != 0,
                           (kIndex & 1) != 0>;
}

// Index 8·fh + 4·fv + 2·bh + bv.
constexpr BidirectionalSadFunction kBidirectionalSads[16] = {
    BidirectionalSadOf<0>(),  BidirectionalSadOf<1>(),  BidirectionalSadOf<2>(),
    BidirectionalSadOf<3>(),  BidirectionalSadOf<4>(),  BidirectionalSadOf<5>(),
    BidirectionalSadOf<6>(),  BidirectionalSadOf<7>(),  BidirectionalSadOf<8>(),
    BidirectionalSadOf<9>(),  BidirectionalSadOf<10>(), BidirectionalSadOf<11>(),
    BidirectionalSadOf<12>(), BidirectionalSadOf<13>(), BidirectionalSadOf<14>(),
    BidirectionalSadOf<15>()};

}  // namespace

int32_t MotionSearchKernelsIsse::SadHalfPel(const MotionSearchKernels* self,
                                            const uint8_t* candidate, int32_t h, int32_t v) {
  // Going through the table rather than calling ExactSad lets the table's own full-sample routine
  // serve the zero phase, so self->table must be set.
  if (h == 0 && v == 0) return self->table->Sad16x16Any(self, candidate);
  if (h == 0) return HalfPelSad<false, true>(self, candidate);
  if (v == 0) return HalfPelSad<true, false>(self, candidate);
  return HalfPelSad<true, true>(self, candidate);
}

int32_t MotionSearchKernelsIsse::SadBidirectional(const MotionSearchKernels* self,
                                                  const uint8_t* forward, const uint8_t* backward,
                                                  int32_t fh, int32_t fv, int32_t bh, int32_t bv) {
  // Comparing with zero reduces any phase value to 0 or 1, which keeps the index within 0 to 15.
  const int index = 8 * (fh != 0) + 4 * (fv != 0) + 2 * (bh != 0) + (bv != 0);
  return kBidirectionalSads[index](self, forward, backward);
}

// Both horizontal half-sample positions in one pass.
int32_t MotionSearchKernelsIsse::ProbeHalfPelHorizontal(const MotionSearchKernels* self,
                                                        const uint8_t* p, int32_t* direction,
                                                        int32_t preferredSide, int32_t bonus) {
  __m64 leftSums = _mm_setzero_si64(), rightSums = _mm_setzero_si64();
  for (int32_t r = 0; r < self->rows; ++r) {
    const uint8_t* s = p + r * self->stride;
    const uint8_t* cur = self->current + r * self->stride;
    // The samples at p are loaded once and averaged with both neighbours, so a row is read from
    // column -1 to column 16.
    for (int half = 0; half < 16; half += 8) {
      const __m64 here = Load8(s + half), current = Load8(cur + half);
      leftSums = AddSad(leftSums, MmxAverageBytes(Load8(s + half - 1), here), current);
      rightSums = AddSad(rightSums, MmxAverageBytes(Load8(s + half + 1), here), current);
    }
  }
  // The left sum is read before Finish, which ends the multimedia state for both sums.
  const int32_t left = _mm_cvtsi64_si32(leftSums);
  const int32_t right = Finish(rightSums);
  return ChooseProbeSide(left, right, direction, preferredSide, bonus);
}

int32_t MotionSearchKernelsIsse::SearchWindow(const MotionSearchKernels*, const uint8_t* origin,
                                              const uint8_t* block, int32_t stride, int32_t nx,
                                              int32_t ny, int32_t* x, int32_t* y) {
  // Costs four rows of eight samples, every second row of the block against every second plane
  // row. A prediction costing 16 or less ends the search; otherwise it competes with its cost
  // lowered by 4.
  return SearchWithPrediction(origin, ReducedBlock{block, 16, 8, 4, 2}, stride, nx, ny, x, y,
                              PredictedSearchRule{16, 4, false, false});
}

int32_t MotionSearchKernelsIsse::SearchWindowReduced2(const MotionSearchKernels*,
                                                      const uint8_t* origin, const uint8_t* block,
                                                      int32_t stride, int32_t nx, int32_t ny,
                                                      int32_t* x, int32_t* y) {
  // The plane rows are four strides apart here while the block rows are still two apart, so block
  // rows 0, 2, 4 and 6 meet plane rows 0, 4, 8 and 12 of the candidate.
  return SearchWithPrediction(origin, ReducedBlock{block, 16, 8, 4, 4}, stride, nx, ny, x, y,
                              PredictedSearchRule{16, 4, false, true});
}

int32_t MotionSearchKernelsIsse::SearchWindowReduced4(const MotionSearchKernels*,
                                                      const uint8_t* origin, const uint8_t* block,
                                                      int32_t stride, int32_t nx, int32_t ny,
                                                      int32_t* x, int32_t* y, int32_t threshold) {
  uint8_t q[16];
  ReduceTo4x4(block, q);
  // The threshold serves twice, as the exit limit and, halved, as the prediction's bias. With 32,
  // a prediction costing 40 competes as 24, so another candidate needs 23 or less.
  const PredictedSearchRule rule{static_cast<uint32_t>(threshold), threshold >> 1, false, false};
  return SearchWithPrediction(origin, ReducedBlock{q, 4, 4, 4, 1}, stride, nx, ny, x, y, rule);
}

int32_t MotionSearchKernelsIsse::SearchWindowWide(const MotionSearchKernels*, const uint8_t* origin,
                                                  const uint8_t* block, int32_t stride, int32_t nx,
                                                  int32_t ny, int32_t* x, int32_t* y,
                                                  int32_t threshold) {
  // Holds four rows of eight samples: the block at full width and half height, compared with
  // consecutive plane rows. The search only borrows this buffer and finishes before it goes out of
  // scope.
  uint8_t w[32];
  AverageRowPairs8(block, w);
  const PredictedSearchRule rule{static_cast<uint32_t>(threshold), threshold >> 1, false, false};
  return SearchWithPrediction(origin, ReducedBlock{w, 8, 8, 4, 1}, stride, nx, ny, x, y, rule);
}

void MotionSearchKernelsIsse::Decimate8x8(const MotionSearchKernels*, uint8_t* destination,
                                          const uint8_t* source, int32_t sourceStride) {
  Decimate16x16To8x8Isse(destination, source, sourceStride);
}

void MotionSearchKernelsIsse::Decimate4to1(const MotionSearchKernels*, uint8_t* destination,
                                           const uint8_t* source, int32_t width, int32_t height,
                                           int32_t sourceStride) {
  Decimate4to1Mean(destination, source, width, height, sourceStride);
}

void MotionSearchKernelsIsse::DecimateStream(const MotionSearchKernels* self, uint8_t* destination,
                                             const uint8_t* source, int32_t width, int32_t height,
                                             int32_t sourceStride, int32_t sourceSkip) {
  // Calls this level's routine directly, not through the table, so the minimum width of 8 applies
  // here as well.
  Decimate2to1(self, destination, source, width, height, sourceStride, sourceSkip);
}

void Decimate16x16To8x8Isse(uint8_t* destination, const uint8_t* source, int32_t sourceStride) {
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  for (int i = 0; i < 8; ++i) {
    const uint8_t* s = source + 2 * i * sourceStride;
    MmxPrefetch(s + 40);
    // Vertical pairs first, then the even and odd bytes of the two 8-byte averages.
    const __m64 v0 = MmxAverageBytes(Load8(s), Load8(s + sourceStride));
    const __m64 v1 = MmxAverageBytes(Load8(s + 8), Load8(s + sourceStride + 8));
    // The vertical-first order affects the result: for 1, 0 over 1, 2 the vertical averages are 1
    // and 1, giving 1, while horizontal pairs first would give 1 and 2, and then 2.
    const __m64 h0 = MmxAverageWords(_mm_and_si64(v0, lowBytes), _mm_srli_pi16(v0, 8));
    const __m64 h1 = MmxAverageWords(_mm_and_si64(v1, lowBytes), _mm_srli_pi16(v1, 8));
    const __m64 out = _mm_packs_pu16(h0, h1);
    MmxStore8(destination + 8 * i, out);
  }
  _mm_empty();
}
