/*
 * Prices and writes quantised spectral values with the eleven Huffman books. A shared index
 * formula turns each pair or quadruple into a table entry, so the counting and writing halves must
 * agree bit for bit: the encoder sizes its frame from the counts before anything is written.
 * Counting uses a cost table built once from the codebooks, with sign bits folded in. Section
 * data, which tells the decoder the book of each run of bands, is counted and written by a
 * matching pair of functions.
 */
#include "filters/audio_encoder/codec/aac_bit_count.h"

#include <algorithm>
#include <cstdlib>

#include "filters/audio_encoder/codec/aac_tables.h"

namespace {

int FloorLog2(int v) {
  // Expects v of at least 1; a value of 20 gives 4. A negative v would never shift down to 0, so
  // callers pass magnitudes.
  int n = 0;
  while ((v >> (n + 1)) != 0) ++n;
  return n;
}


// The entry of a quadruple or pair in its book; book 11 codes magnitudes of 16 and more as 16.
template <int Book>
inline int BookIndexOf(const int32_t* v) {
  // Signed books add 40 to centre the range: (0,0,0,0) is entry 40 and (1,0,-1,0) is 27 - 3 + 40 =
  // 64. A value beyond the book's largest would land on another entry or outside the table.
  if constexpr (Book == 1 || Book == 2) return 27 * v[0] + 9 * v[1] + 3 * v[2] + v[3] + 40;
  if constexpr (Book == 3 || Book == 4)
    return 27 * std::abs(v[0]) + 9 * std::abs(v[1]) + 3 * std::abs(v[2]) + std::abs(v[3]);
  if constexpr (Book == 5 || Book == 6) return 9 * v[0] + v[1] + 40;
  if constexpr (Book == 7 || Book == 8) return 8 * std::abs(v[0]) + std::abs(v[1]);
  if constexpr (Book == 9 || Book == 10) return 13 * std::abs(v[0]) + std::abs(v[1]);
  // The cap applies to the index alone: (20,-3) gives 17 x 16 + 3 = 275, and the real 20 follows
  // as an escape.
  if constexpr (Book == 11) return 17 * std::min(std::abs(v[0]), 16) + std::min(std::abs(v[1]), 16);
  return 0;
}

// Picks the formula at run time for the writer. Anything outside 1-10 is treated as book 11, so
// book 0 has to be skipped before the call.
int BookIndex(int book, const int32_t* v) {
  switch (book) {
    case 1: return BookIndexOf<1>(v);
    case 2: return BookIndexOf<2>(v);
    case 3: return BookIndexOf<3>(v);
    case 4: return BookIndexOf<4>(v);
    case 5: return BookIndexOf<5>(v);
    case 6: return BookIndexOf<6>(v);
    case 7: return BookIndexOf<7>(v);
    case 8: return BookIndexOf<8>(v);
    case 9: return BookIndexOf<9>(v);
    case 10: return BookIndexOf<10>(v);
    default: return BookIndexOf<11>(v);
  }
}

// Per book and entry: the codeword length plus, for unsigned books, one sign bit per non-zero
// component (escapes not included).
struct EntryCosts {
  // Indexed directly by book number, so row 0 is unused; 289 is the entry count of book 11, the
  // largest.
  uint8_t cost[12][289];
  EntryCosts() {
    for (int book = 1; book <= 11; ++book) {
      const AacCode* codes = GetAacBook(book);
      const int dim = AacBookDimension(book), span = AacBookLargest(book) + 1;
      for (int i = 0; i < AacBookSize(book); ++i) {
        int signs = 0;
        // An unsigned book's index is a number in base `span`, so its digits are the magnitudes.
        // In book 7, entry 10 = 8 x 1 + 2 has digits 2 and 1, hence two sign bits.
        if (!AacBookSigned(book))
          for (int j = 0, rest = i; j < dim; ++j, rest /= span) signs += rest % span != 0;
        cost[book][i] = static_cast<uint8_t>(codes[i].length + signs);
      }
    }
  }
};
const EntryCosts& Costs() {
  // Built on first use and shared afterwards; C++ makes this initialisation happen once even with
  // several threads.
  static const EntryCosts costs;
  return costs;
}

// The book is a template argument so that the index formula is fixed at compile time inside this
// loop, which runs for several books per band and search step.
template <int Book>
int CountBook(const int32_t* values, int count) {
  const uint8_t* cost = Costs().cost[Book];
  constexpr int dim = Book <= 4 ? 4 : 2;
  int bits = 0;
  for (int i = 0; i < count; i += dim) {
    bits += cost[BookIndexOf<Book>(values + i)];
    if constexpr (Book == 11) {
      for (int j = 0; j < 2; ++j) {
        const int m = std::abs(values[i + j]);
        // Escape length on top of the codeword and sign: 20 has log 4 and adds 5 bits, 100 has log
        // 6 and adds 9.
        if (m >= 16) bits += 2 * FloorLog2(m) - 3;
      }
    }
  }
  return bits;
}

}  // namespace

int AacEscapeBits(int v) { return 2 * FloorLog2(v) - 3; }

int CountAacBookBits(const int32_t* values, int count, int book) {
  switch (book) {
    case 1: return CountBook<1>(values, count);
    case 2: return CountBook<2>(values, count);
    case 3: return CountBook<3>(values, count);
    case 4: return CountBook<4>(values, count);
    case 5: return CountBook<5>(values, count);
    case 6: return CountBook<6>(values, count);
    case 7: return CountBook<7>(values, count);
    case 8: return CountBook<8>(values, count);
    case 9: return CountBook<9>(values, count);
    case 10: return CountBook<10>(values, count);
    default: return CountBook<11>(values, count);
  }
}

int CountAacSectionBits(const uint8_t* books, int bands) {
  int bits = 0;
  for (int b = 0; b < bands;) {
    int end = b + 1;
    while (end < bands && books[end] == books[b]) ++end;
    // A run of 30 bands costs 9 bits and one of 31 costs 14, because an exact 31 still needs a
    // closing zero field.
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
    // 40 bands go out as 31 and 9, and 31 bands as 31 and 0.
    for (; length >= 31; length -= 31) out.PutBits(31, 5);
    out.PutBits(static_cast<uint32_t>(length), 5);
    b = end;
  }
}

void WriteAacSpectralData(AudioBitWriter& out, const int32_t* values, const uint16_t* offsets,
                          const uint8_t* books, int bands) {
  for (int b = 0; b < bands; ++b) {
    const int book = books[b];
    // Book 0 marks a band of zeros; the section data alone describes it.
    if (book == 0) continue;
    const AacCode* codes = GetAacBook(book);
    const int dim = AacBookDimension(book);
    for (int i = offsets[b]; i < offsets[b + 1]; i += dim) {
      const int32_t* v = values + i;
      const AacCode& code = codes[BookIndex(book, v)];
      out.PutBits(code.codeword, code.length);
      // Signed books already carry the signs in the codeword. For the others the order is fixed:
      // codeword, the signs of the non-zero values, then the escapes of the pair.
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
        // For 20, N is 4: no one-bits, the zero, then 0100, 5 bits in all. For 100, N is 6: 110
        // followed by 100100, 9 bits.
        out.PutBits((prefix << n) | (static_cast<uint32_t>(m) & ((1u << n) - 1)), 2 * n - 3);
      }
    }
  }
}
