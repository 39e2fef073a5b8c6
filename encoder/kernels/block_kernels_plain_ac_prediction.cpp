// Plain AC prediction: the entries that record a block for its neighbours, and the predicted
// block with the saving of prediction summed over 32-bit magnitudes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/ac_prediction_arithmetic.h"
#include "encoder/kernels/block_kernels_members.h"

namespace {

using Rescale = int32_t (*)(int32_t, int32_t);
using AssertEntry = void (*)(int32_t);

// Element k of the predicted row (step 1) or column (step 8) is block[k · step].
int32_t Predict(const int16_t* block, int16_t* predicted, int16_t* entry, int32_t available,
                int32_t quant, int32_t step, Rescale rescale, AssertEntry assertEntry) {
  // All 64 coefficients are copied first because the loop rewrites only seven of them; the DC at
  // index 0 and everything off the chosen row or column pass through unchanged.
  std::memcpy(predicted, block, 64 * sizeof(int16_t));
  int32_t saving = 0;
  for (int32_t k = 1; k < 8; ++k) {
    // The neighbour's value must be read before entry[k] is overwritten below, since the same
    // array carries the prediction in and this block's record out. Without a neighbour the old
    // contents are ignored and 0 is used.
    const int32_t p = available ? entry[k] : 0;
    if (available) assertEntry(p);
    const int32_t a = block[k * step];
    const int32_t d = a - rescale(p, quant);
    predicted[k * step] = static_cast<int16_t>(d);
    ac_prediction::AssertEntryFits(quant, a);
    // Stores the original coefficient, not the residual, multiplied by its quantiser, so a later
    // block with another quantiser can rescale it: quant 8 and a = -5 store -40.
    entry[k] = static_cast<int16_t>(quant * a);
    // Positive when prediction shrinks the magnitude: a = 10 with a rescaled prediction of 8
    // leaves d = 2 and adds 8, while a = 1 with -4 leaves 5 and adds -4.
    saving += std::abs(a) - std::abs(d);
  }
  return saving;
}

}  // namespace

void BlockKernelsPlain::ScaleAcPredRow(BlockKernels*, const int16_t* block, int16_t* entry,
                                       int32_t quant) {
  // Records without predicting; entry[0] is left untouched.
  for (int32_t k = 1; k < 8; ++k) entry[k] = static_cast<int16_t>(quant * block[k]);
}

void BlockKernelsPlain::ScaleAcPredColumn(BlockKernels*, const int16_t* block, int16_t* entry,
                                          int32_t quant) {
  // Column values are packed into consecutive slots, so block[24] lands in entry[3], the layout
  // Predict reads.
  for (int32_t k = 1; k < 8; ++k) entry[k] = static_cast<int16_t>(quant * block[8 * k]);
}

int32_t BlockKernelsPlain::AcPredictRowMpeg4(BlockKernels*, const int16_t* block,
                                             int16_t* predicted, int16_t* entry,
                                             int32_t available, int32_t quant) {
  return Predict(block, predicted, entry, available, quant, 1, ac_prediction::RescaleMpeg4,
                 ac_prediction::AssertMpeg4Entry);
}

int32_t BlockKernelsPlain::AcPredictColumnMpeg4(BlockKernels*, const int16_t* block,
                                                int16_t* predicted, int16_t* entry,
                                                int32_t available, int32_t quant) {
  // Step 8 rewrites predicted[8] through predicted[56], while entry is still indexed 1 to 7.
  return Predict(block, predicted, entry, available, quant, 8, ac_prediction::RescaleMpeg4,
                 ac_prediction::AssertMpeg4Entry);
}

int32_t BlockKernelsPlain::AcPredictRowVc1(BlockKernels*, const int16_t* block,
                                           int16_t* predicted, int16_t* entry, int32_t available,
                                           int32_t quant) {
  return Predict(block, predicted, entry, available, quant, 1, ac_prediction::RescaleVc1,
                 ac_prediction::AssertVc1Entry);
}

int32_t BlockKernelsPlain::AcPredictColumnVc1(BlockKernels*, const int16_t* block,
                                              int16_t* predicted, int16_t* entry,
                                              int32_t available, int32_t quant) {
  // Differs from the MPEG-4 column only in the rescaling and the entry check.
  return Predict(block, predicted, entry, available, quant, 8, ac_prediction::RescaleVc1,
                 ac_prediction::AssertVc1Entry);
}
