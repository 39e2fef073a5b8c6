// What the decoder kernel tests share: an object per level this process runs.
#pragma once
#include <memory>
#include <vector>

#include "decoder/kernels/decoder_kernels.h"
#include "encoder/kernels/kernel_object.h"
#include "module/portable/cpu_features.h"

namespace decoder_test {

inline std::vector<KernelLevel> RunnableLevels() {
  std::vector<KernelLevel> levels;
  for (KernelLevel level : kVideoKernelLevels)
    if (VideoKernelLevelAllowed(level, GetCpuFeatureFlags())) levels.push_back(level);
  return levels;
}

// An object of a level, set up for a sequence of the given size.
struct Object {
  explicit Object(KernelLevel level, int32_t width = 64, int32_t height = 64,
                  int32_t unrestricted = 0) {
    kernels.table = &DecoderKernelsTableFor(level);
    kernels.SetMvBounds(width, height, unrestricted, scratch);
  }
  // The members leave the multimedia state in use, as the decoder does until the end of a
  // picture; later tests may need the floating-point unit.
  ~Object() { kernels.table->FinishSimd(&kernels); }
  DecoderKernels kernels{};
  alignas(16) uint8_t scratch[1024] = {};
  const DecoderKernelsTable& t() const { return *kernels.table; }
  DecoderKernels* k() { return &kernels; }
};

}  // namespace decoder_test
