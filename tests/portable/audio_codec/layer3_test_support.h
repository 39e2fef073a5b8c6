// Encoding PCM through the core as Layer III, and a reader of the frames it writes.
#pragma once
#include <cstdint>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"

struct Layer3Setup {
  int rate = 44100;
  int channels = 2;
  int kbps = 128;
};

AudioCoreConfig MakeLayer3Config(const Layer3Setup& s);

struct Layer3Encoding {
  std::vector<uint8_t> stream;
  std::vector<int32_t> deliveries;
  int framesIn = 0;  // frames handed to the core, the padded partial one included
  double levelDb = 0.0;
};
// Encodes pcm (interleaved) frame by frame, the last frame padded with silence, then finishes
// the stream as the filter does at its end.
Layer3Encoding EncodeLayer3(const std::vector<int16_t>& pcm, const Layer3Setup& s, KernelLevel level);

struct Layer3ParsedGranule {
  int part23Length, bigValues, globalGain, count1TableSelect;
};
struct Layer3ParsedFrame {
  int bitrateIndex, samplingIndex, padding, mode, length, mainDataBegin;
  std::vector<Layer3ParsedGranule> granules;  // granule-major
};
// Walks the frames of a stream by their headers; stops at the first byte that is no header.
std::vector<Layer3ParsedFrame> ParseLayer3Frames(const std::vector<uint8_t>& stream);
