// Processor counts and affinity, and the platform hooks behind the services of cpu_features.h.
#pragma once
#include <cstdint>

#include "module/portable/cpu_features.h"

// The masks from which the usable processors are derived.
struct ProcessorAffinityReport {
  uint32_t processorCount = 1;  // as the system reports it, may exceed 32
  uint32_t activeMask = 1;
  uint32_t processMask = 1;  // stays 1 when the system cannot tell
  uint32_t systemMask = 1;
};

// Usable processors from the masks: only the first 32 processors are examined; the count is
// the processor count less every examined processor missing from active & process & system,
// and at least 1.
uint32_t CountUsableProcessors(const ProcessorAffinityReport& report, uint32_t* usableMask);

// The number of processors this process may use (at least 1) and, when asked, their mask.
uint32_t GetUsableProcessorCount(uint32_t* usableMask);

// Platform hooks: one implementation per build.
SystemProcessorReport QuerySystemProcessors();
ProcessorAffinityReport QueryProcessorAffinity();
// The configured processor clock; false when there is none or it cannot be read as a 32-bit
// number.
bool ReadConfiguredCpuMhz(int32_t* mhz);
