// The core's WMA version 2 branch: frame geometry from the block computation, then the
// encoder's initialisation.
#include "filters/audio_encoder/codec/audio_encoder_core.h"
#include "filters/audio_encoder/codec/wma_encoder.h"

bool AudioEncoderCore::ConstructWma(AudioCoreConfig& config) {
  header_.mode = config.mode == 1 ? 0 : config.mode;
  if (header_.mode != 0 && header_.mode != 3) return false;
  channels_ = header_.mode == 3 ? 1 : 2;
  const int rate = static_cast<int>(config.sampleRate);
  const int bitRate = static_cast<int>(config.bitRate);
  // Rates whose exponent bands end at N, and streams a decoder reads without noise-coding fields.
  if (rate < 8000 || rate > 48000 || bitRate <= 0) return false;
  if (WmaDecoderExpectsNoiseCoding(rate, bitRate, channels_)) return false;
  header_.id = config.codecFamily;
  header_.samplingIndex = static_cast<uint32_t>(rate);
  header_.bitrateIndex = static_cast<uint32_t>(bitRate);
  subbands_ = 32;
  sampleRate_ = rate;
  int blockAlign = 0;
  samplesPerFrame_ = WmaFrameSize(rate, bitRate, &blockAlign);
  bytesPerFrame_ = blockAlign;
  frameRemainder_ = 0;
  paddingAccumulator_ = 0;
  // One frame must fit one output buffer of the filter.
  if (bytesPerFrame_ + 1 > 4096) return false;
  bandwidthHz_ = config.inputRate != 0 ? static_cast<int>(config.inputRate / 2) : sampleRate_ / 2;
  const int cap = (bytesPerFrame_ / channels_) * 60 + 8000;
  if (2 * cap < sampleRate_ && cap < bandwidthHz_) bandwidthHz_ = cap;
  usedSubbands_ = 32;
  if (bandwidthHz_ > 0 && 2 * bandwidthHz_ < sampleRate_) {
    usedSubbands_ = (bandwidthHz_ * 64 + sampleRate_ / 2) / sampleRate_;
    if (usedSubbands_ > subbands_) usedSubbands_ = subbands_;
  }
  config.samplesPerFrame = static_cast<uint32_t>(samplesPerFrame_ * channels_);
  config.maxFrameBytes = static_cast<uint32_t>((bytesPerFrame_ + 1 + 4) & ~3);
  wma_ = WmaEncoder::Create(kernels_, channels_, rate, bitRate, samplesPerFrame_);
  return wma_ != nullptr;
}
