// The members each level of MotionSearchKernels adds; a level's table is the table of the
// level below with these members put in their slots (motion_search_kernels.cpp).
#pragma once
#include <cstdint>

#include "encoder/kernels/motion_search_kernels.h"

// Declares, for each instruction-set level, the static functions that can fill the slots of the
// kernel table. One macro per slot shape fixes the signature, so a slot keeps the same type at
// every level that declares it. The functions are static and take the kernel object as self,
// through which they reach the current block, the stride and the active table. A level lists just
// the slots it replaces; a slot it leaves out keeps the function of the level below. The macros
// are undefined at the end, so a new level struct has to stand before that point.
#define VYX_MSK_SAD(name) \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* candidate)
// h and v act as flags: any non-zero value selects the half-sample step in that direction, and
// both together select the diagonal.
#define VYX_MSK_HALFPEL(name)                                                               \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* candidate, int32_t h, \
                      int32_t v)
#define VYX_MSK_BI(name)                                                       \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* forward, \
                      const uint8_t* backward, int32_t fh, int32_t fv, int32_t bh, int32_t bv)
// *direction receives -1 or 1 for the side taken. The returned cost is already lowered by bonus
// when the preferred side wins.
#define VYX_MSK_PROBE_H(name)                                                                \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* p, int32_t* direction, \
                      int32_t preferredSide, int32_t bonus)
#define VYX_MSK_PROBE_V(name)                                                       \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* p, int32_t h, \
                      int32_t* direction, int32_t preferredSide, int32_t bonus)
#define VYX_MSK_PROBE_F(name) \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* p, int32_t* direction)
// x and y are in-out at levels that cost a predicted candidate: they bring its offsets from origin
// in and take the winner's out. The plain versions of these slots only write them.
#define VYX_MSK_WINDOW(name)                                                                    \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* origin,                   \
                      const uint8_t* block, int32_t stride, int32_t nx, int32_t ny, int32_t* x, \
                      int32_t* y)
#define VYX_MSK_WINDOW_T(name)                                                                  \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* origin,                   \
                      const uint8_t* block, int32_t stride, int32_t nx, int32_t ny, int32_t* x, \
                      int32_t* y, int32_t threshold)
// The destination is a packed 8x8 block with rows 8 bytes apart, made from 16x16 source samples.
#define VYX_MSK_DECIMATE8(name)                                                                  \
  static void name(const MotionSearchKernels* self, uint8_t* destination, const uint8_t* source, \
                   int32_t sourceStride)
// costs must have room for 16 words, four candidates for each 8x8 quarter of the block.
#define VYX_MSK_REFINE_H(name)                                                                    \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* reference, uint16_t* costs, \
                      int32_t* position, int32_t preferred, int32_t bonus)
#define VYX_MSK_REFINE_V(name)                                                                  \
  static int32_t name(const MotionSearchKernels* self, const uint8_t* reference, int32_t phase, \
                      uint16_t* costs, int32_t* position, int32_t preferred, int32_t bonus)
// sourceSkip is added after 2 * width source bytes have been consumed, so it is a remainder and
// not a pitch.
#define VYX_MSK_DECIMATE2(name)                                                                  \
  static void name(const MotionSearchKernels* self, uint8_t* destination, const uint8_t* source, \
                   int32_t width, int32_t height, int32_t sourceStride, int32_t sourceSkip)
#define VYX_MSK_DECIMATE4(name)                                                                  \
  static void name(const MotionSearchKernels* self, uint8_t* destination, const uint8_t* source, \
                   int32_t width, int32_t height, int32_t sourceStride)

// The base level: it declares a function for each slot, so the levels above may leave slots out.
struct MotionSearchKernelsPlain {
  VYX_MSK_SAD(Sad16x16);
  VYX_MSK_SAD(Sad16x16Any);
  VYX_MSK_SAD(Sad16x16Prefetch);
  VYX_MSK_HALFPEL(SadHalfPel);
  VYX_MSK_BI(SadBidirectional);
  VYX_MSK_PROBE_H(ProbeHalfPelHorizontal);
  VYX_MSK_PROBE_V(ProbeHalfPelVertical);
  VYX_MSK_PROBE_F(ProbeFullPelVertical);
  VYX_MSK_WINDOW(SearchWindow);
  VYX_MSK_WINDOW_T(SearchWindowReduced4);
  VYX_MSK_WINDOW(SearchWindowReduced2);
  VYX_MSK_WINDOW_T(SearchWindowWide);
  VYX_MSK_DECIMATE8(Decimate8x8);
  VYX_MSK_REFINE_H(RefineQuarterHorizontal);
  VYX_MSK_REFINE_V(RefineQuarterVertical);
  VYX_MSK_DECIMATE2(Decimate2to1);
  VYX_MSK_DECIMATE4(Decimate4to1);
  VYX_MSK_DECIMATE2(DecimateStream);
};

// Has no vertical probes and no quarter-sample refinements, so those slots keep the plain
// functions, which call back through the table where they need a sum.
struct MotionSearchKernelsIsse {
  VYX_MSK_SAD(Sad16x16);
  VYX_MSK_SAD(Sad16x16Any);
  VYX_MSK_SAD(Sad16x16Prefetch);
  VYX_MSK_HALFPEL(SadHalfPel);
  VYX_MSK_BI(SadBidirectional);
  VYX_MSK_PROBE_H(ProbeHalfPelHorizontal);
  VYX_MSK_WINDOW(SearchWindow);
  VYX_MSK_WINDOW_T(SearchWindowReduced4);
  VYX_MSK_WINDOW(SearchWindowReduced2);
  VYX_MSK_WINDOW_T(SearchWindowWide);
  VYX_MSK_DECIMATE8(Decimate8x8);
  VYX_MSK_DECIMATE2(Decimate2to1);
  VYX_MSK_DECIMATE4(Decimate4to1);
  VYX_MSK_DECIMATE2(DecimateStream);
};

// Leaves out SearchWindowReduced2, Decimate2to1 and Decimate4to1, which therefore stay as the
// level below set them.
struct MotionSearchKernelsSse2 {
  VYX_MSK_SAD(Sad16x16);
  VYX_MSK_SAD(Sad16x16Any);
  VYX_MSK_SAD(Sad16x16Prefetch);
  VYX_MSK_HALFPEL(SadHalfPel);
  VYX_MSK_BI(SadBidirectional);
  VYX_MSK_PROBE_H(ProbeHalfPelHorizontal);
  VYX_MSK_PROBE_V(ProbeHalfPelVertical);
  VYX_MSK_PROBE_F(ProbeFullPelVertical);
  VYX_MSK_WINDOW(SearchWindow);
  VYX_MSK_WINDOW_T(SearchWindowReduced4);
  VYX_MSK_WINDOW_T(SearchWindowWide);
  VYX_MSK_DECIMATE8(Decimate8x8);
  VYX_MSK_REFINE_H(RefineQuarterHorizontal);
  VYX_MSK_REFINE_V(RefineQuarterVertical);
  VYX_MSK_DECIMATE2(DecimateStream);
};

// The SSE3 members are the SSE2 ones with the candidate rows loaded by the split-tolerant
// unaligned load.
struct MotionSearchKernelsSse3 {
  // The aligned Sad16x16 is not redeclared here: a different unaligned load changes nothing for
  // it.
  VYX_MSK_SAD(Sad16x16Any);
  VYX_MSK_SAD(Sad16x16Prefetch);
  VYX_MSK_HALFPEL(SadHalfPel);
  VYX_MSK_PROBE_H(ProbeHalfPelHorizontal);
  VYX_MSK_PROBE_V(ProbeHalfPelVertical);
  VYX_MSK_PROBE_F(ProbeFullPelVertical);
};

#undef VYX_MSK_SAD
#undef VYX_MSK_HALFPEL
#undef VYX_MSK_BI
#undef VYX_MSK_PROBE_H
#undef VYX_MSK_PROBE_V
#undef VYX_MSK_PROBE_F
#undef VYX_MSK_WINDOW
#undef VYX_MSK_WINDOW_T
#undef VYX_MSK_DECIMATE8
#undef VYX_MSK_REFINE_H
#undef VYX_MSK_REFINE_V
#undef VYX_MSK_DECIMATE2
#undef VYX_MSK_DECIMATE4
