// The output format the Audio Encoder offers for its settings and input, and the codec core's
// configuration for that format.
#pragma once
#include <cstdint>

#include "filters/audio_encoder/codec/audio_core_config.h"
#include "filters/audio_encoder/codec/audio_encoder_settings.h"

struct PcmInputFormat {
  int channels;  // 1 or 2
  int rate;      // Hz
  int bits;      // 8 or 16
};

// What the output media type carries, before the platform's format block is filled.
struct AudioOutputChoice {
  uint32_t codecId;    // after EffectiveCodecId
  uint16_t formatTag;  // 0x50, 0x55, 0x161, 0xA106, or 0 (DVD LPCM, MPEG-2 audio)
  int channels;
  int rate;
  int bitRate;         // bit/s (DVD LPCM: 16 x rate x channels)
  // MPEG1WAVEFORMAT fields (tag 0x50): the mode actually coded, 8 single channel or 1 stereo
  // (the Layer II encoder codes neither dual channel nor joint stereo), and the flags.
  uint16_t headMode;
  uint16_t headFlags;
};

// True for a Layer II stream at an MPEG-1 rate: ISO/IEC 11172-3 admits neither 32, 48, 56 nor
// 80 kbit/s in stereo, nor more than 192 kbit/s for one channel.
bool Layer2BitrateAllowed(int bitRate, int channels, int rate);

// The output choice of the settings for an input: channels forced by the flags, the rate and
// bit rate pair of least cost among those the codec allows.
AudioOutputChoice ChooseAudioOutput(const AudioEncoderSettings& settings, const PcmInputFormat& input);

// The core configuration for an output choice (not DVD LPCM); cpuWord is the feature word,
// inputRate the band limit, streamOutput 1 for a byte-stream output.
AudioCoreConfig BuildAudioCoreConfig(const AudioOutputChoice& output, const AudioEncoderSettings& settings,
                                     uint32_t cpuWord, int inputRate, bool streamOutput);
// The two-byte AudioSpecificConfig of the AAC output, as a big-endian value: object type 2 (LC),
// the sampling-frequency index of the rate, the channel count, three zero bits.
uint16_t MakeAacOutputConfig(int rate, int channels);
// The configuration the filter keeps for DVD LPCM (no core).
AudioCoreConfig BuildLpcmConfig(int channels);
