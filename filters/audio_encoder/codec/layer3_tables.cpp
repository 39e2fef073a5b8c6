/*
 * Builds the Layer III constants in one object on first use and hands out references and pointers
 * into it. The constructor packs raw codes and lengths into single words, sums band widths into
 * boundaries and evaluates the cosine and butterfly formulas. The getters share that object, so
 * what they return stays valid for the rest of the process.
 */
#include "filters/audio_encoder/codec/layer3_tables.h"

#include <cmath>

namespace {

#include "filters/audio_encoder/codec/layer3_huffman_data.inc"

struct SourceTable {
  int xlen;
  const uint16_t* codes;
  const uint8_t* bits;
};

constexpr int kLinbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};

// Tables 16 to 23 share one code array and 24 to 31 another; within such a group only the linbits
// differ.
SourceTable SourceOf(int table) {
  switch (table) {
    case 1: return {2, kCodes1, kBits1};
    case 2: return {3, kCodes2, kBits2};
    case 3: return {3, kCodes3, kBits3};
    case 5: return {4, kCodes5, kBits5};
    case 6: return {4, kCodes6, kBits6};
    case 7: return {6, kCodes7, kBits7};
    case 8: return {6, kCodes8, kBits8};
    case 9: return {6, kCodes9, kBits9};
    case 10: return {8, kCodes10, kBits10};
    case 11: return {8, kCodes11, kBits11};
    case 12: return {8, kCodes12, kBits12};
    case 13: return {16, kCodes13, kBits13};
    case 15: return {16, kCodes15, kBits15};
    default:
      if (table >= 16 && table <= 23) return {16, kCodes16, kBits16};
      if (table >= 24) return {16, kCodes24, kBits24};
      return {0, nullptr, nullptr};
  }
}

struct Tables {
  uint32_t entries[16][256];  // 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24 by slot
  uint32_t count1[2][16];
  Layer3HuffmanTable huffman[32];
  int16_t bands[3][23];
  alignas(16) float mdct[18][36];
  Layer3AliasCoefficients alias;

  Tables() {
    int slot = 0;
    const uint16_t* lastCodes = nullptr;
    for (int t = 0; t < 32; ++t) {
      const SourceTable s = SourceOf(t);
      Layer3HuffmanTable& h = huffman[t];
      h.xlen = s.xlen;
      h.linbits = kLinbits[t];
      // With 4 linbits the largest extra value is (1 << 4) - 1 = 15.
      h.linmax = h.linbits ? (1 << h.linbits) - 1 : 0;
      h.codes = nullptr;
      if (s.codes == nullptr) continue;
      // Tables that share codes have consecutive numbers, so comparing with the last array is
      // enough to pack each array once. The codes pointer refers to entries in this same object,
      // so a copied Tables would still point into the original.
      if (s.codes != lastCodes) {
        for (int i = 0; i < s.xlen * s.xlen; ++i) entries[slot][i] = (uint32_t{s.codes[i]} << 8) | s.bits[i];
        ++slot;
        lastCodes = s.codes;
      }
      h.codes = entries[slot - 1];
    }
    for (int i = 0; i < 16; ++i) {
      count1[0][i] = (uint32_t{kQuadCodesA[i]} << 8) | kQuadBitsA[i];
      // Table B needs no source array: the code is the inverted index in 4 bits, so i = 5 gives
      // code 10 and the entry (10 << 8) | 4.
      count1[1][i] = (uint32_t(15 - i) << 8) | 4;
    }
    for (int r = 0; r < 3; ++r) {
      bands[r][0] = 0;
      // A running sum turns the 22 widths into 23 boundaries, so band b covers bands[r][b] up to
      // but excluding bands[r][b + 1].
      for (int b = 0; b < 22; ++b) bands[r][b + 1] = static_cast<int16_t>(bands[r][b] + kLongBandWidths[r][b]);
    }
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 18; ++k)
      for (int n = 0; n < 36; ++n)
        mdct[k][n] = static_cast<float>(std::cos(pi / 72 * (2 * n + 19) * (2 * k + 1)) *
                                        std::sin(pi / 36 * (n + 0.5)) / 9.0);
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    // Each pair satisfies cs² + ca² = 1, which makes the butterfly a rotation; c = -0.6 gives
    // about 0.857 and -0.514.
    for (int i = 0; i < 8; ++i) {
      alias.cs[i] = 1.0 / std::sqrt(1.0 + c[i] * c[i]);
      alias.ca[i] = c[i] / std::sqrt(1.0 + c[i] * c[i]);
    }
  }
};

// One construction per process, thread-safe: cores started on several threads read the same
// tables and never write them.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

const Layer3HuffmanTable& GetLayer3HuffmanTable(int table) { return GetTables().huffman[table]; }
const uint32_t* GetLayer3Count1Table(int table) { return GetTables().count1[table]; }
const int16_t* GetLayer3LongBands(int samplingIndex) { return GetTables().bands[samplingIndex]; }
const float* GetLayer3MdctTable() { return &GetTables().mdct[0][0]; }
const Layer3AliasCoefficients& GetLayer3AliasCoefficients() { return GetTables().alias; }
