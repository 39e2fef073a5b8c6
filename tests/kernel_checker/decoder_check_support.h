// What the DecoderKernels checks share: an object per level and the slot loop.
#pragma once
#include <cstdint>
#include <cstdio>

#include "decoder/kernels/decoder_kernels.h"
#include "tests/kernel_checker/checker.h"
#include "tests/portable/decoder_kernels/decoder_models.h"

namespace decoder_check {

inline constexpr const char* kFamily = "DecoderKernels";

// An object of one level with its half-sample tables installed (rounding 0) and a work area.
struct LevelObject {
  explicit LevelObject(KernelLevel level) {
    object.table = &DecoderKernelsTableFor(level);
    object.SetMvBounds(64, 64, 1, scratch);
  }
  DecoderKernels object{};
  alignas(16) uint8_t scratch[1024] = {};
};

// Runs a slot at every level this process runs. A level whose member is that of the level below
// is only reported; the others run `cases` times runCase(table, level, object), which compares
// the member with the model of its rule and reports through ctx.Fail.
template <typename Field, typename RunCase, typename BenchCall>
void CheckSlot(checker::Context& ctx, const char* slot, Field DecoderKernelsTable::*field,
               RunCase&& runCase, BenchCall&& bench, uint64_t divisor = 1) {
  if (!ctx.Wanted(kFamily, slot)) return;
  const uint64_t cases = (ctx.cases() + divisor - 1) / divisor;
  const DecoderKernelsTable* lower = nullptr;
  for (KernelLevel level : ctx.Levels(true)) {
    const DecoderKernelsTable& table = DecoderKernelsTableFor(level);
    LevelObject object(level);
    if (table.*field == nullptr) {
      ctx.BeginSlot(kFamily, slot, level, nullptr);
      ctx.Fail("no member");
      ctx.EndSlot();
    } else if (lower != nullptr && table.*field == lower->*field) {
      std::printf("  %s::%s [%s] repeats the level below\n", kFamily, slot, KernelLevelName(level));
    } else {
      ctx.BeginSlot(kFamily, slot, level, nullptr);
      for (uint64_t i = 0; i < cases; ++i) {
        ctx.CountCase();
        runCase(table, level, object.object);
        // The members leave the multimedia state in use, as the decoder does until the end of
        // a picture; the models may need the floating-point unit.
        kDecoderKernelsPlain.FinishSimd(nullptr);
      }
      ctx.EndSlot();
    }
    ctx.Bench(kFamily, slot, level, [&] { bench(table, object.object); });
    lower = &table;
  }
}

// The same loop for whatever is not a slot (drivers, sub-table entries): run(level, object) at
// every level.
template <typename RunCase>
void CheckAtLevels(checker::Context& ctx, const char* name, RunCase&& runCase,
                   uint64_t divisor = 1) {
  if (!ctx.Wanted(kFamily, name)) return;
  const uint64_t cases = (ctx.cases() + divisor - 1) / divisor;
  for (KernelLevel level : ctx.Levels(true)) {
    LevelObject object(level);
    ctx.BeginSlot(kFamily, name, level, nullptr);
    for (uint64_t i = 0; i < cases; ++i) {
      ctx.CountCase();
      runCase(level, object.object);
      kDecoderKernelsPlain.FinishSimd(nullptr);
    }
    ctx.EndSlot();
  }
}

inline void RandomCoefficients(checker::Rng& rng, int16_t* v, int n, int32_t lo, int32_t hi) {
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(rng.Extreme(lo, hi));
}

}  // namespace decoder_check
