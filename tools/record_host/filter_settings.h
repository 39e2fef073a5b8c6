// Setting the recording filters up for a preset through their own settings interfaces. Each
// function returns the failing HRESULT and says in `error` what could not be set.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <string>

#include "filters/video_encoder/portable/format_defaults.h"
#include "tools/record_host/presets.h"

// The preset's format with its defaults for the source, then the bit rate when one is given
// (the peak is raised to it with variable bit rate); a bit rate outside the format's range is
// refused with E_INVALIDARG. The source's frame period, when known, picks the 625- or 525-line
// defaults (25 and 50 Hz are the former), else its height does; `pictureSize` gets the format's
// picture size for that system.
HRESULT ApplyVideoEncoderSettings(IBaseFilter* encoder, const RecordPreset& preset, int64_t bitRate,
                                  int32_t sourceHeight, std::string* error, REFERENCE_TIME sourcePeriod = 0,
                                  PresetPictureSize* pictureSize = nullptr);
// The Video Scaler's output size.
HRESULT ApplyVideoScalerSettings(IBaseFilter* scaler, int32_t width, int32_t height, std::string* error);
// What the Video Encoder, already set up, suggests for its format: the Audio Encoder's target,
// sample rate and bit rate (everything else automatic), and the Multiplexer's mode.
HRESULT ApplyAudioEncoderSettings(IBaseFilter* audioEncoder, IBaseFilter* videoEncoder, std::string* error);
// containerPage (a Multiplexer page index), when not -1, replaces the suggested mode.
HRESULT ApplyMultiplexerSettings(IBaseFilter* multiplexer, IBaseFilter* videoEncoder, int32_t containerPage,
                                 std::string* error);
// Plain segmented files of `segmentSize` bytes each (0: one file), written to `fileName`.
HRESULT ApplyFileWriterSettings(IBaseFilter* writer, const std::wstring& fileName, uint64_t segmentSize,
                                std::string* error);
// A time-shift file: a ring of `ringSize` bytes (control block included), or a growing file for
// 0, stored in parts of `partSize` bytes (0: one part). The Multiplexer then writes its
// time-shift program stream by itself.
HRESULT ApplyTimeShiftWriterSettings(IBaseFilter* writer, const std::wstring& fileName, uint64_t ringSize,
                                     uint64_t partSize, std::string* error);

// The Noise Reduction filter's settings: with `automatic` its recommendation (profile 1) for this
// machine and a source of width x height at `rate` pictures per 1000 seconds, else one stage of
// `kind` at `strength` over the whole picture. `summary` says what was chosen.
HRESULT ApplyNoiseReductionSettings(IBaseFilter* filter, bool automatic, uint32_t kind, uint32_t strength,
                                    int32_t width, int32_t height, uint32_t rate, std::string* summary,
                                    std::string* error);
