/*
 * Prepares the kernel objects and the input data for the block checks. A LevelObject binds one
 * level's function table, then builds quantiser tables and a scratch area inside memory it owns.
 * The generators pick one kind of content per call and fill the whole array with it.
 */
#include "tests/kernel_checker/block_check_support.h"

namespace block_check {

LevelObject::LevelObject(KernelLevel level, int32_t format)
    : memory(new uint8_t[kQuantTableBytes + kScratchBytes + 512]) {
  object.table = &BlockKernelsTableFor(level);
  uint8_t* base = memory.get();
  // Moves base up to a multiple of 128: a remainder of 16 adds 112, and the outer modulo turns a
  // full 128 into 0. The spare 512 bytes cover this shift and the 64-byte gap below.
  base += (128 - reinterpret_cast<uintptr_t>(base) % 128) % 128;
  QuantTableParams params{};
  params.format = format;
  params.mpeg4QuantType = 1;
  for (int i = 0; i < 64; ++i) {
    // Gives varied, nonzero entries from 8 to 83: index 11 yields 8 + 77 % 76 = 9.
    params.intraMatrix[i] = static_cast<uint8_t>(8 + (i * 7) % 76);
    params.nonIntraMatrix[i] = static_cast<uint8_t>(16 + (i * 5) % 20);
  }
  object.BuildQuantTables(params, base, base + kQuantTableBytes + 64);
  object.table->InstallMcTables(&object);
  object.roundingControl = 0;
  object.qScaleSet = 0;
}

InstalledTables TablesOf(KernelLevel level) {
  BlockKernels object{};
  object.table = &BlockKernelsTableFor(level);
  object.table->InstallMcTables(&object);
  return {object.halfPelRow, object.halfPelRowUv, object.bicubicRow, object.halfPelBi};
}

void RandomValues(checker::Rng& rng, int16_t* values, int n, int32_t lo, int32_t hi) {
  const uint32_t kind = rng.Next() % 8;
  for (int i = 0; i < n; ++i) {
    int32_t v = 0;
    switch (kind) {
      case 0: case 1: case 2: v = rng.Chance(6) ? rng.Range(lo, hi) : 0; break;   // sparse
      case 3: v = rng.Extreme(lo, hi); break;                                   // extremes
      case 4: v = i == 0 ? rng.Range(lo, hi) : 0; break;                         // DC only
      case 5: v = rng.Range(-8, 8); break;                                       // small
      default: v = rng.Range(lo, hi); break;                                     // dense
    }
    // The small kind ignores lo and hi when drawing, so a -5 becomes 0 when lo is 0.
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    values[i] = static_cast<int16_t>(v);
  }
}

void RandomSamples(checker::Rng& rng, uint8_t* samples, size_t n) {
  // Kinds 2 to 5 share the default branch, so plain random bytes come up more often than the two
  // special patterns.
  const uint32_t kind = rng.Next() % 6;
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: samples[i] = rng.Chance(2) ? 0 : 255; break;
      case 1: samples[i] = static_cast<uint8_t>(128 + rng.Range(-3, 3)); break;
      default: samples[i] = static_cast<uint8_t>(rng.Next()); break;
    }
  }
}

}  // namespace block_check
