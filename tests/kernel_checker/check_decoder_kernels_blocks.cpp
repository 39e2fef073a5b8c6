// DecoderKernels slots 0, 2 and 4 to 14 at every level against models from the standards:
// IEEE 1180-1990 for the inverse DCT (three ranges, both signs), the mask paths against the
// plain level's full form as the text of each path states it, the full form of the faster
// levels against the AP-922 model, ISO/IEC 13818-2 7.6.8 for the
// block output and ISO/IEC 14496-2 7.4.3 to 7.4.4 for the dequantisers and AC prediction.
#include <cstring>

#include "tests/kernel_checker/decoder_check_support.h"

using namespace decoder_check;
namespace dm = decoder_model;

namespace {

// A mask with a bit in the first-row and first-column ranges runs the full transform.
constexpr uint32_t kFullMask = 0x3F;

// Supplies the reference for the first-row and first-column paths: the same block put through the
// plain level with a mask that rules out any shortcut.
void FullPlain(int16_t* block) { kDecoderKernelsPlain.InverseDct8x8(nullptr, block, kFullMask); }

// Three stages follow: random blocks of four kinds compared value by value, error statistics for
// the two one-dimensional paths, and the IEEE 1180 accuracy runs. The later stages need long runs,
// since a small bias does not show in a single block.
void CheckInverseDct(checker::Context& ctx) {
  checker::GuardedBuffer out(128);
  alignas(16) int16_t input[64], expected[64];
  CheckSlot(
      ctx, "InverseDct8x8", &DecoderKernelsTable::InverseDct8x8,
      [&](const DecoderKernelsTable& table, KernelLevel level, DecoderKernels& k) {
        checker::Rng& rng = ctx.rng();
        // The counter is static and cycles through the four kinds instead of drawing them, so any
        // four cases in a row cover each kind once, also across a change of level.
        static uint64_t counter = 0;
        const int kind = static_cast<int>(counter++ % 4);
        std::memset(input, 0, sizeof input);
        uint32_t mask = 0;
        const int count = rng.Range(1, kind == 3 ? 64 : 8);
        for (int i = 0; i < count; ++i) {
          int position = 0;
          switch (kind) {
            case 0: position = 0; break;                   // DC only
            case 1: position = 8 * rng.Range(0, 7); break;  // first column
            case 2: position = rng.Range(0, 7); break;      // first row
            default: position = rng.Range(0, 63); break;    // anywhere
          }
          input[position] = static_cast<int16_t>(rng.Extreme(-2048, 2047));
          // The mask is the OR of the positions used: bits 0 to 2 collect column indices and bits
          // 3 to 5 row indices. Positions 8 and 24 give 0x18, first column only; 1 and 8 give 9,
          // which needs the full form. Position 0 adds no bit, so a DC-only block has mask 0.
          mask |= static_cast<uint32_t>(position);
        }
        // Coefficients of pictures: the exact samples lie within -256..255 (each halving
        // keeps the positions, so the mask still describes the block).
        for (;;) {
          double exact[64];
          dm::ExactIdct(input, exact);
          double peak = 0;
          for (double v : exact) peak = std::max(peak, std::fabs(v));
          if (peak <= 255.0) break;
          // Division truncates towards zero, so repeated halving ends at an all-zero block at the
          // latest and the loop terminates.
          for (int16_t& v : input) v = static_cast<int16_t>(v / 2);
        }
        out.ArmGuards();
        std::memcpy(out.data(), input, sizeof input);
        table.InverseDct8x8(&k, out.as<int16_t>(), mask);
        // The models below use the floating-point unit, which the multimedia registers share
        // on x86-32.
        kDecoderKernelsPlain.FinishSimd(nullptr);
        if (!out.GuardsIntact()) ctx.Fail("writes outside the block");
        const int16_t* actual = out.as<int16_t>();
        if (mask == 0) {
          // With mask 0 the result is exact at every level, with no tolerance: a DC of 100 fills
          // the block with 104 >> 3 = 13, and one of -12 with -8 >> 3 = -1.
          for (int i = 0; i < 64; ++i) expected[i] = static_cast<int16_t>((input[0] + 4) >> 3);
          SameValues(ctx, expected, actual, 64, "DC only");
          return;
        }
        std::memcpy(expected, input, sizeof input);
        FullPlain(expected);
        int16_t clipped[64];
        // The clipped copy is for comparisons with the plain form and the exact transform; the
        // DC-only and AP-922 comparisons use the raw output.
        for (int i = 0; i < 64; ++i) clipped[i] = static_cast<int16_t>(dm::Clip(actual[i], -256, 255));
        // No bit of a column index is set, so the coefficients lie in the first column. This path
        // must equal the plain full form exactly, while the first-row path below may differ by
        // one.
        if ((mask & 7) == 0) {
          SameValues(ctx, expected, clipped, 64, "first column");
        } else if ((mask & 0x38) == 0) {
          for (int i = 0; i < 64; ++i) {
            if (std::abs(clipped[i] - expected[i]) > 1) {
              ctx.Fail("first row value %d: %d, full form %d", i, clipped[i], expected[i]);
              break;
            }
          }
        } else {
          // The full form of each level: Chen-Wang at the plain level, AP-922 (unlimited) at
          // the integer-SSE and SSE2 levels; both within one of the exact transform.
          if (level != KernelLevel::Plain) {
            // The faster levels must match AP-922 bit for bit; the tolerance of one applies only
            // to the comparison with the exact transform that follows for each level.
            int16_t ap922[64];
            dm::Ap922Idct(input, ap922);
            SameValues(ctx, ap922, actual, 64, "full AP-922");
          }
          int16_t exact[64];
          dm::ReferenceIdct(input, exact);
          for (int i = 0; i < 64; ++i) {
            if (std::abs(clipped[i] - exact[i]) > 1) {
              ctx.Fail("full value %d: %d, exact %d", i, clipped[i], exact[i]);
              break;
            }
          }
        }
      },
      [&](const DecoderKernelsTable& table, DecoderKernels& k) {
        // The transform is in place, so the coefficients are restored before the call, and the
        // full mask keeps the cost independent of which kind of block came last.
        std::memcpy(out.data(), input, sizeof input);
        table.InverseDct8x8(&k, out.as<int16_t>(), kFullMask);
      });

  // The runs below open and close their own slots instead of going through CheckSlot, so the
  // selection of slots is tested here.
  if (!ctx.Wanted(kFamily, "InverseDct8x8")) return;
  // The one-dimensional paths against the exact transform: peak error 1, and no bias (the mean
  // error of the IEEE 1180 per-pixel limit), over random blocks of each path.
  for (KernelLevel level : ctx.Levels(true)) {
    const DecoderKernelsTable& table = DecoderKernelsTableFor(level);
    ctx.BeginSlot(kFamily, "InverseDct8x8 first row and column", level, nullptr);
    for (int column = 0; column < 2; ++column) {
      double sum = 0;
      int32_t peak = 0;
      const int blocks = 10000;
      for (int b = 0; b < blocks; ++b) {
        ctx.CountCase();
        alignas(16) int16_t in[64] = {}, out[64], exact[64];
        // Eight coefficients of at most 60 keep the exact samples within about 82, far inside the
        // -256..255 to which the output is clipped below.
        for (int i = 0; i < 8; ++i) in[column ? 8 * i : i] = static_cast<int16_t>(ctx.rng().Range(-60, 60));
        dm::ReferenceIdct(in, exact);
        std::memcpy(out, in, sizeof in);
        // A column block uses positions 8, 16 up to 56, which need only bits 3 to 5, and a row
        // block positions 1 to 7, bits 0 to 2. The fixed mask covers them even when some
        // coefficients are zero.
        table.InverseDct8x8(nullptr, out, column ? 0x38 : 0x07);
        for (int i = 0; i < 64; ++i) {
          const int32_t e = dm::Clip(out[i], -256, 255) - exact[i];
          sum += e;
          peak = std::max(peak, std::abs(e));
        }
      }
      // Signed errors are summed before the absolute value is taken, so errors in both directions
      // cancel and only a lasting bias remains. Over 640000 samples the limit of 0.015 allows a
      // net error of 9600.
      const double mean = std::fabs(sum) / (64.0 * blocks);
      if (peak > 1 || mean > 0.015)
        ctx.Fail("%s: peak %d, mean error %.4f", column ? "first column" : "first row", peak, mean);
    }
    ctx.EndSlot();
  }

  // IEEE 1180-1990 at every level, each of the five limits, both signs of each range.
  struct Range { int32_t L, H; };
  // L is stored as a positive number and stands for the lower bound -L, so the first entry is the
  // range -256..255.
  const Range ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  for (KernelLevel level : ctx.Levels(true)) {
    const DecoderKernelsTable& table = DecoderKernelsTableFor(level);
    ctx.BeginSlot(kFamily, "InverseDct8x8 IEEE 1180", level, nullptr);
    for (const Range& r : ranges) {
      for (int32_t sign : {1, -1}) {
        ctx.CountCase();
        const dm::Ieee1180Result result = dm::RunIeee1180(
            [&](int16_t* b) {
              uint32_t mask = 0;
              // The mask is built from the non-zero coefficients, as a caller must do. An all-zero
              // block gives mask 0 and takes the DC path, where (0 + 4) >> 3 is 0, as the zero
              // test requires.
              for (int i = 0; i < 64; ++i) if (b[i] != 0) mask |= static_cast<uint32_t>(i);
              table.InverseDct8x8(nullptr, b, mask);
              kDecoderKernelsPlain.FinishSimd(nullptr);
            },
            r.L, r.H, sign, 10000);
        if (!result.Passes()) {
          ctx.Fail("range -%d..%d sign %d: peak %d, pixel mse %.4f, mse %.4f, pixel mean %.4f, "
                   "mean %.5f, zero %d", r.L, r.H, sign, result.peak, result.worstPixelMse,
                   result.overallMse, result.worstPixelMean, result.overallMean,
                   result.zeroGivesZero);
        }
      }
    }
    ctx.EndSlot();
  }
}

void CheckBlockOutput(checker::Context& ctx) {
  // The members write 16 bytes of each 48-byte row. The other 32 hold random bytes and are
  // compared as well, so a write past the pair shows up even inside the buffer.
  checker::GuardedBuffer picture(8 * 48), coefficients(256), prediction(8 * 32);
  const int32_t stride = 48, predStride = 32;
  uint8_t expected[8 * 48];
  // Must run before the expected samples are computed, because it refills the picture, the
  // prediction and the coefficients and then starts `expected` as a copy of the picture.
  auto prepare = [&](int32_t lo, int32_t hi) {
    ctx.rng().FillBytes(picture.data(), picture.size());
    ctx.rng().FillBytes(prediction.data(), prediction.size());
    RandomCoefficients(ctx.rng(), coefficients.as<int16_t>(), 128, lo, hi);
    std::memcpy(expected, picture.data(), sizeof expected);
    picture.ArmGuards();
  };
  auto finish = [&](const char* what) {
    if (!picture.GuardsIntact()) ctx.Fail("%s writes outside the picture", what);
    SameBytes(ctx, expected, picture.data(), sizeof expected, what);
  };
  // These pointers stay valid across the checks; prepare changes the contents behind them, not the
  // buffers.
  const int16_t* c = coefficients.as<int16_t>();
  const uint8_t* p = prediction.data();
  // 13818-2 7.6.8: intra samples saturated to -128..127 after adding... here the kernel adds 128
  // to the saturated value; inter: prediction + residual clipped to 0..255.
  CheckSlot(ctx, "PutIntraBlockPair", &DecoderKernelsTable::PutIntraBlockPair,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare(-400, 400);
              // The two blocks lie side by side: sample x = 10, y = 2 comes from value 64 + 16 + 2
              // = 82. Residuals of -400 and 400 must end as 0 and 255.
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                  expected[y * stride + x] = static_cast<uint8_t>(
                      dm::Clip(c[64 * (x / 8) + 8 * y + x % 8], -128, 127) + 128);
              t.PutIntraBlockPair(&k, c, picture.data(), stride);
              finish("PutIntraBlockPair");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PutIntraBlockPair(&k, c, picture.data(), stride); });
  CheckSlot(ctx, "PutIntraChromaPair", &DecoderKernelsTable::PutIntraChromaPair,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare(-400, 400);
              // The two blocks are interleaved byte by byte: x = 5, y = 1 takes value 64 + 8 + 2 =
              // 74, the third value in the second row of the second block.
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                  expected[y * stride + x] = static_cast<uint8_t>(
                      dm::Clip(c[64 * (x % 2) + 8 * y + x / 2], -128, 127) + 128);
              t.PutIntraChromaPair(&k, c, picture.data(), stride);
              finish("PutIntraChromaPair");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PutIntraChromaPair(&k, c, picture.data(), stride); });
  CheckSlot(ctx, "AddBlockPair", &DecoderKernelsTable::AddBlockPair,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              // Residuals up to 600 either way push the sum past both ends of 0..255 for any
              // prediction sample, so the sum must not wrap before it is clipped.
              prepare(-600, 600);
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                  expected[y * stride + x] = static_cast<uint8_t>(
                      dm::Clip(p[y * predStride + x] + c[64 * (x / 8) + 8 * y + x % 8], 0, 255));
              t.AddBlockPair(&k, p, c, picture.data(), predStride, stride);
              finish("AddBlockPair");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AddBlockPair(&k, p, c, picture.data(), predStride, stride); });
  CheckSlot(ctx, "AddChromaPair", &DecoderKernelsTable::AddChromaPair,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare(-600, 600);
              // The prediction is already interleaved like the picture, so it is indexed by x
              // directly and only the coefficients are taken alternately from the two blocks.
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                  expected[y * stride + x] = static_cast<uint8_t>(
                      dm::Clip(p[y * predStride + x] + c[64 * (x % 2) + 8 * y + x / 2], 0, 255));
              t.AddChromaPair(&k, p, c, picture.data(), predStride, stride);
              finish("AddChromaPair");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.AddChromaPair(&k, p, c, picture.data(), predStride, stride); });
  CheckSlot(ctx, "PutBlock16x8", &DecoderKernelsTable::PutBlock16x8,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              prepare(0, 0);
              // This member has no stride for its source: the prediction rows are packed 16 bytes
              // apart, not 32 as in the two members that add.
              for (int y = 0; y < 8; ++y) std::memcpy(expected + y * stride, p + 16 * y, 16);
              t.PutBlock16x8(&k, p, picture.data(), stride);
              finish("PutBlock16x8");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.PutBlock16x8(&k, p, picture.data(), stride); });
  checker::GuardedBuffer block(128);
  CheckSlot(ctx, "ClearBlock", &DecoderKernelsTable::ClearBlock,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              // Random bytes are put in first, so a value the member fails to clear is seen.
              ctx.rng().FillBytes(block.data(), 128);
              block.ArmGuards();
              t.ClearBlock(&k, block.as<int16_t>());
              const int16_t zero[64] = {};
              if (!block.GuardsIntact()) ctx.Fail("writes outside the block");
              SameValues(ctx, zero, block.as<int16_t>(), 64, "ClearBlock");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.ClearBlock(&k, block.as<int16_t>()); });
}

void CheckDequantisers(checker::Context& ctx) {
  checker::GuardedBuffer block(128);
  alignas(16) int16_t input[64], factors[64], expected[64];
  CheckSlot(ctx, "DequantMpeg", &DecoderKernelsTable::DequantMpeg,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              // f = 2 W QP: weights 1..255, quantisers 1..31 (beyond 16 bits the row cannot
              // hold it; the largest row value is 2 x 255 x 31 = 15810).
              RandomCoefficients(ctx.rng(), input, 64, -2048, 2047);
              for (int i = 0; i < 64; ++i)
                factors[i] = static_cast<int16_t>(2 * ctx.rng().Extreme(1, 255) * ctx.rng().Extreme(1, 31));
              // Index 0 goes through the same rule as the rest here, while DequantH263 below
              // leaves it as it was.
              for (int i = 0; i < 64; ++i) expected[i] = dm::DequantFirstMethod(input[i], factors[i]);
              block.ArmGuards();
              std::memcpy(block.data(), input, sizeof input);
              t.DequantMpeg(&k, block.as<int16_t>(), factors);
              if (!block.GuardsIntact()) ctx.Fail("writes outside the block");
              SameValues(ctx, expected, block.as<int16_t>(), 64, "DequantMpeg");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.DequantMpeg(&k, block.as<int16_t>(), factors); });
  CheckSlot(ctx, "DequantH263", &DecoderKernelsTable::DequantH263,
            [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
              RandomCoefficients(ctx.rng(), input, 64, -2048, 2047);
              // About a third of the levels are cleared because zero is a case of its own in the
              // second method: it must stay zero, whereas other levels are moved away from zero by
              // an extra term.
              for (int i = 0; i < 64; ++i) if (ctx.rng().Chance(3)) input[i] = 0;
              const int32_t qp = ctx.rng().Extreme(1, 31);
              // The DC coefficient is not part of this member's work and must come out unchanged.
              expected[0] = input[0];
              for (int i = 1; i < 64; ++i) expected[i] = dm::DequantSecondMethod(input[i], qp);
              block.ArmGuards();
              std::memcpy(block.data(), input, sizeof input);
              t.DequantH263(&k, block.as<int16_t>(), qp);
              if (!block.GuardsIntact()) ctx.Fail("writes outside the block");
              SameValues(ctx, expected, block.as<int16_t>(), 64, "DequantH263");
            },
            [&](const DecoderKernelsTable& t, DecoderKernels& k) { t.DequantH263(&k, block.as<int16_t>(), 9); });
}

// 14496-2 7.4.3.3: QF_X = PQF_X + (QF_A x QP_A) // QP_X, saturated; the store then describes
// the current block. The neighbour's values come from any legal block: levels -2048..2047 at
// quantisers 1..31.
void CheckAcPrediction(checker::Context& ctx) {
  checker::GuardedBuffer block(128), store(32);
  alignas(16) int16_t input[64], expected[64];
  int32_t expectedStore[8];
  // The same checks serve both directions: a step of 1 walks along the first row, and a step of 8
  // walks down the first column. Entry i of the store belongs to coefficient i * step, for i from
  // 1 to 7.
  for (int column = 0; column < 2; ++column) {
    const int step = column ? 8 : 1;
    auto scale = column ? &DecoderKernelsTable::ScaleAcPredColumn : &DecoderKernelsTable::ScaleAcPredRow;
    auto add = column ? &DecoderKernelsTable::AddAcPredColumn : &DecoderKernelsTable::AddAcPredRow;
    CheckSlot(ctx, column ? "ScaleAcPredColumn" : "ScaleAcPredRow", scale,
              [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
                RandomCoefficients(ctx.rng(), input, 64, -2048, 2047);
                const int32_t qp = ctx.rng().Extreme(1, 31);
                store.ArmGuards();
                int32_t* s = store.as<int32_t>();
                s[0] = 12345;
                (t.*scale)(&k, input, s, qp);
                if (!store.GuardsIntact()) ctx.Fail("writes outside the store");
                // With the column form and a quantiser of 5, a coefficient of -3 at position 16
                // must give -15 in entry 2. Products reach 2048 * 31 = 63488 in magnitude, too
                // large for a signed 16-bit entry.
                for (int i = 1; i < 8; ++i)
                  if (s[i] != input[i * step] * qp) { ctx.Fail("entry %d: %d, expected %d", i, s[i], input[i * step] * qp); break; }
              },
              [&](const DecoderKernelsTable& t, DecoderKernels& k) { (t.*scale)(&k, input, store.as<int32_t>(), 7); });
    CheckSlot(ctx, column ? "AddAcPredColumn" : "AddAcPredRow", add,
              [&](const DecoderKernelsTable& t, KernelLevel, DecoderKernels& k) {
                RandomCoefficients(ctx.rng(), input, 64, -2048, 2047);
                const int32_t qpA = ctx.rng().Extreme(1, 31), qp = ctx.rng().Extreme(1, 31);
                // Coefficient 0 is not predicted; a dequantised DC may lie beyond -2048..2047.
                input[0] = static_cast<int16_t>(ctx.rng().Extreme(-32768, 32767));
                int32_t* s = store.as<int32_t>();
                store.ArmGuards();
                // Imitates what the scaling member would have stored for a neighbour: a level
                // times the neighbour's quantiser qpA, which is drawn separately from the current
                // qp.
                for (int i = 1; i < 8; ++i) s[i] = ctx.rng().Extreme(-2048, 2047) * qpA;
                // Now and then values at and past the ends of an unsigned 16-bit magnitude
                // (members may divide in 16-bit lanes and must still agree beyond them).
                if (ctx.rng().Chance(8)) {
                  // Rounding adds half the quantiser before dividing, so this is the last
                  // magnitude whose sum still fits in 16 unsigned bits: for qp = 31 it is 65535 -
                  // 15 = 65520. The offsets below reach 2 or 8192 to either side of it.
                  const int32_t edge = 65535 - qp / 2;
                  for (int i = 1; i < 8; ++i)
                    s[i] = (ctx.rng().Chance(2) ? -1 : 1) * (edge + ctx.rng().Range(-2, 2) * (ctx.rng().Chance(4) ? 4096 : 1));
                }
                std::memcpy(expected, input, sizeof input);
                // The store is both input and output, so the expected values must be worked out
                // before the call. With a level of 10, an entry of 47 and qp = 6, the prediction
                // is 8, the new level 18 and the new entry 108.
                for (int i = 1; i < 8; ++i) {
                  expected[i * step] = static_cast<int16_t>(
                      dm::Clip(input[i * step] + dm::RoundedDivision(s[i], qp), -2048, 2047));
                  // The entry is formed from the saturated level, not from the raw sum, so it
                  // matches the coefficient the block really holds.
                  expectedStore[i] = expected[i * step] * qp;
                }
                block.ArmGuards();
                std::memcpy(block.data(), input, sizeof input);
                (t.*add)(&k, block.as<int16_t>(), s, qp);
                if (!block.GuardsIntact() || !store.GuardsIntact()) ctx.Fail("writes outside");
                // A wrong level makes its store entry wrong too, so the store is looked at only
                // when the block matches.
                if (!SameValues(ctx, expected, block.as<int16_t>(), 64, "block")) return;
                for (int i = 1; i < 8; ++i)
                  if (s[i] != expectedStore[i]) { ctx.Fail("store %d: %d, expected %d", i, s[i], expectedStore[i]); break; }
              },
              [&](const DecoderKernelsTable& t, DecoderKernels& k) { (t.*add)(&k, block.as<int16_t>(), store.as<int32_t>(), 7); });
  }
}

}  // namespace

VYX_KERNEL_CHECK(DecoderKernelsBlocks) {
  CheckInverseDct(ctx);
  CheckBlockOutput(ctx);
  CheckDequantisers(ctx);
  CheckAcPrediction(ctx);
}
