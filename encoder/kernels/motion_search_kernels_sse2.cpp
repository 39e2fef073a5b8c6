// The SSE2 MotionSearchKernels members: exact sums with psadbw, rounding averages with pavgb,
// 16-byte loads of the candidate rows and aligned loads of the current block.
#include <emmintrin.h>

#include <cstring>

#include "encoder/kernels/motion_search_kernels.h"
#include "encoder/kernels/motion_search_kernels_levels.h"
#include "encoder/kernels/motion_search_kernels_members.h"
#include "encoder/kernels/motion_search_sad_simd.h"

namespace {

// Computes the same kinds of costs, searches and reductions sixteen bytes at a time. Row loaders
// are passed as template arguments, so a shared loop can be built with a different unaligned load.
// Sums stay in the two 64-bit halves that psadbw produces and are folded into one number at the
// end. Window searches pack the reduced block once into a cost object, cost the predicted
// candidate, and scan the window only if that cost is too high to stop. Their x and y must
// therefore hold a valid candidate on entry.
struct UnalignedLoad {
  static __m128i Row(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
};

// Reads exactly 8 bytes and clears the upper half, so nothing beyond the eight samples is touched.
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i Load4(const uint8_t* p) {
  int32_t word;
  // memcpy allows any alignment and avoids reading bytes through an int32_t pointer.
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}

// Phase order of the bidirectional routines: F 0, V 1, H 2, D 3 (index 2h + v).
enum Phase { kF = 0, kV = 1, kH = 2, kD = 3 };

template <int P>
inline __m128i PredictionRow(const uint8_t* p, int32_t s) {
  // P is a compile-time constant, so each instance keeps one of these paths and reads the extra
  // row or column only when its phase needs it.
  if (P == kF) return UnalignedLoad::Row(p);
  if (P == kH) return _mm_avg_epu8(UnalignedLoad::Row(p), UnalignedLoad::Row(p + 1));
  if (P == kV) return _mm_avg_epu8(UnalignedLoad::Row(p), UnalignedLoad::Row(p + s));
  const __m128i top = _mm_avg_epu8(UnalignedLoad::Row(p), UnalignedLoad::Row(p + 1));
  const __m128i bottom = _mm_avg_epu8(UnalignedLoad::Row(p + s), UnalignedLoad::Row(p + s + 1));
  // Two rounding levels can exceed the single four-sample mean: 0, 1 over 0, 0 gives 1 here, while
  // the plain bidirectional code gives 0.
  return _mm_avg_epu8(top, bottom);
}

// One routine per unordered pair of phases; first has the lower phase index.
template <int A, int B>
int32_t BidirectionalRoutine(const MotionSearchKernels* self, const uint8_t* first,
                             const uint8_t* second) {
  const int32_t s = self->stride;
  __m128i sums = _mm_setzero_si128();
  for (int32_t r = 0; r < self->rows; ++r) {
    // pavgb is symmetric in its operands, which is what lets the caller swap the two references to
    // reach the stored order.
    const __m128i average =
        _mm_avg_epu8(PredictionRow<A>(first + r * s, s), PredictionRow<B>(second + r * s, s));
    // The current row is loaded as aligned, so self->current and the stride must keep each row on
    // a 16-byte boundary.
    sums = _mm_add_epi64(sums, _mm_sad_epu8(average, LoadAligned(self->current + r * s)));
  }
  return SumHalves(sums);
}

using BidirectionalFn = int32_t (*)(const MotionSearchKernels*, const uint8_t*, const uint8_t*);

// Indexed by 4 * (lower phase) + (higher phase); only the ten ordered pairs are used.
constexpr BidirectionalFn kBidirectionalRoutines[16] = {
    BidirectionalRoutine<kF, kF>,
    BidirectionalRoutine<kF, kV>,
    BidirectionalRoutine<kF, kH>,
    BidirectionalRoutine<kF, kD>,
    nullptr,
    BidirectionalRoutine<kV, kV>,
    BidirectionalRoutine<kV, kH>,
    BidirectionalRoutine<kV, kD>,
    nullptr,
    nullptr,
    BidirectionalRoutine<kH, kH>,
    BidirectionalRoutine<kH, kD>,
    nullptr,
    nullptr,
    nullptr,
    BidirectionalRoutine<kD, kD>,
};

// Costs of the window searches, each a few psadbw of 8-sample rows.
struct EvenRowsCost {  // slot 8: block rows 0, 2, 4, 6 against plane rows y, y+2, y+4, y+6
  // Block rows 0 and 2 in top, rows 4 and 6 in bottom, loaded once and reused for every candidate.
  __m128i top, bottom;
  // Rows of the packed block are 8 bytes apart, so offsets 16, 32 and 48 are rows 2, 4 and 6.
  explicit EvenRowsCost(const uint8_t* block)
      : top(_mm_unpacklo_epi64(Load8(block), Load8(block + 16))),
        bottom(_mm_unpacklo_epi64(Load8(block + 32), Load8(block + 48))) {}
  int32_t operator()(const uint8_t* p, int32_t stride) const {
    // The plane rows have to be paired in the same order as the block rows in top, or the sums
    // would compare unrelated rows.
    const __m128i a = _mm_unpacklo_epi64(Load8(p), Load8(p + 2 * stride));
    const __m128i b = _mm_unpacklo_epi64(Load8(p + 4 * stride), Load8(p + 6 * stride));
    return SumHalves(_mm_add_epi64(_mm_sad_epu8(a, top), _mm_sad_epu8(b, bottom)));
  }
};

struct Block4x4Cost {  // slot 9: Q against 4 plane rows of 4 samples
  __m128i q;
  explicit Block4x4Cost(const uint8_t* packed)
      : q(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed))) {}
  int32_t operator()(const uint8_t* p, int32_t stride) const {
    // Interleaving 32-bit words puts row 0 in bytes 0-3 and row 1 in bytes 4-7. Joined with rows 2
    // and 3 this gives the layout of the packed Q, so one psadbw covers all 16 samples.
    const __m128i rows01 = _mm_unpacklo_epi32(Load4(p), Load4(p + stride));
    const __m128i rows23 = _mm_unpacklo_epi32(Load4(p + 2 * stride), Load4(p + 3 * stride));
    return SumHalves(_mm_sad_epu8(_mm_unpacklo_epi64(rows01, rows23), q));
  }
};

struct Block8x4Cost {  // slot 11: W against 4 plane rows of 8 samples
  __m128i top, bottom;
  // Takes 32 packed bytes, two rows of 8 in each register. The unaligned loads let the caller use
  // a plain byte array.
  explicit Block8x4Cost(const uint8_t* packed)
      : top(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed))),
        bottom(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + 16))) {}
  int32_t operator()(const uint8_t* p, int32_t stride) const {
    // Unlike the even-row cost, the four plane rows here are adjacent.
    const __m128i a = _mm_unpacklo_epi64(Load8(p), Load8(p + stride));
    const __m128i b = _mm_unpacklo_epi64(Load8(p + 2 * stride), Load8(p + 3 * stride));
    return SumHalves(_mm_add_epi64(_mm_sad_epu8(a, top), _mm_sad_epu8(b, bottom)));
  }
};

// Row by row, left to right, strict improvement over the biased predicted cost.
template <typename Cost>
int32_t RasterSearch(const Cost& cost, const uint8_t* origin, int32_t stride, int32_t nx,
                     int32_t ny, int32_t* x, int32_t* y, int32_t best) {
  // Starting from the incoming position means that x and y keep the predicted candidate when
  // nothing in the window is cheaper.
  int32_t bestX = *x, bestY = *y;
  for (int32_t cy = 0; cy < ny; ++cy) {
    const uint8_t* row = origin + cy * stride;
    // Only a hint for rows the next steps will need; a prefetch does not fault, so it may point
    // past the plane.
    _mm_prefetch(reinterpret_cast<const char*>(row + 8 * stride + 24), _MM_HINT_T0);
    for (int32_t cx = 0; cx < nx; ++cx) {
      const int32_t c = cost(row + cx, stride);
      // Ties keep the earlier candidate. Since best starts below the real predicted cost, a
      // candidate has to win by more than the bias.
      if (c < best) best = c, bestX = cx, bestY = cy;
    }
  }
  *x = bestX;
  *y = bestY;
  // If no candidate won, this is the lowered predicted cost and not the measured one.
  return best;
}

// Stores the 16 quarter sums of four candidates: sums[k] holds candidate k's top quarters
// (left in the low, right in the high half), sums[4 + k] its bottom quarters.
void StoreQuarterCosts(const __m128i (&sums)[8], uint16_t* costs) {
  for (int k = 0; k < 4; ++k) {
    // Each half covers 64 samples and so holds at most 16320, which fits the 16-bit word.
    costs[k] = static_cast<uint16_t>(_mm_cvtsi128_si32(sums[k]));
    // Shifting by 8 bytes brings the right-hand quarter down to where it can be read. The word
    // order matches the plain refinement, as ChooseQuarterCandidate serves both.
    costs[4 + k] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums[k], 8)));
    costs[8 + k] = static_cast<uint16_t>(_mm_cvtsi128_si32(sums[4 + k]));
    costs[12 + k] = static_cast<uint16_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums[4 + k], 8)));
  }
}

// The four quarter-sample candidates from the half-sample values on either side: the outer
// ones are the half samples, the inner ones average them with the nearer full sample.
inline void AddQuarterCandidates(__m128i (&sums)[8], int bottom, __m128i before, __m128i here,
                                 __m128i after, __m128i cur) {
  const __m128i hl = _mm_avg_epu8(before, here), hr = _mm_avg_epu8(here, after);
  // This order, p-2, p-1, p+1, p+2, is the one the final choice relies on.
  const __m128i candidates[4] = {hl, _mm_avg_epu8(hl, here), _mm_avg_epu8(hr, here), hr};
  for (int k = 0; k < 4; ++k) {
    // bottom selects the second group of four sums. psadbw keeps columns 0-7 and 8-15 apart, so
    // left and right quarters need no extra work.
    sums[4 * bottom + k] = _mm_add_epi64(sums[4 * bottom + k], _mm_sad_epu8(candidates[k], cur));
  }
}

// G(row) of the vertical refinement: the row interpolated at the horizontal quarter phase.
inline __m128i QuarterPhaseRow(const uint8_t* p, int32_t phase) {
  const __m128i a = UnalignedLoad::Row(p);
  // Phase 0 returns before the load at p + 1, so column 16 is read only when interpolation needs
  // it.
  if ((phase & 3) == 0) return a;
  const __m128i b = UnalignedLoad::Row(p + 1);
  const __m128i half = _mm_avg_epu8(a, b);
  if ((phase & 3) == 1) return _mm_avg_epu8(half, a);
  if ((phase & 3) == 2) return half;
  // Phase 3 leans towards the right-hand sample: with 10 and 20 the half is 15 and the result 18.
  return _mm_avg_epu8(half, b);
}

}  // namespace

int32_t MotionSearchKernelsSse2::Sad16x16(const MotionSearchKernels* self,
                                          const uint8_t* candidate) {
  // 256 bytes ahead is where sixteen rows of 16 bytes end, so this hints at the data following the
  // candidate.
  _mm_prefetch(reinterpret_cast<const char*>(candidate + 256), _MM_HINT_T0);
  __m128i sums = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    // Both blocks are walked with a fixed pitch of 16 bytes over 16 rows; self->stride and
    // self->rows play no part. The candidate must be 16-byte aligned as well, which the Any
    // variant does not ask for.
    sums = _mm_add_epi64(
        sums, _mm_sad_epu8(LoadAligned(candidate + 16 * r), LoadAligned(self->current + 16 * r)));
  }
  return SumHalves(sums);
}

int32_t MotionSearchKernelsSse2::Sad16x16Any(const MotionSearchKernels* self,
                                             const uint8_t* candidate) {
  return SadRows<UnalignedLoad>(self, candidate);
}

int32_t MotionSearchKernelsSse2::Sad16x16Prefetch(const MotionSearchKernels* self,
                                                  const uint8_t* candidate) {
  for (int32_t r = 0; r < 4; ++r) {
    // Hints at the four rows just below the candidate block, which a later candidate further down
    // would read. The result does not depend on it.
    _mm_prefetch(reinterpret_cast<const char*>(candidate + (self->rows + r) * self->stride),
                 _MM_HINT_T1);
  }
  return SadRows<UnalignedLoad>(self, candidate);
}

int32_t MotionSearchKernelsSse2::SadHalfPel(const MotionSearchKernels* self,
                                            const uint8_t* candidate, int32_t h, int32_t v) {
  // Turned into booleans, so any non-zero step selects the half-sample phase.
  return SadHalfPelRows<UnalignedLoad>(self, candidate, h != 0, v != 0);
}

int32_t MotionSearchKernelsSse2::SadBidirectional(const MotionSearchKernels* self,
                                                  const uint8_t* forward, const uint8_t* backward,
                                                  int32_t fh, int32_t fv, int32_t bh, int32_t bv) {
  const int forwardPhase = 2 * (fh != 0) + (fv != 0);
  const int backwardPhase = 2 * (bh != 0) + (bv != 0);
  // Only pairs with the lower phase first have a routine. Forward horizontal (2) with backward
  // vertical (1) is swapped and uses entry 4 * 1 + 2 = 6; indexing without the swap would hit the
  // null entry 9.
  if (backwardPhase < forwardPhase) {
    return kBidirectionalRoutines[4 * backwardPhase + forwardPhase](self, backward, forward);
  }
  return kBidirectionalRoutines[4 * forwardPhase + backwardPhase](self, forward, backward);
}

int32_t MotionSearchKernelsSse2::ProbeHalfPelHorizontal(const MotionSearchKernels* self,
                                                        const uint8_t* p, int32_t* direction,
                                                        int32_t preferredSide, int32_t bonus) {
  int32_t left, right;
  // The sums are formed together by the shared template, not through two table calls as in the
  // plain probe; the decision rule stays the same.
  ProbeHorizontalSums<UnalignedLoad>(self, p, &left, &right);
  return ChooseProbeSide(left, right, direction, preferredSide, bonus);
}

int32_t MotionSearchKernelsSse2::ProbeHalfPelVertical(const MotionSearchKernels* self,
                                                      const uint8_t* p, int32_t h,
                                                      int32_t* direction, int32_t preferredSide,
                                                      int32_t bonus) {
  int32_t up, down;
  // Any non-zero h asks for the horizontal half phase in both vertical candidates.
  ProbeVerticalSums<UnalignedLoad>(self, p, h != 0, &up, &down);
  return ChooseProbeSide(up, down, direction, preferredSide, bonus);
}

int32_t MotionSearchKernelsSse2::ProbeFullPelVertical(const MotionSearchKernels* self,
                                                      const uint8_t* p, int32_t* direction) {
  int32_t up, down;
  ProbeFullPelSums<UnalignedLoad>(self, p, &up, &down);
  return ChooseProbeSide(up, down, direction, 0, 0);
}

// A predicted cost of at most 16 ends the search with the result 0.
int32_t MotionSearchKernelsSse2::SearchWindow(const MotionSearchKernels*, const uint8_t* origin,
                                              const uint8_t* block, int32_t stride, int32_t nx,
                                              int32_t ny, int32_t* x, int32_t* y) {
  const EvenRowsCost cost(block);
  const int32_t predicted = cost(origin + *y * stride + *x, stride);
  // x and y stay on the predicted candidate. The caller gets 0 and not the small cost that was
  // measured.
  if (predicted <= 16) return 0;
  // A predicted cost of 100 leaves 96 to beat, so a window candidate needs 95 or less. At least 17
  // gets this far, so the start never falls below 13.
  return RasterSearch(cost, origin, stride, nx, ny, x, y, predicted - 4);
}

// Rows are visited in pairs: within a pair the lower row's candidate wins a tie against what
// the pair took before, the pair's pick replaces the best only when strictly cheaper. When the
// row count is odd the last pair is the last row alone, so that no row below the window (which
// the caller need not have made readable) is costed.
int32_t MotionSearchKernelsSse2::SearchWindowReduced4(const MotionSearchKernels*,
                                                      const uint8_t* origin, const uint8_t* block,
                                                      int32_t stride, int32_t nx, int32_t ny,
                                                      int32_t* x, int32_t* y, int32_t threshold) {
  uint8_t q[16];
  ReduceTo4x4(block, q);
  const Block4x4Cost cost(q);
  const int32_t predicted = cost(origin + *y * stride + *x, stride);
  // Returns the measured cost without the bias. The unsigned comparison makes a negative threshold
  // act as a very large one.
  if (static_cast<uint32_t>(predicted) <= static_cast<uint32_t>(threshold)) return predicted;
  // With a predicted cost of 100 and a threshold of 40, the search starts from 80.
  int32_t best = predicted - (threshold >> 1), bestX = *x, bestY = *y;
  for (int32_t cy = 0; cy < ny; cy += 2) {
    const uint8_t* row = origin + cy * stride;
    _mm_prefetch(reinterpret_cast<const char*>(row + 6 * stride + 64), _MM_HINT_T0);
    const bool lowerRowInWindow = cy + 1 < ny;
    // running starts at best, so a pair can only take candidates that match or beat it; -1 marks
    // that nothing was taken.
    int32_t running = best, takenX = -1, takenY = -1;
    for (int32_t cx = 0; cx < nx; ++cx) {
      const int32_t upper = cost(row + cx, stride);
      if (upper < running) running = upper, takenX = cx, takenY = cy;
      if (lowerRowInWindow) {
        const int32_t lower = cost(row + stride + cx, stride);
        // With 50 at the upper row's column 0 and 50 again at the lower row's column 3, the lower
        // one is kept. A later upper candidate of 50 does not take it back, since that test is
        // strict.
        if (lower <= running) running = lower, takenX = cx, takenY = cy + 1;
      }
    }
    // The strict test is still needed: a lower candidate equal to best sets takenX, but must not
    // displace the earlier winner.
    if (takenX >= 0 && running < best) best = running, bestX = takenX, bestY = takenY;
  }
  *x = bestX;
  *y = bestY;
  return best;
}

int32_t MotionSearchKernelsSse2::SearchWindowWide(const MotionSearchKernels*, const uint8_t* origin,
                                                  const uint8_t* block, int32_t stride, int32_t nx,
                                                  int32_t ny, int32_t* x, int32_t* y,
                                                  int32_t threshold) {
  // Four rows of 8 averaged samples, the layout Block8x4Cost loads as two registers.
  uint8_t w[32];
  AverageRowPairs8(block, w);
  const Block8x4Cost cost(w);
  const int32_t predicted = cost(origin + *y * stride + *x, stride);
  if (static_cast<uint32_t>(predicted) <= static_cast<uint32_t>(threshold)) return predicted;
  // Half the threshold is the advantage given to the prediction. If no candidate overcomes it, the
  // lowered cost is returned with x and y unchanged.
  return RasterSearch(cost, origin, stride, nx, ny, x, y, predicted - (threshold >> 1));
}

void MotionSearchKernelsSse2::Decimate8x8(const MotionSearchKernels*, uint8_t* destination,
                                          const uint8_t* source, int32_t sourceStride) {
  // The work is in a free function that needs no kernel object.
  Decimate16x16To8x8Sse2(destination, source, sourceStride);
}

int32_t MotionSearchKernelsSse2::RefineQuarterHorizontal(const MotionSearchKernels* self,
                                                         const uint8_t* reference, uint16_t* costs,
                                                         int32_t* position, int32_t preferred,
                                                         int32_t bonus) {
  const int32_t s = self->stride;
  __m128i sums[8];
  for (__m128i& sum : sums) sum = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    // Row r of the upper half and row r + 8 go into separate sums, so the quarters come apart
    // without a branch on the row.
    for (int bottom = 0; bottom < 2; ++bottom) {
      const uint8_t* row = reference + (r + 8 * bottom) * s;
      // The three overlapping loads cover columns -1 to 16, so one sample on each side of the
      // block must be readable.
      AddQuarterCandidates(sums, bottom, UnalignedLoad::Row(row - 1), UnalignedLoad::Row(row),
                           UnalignedLoad::Row(row + 1),
                           LoadAligned(self->current + (r + 8 * bottom) * s));
    }
  }
  StoreQuarterCosts(sums, costs);
  return ChooseQuarterCandidate(costs, position, preferred, bonus);
}

int32_t MotionSearchKernelsSse2::RefineQuarterVertical(const MotionSearchKernels* self,
                                                       const uint8_t* reference, int32_t phase,
                                                       uint16_t* costs, int32_t* position,
                                                       int32_t preferred, int32_t bonus) {
  const int32_t s = self->stride;
  __m128i sums[8];
  for (__m128i& sum : sums) sum = _mm_setzero_si128();
  for (int bottom = 0; bottom < 2; ++bottom) {
    const uint8_t* row = reference + 8 * bottom * s;
    // The row above is interpolated at the same phase before the loop; for the upper half this is
    // reference row -1.
    __m128i above = QuarterPhaseRow(row - s, phase);
    __m128i here = QuarterPhaseRow(row, phase);
    for (int r = 0; r < 8; ++r) {
      // Only the new lower row is interpolated in each step. Each half thus interpolates 10 rows,
      // where computing three per step would take 24.
      const __m128i below = QuarterPhaseRow(row + (r + 1) * s, phase);
      AddQuarterCandidates(sums, bottom, above, here, below,
                           LoadAligned(self->current + (r + 8 * bottom) * s));
      // The order matters: here must move to above before below overwrites it.
      above = here;
      here = below;
    }
  }
  StoreQuarterCosts(sums, costs);
  return ChooseQuarterCandidate(costs, position, preferred, bonus);
}

// 16 outputs per step from 32 bytes of two rows: vertical pairs averaged first, then the even
// and odd bytes of that average; stored past the caches.
void MotionSearchKernelsSse2::DecimateStream(const MotionSearchKernels*, uint8_t* destination,
                                             const uint8_t* source, int32_t width, int32_t height,
                                             int32_t sourceStride, int32_t sourceSkip) {
  // Masks the even bytes of each 16-bit word; the odd ones are reached by shifting.
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  for (int32_t y = 0; y < height; ++y) {
    // Each step stores 16 outputs, so width has to be a multiple of 16. That also keeps every
    // destination row on the 16-byte boundary the streaming store requires.
    for (int32_t x = 0; x < width; x += 16) {
      const uint8_t* a = source + 2 * x;
      const __m128i v0 = _mm_avg_epu8(LoadAligned(a), LoadAligned(a + sourceStride));
      const __m128i v1 = _mm_avg_epu8(LoadAligned(a + 16), LoadAligned(a + sourceStride + 16));
      // Neighbouring bytes are averaged as 16-bit words: 10 and 13 give (23 + 1) >> 1 = 12.
      // Rounding happens twice, so results can be one above the plain four-sample mean.
      const __m128i h0 = _mm_avg_epu16(_mm_and_si128(v0, lowBytes), _mm_srli_epi16(v0, 8));
      const __m128i h1 = _mm_avg_epu16(_mm_and_si128(v1, lowBytes), _mm_srli_epi16(v1, 8));
      // The words are at most 255, so packing with saturation changes no value. h0 supplies the
      // left eight outputs and h1 the right eight.
      _mm_stream_si128(reinterpret_cast<__m128i*>(destination + x), _mm_packus_epi16(h0, h1));
    }
    destination += width;
    // Same stepping rule as the plain 2:1 reduction: the skip completes the move to the next pair
    // of source rows.
    source += 2 * width + sourceSkip;
  }
  // Streaming stores are weakly ordered; the fence makes them visible before any store that
  // follows, such as a flag telling another thread the picture is ready.
  _mm_sfence();
}

// Four source rows, two output rows, per step.
void Decimate16x16To8x8Sse2(uint8_t* destination, const uint8_t* source, int32_t sourceStride) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  for (int i = 0; i < 8; i += 2) {
    // i counts output rows, so i = 2 starts at source row 4.
    const uint8_t* s = source + 2 * i * sourceStride;
    _mm_prefetch(reinterpret_cast<const char*>(s + 4 * sourceStride + 64), _MM_HINT_T0);
    // Vertical first, as in the streaming version: columns 0 over 0 and 1 over 0 give 0 and 1,
    // then 1, where the plain mean of the four is 0.
    const __m128i v0 = _mm_avg_epu8(LoadAligned(s), LoadAligned(s + sourceStride));
    const __m128i v1 =
        _mm_avg_epu8(LoadAligned(s + 2 * sourceStride), LoadAligned(s + 3 * sourceStride));
    const __m128i h0 = _mm_avg_epu16(_mm_and_si128(v0, lowBytes), _mm_srli_epi16(v0, 8));
    const __m128i h1 = _mm_avg_epu16(_mm_and_si128(v1, lowBytes), _mm_srli_epi16(v1, 8));
    // One store writes output rows i and i + 1, h0 being the first. It is an aligned store, so the
    // destination must lie on a 16-byte boundary; offsets 0, 16, 32 and 48 then stay on it.
    _mm_store_si128(reinterpret_cast<__m128i*>(destination + 8 * i), _mm_packus_epi16(h0, h1));
  }
}
