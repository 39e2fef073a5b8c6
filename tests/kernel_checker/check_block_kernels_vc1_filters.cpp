// VC-1 overlap smoothing (slots 51-53) and in-loop filter (slots 55-58) against models of
// SMPTE 421M: the overlap matrix [7 0 0 1; -1 7 1 1; 1 1 7 -1; 1 0 0 7] with alternating
// rounding, and the loop filter's pixel-pair rule in which the third pair of each four decides
// whether the other three are filtered.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/kernel_checker/vc1_ac_check_support.h"

namespace {

using checker::Context;
using checker::GuardedBuffer;
using checker::Rng;

// ---- overlap smoothing -------------------------------------------------------------------

// One line (x0, x1, y0, y1) through the matrix; r is the rounding of the first and third output,
// 7 − r that of the second and fourth.
void OverlapModel(int16_t* v[4], int32_t r) {
  // The coefficients of each row add up to 8, so a flat line passes unchanged: four values of 100
  // give 800 plus a rounding of 3 or 4, and 804 / 8 is 100.
  static const int32_t kMatrix[4][4] = {{7, 0, 0, 1}, {-1, 7, 1, 1}, {1, 1, 7, -1}, {1, 0, 0, 7}};
  // The inputs are copied out first because the results go back through the same pointers.
  int64_t in[4], out[4];
  for (int i = 0; i < 4; ++i) in[i] = *v[i];
  for (int i = 0; i < 4; ++i) {
    int64_t sum = (i % 2 == 0) ? r : 7 - r;
    for (int j = 0; j < 4; ++j) sum += kMatrix[i][j] * in[j];
    // Plain C++ division would round negative sums towards zero. A sum of -9 gives -((9 + 7) / 8)
    // = -2, as an arithmetic shift by 3 would, where -9 / 8 gives -1.
    out[i] = sum >= 0 ? sum / 8 : -((-sum + 7) / 8);  // floor division
  }
  // Over the full 16-bit range a result can pass 32767, and the cast then keeps its low 16 bits:
  // -32768 followed by three values of 32767 makes the second output 40959, stored as -24577.
  for (int i = 0; i < 4; ++i) *v[i] = static_cast<int16_t>(out[i]);
}

// Reconstructed values: the full 16-bit range at the plain level, within the range where the
// SIMD levels' 16-bit sums cannot wrap at the others.
void RandomResiduals(Rng& rng, int16_t* v, int n, KernelLevel level) {
  // The largest sum of absolute coefficients in a matrix row is 10, so 3276 gives at most 32760,
  // and with the rounding of 4 added 32764 still fits in a signed 16-bit lane. Raising the limit
  // would break this for the SIMD levels.
  const int32_t limit = level == KernelLevel::Plain ? 32767 : 3276;
  const int32_t shape = rng.Range(0, 2);
  for (int i = 0; i < n; ++i) {
    int32_t x = shape == 0 ? rng.Range(-300, 300) : (shape == 1 ? rng.Extreme(-limit, limit) : rng.Range(-40, 40));
    v[i] = static_cast<int16_t>(x);
  }
  // The ranges above stop at -32767, so the most negative value is planted separately, and only
  // where wrapping sums are not a concern.
  if (level == KernelLevel::Plain && rng.Chance(8)) v[rng.Range(0, n - 1)] = -32768;
}

void CheckOverlap(Context& ctx) {
  GuardedBuffer a(256, 16), b(256, 16);
  vc1_ac_check::CheckAgainstModel(
      ctx, "Vc1OverlapSmoothVertical", &BlockKernelsTable::Vc1OverlapSmoothVertical,
      [&](BlockKernels* self, KernelLevel level, uint64_t) {
        int16_t left[64], right[64];
        RandomResiduals(ctx.rng(), left, 64, level);
        RandomResiduals(ctx.rng(), right, 64, level);
        std::memcpy(a.data(), left, 128);
        std::memcpy(b.data(), right, 128);
        a.ArmGuards();
        b.ArmGuards();
        self->table->Vc1OverlapSmoothVertical(self, a.as<int16_t>(), b.as<int16_t>());
        for (int k = 0; k < 8; ++k) {
          // The edge runs between column 7 of the left block and column 0 of the right one, with
          // two values changed on each side. Rounding is 4 on even lines and 3 on odd ones.
          int16_t* line[4] = {&left[8 * k + 6], &left[8 * k + 7], &right[8 * k], &right[8 * k + 1]};
          OverlapModel(line, k % 2 == 0 ? 4 : 3);
        }
        // Comparing whole blocks also proves that the columns away from the edge were left alone.
        checker::SameValues(ctx, left, a.as<int16_t>(), 64, "left block");
        checker::SameValues(ctx, right, b.as<int16_t>(), 64, "right block");
        if (!a.GuardsIntact() || !b.GuardsIntact()) ctx.Fail("guard bytes overwritten");
      },
      [&](BlockKernels* self) { self->table->Vc1OverlapSmoothVertical(self, a.as<int16_t>(), b.as<int16_t>()); });

  vc1_ac_check::CheckAgainstModel(
      ctx, "Vc1OverlapSmoothHorizontal", &BlockKernelsTable::Vc1OverlapSmoothHorizontal,
      [&](BlockKernels* self, KernelLevel level, uint64_t) {
        // Only two rows of the upper block are passed, the pair directly above the edge, so the
        // member's first pointer addresses the seventh row of a block and not its start.
        int16_t upper[16], lower[64];
        RandomResiduals(ctx.rng(), upper, 16, level);
        RandomResiduals(ctx.rng(), lower, 64, level);
        std::memcpy(a.data(), upper, 32);
        std::memcpy(b.data(), lower, 128);
        a.ArmGuards();
        b.ArmGuards();
        self->table->Vc1OverlapSmoothHorizontal(self, a.as<int16_t>(), b.as<int16_t>());
        for (int j = 0; j < 8; ++j) {
          int16_t* line[4] = {&upper[j], &upper[8 + j], &lower[j], &lower[8 + j]};
          OverlapModel(line, j % 2 == 0 ? 4 : 3);
        }
        checker::SameValues(ctx, upper, a.as<int16_t>(), 16, "upper strip");
        checker::SameValues(ctx, lower, b.as<int16_t>(), 64, "lower block");
        if (!a.GuardsIntact() || !b.GuardsIntact()) ctx.Fail("guard bytes overwritten");
      },
      [&](BlockKernels* self) { self->table->Vc1OverlapSmoothHorizontal(self, a.as<int16_t>(), b.as<int16_t>()); });

  // Slot 52 over buffers of up to 8 lines of 24 values: steps of one, two or three block rows.
  GuardedBuffer c(8 * 48 * 2, 16), d(8 * 48 * 2, 16);
  vc1_ac_check::CheckAgainstModel(
      ctx, "Vc1OverlapSmoothRows", &BlockKernelsTable::Vc1OverlapSmoothRows,
      [&](BlockKernels* self, KernelLevel level, uint64_t) {
        Rng& rng = ctx.rng();
        // Steps are in bytes, that is 8, 16 or 24 values per line, and the two sides draw theirs
        // independently. Eight lines of 48 bytes stay within both buffers.
        static const int32_t kSteps[3] = {16, 32, 48};
        const int32_t leftStep = kSteps[rng.Range(0, 2)], rightStep = kSteps[rng.Range(0, 2)];
        int32_t count;
        // The plain level must take any count and do nothing for 0 or -1. The integer-SSE level is
        // given multiples of 2 and the others multiples of 4, so a count outside these is not
        // covered for them.
        switch (level) {
          case KernelLevel::Plain: count = rng.Range(-1, 8); break;
          case KernelLevel::IntegerSse: count = 2 * rng.Range(1, 4); break;
          default: count = 4 * rng.Range(1, 2); break;
        }
        const int32_t phase = rng.Range(0, 1);
        std::vector<int16_t> left(8 * 24 * 2), right(8 * 24 * 2);
        RandomResiduals(rng, left.data(), static_cast<int>(left.size()), level);
        RandomResiduals(rng, right.data(), static_cast<int>(right.size()), level);
        std::memcpy(c.data(), left.data(), c.size());
        std::memcpy(d.data(), right.data(), d.size());
        c.ArmGuards();
        d.ArmGuards();
        self->table->Vc1OverlapSmoothRows(self, c.as<int16_t>(), d.as<int16_t>(), leftStep, rightStep, count,
                                          phase);
        for (int k = 0; k < count; ++k) {
          int16_t* x = left.data() + k * leftStep / 2;
          int16_t* y = right.data() + k * rightStep / 2;
          int16_t* line[4] = {&x[6], &x[7], &y[0], &y[1]};
          // Unlike the two block members, this one keeps a single rounding for all lines of a
          // call: 4 when phase is 1, 3 when it is 0.
          OverlapModel(line, phase ? 4 : 3);
        }
        checker::SameValues(ctx, left.data(), c.as<int16_t>(), left.size(), "left values");
        checker::SameValues(ctx, right.data(), d.as<int16_t>(), right.size(), "right values");
        if (!c.GuardsIntact() || !d.GuardsIntact()) ctx.Fail("guard bytes overwritten");
      },
      [&](BlockKernels* self) { self->table->Vc1OverlapSmoothRows(self, c.as<int16_t>(), d.as<int16_t>(), 32, 32, 4, 1); });
}

// ---- in-loop filter ----------------------------------------------------------------------

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// The pixel-pair filter on P1..P8 at p[(i − 5)·step] for Pi; returns the do_filter flag.
bool FilterPairModel(uint8_t* p, intptr_t step, int32_t pquant) {
  // Index 0 is left unused so that the indices match the names P1 to P8. The edge lies between P4,
  // at p[-step], and P5, at p[0].
  int32_t P[9];
  for (int i = 1; i <= 8; ++i) P[i] = p[(i - 5) * step];
  // With 100 on the near side, 110 on the far side and PQUANT above 4, a0 is (-20 + 50 + 4) >> 3 =
  // 4 while a1 and a2 are 0. Then d is -20 / 8 = -2, within the clip of -5, and the edge becomes
  // 102 and 108.
  const int32_t a0 = (2 * (P[3] - P[6]) - 5 * (P[4] - P[5]) + 4) >> 3;
  if (std::abs(a0) >= pquant) return false;
  const int32_t a1 = (2 * (P[1] - P[4]) - 5 * (P[2] - P[3]) + 4) >> 3;
  const int32_t a2 = (2 * (P[5] - P[8]) - 5 * (P[6] - P[7]) + 4) >> 3;
  const int32_t a3 = std::abs(a1) < std::abs(a2) ? std::abs(a1) : std::abs(a2);
  // The edge must be more active than the calmer of its two sides, or the step is taken for
  // picture content and left alone.
  if (a3 >= std::abs(a0)) return false;
  int32_t d = 5 * (Sign(a0) * a3 - a0) / 8;  // C division truncates towards zero
  const int32_t clip = (P[4] - P[5]) / 2;
  if (clip == 0) return false;
  // Limiting d to the span from 0 to clip moves P4 and P5 towards each other by at most half their
  // difference. They cannot cross or leave 0..255, so the stores need no saturation.
  if (clip > 0) {
    if (d < 0) d = 0;
    if (d > clip) d = clip;
  } else {
    if (d > 0) d = 0;
    if (d < clip) d = clip;
  }
  p[-step] = static_cast<uint8_t>(P[4] - d);
  p[0] = static_cast<uint8_t>(P[5] + d);
  // True is returned even if d was limited to 0 and nothing changed; the other three pairs of the
  // segment are still tried then.
  return true;
}

// Four pairs at p + i·along; the third decides.
void FilterFourModel(uint8_t* p, intptr_t along, intptr_t across, int32_t pquant) {
  // The deciding pair has to run first. The others touch separate pixels, so their order does not
  // matter, and each may still decline to filter itself.
  if (FilterPairModel(p + 2 * along, across, pquant)) {
    FilterPairModel(p, across, pquant);
    FilterPairModel(p + along, across, pquant);
    FilterPairModel(p + 3 * along, across, pquant);
  }
}

// A plane of rows with blocky structure: flat areas, steps at the edge of random height, noise.
void RandomPlane(Rng& rng, uint8_t* plane, int32_t width, int32_t rows, bool vertical) {
  const int32_t base = rng.Range(0, 255), stepHeight = rng.Range(-40, 40), noise = rng.Range(0, 6);
  const bool random = rng.Chance(6);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t v = random ? rng.Range(0, 255) : base + rng.Range(-noise, noise);
      // The step sits where CheckLoopFilter places the edge: at byte 8 of a 16-byte row for
      // vertical edges, at row 4 for horizontal ones. Moving one without the other would leave the
      // filters mostly flat input.
      const bool after = vertical ? (x % 16) >= 8 : y >= 4;
      if (after) v += stepHeight;
      if (rng.Chance(50)) v = rng.Chance(2) ? 0 : 255;
      plane[y * width + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

using HorizontalLuma = void (*)(BlockKernels*, uint8_t*, int32_t, int32_t, int32_t);
using Chroma = void (*)(BlockKernels*, uint8_t*, int32_t, int32_t, int32_t, int32_t);

// slot: 55 A (luma, horizontal edge), 56 B (chroma, horizontal), 57 C (luma, vertical), 58 D.
struct LoopFilterSlot {
  const char* name;
  // The slots are initialised by position, so swapping these two flags compiles but selects the
  // wrong geometry and call signature.
  bool chroma, vertical;
};

// Horizontal edges get even counts from SSE2 upwards. The largest counts just fill the plane: 16
// luma segments of 4 bytes or 8 chroma segments of 8 bytes make 64 columns, and 8 vertical
// segments of 4 lines make 32 rows.
int32_t RandomCount(Rng& rng, KernelLevel level, const LoopFilterSlot& s) {
  const bool pairs = level >= KernelLevel::Sse2 && !s.vertical;
  if (pairs) return 2 * rng.Range(1, s.chroma ? 4 : 8);
  if (level == KernelLevel::Plain && rng.Chance(20)) return rng.Range(-1, 0);
  return rng.Range(1, s.vertical ? 8 : (s.chroma ? 8 : 16));
}

// Both the luma and the chroma branches are compiled for whichever field type is given, so calls
// go through casts, and `s.chroma` must agree with the field's real signature.
template <typename Field>
void CheckLoopFilter(Context& ctx, const LoopFilterSlot& s, Field BlockKernelsTable::*field) {
  // Horizontal edges: 8 rows of 64 samples (or bytes) around the edge; vertical edges: up to
  // 32 rows of 16 bytes (luma: 8 samples across each edge) or 16 bytes of interleaved chroma.
  const int32_t width = s.vertical ? 16 : 64, rows = s.vertical ? 32 : 8;
  GuardedBuffer plane(width * rows, 16);
  std::vector<uint8_t> expected(width * rows), original(width * rows);
  int32_t stride = width;
  vc1_ac_check::CheckAgainstModel(
      ctx, s.name, field,
      [&](BlockKernels* self, KernelLevel level, uint64_t) {
        Rng& rng = ctx.rng();
        RandomPlane(rng, original.data(), width, rows, s.vertical);
        const int32_t pquant = rng.Range(1, 31);
        const int32_t count = RandomCount(rng, level, s);
        // Bit 1 selects the first byte of each interleaved pair and bit 0 the second. Three cases
        // in four filter both; the rest draw 0, 1 or 2, and 0 must leave the plane unchanged.
        const int32_t components = rng.Chance(4) ? rng.Range(0, 2) : 3;
        std::memcpy(plane.data(), original.data(), original.size());
        std::memcpy(expected.data(), original.data(), original.size());
        plane.ArmGuards();
        if (!s.vertical) {
          // P5 on row 4; count segments of 4 columns (4 pairs of bytes for chroma).
          uint8_t* p = plane.data() + 4 * stride;
          uint8_t* e = expected.data() + 4 * stride;
          if (!s.chroma) {
            reinterpret_cast<HorizontalLuma>(self->table->*field)(self, p, stride, pquant, count);
            for (int32_t k = 0; k < count; ++k) FilterFourModel(e + 4 * k, 1, stride, pquant);
          } else {
            reinterpret_cast<Chroma>(self->table->*field)(self, p, stride, pquant, components, count);
            for (int32_t k = 0; k < count; ++k) {
              if (components & 2) FilterFourModel(e + 8 * k, 2, stride, pquant);
              if (components & 1) FilterFourModel(e + 8 * k + 1, 2, stride, pquant);
            }
          }
        } else {
          uint8_t* p = plane.data();
          uint8_t* e = expected.data();
          if (!s.chroma) {
            // The member is given the first of the eight samples across the edge, P1 at byte 4,
            // whereas the model takes P5, four samples further on at byte 8.
            reinterpret_cast<HorizontalLuma>(self->table->*field)(self, p + 4, stride, pquant, count);
            for (int32_t k = 0; k < count; ++k) FilterFourModel(e + 8 + 4 * k * stride, stride, 1, pquant);
          } else {
            // Chroma samples of one component lie two bytes apart, so P1 at byte 0 puts P5 at byte
            // 8, or at byte 9 for the other component.
            reinterpret_cast<Chroma>(self->table->*field)(self, p, stride, pquant, components, count);
            for (int32_t k = 0; k < count; ++k) {
              if (components & 2) FilterFourModel(e + 8 + 4 * k * stride, stride, 2, pquant);
              if (components & 1) FilterFourModel(e + 9 + 4 * k * stride, stride, 2, pquant);
            }
          }
        }
        if (checker::SameBytes(ctx, expected.data(), plane.data(), expected.size(), "plane")) return;
        ctx.Fail("  (PQUANT %d, count %d, components %d)", pquant, count, components);
      },
      [&](BlockKernels* self) {
        // The horizontal counts, 16 and 2, are even, as RandomCount requires from SSE2 upwards.
        if (s.chroma) {
          reinterpret_cast<Chroma>(self->table->*field)(self, plane.data() + (s.vertical ? 0 : 4 * stride), stride,
                                                        12, 3, 2);
        } else {
          reinterpret_cast<HorizontalLuma>(self->table->*field)(self, plane.data() + (s.vertical ? 4 : 4 * stride),
                                                                stride, 12, s.vertical ? 4 : 16);
        }
      });
  (void)stride;
}

}  // namespace

VYX_KERNEL_CHECK(Vc1Filters) {
  ctx.SetGroup("Vc1Filters");
  CheckOverlap(ctx);
  CheckLoopFilter(ctx, {"Vc1LoopFilterA", false, false}, &BlockKernelsTable::Vc1LoopFilterA);
  CheckLoopFilter(ctx, {"Vc1LoopFilterB", true, false}, &BlockKernelsTable::Vc1LoopFilterB);
  CheckLoopFilter(ctx, {"Vc1LoopFilterC", false, true}, &BlockKernelsTable::Vc1LoopFilterC);
  CheckLoopFilter(ctx, {"Vc1LoopFilterD", true, true}, &BlockKernelsTable::Vc1LoopFilterD);
}
