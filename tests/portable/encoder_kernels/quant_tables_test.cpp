// BuildQuantTables and SetIntraDcPrecision: the worked numbers of the table definitions and the
// properties every table must have.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/portable/encoder_kernels/kernel_test_support.h"

namespace {

// Checks the entries of the quantiser tables against hand-computed values and general rules.
// Params makes a parameter set with two flat weight matrices; a test may overwrite single weights
// before it passes the set to TestKernels, whose tables are then read through the row, DC pair and
// H.264 record accessors. Row indices 0 to 31 hold the linear quantiser codes, 32 to 63 the
// non-linear ones.
QuantTableParams Params(int32_t format, uint8_t intraWeight, uint8_t nonIntraWeight, int32_t type = 1) {
  QuantTableParams p{};
  p.format = format;
  p.mpeg4QuantType = type;
  std::memset(p.intraMatrix, intraWeight, 64);
  std::memset(p.nonIntraMatrix, nonIntraWeight, 64);
  return p;
}

// A quantiser row is three runs of 64 values: intra reciprocals from 0, non-intra ones from 64 and
// dead-zone thresholds from 128.
int16_t Reciprocal(TestKernels& k, int32_t index, bool intra, int v, int h) {
  return QuantRowAt(k.tables, index)[(intra ? 0 : 64) + CoefficientIndex(v, h)];
}

TEST(QuantTables, WorkedNumbers) {
  QuantTableParams mpeg2 = Params(kQuantFormatMpeg2, 16, 16);
  mpeg2.intraMatrix[0] = 8;
  TestKernels k(KernelLevel::Plain, &mpeg2);
  // The reciprocal includes the forward DCT's scale: 65536 · 0.09012 / (16·2 / 16) = 2953, where
  // 0.09012 is s(0)·s(1).
  EXPECT_EQ(2953, Reciprocal(k, 1, true, 0, 1));   // linear q 1 (Q 2), W 16
  // A constant block of value c has DCT output 64·c, and 64·c·1024 / 65536 = c, so this reciprocal
  // is a DC step of 8 whatever the weight 8 says.
  EXPECT_EQ(1024, Reciprocal(k, 1, true, 0, 0));   // DC replaced
  EXPECT_EQ(591, Reciprocal(k, 5, false, 0, 1));   // non-intra flat 16, q 5 (Q 10)
  EXPECT_EQ(480, QuantRowAt(k.tables, 20)[128 + CoefficientIndex(1, 1)]);  // dead zone, Q 40
  EXPECT_EQ(1024, DcQuantPairAt(k.tables, 7)[0]);
  EXPECT_EQ(128, DcDequantPairAt(k.tables, 7)[1]);
  EXPECT_EQ(128, DequantRowAt(k.tables, 7)[0]);
  EXPECT_EQ(16 * 14, DequantRowAt(k.tables, 7)[64]);       // N[0]·Q
  EXPECT_EQ(16 * 10, DequantRowAt(k.tables, 32 + 9)[64]);  // non-linear q 9: scale 10
  EXPECT_EQ(16 * 112, DequantRowAt(k.tables, 32 + 31)[65]);

  // MPEG-4 keeps the step-2 DC reciprocal: W 8 at Q 2 gives 8192; its DC pair from dc_scaler 8.
  QuantTableParams mpeg4 = Params(kQuantFormatMpeg4, 16, 16);
  mpeg4.intraMatrix[0] = 8;
  TestKernels m(KernelLevel::Plain, &mpeg4);
  EXPECT_EQ(8192, Reciprocal(m, 1, true, 0, 0));
  EXPECT_EQ(1024, DcQuantPairAt(m.tables, 1)[0]);
  EXPECT_EQ(128, DcDequantPairAt(m.tables, 1)[0]);

  // VC-1 at q 1: DC step 2, reciprocal 3641, multiplier 32.
  QuantTableParams vc1 = Params(kQuantFormatVc1, 16, 16, 0);
  TestKernels v(KernelLevel::Plain, &vc1);
  // 3641 is 65536 / 18 rounded. A constant block c gives 64·c, so level times step 2 is about
  // 7.11·c, the scale the VC-1 inverse expects (DC 711 gives 100).
  EXPECT_EQ(3641, DcQuantPairAt(v.tables, 1)[0]);
  EXPECT_EQ(3641, DcQuantPairAt(v.tables, 1)[1]);
  EXPECT_EQ(32, DcDequantPairAt(v.tables, 1)[0]);
}

TEST(QuantTables, Properties) {
  for (int32_t format : {0, 1, 2, 3, 4}) {
    QuantTableParams p = Params(format, 16, 16, format == 4 ? 0 : 1);
    for (int i = 0; i < 64; ++i) p.intraMatrix[i] = static_cast<uint8_t>(8 + i % 50);
    TestKernels k(KernelLevel::Plain, &p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(k.object.scratch) % 128);
    EXPECT_EQ(k.tables, k.object.quantTables);
    for (int32_t set = 0; set < 2; ++set) {
      for (int32_t q = 1; q <= 31; ++q) {
        const int32_t index = 32 * set + q;
        const int16_t* row = QuantRowAt(k.tables, index);
        for (int v = 0; v < 8; ++v) {
          for (int h = 0; h < 8; ++h) {
            const int i = CoefficientIndex(v, h);
            // At code 31 the upper four vertical frequencies have reciprocal 0, so their products
            // are 0 and no level survives there.
            if (q == 31 && v >= 4) {
              ASSERT_EQ(0, row[64 + i]) << format << " " << index;
              if (i != 0) {
                ASSERT_EQ(0, row[i]);
              }
            }
            // A reciprocal above 32767 that wrapped in 16 bits would show up here as a negative
            // number.
            ASSERT_GE(row[i], 0);
            ASSERT_GE(row[64 + i], 0);
          }
        }
        // The entry is N·Q, so dividing by the flat weight recovers the scale for both code sets:
        // 224 / 16 = 14 at index 7, 160 / 16 = 10 at index 41.
        const int32_t scale = DequantRowAt(k.tables, index)[64 + 1] / 16;  // N = 16
        EXPECT_EQ(0, row[128]) << "no dead zone at the DC";
        if (scale < 40) {
          for (int i = 0; i < 64; ++i) ASSERT_EQ(0, row[128 + i]) << "Q " << scale;
        }
      }
    }
  }
}

// Weights below 4 would give reciprocals above 32767: they are held at 32767, never wrapped.
TEST(QuantTables, SmallWeightsDoNotWrap) {
  QuantTableParams p = Params(kQuantFormatMpeg2, 1, 2);
  TestKernels k(KernelLevel::Plain, &p);
  // Unclamped, weight 1 at Q 2 would give about 47249, which wraps to a negative int16_t.
  EXPECT_EQ(32767, Reciprocal(k, 1, true, 0, 1));
  // The non-intra DC is not replaced, and weight 2 at Q 2 gives exactly 32768, one above the
  // limit.
  EXPECT_EQ(32767, Reciprocal(k, 1, false, 0, 0));
  EXPECT_EQ(1024, Reciprocal(k, 1, true, 0, 0));
}

TEST(QuantTables, SetIntraDcPrecision) {
  TestKernels k(KernelLevel::Plain);
  k.object.SetIntraDcPrecision(3);
  // Precision 3 means step 1 instead of 8: the reciprocal is 1024 << 3 = 8192 and the multiplier
  // 128 >> 3 = 16. Codes 0 and 32 are covered too.
  for (int32_t index = 0; index < 64; ++index) {
    EXPECT_EQ(8192, QuantRowAt(k.tables, index)[0]);
    EXPECT_EQ(8192, DcQuantPairAt(k.tables, index)[0]);
    EXPECT_EQ(8192, DcQuantPairAt(k.tables, index)[1]);
    EXPECT_EQ(16, DequantRowAt(k.tables, index)[0]);
    EXPECT_EQ(16, DcDequantPairAt(k.tables, index)[0]);
    EXPECT_EQ(16, DcDequantPairAt(k.tables, index)[1]);
  }
  EXPECT_EQ(3, k.object.intraDcPrecision);
  // Repeating the call must leave the tables byte for byte the same; shifting the current entries
  // again would not.
  std::vector<uint8_t> before(k.tables, k.tables + kQuantTableBytes);
  k.object.SetIntraDcPrecision(3);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), k.tables));
}

TEST(QuantTables, H264Records) {
  QuantTableParams p = Params(kQuantFormatH264, 16, 16);
  TestKernels k(KernelLevel::Plain, &p);
  for (int32_t qp = 12; qp <= 51; ++qp) {
    for (int32_t kind = 0; kind < 3; ++kind) {
      const int16_t* r = H264QuantRecordAt(k.tables, qp, kind);
      for (int pos = 0; pos < 16; ++pos) {
        if (kind == 2) {
          // The divisor is held at 2 or more, which also avoids dividing by 0. With 2 the quotient
          // is 47842, stored as 32767; with 3 it is 31895 and fits.
          const int32_t m = r[pos] > 2 ? r[pos] : 2;
          ASSERT_EQ(std::min(95682 / m + 1, 32767), r[16 + pos]) << qp << " " << pos;
        }
      }
      if (kind < 2) {
        ASSERT_EQ(0, r[16]);
      }
    }
  }
  // QP 12 (q6 2, r 0): m = (4·13107) >> 2 at (0, 0), scale 10 << 2.
  EXPECT_EQ(13107, H264QuantRecordAt(k.tables, 12, 0)[0]);
  EXPECT_EQ(40, H264QuantRecordAt(k.tables, 12, 0)[32]);
  // QP 51 is 6·8 + 3, hence the shift by 8.
  EXPECT_EQ(18 << 8, H264QuantRecordAt(k.tables, 51, 1)[32 + 1]);  // r 3, mixed position (0, 1)
  EXPECT_EQ(14 << 8, H264QuantRecordAt(k.tables, 51, 1)[32 + 2]);  // both even (0, 2)
}

}  // namespace
