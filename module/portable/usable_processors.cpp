/*
 * Derives the usable processors by counting down from those examined, one for each bit missing
 * from the combined masks.
 */
#include "module/portable/processor_services.h"

uint32_t CountUsableProcessors(const ProcessorAffinityReport& report, uint32_t* usableMask) {
  const uint32_t examined = report.processorCount > 32 ? 32 : report.processorCount;
  const uint32_t usable = report.activeMask & report.processMask & report.systemMask;
  uint32_t count = examined;
  for (uint32_t i = 0; i < examined; ++i) {
    if (usable & (1u << i)) continue;
    if (count == 0) break;
    --count;
  }
  if (usableMask) *usableMask = usable;
  // The stored mask is not adjusted, so it can be 0 while 1 is returned.
  return count == 0 ? 1 : count;
}

uint32_t GetUsableProcessorCount(uint32_t* usableMask) {
  return CountUsableProcessors(QueryProcessorAffinity(), usableMask);
}
