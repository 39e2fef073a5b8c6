// BlockKernels quantisers, dequantisers and DC-only members (slots 2, 5-19, 47-50): every level,
// the plain one included, against the models of block_models.h (the quantiser products and the
// reconstruction of ISO/IEC 11172-2, 13818-2, 14496-2 and SMPTE 421M; a DC-only fill as the
// model reconstruction and inverse transform of its one-coefficient block) on random rows and
// blocks, extreme values included.
#include <cstring>

#include "tests/kernel_checker/block_check_support.h"

using namespace block_check;

namespace {

// Rows the picture coder would point the object at, randomised per case.
struct QuantRows {
  // The object is given the addresses of these arrays, so the struct must stay in place and
  // outlive the calls made through the object; a copy would leave the object pointing at the old
  // arrays.
  alignas(16) int16_t quant[64];
  alignas(16) int16_t deadZone[64];
  alignas(16) int32_t dequant[64];
  int32_t dcQuant[2];
  int32_t dcDequant[2];

  // Fills the rows and points the object at them, so it has to run before Model and before the
  // member under test. The quantiser format and the MPEG-4 method are drawn here too, so members
  // that depend on them meet different settings from case to case.
  void Randomise(checker::Rng& rng, BlockKernels& object) {
    // Half of the cases hold the quantiser factors to 0..4096 and the rest may reach 32767, so
    // both small products and products near the end of the range occur.
    const bool small = rng.Chance(2);
    for (int i = 0; i < 64; ++i) {
      quant[i] = static_cast<int16_t>(small ? rng.Range(0, 4096) : rng.Extreme(0, 32767));
      // Entry 0 stays zero. The other entries are shifted by up to 14 bits to spread their sizes:
      // 32767 becomes 2047 at a shift of 4 and 1 at a shift of 14.
      deadZone[i] = static_cast<int16_t>(i == 0 ? 0 : rng.Extreme(0, 32767) >> rng.Range(0, 14));
      // One entry in sixteen is zero outright, and the shift can bring a small draw to zero as
      // well, so a zero factor has to be handled.
      dequant[i] = rng.Chance(16) ? 0 : rng.Extreme(1, 28560) >> rng.Range(0, 8);
    }
    dcQuant[0] = rng.Extreme(0, 32767);
    dcQuant[1] = rng.Extreme(0, 32767);
    dcDequant[0] = 128 >> rng.Range(0, 3);
    // The first DC factor is 128, 64, 32 or 16. The second comes from the same set half of the
    // time and is otherwise a multiple of 16 from 128 to 736, so the two mostly differ and using
    // the wrong one can show.
    dcDequant[1] = rng.Chance(2) ? 128 >> rng.Range(0, 3) : 16 * rng.Range(8, 46);
    object.quantRow = quant;
    // One case in four has no dead zone row, so null must be accepted here.
    object.deadZoneRow = rng.Chance(4) ? nullptr : deadZone;
    object.dequantRow = dequant;
    object.dcQuantPair = dcQuant;
    object.dcDequantPair = dcDequant;
    object.quantFormat = rng.Range(0, 4);
    object.mpeg4QuantType = rng.Range(0, 1);
  }

  // The quantiser and dead zone pointers are read back from the object, not taken from the arrays,
  // so that a null dead zone row reaches the model as null too.
  block_model::QuantRows Model(const BlockKernels& object) const {
    return {object.quantRow, object.deadZoneRow, {dcQuant[0], dcQuant[1]}, dequant,
            {dcDequant[0], dcDequant[1]}};
  }
};

// The decoders that apply mismatch control to an intra block: MPEG-2 and the weighting-matrix
// method of MPEG-4.
bool IntraMismatchControl(const BlockKernels& k) {
  // Supplies the flag that the FillDcOnlyIntra model takes as a parameter. The quantiser type
  // counts for MPEG-4 only, so a 1 drawn for it under another format has no effect.
  return k.quantFormat == kQuantFormatMpeg2 || k.quantFormat == kQuantFormatMpeg2Variant ||
         (k.quantFormat == kQuantFormatMpeg4 && k.mpeg4QuantType == 1);
}

// Checks an in-place member that returns R (void allowed): inputs in lo..hi, extra arguments
// drawn by `arguments`.
template <typename Field, typename Call, typename Model>
void CheckInPlace(checker::Context& ctx, const char* slot, Field field, int32_t lo, int32_t hi,
                  Call call, Model model) {
  // One object serves every level: the level under test comes in through the table handed to
  // `call`, while the object carries the rows and the format.
  LevelObject object(KernelLevel::Plain);
  QuantRows rows;
  checker::GuardedBuffer out(128);
  alignas(16) int16_t input[64], expected[64];
  CheckSlot(
      ctx, slot, field,
      [&](const BlockKernelsTable& table, KernelLevel, uint64_t) {
        rows.Randomise(ctx.rng(), object.object);
        RandomValues(ctx.rng(), input, 64, lo, hi);
        // Masking to 31 bits keeps the argument non-negative, so the lambdas can shift it and take
        // remainders without leaving their range: `1 + (a >> 8) % 31` then gives 1..31.
        const int32_t argument = static_cast<int32_t>(ctx.rng().Next() & 0x7FFFFFFF);
        std::memcpy(expected, input, sizeof input);
        // The model works in place on its own copy of the input and receives the same argument as
        // the member. The lambdas of void members return 0 on both sides, so the result comparison
        // holds by itself for them.
        const int64_t want = model(rows.Model(object.object), object.object, expected, argument);
        out.ArmGuards();
        std::memcpy(out.data(), input, sizeof input);
        const int64_t got = call(table, object.object, out.as<int16_t>(), argument);
        if (!out.GuardsIntact()) ctx.Fail("writes outside the block");
        // The return value is compared only once the block has matched, so a wrong coefficient
        // does not bring a second message about a result that follows from it.
        if (SameValues(ctx, expected, out.as<int16_t>(), 64, slot) && want != got) {
          ctx.Fail("result: expected %lld, got %lld", static_cast<long long>(want),
                   static_cast<long long>(got));
        }
      },
      [&](const BlockKernelsTable& table) {
        // The member overwrites its input, so the block is copied in again before the call;
        // otherwise repeated calls would work on their own output. The fixed argument 5 gives `a &
        // 7` = 5 and an H.263 quantiser of 1 + 0 = 1.
        std::memcpy(out.data(), input, sizeof input);
        call(table, object.object, out.as<int16_t>(), 5);
      });
}

// Quantisers with a separate level output (slots 5 and 7).
template <typename Field, typename Call, typename Model>
void CheckWithOutput(checker::Context& ctx, const char* slot, Field field, Call call, Model model) {
  LevelObject object(KernelLevel::Plain);
  QuantRows rows;
  checker::GuardedBuffer out(128), largest(4);
  alignas(16) int16_t input[64], expected[64];
  CheckSlot(
      ctx, slot, field,
      [&](const BlockKernelsTable& table, KernelLevel, uint64_t) {
        rows.Randomise(ctx.rng(), object.object);
        RandomValues(ctx.rng(), input, 64, -32768, 32767);
        // Both magnitudes start at -1, so a member without this output still compares equal: the
        // QuantIntra255 lambdas ignore the pointer, and -1 is then both expected and found.
        int32_t wantLargest = -1;
        const int32_t want = model(rows.Model(object.object), input, expected, &wantLargest);
        out.ArmGuards();
        largest.ArmGuards();
        *largest.as<int32_t>() = -1;
        const int32_t got = call(table, object.object, input, out.as<int16_t>(), largest.as<int32_t>());
        if (!out.GuardsIntact() || !largest.GuardsIntact()) ctx.Fail("writes outside its outputs");
        if (SameValues(ctx, expected, out.as<int16_t>(), 64, slot)) {
          if (want != got) ctx.Fail("result: expected %d, got %d", want, got);
          if (wantLargest != *largest.as<int32_t>()) {
            ctx.Fail("largest magnitude: expected %d, got %d", wantLargest, *largest.as<int32_t>());
          }
        }
      },
      [&](const BlockKernelsTable& table) {
        int32_t l;
        call(table, object.object, input, out.as<int16_t>(), &l);
      });
}

// DC-only pair coders (slots 11 and 50): 8 rows of 16 samples, 16-byte aligned rows.
template <typename Field, typename Call>
void CheckDcOnlyPair(checker::Context& ctx, const char* slot, Field field, Call call,
                     bool withOffset) {
  LevelObject object(KernelLevel::Plain);
  QuantRows rows;
  // The source holds 8 rows at the widest stride of 64 bytes; the last row then starts at byte 448
  // and its 16 samples end at 464 of 512. The output is two blocks of 64 values.
  checker::GuardedBuffer out(256), source(8 * 64);
  alignas(16) int16_t expected[128];
  CheckSlot(
      ctx, slot, field,
      [&](const BlockKernelsTable& table, KernelLevel, uint64_t) {
        rows.Randomise(ctx.rng(), object.object);
        RandomSamples(ctx.rng(), source.data(), source.size());
        const int32_t stride = 16 * ctx.rng().Range(1, 4), offset = ctx.rng().Range(0, 255);
        // The call below receives the random offset in either case; the slot 11 lambda drops it,
        // and the model must then be given 0 to match.
        block_model::CodeDcOnlyPair(rows.Model(object.object), expected, source.data(), stride,
                                    withOffset ? offset : 0);
        out.ArmGuards();
        call(table, object.object, out.as<int16_t>(), source.data(), stride, offset);
        if (!out.GuardsIntact()) ctx.Fail("writes outside the pair");
        SameValues(ctx, expected, out.as<int16_t>(), 128, slot);
      },
      [&](const BlockKernelsTable& table) {
        call(table, object.object, out.as<int16_t>(), source.data(), 32, 128);
      });
}

}  // namespace

// Each check pairs a member with its model through two lambdas that unpack the random argument in
// the same way. An expression changed in one must be changed in the other, or the two sides
// compute with different parameters.
VYX_KERNEL_CHECK(BlockKernelsQuant) {
  using T = BlockKernelsTable;
  using K = BlockKernels;
  using M = block_model::QuantRows;
  namespace bm = block_model;
  CheckInPlace(ctx, "DeadZone", &T::DeadZone, -32768, 32767,
               [](const T& t, K& k, int16_t* b, int32_t) { t.DeadZone(&k, b); return 0; },
               [](const M& m, const K&, int16_t* b, int32_t) { bm::DeadZone(m, b); return 0; });
  CheckWithOutput(ctx, "QuantIntra255", &T::QuantIntra255,
                  [](const T& t, K& k, const int16_t* c, int16_t* l, int32_t*) { return t.QuantIntra255(&k, c, l); },
                  [](const M& m, const int16_t* c, int16_t* l, int32_t*) { return bm::QuantIntra255(m, c, l); });
  CheckInPlace(ctx, "QuantIntra", &T::QuantIntra, -32768, 32767,
               [](const T& t, K& k, int16_t* b, int32_t) { t.QuantIntra(&k, b); return 0; },
               [](const M& m, const K&, int16_t* b, int32_t) { bm::QuantIntra(m, b); return 0; });
  CheckWithOutput(ctx, "QuantInter255", &T::QuantInter255,
                  [](const T& t, K& k, const int16_t* c, int16_t* l, int32_t* x) { return t.QuantInter255(&k, c, l, x); },
                  [](const M& m, const int16_t* c, int16_t* l, int32_t* x) { return bm::QuantInter255(m, c, l, x); });
  CheckInPlace(ctx, "QuantInter", &T::QuantInter, -32768, 32767,
               [](const T& t, K& k, int16_t* b, int32_t) { return t.QuantInter(&k, b); },
               [](const M& m, const K&, int16_t* b, int32_t) { return bm::QuantInter(m, b); });
  // One model serves this slot and the next: its last flag is false here and true for
  // QuantIntraDcTrunc.
  CheckInPlace(ctx, "QuantIntraDc", &T::QuantIntraDc, -32768, 32767,
               [](const T& t, K& k, int16_t* b, int32_t a) { return t.QuantIntraDc(&k, b, a & 7); },
               [](const M& m, const K&, int16_t* b, int32_t a) { return bm::QuantIntraDc(m, b, a & 7, false); });
  CheckInPlace(ctx, "QuantIntraDcTrunc", &T::QuantIntraDcTrunc, -32768, 32767,
               [](const T& t, K& k, int16_t* b, int32_t a) { return t.QuantIntraDcTrunc(&k, b, a & 7); },
               [](const M& m, const K&, int16_t* b, int32_t a) { return bm::QuantIntraDc(m, b, a & 7, true); });
  CheckDcOnlyPair(ctx, "CodeDcOnlyPair", &T::CodeDcOnlyPair,
                  [](const T& t, K& k, int16_t* p, const uint8_t* s, int32_t st, int32_t) { t.CodeDcOnlyPair(&k, p, s, st); },
                  false);
  CheckInPlace(ctx, "DequantMpeg1Intra", &T::DequantMpeg1Intra, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t) { t.DequantMpeg1Intra(&k, b); return 0; },
               [](const M& m, const K&, int16_t* b, int32_t) { bm::DequantMpeg1Intra(m, b); return 0; });
  CheckInPlace(ctx, "DequantIntra", &T::DequantIntra, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t a) { t.DequantIntra(&k, b, a & 7); return 0; },
               [](const M& m, const K&, int16_t* b, int32_t a) { bm::DequantIntra(m, b, a & 7); return 0; });
  // Two parameters are cut from separate bits of one argument. For a = 0x1234 the first is 4, and
  // the quantiser is 1 + 18 % 31 = 19.
  CheckInPlace(ctx, "DequantIntraH263", &T::DequantIntraH263, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t a) { t.DequantIntraH263(&k, b, a & 7, 1 + (a >> 8) % 31); return 0; },
               [](const M& m, const K&, int16_t* b, int32_t a) { bm::DequantIntraH263(m, b, a & 7, 1 + (a >> 8) % 31); return 0; });
  CheckInPlace(ctx, "FillDcOnlyIntra", &T::FillDcOnlyIntra, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t a) { t.FillDcOnlyIntra(&k, b, a & 7); return 0; },
               [](const M& m, const K& k, int16_t* b, int32_t a) {
                 bm::FillDcOnlyIntra(m, b, a & 7, IntraMismatchControl(k));
                 return 0;
               });
  CheckInPlace(ctx, "DequantMpeg1Inter", &T::DequantMpeg1Inter, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t) { t.DequantMpeg1Inter(&k, b); return 0; },
               [](const M& m, const K&, int16_t* b, int32_t) { bm::DequantMpeg1Inter(m, b); return 0; });
  // Levels reach 16383 here, eight times the range of the other dequantisers; times the largest
  // factor, 28560, that is about 468 million, which still fits in 32 bits.
  CheckInPlace(ctx, "DequantMpeg2Inter", &T::DequantMpeg2Inter, -16383, 16383,
               [](const T& t, K& k, int16_t* b, int32_t) { t.DequantMpeg2Inter(&k, b); return 0; },
               [](const M& m, const K&, int16_t* b, int32_t) { bm::DequantMpeg2Inter(m, b); return 0; });
  CheckInPlace(ctx, "DequantInterH263", &T::DequantInterH263, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t a) { t.DequantInterH263(&k, b, 1 + (a >> 8) % 31); return 0; },
               [](const M&, const K&, int16_t* b, int32_t a) { bm::DequantInterH263(b, 1 + (a >> 8) % 31); return 0; });
  CheckInPlace(ctx, "FillDcOnlyInter", &T::FillDcOnlyInter, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t) { t.FillDcOnlyInter(&k, b); return 0; },
               [](const M& m, const K& k, int16_t* b, int32_t) {
                 bm::FillDcOnlyInter(m, b, k.quantFormat == kQuantFormatMpeg1);
                 return 0;
               });
  // The first parameter is a multiple of 16 from 16 to 512, the second lies between 2 and 63. For
  // a = 0x0C05 they are 16 * 6 = 96 and 2 + 12 = 14.
  CheckInPlace(ctx, "DequantVc1Intra", &T::DequantVc1Intra, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t a) { t.DequantVc1Intra(&k, b, 16 * (1 + (a & 31)), 2 + ((a >> 8) & 61)); return 0; },
               [](const M&, const K&, int16_t* b, int32_t a) { bm::DequantVc1Intra(b, 16 * (1 + (a & 31)), 2 + ((a >> 8) & 61)); return 0; });
  CheckInPlace(ctx, "DequantVc1", &T::DequantVc1, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t a) { t.DequantVc1(&k, b, 2 + ((a >> 8) & 61)); return 0; },
               [](const M&, const K&, int16_t* b, int32_t a) { bm::DequantVc1(b, 2 + ((a >> 8) & 61)); return 0; });
  CheckInPlace(ctx, "FillDcOnlyVc1", &T::FillDcOnlyVc1, -2047, 2047,
               [](const T& t, K& k, int16_t* b, int32_t a) { t.FillDcOnlyVc1(&k, b, a); return 0; },
               [](const M&, const K&, int16_t* b, int32_t a) { bm::FillDcOnlyVc1(b, a); return 0; });
  CheckDcOnlyPair(ctx, "CodeDcOnlyPairAlt", &T::CodeDcOnlyPairAlt,
                  [](const T& t, K& k, int16_t* p, const uint8_t* s, int32_t st, int32_t o) { t.CodeDcOnlyPairAlt(&k, p, s, st, o); },
                  true);
}
