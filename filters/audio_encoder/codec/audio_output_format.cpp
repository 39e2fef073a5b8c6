/*
 * Picks the format the encoder offers and turns it into the core's configuration.
 * ChooseAudioOutput settles codec, channels and format tag first, since these decide which rate
 * and bit rate pairs its search may take, then keeps the cheapest pair. BuildAudioCoreConfig takes
 * that choice with the same settings and reads codec family and layer back from the format tag.
 * DVD LPCM skips the search and gets its configuration from BuildLpcmConfig.
 */
#include "filters/audio_encoder/codec/audio_output_format.h"

#include <cstdlib>

#include "filters/audio_encoder/codec/aac_tables.h"
#include "filters/audio_encoder/codec/lpcm_frame.h"
#include "module/portable/cpu_features.h"

namespace {

bool IsLayer2Codec(uint32_t id) {
  return id == kCodecLayer2Initial || id == kCodecLayer2 || id == kCodecVideoCd || id == kCodecSvcd ||
         id == kCodecDvd || id == kCodecMpeg2Audio;
}

uint16_t FormatTagOf(uint32_t id) {
  switch (id) {
    case kCodecDvdLpcm:
    case kCodecMpeg2Audio: return 0;
    case kCodecLayer3: return 0x55;
    case kCodecWma2: return 0x161;
    case kCodecAac: return 0xA106;
    default: return 0x50;
  }
}

bool RateAllowed(uint32_t id, int rate) {
  switch (id) {
    case kCodecLayer2:
    case kCodecLayer3: return rate >= 32000;
    case kCodecSvcd: return rate >= 44100;
    case kCodecDvd:
    case kCodecMpeg2Audio: return rate == 48000;
    case kCodecWma2: return rate == 22050 || rate >= 44100;
    case kCodecAac: return true;
    default: return rate == 44100;
  }
}

}  // namespace

bool Layer2BitrateAllowed(int bitRate, int channels, int rate) {
  if (rate < 32000) return true;  // ISO/IEC 13818-3 low rates: every bit rate in every mode
  const int kbps = bitRate / 1000;
  // Of the fourteen high-rate values each mode keeps ten: 32 to 192 kbit/s for one channel, 64 and
  // 96 to 384 kbit/s for two.
  if (channels == 1) return kbps <= 192;
  return kbps != 32 && kbps != 48 && kbps != 56 && kbps != 80;
}

AudioOutputChoice ChooseAudioOutput(const AudioEncoderSettings& settings, const PcmInputFormat& input) {
  AudioOutputChoice out{};
  out.codecId = EffectiveCodecId(settings.codecId);
  out.channels = input.channels;
  if (settings.flags & kAudioFlagForceMono) out.channels = 1;
  // With both force flags set, stereo wins because it is applied last.
  if (settings.flags & kAudioFlagForceStereo) out.channels = 2;
  out.formatTag = FormatTagOf(out.codecId);
  const bool stereo = out.channels > 1;
  if (out.codecId == kCodecDvdLpcm) {
    out.rate = 48000;
    out.bitRate = 48000 * 16 * out.channels;
    return out;
  }
  // A setting outside 8000 to 100000, zero included, falls back to the input rate. The result is a
  // target for the search, not the rate offered.
  const int targetRate = (settings.sampleRate >= 8000 && settings.sampleRate <= 100000)
                             ? static_cast<int>(settings.sampleRate)
                             : input.rate;
  int targetBitRate = static_cast<int>(settings.bitRate);
  if (targetBitRate == 0) {
    if (out.codecId == kCodecMpeg2Audio)
      targetBitRate = stereo ? 384000 : 192000;
    else if (out.codecId == kCodecLayer3 || out.codecId == kCodecWma2 || out.codecId == kCodecAac ||
             (out.codecId == kCodecLayer2 && input.bits == 8))
      targetBitRate = stereo ? 128000 : 96000;
    else
      targetBitRate = stereo ? 224000 : 112000;
  }
  static const int kRates[5] = {44100, 48000, 32000, 24000, 22050};
  static const int kHighKbps[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
  static const int kLowKbps[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  bool found = false;
  int64_t bestCost = 0;
  out.rate = 44100;
  out.bitRate = 224000;
  for (int rate : kRates) {
    if (!RateAllowed(out.codecId, rate)) continue;
    for (int kbps : rate >= 32000 ? kHighKbps : kLowKbps) {
      const int bitRate = kbps * 1000;
      // The limits are per channel, so stereo may take 64000 to 384000 bit/s.
      if ((out.codecId == kCodecSvcd || out.codecId == kCodecWma2 || out.codecId == kCodecAac) &&
          (bitRate < 32000 * out.channels || bitRate > 192000 * out.channels))
        continue;
      if (!stereo && bitRate > 192000) continue;
      if (out.codecId == kCodecLayer3 && bitRate > 320000) continue;  // Layer III ends at 320 kbit/s
      if (IsLayer2Codec(out.codecId) && !Layer2BitrateAllowed(bitRate, out.channels, rate)) continue;
      // A rate of exactly twice the target costs a tenth per Hz. With Layer III and a target of
      // 24000, 48000 costs 24000 x 10 = 240000 while the nearer 32000 costs 8000 x 100 = 800000,
      // so 48000 wins.
      const int64_t rateCost = int64_t{std::abs(rate - targetRate)} * (rate == 2 * targetRate ? 10 : 100);
      const int64_t cost = std::abs(bitRate - targetBitRate) / 8 + rateCost;
      // A tie keeps the pair tried first: for stereo Layer III at 72000 bit/s, 64000 and 80000
      // both miss by 1000 cost units, and 64000 stays.
      if (!found || cost < bestCost) {
        found = true;
        bestCost = cost;
        out.rate = rate;
        out.bitRate = bitRate;
      }
    }
  }
  if (out.formatTag == 0x50) {
    out.headMode = stereo ? 1 : 8;
    out.headFlags = static_cast<uint16_t>((out.rate >= 32000 ? 0x10 : 0) |
                                          ((settings.flags & kAudioFlagCopyright) ? 0x02 : 0) |
                                          ((settings.flags & kAudioFlagOriginal) ? 0x04 : 0) |
                                          (((settings.flags & kAudioFlagCrc) || out.codecId == kCodecSvcd ||
                                            out.codecId == kCodecDvd)
                                               ? 0x08
                                               : 0));
  }
  return out;
}

AudioCoreConfig BuildAudioCoreConfig(const AudioOutputChoice& output, const AudioEncoderSettings& settings,
                                     uint32_t cpuWord, int inputRate, bool streamOutput) {
  AudioCoreConfig c{};
  c.mode = output.channels > 1 ? 0 : 3;
  c.sampleRate = static_cast<uint32_t>(output.rate);
  // DVD LPCM also has tag 0 and would be taken for family 2 here, which is why it must not be
  // passed in.
  c.codecFamily = output.formatTag == 0 ? 2 : output.formatTag == 0x161 ? 4 : output.formatTag == 0xA106 ? 3 : 1;
  c.bitRate = static_cast<uint32_t>(output.bitRate / 8 * 8);
  c.layer = (output.formatTag == 0x55 && output.rate >= 32000) ? 3 : 2;
  uint32_t psy;
  if (cpuWord & kCpuSse2Copy)
    psy = 1;
  else if (!(cpuWord & kCpuSse))
    psy = 3;
  else if ((cpuWord & kCpu3DNow) || output.channels == 1 || output.bitRate <= 128000)
    psy = 1;
  else
    psy = 3;
  // The request numbers are not the mode numbers: 1, 2 and 3 select modes 0, 3 and 1. Other values
  // keep the processor's choice.
  if (settings.psyRequest == 1) psy = 0;
  if (settings.psyRequest == 2) psy = 3;
  if (settings.psyRequest == 3) psy = 1;
  c.psyMode = psy;
  c.copyright = (settings.flags & kAudioFlagCopyright) ? 1 : 0;
  c.original = (settings.flags & kAudioFlagOriginal) ? 1 : 0;
  const uint32_t id = output.codecId;
  // Same condition as flag 0x08 of headFlags, so that the format block and the coded stream agree
  // on the CRC.
  c.errorProtection = ((settings.flags & kAudioFlagCrc) || id == kCodecSvcd || id == kCodecDvd) ? 1 : 0;
  c.inputRate = static_cast<uint32_t>(inputRate);
  c.streamOutput = streamOutput ? 1 : 0;
  return c;
}

// For 48000 Hz, index 3 in MPEG-4, and two channels this gives 0x1000 | 0x180 | 0x10 = 0x1190.
uint16_t MakeAacOutputConfig(int rate, int channels) {
  return static_cast<uint16_t>((2 << 11) | (PickAacSamplingIndex(rate) << 7) | ((channels & 15) << 3));
}

AudioCoreConfig BuildLpcmConfig(int channels) {
  AudioCoreConfig c{};
  c.mode = channels == 2 ? 0 : 3;
  c.sampleRate = 48000;
  c.bitRate = static_cast<uint32_t>(48000 * 16 * channels);
  c.samplesPerFrame = static_cast<uint32_t>(kLpcmSamplesPerChannel * channels);
  c.maxFrameBytes = static_cast<uint32_t>(2 * kLpcmSamplesPerChannel * channels);
  return c;
}
