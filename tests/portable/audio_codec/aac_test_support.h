// Encoding PCM through the core as AAC-LC, and readers of the frames it writes.
#pragma once
#include <cstdint>
#include <vector>

#include "filters/audio_encoder/codec/audio_encoder_core.h"

struct AacSetup {
  int rate = 44100;
  int channels = 2;
  int kbps = 128;       // over all channels
  bool adts = true;     // the byte-stream output, with ADTS headers
  int inputRate = 0;    // band limit word; 0 = the coded rate
};

AudioCoreConfig MakeAacConfig(const AacSetup& s);

struct AacEncoding {
  std::vector<uint8_t> stream;
  std::vector<int32_t> deliveries;
  int framesIn = 0;  // frames handed to the core, the padded partial one included
  double levelDb = 0.0;
  int bandwidthHz = 0;
};
// Encodes pcm frame by frame, the last frame padded with silence, then finishes the stream as
// the filter does at its end.
AacEncoding EncodeAac(const std::vector<int16_t>& pcm, const AacSetup& s, KernelLevel level);

struct AdtsFrame {
  int id, layer, protectionAbsent, profile, samplingIndex, channels, length, fullness, blocks;
  size_t offset;
};
// Walks the ADTS headers of a stream; stops at the first byte that is no header.
std::vector<AdtsFrame> ParseAdtsFrames(const std::vector<uint8_t>& stream);
// Raw data blocks (split by the deliveries) framed with 56-bit ADTS headers made from a
// two-byte AudioSpecificConfig, as a container reader would.
std::vector<uint8_t> WrapInAdts(const std::vector<uint8_t>& raw, const std::vector<int32_t>& deliveries,
                                const uint8_t config[2]);
