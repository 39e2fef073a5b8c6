// The SSE3 MotionSearchKernels members: the SSE2 bodies with every candidate row loaded by
// lddqu, which does not slow down on loads that split a cache line.
#include <pmmintrin.h>

#include "encoder/kernels/motion_search_kernels.h"
#include "encoder/kernels/motion_search_kernels_levels.h"
#include "encoder/kernels/motion_search_kernels_members.h"
#include "encoder/kernels/motion_search_sad_simd.h"

namespace {

// Scores 16-byte-wide candidate blocks against the current block by sum of absolute differences.
// This type is the load policy handed to the shared row loops, which take stride, row count and
// current block from self. Candidate pointers may have any alignment, but current rows still go
// through an aligned load. The probes first gather two opposing sums, then pass both to
// ChooseProbeSide.
struct SplitTolerantLoad {
  static __m128i Row(const uint8_t* p) {
    return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
  }
};

}  // namespace

int32_t MotionSearchKernelsSse3::Sad16x16Any(const MotionSearchKernels* self,
                                             const uint8_t* candidate) {
  // Rows are summed in fours, so self->rows must be a multiple of 4; a value of 6 would also read
  // rows 6 and 7.
  return SadRows<SplitTolerantLoad>(self, candidate);
}

int32_t MotionSearchKernelsSse3::Sad16x16Prefetch(const MotionSearchKernels* self,
                                                  const uint8_t* candidate) {
  // With 16 rows this hints rows 16 to 19, just below the block, which the sum itself does not
  // read.
  for (int32_t r = 0; r < 4; ++r) {
    _mm_prefetch(reinterpret_cast<const char*>(candidate + (self->rows + r) * self->stride),
                 _MM_HINT_T1);
  }
  return SadRows<SplitTolerantLoad>(self, candidate);
}

int32_t MotionSearchKernelsSse3::SadHalfPel(const MotionSearchKernels* self,
                                            const uint8_t* candidate, int32_t h, int32_t v) {
  // Only zero or non-zero matters: h = -1 averages with the byte to the right just as h = 1 does,
  // so candidate must already point at the left or upper sample. With both set, rounding happens
  // twice: 1, 2 over 1, 1 gives 2, not 1.
  return SadHalfPelRows<SplitTolerantLoad>(self, candidate, h != 0, v != 0);
}

int32_t MotionSearchKernelsSse3::ProbeHalfPelHorizontal(const MotionSearchKernels* self,
                                                        const uint8_t* p, int32_t* direction,
                                                        int32_t preferredSide, int32_t bonus) {
  int32_t left, right;
  // Reads bytes -1 to 16 of each row, so both side neighbours must be readable.
  ProbeHorizontalSums<SplitTolerantLoad>(self, p, &left, &right);
  return ChooseProbeSide(left, right, direction, preferredSide, bonus);
}

int32_t MotionSearchKernelsSse3::ProbeHalfPelVertical(const MotionSearchKernels* self,
                                                      const uint8_t* p, int32_t h,
                                                      int32_t* direction, int32_t preferredSide,
                                                      int32_t bonus) {
  int32_t up, down;
  // Needs one readable row above p and one below the block, plus a 17th byte per row when h is
  // non-zero.
  ProbeVerticalSums<SplitTolerantLoad>(self, p, h != 0, &up, &down);
  return ChooseProbeSide(up, down, direction, preferredSide, bonus);
}

int32_t MotionSearchKernelsSse3::ProbeFullPelVertical(const MotionSearchKernels* self,
                                                      const uint8_t* p, int32_t* direction) {
  int32_t up, down;
  // These are whole-row shifts without averaging, covering reference rows -1 to self->rows.
  ProbeFullPelSums<SplitTolerantLoad>(self, p, &up, &down);
  return ChooseProbeSide(up, down, direction, 0, 0);
}
