/*
 * Looks up bit rates, sampling rates and frame sizes for the header fields of MPEG audio, AC-3 and
 * ADTS in constant tables. The lookups answer 0 for an index outside their table, and
 * MpegAudioFrameLength passes such a 0 on as a length of 0, so callers can test the final result.
 */
#include "filters/multiplexer/engine/audio_tables.h"

namespace {

// kbit/s by index 0-14 (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3 2.4.2.3).
const uint16_t kMpeg1Rates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
const uint16_t kMpeg2Rates[2][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layers II and III
};

const uint32_t kMpeg1Frequencies[3] = {44100, 48000, 32000};
const uint32_t kMpeg2Frequencies[3] = {22050, 24000, 16000};

// A/52 Table 5.18: nominal rate by frmsizecod / 2, and 16-bit words per syncframe by fscod
// (48, 44.1, 32 kHz) and frmsizecod.
const uint16_t kAc3Kbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                               192, 224, 256, 320, 384, 448, 512, 576, 640};
// At 44.1 kHz a frame is no whole number of words, so the two codes of one rate differ by a word:
// 32 kbit/s needs about 139.3 bytes and uses 69 or 70 words.
const uint16_t kAc3Words[3][38] = {
    {64,  64,  80,  80,  96,  96,  112, 112, 128,  128,  160,  160,  192,
     192, 224, 224, 256, 256, 320, 320, 384, 384,  448,  448,  512,  512,
     640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280},
    {69,  70,  87,  88,  104, 105, 121, 122, 139,  140,  174,  175,  208,
     209, 243, 244, 278, 279, 348, 349, 417, 418,  487,  488,  557,  558,
     696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394},
    {96,  96,  120, 120, 144, 144, 168, 168, 192,  192,  240,  240,  288,
     288, 336, 336, 384, 384, 480, 480, 576, 576,  672,  672,  768,  768,
     960, 960, 1152, 1152, 1344, 1344, 1536, 1536, 1728, 1728, 1920, 1920},
};

const uint32_t kAdtsFrequencies[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                       24000, 22050, 16000, 12000, 11025, 8000};

}  // namespace

uint32_t MpegAudioBitRateKbps(bool mpeg1, uint32_t layer, uint32_t index) {
  // Index 0, the free format, also answers 0, just as a wrong layer or index does.
  if (layer < 1 || layer > 3 || index > 14) return 0;
  if (mpeg1) return kMpeg1Rates[layer - 1][index];
  return kMpeg2Rates[layer == 1 ? 0 : 1][index];
}

uint32_t MpegAudioSampleRate(bool mpeg1, uint32_t index) {
  if (index > 2) return 0;
  return mpeg1 ? kMpeg1Frequencies[index] : kMpeg2Frequencies[index];
}

uint32_t MpegAudioSamplesPerFrame(bool mpeg1, uint32_t layer) {
  // The layer is not checked here: a value other than 1 or 3 answers 1152.
  if (layer == 1) return 384;
  if (layer == 3 && !mpeg1) return 576;
  return 1152;
}

uint32_t MpegAudioFrameLength(bool mpeg1, uint32_t layer, uint32_t bitRateKbps,
                              uint32_t sampleRate, bool padding) {
  if (layer < 1 || layer > 3 || bitRateKbps == 0 || sampleRate == 0) return 0;
  const uint64_t bits = static_cast<uint64_t>(bitRateKbps) * 1000;
  if (layer == 1) return static_cast<uint32_t>((12 * bits / sampleRate + (padding ? 1 : 0)) * 4);
  // bytes = samples / 8 x bit rate / frequency
  const uint64_t samplesPerFrame = MpegAudioSamplesPerFrame(mpeg1, layer);
  // Layer III at 128 kbit/s and 44100 Hz: 144 x 128000 / 44100 is 417 rounded down, 418 with
  // padding.
  return static_cast<uint32_t>(samplesPerFrame / 8 * bits / sampleRate + (padding ? 1 : 0));
}

uint32_t Ac3NominalKbps(uint32_t frmsizecod) {
  // Two neighbouring codes share a rate: 28 and 29 both give 384.
  return frmsizecod < 38 ? kAc3Kbps[frmsizecod / 2] : 0;
}

uint32_t Ac3FrameBytes(uint32_t fscod, uint32_t frmsizecod) {
  if (fscod > 2 || frmsizecod >= 38) return 0;
  return kAc3Words[fscod][frmsizecod] * 2u;
}

uint32_t Ac3SampleRate(uint32_t fscod) {
  static const uint32_t kRates[3] = {48000, 44100, 32000};
  return fscod < 3 ? kRates[fscod] : 0;
}

// Indexes from 12 up have no rate in the table.
uint32_t AdtsSampleRate(uint32_t index) { return index < 12 ? kAdtsFrequencies[index] : 0; }
