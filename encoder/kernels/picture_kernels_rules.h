// The per-sample rules that several PictureKernels levels share, in plain scalar form: the
// packed-row split, the two de-interlacing rules, and the noise pre-filter with its group
// size. Everything here has internal linkage, because the files that include it are built with
// different instruction sets.
#pragma once
#include <cstdint>
#include <cstdlib>

namespace {

inline int RuleAvg(int a, int b) { return (a + b + 1) >> 1; }
inline int RuleMin(int a, int b) { return a < b ? a : b; }
inline int RuleMax(int a, int b) { return a > b ? a : b; }

// Which chroma a pair of packed rows gives.
enum class PairChroma { Upper, Lower, Average, UpperWeighted, LowerWeighted };

inline int PairChromaValue(PairChroma rule, int upper, int lower) {
  switch (rule) {
    case PairChroma::Upper:
      return upper;
    case PairChroma::Lower:
      return lower;
    case PairChroma::Average:
      return RuleAvg(upper, lower);
    case PairChroma::UpperWeighted:
      return RuleAvg(upper, RuleAvg(upper, lower));
    case PairChroma::LowerWeighted:
      return RuleAvg(lower, RuleAvg(lower, upper));
  }
  return upper;
}

// The luma bytes of one packed row: the odd bytes of UYVY, the even bytes of YUY2.
inline void SplitLumaRow(bool uyvy, const uint8_t* source, int32_t width, uint8_t* luma) {
  const int offset = uyvy ? 1 : 0;
  for (int32_t i = 0; i < width; ++i) luma[i] = source[2 * i + offset];
}

inline void SplitChromaRow(bool uyvy, const uint8_t* source, int32_t width, uint8_t* chroma) {
  const int offset = uyvy ? 0 : 1;
  for (int32_t i = 0; i < width; ++i) chroma[i] = source[2 * i + offset];
}

// Luma of every row, no chroma.
inline const uint8_t* ConvertRowsLumaOnly(bool uyvy, int32_t rows, int32_t width, int32_t sourcePad,
                                          int32_t lumaPad, const uint8_t* source, uint8_t* luma) {
  for (int32_t r = 0; r < rows; ++r) {
    SplitLumaRow(uyvy, source, width, luma);
    source += 2 * width + sourcePad;
    luma += width + lumaPad;
  }
  return source;
}

// Luma and chroma of every row (4:2:2 kept).
inline const uint8_t* ConvertRowsEveryChroma(bool uyvy, int32_t rows, int32_t width,
                                             int32_t sourcePad, int32_t lumaPad, int32_t chromaPad,
                                             const uint8_t* source, uint8_t* luma,
                                             uint8_t* chroma) {
  for (int32_t r = 0; r < rows; ++r) {
    SplitLumaRow(uyvy, source, width, luma);
    SplitChromaRow(uyvy, source, width, chroma);
    source += 2 * width + sourcePad;
    luma += width + lumaPad;
    chroma += width + chromaPad;
  }
  return source;
}

// Row pairs: two luma rows and one chroma row by the rule; an odd last row is not read.
inline const uint8_t* ConvertRowPairs(bool uyvy, PairChroma rule, int32_t rows, int32_t width,
                                      int32_t sourcePad, int32_t lumaPad, int32_t chromaPad,
                                      const uint8_t* source, uint8_t* luma, uint8_t* chroma) {
  const int offset = uyvy ? 0 : 1;
  const int32_t sourcePitch = 2 * width + sourcePad;
  for (int32_t r = 0; r + 1 < rows; r += 2) {
    const uint8_t* lower = source + sourcePitch;
    SplitLumaRow(uyvy, source, width, luma);
    SplitLumaRow(uyvy, lower, width, luma + width + lumaPad);
    for (int32_t i = 0; i < width; ++i) {
      chroma[i] = static_cast<uint8_t>(
          PairChromaValue(rule, source[2 * i + offset], lower[2 * i + offset]));
    }
    source += 2 * sourcePitch;
    luma += 2 * (width + lumaPad);
    chroma += width + chromaPad;
  }
  return source;
}

// ReflectIntoRange above the plain level: mirrored about the nearer bound, never beyond the
// rounded-up middle of the range.
inline int ReflectToMiddle(int m, int a, int b) {
  const int lo = RuleMin(a, b), hi = RuleMax(a, b), mid = RuleAvg(lo, hi);
  if (m < lo) return RuleMin(RuleMin(2 * lo - m, 255), mid);
  if (m > hi) return RuleMax(RuleMax(2 * hi - m, 0), mid);
  return m;
}

// ReflectIntoRange of the plain level: mirrored as far as the half-range allows.
inline int ReflectByHalfRange(int m, int lo, int hi, int halfRange) {
  if (m < lo) return lo - m <= halfRange ? 2 * lo - m : lo + halfRange;
  if (m > hi) return m - hi <= halfRange ? 2 * hi - m : hi - halfRange;
  return m;
}

// The plain slot-7 half-range (hi - lo) >> 1.
inline int ReflectPlainLines(int m, int a, int b) {
  const int lo = RuleMin(a, b), hi = RuleMax(a, b);
  return ReflectByHalfRange(m, lo, hi, (hi - lo) >> 1);
}

// The plain slot-8 and slot-11 half-range (hi >> 1) - (lo >> 1).
inline int ReflectPlainPacked(int m, int a, int b) {
  const int lo = RuleMin(a, b), hi = RuleMax(a, b);
  return ReflectByHalfRange(m, lo, hi, (hi >> 1) - (lo >> 1));
}

// Rows 0, 2, ... of a packed run of pairs rows of width bytes, against the line above (the
// buffer, then the odd row above) and the odd row below; the last odd row goes to the buffer.
template <typename Rule>
void DeinterlacePackedRows(Rule rule, uint8_t* lineBuffer, uint8_t* rows, int32_t width,
                           int32_t pairs) {
  for (int32_t k = 0; k < pairs; ++k) {
    uint8_t* x = rows + 2 * k * width;
    const uint8_t* a = k == 0 ? lineBuffer : x - width;
    const uint8_t* b = x + width;
    for (int32_t i = 0; i < width; ++i) x[i] = static_cast<uint8_t>(rule(x[i], a[i], b[i]));
  }
  const uint8_t* last = rows + (2 * pairs - 1) * width;
  for (int32_t i = 0; i < width; ++i) lineBuffer[i] = last[i];
}

template <typename Rule>
void DeinterlaceOddLines(Rule rule, uint8_t* region, int32_t width, int32_t stride, int32_t rows) {
  for (int32_t k = 0; k < rows / 2; ++k) {
    uint8_t* x = region + (2 * k + 1) * stride;
    for (int32_t i = 0; i < width; ++i) {
      x[i] = static_cast<uint8_t>(rule(x[i], x[i - stride], x[i + stride]));
    }
  }
}

// Every line k + 1 against the unfiltered line above (kept in the buffer) and the line below,
// blended half and half with its unfiltered self.
inline void DeinterlaceBlendLines(uint8_t* region, int32_t width, int32_t stride, int32_t rows,
                                  uint8_t* lineBuffer) {
  for (int32_t k = 0; k < rows; ++k) {
    uint8_t* x = region + (k + 1) * stride;
    const uint8_t* b = x + stride;
    for (int32_t i = 0; i < width; ++i) {
      const int unfiltered = x[i];
      const int filtered = ReflectToMiddle(unfiltered, lineBuffer[i], b[i]);
      lineBuffer[i] = static_cast<uint8_t>(unfiltered);
      x[i] = static_cast<uint8_t>(RuleAvg(filtered, unfiltered));
    }
  }
}

// The temporal blend parameters of slots 16 and 17; a zero weight turns the blend off.
struct TemporalBlend {
  bool enabled;
  int start;
  int weight;
  int gain;
};

// The 16-bit arithmetic of the blend: the product and its correction are kept as two's
// complement 16-bit values, as the packed multiply leaves them.
inline int BlendTowards(int x, int reference, const TemporalBlend& blend) {
  const int d = std::abs(x - reference);
  const int w = RuleMax(0, blend.weight - RuleMax(0, d - blend.start));
  const int scaled = ((w * blend.gain) & 0xFFFF) >> 8;
  const int product = static_cast<int16_t>(static_cast<uint16_t>(scaled * (reference - x)));
  const uint16_t productBits = static_cast<uint16_t>(product);
  const int corrected =
      static_cast<int16_t>(static_cast<uint16_t>(productBits + (productBits >> 8)));
  const int delta = corrected >> 8;
  return RuleMin(255, RuleMax(0, x + delta));
}

// The coring step: f(d) is d up to t, falls to 0 at 2t.
inline int CoringPull(int d, int t) { return RuleMax(0, RuleMin(d, t) - RuleMax(0, d - t)); }

// The noise pre-filter, row by row in place. Horizontal neighbours are distance bytes apart
// (1 luma, 2 interleaved chroma); within a group of groupSize bytes they are the unfiltered
// values, but the first distance bytes of each later group take the filtered (before any
// blend) values distance bytes to their left. The vertical neighbours are read from memory, so
// the rows above are the ones this call already wrote.
inline void NoiseFilterRows(uint8_t* region, const uint8_t* previous, int32_t width, int32_t rows,
                            int32_t farStep, int32_t lineStep, int t, int32_t groupSize,
                            int32_t distance, const TemporalBlend& blend) {
  // The last four unfiltered and filtered values of the row: the samples to the right are
  // still unfiltered in memory, those to the left are kept here.
  uint8_t originalRing[4], spatialRing[4];
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = region + r * lineStep;
    const uint8_t* reference = blend.enabled ? previous + r * lineStep : nullptr;
    for (int32_t i = 0; i < width; ++i) {
      const int x = row[i];
      int left;
      if (i < distance) {
        left = x;
      } else if (i >= groupSize && i % groupSize < distance) {
        left = spatialRing[(i - distance) & 3];
      } else {
        left = originalRing[(i - distance) & 3];
      }
      const int right = i + distance < width ? row[i + distance] : x;
      const int h = RuleAvg(left, right);
      const int v = RuleAvg(row[i - farStep], row[i + farStep]);
      const int l = RuleAvg(row[i - lineStep], row[i + lineStep]);
      const int lo = RuleMin(h, RuleMin(v, l)), hi = RuleMax(h, RuleMax(v, l));
      int filtered = x;
      if (x > hi) filtered = x - CoringPull(x - hi, t);
      if (x < lo) filtered = x + CoringPull(lo - x, t);
      originalRing[i & 3] = static_cast<uint8_t>(x);
      spatialRing[i & 3] = static_cast<uint8_t>(filtered);
      row[i] = static_cast<uint8_t>(blend.enabled ? BlendTowards(filtered, reference[i], blend)
                                                  : filtered);
    }
  }
}

// Deviation of an 8x8 block from its mean (sum + 32) >> 6.
inline uint32_t BlockDeviation(const uint8_t* block, int32_t stride) {
  int sum = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sum += block[r * stride + c];
  const int mean = (sum + 32) >> 6;
  uint32_t deviation = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) deviation += std::abs(block[r * stride + c] - mean);
  return deviation;
}

// The two halves of two 16x8 areas as four 8x8 blocks: total, and the least into *minimum.
inline uint32_t BlockMeasuresRule(const uint8_t* first, const uint8_t* second, int32_t stride,
                                  uint32_t* minimum) {
  const uint32_t d[4] = {BlockDeviation(first, stride), BlockDeviation(first + 8, stride),
                         BlockDeviation(second, stride), BlockDeviation(second + 8, stride)};
  uint32_t least = d[0];
  for (uint32_t v : d) least = v < least ? v : least;
  *minimum = least;
  return d[0] + d[1] + d[2] + d[3];
}

// Each sample against the mean (sum + 8) >> 4 of its 4x4 block, summed per 8x8 quarter.
inline uint32_t ActivityRule(const uint8_t* area, int32_t stride, uint32_t* minimum) {
  uint32_t quarter[4] = {0, 0, 0, 0};
  for (int by = 0; by < 4; ++by) {
    for (int bx = 0; bx < 4; ++bx) {
      const uint8_t* block = area + 4 * by * stride + 4 * bx;
      int sum = 0;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) sum += block[r * stride + c];
      const int mean = (sum + 8) >> 4;
      uint32_t& q = quarter[2 * (by >= 2) + (bx >= 2)];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) q += std::abs(block[r * stride + c] - mean);
    }
  }
  uint32_t least = quarter[0];
  for (uint32_t v : quarter) least = v < least ? v : least;
  *minimum = least;
  return quarter[0] + quarter[1] + quarter[2] + quarter[3];
}

inline int32_t RowPairSad(const uint8_t* area, int32_t stride, int r1, int r2) {
  int32_t sum = 0;
  for (int c = 0; c < 16; ++c) sum += std::abs(area[r1 * stride + c] - area[r2 * stride + c]);
  return sum;
}

// Adjacent lines within each 8-line half minus lines two apart (the same field).
inline int32_t SumMeasureRule(const uint8_t* area, int32_t stride) {
  int32_t frame = 0, field = 0;
  for (int r = 0; r < 7; ++r) {
    frame += RowPairSad(area, stride, r, r + 1) + RowPairSad(area, stride, 8 + r, 9 + r);
  }
  for (int r = 0; r < 14; ++r) field += RowPairSad(area, stride, r, r + 2);
  return frame - field;
}

}  // namespace
