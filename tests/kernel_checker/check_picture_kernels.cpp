// PictureKernels in the kernel checker: every slot at every level this process runs against
// the scalar model of that level, on random, extreme and near-flat inputs of random sizes and
// source alignments, with guard bytes around every output.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "encoder/kernels/picture_kernels.h"
#include "tests/kernel_checker/checker.h"
#include "tests/portable/search_picture_kernels/picture_models.h"

namespace {

// Runs the members of the picture tables against scalar models or formulas written out in place,
// and times them. CheckSlot builds an object for each level and calls a lambda per case; the
// lambda draws sizes, paddings and bytes, computes the expected output, calls the member and
// compares. Outputs lie in guarded buffers that are filled first and armed afterwards. For members
// that work in place the expected bytes are derived from a copy taken before the call, since the
// call destroys its own input.
constexpr const char* kFamily = "PictureKernels";

// Half of the draws give plain random bytes, a quarter bytes at the very ends of the range (0, 1,
// 254, 255) and a quarter a narrow band from 90 to 130, where differences stay small.
void FillInput(checker::Rng& rng, uint8_t* p, size_t n) {
  switch (rng.Range(0, 3)) {
    case 0:
      for (size_t i = 0; i < n; ++i)
        p[i] =
            static_cast<uint8_t>(rng.Extreme(0, 255) < 128 ? rng.Range(0, 1) : rng.Range(254, 255));
      break;
    case 1:
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(90 + rng.Range(0, 40));
      break;
    default:
      rng.FillBytes(p, n);
  }
}

// The noise filters also meet flat planes (which every filter leaves as they are) and planes of
// only the two extremes, where every pull and blend difference is at its largest.
void FillNoiseInput(checker::Rng& rng, uint8_t* p, size_t n) {
  switch (rng.Range(0, 7)) {
    case 0:
      // A single draw for the whole buffer makes it flat; drawing per byte would not.
      std::fill(p, p + n, static_cast<uint8_t>(rng.Extreme(0, 255)));
      break;
    case 1:
      for (size_t i = 0; i < n; ++i) p[i] = rng.Chance(2) ? 0 : 255;
      break;
    default:
      FillInput(rng, p, n);
  }
}

// Unlike its namesake for motion search it keeps no shared inputs: each case fills its own
// buffers. The divisor thins out slots with slow models and rounds up, so 10 cases at divisor 8
// still run 17 / 8 = 2.
template <typename RunCase, typename BenchCall>
void CheckSlot(checker::Context& ctx, const char* slot, RunCase&& runCase, BenchCall&& bench,
               uint64_t divisor = 1) {
  if (!ctx.Wanted(kFamily, slot)) return;
  const uint64_t cases = (ctx.cases() + divisor - 1) / divisor;
  for (KernelLevel level : ctx.Levels(false)) {
    // The object is no more than a pointer to the table of the level, so any level can be run here
    // without the factory, which picks one for the process.
    const PictureKernels object{&PictureKernelsTableFor(level)};
    ctx.BeginSlot(kFamily, slot, level, nullptr);
    for (uint64_t i = 0; i < cases; ++i) {
      ctx.CountCase();
      runCase(level, object);
    }
    ctx.EndSlot();
    ctx.Bench(kFamily, slot, level, [&] { bench(object); });
  }
}

// The output rows of width bytes at pitch in a guarded buffer, against the expected rows.
bool SameRows(checker::Context& ctx, const std::vector<uint8_t>& expected, const uint8_t* out,
              int32_t rows, int32_t width, int32_t pitch, const char* what) {
  // The expected rows are packed at width while the output rows lie pitch apart, so the bytes in
  // the gaps are not compared here. It stops at the first row that differs; zero rows count as
  // equal.
  for (int32_t r = 0; r < rows; ++r) {
    if (!checker::SameBytes(ctx, expected.data() + r * width, out + r * pitch, width, what))
      return false;
  }
  return true;
}

}  // namespace

VYX_KERNEL_CHECK(PictureKernels) {
  ctx.SetGroup(kFamily);
  checker::Rng& rng = ctx.rng();
  // Shared by the timed calls: room for 16 rows of 720 pixels at two bytes each, for their luma,
  // and for 8 chroma rows of 720 bytes, each with 64 bytes to spare.
  checker::GuardedBuffer benchSource(2 * 720 * 16 + 64), benchLuma(720 * 16 + 64),
      benchChroma(720 * 8 + 64);

  // Slots 25-34 through slots 0 and 1 (the mode dispatch), with mode 1 at a doubled pitch.
  for (int packed = 0; packed < 2; ++packed) {
    const bool uyvy = packed == 0;
    CheckSlot(
        ctx, uyvy ? "ConvertUyvy" : "ConvertYuy2",
        [&](KernelLevel level, const PictureKernels& k) {
          const int32_t width = 16 * rng.Range(1, 4), rows = 2 * rng.Range(1, 4),
                        sourcePad = rng.Range(0, 9);
          // Mostly 0 to 4, now and then -1 to 9, so the dispatch is also compared with the model
          // on values outside the usual ones.
          const int mode = rng.Chance(8) ? rng.Range(-1, 9) : rng.Range(0, 4);
          // A packed row takes 2 * width bytes plus the padding: width 32 with padding 5 gives
          // rows 69 bytes apart. The 16 extra bytes leave room for moving the start by up to 15,
          // which gives sources at any alignment.
          std::vector<uint8_t> sourceStorage(rows * (2 * width + sourcePad) + 16);
          uint8_t* source = sourceStorage.data() + rng.Range(0, 15);
          FillInput(rng, source, rows * (2 * width + sourcePad));
          // Depends on the mode, so the mode must be drawn first. With width 32, mode 1 uses a
          // luma pitch of 64 or 96 and a chroma pitch of half that; other modes use 32, 48 or 64
          // for both planes.
          const int32_t pitch =
              mode == 1 ? 2 * width + 32 * rng.Range(0, 1) : width + 16 * rng.Range(0, 2);
          const int32_t chromaPitch = mode == 1 ? pitch / 2 : pitch;
          // Luma ends with the last pixel of its last row, without trailing padding, so writing
          // past the width there reaches the guard. Chroma has room for as many rows as luma.
          checker::GuardedBuffer luma((rows - 1) * pitch + width), chroma(rows * chromaPitch);
          luma.ArmGuards();
          chroma.ArmGuards();
          const PlaneSet planes{luma.data(), chroma.data()};
          const auto convert = uyvy ? k.table->ConvertUyvy : k.table->ConvertYuy2;
          const uint8_t* next = convert(&k, rows, width, sourcePad, pitch, source, &planes, mode);
          // The member must return the address after the last row's padding, for each mode drawn,
          // so that a caller can go on with the next strip.
          if (next != source + rows * (2 * width + sourcePad))
            ctx.Fail("next source row of mode %d", mode);
          const auto expected =
              picture_model::Convert(level, uyvy, mode, source, rows, width, 2 * width + sourcePad);
          SameRows(ctx, expected.luma, luma.data(), rows, width, pitch, "luma");
          // The number of chroma rows follows from what the model produced for the mode; an empty
          // result makes it zero and nothing is compared.
          SameRows(ctx, expected.chroma, chroma.data(),
                   static_cast<int32_t>(expected.chroma.size()) / width, width, chromaPitch,
                   "chroma");
          if (!luma.GuardsIntact() || !chroma.GuardsIntact())
            ctx.Fail("mode %d wrote outside its planes", mode);
        },
        [&](const PictureKernels& k) {
          // Static so that about 17 KB stay off the stack, and aligned to 16 bytes for the output
          // rows.
          alignas(16) static uint8_t luma[720 * 16], chroma[720 * 8];
          const PlaneSet planes{luma, chroma};
          (void)(uyvy ? k.table->ConvertUyvy : k.table->ConvertYuy2)(
              &k, 16, 720, 0, 720, benchSource.data(), &planes, 2);
        },
        4);
  }

  CheckSlot(
      ctx, "CopyRows",
      [&](KernelLevel, const PictureKernels& k) {
        // Padding of 0 to 7 moves the source rows through different alignments within one call,
        // while the destination padding stays a multiple of 16. Both are the bytes between rows,
        // not the distance from row to row.
        const int32_t width = 16 * rng.Range(1, 5), rows = rng.Range(1, 6), pad = rng.Range(0, 7);
        const int32_t destinationPad = 16 * rng.Range(0, 2);
        std::vector<uint8_t> source(rows * (width + pad) + 16);
        FillInput(rng, source.data(), source.size());
        const uint8_t* s = source.data() + rng.Range(0, 15);
        checker::GuardedBuffer out((rows - 1) * (width + destinationPad) + width);
        out.ArmGuards();
        // Source rows are width + pad apart, and the padding after the last row counts too: 2 rows
        // of 16 with pad 3 must return s + 38.
        if (k.table->CopyRows(&k, rows, width, pad, destinationPad, s, out.data()) !=
            s + rows * (width + pad)) {
          ctx.Fail("next source row");
        }
        for (int r = 0; r < rows; ++r)
          checker::SameBytes(ctx, s + r * (width + pad), out.data() + r * (width + destinationPad),
                             width, "row");
        if (!out.GuardsIntact()) ctx.Fail("wrote outside its rows");
      },
      [&](const PictureKernels& k) {
        (void)k.table->CopyRows(&k, 16, 704, 0, 0, benchSource.data(), benchLuma.data());
      });

  CheckSlot(
      ctx, "InterleaveChroma",
      [&](KernelLevel, const PictureKernels& k) {
        const int32_t samples = 8 * rng.Range(1, 6), rows = rng.Range(1, 6), pad = rng.Range(0, 7);
        const int32_t destinationPad = 16 * rng.Range(0, 2),
                      outPitch = 2 * samples + destinationPad;
        // Two halves of equal size, one per component, each with 16 bytes to spare so that its
        // start can move by 0 to 15.
        std::vector<uint8_t> planes(2 * (rows * (samples + pad) + 16));
        FillInput(rng, planes.data(), planes.size());
        const uint8_t* cb = planes.data() + rng.Range(0, 15);
        // Has its own offset, so Cb and Cr usually differ in alignment.
        const uint8_t* cr = planes.data() + planes.size() / 2 + rng.Range(0, 15);
        checker::GuardedBuffer out((rows - 1) * outPitch + 2 * samples);
        out.ArmGuards();
        // The count is samples per component, so an output row holds twice as many bytes, Cb at
        // even and Cr at odd places. With 8 samples and padding 16 the rows are 32 apart, and pair
        // 3 of row 1 sits at bytes 38 and 39. The Cb pointer is the one that comes back advanced.
        if (k.table->InterleaveChroma(&k, rows, samples, pad, destinationPad, cb, cr, out.data()) !=
            cb + rows * (samples + pad)) {
          ctx.Fail("next Cb row");
        }
        for (int r = 0; r < rows; ++r)
          for (int i = 0; i < samples; ++i)
            if (out.data()[r * outPitch + 2 * i] != cb[r * (samples + pad) + i] ||
                out.data()[r * outPitch + 2 * i + 1] != cr[r * (samples + pad) + i]) {
              ctx.Fail("row %d pair %d", r, i);
              // Ends the whole case after the first wrong pair, so that one fault does not report
              // hundreds; the guards are then not looked at.
              return;
            }
        if (!out.GuardsIntact()) ctx.Fail("wrote outside its rows");
      },
      [&](const PictureKernels& k) {
        (void)k.table->InterleaveChroma(&k, 8, 352, 0, 0, benchSource.data(),
                                        benchSource.data() + 4096, benchLuma.data());
      });

  // Slots 4-6: the same results at every level; the model is the defining formula.
  constexpr int32_t kStride = 48;
  std::vector<uint8_t> area(40 * kStride + 16);
  // Skips 16 bytes and then goes on to the next 16-byte boundary. An address ending in 5 modulo 16
  // adds 11, giving offset 27; an aligned one adds 0, because the outer remainder turns 16 into 0.
  // The vector must not be resized afterwards, since mb points into it.
  uint8_t* mb = area.data() + 16 + (16 - reinterpret_cast<uintptr_t>(area.data()) % 16) % 16;
  auto at = [&](int r, int c) { return static_cast<int>(mb[r * kStride + c]); };
  CheckSlot(
      ctx, "BlockMeasures16x16",
      [&](KernelLevel, const PictureKernels& k) {
        FillInput(rng, area.data(), area.size());
        const bool fields = rng.Chance(2);
        const int32_t stride = fields ? 2 * kStride : kStride;
        // The same 16 rows are split in two ways: as fields, the second half starts one row down
        // and both halves step two rows; otherwise it starts eight rows down and both step one.
        const uint8_t* second = fields ? mb + kStride : mb + 8 * kStride;
        uint32_t d[4];
        for (int b = 0; b < 4; ++b) {
          const uint8_t* base = (b < 2 ? mb : second) + 8 * (b % 2);
          int sum = 0;
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) sum += base[r * stride + c];
          // Deviation of an 8x8 block from its rounded mean. With 32 samples of 10 and 32 of 11
          // the sum is 672, the mean (672 + 32) >> 6 = 11 and the deviation 32.
          d[b] = 0;
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) d[b] += std::abs(base[r * stride + c] - ((sum + 32) >> 6));
        }
        uint32_t minimum = 0;
        const uint32_t total =
            k.table->BlockMeasures16x16(&k, mb, second, stride, &minimum, mb + 2048);
        // The member returns the sum over the four blocks and writes the smallest through its
        // pointer; both must be exact.
        if (total != d[0] + d[1] + d[2] + d[3] || minimum != *std::min_element(d, d + 4))
          ctx.Fail("total %u minimum %u", total, minimum);
      },
      [&](const PictureKernels& k) {
        uint32_t minimum;
        (void)k.table->BlockMeasures16x16(&k, mb, mb + 8 * kStride, kStride, &minimum, mb);
      },
      4);

  CheckSlot(
      ctx, "Activity16x16",
      [&](KernelLevel, const PictureKernels& k) {
        FillInput(rng, area.data(), area.size());
        // One sum per 8x8 quarter, although the means are taken over 4x4 blocks. Index 2 * (by /
        // 8) + bx / 8 puts the block at row 4, column 12 into quarter 1 and the one at row 8,
        // column 4 into quarter 2.
        uint32_t q[4] = {0, 0, 0, 0};
        for (int by = 0; by < 16; by += 4)
          for (int bx = 0; bx < 16; bx += 4) {
            int sum = 0;
            for (int r = 0; r < 4; ++r)
              for (int c = 0; c < 4; ++c) sum += at(by + r, bx + c);
            for (int r = 0; r < 4; ++r)
              for (int c = 0; c < 4; ++c)
                q[2 * (by / 8) + bx / 8] += std::abs(at(by + r, bx + c) - ((sum + 8) >> 4));
          }
        uint32_t minimum = 0;
        const uint32_t total = k.table->Activity16x16(&k, mb, kStride, &minimum, mb);
        if (total != q[0] + q[1] + q[2] + q[3] || minimum != *std::min_element(q, q + 4))
          ctx.Fail("total %u minimum %u", total, minimum);
      },
      [&](const PictureKernels& k) {
        uint32_t minimum;
        (void)k.table->Activity16x16(&k, mb, kStride, &minimum, mb);
      },
      4);

  CheckSlot(
      ctx, "SumMeasure16x16",
      [&](KernelLevel, const PictureKernels& k) {
        FillInput(rng, area.data(), area.size());
        auto rowSad = [&](int a, int b) {
          int s = 0;
          for (int c = 0; c < 16; ++c) s += std::abs(at(a, c) - at(b, c));
          return s;
        };
        int32_t expected = 0;
        // Adds the differences between neighbouring rows but leaves out rows 7 and 8, which gives
        // 14 pairs, as many as are subtracted below. Rows alternating between 0 and 255 yield 14 *
        // 16 * 255 = 57120.
        for (int r = 0; r < 15; ++r) expected += r == 7 ? 0 : rowSad(r, r + 1);
        // The pairs two rows apart do cross the middle. The result can be negative, hence the
        // signed type: a ramp rising by 1 per row gives 14 * 16 - 14 * 32 = -224.
        for (int r = 0; r < 14; ++r) expected -= rowSad(r, r + 2);
        const int32_t actual = k.table->SumMeasure16x16(&k, mb, kStride);
        if (actual != expected) ctx.Fail("expected %d, got %d", expected, actual);
      },
      [&](const PictureKernels& k) { (void)k.table->SumMeasure16x16(&k, mb, kStride); }, 4);

  // Slots 7 and 12 on plane regions, 8 and 11 on packed rows, 9 and 10 the snaps.
  CheckSlot(
      ctx, "DeinterlaceLines",
      [&](KernelLevel level, const PictureKernels& k) {
        const int32_t width = 16 * rng.Range(1, 5), stride = width + 16 * rng.Range(0, 1),
                      rows = rng.Range(2, 12);
        checker::GuardedBuffer plane((rows / 2 * 2 + 1) * stride);
        FillInput(rng, plane.data(), plane.size());
        plane.ArmGuards();
        std::vector<uint8_t> expected(plane.data(), plane.data() + plane.size());
        const std::vector<uint8_t> before = expected;
        for (int j = 0; j < rows / 2; ++j)
          for (int i = 0; i < width; ++i) {
            const int y = 2 * j + 1;
            expected[y * stride + i] = static_cast<uint8_t>(
                picture_model::Reflect(level, before[y * stride + i], before[(y - 1) * stride + i],
                                       before[(y + 1) * stride + i], false));
          }
        k.table->DeinterlaceLines(&k, plane.data(), width, stride, rows);
        // Compares the full plane, so even lines and the bytes between width and stride must be
        // unchanged as well.
        checker::SameBytes(ctx, expected.data(), plane.data(), plane.size(), "plane");
        if (!plane.GuardsIntact()) ctx.Fail("wrote outside the region");
      },
      [&](const PictureKernels& k) {
        k.table->DeinterlaceLines(&k, benchLuma.data(), 704, 704, 8);
      },
      4);

  CheckSlot(
      ctx, "DeinterlaceLinesAlt",
      [&](KernelLevel level, const PictureKernels& k) {
        const int32_t width = 16 * rng.Range(1, 5), stride = width + 16 * rng.Range(0, 1),
                      rows = rng.Range(1, 10);
        checker::GuardedBuffer plane((rows + 2) * stride), buffer(width);
        FillInput(rng, plane.data(), plane.size());
        std::copy(plane.data(), plane.data() + width, buffer.data());
        plane.ArmGuards();
        buffer.ArmGuards();
        const std::vector<uint8_t> before(plane.data(), plane.data() + plane.size());
        std::vector<uint8_t> expected = before,
                             expectedBuffer(buffer.data(), buffer.data() + width);
        if (level == KernelLevel::Plain) {
          for (int j = 0; j < rows / 2; ++j)
            for (int i = 0; i < width; ++i) {
              const int y = 2 * j + 1;
              expected[y * stride + i] = static_cast<uint8_t>(
                  picture_model::ReflectPlain(before[y * stride + i], before[(y - 1) * stride + i],
                                              before[(y + 1) * stride + i], false));
            }
        } else {
          for (int j = 0; j < rows; ++j)
            for (int i = 0; i < width; ++i) {
              const int y = j + 1, x = before[y * stride + i];
              // The upper neighbour comes from the line buffer and not from the plane, where a
              // member working in place has already replaced that line by its filtered form.
              const int f =
                  picture_model::ReflectSse(x, expectedBuffer[i], before[(y + 1) * stride + i]);
              // Must come after f is computed, which still needs the previous line. It stores the
              // unfiltered sample, so after the last pass the buffer holds the original line
              // number rows.
              expectedBuffer[i] = static_cast<uint8_t>(x);
              expected[y * stride + i] = static_cast<uint8_t>(picture_model::Avg(f, x));
            }
        }
        k.table->DeinterlaceLinesAlt(&k, plane.data(), width, stride, rows, buffer.data());
        checker::SameBytes(ctx, expected.data(), plane.data(), plane.size(), "plane");
        checker::SameBytes(ctx, expectedBuffer.data(), buffer.data(), width, "line buffer");
        if (!plane.GuardsIntact() || !buffer.GuardsIntact()) ctx.Fail("wrote outside its rows");
      },
      [&](const PictureKernels& k) {
        k.table->DeinterlaceLinesAlt(&k, benchLuma.data(), 704, 704, 8, benchChroma.data());
      },
      4);

  // The two slots share one model and differ in width: slot 8 is fixed at 16 bytes and takes no
  // width argument, slot 11 gets 16 to 64.
  for (int slot : {8, 11}) {
    CheckSlot(
        ctx, slot == 8 ? "DeinterlaceLinesCopy" : "DeinterlaceLinesLast",
        [&](KernelLevel level, const PictureKernels& k) {
          const int32_t w = slot == 8 ? 16 : 16 * rng.Range(1, 4), pairs = rng.Range(1, 8);
          checker::GuardedBuffer packed(2 * pairs * w), line(w);
          FillInput(rng, packed.data(), packed.size());
          FillInput(rng, line.data(), line.size());
          packed.ArmGuards();
          line.ArmGuards();
          const std::vector<uint8_t> before(packed.data(), packed.data() + packed.size()),
              lineBefore(line.data(), line.data() + w);
          std::vector<uint8_t> expected = before;
          for (int j = 0; j < pairs; ++j)
            for (int i = 0; i < w; ++i) {
              // Even rows are filtered between the odd rows around them. Row 0 has no row above it
              // in the block, so the line buffer supplies it; later rows use row 2 * j - 1, which
              // the filter leaves unchanged.
              const int a = j == 0 ? lineBefore[i] : before[(2 * j - 1) * w + i];
              expected[2 * j * w + i] = static_cast<uint8_t>(picture_model::Reflect(
                  level, before[2 * j * w + i], a, before[(2 * j + 1) * w + i], true));
            }
          if (slot == 8)
            k.table->DeinterlaceLinesCopy(&k, line.data(), packed.data(), pairs);
          else
            k.table->DeinterlaceLinesLast(&k, line.data(), packed.data(), w, pairs);
          checker::SameBytes(ctx, expected.data(), packed.data(), packed.size(), "rows");
          // On return the buffer must hold the last row of the block, ready to serve as the row
          // above the next one. With 3 pairs, rows 0, 2 and 4 are filtered and row 5 is carried
          // over.
          checker::SameBytes(ctx, before.data() + (2 * pairs - 1) * w, line.data(), w,
                             "line buffer");
          if (!packed.GuardsIntact() || !line.GuardsIntact()) ctx.Fail("wrote outside its rows");
        },
        [&](const PictureKernels& k) {
          if (slot == 8)
            k.table->DeinterlaceLinesCopy(&k, benchChroma.data(), benchLuma.data(), 8);
          else
            k.table->DeinterlaceLinesLast(&k, benchChroma.data(), benchLuma.data(), 352, 8);
        },
        4);
  }

  CheckSlot(
      ctx, "SnapRow",
      [&](KernelLevel, const PictureKernels& k) {
        const int32_t width = 8 * rng.Range(1, 8);
        std::vector<uint8_t> source(width);
        checker::GuardedBuffer line(width);
        FillInput(rng, source.data(), width);
        // Stays within 12 of the source, so both sides of the limit of 8 are met often;
        // independent random bytes would mostly lie far beyond it.
        for (int i = 0; i < width; ++i)
          line.data()[i] = static_cast<uint8_t>(std::clamp(source[i] + rng.Range(-12, 12), 0, 255));
        line.ArmGuards();
        std::vector<uint8_t> expected(line.data(), line.data() + width);
        // A difference of 8 or more restores the source, a smaller one keeps the line: against a
        // source of 100, a line byte of 107 stays and 108 becomes 100.
        for (int i = 0; i < width; ++i)
          if (std::abs(source[i] - expected[i]) >= 8) expected[i] = source[i];
        k.table->SnapRow(&k, source.data(), line.data(), width);
        checker::SameBytes(ctx, expected.data(), line.data(), width, "line");
        if (!line.GuardsIntact()) ctx.Fail("wrote outside the line");
      },
      [&](const PictureKernels& k) {
        k.table->SnapRow(&k, benchSource.data(), benchLuma.data(), 704);
      });

  CheckSlot(
      ctx, "SnapBlockRows",
      [&](KernelLevel, const PictureKernels& k) {
        uint8_t block[32];
        FillInput(rng, block, 16);
        for (int i = 0; i < 16; ++i)
          block[16 + i] = static_cast<uint8_t>(std::clamp(block[i] + rng.Range(-12, 12), 0, 255));
        checker::GuardedBuffer out(16);
        out.ArmGuards();
        uint8_t expected[16];
        // The same rule as SnapRow with the roles laid out in one block: the first 16 bytes act as
        // the line, the last 16 as the source. For 100 against 93 the output is 100, against 92 it
        // is 92.
        for (int i = 0; i < 16; ++i)
          expected[i] = std::abs(block[i] - block[16 + i]) >= 8 ? block[16 + i] : block[i];
        k.table->SnapBlockRows(&k, out.data(), block);
        checker::SameBytes(ctx, expected, out.data(), 16, "line");
        if (!out.GuardsIntact()) ctx.Fail("wrote outside the line");
      },
      [&](const PictureKernels& k) {
        k.table->SnapBlockRows(&k, benchLuma.data(), benchSource.data());
      });

  CheckSlot(
      ctx, "FillRows32",
      [&](KernelLevel, const PictureKernels& k) {
        const int32_t width = 4 * rng.Range(1, 20), rows = rng.Range(1, 5),
                      pitch = width + 4 * rng.Range(0, 3);
        const uint32_t value = rng.Next();
        checker::GuardedBuffer out((rows - 1) * pitch + width, 16, 4 * rng.Range(0, 3));
        // A known background, so the bytes between the rows can be checked for being left alone.
        std::fill(out.data(), out.data() + out.size(), 0x11);
        out.ArmGuards();
        k.table->FillRows32(&k, out.data(), width, rows, pitch, value);
        // The second condition ends the last row at its width, because the buffer has no padding
        // after it.
        for (int r = 0; r < rows; ++r)
          for (int i = 0; i < pitch && r * pitch + i < static_cast<int>(out.size()); ++i) {
            // The value is laid down lowest byte first and starts afresh in each row. For
            // 0xA1B2C3D4, byte 0 is 0xD4 and byte 6, with shift 8 * 2, is 0xB2.
            const uint8_t expected =
                i < width ? static_cast<uint8_t>(value >> (8 * (i & 3))) : 0x11;
            if (out.data()[r * pitch + i] != expected) {
              ctx.Fail("row %d byte %d", r, i);
              return;
            }
          }
        if (!out.GuardsIntact()) ctx.Fail("wrote outside its rows");
      },
      [&](const PictureKernels& k) {
        k.table->FillRows32(&k, benchLuma.data(), 704, 4, 704, 0x80808080u);
      });

  // Slots 19-23: contiguous source rows, output rows at a pitch.
  const char* halveNames[] = {"HalveWidthLuma", "HalveWidthChroma", "HalveSizeLuma",
                              "HalveSizeChroma", "AverageLines"};
  for (int slot = 19; slot <= 23; ++slot) {
    CheckSlot(
        ctx, halveNames[slot - 19],
        [&](KernelLevel, const PictureKernels& k) {
          const int32_t width = 16 * rng.Range(1, 4), rows = rng.Range(1, 5),
                        pad = 16 * rng.Range(0, 1);
          // Large enough for the two members that halve both directions, which take two rows of 2
          // * width bytes per output row. The other three read the first half of it.
          checker::GuardedBuffer source(4 * width * rows), out((rows - 1) * (width + pad) + width);
          FillInput(rng, source.data(), source.size());
          out.ArmGuards();
          const uint8_t* s = source.data();
          std::vector<uint8_t> expected(width * rows);
          for (int r = 0; r < rows; ++r)
            for (int i = 0; i < width; ++i) {
              int v = 0;
              // Splits an output byte into the chroma pair j and the component c within the pair,
              // so that Cb is averaged with Cb and Cr with Cr. In row 0, i = 5 gives j = 2 and c =
              // 1, so HalveWidthChroma combines source bytes 9 and 11.
              const int j = i / 2, c = i & 1;
              switch (slot) {
                case 19:
                  v = picture_model::Avg(s[2 * width * r + 2 * i], s[2 * width * r + 2 * i + 1]);
                  break;
                case 20:
                  v = picture_model::Avg(s[2 * width * r + 4 * j + c],
                                         s[2 * width * r + 4 * j + 2 + c]);
                  break;
                case 21: {
                  const uint8_t* p = s + 4 * width * r + 2 * i;
                  // One rounding over the four samples: a sum of 2 gives (2 + 2) >> 2 = 1, a sum
                  // of 1 gives 0. Averaging in two steps can round differently, so a member must
                  // match this sum.
                  v = (p[0] + p[1] + p[2 * width] + p[2 * width + 1] + 2) >> 2;
                  break;
                }
                case 22: {
                  const uint8_t* p = s + 4 * width * r + 4 * j + c;
                  // Neighbours of the same component lie two bytes apart, hence p[2] where the
                  // luma case has p[1].
                  v = (p[0] + p[2] + p[2 * width] + p[2 * width + 2] + 2) >> 2;
                  break;
                }
                default:
                  // AverageLines keeps the width: its source rows are width bytes long and two of
                  // them make one output row.
                  v = picture_model::Avg(s[2 * width * r + i], s[2 * width * r + width + i]);
              }
              expected[r * width + i] = static_cast<uint8_t>(v);
            }
          const HalveFn fn = slot == 19   ? k.table->HalveWidthLuma
                             : slot == 20 ? k.table->HalveWidthChroma
                             : slot == 21 ? k.table->HalveSizeLuma
                             : slot == 22 ? k.table->HalveSizeChroma
                                          : k.table->AverageLines;
          fn(&k, out.data(), s, width, rows, pad);
          SameRows(ctx, expected, out.data(), rows, width, width + pad, "output");
          if (!out.GuardsIntact()) ctx.Fail("wrote outside its rows");
        },
        [&](const PictureKernels& k) {
          const HalveFn fn = slot == 19   ? k.table->HalveWidthLuma
                             : slot == 20 ? k.table->HalveWidthChroma
                             : slot == 21 ? k.table->HalveSizeLuma
                             : slot == 22 ? k.table->HalveSizeChroma
                                          : k.table->AverageLines;
          fn(&k, benchLuma.data(), benchSource.data(), 352, 8, 0);
        },
        2);
  }

  CheckSlot(
      ctx, "AlphaBlendOverlay",
      [&](KernelLevel, const PictureKernels& k) {
        // Widths from 1 to 40 with no multiple required, so a member that works in groups must
        // also handle a remainder. Overlay and alpha share one pitch, the destination has its own.
        const int32_t width = rng.Range(1, 40), rows = rng.Range(1, 5),
                      pitch = width + rng.Range(0, 9), overlayPitch = width + rng.Range(0, 5);
        checker::GuardedBuffer destination((rows - 1) * pitch + width);
        std::vector<uint8_t> overlay(rows * overlayPitch), alpha(rows * overlayPitch);
        FillInput(rng, destination.data(), destination.size());
        FillInput(rng, overlay.data(), overlay.size());
        FillInput(rng, alpha.data(), alpha.size());
        destination.ArmGuards();
        const int32_t level = rng.Extreme(0, 255);
        std::vector<uint8_t> expected(destination.data(), destination.data() + destination.size());
        for (int r = 0; r < rows; ++r)
          for (int i = 0; i < width; ++i) {
            // Scales the alpha byte by the overall level. Level 255 leaves it unchanged, since
            // alpha * 256 >> 8 is alpha, and level 0 makes it 0 for any alpha byte.
            const int a = (alpha[r * overlayPitch + i] * (level + 1)) >> 8;
            uint8_t& d = expected[r * pitch + i];
            // With a = 0 the destination is kept exactly, as 256 * d >> 8 is d. The weight of the
            // overlay ends at 255 of 256, so 255 laid over 0 gives 65025 >> 8 = 254. The product
            // sum is truncated, not rounded.
            d = static_cast<uint8_t>(((256 - a) * d + a * overlay[r * overlayPitch + i]) >> 8);
          }
        k.table->AlphaBlendOverlay(&k, destination.data(), overlay.data(), alpha.data(), level,
                                   width, rows, overlayPitch, pitch);
        // Takes in the gaps between the rows too, so the picture beside the rectangle must stay as
        // it was.
        checker::SameBytes(ctx, expected.data(), destination.data(), expected.size(), "picture");
        if (!destination.GuardsIntact()) ctx.Fail("wrote outside the rectangle");
      },
      [&](const PictureKernels& k) {
        k.table->AlphaBlendOverlay(&k, benchLuma.data(), benchSource.data(),
                                   benchSource.data() + 8192, 200, 352, 8, 352, 704);
      },
      2);

  // Slots 14-17 and 18. The blend parameters come from the input stage's derivation, or from
  // anywhere in their ranges where the 16-bit blend cannot wrap.
  const char* noiseNames[] = {"NoiseFilter", "NoiseFilterChroma", "WeightedNoiseFilter",
                              "WeightedNoiseFilterChroma"};
  for (int slot = 14; slot <= 17; ++slot) {
    CheckSlot(
        ctx, noiseNames[slot - 14],
        [&](KernelLevel level, const PictureKernels& k) {
          // Mostly narrow and short, with picture-wide rows (up to 720) and strips of 20 rows
          // often enough to meet every group boundary and row distance.
          const int32_t width = 16 * (rng.Chance(4) ? rng.Range(2, 45) : rng.Range(2, 6));
          const int32_t rows = rng.Chance(4) ? rng.Range(1, 20) : rng.Range(1, 8);
          const int32_t stride = width + 16 * rng.Range(1, 3);
          // The region starts two rows down and 16 bytes in, and the plane has four rows more than
          // the region, so two rows lie above it and two below. farStep is at most two strides and
          // thus stays inside that border.
          const int32_t farStep = rng.Chance(2) ? 2 * stride : stride, origin = 2 * stride + 16;
          checker::GuardedBuffer plane((rows + 4) * stride), previous(plane.size());
          FillNoiseInput(rng, plane.data(), plane.size());
          FillNoiseInput(rng, previous.data(), previous.size());
          if (rng.Chance(8)) {
            // Makes the reference plane flat at the value of the region's first pixel.
            std::fill(previous.data(), previous.data() + previous.size(), plane.data()[origin]);
          }
          plane.ArmGuards();
          int32_t threshold;
          // Small thresholds, the byte range, values beyond it and arbitrary 32-bit patterns,
          // negative ones included, so that the reduction of the threshold is compared as well.
          switch (rng.Range(0, 3)) {
            case 0: threshold = rng.Range(0, 40); break;
            case 1: threshold = rng.Range(0, 255); break;
            case 2: threshold = rng.Range(128, 1000); break;
            default: threshold = static_cast<int32_t>(rng.Next());
          }
          int start, weight, gain;
          if (rng.Chance(2)) {
            // The derivation never divides by zero, since weight is at least 5. n = 0 gives start
            // 0, weight 5 and gain 32768 / 5 = 6553; n = 127 gives start 8, weight 68 and gain
            // 40896 / 68 = 601.
            const int n = rng.Range(0, 127);
            start = std::min((n + 7) >> 4, 15);
            weight = std::min((n >> 1) + 5, 127 - start);
            gain = std::min((n + 512) * 64, 49152) / weight;
          } else {
            start = rng.Extreme(0, 255);
            weight = rng.Extreme(0, 255);
            // Drawn from the full range and then halved until the predicate accepts the three
            // values together, so start and weight must already be fixed.
            gain = rng.Extreme(0, 65535);
            while (!TemporalBlendCannotWrap(start, weight, gain)) gain >>= 1;
          }
          const bool chroma = slot == 15 || slot == 17;
          // Being a weighted slot does not suffice. The luma one uses the reference at the levels
          // above Plain, the chroma one at SSE2 alone; elsewhere the model runs with temporal
          // false, as for the unweighted slots.
          const bool temporal = (slot == 16 && level != KernelLevel::Plain) ||
                                (slot == 17 && level == KernelLevel::Sse2);
          std::vector<uint8_t> expected(plane.data(), plane.data() + plane.size());
          // At Plain the expected plane stays the untouched copy: the four members must leave the
          // picture unchanged there.
          if (level != KernelLevel::Plain) {
            // The threshold is reduced in two ways. Without the reference its low byte counts, so
            // 300 becomes 44 and -1 becomes 255; with it, values are capped at 127, and the
            // unsigned comparison sends negative ones to 127 too.
            const int t = !temporal ? threshold & 0xFF
                          : static_cast<uint32_t>(threshold) > 127u ? 127
                                                                    : threshold;
            const std::vector<uint8_t> previousRows(previous.data(),
                                                    previous.data() + previous.size());
            // Works in place on expected, addressing both planes by the same origin. The 16 or 8
            // follows the level and the 2 or 1 tells chroma from luma.
            picture_model::NoiseFilter(
                expected, origin, &previousRows,
                {width, rows, farStep, stride, t, level == KernelLevel::Sse2 ? 16 : 8,
                 chroma ? 2 : 1, temporal, start, weight, gain});
          }
          uint8_t* region = plane.data() + origin;
          const uint8_t* reference = previous.data() + origin;
          switch (slot) {
            case 14:
              k.table->NoiseFilter(&k, region, width, rows, farStep, stride, threshold);
              break;
            case 15:
              k.table->NoiseFilterChroma(&k, region, width, rows, farStep, stride, threshold);
              break;
            case 16:
              k.table->WeightedNoiseFilter(&k, region, reference, width, rows, farStep, stride,
                                           threshold, start, weight, gain);
              break;
            default:
              k.table->WeightedNoiseFilterChroma(&k, region, reference, width, rows, farStep,
                                                 stride, threshold, start, weight, gain);
          }
          checker::SameBytes(ctx, expected.data(), plane.data(), plane.size(), "plane");
          if (!plane.GuardsIntact()) ctx.Fail("wrote outside the plane");
        },
        [&](const PictureKernels& k) {
          // Far enough into the buffer that two rows at the far step of 704 lie before it.
          uint8_t* region = benchLuma.data() + 1408;
          if (slot == 14) k.table->NoiseFilter(&k, region, 352, 4, 704, 352, 10);
          if (slot == 15) k.table->NoiseFilterChroma(&k, region, 352, 4, 704, 352, 10);
          if (slot == 16)
            k.table->WeightedNoiseFilter(&k, region, benchSource.data() + 1408, 352, 4, 704, 352,
                                         10, 4, 40, 600);
          if (slot == 17)
            k.table->WeightedNoiseFilterChroma(&k, region, benchSource.data() + 1408, 352, 4, 704,
                                               352, 10, 4, 40, 600);
        },
        8);
  }

  CheckSlot(
      ctx, "EstimateNoiseLevel",
      [&](KernelLevel level, const PictureKernels& k) {
        // The width is counted in units of 16 bytes over 8 rows: 3 units with stride 64 leave 16
        // bytes unused at the end of each row.
        const int32_t units = rng.Range(1, 6), stride = 16 * units + 16 * rng.Range(0, 2);
        checker::GuardedBuffer band(8 * stride);
        // Drawn once per band, so the bands range from flat, with spread 0, to noise across 61
        // values above 100.
        const int spread = rng.Range(0, 60);
        for (size_t i = 0; i < band.size(); ++i)
          band.data()[i] = static_cast<uint8_t>(100 + rng.Range(0, spread));
        if (rng.Chance(4)) FillInput(rng, band.data(), band.size());
        // SSE2 is the one level that measures anything; the others must return 0 whatever the band
        // holds.
        const int32_t expected =
            level == KernelLevel::Sse2 ? picture_model::NoiseLevel(band.data(), units, stride) : 0;
        const int32_t actual = k.table->EstimateNoiseLevel(&k, band.data(), units, stride);
        if (actual != expected) ctx.Fail("expected %d, got %d", expected, actual);
      },
      [&](const PictureKernels& k) {
        (void)k.table->EstimateNoiseLevel(&k, benchLuma.data(), 20, 352);
      },
      4);
}
