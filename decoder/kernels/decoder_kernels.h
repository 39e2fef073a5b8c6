// DecoderKernels: the pixel and coefficient operations of the Video Decoder's picture decoders
// (MPEG-1/2, MPEG-4 part 2, H.264) and of its picture output, one constant table of 65
// operations per instruction-set level, a few fields that some operations read, and the
// motion-compensation drivers that clamp vectors and call the installed sub-tables.
//
// Levels: plain (portable code and plain MMX), integer SSE, SSE2, SSE3, chosen once from the
// feature word: 0x80 SSE3, else 0x10 SSE2, else 0x04 integer SSE, else plain. A level repeats the
// member of the level below wherever it has no faster one. All levels give the same bytes except:
//  - slot 0, full transform: the Chen-Wang integer IDCT at the plain level, the AP-922 IDCT at
//    integer SSE and above (both within IEEE 1180-1990);
//  - slots 24 and 26: the lower limit of the comb rule (comb_rule.h);
//  - slots 23 to 26 at SSE2 and SSE3: filler written after each output row.
//
// Layouts: MPEG coefficient blocks are 64 signed 16-bit values in raster order (8 per row), a
// pair is two blocks one after the other (left and right 8x8 of a 16x8 luma area, or Cb then
// Cr). Pictures are a luma plane and an interleaved Cb/Cr plane (Cb first) of half height with
// one stride. Blocks, buffers, planes and rows start on 16-byte boundaries and strides are
// multiples of 16.
//
// Some slots hold the video encoder's own members (block_kernels.h), which take the encoder's
// object first and read nothing of it; the decoder passes a null object to them (CallShared).
#pragma once
#include <cstdint>

#include "encoder/kernels/block_kernels.h"
#include "encoder/kernels/kernel_object.h"

struct DecoderKernels;

// One-reference half-sample member: 16 bytes per row (16 luma samples, or 8 Cb/Cr pairs) for
// rows rows (even) from src (the full-sample position) to dst. The same type as the encoder's
// row members, which several entries are.
using DecoderHalfPelRow = HalfPelRowFunction;
// Two-reference member: both predictions at their phases, always rounding up, averaged
// (a + b + 1) >> 1; both sources share the stride.
using DecoderHalfPelBi = void (*)(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst,
                                  int32_t srcStride, int32_t dstStride, int32_t rows);
// 8x8 luma members: 8 samples per row, 8 rows.
using DecoderHalfPelRow8x8 = void (*)(const uint8_t* src, uint8_t* dst, int32_t srcStride,
                                      int32_t dstStride);
using DecoderHalfPelBi8x8 = void (*)(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst,
                                     int32_t srcStride, int32_t dstStride);

// Phase of a half-sample vector: 2 x (horizontal half flag) + (vertical half flag):
// 0 F full sample, 1 V vertical half, 2 H horizontal half, 3 X both.
constexpr int32_t HalfPelPhase(int32_t mvx, int32_t mvy) { return 2 * (mvx & 1) + (mvy & 1); }

// Two rows of four entries (entry = phase): row 0 rounds halves up, row 1 down.
struct DecoderHalfPelRowTable {
  DecoderHalfPelRow entry[2][4];
};
struct DecoderHalfPelRow8x8Table {
  DecoderHalfPelRow8x8 entry[2][4];
};
// Entry 4 x phase(A) + phase(B).
struct DecoderHalfPelBiTable {
  DecoderHalfPelBi entry[16];
};
struct DecoderHalfPelBi8x8Table {
  DecoderHalfPelBi8x8 entry[16];
};

// H.264 intra sub-table entries (installed by slot 31): destination in the picture, residual
// (rows of 8 16-bit values), line step, prediction byte (entry = byte & 15; bits 4-7 the
// availability of left, upper, upper-left and upper-right samples).
using Intra4x4Function = void (*)(uint8_t* dst, const int16_t* residual, int32_t stride,
                                  uint32_t prediction);
struct Intra4x4PredTable {
  Intra4x4Function entry[16];
};
using Intra8x8Function = Intra4x4Function;
struct Intra8x8PredTable {
  Intra8x8Function entry[16];
};

// H.264 weighting parameters of one list and reference. For the standard's explicit weighting
// round is 2^(logWD - 1) when logWD >= 1, else 0, and shift is logWD.
struct LumaWeight {
  int8_t weight;
  int8_t offset;
  uint8_t round;
  uint8_t shift;
};
struct ChromaWeight {
  int8_t weightCb;
  int8_t weightCr;
  int8_t offsetCb;
  int8_t offsetCr;
  uint8_t round;
  uint8_t shift;
};
// Implicit bi-prediction weights (ISO/IEC 14496-10 8.4.2.3): w0 = 64 - w1, each -64..128, so
// they need signed 16 bits. A null pointer means the weights of the two parameter blocks.
struct ImplicitWeights {
  int16_t w0;
  int16_t w1;
};
// Weights of one H.264 block (8.4.2.3) on compact predictions: even bytes (luma, Cb) take
// entry 0, odd bytes (Cr) entry 1. One list: weight0, offset and logWD of 8-270. Two lists:
// weight0 and weight1 of 8-271, offset the rounded mean of the two lists' offsets.
struct H264BlockWeights {
  int16_t weight0[2];
  int16_t weight1[2];
  int16_t offset[2];
  int16_t logWD;
};

// The operations in slot order (65 slots). Every operation takes the object first.
struct DecoderKernelsTable {
  // 0: inverse DCT in place; mask: the OR of the raster positions of the stored coefficients
  // (0 DC only; no bits 0-2: first column only; no bits 3-5: first row only).
  void (*InverseDct8x8)(DecoderKernels* self, int16_t* block, uint32_t mask);
  // 1: ends a run of operations (MMX state; at integer SSE and above also the store fence).
  void (*FinishSimd)(DecoderKernels* self);
  // 2: 64 coefficients set to 0.
  void (*ClearBlock)(DecoderKernels* self, int16_t* block);
  // 3: installs the half-sample sub-tables for a rounding type (0 or 1).
  void (*InstallHalfPelTables)(DecoderKernels* self, int32_t rounding);
  // 4-8: block output. Intra: each value saturated to -128..127 plus 128. Inter: prediction
  // plus residual clipped to 0..255. Chroma pairs interleave Cb and Cr byte by byte.
  void (*PutBlock16x8)(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                       int32_t dstStride);
  void (*PutIntraBlockPair)(DecoderKernels* self, const int16_t* blocks, uint8_t* dst,
                            int32_t dstStride);
  void (*AddBlockPair)(DecoderKernels* self, const uint8_t* pred, const int16_t* blocks,
                       uint8_t* dst, int32_t predStride, int32_t dstStride);
  void (*PutIntraChromaPair)(DecoderKernels* self, const int16_t* blocks, uint8_t* dst,
                             int32_t dstStride);
  void (*AddChromaPair)(DecoderKernels* self, const uint8_t* pred, const int16_t* blocks,
                        uint8_t* dst, int32_t predStride, int32_t dstStride);
  // 9: MPEG-4 first inverse quantisation: each of the 64 values c becomes c x f / 16 rounded
  // toward zero, limited to -2048..2047 (f = 2 x weight x quantiser per position).
  void (*DequantMpeg)(DecoderKernels* self, int16_t* block, const int16_t* factors);
  // 10: MPEG-4 second inverse quantisation of values 1-63, saturated to -2048..2047.
  void (*DequantH263)(DecoderKernels* self, int16_t* block, int32_t quantiser);
  // 11-14: MPEG-4 AC prediction. A store entry holds 8 values, entries 1-7 the block's first
  // row (or column) values 1-7 times its quantiser; 32-bit, since intra weights below 8 allow
  // values up to 2047 x 31. 13/14 add the neighbour's values rescaled by (p // quantiser) with
  // saturation to -2048..2047, then store the block's own.
  void (*ScaleAcPredRow)(DecoderKernels* self, const int16_t* block, int32_t* store,
                         int32_t quantiser);
  void (*ScaleAcPredColumn)(DecoderKernels* self, const int16_t* block, int32_t* store,
                            int32_t quantiser);
  void (*AddAcPredRow)(DecoderKernels* self, int16_t* block, int32_t* store, int32_t quantiser);
  void (*AddAcPredColumn)(DecoderKernels* self, int16_t* block, int32_t* store,
                          int32_t quantiser);
  // 15-18: borders of reference pictures. 15/16 set the 16 bytes before and after each row
  // (luma: first/last sample; chroma: first/last Cb/Cr pair). 17 is the encoder's
  // ReplicateRows (dst, src, width, rows, gap). 18 copies 32 bytes into rows rows, stride apart.
  void (*ExtendRowEdges)(DecoderKernels* self, uint8_t* row, int32_t width, int32_t stride,
                         int32_t rows);
  void (*ExtendChromaRowEdges)(DecoderKernels* self, uint8_t* row, int32_t width,
                               int32_t stride, int32_t rows);
  void (*ReplicateRows)(BlockKernels* shared, uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t rows, int32_t gap);
  void (*ReplicateRow32)(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t rows,
                         int32_t stride);
  // 19-22: conversion of the current picture for a caller.
  void (*CombFilterPlane)(DecoderKernels* self, uint8_t* plane, int32_t width, int32_t stride,
                          int32_t rows);
  void (*CopyPackedRows)(DecoderKernels* self, int32_t width, int32_t rows, int32_t stride,
                         const uint8_t* src, uint8_t* dst);
  void (*PackYuy2Planar)(DecoderKernels* self, int32_t width, int32_t height, int32_t srcStride,
                         int32_t dstStride, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                         uint8_t* dst);
  void (*PackYuy2)(DecoderKernels* self, int32_t width, int32_t height, int32_t srcStride,
                   int32_t dstStride, const uint8_t* y, const uint8_t* uv, uint8_t* dst);
  // 23-26: row output of a finished band (NV12 copy, YUY2), optionally comb-filtered; widths
  // rounded up to 16 at every level.
  void (*CopyPlane)(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t width,
                    int32_t dstStride, int32_t srcStride, int32_t rows);
  void (*CopyPlaneCombFiltered)(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                                int32_t width, int32_t dstStride, int32_t srcStride,
                                int32_t rows);
  void (*PackYuy2Rows)(DecoderKernels* self, uint8_t* dst, const uint8_t* y, const uint8_t* uv,
                       int32_t width, int32_t dstStride, int32_t srcStride, int32_t rows);
  void (*PackYuy2RowsCombFiltered)(DecoderKernels* self, uint8_t* dst, const uint8_t* y,
                                   const uint8_t* uv, int32_t width, int32_t dstStride,
                                   int32_t srcStride);
  // 27-30: fills and copies. 30 counts bytes (a positive multiple of 8), not words.
  void (*FillRect32)(DecoderKernels* self, uint8_t* dst, int32_t width, int32_t rows,
                     int32_t stride, uint32_t value);
  void (*CopyBytes16)(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t count);
  void (*SplitChromaPlanes)(DecoderKernels* self, uint8_t* u, uint8_t* v, const uint8_t* uv,
                            int32_t width, int32_t dstStride, int32_t srcStride, int32_t rows);
  void (*FillWords32)(DecoderKernels* self, void* dst, int32_t byteCount, uint32_t value);
  // 31: installs the H.264 intra 4x4 and 8x8 sub-tables.
  void (*InstallIntraPredTables)(DecoderKernels* self);
  // 32-39, 44: H.264 transforms and residual adds (column-major coefficients, pairs of 4x4
  // blocks interleaved; dequantRow, dequantQp and dcScale set by the caller).
  void (*InverseTransform4x4Pair)(DecoderKernels* self, int16_t* pair, int32_t start,
                                  int32_t coded);
  void (*InverseTransform8x8)(DecoderKernels* self, int16_t* block, int32_t ignored);
  void (*InverseTransformAdd4x4Pair)(DecoderKernels* self, const int16_t* pair, uint8_t* dst,
                                     const uint8_t* pred, int32_t stride, int32_t start);
  void (*ChromaDcTransform)(DecoderKernels* self, const int16_t* dc, int16_t* area);
  void (*PredictIntraChroma)(DecoderKernels* self, const uint8_t* dst, uint8_t* pred,
                             int32_t stride, uint32_t mode);
  void (*LumaDcTransform)(DecoderKernels* self, const int16_t* dc, int16_t* area);
  void (*PredictIntra16x16)(DecoderKernels* self, const uint8_t* dst, uint8_t* pred,
                            int32_t stride, uint32_t mode);
  void (*AddLumaResidual8x8)(DecoderKernels* self, int16_t* quadrant, uint8_t* dst,
                             const uint8_t* pred, int32_t stride, uint32_t counts,
                             int32_t start);
  // 40-43, 45: H.264 quarter-sample luma (phase (mvy & 3) x 4 + (mvx & 3)) and eighth-sample
  // chroma (fraction dx | dy << 16) interpolation.
  void (*McLumaQpel8x8)(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                        int32_t srcStride, int32_t dstStride, int32_t phase);
  void (*McChroma8x8)(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                      int32_t srcStride, int32_t dstStride, uint32_t fraction);
  void (*McChroma4x4)(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                      int32_t srcStride, int32_t dstStride, uint32_t fraction);
  void (*McChroma2x2)(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                      int32_t srcStride, uint32_t fraction);
  void (*AddChromaResidual)(DecoderKernels* self, uint8_t* dst, const int16_t* residual,
                            const uint8_t* pred, int32_t stride);
  void (*McLumaQpel4x4)(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                        int32_t srcStride, int32_t phase);
  // 46-48: H.264 residual add and puts of compact predictions.
  void (*AddResidual8x8)(DecoderKernels* self, uint8_t* dst, const int16_t* residual,
                         const uint8_t* pred, int32_t stride);
  void (*PutBlock8x8)(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t stride);
  void (*PutQuads16x8)(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t stride);
  // 49-53: averages (a + b + 1) >> 1; 49 and 52 are the encoder's members.
  void (*AverageInPlace64)(BlockKernels* shared, uint8_t* dst, const uint8_t* src);
  void (*AverageToPicture8x8)(DecoderKernels* self, uint8_t* dst, const uint8_t* srcA,
                              const uint8_t* srcB, int32_t stride);
  void (*AverageInPlace128)(DecoderKernels* self, uint8_t* dst, const uint8_t* src);
  void (*AverageInPlace32)(BlockKernels* shared, uint8_t* dst, const uint8_t* src);
  void (*AverageToPicture8x4)(DecoderKernels* self, uint8_t* dst, const uint8_t* srcA,
                              const uint8_t* srcB, int32_t stride);
  // 54-58: H.264 weighted prediction.
  void (*WeightPredLuma8x8)(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                            int32_t stride, const LumaWeight* weight);
  void (*WeightPredChroma4x4)(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                              int32_t stride, const ChromaWeight* weight);
  void (*WeightPredChroma8x8)(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                              int32_t stride, const ChromaWeight* weight);
  void (*WeightBiPredLuma8x8)(DecoderKernels* self, const uint8_t* src0, const uint8_t* src1,
                              uint8_t* dst, int32_t stride, const LumaWeight* weight0,
                              const LumaWeight* weight1, const ImplicitWeights* implicit);
  void (*WeightBiPredChroma4x4)(DecoderKernels* self, const uint8_t* src0, const uint8_t* src1,
                                uint8_t* dst, int32_t stride, const ChromaWeight* weight0,
                                const ChromaWeight* weight1, const ImplicitWeights* implicit);
  // 59-60: 16-bit blocks widened into 16-bit areas, times 64.
  void (*WidenLuma16x16)(DecoderKernels* self, int16_t* dst, const int16_t* src,
                         int32_t dstStride);
  void (*WidenChroma8x8)(DecoderKernels* self, int16_t* dst, const int16_t* src,
                         int32_t dstStride);
  // 61-64: H.264 edge filters (boundary-strength word, 8-byte parameter entry), the encoder's
  // members at the plain level. A bS byte above 4 counts as 4.
  int32_t (*FilterLumaHorizontalEdge)(BlockKernels* shared, uint8_t* p0, uint8_t* q0,
                                      int32_t stride, uint32_t bS, const uint8_t* entry);
  void (*FilterChromaHorizontalEdge)(BlockKernels* shared, uint8_t* p0, uint8_t* q0,
                                     int32_t stride, uint32_t bS, const uint8_t* entry);
  void (*FilterLumaVerticalEdge)(BlockKernels* shared, uint8_t* p0, uint8_t* q0, int32_t stride,
                                 uint32_t bS, const uint8_t* entry, int32_t rows);
  void (*FilterChromaVerticalEdge)(BlockKernels* shared, uint8_t* p0, uint8_t* q0,
                                   int32_t stride, uint32_t bS, const uint8_t* entry,
                                   int32_t rows);
  // 65-68: H.264 whole partitions: 16-wide quarter-sample luma of 8 or 16 rows, and the
  // averaging and weighting of compact predictions (srcStride apart) into the picture, width
  // 4, 8 or 16 bytes.
  void (*McLumaQpel16Wide)(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                           int32_t srcStride, int32_t dstStride, int32_t phase, int32_t rows);
  void (*AverageToPictureH264)(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                               const uint8_t* srcA, const uint8_t* srcB, int32_t srcStride,
                               int32_t width, int32_t rows);
  void (*WeightPredH264)(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                         const uint8_t* src, int32_t srcStride, int32_t width, int32_t rows,
                         const H264BlockWeights* weights);
  void (*WeightBiPredH264)(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                           const uint8_t* srcA, const uint8_t* srcB, int32_t srcStride,
                           int32_t width, int32_t rows, const H264BlockWeights* weights);
};

inline constexpr int32_t kDecoderKernelSlots = 69;
static_assert(sizeof(DecoderKernelsTable) == kDecoderKernelSlots * sizeof(void (*)()),
              "one pointer per slot");

// MPEG-4 AC and DC prediction reciprocals: multiplier = round(2^shift / quantiser), 0..47.
struct AcPredReciprocal {
  int32_t multiplier;
  int32_t shift;
};
extern const AcPredReciprocal kAcPredReciprocalTable[48];

// H.264 dequantisation shifts: per QP a shift count s, then the rounding 2^(s-1) negated,
// twice, as 16-bit words. 4x4: QP 0..23, s = 4 - QP/6. 8x8 (and DC): QP 0..35, s = 6 - QP/6.
struct DequantShift {
  int32_t shift;
  int16_t negatedRounding[2];
};
extern const DequantShift kDequantShift4x4[24];
extern const DequantShift kDequantShift8x8[36];

struct DecoderKernels {
  const DecoderKernelsTable* table;
  // Bounds of the top-left corner of a 16-wide predicted block, luma samples and lines.
  int32_t minX, maxX, minY, maxY;
  uint8_t* scratch;  // work area of the picture decoder (>= 256 bytes, 16-byte aligned)
  const DecoderHalfPelRow* halfPelRow;    // four entries of the installed luma row
  const DecoderHalfPelRow* halfPelRowUv;  // the same for interleaved chroma
  const DecoderHalfPelBiTable* halfPelBi;
  const DecoderHalfPelBiTable* halfPelBiUv;
  const DecoderHalfPelRow8x8* halfPelRow8x8;
  const DecoderHalfPelBi8x8Table* halfPelBi8x8;
  const Intra4x4PredTable* intra4x4;
  const Intra8x8PredTable* intra8x8;
  const uint16_t* dequantRow;  // H.264 scale row of the current block
  int32_t dequantQp;           // H.264 QP of the current block
  int32_t dcScale;             // H.264 luma DC scale of the current block

  // Sequence start: stores the work area, installs the half-sample tables with rounding 0 and
  // sets the bounds: unrestricted (MPEG-4, H.264) -16, width, -16, height; else 0, width - 16,
  // 0, height - 16.
  void SetMvBounds(int32_t width, int32_t height, int32_t unrestricted, uint8_t* work);

  // MPEG-1/2 drivers. Planes: luma and interleaved chroma; dst points at the block, ref at the
  // picture origin; x, y the block's luma position; rows 16 or 8 luma rows; a bottom-field flag
  // adds half the stride (callers pass twice the picture stride for field access). Vectors in
  // half samples, clamped to the bounds first; chroma vector mv / 2 toward zero.
  void McOneRef(const PlaneSet& dst, const PlaneSet& ref, int32_t refBottom, int32_t dstBottom,
                int32_t refStride, int32_t dstStride, int32_t rows, int32_t x, int32_t y,
                int32_t mvx, int32_t mvy);
  void McTwoRef(const PlaneSet& dst, const PlaneSet& refA, const PlaneSet& refB,
                int32_t bottomA, int32_t bottomB, int32_t dstBottom, int32_t refStride,
                int32_t dstStride, int32_t rows, int32_t x, int32_t y, int32_t mvAx,
                int32_t mvAy, int32_t mvBx, int32_t mvBy);
  // Portable put-or-average (average: each byte (dst + prediction + 1) >> 1).
  void PredictMacroblockHalfPel(const PlaneSet& dst, const PlaneSet& ref, int32_t refBottom,
                                int32_t dstBottom, int32_t refStride, int32_t dstStride,
                                int32_t rows, int32_t x, int32_t y, int32_t mvx, int32_t mvy,
                                int32_t average);
  // MPEG-4 drivers: chroma vector (mv >> 1) | (mv & 1).
  void McOneRefMpeg4(const PlaneSet& dst, const PlaneSet& ref, int32_t refBottom,
                     int32_t dstBottom, int32_t refStride, int32_t dstStride, int32_t rows,
                     int32_t x, int32_t y, int32_t mvx, int32_t mvy);
  void McTwoRefMpeg4(const PlaneSet& dst, const PlaneSet& refA, const PlaneSet& refB,
                     int32_t bottomA, int32_t bottomB, int32_t dstBottom, int32_t refStride,
                     int32_t dstStride, int32_t rows, int32_t x, int32_t y, int32_t mvAx,
                     int32_t mvAy, int32_t mvBx, int32_t mvBy);
  // Chroma alone, vector in chroma half samples; rows chroma rows.
  void McChromaOneRef(uint8_t* dst, const uint8_t* ref, int32_t refBottom, int32_t dstBottom,
                      int32_t refStride, int32_t dstStride, int32_t rows, int32_t x, int32_t y,
                      int32_t cmvx, int32_t cmvy);
  void McChromaTwoRef(uint8_t* dst, const uint8_t* refA, const uint8_t* refB, int32_t bottomA,
                      int32_t bottomB, int32_t dstBottom, int32_t refStride, int32_t dstStride,
                      int32_t rows, int32_t x, int32_t y, int32_t cmvAx, int32_t cmvAy,
                      int32_t cmvBx, int32_t cmvBy);
  // One 8x8 luma block of a four-vector macroblock (x, y its own position).
  void McOneRef8x8(uint8_t* dst, const uint8_t* ref, int32_t refStride, int32_t dstStride,
                   int32_t x, int32_t y, int32_t mvx, int32_t mvy);
  void McTwoRef8x8(uint8_t* dst, const uint8_t* refA, const uint8_t* refB, int32_t refStride,
                   int32_t dstStride, int32_t x, int32_t y, int32_t mvAx, int32_t mvAy,
                   int32_t mvBx, int32_t mvBy);

  // Clamps a luma vector (half samples) so the block's corner stays within the bounds.
  void ClampLumaVector(int32_t x, int32_t y, int32_t* mvx, int32_t* mvy) const;
};

// The encoder's members in slots 17, 49, 52 and 61 to 64 read nothing of their object.
template <typename Member, typename... Args>
inline auto CallShared(Member member, Args... args) {
  return member(static_cast<BlockKernels*>(nullptr), args...);
}

extern const DecoderKernelsTable kDecoderKernelsPlain;
extern const DecoderKernelsTable kDecoderKernelsIsse;
extern const DecoderKernelsTable kDecoderKernelsSse2;
extern const DecoderKernelsTable kDecoderKernelsSse3;

constexpr KernelLevel DecoderKernelsLevel(uint32_t featureWord) {
  return SelectVideoKernelLevel(featureWord, VideoKernelLevels{true, true, true});
}
const DecoderKernelsTable& DecoderKernelsTableFor(KernelLevel level);

// Creates an object of the level of the feature word: the table set, the sub-tables those of
// the level (rounding 0), the bounds 0 and the pointers to the work area and the dequantisation
// row null, so a prediction before SetMvBounds stays at the picture origin instead of calling
// through undefined pointers. Null when the allocation fails; the owner deletes the object.
DecoderKernels* CreateDecoderKernels(uint32_t featureWord);
