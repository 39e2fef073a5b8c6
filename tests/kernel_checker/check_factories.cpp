// The factories of the three kernel objects: each installs the table of the level that the
// feature word of the process selects (highest bit first: 0x80 SSE3, 0x10 SSE2, 0x04 integer
// SSE, else plain; PictureKernels has no SSE3 table). Run with a forced word, this shows that
// the override reaches the tables.
#include <memory>

#include "encoder/kernels/block_kernels.h"
#include "encoder/kernels/motion_search_kernels.h"
#include "encoder/kernels/picture_kernels.h"
#include "tests/kernel_checker/checker.h"

namespace {

KernelLevel ExpectedLevel(uint32_t word, bool hasSse3) {
  if (hasSse3 && (word & 0x80)) return KernelLevel::Sse3;
  if (word & 0x10) return KernelLevel::Sse2;
  if (word & 0x04) return KernelLevel::IntegerSse;
  return KernelLevel::Plain;
}

template <typename Object, typename Table>
void CheckFactory(checker::Context& ctx, const char* family, bool (*create)(Object**),
                  const Table& (*tableFor)(KernelLevel), bool hasSse3) {
  if (!ctx.Wanted("KernelFactories", family)) return;
  const KernelLevel level = ExpectedLevel(ctx.featureWord(), hasSse3);
  ctx.BeginSlot(family, "factory", level, nullptr);
  ctx.CountCase();
  Object* raw = nullptr;
  const bool created = create(&raw);
  std::unique_ptr<Object> object(raw);
  if (!created || object == nullptr) {
    ctx.Fail("no object");
  } else if (object->table != &tableFor(level)) {
    ctx.Fail("the object carries another level's table");
  }
  ctx.EndSlot();
}

}  // namespace

VYX_KERNEL_CHECK(KernelFactories) {
  CheckFactory<BlockKernels, BlockKernelsTable>(ctx, "BlockKernels", CreateBlockKernels,
                                                BlockKernelsTableFor, true);
  CheckFactory<MotionSearchKernels, MotionSearchKernelsTable>(
      ctx, "MotionSearchKernels", CreateMotionSearchKernels, MotionSearchKernelsTableFor, true);
  CheckFactory<PictureKernels, PictureKernelsTable>(ctx, "PictureKernels", CreatePictureKernels,
                                                    PictureKernelsTableFor, false);
}
