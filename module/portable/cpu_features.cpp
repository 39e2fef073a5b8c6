/*
 * Works out which instruction-set extensions the processor offers and a clock speed in MHz, each
 * computed on first use and cached in an atomic. GetCpuFeatureFlags reduces the CPUID report and
 * the system's processor count to one word, then lets VYX_CPU_FEATURES replace that word within
 * what the processor can execute. GetCpuMhz prefers a configured speed and otherwise picks a
 * default from the feature word.
 */
#include "module/portable/cpu_features.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "module/portable/debug_print.h"
#include "module/portable/processor_services.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

constexpr uint32_t kEdxMmx = 1u << 23;
constexpr uint32_t kEdxSse = 1u << 25;
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kEdxHyperThreading = 1u << 28;
constexpr uint32_t kEcxSse3 = 1u << 0;
constexpr uint32_t kExtEdx3DNow = 1u << 31;
constexpr uint32_t kExtEdxAmdMmxExtensions = 1u << 22;

// Leaf 0x80000001 may be queried only when the processor reports a highest extended leaf of at
// least that number.
bool HasExtendedLeaf1(const CpuIdReport& cpu) { return cpu.highestExtendedLeaf > 0x80000000u; }

// The word is published whole: readers see either 0 (not computed) or the final value with the
// computed bit 0x100 set, which never reaches callers.
constexpr uint32_t kComputedMark = 0x100;
std::atomic<uint32_t> g_featureWord{0};
std::atomic<int32_t> g_cpuMhz{0};

[[noreturn]] void EndWithUnreadableForcedWord(const char* text) {
  static const char kFormat[] =
      "VYX_CPU_FEATURES=\"%s\" is not a CPU feature word: give a number from 0 to 0xFF "
      "(for example 0x0D), or leave the variable unset\n";
  std::fprintf(stderr, kFormat, text);
  // _Exit need not flush stdio, so the message is pushed out first.
  std::fflush(stderr);
#if defined(_WIN32)
  DebugPrint(kFormat, text);  // natively DebugPrint writes to standard error as well
#endif
  std::_Exit(kUnreadableForcedWordExit);
}

}  // namespace

uint32_t ComputeCpuFeatureWord(const CpuIdReport& cpu, const SystemProcessorReport& system) {
  if (!cpu.hasCpuId || (cpu.leaf1Edx & kEdxMmx) == 0) return 0;
  uint32_t word = kCpuMmx;
  if (cpu.leaf1Edx & kEdxSse) {
    word |= kCpuIntegerSse | kCpuSse;
    if (cpu.leaf1Edx & kEdxSse2) {
      word |= kCpuSse2 | kCpuSse2Copy;
      // SSE3 counts only together with the hyper-threading bit, and only inside the SSE2 branch.
      if ((cpu.leaf1Edx & kEdxHyperThreading) && (cpu.leaf1Ecx & kEcxSse3)) word |= kCpuSse3;
    }
  }
  if (HasExtendedLeaf1(cpu) && (cpu.extendedLeaf1Edx & kExtEdx3DNow)) {
    word |= kCpu3DNow;
    // A processor without SSE can still earn the integer subset through AMD's MMX extensions.
    if (cpu.extendedLeaf1Edx & kExtEdxAmdMmxExtensions) word |= kCpuIntegerSse;
  }
  if ((word & kCpuSse2) && system.processorCount > 1 && system.activeMask >= 3) {
    word |= kCpuSse2Multiprocessor;
  }
  return word;
}

// The tests run from the highest extension down, so each added bit triggers the next: kCpuSse3
// alone gains SSE2, its copy bit, SSE, integer SSE and MMX, while kCpu3DNow alone gains just MMX.
uint32_t WithImpliedFeatureBits(uint32_t word) {
  if (word & (kCpuSse3 | kCpuSse2Multiprocessor | kCpuSse2Copy)) word |= kCpuSse2;
  if (word & kCpuSse2) word |= kCpuSse2Copy | kCpuSse;
  if (word & kCpuSse) word |= kCpuIntegerSse;
  if (word != 0) word |= kCpuMmx;
  return word;
}

// Masking comes last, so implied bits the processor lacks are dropped as well.
uint32_t ForcedFeatureWord(uint32_t requested, uint32_t executable) {
  return WithImpliedFeatureBits(requested) & executable;
}

bool ParseForcedFeatureWord(const char* text, uint32_t* word) {
  // strtoul alone would also take leading blanks and signs and stop silently at garbage.
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts hexadecimal, octal and decimal: "0x0D" gives 13, "010" gives 8, and "256" is
  // rejected below. A rejected text leaves the output untouched.
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > 0xFF) return false;
  *word = static_cast<uint32_t>(value);
  return true;
}

// Pretends hyper-threading and two active processors, so a forced word may select the SSE3 and
// multiprocessor bits on a machine where detection would withhold them.
uint32_t ExecutableFeatureBits(const CpuIdReport& cpu) {
  CpuIdReport anyThreads = cpu;
  anyThreads.leaf1Edx |= kEdxHyperThreading;
  return ComputeCpuFeatureWord(anyThreads, SystemProcessorReport{2, 3});
}

CpuIdReport ReadCpuId() {
  CpuIdReport report;
#if defined(__i386__) || defined(__x86_64__)
  // __get_cpuid_max performs the flags-register bit-21 test on i386 and answers 0 without the
  // instruction.
  if (__get_cpuid_max(0, nullptr) < 1) return report;
  report.hasCpuId = true;
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  report.leaf1Edx = d;
  report.leaf1Ecx = c;
  __cpuid(0x80000000u, a, b, c, d);
  report.highestExtendedLeaf = a;
  if (HasExtendedLeaf1(report)) {
    __cpuid(0x80000001u, a, b, c, d);
    report.extendedLeaf1Edx = d;
  }
#endif
  return report;
}

uint32_t GetCpuFeatureFlags() {
  uint32_t cached = g_featureWord.load(std::memory_order_acquire);
  if (cached & kComputedMark) return cached & 0xFF;
  const CpuIdReport cpu = ReadCpuId();
  uint32_t word = ComputeCpuFeatureWord(cpu, QuerySystemProcessors());
  if (const char* forced = std::getenv("VYX_CPU_FEATURES")) {
    uint32_t requested = 0;
    if (!ParseForcedFeatureWord(forced, &requested)) EndWithUnreadableForcedWord(forced);
    word = ForcedFeatureWord(requested, ExecutableFeatureBits(cpu));
  }
  // The mark makes a word of 0 count as computed. Threads racing through the first call may each
  // do the work; later changes to the variable go unnoticed.
  g_featureWord.store(word | kComputedMark, std::memory_order_release);
  return word;
}

int32_t DefaultCpuMhz(uint32_t featureWord) {
  if ((featureWord & kCpuSse2) == 0) return 1000;
  return (featureWord & kCpuSse2Multiprocessor) ? 2400 : 1800;
}

// Zero means not yet computed, which works because a configured speed must be positive and the
// defaults are 1000, 1800 or 2400.
int32_t GetCpuMhz() {
  int32_t cached = g_cpuMhz.load(std::memory_order_acquire);
  if (cached > 0) return cached;
  int32_t configured = 0;
  int32_t mhz = ReadConfiguredCpuMhz(&configured) && configured > 0
                    ? configured
                    : DefaultCpuMhz(GetCpuFeatureFlags());
  g_cpuMhz.store(mhz, std::memory_order_release);
  return mhz;
}
