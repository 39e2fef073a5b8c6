// Activity measures of single macroblocks and vertical macroblock pairs.
#include "encoder/core/macroblock_pair_measures.h"

#include <cstddef>

namespace {

// The sum of the pair's two frame-minus-field measures from which the pair is coded as fields.
constexpr int32_t kPairFieldThreshold = 16;

void Measure(const PictureKernels* k, const uint8_t* area, int32_t stride, int32_t flags,
             MacroblockRecord* record) {
  uint32_t minimum = 0;
  record->intraCost = static_cast<int32_t>(k->table->Activity16x16(k, area, stride, &minimum, area));
  record->activity = static_cast<int32_t>(minimum);
  record->flags = flags;
}

}  // namespace

void MeasureActivityMacroblock(const PictureKernels* k, const uint8_t* luma, int32_t pitch,
                               MacroblockRecord* record) {
  Measure(k, luma, pitch, kMbIntra, record);
}

void MeasureMacroblockPair(const PictureKernels* k, const uint8_t* luma, int32_t pitch,
                           MacroblockRecord* upper, MacroblockRecord* lower, int32_t* fieldCount,
                           int32_t* fieldCost) {
  const uint8_t* below = luma + static_cast<std::ptrdiff_t>(16) * pitch;
  const int32_t combing = k->table->SumMeasure16x16(k, luma, pitch) + k->table->SumMeasure16x16(k, below, pitch);
  if (combing >= kPairFieldThreshold) {
    // The upper macroblock of a field pair holds the first field's 16 lines, the lower one the
    // second field's.
    Measure(k, luma, 2 * pitch, kMbIntra | kMbFieldDct, upper);
    Measure(k, luma + pitch, 2 * pitch, kMbIntra | kMbFieldDct, lower);
    *fieldCount += 2;
    *fieldCost += upper->intraCost + lower->intraCost;
  } else {
    Measure(k, luma, pitch, kMbIntra, upper);
    Measure(k, below, pitch, kMbIntra, lower);
  }
}
