/*
 * Splits a granule's magnitudes into big-value pairs, quadruples of 0 and 1, and a zero tail that
 * is not coded, then counts or writes their Huffman bits. CountLayer3Bits records the split,
 * regions and tables in the granule info, and WriteLayer3Huffman must get that info with the same
 * magnitudes for its output to match the count. Both take region borders from Layer3RegionStarts.
 * A packed table entry holds the code length in its low byte and the code above it.
 */
#include "filters/audio_encoder/codec/layer3_bit_count.h"

#include <algorithm>

namespace {

// (region0_count, region1_count) by the number of long bands the big values reach.
constexpr int8_t kSubdivision[23][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1},
                                        {1, 2}, {2, 2}, {2, 3}, {2, 3}, {3, 4}, {3, 4}, {3, 4}, {4, 5},
                                        {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7}};

int Count1Cost(const int32_t* m, int begin, int count1, int table) {
  const uint32_t* codes = GetLayer3Count1Table(table);
  int bits = 0;
  for (int i = 0; i < count1; ++i) {
    const int32_t* q = m + begin + 4 * i;
    // The four values form a binary index, so they must be 0 or 1: 1, 0, 1, 1 reads entry 11. Sign
    // bits are left to the caller, as they are the same for either table.
    bits += codes[8 * q[0] + 4 * q[1] + 2 * q[2] + q[3]] & 0xFF;
  }
  return bits;
}

}  // namespace

int CountLayer3TableFamily(const int32_t* m, int begin, int end, int table) {
  const Layer3HuffmanTable& h = GetLayer3HuffmanTable(table);
  int bits = 0;
  for (int i = begin; i < end; i += 2) {
    const int x = m[i], y = m[i + 1];
    const int cx = std::min(x, 15), cy = std::min(y, 15);
    bits += h.codes[h.xlen * cx + cy] & 0xFF;
    bits += (x != 0) + (y != 0);
    // A value of exactly 15 pays for linbits too, since code 15 is the escape and the extra field
    // then holds 0.
    if (h.linbits) bits += h.linbits * ((x >= 15) + (y >= 15));
  }
  return bits;
}

int ChooseLayer3Table(const int32_t* m, int begin, int end, int maxValue) {
  auto pick = [&](std::initializer_list<int> tables) {
    int best = -1, bestCost = 0;
    for (int t : tables) {
      const int cost = CountLayer3TableFamily(m, begin, end, t);
      if (best < 0 || cost <= bestCost) {  // a later table wins a tie
        best = t;
        bestCost = cost;
      }
    }
    return best;
  };
  if (maxValue == 0) return 0;
  if (maxValue == 1) return 1;
  if (maxValue == 2) return pick({2, 3});
  if (maxValue == 3) return pick({5, 6});
  if (maxValue <= 5) return pick({7, 8, 9});
  if (maxValue <= 7) return pick({10, 11, 12});
  if (maxValue <= 14) return pick({13, 15});
  // Larger values need an escape table, so the first table of each family with enough linmax
  // competes; a maximum of 40 needs at least 25. Tables 23 and 31 stand in when no earlier one
  // reaches.
  int first = 23, second = 31;
  for (int t = 15; t <= 22; ++t)
    if (GetLayer3HuffmanTable(t).linmax >= maxValue - 15) {
      first = t;
      break;
    }
  for (int t = 24; t <= 30; ++t)
    if (GetLayer3HuffmanTable(t).linmax >= maxValue - 15) {
      second = t;
      break;
    }
  // Here a tie keeps the first candidate.
  return CountLayer3TableFamily(m, begin, end, second) < CountLayer3TableFamily(m, begin, end, first) ? second
                                                                                                      : first;
}

void Layer3RegionStarts(const int16_t* bands, const Layer3GranuleInfo& info, int& region1, int& region2) {
  const int b = 2 * info.bigValues;
  // The stored counts are one less than the bands covered: counts 3 and 4 put the borders at
  // bands[4] and bands[9]. Clamping to b leaves a region past the big values empty.
  region1 = std::min<int>(bands[info.region0Count + 1], b);
  region2 = std::min<int>(bands[info.region0Count + info.region1Count + 2], b);
}

int CountLayer3Bits(const int32_t* m, const int16_t* bands, Layer3GranuleInfo& info) {
  int n = kLayer3Granule;
  while (n > 1 && m[n - 1] == 0 && m[n - 2] == 0) n -= 2;
  int count1 = 0;
  // Quadruples are taken from the top down. If all values left are at most 1 and n is 102, 25
  // quadruples go and the last two values stay as one big-value pair.
  while (n > 3 && m[n - 1] <= 1 && m[n - 2] <= 1 && m[n - 3] <= 1 && m[n - 4] <= 1) {
    n -= 4;
    ++count1;
  }
  info.bigValues = n / 2;
  info.count1 = count1;
  const int b = 2 * info.bigValues;
  int bits = 0;
  if (b == 0) {
    info.region0Count = info.region1Count = 0;
    info.tableSelect[0] = info.tableSelect[1] = info.tableSelect[2] = 0;
  } else {
    int k = 1;
    while (bands[k] < b) ++k;
    // The usual split for this many bands is shrunk while a region border lies past the big
    // values.
    int r0 = kSubdivision[k][0], r1 = kSubdivision[k][1];
    while (r0 > 0 && bands[r0 + 1] > b) --r0;
    while (r1 > 0 && bands[r0 + r1 + 2] > b) --r1;
    info.region0Count = r0;
    info.region1Count = r1;
    int starts[4] = {0, 0, 0, b};
    Layer3RegionStarts(bands, info, starts[1], starts[2]);
    for (int r = 0; r < 3; ++r) {
      const int begin = starts[r], end = starts[r + 1];
      int maxValue = 0;
      for (int i = begin; i < end; ++i) maxValue = std::max(maxValue, static_cast<int>(m[i]));
      info.tableSelect[r] = begin < end ? ChooseLayer3Table(m, begin, end, maxValue) : 0;
      if (info.tableSelect[r] != 0) bits += CountLayer3TableFamily(m, begin, end, info.tableSelect[r]);
    }
  }
  const int costA = Count1Cost(m, b, count1, 0);
  const int costB = 4 * count1;
  // Table B takes four bits for any quadruple. A tie selects it, also when there are no
  // quadruples.
  info.count1TableSelect = costA >= costB ? 1 : 0;
  bits += info.count1TableSelect ? costB : costA;
  for (int i = b; i < b + 4 * count1; ++i) bits += m[i] != 0;
  return bits;
}

int Layer3FreeQuadruples(const Layer3GranuleInfo& info) {
  // With 100 pairs and 50 quadruples, 576 - 200 - 200 = 176 values are free, room for 44
  // quadruples.
  return (kLayer3Granule - 2 * info.bigValues - 4 * info.count1) / 4;
}

int WriteLayer3Huffman(const int32_t* m, const float* mdct, const int16_t* bands, const Layer3GranuleInfo& info,
                       BufferedBitWriter& out) {
  const int b = 2 * info.bigValues;
  int starts[4] = {0, 0, 0, b};
  Layer3RegionStarts(bands, info, starts[1], starts[2]);
  int bits = 0;
  auto put = [&](uint32_t value, int n) {
    out.PutBits(value, n);
    bits += n;
  };
  // The magnitudes carry no sign, so it comes from the coefficient at the same index.
  auto sign = [&](int i) { return mdct[i] < 0.0f ? 1u : 0u; };
  for (int r = 0; r < 3; ++r) {
    const int table = info.tableSelect[r];
    if (table == 0) continue;
    const Layer3HuffmanTable& h = GetLayer3HuffmanTable(table);
    for (int i = starts[r]; i < starts[r + 1]; i += 2) {
      const int x = m[i], y = m[i + 1];
      const uint32_t entry = h.codes[h.xlen * std::min(x, 15) + std::min(y, 15)];
      put(entry >> 8, static_cast<int>(entry & 0xFF));
      // The decoder expects each value's linbits and then its sign, x before y. A value of 20 goes
      // out as code 15 with 5 in the linbits.
      if (h.linbits && x >= 15) put(static_cast<uint32_t>(x - 15), h.linbits);
      if (x != 0) put(sign(i), 1);
      if (h.linbits && y >= 15) put(static_cast<uint32_t>(y - 15), h.linbits);
      if (y != 0) put(sign(i + 1), 1);
    }
  }
  const uint32_t* codes = GetLayer3Count1Table(info.count1TableSelect);
  for (int q = 0; q < info.count1; ++q) {
    const int i = b + 4 * q;
    const uint32_t entry = codes[8 * m[i] + 4 * m[i + 1] + 2 * m[i + 2] + m[i + 3]];
    put(entry >> 8, static_cast<int>(entry & 0xFF));
    for (int j = 0; j < 4; ++j)
      if (m[i + j] != 0) put(sign(i + j), 1);
  }
  // EmitLayer3Frames fills the gap between this count and part23Length with one bits.
  return bits;
}
