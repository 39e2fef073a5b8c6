// The BlockKernels factory and the constant data that every level shares.
#include "encoder/kernels/block_kernels.h"

#include <new>

#include "module/portable/cpu_features.h"

const BlockKernelsTable& BlockKernelsTableFor(KernelLevel level) {
  switch (level) {
    case KernelLevel::Sse3: return kBlockKernelsSse3;
    case KernelLevel::Sse2: return kBlockKernelsSse2;
    case KernelLevel::IntegerSse: return kBlockKernelsIsse;
    default: return kBlockKernelsPlain;
  }
}

// The level's table is installed directly; no object is ever handed out with another one.
bool CreateBlockKernels(BlockKernels** out) {
  BlockKernels* object = new (std::nothrow) BlockKernels{};
  *out = object;
  if (object == nullptr) return false;
  object->table = &BlockKernelsTableFor(BlockKernelsLevel(GetCpuFeatureFlags()));
  object->quantTables = nullptr;
  object->scratch = nullptr;
  return true;
}

namespace {
constexpr uint32_t ChromaWeight(uint32_t x, uint32_t y) {
  return ((4 - x) * (4 - y)) | ((x * (4 - y)) << 8) | (((4 - x) * y) << 16) | ((x * y) << 24);
}
}  // namespace

const uint32_t kVc1ChromaWeights[16] = {
    ChromaWeight(0, 0), ChromaWeight(1, 0), ChromaWeight(2, 0), ChromaWeight(3, 0),
    ChromaWeight(0, 1), ChromaWeight(1, 1), ChromaWeight(2, 1), ChromaWeight(3, 1),
    ChromaWeight(0, 2), ChromaWeight(1, 2), ChromaWeight(2, 2), ChromaWeight(3, 2),
    ChromaWeight(0, 3), ChromaWeight(1, 3), ChromaWeight(2, 3), ChromaWeight(3, 3),
};
