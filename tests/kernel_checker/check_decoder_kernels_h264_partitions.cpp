// DecoderKernels members for whole H.264 partitions at every level: the 16-wide quarter-sample
// luma interpolation (16 phases, 8 and 16 rows) against the sample rules of 8.4.2.2.1, and the
// averaging, one-list and two-list weighting of compact predictions (widths 4, 8 and 16, Cb/Cr
// weights alternating) against 8-270 and 8-271 over the whole range of weights and offsets.
#include <cstring>

#include "tests/kernel_checker/decoder_check_support.h"
#include "tests/portable/decoder_kernels/h264_models.h"

using namespace decoder_check;
namespace hm = h264_model;

namespace {

// Three different strides: a kernel that mixes up source and destination stride reads or writes
// the wrong rows and shows up as a mismatch. The destination stride is twice the widest block,
// which leaves at least 16 guard columns to its right.
constexpr int32_t kStride = 64;
constexpr int32_t kSrcStride = 16;
constexpr int32_t kDstStride = 32;

// The destination outside the block must keep its bytes.
bool OnlyBlockWritten(checker::Context& ctx, const uint8_t* out, const uint8_t* before, int32_t width,
                      int32_t rows, const char* what) {
  // The 17 rows are one more than the tallest block, so a kernel that runs one row too far is
  // caught as well. The block starts at byte 0, so x and y are also block coordinates.
  for (int32_t i = 0; i < kDstStride * 17; ++i) {
    const int32_t x = i % kDstStride, y = i / kDstStride;
    if ((x >= width || y >= rows) && out[i] != before[i]) {
      ctx.Fail("%s writes byte (%d, %d) outside its %dx%d block", what, x, y, width, rows);
      return false;
    }
  }
  return true;
}

int32_t RandomWidth(checker::Rng& rng) {
  const int32_t widths[3] = {4, 8, 16};
  return widths[rng.Range(0, 2)];
}

// Rows of a block of the width: 16 or 8 wide blocks take 4, 8 or 16 rows, 4 wide 2 or 4.
int32_t RandomRows(checker::Rng& rng, int32_t width) {
  if (width == 4) return rng.Chance(2) ? 2 : 4;
  const int32_t rows[3] = {4, 8, 16};
  return rows[rng.Range(0, 2)];
}

H264BlockWeights RandomWeights(checker::Rng& rng, bool twoLists) {
  H264BlockWeights w{};
  w.logWD = static_cast<int16_t>(rng.Range(0, 7));
  for (int32_t c = 0; c < 2; ++c) {
    // The unit weight 1 << logWD reaches 128 at logWD 7, one above the range of the other draws.
    w.weight0[c] = static_cast<int16_t>(rng.Chance(8) ? 1 << w.logWD : rng.Extreme(-128, 127));
    w.weight1[c] = static_cast<int16_t>(rng.Chance(8) ? 1 << w.logWD : rng.Extreme(-128, 127));
    w.offset[c] = static_cast<int16_t>(rng.Extreme(-128, 127));
  }
  // Both components share one pair that sums to 64, matching the final shift by logWD + 1 = 6. For
  // example w1 = 128 gives w0 = -64.
  if (twoLists && rng.Chance(3)) {  // implicit: w0 = 64 - w1, w1 -64..128, logWD 5, no offset
    const int32_t w1 = rng.Extreme(-64, 128);
    w.logWD = 5;
    for (int32_t c = 0; c < 2; ++c) {
      w.weight0[c] = static_cast<int16_t>(64 - w1);
      w.weight1[c] = static_cast<int16_t>(w1);
      w.offset[c] = 0;
    }
  }
  // Unit weights reduce the two-list formula to the plain average: with logWD 5 and samples 10 and
  // 13, (320 + 416 + 32) >> 6 = 12 = (10 + 13 + 1) >> 1. A single entry changed by one breaks that
  // equality, so a kernel that takes the average as a shortcut has to test all six entries. This
  // step comes last and keeps the logWD chosen above, including the 5 of the implicit case.
  if (twoLists && rng.Chance(6)) {  // unit weights without offset, or one entry just beside them
    const int16_t unit = static_cast<int16_t>(1 << w.logWD);
    w = H264BlockWeights{{unit, unit}, {unit, unit}, {0, 0}, w.logWD};
    int16_t* entries[6] = {&w.weight0[0], &w.weight0[1], &w.weight1[0], &w.weight1[1], &w.offset[0], &w.offset[1]};
    if (rng.Chance(2)) *entries[rng.Range(0, 5)] += static_cast<int16_t>(rng.Chance(2) ? 1 : -1);
  }
  return w;
}

void FillSamples(checker::Rng& rng, uint8_t* p, size_t n) {
  rng.FillBytes(p, n);
  if (rng.Chance(3))
    for (size_t i = 0; i < n; ++i) p[i] = rng.Chance(2) ? 255 : 0;  // extreme sums
}

}  // namespace

// The lambdas below share these buffers. Each check refills its inputs and out before calling the
// kernel, while the second lambda of each slot runs on whatever they hold.
VYX_KERNEL_CHECK(DecoderKernelsH264Partitions) {
  alignas(16) static uint8_t ref[64 * 64], a[16 * 16], b[16 * 16];
  alignas(16) static uint8_t out[kDstStride * 17], before[kDstStride * 17], expected[16 * 16];
  CheckSlot(ctx, "McLumaQpel16Wide", &DecoderKernelsTable::McLumaQpel16Wide,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              checker::Rng& rng = ctx.rng();
              FillSamples(rng, ref, sizeof ref);
              // The phase packs two quarter-sample offsets, phase & 3 and phase >> 2; phase 10
              // gives 2 and 2.
              const int32_t phase = rng.Range(0, 15), rows = rng.Chance(2) ? 16 : 8;
              // The six-tap filter reads two samples before and three after each position. With x0
              // at most 44, the last column read is 44 + 15 + 3 = 62, still inside the 64-wide
              // reference; the same holds for the rows.
              const int32_t x0 = rng.Range(2, 64 - 16 - 4), y0 = rng.Range(2, 64 - rows - 4);
              const uint8_t* s = ref + y0 * kStride + x0;  // unaligned sources
              for (int y = 0; y < rows; ++y)
                for (int x = 0; x < 16; ++x)
                  expected[16 * y + x] = hm::LumaSample([&](int dx, int dy) { return static_cast<int32_t>(s[(y + dy) * kStride + x + dx]); }, phase & 3, phase >> 2);
              rng.FillBytes(out, sizeof out);
              // The snapshot has to sit between the random fill and the kernel call, as it is the
              // reference for the guard bytes.
              std::memcpy(before, out, sizeof out);
              t.McLumaQpel16Wide(&k, out, s, kStride, kDstStride, phase, rows);
              for (int y = 0; y < rows; ++y)
                if (!SameBytes(ctx, expected + 16 * y, out + kDstStride * y, 16, "McLumaQpel16Wide row")) return;
              OnlyBlockWritten(ctx, out, before, 16, rows, "McLumaQpel16Wide");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.McLumaQpel16Wide(&k, out, ref + 130, kStride, kDstStride, 10, 16); });

  enum class Kind { Average, OneList, TwoLists };
  struct Case { const char* name; Kind kind; };
  for (const Case& c : {Case{"AverageToPictureH264", Kind::Average}, Case{"WeightPredH264", Kind::OneList},
                        Case{"WeightBiPredH264", Kind::TwoLists}}) {
    // Shared by reference: check and bench each set it before run hands its address to the kernel.
    H264BlockWeights w{};
    auto run = [&](const DecoderKernelsTable& t, DecoderKernels& k, int32_t width, int32_t rows) {
      if (c.kind == Kind::Average) t.AverageToPictureH264(&k, out, kDstStride, a, b, kSrcStride, width, rows);
      else if (c.kind == Kind::OneList) t.WeightPredH264(&k, out, kDstStride, a, kSrcStride, width, rows, &w);
      else t.WeightBiPredH264(&k, out, kDstStride, a, b, kSrcStride, width, rows, &w);
    };
    auto check = [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
      checker::Rng& rng = ctx.rng();
      FillSamples(rng, a, sizeof a);
      FillSamples(rng, b, sizeof b);
      // Averaging ignores these weights; they then only appear in the failure message.
      w = RandomWeights(rng, c.kind == Kind::TwoLists);
      const int32_t width = RandomWidth(rng), rows = RandomRows(rng, width);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x) {
          // Even columns use entry 0 of the weights and offsets, odd columns entry 1.
          const int32_t p0 = a[kSrcStride * y + x], p1 = b[kSrcStride * y + x], e = x & 1;
          int32_t v;
          if (c.kind == Kind::Average) {
            v = (p0 + p1 + 1) >> 1;
          } else if (c.kind == Kind::OneList) {
            // The rounding term would need a negative shift at logWD 0, hence the second form.
            // With sample 100, weight 40, logWD 5 and offset 3: (4000 + 16) >> 5 = 125, plus 3
            // gives 128.
            v = w.logWD >= 1 ? ((p0 * w.weight0[e] + (1 << (w.logWD - 1))) >> w.logWD) + w.offset[e]
                             : p0 * w.weight0[e] + w.offset[e];
          } else {
            // Samples 100 and 50 with weights 40 and 24 at logWD 5 give (4000 + 1200 + 32) >> 6 =
            // 81. The one offset per component is added as it stands, after the shift.
            v = ((p0 * w.weight0[e] + p1 * w.weight1[e] + (1 << w.logWD)) >> (w.logWD + 1)) + w.offset[e];
          }
          // Clipping waits until the offset is in: 300 with offset -100 must give 200, not 155.
          expected[16 * y + x] = hm::Clip1(v);
        }
      rng.FillBytes(out, sizeof out);
      std::memcpy(before, out, sizeof out);
      run(t, k, width, rows);
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < width; ++x)
          if (out[kDstStride * y + x] != expected[16 * y + x]) {
            // Weights are printed as list 0, list 1 pairs, first for entry 0 and then for entry 1.
            ctx.Fail("%s %dx%d logWD %d weights (%d, %d / %d, %d) offsets (%d, %d): byte (%d, %d) %d, expected %d",
                     c.name, width, rows, w.logWD, w.weight0[0], w.weight1[0], w.weight0[1], w.weight1[1], w.offset[0],
                     w.offset[1], x, y, out[kDstStride * y + x], expected[16 * y + x]);
            return;
          }
      OnlyBlockWritten(ctx, out, before, width, rows, c.name);
    };
    auto bench = [&](const DecoderKernelsTable& t, DecoderKernels& k) {
      // The unequal weights keep the two-list case away from the plain average, yet sum to 64, so
      // the overall level is preserved.
      w = H264BlockWeights{{40, 40}, {24, 24}, {0, 0}, 5};
      run(t, k, 16, 16);
    };
    // The three slots take different parameters, so their member pointers have different types and
    // each needs its own call.
    if (c.kind == Kind::Average) CheckSlot(ctx, c.name, &DecoderKernelsTable::AverageToPictureH264, check, bench);
    else if (c.kind == Kind::OneList) CheckSlot(ctx, c.name, &DecoderKernelsTable::WeightPredH264, check, bench);
    else CheckSlot(ctx, c.name, &DecoderKernelsTable::WeightBiPredH264, check, bench);
  }
}
