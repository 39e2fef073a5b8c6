#include <new>

#include "filters/noise_reduction/noise_reduction_filter.h"
#include "include/com/create_functions.h"
#include "module/portable/cpu_features.h"

#include <vfwmsgs.h>

// The noise-reduction engine exists only for integer SSE and SSE2, so the filter is refused
// before anything is allocated on a processor without MMX and integer SSE.
CUnknown* CALLBACK CreateNoiseReductionFilter(LPUNKNOWN outer, HRESULT* phr) {
  const uint32_t features = GetCpuFeatureFlags();
  const uint32_t needed = kCpuMmx | kCpuIntegerSse;
  if ((features & needed) != needed) {
    *phr = VFW_E_PROCESSOR_NOT_SUITABLE;
    return nullptr;
  }
  NoiseReductionFilter* filter = new (std::nothrow) NoiseReductionFilter(outer, phr, features, GetCpuMhz());
  if (filter == nullptr) {
    *phr = E_OUTOFMEMORY;
  } else if (FAILED(*phr)) {
    delete filter;
    filter = nullptr;
  }
  return filter;
}
