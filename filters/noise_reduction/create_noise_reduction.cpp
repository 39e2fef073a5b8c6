#include "include/com/create_functions.h"
#include "module/portable/cpu_features.h"

#include <vfwmsgs.h>

// The noise-reduction engine exists only for integer SSE and SSE2, so the filter is refused
// before anything is allocated on a processor without MMX and integer SSE. The filter itself is
// not built yet: its create function reports E_NOTIMPL.
CUnknown* CALLBACK CreateNoiseReductionFilter(LPUNKNOWN, HRESULT* phr) {
  const uint32_t needed = kCpuMmx | kCpuIntegerSse;
  if ((GetCpuFeatureFlags() & needed) != needed) {
    *phr = VFW_E_PROCESSOR_NOT_SUITABLE;
    return nullptr;
  }
  *phr = E_NOTIMPL;
  return nullptr;
}
