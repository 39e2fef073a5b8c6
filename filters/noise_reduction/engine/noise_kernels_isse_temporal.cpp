// Integer SSE temporal kernels of the noise-reduction engine, eight pixels per step on the
// 8-byte multimedia registers: the luma temporal filter of that level, the chroma temporal
// filter and the motion-compensated stage's block operations (shared by both levels). The row
// ends and the tails past the last whole group take the per-pixel rules.
#include "encoder/kernels/mmx_extensions.h"
#include "filters/noise_reduction/engine/noise_reduction_kernels.h"
#include "filters/noise_reduction/engine/noise_temporal_pixel.h"

using namespace noise_pixel;

namespace {

inline __m64 Splat8(int value) { return _mm_set1_pi8(static_cast<char>(value)); }
inline __m64 Select(__m64 mask, __m64 a, __m64 b) { return _mm_or_si64(_mm_and_si64(mask, a), _mm_andnot_si64(mask, b)); }
inline __m64 IsZero(__m64 v) { return _mm_cmpeq_pi8(v, _mm_setzero_si64()); }
// One of the two saturating subtractions is always zero in each byte, so OR-ing them gives the
// unsigned distance without widening.
inline __m64 AbsDiff(__m64 a, __m64 b) { return _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a)); }

// c + fold(m - c, t) in unsigned bytes; t and 2t given as splatted bytes (2t at most 254).
inline __m64 FoldToward(__m64 c, __m64 m, __m64 t, __m64 twiceT) {
  // Bytes within t of the centre become m. Beyond that the step shrinks as the distance grows and
  // is zero from 2t on. With c = 100 and t = 3, m = 102 gives 102, m = 105 gives 100 + (6 - 5) =
  // 101, and m = 107 leaves 100.
  const __m64 magnitude = AbsDiff(m, c);
  const __m64 within = IsZero(_mm_subs_pu8(magnitude, t));
  const __m64 kept = _mm_subs_pu8(twiceT, magnitude);
  // The saturated c - m is zero exactly when m >= c, which picks the sign of the step without
  // signed bytes.
  const __m64 up = IsZero(_mm_subs_pu8(c, m));
  const __m64 folded = Select(up, _mm_adds_pu8(c, kept), _mm_subs_pu8(c, kept));
  return Select(within, m, folded);
}

inline __m64 Median3Bytes(__m64 a, __m64 b, __m64 c) {
  // The larger of min(a, b) and min(max(a, b), c) is the middle value: 10, 30, 20 gives max(10,
  // min(30, 20)) = 20.
  return MmxMaxBytes(MmxMinBytes(a, b), MmxMinBytes(MmxMaxBytes(a, b), c));
}

// The corrected values of pixels x .. x + 7 (all with both horizontal neighbours).
inline __m64 Corrected8(const uint8_t* c, const uint8_t* u, const uint8_t* d, int32_t x, __m64 t, __m64 twiceT) {
  const __m64 centre = MmxLoad8(c + x);
  // These loads touch c[x - 1] through c[x + 8], so a caller must leave one valid pixel on each
  // side of the group.
  const __m64 h = MmxAverageBytes(MmxLoad8(c + x - 1), MmxLoad8(c + x + 1));
  const __m64 v = MmxAverageBytes(MmxLoad8(u + x), MmxLoad8(d + x));
  return FoldToward(centre, Median3Bytes(centre, h, v), t, twiceT);
}

// x + ((w (p - x)) >> 8) with w = max(0, 128 - E floor(128 / t3)), 0 past the gate, in four
// 16-bit lanes.
inline __m64 BlendWordsIsse(__m64 x, __m64 p, __m64 distance, __m64 excess, __m64 step, __m64 gate) {
  // The weight starts at 128 of 256, so a pixel moves at most halfway to p. With t3 = 10 the step
  // is 12; an excess of 4 gives w = 80, and p - x = 20 then adds 1600 >> 8 = 6.
  __m64 w = _mm_sub_pi16(_mm_set1_pi16(128), _mm_mullo_pi16(excess, step));
  w = MmxMaxWords(w, _mm_setzero_si64());
  // The floored step can leave weight beyond the ramp: t3 = 50 gives step 2, and an excess of 51
  // would still weigh 26. The gate mask cuts that to zero.
  w = _mm_andnot_si64(_mm_cmpgt_pi16(distance, gate), w);
  // |w (p - x)| is at most 128 * 255 = 32640, so the low 16 bits hold the signed product. The
  // arithmetic shift rounds negative products downward, not toward zero.
  return _mm_add_pi16(x, _mm_srai_pi16(_mm_mullo_pi16(w, _mm_sub_pi16(p, x)), 8));
}

}  // namespace

void TemporalFilterIsse(const TemporalRows& r, const TemporalThresholds& t) {
  // The first picture has no earlier one to blend with; the spatial rule fills both the output and
  // the reference that the next picture reads.
  if (r.first) return MedianBlendPlane(r, t.t1);
  const __m64 t1 = Splat8(t.t1), twiceT1 = Splat8(2 * t.t1), t2 = Splat8(t.t2);
  const __m64 step = _mm_set1_pi16(static_cast<short>(128 / t.t3));
  const __m64 gate = _mm_set1_pi16(static_cast<short>(t.t2 + t.t3)), zero = _mm_setzero_si64();
  for (int32_t row = 0; row < r.rows; ++row) {
    const uint8_t* c = r.source + row * r.sourcePitch;
    const RowNeighbours n = Neighbours(r, c, row);
    uint8_t* out = r.destination + row * r.destinationPitch;
    uint8_t* ref = r.reference + row * r.referencePitch;
    auto pixel = [&](int32_t x) {
      // ref[x] is read as the previous picture's pixel before the same statement overwrites it.
      // Neighbours come from the source, so updating the reference in place does not disturb later
      // pixels.
      out[x] = ref[x] = static_cast<uint8_t>(BlendIsse(c[x], Corrected(c, n.u, n.d, x, r.width, t.t1), ref[x], t));
    };
    int32_t x = 0;
    // Pixel 0 has no left neighbour, so the groups start at x = 1. Their bound keeps c[x + 8]
    // inside the row: a width of 16 gives one group for 1..8 and leaves 9..15 to the tail.
    if (r.width > 0) pixel(x++);
    for (; x + 8 <= r.width - 1; x += 8) {
      const __m64 value = Corrected8(c, n.u, n.d, x, t1, twiceT1);
      const __m64 centre = MmxLoad8(c + x), p = MmxLoad8(ref + x);
      // The distance is measured from the unfiltered centre, while the blend below starts from the
      // corrected value.
      const __m64 distance = AbsDiff(centre, p), excess = _mm_subs_pu8(distance, t2);
      const __m64 low = BlendWordsIsse(_mm_unpacklo_pi8(value, zero), _mm_unpacklo_pi8(p, zero),
                                       _mm_unpacklo_pi8(distance, zero), _mm_unpacklo_pi8(excess, zero), step, gate);
      const __m64 high = BlendWordsIsse(_mm_unpackhi_pi8(value, zero), _mm_unpackhi_pi8(p, zero),
                                        _mm_unpackhi_pi8(distance, zero), _mm_unpackhi_pi8(excess, zero), step, gate);
      const __m64 result = _mm_packs_pu16(low, high);
      MmxStore8(out + x, result);
      MmxStore8(ref + x, result);
    }
    for (; x < r.width; ++x) pixel(x);
  }
  // The 8-byte registers share state with the x87 unit, so later floating-point code would
  // misbehave if this were left out.
  _mm_empty();
}

void TemporalChromaFilter(const TemporalRows& r, int32_t threshold, int32_t gate) {
  if (r.first) {
    for (int32_t row = 0; row < r.rows; ++row) {
      const uint8_t* c = r.source + row * r.sourcePitch;
      uint8_t* out = r.destination + row * r.destinationPitch;
      uint8_t* ref = r.reference + row * r.referencePitch;
      for (int32_t x = 0; x < r.width; ++x) {
        // The mean with the right neighbour is kept only if it stays within the threshold;
        // otherwise the pixel passes unchanged. The last column is its own neighbour.
        const int a = x + 1 < r.width ? Avg(c[x], c[x + 1]) : c[x];
        out[x] = ref[x] = static_cast<uint8_t>(std::abs(a - c[x]) > threshold ? c[x] : a);
      }
    }
    return;
  }
  // Only whole groups of eight are filtered: a width of 22 filters columns 0..15 and copies
  // 16..21.
  const int32_t groups = r.width & ~7;
  const __m64 t = Splat8(threshold), twiceT = Splat8(2 * threshold), g = Splat8(gate);
  for (int32_t row = 0; row < r.rows; ++row) {
    const uint8_t* c = r.source + row * r.sourcePitch;
    uint8_t* out = r.destination + row * r.destinationPitch;
    uint8_t* ref = r.reference + row * r.referencePitch;
    int32_t x = 0;
    // Every group but the last: x = c + fold(a - c, t), blended with p unless c moved past G.
    for (; x + 8 < groups; x += 8) {
      const __m64 centre = MmxLoad8(c + x), p = MmxLoad8(ref + x);
      const __m64 a = MmxAverageBytes(centre, MmxLoad8(c + x + 1));
      const __m64 folded = FoldToward(centre, a, t, twiceT);
      // Comparing t with itself yields all ones, and the XOR turns the "within the gate" mask into
      // "past the gate".
      const __m64 moved = _mm_xor_si64(IsZero(_mm_subs_pu8(AbsDiff(centre, p), g)), _mm_cmpeq_pi8(t, t));
      const __m64 result = Select(moved, folded, MmxAverageBytes(folded, p));
      MmxStore8(out + x, result);
      MmxStore8(ref + x, result);
    }
    // The last group, whose last pixel is its own right neighbour, and the copied columns.
    for (; x < groups; ++x) {
      // Here p is averaged in before the threshold test, and a result too far from c falls back to
      // c. The groups above fold first and mix p in afterwards, so the two loops are not
      // interchangeable.
      const int a = Avg(c[x], x + 1 < groups ? c[x + 1] : c[x]), p = ref[x];
      const int y = std::abs(c[x] - p) > gate ? a : Avg(a, p);
      out[x] = ref[x] = static_cast<uint8_t>(std::abs(y - c[x]) > threshold ? c[x] : y);
    }
    for (; x < r.width; ++x) out[x] = ref[x] = c[x];
  }
  _mm_empty();
}

uint32_t BlockSad8x8(const uint8_t* a, int32_t aPitch, const uint8_t* b, int32_t bPitch) {
  // The sum of 64 differences is at most 64 * 255 = 16320, so one 16-bit lane is enough. It is
  // read out before the register state is cleared.
  __m64 sum = _mm_setzero_si64();
  for (int row = 0; row < 8; ++row)
    sum = _mm_add_pi16(sum, MmxSadBytes(MmxLoad8(a + row * aPitch), MmxLoad8(b + row * bPitch)));
  const uint32_t result = static_cast<uint32_t>(MmxExtractWord(sum, 0));
  _mm_empty();
  return result;
}

BlockPosition SearchBlockWindow(const uint8_t* block, int32_t blockPitch, const uint8_t* picture,
                                int32_t picturePitch, int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
  BlockPosition best = {xa, ya};
  uint32_t bestSum = 0xFFFFFFFFu;
  for (int32_t y = ya; y <= yb; ++y)
    for (int32_t x = xa; x <= xb; ++x) {
      const uint32_t sum = BlockSad8x8(block, blockPitch, picture + y * picturePitch + x, picturePitch);
      // The strict comparison keeps the first of equal positions in row order. Both bounds are
      // inclusive, and an empty window returns {xa, ya} without reading a block.
      if (sum < bestSum) {
        bestSum = sum;
        best = {x, y};
      }
    }
  return best;
}

BlockPosition RefineBlock(const uint8_t* block, int32_t blockPitch, const uint8_t* reference,
                          int32_t referencePitch, BlockPosition start, int32_t limitX, int32_t limitY,
                          int32_t threshold) {
  auto sad = [&](int32_t x, int32_t y) {
    // The signed 64-bit result keeps the comparison with the signed threshold from turning
    // unsigned.
    return int64_t(BlockSad8x8(block, blockPitch, reference + y * referencePitch + x, referencePitch));
  };
  BlockPosition best = start;
  int64_t bestSum = sad(start.x, start.y);
  const BlockPosition tries[4] = {{start.x - 1, start.y}, {start.x + 1, start.y}, {0, start.y - 1}, {0, start.y + 1}};
  // The search stops as soon as the sum drops below the threshold. From (5, 5), a better right
  // neighbour makes the vertical tries (6, 4) and (6, 6). The start is measured without a bounds
  // test, so it must already be valid.
  for (int i = 0; i < 4 && bestSum >= threshold; ++i) {
    BlockPosition at = tries[i];
    if (i >= 2) at.x = best.x;  // the vertical neighbours of the best column so far
    if (at.x < 0 || at.x > limitX || at.y < 0 || at.y > limitY) continue;
    const int64_t sum = sad(at.x, at.y);
    if (sum < bestSum) {
      bestSum = sum;
      best = at;
    }
  }
  return best;
}

void DecimateRows(uint8_t* destination, int32_t destinationPitch, const uint8_t* source, int32_t sourcePitch,
                  int32_t columns, int32_t rows) {
  const __m64 evenMask = _mm_set1_pi16(0x00FF);
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* upper = source + 2 * row * sourcePitch;
    const uint8_t* lower = upper + sourcePitch;
    uint8_t* out = destination + row * destinationPitch;
    int32_t x = 0;
    for (; x + 8 <= columns; x += 8) {
      // Both averaging steps round up, so their order matters: 10, 11 over 10, 10 gives vertical
      // means 10 and 11, then 11. The tail loop nests its averages the same way to match.
      const __m64 a = MmxAverageBytes(MmxLoad8(upper + 2 * x), MmxLoad8(lower + 2 * x));
      const __m64 b = MmxAverageBytes(MmxLoad8(upper + 2 * x + 8), MmxLoad8(lower + 2 * x + 8));
      // Vertical means first, then the means of each horizontal pair.
      const __m64 pairsA = MmxAverageWords(_mm_and_si64(a, evenMask), _mm_srli_pi16(a, 8));
      const __m64 pairsB = MmxAverageWords(_mm_and_si64(b, evenMask), _mm_srli_pi16(b, 8));
      MmxStore8(out + x, _mm_packs_pu16(pairsA, pairsB));
    }
    for (; x < columns; ++x)
      out[x] = static_cast<uint8_t>(Avg(Avg(upper[2 * x], lower[2 * x]), Avg(upper[2 * x + 1], lower[2 * x + 1])));
  }
  _mm_empty();
}

void BlendBlock(uint8_t* destination, int32_t destinationPitch, uint8_t* target, int32_t targetPitch,
                const uint8_t* current, int32_t currentPitch, int32_t uDistance, const uint8_t* below,
                const uint8_t* match, int32_t matchPitch, int32_t gate, int32_t t1, bool firstColumn,
                int32_t lastColumn) {
  const __m64 t = Splat8(t1), twiceT = Splat8(2 * t1), g = Splat8(gate);
  // The eight-pixel path reads c[-1] and c[8], so it needs a left neighbour and a row that
  // continues past column 7.
  const bool whole = !firstColumn && lastColumn >= 8;
  for (int row = 0; row < 8; ++row) {
    const uint8_t* c = current + row * currentPitch;
    const uint8_t* u = c - uDistance * currentPitch;
    // The row under the block comes from its own pointer, so it need not follow the block in
    // memory. Row 0 reads uDistance rows above the block.
    const uint8_t* d = row == 7 ? below : c + currentPitch;
    const uint8_t* p = match + row * matchPitch;
    uint8_t* out = destination + row * destinationPitch;
    uint8_t* tgt = target + row * targetPitch;
    if (whole) {
      const __m64 x = Corrected8(c, u, d, 0, t, twiceT), centre = MmxLoad8(c), ref = MmxLoad8(p);
      // Pixels within the gate of the match are averaged with it; the others keep the corrected
      // value alone, so a poor match does not bleed in.
      const __m64 still = IsZero(_mm_subs_pu8(AbsDiff(centre, ref), g));
      const __m64 result = Select(still, MmxAverageBytes(x, ref), x);
      MmxStore8(out, result);
      MmxStore8(tgt, result);
      continue;
    }
    for (int32_t i = 0; i < 8; ++i) {
      if (i == 0 && firstColumn) {
        out[0] = tgt[0] = c[0];
        continue;
      }
      const int l = c[i - 1], rr = i == lastColumn ? c[i] : c[i + 1];
      const int x = c[i] + Fold(Med3(c[i], Avg(l, rr), Avg(u[i], d[i])) - c[i], t1);
      out[i] = tgt[i] = static_cast<uint8_t>(std::abs(c[i] - p[i]) <= gate ? Avg(x, p[i]) : x);
    }
  }
  _mm_empty();
}
