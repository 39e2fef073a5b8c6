#include "filters/audio_encoder/codec/aac_bit_count.h"

#include <cstdlib>

#include "filters/audio_encoder/codec/aac_tables.h"

namespace {

int FloorLog2(int v) {
  int n = 0;
  while ((v >> (n + 1)) != 0) ++n;
  return n;
}

// The entry of a quadruple or pair in its book; book 11 codes magnitudes of 16 and more as 16.
int BookIndex(int book, const int32_t* v) {
  switch (book) {
    case 1:
    case 2: return 27 * v[0] + 9 * v[1] + 3 * v[2] + v[3] + 40;
    case 3:
    case 4: return 27 * std::abs(v[0]) + 9 * std::abs(v[1]) + 3 * std::abs(v[2]) + std::abs(v[3]);
    case 5:
    case 6: return 9 * v[0] + v[1] + 40;
    case 7:
    case 8: return 8 * std::abs(v[0]) + std::abs(v[1]);
    case 9:
    case 10: return 13 * std::abs(v[0]) + std::abs(v[1]);
    default: {
      const int y = std::abs(v[0]) < 16 ? std::abs(v[0]) : 16;
      const int z = std::abs(v[1]) < 16 ? std::abs(v[1]) : 16;
      return 17 * y + z;
    }
  }
}

}  // namespace

int AacEscapeBits(int v) { return 2 * FloorLog2(v) - 3; }

int CountAacBookBits(const int32_t* values, int count, int book) {
  const AacCode* codes = GetAacBook(book);
  const int dim = AacBookDimension(book);
  const bool unsignedBook = !AacBookSigned(book);
  int bits = 0;
  for (int i = 0; i < count; i += dim) {
    bits += codes[BookIndex(book, values + i)].length;
    if (unsignedBook)
      for (int j = 0; j < dim; ++j) {
        const int m = std::abs(values[i + j]);
        if (m != 0) ++bits;
        if (book == 11 && m >= 16) bits += AacEscapeBits(m);
      }
  }
  return bits;
}

int CountAacSectionBits(const uint8_t* books, int bands) {
  int bits = 0;
  for (int b = 0; b < bands;) {
    int end = b + 1;
    while (end < bands && books[end] == books[b]) ++end;
    bits += 4 + 5 * ((end - b) / 31 + 1);
    b = end;
  }
  return bits;
}

void WriteAacSectionData(AudioBitWriter& out, const uint8_t* books, int bands) {
  for (int b = 0; b < bands;) {
    int end = b + 1;
    while (end < bands && books[end] == books[b]) ++end;
    out.PutBits(books[b], 4);
    // A length of 31 is the escape: the next 5 bits add to it, down to a field below 31.
    int length = end - b;
    for (; length >= 31; length -= 31) out.PutBits(31, 5);
    out.PutBits(static_cast<uint32_t>(length), 5);
    b = end;
  }
}

void WriteAacSpectralData(AudioBitWriter& out, const int32_t* values, const uint16_t* offsets,
                          const uint8_t* books, int bands) {
  for (int b = 0; b < bands; ++b) {
    const int book = books[b];
    if (book == 0) continue;
    const AacCode* codes = GetAacBook(book);
    const int dim = AacBookDimension(book);
    for (int i = offsets[b]; i < offsets[b + 1]; i += dim) {
      const int32_t* v = values + i;
      const AacCode& code = codes[BookIndex(book, v)];
      out.PutBits(code.codeword, code.length);
      if (AacBookSigned(book)) continue;
      for (int j = 0; j < dim; ++j)
        if (v[j] != 0) out.PutBits(v[j] < 0 ? 1 : 0, 1);
      if (book != 11) continue;
      for (int j = 0; j < 2; ++j) {
        const int m = std::abs(v[j]);
        if (m < 16) continue;
        const int n = FloorLog2(m);
        // N - 4 one-bits, a zero, then the N low bits of the magnitude.
        const uint32_t prefix = ((1u << (n - 4)) - 1) << 1;
        out.PutBits((prefix << n) | (static_cast<uint32_t>(m) & ((1u << n) - 1)), 2 * n - 3);
      }
    }
  }
}
