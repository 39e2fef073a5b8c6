/*
 * Gives bounds-checked access to the constant AAC codebooks and band layouts. Book number and
 * sampling index are the two keys, and the tables here must agree with each other: entry counts
 * with largest values, band counts with offset lists.
 */
#include "filters/audio_encoder/codec/aac_tables.h"

#include <cstdlib>

namespace {

#include "filters/audio_encoder/codec/aac_tables_data.inc"

// The position is the sampling index written to the stream, so the order must not change.
constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

}  // namespace

const AacCode* GetAacBook(int book) {
  static const AacCode* const kBooks[12] = {nullptr,   kAacBook1, kAacBook2, kAacBook3, kAacBook4,  kAacBook5,
                                            kAacBook6, kAacBook7, kAacBook8, kAacBook9, kAacBook10, kAacBook11};
  return book >= 1 && book <= 11 ? kBooks[book] : nullptr;
}

int AacBookSize(int book) {
  // Each count is (values per component) to the power of the dimension: 3^4 or 9^2 = 81, 8^2 = 64,
  // 13^2 = 169, 17^2 = 289.
  static const int kSizes[12] = {0, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
  return book >= 1 && book <= 11 ? kSizes[book] : 0;
}

int AacBookLargest(int book) {
  static const int kLargest[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
  return book >= 1 && book <= 11 ? kLargest[book] : 0;
}

// A rate of 37000 is 7100 from 44100 and 5000 from 32000, so it gets index 5.
int PickAacSamplingIndex(int sampleRate) {
  int best = 0;
  for (int i = 1; i < 12; ++i)
    if (std::abs(kRates[i] - sampleRate) < std::abs(kRates[best] - sampleRate)) best = i;
  return best;
}

int AacSampleRateOfIndex(int index) { return index >= 0 && index < 12 ? kRates[index] : 0; }

const uint16_t* GetAacLongBands(int samplingIndex) {
  switch (samplingIndex) {
    case 0:
    case 1: return kAacBands96;
    case 2: return kAacBands64;
    case 3:
    case 4: return kAacBands48;
    case 5: return kAacBands32;
    case 6:
    case 7: return kAacBands24;
    case 8:
    case 9:
    case 10: return kAacBands16;
    // Index 11 and anything out of range share this table, matching the fallback of 40 in
    // AacLongBandCount.
    default: return kAacBands8;
  }
}

int AacLongBandCount(int samplingIndex) {
  static const int kCounts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
  return samplingIndex >= 0 && samplingIndex < 12 ? kCounts[samplingIndex] : 40;
}
