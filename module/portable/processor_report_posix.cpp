// Processor information on POSIX systems, for the native build.
#include <sched.h>
#include <unistd.h>

#include "module/portable/processor_services.h"

namespace {

uint32_t LowMaskOf(const cpu_set_t& set) {
  uint32_t mask = 0;
  // Processors numbered 32 and up have no bit in the mask and are left out.
  for (int i = 0; i < 32; ++i)
    if (CPU_ISSET(i, &set)) mask |= 1u << i;
  return mask;
}

uint32_t OnlineMask(long online) {
  // Shifting a 32-bit 1 by 32 is undefined, hence the separate case; 4 processors give 0xF.
  return online >= 32 ? 0xFFFFFFFFu : ((1u << online) - 1);
}

}  // namespace

SystemProcessorReport QuerySystemProcessors() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; one processor is then assumed.
  if (online < 1) online = 1;
  return SystemProcessorReport{static_cast<uint32_t>(online), OnlineMask(online)};
}

ProcessorAffinityReport QueryProcessorAffinity() {
  ProcessorAffinityReport report;
  SystemProcessorReport system = QuerySystemProcessors();
  report.processorCount = system.processorCount;
  report.activeMask = system.activeMask;
  report.systemMask = system.activeMask;
  cpu_set_t set;
  CPU_ZERO(&set);
  // On failure processMask keeps its default of 1, the first processor.
  if (sched_getaffinity(0, sizeof set, &set) == 0) report.processMask = LowMaskOf(set);
  return report;
}

bool ReadConfiguredCpuMhz(int32_t*) { return false; }
