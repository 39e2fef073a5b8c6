// The Audio Encoder's settings interfaces: the whole settings record, and the reduced record
// through which its property page and persistence work.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include "filters/audio_encoder/codec/audio_encoder_settings.h"
#include "include/com/guids.h"

inline constexpr IID IID_IAudioEncoderSettings = MakeGuid(0x6467DD80, 0xFBD5, 0x11D2, 0xB5, 0xB6, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
inline constexpr IID IID_IAudioEncoderPageSettings = MakeGuid(0x19FAF713, 0x3757, 0x4254, 0x86, 0x84, 0x12, 0xDF, 0x6A, 0x44, 0xBA, 0x70);

struct IAudioEncoderSettings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDefaults(AudioEncoderSettings* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSettings(AudioEncoderSettings* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSettings(const AudioEncoderSettings* settings) = 0;
};

struct IAudioEncoderPageSettings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetPageSettings(const AudioEncoderPageSettings* page) = 0;
  // Fills the 16-byte page record.
  virtual HRESULT STDMETHODCALLTYPE GetPageSettings(BYTE* record) = 0;
};
