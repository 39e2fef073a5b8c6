// EncoderConfig: the configuration view of the Video Encoder, aggregated in the filter (its
// IUnknown is the filter's). It keeps its own configuration record and applies each accepted
// one to the filter through the settings interface.
#pragma once
#include <windows.h>

#include "baseclasses/unknown.h"
#include "include/com/encoder_config_interfaces.h"

class EncoderConfig final : public CUnknown, public IEncoderConfig {
 public:
  // `outer`: the filter's controlling unknown.
  explicit EncoderConfig(LPUNKNOWN outer);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP Recommend(const ConfigRequest* request, EncoderConfigRecord* out, SIZE* size, LONGLONG* period) override;
  STDMETHODIMP SetConfig(const EncoderConfigRecord* record) override;
  STDMETHODIMP GetConfig(EncoderConfigRecord* out) override;
  STDMETHODIMP GetCodedSize(const EncoderConfigRecord* record, SIZE inputSize, LONGLONG period, SIZE* coded,
                            int32_t placement[4]) override;
  STDMETHODIMP GetParameterInfo(uint32_t id, ParameterRange* out) override;
  STDMETHODIMP EnumFormats(int32_t selector, IEnumEncoderFormats** out) override;
  STDMETHODIMP GetParameterRange(uint32_t id, const EncoderConfigRecord* record, ParameterRange* out) override;
  STDMETHODIMP GetAudioConfig(const ConfigRequest* request, AudioConfigRecord* out) override;
  STDMETHODIMP GetMuxConfig(const ConfigRequest* request, MuxConfigRecord* out) override;

 private:
  EncoderConfigRecord m_record;
  int32_t m_mhz;
};
