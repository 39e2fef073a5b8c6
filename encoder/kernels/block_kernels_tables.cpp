// The level tables of BlockKernels and of its prediction functions. Each level starts from the
// table of the level below and assigns only the members it makes faster, so each function below
// reads as the list of what its level adds.
#include "encoder/kernels/block_kernels_members.h"

namespace {

using P = BlockKernelsPlain;
using I = BlockKernelsIsse;
using S2 = BlockKernelsSse2;
using S3 = BlockKernelsSse3;

// Forms the base that the other three builders extend. Every entry a higher level assigns is also
// assigned here, so an entry left alone higher up still ends in a plain function. A new table
// member therefore needs its line here first, before any faster level replaces it.
constexpr BlockKernelsTable PlainTable() {
  // The empty braces give every member a defined value before the assignments run. A member that
  // no line assigns is then not left indeterminate, which matters because the finished table is
  // copied whole into the next level.
  BlockKernelsTable t{};
  t.ForwardDct8x8 = &P::ForwardDct8x8;
  t.ForwardTransform8x8Int = &P::ForwardTransform8x8Int;
  t.DeadZone = &P::DeadZone;
  t.InverseDct8x8 = &P::InverseDct8x8;
  t.InverseTransform8x8Int = &P::InverseTransform8x8Int;
  t.QuantIntra255 = &P::QuantIntra255;
  t.QuantIntra = &P::QuantIntra;
  t.QuantInter255 = &P::QuantInter255;
  t.QuantInter = &P::QuantInter;
  t.QuantIntraDc = &P::QuantIntraDc;
  t.QuantIntraDcTrunc = &P::QuantIntraDcTrunc;
  t.CodeDcOnlyPair = &P::CodeDcOnlyPair;
  // The dequantisers are split by format because the rules in block_quant_arithmetic.h differ. For
  // a non-intra level w = 3 with multiplier 64, InterReconstruction gives 7 * 64 / 32 = 14, which
  // MPEG-1 oddifies to 13, while MPEG-2 keeps 14 and corrects the parity of the whole block. The
  // H.263 rule with q = 4 gives 4 * 7 - 1 = 27.
  t.DequantMpeg1Intra = &P::DequantMpeg1Intra;
  t.DequantIntra = &P::DequantIntra;
  t.DequantIntraH263 = &P::DequantIntraH263;
  t.FillDcOnlyIntra = &P::FillDcOnlyIntra;
  t.DequantMpeg1Inter = &P::DequantMpeg1Inter;
  t.DequantMpeg2Inter = &P::DequantMpeg2Inter;
  t.DequantInterH263 = &P::DequantInterH263;
  // The DC-only helpers in block_quant_arithmetic.h write samples, not coefficients, so no inverse
  // transform may follow them. With mismatch control they yield a checkerboard: d = 12 gives (12 +
  // 4) >> 3 = 2 where x + y is even and (12 + 2) >> 3 = 1 where it is odd. Without it, every
  // sample is 2.
  t.FillDcOnlyInter = &P::FillDcOnlyInter;
  t.GetBlock = &P::GetBlock;
  t.GetResidual = &P::GetResidual;
  t.GetChromaPair = &P::GetChromaPair;
  t.GetChromaResidualPair = &P::GetChromaResidualPair;
  t.PutBlockPair = &P::PutBlockPair;
  t.AddResidual = &P::AddResidual;
  t.PutChromaPair = &P::PutChromaPair;
  t.AddChromaResidualPair = &P::AddChromaResidualPair;
  t.PadEdgesLuma = &P::PadEdgesLuma;
  t.PadEdgesChroma = &P::PadEdgesChroma;
  t.ReplicateRows = &P::ReplicateRows;
  t.CopySmall = &P::CopySmall;
  t.CopyMacroblockBuffer = &P::CopyMacroblockBuffer;
  t.AverageMacroblockPredictions = &P::AverageMacroblockPredictions;
  t.LastScanPosition = &P::LastScanPosition;
  // The one entry for which all four levels supply a function of their own.
  t.InstallMcTables = &P::InstallMcTables;
  t.ScaleAcPredRow = &P::ScaleAcPredRow;
  t.ScaleAcPredColumn = &P::ScaleAcPredColumn;
  t.AcPredictRowMpeg4 = &P::AcPredictRowMpeg4;
  t.AcPredictColumnMpeg4 = &P::AcPredictColumnMpeg4;
  t.AcPredictRowVc1 = &P::AcPredictRowVc1;
  t.AcPredictColumnVc1 = &P::AcPredictColumnVc1;
  t.Vc1OverlapSmoothVertical = &P::Vc1OverlapSmoothVertical;
  t.Vc1OverlapSmoothRows = &P::Vc1OverlapSmoothRows;
  t.Vc1OverlapSmoothHorizontal = &P::Vc1OverlapSmoothHorizontal;
  t.Vc1LoopFilterA = &P::Vc1LoopFilterA;
  t.Vc1LoopFilterB = &P::Vc1LoopFilterB;
  t.Vc1LoopFilterC = &P::Vc1LoopFilterC;
  t.Vc1LoopFilterD = &P::Vc1LoopFilterD;
  t.BlockDifferenceStats = &P::BlockDifferenceStats;
  t.GetBlockMinusConst = &P::GetBlockMinusConst;
  t.PutBlockPlusConst = &P::PutBlockPlusConst;
  t.GetChromaPairMinusConst = &P::GetChromaPairMinusConst;
  t.PutChromaPairPlusConst = &P::PutChromaPairPlusConst;
  // Vc1Reconstruction adds half the multiplier away from zero: w = -3 and m = 5 give -15 - 2 =
  // -17. The result wraps to 16 bits, whereas the MPEG and H.263 helpers saturate to 12 bits, so
  // the two families are not interchangeable.
  t.DequantVc1Intra = &P::DequantVc1Intra;
  t.DequantVc1 = &P::DequantVc1;
  // Worked through Vc1DcOnlySample, a level of 10 with multiplier 8 gives d = 80, then (240 + 1)
  // >> 1 = 120, then (360 + 16) >> 5 = 11. Both shifts must stay separate, since the first one
  // already drops a fraction.
  t.FillDcOnlyVc1 = &P::FillDcOnlyVc1;
  t.CodeDcOnlyPairAlt = &P::CodeDcOnlyPairAlt;
  t.GatherBlockRows = &P::GatherBlockRows;
  t.BilinearPacked = &P::BilinearPacked;
  t.Vc1BicubicVertical = &P::Vc1BicubicVertical;
  t.Vc1BicubicHorizontal = &P::Vc1BicubicHorizontal;
  t.Vc1BicubicHV = &P::Vc1BicubicHV;
  t.AverageInPlace32 = &P::AverageInPlace32;
  t.AverageInPlace64 = &P::AverageInPlace64;
  t.H264ForwardTransform4x4 = &P::H264ForwardTransform4x4;
  t.H264LumaTransformQuant = &P::H264LumaTransformQuant;
  t.H264ChromaTransformQuant = &P::H264ChromaTransformQuant;
  t.H264ChromaDcHadamard = &P::H264ChromaDcHadamard;
  t.H264LumaDcHadamard = &P::H264LumaDcHadamard;
  t.H264InverseTransformAdd = &P::H264InverseTransformAdd;
  t.H264LumaReconstruct = &P::H264LumaReconstruct;
  t.H264ChromaReconstruct = &P::H264ChromaReconstruct;
  t.H264Residual4x4 = &P::H264Residual4x4;
  // The strength of each edge segment selects its clipping bound in the 8-byte threshold record:
  // strength 2 reads byte 4, the middle tc0 value.
  t.FilterLumaHorizontalEdge = &P::FilterLumaHorizontalEdge;
  t.FilterChromaHorizontalEdge = &P::FilterChromaHorizontalEdge;
  t.FilterLumaVerticalEdge = &P::FilterLumaVerticalEdge;
  t.FilterChromaVerticalEdge = &P::FilterChromaVerticalEdge;
  // H.264 intra prediction and sub-sample interpolation.
  t.H264IntraChromaPredict = &P::H264IntraChromaPredict;
  t.H264Intra16x16Predict = &P::H264Intra16x16Predict;
  t.H264Intra4x4Predict = &P::H264Intra4x4Predict;
  t.H264ChromaMc = &P::H264ChromaMc;
  t.H264LumaSixTap = &P::H264LumaSixTap;
  return t;
}

// Replaces every H.264 entry of the plain table. The 8x8 transforms, the quantisers, the
// dequantisers and the DC-only fills stay plain at this level, as do the entries that put blocks,
// add residuals, pad edges and replicate rows.
constexpr BlockKernelsTable IsseTable() {
  // The copy has to come first, because it sets every member and would undo any assignment made
  // before it. It is a copy by value, so the finished tables are independent and no lookup walks
  // from level to level at run time.
  BlockKernelsTable t = PlainTable();
  t.CodeDcOnlyPair = &I::CodeDcOnlyPair;
  t.GetBlock = &I::GetBlock;
  t.GetResidual = &I::GetResidual;
  t.GetChromaPair = &I::GetChromaPair;
  t.GetChromaResidualPair = &I::GetChromaResidualPair;
  t.CopyMacroblockBuffer = &I::CopyMacroblockBuffer;
  t.AverageMacroblockPredictions = &I::AverageMacroblockPredictions;
  t.LastScanPosition = &I::LastScanPosition;
  t.InstallMcTables = &I::InstallMcTables;
  t.ScaleAcPredRow = &I::ScaleAcPredRow;
  t.ScaleAcPredColumn = &I::ScaleAcPredColumn;
  t.AcPredictRowMpeg4 = &I::AcPredictRowMpeg4;
  t.AcPredictColumnMpeg4 = &I::AcPredictColumnMpeg4;
  t.AcPredictRowVc1 = &I::AcPredictRowVc1;
  t.AcPredictColumnVc1 = &I::AcPredictColumnVc1;
  t.Vc1OverlapSmoothVertical = &I::Vc1OverlapSmoothVertical;
  t.Vc1OverlapSmoothRows = &I::Vc1OverlapSmoothRows;
  t.Vc1OverlapSmoothHorizontal = &I::Vc1OverlapSmoothHorizontal;
  // The order of these four lines has no effect, since each one sets a different member.
  t.Vc1LoopFilterC = &I::Vc1LoopFilterC;
  t.Vc1LoopFilterD = &I::Vc1LoopFilterD;
  t.Vc1LoopFilterA = &I::Vc1LoopFilterA;
  t.Vc1LoopFilterB = &I::Vc1LoopFilterB;
  t.BlockDifferenceStats = &I::BlockDifferenceStats;
  t.GetBlockMinusConst = &I::GetBlockMinusConst;
  t.GetChromaPairMinusConst = &I::GetChromaPairMinusConst;
  t.CodeDcOnlyPairAlt = &I::CodeDcOnlyPairAlt;
  t.GatherBlockRows = &I::GatherBlockRows;
  t.AverageInPlace32 = &I::AverageInPlace32;
  t.AverageInPlace64 = &I::AverageInPlace64;
  t.BilinearPacked = &I::BilinearPacked;
  t.Vc1BicubicVertical = &I::Vc1BicubicVertical;
  t.Vc1BicubicHorizontal = &I::Vc1BicubicHorizontal;
  t.Vc1BicubicHV = &I::Vc1BicubicHV;
  t.H264ForwardTransform4x4 = &I::H264ForwardTransform4x4;
  t.H264LumaTransformQuant = &I::H264LumaTransformQuant;
  t.H264ChromaTransformQuant = &I::H264ChromaTransformQuant;
  t.H264ChromaDcHadamard = &I::H264ChromaDcHadamard;
  t.H264LumaDcHadamard = &I::H264LumaDcHadamard;
  t.H264InverseTransformAdd = &I::H264InverseTransformAdd;
  t.H264LumaReconstruct = &I::H264LumaReconstruct;
  t.H264ChromaReconstruct = &I::H264ChromaReconstruct;
  t.H264Residual4x4 = &I::H264Residual4x4;
  // At this level and above, the strong filter is taken only when all four bytes of the bS word
  // are 4. A mixed word such as 0x04030303 would not get it for its top byte, so callers must
  // split such edges before calling through these entries.
  t.FilterLumaHorizontalEdge = &I::FilterLumaHorizontalEdge;
  t.FilterChromaHorizontalEdge = &I::FilterChromaHorizontalEdge;
  t.FilterLumaVerticalEdge = &I::FilterLumaVerticalEdge;
  t.FilterChromaVerticalEdge = &I::FilterChromaVerticalEdge;
  // H.264 intra prediction and sub-sample interpolation.
  t.H264IntraChromaPredict = &I::H264IntraChromaPredict;
  t.H264Intra16x16Predict = &I::H264Intra16x16Predict;
  t.H264Intra4x4Predict = &I::H264Intra4x4Predict;
  t.H264ChromaMc = &I::H264ChromaMc;
  t.H264LumaSixTap = &I::H264LumaSixTap;
  return t;
}

// Replaces every entry that was still plain in the integer SSE table, so no plain function is left
// from here up. Twelve integer SSE entries do remain, among them the AC prediction group and
// BlockDifferenceStats. Functions of both levels are thus called through one table and must keep
// the same contracts for arguments and buffers.
constexpr BlockKernelsTable Sse2Table() {
  BlockKernelsTable t = IsseTable();
  t.ForwardDct8x8 = &S2::ForwardDct8x8;
  t.ForwardTransform8x8Int = &S2::ForwardTransform8x8Int;
  t.InverseDct8x8 = &S2::InverseDct8x8;
  t.InverseTransform8x8Int = &S2::InverseTransform8x8Int;
  t.DeadZone = &S2::DeadZone;
  t.QuantIntra255 = &S2::QuantIntra255;
  t.QuantIntra = &S2::QuantIntra;
  t.QuantInter255 = &S2::QuantInter255;
  t.QuantInter = &S2::QuantInter;
  t.QuantIntraDc = &S2::QuantIntraDc;
  t.QuantIntraDcTrunc = &S2::QuantIntraDcTrunc;
  t.CodeDcOnlyPair = &S2::CodeDcOnlyPair;
  t.DequantMpeg1Intra = &S2::DequantMpeg1Intra;
  t.DequantIntra = &S2::DequantIntra;
  t.DequantIntraH263 = &S2::DequantIntraH263;
  t.FillDcOnlyIntra = &S2::FillDcOnlyIntra;
  t.DequantMpeg1Inter = &S2::DequantMpeg1Inter;
  t.DequantMpeg2Inter = &S2::DequantMpeg2Inter;
  t.DequantInterH263 = &S2::DequantInterH263;
  t.FillDcOnlyInter = &S2::FillDcOnlyInter;
  t.GetBlock = &S2::GetBlock;
  t.GetResidual = &S2::GetResidual;
  t.GetChromaPair = &S2::GetChromaPair;
  t.GetChromaResidualPair = &S2::GetChromaResidualPair;
  t.PutBlockPair = &S2::PutBlockPair;
  t.AddResidual = &S2::AddResidual;
  t.PutChromaPair = &S2::PutChromaPair;
  t.AddChromaResidualPair = &S2::AddChromaResidualPair;
  t.PadEdgesLuma = &S2::PadEdgesLuma;
  t.PadEdgesChroma = &S2::PadEdgesChroma;
  t.ReplicateRows = &S2::ReplicateRows;
  t.CopySmall = &S2::CopySmall;
  t.CopyMacroblockBuffer = &S2::CopyMacroblockBuffer;
  t.AverageMacroblockPredictions = &S2::AverageMacroblockPredictions;
  t.LastScanPosition = &S2::LastScanPosition;
  t.GetBlockMinusConst = &S2::GetBlockMinusConst;
  t.PutBlockPlusConst = &S2::PutBlockPlusConst;
  t.GetChromaPairMinusConst = &S2::GetChromaPairMinusConst;
  t.PutChromaPairPlusConst = &S2::PutChromaPairPlusConst;
  t.DequantVc1Intra = &S2::DequantVc1Intra;
  t.DequantVc1 = &S2::DequantVc1;
  t.FillDcOnlyVc1 = &S2::FillDcOnlyVc1;
  t.CodeDcOnlyPairAlt = &S2::CodeDcOnlyPairAlt;
  t.GatherBlockRows = &S2::GatherBlockRows;
  // Only the 32 variant is replaced; AverageInPlace64 keeps its integer SSE function in this table
  // and in the SSE3 one.
  t.AverageInPlace32 = &S2::AverageInPlace32;
  t.InstallMcTables = &S2::InstallMcTables;
  t.Vc1OverlapSmoothVertical = &S2::Vc1OverlapSmoothVertical;
  t.Vc1OverlapSmoothRows = &S2::Vc1OverlapSmoothRows;
  t.Vc1OverlapSmoothHorizontal = &S2::Vc1OverlapSmoothHorizontal;
  // Filters C and D have no SSE2 counterpart in this list, so the four VC-1 loop filter entries
  // come from two levels.
  t.Vc1LoopFilterA = &S2::Vc1LoopFilterA;
  t.Vc1LoopFilterB = &S2::Vc1LoopFilterB;
  t.BilinearPacked = &S2::BilinearPacked;
  t.Vc1BicubicVertical = &S2::Vc1BicubicVertical;
  t.Vc1BicubicHorizontal = &S2::Vc1BicubicHorizontal;
  t.Vc1BicubicHV = &S2::Vc1BicubicHV;
  // The shared lane arithmetic runs here on 16-byte registers, which hold eight 16-bit lanes
  // against four in the 8-byte registers of the level below. Each lane is one line across the
  // edge, so one pass covers twice as many lines.
  t.FilterLumaHorizontalEdge = &S2::FilterLumaHorizontalEdge;
  t.FilterLumaVerticalEdge = &S2::FilterLumaVerticalEdge;
  t.H264ForwardTransform4x4 = &S2::H264ForwardTransform4x4;
  t.H264LumaTransformQuant = &S2::H264LumaTransformQuant;
  t.H264ChromaTransformQuant = &S2::H264ChromaTransformQuant;
  // The chroma DC transform is replaced, but H264LumaDcHadamard and H264InverseTransformAdd stay
  // at the integer SSE level.
  t.H264ChromaDcHadamard = &S2::H264ChromaDcHadamard;
  t.H264LumaReconstruct = &S2::H264LumaReconstruct;
  t.H264ChromaReconstruct = &S2::H264ChromaReconstruct;
  t.H264Residual4x4 = &S2::H264Residual4x4;
  t.FilterChromaHorizontalEdge = &S2::FilterChromaHorizontalEdge;
  t.FilterChromaVerticalEdge = &S2::FilterChromaVerticalEdge;
  // H.264 intra prediction and sub-sample interpolation.
  t.H264IntraChromaPredict = &S2::H264IntraChromaPredict;
  t.H264Intra16x16Predict = &S2::H264Intra16x16Predict;
  t.H264Intra4x4Predict = &S2::H264Intra4x4Predict;
  t.H264ChromaMc = &S2::H264ChromaMc;
  t.H264LumaSixTap = &S2::H264LumaSixTap;
  return t;
}

// Differs from the SSE2 table in a single entry, so a change to any other SSE2 assignment reaches
// this level too.
constexpr BlockKernelsTable Sse3Table() {
  BlockKernelsTable t = Sse2Table();
  t.InstallMcTables = &S3::InstallMcTables;
  return t;
}

}  // namespace

// Each initialiser is a constexpr call without arguments that only gathers function addresses, so
// the tables can be filled before dynamic initialisation starts and do not depend on the order in
// which source files are initialised.
const BlockKernelsTable kBlockKernelsPlain = PlainTable();
const BlockKernelsTable kBlockKernelsIsse = IsseTable();
const BlockKernelsTable kBlockKernelsSse2 = Sse2Table();
const BlockKernelsTable kBlockKernelsSse3 = Sse3Table();

// Half-sample tables: entries 0 and 4 copy; the chroma tables differ from luma only in the
// horizontal entries.
const HalfPelRowTable kHalfPelRowPlain = {{EncMcCopy16, EncHalfPelPut16V, EncHalfPelPut16H, EncHalfPelPut16X,
                                           EncMcCopy16, EncHalfPelPut16VDn, EncHalfPelPut16HDn, EncHalfPelPut16XDn}};
// Entries 0 to 3 run copy, V, H, X, and entries 4 to 7 repeat that order with the Dn functions, so
// adding 4 to an index picks the Dn counterpart: 2 is EncHalfPelPutUv16H and 6 is
// EncHalfPelPutUv16HDn. X counts as horizontal, which makes 2, 3, 6 and 7 the entries that differ
// from luma.
const HalfPelRowTable kHalfPelRowUvPlain = {{EncMcCopy16, EncHalfPelPut16V, EncHalfPelPutUv16H, EncHalfPelPutUv16X,
                                             EncMcCopy16, EncHalfPelPut16VDn, EncHalfPelPutUv16HDn, EncHalfPelPutUv16XDn}};
// Keeps the index order of the half-sample rows, so the same index computation serves both kinds
// of table. There is no separate Uv version for bicubic.
const BicubicRowTable kBicubicRowPlain = {{EncMcCopy16, Vc1BicubicPut16V, Vc1BicubicPut16H, Vc1BicubicPut16X,
                                           EncMcCopy16, Vc1BicubicPut16VDn, Vc1BicubicPut16HDn, Vc1BicubicPut16XDn}};
// A flattened 4 by 4 grid: the first digit of the name is the row and the second the column, so
// the index is 4 * first + second. EncHalfPelBi21 therefore sits at 4 * 2 + 1 = 9. Reordering the
// entries would silently pair the wrong phases, as all sixteen share one type.
const HalfPelBiTable kHalfPelBiPlain = {{EncHalfPelBi00, EncHalfPelBi01, EncHalfPelBi02, EncHalfPelBi03,
                                         EncHalfPelBi10, EncHalfPelBi11, EncHalfPelBi12, EncHalfPelBi13,
                                         EncHalfPelBi20, EncHalfPelBi21, EncHalfPelBi22, EncHalfPelBi23,
                                         EncHalfPelBi30, EncHalfPelBi31, EncHalfPelBi32, EncHalfPelBi33}};

// Position is the only link between an index and its function, so each level must list its
// functions in the same order as the plain table.
const HalfPelRowTable kHalfPelRowIsse = {{EncMcCopy16Isse, EncHalfPelPut16VIsse, EncHalfPelPut16HIsse, EncHalfPelPut16XIsse,
                                          EncMcCopy16Isse, EncHalfPelPut16VDnIsse, EncHalfPelPut16HDnIsse, EncHalfPelPut16XDnIsse}};
const HalfPelRowTable kHalfPelRowUvIsse = {{EncMcCopy16Isse, EncHalfPelPut16VIsse, EncHalfPelPutUv16HIsse, EncHalfPelPutUv16XIsse,
                                            EncMcCopy16Isse, EncHalfPelPut16VDnIsse, EncHalfPelPutUv16HDnIsse, EncHalfPelPutUv16XDnIsse}};
const BicubicRowTable kBicubicRowIsse = {{EncMcCopy16Isse, Vc1BicubicPut16VIsse, Vc1BicubicPut16HIsse, Vc1BicubicPut16XIsse,
                                          EncMcCopy16Isse, Vc1BicubicPut16VDnIsse, Vc1BicubicPut16HDnIsse, Vc1BicubicPut16XDnIsse}};
// Fills all sixteen positions at this level; nine of these functions are used again in the SSE2
// grid.
const HalfPelBiTable kHalfPelBiIsse = {{EncHalfPelBi00Isse, EncHalfPelBi01Isse, EncHalfPelBi02Isse, EncHalfPelBi03Isse,
                                        EncHalfPelBi10Isse, EncHalfPelBi11Isse, EncHalfPelBi12Isse, EncHalfPelBi13Isse,
                                        EncHalfPelBi20Isse, EncHalfPelBi21Isse, EncHalfPelBi22Isse, EncHalfPelBi23Isse,
                                        EncHalfPelBi30Isse, EncHalfPelBi31Isse, EncHalfPelBi32Isse, EncHalfPelBi33Isse}};

const HalfPelRowTable kHalfPelRowSse2 = {{EncMcCopy16Sse2, EncHalfPelPut16VSse2, EncHalfPelPut16HSse2, EncHalfPelPut16XSse2,
                                          EncMcCopy16Sse2, EncHalfPelPut16VDnSse2, EncHalfPelPut16HDnSse2, EncHalfPelPut16XDnSse2}};
// Shares the copy and V functions with the SSE2 luma row, in entries 0, 1, 4 and 5.
const HalfPelRowTable kHalfPelRowUvSse2 = {{EncMcCopy16Sse2, EncHalfPelPut16VSse2, EncHalfPelPutUv16HSse2, HalfPelPutUv16XSse2,
                                            EncMcCopy16Sse2, EncHalfPelPut16VDnSse2, EncHalfPelPutUv16HDnSse2, EncHalfPelPutUv16XDnSse2}};
const BicubicRowTable kBicubicRowSse2 = {{EncMcCopy16Sse2, Vc1BicubicPut16VSse2, Vc1BicubicPut16HSse2, Vc1BicubicPut16XSse2,
                                          EncMcCopy16Sse2, Vc1BicubicPut16VDnSse2, Vc1BicubicPut16HDnSse2, Vc1BicubicPut16XDnSse2}};
// Own members where a prediction has phase 3; the other entries are the integer SSE ones.
const HalfPelBiTable kHalfPelBiSse2 = {{EncHalfPelBi00Isse, EncHalfPelBi01Isse, EncHalfPelBi02Isse, EncHalfPelBi03Sse2,
                                        EncHalfPelBi10Isse, EncHalfPelBi11Isse, EncHalfPelBi12Isse, EncHalfPelBi13Sse2,
                                        EncHalfPelBi20Isse, EncHalfPelBi21Isse, EncHalfPelBi22Isse, EncHalfPelBi23Sse2,
                                        EncHalfPelBi30Sse2, EncHalfPelBi31Sse2, EncHalfPelBi32Sse2, EncHalfPelBi33Sse2}};
// Only the copy, V and H entries have SSE3 functions. X and all three Dn filters are the SSE2
// ones, so a change to those SSE2 functions affects both levels.
const HalfPelRowTable kHalfPelRowSse3 = {{EncMcCopy16Sse3, EncHalfPelPut16VSse3, EncHalfPelPut16HSse3, EncHalfPelPut16XSse2,
                                          EncMcCopy16Sse3, EncHalfPelPut16VDnSse2, EncHalfPelPut16HDnSse2, EncHalfPelPut16XDnSse2}};
// Mixes levels in the same positions as the luma row: SSE3 in entries 0, 1, 2 and 4, SSE2 in the
// rest.
const HalfPelRowTable kHalfPelRowUvSse3 = {{EncMcCopy16Sse3, EncHalfPelPut16VSse3, EncHalfPelPutUv16HSse3, HalfPelPutUv16XSse2,
                                            EncMcCopy16Sse3, EncHalfPelPut16VDnSse2, EncHalfPelPutUv16HDnSse2, EncHalfPelPutUv16XDnSse2}};
