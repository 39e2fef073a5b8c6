// Every dequantiser at every level equals the reconstruction of its standard for all levels in
// ±2047, on a grid of weights and quantisers: ISO/IEC 11172-2 (oddification), ISO/IEC 13818-2
// 7.4.2-7.4.4 (saturation, mismatch control), the H.263 method of ISO/IEC 14496-2 and the VC-1
// non-uniform quantiser. The DC-only fills equal what a decoder reconstructs for such a block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

// The standards' formulas, written out independently of the kernels. "/" truncates towards
// zero as in the standards' integer arithmetic.
int Saturate(long long v) { return v > 2047 ? 2047 : (v < -2048 ? -2048 : static_cast<int>(v)); }
int SignOf(int v) { return (v > 0) - (v < 0); }

// ISO/IEC 11172-2: intra AC rec = (2·level·qs·W) / 16, inter rec = ((2·level + sign)·qs·W) / 16;
// even values move towards zero, then the clip. (m = W·2qs.)
int Mpeg1Intra(int level, int m) {
  if (level == 0) return 0;
  long long rec = static_cast<long long>(level) * m / 16;
  if ((rec & 1) == 0) rec -= SignOf(static_cast<int>(rec));
  return Saturate(rec);
}
int Mpeg1Inter(int level, int m) {
  if (level == 0) return 0;
  long long rec = static_cast<long long>(2 * level + SignOf(level)) * m / 32;
  if ((rec & 1) == 0) rec -= SignOf(static_cast<int>(rec));
  return Saturate(rec);
}
// ISO/IEC 13818-2 7.4.2: F'' = (2·QF + k)·W·quantiser_scale / 32, k = 0 intra, sign(QF)
// non-intra; intra DC F'' = intra_dc_mult·QF. 7.4.3 saturation, 7.4.4 mismatch control.
void Mpeg2(const int* qf, const int* weightTimesScale, int dcMult, bool intra, int* f) {
  long long sum = 0;
  for (int i = 0; i < 64; ++i) {
    long long v;
    if (intra && i == 0) {
      v = static_cast<long long>(dcMult) * qf[0];
    } else {
      v = static_cast<long long>(2 * qf[i] + (intra ? 0 : SignOf(qf[i]))) * weightTimesScale[i] / 32;
    }
    f[i] = Saturate(v);
    sum += f[i];
  }
  if ((sum & 1) == 0) f[63] += (f[63] & 1) ? -1 : 1;
}
// ISO/IEC 14496-2, second inverse quantisation method.
int H263(int level, int q) {
  if (level == 0) return 0;
  const long long magnitude = static_cast<long long>(2 * std::abs(level) + 1) * q - (q % 2 == 0 ? 1 : 0);
  return Saturate(level < 0 ? -magnitude : magnitude);
}
// SMPTE 421M non-uniform quantiser with MQUANT m: level·2m + sign(level)·m.
int Vc1NonUniform(int level, int m) { return level == 0 ? 0 : level * 2 * m + SignOf(level) * m; }

class DequantStandardTest : public ::testing::TestWithParam<KernelLevel> {
 protected:
  DequantStandardTest() : k(GetParam()) {
    k.object.dequantRow = row;
    k.object.dcDequantPair = dcPair;
  }
  TestKernels k;
  AlignedArray<int32_t, 64> row;
  int32_t dcPair[2] = {128, 128};
};

const int kWeights[] = {1, 8, 16, 23, 64, 255};
const int kScales[] = {1, 2, 3, 7, 10, 24, 62, 112};  // linear 2q and non-linear values

TEST_P(DequantStandardTest, Mpeg1AndH263AndVc1EveryLevel) {
  alignas(16) int16_t block[64];
  for (int w : kWeights) {
    for (int qs : kScales) {
      const int m = w * qs;
      for (int i = 0; i < 64; ++i) row[i] = m;
      for (int level = -2047; level <= 2047; level += 1) {
        const int pos = 1 + (level & 31) + (level & 1) * 31;  // AC positions 1 to 63
        auto one = [&] {
          std::memset(block, 0, sizeof block);
          block[pos] = static_cast<int16_t>(level);
        };
        one();
        k.t().DequantMpeg1Intra(&k.object, block);
        ASSERT_EQ(Mpeg1Intra(level, m), block[pos]) << "intra level " << level << " m " << m;
        one();
        k.t().DequantMpeg1Inter(&k.object, block);
        ASSERT_EQ(Mpeg1Inter(level, m), block[pos]) << "inter level " << level << " m " << m;
        if (w == 16 && qs <= 62) {  // quantisers 1 to 31 of the other methods
          const int q = (qs + 1) / 2;
          one();
          k.t().DequantInterH263(&k.object, block, q);
          ASSERT_EQ(H263(level, q), block[pos]) << "H.263 level " << level << " q " << q;
          one();
          k.t().DequantVc1(&k.object, block, 2 * q);
          // The kernels keep 16 bits; every value that fits them is the standard's.
          if (std::abs(Vc1NonUniform(level, q)) <= 32767) {
            ASSERT_EQ(Vc1NonUniform(level, q), block[pos]) << "VC-1 level " << level << " q " << q;
          }
        }
      }
    }
  }
}

TEST_P(DequantStandardTest, Mpeg2WithMismatchControl) {
  std::mt19937 rng(17);
  alignas(16) int16_t block[64];
  int qf[64], m[64], f[64];
  for (int w : kWeights) {
    for (int qs : kScales) {
      for (int i = 0; i < 64; ++i) row[i] = m[i] = w * qs;
      for (int precision = 0; precision < 4; ++precision) {
        const int dcMult = 8 >> precision;
        dcPair[0] = dcPair[1] = 128 >> precision;
        for (int level = -2047; level <= 2047; ++level) {
          // The level under test at a rotating position, a few other levels so that the sum
          // takes both parities, and position 63 sometimes coded.
          for (int i = 0; i < 64; ++i) qf[i] = 0;
          const int pos = (level + 2047) % 64;
          qf[pos] = level;
          if (rng() % 2) qf[rng() % 64] = static_cast<int>(rng() % 41) - 20;
          if (rng() % 4 == 0) qf[63] = static_cast<int>(rng() % 7) - 3;
          for (bool intra : {true, false}) {
            int in[64];
            std::memcpy(in, qf, sizeof in);
            if (intra) in[0] = std::abs(in[0]);  // intra DC levels are never negative
            for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(in[i]);
            if (intra) {
              row[0] = 128 >> precision;  // the DC multiplier is the pair's; the row holds it too
              k.t().DequantIntra(&k.object, block, 0);
            } else {
              row[0] = m[0];
              k.t().DequantMpeg2Inter(&k.object, block);
            }
            Mpeg2(in, m, dcMult, intra, f);
            for (int i = 0; i < 64; ++i) {
              ASSERT_EQ(f[i], block[i]) << (intra ? "intra" : "non-intra") << " level " << level
                                        << " W " << w << " scale " << qs << " value " << i;
            }
          }
        }
        row[0] = m[0];
      }
    }
  }
}

// The sample a decoder reconstructs from a block of DC d and (7, 7) value c, with an ideal
// inverse DCT rounded to the nearest integer.
double IdealSample(int d, int c77, int x, int y) {
  const double pi = 4.0 * std::atan(1.0);
  const double b7x = 0.5 * std::cos((2 * x + 1) * 7 * pi / 16.0), b7y = 0.5 * std::cos((2 * y + 1) * 7 * pi / 16.0);
  return std::floor(d / 8.0 + c77 * b7x * b7y + 0.5);
}

TEST_P(DequantStandardTest, DcOnlyFillsAsTheDecoderReconstructs) {
  alignas(16) int16_t block[64], full[64];
  for (int format : {kQuantFormatMpeg1, kQuantFormatMpeg2}) {
    k.object.quantFormat = format;
    k.object.mpeg4QuantType = 0;
    // Non-intra: every level with the weights·scales of the grid.
    for (int w : {16, 23}) {
      for (int qs : {2, 3, 8, 24, 56}) {
        const int m = w * qs;
        for (int i = 0; i < 64; ++i) row[i] = m;
        for (int level = -2047; level <= 2047; ++level) {
          if (level == 0) continue;
          int d, c77 = 0;
          if (format == kQuantFormatMpeg1) {
            d = Mpeg1Inter(level, m);
          } else {
            int qf[64] = {}, f[64];
            qf[0] = level;
            int ms[64];
            for (int& v : ms) v = m;
            Mpeg2(qf, ms, 0, false, f);
            d = f[0];
            c77 = f[63];
          }
          std::memset(block, 0, sizeof block);
          block[0] = static_cast<int16_t>(level);
          k.t().FillDcOnlyInter(&k.object, block);
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              ASSERT_EQ(IdealSample(d, c77, x, y), block[8 * y + x])
                  << "format " << format << " level " << level << " m " << m << " at " << x << "," << y;
            }
          // The encoder's own inverse DCT of the dequantised block stays within its IEEE 1180
          // peak error of the ideal reconstruction.
          std::memset(full, 0, sizeof full);
          full[0] = static_cast<int16_t>(d);
          full[63] = static_cast<int16_t>(c77);
          k.t().InverseDct8x8(&k.object, full);
          for (int i = 0; i < 64; ++i) {
            ASSERT_LE(std::abs(full[i] - block[i]), 1) << "format " << format << " level " << level << " m " << m << " value " << i;
          }
        }
      }
    }
  }
  // Intra MPEG-2 at every DC precision: the DC level times intra_dc_mult, mismatch control.
  k.object.quantFormat = kQuantFormatMpeg2;
  for (int precision = 0; precision < 4; ++precision) {
    dcPair[0] = dcPair[1] = 128 >> precision;
    for (int level = 0; level < (256 << precision); ++level) {
      const int d = level * (8 >> precision);
      const int c77 = (d % 2 == 0) ? 1 : 0;
      std::memset(block, 0, sizeof block);
      block[0] = static_cast<int16_t>(level);
      k.t().FillDcOnlyIntra(&k.object, block, 4);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(IdealSample(d, c77, x, y), block[8 * y + x]) << "precision " << precision << " level " << level;
        }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DequantStandardTest, ::testing::ValuesIn(RunnableLevels()),
                         [](const auto& info) { return LevelName(info.param); });

}  // namespace
