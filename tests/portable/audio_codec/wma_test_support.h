// Encoding PCM through the core as WMA 2, and reading the result with ffmpeg's wmav2 decoder
// from a WAV file that carries the encoder's own format block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"

struct WmaSetup {
  int rate = 44100;
  int channels = 2;
  int kbps = 128;
};
std::string WmaName(const WmaSetup& s);

AudioCoreConfig MakeWmaConfig(const WmaSetup& s);

struct WmaEncoding {
  std::vector<uint8_t> stream;
  std::vector<int32_t> deliveries;
  int framesIn = 0;  // frames handed to the core, the padded partial one included
  int blockAlign = 0;
  int n = 0;
};
// Encodes pcm (interleaved) frame by frame, the last frame padded with silence, then finishes
// the stream as the filter does at its end. Empty when the core refuses the configuration.
WmaEncoding EncodeWma(const std::vector<int16_t>& pcm, const WmaSetup& s, KernelLevel level);

// A WAV file holding the stream behind the encoder's format block.
std::vector<uint8_t> WmaWav(const std::vector<uint8_t>& stream, const WmaSetup& s);

// Decodes with -err_detect crccheck+bitstream+explode at log level warning: false when ffmpeg
// fails or prints anything about the stream. Fills the decoded samples (interleaved) and the messages.
bool DecodeWmaStrict(const std::vector<uint8_t>& wav, int channels, std::vector<int16_t>& pcm, std::string& log);

struct WmaProbe {
  std::string codec;
  int sampleRate = 0, channels = 0;
  int64_t bitRate = 0;
};
WmaProbe ProbeWma(const std::vector<uint8_t>& wav);

// ffmpeg's own wmav2 encoder on the same PCM, decoded again by ffmpeg.
std::vector<int16_t> PeerWmaRoundTrip(const std::vector<int16_t>& pcm, const WmaSetup& s);

// Pink noise with tones (stereo, different in the two channels), made by ffmpeg.
std::vector<int16_t> WmaPinkNoiseWithTones(int rate, double seconds);

// Decodes our stream of pcm strictly; empty when the core refuses or ffmpeg complains.
std::vector<int16_t> WmaRoundTrip(const std::vector<int16_t>& pcm, const WmaSetup& s, KernelLevel level);

// The highest frequency (Hz) at which the average power spectrum of one channel (2048-point
// blocks, Hann window) lies within 60 dB of its peak.
double WmaBandwidthHz(const std::vector<int16_t>& pcm, int channels, int rate);
