// The members of the BlockKernels levels, as the level tables (block_kernels_tables.cpp) and the
// kernel checker name them. Each level declares only the members it makes faster; every other
// slot of its table repeats the level below.
#pragma once
#include <cstdint>

#include "encoder/kernels/block_kernels.h"

// Plain level: the readable definition of every slot.
struct BlockKernelsPlain {
  // Members are static and take the context as an explicit first argument, so each converts to an
  // ordinary function pointer that a table slot can hold. A non-static member would have a
  // different pointer type. For the same reason the parameter list of a slot has to match in every
  // level that declares it, so a signature change must be made in all of those structs together.
  static void ForwardDct8x8(BlockKernels* self, int16_t* block);
  static void ForwardTransform8x8Int(BlockKernels* self, int16_t* block);
  static void DeadZone(BlockKernels* self, int16_t* block);
  // The integer SSE struct declares none of the forward or inverse 8x8 transforms, so its table
  // uses these plain ones, and a change here reaches both levels.
  static void InverseDct8x8(BlockKernels* self, int16_t* block);
  static void InverseTransform8x8Int(BlockKernels* self, int16_t* block);
  // Input and output are separate arrays and the input is const, whereas QuantIntra has a single
  // block pointer for both directions.
  static int32_t QuantIntra255(BlockKernels* self, const int16_t* coefficients, int16_t* levels);
  static void QuantIntra(BlockKernels* self, int16_t* block);
  // Besides the return value, a second result leaves through largestMagnitude, which the intra
  // counterpart does not have.
  static int32_t QuantInter255(BlockKernels* self, const int16_t* coefficients, int16_t* levels,
                               int32_t* largestMagnitude);
  static int32_t QuantInter(BlockKernels* self, int16_t* block);
  // Has the same parameter types as QuantIntraDcTrunc, so installing one in the other's slot
  // compiles without a diagnostic.
  static int32_t QuantIntraDc(BlockKernels* self, int16_t* block, int32_t blockIndex);
  static int32_t QuantIntraDcTrunc(BlockKernels* self, int16_t* block, int32_t blockIndex);
  static void CodeDcOnlyPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                             int32_t stride);
  static void DequantMpeg1Intra(BlockKernels* self, int16_t* block);
  static void DequantIntra(BlockKernels* self, int16_t* block, int32_t blockIndex);
  // The quantiser is an explicit argument here and in DequantInterH263; the MPEG-named
  // dequantisers have no such parameter.
  static void DequantIntraH263(BlockKernels* self, int16_t* block, int32_t blockIndex,
                               int32_t quantiser);
  static void FillDcOnlyIntra(BlockKernels* self, int16_t* block, int32_t blockIndex);
  // Shares its signature with DequantMpeg2Inter, so the compiler cannot tell the two apart if they
  // are exchanged.
  static void DequantMpeg1Inter(BlockKernels* self, int16_t* block);
  static void DequantMpeg2Inter(BlockKernels* self, int16_t* block);
  static void DequantInterH263(BlockKernels* self, int16_t* block, int32_t quantiser);
  static void FillDcOnlyInter(BlockKernels* self, int16_t* block);
  static void GetBlock(BlockKernels* self, int16_t* block, const uint8_t* source, int32_t stride);
  // The strides follow the order of the two source pointers, current before prediction. Both are
  // int32_t, so swapping them goes unnoticed by the compiler.
  static int32_t GetResidual(BlockKernels* self, int16_t* block, const uint8_t* current,
                             const uint8_t* prediction, int32_t currentStride,
                             int32_t predictionStride, int32_t threshold);
  static void GetChromaPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                            int32_t stride);
  static int32_t GetChromaResidualPair(BlockKernels* self, int16_t* pair, const uint8_t* current,
                                       const uint8_t* prediction, int32_t currentStride,
                                       int32_t predictionStride, int32_t threshold);
  // Storing and adding residuals have no integer SSE version; only this level and SSE2 declare
  // PutBlockPair, AddResidual and their chroma counterparts.
  static void PutBlockPair(BlockKernels* self, uint8_t* destination, const int16_t* pair,
                           int32_t stride);
  // The destination stride comes before the prediction stride, matching the order of the pointers.
  // codedFlags is one argument for the whole pair of blocks.
  static void AddResidual(BlockKernels* self, uint8_t* destination, const uint8_t* prediction,
                          const int16_t* pair, int32_t destinationStride,
                          int32_t predictionStride, int32_t codedFlags);
  static void PutChromaPair(BlockKernels* self, uint8_t* destination, const int16_t* pair,
                            int32_t stride);
  static void AddChromaResidualPair(BlockKernels* self, uint8_t* destination,
                                    const uint8_t* prediction, const int16_t* pair,
                                    int32_t destinationStride, int32_t predictionStride,
                                    int32_t codedFlags);
  // Edge padding and row replication are declared here and at the SSE2 level only, so the integer
  // SSE table runs the plain versions.
  static void PadEdgesLuma(BlockKernels* self, uint8_t* row, int32_t width, int32_t stride,
                           int32_t rows);
  static void PadEdgesChroma(BlockKernels* self, uint8_t* row, int32_t width, int32_t stride,
                             int32_t rows);
  static void ReplicateRows(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                            int32_t width, int32_t rows, int32_t skip);
  // Destination comes first, for pointers and strides alike. The interpolation members further
  // down take the source first, so arguments cannot be carried over from one call to the other in
  // the same order.
  static void CopySmall(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                        int32_t destinationStride, int32_t sourceStride);
  // There is no stride parameter, so a caller cannot choose the row distance per call.
  static void CopyMacroblockBuffer(BlockKernels* self, uint8_t* destination, const uint8_t* luma,
                                   const uint8_t* chroma);
  static void AverageMacroblockPredictions(BlockKernels* self, uint8_t* destination,
                                           const uint8_t* lumaA, const uint8_t* chromaA,
                                           const uint8_t* lumaB, const uint8_t* chromaB);
  static int32_t LastScanPosition(BlockKernels* self, const int16_t* block, const uint8_t* scan);
  // Every level declares this member, and it is the only one that the SSE3 struct has. The integer
  // SSE version shows the pattern: it stores four table addresses in self and computes nothing.
  static void InstallMcTables(BlockKernels* self);
  // AC prediction, VC-1 overlap smoothing and in-loop filter.
  static void ScaleAcPredRow(BlockKernels* self, const int16_t* block, int16_t* entry,
                             int32_t quant);
  // The six AC prediction members exist at the plain and integer SSE levels only. SSE2 declares
  // none of them, so its table repeats the integer SSE versions.
  static void ScaleAcPredColumn(BlockKernels* self, const int16_t* block, int16_t* entry,
                                int32_t quant);
  static int32_t AcPredictRowMpeg4(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                   int16_t* entry, int32_t available, int32_t quant);
  static int32_t AcPredictColumnMpeg4(BlockKernels* self, const int16_t* block,
                                      int16_t* predicted, int16_t* entry, int32_t available,
                                      int32_t quant);
  static int32_t AcPredictRowVc1(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                 int16_t* entry, int32_t available, int32_t quant);
  static int32_t AcPredictColumnVc1(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                    int16_t* entry, int32_t available, int32_t quant);
  // Works on 16-bit values before they become samples, as the int16_t pointers show, while the
  // loop filters below work on finished bytes.
  static void Vc1OverlapSmoothVertical(BlockKernels* self, int16_t* left, int16_t* right);
  static void Vc1OverlapSmoothRows(BlockKernels* self, int16_t* left, int16_t* right,
                                   int32_t leftStep, int32_t rightStep, int32_t count,
                                   int32_t roundingPhase);
  static void Vc1OverlapSmoothHorizontal(BlockKernels* self, int16_t* upper, int16_t* lower);
  static void Vc1LoopFilterA(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t count);
  static void Vc1LoopFilterB(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t components, int32_t count);
  // The C and D loop filters have no SSE2 version, unlike A and B. In the integer SSE code C and D
  // are the ones that work across vertical edges, where rows have to be transposed into lanes and
  // back.
  static void Vc1LoopFilterC(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t count);
  static void Vc1LoopFilterD(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t components, int32_t count);
  // Both sums are returned through pointers in one call. SSE2 has no version of its own, so a
  // change to the integer SSE one also reaches the SSE2 table.
  static void BlockDifferenceStats(BlockKernels* self, const uint8_t* a, const uint8_t* b,
                                   int32_t strideA, int32_t strideB, uint32_t* sumAbsolute,
                                   uint32_t* sumSquares);
  static void GetBlockMinusConst(BlockKernels* self, int16_t* block, const uint8_t* source,
                                 int32_t stride, int32_t constant);
  // Takes the two blocks through separate pointers and a row count, whereas PutBlockPair takes one
  // pointer to a pair and no count.
  static void PutBlockPlusConst(BlockKernels* self, uint8_t* destination, const int16_t* left,
                                const int16_t* right, int32_t stride, int32_t constant,
                                int32_t rows);
  static void GetChromaPairMinusConst(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                      int32_t stride, int32_t constant);
  static void PutChromaPairPlusConst(BlockKernels* self, uint8_t* destination, const int16_t* cb,
                                     const int16_t* cr, int32_t stride, int32_t constant,
                                     int32_t rows);
  // The DC multiplier is separate from the one for the other coefficients; DequantVc1 has a single
  // multiplier. Neither has an integer SSE version.
  static void DequantVc1Intra(BlockKernels* self, int16_t* block, int32_t dcMultiplier,
                              int32_t multiplier);
  static void DequantVc1(BlockKernels* self, int16_t* block, int32_t multiplier);
  static void FillDcOnlyVc1(BlockKernels* self, int16_t* block, int32_t dcMultiplier);
  static void CodeDcOnlyPairAlt(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                int32_t stride, int32_t offset);
  static void GatherBlockRows(BlockKernels* self, int16_t* destination,
                              const int16_t* macroblock);
  // Source comes before destination from here through the bicubic members. Four weights travel in
  // one 32-bit argument; the integer SSE code reads the weight of the current sample from the
  // lowest byte.
  static void BilinearPacked(BlockKernels* self, uint32_t weights, const uint8_t* src,
                             uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows,
                             int32_t rnd);
  static void Vc1BicubicVertical(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                                 int32_t srcStride, int32_t dstStride, int32_t rows,
                                 int32_t mode, int32_t rnd);
  static void Vc1BicubicHorizontal(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                                   int32_t srcStride, int32_t dstStride, int32_t rows,
                                   int32_t mode, int32_t rnd);
  // Both modes are int32_t and the horizontal one comes first, so a swap compiles but exchanges
  // the two filter directions.
  static void Vc1BicubicHV(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                           int32_t srcStride, int32_t dstStride, int32_t rows, int32_t hMode,
                           int32_t vMode, int32_t rnd);
  static void AverageInPlace32(BlockKernels* self, uint8_t* destination, const uint8_t* source);
  // SSE2 declares AverageInPlace32 but not this one, so the 64 variant at that level is the
  // integer SSE function.
  static void AverageInPlace64(BlockKernels* self, uint8_t* destination, const uint8_t* source);
  // H.264 residual path (slots 63-71) and edge filters (74, 76, 78, 81).
  static int32_t H264ForwardTransform4x4(BlockKernels* self, int16_t* block, int32_t start);
  static void H264LumaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                     const uint8_t* prediction, const uint8_t* source,
                                     int32_t sourceStride, int32_t* counts);
  static void H264ChromaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                       const uint8_t* prediction, const uint8_t* source,
                                       int32_t sourceStride, int32_t* counts);
  static void H264ChromaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients,
                                   int32_t* counts);
  // This and H264InverseTransformAdd are the two residual members without an SSE2 version. A
  // change to their integer SSE code therefore also changes what the SSE2 table runs.
  static int32_t H264LumaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients);
  static int32_t H264InverseTransformAdd(BlockKernels* self, uint8_t* destination,
                                         const uint8_t* prediction, int16_t* block,
                                         int32_t destinationStride, int32_t start,
                                         int32_t coded);
  static void H264LumaReconstruct(BlockKernels* self, uint8_t* destination,
                                  const uint8_t* prediction, int16_t* coefficients,
                                  int32_t destinationStride, int32_t coded);
  // dcPair is const and separate from the coefficients, whereas the luma counterpart has no DC
  // input of its own.
  static void H264ChromaReconstruct(BlockKernels* self, uint8_t* destination,
                                    const uint8_t* prediction, int16_t* coefficients,
                                    const int16_t* dcPair, int32_t destinationStride,
                                    int32_t coded);
  static void H264Residual4x4(BlockKernels* self, int16_t* residual, const uint8_t* prediction,
                              const uint8_t* source, int32_t sourceStride);
  // The only one of the four edge filters that returns a value. A replacement at another level has
  // to return it too, even though its three siblings are void.
  static int32_t FilterLumaHorizontalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                          int32_t stride, uint32_t bS, const uint8_t* record);
  static void FilterChromaHorizontalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                         int32_t stride, uint32_t bS, const uint8_t* record);
  // The vertical-edge filters take a row count; the horizontal-edge ones have no length parameter.
  static void FilterLumaVerticalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                     int32_t stride, uint32_t bS, const uint8_t* record,
                                     int32_t rows);
  static void FilterChromaVerticalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                       int32_t stride, uint32_t bS, const uint8_t* record,
                                       int32_t rows);
  // H.264 intra prediction (slots 72, 75, 79) and sub-sample interpolation (73, 77).
  static uint32_t H264IntraChromaPredict(BlockKernels* self, const uint8_t* recon,
                                         const uint8_t* source, int32_t stride, uint32_t flags,
                                         uint8_t* output);
  static uint32_t H264Intra16x16Predict(BlockKernels* self, const uint8_t* recon,
                                        const uint8_t* source, int32_t stride, uint32_t flags,
                                        uint8_t* output);
  // Writes through two pointers, residual and prediction, and returns a signed value. The chroma
  // and 16x16 members have one output buffer and return an unsigned value.
  static int32_t H264Intra4x4Predict(BlockKernels* self, int16_t* residual, uint8_t* prediction,
                                     const uint8_t* recon, const uint8_t* source, int32_t stride,
                                     uint32_t flags);
  // Has the same signature as H264LumaSixTap, so exchanging the two slots would compile. One
  // stride is passed, and there is no separate one for the destination.
  static void H264ChromaMc(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                           int32_t stride, int32_t frac);
  static void H264LumaSixTap(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                             int32_t stride, int32_t frac);
};

// Integer SSE level (MMX registers with the SSE byte average and SAD instructions).
struct BlockKernelsIsse {
  // The first member declared at this level: transforms, quantisers and dequantisers are absent,
  // so those slots come from the plain level.
  static void CodeDcOnlyPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                             int32_t stride);
  static void GetBlock(BlockKernels* self, int16_t* block, const uint8_t* source, int32_t stride);
  static int32_t GetResidual(BlockKernels* self, int16_t* block, const uint8_t* current,
                             const uint8_t* prediction, int32_t currentStride,
                             int32_t predictionStride, int32_t threshold);
  static void GetChromaPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                            int32_t stride);
  static int32_t GetChromaResidualPair(BlockKernels* self, int16_t* pair, const uint8_t* current,
                                       const uint8_t* prediction, int32_t currentStride,
                                       int32_t predictionStride, int32_t threshold);
  static void CopyMacroblockBuffer(BlockKernels* self, uint8_t* destination, const uint8_t* luma,
                                   const uint8_t* chroma);
  static void AverageMacroblockPredictions(BlockKernels* self, uint8_t* destination,
                                           const uint8_t* lumaA, const uint8_t* chromaA,
                                           const uint8_t* lumaB, const uint8_t* chromaB);
  // Declared at this level and again at SSE2, so the three levels have separate implementations,
  // and a changed contract has to be carried through all of them.
  static int32_t LastScanPosition(BlockKernels* self, const int16_t* block, const uint8_t* scan);
  // Redirects all four table pointers of self (halfPelRow, halfPelRowUv, bicubicRow and halfPelBi)
  // to integer SSE tables. Code that predicts through these pointers needs this call, or that of
  // another level, to have run first.
  static void InstallMcTables(BlockKernels* self);
  // VC-1 overlap smoothing and loop filter.
  static void Vc1OverlapSmoothVertical(BlockKernels* self, int16_t* left, int16_t* right);
  // The steps are in bytes and are halved to count 16-bit values, so 16 means eight values per
  // line. On each line the last two of the eight left values and the first two right values enter
  // the smoothing. Lines go four at a time and a remaining pair is handled alone: a count of 6
  // runs as 4 + 2. A count below 2 changes nothing. One rounding pair serves the whole call, 4 and
  // 3 when roundingPhase is nonzero and 3 and 4 otherwise, whereas Vc1OverlapSmoothVertical
  // alternates it from line to line.
  static void Vc1OverlapSmoothRows(BlockKernels* self, int16_t* left, int16_t* right,
                                   int32_t leftStep, int32_t rightStep, int32_t count,
                                   int32_t roundingPhase);
  // p is the leftmost of eight samples, four before the vertical edge, and only p[3] and p[4] of
  // each row are rewritten. A segment is four rows, so a count of 2 covers eight rows. If the
  // third row fails the filter test, all four rows stay as they are; if it passes, each row still
  // needs its own test. The results are cut to their low byte and not clamped, so the change has
  // to keep both samples within 0..255.
  static void Vc1LoopFilterC(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t count);
  // Reads 16 bytes per row, four interleaved pairs on each side of the edge, so the edge lies 8
  // bytes after p. Bit 2 of components selects the even bytes and bit 1 the odd bytes; 3 filters
  // both and 0 leaves the picture alone. For the even bytes the rewritten positions are 6 and 8,
  // for the odd bytes 7 and 9. The bytes are stored one by one, which leaves the other component
  // untouched.
  static void Vc1LoopFilterD(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t components, int32_t count);
  // upper points at the second-last row above the edge, not at the start of its block: rows upper
  // and upper + 8 meet rows lower and lower + 8. All eight columns are processed in two groups of
  // four. The rounding constants alternate by column, starting with 4 and 3 in column 0 and 3 and
  // 4 in column 1. No step argument exists, so rows must be eight values apart.
  static void Vc1OverlapSmoothHorizontal(BlockKernels* self, int16_t* upper, int16_t* lower);
  // p is the first row below the horizontal edge, unlike in the C filter, where p lies four
  // samples before the edge. Four rows on either side are read, and only the rows p - stride and p
  // are written. Each segment is four columns, so a count of 2 covers eight bytes. The new samples
  // pass through a saturating pack, which clamps them to 0..255 before four bytes are stored.
  static void Vc1LoopFilterA(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t count);
  // A segment is eight bytes, that is, four samples of one component. Values of components outside
  // 1 to 3 return at once; otherwise bit 2 selects the even bytes and bit 1 the odd ones. The
  // components are filtered in separate passes that reload the rows, so the second pass keeps what
  // the first one wrote. The new even bytes are merged without a mask, so a result outside 0..255
  // would spill into the neighbouring component.
  static void Vc1LoopFilterB(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t components, int32_t count);
  // AC prediction: the saving over byte-clamped magnitudes.
  static void ScaleAcPredRow(BlockKernels* self, const int16_t* block, int16_t* entry,
                             int32_t quant);
  static void ScaleAcPredColumn(BlockKernels* self, const int16_t* block, int16_t* entry,
                                int32_t quant);
  // Returns a value in addition to filling predicted; ScaleAcPredRow and ScaleAcPredColumn return
  // nothing and have no predicted argument.
  static int32_t AcPredictRowMpeg4(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                   int16_t* entry, int32_t available, int32_t quant);
  static int32_t AcPredictColumnMpeg4(BlockKernels* self, const int16_t* block,
                                      int16_t* predicted, int16_t* entry, int32_t available,
                                      int32_t quant);
  static int32_t AcPredictRowVc1(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                 int16_t* entry, int32_t available, int32_t quant);
  static int32_t AcPredictColumnVc1(BlockKernels* self, const int16_t* block, int16_t* predicted,
                                    int16_t* entry, int32_t available, int32_t quant);
  // The highest level that declares this member, so the SSE2 and SSE3 tables also end up with this
  // function.
  static void BlockDifferenceStats(BlockKernels* self, const uint8_t* a, const uint8_t* b,
                                   int32_t strideA, int32_t strideB, uint32_t* sumAbsolute,
                                   uint32_t* sumSquares);
  static void GetBlockMinusConst(BlockKernels* self, int16_t* block, const uint8_t* source,
                                 int32_t stride, int32_t constant);
  static void GetChromaPairMinusConst(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                      int32_t stride, int32_t constant);
  static void CodeDcOnlyPairAlt(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                int32_t stride, int32_t offset);
  static void GatherBlockRows(BlockKernels* self, int16_t* destination,
                              const int16_t* macroblock);
  // Produces 16 bytes per row and reads 18 bytes from each of rows + 1 source rows, because the
  // horizontal neighbour is two bytes away and the vertical one is a row below. The row below is
  // read even when its weights are 0. Weights of 4 each on samples 10, 10, 20 and 20 give 240, and
  // (240 + 8) >> 4 = 15. A nonzero rnd lowers the constant from 8 to 7. The context argument is
  // not used.
  static void BilinearPacked(BlockKernels* self, uint32_t weights, const uint8_t* src,
                             uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows,
                             int32_t rnd);
  // Handles the quarter positions: mode 1 uses taps -4, 53, 18, -3 and any other mode uses the
  // mirrored set. The half-sample filter is reached through the bicubic row functions instead. One
  // row above the block and two below it must be readable. A filter sum of 96 shows the rounding:
  // with rnd 0 it becomes (96 + 31) >> 6 = 1, with rnd nonzero (96 + 32) >> 6 = 2.
  static void Vc1BicubicVertical(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                                 int32_t srcStride, int32_t dstStride, int32_t rows,
                                 int32_t mode, int32_t rnd);
  // The same taps as the vertical member, applied with a step of one byte. Each row is read from
  // src - 1 to src + 17, 19 bytes for 16 outputs. The meaning of rnd is reversed compared with the
  // vertical member: 0 adds 32 and nonzero adds 31.
  static void Vc1BicubicHorizontal(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                                   int32_t srcStride, int32_t dstStride, int32_t rows,
                                   int32_t mode, int32_t rnd);
  // Filters vertically first, then horizontally, and needs the margins of both directions: rows +
  // 3 rows of 19 bytes, starting one row up and one byte left. Only the low two bits of each mode
  // count, and neither may be 0, since the first shift would become negative. Positions with one
  // fraction at zero belong to the one-directional members.
  static void Vc1BicubicHV(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                           int32_t srcStride, int32_t dstStride, int32_t rows, int32_t hMode,
                           int32_t vMode, int32_t rnd);
  static void AverageInPlace32(BlockKernels* self, uint8_t* destination, const uint8_t* source);
  // This version also serves the SSE2 level, which redeclares only the 32 variant.
  static void AverageInPlace64(BlockKernels* self, uint8_t* destination, const uint8_t* source);
  // H.264 residual path (slots 63-71).
  static int32_t H264ForwardTransform4x4(BlockKernels* self, int16_t* block, int32_t start);
  static void H264LumaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                     const uint8_t* prediction, const uint8_t* source,
                                     int32_t sourceStride, int32_t* counts);
  static void H264ChromaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                       const uint8_t* prediction, const uint8_t* source,
                                       int32_t sourceStride, int32_t* counts);
  static void H264ChromaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients,
                                   int32_t* counts);
  // Used by the SSE2 table too, as is H264InverseTransformAdd below, so neither may rely on being
  // called only when SSE2 is absent.
  static int32_t H264LumaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients);
  static int32_t H264InverseTransformAdd(BlockKernels* self, uint8_t* destination,
                                         const uint8_t* prediction, int16_t* block,
                                         int32_t destinationStride, int32_t start,
                                         int32_t coded);
  static void H264LumaReconstruct(BlockKernels* self, uint8_t* destination,
                                  const uint8_t* prediction, int16_t* coefficients,
                                  int32_t destinationStride, int32_t coded);
  static void H264ChromaReconstruct(BlockKernels* self, uint8_t* destination,
                                    const uint8_t* prediction, int16_t* coefficients,
                                    const int16_t* dcPair, int32_t destinationStride,
                                    int32_t coded);
  static void H264Residual4x4(BlockKernels* self, int16_t* residual, const uint8_t* prediction,
                              const uint8_t* source, int32_t sourceStride);
  // H.264 edge filters (slots 74, 76, 78, 81).
  static int32_t FilterLumaHorizontalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                          int32_t stride, uint32_t bS, const uint8_t* record);
  static void FilterChromaHorizontalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                         int32_t stride, uint32_t bS, const uint8_t* record);
  static void FilterLumaVerticalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                     int32_t stride, uint32_t bS, const uint8_t* record,
                                     int32_t rows);
  static void FilterChromaVerticalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                       int32_t stride, uint32_t bS, const uint8_t* record,
                                       int32_t rows);
  // H.264 intra prediction (slots 72, 75, 79) and sub-sample interpolation (73, 77).
  static uint32_t H264IntraChromaPredict(BlockKernels* self, const uint8_t* recon,
                                         const uint8_t* source, int32_t stride, uint32_t flags,
                                         uint8_t* output);
  static uint32_t H264Intra16x16Predict(BlockKernels* self, const uint8_t* recon,
                                        const uint8_t* source, int32_t stride, uint32_t flags,
                                        uint8_t* output);
  static int32_t H264Intra4x4Predict(BlockKernels* self, int16_t* residual, uint8_t* prediction,
                                     const uint8_t* recon, const uint8_t* source, int32_t stride,
                                     uint32_t flags);
  static void H264ChromaMc(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                           int32_t stride, int32_t frac);
  static void H264LumaSixTap(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                             int32_t stride, int32_t frac);
};

// SSE2 level (16-byte registers; blocks, rows and buffers 16-byte aligned).
struct BlockKernelsSse2 {
  // From here to the dequantisers SSE2 is the first accelerated level. The fallback for these
  // slots is the plain code, so a difference in results would show up directly between those two.
  static void ForwardDct8x8(BlockKernels* self, int16_t* block);
  static void ForwardTransform8x8Int(BlockKernels* self, int16_t* block);
  static void DeadZone(BlockKernels* self, int16_t* block);
  static void InverseDct8x8(BlockKernels* self, int16_t* block);
  static void InverseTransform8x8Int(BlockKernels* self, int16_t* block);
  static int32_t QuantIntra255(BlockKernels* self, const int16_t* coefficients, int16_t* levels);
  static void QuantIntra(BlockKernels* self, int16_t* block);
  static int32_t QuantInter255(BlockKernels* self, const int16_t* coefficients, int16_t* levels,
                               int32_t* largestMagnitude);
  static int32_t QuantInter(BlockKernels* self, int16_t* block);
  static int32_t QuantIntraDc(BlockKernels* self, int16_t* block, int32_t blockIndex);
  static int32_t QuantIntraDcTrunc(BlockKernels* self, int16_t* block, int32_t blockIndex);
  static void CodeDcOnlyPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                             int32_t stride);
  static void DequantMpeg1Intra(BlockKernels* self, int16_t* block);
  // Carries blockIndex like its plain counterpart; the inter dequantisers have no such parameter.
  static void DequantIntra(BlockKernels* self, int16_t* block, int32_t blockIndex);
  static void DequantIntraH263(BlockKernels* self, int16_t* block, int32_t blockIndex,
                               int32_t quantiser);
  static void FillDcOnlyIntra(BlockKernels* self, int16_t* block, int32_t blockIndex);
  static void DequantMpeg1Inter(BlockKernels* self, int16_t* block);
  static void DequantMpeg2Inter(BlockKernels* self, int16_t* block);
  static void DequantInterH263(BlockKernels* self, int16_t* block, int32_t quantiser);
  static void FillDcOnlyInter(BlockKernels* self, int16_t* block);
  static void GetBlock(BlockKernels* self, int16_t* block, const uint8_t* source, int32_t stride);
  static int32_t GetResidual(BlockKernels* self, int16_t* block, const uint8_t* current,
                             const uint8_t* prediction, int32_t currentStride,
                             int32_t predictionStride, int32_t threshold);
  static void GetChromaPair(BlockKernels* self, int16_t* pair, const uint8_t* source,
                            int32_t stride);
  static int32_t GetChromaResidualPair(BlockKernels* self, int16_t* pair, const uint8_t* current,
                                       const uint8_t* prediction, int32_t currentStride,
                                       int32_t predictionStride, int32_t threshold);
  // The first accelerated version of the store path. GetBlock and GetResidual, the loading side,
  // already have integer SSE versions.
  static void PutBlockPair(BlockKernels* self, uint8_t* destination, const int16_t* pair,
                           int32_t stride);
  static void AddResidual(BlockKernels* self, uint8_t* destination, const uint8_t* prediction,
                          const int16_t* pair, int32_t destinationStride,
                          int32_t predictionStride, int32_t codedFlags);
  static void PutChromaPair(BlockKernels* self, uint8_t* destination, const int16_t* pair,
                            int32_t stride);
  static void AddChromaResidualPair(BlockKernels* self, uint8_t* destination,
                                    const uint8_t* prediction, const int16_t* pair,
                                    int32_t destinationStride, int32_t predictionStride,
                                    int32_t codedFlags);
  // Luma and chroma padding take identical arguments, so nothing in the types stops the two slots
  // from being exchanged.
  static void PadEdgesLuma(BlockKernels* self, uint8_t* row, int32_t width, int32_t stride,
                           int32_t rows);
  static void PadEdgesChroma(BlockKernels* self, uint8_t* row, int32_t width, int32_t stride,
                             int32_t rows);
  static void ReplicateRows(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                            int32_t width, int32_t rows, int32_t skip);
  static void CopySmall(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                        int32_t destinationStride, int32_t sourceStride);
  static void CopyMacroblockBuffer(BlockKernels* self, uint8_t* destination, const uint8_t* luma,
                                   const uint8_t* chroma);
  static void AverageMacroblockPredictions(BlockKernels* self, uint8_t* destination,
                                           const uint8_t* lumaA, const uint8_t* chromaA,
                                           const uint8_t* lumaB, const uint8_t* chromaB);
  // The third implementation of this slot, after the plain and integer SSE ones.
  static int32_t LastScanPosition(BlockKernels* self, const int16_t* block, const uint8_t* scan);
  static void InstallMcTables(BlockKernels* self);
  // VC-1 overlap smoothing and loop filter across horizontal edges.
  static void Vc1OverlapSmoothVertical(BlockKernels* self, int16_t* left, int16_t* right);
  // Must accept the same arguments as the integer SSE version, including steps given in bytes,
  // since one table slot serves both.
  static void Vc1OverlapSmoothRows(BlockKernels* self, int16_t* left, int16_t* right,
                                   int32_t leftStep, int32_t rightStep, int32_t count,
                                   int32_t roundingPhase);
  static void Vc1OverlapSmoothHorizontal(BlockKernels* self, int16_t* upper, int16_t* lower);
  // Only A and B are redeclared here; C and D remain the integer SSE functions. An SSE2 run
  // therefore mixes both register kinds, and the integer SSE members release the multimedia state
  // before they return.
  static void Vc1LoopFilterA(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t count);
  static void Vc1LoopFilterB(BlockKernels* self, uint8_t* p, int32_t stride, int32_t pquant,
                             int32_t components, int32_t count);
  static void GetBlockMinusConst(BlockKernels* self, int16_t* block, const uint8_t* source,
                                 int32_t stride, int32_t constant);
  // The SSE2 level is the only accelerated one for this member and its chroma counterpart,
  // although the matching MinusConst loaders also have integer SSE versions.
  static void PutBlockPlusConst(BlockKernels* self, uint8_t* destination, const int16_t* left,
                                const int16_t* right, int32_t stride, int32_t constant,
                                int32_t rows);
  static void GetChromaPairMinusConst(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                      int32_t stride, int32_t constant);
  static void PutChromaPairPlusConst(BlockKernels* self, uint8_t* destination, const int16_t* cb,
                                     const int16_t* cr, int32_t stride, int32_t constant,
                                     int32_t rows);
  // The VC-1 dequantisers and FillDcOnlyVc1 go straight from plain to SSE2, with nothing declared
  // in between.
  static void DequantVc1Intra(BlockKernels* self, int16_t* block, int32_t dcMultiplier,
                              int32_t multiplier);
  static void DequantVc1(BlockKernels* self, int16_t* block, int32_t multiplier);
  static void FillDcOnlyVc1(BlockKernels* self, int16_t* block, int32_t dcMultiplier);
  static void CodeDcOnlyPairAlt(BlockKernels* self, int16_t* pair, const uint8_t* source,
                                int32_t stride, int32_t offset);
  static void GatherBlockRows(BlockKernels* self, int16_t* destination,
                              const int16_t* macroblock);
  // The 64 variant is not redeclared, so AverageInPlace32 and AverageInPlace64 come from different
  // levels in the SSE2 table.
  static void AverageInPlace32(BlockKernels* self, uint8_t* destination, const uint8_t* source);
  // Replaces the integer SSE version in the same slot, so the packed weight order and the meaning
  // of rnd have to stay the same for callers.
  static void BilinearPacked(BlockKernels* self, uint32_t weights, const uint8_t* src,
                             uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows,
                             int32_t rnd);
  static void Vc1BicubicVertical(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                                 int32_t srcStride, int32_t dstStride, int32_t rows,
                                 int32_t mode, int32_t rnd);
  static void Vc1BicubicHorizontal(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                                   int32_t srcStride, int32_t dstStride, int32_t rows,
                                   int32_t mode, int32_t rnd);
  static void Vc1BicubicHV(BlockKernels* self, const uint8_t* src, uint8_t* dst,
                           int32_t srcStride, int32_t dstStride, int32_t rows, int32_t hMode,
                           int32_t vMode, int32_t rnd);
  // H.264 luma edge filters (slots 74, 78).
  static int32_t FilterLumaHorizontalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                          int32_t stride, uint32_t bS, const uint8_t* record);
  // Takes a row count, unlike the luma filter for horizontal edges, and returns nothing.
  static void FilterLumaVerticalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                     int32_t stride, uint32_t bS, const uint8_t* record,
                                     int32_t rows);
  // H.264 chroma edge filters (slots 76, 81).
  static void FilterChromaHorizontalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                         int32_t stride, uint32_t bS, const uint8_t* record);
  static void FilterChromaVerticalEdge(BlockKernels* self, uint8_t* p0, uint8_t* q0,
                                       int32_t stride, uint32_t bS, const uint8_t* record,
                                       int32_t rows);
  // H.264 residual path (slots 63-66, 69-71; 67 and 68 are the integer SSE members).
  static int32_t H264ForwardTransform4x4(BlockKernels* self, int16_t* block, int32_t start);
  static void H264LumaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                     const uint8_t* prediction, const uint8_t* source,
                                     int32_t sourceStride, int32_t* counts);
  static void H264ChromaTransformQuant(BlockKernels* self, int16_t* coefficients,
                                       const uint8_t* prediction, const uint8_t* source,
                                       int32_t sourceStride, int32_t* counts);
  static void H264ChromaDcHadamard(BlockKernels* self, int16_t* dc, int16_t* coefficients,
                                   int32_t* counts);
  // Reconstruction has its own SSE2 version even though the single-block H264InverseTransformAdd
  // does not.
  static void H264LumaReconstruct(BlockKernels* self, uint8_t* destination,
                                  const uint8_t* prediction, int16_t* coefficients,
                                  int32_t destinationStride, int32_t coded);
  static void H264ChromaReconstruct(BlockKernels* self, uint8_t* destination,
                                    const uint8_t* prediction, int16_t* coefficients,
                                    const int16_t* dcPair, int32_t destinationStride,
                                    int32_t coded);
  static void H264Residual4x4(BlockKernels* self, int16_t* residual, const uint8_t* prediction,
                              const uint8_t* source, int32_t sourceStride);
  // H.264 intra prediction (slots 72, 75, 79) and sub-sample interpolation (73, 77).
  static uint32_t H264IntraChromaPredict(BlockKernels* self, const uint8_t* recon,
                                         const uint8_t* source, int32_t stride, uint32_t flags,
                                         uint8_t* output);
  // Keeps the unsigned return type of the plain member, as the shared slot type requires.
  static uint32_t H264Intra16x16Predict(BlockKernels* self, const uint8_t* recon,
                                        const uint8_t* source, int32_t stride, uint32_t flags,
                                        uint8_t* output);
  static int32_t H264Intra4x4Predict(BlockKernels* self, int16_t* residual, uint8_t* prediction,
                                     const uint8_t* recon, const uint8_t* source, int32_t stride,
                                     uint32_t flags);
  static void H264ChromaMc(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                           int32_t stride, int32_t frac);
  static void H264LumaSixTap(BlockKernels* self, uint8_t* destination, const uint8_t* source,
                             int32_t stride, int32_t frac);
};

// SSE3 level: the SSE2 table with its own prediction tables.
struct BlockKernelsSse3 {
  // Of the four tables that an installer points to, this level has its own for the half-sample
  // rows and their Uv form only, so bicubicRow and halfPelBi have to be given tables of a lower
  // level.
  static void InstallMcTables(BlockKernels* self);
};

// Prediction tables of each level (block_kernels_tables.cpp). The SSE3 level keeps the SSE2
// bicubic and bidirectional tables.
extern const HalfPelRowTable kHalfPelRowPlain, kHalfPelRowUvPlain, kBicubicRowPlain;
// extern is required on these declarations: a const object at namespace scope would otherwise have
// internal linkage, and the address stored by an installer could not refer to one shared
// definition.
extern const HalfPelBiTable kHalfPelBiPlain;
// InstallMcTables of the integer SSE level stores the addresses of these three tables and of
// kHalfPelBiIsse, so they must outlive every context; as namespace-scope objects they do.
extern const HalfPelRowTable kHalfPelRowIsse, kHalfPelRowUvIsse, kBicubicRowIsse;
extern const HalfPelBiTable kHalfPelBiIsse;
// A full set of three row tables, as at the two levels below.
extern const HalfPelRowTable kHalfPelRowSse2, kHalfPelRowUvSse2, kBicubicRowSse2;
extern const HalfPelBiTable kHalfPelBiSse2;
// No bicubic row table appears here, which is why only two names follow.
extern const HalfPelRowTable kHalfPelRowSse3, kHalfPelRowUvSse3;

// Row-table functions (src, dst, srcStride, dstStride, rows). "Uv" members take the horizontal
// neighbour two bytes away (interleaved chroma); "Dn" members round halves down.
#define VYX_DECLARE_HALF_PEL_ROW(name) \
  void name(const uint8_t* src, uint8_t* dst, int32_t srcStride, int32_t dstStride, int32_t rows)
// Both sources share srcStride, so the two reference pictures must have the same row distance.
// hStep is the distance to the horizontal neighbour: 1 for separate samples, 2 for interleaved
// chroma. As it is a run-time argument, one set of functions serves luma and chroma, while the row
// functions need separate Uv members.
#define VYX_DECLARE_HALF_PEL_BI(name)                                                          \
  void name(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst, int32_t srcStride,      \
            int32_t dstStride, int32_t rows, int32_t hStep)

// Names without a suffix belong to the plain level. Copy and V have no Uv form because neither
// involves a horizontal neighbour.
VYX_DECLARE_HALF_PEL_ROW(EncMcCopy16);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16V);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16H);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16X);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16VDn);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16HDn);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16XDn);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16H);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16X);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16HDn);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16XDn);
// The bicubic members have the same signature as the half-sample ones, so both kinds fit the one
// type HalfPelRowTable.
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16V);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16H);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16X);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16VDn);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16HDn);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16XDn);

// Copies 16 bytes per row as two 8-byte halves and reads nothing beyond the block.
VYX_DECLARE_HALF_PEL_ROW(EncMcCopy16Isse);
// Averages each sample with the one below, rounding up: 5 and 8 give 7. Needs rows + 1 readable
// source rows.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16VIsse);
// Averages with the next byte, so each row needs 17 readable bytes.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16HIsse);
// Computes (a + b + c + d + 2) >> 2 over a 2 by 2 group and reads rows + 1 rows of 17 bytes.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16XIsse);
// Differs from the V entry only for odd sums: 5 and 8 give 6, while 5 and 7 give 6 in both.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16VDnIsse);
// Subtracts the odd bit of each pair from the byte average, so a tie goes to the lower value.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16HDnIsse);
// Adds 1 instead of 2 before the shift: a sum of 6 gives 1, not 2, while a sum of 7 gives 2 in
// both.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16XDnIsse);
// The neighbour is two bytes away, so the components never mix; 18 bytes per row are read.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16HIsse);
// Combines the two-byte neighbour with the row below, reading rows + 1 rows of 18 bytes.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16XIsse);
// The rounding-down form of the same two-byte average.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16HDnIsse);
// Four samples, two bytes and one row apart, with a rounding term of 1.
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16XDnIsse);
// Taps -1, 9, 9, -1 with a constant of 7 and a shift of 4. Reads one row above the block and two
// below. Inputs 0, 255, 255, 0 give 4597 >> 4 = 287, which the final pack clamps to 255.
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16VIsse);
// The same taps along the row with a constant of 8; bytes src - 1 to src + 17 of each row are
// read.
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16HIsse);
// Two passes with shifts 1 and 7; the constants are 0 in the first pass and 64 in the second.
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16XIsse);
// Adds 8 where the V entry adds 7, so a filter sum of 24 becomes 2 instead of 1.
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16VDnIsse);
// Adds 7 where the H entry adds 8, the opposite direction to the vertical pair.
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16HDnIsse);
// Uses constants 1 and 63 in place of 0 and 64, so both passes change together.
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16XDnIsse);

// The SSE2 set mirrors the plain one entry for entry, bicubic members included.
VYX_DECLARE_HALF_PEL_ROW(EncMcCopy16Sse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16VSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16HSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16XSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16VDnSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16HDnSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16XDnSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16HSse2);
VYX_DECLARE_HALF_PEL_ROW(HalfPelPutUv16XSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16HDnSse2);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16XDnSse2);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16VSse2);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16HSse2);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16XSse2);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16VDnSse2);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16HDnSse2);
VYX_DECLARE_HALF_PEL_ROW(Vc1BicubicPut16XDnSse2);

// SSE3 has its own versions of four entries only: copy, V, H and the Uv form of H. No Dn or X
// member is declared, so those table entries need functions of another level.
VYX_DECLARE_HALF_PEL_ROW(EncMcCopy16Sse3);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16VSse3);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPut16HSse3);
VYX_DECLARE_HALF_PEL_ROW(EncHalfPelPutUv16HSse3);

// Bidirectional members, entry 4·pA + pB: EncHalfPelBi<pA><pB>.
#define VYX_DECLARE_HALF_PEL_BI_SET(suffix)                                                   \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi00##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi01##suffix); \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi02##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi03##suffix); \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi10##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi11##suffix); \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi12##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi13##suffix); \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi20##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi21##suffix); \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi22##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi23##suffix); \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi30##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi31##suffix); \
  VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi32##suffix); VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi33##suffix)

// The empty argument is legal with token pasting and yields the bare names, which are the plain
// level's functions.
VYX_DECLARE_HALF_PEL_BI_SET();
// Matches the sixteen instances generated by VYX_BI in the integer SSE prediction code. Both
// digits are phases there, so EncHalfPelBi12Isse averages a vertical half sample of the first
// source with a horizontal half sample of the second. No rounding-down set exists.
VYX_DECLARE_HALF_PEL_BI_SET(Isse);
// SSE2 declares only the seven combinations in which at least one side has phase 3, the
// four-sample average. The other nine have no SSE2 name, so a table that needs them must use
// functions of another level.
VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi03Sse2);
VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi13Sse2);
VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi23Sse2);
VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi30Sse2);
VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi31Sse2);
VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi32Sse2);
VYX_DECLARE_HALF_PEL_BI(EncHalfPelBi33Sse2);
