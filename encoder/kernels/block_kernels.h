// BlockKernels: the block-coding kernel object of the video encoder. Transforms, quantisers and
// dequantisers, block input and output, prediction tables and drivers, and the VC-1 and H.264
// block tools, one constant table of operations per instruction-set level plus a few words of
// state that the picture coder sets.
//
// Coefficient blocks are stored transposed (value 8·h + v is vertical frequency v, horizontal
// frequency h) and 16-byte aligned; sample blocks are row-major (value 8·y + x). At the SSE2 and
// SSE3 levels blocks, macroblock buffers, table rows and 16-byte picture rows are accessed with
// aligned 16-byte loads and stores.
//
// Every level gives the plain level's values; only the coded hints differ: GetResidual (slot 21)
// reports a residual always at the plain level and, from integer SSE up, only when the block's
// SAD exceeds the threshold; GetChromaResidualPair (slot 23) reports both blocks coded below
// SSE2 and tests each block's SAD at SSE2 and SSE3.
#pragma once
#include <cstdint>

#include "encoder/kernels/kernel_object.h"

struct BlockKernels;

// Prediction functions of the tables that slot 35 installs. A row-table entry writes 16 bytes
// per row for rows rows from src (the full-sample position) to dst; a bidirectional entry forms
// both predictions (hStep: 1 luma, 2 interleaved chroma) and averages them rounding up.
using HalfPelRowFunction = void (*)(const uint8_t* src, uint8_t* dst, int32_t srcStride,
                                    int32_t dstStride, int32_t rows);
using HalfPelBiFunction = void (*)(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst,
                                   int32_t srcStride, int32_t dstStride, int32_t rows,
                                   int32_t hStep);

// Entry 4·r + 2·h + v: r the rounding mode (0 halves up, 1 down), h and v the half phases.
struct HalfPelRowTable {
  HalfPelRowFunction entry[8];
};
// The VC-1 bicubic table has the same indexing; entries 0 and 4 are the full-sample copy.
using BicubicRowTable = HalfPelRowTable;
// Entry 4·pA + pB with each phase 2·h + v; rounding up only.
struct HalfPelBiTable {
  HalfPelBiFunction entry[16];
};

// The operations in slot order (83 slots). Every operation takes the object first. Every slot of
// every level has a member.
struct BlockKernelsTable {
  // 0-4: 8x8 transforms, in place.
  void (*ForwardDct8x8)(BlockKernels* self, int16_t* block);
  void (*ForwardTransform8x8Int)(BlockKernels* self, int16_t* block);
  void (*DeadZone)(BlockKernels* self, int16_t* block);
  void (*InverseDct8x8)(BlockKernels* self, int16_t* block);
  void (*InverseTransform8x8Int)(BlockKernels* self, int16_t* block);
  // 5-10: quantisers with the rows the picture coder selected (quantRow, dcQuantPair).
  int32_t (*QuantIntra255)(BlockKernels* self, const int16_t* coefficients, int16_t* levels);
  void (*QuantIntra)(BlockKernels* self, int16_t* block);
  int32_t (*QuantInter255)(BlockKernels* self, const int16_t* coefficients, int16_t* levels,
                           int32_t* largestMagnitude);
  int32_t (*QuantInter)(BlockKernels* self, int16_t* block);
  int32_t (*QuantIntraDc)(BlockKernels* self, int16_t* block, int32_t blockIndex);
  int32_t (*QuantIntraDcTrunc)(BlockKernels* self, int16_t* block, int32_t blockIndex);
  // 11: two 8x8 luma blocks (8 rows of 16 samples) coded as DC only into a block pair.
  void (*CodeDcOnlyPair)(BlockKernels* self, int16_t* pair, const uint8_t* source,
                         int32_t stride);
  // 12-19: dequantisers and DC-only fills, in place.
  void (*DequantMpeg1Intra)(BlockKernels* self, int16_t* block);
  void (*DequantIntra)(BlockKernels* self, int16_t* block, int32_t blockIndex);
  void (*DequantIntraH263)(BlockKernels* self, int16_t* block, int32_t blockIndex,
                           int32_t quantiser);
  void (*FillDcOnlyIntra)(BlockKernels* self, int16_t* block, int32_t blockIndex);
  void (*DequantMpeg1Inter)(BlockKernels* self, int16_t* block);
  void (*DequantMpeg2Inter)(BlockKernels* self, int16_t* block);
  void (*DequantInterH263)(BlockKernels* self, int16_t* block, int32_t quantiser);
  void (*FillDcOnlyInter)(BlockKernels* self, int16_t* block);
  // 20-27: block input and output.
  void (*GetBlock)(BlockKernels* self, int16_t* block, const uint8_t* source, int32_t stride);
  int32_t (*GetResidual)(BlockKernels* self, int16_t* block, const uint8_t* current,
                         const uint8_t* prediction, int32_t currentStride,
                         int32_t predictionStride, int32_t threshold);
  void (*GetChromaPair)(BlockKernels* self, int16_t* pair, const uint8_t* source,
                        int32_t stride);
  int32_t (*GetChromaResidualPair)(BlockKernels* self, int16_t* pair, const uint8_t* current,
                                   const uint8_t* prediction, int32_t currentStride,
                                   int32_t predictionStride, int32_t threshold);
  void (*PutBlockPair)(BlockKernels* self, uint8_t* destination, const int16_t* pair,
                       int32_t stride);
  void (*AddResidual)(BlockKernels* self, uint8_t* destination, const uint8_t* prediction,
                      const int16_t* pair, int32_t destinationStride, int32_t predictionStride,
                      int32_t codedFlags);
  void (*PutChromaPair)(BlockKernels* self, uint8_t* destination, const int16_t* pair,
                        int32_t stride);
  void (*AddChromaResidualPair)(BlockKernels* self, uint8_t* destination,
                                const uint8_t* prediction, const int16_t* pair,
                                int32_t destinationStride, int32_t predictionStride,
                                int32_t codedFlags);
  // 28-30: padding and row replication of reference pictures.
  void (*PadEdgesLuma)(BlockKernels* self, uint8_t* row, int32_t width, int32_t stride,
                       int32_t rows);
  void (*PadEdgesChroma)(BlockKernels* self, uint8_t* row, int32_t width, int32_t stride,
                         int32_t rows);
  void (*ReplicateRows)(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                        int32_t width, int32_t rows, int32_t skip);
  // 31-34: copies, averages and the last scan position.
  void (*CopySmall)(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                    int32_t destinationStride, int32_t sourceStride);
  void (*CopyMacroblockBuffer)(BlockKernels* self, uint8_t* destination, const uint8_t* luma,
                               const uint8_t* chroma);
  void (*AverageMacroblockPredictions)(BlockKernels* self, uint8_t* destination,
                                       const uint8_t* lumaA, const uint8_t* chromaA,
                                       const uint8_t* lumaB, const uint8_t* chromaB);
  int32_t (*LastScanPosition)(BlockKernels* self, const int16_t* block, const uint8_t* scan);
  // 35: stores the level's prediction tables into the object.
  void (*InstallMcTables)(BlockKernels* self);
  // 36-39: AC prediction (MPEG-4).
  void (*ScaleAcPredRow)(BlockKernels* self, const int16_t* block, int16_t* entry,
                         int32_t quant);
  void (*ScaleAcPredColumn)(BlockKernels* self, const int16_t* block, int16_t* entry,
                            int32_t quant);
  int32_t (*AcPredictRowMpeg4)(BlockKernels* self, const int16_t* block, int16_t* predicted,
                               int16_t* entry, int32_t available, int32_t quant);
  int32_t (*AcPredictColumnMpeg4)(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                  int16_t* entry, int32_t available, int32_t quant);
  // 40: adds the SAD and the sum of squared differences of 8 rows of 16 bytes to the totals.
  void (*BlockDifferenceStats)(BlockKernels* self, const uint8_t* a, const uint8_t* b,
                               int32_t strideA, int32_t strideB, uint32_t* sumAbsolute,
                               uint32_t* sumSquares);
  // 41-44: block input and output around a constant.
  void (*GetBlockMinusConst)(BlockKernels* self, int16_t* block, const uint8_t* source,
                             int32_t stride, int32_t constant);
  void (*PutBlockPlusConst)(BlockKernels* self, uint8_t* destination, const int16_t* left,
                            const int16_t* right, int32_t stride, int32_t constant,
                            int32_t rows);
  void (*GetChromaPairMinusConst)(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                  int32_t stride, int32_t constant);
  void (*PutChromaPairPlusConst)(BlockKernels* self, uint8_t* destination, const int16_t* cb,
                                 const int16_t* cr, int32_t stride, int32_t constant,
                                 int32_t rows);
  // 45-46: AC prediction (VC-1).
  int32_t (*AcPredictRowVc1)(BlockKernels* self, const int16_t* block, int16_t* predicted,
                             int16_t* entry, int32_t available, int32_t quant);
  int32_t (*AcPredictColumnVc1)(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                int16_t* entry, int32_t available, int32_t quant);
  // 47-50: VC-1 dequantisers, DC-only fill and DC-only pair around an offset.
  void (*DequantVc1Intra)(BlockKernels* self, int16_t* block, int32_t dcMultiplier,
                          int32_t multiplier);
  void (*DequantVc1)(BlockKernels* self, int16_t* block, int32_t multiplier);
  void (*FillDcOnlyVc1)(BlockKernels* self, int16_t* block, int32_t dcMultiplier);
  void (*CodeDcOnlyPairAlt)(BlockKernels* self, int16_t* pair, const uint8_t* source,
                            int32_t stride, int32_t offset);
  // 51-53: VC-1 overlap smoothing.
  void (*Vc1OverlapSmoothVertical)(BlockKernels* self, int16_t* left, int16_t* right);
  void (*Vc1OverlapSmoothRows)(BlockKernels* self, int16_t* left, int16_t* right,
                               int32_t leftStep, int32_t rightStep, int32_t count,
                               int32_t roundingPhase);
  void (*Vc1OverlapSmoothHorizontal)(BlockKernels* self, int16_t* upper, int16_t* lower);
  // 54: values 0-15 of blocks 2, 3, 4 and 5 of a macroblock coefficient buffer, packed.
  void (*GatherBlockRows)(BlockKernels* self, int16_t* destination,
                          const int16_t* macroblock);
  // 55-58: VC-1 in-loop filter.
  void (*Vc1LoopFilterA)(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                         int32_t count);
  void (*Vc1LoopFilterB)(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                         int32_t components, int32_t count);
  void (*Vc1LoopFilterC)(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                         int32_t count);
  void (*Vc1LoopFilterD)(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                         int32_t components, int32_t count);
  // 59-62: VC-1 quarter-sample interpolation (16 bytes per row; rnd 0 or 1).
  void (*BilinearPacked)(BlockKernels* self, uint32_t weights, const uint8_t* src, uint8_t* dst,
                         int32_t srcStride, int32_t dstStride, int32_t rows, int32_t rnd);
  void (*Vc1BicubicVertical)(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                             int32_t srcStride, int32_t dstStride, int32_t rows, int32_t mode,
                             int32_t rnd);
  void (*Vc1BicubicHorizontal)(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                               int32_t srcStride, int32_t dstStride, int32_t rows, int32_t mode,
                               int32_t rnd);
  void (*Vc1BicubicHV)(BlockKernels* self, const uint8_t* src, uint8_t* dst, int32_t srcStride,
                       int32_t dstStride, int32_t rows, int32_t hMode, int32_t vMode,
                       int32_t rnd);
  // 63-73: H.264 transforms, quantisation, reconstruction, intra chroma and chroma MC.
  int32_t (*H264ForwardTransform4x4)(BlockKernels* self, int16_t* block, int32_t start);
  void (*H264LumaTransformQuant)(BlockKernels* self, int16_t* coefficients,
                                 const uint8_t* prediction, const uint8_t* source,
                                 int32_t sourceStride, int32_t* counts);
  void (*H264ChromaTransformQuant)(BlockKernels* self, int16_t* coefficients,
                                   const uint8_t* prediction, const uint8_t* source,
                                   int32_t sourceStride, int32_t* counts);
  void (*H264ChromaDcHadamard)(BlockKernels* self, int16_t* dc, int16_t* coefficients,
                               int32_t* counts);
  int32_t (*H264LumaDcHadamard)(BlockKernels* self, int16_t* dc, int16_t* coefficients);
  int32_t (*H264InverseTransformAdd)(BlockKernels* self, uint8_t* destination,
                                     const uint8_t* prediction, int16_t* block,
                                     int32_t destinationStride, int32_t start, int32_t coded);
  void (*H264LumaReconstruct)(BlockKernels* self, uint8_t* destination,
                              const uint8_t* prediction, int16_t* coefficients,
                              int32_t destinationStride, int32_t coded);
  void (*H264ChromaReconstruct)(BlockKernels* self, uint8_t* destination,
                                const uint8_t* prediction, int16_t* coefficients,
                                const int16_t* dcPair, int32_t destinationStride,
                                int32_t coded);
  void (*H264Residual4x4)(BlockKernels* self, int16_t* residual, const uint8_t* prediction,
                          const uint8_t* source, int32_t sourceStride);
  uint32_t (*H264IntraChromaPredict)(BlockKernels* self, const uint8_t* recon,
                                     const uint8_t* source, int32_t stride, uint32_t flags,
                                     uint8_t* output);
  void (*H264ChromaMc)(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                       int32_t stride, int32_t frac);
  // 74-82: H.264 edge filters and intra prediction, luma sub-samples, in-place averages.
  // Edge filters: record is the 8-byte threshold record (h264_deblock_tables.h); bS holds one
  // strength per segment, least significant byte first, and a byte above 4 counts as 4. A word
  // must be 4 in every byte or in none (debug builds assert it): callers split an edge whose
  // segments mix 4 with lower strengths (frame/field macroblock pairs) into separate calls.
  int32_t (*FilterLumaHorizontalEdge)(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                      int32_t stride, uint32_t bS, const uint8_t* record);
  uint32_t (*H264Intra16x16Predict)(BlockKernels* self, const uint8_t* recon,
                                    const uint8_t* source, int32_t stride, uint32_t flags,
                                    uint8_t* output);
  void (*FilterChromaHorizontalEdge)(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                     int32_t stride, uint32_t bS, const uint8_t* record);
  void (*H264LumaSixTap)(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                         int32_t stride, int32_t frac);
  void (*FilterLumaVerticalEdge)(BlockKernels* self, uint8_t* p0, uint8_t* q0, int32_t stride,
                                 uint32_t bS, const uint8_t* record, int32_t rows);
  int32_t (*H264Intra4x4Predict)(BlockKernels* self, int16_t* residual, uint8_t* prediction,
                                 const uint8_t* recon, const uint8_t* source, int32_t stride,
                                 uint32_t flags);
  void (*AverageInPlace32)(BlockKernels* self, uint8_t* destination, const uint8_t* source);
  void (*FilterChromaVerticalEdge)(BlockKernels* self, uint8_t* p0, uint8_t* q0, int32_t stride,
                                   uint32_t bS, const uint8_t* record, int32_t rows);
  void (*AverageInPlace64)(BlockKernels* self, uint8_t* destination, const uint8_t* source);
};

// What BuildQuantTables needs of the picture coder.
enum QuantFormat : int32_t {
  kQuantFormatMpeg1 = 0,
  kQuantFormatMpeg2 = 1,
  kQuantFormatMpeg2Variant = 2,
  kQuantFormatMpeg4 = 3,
  kQuantFormatVc1 = 4,
  kQuantFormatH264 = 5,
};

struct QuantTableParams {
  int32_t format;          // QuantFormat
  int32_t mpeg4QuantType;  // 1: weighting matrices; 0: the H.263 method
  // Weighting matrices in raster order (byte 8·v + h); the picture coder fills them (defaults
  // or the stream's own; flat 16 for VC-1 and for MPEG-4 with the H.263 method).
  uint8_t intraMatrix[64];
  uint8_t nonIntraMatrix[64];
};

// The table block for formats 0 to 4 (128-byte aligned), its regions, and that of H.264.
inline constexpr int32_t kQuantTableBytes = 58368;
inline constexpr int32_t kH264QuantTableBytes = 15360;
inline constexpr int32_t kQuantRowsOffset = 0;          // 64 rows of 192 int16: intra, non-intra,
                                                        // dead-zone thresholds
inline constexpr int32_t kDequantRowsOffset = 24576;    // 64 rows of 128 int32: intra, non-intra
inline constexpr int32_t kDcQuantPairsOffset = 57344;   // 64 pairs of int32 (luma, chroma)
inline constexpr int32_t kDcDequantPairsOffset = 57856; // 64 pairs of int32
inline constexpr int32_t kScratchBytes = 1024;          // kernel scratch area, 128-byte aligned

// Row k = 32·set + q of each region (set 0 linear, 1 non-linear quantiser scale).
inline int16_t* QuantRowAt(uint8_t* tables, int32_t k) {
  return reinterpret_cast<int16_t*>(tables + kQuantRowsOffset + 384 * k);
}
inline int32_t* DequantRowAt(uint8_t* tables, int32_t k) {
  return reinterpret_cast<int32_t*>(tables + kDequantRowsOffset + 512 * k);
}
inline int32_t* DcQuantPairAt(uint8_t* tables, int32_t k) {
  return reinterpret_cast<int32_t*>(tables + kDcQuantPairsOffset + 8 * k);
}
inline int32_t* DcDequantPairAt(uint8_t* tables, int32_t k) {
  return reinterpret_cast<int32_t*>(tables + kDcDequantPairsOffset + 8 * k);
}
// H.264: record 3·(QP − 12) + kind (0 intra in I, 1 intra in P/B, 2 inter), QP 12 to 51.
inline int16_t* H264QuantRecordAt(uint8_t* tables, int32_t qp, int32_t kind) {
  return reinterpret_cast<int16_t*>(tables + 128 * (3 * (qp - 12) + kind));
}

// The object. Fields 1 to 13 point into memory that the picture coder owns.
struct BlockKernels {
  const BlockKernelsTable* table;    // the level's operations
  uint8_t* quantTables;              // the quantiser table block (BuildQuantTables)
  int32_t qScaleSet;                 // 0 linear, 32 non-linear quantiser-scale set
  const HalfPelRowTable* halfPelRow;     // luma half-sample table (slot 35)
  const HalfPelRowTable* halfPelRowUv;   // interleaved-chroma half-sample table
  const BicubicRowTable* bicubicRow;     // VC-1 bicubic half-sample table
  const HalfPelBiTable* halfPelBi;       // two-reference averages
  int32_t roundingControl;           // rounding of the current picture: 0 halves up, 1 down
  const int16_t* quantRow;           // current reciprocals (or the H.264 quantiser record)
  const int32_t* dcQuantPair;        // current intra-DC reciprocals (luma, chroma)
  const int16_t* deadZoneRow;        // current dead-zone thresholds, or null
  const int32_t* dequantRow;         // current dequantisation multipliers
  const int32_t* dcDequantPair;      // current intra-DC dequantisation multipliers
  uint8_t* scratch;                  // 1024-byte work area, 128-byte aligned
  int32_t intraDcPrecision;          // intra-DC precision (0-3) the tables hold
  // The format the tables were built for: the DC-only fills reconstruct as that format's
  // decoder does (MPEG-1 oddification, MPEG-2 mismatch control).
  int32_t quantFormat;
  int32_t mpeg4QuantType;

  // Sets quantTables, intraDcPrecision = 0 and scratch (scratchStart rounded up to 128), then
  // fills the table block (kQuantTableBytes, or kH264QuantTableBytes for H.264; 128-aligned).
  void BuildQuantTables(const QuantTableParams& params, uint8_t* tableBlock,
                        uint8_t* scratchStart);
  // Rewrites the intra-DC entries for an MPEG-2 intra_dc_precision (0 to 3).
  void SetIntraDcPrecision(int32_t precision);

  // Macroblock prediction drivers: 16x16 luma and 16x8 interleaved chroma into dst (rows 16
  // bytes apart, 16-byte aligned). Vectors in half samples, or quarter samples for the Qpel
  // pair; x, y the luma position of the macroblock; one stride for both planes.
  void PredictMacroblock(const PlaneSet& ref, const PlaneSet& dst, int32_t stride, int32_t x,
                         int32_t y, int32_t mvx, int32_t mvy);
  void PredictMacroblockBi(const PlaneSet& refA, const PlaneSet& refB, const PlaneSet& dst,
                           int32_t stride, int32_t x, int32_t y, int32_t mvxA, int32_t mvyA,
                           int32_t mvxB, int32_t mvyB);
  void PredictMacroblockRounded(const PlaneSet& ref, const PlaneSet& dst, int32_t stride,
                                int32_t x, int32_t y, int32_t mvx, int32_t mvy);
  void PredictMacroblockBiMpeg4(const PlaneSet& refA, const PlaneSet& refB, const PlaneSet& dst,
                                int32_t stride, int32_t x, int32_t y, int32_t mvxA, int32_t mvyA,
                                int32_t mvxB, int32_t mvyB);
  void PredictMacroblockRoundedSplit(const PlaneSet& ref, const PlaneSet& dst, int32_t stride,
                                     int32_t x, int32_t y, int32_t mvx, int32_t mvy,
                                     int32_t cmvx, int32_t cmvy);
  void PredictMacroblockBiHalfPel(const PlaneSet& refA, const PlaneSet& refB,
                                  const PlaneSet& dst, int32_t stride, int32_t x, int32_t y,
                                  int32_t mvxA, int32_t mvyA, int32_t mvxB, int32_t mvyB);
  void PredictMacroblockQpel(const PlaneSet& ref, const PlaneSet& dst, int32_t stride, int32_t x,
                             int32_t y, int32_t mvx, int32_t mvy, int32_t cmvx, int32_t cmvy,
                             int32_t chromaInHalfSamples);
  void PredictMacroblockBiQpel(const PlaneSet& refA, const PlaneSet& refB, const PlaneSet& dst,
                               int32_t stride, int32_t x, int32_t y, int32_t mvxA, int32_t mvyA,
                               int32_t mvxB, int32_t mvyB, int32_t fastChroma);
};

// The level tables, each the level below plus its own members.
extern const BlockKernelsTable kBlockKernelsPlain;
extern const BlockKernelsTable kBlockKernelsIsse;
extern const BlockKernelsTable kBlockKernelsSse2;
extern const BlockKernelsTable kBlockKernelsSse3;

// The level BlockKernels takes for a feature word: SSE3 (0x80), SSE2 (0x10), integer SSE (0x04),
// else plain.
constexpr KernelLevel BlockKernelsLevel(uint32_t featureWord) {
  return SelectVideoKernelLevel(featureWord, VideoKernelLevels{true, true, true});
}
const BlockKernelsTable& BlockKernelsTableFor(KernelLevel level);

// Allocates an object with the table of the best level of GetCpuFeatureFlags(); quantTables and
// scratch null, the other fields unset until their writers run. False and null when the
// allocation fails. The owner deletes the object.
bool CreateBlockKernels(BlockKernels** out);

// VC-1 chroma bilinear weights, index 4·(phase y) + (phase x): bytes (4−x)(4−y), x(4−y),
// (4−x)y, xy from the least significant up.
extern const uint32_t kVc1ChromaWeights[16];
