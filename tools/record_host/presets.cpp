#include "tools/record_host/presets.h"

#include <cstring>

#include "filters/video_encoder/portable/video_encoder_settings.h"

// The sizes are the PAL forms of each standard: full D1 for DVD and plain MPEG-2, 480x576 for
// SVCD (the only width its players take besides 480x480), SIF for VideoCD and plain MPEG-1; the
// MPEG-4, H.264 and WMV9 forms take the Video Encoder's own sizes for them (640 wide, 320 for
// the handheld ones).
// The built-in tone is made at the rate each form stores; an input's audio is converted by the
// Audio Encoder.
const RecordPreset kRecordPresets[kRecordPresetCount] = {
    {"dvd", kCodeMpeg2Dvd, 720, 576, 48000},
    {"svcd", kCodeMpeg2Svcd, 480, 576, 44100},
    {"vcd", kCodeMpeg1VideoCd, 352, 288, 44100},
    {"mpeg2", kCodeMpeg2, 720, 576, 48000},
    {"mpeg1", kCodeMpeg1, 352, 288, 48000},
    {"mpeg4-divx", kCodeMpeg4DivX, 640, 576, 32000},
    {"mpeg4", kCodeMpeg4Generic, 640, 576, 32000},
    {"mpeg4-psp", kCodeMpeg4Psp, 320, 288, 24000},
    {"h264-avi", kCodeH264Avi, 640, 576, 32000},
    {"h264", kCodeH264Generic, 640, 576, 32000},
    {"h264-psp", kCodeH264Psp, 320, 288, 48000},
    {"wmv9", kCodeWmv9, 640, 576, 22050},
};

const RecordPreset* FindRecordPreset(const char* name) {
  for (const RecordPreset& preset : kRecordPresets)
    if (std::strcmp(preset.name, name) == 0) return &preset;
  return nullptr;
}
