/*
 * Converts between the stored page settings and the state of the dialog's controls, without
 * touching any window. One function fills the controls from a record, the other builds a record
 * from the controls, and both use the bit rate step table to link a slider position to a rate.
 */
#include "filters/audio_encoder/portable/audio_encoder_page_model.h"

#include <cstdio>

#include "module/portable/number_text.h"

const char* const kAudioFormatItems[kAudioFormatItemCount] = {
    "MPEG1", "Video CD", "SVCD", "DVD", "DVD LPCM", "MPEG1 Layer3", "WM Audio", "MPEG4 AAC"};
const char* const kChannelItems[kChannelItemCount] = {"Auto", "Mono", "Stereo"};
const char* const kSampleRateItems[kSampleRateItemCount] = {"0 (Auto)", "24000", "32000", "44100", "48000"};
const int kBitrateStepsKbps[kBitrateSteps] = {8,   16,  24,  32,  40,  48,  56,  64,  80, 96,
                                              112, 128, 144, 160, 192, 224, 256, 320, 384};

int BitratePosition(uint32_t bitRate) {
  // Stays in force when no step matches exactly, as with a bit rate of 0.
  int position = kDefaultBitratePosition;
  for (int i = 0; i < kBitrateSteps; ++i)
    if (static_cast<uint32_t>(kBitrateStepsKbps[i]) * 1000 == bitRate) position = i;
  return position;
}

std::string BitrateLabel(int position) {
  if (position < 0 || position >= kBitrateSteps) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%d kbps", kBitrateStepsKbps[position]);
  return text;
}

AudioEncoderPageControls ControlsFromPageRecord(const AudioEncoderPageSettings& record) {
  AudioEncoderPageControls c;
  c.formatIndex = static_cast<int>(record.formatIndex);
  c.channelIndex = static_cast<int>(record.channelMode);
  c.sampleRateText = std::to_string(record.sampleRate);
  // A stored rate of 0 means the bit rate box is off; the slider then rests at its default
  // position.
  c.bitrateEnabled = record.bitRate != 0;
  c.bitratePosition = BitratePosition(record.bitRate);
  return c;
}

AudioEncoderPageSettings PageRecordFromControls(const AudioEncoderPageControls& c,
                                                const AudioEncoderPageSettings& previous) {
  // Starting from the old record keeps its format or channel choice when an index is out of range,
  // such as -1.
  AudioEncoderPageSettings record = previous;
  if (c.formatIndex >= 0 && c.formatIndex < kAudioFormatItemCount)
    record.formatIndex = static_cast<uint32_t>(c.formatIndex);
  if (c.channelIndex >= 0 && c.channelIndex < kChannelItemCount)
    record.channelMode = static_cast<uint32_t>(c.channelIndex);
  record.sampleRate = ParseUnsignedNumber(c.sampleRateText);
  // An unticked box or a position outside the table leaves this 0, which reads back as disabled.
  // Position 11 with the box ticked stores 128000.
  record.bitRate = 0;
  if (c.bitrateEnabled && c.bitratePosition >= 0 && c.bitratePosition < kBitrateSteps)
    record.bitRate = static_cast<uint32_t>(kBitrateStepsKbps[c.bitratePosition]) * 1000;
  return record;
}
