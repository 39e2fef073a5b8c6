// The recording presets: for each one the Video Encoder's format code and what the built-in
// source produces for it. The Audio Encoder and the Multiplexer take what the Video Encoder
// suggests for its format, so that the three filters are always set up for the same disc or
// stream form.
#pragma once
#include <cstdint>

struct RecordPreset {
  const char* name;        // as given to --preset
  int32_t videoFormatCode; // VideoFormatCode of the Video Encoder's settings record
  int32_t width, height;   // the built-in source's picture size (25 frames/s)
  uint32_t audioRate;      // the built-in source's tone rate (Hz)
};

constexpr int kRecordPresetCount = 12;
extern const RecordPreset kRecordPresets[kRecordPresetCount];

// Null for a name not in the table.
const RecordPreset* FindRecordPreset(const char* name);
