// The Video Encoder's settings interface: the 128-byte settings record, the preset defaults per
// format and quality, the audio and multiplexer settings that suit a video format, and the
// bit-rate range of a format.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

#include "filters/video_encoder/portable/format_defaults.h"
#include "filters/video_encoder/portable/video_encoder_settings.h"
#include "include/com/guids.h"

inline constexpr IID IID_IVideoEncoderSettings = MakeGuid(0xE87742D4, 0xAE07, 0x4F40, 0x84, 0x61, 0x81, 0x39, 0xEF, 0x6E, 0x96, 0x9A);

struct IVideoEncoderSettings : public IUnknown {
  // VFW_E_WRONG_STATE unless the filter is stopped; reconnects "Video Out" when it is connected.
  virtual HRESULT STDMETHODCALLTYPE SetSettings(const VideoEncoderSettings* settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSettings(VideoEncoderSettings* settings) = 0;
  // E_INVALIDARG for a code outside the format table.
  virtual HRESULT STDMETHODCALLTYPE GetFormatDefaults(int32_t code, int32_t quality, VideoEncoderSettings* settings,
                                                      PresetPictureSize* size, uint32_t sourceFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAudioDefaults(const VideoEncoderSettings* settings, AudioDefaults* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMuxDefaults(const VideoEncoderSettings* settings, MuxDefaults* out) = 0;
  // Unused slot: E_NOTIMPL.
  virtual HRESULT STDMETHODCALLTYPE Reserved(void* a, void* b, void* c) = 0;
  // Each out pointer may be null.
  virtual HRESULT STDMETHODCALLTYPE GetBitrateRange(int32_t code, int32_t* minimum, int32_t* maximum,
                                                    int32_t* step) = 0;
};
