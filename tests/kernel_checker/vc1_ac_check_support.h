// The slot loop of the AC-prediction and VC-1 filter checks: every level this process runs,
// the plain level included, against a model of the rule (never against the plain member).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "encoder/kernels/block_kernels.h"
#include "tests/kernel_checker/checker.h"

namespace vc1_ac_check {

inline constexpr const char* kFamily = "BlockKernels";

// An object of a level with a 128-byte-aligned scratch area (the VC-1 luma filter uses it).
struct ObjectWithScratch {
  explicit ObjectWithScratch(const BlockKernelsTable& table) : memory(new uint8_t[kScratchBytes + 128]) {
    object.table = &table;
    const uintptr_t p = reinterpret_cast<uintptr_t>(memory.get());
    object.scratch = memory.get() + (128 - p % 128) % 128;
  }
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
};

// runCase(object, level, caseIndex) checks one case and reports through ctx.Fail; a level whose
// member repeats the level below is reported and not run again. A null member fails.
template <typename Field, typename RunCase, typename BenchCall>
void CheckAgainstModel(checker::Context& ctx, const char* slot, Field BlockKernelsTable::*field,
                       RunCase&& runCase, BenchCall&& bench) {
  if (!ctx.Wanted(kFamily, slot)) return;
  const BlockKernelsTable* lower = nullptr;
  for (KernelLevel level : ctx.Levels(true)) {
    const BlockKernelsTable& table = BlockKernelsTableFor(level);
    ObjectWithScratch kernels(table);
    if (table.*field == nullptr) {
      ctx.BeginSlot(kFamily, slot, level, nullptr);
      ctx.Fail("no member");
      ctx.EndSlot();
      return;
    }
    if (lower != nullptr && table.*field == lower->*field) {
      std::printf("  %s::%s [%s] repeats the level below\n", kFamily, slot, KernelLevelName(level));
    } else {
      ctx.BeginSlot(kFamily, slot, level, nullptr);
      for (uint64_t i = 0; i < ctx.cases(); ++i) {
        ctx.CountCase();
        runCase(&kernels.object, level, i);
      }
      ctx.EndSlot();
    }
    ctx.Bench(kFamily, slot, level, [&] { bench(&kernels.object); });
    lower = &table;
  }
}

}  // namespace vc1_ac_check
