// Which level has its own member for the H.264 residual and edge-filter slots, and which repeats
// the level below: every level above plain has its own, but for slots 67 and 68, whose integer
// SSE member serves SSE2 and SSE3 too, and SSE3, which repeats SSE2.
#include <gtest/gtest.h>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

struct SlotLevels {
  const char* name;
  const void* plain;
  const void* isse;
  const void* sse2;
  const void* sse3;
  bool sse2Own;
};

#define VYX_SLOT_LEVELS(field, sse2Own)                                                        \
  SlotLevels {                                                                                 \
    #field, reinterpret_cast<const void*>(kBlockKernelsPlain.field),                           \
        reinterpret_cast<const void*>(kBlockKernelsIsse.field),                                \
        reinterpret_cast<const void*>(kBlockKernelsSse2.field),                                \
        reinterpret_cast<const void*>(kBlockKernelsSse3.field), sse2Own                        \
  }

TEST(H264ResidualEdgeLevels, OwnMembersAndRepeatsFollowTheSlotTable) {
  const SlotLevels slots[] = {
      VYX_SLOT_LEVELS(H264ForwardTransform4x4, true),  VYX_SLOT_LEVELS(H264LumaTransformQuant, true),
      VYX_SLOT_LEVELS(H264ChromaTransformQuant, true), VYX_SLOT_LEVELS(H264ChromaDcHadamard, true),
      VYX_SLOT_LEVELS(H264LumaDcHadamard, false),      VYX_SLOT_LEVELS(H264InverseTransformAdd, false),
      VYX_SLOT_LEVELS(H264LumaReconstruct, true),      VYX_SLOT_LEVELS(H264ChromaReconstruct, true),
      VYX_SLOT_LEVELS(H264Residual4x4, true),          VYX_SLOT_LEVELS(FilterLumaHorizontalEdge, true),
      VYX_SLOT_LEVELS(FilterChromaHorizontalEdge, true), VYX_SLOT_LEVELS(FilterLumaVerticalEdge, true),
      VYX_SLOT_LEVELS(FilterChromaVerticalEdge, true),
  };
  for (const SlotLevels& s : slots) {
    EXPECT_NE(nullptr, s.plain) << s.name;
    EXPECT_NE(s.plain, s.isse) << s.name << ": integer SSE has its own member";
    if (s.sse2Own) {
      EXPECT_NE(s.isse, s.sse2) << s.name << ": SSE2 has its own member";
    } else {
      EXPECT_EQ(s.isse, s.sse2) << s.name << ": SSE2 repeats integer SSE";
    }
    EXPECT_EQ(s.sse2, s.sse3) << s.name << ": SSE3 repeats SSE2";
  }
}

}  // namespace
