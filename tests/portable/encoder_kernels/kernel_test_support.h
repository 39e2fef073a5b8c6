// BlockKernels objects for the portable tests: one per level that this process runs, with a
// table block built for a format and the kernel scratch area.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoder/kernels/block_kernels.h"
#include "module/portable/cpu_features.h"

struct TestKernels {
  explicit TestKernels(KernelLevel kernelLevel, const QuantTableParams* params = nullptr)
      : level(kernelLevel), memory(new uint8_t[kQuantTableBytes + kScratchBytes + 256]) {
    object.table = &BlockKernelsTableFor(level);
    tables = memory.get() + (128 - reinterpret_cast<uintptr_t>(memory.get()) % 128) % 128;
    QuantTableParams flat{};
    flat.format = kQuantFormatMpeg2;
    std::memset(flat.intraMatrix, 16, 64);
    std::memset(flat.nonIntraMatrix, 16, 64);
    object.BuildQuantTables(params ? *params : flat, tables, tables + kQuantTableBytes + 5);
    object.table->InstallMcTables(&object);
    object.roundingControl = 0;
    object.qScaleSet = 0;
  }
  // Points the row fields at quantiser index k as the picture coder does (the dead zone from
  // quantiser code 20).
  void SelectRows(int32_t k, bool intra) {
    object.quantRow = QuantRowAt(tables, k) + (intra ? 0 : 64);
    object.dcQuantPair = DcQuantPairAt(tables, k);
    object.deadZoneRow = (k % 32) >= 20 ? QuantRowAt(tables, k) + 128 : nullptr;
    object.dequantRow = DequantRowAt(tables, k) + (intra ? 0 : 64);
    object.dcDequantPair = DcDequantPairAt(tables, k);
  }
  BlockKernels* operator->() { return &object; }
  const BlockKernelsTable& t() const { return *object.table; }

  KernelLevel level;
  BlockKernels object{};
  std::unique_ptr<uint8_t[]> memory;
  uint8_t* tables;
};

// An array on a 64-byte boundary. Test fixtures live on the heap, whose blocks are only 8-byte
// aligned in the i686 build whatever alignas asks, so fixtures hold their SSE2 data in these.
template <typename T, size_t N>
class AlignedArray {
 public:
  AlignedArray() : storage_(N * sizeof(T) + 64, 0) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(storage_.data());
    data_ = reinterpret_cast<T*>(storage_.data() + (64 - p % 64) % 64);
  }
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  T* data() { return data_; }
  operator T*() { return data_; }
  static constexpr size_t size() { return N; }

 private:
  std::vector<uint8_t> storage_;
  T* data_;
};

// The levels that this process runs (a forced feature word limits them).
inline std::vector<KernelLevel> RunnableLevels() {
  std::vector<KernelLevel> levels;
  for (KernelLevel level : kVideoKernelLevels) {
    if (VideoKernelLevelAllowed(level, GetCpuFeatureFlags())) levels.push_back(level);
  }
  return levels;
}

inline std::string LevelName(KernelLevel level) { return KernelLevelName(level); }
