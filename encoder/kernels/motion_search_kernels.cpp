// The MotionSearchKernels factory and the scalar pieces that several levels share.
#include "encoder/kernels/motion_search_kernels.h"

#include <cstdlib>
#include <new>

#include "encoder/kernels/motion_search_kernels_levels.h"
#include "encoder/kernels/motion_search_kernels_members.h"
#include "module/portable/cpu_features.h"

namespace {

// Builds the four operation tables at compile time as a chain in which the integer SSE, SSE2 and
// SSE3 tables each copy the one below and overwrite the slots they implement, so no slot is left
// null. CreateMotionSearchKernels maps the processor's feature flags to a level and points the new
// object at that level's static table. The rest are scalar helpers: the window search costs
// candidates with ReducedBlockCost, while the quarter-sample chooser works on sums computed
// beforehand.
constexpr MotionSearchKernelsTable PlainTable() {
  using L = MotionSearchKernelsPlain;
  // The initialisers are positional and must follow the struct's slot order; neighbours with one
  // signature, such as Sad16x16 and Sad16x16Any, could be swapped without a compile error.
  return MotionSearchKernelsTable{
      L::Sad16x16,
      L::Sad16x16Any,
      L::Sad16x16Prefetch,
      L::SadHalfPel,
      L::SadBidirectional,
      L::ProbeHalfPelHorizontal,
      L::ProbeHalfPelVertical,
      L::ProbeFullPelVertical,
      L::SearchWindow,
      L::SearchWindowReduced4,
      L::SearchWindowReduced2,
      L::SearchWindowWide,
      L::Decimate8x8,
      L::RefineQuarterHorizontal,
      L::RefineQuarterVertical,
      L::Decimate2to1,
      L::Decimate4to1,
      L::DecimateStream,
  };
}

// Probes 6 and 7 and the refinements stay the plain members, which cost through the table.
constexpr MotionSearchKernelsTable IsseTable() {
  using L = MotionSearchKernelsIsse;
  MotionSearchKernelsTable t = PlainTable();
  t.Sad16x16 = L::Sad16x16;
  t.Sad16x16Any = L::Sad16x16Any;
  t.Sad16x16Prefetch = L::Sad16x16Prefetch;
  t.SadHalfPel = L::SadHalfPel;
  t.SadBidirectional = L::SadBidirectional;
  t.ProbeHalfPelHorizontal = L::ProbeHalfPelHorizontal;
  t.SearchWindow = L::SearchWindow;
  t.SearchWindowReduced4 = L::SearchWindowReduced4;
  t.SearchWindowReduced2 = L::SearchWindowReduced2;
  t.SearchWindowWide = L::SearchWindowWide;
  t.Decimate8x8 = L::Decimate8x8;
  t.Decimate2to1 = L::Decimate2to1;
  t.Decimate4to1 = L::Decimate4to1;
  t.DecimateStream = L::DecimateStream;
  return t;
}

// SearchWindowReduced2, Decimate2to1 and Decimate4to1 stay the integer SSE members.
constexpr MotionSearchKernelsTable Sse2Table() {
  using L = MotionSearchKernelsSse2;
  MotionSearchKernelsTable t = IsseTable();
  t.Sad16x16 = L::Sad16x16;
  t.Sad16x16Any = L::Sad16x16Any;
  t.Sad16x16Prefetch = L::Sad16x16Prefetch;
  t.SadHalfPel = L::SadHalfPel;
  t.SadBidirectional = L::SadBidirectional;
  t.ProbeHalfPelHorizontal = L::ProbeHalfPelHorizontal;
  t.ProbeHalfPelVertical = L::ProbeHalfPelVertical;
  t.ProbeFullPelVertical = L::ProbeFullPelVertical;
  t.SearchWindow = L::SearchWindow;
  t.SearchWindowReduced4 = L::SearchWindowReduced4;
  t.SearchWindowWide = L::SearchWindowWide;
  t.Decimate8x8 = L::Decimate8x8;
  t.RefineQuarterHorizontal = L::RefineQuarterHorizontal;
  t.RefineQuarterVertical = L::RefineQuarterVertical;
  t.DecimateStream = L::DecimateStream;
  return t;
}

constexpr MotionSearchKernelsTable Sse3Table() {
  using L = MotionSearchKernelsSse3;
  MotionSearchKernelsTable t = Sse2Table();
  t.Sad16x16Any = L::Sad16x16Any;
  t.Sad16x16Prefetch = L::Sad16x16Prefetch;
  t.SadHalfPel = L::SadHalfPel;
  t.ProbeHalfPelHorizontal = L::ProbeHalfPelHorizontal;
  t.ProbeHalfPelVertical = L::ProbeHalfPelVertical;
  t.ProbeFullPelVertical = L::ProbeFullPelVertical;
  return t;
}

}  // namespace

// The extern declarations in the header give these tables external linkage; constexpr alone would
// make them local to this translation unit.
constexpr MotionSearchKernelsTable kMotionSearchKernelsPlain = PlainTable();
constexpr MotionSearchKernelsTable kMotionSearchKernelsIsse = IsseTable();
constexpr MotionSearchKernelsTable kMotionSearchKernelsSse2 = Sse2Table();
constexpr MotionSearchKernelsTable kMotionSearchKernelsSse3 = Sse3Table();

const MotionSearchKernelsTable& MotionSearchKernelsTableFor(KernelLevel level) {
  switch (level) {
    case KernelLevel::Sse3:
      return kMotionSearchKernelsSse3;
    case KernelLevel::Sse2:
      return kMotionSearchKernelsSse2;
    case KernelLevel::IntegerSse:
      return kMotionSearchKernelsIsse;
    // ThreeDNow and Sse have no table in this family and also get the plain one.
    default:
      return kMotionSearchKernelsPlain;
  }
}

bool CreateMotionSearchKernels(MotionSearchKernels** out) {
  MotionSearchKernels* object = new (std::nothrow) MotionSearchKernels;
  *out = object;
  if (object == nullptr) return false;
  object->table = &MotionSearchKernelsTableFor(MotionSearchKernelsLevel(GetCpuFeatureFlags()));
  return true;
}

int32_t ReducedBlockCost(const uint8_t* candidate, const ReducedBlock& block, int32_t stride) {
  int32_t sum = 0;
  for (int32_t k = 0; k < block.rows; ++k) {
    const uint8_t* p = candidate + k * block.rowStep * stride;
    const uint8_t* b = block.samples + k * block.blockPitch;
    for (int32_t i = 0; i < block.width; ++i) sum += std::abs(p[i] - b[i]);
  }
  return sum;
}

int32_t SearchWithPrediction(const uint8_t* origin, const ReducedBlock& block, int32_t stride,
                             int32_t nx, int32_t ny, int32_t* x, int32_t* y,
                             const PredictedSearchRule& rule) {
  const int32_t predicted = ReducedBlockCost(origin + *y * stride + *x, block, stride);
  // On this early exit *x and *y keep the prediction. The comparison is unsigned, so a negative
  // threshold converted to the rule's type becomes huge and the prediction is accepted at once.
  if (static_cast<uint32_t>(predicted) <= rule.exitThreshold) {
    return rule.zeroOnExit ? 0 : predicted;
  }
  // The prediction enters with its cost lowered by the bias, and a candidate must be strictly
  // below that. With a cost of 40 and a bias of 4, a candidate at 36 loses and one at 35 wins. If
  // none wins, the lowered cost is also what is returned.
  int32_t best = predicted - rule.bias, bestX = *x, bestY = *y;
  for (int32_t cy = 0; cy < ny; ++cy) {
    for (int32_t cx = 0; cx < nx;) {
      const int32_t cost = ReducedBlockCost(origin + cy * stride + cx, block, stride);
      const bool improved = cost < best;
      if (improved) best = cost, bestX = cx, bestY = cy;
      // With skipColumns, a candidate that does not improve also skips its right neighbour, so the
      // columns visited depend on the costs found so far.
      cx += (rule.skipColumns && !improved) ? 2 : 1;
    }
  }
  *x = bestX;
  *y = bestY;
  return best;
}

int32_t ChooseQuarterCandidate(const uint16_t* costs, int32_t* position, int32_t preferred,
                               int32_t bonus) {
  static const int32_t kOffsets[4] = {-2, -1, 1, 2};
  const int32_t p = *position;
  int32_t total[4];
  for (int k = 0; k < 4; ++k) {
    // Adds candidate k's four quadrant sums in 32 bits, since four 16-bit words can exceed 65535.
    // Sums of 100, 120, 90 and 110 give 420, or 404 if this is the preferred position and the
    // bonus is 16.
    total[k] = costs[k] + costs[4 + k] + costs[8 + k] + costs[12 + k];
    if (p + kOffsets[k] == preferred) total[k] -= bonus;
  }
  // The starting position itself is not costed: it stays only if no total is below 65536. Equal
  // totals go to the lowest offset.
  int32_t best = 65536, bestPosition = p;
  if (total[0] < 65536) best = total[0], bestPosition = p - 2;
  for (int k = 1; k < 4; ++k) {
    if (total[k] < best) best = total[k], bestPosition = p + kOffsets[k];
  }
  *position = bestPosition;
  return best;
}
