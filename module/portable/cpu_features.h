// The CPU feature word from which every kernel family picks its instruction-set level.
#pragma once
#include <cstdint>

enum CpuFeatureBits : uint32_t {
  kCpuMmx = 0x01,
  kCpu3DNow = 0x02,
  kCpuIntegerSse = 0x04,  // SSE, or the AMD MMX extensions together with 3DNow!
  kCpuSse = 0x08,
  kCpuSse2 = 0x10,
  kCpuSse2Copy = 0x20,            // the same SSE2 bit again; the audio encoder core tests this one
  kCpuSse2Multiprocessor = 0x40,  // SSE2 on a system with more than one processor
  kCpuSse3 = 0x80,                // SSE3, counted only together with the hyper-threading bit
};

// What the processor-identification instruction reported, as the feature word needs it.
struct CpuIdReport {
  bool hasCpuId = false;
  uint32_t leaf1Edx = 0;
  uint32_t leaf1Ecx = 0;
  uint32_t highestExtendedLeaf = 0;  // leaf 0x80000000 EAX
  uint32_t extendedLeaf1Edx = 0;     // leaf 0x80000001 EDX, valid when the leaf exists
};

// What the system reports of its processors.
struct SystemProcessorReport {
  uint32_t processorCount = 1;
  uint32_t activeMask = 1;
};

// The feature word for a given processor and system; pure, so every combination can be tested.
uint32_t ComputeCpuFeatureWord(const CpuIdReport& cpu, const SystemProcessorReport& system);

// Feature bits whose instructions this processor really executes (0x40 and 0x80 ignore the
// processor count and the hyper-threading bit): a forced word is limited to these.
uint32_t ExecutableFeatureBits(const CpuIdReport& cpu);

// The word with every bit added that its bits imply, as processors report them: every bit needs
// MMX (0x01); SSE (0x08) comes with integer SSE (0x04); the two SSE2 bits (0x10, 0x20) come
// together and with SSE; SSE2 on a multiprocessor (0x40) and SSE3 (0x80) come with SSE2.
// Integer SSE alone stays as it is: it comes either with SSE or with 3DNow!, and neither follows.
uint32_t WithImpliedFeatureBits(uint32_t word);

// A forced word made consistent: its implied bits added, then limited to the bits this processor
// executes (`executable`, itself consistent, so the result is too).
uint32_t ForcedFeatureWord(uint32_t requested, uint32_t executable);

// Reads the text of VYX_CPU_FEATURES: a whole number from 0 to 0xFF written in C notation
// (decimal, 0x hexadecimal or 0 octal) and nothing else. False for any other text.
bool ParseForcedFeatureWord(const char* text, uint32_t* word);

// Reads the processor-identification instruction of the running processor.
CpuIdReport ReadCpuId();

// The feature word of this process, computed once and cached. The environment variable
// VYX_CPU_FEATURES (a number, e.g. 0x0D) replaces the computed word for tests, made consistent
// (ForcedFeatureWord), so that each kernel level can run on one machine. A variable that cannot
// be read as a word ends the process with a message on standard error and the debugger output
// (exit status kUnreadableForcedWordExit): running at the live word instead would test what
// the caller did not ask for.
inline constexpr int kUnreadableForcedWordExit = 3;
uint32_t GetCpuFeatureFlags();

// The processor clock in MHz: a configured value where the platform has one (the registry on
// Windows), else a default from the feature word (1000, 1800 with SSE2, 2400 with SSE2 on a
// multiprocessor). Cached once known.
int32_t GetCpuMhz();
int32_t DefaultCpuMhz(uint32_t featureWord);
