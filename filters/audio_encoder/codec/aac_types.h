// The records of the AAC-LC encoder inside the audio encoder core.
#pragma once
#include <cstdint>

#include "filters/audio_encoder/codec/aac_tables.h"

struct AacState {
  uint16_t bandOffsets[52];  // the rate's long-window band offsets, padded with 1024
  float stepMean;
  int32_t reservoir;         // bytes saved by earlier frames
  int32_t reservoirMax;
  int32_t globalGain[2];
  uint8_t books[2][52];      // per channel and band, 0 = a band of zeros
};

// The per-core work area; the packed kernels read it from 16-byte boundaries, so it is allocated
// on a 128-byte one.
struct alignas(128) AacWork {
  int16_t halves[2][2][kAacFrame];  // per channel the two input halves, alternating by frame parity
  float window[2 * kAacFrame];      // sine window
  float rows[2][2 * kAacFrame];     // per channel: the windowed block, then the MDCT and its power law
  int32_t quantised[2][kAacFrame];
  double fft[512][2];
  double twiddle[256][2];           // entry m: e^(-i 2pi (m + 1) / 512)
  uint16_t bitReversal[512];
};
