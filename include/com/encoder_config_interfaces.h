// The Video Encoder's generic configuration view: numbered parameters with ranges, a
// configuration record applied to the filter, a recommendation for a recording profile on this
// processor, the coded size of a capture mode, and an enumerator of the capture formats.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "include/com/guids.h"
#include "include/encoder_config_records.h"

inline constexpr IID IID_IEncoderConfig = MakeGuid(0x89573220, 0x4DDA, 0x11D5, 0x8C, 0x11, 0x00, 0xA0, 0x24, 0x6A, 0xD1, 0xE7);
inline constexpr IID IID_IEnumEncoderFormats = MakeGuid(0x9AF18480, 0x4EEE, 0x11D5, 0x8C, 0x11, 0x00, 0xA0, 0x24, 0x6A, 0xD1, 0xE7);

struct IEnumEncoderFormats : public IUnknown {
  // S_FALSE when fewer than `count` records were delivered; `fetched` may be null for one.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, EncoderFormatRecord* records, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumEncoderFormats** out) = 0;
};

struct IEncoderConfig : public IUnknown {
  // E_INVALIDARG for a request outside the profiles, targets, standards or capture choices.
  virtual HRESULT STDMETHODCALLTYPE Recommend(const ConfigRequest* request, EncoderConfigRecord* out, SIZE* size,
                                              LONGLONG* period) = 0;
  // The parameters the record's mask names are taken over and applied; the filter's refusal
  // (VFW_E_WRONG_STATE while it runs) is returned and the configuration stays as it was.
  virtual HRESULT STDMETHODCALLTYPE SetConfig(const EncoderConfigRecord* record) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConfig(EncoderConfigRecord* out) = 0;
  // Null record: the current one. placement: horizontal and vertical offset, end column and row.
  // E_INVALIDARG for a period of 0 or less.
  virtual HRESULT STDMETHODCALLTYPE GetCodedSize(const EncoderConfigRecord* record, SIZE inputSize, LONGLONG period,
                                                 SIZE* coded, int32_t placement[4]) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameterInfo(uint32_t id, ParameterRange* out) = 0;
  // Selector 0: both standards; 1: 525-line; 2: 625-line.
  virtual HRESULT STDMETHODCALLTYPE EnumFormats(int32_t selector, IEnumEncoderFormats** out) = 0;
  // E_INVALIDARG for an id with more than one bit, E_NOTIMPL for an unknown one.
  virtual HRESULT STDMETHODCALLTYPE GetParameterRange(uint32_t id, const EncoderConfigRecord* record,
                                                      ParameterRange* out) = 0;
  // out->size must say at least 16 on entry. S_FALSE for an unknown profile.
  virtual HRESULT STDMETHODCALLTYPE GetAudioConfig(const ConfigRequest* request, AudioConfigRecord* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMuxConfig(const ConfigRequest* request, MuxConfigRecord* out) = 0;
};
