// The MPEG-4 post-filter edges chosen from the processor, the reference clock and the picture
// size.
#include "decoder/portable/post_filter_mask.h"

#include <gtest/gtest.h>

#include "module/portable/cpu_features.h"

namespace {

struct MaskCase {
  uint32_t cpu;
  bool clock;
  int32_t width, height;
  int32_t mask;
};

constexpr uint32_t kIsse = kCpuMmx | kCpuIntegerSse;
constexpr uint32_t kSse2 = kIsse | kCpuSse | kCpuSse2 | kCpuSse2Copy;

const MaskCase kCases[] = {
    // Without a clock nothing is late: every edge, whatever the processor.
    {0, false, 1920, 1080, 0x0F},
    {kIsse, false, 720, 576, 0x0F},
    // No integer SSE: no post-filter.
    {kCpuMmx, true, 352, 288, 0},
    // Integer SSE: small pictures keep every edge; wider than 360 only the vertical luma and
    // chroma edges, and taller than 360 none of the horizontal ones.
    {kIsse, true, 352, 288, 0x0F},
    {kIsse, true, 360, 360, 0x0F},
    {kIsse, true, 361, 288, 0x0A},
    {kIsse, true, 352, 361, 0x05},
    {kIsse, true, 720, 576, 0},
    // SSE2 on one processor: above 720 wide without the chroma vertical edges, above 576 tall
    // without the chroma horizontal ones.
    {kSse2, true, 720, 576, 0x0F},
    {kSse2, true, 721, 576, 0x0B},
    {kSse2, true, 720, 577, 0x07},
    {kSse2, true, 1280, 720, 0x03},
    // SSE2 with more than one processor: every edge.
    {kSse2 | kCpuSse2Multiprocessor, true, 1920, 1080, 0x0F},
};

TEST(Mpeg4PostFilterMask, FollowsProcessorClockAndSize) {
  for (const MaskCase& c : kCases) {
    EXPECT_EQ(Mpeg4PostFilterMask(c.cpu, c.clock, c.width, c.height), c.mask)
        << "cpu " << c.cpu << " clock " << c.clock << ' ' << c.width << 'x' << c.height;
  }
}

}  // namespace
