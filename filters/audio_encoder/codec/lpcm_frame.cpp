/*
 * Stores each sample high byte first by shifting, whatever the host byte order; -2 becomes FF FE.
 */
#include "filters/audio_encoder/codec/lpcm_frame.h"

int32_t WriteLpcmFrame(const int16_t* samples, int count, uint8_t* out) {
  for (int i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(v >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(v);
  }
  return count * 2;
}
