#include "tools/record_host/presets.h"

#include <cstring>

#include "filters/audio_encoder/codec/audio_encoder_settings.h"
#include "filters/video_encoder/portable/video_encoder_settings.h"

// The sizes are the PAL forms of each standard: full D1 for DVD and plain MPEG-2, 480x576 for
// SVCD (the only width its players take besides 480x480), SIF for VideoCD and plain MPEG-1. VideoCD and SVCD audio is 44.1 kHz, the others 48 kHz.
const RecordPreset kRecordPresets[kRecordPresetCount] = {
    {"dvd", kCodeMpeg2Dvd, kCodecDvd, 3, 720, 576, 48000},
    {"svcd", kCodeMpeg2Svcd, kCodecSvcd, 2, 480, 576, 44100},
    {"vcd", kCodeMpeg1VideoCd, kCodecVideoCd, 1, 352, 288, 44100},
    {"mpeg2", kCodeMpeg2, kCodecLayer2, 0, 720, 576, 48000},
    {"mpeg1", kCodeMpeg1, kCodecLayer2, 0, 352, 288, 48000},
};

const RecordPreset* FindRecordPreset(const char* name) {
  for (const RecordPreset& preset : kRecordPresets)
    if (std::strcmp(preset.name, name) == 0) return &preset;
  return nullptr;
}
