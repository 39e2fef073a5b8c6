// BlockKernels slots 0, 1, 3, 4 at every level against the models of their rules: the scaled
// forward DCT and the VC-1 lifting in wrapping 16-bit arithmetic, the accurate inverse DCT and
// the SMPTE 421M inverse transform. Inputs beyond what the models define (a 32-bit sum of the
// inverse DCT, a 16-bit lane of the inverse VC-1 transform overflowing) are compared with the
// plain member instead: every level gives its bytes on any input.
#include <cstring>

#include "tests/kernel_checker/block_check_support.h"

using namespace block_check;

namespace {

using TransformField = void (*BlockKernelsTable::*)(BlockKernels*, int16_t*);
using TransformModel = bool (*)(int16_t*);

bool ForwardDctModel(int16_t* b) { block_model::ForwardDct(b); return true; }
bool ForwardVc1Model(int16_t* b) { block_model::ForwardVc1(b); return true; }

// lo..hi is the range the callers produce; one case in eight uses the whole 16-bit range.
void CheckTransform(checker::Context& ctx, const char* slot, TransformField field,
                    TransformModel model, int32_t lo, int32_t hi) {
  LevelObject reference(KernelLevel::Plain), tested(KernelLevel::Plain);
  checker::GuardedBuffer out(128);
  alignas(16) int16_t input[64], expected[64];
  CheckSlot(
      ctx, slot, field,
      [&](const BlockKernelsTable& table, KernelLevel, uint64_t) {
        const bool wide = ctx.rng().Chance(8);
        RandomValues(ctx.rng(), input, 64, wide ? -32768 : lo, wide ? 32767 : hi);
        std::memcpy(expected, input, sizeof input);
        if (!model(expected)) {
          std::memcpy(expected, input, sizeof input);
          (kBlockKernelsPlain.*field)(&reference.object, expected);
        }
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
  CheckTransform(ctx, "ForwardDct8x8", &BlockKernelsTable::ForwardDct8x8, ForwardDctModel, -255, 255);
  CheckTransform(ctx, "ForwardTransform8x8Int", &BlockKernelsTable::ForwardTransform8x8Int,
                 ForwardVc1Model, -255, 255);
  CheckTransform(ctx, "InverseDct8x8", &BlockKernelsTable::InverseDct8x8, block_model::InverseDct,
                 -2048, 2047);
  CheckTransform(ctx, "InverseTransform8x8Int", &BlockKernelsTable::InverseTransform8x8Int,
                 block_model::InverseVc1, -2048, 2047);
}
