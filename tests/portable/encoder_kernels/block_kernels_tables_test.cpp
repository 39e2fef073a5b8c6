// The level tables of BlockKernels: every slot of every level has a member.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

// Every slot of every level's table has a member: the levels above plain repeat the level
// below where they have none of their own.
TEST(BlockKernelsTables, NoSlotIsNullAtAnyLevel) {
  static_assert(sizeof(BlockKernelsTable) == 83 * sizeof(void (*)()), "83 slots of one pointer each");
  for (KernelLevel level : kVideoKernelLevels) {
    const BlockKernelsTable& table = BlockKernelsTableFor(level);
    void (*slots[83])();
    std::memcpy(slots, &table, sizeof slots);
    for (int s = 0; s < 83; ++s) EXPECT_NE(nullptr, slots[s]) << KernelLevelName(level) << " slot " << s;
  }
}

}  // namespace
