// The 8x8 transforms at every level: the worked numbers of their definitions, the forward DCT
// against a double-precision DCT, and the VC-1 inverse against the SMPTE 421M matrix equation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

using Block = std::vector<int16_t>;
using TransformSlot = void (*BlockKernelsTable::*)(BlockKernels*, int16_t*);

Block Apply(TestKernels& k, TransformSlot slot, const Block& in) {
  alignas(16) int16_t b[64];
  for (int i = 0; i < 64; ++i) b[i] = in[i];
  (k.t().*slot)(&k.object, b);
  return Block(b, b + 64);
}

Block Rows(std::initializer_list<int16_t> row) {
  Block b(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b[8 * y + x] = row.begin()[x];
  return b;
}
Block Columns(std::initializer_list<int16_t> column) {
  Block b(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b[8 * y + x] = column.begin()[y];
  return b;
}
Block Single(std::initializer_list<std::pair<int, int16_t>> values) {
  Block b(64, 0);
  for (auto [i, v] : values) b[i] = v;
  return b;
}
Block Filled(int16_t v) { return Block(64, v); }
// Expected output given at the listed elements, 0 everywhere else.
Block At(std::initializer_list<int> elements, std::initializer_list<int16_t> values) {
  Block b(64, 0);
  for (size_t i = 0; i < elements.size(); ++i) b[elements.begin()[i]] = values.begin()[i];
  return b;
}

struct WorkedNumber {
  const char* what;
  TransformSlot slot;
  Block input, expected;
};

class TransformTest : public ::testing::TestWithParam<KernelLevel> {};

TEST_P(TransformTest, WorkedNumbers) {
  TestKernels k(GetParam());
  const TransformSlot fdct = &BlockKernelsTable::ForwardDct8x8, idct = &BlockKernelsTable::InverseDct8x8;
  const TransformSlot fint = &BlockKernelsTable::ForwardTransform8x8Int;
  const TransformSlot iint = &BlockKernelsTable::InverseTransform8x8Int;
  const std::initializer_list<int> column0 = {0, 8, 16, 24, 32, 40, 48, 56}, row0 = {0, 1, 2, 3, 4, 5, 6, 7};
  Block checkerboard(64), checkerboardDct(64, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checkerboard[8 * y + x] = ((x + y) % 2 == 0) ? 100 : -100;
  for (int u = 1; u < 8; u += 2)
    for (int v = 1; v < 8; v += 2) checkerboardDct[8 * v + u] = (u == 7 && v == 7) ? 800 : 400;
  const WorkedNumber cases[] = {
      {"DCT of a constant block", fdct, Filled(37), At({0}, {64 * 37})},
      {"DCT of the ramp rows", fdct, Rows({10, 20, 30, 40, 50, 60, 70, 80}), At(column0, {2880, -2025, 0, -177, 0, -37, 0, -1})},
      {"DCT of the checkerboard", fdct, checkerboard, checkerboardDct},
      {"DCT of zeros", fdct, Filled(0), Filled(0)},
      {"IDCT DC -1", idct, Single({{0, -1}}), Filled(0)},
      {"IDCT DC 1", idct, Single({{0, 1}}), Filled(0)},
      {"IDCT DC 5", idct, Single({{0, 5}}), Filled(1)},
      {"IDCT DC 64", idct, Single({{0, 64}}), Filled(8)},
      {"IDCT DC -2048", idct, Single({{0, -2048}}), Filled(-256)},
      {"IDCT DC 2047", idct, Single({{0, 2047}}), Filled(256)},
      {"IDCT horizontal frequency 1", idct, Single({{8, 100}}), Rows({17, 15, 10, 3, -3, -10, -15, -17})},
      {"IDCT vertical frequency 1", idct, Single({{1, 100}}), Columns({17, 15, 10, 3, -3, -10, -15, -17})},
      {"IDCT of zeros", idct, Filled(0), Filled(0)},
      {"VC-1 forward of a constant block", fint, Filled(-21), At({0}, {64 * -21})},
      {"VC-1 forward of the ramp rows", fint, Rows({10, 20, 30, 40, 50, 60, 70, 80}), At(column0, {2880, -2180, 0, -280, 0, -100, 0, -120})},
      {"VC-1 forward of the ramp columns", fint, Columns({10, 20, 30, 40, 50, 60, 70, 80}), At(row0, {2880, -2176, 0, -280, 0, -96, 0, -120})},
      {"VC-1 inverse DC 711", iint, Single({{0, 711}}), Filled(100)},
      {"VC-1 inverse DC 4", iint, Single({{0, 4}}), Filled(1)},
      {"VC-1 inverse DC 1", iint, Single({{0, 1}}), Filled(0)},
      {"VC-1 inverse DC 2047", iint, Single({{0, 2047}}), Filled(288)},
      {"VC-1 inverse DC -2048", iint, Single({{0, -2048}}), Filled(-288)},
      {"VC-1 inverse vertical frequency 1", iint, Single({{1, 31}}), Columns({6, 6, 3, 1, -1, -3, -5, -6})},
      {"VC-1 inverse of zeros", iint, Filled(0), Filled(0)},
  };
  for (const WorkedNumber& c : cases) EXPECT_EQ(c.expected, Apply(k, c.slot, c.input)) << c.what;

  // IDCT of DC 100, (h 1, v 0) = -60, (h 1, v 1) = 25: row 0 and column 0.
  const Block mixed = Apply(k, idct, Single({{0, 100}, {8, -60}, {9, 25}}));
  EXPECT_EQ(Block({8, 9, 10, 12, 13, 15, 16, 17}), Block(mixed.begin(), mixed.begin() + 8));
  const Block column = {mixed[0], mixed[8], mixed[16], mixed[24], mixed[32], mixed[40], mixed[48], mixed[56]};
  EXPECT_EQ(Block({8, 7, 6, 3, 1, -1, -3, -4}), column);

  // Variation from left to right only: forward coefficients only at vertical frequency 0.
  std::mt19937 rng(3);
  for (int n = 0; n < 100; ++n) {
    Block row(8);
    for (auto& v : row) v = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    Block in(64);
    for (int i = 0; i < 64; ++i) in[i] = row[i % 8];
    const Block out = Apply(k, fdct, in);
    for (int i = 0; i < 64; ++i) {
      if (i % 8 != 0) {
        ASSERT_EQ(0, out[i]) << i;
      }
    }
    ASSERT_EQ(0, out[63] % 2);
  }
}

// s(k) of the forward DCT's scale: s(h)·s(v)·output is the orthonormal coefficient.
double Scale(int k) {
  const double pi = 4.0 * std::atan(1.0);
  return k == 0 ? std::sqrt(0.125) : 1.0 / (4.0 * std::cos(k * pi / 16.0));
}
double Basis(int k, int n) {
  const double pi = 4.0 * std::atan(1.0);
  return (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * pi / 16.0);
}

// Residual blocks of -255..255 and sample blocks: every rescaled coefficient within 6 of the
// double-precision orthonormal DCT (0.3 % of the coefficient range; the 16-bit scaled DCT
// truncates every product), the mean error
// within 0.5.
TEST_P(TransformTest, ForwardDctWithinToleranceOfDoubleDct) {
  TestKernels k(GetParam());
  std::mt19937 rng(5);
  double worst = 0, sum = 0;
  const int kBlocks = 20000;
  for (int n = 0; n < kBlocks; ++n) {
    Block in(64);
    const bool samples = n % 2 == 0;
    for (auto& v : in) v = static_cast<int16_t>(samples ? rng() % 256 : static_cast<int>(rng() % 511) - 255);
    const Block out = Apply(k, &BlockKernelsTable::ForwardDct8x8, in);
    for (int v = 0; v < 8; ++v)
      for (int h = 0; h < 8; ++h) {
        double f = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) f += Basis(v, y) * Basis(h, x) * in[8 * y + x];
        const double scaled = out[8 * h + v] * Scale(h) * Scale(v) * ((h == 7 && v == 7) ? 0.5 : 1.0);
        const double e = std::fabs(scaled - f);
        worst = std::max(worst, e);
        sum += e;
      }
  }
  EXPECT_LE(worst, 6.0);
  EXPECT_LE(sum / (64.0 * kBlocks), 0.5);
  std::printf("forward DCT against the double DCT: worst %.3f, mean %.4f\n", worst, sum / (64.0 * kBlocks));
}

// SMPTE 421M: E = (D·T8 + 4) >> 3, R = (T8ᵀ·E + K + 64) >> 7 with K = 1 in rows 4 to 7, where the
// members' 16-bit values cannot overflow: all such blocks must match exactly.
TEST_P(TransformTest, Vc1InverseMatchesMatrixEquation) {
  static const int64_t T[8][8] = {{12, 12, 12, 12, 12, 12, 12, 12},     {16, 15, 9, 4, -4, -9, -15, -16},
                                  {16, 6, -6, -16, -16, -6, 6, 16},     {15, -4, -16, -9, 9, 16, 4, -15},
                                  {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
                                  {6, -16, 16, -6, -6, 16, -16, 6},     {4, -9, 15, -16, 16, -15, 9, -4}};
  auto fits = [](int64_t v) { return v >= -32768 && v <= 32767; };
  TestKernels k(GetParam());
  std::mt19937 rng(9);
  int compared = 0;
  for (int n = 0; n < 50000; ++n) {
    // Sparse blocks of full-range coefficients and dense blocks of moderate ones.
    Block in(64, 0);
    if (n % 2 == 0) {
      for (int j = 0; j < 1 + n % 5; ++j) in[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
    } else {
      for (auto& v : in) v = static_cast<int16_t>(static_cast<int>(rng() % 301) - 150);
    }
    // D(v, h) = element 8·h + v; E(v, x) = (Σ_h D(v, h)·T[h][x] + 4) >> 3.
    int64_t e[8][8];
    bool inRange = true;
    for (int v = 0; v < 8; ++v)
      for (int x = 0; x < 8; ++x) {
        int64_t s = 4;
        for (int h = 0; h < 8; ++h) s += in[8 * h + v] * T[h][x];
        inRange = inRange && fits(s);
        e[v][x] = s >> 3;
        inRange = inRange && fits(e[v][x]);
      }
    Block expected(64);
    for (int x = 0; x < 8 && inRange; ++x) {
      // The halved second stage of the members sums c1 + c7 and c3 + c5 and halves of the sums.
      inRange = fits(e[1][x] + e[7][x]) && fits(e[3][x] + e[5][x]);
      for (int y = 0; y < 8; ++y) {
        int64_t s = 64 + (y >= 4 ? 1 : 0);
        for (int v = 0; v < 8; ++v) s += T[v][y] * e[v][x];
        inRange = inRange && fits(s / 2);
        expected[8 * y + x] = static_cast<int16_t>(s >> 7);
      }
    }
    if (!inRange) continue;
    ++compared;
    ASSERT_EQ(expected, Apply(k, &BlockKernelsTable::InverseTransform8x8Int, in)) << "block " << n;
  }
  EXPECT_GT(compared, 30000);
}

INSTANTIATE_TEST_SUITE_P(Levels, TransformTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
