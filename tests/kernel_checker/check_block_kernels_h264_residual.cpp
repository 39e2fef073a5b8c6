// BlockKernels slots 63-71 (H.264 residuals, forward transform and quantisation, DC transforms,
// dequantisation, inverse transform, reconstruction) at every level against models written from
// ISO/IEC 14496-10 8.5.10-8.5.12: matrix products for the core transform, LevelScale from
// normAdjust and the clause's shifts for the scaling, the clause's butterflies for the inverse.
// The encoder's own quantiser (multipliers, dead-zone thresholds, DC rounding) is modelled from
// its formulas, so the records are checked too. Reconstruction is compared wherever the
// standard's intermediates stay within 16 bits (what conforming levels give); outside that the
// plain members are held to their stated arithmetic (exact luma columns, wrapping chroma) and
// the faster members to theirs (rows that wrap, columns that saturate).
#include <cstdint>
#include <cstring>

#include "tests/kernel_checker/h264_check_support.h"

using namespace h264_check;

namespace {

// The quantiser's forward multipliers MF and the standard's normAdjust4x4 values v, by
// QP % 6 and position class (0: row and column even, 1: both odd, 2: otherwise).
constexpr int32_t kMF[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                               {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// Columns follow the class order of Class(), as in kMF, so a change of that order must reach both
// tables and the function together.
constexpr int32_t kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                       {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// The rows have squared lengths 4, 10, 4 and 10. The transform alone is therefore not orthonormal,
// and the scaling needs a separate factor for each position class.
constexpr int32_t kCore[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};

// Symmetric in i and j, so it gives the same class for a position in the transposed record as for
// the standard's row and column.
int Class(int i, int j) { return (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2; }
// Rounds towards minus infinity without shifting a negative number. For example -5 by 1 gives -((5
// + 2 - 1) >> 1) = -3, where a division would give -2.
int64_t FloorShift(int64_t v, int n) { return v >= 0 ? v >> n : -((-v + (int64_t{1} << n) - 1) >> n); }
// Flat weighting (Flat_4x4_16) times normAdjust4x4.
int32_t LevelScale(int32_t m, int i, int j) { return 16 * kNormAdjust[m][Class(i, j)]; }
// Takes 64 bits so that a residual from the wide model arithmetic is clipped before it is
// narrowed.
uint8_t Clip1(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The encoder's quantiser of one position (record row = p / 4, column = p % 4).
struct QuantModel {
  // Kinds 0 and 1 have a dead zone that grows with row + column and leave position 0 out of it.
  // Kind 2 has one flat dead zone that covers position 0 too.
  int32_t qp, kind;
  // The factor 4 goes with the shift of 17 in Level and keeps two more bits when QP / 6 shifts the
  // multiplier down. At QP 28 position 0 gives (4·8192) >> 4 = 2048.
  int32_t Multiplier(int p) const { return (4 * kMF[qp % 6][Class(p / 4, p % 4)]) >> (qp / 6); }
  // The largest magnitude that still quantises to zero. Kind 0, QP 28, p = 5: t = 68·2^17 / 100 =
  // 89128 and the multiplier is 838, so the threshold is 106 + 1 = 107. Rounding alone would
  // already give level 1 from 79 on.
  int32_t Threshold(int p) const {
    // Only y = 0 is forced to zero here; every other DC is left to the rounding in Level.
    if (kind != 2 && p == 0) return 0;
    const int64_t t = kind == 2 ? (73LL << 17) / 100 : ((kind == 0 ? 66 : 70) + p / 4 + p % 4) * (1LL << 17) / 100;
    // Over QP 12-51 the smallest multiplier is 56, so neither the divisor floor of 2 nor the cap
    // at 32767 takes effect in these cases.
    const int32_t m = Multiplier(p);
    const int64_t th = t / (m > 2 ? m : 2) + 1;
    return static_cast<int32_t>(th > 32767 ? 32767 : th);
  }
  // The dead zone is tested first, then the value is rounded with half of 2^17. With the threshold
  // of 107 above, y = 108 gives (838·108 + 65536) >> 17 = 1. The floor shift sends exact halves
  // upwards for both signs, so negating y need not negate the level.
  int16_t Level(int p, int64_t y) const {
    if ((y < 0 ? -y : y) <= Threshold(p)) return 0;
    return static_cast<int16_t>(FloorShift(Multiplier(p) * y + 65536, 17));
  }
  // DC levels have no dead zone and use the multiplier of position 0. The callers pass 18, one
  // more than in Level, because the second transform over the DCs adds a gain of 2. QP 28, f =
  // 1000: (2048000 + 131072) >> 18 = 8.
  int16_t DcLevel(int64_t f, int shift) const {
    return static_cast<int16_t>(FloorShift(Multiplier(0) * f + (int64_t{1} << (shift - 1)), shift));
  }
};

// Y = C X C^T of a raster residual, in the transposed store (Y[v][u] at 4u + v).
void ModelForward(const int16_t* x, int64_t* y) {
  // The direct matrix product has no intermediate rounding, so it does not depend on any butterfly
  // order. With residuals in -255..255 the largest result is 6·6·255 = 9180, and the DC reaches
  // 16·255 = 4080, so 16 bits hold every coefficient.
  for (int v = 0; v < 4; ++v) {
    for (int u = 0; u < 4; ++u) {
      int64_t s = 0;
      for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) s += kCore[v][a] * x[4 * a + b] * kCore[u][b];
      }
      // Here p = 1 holds v = 1, u = 0, the first vertical frequency. Code that reads the record as
      // a raster must swap the indices.
      y[4 * u + v] = s;
    }
  }
}

// 8.5.12: scaling of c (c[i][j] = stored value 4j + i) and the inverse transform into residuals
// r[4y + x]. dc: the DC is already a coefficient (Intra 16x16, chroma). Returns false when an
// intermediate leaves 16 bits. wrapRows/wrapAll give the plain members' arithmetic outside it,
// wrapRows with saturateColumns the faster members'.
struct InverseModel {
  bool wrapRows = false, wrapAll = false, saturateColumns = false;
  // Stays false once any step has left 16 bits and is not reset by Run, so each run needs a fresh
  // model.
  bool inRange = true;
  // Records an excess whether or not it wraps, then returns either the exact value or its low 16
  // bits as a signed number: 40000 becomes -25536.
  int64_t Keep(int64_t v, bool wrap) {
    if (v < -32768 || v > 32767) inRange = false;
    return wrap ? static_cast<int16_t>(static_cast<uint16_t>(v)) : v;
  }
  // When saturating, Keep is called only for its range check and its result is dropped; 40000
  // becomes 32767. wrapAll takes precedence over saturateColumns.
  int64_t KeepColumn(int64_t v) {
    if (!saturateColumns || wrapAll) return Keep(v, wrapAll);
    Keep(v, false);
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
  }
  // Scales, then transforms rows, then columns. The halvings inside the butterflies drop a bit, so
  // swapping the two passes could change the result.
  void Run(const int64_t c[4][4], int32_t qp, bool dc, int32_t r[16]) {
    int64_t d[4][4], f[4][4];
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        int64_t v;
        // A given DC has already been scaled by its own DC stage; scaling it again here would be
        // wrong.
        if (dc && i == 0 && j == 0) {
          v = c[0][0];
        } else if (qp >= 24) {
          // LevelScale contains the flat weight 16, so the shift counts from QP / 6 - 4. At QP 30
          // level 2 at (0, 0) gives 2·160·2 = 640. Multiplying by the power of two avoids shifting
          // a negative value left.
          v = (c[i][j] * LevelScale(qp % 6, i, j)) * (int64_t{1} << (qp / 6 - 4));
        } else {
          // At QP 12 level 3 at (0, 0) gives (480 + 2) >> 2 = 120. With flat weights the product
          // is a multiple of 16 and the shift is at most 4, so the rounding term never changes the
          // result.
          v = FloorShift(c[i][j] * LevelScale(qp % 6, i, j) + (int64_t{1} << (3 - qp / 6)), 4 - qp / 6);
        }
        // The excess is noted already at the scaled coefficient, before the butterflies can bring
        // it back into range.
        d[i][j] = Keep(v, wrapRows || wrapAll);
      }
    }
    // The row pass wraps under either flag; the flags differ only in what the columns do.
    const bool w = wrapRows || wrapAll;
    for (int i = 0; i < 4; ++i) {
      const int64_t e0 = Keep(d[i][0] + d[i][2], w), e1 = Keep(d[i][0] - d[i][2], w);
      const int64_t e2 = Keep(FloorShift(d[i][1], 1) - d[i][3], w), e3 = Keep(d[i][1] + FloorShift(d[i][3], 1), w);
      f[i][0] = Keep(e0 + e3, w); f[i][1] = Keep(e1 + e2, w); f[i][2] = Keep(e1 - e2, w); f[i][3] = Keep(e0 - e3, w);
    }
    // Sums in the column pass go through KeepColumn, so the same code yields exact, wrapping or
    // saturating columns.
    for (int j = 0; j < 4; ++j) {
      const int64_t g0 = KeepColumn(f[0][j] + f[2][j]), g1 = KeepColumn(f[0][j] - f[2][j]);
      const int64_t g2 = KeepColumn(FloorShift(f[1][j], 1) - f[3][j]), g3 = KeepColumn(f[1][j] + FloorShift(f[3][j], 1));
      const int64_t h[4] = {KeepColumn(g0 + g3), KeepColumn(g1 + g2), KeepColumn(g1 - g2), KeepColumn(g0 - g3)};
      // The rounding offset is also subject to the column rule. For h = 32760 the sum 32792 gives
      // 512 when exact, 511 when saturated, and -512 when wrapped to -32744.
      for (int i = 0; i < 4; ++i) r[4 * i + j] = static_cast<int32_t>(FloorShift(KeepColumn(h[i] + 32), 6));
    }
  }
};

// Coefficient levels for reconstruction: quantised random residuals most of the time, sparse
// small levels, or extremes anywhere in 16 bits.
void RandomLevels(checker::Rng& rng, const QuantModel& q, int16_t* levels, int step) {
  // Kinds 0-3 quantise a real residual with the same model as the case, 4-6 are sparse small
  // levels, and 7 uses extremes. Only every step-th value is written, so interleaved components
  // are filled by two calls, at offsets 0 and 1.
  const int kind = rng.Range(0, 7);
  if (kind < 4) {
    int16_t x[16];
    const int32_t spread = rng.Chance(4) ? 255 : rng.Range(1, 60);
    for (auto& v : x) v = static_cast<int16_t>(rng.Range(-spread, spread));
    int64_t y[16];
    ModelForward(x, y);
    for (int p = 0; p < 16; ++p) levels[step * p] = q.Level(p, y[p]);
  } else if (kind < 7) {
    for (int p = 0; p < 16; ++p) levels[step * p] = static_cast<int16_t>(rng.Chance(3) ? rng.Range(-30, 30) : 0);
  } else {
    // These are the levels that drive the scaling and butterflies beyond 16 bits, which is why the
    // callers need the wrapping and saturating models.
    for (int p = 0; p < 16; ++p) levels[step * p] = static_cast<int16_t>(rng.Extreme(-32768, 32767));
  }
}

// Bytes cluster around one base, with occasional 0 or 255. Two separate fills therefore give
// differences from nearly flat to the full -255..255.
void RandomResidualSource(checker::Rng& rng, uint8_t* bytes, size_t n) {
  const int base = rng.Range(0, 255), spread = rng.Chance(3) ? 255 : rng.Range(0, 40);
  for (size_t i = 0; i < n; ++i) {
    const int v = rng.Chance(16) ? (rng.Chance(2) ? 0 : 255) : base + rng.Range(-spread, spread);
    bytes[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
}

// Sizes are in bytes: 64 coefficients, two 32-bit counts, and four source rows of kSourceStride.
// The callbacks share the buffers, so each checking case refills the inputs it compares.
struct Buffers {
  checker::GuardedBuffer coefficients{64 * 2}, output{16 * 8 * 2}, dc{32}, counts{8};
  checker::GuardedBuffer prediction{64}, source{64 * 4};
  // Armed before every checked call, so that a failing Intact() afterwards points to that call.
  void Arm() {
    coefficients.ArmGuards(); output.ArmGuards(); dc.ArmGuards(); counts.ArmGuards();
    prediction.ArmGuards(); source.ArmGuards();
  }
  // Input buffers are included, so a member that writes around its prediction or source is caught
  // as well.
  bool Intact() const {
    return coefficients.GuardsIntact() && output.GuardsIntact() && dc.GuardsIntact() &&
           counts.GuardsIntact() && prediction.GuardsIntact() && source.GuardsIntact();
  }
};

// Much wider than a 4- or 8-byte block row, so a member that confuses the source stride with the
// packed prediction's shows up. The source buffer size depends on this value.
constexpr int32_t kSourceStride = 64;

// Each slot gets two callbacks. The first draws random input, calls the member and compares it
// with the model; the second only calls the member on valid arguments and compares nothing.
void CheckForwardAndResidual(checker::Context& ctx, Buffers& b) {
  // 71: residual of a tile.
  CheckH264Slot(ctx, "H264Residual4x4", &BlockKernelsTable::H264Residual4x4,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        b.Arm();
        RandomResidualSource(rng, b.prediction.data(), 16);
        RandomResidualSource(rng, b.source.data(), 4 * kSourceStride);
        int16_t* out = b.coefficients.as<int16_t>();
        t.H264Residual4x4(&o.object, out, b.prediction.data(), b.source.data(), kSourceStride);
        int16_t expected[16];
        // The prediction is a packed tile of 4 bytes a row while the source uses its stride: i = 6
        // reads source byte 66 and prediction byte 6.
        for (int i = 0; i < 16; ++i) expected[i] = static_cast<int16_t>(b.source.data()[(i / 4) * kSourceStride + i % 4] - b.prediction.data()[i]);
        checker::SameValues(ctx, expected, out, 16, "residual");
        if (!b.Intact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        t.H264Residual4x4(&o.object, b.coefficients.as<int16_t>(), b.prediction.data(), b.source.data(), kSourceStride);
      });

  // 63: transform and dead-zone quantisation of positions start..15.
  CheckH264Slot(ctx, "H264ForwardTransform4x4", &BlockKernelsTable::H264ForwardTransform4x4,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        const QuantModel q{rng.Range(12, 51), rng.Range(0, 2)};
        // QP and kind are not arguments of the member, so the object must be set before the call,
        // to the same pair that the model q holds.
        o.Select(q.qp, q.kind);
        // Start 1 leaves position 0 as a raw transform value for a later DC stage; start 0
        // quantises it with the rest.
        const int32_t start = rng.Range(0, 1);
        int16_t x[16];
        const int32_t spread = rng.Chance(4) ? 255 : rng.Range(0, 40);
        for (auto& v : x) v = static_cast<int16_t>(rng.Chance(8) ? (rng.Chance(2) ? -255 : 255) : rng.Range(-spread, spread));
        b.Arm();
        int16_t* block = b.coefficients.as<int16_t>();
        // The member works in place, so x is kept for the model.
        std::memcpy(block, x, sizeof x);
        const int32_t count = t.H264ForwardTransform4x4(&o.object, block, start);
        int64_t y[16];
        ModelForward(x, y);
        int16_t expected[16];
        int32_t expectedCount = 0;
        for (int p = 0; p < 16; ++p) {
          // Below start the plain coefficient is expected, and it does not add to the count even
          // when nonzero.
          expected[p] = p < start ? static_cast<int16_t>(y[p]) : q.Level(p, y[p]);
          if (p >= start) expectedCount += expected[p] != 0;
        }
        // The count is compared only when the levels agree, so one wrong level is not reported
        // twice.
        if (checker::SameValues(ctx, expected, block, 16, "levels") && count != expectedCount) {
          ctx.Fail("QP %d kind %d start %d: count %d, expected %d", q.qp, q.kind, start, count, expectedCount);
        }
        if (!b.Intact()) ctx.Fail("writes outside the block");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        int16_t* block = b.coefficients.as<int16_t>();
        // Refilled each time because the previous call replaced the block by its levels. The
        // pattern stays within -30..30.
        for (int i = 0; i < 16; ++i) block[i] = static_cast<int16_t>((i * 37) % 61 - 30);
        t.H264ForwardTransform4x4(&o.object, block, 0);
      });

  // 64: both blocks of a luma pair from an 8x4 prediction.
  CheckH264Slot(ctx, "H264LumaTransformQuant", &BlockKernelsTable::H264LumaTransformQuant,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        const QuantModel q{rng.Range(12, 51), rng.Range(0, 2)};
        o.Select(q.qp, q.kind);
        b.Arm();
        RandomResidualSource(rng, b.prediction.data(), 32);
        RandomResidualSource(rng, b.source.data(), 4 * kSourceStride);
        int16_t* out = b.coefficients.as<int16_t>();
        int32_t* counts = b.counts.as<int32_t>();
        t.H264LumaTransformQuant(&o.object, out, b.prediction.data(), b.source.data(), kSourceStride, counts);
        // The left and right blocks lie side by side in the pixels but one after the other in the
        // output, 16 values each. For half 1, i = 5 is row 1, column 5: source byte 69, prediction
        // byte 13.
        for (int half = 0; half < 2; ++half) {
          int16_t x[16];
          for (int i = 0; i < 16; ++i) {
            const int row = i / 4, col = 4 * half + i % 4;
            x[i] = static_cast<int16_t>(b.source.data()[row * kSourceStride + col] - b.prediction.data()[8 * row + col]);
          }
          int64_t y[16];
          ModelForward(x, y);
          int16_t expected[16];
          int32_t n = 0;
          // The assignment is compared with zero, so one pass both fills expected and counts the
          // nonzero levels.
          for (int p = 0; p < 16; ++p) n += (expected[p] = q.Level(p, y[p])) != 0;
          if (checker::SameValues(ctx, expected, out + 16 * half, 16, half ? "right block" : "left block") && counts[half] != n) {
            ctx.Fail("count %d of block %d, expected %d", counts[half], half, n);
          }
        }
        if (!b.Intact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        t.H264LumaTransformQuant(&o.object, b.coefficients.as<int16_t>(), b.prediction.data(), b.source.data(), kSourceStride, b.counts.as<int32_t>());
      });

  // 65: both chroma components of a pair block, AC only.
  CheckH264Slot(ctx, "H264ChromaTransformQuant", &BlockKernelsTable::H264ChromaTransformQuant,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        // 39 is the highest chroma QP that 8-bit 4:2:0 video reaches, so the chroma slots stop
        // there and not at 51.
        const QuantModel q{rng.Range(12, 39), rng.Range(0, 2)};
        o.Select(q.qp, q.kind);
        b.Arm();
        RandomResidualSource(rng, b.prediction.data(), 32);
        RandomResidualSource(rng, b.source.data(), 4 * kSourceStride);
        int16_t* out = b.coefficients.as<int16_t>();
        int32_t* counts = b.counts.as<int32_t>();
        t.H264ChromaTransformQuant(&o.object, out, b.prediction.data(), b.source.data(), kSourceStride, counts);
        for (int k = 0; k < 2; ++k) {
          int16_t x[16];
          for (int i = 0; i < 16; ++i) {
            // The components alternate byte by byte. For k = 1, i = 6 is row 1, byte 2·2 + 1 = 5.
            const int row = i / 4, col = 2 * (i % 4) + k;
            x[i] = static_cast<int16_t>(b.source.data()[row * kSourceStride + col] - b.prediction.data()[8 * row + col]);
          }
          int64_t y[16];
          ModelForward(x, y);
          int32_t n = 0;
          for (int p = 0; p < 16; ++p) {
            // Position 0 must come back as the raw transform value, which the chroma DC stage
            // consumes, and is left out of the count.
            const int16_t e = p == 0 ? static_cast<int16_t>(y[0]) : q.Level(p, y[p]);
            if (p > 0) n += e != 0;
            // The output interleaves the components by position, value p of component k at 2p + k,
            // unlike the luma pair's two consecutive blocks.
            if (out[2 * p + k] != e) {
              ctx.Fail("QP %d component %d value %d: %d, expected %d", q.qp, k, p, out[2 * p + k], e);
              return;
            }
          }
          if (counts[k] != n) ctx.Fail("count %d of component %d, expected %d", counts[k], k, n);
        }
        if (!b.Intact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        t.H264ChromaTransformQuant(&o.object, b.coefficients.as<int16_t>(), b.prediction.data(), b.source.data(), kSourceStride, b.counts.as<int32_t>());
      });
}

// Uses its own area because the luma DC slot spans 256 coefficients, more than Buffers holds.
void CheckDcTransforms(checker::Context& ctx) {
  checker::GuardedBuffer area(384 * 2), dcArray(32);
  // 66: chroma DC: encoder quantisation from its formulas, reconstruction from 8.5.11.
  CheckH264Slot(ctx, "H264ChromaDcHadamard", &BlockKernelsTable::H264ChromaDcHadamard,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        const QuantModel q{rng.Range(12, 39), rng.Range(0, 2)};
        o.Select(q.qp, q.kind);
        area.ArmGuards();
        dcArray.ArmGuards();
        int16_t* c = area.as<int16_t>();
        // 4080 = 16·255 is the largest DC the core transform gives for 8-bit residuals.
        const int32_t spread = rng.Chance(4) ? 4080 : rng.Range(0, 600);
        for (int i = 0; i < 128; ++i) c[i] = static_cast<int16_t>(rng.Range(-spread, spread));
        int16_t before[128];
        std::memcpy(before, c, sizeof before);
        int16_t* dc = dcArray.as<int16_t>();
        // Real counts lie in 0..4, so -1 makes an entry the member never wrote fail the
        // comparison.
        int32_t counts[2] = {-1, -1};
        t.H264ChromaDcHadamard(&o.object, dc, c, counts);
        for (int k = 0; k < 2; ++k) {
          // Each pair block takes 32 values, 16 for each component, so the four DCs of component k
          // are 32 apart, in raster order of the blocks.
          const int64_t c0 = c[k], c1 = c[32 + k], c2 = c[64 + k], c3 = c[96 + k];
          const int64_t f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
          int64_t l[4];
          int32_t n = 0;
          for (int i = 0; i < 4; ++i) n += (l[i] = q.DcLevel(f[i], 18)) != 0;
          // 8.5.11.1-2: f = H c H with c = [[L0, L1], [L2, L3]], dcC = ((f·LevelScale) << qP/6) >> 5.
          const int64_t g[4] = {l[0] + l[1] + l[2] + l[3], l[0] - l[1] + l[2] - l[3], l[0] + l[1] - l[2] - l[3], l[0] - l[1] - l[2] + l[3]};
          for (int i = 0; i < 4; ++i) {
            // At QP 28 a sum g = 3 gives (3·256·16) >> 5 = 384. The shift has no rounding term, so
            // negative values round down.
            const int64_t rec = FloorShift((g[i] * LevelScale(q.qp % 6, 0, 0)) * (int64_t{1} << (q.qp / 6)), 5);
            // The member's array holds eight interleaved levels first and the eight reconstructed
            // DCs after them, in the same order.
            if (dc[2 * i + k] != l[i] || dc[8 + 2 * i + k] != rec) {
              ctx.Fail("QPc %d component %d entry %d: level %d (expected %lld), DC %d (expected %lld)", q.qp, k, i,
                       dc[2 * i + k], static_cast<long long>(l[i]), dc[8 + 2 * i + k], static_cast<long long>(rec));
              return;
            }
          }
          if (counts[k] != n) ctx.Fail("count %d of component %d, expected %d", counts[k], k, n);
        }
        // This slot only reads the coefficient area, unlike the luma one, which writes its DCs
        // back.
        if (std::memcmp(before, c, sizeof before) != 0) ctx.Fail("changes the coefficient area");
        if (!area.GuardsIntact() || !dcArray.GuardsIntact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        int32_t counts[2];
        t.H264ChromaDcHadamard(&o.object, dcArray.as<int16_t>(), area.as<int16_t>(), counts);
      });

  // 67: Intra 16x16 DC: halved-pair forward transform and quantisation from the encoder's
  // formulas, reconstruction from 8.5.10 into value 0 of each block.
  CheckH264Slot(ctx, "H264LumaDcHadamard", &BlockKernelsTable::H264LumaDcHadamard,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        // Only kinds 0 and 1 are drawn for this slot.
        const QuantModel q{rng.Range(12, 51), rng.Range(0, 1)};
        o.Select(q.qp, q.kind);
        area.ArmGuards();
        dcArray.ArmGuards();
        int16_t* c = area.as<int16_t>();
        const int32_t spread = rng.Chance(4) ? 4080 : rng.Range(0, 300);
        for (int i = 0; i < 256; ++i) c[i] = static_cast<int16_t>(rng.Range(-spread, spread));
        int16_t before[256];
        std::memcpy(before, c, sizeof before);
        int16_t* dc = dcArray.as<int16_t>();
        const int32_t count = t.H264LumaDcHadamard(&o.object, dc, c);
        int64_t h[4][4], rowT[4][4];
        // Read from the saved copy, because the member has by now replaced value 0 of each block
        // by the reconstructed DC.
        for (int i = 0; i < 4; ++i) for (int j = 0; j < 4; ++j) h[i][j] = before[16 * (4 * i + j)];
        // The matrix is symmetric, so the same table serves the forward and the inverse transform
        // without a transpose.
        constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
        for (int i = 0; i < 4; ++i) for (int u = 0; u < 4; ++u) {
          rowT[i][u] = 0;
          for (int j = 0; j < 4; ++j) rowT[i][u] += kH[u][j] * h[i][j];
        }
        int64_t level[4][4];
        int32_t n = 0;
        for (int u = 0; u < 4; ++u) {
          // Each pair is halved before the final butterfly, and the lost bits matter: pair sums 3
          // and 1 give 1 + 0 = 1, while halving their total would give 2. The halving cannot be
          // moved to the end.
          const int64_t a = FloorShift(rowT[0][u] + rowT[3][u], 1), bb = FloorShift(rowT[1][u] + rowT[2][u], 1);
          const int64_t d = FloorShift(rowT[0][u] - rowT[3][u], 1), e = FloorShift(rowT[1][u] - rowT[2][u], 1);
          const int64_t z[4] = {a + bb, d + e, a - bb, d - e};
          for (int v = 0; v < 4; ++v) n += (level[v][u] = q.DcLevel(z[v], 18)) != 0;
        }
        // 8.5.10: f = H c H, dcY = (f·LevelScale(qP % 6, 0, 0)) << (qP/6) >> 6 with its rounding.
        bool same = count == n;
        // The DC levels are stored in plain row order, v selecting the row, not in the transposed
        // order of the 4x4 records.
        for (int v = 0; v < 4; ++v) for (int u = 0; u < 4; ++u) same = same && dc[4 * v + u] == level[v][u];
        // Skipped when levels or count already differ, since the reconstruction is built on them;
        // the one report below then covers the case.
        for (int i = 0; i < 4 && same; ++i) for (int j = 0; j < 4; ++j) {
          int64_t f = 0;
          for (int v = 0; v < 4; ++v) for (int u = 0; u < 4; ++u) f += kH[v][i] * level[v][u] * kH[u][j];
          const int64_t ls = LevelScale(q.qp % 6, 0, 0);
          // From QP 36 on the scaling is an exact left shift: QP 40, f = 5 gives 1280. Below that
          // it is a rounded right shift: QP 28, f = 5 gives (1280 + 2) >> 2 = 320.
          const int64_t rec = q.qp >= 36 ? (f * ls) * (int64_t{1} << (q.qp / 6 - 6))
                                         : FloorShift(f * ls + (int64_t{1} << (5 - q.qp / 6)), 6 - q.qp / 6);
          if (c[16 * (4 * i + j)] != rec) {
            ctx.Fail("QP %d block %d: DC %d, expected %lld", q.qp, 4 * i + j, c[16 * (4 * i + j)], static_cast<long long>(rec));
            return;
          }
        }
        if (!same) ctx.Fail("QP %d: DC levels or count %d differ (expected %d)", q.qp, count, n);
        // Only every sixteenth value belongs to this stage; the AC values between them must stay
        // as they were.
        for (int i = 0; i < 256; ++i) {
          if (i % 16 != 0 && c[i] != before[i]) { ctx.Fail("changes AC value %d", i); break; }
        }
        if (!area.GuardsIntact() || !dcArray.GuardsIntact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        int16_t* c = area.as<int16_t>();
        // The DCs are refilled because each call overwrites them with its reconstruction, which
        // would otherwise be the next call's input.
        for (int i = 0; i < 16; ++i) c[16 * i] = static_cast<int16_t>(i * 53 % 301 - 150);
        t.H264LumaDcHadamard(&o.object, dcArray.as<int16_t>(), c);
      });
}

// The expected reconstruction of one 4x4 block (stored values at step apart, first at
// block[0]) and whether the standard's intermediates stayed within 16 bits.
bool ModelBlock(const int16_t* block, int step, int32_t qp, bool dcGiven, int32_t coded,
                bool wrapRows, bool wrapAll, int32_t r[16], bool saturateColumns = false) {
  // The other values are ignored here, so callers may leave random AC levels in place. block[0] is
  // used unscaled, so it must be a coefficient or zero, not a level: 100 gives 132 >> 6 = 2, and
  // -100 gives -68 >> 6 = -2.
  if (coded == 0) {
    // DC only: what the clause gives for a lone DC coefficient, (DC + 32) >> 6 everywhere.
    for (int i = 0; i < 16; ++i) r[i] = (block[0] + 32) >> 6;
    return true;
  }
  int64_t c[4][4];
  // Undoes the transposed store: row i, column j comes from value 4j + i. Step 2 picks one
  // component out of an interleaved pair.
  for (int i = 0; i < 4; ++i) for (int j = 0; j < 4; ++j) c[i][j] = block[step * (4 * j + i)];
  InverseModel model;
  model.wrapRows = wrapRows;
  model.wrapAll = wrapAll;
  model.saturateColumns = saturateColumns;
  model.Run(c, qp, dcGiven, r);
  // False tells the caller that r holds exact arithmetic the member need not match, and that the
  // block must be modelled again under the member's own overflow rules.
  return model.inRange;
}


// Each case models its blocks exactly first and repeats only those that leave 16 bits, with the
// arithmetic of the member under test. In-range input thus holds all levels to the same result.
void CheckReconstruction(checker::Context& ctx, Buffers& b) {
  constexpr int32_t kStride = 32;
  // 68: one luma block onto a tile.
  CheckH264Slot(ctx, "H264InverseTransformAdd", &BlockKernelsTable::H264InverseTransformAdd,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        const QuantModel q{rng.Range(12, 51), rng.Range(0, 2)};
        o.Select(q.qp, q.kind);
        const int32_t start = rng.Range(0, 1);
        int16_t* block = b.coefficients.as<int16_t>();
        b.Arm();
        RandomLevels(rng, q, block, 1);
        // With start 1 value 0 is an already reconstructed DC coefficient, so the random level is
        // replaced by a value from a much wider range.
        if (start) block[0] = static_cast<int16_t>(rng.Chance(8) ? rng.Extreme(-32768, 32767) : rng.Range(-8000, 8000));
        int32_t coded = rng.Chance(4) ? 0 : rng.Range(1, 16);
        // No coded levels with start 0 means that the DC level is zero too. A leftover level would
        // be taken by the DC-only path as an unscaled coefficient.
        if (coded == 0 && start == 0) block[0] = 0;
        RandomResidualSource(rng, b.prediction.data(), 16);
        int16_t saved[16];
        std::memcpy(saved, block, sizeof saved);
        // Decided by the function itself and not by the level, so a table that reuses the plain
        // member is held to the plain arithmetic.
        const bool plain = t.H264InverseTransformAdd == kBlockKernelsPlain.H264InverseTransformAdd;
        int32_t r[16];
        // Beyond 16 bits: the plain member's exact columns, the faster members' saturating ones.
        if (!ModelBlock(saved, 1, q.qp, start != 0, coded, false, false, r)) {
          ModelBlock(saved, 1, q.qp, start != 0, coded, true, false, r, !plain);
        }
        uint8_t* dst = b.output.data();
        t.H264InverseTransformAdd(&o.object, dst, b.prediction.data(), block, kStride, start, coded);
        for (int i = 0; i < 16; ++i) {
          const uint8_t e = Clip1(b.prediction.data()[i] + r[i]);
          if (dst[(i / 4) * kStride + i % 4] != e) {
            ctx.Fail("QP %d start %d coded %d sample %d: %u, expected %u", q.qp, start, coded, i, dst[(i / 4) * kStride + i % 4], e);
            return;
          }
        }
        if (!b.Intact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        t.H264InverseTransformAdd(&o.object, b.output.data(), b.prediction.data(), b.coefficients.as<int16_t>(), kStride, 0, 5);
      });

  // 69: a luma pair onto an 8x4 prediction.
  CheckH264Slot(ctx, "H264LumaReconstruct", &BlockKernelsTable::H264LumaReconstruct,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        const QuantModel q{rng.Range(12, 51), 2};
        o.Select(q.qp, q.kind);
        int16_t* c = b.coefficients.as<int16_t>();
        b.Arm();
        RandomLevels(rng, q, c, 1);
        RandomLevels(rng, q, c + 16, 1);
        // One count covers both blocks. When it is zero both take the DC-only path, so both DC
        // levels are cleared below and the prediction is expected unchanged.
        const int32_t coded = rng.Chance(4) ? 0 : rng.Range(1, 32);
        if (coded == 0) c[0] = c[16] = 0;
        RandomResidualSource(rng, b.prediction.data(), 32);
        int16_t saved[32];
        std::memcpy(saved, c, sizeof saved);
        const bool plain = t.H264LumaReconstruct == kBlockKernelsPlain.H264LumaReconstruct;
        int32_t r[2][16];
        for (int h = 0; h < 2; ++h) {
          if (!ModelBlock(saved + 16 * h, 1, q.qp, false, coded, false, false, r[h])) {
            ModelBlock(saved + 16 * h, 1, q.qp, false, coded, true, false, r[h], !plain);
          }
        }
        uint8_t* dst = b.output.data();
        t.H264LumaReconstruct(&o.object, dst, b.prediction.data(), c, kStride, coded);
        for (int y = 0; y < 4; ++y) for (int x = 0; x < 8; ++x) {
          // x / 4 selects the block and x % 4 the column in it, while the prediction has 8 bytes a
          // row: x = 6, y = 1 uses prediction byte 14 and r[1][6].
          const uint8_t e = Clip1(b.prediction.data()[8 * y + x] + r[x / 4][4 * y + x % 4]);
          if (dst[y * kStride + x] != e) {
            ctx.Fail("QP %d coded %d row %d column %d: %u, expected %u", q.qp, coded, y, x, dst[y * kStride + x], e);
            return;
          }
        }
        if (!b.Intact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        t.H264LumaReconstruct(&o.object, b.output.data(), b.prediction.data(), b.coefficients.as<int16_t>(), kStride, 9);
      });

  // 70: both chroma components of a pair block with their reconstructed DC.
  CheckH264Slot(ctx, "H264ChromaReconstruct", &BlockKernelsTable::H264ChromaReconstruct,
      [&](const BlockKernelsTable& t, H264Object& o) {
        auto& rng = ctx.rng();
        const QuantModel q{rng.Range(12, 39), rng.Range(0, 2)};
        o.Select(q.qp, q.kind);
        int16_t* c = b.coefficients.as<int16_t>();
        b.Arm();
        RandomLevels(rng, q, c, 2);
        RandomLevels(rng, q, c + 1, 2);
        int16_t dcPair[2];
        for (auto& d : dcPair) d = static_cast<int16_t>(rng.Chance(8) ? rng.Extreme(-32768, 32767) : rng.Range(-6000, 6000));
        const int32_t coded = rng.Chance(4) ? 0 : rng.Range(1, 30);
        RandomResidualSource(rng, b.prediction.data(), 32);
        const bool plain = t.H264ChromaReconstruct == kBlockKernelsPlain.H264ChromaReconstruct;
        int32_t r[2][16];
        for (int k = 0; k < 2; ++k) {
          // Only the even entries are filled, and ModelBlock reads no others at step 2. Value 0
          // comes from dcPair, so whatever random level the coefficient block has there must not
          // affect the output.
          int16_t values[32];
          for (int j = 0; j < 16; ++j) values[2 * j] = c[2 * j + k];
          values[0] = dcPair[k];
          if (!ModelBlock(values, 2, q.qp, true, coded, false, false, r[k])) {
            // The plain chroma member wraps in both passes, whereas the plain luma members keep
            // exact columns, so it needs wrapAll here.
            if (plain) ModelBlock(values, 2, q.qp, true, coded, false, true, r[k]);
            else ModelBlock(values, 2, q.qp, true, coded, true, false, r[k], true);
          }
        }
        uint8_t* dst = b.output.data();
        t.H264ChromaReconstruct(&o.object, dst, b.prediction.data(), c, dcPair, kStride, coded);
        for (int y = 0; y < 4; ++y) for (int x = 0; x < 8; ++x) {
          // The parity of x selects the component and x / 2 the column: x = 5, y = 1 uses r[1][6].
          const uint8_t e = Clip1(b.prediction.data()[8 * y + x] + r[x % 2][4 * y + x / 2]);
          if (dst[y * kStride + x] != e) {
            ctx.Fail("QPc %d coded %d row %d byte %d: %u, expected %u", q.qp, coded, y, x, dst[y * kStride + x], e);
            return;
          }
        }
        if (!b.Intact()) ctx.Fail("writes outside its buffers");
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        const int16_t dcPair[2] = {300, -200};
        t.H264ChromaReconstruct(&o.object, b.output.data(), b.prediction.data(), b.coefficients.as<int16_t>(), dcPair, kStride, 7);
      });
}

}  // namespace

// The first and last groups share one set of buffers, which must outlive both calls because their
// callbacks hold it by reference.
VYX_KERNEL_CHECK(BlockKernelsH264Residual) {
  ctx.SetGroup("BlockKernelsH264Residual");
  Buffers buffers;
  CheckForwardAndResidual(ctx, buffers);
  CheckDcTransforms(ctx);
  CheckReconstruction(ctx, buffers);
}
