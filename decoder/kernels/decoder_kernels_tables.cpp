// The level tables of DecoderKernels and the sub-tables that its installers put into the
// object. Each level starts from the table of the level below and assigns only the members it
// makes faster, so each function below reads as the list of what its level adds. Members marked
// "encoder" are the video encoder's own functions (block_kernels_members.h).
#include "decoder/kernels/decoder_kernels_members.h"
#include "encoder/kernels/block_kernels_members.h"

namespace {

using P = DecoderKernelsPlain;
using I = DecoderKernelsIsse;
using S2 = DecoderKernelsSse2;
using S3 = DecoderKernelsSse3;

// The empty braces null every member before the assignments. A member added to DecoderKernelsTable
// but not assigned here would therefore be a null pointer in all four tables, since the higher
// levels copy this one.
constexpr DecoderKernelsTable PlainTable() {
  DecoderKernelsTable t{};
  t.InverseDct8x8 = &P::InverseDct8x8;
  t.FinishSimd = &P::FinishSimd;
  t.ClearBlock = &P::ClearBlock;
  // This entry is an installer, not a block kernel. Calling it fills the half-pel members of the
  // object, so the table chooses the level of the sub-tables as well.
  t.InstallHalfPelTables = &P::InstallHalfPelTables;
  t.PutBlock16x8 = &P::PutBlock16x8;
  t.PutIntraBlockPair = &P::PutIntraBlockPair;
  t.AddBlockPair = &P::AddBlockPair;
  t.PutIntraChromaPair = &P::PutIntraChromaPair;
  t.AddChromaPair = &P::AddChromaPair;
  t.DequantMpeg = &P::DequantMpeg;
  t.DequantH263 = &P::DequantH263;
  t.ScaleAcPredRow = &P::ScaleAcPredRow;
  t.ScaleAcPredColumn = &P::ScaleAcPredColumn;
  t.AddAcPredRow = &P::AddAcPredRow;
  t.AddAcPredColumn = &P::AddAcPredColumn;
  t.ExtendRowEdges = &P::ExtendRowEdges;
  t.ExtendChromaRowEdges = &P::ExtendChromaRowEdges;
  // An encoder function can stand here because the member needs only a matching signature; a
  // change to the encoder's function therefore changes the decoder too.
  t.ReplicateRows = &BlockKernelsPlain::ReplicateRows;  // encoder
  t.ReplicateRow32 = &P::ReplicateRow32;
  t.CombFilterPlane = &P::CombFilterPlane;
  t.CopyPackedRows = &P::CopyPackedRows;
  t.PackYuy2Planar = &P::PackYuy2Planar;
  t.PackYuy2 = &P::PackYuy2;
  t.CopyPlane = &P::CopyPlane;
  t.CopyPlaneCombFiltered = &P::CopyPlaneCombFiltered;
  t.PackYuy2Rows = &P::PackYuy2Rows;
  t.PackYuy2RowsCombFiltered = &P::PackYuy2RowsCombFiltered;
  t.FillRect32 = &P::FillRect32;
  t.CopyBytes16 = &P::CopyBytes16;
  t.SplitChromaPlanes = &P::SplitChromaPlanes;
  t.FillWords32 = &P::FillWords32;
  t.InstallIntraPredTables = &P::InstallIntraPredTables;
  t.InverseTransform4x4Pair = &P::InverseTransform4x4Pair;
  t.InverseTransform8x8 = &P::InverseTransform8x8;
  t.InverseTransformAdd4x4Pair = &P::InverseTransformAdd4x4Pair;
  t.ChromaDcTransform = &P::ChromaDcTransform;
  t.PredictIntraChroma = &P::PredictIntraChroma;
  t.LumaDcTransform = &P::LumaDcTransform;
  t.PredictIntra16x16 = &P::PredictIntra16x16;
  t.AddLumaResidual8x8 = &P::AddLumaResidual8x8;
  t.McLumaQpel8x8 = &P::McLumaQpel8x8;
  t.McChroma8x8 = &P::McChroma8x8;
  t.McChroma4x4 = &P::McChroma4x4;
  t.McChroma2x2 = &P::McChroma2x2;
  t.AddChromaResidual = &P::AddChromaResidual;
  t.McLumaQpel4x4 = &P::McLumaQpel4x4;
  t.AddResidual8x8 = &P::AddResidual8x8;
  t.PutBlock8x8 = &P::PutBlock8x8;
  t.PutQuads16x8 = &P::PutQuads16x8;
  // The three in-place averages do not rise together: the 64 form changes at integer SSE, the 128
  // and 32 forms only at SSE2.
  t.AverageInPlace64 = &BlockKernelsPlain::AverageInPlace64;  // encoder
  t.AverageToPicture8x8 = &P::AverageToPicture8x8;
  t.AverageInPlace128 = &P::AverageInPlace128;
  t.AverageInPlace32 = &BlockKernelsPlain::AverageInPlace32;  // encoder
  t.AverageToPicture8x4 = &P::AverageToPicture8x4;
  t.WeightPredLuma8x8 = &P::WeightPredLuma8x8;
  t.WeightPredChroma4x4 = &P::WeightPredChroma4x4;
  t.WeightPredChroma8x8 = &P::WeightPredChroma8x8;
  t.WeightBiPredLuma8x8 = &P::WeightBiPredLuma8x8;
  t.WeightBiPredChroma4x4 = &P::WeightBiPredChroma4x4;
  t.McLumaQpel16Wide = &P::McLumaQpel16Wide;
  t.AverageToPictureH264 = &P::AverageToPictureH264;
  t.WeightPredH264 = &P::WeightPredH264;
  t.WeightBiPredH264 = &P::WeightBiPredH264;
  t.WidenLuma16x16 = &P::WidenLuma16x16;
  t.WidenChroma8x8 = &P::WidenChroma8x8;
  t.FilterLumaHorizontalEdge = &BlockKernelsPlain::FilterLumaHorizontalEdge;      // encoder
  t.FilterChromaHorizontalEdge = &BlockKernelsPlain::FilterChromaHorizontalEdge;  // encoder
  t.FilterLumaVerticalEdge = &BlockKernelsPlain::FilterLumaVerticalEdge;          // encoder
  t.FilterChromaVerticalEdge = &BlockKernelsPlain::FilterChromaVerticalEdge;      // encoder
  return t;
}

// The copy has to come first, because it sets every member and would undo any assignment made
// before it. Members not named below, such as DequantMpeg and PutBlock16x8, stay plain at this
// level.
constexpr DecoderKernelsTable IsseTable() {
  DecoderKernelsTable t = PlainTable();
  t.InverseDct8x8 = &I::InverseDct8x8;
  // The 8-byte rows may use non-temporal stores, which need the store fence of FinishSimd.
  // Sse2Table does not assign this member, so the SSE2 and SSE3 tables finish with this same
  // function.
  t.FinishSimd = &I::FinishSimd;
  t.InstallHalfPelTables = &I::InstallHalfPelTables;
  t.CopyPlane = &I::CopyPlane;
  t.CopyPlaneCombFiltered = &I::CopyPlaneCombFiltered;
  t.PackYuy2Rows = &I::PackYuy2Rows;
  t.PackYuy2RowsCombFiltered = &I::PackYuy2RowsCombFiltered;
  t.AverageInPlace64 = &BlockKernelsIsse::AverageInPlace64;  // encoder
  t.AverageToPicture8x8 = &I::AverageToPicture8x8;
  t.AverageToPicture8x4 = &I::AverageToPicture8x4;
  t.LumaDcTransform = &I::LumaDcTransform;
  // No higher level replaces McChroma2x2 or McLumaQpel4x4, so these integer SSE versions also
  // serve SSE2 and SSE3. Changing either affects three of the four tables.
  t.McChroma2x2 = &I::McChroma2x2;
  t.McLumaQpel4x4 = &I::McLumaQpel4x4;
  t.InstallIntraPredTables = &I::InstallIntraPredTables;
  // The two scaling steps of AC prediction are replaced here, while the matching AddAcPredRow and
  // AddAcPredColumn stay plain at all levels. Both halves must therefore agree on the data they
  // exchange.
  t.ScaleAcPredRow = &I::ScaleAcPredRow;
  t.ScaleAcPredColumn = &I::ScaleAcPredColumn;
  // The encoder's members; they read nothing of the encoder object.
  t.FilterLumaHorizontalEdge = &BlockKernelsIsse::FilterLumaHorizontalEdge;
  // The four edge filters are replaced as a set here and again at SSE2, so no table mixes filter
  // levels between luma and chroma or between the two directions.
  t.FilterChromaHorizontalEdge = &BlockKernelsIsse::FilterChromaHorizontalEdge;
  t.FilterLumaVerticalEdge = &BlockKernelsIsse::FilterLumaVerticalEdge;
  t.FilterChromaVerticalEdge = &BlockKernelsIsse::FilterChromaVerticalEdge;
  return t;
}

// Starting from IsseTable rather than PlainTable matters: AverageInPlace64, both AverageToPicture8
// members, McChroma2x2, McLumaQpel4x4, the AC scaling pair and FinishSimd are not assigned below
// and would otherwise fall back to plain code.
constexpr DecoderKernelsTable Sse2Table() {
  DecoderKernelsTable t = IsseTable();
  t.InverseDct8x8 = &S2::InverseDct8x8;
  t.ClearBlock = &S2::ClearBlock;
  t.InstallHalfPelTables = &S2::InstallHalfPelTables;
  t.PutBlock16x8 = &S2::PutBlock16x8;
  t.PutIntraBlockPair = &S2::PutIntraBlockPair;
  t.AddBlockPair = &S2::AddBlockPair;
  t.PutIntraChromaPair = &S2::PutIntraChromaPair;
  t.AddChromaPair = &S2::AddChromaPair;
  t.ExtendRowEdges = &S2::ExtendRowEdges;
  t.ExtendChromaRowEdges = &S2::ExtendChromaRowEdges;
  t.ReplicateRows = &BlockKernelsSse2::ReplicateRows;  // encoder
  // The encoder's members (they read nothing of the encoder object; the horizontal luma member
  // returns 0 exactly when no line passed).
  t.FilterLumaHorizontalEdge = &BlockKernelsSse2::FilterLumaHorizontalEdge;
  t.FilterChromaHorizontalEdge = &BlockKernelsSse2::FilterChromaHorizontalEdge;
  t.FilterLumaVerticalEdge = &BlockKernelsSse2::FilterLumaVerticalEdge;
  t.FilterChromaVerticalEdge = &BlockKernelsSse2::FilterChromaVerticalEdge;
  t.ReplicateRow32 = &S2::ReplicateRow32;
  t.CopyPlane = &S2::CopyPlane;
  t.CopyPlaneCombFiltered = &S2::CopyPlaneCombFiltered;
  t.PackYuy2Rows = &S2::PackYuy2Rows;
  t.PackYuy2RowsCombFiltered = &S2::PackYuy2RowsCombFiltered;
  t.CopyBytes16 = &S2::CopyBytes16;
  t.FillWords32 = &S2::FillWords32;
  t.InstallIntraPredTables = &S2::InstallIntraPredTables;
  // Only the pair transform without the addition has an SSE2 version. InverseTransformAdd4x4Pair
  // keeps the plain function, so the two must give the same residual for the same coefficients.
  t.InverseTransform4x4Pair = &S2::InverseTransform4x4Pair;
  t.InverseTransform8x8 = &S2::InverseTransform8x8;
  t.ChromaDcTransform = &S2::ChromaDcTransform;
  t.LumaDcTransform = &S2::LumaDcTransform;
  t.AddLumaResidual8x8 = &S2::AddLumaResidual8x8;
  t.McLumaQpel8x8 = &S2::McLumaQpel8x8;
  t.McChroma8x8 = &S2::McChroma8x8;
  t.McChroma4x4 = &S2::McChroma4x4;
  t.AddChromaResidual = &S2::AddChromaResidual;
  t.AddResidual8x8 = &S2::AddResidual8x8;
  t.PutBlock8x8 = &S2::PutBlock8x8;
  t.PutQuads16x8 = &S2::PutQuads16x8;
  t.AverageInPlace128 = &S2::AverageInPlace128;
  // This goes straight from the plain function to SSE2, since IsseTable leaves the 32 form alone.
  t.AverageInPlace32 = &BlockKernelsSse2::AverageInPlace32;  // encoder
  t.PredictIntraChroma = &S2::PredictIntraChroma;
  t.PredictIntra16x16 = &S2::PredictIntra16x16;
  t.McLumaQpel16Wide = &S2::McLumaQpel16Wide;
  t.AverageToPictureH264 = &S2::AverageToPictureH264;
  // The general H.264 weighting members change here, but the fixed-size ones, such as
  // WeightPredLuma8x8 and WeightBiPredChroma4x4, remain plain in every table.
  t.WeightPredH264 = &S2::WeightPredH264;
  t.WeightBiPredH264 = &S2::WeightBiPredH264;
  return t;
}

// The SSE3 table differs from the SSE2 one in a single pointer, so a kernel changed in Sse2Table
// changes here as well.
constexpr DecoderKernelsTable Sse3Table() {
  DecoderKernelsTable t = Sse2Table();
  t.InstallHalfPelTables = &S3::InstallHalfPelTables;
  return t;
}

}  // namespace

// Constant-initialised: the module runs no static constructor when it loads.
constexpr DecoderKernelsTable kDecoderKernelsPlain = PlainTable();
// Each initialiser runs its whole chain of builders at compile time and yields a complete table,
// so code that has picked a level never has to look in a lower one.
constexpr DecoderKernelsTable kDecoderKernelsIsse = IsseTable();
constexpr DecoderKernelsTable kDecoderKernelsSse2 = Sse2Table();
constexpr DecoderKernelsTable kDecoderKernelsSse3 = Sse3Table();

// One-reference rows {F, V, H, X} rounding up, then down. Chroma F and V are the luma members.
const DecoderHalfPelRowTable kDecHalfPelRowPlain = {
    {{EncMcCopy16, EncHalfPelPut16V, EncHalfPelPut16H, EncHalfPelPut16X},
     {EncMcCopy16, EncHalfPelPut16VDn, EncHalfPelPut16HDn, EncHalfPelPut16XDn}}};
// Only H and X have chroma versions. The plain copy is the same in both rounding rows because a
// full-pel copy averages nothing and so has nothing to round.
const DecoderHalfPelRowTable kDecHalfPelRowUvPlain = {
    {{EncMcCopy16, EncHalfPelPut16V, EncHalfPelPutUv16H, EncHalfPelPutUv16X},
     {EncMcCopy16, EncHalfPelPut16VDn, EncHalfPelPutUv16HDn, EncHalfPelPutUv16XDn}}};
// Integer SSE: the rounding-up V and H entries.
const DecoderHalfPelRowTable kDecHalfPelRowIsse = {
    {{EncMcCopy16, EncHalfPelPut16VIsse, EncHalfPelPut16HIsse, EncHalfPelPut16X},
     {EncMcCopy16, EncHalfPelPut16VDn, EncHalfPelPut16HDn, EncHalfPelPut16XDn}}};
// X stays plain even when rounding up, and the whole rounding-down row equals that of the plain
// table, so this level gains nothing in pictures that round down.
const DecoderHalfPelRowTable kDecHalfPelRowUvIsse = {
    {{EncMcCopy16, EncHalfPelPut16VIsse, EncHalfPelPutUv16HIsse, EncHalfPelPutUv16X},
     {EncMcCopy16, EncHalfPelPut16VDn, EncHalfPelPutUv16HDn, EncHalfPelPutUv16XDn}}};
// SSE2: the whole rounding-up row, and its copy in the rounding-down row.
const DecoderHalfPelRowTable kDecHalfPelRowSse2 = {
    {{EncMcCopy16Sse2, EncHalfPelPut16VSse2, EncHalfPelPut16HSse2, EncHalfPelPut16XSse2},
     {EncMcCopy16Sse2, EncHalfPelPut16VDn, EncHalfPelPut16HDn, EncHalfPelPut16XDn}}};
// In the rounding-down row just the copy differs from the lower levels; V, H and X there are still
// the plain functions. The order F, V, H, X must match the other tables, as the position alone
// tells which function is meant.
const DecoderHalfPelRowTable kDecHalfPelRowUvSse2 = {
    {{EncMcCopy16Sse2, EncHalfPelPut16VSse2, EncHalfPelPutUv16HSse2, HalfPelPutUv16XSse2},
     {EncMcCopy16Sse2, EncHalfPelPut16VDn, EncHalfPelPutUv16HDn, EncHalfPelPutUv16XDn}}};
// SSE3: the same with unaligned-load members where the encoder has them.
const DecoderHalfPelRowTable kDecHalfPelRowSse3 = {
    {{EncMcCopy16Sse3, EncHalfPelPut16VSse3, EncHalfPelPut16HSse3, EncHalfPelPut16XSse2},
     {EncMcCopy16Sse3, EncHalfPelPut16VDn, EncHalfPelPut16HDn, EncHalfPelPut16XDn}}};
// The X entry is the SSE2 one in this row too, so SSE3 changes F, V and H when rounding up and F
// alone when rounding down.
const DecoderHalfPelRowTable kDecHalfPelRowUvSse3 = {
    {{EncMcCopy16Sse3, EncHalfPelPut16VSse3, EncHalfPelPutUv16HSse3, HalfPelPutUv16XSse2},
     {EncMcCopy16Sse3, EncHalfPelPut16VDn, EncHalfPelPutUv16HDn, EncHalfPelPutUv16XDn}}};

// The half-pel pair tables are built beside their entries (decoder_kernels_plain_prediction.cpp),
// where they are constant-initialised.

// Installers: each level calls the one below, then overwrites what it has tables of its own for.
void DecoderKernelsPlain::InstallHalfPelTables(DecoderKernels* self, int32_t rounding) {
  // Any non-zero rounding selects row 1, the rounding-down row, so a value of 2 cannot index past
  // the two rows. The choice is made only here and rounding itself is not kept, so a change of
  // rounding needs another call.
  const int32_t row = rounding ? 1 : 0;
  self->halfPelRow = kDecHalfPelRowPlain.entry[row];
  self->halfPelRowUv = kDecHalfPelRowUvPlain.entry[row];
  // The two-reference tables do not depend on rounding: the same address is installed for both
  // values.
  self->halfPelBi = &kDecHalfPelBiPlain;
  self->halfPelBiUv = &kDecHalfPelBiUvPlain;
  // No higher installer touches halfPelRow8x8 or halfPelBi8x8, so the 8x8 members are the plain
  // ones at every level and are set only by this function.
  self->halfPelRow8x8 = kDecHalfPelRow8x8Plain.entry[row];
  self->halfPelBi8x8 = &kDecHalfPelBi8x8Plain;
}

void DecoderKernelsIsse::InstallHalfPelTables(DecoderKernels* self, int32_t rounding) {
  // The lower level has to run first, since it writes the same members and would overwrite the
  // faster ones. It is named by class, not called through the object, so the call cannot come back
  // to this installer.
  DecoderKernelsPlain::InstallHalfPelTables(self, rounding);
  const int32_t row = rounding ? 1 : 0;
  self->halfPelRow = kDecHalfPelRowIsse.entry[row];
  self->halfPelRowUv = kDecHalfPelRowUvIsse.entry[row];
  // These two assignments are the last word on two-reference prediction, because the SSE2 and SSE3
  // installers leave both members as they are.
  self->halfPelBi = &kDecHalfPelBiIsse;
  self->halfPelBiUv = &kDecHalfPelBiUvIsse;
}

void DecoderKernelsSse2::InstallHalfPelTables(DecoderKernels* self, int32_t rounding) {
  // The same rounding value must be passed down, or the 8x8 row would round differently from the
  // 16-wide rows set below.
  DecoderKernelsIsse::InstallHalfPelTables(self, rounding);
  const int32_t row = rounding ? 1 : 0;
  self->halfPelRow = kDecHalfPelRowSse2.entry[row];
  self->halfPelRowUv = kDecHalfPelRowUvSse2.entry[row];
}

void DecoderKernelsSse3::InstallHalfPelTables(DecoderKernels* self, int32_t rounding) {
  // With rounding 0 this chain sets halfPelRow four times, from plain to SSE3, and the last write
  // holds. The result is SSE3 rows, integer SSE two-reference tables and plain 8x8 tables.
  DecoderKernelsSse2::InstallHalfPelTables(self, rounding);
  const int32_t row = rounding ? 1 : 0;
  self->halfPelRow = kDecHalfPelRowSse3.entry[row];
  self->halfPelRowUv = kDecHalfPelRowUvSse3.entry[row];
}
