// The Multiplexer's private interfaces: the input pins' start-time rendezvous and time mapping
// (called by both encoders), the output pin's time map, and the filter's mode and settings.
#pragma once
#include <windows.h>
#include <strmif.h>

#include <cstdint>

#include "include/com/guids.h"

inline constexpr IID IID_IMuxInputSync = MakeGuid(0x96B641A1, 0xF430, 0x11D2, 0x8E, 0x75, 0x00, 0x10, 0x4B, 0x93, 0xCF, 0x06);
inline constexpr IID IID_IMuxTimeMap = MakeGuid(0xBFD3C4FB, 0x6FF7, 0x40C1, 0xA5, 0xD5, 0x4F, 0xA5, 0x7E, 0x50, 0x4F, 0x31);
inline constexpr IID IID_IMultiplexerControl = MakeGuid(0xB295C3E1, 0xF431, 0x11D2, 0x8E, 0x75, 0x00, 0x10, 0x4B, 0x93, 0xCF, 0x06);
inline constexpr IID IID_IMultiplexerSettings = MakeGuid(0xCC34E390, 0x04E9, 0x49CE, 0x90, 0xC0, 0x0A, 0x35, 0xF2, 0xAD, 0x0F, 0xD6);

// On each Multiplexer input pin.
struct IMuxInputSync : public IUnknown {
  // The stream's first time in; the common start time out. An audio caller may wait until the
  // video start is known.
  virtual HRESULT STDMETHODCALLTYPE ReportStartTime(REFERENCE_TIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStartTime(REFERENCE_TIME* time) = 0;
  // Maps a time through the nearest stored time pair.
  virtual HRESULT STDMETHODCALLTYPE MapTime(REFERENCE_TIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddTimePair(REFERENCE_TIME first, REFERENCE_TIME second) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLastTime(REFERENCE_TIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastTime(REFERENCE_TIME* time) = 0;
  // The pin delivers whole, timed access units.
  virtual HRESULT STDMETHODCALLTYPE SetFramedInput(BOOL framed) = 0;
};

// On the Multiplexer's output pin.
struct IMuxTimeMap : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE MapTime(REFERENCE_TIME* time) = 0;
};

struct IMultiplexerControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetMode(uint32_t* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMode(const uint32_t* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReserved(uint32_t* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsAudioSourceSuitable(uint32_t storedMode, IPin* pin) = 0;
};

// Eight words; word 0 is the mode as the property page numbers it.
struct MultiplexerSettings {
  uint32_t words[8];
};
static_assert(sizeof(MultiplexerSettings) == 32, "the settings record is 32 bytes");

struct IMultiplexerSettings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSettings(const MultiplexerSettings* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSettings(MultiplexerSettings* settings) = 0;
};
