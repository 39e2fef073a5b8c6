// The records of the MPEG-1 Layer III encoder inside the audio encoder core.
#pragma once
#include <cstdint>

#include "filters/audio_encoder/codec/layer3_tables.h"

// The side information of one granule and channel.
struct Layer3GranuleInfo {
  int32_t part23Length;  // Huffman bits including the stuffing that decodes as zero quadruples
  int32_t bigValues;
  int32_t count1;
  int32_t tableSelect[3];
  int32_t region0Count;
  int32_t region1Count;
  int32_t count1TableSelect;  // 0 table A, 1 table B
  int32_t globalGain;
};

// A frame whose header and side information are written and whose main data is not complete.
struct Layer3PendingFrame {
  Layer3PendingFrame* next;
  int32_t frameBits;
  int32_t sideBits;  // header and side information
  uint8_t bytes[64];
};

struct Layer3State {
  int32_t drainBits;
  int32_t reservoirSize;
  int32_t reservoirMax;
  const int16_t* bands;
  Layer3PendingFrame* waiting;  // oldest first
  Layer3PendingFrame* freeFrames;
  float stepMean;
  Layer3GranuleInfo granules[4];  // granule-major: index granule x channels + channel
};

// The per-core work area, 64-byte aligned for the packed kernels.
struct alignas(64) Layer3Work {
  int32_t magnitudes[4][kLayer3Granule];
  float power[kLayer3Granule];
  float mdct[4][kLayer3Granule];
  // Per channel: [0] the second granule of the previous frame, [1] and [2] this frame's.
  float subband[2][3][18][32];
};
