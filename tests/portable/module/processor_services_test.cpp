/*
 * Checks the count and mask of the processors this process may use, first from made-up reports and
 * then against what the operating system says.
 */
#include <gtest/gtest.h>

#include "module/portable/processor_services.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

struct UsableCase {
  const char* what;
  // Fields in order: processor count, active mask, process mask, system mask. The usable mask is
  // the AND of all three.
  ProcessorAffinityReport report;
  uint32_t count;
  uint32_t mask;
};

// The count is at least 1 even if no bit survives: 0x3 & 0xC = 0 gives count 1 with mask 0. Only
// the first 32 processors are examined.
TEST(UsableProcessors, CountsProcessorsInAllMasks) {
  const UsableCase cases[] = {
      {"single processor", {1, 1, 1, 1}, 1, 1},
      {"four processors, all usable", {4, 0xF, 0xF, 0xF}, 4, 0xF},
      {"restricted to processor 2 of four", {4, 0xF, 0x4, 0xF}, 1, 0x4},
      {"process mask outside the active ones", {4, 0x3, 0xC, 0xF}, 1, 0},
      {"system mask limits too", {8, 0xFF, 0xFF, 0x0F}, 4, 0x0F},
      {"more than 32 reported: 32 examined", {64, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 32, 0xFFFFFFFF},
      {"40 reported, half usable", {40, 0xFFFFFFFF, 0x0000FFFF, 0xFFFFFFFF}, 16, 0x0000FFFF},
      {"affinity query failed: masks stay 1", {4, 0xF, 1, 1}, 1, 1},
  };
  for (const UsableCase& c : cases) {
    // A value that matches no case, so a mask left unwritten shows up.
    uint32_t mask = 0xDEADBEEF;
    EXPECT_EQ(CountUsableProcessors(c.report, &mask), c.count) << c.what;
    EXPECT_EQ(mask, c.mask) << c.what;
    EXPECT_EQ(CountUsableProcessors(c.report, nullptr), c.count) << c.what;
  }
}

TEST(UsableProcessors, AgreesWithTheProcessAffinity) {
  uint32_t mask = 0;
  const uint32_t count = GetUsableProcessorCount(&mask);
  ASSERT_GE(count, 1u);
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uint32_t expectedMask =
      static_cast<uint32_t>(process & system & info.dwActiveProcessorMask);
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  uint32_t expectedMask = 0;
  // The mask has 32 bits, so processors from 32 up are left out here as well.
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) expectedMask |= 1u << i;
#endif
  EXPECT_EQ(mask, expectedMask);
  EXPECT_EQ(count, static_cast<uint32_t>(__builtin_popcount(expectedMask)));
}

}  // namespace
