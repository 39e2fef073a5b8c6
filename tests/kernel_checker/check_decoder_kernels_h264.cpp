// DecoderKernels H.264 slots at every level against ISO/IEC 14496-10: the transforms and DC
// transforms with their scaling (LevelScale from normAdjust, flat and random lists, every QP
// 0-51), the residual adds, quarter-sample luma (16 phases) and eighth-sample chroma (64
// fractions) interpolation, explicit and implicit weighting (implicit weights -64..128), the
// averages, puts and widenings; and the intra predictions held to the standard's rules where
// their samples follow from the neighbours alone; the 8x8 sub-tables and the edge filters
// against models of 8.3.2.2 and 8.7.2.
#include <cstring>

#include "tests/kernel_checker/decoder_check_support.h"
#include "tests/kernel_checker/h264_edge_check_support.h"
#include "tests/portable/decoder_kernels/h264_models.h"

using namespace decoder_check;
namespace hm = h264_model;

namespace {

// Weights of one scaling-list draw, indexed like the model's coefficients c[i][j]. The packed
// buffers put c[i][j] at position 4 * j + i or 8 * j + i, so a weight and its coefficient must go
// through the same transposition.
struct Lists {
  int32_t w4[4][4];
  int32_t w8[8][8];
};

// Fills both sizes from one choice: either all weights are 16, the flat case, or every entry is
// drawn on its own between 4 and 64. With 64 as the ceiling the scales built from the lists still
// fit the uint16_t rows: at QP 51 the largest 4x4 entry is 64 * 23 << 4 = 23552.
void RandomLists(checker::Rng& rng, Lists& l) {
  const bool flat = rng.Chance(2);
  // The flat choice is made once before the loops, so a list is never part flat and part random.
  for (auto& row : l.w4) for (int32_t& v : row) v = flat ? 16 : rng.Range(4, 64);
  for (auto& row : l.w8) for (int32_t& v : row) v = flat ? 16 : rng.Range(4, 64);
}

// The 4x4 row of the members: LevelScale4x4, times 2^(QP/6 - 4) from QP 24 on; position k =
// 4j + i, the same list for both blocks of the pair.
void Row4x4(const Lists& l, int32_t qp, uint16_t* row) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Flat list, QP 30: 30 % 6 = 0 gives normAdjust 10 at (0, 0), so ls is 160. The shift below
      // is 30 / 6 - 4 = 1 and the row entry becomes 320.
      int32_t ls = l.w4[i][j] * hm::NormAdjust4x4(qp % 6, i, j);
      // Below QP 24 the exponent would be negative, so the row keeps the plain product and the
      // remaining right shift has to come from the QP, which the callers store in k.dequantQp.
      if (qp >= 24) ls <<= qp / 6 - 4;
      // Coefficients of the two blocks are interleaved, so a scale is needed in both lanes of its
      // position. Writing only one would leave the second block with a scale from an earlier draw,
      // as the row is static.
      row[2 * (4 * j + i)] = row[2 * (4 * j + i) + 1] = static_cast<uint16_t>(ls);
    }
}

// Coefficients of a block whose scaled values stay small enough for the standard's 16-bit
// intermediates: magnitudes up to `limit`, halved until the scaled values are below 2^11.
void Coefficients4x4(checker::Rng& rng, const Lists& l, int32_t qp, int32_t c[4][4]) {
  // A start at 2047 reaches large levels at low QP, while a start at 64 keeps more nonzero
  // coefficients at middle QPs, where the large start would be halved several times first.
  int32_t limit = rng.Chance(4) ? 2047 : 64;
  for (;;) {
    bool small = true;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // The whole block is drawn again on every pass rather than scaled down. At limit 0 all
        // coefficients are 0, which meets the bound, so the loop ends for any QP and list.
        c[i][j] = limit > 0 && rng.Chance(3) ? rng.Extreme(-limit, limit) : 0;
        // This is the standard's scaled value times 16. Flat list at QP 51: a coefficient of 1 at
        // (0, 0) gives 16 * 14 * 256 = 57344, and 57344 / 16 = 3584 is already above 2047, so that
        // position must end up 0.
        const int64_t d = static_cast<int64_t>(c[i][j]) * l.w4[i][j] * hm::NormAdjust4x4(qp % 6, i, j) * (1 << (qp / 6));
        if (d / 16 > 2047 || d / 16 < -2048) small = false;
      }
    // The bound is tested after the full block is drawn, so one large coefficient rejects the
    // block as a whole.
    if (small) return;
    limit /= 2;
  }
}

// Each CheckSlot call gets two closures: the first draws a case, runs the slot and compares it
// with the model, the second makes one plain call on whatever the buffers hold. The buffers are
// static so that both can use them, and so that the pointer stored in k.dequantRow stays valid
// after a closure returns.
void CheckTransforms(checker::Context& ctx) {
  // Aligned to the 16 bytes of an SSE register. The first 512 entries of area serve the luma DC
  // check and the last 256 the chroma DC check, so neither disturbs the other's entries.
  alignas(16) static int16_t pair[32], area[512 + 256], quadrant[64], dc[16];
  alignas(16) static uint16_t row[64];
  alignas(16) static uint8_t pred[128], dst[16 * 16];
  Lists lists;
  CheckSlot(ctx, "InverseTransform4x4Pair", &DecoderKernelsTable::InverseTransform4x4Pair,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              RandomLists(rng, lists);
              // start 1 means the DC is taken as already scaled and only the AC coefficients go
              // through the row. coded 0 selects the DC-only path, in which no coefficient is
              // scaled.
              const int32_t qp = rng.Range(0, 51), start = rng.Range(0, 1), coded = rng.Chance(6) ? 0 : 1;
              Row4x4(lists, qp, row);
              k.dequantRow = row;
              k.dequantQp = qp;
              int32_t c[2][4][4], r[2][4][4];
              for (int b = 0; b < 2; ++b) {
                Coefficients4x4(rng, lists, qp, c[b]);
                // A DC that arrives already scaled is not bound by the limits of Coefficients4x4,
                // which assume it will be multiplied, so it gets a range of its own.
                if (start) c[b][0][0] = rng.Range(-2048, 2047);
                // Coefficients go in transposed and interleaved: c[i][j] of block b lands at 2 *
                // (4 * j + i) + b. For block 1, c[1][2] is entry 2 * 9 + 1 = 19.
                for (int i = 0; i < 4; ++i)
                  for (int j = 0; j < 4; ++j) pair[2 * (4 * j + i) + b] = static_cast<int16_t>(c[b][i][j]);
                if (coded) {
                  hm::Residual4x4(c[b], lists.w4, qp, start == 1, r[b]);
                } else {
                  // Without coded coefficients all 16 samples equal the rounded DC: 100 gives 132
                  // >> 6 = 2, and -100 gives -68 >> 6 = -2. The AC positions of pair still hold
                  // random values here, so a kernel that reads them fails.
                  for (auto& rr : r[b]) for (int32_t& v : rr) v = (c[b][0][0] + 32) >> 6;
                }
              }
              // The transform works in place: pair holds interleaved coefficients before the call
              // and residual samples after it. The expected values must therefore be computed from
              // c, not from pair.
              t.InverseTransform4x4Pair(&k, pair, start, coded);
              for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x)
                  if (pair[8 * y + x] != r[x / 4][y][x % 4]) {
                    ctx.Fail("QP %d start %d coded %d: sample (%d, %d) %d, expected %d", qp, start, coded, x, y, pair[8 * y + x], r[x / 4][y][x % 4]);
                    return;
                  }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.InverseTransform4x4Pair(&k, pair, 0, 1); });
  CheckSlot(ctx, "InverseTransform8x8", &DecoderKernelsTable::InverseTransform8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              RandomLists(rng, lists);
              const int32_t qp = rng.Range(0, 51);
              for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) {
                  int32_t ls = lists.w8[i][j] * hm::NormAdjust8x8(qp % 6, i, j);
                  // The 8x8 scaling has two more fraction bits than the 4x4 one, so the left shift
                  // starts at QP 36 instead of 24. Flat list, QP 42, position (0, 0): 16 * 20 =
                  // 320, shifted by 42 / 6 - 6 = 1 to 640.
                  if (qp >= 36) ls <<= qp / 6 - 6;
                  // Same transposition as for the coefficients copied into quadrant below. With a
                  // random list a mismatch between the two would scale the wrong positions.
                  row[8 * j + i] = static_cast<uint16_t>(ls);
                }
              k.dequantRow = row;
              k.dequantQp = qp;
              int32_t c[8][8], r[8][8];
              int32_t limit = rng.Chance(4) ? 2047 : 32;
              // Same scheme as Coefficients4x4, redrawing with half the limit until the block
              // fits, and ending at limit 0 at the latest with an all-zero block.
              for (;;) {
                bool small = true;
                for (int i = 0; i < 8; ++i)
                  for (int j = 0; j < 8; ++j) {
                    c[i][j] = limit > 0 && rng.Chance(4) ? rng.Extreme(-limit, limit) : 0;
                    // Here the value is the scaled coefficient times 64. At QP 51 with the flat
                    // list a 1 at (0, 0) gives 16 * 28 * 256 / 64 = 1792, over the bound of 1023,
                    // so it is rejected.
                    const int64_t d = static_cast<int64_t>(c[i][j]) * lists.w8[i][j] * hm::NormAdjust8x8(qp % 6, i, j) * (1 << (qp / 6));
                    if (d / 64 > 1023 || d / 64 < -1024) small = false;
                  }
                if (small) break;
                limit /= 2;
              }
              for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) quadrant[8 * j + i] = static_cast<int16_t>(c[i][j]);
              // The model reads c and the unshifted list with the QP, not the row, so an error in
              // building the row shows up as a mismatch too.
              hm::Residual8x8(c, lists.w8, qp, r);
              t.InverseTransform8x8(&k, quadrant, 0);
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                  if (quadrant[8 * y + x] != r[y][x]) {
                    ctx.Fail("QP %d sample (%d, %d) %d, expected %d", qp, x, y, quadrant[8 * y + x], r[y][x]);
                    return;
                  }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.InverseTransform8x8(&k, quadrant, 0); });
  CheckSlot(ctx, "ChromaDcTransform", &DecoderKernelsTable::ChromaDcTransform,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              RandomLists(rng, lists);
              // Chroma QPs end at 39 for 8-bit video, since the standard's mapping from the luma
              // QP levels off there.
              const int32_t qp = rng.Range(0, 39);
              const int32_t ls = lists.w4[0][0] * hm::NormAdjust4x4(qp % 6, 0, 0);
              // The DC transform takes its scale from the first row entry alone, with the same
              // shift from QP 24 on as in Row4x4. The model gets the unshifted ls and applies the
              // QP itself.
              row[0] = static_cast<uint16_t>(qp >= 24 ? ls << (qp / 6 - 4) : ls);
              k.dequantRow = row;
              k.dequantQp = qp;
              int32_t c[2][2][2], e[2][2][2];
              // Levels whose DC values fit the standard's 16-bit range.
              for (int comp = 0; comp < 2; ++comp) {
                // The loop has no end condition of its own. It stops once all four outputs fit
                // int16_t, at the latest at limit 0, where levels and outputs are all 0.
                for (int32_t limit = 2047;; limit /= 2) {
                  for (int n = 0; n < 4; ++n) c[comp][n / 2][n % 2] = limit ? rng.Extreme(-limit, limit) : 0;
                  hm::ChromaDc(c[comp], ls, qp, e[comp]);
                  bool fits = true;
                  for (auto& r : e[comp]) for (int32_t v : r) fits = fits && v >= -32768 && v <= 32767;
                  if (fits) break;
                }
                // Cb and Cr levels alternate in the input: level n of component comp is entry 2 *
                // n + comp.
                for (int n = 0; n < 4; ++n) dc[2 * n + comp] = static_cast<int16_t>(c[comp][n / 2][n % 2]);
              }
              // A known pattern in the output region lets the scan after the comparison tell
              // written entries from untouched ones; two 0x55 bytes read back as 0x5555.
              std::memset(area + 512, 0x55, 512);
              t.ChromaDcTransform(&k, dc, area + 512);
              for (int comp = 0; comp < 2; ++comp)
                for (int b = 0; b < 4; ++b)
                  if (area[512 + 64 * comp + 32 * (b / 2) + b % 2] != e[comp][b / 2][b % 2]) {
                    ctx.Fail("QP %d component %d block %d: %d, expected %d", qp, comp, b, area[512 + 64 * comp + 32 * (b / 2) + b % 2], e[comp][b / 2][b % 2]);
                    return;
                  }
              // Only the eight DC entries change.
              for (int i = 0; i < 256; ++i)
                if (i % 32 > 1 && area[512 + i] != 0x5555) { ctx.Fail("entry %d written", i); return; }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.ChromaDcTransform(&k, dc, area + 512); });
  CheckSlot(ctx, "LumaDcTransform", &DecoderKernelsTable::LumaDcTransform,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              RandomLists(rng, lists);
              const int32_t qp = rng.Range(0, 51);
              const int32_t ls = lists.w4[0][0] * hm::NormAdjust4x4(qp % 6, 0, 0);
              // This slot reads its scale from k.dcScale instead of a row. The left shift starts
              // at QP 36, since the luma DC path has two more fraction bits than the 4x4 scaling;
              // below 36 the unshifted scale is passed and the QP decides the right shift.
              k.dcScale = qp >= 36 ? ls << (qp / 6 - 6) : ls;
              k.dequantQp = qp;
              int32_t c[4][4], e[4][4];
              // Levels are halved and redrawn until all 16 results fit int16_t, because area
              // cannot hold larger ones and the comparison would fail on truncation alone.
              for (int32_t limit = 2047;; limit /= 2) {
                for (int i = 0; i < 4; ++i)
                  for (int j = 0; j < 4; ++j) c[i][j] = limit ? rng.Extreme(-limit, limit) : 0;
                hm::LumaDc(c, ls, qp, e);
                bool fits = true;
                for (auto& r : e) for (int32_t v : r) fits = fits && v >= -32768 && v <= 32767;
                if (fits) break;
              }
              for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) dc[4 * j + i] = static_cast<int16_t>(c[i][j]);
              // Every entry is set to its own index, so a stray write is noticed, and so is a
              // value moved from one entry to another.
              for (int i = 0; i < 512; ++i) area[i] = static_cast<int16_t>(i);
              t.LumaDcTransform(&k, dc, area);
              for (int by = 0; by < 4; ++by)
                for (int bx = 0; bx < 4; ++bx) {
                  // Blocks are stored by 8x8 quadrant, then by pair of horizontal neighbours, then
                  // by lane. Block (3, 2) is in quadrant 3, upper pair, second lane: 32 * (2 * 3 +
                  // 0) + 1 = 193.
                  const int index = 32 * (2 * (bx / 2 + 2 * (by / 2)) + by % 2) + bx % 2;
                  if (area[index] != e[by][bx]) {
                    ctx.Fail("QP %d block (%d, %d): %d, expected %d", qp, bx, by, area[index], e[by][bx]);
                    return;
                  }
                  // Puts the marker back once the DC is verified, so that the sweep below can hold
                  // all 512 entries to one rule without listing the 16 exceptions.
                  area[index] = static_cast<int16_t>(index);
                }
              for (int i = 0; i < 512; ++i)
                if (area[i] != i) { ctx.Fail("AC entry %d changed", i); return; }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.LumaDcTransform(&k, dc, area); });
  CheckSlot(ctx, "AddLumaResidual8x8", &DecoderKernelsTable::AddLumaResidual8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              RandomLists(rng, lists);
              const int32_t qp = rng.Range(0, 51), start = rng.Range(0, 1);
              Row4x4(lists, qp, row);
              k.dequantRow = row;
              k.dequantQp = qp;
              rng.FillBytes(pred, 64);
              uint8_t expected[8][8];
              // One byte per 8x4 half, low byte for the upper one. A half with byte 0 must take
              // the DC-only path, and the halves are drawn independently so that mixed words
              // occur.
              uint32_t counts = 0;
              for (int half = 0; half < 2; ++half) {
                const bool coded = !rng.Chance(3);
                // The largest draw is 32 because a half holds two blocks of 16 coefficients. The
                // expected samples depend only on the byte being nonzero, not on its value.
                if (coded) counts |= static_cast<uint32_t>(rng.Range(1, 32)) << (8 * half);
                for (int b = 0; b < 2; ++b) {
                  int32_t c[4][4], r[4][4];
                  Coefficients4x4(rng, lists, qp, c);
                  // The DC goes unscaled into the transform both with start 1 and in an uncoded
                  // half, so in either case it can use the wide range.
                  if (start || !coded) c[0][0] = rng.Range(-2048, 2047);
                  // A half takes 32 entries, with its two blocks interleaved and transposed as in
                  // the 4x4 pair slot. The sub-block at half 1, b 1 therefore starts at entry 33.
                  for (int i = 0; i < 4; ++i)
                    for (int j = 0; j < 4; ++j) quadrant[32 * half + 2 * (4 * j + i) + b] = static_cast<int16_t>(c[i][j]);
                  if (coded) hm::Residual4x4(c, lists.w4, qp, start == 1, r);
                  else for (auto& rr : r) for (int32_t& v : rr) v = (c[0][0] + 32) >> 6;
                  for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                      expected[4 * half + y][4 * b + x] = static_cast<uint8_t>(hm::Clip1(pred[32 * half + 8 * y + 4 * b + x] + r[y][x]));
                }
              }
              // quadrant is compared with nothing after the call; the rows of dst, 16 bytes apart,
              // are the result under test.
              t.AddLumaResidual8x8(&k, quadrant, dst, pred, 16, counts, start);
              for (int y = 0; y < 8; ++y)
                if (!SameBytes(ctx, expected[y], dst + 16 * y, 8, "AddLumaResidual8x8")) return;
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AddLumaResidual8x8(&k, quadrant, dst, pred, 16, 0x0101, 0); });
  CheckSlot(ctx, "AddChromaResidual", &DecoderKernelsTable::AddChromaResidual,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(pred, 128);
              // Residuals up to 300 either way exceed the 8-bit range, so sums are clipped at 0
              // and at 255 whatever the prediction is.
              for (int i = 0; i < 128; ++i) area[i] = static_cast<int16_t>(rng.Extreme(-300, 300));
              t.AddChromaResidual(&k, dst, area, pred, 16);
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x) {
                  // Quads: upper left, upper right, lower left, lower right, 4 pairs per row.
                  const int px = x / 2;
                  // The prediction is interleaved CbCr in four quads of 32 bytes. Byte (11, 5) is
                  // the Cr sample of pair 5: quad 3, row 1, pair 1, so 96 + 8 + 2 + 1 = 107.
                  const uint8_t p = pred[32 * (2 * (y / 4) + px / 4) + 8 * (y % 4) + 2 * (px % 4) + x % 2];
                  // The residual is planar, Cb in the first 64 entries and Cr in the next, so the
                  // kernel has to interleave it while adding. For byte (11, 5) the entry is 64 +
                  // 40 + 5 = 109.
                  const int32_t v = hm::Clip1(p + area[64 * (x % 2) + 8 * y + px]);
                  if (dst[16 * y + x] != v) { ctx.Fail("byte (%d, %d): %d, expected %d", x, y, dst[16 * y + x], v); return; }
                }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AddChromaResidual(&k, dst, area, pred, 16); });
}

// Covers fractional interpolation and then weighted prediction. As in CheckTransforms, the second
// closure of each slot reuses the static buffers that the first one fills.
void CheckInter(checker::Context& ctx) {
  alignas(16) static uint8_t ref[64 * 64], out[16 * 16], a[128], b[128], expected[16 * 16];
  const int32_t stride = 64;
  CheckSlot(ctx, "McLumaQpel8x8", &DecoderKernelsTable::McLumaQpel8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(ref, sizeof ref);
              // A plane of only 0 and 255 drives the six-tap sums to their extremes, where a
              // kernel with too narrow intermediates would wrap; uniform random bytes rarely get
              // there.
              if (rng.Chance(3)) for (uint8_t& v : ref) v = rng.Chance(8) ? 255 : 0;  // extreme sums
              // The six-tap filter reaches 2 samples before and 3 after the block. Starting at 2
              // keeps the first read inside ref, and 40 + 7 + 3 = 50 stays below 64 at the far
              // end.
              const int32_t phase = rng.Range(0, 15), x0 = rng.Range(2, 40), y0 = rng.Range(2, 40);
              const uint8_t* s = ref + y0 * stride + x0;  // unaligned sources
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                  expected[8 * y + x] = hm::LumaSample([&](int dx, int dy) { return static_cast<int32_t>(s[(y + dy) * stride + x + dx]); }, phase & 3, phase >> 2);
              t.McLumaQpel8x8(&k, out, s, stride, 8, phase);
              SameBytes(ctx, expected, out, 64, "McLumaQpel8x8");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.McLumaQpel8x8(&k, out, ref + 130, stride, 8, 10); });
  CheckSlot(ctx, "McLumaQpel4x4", &DecoderKernelsTable::McLumaQpel4x4,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(ref, 16 * 64);
              if (rng.Chance(3)) for (int i = 0; i < 16 * 64; ++i) ref[i] = rng.Chance(8) ? 255 : 0;  // extreme sums
              // Rows are fixed here: the block starts at row 2, so the filter reads rows 0 to 8,
              // well within the 16 rows that were filled.
              const int32_t phase = rng.Range(0, 15), x0 = rng.Range(2, 40);
              const uint8_t* s = ref + 2 * stride + x0;
              // The second half of each compact row is not the member's.
              std::memset(out, 0xA5, 32);
              std::memset(expected, 0xA5, 32);
              for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                  expected[8 * y + x] = hm::LumaSample([&](int dx, int dy) { return static_cast<int32_t>(s[(y + dy) * stride + x + dx]); }, phase & 3, phase >> 2);
              t.McLumaQpel4x4(&k, out, s, stride, phase);
              SameBytes(ctx, expected, out, 32, "McLumaQpel4x4");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.McLumaQpel4x4(&k, out, ref + 130, stride, 10); });
  // 8.4.2.2.2 on interleaved chroma: block sizes 8x8 (as quads or a 16x8 area), 4x4, 2x2.
  struct ChromaCase { const char* name; int32_t bytes, rows; };
  for (const ChromaCase& cc : {ChromaCase{"McChroma8x8", 16, 8}, ChromaCase{"McChroma4x4", 8, 4}, ChromaCase{"McChroma2x2", 4, 2}}) {
    // Hides the differing signatures from the shared check. The 2x2 slot takes no destination
    // stride and writes rows of 8 bytes, which is why the index computations below replace the
    // stride with 8 for it.
    auto run = [&](const DecoderKernelsTable& t, DecoderKernels& k, const uint8_t* s, int32_t dstStride, uint32_t fraction) {
      if (cc.bytes == 16) t.McChroma8x8(&k, out, s, stride, dstStride, fraction);
      else if (cc.bytes == 8) t.McChroma4x4(&k, out, s, stride, dstStride, fraction);
      else t.McChroma2x2(&k, out, s, stride, fraction);
    };
    auto check = [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
      checker::Rng& rng = ctx.rng();
      rng.FillBytes(ref, 16 * 64);
      const int32_t dx = rng.Range(0, 7), dy = rng.Range(0, 7);
      // An even offset keeps Cb in the first byte of each pair. The farthest read is column 40 +
      // 15 + 2 = 57, still inside the 64-byte row.
      const uint8_t* s = ref + 2 * rng.Range(0, 20);
      // For the 8x8 size the stride also selects the layout: 8 asks for four consecutive quads, 16
      // for a 16x8 area. The smaller sizes have one layout each.
      const int32_t dstStride = cc.bytes == 16 && rng.Chance(2) ? 8 : 16;
      for (int y = 0; y < cc.rows; ++y)
        for (int x = 0; x < cc.bytes; ++x) {
          const uint8_t* p = s + y * stride + x;
          // Bilinear weights in eighths that sum to 64. The horizontal neighbour is p[2] because
          // p[1] is the other component. For fraction (5, 3) the weights are 15, 25, 9 and 15.
          const int32_t v = ((8 - dx) * (8 - dy) * p[0] + dx * (8 - dy) * p[2] + (8 - dx) * dy * p[stride] + dx * dy * p[stride + 2] + 32) >> 6;
          // In the quad layout byte (9, 5) is in quad 3, row 1, column 1: 96 + 8 + 1 = 105. In the
          // 16-byte layout it would be 5 * 16 + 9 = 89.
          const int32_t at = cc.bytes == 16 && dstStride == 8 ? 32 * (2 * (y / 4) + x / 8) + 8 * (y % 4) + x % 8
                                                              : y * (cc.bytes == 4 ? 8 : dstStride) + x;
          expected[at] = static_cast<uint8_t>(v);
        }
      std::memcpy(out, expected, sizeof out);
      for (int y = 0; y < cc.rows; ++y) for (int x = 0; x < cc.bytes; ++x) out[y * 8 + x] ^= 1;  // stale
      std::memset(out, 0, sizeof out);
      std::memcpy(out, expected, 0);
      // The horizontal fraction goes in the low half of the word and the vertical one in the high
      // half, so 0x30005 means dx 5, dy 3.
      run(t, k, s, dstStride, static_cast<uint32_t>(dx | (dy << 16)));
      for (int y = 0; y < cc.rows; ++y)
        for (int x = 0; x < cc.bytes; ++x) {
          const int32_t at = cc.bytes == 16 && dstStride == 8 ? 32 * (2 * (y / 4) + x / 8) + 8 * (y % 4) + x % 8
                                                              : y * (cc.bytes == 4 ? 8 : dstStride) + x;
          if (out[at] != expected[at]) { ctx.Fail("%s fraction (%d, %d) byte (%d, %d)", cc.name, dx, dy, x, y); return; }
          // Verified bytes are cleared so that the scan below can treat any nonzero byte left in
          // the buffer as a write outside the block.
          out[at] = 0;
        }
      // Nothing beyond the block's bytes is written.
      for (size_t i = 0; i < sizeof out; ++i)
        if (out[i] != 0) { ctx.Fail("%s writes byte %zu outside the block", cc.name, i); return; }
    };
    // The slots have different member types, so each size needs its own CheckSlot call even though
    // check is shared. run chooses the member from cc.bytes, which must agree with the member
    // pointer passed here.
    if (cc.bytes == 16) CheckSlot(ctx, cc.name, &DecoderKernelsTable::McChroma8x8, check, [&](const DecoderKernelsTable& t, DecoderKernels& k) { run(t, k, ref, 16, 0x30005); });
    else if (cc.bytes == 8) CheckSlot(ctx, cc.name, &DecoderKernelsTable::McChroma4x4, check, [&](const DecoderKernelsTable& t, DecoderKernels& k) { run(t, k, ref, 16, 0x30005); });
    else CheckSlot(ctx, cc.name, &DecoderKernelsTable::McChroma2x2, check, [&](const DecoderKernelsTable& t, DecoderKernels& k) { run(t, k, ref, 8, 0x30005); });
  }
  // 8.4.2.3: explicit one-list, two-list and implicit weighting.
  CheckSlot(ctx, "WeightPredLuma8x8", &DecoderKernelsTable::WeightPredLuma8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(a, 64);
              const int32_t logWD = rng.Range(0, 7);
              // The last two fields carry the rounding term and the shift. With logWD 0 there is
              // no rounding, and the term is set to 0 because 1 << (logWD - 1) would shift by a
              // negative amount.
              const LumaWeight w{static_cast<int8_t>(rng.Extreme(-128, 127)), static_cast<int8_t>(rng.Extreme(-128, 127)),
                                 static_cast<uint8_t>(logWD ? 1 << (logWD - 1) : 0), static_cast<uint8_t>(logWD)};
              t.WeightPredLuma8x8(&k, a, out, 16, &w);
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                  const int32_t p = a[8 * y + x];
                  // Rounding and shift come before the offset, and the clip comes last. Weight 40,
                  // offset 3, logWD 5 and sample 100 give (4000 + 16) >> 5 = 125, then 128.
                  const int32_t v = logWD >= 1 ? hm::Clip1(((p * w.weight + (1 << (logWD - 1))) >> logWD) + w.offset) : hm::Clip1(p * w.weight + w.offset);
                  if (out[16 * y + x] != v) { ctx.Fail("weight %d offset %d logWD %d: %d, expected %d", w.weight, w.offset, logWD, out[16 * y + x], v); return; }
                }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { const LumaWeight w{40, 3, 16, 5}; t.WeightPredLuma8x8(&k, a, out, 16, &w); });
  CheckSlot(ctx, "WeightBiPredLuma8x8", &DecoderKernelsTable::WeightBiPredLuma8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(a, 64);
              rng.FillBytes(b, 64);
              const bool implicitMode = rng.Chance(2);
              // Implicit mode fixes logWD at 5, so the total shift is 6 and matches weights that
              // sum to 64.
              const int32_t logWD = implicitMode ? 5 : rng.Range(0, 7);
              // The rounding field stays 0 for two lists, although the rule rounds by 1 << logWD.
              // The kernel has to derive that term from the shift field.
              LumaWeight w0{static_cast<int8_t>(rng.Extreme(-128, 127)), static_cast<int8_t>(rng.Extreme(-128, 127)), 0, static_cast<uint8_t>(logWD)};
              LumaWeight w1{static_cast<int8_t>(rng.Extreme(-128, 127)), static_cast<int8_t>(rng.Extreme(-128, 127)), 0, static_cast<uint8_t>(logWD)};
              ImplicitWeights iw{};
              int32_t e0 = w0.weight, e1 = w1.weight;
              if (implicitMode) {
                // Implicit weighting has no offsets. The int8_t weights keep their random values,
                // so a kernel that uses them instead of iw gives the wrong result.
                w0.offset = w1.offset = 0;
                // The second weight spans -64 to 128 and the first is its complement to 64, which
                // gives it the same span. 128 does not fit int8_t, hence the separate int16_t
                // pair.
                e1 = rng.Extreme(-64, 128);
                e0 = 64 - e1;
                iw = ImplicitWeights{static_cast<int16_t>(e0), static_cast<int16_t>(e1)};
              }
              // A non-null last argument selects implicit mode; with nullptr the weights come from
              // w0 and w1.
              t.WeightBiPredLuma8x8(&k, a, b, out, 16, &w0, &w1, implicitMode ? &iw : nullptr);
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                  // Weights -10 and 74 with samples 200 and 100 give (-2000 + 7400 + 32) >> 6 =
                  // 84. The two offsets are averaged with upward rounding and added after the
                  // shift.
                  const int32_t v = hm::Clip1(((a[8 * y + x] * e0 + b[8 * y + x] * e1 + (1 << logWD)) >> (logWD + 1)) + ((w0.offset + w1.offset + 1) >> 1));
                  if (out[16 * y + x] != v) { ctx.Fail("weights %d %d: %d, expected %d", e0, e1, out[16 * y + x], v); return; }
                }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { const LumaWeight w{32, 0, 0, 5}; const ImplicitWeights iw{-10, 74}; t.WeightBiPredLuma8x8(&k, a, b, out, 16, &w, &w, &iw); });
  CheckSlot(ctx, "WeightPredChroma8x8", &DecoderKernelsTable::WeightPredChroma8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(a, 128);
              const int32_t logWD = rng.Range(0, 7);
              // The two components have separate weights and offsets but share one rounding term
              // and one shift.
              const ChromaWeight w{static_cast<int8_t>(rng.Extreme(-128, 127)), static_cast<int8_t>(rng.Extreme(-128, 127)),
                                   static_cast<int8_t>(rng.Extreme(-128, 127)), static_cast<int8_t>(rng.Extreme(-128, 127)),
                                   static_cast<uint8_t>(logWD ? 1 << (logWD - 1) : 0), static_cast<uint8_t>(logWD)};
              // Selects the output layout as in the 8x8 interpolation: consecutive quads for 8, a
              // 16x8 area for 16. The input is in quads in both cases.
              const int32_t dstStride = rng.Chance(2) ? 8 : 16;
              t.WeightPredChroma8x8(&k, a, out, dstStride, &w);
              for (int q = 0; q < 4; ++q)
                for (int y = 0; y < 4; ++y)
                  for (int x = 0; x < 8; ++x) {
                    const int32_t p = a[32 * q + 8 * y + x];
                    // Even bytes are Cb and odd bytes Cr, so weight and offset alternate along the
                    // row.
                    const int32_t wt = x % 2 ? w.weightCr : w.weightCb, o = x % 2 ? w.offsetCr : w.offsetCb;
                    const int32_t v = logWD >= 1 ? hm::Clip1(((p * wt + (1 << (logWD - 1))) >> logWD) + o) : hm::Clip1(p * wt + o);
                    // Quad 3, row 1, byte 2 is at 96 + 8 + 2 = 106 in the quad layout and at (4 +
                    // 1) * 16 + 8 + 2 = 90 in the 16-byte one.
                    const int32_t at = dstStride == 8 ? 32 * q + 8 * y + x : ((q / 2) * 4 + y) * 16 + 8 * (q % 2) + x;
                    if (out[at] != v) { ctx.Fail("quad %d byte (%d, %d)", q, x, y); return; }
                  }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { const ChromaWeight w{40, 30, 3, -3, 16, 5}; t.WeightPredChroma8x8(&k, a, out, 16, &w); });
  CheckSlot(ctx, "WeightBiPredChroma4x4", &DecoderKernelsTable::WeightBiPredChroma4x4,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(a, 32);
              rng.FillBytes(b, 32);
              const bool implicitMode = rng.Chance(2);
              const int32_t logWD = implicitMode ? 5 : rng.Range(0, 7);
              // The calls sit in braced initializers, which evaluate left to right, so the draws
              // reach the fields in a fixed order. As function arguments their order would be
              // unspecified.
              auto s8 = [&] { return static_cast<int8_t>(rng.Extreme(-128, 127)); };
              ChromaWeight w0{s8(), s8(), s8(), s8(), 0, static_cast<uint8_t>(logWD)};
              ChromaWeight w1{s8(), s8(), s8(), s8(), 0, static_cast<uint8_t>(logWD)};
              ImplicitWeights iw{};
              if (implicitMode) {
                w0.offsetCb = w0.offsetCr = w1.offsetCb = w1.offsetCr = 0;
                const int32_t e1 = rng.Extreme(-64, 128);
                iw = ImplicitWeights{static_cast<int16_t>(64 - e1), static_cast<int16_t>(e1)};
              }
              t.WeightBiPredChroma4x4(&k, a, b, out, 16, &w0, &w1, implicitMode ? &iw : nullptr);
              for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                  const bool cr = x % 2;
                  // Implicit mode uses one weight pair for Cb and Cr alike, while explicit mode
                  // picks the weights by component.
                  const int32_t e0 = implicitMode ? iw.w0 : (cr ? w0.weightCr : w0.weightCb);
                  const int32_t e1 = implicitMode ? iw.w1 : (cr ? w1.weightCr : w1.weightCb);
                  // With implicit weights all four offsets were zeroed above, so this is (0 + 1)
                  // >> 1 = 0 and the same formula serves both modes.
                  const int32_t o = ((cr ? w0.offsetCr : w0.offsetCb) + (cr ? w1.offsetCr : w1.offsetCb) + 1) >> 1;
                  const int32_t v = hm::Clip1(((a[8 * y + x] * e0 + b[8 * y + x] * e1 + (1 << logWD)) >> (logWD + 1)) + o);
                  if (out[16 * y + x] != v) { ctx.Fail("byte (%d, %d): %d, expected %d", x, y, out[16 * y + x], v); return; }
                }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { const ChromaWeight w{32, 32, 0, 0, 0, 5}; t.WeightBiPredChroma4x4(&k, a, b, out, 16, &w, &w, nullptr); });
}

// Puts, averages, the 8x8 residual add and the widenings: the layouts of their rules.
void CheckMoves(checker::Context& ctx) {
  alignas(16) static uint8_t a[128], b[128], out[16 * 16];
  alignas(16) static int16_t residual[256], wide[16 * 32];
  CheckSlot(ctx, "AddResidual8x8", &DecoderKernelsTable::AddResidual8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              ctx.rng().FillBytes(a, 64);
              // The range goes past 255 in both directions so that both ends of the clip are
              // exercised.
              for (int i = 0; i < 64; ++i) residual[i] = static_cast<int16_t>(ctx.rng().Extreme(-300, 300));
              t.AddResidual8x8(&k, out, residual, a, 16);
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                  if (out[16 * y + x] != hm::Clip1(a[8 * y + x] + residual[8 * y + x])) { ctx.Fail("byte (%d, %d)", x, y); return; }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AddResidual8x8(&k, out, residual, a, 16); });
  CheckSlot(ctx, "PutBlock8x8", &DecoderKernelsTable::PutBlock8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              ctx.rng().FillBytes(a, 64);
              t.PutBlock8x8(&k, out, a, 16);
              for (int y = 0; y < 8; ++y) if (!SameBytes(ctx, a + 8 * y, out + 16 * y, 8, "PutBlock8x8")) return;
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PutBlock8x8(&k, out, a, 16); });
  CheckSlot(ctx, "PutQuads16x8", &DecoderKernelsTable::PutQuads16x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              ctx.rng().FillBytes(a, 128);
              t.PutQuads16x8(&k, out, a, 16);
              // Turns four consecutive 8x4 quads into a 16x8 area: quad 3 starts at 16 * 4 + 8 =
              // byte 72 of out.
              for (int q = 0; q < 4; ++q)
                for (int y = 0; y < 4; ++y)
                  if (!SameBytes(ctx, a + 32 * q + 8 * y, out + 16 * (4 * (q / 2) + y) + 8 * (q % 2), 8, "PutQuads16x8")) return;
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PutQuads16x8(&k, out, a, 16); });
  struct Average { const char* name; int rows; };
  CheckSlot(ctx, "AverageToPicture8x8", &DecoderKernelsTable::AverageToPicture8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              ctx.rng().FillBytes(a, 64); ctx.rng().FillBytes(b, 64);
              t.AverageToPicture8x8(&k, out, a, b, 16);
              // Averages round half up: 10 and 11 give 22 >> 1 = 11.
              for (int y = 0; y < 8; ++y) for (int x = 0; x < 8; ++x)
                if (out[16 * y + x] != ((a[8 * y + x] + b[8 * y + x] + 1) >> 1)) { ctx.Fail("byte (%d, %d)", x, y); return; }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AverageToPicture8x8(&k, out, a, b, 16); });
  CheckSlot(ctx, "AverageToPicture8x4", &DecoderKernelsTable::AverageToPicture8x4,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              ctx.rng().FillBytes(a, 32); ctx.rng().FillBytes(b, 32);
              // The fill value marks rows 4 to 7, which an 8x4 block must leave alone; the loop
              // below expects 7 there.
              std::memset(out, 7, sizeof out);
              t.AverageToPicture8x4(&k, out, a, b, 16);
              for (int y = 0; y < 8; ++y) for (int x = 0; x < 8; ++x) {
                const int32_t v = y < 4 ? (a[8 * y + x] + b[8 * y + x] + 1) >> 1 : 7;
                if (out[16 * y + x] != v) { ctx.Fail("byte (%d, %d)", x, y); return; }
              }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AverageToPicture8x4(&k, out, a, b, 16); });
  CheckSlot(ctx, "AverageInPlace128", &DecoderKernelsTable::AverageInPlace128,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              ctx.rng().FillBytes(a, 128); ctx.rng().FillBytes(b, 128);
              uint8_t e[128];
              // The result overwrites a, so the expected values must be computed before the call.
              for (int i = 0; i < 128; ++i) e[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
              t.AverageInPlace128(&k, a, b);
              SameBytes(ctx, e, a, 128, "AverageInPlace128");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AverageInPlace128(&k, a, b); });
  // Slots 49 and 52 take the encoder's signature; 14496-10 8.4.2.3.1 with both weights 1.
  CheckSlot(ctx, "AverageInPlace32", &DecoderKernelsTable::AverageInPlace32,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels&) {
              // The same offset is applied to both pointers, so 15 of the 16 alignments are
              // unaligned. At most 15 + 32 = 47 of the 64 bytes are reached.
              const int32_t offset = ctx.rng().Range(0, 15);
              ctx.rng().FillBytes(a, 64); ctx.rng().FillBytes(b, 64);
              uint8_t e[64];
              // Bytes outside the 32 averaged ones are expected to keep their old values, so the
              // comparison over all 64 also finds writes before or after the range.
              std::memcpy(e, a, 64);
              for (int i = 0; i < 32; ++i) e[offset + i] = static_cast<uint8_t>((a[offset + i] + b[offset + i] + 1) >> 1);
              // The first argument is null here, unlike in the other slots, so an implementation
              // must not read state through it.
              t.AverageInPlace32(nullptr, a + offset, b + offset);
              SameBytes(ctx, e, a, 64, "AverageInPlace32");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels&) { t.AverageInPlace32(nullptr, a, b); });
  CheckSlot(ctx, "WidenLuma16x16", &DecoderKernelsTable::WidenLuma16x16,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              // This range fills int16_t after the multiplication by 64: -512 becomes -32768 and
              // 511 becomes 32704.
              for (int i = 0; i < 256; ++i) residual[i] = static_cast<int16_t>(ctx.rng().Extreme(-512, 511));
              t.WidenLuma16x16(&k, wide, residual, 32);
              for (int y = 0; y < 16; ++y) for (int x = 0; x < 16; ++x)
                if (wide[32 * y + x] != residual[64 * (2 * (y / 8) + x / 8) + 8 * (y % 8) + x % 8] * 64) { ctx.Fail("(%d, %d)", x, y); return; }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.WidenLuma16x16(&k, wide, residual, 32); });
  CheckSlot(ctx, "WidenChroma8x8", &DecoderKernelsTable::WidenChroma8x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              for (int i = 0; i < 128; ++i) residual[i] = static_cast<int16_t>(ctx.rng().Extreme(-512, 511));
              t.WidenChroma8x8(&k, wide, residual, 32);
              for (int y = 0; y < 8; ++y) for (int x = 0; x < 16; ++x)
                if (wide[32 * y + x] != residual[64 * (x % 2) + 8 * y + x / 2] * 64) { ctx.Fail("(%d, %d)", x, y); return; }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.WidenChroma8x8(&k, wide, residual, 32); });
}

// Intra prediction against the rules that fix its samples from the neighbours alone (8.3.1.2,
// 8.3.2.2, 8.3.3, 8.3.4): a flat neighbourhood of value v predicts v in every mode and with every
// availability word that lets the mode run (the reference filter keeps a flat line flat); without
// neighbours DC is 128; vertical and horizontal copy the (unfiltered) neighbours of 4x4 and
// 16x16 blocks; DC is the rounded mean of the available sides. The residual is added and clipped.
void CheckIntra(checker::Context& ctx) {
  alignas(16) static uint8_t picture[48 * 48], pred[256];
  alignas(16) static int16_t residual[64];
  const int32_t stride = 48;
  // The block under test starts at (16, 16), so there is room on all sides for the left, upper and
  // upper-right neighbours that the modes read.
  uint8_t* origin = picture + 16 * stride + 16;
  CheckAtLevels(ctx, "intra sub-tables and slots 36, 38", [&](KernelLevel, DecoderKernels& k) {
    checker::Rng& rng = ctx.rng();
    // Fills in the table pointers k.intra4x4 and k.intra8x8 for the current level, so it has to
    // come before the entries are called below.
    k.table->InstallIntraPredTables(&k);
    const bool flat = rng.Chance(2);
    const uint8_t v = static_cast<uint8_t>(rng.Range(0, 255));
    if (flat) std::memset(picture, v, sizeof picture); else rng.FillBytes(picture, sizeof picture);
    for (int i = 0; i < 64; ++i) residual[i] = static_cast<int16_t>(rng.Extreme(-300, 300));
    const int mode = rng.Range(0, 8);
    // Availability sits above the mode number: 0x10 left, 0x20 upper, 0x40 corner, 0x80 upper
    // right. All 16 combinations can be drawn.
    const uint32_t flags = static_cast<uint32_t>(rng.Range(0, 15)) << 4;
    const bool left = flags & 0x10, top = flags & 0x20;
    // Modes 0, 3 and 7 need the upper samples, 1 and 8 the left ones, 4 to 6 left, upper and the
    // corner; the standard does not use a mode without them.
    const bool runs = mode == 2 || ((mode == 0 || mode == 3 || mode == 7) && top) ||
                      ((mode == 1 || mode == 8) && left) ||
                      (mode >= 4 && mode <= 6 && left && top && (flags & 0x40));
    for (int size : {4, 8}) {
      if (!runs) continue;
      // The entries write the prediction plus residual over the block itself, so its samples are
      // kept here and restored after the comparison.
      uint8_t saved[8 * 48];
      for (int y = 0; y < size; ++y) std::memcpy(saved + 48 * y, origin + y * stride, size);
      auto entry = size == 4 ? k.intra4x4->entry[mode] : k.intra8x8->entry[mode];
      // The entry gets mode and availability in one word, in addition to being chosen by mode from
      // the table.
      entry(origin, residual, stride, static_cast<uint32_t>(mode) | flags);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          // -1 stands for a sample that none of the simple rules fixes; such samples are skipped.
          // CheckIntraModels compares them with the full model.
          int32_t p = -1;
          // Needs at least one available side: with neither, DC gives 128 whatever value the
          // picture holds, and the next line covers that.
          if (flat && (left || top)) p = v;
          if (mode == 2 && !left && !top) p = 128;
          // Plain copies are expected for 4x4 only, because 8x8 blocks filter their neighbours
          // first. On a random picture the 8x8 size is checked here only for DC without
          // neighbours.
          if (size == 4 && mode == 0 && top) p = origin[-stride + x];
          if (size == 4 && mode == 1 && left) p = origin[y * stride - 1];
          if (size == 4 && mode == 2 && left && top) {
            // Eight neighbours are averaged, so 4 is added as rounding before the shift by 3.
            // Uppers of 10 and lefts of 13 give (4 + 40 + 52) >> 3 = 12.
            int32_t sum = 4;
            for (int i = 0; i < 4; ++i) sum += origin[-stride + i] + origin[i * stride - 1];
            p = sum >> 3;
          }
          if (p < 0) continue;
          // The residual has 8 entries per row for both sizes, so a 4x4 block uses the left half
          // of its first four rows.
          const int32_t want = hm::Clip1(p + residual[8 * y + x]);
          if (origin[y * stride + x] != want) {
            ctx.Fail("%dx%d mode %d flags 0x%02X (%d, %d): %d, expected %d", size, size, mode, flags, x, y, origin[y * stride + x], want);
            return;
          }
        }
      // Restores the drawn picture, so that the 8x8 pass and the larger predictions start from the
      // same samples as the 4x4 pass.
      for (int y = 0; y < size; ++y) std::memcpy(origin + y * stride, saved + 48 * y, size);
    }
    const int m16 = rng.Range(0, 3);
    // Mode 2 is DC and runs with any word; mode 3, the plane, needs both sides.
    const bool runs16 = m16 == 2 || (m16 == 0 && top) || (m16 == 1 && left) || (m16 == 3 && left && top);
    if (runs16) {
      // The prediction goes to pred and no residual is added, so the picture needs no restoring
      // here. Only the left and upper bits are passed on.
      k.table->PredictIntra16x16(&k, origin, pred, stride, static_cast<uint32_t>(m16) | (flags & 0x30));
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          int32_t p = -1;
          // The plane mode keeps a flat neighbourhood flat as well: for 200 it computes (16 * 400
          // + 16) >> 5 = 200 with zero slopes.
          if (flat && (left || top)) p = v;
          if (m16 == 2 && !left && !top) p = 128;
          if (m16 == 0) p = origin[-stride + x];
          if (m16 == 1) p = origin[y * stride - 1];
          // pred is stored as four 8x8 blocks of 64 bytes, so sample (9, 10) is at 64 * 3 + 8 * 2
          // + 1 = 209.
          if (p >= 0 && pred[64 * (2 * (y / 8) + x / 8) + 8 * (y % 8) + x % 8] != p) {
            ctx.Fail("16x16 mode %d (%d, %d)", m16, x, y);
            return;
          }
        }
    }
    const int mc = rng.Range(0, 3);
    // Chroma numbers its modes differently from 16x16: 0 is DC and 2 vertical, so the two
    // conditions are not interchangeable.
    const bool runsC = mc == 0 || (mc == 2 && top) || (mc == 1 && left) || (mc == 3 && left && top);
    if (runsC) {
      k.table->PredictIntraChroma(&k, origin, pred, stride, static_cast<uint32_t>(mc) | (flags & 0x30));
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
          int32_t p = -1;
          if (flat && (left || top)) p = v;
          if (mc == 0 && !left && !top) p = 128;
          if (mc == 2) p = origin[-stride + x];
          // The left neighbour is the CbCr pair two bytes back, and x % 2 picks the matching
          // component from it.
          if (mc == 1) p = origin[y * stride - 2 + x % 2];
          const int px = x / 2;
          if (p >= 0 && pred[32 * (2 * (y / 4) + px / 4) + 8 * (y % 4) + 2 * (px % 4) + x % 2] != p) {
            ctx.Fail("chroma mode %d (%d, %d)", mc, x, y);
            return;
          }
        }
    }
  });
}

// Slots 38 and 36 in every mode on random neighbourhoods against 8.3.3 and 8.3.4; the modes
// run with the availability words that allow them (DC with every word).
void CheckIntraModels(checker::Context& ctx) {
  alignas(16) static uint8_t picture[48 * 48], pred[256];
  const int32_t stride = 48;
  uint8_t* origin = picture + 16 * stride + 16;
  // Tells whether a 16x16 or chroma mode may run with the given sides. The DC number is passed in
  // and the vertical one follows from chroma; mode 1 is horizontal in both numberings, and what
  // remains is the plane mode, which needs both sides.
  auto allowed = [](int32_t dcMode, int32_t mode, bool left, bool top, bool chroma) {
    if (mode == dcMode) return true;
    const int32_t vertical = chroma ? 2 : 0;
    if (mode == vertical) return top;
    if (mode == 1) return left;
    return left && top;
  };
  // Slot 31 by what it installs: every 4x4 and 8x8 entry in the modes its flags allow (0, 3 and
  // 7 with the upper samples, 1 and 8 with the left ones, 4 to 6 with left, upper and corner; DC
  // with any word, upper-right free) against 8.3.1.2 and 8.3.2.2, residual added and clipped.
  alignas(16) static int16_t residual[64];
  CheckSlot(ctx, "InstallIntraPredTables", &DecoderKernelsTable::InstallIntraPredTables,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              t.InstallIntraPredTables(&k);
              rng.FillBytes(picture, sizeof picture);
              // A picture of only 0 and 255 takes the filters and the plane gradients to their
              // extremes.
              if (rng.Chance(4)) for (uint8_t& b : picture) b = rng.Chance(2) ? 255 : 0;
              for (int16_t& r : residual) r = static_cast<int16_t>(rng.Extreme(-300, 300));
              // The tables have 16 entries but only nine modes. Entries 9 to 15 are expected to
              // behave as DC, so the model gets mode 2 for them while the kernel still gets the
              // entry number.
              const int32_t entry = rng.Range(0, 15), mode = entry > 8 ? 2 : entry;
              const uint32_t flags = static_cast<uint32_t>(rng.Range(0, 15)) << 4;
              const bool left = flags & 0x10, top = flags & 0x20, corner = flags & 0x40;
              const bool runs = mode == 2 || ((mode == 0 || mode == 3 || mode == 7) && top) ||
                                ((mode == 1 || mode == 8) && left) ||
                                (mode >= 4 && mode <= 6 && left && top && corner);
              // A draw with missing neighbours ends without a comparison; the mode is not defined
              // for it.
              if (!runs) return;
              // Coordinates are relative to the block, so x or y of -1 reaches the left column,
              // the upper row or the corner.
              auto p = [&](int32_t x, int32_t y) -> int32_t { return origin[y * stride + x]; };
              const int32_t size = rng.Chance(2) ? 4 : 8;
              uint8_t before[8][8];
              // All 8x8 samples are kept, even for a 4x4 block, so that the part outside the block
              // can be checked as well.
              for (int32_t y = 0; y < 8; ++y) std::memcpy(before[y], origin + y * stride, 8);
              int32_t want[8][8];
              if (size == 4) {
                int32_t want4[4][4];
                // The model runs before the entry because the entry writes its result into the
                // same picture.
                hm::Intra4x4Block(p, mode, left, top, flags & 0x80, want4);
                for (int32_t y = 0; y < 4; ++y) for (int32_t x = 0; x < 4; ++x) want[y][x] = want4[y][x];
                k.intra4x4->entry[entry](origin, residual, stride, static_cast<uint32_t>(entry) | flags);
              } else {
                hm::Intra8x8Block(p, mode, left, top, corner, flags & 0x80, want);
                k.intra8x8->entry[entry](origin, residual, stride, static_cast<uint32_t>(entry) | flags);
              }
              for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x) {
                  // Samples outside a 4x4 block keep their values.
                  const int32_t w = x < size && y < size ? hm::Clip1(want[y][x] + residual[8 * y + x]) : before[y][x];
                  if (origin[y * stride + x] != w) {
                    ctx.Fail("%dx%d entry %d flags 0x%02X (%d, %d): %d, expected %d", size, size, entry, flags, x, y, origin[y * stride + x], w);
                    return;
                  }
                }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) {
              // The entries are reached through k, so the tables must be installed before entry 4
              // is called. 0xF4 is mode 4 with all four availability bits set.
              t.InstallIntraPredTables(&k);
              k.intra8x8->entry[4](origin, residual, stride, 0xF4);
            });
  CheckSlot(ctx, "PredictIntra16x16", &DecoderKernelsTable::PredictIntra16x16,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(picture, sizeof picture);
              if (rng.Chance(4)) for (uint8_t& b : picture) b = rng.Chance(2) ? 255 : 0;
              const int32_t mode = rng.Range(0, 3);
              // The sides are drawn separately from the mode, so DC is tested with both, one or
              // neither of them.
              const bool left = rng.Chance(2), top = rng.Chance(2);
              if (!allowed(2, mode, left, top, false)) return;
              t.PredictIntra16x16(&k, origin, pred, stride, static_cast<uint32_t>(mode) | (left ? 0x10 : 0) | (top ? 0x20 : 0));
              auto p = [&](int32_t x, int32_t y) -> int32_t { return origin[y * stride + x]; };
              for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                  const int32_t want = hm::Intra16x16Sample(p, mode, left, top, x, y);
                  // The model works in raster coordinates and the kernel stores four 8x8 blocks,
                  // so the coordinates are converted before comparing.
                  const int32_t got = pred[64 * (2 * (y / 8) + x / 8) + 8 * (y % 8) + x % 8];
                  if (got != want) {
                    ctx.Fail("mode %d left %d top %d (%d, %d): %d, expected %d", mode, left, top, x, y, got, want);
                    return;
                  }
                }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PredictIntra16x16(&k, origin, pred, stride, 3 | 0x30); });
  CheckSlot(ctx, "PredictIntraChroma", &DecoderKernelsTable::PredictIntraChroma,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              rng.FillBytes(picture, sizeof picture);
              if (rng.Chance(4)) for (uint8_t& b : picture) b = rng.Chance(2) ? 255 : 0;
              const int32_t mode = rng.Range(0, 3);
              const bool left = rng.Chance(2), top = rng.Chance(2);
              if (!allowed(0, mode, left, top, true)) return;
              t.PredictIntraChroma(&k, origin, pred, stride, static_cast<uint32_t>(mode) | (left ? 0x10 : 0) | (top ? 0x20 : 0));
              // The kernel predicts both components in one call, while the model handles one at a
              // time, so the same pred is read twice with different lanes.
              for (int32_t comp = 0; comp < 2; ++comp) {
                // Steps of two bytes stay within one component, so x = -1 is the left neighbour of
                // that component and not the other half of the pair.
                auto p = [&](int32_t x, int32_t y) -> int32_t { return origin[y * stride + 2 * x + comp]; };
                for (int32_t y = 0; y < 8; ++y)
                  for (int32_t x = 0; x < 8; ++x) {
                    const int32_t want = hm::IntraChromaSample(p, mode, left, top, x, y);
                    // Component 1, sample (5, 6) is in quad 3, row 2, pair 1: 96 + 16 + 2 + 1 =
                    // byte 115.
                    const int32_t got = pred[32 * (2 * (y / 4) + x / 4) + 8 * (y % 4) + 2 * (x % 4) + comp];
                    if (got != want) {
                      ctx.Fail("mode %d left %d top %d component %d (%d, %d): %d, expected %d", mode, left, top, comp, x, y, got, want);
                      return;
                    }
                  }
              }
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PredictIntraChroma(&k, origin, pred, stride, 3 | 0x30); });
}

// Slots 61-64 against 8.7.2.3-8.7.2.4 on drawn planes, strengths and thresholds; slot 61 returns
// 65535 below SSE2 and from SSE2 up 0 exactly when no line passed the tests.
void CheckEdges(checker::Context& ctx) {
  namespace ec = h264_edge_check;
  // The plane has guards around it, since a filter that runs past the rows or columns would
  // otherwise go unnoticed by the comparison with expected.
  checker::GuardedBuffer plane(ec::kStride * ec::kRows);
  static uint8_t expected[ec::kStride * ec::kRows];
  auto check = [&](const char* slot, ec::Edge edge, auto field, auto call) {
    CheckSlot(ctx, slot, field,
              [&](const DecoderKernelsTable& t, KernelLevel level, DecoderKernels&) {
                ec::EdgeCase c;
                // Supplies the input plane, the model's result in expected, and the positions,
                // strengths and thresholds in c for one case.
                ec::DrawEdgeCase(ctx.rng(), edge, plane, expected, c);
                const int32_t result = call(t, plane.data() + c.p0Start, plane.data() + c.q0Start, c.bS, c.record, c.rows);
                if (edge == ec::Edge::LumaHorizontal) {
                  const bool skips = level >= KernelLevel::Sse2;
                  // From SSE2 up only whether the result is zero is compared, not which bits are
                  // set: with c.passed 0x10 any nonzero result is accepted.
                  if (skips ? (result == 0) != (c.passed == 0) : result != 65535)
                    ctx.Fail("result 0x%X with lines 0x%X passing", result, c.passed);
                }
                // The whole plane is compared, so samples away from the edge must be unchanged
                // too. memcmp settles the usual case, SameBytes reports the difference, and the
                // line after it adds the parameters needed to reproduce the case.
                if (std::memcmp(expected, plane.data(), sizeof expected) != 0 &&
                    !checker::SameBytes(ctx, expected, plane.data(), sizeof expected, slot))
                  ctx.Fail("  indexA %d indexB %d bS 0x%08X rows %d %s", c.th.indexA, c.th.indexB, c.bS, c.rows, c.apart ? "apart" : "adjacent");
                if (!plane.GuardsIntact()) ctx.Fail("writes outside the plane");
              },
              [&](const DecoderKernelsTable& t, DecoderKernels&) {
                static const uint8_t entry[8] = {40, 10, 0, 2, 3, 4, 4, 0};
                const bool horizontal = edge == ec::Edge::LumaHorizontal || edge == ec::Edge::ChromaHorizontal;
                const bool chroma = edge == ec::Edge::ChromaHorizontal || edge == ec::Edge::ChromaVertical;
                uint8_t* q0 = plane.data() + 16 * ec::kStride + 16;
                // p0 is one row above q0 for a horizontal edge. Across a vertical edge it is one
                // byte back in luma and two in chroma, where Cb and Cr alternate.
                call(t, horizontal ? q0 - ec::kStride : q0 - (chroma ? 2 : 1), q0, 0x02020202u, entry, chroma ? 8 : 16);
              });
  };
  // The only filter whose return value is passed through; the other three adapters return 0, and
  // the check does not look at it for their edges. The horizontal filters take no row count, so
  // their adapters leave that argument unnamed.
  check("FilterLumaHorizontalEdge", ec::Edge::LumaHorizontal, &DecoderKernelsTable::FilterLumaHorizontalEdge,
        [](const DecoderKernelsTable& t, uint8_t* p0, uint8_t* q0, uint32_t bS, const uint8_t* e, int32_t) {
          return CallShared(t.FilterLumaHorizontalEdge, p0, q0, ec::kStride, bS, e);
        });
  check("FilterChromaHorizontalEdge", ec::Edge::ChromaHorizontal, &DecoderKernelsTable::FilterChromaHorizontalEdge,
        [](const DecoderKernelsTable& t, uint8_t* p0, uint8_t* q0, uint32_t bS, const uint8_t* e, int32_t) {
          CallShared(t.FilterChromaHorizontalEdge, p0, q0, ec::kStride, bS, e);
          return 0;
        });
  check("FilterLumaVerticalEdge", ec::Edge::LumaVertical, &DecoderKernelsTable::FilterLumaVerticalEdge,
        [](const DecoderKernelsTable& t, uint8_t* p0, uint8_t* q0, uint32_t bS, const uint8_t* e, int32_t rows) {
          // Vertical edges come in different lengths, so the drawn row count is passed on to the
          // filter.
          CallShared(t.FilterLumaVerticalEdge, p0, q0, ec::kStride, bS, e, rows);
          return 0;
        });
  check("FilterChromaVerticalEdge", ec::Edge::ChromaVertical, &DecoderKernelsTable::FilterChromaVerticalEdge,
        [](const DecoderKernelsTable& t, uint8_t* p0, uint8_t* q0, uint32_t bS, const uint8_t* e, int32_t rows) {
          CallShared(t.FilterChromaVerticalEdge, p0, q0, ec::kStride, bS, e, rows);
          return 0;
        });
}

}  // namespace

// The groups can run in any order, as each keeps its own static buffers and draws its inputs
// afresh.
VYX_KERNEL_CHECK(DecoderKernelsH264) {
  CheckEdges(ctx);
  CheckIntraModels(ctx);
  CheckTransforms(ctx);
  CheckInter(ctx);
  CheckMoves(ctx);
  CheckIntra(ctx);
}
