// The members of the DecoderKernels levels, as the level tables (decoder_kernels_tables.cpp) and
// the kernel checker name them. Each level declares only the members it makes faster; every
// other slot of its table repeats the level below.
#pragma once
#include <cstdint>

#include "decoder/kernels/decoder_kernels.h"

// Plain level: the readable definition of every slot of its own.
struct DecoderKernelsPlain {
  // Also serves the integer SSE member, which hands over masks that are 0, have no bit in 0x07 or
  // have none in 0x38; 0x05, for instance, arrives here from that level, so a change to these
  // shortcuts changes both. Static members with an explicit self have plain function types, which
  // is why a member's signature has to be the same at each level that declares it.
  static void InverseDct8x8(DecoderKernels* self, int16_t* block, uint32_t mask);
  static void FinishSimd(DecoderKernels* self);
  static void ClearBlock(DecoderKernels* self, int16_t* block);
  // Slot 3 does no prediction itself: it installs the sub-tables declared at the end of this
  // header. A level with its own half-sample rows therefore needs its own installer, and all four
  // levels declare one.
  static void InstallHalfPelTables(DecoderKernels* self, int32_t rounding);
  // Takes src before dst, while PutBlock8x8 takes dst first; with two writable pointers the
  // compiler accepts them in the wrong order.
  static void PutBlock16x8(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                           int32_t dstStride);
  static void PutIntraBlockPair(DecoderKernels* self, const int16_t* blocks, uint8_t* dst,
                                int32_t dstStride);
  static void AddBlockPair(DecoderKernels* self, const uint8_t* pred, const int16_t* blocks,
                           uint8_t* dst, int32_t predStride, int32_t dstStride);
  static void PutIntraChromaPair(DecoderKernels* self, const int16_t* blocks, uint8_t* dst,
                                 int32_t dstStride);
  static void AddChromaPair(DecoderKernels* self, const uint8_t* pred, const int16_t* blocks,
                            uint8_t* dst, int32_t predStride, int32_t dstStride);
  // No faster struct below declares this member or DequantH263, so by the rule at the top each
  // level's table carries the plain code, and a change here reaches all levels at once.
  static void DequantMpeg(DecoderKernels* self, int16_t* block, const int16_t* factors);
  static void DequantH263(DecoderKernels* self, int16_t* block, int32_t quantiser);
  // Receives the quantisers that the integer SSE member cannot hold in a signed word, such as
  // 40000, so the products here must not be narrowed to 16-bit factors.
  static void ScaleAcPredRow(DecoderKernels* self, const int16_t* block, int32_t* store,
                             int32_t quantiser);
  static void ScaleAcPredColumn(DecoderKernels* self, const int16_t* block, int32_t* store,
                                int32_t quantiser);
  // Divides stored products by the current block's quantiser, so it relies on the scale members
  // having kept them as exact 32-bit values; a store cut to 16 bits would change the prediction.
  // The faster levels declare no version of this member or of AddAcPredColumn.
  static void AddAcPredRow(DecoderKernels* self, int16_t* block, int32_t* store,
                           int32_t quantiser);
  static void AddAcPredColumn(DecoderKernels* self, int16_t* block, int32_t* store,
                              int32_t quantiser);
  static void ExtendRowEdges(DecoderKernels* self, uint8_t* row, int32_t width, int32_t stride,
                             int32_t rows);
  static void ExtendChromaRowEdges(DecoderKernels* self, uint8_t* row, int32_t width,
                                   int32_t stride, int32_t rows);
  static void ReplicateRow32(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                             int32_t rows, int32_t stride);
  static void CombFilterPlane(DecoderKernels* self, uint8_t* plane, int32_t width,
                              int32_t stride, int32_t rows);
  // Sizes come first and src precedes dst, the reverse of CopyPlane, which starts with dst and
  // src. No faster struct declares it.
  static void CopyPackedRows(DecoderKernels* self, int32_t width, int32_t rows, int32_t stride,
                             const uint8_t* src, uint8_t* dst);
  // srcStride precedes dstStride here and in PackYuy2, but follows it in PackYuy2Rows. Both are
  // int32_t, so swapped strides compile without a diagnostic.
  static void PackYuy2Planar(DecoderKernels* self, int32_t width, int32_t height,
                             int32_t srcStride, int32_t dstStride, const uint8_t* y,
                             const uint8_t* u, const uint8_t* v, uint8_t* dst);
  static void PackYuy2(DecoderKernels* self, int32_t width, int32_t height, int32_t srcStride,
                       int32_t dstStride, const uint8_t* y, const uint8_t* uv, uint8_t* dst);
  static void CopyPlane(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t dstStride, int32_t srcStride, int32_t rows);
  static void CopyPlaneCombFiltered(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                                    int32_t width, int32_t dstStride, int32_t srcStride,
                                    int32_t rows);
  static void PackYuy2Rows(DecoderKernels* self, uint8_t* dst, const uint8_t* y,
                           const uint8_t* uv, int32_t width, int32_t dstStride,
                           int32_t srcStride, int32_t rows);
  static void PackYuy2RowsCombFiltered(DecoderKernels* self, uint8_t* dst, const uint8_t* y,
                                       const uint8_t* uv, int32_t width, int32_t dstStride,
                                       int32_t srcStride);
  static void FillRect32(DecoderKernels* self, uint8_t* dst, int32_t width, int32_t rows,
                         int32_t stride, uint32_t value);
  static void CopyBytes16(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t count);
  static void SplitChromaPlanes(DecoderKernels* self, uint8_t* u, uint8_t* v, const uint8_t* uv,
                                int32_t width, int32_t dstStride, int32_t srcStride,
                                int32_t rows);
  static void FillWords32(DecoderKernels* self, void* dst, int32_t byteCount, uint32_t value);
  // H.264 (decoder_kernels_plain_h264_*.cpp).
  static void InstallIntraPredTables(DecoderKernels* self);
  static void InverseTransform4x4Pair(DecoderKernels* self, int16_t* pair, int32_t start,
                                      int32_t coded);
  static void InverseTransform8x8(DecoderKernels* self, int16_t* block, int32_t ignored);
  // Takes the coefficients as const, unlike InverseTransform4x4Pair, so a caller can count on pair
  // being unchanged afterwards. It has no faster version in the structs below.
  static void InverseTransformAdd4x4Pair(DecoderKernels* self, const int16_t* pair,
                                         uint8_t* dst, const uint8_t* pred, int32_t stride,
                                         int32_t start);
  static void ChromaDcTransform(DecoderKernels* self, const int16_t* dc, int16_t* area);
  // dst is const: it only supplies neighbouring samples, and the result goes to pred, to be
  // combined with a residual in a separate step. The Intra 4x4 sub-table entries differ, as they
  // write prediction plus residual straight into the picture.
  static void PredictIntraChroma(DecoderKernels* self, const uint8_t* dst, uint8_t* pred,
                                 int32_t stride, uint32_t mode);
  static void LumaDcTransform(DecoderKernels* self, const int16_t* dc, int16_t* area);
  static void PredictIntra16x16(DecoderKernels* self, const uint8_t* dst, uint8_t* pred,
                                int32_t stride, uint32_t mode);
  static void AddLumaResidual8x8(DecoderKernels* self, int16_t* quadrant, uint8_t* dst,
                                 const uint8_t* pred, int32_t stride, uint32_t counts,
                                 int32_t start);
  static void McLumaQpel8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                            int32_t srcStride, int32_t dstStride, int32_t phase);
  static void McChroma8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t srcStride, int32_t dstStride, uint32_t fraction);
  static void McChroma4x4(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t srcStride, int32_t dstStride, uint32_t fraction);
  // Has no dstStride, unlike the 8x8 and 4x4 chroma members: the integer SSE version puts its rows
  // 8 bytes apart, so this one has to use the same spacing for the slot to be interchangeable.
  static void McChroma2x2(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t srcStride, uint32_t fraction);
  static void AddChromaResidual(DecoderKernels* self, uint8_t* dst, const int16_t* residual,
                                const uint8_t* pred, int32_t stride);
  static void McLumaQpel4x4(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                            int32_t srcStride, int32_t phase);
  static void AddResidual8x8(DecoderKernels* self, uint8_t* dst, const int16_t* residual,
                             const uint8_t* pred, int32_t stride);
  static void PutBlock8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t stride);
  static void PutQuads16x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                           int32_t stride);
  // a and b carry no stride because their rows lie 8 bytes apart, the spacing that McLumaQpel4x4
  // and McChroma2x2 write; stride belongs to dst alone.
  static void AverageToPicture8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* a,
                                  const uint8_t* b, int32_t stride);
  static void AverageInPlace128(DecoderKernels* self, uint8_t* dst, const uint8_t* src);
  static void AverageToPicture8x4(DecoderKernels* self, uint8_t* dst, const uint8_t* a,
                                  const uint8_t* b, int32_t stride);
  // This and the other fixed-size weighting members exist at the plain level only. The vector
  // forms of weighting are the SSE2 whole-partition members WeightPredH264 and WeightBiPredH264,
  // so a change to the weighting arithmetic has to be made in both families.
  static void WeightPredLuma8x8(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                                int32_t stride, const LumaWeight* weight);
  static void WeightPredChroma4x4(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                                  int32_t stride, const ChromaWeight* weight);
  static void WeightPredChroma8x8(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                                  int32_t stride, const ChromaWeight* weight);
  static void WeightBiPredLuma8x8(DecoderKernels* self, const uint8_t* src0, const uint8_t* src1,
                                  uint8_t* dst, int32_t stride, const LumaWeight* weight0,
                                  const LumaWeight* weight1, const ImplicitWeights* implicit);
  static void WeightBiPredChroma4x4(DecoderKernels* self, const uint8_t* src0,
                                    const uint8_t* src1, uint8_t* dst, int32_t stride,
                                    const ChromaWeight* weight0, const ChromaWeight* weight1,
                                    const ImplicitWeights* implicit);
  static void WidenLuma16x16(DecoderKernels* self, int16_t* dst, const int16_t* src,
                             int32_t dstStride);
  static void WidenChroma8x8(DecoderKernels* self, int16_t* dst, const int16_t* src,
                             int32_t dstStride);
  // H.264 whole partitions.
  static void McLumaQpel16Wide(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                               int32_t srcStride, int32_t dstStride, int32_t phase, int32_t rows);
  // One srcStride serves both a and b, so the two predictions must be laid out alike; width and
  // rows are arguments here, where AverageToPicture8x8 fixes them.
  static void AverageToPictureH264(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                                   const uint8_t* a, const uint8_t* b, int32_t srcStride,
                                   int32_t width, int32_t rows);
  // Takes dst before src, the opposite of WeightPredLuma8x8. The integer SSE struct has no
  // version, so its table repeats this one.
  static void WeightPredH264(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                             const uint8_t* src, int32_t srcStride, int32_t width, int32_t rows,
                             const H264BlockWeights* weights);
  static void WeightBiPredH264(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                               const uint8_t* a, const uint8_t* b, int32_t srcStride,
                               int32_t width, int32_t rows, const H264BlockWeights* weights);
};

// Integer SSE level (MMX registers with the SSE byte average; no SSE register).
struct DecoderKernelsIsse {
  // Runs the full transform only if the mask has a bit in 0x07 and one in 0x38, as 0x09 does;
  // other masks go to the plain member. All eight rows are transformed in place first, then the
  // columns in two groups of four, since a register holds four words.
  static void InverseDct8x8(DecoderKernels* self, int16_t* block, uint32_t mask);
  // Has to run after the MMX members and before any x87 floating-point code, which would otherwise
  // find its registers marked as occupied. The SSE2 and SSE3 structs declare no version, so their
  // tables repeat this one together with its store fence.
  static void FinishSimd(DecoderKernels* self);
  static void InstallHalfPelTables(DecoderKernels* self, int32_t rounding);
  // Works in groups of 16 bytes, so both buffers need room for the rounded width in each row: a
  // width of 100 reads and writes 112 bytes.
  static void CopyPlane(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t dstStride, int32_t srcStride, int32_t rows);
  // Rows 0, 2, 4 and so on are filtered, so the row above src must be readable, and with an odd
  // row count the row below the last one too: with 5 rows, row 4 reads row 5.
  static void CopyPlaneCombFiltered(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                                    int32_t width, int32_t dstStride, int32_t srcStride,
                                    int32_t rows);
  // Rounds the width up to 16 pixels at two output bytes each, so a width of 100 fills 224 bytes
  // of each dst row. uv advances one row for two luma rows and uses the same srcStride as y.
  static void PackYuy2Rows(DecoderKernels* self, uint8_t* dst, const uint8_t* y,
                           const uint8_t* uv, int32_t width, int32_t dstStride,
                           int32_t srcStride, int32_t rows);
  // Has no row count because it handles exactly 16 luma rows with 8 chroma rows. Row 0 of both
  // planes is filtered, so the row above y and the row above uv must be readable.
  static void PackYuy2RowsCombFiltered(DecoderKernels* self, uint8_t* dst, const uint8_t* y,
                                       const uint8_t* uv, int32_t width, int32_t dstStride,
                                       int32_t srcStride);
  // Averages round up: 10 and 13 give (10 + 13 + 1) >> 1 = 12. All 8 bytes of each dst row are
  // written.
  static void AverageToPicture8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* a,
                                  const uint8_t* b, int32_t stride);
  static void AverageToPicture8x4(DecoderKernels* self, uint8_t* dst, const uint8_t* a,
                                  const uint8_t* b, int32_t stride);
  // Reads dequantQp and dcScale from self, so both must be set for the current macroblock
  // beforehand. The 16 results go in twos to area + 32 * pair, the DC entries of two neighbouring
  // blocks side by side: the third row of blocks has pair 4 and lands at words 128-129 and
  // 192-193. The other words of area are left as they are.
  static void LumaDcTransform(DecoderKernels* self, const int16_t* dc, int16_t* area);
  // fraction packs the horizontal eighths in its low 16 bits and the vertical ones above them:
  // 0x00020003 means dx 3 and dy 2, with weights 30, 18, 10 and 6 that add up to 64, hence the
  // final shift by 6. Three source rows of 6 bytes are read even when fraction is 0.
  static void McChroma2x2(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t srcStride, uint32_t fraction);
  // The low four bits of phase hold the horizontal quarter plus four times the vertical one: 6 is
  // dx 2, dy 1, the average of the horizontal and the centre half samples. The filters reach 2
  // samples left and above and 3 right and below, so src needs that margin. Output rows are 8
  // bytes apart with 4 bytes written in each.
  static void McLumaQpel4x4(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                            int32_t srcStride, int32_t phase);
  // Runs the plain installer first and then replaces only the intra4x4 pointer. The order matters:
  // called last, the plain installer could put its own 4x4 table back.
  static void InstallIntraPredTables(DecoderKernels* self);
  // Joins the low and high halves of 16-bit multiplies, so -300 times 200 is stored as -60000
  // although it does not fit a word. store[0] is left untouched.
  static void ScaleAcPredRow(DecoderKernels* self, const int16_t* block, int32_t* store,
                             int32_t quantiser);
  // Gathers words 8, 16, ..., 56 of the block into store[1] to store[7]; the stored line has the
  // same form as the row member's, and wide quantisers go to the plain column member.
  static void ScaleAcPredColumn(DecoderKernels* self, const int16_t* block, int32_t* store,
                                int32_t quantiser);
};

// SSE2 level (16-byte registers; aligned blocks, rows and buffers).
struct DecoderKernelsSse2 {
  // Has to give the same values as the integer SSE member: decoded pictures serve as references
  // for later ones, so a difference between levels would build up from picture to picture.
  static void InverseDct8x8(DecoderKernels* self, int16_t* block, uint32_t mask);
  static void ClearBlock(DecoderKernels* self, int16_t* block);
  static void InstallHalfPelTables(DecoderKernels* self, int32_t rounding);
  // The first vector form of this operation: the integer SSE struct has no member for it, nor for
  // the intra and add pair members that follow, so that level's table runs the plain code for
  // them.
  static void PutBlock16x8(DecoderKernels* self, const uint8_t* src, uint8_t* dst,
                           int32_t dstStride);
  static void PutIntraBlockPair(DecoderKernels* self, const int16_t* blocks, uint8_t* dst,
                                int32_t dstStride);
  static void AddBlockPair(DecoderKernels* self, const uint8_t* pred, const int16_t* blocks,
                           uint8_t* dst, int32_t predStride, int32_t dstStride);
  static void PutIntraChromaPair(DecoderKernels* self, const int16_t* blocks, uint8_t* dst,
                                 int32_t dstStride);
  static void AddChromaPair(DecoderKernels* self, const uint8_t* pred, const int16_t* blocks,
                            uint8_t* dst, int32_t predStride, int32_t dstStride);
  static void ExtendRowEdges(DecoderKernels* self, uint8_t* row, int32_t width, int32_t stride,
                             int32_t rows);
  static void ExtendChromaRowEdges(DecoderKernels* self, uint8_t* row, int32_t width,
                                   int32_t stride, int32_t rows);
  static void ReplicateRow32(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                             int32_t rows, int32_t stride);
  // Replaces the integer SSE copy, while FinishSimd stays the integer SSE one, so any non-temporal
  // stores used at this level rely on that member's fence.
  static void CopyPlane(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t dstStride, int32_t srcStride, int32_t rows);
  static void CopyPlaneCombFiltered(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                                    int32_t width, int32_t dstStride, int32_t srcStride,
                                    int32_t rows);
  static void PackYuy2Rows(DecoderKernels* self, uint8_t* dst, const uint8_t* y,
                           const uint8_t* uv, int32_t width, int32_t dstStride,
                           int32_t srcStride, int32_t rows);
  static void PackYuy2RowsCombFiltered(DecoderKernels* self, uint8_t* dst, const uint8_t* y,
                                       const uint8_t* uv, int32_t width, int32_t dstStride,
                                       int32_t srcStride);
  static void CopyBytes16(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t count);
  static void FillWords32(DecoderKernels* self, void* dst, int32_t byteCount, uint32_t value);
  static void InstallIntraPredTables(DecoderKernels* self);
  static void InverseTransform4x4Pair(DecoderKernels* self, int16_t* pair, int32_t start,
                                      int32_t coded);
  static void InverseTransform8x8(DecoderKernels* self, int16_t* block, int32_t ignored);
  static void ChromaDcTransform(DecoderKernels* self, const int16_t* dc, int16_t* area);
  // Must fill area in the same layout as the integer SSE member, two blocks' DC entries side by
  // side, because code behind the slot cannot tell which level ran.
  static void LumaDcTransform(DecoderKernels* self, const int16_t* dc, int16_t* area);
  static void AddLumaResidual8x8(DecoderKernels* self, int16_t* quadrant, uint8_t* dst,
                                 const uint8_t* pred, int32_t stride, uint32_t counts,
                                 int32_t start);
  static void McLumaQpel8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                            int32_t srcStride, int32_t dstStride, int32_t phase);
  static void McChroma8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t srcStride, int32_t dstStride, uint32_t fraction);
  // McChroma2x2, McLumaQpel4x4, the two AverageToPicture members and the AC scale members have no
  // SSE2 version, so MMX code still runs in this level's table and the register reset in
  // FinishSimd remains necessary.
  static void McChroma4x4(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                          int32_t srcStride, int32_t dstStride, uint32_t fraction);
  static void AddChromaResidual(DecoderKernels* self, uint8_t* dst, const int16_t* residual,
                                const uint8_t* pred, int32_t stride);
  static void AddResidual8x8(DecoderKernels* self, uint8_t* dst, const int16_t* residual,
                             const uint8_t* pred, int32_t stride);
  static void PutBlock8x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src, int32_t stride);
  static void PutQuads16x8(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                           int32_t stride);
  static void AverageInPlace128(DecoderKernels* self, uint8_t* dst, const uint8_t* src);
  static void PredictIntraChroma(DecoderKernels* self, const uint8_t* dst, uint8_t* pred,
                                 int32_t stride, uint32_t mode);
  static void PredictIntra16x16(DecoderKernels* self, const uint8_t* dst, uint8_t* pred,
                                int32_t stride, uint32_t mode);
  // H.264 whole partitions.
  static void McLumaQpel16Wide(DecoderKernels* self, uint8_t* dst, const uint8_t* src,
                               int32_t srcStride, int32_t dstStride, int32_t phase, int32_t rows);
  static void AverageToPictureH264(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                                   const uint8_t* a, const uint8_t* b, int32_t srcStride,
                                   int32_t width, int32_t rows);
  static void WeightPredH264(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                             const uint8_t* src, int32_t srcStride, int32_t width, int32_t rows,
                             const H264BlockWeights* weights);
  static void WeightBiPredH264(DecoderKernels* self, uint8_t* dst, int32_t dstStride,
                               const uint8_t* a, const uint8_t* b, int32_t srcStride,
                               int32_t width, int32_t rows, const H264BlockWeights* weights);
};

// SSE3 level: the SSE2 table with its own one-reference half-sample rows.
struct DecoderKernelsSse3 {
  // The single member of its own: the remaining slots repeat SSE2, so a change to an SSE2 member
  // reaches this level as well.
  static void InstallHalfPelTables(DecoderKernels* self, int32_t rounding);
};

// Sub-tables of each level (decoder_kernels_tables.cpp): what slot 3 installs.
extern const DecoderHalfPelRowTable kDecHalfPelRowPlain, kDecHalfPelRowUvPlain;
extern const DecoderHalfPelRowTable kDecHalfPelRowIsse, kDecHalfPelRowUvIsse;
extern const DecoderHalfPelRowTable kDecHalfPelRowSse2, kDecHalfPelRowUvSse2;
extern const DecoderHalfPelRowTable kDecHalfPelRowSse3, kDecHalfPelRowUvSse3;
// Two-reference tables are declared for the plain and integer SSE levels only, while the
// one-reference rows above have one for each of the four levels.
extern const DecoderHalfPelBiTable kDecHalfPelBiPlain, kDecHalfPelBiUvPlain;
extern const DecoderHalfPelBiTable kDecHalfPelBiIsse, kDecHalfPelBiUvIsse;
extern const DecoderHalfPelRow8x8Table kDecHalfPelRow8x8Plain;
extern const DecoderHalfPelBi8x8Table kDecHalfPelBi8x8Plain;
// Returned by reference, so an installer can keep a pointer to the table, as the integer SSE one
// does with its own in self->intra4x4.
const Intra4x4PredTable& DecIntra4x4Plain();
const Intra8x8PredTable& DecIntra8x8Plain();

// Portable two-reference members (decoder_kernels_plain_prediction.cpp), entry 4 pA + pB, and
// the 8x8 members; the integer SSE full-sample average.
extern const DecoderHalfPelBi kDecHalfPelBiLumaPlainEntries[16];
extern const DecoderHalfPelBi kDecHalfPelBiChromaPlainEntries[16];
extern const DecoderHalfPelRow8x8 kDecHalfPelRow8x8PlainEntries[2][4];
extern const DecoderHalfPelBi8x8 kDecHalfPelBi8x8PlainEntries[16];
// Handles rows 16 bytes wide with one srcStride for both sources. It rounds up, so 4 and 7 give 6,
// and so fits only table entries that round that way. It works in MMX registers and does not reset
// them, which leaves that to FinishSimd.
void DecHalfPelBi00Isse(const uint8_t* srcA, const uint8_t* srcB, uint8_t* dst,
                        int32_t srcStride, int32_t dstStride, int32_t rows);
