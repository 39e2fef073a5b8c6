// Encoding PCM through the core into one stream, as the filter does frame by frame.
#pragma once
#include <cstdint>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"

// Collects every delivered frame; can be told to refuse buffers for chosen frames.
class CollectingSink : public AudioEncoderOutputSink {
 public:
  uint8_t* GetBuffer() override {
    ++requests;
    if (refuseFrame >= 0 && requests - 1 == refuseFrame) return nullptr;
    return buffer;
  }
  void Deliver(int32_t length) override {
    deliveries.push_back(length);
    if (length > 0) stream.insert(stream.end(), buffer, buffer + length);
  }
  uint8_t buffer[4096] = {};
  std::vector<uint8_t> stream;
  std::vector<int32_t> deliveries;
  int requests = 0;
  int refuseFrame = -1;
};

struct Layer2Setup {
  int rate = 48000;
  int channels = 2;
  int bitrate = 224000;
  bool crc = false;
  int psyMode = 1;
};

AudioCoreConfig MakeLayer2Config(const Layer2Setup& s);

// Encodes pcm (interleaved, s.channels) whole frames, the last padded with silence.
std::vector<uint8_t> EncodeLayer2(const std::vector<int16_t>& pcm, const Layer2Setup& s, KernelLevel level,
                                  KernelLevel modelLevel, int* frames = nullptr);

// A plucked chord made in-process (interleaved, channels): four notes with harmonics, struck
// one after another, each rising about 20 dB over its first 60 ms and then dying away, so that
// scalefactors climb from part to part and every transmission pattern of Table C.4 occurs.
std::vector<int16_t> MakeChord(int rate, int channels, double seconds);

// Walks the frame headers of a Layer II stream: each frame's padding bit and length.
struct ParsedFrame {
  int padding;
  int length;
  int bitrateIndex;
  bool crc;
};
std::vector<ParsedFrame> ParseFrames(const std::vector<uint8_t>& stream);
