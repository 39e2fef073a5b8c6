// BlockKernels prediction: every entry of the half-sample, bicubic and bidirectional tables of
// slot 35 and slots 59-62 at every level, the plain one included, against the models of their
// filters (block_models.h: the half-sample averages and the SMPTE 421M bicubic and bilinear
// filters); the eight macroblock drivers, which only choose among those members, at each faster
// level against the plain drivers. Unaligned sources and aligned, guarded destinations, for
// the row counts the callers use.
#include <cstring>
#include <string>

#include "tests/kernel_checker/block_check_support.h"

using namespace block_check;

namespace {

// The area leaves room around the block for filter taps. With offset 15 and 16 rows, the block
// covers rows 2 to 17 and columns 23 to 38 of this 24 by 64 area. A four-tap filter, reaching one
// sample before and two after, then stays within rows 1 to 19 and columns 22 to 40. More rows,
// larger offsets or longer filters need these sizes and the origin in at() checked again.
constexpr int32_t kSourceStride = 64;
constexpr int32_t kSourceRows = 24;
// Every case writes up to 16 rows of 16 bytes through a per-byte model: a quarter of the cases
// still covers each entry's phases, row counts and offsets many times over.
constexpr uint64_t kPredictionDivisor = 4;

// One reference picture with its own refresh counter. at() hands out read positions in it and
// Randomise() is meant to be called once per case, before the position is used.
struct Source {
  Source() : buffer(kSourceRows * kSourceStride) {}
  checker::GuardedBuffer buffer;
  // The source position: two rows and eight bytes into the area, plus any misalignment.
  const uint8_t* at(int32_t offset) const {
    // The cast lets a const at() reach the buffer's non-const data(); the pointer goes back out as
    // pointer to const, so callers still can't write samples through it.
    return const_cast<checker::GuardedBuffer&>(buffer).data() + 2 * kSourceStride + 8 + offset;
  }
  // New samples every 16th call; positions and sizes change with every case.
  void Randomise(checker::Rng& rng) {
    // The counter starts at 0, so the very first call always fills the buffer; calls 1 to 15
    // return early and call 16 fills it again. Nothing may write to the samples in between, since
    // those cases reuse them.
    if (calls_++ % 16 != 0) return;
    if (rng.Chance(4)) {
      // Flat pictures of only 0 or only 255 put the filters at the ends of the sample range, where
      // a wrong rounding term or a missing clamp shows up more readily than in random data.
      std::memset(buffer.data(), rng.Chance(2) ? 0 : 255, buffer.size());
    } else {
      RandomSamples(rng, buffer.data(), buffer.size());
    }
  }
  uint32_t calls_ = 0;
};

using RowFunction = HalfPelRowFunction;

// Rows multiple of 4 (4, 8, 16), destination rows 16 or 32 bytes apart.
// kind: 0 luma half-sample, 1 interleaved chroma half-sample, 2 VC-1 bicubic.
void CheckRowEntry(checker::Context& ctx, const std::string& name,
                   const HalfPelRowTable* InstalledTables::*which, int entry, int kind) {
  // The sources, buffers and parameters live outside the lambdas because the case lambda and the
  // timing lambda both capture them by reference; the timing run reuses the same source and
  // destination.
  Source source;
  // Sized for the largest case: 16 rows placed 32 bytes apart fill exactly 512 bytes. A larger row
  // count or stride must grow both buffers together, since the comparison runs over the whole of
  // actual.
  checker::GuardedBuffer expected(16 * 32), actual(16 * 32);
  int32_t rows = 16, dstStride = 16, offset = 0;
  // The first lambda looks the member up for a given level: the pointer to member selects one of
  // the tables in that level's set, and the entry index selects the function in it. The same index
  // goes to the model, so table order and model numbering must agree.
  CheckMember(
      ctx, name.c_str(), [&](KernelLevel level) { return (TablesOf(level).*which)->entry[entry]; },
      [&](RowFunction member) {
        source.Randomise(ctx.rng());
        rows = 4 << ctx.rng().Range(0, 2);
        dstStride = 16 * ctx.rng().Range(1, 2);
        offset = ctx.rng().Range(0, 15);
        // Both buffers start with the same pattern, so bytes neither side should touch compare
        // equal. With 4 rows at stride 32, a stray write into the 16-byte gap after a row, or into
        // anything below the fourth row, appears as a mismatch although it lies inside the buffer
        // and the guards can't see it.
        std::memset(expected.data(), 0x5A, expected.size());
        std::memset(actual.data(), 0x5A, actual.size());
        actual.ArmGuards();
        if (kind == 2) {
          block_model::BicubicHalfPel(source.at(offset), expected.data(), kSourceStride, dstStride, rows, entry);
        } else {
          // The last argument is the distance between horizontally neighbouring samples of one
          // component: 2 for interleaved chroma, where the next sample of the same plane is two
          // bytes on, and 1 for luma.
          block_model::HalfPelRows(source.at(offset), expected.data(), kSourceStride, dstStride, rows, entry,
                                   kind == 1 ? 2 : 1);
        }
        member(source.at(offset), actual.data(), kSourceStride, dstStride, rows);
        // The guards cover writes outside the buffer and SameBytes the ones inside it; both are
        // needed to catch a member that writes too much.
        if (!actual.GuardsIntact()) ctx.Fail("writes outside the destination");
        SameBytes(ctx, expected.data(), actual.data(), actual.size(), name.c_str());
      },
      [&](RowFunction member) { member(source.at(3), actual.data(), kSourceStride, 16, 16); },
      kPredictionDivisor);
}

// Works like CheckRowEntry but with two independent pictures, each at its own misalignment, so a
// member that assumes both sources share an alignment is exercised too. Both pictures are
// refreshed on the same cases because their counters advance together.
void CheckBiEntry(checker::Context& ctx, const std::string& name, int entry) {
  Source a, b;
  checker::GuardedBuffer expected(16 * 32), actual(16 * 32);
  CheckMember(
      ctx, name.c_str(), [&](KernelLevel level) { return TablesOf(level).halfPelBi->entry[entry]; },
      [&](HalfPelBiFunction member) {
        a.Randomise(ctx.rng());
        b.Randomise(ctx.rng());
        const int32_t rows = 4 << ctx.rng().Range(0, 2), dstStride = 16 * ctx.rng().Range(1, 2);
        const int32_t offsetA = ctx.rng().Range(0, 15), offsetB = ctx.rng().Range(0, 15);
        // Takes both values the row checks derive from kind, 1 for single samples and 2 for
        // interleaved pairs, so every entry is tried with either spacing.
        const int32_t hStep = ctx.rng().Range(1, 2);
        std::memset(expected.data(), 0x5A, expected.size());
        std::memset(actual.data(), 0x5A, actual.size());
        actual.ArmGuards();
        block_model::HalfPelBi(a.at(offsetA), b.at(offsetB), expected.data(), kSourceStride, dstStride,
                               rows, hStep, entry);
        member(a.at(offsetA), b.at(offsetB), actual.data(), kSourceStride, dstStride, rows, hStep);
        if (!actual.GuardsIntact()) ctx.Fail("writes outside the destination");
        SameBytes(ctx, expected.data(), actual.data(), actual.size(), name.c_str());
      },
      [&](HalfPelBiFunction member) {
        member(a.at(1), b.at(2), actual.data(), kSourceStride, 16, 16, 1);
      },
      kPredictionDivisor);
}

// Slots 59-62: rows 1 to 16; destination rows 16 apart (slots 60 and 62 place them so at the
// faster levels whatever the stride says).
template <typename Field, typename Call, typename Model>
void CheckInterpolationSlot(checker::Context& ctx, const char* slot, Field field, Call call,
                            Model model) {
  // The slots take an object as their first argument. One plain-level object serves for every
  // level, because the function under test comes from the table passed to the lambda and not from
  // this object.
  LevelObject object(KernelLevel::Plain);
  Source source;
  // Exactly 16 rows of 16 bytes, so rows leave no gap between them. With 5 rows the first 80 bytes
  // hold the prediction and the remaining 176 must still hold the fill pattern.
  checker::GuardedBuffer expected(16 * 16), actual(16 * 16);
  int32_t rows = 16, offset = 0, modeA = 1, modeB = 1, rnd = 0;
  uint32_t weights = 0;
  CheckSlot(
      ctx, slot, field,
      [&](const BlockKernelsTable& table, KernelLevel, uint64_t) {
        source.Randomise(ctx.rng());
        // Any count from 1 to 16, odd ones included, so members that work on several rows at a
        // time must also get the leftover rows right.
        rows = ctx.rng().Range(1, 16);
        offset = ctx.rng().Range(0, 15);
        // All parameters are drawn for every slot, even those it ignores; the call and model
        // lambdas share one signature and each picks what it needs. Mode 0 is not drawn.
        modeA = ctx.rng().Range(1, 3);
        modeB = ctx.rng().Range(1, 3);
        rnd = ctx.rng().Range(0, 1);
        weights = kVc1ChromaWeights[ctx.rng().Range(0, 15)];
        std::memset(expected.data(), 0x5A, expected.size());
        std::memset(actual.data(), 0x5A, actual.size());
        actual.ArmGuards();
        model(source.at(offset), expected.data(), rows, modeA, modeB, rnd, weights);
        call(table, object.object, source.at(offset), actual.data(), rows, modeA, modeB, rnd, weights);
        if (!actual.GuardsIntact()) ctx.Fail("writes outside the destination");
        SameBytes(ctx, expected.data(), actual.data(), actual.size(), slot);
      },
      [&](const BlockKernelsTable& table) {
        // Times a full 16-row block with modes 1 and 3 and no rounding. The weights are captured
        // by reference, so they are the ones left by the last case drawn.
        call(table, object.object, source.at(5), actual.data(), 16, 1, 3, 0, weights);
      },
      kPredictionDivisor);
}

// The drivers through an object of each level, on a padded reference picture.
void CheckDrivers(checker::Context& ctx) {
  // The chroma areas are half as large, 48 rows at the same stride, because the interleaved chroma
  // has half the rows of luma and as many bytes per row.
  constexpr int32_t kStride = 128, kLumaRows = 96;
  checker::GuardedBuffer lumaA(kStride * kLumaRows), chromaA(kStride * kLumaRows / 2);
  checker::GuardedBuffer lumaB(kStride * kLumaRows), chromaB(kStride * kLumaRows / 2);
  // Holds one macroblock: 256 bytes of luma, then 128 bytes of interleaved chroma in 8 rows of 16.
  alignas(16) uint8_t expected[384];
  // The plain object is the reference for all drivers and levels, while each level gets its own
  // tested object.
  LevelObject plain(KernelLevel::Plain);
  for (const char* name : {"PredictMacroblock", "PredictMacroblockBi", "PredictMacroblockRounded",
                           "PredictMacroblockBiMpeg4", "PredictMacroblockRoundedSplit",
                           "PredictMacroblockBiHalfPel", "PredictMacroblockQpel", "PredictMacroblockBiQpel"}) {
    if (!ctx.Wanted(kFamily, name)) continue;
    // Held as a std::string so that the comparisons in predict compare text; comparing two const
    // char pointers would compare addresses.
    const std::string driver = name;
    for (KernelLevel level : ctx.Levels(true)) {
      // The plain level is what the others are measured against, so testing it here would only
      // compare it with itself.
      if (level == KernelLevel::Plain) continue;
      LevelObject tested(level);
      checker::GuardedBuffer actual(384);
      // Runs the driver named by the loop on the given object. v packs the arguments: 0 and 1 the
      // first vector, 2 and 3 the second, 4 and 5 the separate chroma vector, 6 the last argument
      // of the quarter-sample drivers, 8 and 9 the macroblock column and row. A name added to the
      // list needs its own line here; without one, neither object would be called.
      auto predict = [&](BlockKernels& k, uint8_t* out, const int32_t* v) {
        // The picture origin sits 32 luma rows and 48 bytes into the area: vectors reach 24
        // samples (luma) outside the 32x32 picture without leaving the margins.
        const PlaneSet refA = {lumaA.data() + 32 * kStride + 48, chromaA.data() + 16 * kStride + 48};
        const PlaneSet refB = {lumaB.data() + 32 * kStride + 48, chromaB.data() + 16 * kStride + 48};
        const PlaneSet dst = {out, out + 256};
        const int32_t x = 16 * v[8], y = 16 * v[9];
        if (driver == "PredictMacroblock") k.PredictMacroblock(refA, dst, kStride, x, y, v[0], v[1]);
        if (driver == "PredictMacroblockBi") k.PredictMacroblockBi(refA, refB, dst, kStride, x, y, v[0], v[1], v[2], v[3]);
        if (driver == "PredictMacroblockRounded") k.PredictMacroblockRounded(refA, dst, kStride, x, y, v[0], v[1]);
        if (driver == "PredictMacroblockBiMpeg4") k.PredictMacroblockBiMpeg4(refA, refB, dst, kStride, x, y, v[0], v[1], v[2], v[3]);
        if (driver == "PredictMacroblockRoundedSplit") k.PredictMacroblockRoundedSplit(refA, dst, kStride, x, y, v[0], v[1], v[4], v[5]);
        if (driver == "PredictMacroblockBiHalfPel") k.PredictMacroblockBiHalfPel(refA, refB, dst, kStride, x, y, v[0], v[1], v[2], v[3]);
        if (driver == "PredictMacroblockQpel") k.PredictMacroblockQpel(refA, dst, kStride, x, y, v[0], v[1], v[4], v[5], v[6]);
        if (driver == "PredictMacroblockBiQpel") k.PredictMacroblockBiQpel(refA, refB, dst, kStride, x, y, v[0], v[1], v[2], v[3], v[6]);
      };
      ctx.BeginSlot(kFamily, name, level, nullptr);
      // Integer division: 1000 cases become 100, and a count below 10 runs none.
      const uint64_t cases = ctx.cases() / 10;  // each case is a whole macroblock of calls
      int32_t v[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
      for (uint64_t i = 0; i < cases; ++i) {
        ctx.CountCase();
        // Case 0 fills the pictures, so every driver and level starts with fresh samples; the 63
        // cases after it vary only vectors, position and rounding.
        if (i % 64 == 0) {
          RandomSamples(ctx.rng(), lumaA.data(), lumaA.size());
          RandomSamples(ctx.rng(), chromaA.data(), chromaA.size());
          RandomSamples(ctx.rng(), lumaB.data(), lumaB.size());
          RandomSamples(ctx.rng(), chromaB.data(), chromaB.size());
        }
        // At the far end, a macroblock at y 16 with a vector of 40 half samples starts 20 rows
        // lower: row 32 + 16 + 20 = 68 of the area, ending at row 83 of 96. That leaves rows for
        // the filter taps; a wider range must be checked against these margins.
        for (int j = 0; j < 4; ++j) v[j] = ctx.rng().Range(-40, 40);        // half or quarter samples
        for (int j = 4; j < 6; ++j) v[j] = ctx.rng().Range(-20, 20);        // chroma vectors
        v[6] = ctx.rng().Range(0, 1);
        v[8] = ctx.rng().Range(0, 1);
        v[9] = ctx.rng().Range(0, 1);
        // One draw is assigned to both objects. Two separate draws could differ, and the outputs
        // would then disagree for a reason that has nothing to do with the kernels.
        plain.object.roundingControl = tested.object.roundingControl = ctx.rng().Range(0, 1);
        predict(plain.object, expected, v);
        actual.ArmGuards();
        predict(tested.object, actual.data(), v);
        if (!actual.GuardsIntact()) ctx.Fail("writes outside the prediction buffer");
        SameBytes(ctx, expected, actual.data(), 384, name);
      }
      ctx.EndSlot();
      // Odd vector components keep every direction at a fractional position, in half as well as
      // quarter samples, so the timing covers interpolation and not a plain copy. The macroblock
      // is the one at 16, 16.
      const int32_t fixed[10] = {3, -5, 7, 1, 3, -1, 0, 0, 1, 1};
      ctx.Bench(kFamily, name, level, [&] { predict(tested.object, actual.data(), fixed); });
    }
  }
}

}  // namespace

VYX_KERNEL_CHECK(BlockKernelsPrediction) {
  // The position in this list is the entry index in all three row tables, so the order must follow
  // the tables; a swapped name would label a failure with the wrong entry.
  static const char* const kEntryNames[8] = {"copy", "V", "H", "X", "copy(dn)", "VDn", "HDn", "XDn"};
  for (int e = 0; e < 8; ++e) {
    CheckRowEntry(ctx, std::string("halfPelRow.") + kEntryNames[e], &InstalledTables::halfPelRow, e, 0);
    CheckRowEntry(ctx, std::string("halfPelRowUv.") + kEntryNames[e], &InstalledTables::halfPelRowUv, e, 1);
    CheckRowEntry(ctx, std::string("bicubicRow.") + kEntryNames[e], &InstalledTables::bicubicRow, e, 2);
  }
  for (int e = 0; e < 16; ++e) {
    // The label splits the index into two digits of base 4: entry 7 is reported as halfPelBi.13
    // and entry 15 as halfPelBi.33.
    CheckBiEntry(ctx, "halfPelBi." + std::to_string(e / 4) + std::to_string(e % 4), e);
  }
  using T = BlockKernelsTable;
  using K = BlockKernels;
  // Each slot comes with a pair of lambdas, one calling the table's function and one calling the
  // model. Both must pass the same strides and the same parameter mapping, or correct kernels
  // would be reported as mismatches.
  CheckInterpolationSlot(ctx, "BilinearPacked", &T::BilinearPacked,
                         [](const T& t, K& k, const uint8_t* s, uint8_t* d, int32_t rows, int32_t, int32_t, int32_t rnd, uint32_t w) {
                           t.BilinearPacked(&k, w, s, d, kSourceStride, 16, rows, rnd);
                         },
                         [](const uint8_t* s, uint8_t* d, int32_t rows, int32_t, int32_t, int32_t rnd, uint32_t w) {
                           block_model::Bilinear(w, s, d, kSourceStride, 16, rows, rnd);
                         });
  // The drawn mode is folded to the two values this slot is tested with: 1 stays 1, while 2 and 3
  // both become 3, so 3 comes up for two of the three drawn modes. The model lambda repeats the
  // same folding.
  CheckInterpolationSlot(ctx, "Vc1BicubicVertical", &T::Vc1BicubicVertical,
                         [](const T& t, K& k, const uint8_t* s, uint8_t* d, int32_t rows, int32_t m, int32_t, int32_t rnd, uint32_t) {
                           t.Vc1BicubicVertical(&k, s, d, kSourceStride, 16, rows, m == 1 ? 1 : 3, rnd);
                         },
                         [](const uint8_t* s, uint8_t* d, int32_t rows, int32_t m, int32_t, int32_t rnd, uint32_t) {
                           block_model::BicubicVertical(s, d, kSourceStride, 16, rows, m == 1 ? 1 : 3, rnd);
                         });
  CheckInterpolationSlot(ctx, "Vc1BicubicHorizontal", &T::Vc1BicubicHorizontal,
                         [](const T& t, K& k, const uint8_t* s, uint8_t* d, int32_t rows, int32_t m, int32_t, int32_t rnd, uint32_t) {
                           t.Vc1BicubicHorizontal(&k, s, d, kSourceStride, 16, rows, m == 1 ? 1 : 3, rnd);
                         },
                         [](const uint8_t* s, uint8_t* d, int32_t rows, int32_t m, int32_t, int32_t rnd, uint32_t) {
                           block_model::BicubicHorizontal(s, d, kSourceStride, 16, rows, m == 1 ? 1 : 3, rnd);
                         });
  // Here both drawn modes are used as they are, so all nine combinations of 1 to 3 can occur, mode
  // 2 among them.
  CheckInterpolationSlot(ctx, "Vc1BicubicHV", &T::Vc1BicubicHV,
                         [](const T& t, K& k, const uint8_t* s, uint8_t* d, int32_t rows, int32_t h, int32_t v, int32_t rnd, uint32_t) {
                           t.Vc1BicubicHV(&k, s, d, kSourceStride, 16, rows, h, v, rnd);
                         },
                         [](const uint8_t* s, uint8_t* d, int32_t rows, int32_t h, int32_t v, int32_t rnd, uint32_t) {
                           block_model::BicubicHV(s, d, kSourceStride, 16, rows, h, v, rnd);
                         });
  CheckDrivers(ctx);
}
