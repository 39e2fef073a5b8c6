// BlockKernels slots 0, 1, 3, 4: every level bit-identical to the plain member on any block,
// including blocks whose intermediates wrap or saturate.
#include <cstring>

#include "tests/kernel_checker/block_check_support.h"

using namespace block_check;

namespace {

using TransformField = void (*BlockKernelsTable::*)(BlockKernels*, int16_t*);

// lo..hi is the range the callers produce; one case in eight uses the whole 16-bit range.
void CheckTransform(checker::Context& ctx, const char* slot, TransformField field, int32_t lo,
                    int32_t hi) {
  LevelObject reference(KernelLevel::Plain), tested(KernelLevel::Plain);
  checker::GuardedBuffer out(128);
  alignas(16) int16_t input[64], expected[64];
  CheckSlot(
      ctx, slot, field,
      [&](const BlockKernelsTable& table, uint64_t) {
        const bool wide = ctx.rng().Chance(8);
        RandomValues(ctx.rng(), input, 64, wide ? -32768 : lo, wide ? 32767 : hi);
        std::memcpy(expected, input, sizeof input);
        (kBlockKernelsPlain.*field)(&reference.object, expected);
        out.ArmGuards();
        std::memcpy(out.data(), input, sizeof input);
        (table.*field)(&tested.object, out.as<int16_t>());
        if (!out.GuardsIntact()) ctx.Fail("writes outside the block");
        SameValues(ctx, expected, out.as<int16_t>(), 64, slot);
      },
      [&](const BlockKernelsTable& table) {
        std::memcpy(out.data(), input, sizeof input);
        (table.*field)(&tested.object, out.as<int16_t>());
      });
}

}  // namespace

VYX_KERNEL_CHECK(BlockKernelsTransforms) {
  CheckTransform(ctx, "ForwardDct8x8", &BlockKernelsTable::ForwardDct8x8, -255, 255);
  CheckTransform(ctx, "ForwardTransform8x8Int", &BlockKernelsTable::ForwardTransform8x8Int, -255, 255);
  CheckTransform(ctx, "InverseDct8x8", &BlockKernelsTable::InverseDct8x8, -2048, 2047);
  CheckTransform(ctx, "InverseTransform8x8Int", &BlockKernelsTable::InverseTransform8x8Int, -2048, 2047);
}
