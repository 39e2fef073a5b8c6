// The Noise Reduction filter's interfaces: its settings record and the aggregated
// auto-configuration. The records are the engine's (portable) ones.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include "filters/noise_reduction/engine/noise_reduction_auto_config.h"
#include "filters/noise_reduction/engine/noise_reduction_settings.h"
#include "include/com/guids.h"

inline constexpr IID IID_INoiseReductionSettings = MakeGuid(0xECC53685, 0xA7FE, 0x471C, 0xA3, 0x4D, 0xC2, 0xB3, 0x29, 0xBD, 0xAB, 0x6A);
inline constexpr IID IID_INoiseReductionAutoConfig = MakeGuid(0xECC53684, 0xA7FE, 0x471C, 0xA3, 0x4D, 0xC2, 0xB3, 0x29, 0xBD, 0xAB, 0x6A);
// The property page the filter names; this module does not provide it.
inline constexpr CLSID CLSID_VyxNoiseReductionPage = MakeGuid(0xBC705742, 0x5090, 0x11D6, 0xB3, 0x15, 0x00, 0x03, 0x47, 0xA3, 0xA8, 0xB6);

struct INoiseReductionSettings : public IUnknown {
  // E_INVALIDARG for a stage count above 4 or a strength above 255; the next picture uses the
  // new settings. With "Persist" on, the registry write's failure is the result (the settings
  // apply all the same).
  virtual HRESULT STDMETHODCALLTYPE Set(const NoiseReductionSettings* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(NoiseReductionSettings* settings) = 0;
  // The capability of a stage kind; E_INVALIDARG for kinds 6-9 and indexes of 10 or more.
  virtual HRESULT STDMETHODCALLTYPE GetCapability(DWORD index, DWORD* value) = 0;
};

struct INoiseReductionAutoConfig : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetConfig(const NoiseReductionConfig* config) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConfig(NoiseReductionConfig* config) = 0;
  // E_INVALIDARG for a profile above 10 or a content column above 4.
  virtual HRESULT STDMETHODCALLTYPE GetRecommended(const NoiseRecommendationRequest* request,
                                                   NoiseReductionConfig* config) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCpuBudget(DWORD* budget) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCost(DWORD unused, const LONG* size, DWORD rate, DWORD* cost) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLevelLists(NoiseLevelLists* lists) = 0;
  virtual HRESULT STDMETHODCALLTYPE Benchmark(const NoiseReductionConfig* config, const LONG* size, DWORD rate,
                                              DWORD* load) = 0;
};
