// The PictureKernels tables, each the level below plus the members its level adds, and the
// factory.
#include "encoder/kernels/picture_kernels.h"

#include <new>

#include "encoder/kernels/picture_kernels_levels.h"
#include "module/portable/cpu_features.h"

namespace {

// Builds one table of function pointers per instruction level at compile time and binds a new
// object to the table that suits the processor. Each level copies the table below it and
// overwrites slots, so a slot left alone keeps the lower level's function. The factory turns the
// feature flags into a level, the level into a table, and stores that table's address in the
// object. A separate check tells whether temporal blend parameters fit 16-bit arithmetic.
constexpr PictureKernelsTable PlainTable() {
  using L = PictureKernelsPlain;
  // The initialisers are positional and must follow the field order of PictureKernelsTable.
  // Neighbours of the same type, such as the HalveFn slots, would swap without a compile error,
  // and an entry missing at the end would become a null pointer.
  return PictureKernelsTable{
      L::ConvertUyvy,
      L::ConvertYuy2,
      L::CopyRows,
      L::InterleaveChroma,
      L::BlockMeasures16x16,
      L::Activity16x16,
      L::SumMeasure16x16,
      L::DeinterlaceLines,
      L::DeinterlaceLinesCopy,
      L::SnapRow,
      L::SnapBlockRows,
      L::DeinterlaceLinesLast,
      L::DeinterlaceLinesAlt,
      L::FillRows32,
      L::NoiseFilter,
      L::NoiseFilterChroma,
      L::WeightedNoiseFilter,
      L::WeightedNoiseFilterChroma,
      L::EstimateNoiseLevel,
      L::HalveWidthLuma,
      L::HalveWidthChroma,
      L::HalveSizeLuma,
      L::HalveSizeChroma,
      L::AverageLines,
      L::AlphaBlendOverlay,
      L::ConvertUyvyMode0,
      L::ConvertUyvyMode1,
      L::ConvertUyvyMode2,
      L::ConvertUyvyMode3,
      L::ConvertUyvyMode4,
      L::ConvertYuy2Mode0,
      L::ConvertYuy2Mode1,
      L::ConvertYuy2Mode2,
      L::ConvertYuy2Mode3,
      L::ConvertYuy2Mode4,
  };
}

// Slot 17 stays the plain member, which at this level forwards to the spatial chroma filter.
constexpr PictureKernelsTable IsseTable() {
  using L = PictureKernelsIsse;
  // Starting from the full plain table leaves no slot null; the assignments below go by name, so
  // their order is free.
  PictureKernelsTable t = PlainTable();
  t.InterleaveChroma = L::InterleaveChroma;
  t.DeinterlaceLines = L::DeinterlaceLines;
  t.DeinterlaceLinesCopy = L::DeinterlaceLinesCopy;
  t.DeinterlaceLinesLast = L::DeinterlaceLinesLast;
  t.DeinterlaceLinesAlt = L::DeinterlaceLinesAlt;
  t.NoiseFilter = L::NoiseFilter;
  t.NoiseFilterChroma = L::NoiseFilterChroma;
  t.WeightedNoiseFilter = L::WeightedNoiseFilter;
  t.ConvertUyvyMode2 = L::ConvertUyvyMode2;
  t.ConvertUyvyMode3 = L::ConvertUyvyMode3;
  t.ConvertUyvyMode4 = L::ConvertUyvyMode4;
  t.ConvertYuy2Mode2 = L::ConvertYuy2Mode2;
  t.ConvertYuy2Mode3 = L::ConvertYuy2Mode3;
  t.ConvertYuy2Mode4 = L::ConvertYuy2Mode4;
  return t;
}

// Replaces all the integer SSE entries, so the finished table mixes SSE2 members with seven plain
// ones: ConvertUyvy, ConvertYuy2, SnapRow, SnapBlockRows, FillRows32, HalveSizeChroma and
// AlphaBlendOverlay.
constexpr PictureKernelsTable Sse2Table() {
  using L = PictureKernelsSse2;
  PictureKernelsTable t = IsseTable();
  t.CopyRows = L::CopyRows;
  t.InterleaveChroma = L::InterleaveChroma;
  t.BlockMeasures16x16 = L::BlockMeasures16x16;
  t.Activity16x16 = L::Activity16x16;
  t.SumMeasure16x16 = L::SumMeasure16x16;
  t.DeinterlaceLines = L::DeinterlaceLines;
  t.DeinterlaceLinesCopy = L::DeinterlaceLinesCopy;
  t.DeinterlaceLinesLast = L::DeinterlaceLinesLast;
  t.DeinterlaceLinesAlt = L::DeinterlaceLinesAlt;
  t.NoiseFilter = L::NoiseFilter;
  t.NoiseFilterChroma = L::NoiseFilterChroma;
  t.WeightedNoiseFilter = L::WeightedNoiseFilter;
  t.WeightedNoiseFilterChroma = L::WeightedNoiseFilterChroma;
  t.EstimateNoiseLevel = L::EstimateNoiseLevel;
  t.HalveWidthLuma = L::HalveWidthLuma;
  t.HalveWidthChroma = L::HalveWidthChroma;
  t.HalveSizeLuma = L::HalveSizeLuma;
  t.AverageLines = L::AverageLines;
  t.ConvertUyvyMode0 = L::ConvertUyvyMode0;
  t.ConvertUyvyMode1 = L::ConvertUyvyMode1;
  t.ConvertUyvyMode2 = L::ConvertUyvyMode2;
  t.ConvertUyvyMode3 = L::ConvertUyvyMode3;
  t.ConvertUyvyMode4 = L::ConvertUyvyMode4;
  t.ConvertYuy2Mode0 = L::ConvertYuy2Mode0;
  t.ConvertYuy2Mode1 = L::ConvertYuy2Mode1;
  t.ConvertYuy2Mode2 = L::ConvertYuy2Mode2;
  t.ConvertYuy2Mode3 = L::ConvertYuy2Mode3;
  t.ConvertYuy2Mode4 = L::ConvertYuy2Mode4;
  return t;
}

}  // namespace

// The extern declarations in the header give these constexpr objects external linkage. They are
// constants, so code running during static initialisation can already use them.
constexpr PictureKernelsTable kPictureKernelsPlain = PlainTable();
constexpr PictureKernelsTable kPictureKernelsIsse = IsseTable();
constexpr PictureKernelsTable kPictureKernelsSse2 = Sse2Table();

// Any level other than the two named ones gets the plain table.
const PictureKernelsTable& PictureKernelsTableFor(KernelLevel level) {
  switch (level) {
    case KernelLevel::Sse2:
      return kPictureKernelsSse2;
    case KernelLevel::IntegerSse:
      return kPictureKernelsIsse;
    default:
      return kPictureKernelsPlain;
  }
}

bool CreatePictureKernels(PictureKernels** out) {
  PictureKernels* object = new (std::nothrow) PictureKernels;
  *out = object;
  if (object == nullptr) return false;
  // The object only borrows the table, which has static storage, so deleting the object leaves the
  // table in place.
  object->table = &PictureKernelsTableFor(PictureKernelsLevel(GetCpuFeatureFlags()));
  return true;
}

// The blend keeps W' * (reference - sample) and that product plus its upper byte in signed
// 16 bits: both stay in range when W' * d is at most 32639 for every difference d whose weight
// is not zero.
bool TemporalBlendCannotWrap(int32_t blendStart, int32_t blendWeight, int32_t blendGain) {
  // The bounds keep w * blendGain at or below 255 * 65535 = 16711425, well inside 32 bits.
  if (blendStart < 0 || blendStart > 255 || blendWeight < 0 || blendWeight > 255 || blendGain < 0 ||
      blendGain > 65535) {
    return false;
  }
  // Every difference is tried because the 16-bit wrap below means the scaled weight need not fall
  // steadily as d grows.
  for (int32_t d = 0; d <= 255; ++d) {
    const int32_t excess = d > blendStart ? d - blendStart : 0;
    const int32_t w = blendWeight > excess ? blendWeight - excess : 0;
    // Keeps the low 16 bits of the product and then their upper byte: w = 2 with gain 40000 gives
    // 80000, wrapped to 14464, and so 56.
    const int32_t scaled = ((w * blendGain) & 0xFFFF) >> 8;
    // With start 255, weight 255 and gain 256 the scaled weight is 255, and d = 128 gives 32640,
    // so the check fails there.
    if (scaled * d > 32639) return false;
  }
  return true;
}
