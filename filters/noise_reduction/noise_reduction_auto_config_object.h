// NoiseReductionAutoConfig: the Noise Reduction filter's aggregated object behind
// INoiseReductionAutoConfig. Its IUnknown methods go to the filter; SetConfig reaches the
// filter's settings through INoiseReductionSettings only.
#pragma once
#include "baseclasses/unknown.h"
#include "include/com/noise_reduction_interfaces.h"

class NoiseReductionAutoConfig : public CUnknown, public INoiseReductionAutoConfig {
 public:
  NoiseReductionAutoConfig(LPUNKNOWN controlling, uint32_t cpuFeatures, int32_t cpuMhz);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetConfig(const NoiseReductionConfig* config) override;
  STDMETHODIMP GetConfig(NoiseReductionConfig* config) override;
  STDMETHODIMP GetRecommended(const NoiseRecommendationRequest* request, NoiseReductionConfig* config) override;
  STDMETHODIMP GetCpuBudget(DWORD* budget) override;
  STDMETHODIMP GetCost(DWORD unused, const LONG* size, DWORD rate, DWORD* cost) override;
  STDMETHODIMP GetLevelLists(NoiseLevelLists* lists) override;
  // The percentage of one processor that 15 pictures of the configuration need at the rate,
  // measured on an engine and pictures of its own.
  STDMETHODIMP Benchmark(const NoiseReductionConfig* config, const LONG* size, DWORD rate, DWORD* load) override;

 private:
  NoiseReductionConfig m_config = {kNoiseConfigSize, 0, {}};
  const uint32_t m_cpuFeatures;
  const int32_t m_cpuMhz;
};
