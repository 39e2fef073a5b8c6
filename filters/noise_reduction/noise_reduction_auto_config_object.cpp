/*
 * Serves the configuration interface of the filter it is aggregated into. SetConfig folds each
 * configuration into m_config, expands the result into full settings and hands them to the owner;
 * GetConfig returns the folded state. The recommendation, budget and cost calls work from their
 * arguments or the processor figures given at construction and leave m_config alone. Benchmark
 * times a separate engine on a synthetic picture, so it does not disturb the filter's own stream.
 */
#include "filters/noise_reduction/noise_reduction_auto_config_object.h"

#include <mmsystem.h>
#include <vfwmsgs.h>

#include <cstring>
#include <memory>
#include <new>

#include "filters/noise_reduction/engine/noise_reducer.h"

NoiseReductionAutoConfig::NoiseReductionAutoConfig(LPUNKNOWN controlling, uint32_t cpuFeatures, int32_t cpuMhz)
    : CUnknown(L"Noise reduction auto-configuration", controlling), m_cpuFeatures(cpuFeatures), m_cpuMhz(cpuMhz) {}

STDMETHODIMP NoiseReductionAutoConfig::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_INoiseReductionAutoConfig)
    return GetInterface(static_cast<INoiseReductionAutoConfig*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP NoiseReductionAutoConfig::SetConfig(const NoiseReductionConfig* config) {
  CheckPointer(config, E_POINTER);
  if (config->size != kNoiseConfigSize) return E_INVALIDARG;
  // A mask of 0 leaves both m_config and the filter untouched. GetRecommended produces such a
  // configuration when the level is 0.
  if (config->stageMask == 0) return S_OK;
  MergeNoiseConfig(*config, &m_config);
  // The query adds a reference that is released after Set. An owner without the interface is not
  // an error: the merged configuration is still kept for GetConfig.
  INoiseReductionSettings* settings = nullptr;
  if (FAILED(GetOwner()->QueryInterface(IID_INoiseReductionSettings, reinterpret_cast<void**>(&settings))))
    return S_OK;
  NoiseReductionSettings expanded;
  ExpandNoiseConfig(m_config, &expanded);
  const HRESULT hr = settings->Set(&expanded);
  settings->Release();
  return hr;
}

STDMETHODIMP NoiseReductionAutoConfig::GetConfig(NoiseReductionConfig* config) {
  CheckPointer(config, E_POINTER);
  // The caller must fill in size before the call; it is the only field read, and the copy then
  // overwrites the whole structure.
  if (config->size != kNoiseConfigSize) return E_INVALIDARG;
  *config = m_config;
  return S_OK;
}

STDMETHODIMP NoiseReductionAutoConfig::GetRecommended(const NoiseRecommendationRequest* request,
                                                      NoiseReductionConfig* config) {
  CheckPointer(request, E_POINTER);
  CheckPointer(request->size, E_POINTER);
  if (config == nullptr || config->size != kNoiseConfigSize) return S_FALSE;
  NoiseRecommendation r;
  if (!RecommendNoiseReduction(m_cpuFeatures, m_cpuMhz, request->profile, request->size[0], request->size[1],
                               request->contentColumn, request->raise, request->adjustment, request->rate, &r))
    return E_INVALIDARG;
  // Level 0 clears the mask, but the block below is filled in either way, so the mask decides
  // whether it counts.
  config->stageMask = r.level >= 1 ? 1 : 0;
  config->blocks[0] = {24, 7, r.kind, 1, r.strength, 0};
  return S_OK;
}

STDMETHODIMP NoiseReductionAutoConfig::GetCpuBudget(DWORD* budget) {
  CheckPointer(budget, E_POINTER);
  *budget = NoiseCpuBudget(NoiseReductionCpuClass(m_cpuFeatures, m_cpuMhz));
  return S_OK;
}

STDMETHODIMP NoiseReductionAutoConfig::GetCost(DWORD, const LONG* size, DWORD rate, DWORD* cost) {
  CheckPointer(size, E_POINTER);
  CheckPointer(cost, E_POINTER);
  *cost = NoiseCost(size[0], size[1], rate);
  return S_OK;
}

STDMETHODIMP NoiseReductionAutoConfig::GetLevelLists(NoiseLevelLists* lists) {
  static const uint32_t kLevels[6] = {0, 1, 2, 3, 4, 5};
  static const uint32_t kProfiles[7] = {0, 1, 3, 4, 7, 5, 9};
  CheckPointer(lists, E_POINTER);
  if (lists->size != 20) return S_FALSE;
  // The counts must match the array lengths above. The caller receives pointers to static tables,
  // so it must not free them.
  lists->levelCount = 6;
  lists->levels = kLevels;
  lists->profileCount = 7;
  lists->profiles = kProfiles;
  return S_OK;
}

STDMETHODIMP NoiseReductionAutoConfig::Benchmark(const NoiseReductionConfig* config, const LONG* size, DWORD rate,
                                                 DWORD* load) {
  if (size == nullptr) return S_FALSE;
  CheckPointer(config, E_POINTER);
  CheckPointer(load, E_POINTER);
  const LONG width = size[0], height = size[1];
  // Pictures the engine can describe: positive, even, and within 16384 on each side.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || (width | height) & 1) return E_INVALIDARG;
  if (!(m_cpuFeatures & (0x10 | 0x04))) return VFW_E_PROCESSOR_NOT_SUITABLE;
  std::unique_ptr<NoiseReducer> engine;
  try {
    engine = CreateNoiseReducer(m_cpuFeatures);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!engine->AllocateBuffers(width, height)) return E_OUTOFMEMORY;
  NoiseReductionSettings settings;
  ExpandNoiseConfig(*config, &settings);

  // One planar 4:2:0 picture plus room to move its start up to 63 bytes to a 64-byte boundary: an
  // address 16 past a boundary moves up 48. At the 16384 limit the sum is 402653248, which still
  // fits a 32-bit size_t.
  const size_t bytes = size_t(height + height / 2) * size_t(width) + 64;
  std::unique_ptr<uint8_t[]> source(new (std::nothrow) uint8_t[bytes]);
  std::unique_ptr<uint8_t[]> destination(new (std::nothrow) uint8_t[bytes]);
  if (!source || !destination) return E_OUTOFMEMORY;
  auto aligned = [](uint8_t* p) { return p + ((64 - reinterpret_cast<uintptr_t>(p) % 64) % 64); };
  uint8_t* in = aligned(source.get());
  FillNoiseBenchmarkPicture(in, width, height);
  const NoiseReductionFrame frame = {width, height, width, width, NoiseInputLayout::Planar,
                                     NoiseFieldMode::Progressive, 0, in, aligned(destination.get())};
  const DWORD begin = timeGetTime();
  for (int i = 0; i < 15; ++i) engine->ReduceNoiseFrame(frame, settings);
  // Unsigned subtraction stays right when the millisecond counter wraps during the run: from
  // 0xFFFFFFF0 to 0x10 gives 32.
  const DWORD elapsed = timeGetTime() - begin;
  *load = NoiseBenchmarkLoad(elapsed, rate);
  engine->FreeBuffers();
  return S_OK;
}
