// Constant tables of the AAC-LC encoder (ISO/IEC 13818-7): the spectral Huffman codebooks, the
// long-window scalefactor bands per sampling-frequency index, and the index of a rate.
#pragma once
#include <cstdint>

constexpr int kAacFrame = 1024;     // spectral lines and samples per channel of one frame
constexpr int kAacMaxBands = 51;    // bands of the 32 kHz table, the most of any rate
constexpr int kAacLargestValue = 8191;

struct AacCode {
  uint16_t length;
  uint16_t codeword;
};

// Book 1-11: its entries in the book's index order (see AacBookIndex) and its entry count.
const AacCode* GetAacBook(int book);
int AacBookSize(int book);
// Books 1, 2, 5 and 6 carry signed values; the others magnitudes with separate sign bits.
inline bool AacBookSigned(int book) { return book == 1 || book == 2 || book == 5 || book == 6; }
// Books 1-4 code quadruples, 5-11 pairs.
inline int AacBookDimension(int book) { return book <= 4 ? 4 : 2; }
// The largest magnitude a book codes (book 11: 16 stands for an escaped value).
int AacBookLargest(int book);

// The nearest of the twelve rates by absolute difference, the first on a tie.
int PickAacSamplingIndex(int sampleRate);
int AacSampleRateOfIndex(int index);
// The long-window band offsets of an index (band count + 1 values, the last 1024) and the count.
const uint16_t* GetAacLongBands(int samplingIndex);
int AacLongBandCount(int samplingIndex);
