// AC prediction (slots 36-39, 45, 46) against models of ISO/IEC 14496-2 (the neighbour's
// QF·QP divided by the current QP with "//" rounding) and SMPTE 421M (x · DQScale + 2^17) >> 18,
// DQScale = round(2^18 / step). Entries beyond what the coders form (magnitudes above 2050 for
// MPEG-4, above 21846 for the VC-1 steps with reduced multipliers) follow the kernels' stated
// reciprocal arithmetic; debug builds assert those ranges, so only release builds reach them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "encoder/kernels/ac_prediction_tables.h"
#include "tests/kernel_checker/vc1_ac_check_support.h"

namespace {

using checker::Context;
using checker::GuardedBuffer;
using checker::Rng;

#ifdef NDEBUG
// Lets CoefficientLimit and RandomCase draw values up to 32767; when false, the draws stay inside
// the ranges that debug builds assert.
constexpr bool kBeyondCoderRanges = true;
#else
constexpr bool kBeyondCoderRanges = false;
#endif

// Works on the magnitude because integer division truncates: p = -7 with quant = 2 gives (14 + 2)
// / 4 = 4, so -3.5 becomes -4.
int32_t RoundedDivision(int32_t p, int32_t quant) {  // "//": halves away from zero
  const int32_t magnitude = (2 * std::abs(p) + quant) / (2 * quant);
  return p < 0 ? -magnitude : magnitude;
}

int32_t Mpeg4Prediction(int32_t p, int32_t quant) {
  if (std::abs(p) <= kMpeg4ExactEntryLimit) return RoundedDivision(p, quant);
  const AcReciprocal r = kEncQpReciprocalTable[quant];
  // The right shift rounds toward minus infinity, so a negative product lying exactly on a half
  // would end up nearer zero; taking 1 off when p < 0 sends it away from zero, as RoundedDivision
  // does.
  return static_cast<int32_t>((int64_t{p} * r.multiplier + (int64_t{1} << (r.shift - 1)) - (p < 0)) >> r.shift);
}

// Rounds DQScale from a quotient with one extra bit: for step 3, 2^19 / 3 = 174762, plus 1 and
// halved gives 87381. Halves go upward here, unlike in the MPEG-4 rule: p = -3 with step 2 gives
// -1, where RoundedDivision gives -2.
int32_t Vc1Prediction(int32_t p, int32_t step) {
  const int64_t dqScale = ((int64_t{1} << 19) / step + 1) >> 1;
  // These four steps switch to the table's multiplier once the entry passes kVc1ExactEntryLimit;
  // the other steps keep the exact formula for every entry.
  const bool reduced = step == 3 || step == 5 || step == 6 || step == 7;
  if (!reduced || std::abs(p) <= kVc1ExactEntryLimit) {
    return static_cast<int32_t>((p * dqScale + (1 << 17)) >> 18);
  }
  const Vc1DqScale s = kVc1DqScaleTable[step];
  return static_cast<int32_t>((int64_t{p} * s.multiplier + (int64_t{1} << (s.shift - 1))) >> s.shift);
}

// Clamps to a signed byte before taking the magnitude, so the two ends differ: -300 counts as 128,
// 300 as 127.
int32_t ByteMagnitude(int32_t x) { return std::abs(x < -128 ? -128 : (x > 127 ? 127 : x)); }

struct AcCase {
  int16_t block[64];
  int16_t entry[8];
  int32_t available, quant;
};

// In debug builds quant times coefficient must fit 16 bits: quant 31 allows 1057, and 31 * 1057 =
// 32767. In release builds the product may wrap, which the models reproduce with their casts.
int32_t CoefficientLimit(int32_t quant) { return kBeyondCoderRanges ? 32767 : 32767 / quant; }

void RandomCase(Rng& rng, AcCase& c, int32_t maxQuant, int32_t entryLimit) {
  c.quant = rng.Range(1, maxQuant);
  // Nonzero values other than 1 make sure that a member tests for nonzero, not for 1.
  c.available = rng.Chance(6) ? 0 : (rng.Chance(4) ? rng.Range(1, 1000) : 1);
  const int32_t shape = rng.Range(0, 3);
  const int32_t limit = CoefficientLimit(c.quant);
  for (int32_t i = 0; i < 64; ++i) {
    int32_t v;
    switch (shape) {
      case 0: v = rng.Chance(3) ? rng.Range(-20, 20) : 0; break;   // coded levels
      case 1: v = rng.Range(-140, 140); break;                      // around the byte clamp
      case 2: v = rng.Extreme(-limit, limit); break;
      default: v = rng.Range(-2047, 2047); break;
    }
    // The shapes above ignore the limit: the default one reaches 2047, while quant 62 in a debug
    // build allows only 528.
    if (v > limit) v = limit;
    if (v < -limit) v = -limit;
    c.block[i] = static_cast<int16_t>(v);
  }
  const int32_t eLimit = kBeyondCoderRanges ? 32767 : entryLimit;
  for (int32_t k = 0; k < 8; ++k) {
    int32_t v;
    switch (rng.Range(0, 3)) {
      // Entries close to a multiple of quant fall on and beside the rounding halves: quant 4 with
      // 12 + 2 = 14 gives 3.5.
      case 0: v = c.quant * rng.Range(-4, 4) + rng.Range(-2, 2); break;
      case 1: v = rng.Range(-2 * c.quant * 130, 2 * c.quant * 130); break;
      case 2: v = rng.Extreme(-eLimit, eLimit); break;
      default: v = rng.Range(-3000, 3000); break;
    }
    if (v > eLimit) v = eLimit;
    if (v < -eLimit - (kBeyondCoderRanges ? 1 : 0)) v = -eLimit;
    c.entry[k] = static_cast<int16_t>(v);
  }
}

enum class Rule { Mpeg4, Vc1 };
using Predictor = int32_t (*)(BlockKernels*, const int16_t*, int16_t*, int16_t*, int32_t, int32_t);

// Checks everything a predictor produces: the difference block, the entry rewritten for later
// blocks, and the returned saving in coefficient magnitude. The source block must come back
// unchanged.
void CheckPredictor(Context& ctx, const char* slot, Predictor BlockKernelsTable::*field,
                    bool column, Rule rule) {
  GuardedBuffer predicted(128, 16), entry(16, 16), block(128, 16);
  const int32_t maxQuant = rule == Rule::Mpeg4 ? 31 : 62;
  const int32_t entryLimit = rule == Rule::Mpeg4 ? kMpeg4ExactEntryLimit : kVc1ExactEntryLimit;
  AcCase c{};
  vc1_ac_check::CheckAgainstModel(
      ctx, slot, field,
      [&](BlockKernels* self, KernelLevel level, uint64_t) {
        RandomCase(ctx.rng(), c, maxQuant, entryLimit);
        std::memcpy(block.data(), c.block, 128);
        std::memcpy(entry.data(), c.entry, 16);
        // A known fill exposes coefficients the member fails to write, since it must produce all
        // 64 and not just the seven predicted ones.
        std::memset(predicted.data(), 0x5A, 128);
        predicted.ArmGuards();
        entry.ArmGuards();
        block.ArmGuards();
        const int32_t saving = (self->table->*field)(self, block.as<int16_t>(), predicted.as<int16_t>(),
                                                     entry.as<int16_t>(), c.available, c.quant);
        int16_t expected[64], expectedEntry[8];
        std::memcpy(expected, c.block, 128);
        std::memcpy(expectedEntry, c.entry, 16);
        const bool simd = level != KernelLevel::Plain;
        int32_t plainSaving = 0, byteSaving = 0;
        bool outside = false;
        for (int32_t k = 1; k < 8; ++k) {
          const int32_t position = column ? 8 * k : k;
          // Without an available neighbour the prediction is 0, so the coefficients pass through
          // unchanged, yet the entry is still rewritten from this block.
          const int32_t p = c.available ? c.entry[k] : 0;
          const int32_t q = rule == Rule::Mpeg4 ? Mpeg4Prediction(p, c.quant) : Vc1Prediction(p, c.quant);
          const int32_t a = c.block[position];
          const int32_t d = a - q;
          const int16_t d16 = static_cast<int16_t>(d);
          expected[position] = d16;
          expectedEntry[k] = static_cast<int16_t>(c.quant * a);
          // The plain level sums full 32-bit differences, the others byte-clamped ones taken after
          // the 16-bit wrap. For a = 300 and q = 290 the plain saving is 290, the byte saving 127
          // - 10 = 117.
          plainSaving += std::abs(a) - std::abs(d);
          byteSaving += ByteMagnitude(a) - ByteMagnitude(d16);
          // The bound is one tighter than the byte clamp: a single difference of 127 or -127
          // already turns the saving of the levels above plain into -32768.
          outside = outside || d16 < -126 || d16 > 126;
        }
        // The plain level leaves entry 0 as it was; the others store the scaled DC for a row and
        // zero for a column.
        if (simd) expectedEntry[0] = column ? 0 : static_cast<int16_t>(c.quant * c.block[0]);
        const int32_t expectedSaving = !simd ? plainSaving : (outside ? -32768 : byteSaving);
        checker::SameValues(ctx, expected, predicted.as<int16_t>(), 64, "predicted block");
        checker::SameValues(ctx, expectedEntry, entry.as<int16_t>(), 8, "entry");
        checker::SameValues(ctx, c.block, block.as<int16_t>(), 64, "source block");
        if (saving != expectedSaving) {
          ctx.Fail("saving %d, expected %d (quant %d, available %d)", saving, expectedSaving, c.quant,
                   c.available);
        }
        if (!predicted.GuardsIntact() || !entry.GuardsIntact() || !block.GuardsIntact()) {
          ctx.Fail("guard bytes overwritten");
        }
      },
      [&](BlockKernels* self) {
        // Each call overwrites the entry with scaled coefficients, so it is restored to keep the
        // input of repeated calls the same.
        std::memcpy(entry.data(), c.entry, 16);
        (self->table->*field)(self, block.as<int16_t>(), predicted.as<int16_t>(), entry.as<int16_t>(), 1, 5);
      });
}

using Scaler = void (*)(BlockKernels*, const int16_t*, int16_t*, int32_t);

void CheckScaler(Context& ctx, const char* slot, Scaler BlockKernelsTable::*field, bool column) {
  GuardedBuffer entry(16, 16), block(128, 16);
  AcCase c{};
  vc1_ac_check::CheckAgainstModel(
      ctx, slot, field,
      [&](BlockKernels* self, KernelLevel level, uint64_t) {
        // Old entries don't enter the scaling, so their limit is the full range; they matter only
        // for entry 0, which the plain level must preserve.
        RandomCase(ctx.rng(), c, 62, 32767);
        std::memcpy(block.data(), c.block, 128);
        std::memcpy(entry.data(), c.entry, 16);
        entry.ArmGuards();
        (self->table->*field)(self, block.as<int16_t>(), entry.as<int16_t>(), c.quant);
        int16_t expectedEntry[8];
        // The product keeps its low 16 bits: entries wrap as the decoder's do.
        for (int32_t k = 1; k < 8; ++k) {
          expectedEntry[k] = static_cast<int16_t>(c.quant * c.block[column ? 8 * k : k]);
        }
        expectedEntry[0] = c.entry[0];
        if (level != KernelLevel::Plain) expectedEntry[0] = column ? 0 : static_cast<int16_t>(c.quant * c.block[0]);
        checker::SameValues(ctx, expectedEntry, entry.as<int16_t>(), 8, "entry");
        if (!entry.GuardsIntact()) ctx.Fail("guard bytes overwritten");
      },
      [&](BlockKernels* self) {
        (self->table->*field)(self, block.as<int16_t>(), entry.as<int16_t>(), 7);
      });
}

}  // namespace

VYX_KERNEL_CHECK(AcPrediction) {
  ctx.SetGroup("AcPrediction");
  CheckScaler(ctx, "ScaleAcPredRow", &BlockKernelsTable::ScaleAcPredRow, false);
  CheckScaler(ctx, "ScaleAcPredColumn", &BlockKernelsTable::ScaleAcPredColumn, true);
  // The column flag must agree with the member: it selects coefficients 8, 16 to 56 instead of 1
  // to 7 in the model.
  CheckPredictor(ctx, "AcPredictRowMpeg4", &BlockKernelsTable::AcPredictRowMpeg4, false, Rule::Mpeg4);
  CheckPredictor(ctx, "AcPredictColumnMpeg4", &BlockKernelsTable::AcPredictColumnMpeg4, true, Rule::Mpeg4);
  CheckPredictor(ctx, "AcPredictRowVc1", &BlockKernelsTable::AcPredictRowVc1, false, Rule::Vc1);
  CheckPredictor(ctx, "AcPredictColumnVc1", &BlockKernelsTable::AcPredictColumnVc1, true, Rule::Vc1);
}
