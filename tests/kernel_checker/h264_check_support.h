// What the H.264 block-kernel checks share: an object per level with an H.264 table block and
// scratch area, and the loop that runs one slot at every level against a model.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "encoder/kernels/block_kernels.h"
#include "tests/kernel_checker/checker.h"

namespace h264_check {

inline constexpr const char* kFamily = "BlockKernels";

// A BlockKernels object with the H.264 quantiser records and a 128-byte-aligned scratch area.
struct H264Object {
  explicit H264Object(KernelLevel level)
      : memory(new uint8_t[kH264QuantTableBytes + kScratchBytes + 512]) {
    object.table = &BlockKernelsTableFor(level);
    uint8_t* base = memory.get() + (128 - reinterpret_cast<uintptr_t>(memory.get()) % 128) % 128;
    QuantTableParams params{};
    params.format = kQuantFormatH264;
    std::memset(params.intraMatrix, 16, 64);
    std::memset(params.nonIntraMatrix, 16, 64);
    object.BuildQuantTables(params, base, base + kH264QuantTableBytes + 3);
    tables = base;
    Select(28, 0);  // a record from the start: a level whose member repeats the level below is
                    // timed without running a case that selects one
  }
  void Select(int32_t qp, int32_t kind) { object.quantRow = H264QuantRecordAt(tables, qp, kind); }
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
  uint8_t* tables = nullptr;
};

// Runs runCase(table, object) ctx.cases() times at every level this process runs whose member
// is its own, each against the model; a level that repeats the member below is only reported,
// and a null slot fails. With --bench, bench(table, object) is timed at every level.
template <typename Field, typename RunCase, typename BenchCall>
void CheckH264Slot(checker::Context& ctx, const char* slot, Field BlockKernelsTable::*field,
                   RunCase&& runCase, BenchCall&& bench) {
  if (!ctx.Wanted(kFamily, slot)) return;
  Field lower = nullptr;
  for (KernelLevel level : ctx.Levels(true)) {
    const BlockKernelsTable& table = BlockKernelsTableFor(level);
    H264Object object(level);
    if (table.*field == nullptr) {
      ctx.BeginSlot(kFamily, slot, level, nullptr);
      ctx.CountCase();
      ctx.Fail("the slot is null");
      ctx.EndSlot();
      continue;
    }
    if (table.*field == lower) {
      std::printf("  %s::%s [%s] repeats the level below\n", kFamily, slot, KernelLevelName(level));
    } else {
      ctx.BeginSlot(kFamily, slot, level, nullptr);
      for (uint64_t i = 0; i < ctx.cases(); ++i) {
        ctx.CountCase();
        runCase(table, object);
      }
      ctx.EndSlot();
    }
    ctx.Bench(kFamily, slot, level, [&] { bench(table, object); });
    lower = table.*field;
  }
}

}  // namespace h264_check
