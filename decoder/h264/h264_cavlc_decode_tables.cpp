/*
 * Turns H.264 CAVLC codes, spelled as strings of 0 and 1, into lookup tables that are built once,
 * on first use, and then shared. A full table has a row per count of leading zeros and a column
 * per pattern of the bits after the first 1; an entry packs the code length above an 8-bit value.
 * The short tables, indexed by the next 3 or 8 bits, are filled by lookups in the full ones, so
 * those must be built first. The level table is computed directly.
 */
#include "decoder/h264/h264_cavlc_decode_tables.h"

#include <cstring>

#include "encoder/coders/h264/h264_cavlc_tables.h"

int32_t H264VlcTable::Read(BitReader& reader) const {
  const uint32_t entry = Lookup(reader.Window());
  // A real code is at least one bit long, so 0 can only mean no match; nothing is consumed then.
  if (!entry) return -1;
  reader.SkipBits(entry >> 8);
  return entry & 0xFF;
}

// Null texts are skipped. Values must fit 8 bits, or they would spill into the length. False means
// too many entries or two codes claiming one slot; the latter leaves the table partly filled.
bool BuildVlcTable(const char* const* texts, const int32_t* values, int32_t count,
                   H264VlcTable* table) {
  *table = H264VlcTable{};
  for (int32_t i = 0; i < count; ++i) {
    const char* t = texts[i];
    if (!t) continue;
    const int32_t length = static_cast<int32_t>(std::strlen(t));
    const char* one = std::strchr(t, '1');
    const int32_t zeros = one ? static_cast<int32_t>(one - t) : length;
    const int32_t suffix = one ? length - zeros - 1 : 0;
    if (zeros > table->maxZeros) table->maxZeros = zeros;
    if (suffix > table->suffixBits) table->suffixBits = suffix;
    if (!one) table->allZeroCode = true;
  }
  const int32_t rows = table->maxZeros + 1, columns = 1 << table->suffixBits;
  if (rows * columns > static_cast<int32_t>(sizeof(table->entries) / sizeof(table->entries[0])))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    const char* t = texts[i];
    if (!t) continue;
    const int32_t length = static_cast<int32_t>(std::strlen(t));
    const char* one = std::strchr(t, '1');
    const int32_t zeros = one ? static_cast<int32_t>(one - t) : length;
    int32_t suffixLength = 0;
    uint32_t suffix = 0;
    if (one) {
      for (const char* c = one + 1; *c; ++c) suffix = 2 * suffix + (*c == '1'), ++suffixLength;
    }
    const int32_t free = table->suffixBits - suffixLength;
    // A code shorter than the row's widest fills every slot it prefixes: 0101 with suffixBits 3
    // has one zero, suffix 1 and one free bit, so it takes entries 10 and 11.
    for (uint32_t low = 0; low < (1u << free); ++low) {
      uint16_t& e = table->entries[(zeros << table->suffixBits) | (suffix << free) | low];
      if (e) return false;
      e = static_cast<uint16_t>(length << 8 | values[i]);
    }
  }
  return true;
}

namespace {

void Build(H264CavlcDecodeTables& t) {
  for (int32_t c = 0; c < 5; ++c) {
    const char* texts[68];
    int32_t values[68];
    int32_t n = 0;
    for (int32_t total = 0; total <= 16; ++total)
      for (int32_t ones = 0; ones < 4; ++ones) {
        texts[n] = ones <= total ? kH264CoeffTokenText[c][total][ones] : nullptr;
        // Both counts share one value: total 5 with ones 3 gives 23, split again by >> 2 and & 3.
        values[n++] = 4 * total + ones;
      }
    BuildVlcTable(texts, values, n, &t.coeffToken[c]);
  }
  for (int32_t r = 0; r < 19; ++r) {
    int32_t values[16];
    for (int32_t i = 0; i < 16; ++i) values[i] = i;
    BuildVlcTable(kH264TotalZerosText[r], values, 16, &t.totalZeros[r]);
  }
  for (int32_t r = 0; r < 7; ++r) {
    int32_t values[15];
    for (int32_t i = 0; i < 15; ++i) values[i] = i;
    BuildVlcTable(kH264RunBeforeText[r], values, 15, &t.runBefore[r]);
  }
  // The short run_before rows as 3-bit tables: every pattern of 3 bits begins one code.
  for (int32_t r = 0; r < 6; ++r)
    for (uint32_t bits = 0; bits < 8; ++bits) {
      const uint32_t entry = t.runBefore[r].Lookup(bits << 29);
      if ((entry >> 8) <= 3) t.runBefore3[r][bits] = static_cast<uint8_t>((entry >> 8) << 4 | (entry & 0xFF));
    }
  for (uint32_t bits = 0; bits < 256; ++bits) {
    for (int32_t c = 0; c < 5; ++c) {
      const uint32_t entry = t.coeffToken[c].Lookup(bits << 24);
      // The lookup pads the 8 bits with zeros, so it may match a longer code that the real bits do
      // not contain; the length test drops it.
      if (entry && (entry >> 8) <= 8) t.coeffToken8[c][bits] = static_cast<uint16_t>(entry);
    }
    for (int32_t r = 0; r < 19; ++r) {
      const uint32_t entry = t.totalZeros[r].Lookup(bits << 24);
      if (entry && (entry >> 8) <= 8) t.totalZeros8[r][bits] = static_cast<uint8_t>((entry >> 8) << 4 | (entry & 0xFF));
    }
  }
  // Short level codes: level_prefix zeros, a 1, suffixLength bits of level_suffix.
  for (int32_t suffixLength = 0; suffixLength < 7; ++suffixLength)
    for (uint32_t bits = 1; bits < 256; ++bits) {
      // Starting at 1 keeps zero from __builtin_clz, which is undefined for it. With suffixLength
      // 1, bits 00110000 give prefix 2, length 4, suffix 1, levelCode 5 and level -3.
      const int32_t prefix = __builtin_clz(bits) - 24;
      const int32_t length = prefix + 1 + suffixLength;
      if (length > 8) continue;
      const int32_t suffix = static_cast<int32_t>(bits >> (8 - length)) - (1 << suffixLength);
      const int32_t levelCode = (prefix << suffixLength) + suffix;
      const int32_t magnitude = (levelCode + 2) >> 1;
      int32_t next = suffixLength ? suffixLength : 1;
      // Length 0 first becomes 1 and may grow again at once: magnitude 4 exceeds 3, giving 2.
      // Growth stops at 6.
      if (magnitude > (3 << (next - 1)) && next < 6) ++next;
      H264LevelCode& e = t.levels[suffixLength][bits];
      e.level = static_cast<int16_t>((levelCode & 1) ? -magnitude : magnitude);
      e.length = static_cast<uint8_t>(length);
      e.nextSuffixLength = static_cast<uint8_t>(next);
    }
}

}  // namespace

const H264CavlcDecodeTables& GetCavlcDecodeTables() {
  // A function-local static is built once, thread-safely, on first use; unlike call_once it
  // brings no static constructor of the runtime's thread library into the module.
  static const H264CavlcDecodeTables* const tables = [] {
    // Never deleted, so the returned reference stays valid until the process ends.
    auto* t = new H264CavlcDecodeTables();
    Build(*t);
    return t;
  }();
  return *tables;
}
