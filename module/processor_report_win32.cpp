// Processor information, affinity and the configured clock from Win32.
#include <windows.h>

#include "module/portable/processor_services.h"

namespace {

// Subkey 0 describes the first processor, whose clock stands for the whole system.
const char kProcessorKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

}  // namespace

SystemProcessorReport QuerySystemProcessors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // The mask is pointer-sized in Win32; the cast keeps the first 32 processors.
  return SystemProcessorReport{info.dwNumberOfProcessors,
                               static_cast<uint32_t>(info.dwActiveProcessorMask)};
}

ProcessorAffinityReport QueryProcessorAffinity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  ProcessorAffinityReport report;
  report.processorCount = info.dwNumberOfProcessors;
  report.activeMask = static_cast<uint32_t>(info.dwActiveProcessorMask);
  DWORD_PTR process = 1, system = 1;
  // If the call fails, the report keeps its own defaults of 1 for both masks.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    report.processMask = static_cast<uint32_t>(process);
    report.systemMask = static_cast<uint32_t>(system);
  }
  return report;
}

bool ReadConfiguredCpuMhz(int32_t* mhz) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProcessorKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  // Only a 4-byte DWORD counts; anything else leaves the clock to its default.
  DWORD type = 0, value = 0, size = sizeof value;
  // The size goes in as the room available and comes back as the size of the stored data, which
  // the check below relies on.
  LONG result = RegQueryValueExA(key, "~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // The caller's variable is written only after this check, so a false result leaves it unchanged.
  if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return false;
  *mhz = static_cast<int32_t>(value);
  return true;
}
