// MotionSearchKernels in the kernel checker: every slot at every level this process runs
// against the scalar model of that level (the levels give different costs by design), on
// random, extreme and near-flat inputs, with guard bytes around every output.
#include <cinttypes>
#include <vector>

#include "encoder/kernels/motion_search_kernels.h"
#include "tests/kernel_checker/checker.h"
#include "tests/portable/search_picture_kernels/search_models.h"

namespace {

// Runs the members of the motion search tables against scalar models and times them. CheckSlot
// drives one slot: for each level it takes that level's table, refills the shared Inputs at
// intervals and runs a lambda that draws the arguments, hands the same ones to the model and to
// the member, and compares the results. The kernel objects hold raw pointers into Inputs, which
// therefore lives as long as the whole check. Slot numbers in the loops merely choose names and
// calls.
constexpr const char* kFamily = "MotionSearchKernels";
constexpr int32_t kStride = 64;
using search_model::Current;

// Inputs shared by the slots: a reference plane, a current block at the same stride and a
// packed 8x8 reduced block, refilled every few cases with random, extreme or near-flat bytes.
struct Inputs {
  checker::GuardedBuffer plane{72 * kStride, 16};  // 16-byte aligned rows for the SSE2 members
  checker::GuardedBuffer current{16 * kStride, 16};
  checker::GuardedBuffer block{64, 16};
  // Arming once is enough: Refill writes exactly the 64 bytes of block, so the guards stay whole
  // until a member writes past an end. The window searches look at them in each case.
  Inputs() { block.ArmGuards(); }
  void Refill(checker::Rng& rng, uint64_t i) {
    auto fill = [&](uint8_t* p, size_t n) {
      // The caller passes the number of the refill, so the three kinds take turns: refill 0 is
      // random, refill 1 holds bytes from 0, 1, 254 and 255, refill 2 holds 100 to 102, where many
      // costs come out close or equal.
      switch (i % 3) {
        case 0:
          rng.FillBytes(p, n);
          break;
        case 1:
          for (size_t k = 0; k < n; ++k)
            p[k] = (rng.Next() & 1) ? (rng.Chance(2) ? 255 : 254) : (rng.Chance(2) ? 0 : 1);
          break;
        default:
          for (size_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(100 + rng.Range(0, 2));
      }
    };
    fill(plane.data(), plane.size());
    fill(current.data(), current.size());
    fill(block.data(), 64);
    if (rng.Chance(4)) {  // a current block taken from the plane: zero costs and ties
      // Has to follow the fills, which would overwrite the copy. The largest corner, row 40 and
      // column 40, puts the last byte read at row 55, column 55, inside the 72 by 64 plane.
      const int r0 = rng.Range(4, 40), c0 = rng.Range(4, 40);
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
          current.data()[r * kStride + c] = plane.data()[(r0 + r) * kStride + c0 + c];
    }
  }
  // Returns an address between row 4, column 2 and row 44, column 44. A 16x16 block at the far
  // corner ends at row 59, column 59, which leaves 12 rows and 4 columns for members that read
  // beyond the block. Wider ranges would eat into that margin.
  const uint8_t* Candidate(checker::Rng& rng) {
    return plane.data() + rng.Range(4, 44) * kStride + rng.Range(2, 44);
  }
};

// Runs one slot at every level (a level that repeats the member below still runs: members that
// cost through the table give that level's costs). The scalar models of the refinements and
// the costs are far slower than the members, so those slots run a fraction of the cases.
template <typename RunCase, typename BenchCall>
void CheckSlot(checker::Context& ctx, Inputs& in, const char* slot, RunCase&& runCase,
               BenchCall&& bench, uint64_t divisor = 1) {
  if (!ctx.Wanted(kFamily, slot)) return;
  // Rounds up, so a non-zero case count never drops to zero: 25 cases with divisor 10 give 34 / 10
  // = 3.
  const uint64_t cases = (ctx.cases() + divisor - 1) / divisor;
  for (KernelLevel level : ctx.Levels(true)) {
    const MotionSearchKernelsTable& table = MotionSearchKernelsTableFor(level);
    ctx.BeginSlot(kFamily, slot, level, nullptr);
    for (uint64_t i = 0; i < cases; ++i) {
      // Case 0 refills too, so a level does not begin on the bytes of the level before. One
      // filling serves 16 cases and a turn through the three kinds takes 48; at divisor 10 the
      // near-flat kind is first met when ctx.cases() reaches 321.
      if (i % 16 == 0) in.Refill(ctx.rng(), i / 16);
      ctx.CountCase();
      runCase(level, table, i);
    }
    ctx.EndSlot();
    // Timed after EndSlot, apart from the counted cases, on the bytes the last refill left behind.
    ctx.Bench(kFamily, slot, level, [&] { bench(table); });
  }
}

// Zero about half of the time, otherwise 1 or -3. The -3 reaches code that would judge a flag by
// its sign or exact value instead of by zero against non-zero.
int32_t Flag(checker::Rng& rng) { return rng.Chance(2) ? 0 : (rng.Chance(2) ? 1 : -3); }

// Both values are widened to int64_t, so 32-bit costs compare and print by value whatever their
// signedness. The caller carries on after a difference, so one case can report both a wrong cost
// and a wrong position.
void Expect(checker::Context& ctx, const char* what, int64_t expected, int64_t actual) {
  if (expected != actual)
    ctx.Fail("%s: expected %" PRId64 ", got %" PRId64, what, expected, actual);
}

}  // namespace

VYX_KERNEL_CHECK(MotionSearchKernels) {
  ctx.SetGroup(kFamily);
  checker::Rng& rng = ctx.rng();
  Inputs in;
  // Builds the kernel object by hand instead of through its factory, which would install the table
  // of the one level the process selects. The object borrows the current block and the table.
  auto object = [&](const MotionSearchKernelsTable& t, int32_t rows) {
    return MotionSearchKernels{&t, in.current.data(), kStride, rows};
  };
  auto rowsOf = [&]() { return rng.Chance(4) ? 8 : 16; };
  // Byte 583 of the plane, row 9 and column 7, so the timed calls read from 7 bytes past a 16-byte
  // boundary.
  const uint8_t* benchCandidate = in.plane.data() + 9 * kStride + 7;

  CheckSlot(
      ctx, in, "Sad16x16",
      [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
        // Two packed blocks: the current block's first 256 bytes and a packed candidate.
        const uint8_t* q = in.plane.data() + 16 * rng.Range(0, 200);
        // Plain gets the packed stride 16 alone; the other levels also get 32, 48 and 64. At 64
        // the last row covers bytes 960 to 975, inside the 1024 bytes of current. Model and member
        // must be given the same stride.
        const int32_t stride = level == KernelLevel::Plain ? 16 : 16 * rng.Range(1, 4);
        const MotionSearchKernels k{&t, in.current.data(), stride, 16};
        Expect(ctx, "cost",
               search_model::Sad16x16(level, Current{in.current.data(), stride, 16}, q),
               t.Sad16x16(&k, q));
      },
      [&](const MotionSearchKernelsTable& t) {
        const MotionSearchKernels k{&t, in.current.data(), 16, 16};
        (void)t.Sad16x16(&k, in.plane.data() + 256);
      });

  for (int slot = 1; slot <= 2; ++slot) {
    CheckSlot(
        ctx, in, slot == 1 ? "Sad16x16Any" : "Sad16x16Prefetch",
        [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
          // One model judges both slots, so the two members must return the same cost for the same
          // candidate, with 8 rows as with 16.
          const MotionSearchKernels k = object(t, rowsOf());
          const uint8_t* p = in.Candidate(rng);
          Expect(ctx, "cost", search_model::SadAny(level, Current{k.current, kStride, k.rows}, p),
                 slot == 1 ? t.Sad16x16Any(&k, p) : t.Sad16x16Prefetch(&k, p));
        },
        [&](const MotionSearchKernelsTable& t) {
          const MotionSearchKernels k = object(t, 16);
          (void)(slot == 1 ? t.Sad16x16Any(&k, benchCandidate)
                           : t.Sad16x16Prefetch(&k, benchCandidate));
        });
  }

  CheckSlot(
      ctx, in, "SadHalfPel",
      [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
        const MotionSearchKernels k = object(t, rowsOf());
        const uint8_t* p = in.Candidate(rng);
        // Drawn into variables first: model and member must see the same flags, and C++ does not
        // fix the order in which function arguments are evaluated.
        const int32_t h = Flag(rng), v = Flag(rng);
        Expect(ctx, "cost",
               search_model::SadHalfPel(level, Current{k.current, kStride, k.rows}, p, h, v),
               t.SadHalfPel(&k, p, h, v));
      },
      [&](const MotionSearchKernelsTable& t) {
        const MotionSearchKernels k = object(t, 16);
        (void)t.SadHalfPel(&k, benchCandidate, 1, 1);
      },
      2);

  CheckSlot(
      ctx, in, "SadBidirectional",
      [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
        const MotionSearchKernels k = object(t, rowsOf());
        const uint8_t* f = in.Candidate(rng);
        const uint8_t* b = in.Candidate(rng);
        // Four separate draws, so mixed cases such as a half step in one direction on one side
        // alone are met as well.
        const int32_t fh = Flag(rng), fv = Flag(rng), bh = Flag(rng), bv = Flag(rng);
        Expect(ctx, "cost",
               search_model::SadBidirectional(level, Current{k.current, kStride, k.rows}, f, b, fh,
                                              fv, bh, bv),
               t.SadBidirectional(&k, f, b, fh, fv, bh, bv));
      },
      [&](const MotionSearchKernelsTable& t) {
        const MotionSearchKernels k = object(t, 16);
        (void)t.SadBidirectional(&k, benchCandidate, benchCandidate + 300, 1, 0, 1, 1);
      },
      2);

  for (int slot = 5; slot <= 7; ++slot) {
    const char* name = slot == 5   ? "ProbeHalfPelHorizontal"
                       : slot == 6 ? "ProbeHalfPelVertical"
                                   : "ProbeFullPelVertical";
    CheckSlot(
        ctx, in, name,
        [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
          const MotionSearchKernels k = object(t, rowsOf());
          const Current cur{k.current, kStride, k.rows};
          const uint8_t* p = in.Candidate(rng);
          // The bonus is mostly 0 to 300 but can reach 70000, past 65535, so the handling of a
          // bonus that does not fit 16 bits is compared too.
          const int32_t preferred = rng.Range(-2, 2),
                        bonus = rng.Chance(4) ? rng.Range(0, 70000) : rng.Range(0, 300);
          // Used by ProbeHalfPelVertical alone, yet drawn for the three slots, so a case makes the
          // same kind of draws in each.
          const int32_t h = Flag(rng);
          int32_t direction = 0, cost = 0;
          search_model::Probe expected{};
          if (slot == 5) {
            expected = search_model::ProbeHorizontal(level, cur, p, preferred, bonus);
            cost = t.ProbeHalfPelHorizontal(&k, p, &direction, preferred, bonus);
          } else if (slot == 6) {
            expected = search_model::ProbeVertical(level, cur, p, h, preferred, bonus);
            cost = t.ProbeHalfPelVertical(&k, p, h, &direction, preferred, bonus);
          } else {
            expected = search_model::ProbeFullPel(level, cur, p);
            cost = t.ProbeFullPelVertical(&k, p, &direction);
          }
          Expect(ctx, "cost", expected.cost, cost);
          Expect(ctx, "direction", expected.direction, direction);
        },
        [&](const MotionSearchKernelsTable& t) {
          const MotionSearchKernels k = object(t, 16);
          int32_t direction;
          if (slot == 5) (void)t.ProbeHalfPelHorizontal(&k, benchCandidate, &direction, 1, 8);
          if (slot == 6) (void)t.ProbeHalfPelVertical(&k, benchCandidate, 1, &direction, 1, 8);
          if (slot == 7) (void)t.ProbeFullPelVertical(&k, benchCandidate, &direction);
        },
        4);
  }

  // Window searches: windows of 1 to 10 candidates each way; the predicted position anywhere in
  // or just outside the window. The plane rows the costs read stay inside the plane.
  for (int slot = 8; slot <= 11; ++slot) {
    const char* names[] = {"SearchWindow", "SearchWindowReduced4", "SearchWindowReduced2",
                           "SearchWindowWide"};
    CheckSlot(
        ctx, in, names[slot - 8],
        [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
          const MotionSearchKernels k = object(t, 16);
          const int32_t nx = rng.Range(1, 10), ny = rng.Range(1, 10);
          const int32_t px = rng.Range(0, nx), py = rng.Range(0, ny);
          // Mostly 32, otherwise -5 to 400, so zero and negative thresholds occur. SearchWindow
          // and SearchWindowReduced2 take no threshold and leave it unused.
          const int32_t threshold = rng.Chance(8) ? rng.Range(-5, 400) : 32;
          const uint8_t* origin = in.plane.data() + 4 * kStride + rng.Range(0, 30);
          const uint8_t* b = in.block.data();
          search_model::SearchResult expected{};
          // The member reads the predicted position from x and y and writes the found one back, so
          // both are set anew in each case. The model gets px and py and returns its position in
          // the result.
          int32_t x = px, y = py, cost = 0;
          switch (slot) {
            case 8:
              expected = search_model::SearchWindow(level, origin, b, kStride, nx, ny, px, py);
              cost = t.SearchWindow(&k, origin, b, kStride, nx, ny, &x, &y);
              break;
            case 9:
              expected = search_model::SearchWindowReduced4(level, origin, b, kStride, nx, ny, px,
                                                            py, threshold);
              cost = t.SearchWindowReduced4(&k, origin, b, kStride, nx, ny, &x, &y, threshold);
              break;
            case 10:
              expected =
                  search_model::SearchWindowReduced2(level, origin, b, kStride, nx, ny, px, py);
              cost = t.SearchWindowReduced2(&k, origin, b, kStride, nx, ny, &x, &y);
              break;
            default:
              expected = search_model::SearchWindowWide(level, origin, b, kStride, nx, ny, px, py,
                                                        threshold);
              cost = t.SearchWindowWide(&k, origin, b, kStride, nx, ny, &x, &y, threshold);
          }
          Expect(ctx, "cost", expected.cost, cost);
          // Candidates can tie, above all on near-flat bytes. The cost then agrees whichever one
          // is taken, and the position alone shows that a member prefers another candidate than
          // the model does.
          Expect(ctx, "x", expected.x, x);
          Expect(ctx, "y", expected.y, y);
          if (!in.block.GuardsIntact()) ctx.Fail("the reduced block was written");
        },
        [&](const MotionSearchKernelsTable& t) {
          const MotionSearchKernels k = object(t, 16);
          // Set inside the timed call because the search overwrites them; kept outside, a second
          // call would start from the first one's result.
          int32_t x = 20, y = 20;  // far from the window: no early exit
          const uint8_t* origin = in.plane.data() + 4 * kStride;
          if (slot == 8) (void)t.SearchWindow(&k, origin, in.block.data(), kStride, 4, 4, &x, &y);
          if (slot == 9)
            (void)t.SearchWindowReduced4(&k, origin, in.block.data(), kStride, 8, 8, &x, &y, 0);
          if (slot == 10)
            (void)t.SearchWindowReduced2(&k, origin, in.block.data(), kStride, 8, 8, &x, &y);
          if (slot == 11)
            (void)t.SearchWindowWide(&k, origin, in.block.data(), kStride, 8, 8, &x, &y, 0);
        },
        2);
  }

  // Also serves as output of the timed plane decimations below, which write at most 32 * 8 = 256
  // of its 1024 bytes.
  checker::GuardedBuffer reduced(64 * 16, 16);
  CheckSlot(
      ctx, in, "Decimate8x8",
      [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
        const MotionSearchKernels k = object(t, 16);
        // At 128 the member steps over every other plane row. The farthest byte read is then 512 +
        // 48 + 15 * 128 + 15 = 2495, well inside the 4608 of the plane.
        const int32_t stride = kStride * rng.Range(1, 2);
        const uint8_t* source = in.plane.data() + 16 * rng.Range(0, 3) + kStride * rng.Range(0, 8);
        reduced.ArmGuards();
        t.Decimate8x8(&k, reduced.data(), source, stride);
        for (int i = 0; i < 64; ++i) {
          // Finds the 2x2 source group of output i. For i = 10, row 1 and column 2, with stride
          // 64, the four samples are source bytes 132, 133, 196 and 197.
          const uint8_t* s = source + 2 * (i / 8) * stride + 2 * (i % 8);
          if (reduced.data()[i] !=
              search_model::Reduce2x2(level, s[0], s[1], s[stride], s[stride + 1])) {
            ctx.Fail("output %d", i);
            // Leaves the loop alone: one wrong output is reported and the guards are still
            // checked.
            break;
          }
        }
        if (!reduced.GuardsIntact()) ctx.Fail("wrote outside its 64 bytes");
      },
      [&](const MotionSearchKernelsTable& t) {
        const MotionSearchKernels k = object(t, 16);
        t.Decimate8x8(&k, reduced.data(), in.plane.data(), kStride);
      });

  for (int slot = 15; slot <= 17; ++slot) {
    const char* name = slot == 15 ? "Decimate2to1" : slot == 16 ? "Decimate4to1" : "DecimateStream";
    CheckSlot(
        ctx, in, name,
        [&](KernelLevel level, const MotionSearchKernelsTable& t, uint64_t) {
          const MotionSearchKernels k = object(t, 16);
          // Widths by the level's rule: at least 8 for slot 15, multiples of 8 (16 at SSE2 and
          // above for slot 17) otherwise; the source rows stay 16-byte aligned.
          const bool sixteen =
              slot == 17 && (level == KernelLevel::Sse2 || level == KernelLevel::Sse3);
          const int32_t width =
              slot == 15 ? rng.Range(8, 28) : (sixteen ? 16 : 8) * rng.Range(1, sixteen ? 2 : 3);
          const int32_t height = rng.Range(1, slot == 16 ? 12 : 24);
          // An output row moves the source on by 2 * width + skip, and this skip makes that 128
          // bytes, two plane rows: width 20 gives 40 + 88. Height 24 thus uses 48 of the 72 rows.
          // Decimate4to1 is given the stride itself.
          const int32_t pair = kStride, skip = slot == 16 ? 0 : 2 * kStride - 2 * width;
          const uint8_t* source = in.plane.data();
          // Sized for this case's output, so a byte too many meets a guard and not spare room.
          checker::GuardedBuffer out(width * height, 16);
          out.ArmGuards();
          std::vector<uint8_t> expected(width * height);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              if (slot == 16) {
                // Eight samples, four rows by two columns, make one byte by the same formula at
                // each level. Adding 4 rounds halves up: a sum of 12 gives 16 >> 3 = 2, a sum of
                // 11 gives 1.
                int sum = 0;
                for (int r = 0; r < 4; ++r)
                  sum += source[(4 * y + r) * kStride + 2 * x] +
                         source[(4 * y + r) * kStride + 2 * x + 1];
                expected[y * width + x] = static_cast<uint8_t>((sum + 4) >> 3);
              } else {
                const uint8_t* s = source + y * (2 * width + skip) + 2 * x;
                expected[y * width + x] = static_cast<uint8_t>(
                    search_model::Reduce2x2(level, s[0], s[1], s[pair], s[pair + 1]));
              }
            }
          if (slot == 15) t.Decimate2to1(&k, out.data(), source, width, height, pair, skip);
          if (slot == 16) t.Decimate4to1(&k, out.data(), source, width, height, kStride);
          if (slot == 17) t.DecimateStream(&k, out.data(), source, width, height, pair, skip);
          checker::SameBytes(ctx, expected.data(), out.data(), expected.size(), "plane");
          if (!out.GuardsIntact()) ctx.Fail("wrote outside its output rows");
        },
        [&](const MotionSearchKernelsTable& t) {
          const MotionSearchKernels k = object(t, 16);
          // With skip 0 an output row advances 64 bytes, the same as the pair distance, so in the
          // timed calls neighbouring output rows share a source row.
          if (slot == 15) t.Decimate2to1(&k, reduced.data(), in.plane.data(), 32, 8, kStride, 0);
          if (slot == 16) t.Decimate4to1(&k, reduced.data(), in.plane.data(), 32, 4, kStride);
          if (slot == 17) t.DecimateStream(&k, reduced.data(), in.plane.data(), 32, 8, kStride, 0);
        });
  }

  // Not cleared between cases: an entry that a member fails to write keeps an older value and will
  // normally differ from the model's.
  alignas(16) uint16_t costs[16];
  for (int slot = 13; slot <= 14; ++slot) {
    CheckSlot(
        ctx, in, slot == 13 ? "RefineQuarterHorizontal" : "RefineQuarterVertical",
        [&](KernelLevel, const MotionSearchKernelsTable& t, uint64_t) {
          const MotionSearchKernels k = object(t, 16);
          const Current cur{k.current, kStride, 16};
          const uint8_t* ref = in.Candidate(rng);
          // The start can be negative, and the preferred position stays within 3 of it on either
          // side.
          const int32_t start = rng.Range(-40, 40), preferred = start + rng.Range(-3, 3);
          const int32_t bonus = rng.Chance(4) ? rng.Range(0, 70000) : rng.Range(0, 200);
          const int32_t phase = rng.Range(0, 7);
          int32_t position = start;
          // These models take no level, so both refinements must give one and the same result at
          // each level. The phase goes to the vertical one alone.
          const search_model::Refinement expected =
              slot == 13 ? search_model::RefineHorizontal(cur, ref, start, preferred, bonus)
                         : search_model::RefineVertical(cur, ref, phase, start, preferred, bonus);
          const int32_t cost =
              slot == 13
                  ? t.RefineQuarterHorizontal(&k, ref, costs, &position, preferred, bonus)
                  : t.RefineQuarterVertical(&k, ref, phase, costs, &position, preferred, bonus);
          Expect(ctx, "cost", expected.cost, cost);
          Expect(ctx, "position", expected.position, position);
          // Compares the full 32 bytes, including costs of positions that were not chosen, so a
          // wrong cost shows even where the best cost and position came out right.
          checker::SameBytes(ctx, expected.costs, costs, sizeof costs, "quarter costs");
        },
        [&](const MotionSearchKernelsTable& t) {
          const MotionSearchKernels k = object(t, 16);
          int32_t position = 0;
          if (slot == 13)
            (void)t.RefineQuarterHorizontal(&k, benchCandidate, costs, &position, 1, 4);
          else
            (void)t.RefineQuarterVertical(&k, benchCandidate, 1, costs, &position, 1, 4);
        },
        10);
  }
}
