// InverseDct8x8 against an independent model of the accurate integer IDCT (the combination form
// of the LLM factorisation with 13 fraction bits), bit for bit, and the accuracy procedure of
// IEEE Std 1180-1990 at every level.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

// The one-dimensional step as the fixed combinations of its eight inputs (even terms E, odd
// terms O), summed exactly and wrapped to 32 bits as multiply-add sums are.
constexpr int32_t kEven[4][4] = {{8192, 10703, 8192, 4433}, {8192, 4433, -8192, -10704},
                                 {8192, -4433, -8192, 10704}, {8192, -10703, 8192, -4433}};
// The entries are cosines times the square root of 2, scaled by 8192, but near-twins such as 2259,
// 2260 and 2261 differ on purpose: they are sums of separately rounded constants. Making them
// equal would break the bit-exact comparison.
constexpr int32_t kOdd[4][4] = {{11363, 9633, 6437, 2260}, {9633, -2259, -11362, -6436},
                                {6437, -11362, 2261, 9633}, {2260, -6436, 9633, -11363}};

using Line = std::array<int32_t, 8>;

// Outputs k and 7 - k share the same even and odd sums and differ only in the sign of the odd one,
// so four rounds give all eight values.
Line ModelStep(const Line& c) {
  Line out{};
  for (int k = 0; k < 4; ++k) {
    int64_t e = 0, o = 0;
    for (int j = 0; j < 4; ++j) {
      e += int64_t{kEven[k][j]} * c[2 * j];
      o += int64_t{kOdd[k][j]} * c[2 * j + 1];
    }
    // Going through uint32_t makes the wrap well defined. With 16-bit inputs the largest row sum
    // of magnitudes is 61214, and 61214·32768 = 2005860352 still fits in 31 bits.
    out[k] = static_cast<int32_t>(static_cast<uint32_t>(e + o));
    out[7 - k] = static_cast<int32_t>(static_cast<uint32_t>(e - o));
  }
  return out;
}

int32_t RoundShiftSaturate(int32_t v, int shift) {
  // Adds half a unit, then shifts arithmetically, so halves go up: with shift 11, 1024 gives 1 and
  // -1024 gives 0. The shift must be at least 1.
  const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v) + (1u << (shift - 1))) >> shift;
  return r < -32768 ? -32768 : (r > 32767 ? 32767 : r);
}

// coefficients[8·h + v] (h horizontal, v vertical) to samples[8·y + x].
std::array<int16_t, 64> ModelIdct(const int16_t* coefficients) {
  // Horizontal pass first, saturated to 16 bits before the vertical one. Both the order and the
  // saturation in between change the result bits for large inputs, so they cannot be swapped or
  // merged. The shifts 11 and 18 add up to 29: 13 fraction bits per pass and 3 for the factor 8. A
  // lone DC of 8 becomes 32 after the first pass and 1 in every sample after the second.
  std::array<Line, 8> g{};  // g[v][x]
  for (int v = 0; v < 8; ++v) {
    Line c{};
    for (int h = 0; h < 8; ++h) c[h] = coefficients[8 * h + v];
    const Line out = ModelStep(c);
    for (int x = 0; x < 8; ++x) g[v][x] = RoundShiftSaturate(out[x], 11);
  }
  std::array<int16_t, 64> samples{};
  for (int x = 0; x < 8; ++x) {
    Line c{};
    for (int v = 0; v < 8; ++v) c[v] = g[v][x];
    const Line out = ModelStep(c);
    for (int y = 0; y < 8; ++y) samples[8 * y + x] = static_cast<int16_t>(RoundShiftSaturate(out[y], 18));
  }
  return samples;
}

class InverseDctTest : public ::testing::TestWithParam<KernelLevel> {};

TEST_P(InverseDctTest, BitExactAgainstIndependentModel) {
  TestKernels k(GetParam());
  std::mt19937 rng(11);
  alignas(16) int16_t block[64];
  for (int n = 0; n < 100000; ++n) {
    // Four kinds in turn: dense 12-bit values, sparse ones with about one in six set, the full
    // 16-bit range, and only the two 12-bit extremes. The fixed seed makes a reported block number
    // reproducible.
    const int kind = n % 4;
    for (int i = 0; i < 64; ++i) {
      int32_t v = 0;
      if (kind == 0) v = static_cast<int32_t>(rng() % 4096) - 2048;
      if (kind == 1) v = (rng() % 6 == 0) ? static_cast<int32_t>(rng() % 4096) - 2048 : 0;
      if (kind == 2) v = static_cast<int32_t>(rng() % 65536) - 32768;  // saturating blocks
      if (kind == 3) v = (rng() % 2) ? 2047 : -2048;
      block[i] = static_cast<int16_t>(v);
    }
    // Computed before the kernel runs, because the kernel overwrites the block with its samples.
    const std::array<int16_t, 64> expected = ModelIdct(block);
    k.t().InverseDct8x8(&k.object, block);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(expected[i], block[i]) << "block " << n << " value " << i;
    }
  }
}

// IEEE 1180-1990's generator: x(n+1) = x(n)·1103515245 + 12345, scaled to -L..H.
class Ieee1180Random {
 public:
  // low is passed as a positive magnitude. The state wraps modulo 2^32 and x stays below 1, so 256
  // and 255 give a truncated 0 to 511, less 256: -256 to 255.
  int32_t Next(int32_t low, int32_t high) {
    state_ = state_ * 1103515245u + 12345u;
    const double x = static_cast<double>(state_ & 0x7FFFFFFEu) / static_cast<double>(0x7FFFFFFF);
    return static_cast<int32_t>(x * (low + high + 1)) - low;
  }

 private:
  uint32_t state_ = 1;
};

// The orthonormal DCT basis, basis(k, n) = C(k)/2 · cos((2n + 1)kπ/16).
double Basis(int k, int n) {
  // Built once, on the first call; the cosines would otherwise be recomputed in the innermost
  // loops for each of 10000 blocks.
  static const struct Table {
    double b[8][8];
    Table() {
      const double pi = 4.0 * std::atan(1.0);
      for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) b[i][j] = (i == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * j + 1) * i * pi / 16.0);
    }
  } table;
  return table.b[k][n];
}

TEST_P(InverseDctTest, MeetsIeee1180Accuracy) {
  TestKernels k(GetParam());
  struct Condition {
    int32_t low, high, sign;
  };
  for (const Condition c : {Condition{256, 255, 1}, Condition{5, 5, 1}, Condition{300, 300, 1},
                            Condition{256, 255, -1}, Condition{5, 5, -1}, Condition{300, 300, -1}}) {
    // Restarted for each condition, so a run with sign -1 sees exactly the negated samples of its
    // positive partner.
    Ieee1180Random random;
    double errorSum[64] = {}, squareSum[64] = {};
    int32_t peak = 0;
    const int kBlocks = 10000;
    for (int n = 0; n < kBlocks; ++n) {
      double samples[8][8];
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) samples[y][x] = c.sign * random.Next(c.low, c.high);
      // Double-precision forward DCT, rounded and limited to the coefficient range.
      alignas(16) int16_t coefficients[64];
      double f[8][8], t[8][8];  // f[v][h]; t[v][x] the vertical pass
      for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
          t[v][x] = 0;
          for (int y = 0; y < 8; ++y) t[v][x] += Basis(v, y) * samples[y][x];
        }
      for (int v = 0; v < 8; ++v)
        for (int h = 0; h < 8; ++h) {
          double s = 0;
          for (int x = 0; x < 8; ++x) s += Basis(h, x) * t[v][x];
          double r = std::floor(s + 0.5);
          r = r < -2048 ? -2048 : (r > 2047 ? 2047 : r);
          // The rounded and limited value goes to both sides: f feeds the double-precision
          // reference, and the 16-bit copy, transposed to 8·h + v, feeds the kernel. Only the
          // inverse transforms can then differ.
          f[v][h] = r;
          coefficients[8 * h + v] = static_cast<int16_t>(r);
        }
      // Works in place: from here on coefficients holds samples in 8·y + x order, which is why the
      // reference below reads f.
      k.t().InverseDct8x8(&k.object, coefficients);
      double u[8][8];  // u[y][h] the vertical inverse pass
      for (int y = 0; y < 8; ++y)
        for (int h = 0; h < 8; ++h) {
          u[y][h] = 0;
          for (int v = 0; v < 8; ++v) u[y][h] += Basis(v, y) * f[v][h];
        }
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          double s = 0;
          for (int h = 0; h < 8; ++h) s += Basis(h, x) * u[y][h];
          double reference = std::floor(s + 0.5);
          // Reference and tested value are limited to the same -256 to 255, so overshoot beyond
          // that range does not count as error.
          reference = reference < -256 ? -256 : (reference > 255 ? 255 : reference);
          int32_t tested = coefficients[8 * y + x];
          tested = tested < -256 ? -256 : (tested > 255 ? 255 : tested);
          const double e = tested - reference;
          // The signed sum exposes a bias that the squares alone would hide; both are kept per
          // sample position as well as summed up later.
          errorSum[8 * y + x] += e;
          squareSum[8 * y + x] += e * e;
          peak = std::max(peak, static_cast<int32_t>(std::fabs(e)));
        }
    }
    double totalError = 0, totalSquare = 0;
    for (int i = 0; i < 64; ++i) {
      // Over 10000 blocks these limits allow a summed error of 150 and a summed square of 600 at
      // one position. The overall limits further down are tighter on average: 960 and 12800 over
      // all 640000 samples.
      EXPECT_LE(std::fabs(errorSum[i]) / kBlocks, 0.015) << "mean error at " << i;
      EXPECT_LE(squareSum[i] / kBlocks, 0.06) << "mean square error at " << i;
      totalError += errorSum[i];
      totalSquare += squareSum[i];
    }
    EXPECT_LE(peak, 1) << "range " << c.low << ", sign " << c.sign;
    EXPECT_LE(std::fabs(totalError) / (64.0 * kBlocks), 0.0015);
    EXPECT_LE(totalSquare / (64.0 * kBlocks), 0.02);
  }
  // An all-zero block stays zero.
  alignas(16) int16_t zero[64] = {};
  k.t().InverseDct8x8(&k.object, zero);
  for (int16_t v : zero) EXPECT_EQ(0, v);
}

INSTANTIATE_TEST_SUITE_P(Levels, InverseDctTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
