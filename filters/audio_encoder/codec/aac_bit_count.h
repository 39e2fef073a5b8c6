// Bit counting and writing of the AAC-LC spectral data of one channel: codebook choice per band
// from exact costs, section data, escapes.
#pragma once
#include <cstdint>

#include "filters/audio_encoder/codec/audio_bit_writer.h"

// Bits of the values of one band (signed values, count a multiple of the book's dimension) in
// book 1-11: codewords, the sign bits of unsigned books and the escapes of book 11.
int CountAacBookBits(const int32_t* values, int count, int book);
// The bits of the section data of a channel whose bands use books[0..bands-1]: each section of
// n bands costs 4 + 5 x (floor(n / 31) + 1), as WriteAacSectionData writes it.
int CountAacSectionBits(const uint8_t* books, int bands);
// The escape of a magnitude of 16 or more (book 11): 2N - 3 bits with N = floor(log2 v).
int AacEscapeBits(int v);

void WriteAacSectionData(AudioBitWriter& out, const uint8_t* books, int bands);
// The codewords, signs and escapes of every band whose book is not 0.
void WriteAacSpectralData(AudioBitWriter& out, const int32_t* values, const uint16_t* offsets,
                          const uint8_t* books, int bands);
