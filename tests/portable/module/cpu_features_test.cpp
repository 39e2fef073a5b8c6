/*
 * Checks how processor reports become a feature word, how that word selects kernel levels and a
 * default clock rate, and how the VYX_CPU_FEATURES variable overrides it. Most tests feed made-up
 * reports or words to pure functions, so they give the same result on every machine. The live
 * tests read the actual processor and must allow for an override in the environment. The word is
 * cached for the life of the process, so the test of an unreadable variable needs a fresh process.
 */
#include "module/portable/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "module/portable/kernel_level.h"

namespace {

// Bits of EDX from CPUID leaf 1.
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kHtt = 1u << 28;
// Bit of ECX from CPUID leaf 1.
constexpr uint32_t kSse3 = 1u << 0;
// Bits of EDX from CPUID leaf 0x80000001, which counts only if the highest extended leaf is above
// 0x80000000.
constexpr uint32_t k3DNow = 1u << 31, kAmdMmxExt = 1u << 22;

// Builds the report of a processor that has CPUID. The default maxExt makes the extended leaf
// readable; pass 0x80000000 to have extEdx ignored.
CpuIdReport Cpu(uint32_t edx, uint32_t ecx = 0, uint32_t extEdx = 0, uint32_t maxExt = 0x80000001u) {
  CpuIdReport r;
  r.hasCpuId = true;
  r.leaf1Edx = edx;
  r.leaf1Ecx = ecx;
  r.highestExtendedLeaf = maxExt;
  r.extendedLeaf1Edx = extEdx;
  return r;
}

struct WordCase {
  const char* what;
  CpuIdReport cpu;
  SystemProcessorReport system;
  uint32_t word;
};

TEST(CpuFeatureWord, FollowsTheProcessorAndSystemReports) {
  // The fields are the processor count and the active mask. twoMaskTwo reports two processors but
  // only one active, so it must count as a single processor.
  const SystemProcessorReport one{1, 1}, two{2, 3}, twoMaskTwo{2, 2};
  CpuIdReport noCpuId;
  // In the word 0x01 is MMX, 0x02 3DNow!, 0x04 integer SSE, 0x08 SSE, 0x10 and 0x20 SSE2, 0x40
  // SSE2 on a multiprocessor and 0x80 SSE3. Each step depends on earlier ones: SSE2 needs SSE, and
  // SSE3 needs both SSE2 and the hyper-threading bit. So SSE2 on two processors is 0x01 + 0x04 +
  // 0x08 + 0x10 + 0x20 + 0x40 = 0x7D.
  const WordCase cases[] = {
      {"no identification instruction", noCpuId, two, 0},
      {"no MMX: nothing else counts", Cpu(kSse | kSse2, kSse3, k3DNow | kAmdMmxExt), two, 0},
      {"MMX only", Cpu(kMmx), two, 0x01},
      {"SSE", Cpu(kMmx | kSse), two, 0x0D},
      {"SSE2 single processor", Cpu(kMmx | kSse | kSse2), one, 0x3D},
      {"SSE2 multiprocessor", Cpu(kMmx | kSse | kSse2), two, 0x7D},
      {"SSE2, two processors but active mask 2", Cpu(kMmx | kSse | kSse2), twoMaskTwo, 0x3D},
      {"SSE3 without hyper-threading bit", Cpu(kMmx | kSse | kSse2, kSse3), two, 0x7D},
      {"SSE3 without hyper-threading, one processor", Cpu(kMmx | kSse | kSse2, kSse3), one, 0x3D},
      {"SSE3 with hyper-threading bit", Cpu(kMmx | kSse | kSse2 | kHtt, kSse3), two, 0xFD},
      {"SSE3 and HT but no SSE2", Cpu(kMmx | kSse | kHtt, kSse3), two, 0x0D},
      {"SSE2 without SSE is not tested", Cpu(kMmx | kSse2), two, 0x01},
      {"3DNow! with AMD MMX extensions", Cpu(kMmx, 0, k3DNow | kAmdMmxExt), two, 0x07},
      {"AMD MMX extensions without 3DNow!", Cpu(kMmx, 0, kAmdMmxExt), two, 0x01},
      {"3DNow! only", Cpu(kMmx, 0, k3DNow), two, 0x03},
      {"extended leaf not above 0x80000000", Cpu(kMmx, 0, k3DNow | kAmdMmxExt, 0x80000000u), two, 0x01},
      {"Athlon XP style", Cpu(kMmx | kSse, 0, k3DNow | kAmdMmxExt), one, 0x0F},
  };
  for (const WordCase& c : cases) {
    EXPECT_EQ(ComputeCpuFeatureWord(c.cpu, c.system), c.word) << c.what;
  }
}

struct LevelCase {
  uint32_t word;
  KernelLevel video, audio, psycho, noiseReduction;
};

TEST(KernelLevelSelection, ForcedWordsSelectTheirLevels) {
  // The flags say which tables a family has, in the order integer SSE, SSE2, SSE3.
  const VideoKernelLevels all{true, true, true};
  using L = KernelLevel;
  // The families top out differently: psycho never goes above SSE here and uses 3DNow! where the
  // others stay plain or take integer SSE, and only video reaches SSE3.
  const LevelCase cases[] = {
      {0x00, L::Plain, L::Plain, L::Plain, L::Plain},
      {0x03, L::Plain, L::Plain, L::ThreeDNow, L::Plain},
      {0x07, L::IntegerSse, L::IntegerSse, L::ThreeDNow, L::IntegerSse},
      {0x3D, L::Sse2, L::Sse2, L::Sse, L::Sse2},
      {0x7D, L::Sse2, L::Sse2, L::Sse, L::Sse2},
      {0xFD, L::Sse3, L::Sse2, L::Sse, L::Sse2},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(SelectVideoKernelLevel(c.word, all), c.video);
    EXPECT_EQ(SelectAudioCoreLevel(c.word), c.audio);
    EXPECT_EQ(SelectPsychoModelLevel(c.word), c.psycho);
    EXPECT_EQ(SelectNoiseReductionLevel(c.word), c.noiseReduction);
  }
  // A family without an SSE3 table falls to SSE2, one with integer SSE only to integer SSE.
  EXPECT_EQ(SelectVideoKernelLevel(0xFD, VideoKernelLevels{true, true, false}), L::Sse2);
  EXPECT_EQ(SelectVideoKernelLevel(0xFD, VideoKernelLevels{true, false, false}), L::IntegerSse);
  EXPECT_EQ(SelectVideoKernelLevel(0xFD, VideoKernelLevels{false, false, false}), L::Plain);
}

TEST(CpuFeatureWord, LiveWordAgreesWithTheProcessor) {
  const uint32_t word = GetCpuFeatureFlags();
  EXPECT_EQ(word, GetCpuFeatureFlags()) << "cached word changed";
  if (const char* forced = std::getenv("VYX_CPU_FEATURES")) {
    // The override made consistent: its implied bits added, limited to what the processor
    // executes.
    uint32_t wanted = 0;
    ASSERT_TRUE(ParseForcedFeatureWord(forced, &wanted)) << forced;
    // Recomputes the word from the variable and the processor, so the test also holds when the
    // suite is run with a forced word.
    EXPECT_EQ(word, ForcedFeatureWord(wanted, ExecutableFeatureBits(ReadCpuId())));
    EXPECT_EQ(word & ~WithImpliedFeatureBits(wanted), 0u);
    EXPECT_EQ(word, WithImpliedFeatureBits(word)) << "an inconsistent word";
    // A forced word may leave out what the processor has, so the comparisons below would fail.
    return;
  }
  __builtin_cpu_init();
  EXPECT_EQ((word & kCpuMmx) != 0, __builtin_cpu_supports("mmx") != 0);
  EXPECT_EQ((word & kCpuSse) != 0, __builtin_cpu_supports("sse") != 0);
  EXPECT_EQ((word & kCpuSse2) != 0, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ((word & kCpuSse2Copy) != 0, (word & kCpuSse2) != 0);
  // Checked in one direction only: the word leaves SSE3 out on a processor that has it without the
  // hyper-threading bit.
  if (word & kCpuSse3) {
    EXPECT_TRUE(__builtin_cpu_supports("sse3"));
  }
  // The reverse does not hold: 0x07 has integer SSE through the AMD extensions, without SSE.
  if (word & kCpuSse) {
    EXPECT_TRUE(word & kCpuIntegerSse);
  }
}

TEST(ForcedFeatureWord, IsMadeConsistentAsProcessorsReportIt) {
  struct Case {
    uint32_t requested, executable, word;
  };
  // Implied bits are added before the limit to executable ones. Asking 0x10 of a 0x0F processor
  // first gives 0x3D, then 0x3D & 0x0F = 0x0D; limiting first would leave 0.
  const Case cases[] = {
      {0x00, 0xFD, 0x00},  // no processor identification
      {0x80, 0xFD, 0xBD},  // SSE3 brings SSE2 (both bits), SSE, integer SSE and MMX
      {0xFD, 0x7D, 0x7D},  // without SSE3 in the processor: the SSE2 word
      {0x40, 0xFD, 0x7D},  // SSE2 on a multiprocessor is SSE2 first
      {0x20, 0xFD, 0x3D},  // the copy of the SSE2 bit is the SSE2 bit
      {0x10, 0x0F, 0x0D},  // SSE2 asked of an SSE processor: SSE
      {0x08, 0xFD, 0x0D},  // SSE brings integer SSE
      {0x04, 0xFD, 0x05},  // integer SSE alone: SSE or 3DNow!, neither follows
      {0x07, 0xFD, 0x05},  // 3DNow! where the processor has none
      {0x07, 0x0F, 0x07},
      {0x02, 0xFD, 0x01},
      {0xFF, 0x07, 0x07},  // everything asked of a processor with 3DNow! and its MMX extensions
      {0xFF, 0x01, 0x01},
      {0xFF, 0x00, 0x00},  // nothing executes without MMX
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForcedFeatureWord(c.requested, c.executable), c.word)
        << std::hex << c.requested << " on " << c.executable;
  }
}

TEST(ForcedFeatureWord, ReadsOnlyWholeNumbersUpTo0xFF) {
  struct Case {
    const char* text;
    bool readable;
    uint32_t word;
  };
  // The prefix sets the base, so 015 is octal 13 and 08 is refused for its digit. Blanks, signs,
  // trailing characters and values above 0xFF are refused too, not skipped or cut.
  const Case cases[] = {
      {"0x0D", true, 0x0D}, {"0XFF", true, 0xFF}, {"13", true, 13},  {"015", true, 13},
      {"0", true, 0},       {"", false, 0},       {"0x", false, 0},  {"0x0D ", false, 0},
      {" 0x0D", false, 0},  {"+7", false, 0},     {"-1", false, 0},  {"0x100", false, 0},
      {"7x", false, 0},     {"sse2", false, 0},   {"08", false, 0},  {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t word = 0xABCD;
    EXPECT_EQ(ParseForcedFeatureWord(c.text, &word), c.readable) << '"' << c.text << '"';
    if (c.readable) {
      EXPECT_EQ(word, c.word) << c.text;
    }
  }
}

#if GTEST_HAS_DEATH_TEST
// The word is cached per process: the statement runs in a process of its own.
TEST(ForcedFeatureWord, UnreadableVariableEndsTheProcessWithAMessage) {
  // The threadsafe style starts the test program anew for the child. A plain fork would inherit a
  // word cached by an earlier test, and the variable would not be read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
#if defined(_WIN32)
        _putenv("VYX_CPU_FEATURES=0x1Z");
#else
        setenv("VYX_CPU_FEATURES", "0x1Z", 1);
#endif
        GetCpuFeatureFlags();
      },
      testing::ExitedWithCode(kUnreadableForcedWordExit),
      "VYX_CPU_FEATURES=\"0x1Z\" is not a CPU feature word");
}
#endif

TEST(CpuMhz, DefaultsFollowTheFeatureWord) {
  // Without SSE2 the default is 1000, with it 1800, and with the multiprocessor bit 0x40 it is
  // 2400.
  EXPECT_EQ(DefaultCpuMhz(0x00), 1000);
  EXPECT_EQ(DefaultCpuMhz(0x0F), 1000);
  EXPECT_EQ(DefaultCpuMhz(0x3D), 1800);
  EXPECT_EQ(DefaultCpuMhz(0x7D), 2400);
  EXPECT_EQ(DefaultCpuMhz(0xFD), 2400);
  // The live value depends on the machine, so only its sign and its stability between calls are
  // checked.
  const int32_t mhz = GetCpuMhz();
  EXPECT_GT(mhz, 0);
  EXPECT_EQ(GetCpuMhz(), mhz);
}

}  // namespace
