// What the Audio Encoder property page shows, in the terms of its controls, and the page
// record its controls stand for: the format, channel and sample-rate lists, and the bit-rate
// slider over a fixed table of rates.
#pragma once
#include <cstdint>
#include <string>

#include "filters/audio_encoder/codec/audio_encoder_settings.h"

// The list entries, in list order: the format list's position is the record's format index,
// the channel list's the channel mode.
constexpr int kAudioFormatItemCount = 8;
extern const char* const kAudioFormatItems[kAudioFormatItemCount];
constexpr int kChannelItemCount = 3;
extern const char* const kChannelItems[kChannelItemCount];
constexpr int kSampleRateItemCount = 5;
extern const char* const kSampleRateItems[kSampleRateItemCount];

// The slider's positions 0..18 and their rates in kbit/s.
constexpr int kBitrateSteps = 19;
extern const int kBitrateStepsKbps[kBitrateSteps];
// Where a rate the table lacks puts the slider: 224 kbit/s.
constexpr int kDefaultBitratePosition = 15;

// The last position whose rate is the bit rate, or the default position.
int BitratePosition(uint32_t bitRate);
// "%d kbps" for a position of the table, empty for any other.
std::string BitrateLabel(int position);

struct AudioEncoderPageControls {
  int formatIndex = 0;          // format list selection
  int channelIndex = 0;         // channel list selection
  std::string sampleRateText;   // the sample-rate field
  bool bitrateEnabled = false;  // the "Audio Bitrate:" box
  int bitratePosition = kDefaultBitratePosition;
};

AudioEncoderPageControls ControlsFromPageRecord(const AudioEncoderPageSettings& record);
// A list without a selection keeps the record's word.
AudioEncoderPageSettings PageRecordFromControls(const AudioEncoderPageControls& controls,
                                                const AudioEncoderPageSettings& previous);
// The slider and its label take part only while the bit rate is chosen.
inline bool BitrateControlsEnabled(const AudioEncoderPageControls& controls) { return controls.bitrateEnabled; }
