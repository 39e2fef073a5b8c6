// MotionSearchKernels: the costs, window searches, decimations and quarter-sample refinements of
// the encoder's motion estimators, one table of operations per instruction-set level.
#pragma once
#include <cstdint>

#include "module/portable/kernel_level.h"

struct MotionSearchKernels;

// The operations in slot order. Every operation takes the object as its first argument; the
// costs are signed because the probes and refinements subtract a bonus.
struct MotionSearchKernelsTable {
  // 0: two packed 16x16 blocks (the candidate and the object's current block).
  int32_t (*Sad16x16)(const MotionSearchKernels* self, const uint8_t* candidate);
  // 1, 2: a full-sample candidate anywhere in a reference plane, at the object's stride.
  int32_t (*Sad16x16Any)(const MotionSearchKernels* self, const uint8_t* candidate);
  int32_t (*Sad16x16Prefetch)(const MotionSearchKernels* self, const uint8_t* candidate);
  // 3: the half-sample prediction of phase (h, v); only zero and non-zero count.
  int32_t (*SadHalfPel)(const MotionSearchKernels* self, const uint8_t* candidate, int32_t h,
                        int32_t v);
  // 4: the average of a forward prediction of phase (fh, fv) and a backward one of (bh, bv).
  int32_t (*SadBidirectional)(const MotionSearchKernels* self, const uint8_t* forward,
                              const uint8_t* backward, int32_t fh, int32_t fv, int32_t bh,
                              int32_t bv);
  // 5-7: the cheaper of the two neighbours of p along one axis; *direction is -1 or +1.
  int32_t (*ProbeHalfPelHorizontal)(const MotionSearchKernels* self, const uint8_t* p,
                                    int32_t* direction, int32_t preferredSide, int32_t bonus);
  int32_t (*ProbeHalfPelVertical)(const MotionSearchKernels* self, const uint8_t* p, int32_t h,
                                  int32_t* direction, int32_t preferredSide, int32_t bonus);
  int32_t (*ProbeFullPelVertical)(const MotionSearchKernels* self, const uint8_t* p,
                                  int32_t* direction);
  // 8-11: window searches of a packed 8x8 reduced block on a reduced plane; *x, *y carry the
  // predicted candidate in and the best candidate out.
  int32_t (*SearchWindow)(const MotionSearchKernels* self, const uint8_t* origin,
                          const uint8_t* block, int32_t stride, int32_t nx, int32_t ny, int32_t* x,
                          int32_t* y);
  int32_t (*SearchWindowReduced4)(const MotionSearchKernels* self, const uint8_t* origin,
                                  const uint8_t* block, int32_t stride, int32_t nx, int32_t ny,
                                  int32_t* x, int32_t* y, int32_t threshold);
  int32_t (*SearchWindowReduced2)(const MotionSearchKernels* self, const uint8_t* origin,
                                  const uint8_t* block, int32_t stride, int32_t nx, int32_t ny,
                                  int32_t* x, int32_t* y);
  int32_t (*SearchWindowWide)(const MotionSearchKernels* self, const uint8_t* origin,
                              const uint8_t* block, int32_t stride, int32_t nx, int32_t ny,
                              int32_t* x, int32_t* y, int32_t threshold);
  // 12: a 16x16 block to a packed 8x8 block (64 bytes).
  void (*Decimate8x8)(const MotionSearchKernels* self, uint8_t* destination, const uint8_t* source,
                      int32_t sourceStride);
  // 13, 14: the four quarter-sample neighbours of *position along one axis; costs receives the
  // 16 per-quarter sums (word 8*(row >= 8) + 4*(column >= 8) + candidate).
  int32_t (*RefineQuarterHorizontal)(const MotionSearchKernels* self, const uint8_t* reference,
                                     uint16_t* costs, int32_t* position, int32_t preferred,
                                     int32_t bonus);
  int32_t (*RefineQuarterVertical)(const MotionSearchKernels* self, const uint8_t* reference,
                                   int32_t phase, uint16_t* costs, int32_t* position,
                                   int32_t preferred, int32_t bonus);
  // 15-17: plane reductions; width and height count output samples, the output is packed.
  void (*Decimate2to1)(const MotionSearchKernels* self, uint8_t* destination, const uint8_t* source,
                       int32_t width, int32_t height, int32_t sourceStride, int32_t sourceSkip);
  void (*Decimate4to1)(const MotionSearchKernels* self, uint8_t* destination, const uint8_t* source,
                       int32_t width, int32_t height, int32_t sourceStride);
  void (*DecimateStream)(const MotionSearchKernels* self, uint8_t* destination,
                         const uint8_t* source, int32_t width, int32_t height, int32_t sourceStride,
                         int32_t sourceSkip);
};

// The object: its level's table and the three words that the estimator sets before it costs a
// block (the operations only read them).
struct MotionSearchKernels {
  const MotionSearchKernelsTable* table;
  const uint8_t* current;  // first sample of the current block
  int32_t stride;          // bytes from one row to the next, current block and candidates alike
  int32_t rows;            // row count of the current block
};

// The tables of the levels (each built from the level below plus its own members).
extern const MotionSearchKernelsTable kMotionSearchKernelsPlain;
extern const MotionSearchKernelsTable kMotionSearchKernelsIsse;
extern const MotionSearchKernelsTable kMotionSearchKernelsSse2;
extern const MotionSearchKernelsTable kMotionSearchKernelsSse3;

// The level this family takes for a feature word: SSE3, SSE2, integer SSE, else plain.
constexpr KernelLevel MotionSearchKernelsLevel(uint32_t featureWord) {
  return SelectVideoKernelLevel(featureWord, VideoKernelLevels{true, true, true});
}
const MotionSearchKernelsTable& MotionSearchKernelsTableFor(KernelLevel level);

// Allocates an object with the table of the best level of GetCpuFeatureFlags(); the three
// words stay unset. False and null when the allocation fails. The owner deletes the object.
bool CreateMotionSearchKernels(MotionSearchKernels** out);

// The 16x16-to-8x8 decimation routines of slot 12, which use nothing of the object and are
// also the noise-reduction engine's decimation: avg(avg(a, c), avg(b, d)), vertical pairs first.
// The SSE2 routine needs the source rows and the destination 16-byte aligned.
void Decimate16x16To8x8Isse(uint8_t* destination, const uint8_t* source, int32_t sourceStride);
void Decimate16x16To8x8Sse2(uint8_t* destination, const uint8_t* source, int32_t sourceStride);
