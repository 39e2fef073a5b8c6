// What the BlockKernels checks share: an object per level with its table block and
// scratch area, the slot loop, and generators of random and extreme blocks.
#pragma once
#include <cstdint>
#include <memory>

#include "encoder/kernels/block_kernels.h"
#include "tests/kernel_checker/checker.h"
#include "tests/portable/encoder_kernels/block_models.h"

namespace block_check {

inline constexpr const char* kFamily = "BlockKernels";

// A BlockKernels object of one level with its own table block and scratch area.
struct LevelObject {
  explicit LevelObject(KernelLevel level, int32_t format = kQuantFormatMpeg2);
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
};

// Runs a slot at every level this process runs, the plain level included. A level whose member
// is that of the level below is only reported; the others run `cases` times
// `runCase(table, level, caseIndex)`, which compares the member with the model of its rule
// (block_models.h) and reports through ctx.Fail. With --bench, `bench(table)` is timed at every
// level. Slots whose every case writes whole 16x16 predictions run a fraction of the cases
// (divisor).
template <typename Field, typename RunCase, typename BenchCall>
void CheckSlot(checker::Context& ctx, const char* slot, Field BlockKernelsTable::*field,
               RunCase&& runCase, BenchCall&& bench, uint64_t divisor = 1) {
  if (!ctx.Wanted(kFamily, slot)) return;
  const uint64_t cases = (ctx.cases() + divisor - 1) / divisor;
  const BlockKernelsTable* lower = nullptr;
  for (KernelLevel level : ctx.Levels(true)) {
    const BlockKernelsTable& table = BlockKernelsTableFor(level);
    if (table.*field == nullptr) return;
    if (lower != nullptr && table.*field == lower->*field) {
      std::printf("  %s::%s [%s] repeats the level below\n", kFamily, slot, KernelLevelName(level));
    } else {
      ctx.BeginSlot(kFamily, slot, level, nullptr);
      for (uint64_t i = 0; i < cases; ++i) {
        ctx.CountCase();
        runCase(table, level, i);
      }
      ctx.EndSlot();
    }
    ctx.Bench(kFamily, slot, level, [&] { bench(table); });
    lower = &table;
  }
}

// The same loop for members that are not slots (prediction table entries): get(level) gives
// the member of a level, runCase(member) checks it against its model, bench(member) calls it.
template <typename GetMember, typename RunCase, typename BenchCall>
void CheckMember(checker::Context& ctx, const char* name, GetMember get, RunCase&& runCase,
                 BenchCall&& bench, uint64_t divisor = 1) {
  if (!ctx.Wanted(kFamily, name)) return;
  const uint64_t cases = (ctx.cases() + divisor - 1) / divisor;
  decltype(get(KernelLevel::Plain)) lower = nullptr;
  for (KernelLevel level : ctx.Levels(true)) {
    const auto member = get(level);
    if (member == lower) {
      std::printf("  %s::%s [%s] repeats the level below\n", kFamily, name, KernelLevelName(level));
    } else {
      ctx.BeginSlot(kFamily, name, level, nullptr);
      for (uint64_t i = 0; i < cases; ++i) {
        ctx.CountCase();
        runCase(member);
      }
      ctx.EndSlot();
    }
    ctx.Bench(kFamily, name, level, [&] { bench(member); });
    lower = member;
  }
}

// The prediction tables that slot 35 installs at a level.
struct InstalledTables {
  const HalfPelRowTable* halfPelRow;
  const HalfPelRowTable* halfPelRowUv;
  const BicubicRowTable* bicubicRow;
  const HalfPelBiTable* halfPelBi;
};
InstalledTables TablesOf(KernelLevel level);

// Coefficient-like values: mostly zeros with a few values, dense blocks, or extremes of the
// range lo..hi, so that sparse, typical and overflowing blocks all occur.
void RandomValues(checker::Rng& rng, int16_t* values, int n, int32_t lo, int32_t hi);
// Random samples with runs of 0 and 255.
void RandomSamples(checker::Rng& rng, uint8_t* samples, size_t n);

}  // namespace block_check
