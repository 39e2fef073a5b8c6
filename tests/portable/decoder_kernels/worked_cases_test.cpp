// The worked cases of the MPEG block operations, the half-sample prediction and the picture
// output, one table per group, at every level this processor runs; and the cases that show the
// mended faults (16-bit wrap of the second inverse quantisation, 16-bit AC prediction stores,
// the two-sample diagonal of the two-reference tables, the SSE2 copies dropping the row tail).
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/kernels/comb_rule.h"
#include "tests/portable/decoder_kernels/decoder_test_support.h"

namespace {

using decoder_test::Object;
using decoder_test::RunnableLevels;

struct alignas(16) Block { int16_t v[128]; };

// Legal extreme rows (every coefficient of the first row at -2048 or 2047, each sign pattern)
// carry the 1/sqrt(2) products of the row pass past 32 bits: every level gives the plain
// level's values, and (under the sanitizer) the arithmetic is defined.
TEST(MpegBlockWorkedCases, ExtremeFirstRowsAgreeAtEveryLevel) {
  Object plain(KernelLevel::Plain);
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    Object o(level);
    for (int signs = 0; signs < 256; ++signs) {
      Block expected{}, b{};
      for (int k = 0; k < 8; ++k) expected.v[k] = b.v[k] = (signs >> k & 1) ? -2048 : 2047;
      plain.t().InverseDct8x8(plain.k(), expected.v, 7);
      o.t().InverseDct8x8(o.k(), b.v, 7);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(expected.v[i], b.v[i]) << "signs " << signs << " at " << i;
    }
  }
}

TEST(MpegBlockWorkedCases, EveryLevel) {
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    Object o(level);
    struct DcCase { int16_t dc; int16_t out; };
    for (const DcCase& c : {DcCase{2047, 256}, DcCase{-2048, -256}, DcCase{-4, 0}, DcCase{-5, -1}, DcCase{3, 0}, DcCase{4, 1}}) {
      Block b{};
      b.v[0] = c.dc;
      o.t().InverseDct8x8(o.k(), b.v, 0);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(c.out, b.v[i]) << c.dc;
    }
    struct IntraCase { int16_t in; uint8_t out; };
    for (const IntraCase& c : {IntraCase{300, 255}, IntraCase{-300, 0}, IntraCase{0, 128}, IntraCase{-128, 0}, IntraCase{127, 255}}) {
      Block b{};
      b.v[5] = c.in;
      b.v[64 + 9] = c.in;
      alignas(16) uint8_t out[8 * 16];
      o.t().PutIntraBlockPair(o.k(), b.v, out, 16);
      EXPECT_EQ(c.out, out[5]);
      EXPECT_EQ(c.out, out[16 + 8 + 1]);
      o.t().PutIntraChromaPair(o.k(), b.v, out, 16);
      EXPECT_EQ(c.out, out[10]);      // Cb 5
      EXPECT_EQ(c.out, out[16 + 3]);  // Cr (1, 1)
    }
    // Slot 10 at QP 4: 3 -> 27, -3 -> -27, the DC left; slot 9: -1 x 8 -> 0, 40000 -> 2047.
    Block b{};
    b.v[0] = 3; b.v[1] = 3; b.v[2] = -3;
    o.t().DequantH263(o.k(), b.v, 4);
    EXPECT_EQ(3, b.v[0]); EXPECT_EQ(27, b.v[1]); EXPECT_EQ(-27, b.v[2]); EXPECT_EQ(0, b.v[3]);
    Block d{};
    alignas(16) int16_t f[64];
    for (int16_t& v : f) v = 8;
    d.v[0] = -1; d.v[1] = 5000; f[1] = 8; d.v[2] = -17;
    o.t().DequantMpeg(o.k(), d.v, f);
    EXPECT_EQ(0, d.v[0]); EXPECT_EQ(2047, d.v[1]); EXPECT_EQ(-8, d.v[2]);
    // Slot 13 at QP 3: stored -3 adds -1, stored 4 adds 1, 2100 is limited to 2047 and the
    // store then holds 2047 x 3.
    Block a{};
    int32_t store[8] = {0, -3, 4, 0, 0, 0, 0, 0};
    a.v[1] = 10; a.v[2] = 10; a.v[3] = 2100;
    o.t().AddAcPredRow(o.k(), a.v, store, 3);
    EXPECT_EQ(9, a.v[1]); EXPECT_EQ(11, a.v[2]); EXPECT_EQ(2047, a.v[3]);
    EXPECT_EQ(27, store[1]); EXPECT_EQ(33, store[2]); EXPECT_EQ(2047 * 3, store[3]);
  }
}

// 14496-2 7.4.4.3 saturates every reconstructed value to -2048..2047; in 16 bits 2047 at QP 31
// (2047 x 62 + 31 = 126945) wrapped to a negative value.
TEST(MpegBlockFaults, SecondInverseQuantisationSaturates) {
  for (KernelLevel level : RunnableLevels()) {
    Object o(level);
    Block b{};
    b.v[1] = 2047; b.v[2] = -2047; b.v[3] = 600; b.v[4] = 32; b.v[5] = -32;
    o.t().DequantH263(o.k(), b.v, 31);
    EXPECT_EQ(2047, b.v[1]);
    EXPECT_EQ(-2048, b.v[2]);
    EXPECT_EQ(2047, b.v[3]);
    EXPECT_EQ(32 * 62 + 31, b.v[4]);
    EXPECT_EQ(-(32 * 62 + 31), b.v[5]);
  }
}

// Intra weights below 8 make levels up to 2047 legal at any quantiser: the neighbour's value
// 2047 x 31 does not fit 16 bits, and its rescaling must be the exact "//" (2047 x 31 // 30 =
// 2115, 2047 x 31 // 2 = 31729).
TEST(MpegBlockFaults, AcPredictionKeepsTheWholeRange) {
  for (KernelLevel level : RunnableLevels()) {
    Object o(level);
    Block neighbour{}, current{};
    neighbour.v[8] = 2047; neighbour.v[16] = -2047; neighbour.v[24] = 1500;
    int32_t store[8] = {};
    o.t().ScaleAcPredColumn(o.k(), neighbour.v, store, 31);
    EXPECT_EQ(2047 * 31, store[1]);
    EXPECT_EQ(-2047 * 31, store[2]);
    current.v[8] = -100; current.v[16] = 0; current.v[24] = -1500;
    o.t().AddAcPredColumn(o.k(), current.v, store, 30);
    EXPECT_EQ(-100 + 2115, current.v[8]);
    EXPECT_EQ(-2048, current.v[16]);           // -2115 saturated
    EXPECT_EQ(-1500 + 1550, current.v[24]);    // 46500 // 30 = 1550
    EXPECT_EQ((-100 + 2115) * 30, store[1]);
  }
}

// Every value a neighbour's store can hold (levels -2048..2047 at quantisers 1..31), each
// current quantiser, the first row and the first column: each level's own members equal the
// plain ones; so do stored values past the 16-bit division's range and coefficients at the
// ends of 16 bits.
TEST(MpegBlockFaults, AcPredictionRescalesEveryStoredValueAsPlainDoes) {
  Object plain(KernelLevel::Plain);
  const DecoderKernelsTable* lower = &plain.t();
  for (KernelLevel level : RunnableLevels()) {
    Object o(level);
    const bool own = o.t().AddAcPredRow != lower->AddAcPredRow || o.t().AddAcPredColumn != lower->AddAcPredColumn ||
                     o.t().ScaleAcPredRow != lower->ScaleAcPredRow || o.t().ScaleAcPredColumn != lower->ScaleAcPredColumn;
    lower = &o.t();
    if (!own) continue;
    SCOPED_TRACE(KernelLevelName(level));
    auto check = [&](int32_t qp, const int32_t* values, const int16_t* coefficients, bool rowOnly = false) {
      for (int column = 0; column < (rowOnly ? 1 : 2); ++column) {
        const int step = column ? 8 : 1;
        Block expected{}, actual{};
        for (int i = 0; i < 64; ++i) expected.v[i] = actual.v[i] = static_cast<int16_t>(i * 37 - 1000);
        for (int i = 1; i < 8; ++i) expected.v[i * step] = actual.v[i * step] = coefficients[i];
        expected.v[0] = actual.v[0] = 30000;  // not predicted: stays as it is, even out of range
        int32_t expectedStore[8], actualStore[8];
        std::memcpy(expectedStore, values, sizeof expectedStore);
        std::memcpy(actualStore, values, sizeof actualStore);
        auto member = column ? &DecoderKernelsTable::AddAcPredColumn : &DecoderKernelsTable::AddAcPredRow;
        (plain.t().*member)(plain.k(), expected.v, expectedStore, qp);
        (o.t().*member)(o.k(), actual.v, actualStore, qp);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(expected.v[i], actual.v[i]) << "qp " << qp << " value " << values[1] << " at " << i;
        for (int i = 0; i < 8; ++i) ASSERT_EQ(expectedStore[i], actualStore[i]) << "qp " << qp << " store " << i;
      }
    };
    const int16_t smallCoefficients[8] = {0, 5, -5, 0, 2047, -2048, 1, -1};
    for (int32_t qp = 1; qp <= 31; ++qp) {
      for (int32_t p = -2048 * 31; p <= 2048 * 31; p += 7) {
        const int32_t values[8] = {-77, p, p + 1, p + 2, p + 3, p + 4, p + 5, p + 6};
        // The column member shares the arithmetic: every 11th run of values.
        check(qp, values, smallCoefficients, (p + 2048 * 31) % 77 != 0);
      }
    }
    // Past the division's 16-bit range, and coefficients at the ends of 16 bits.
    const int16_t wideCoefficients[8] = {0, -32768, 32767, -32768, 32767, 100, -100, 0};
    for (int32_t qp : {1, 2, 3, 16, 31, 47}) {
      for (int32_t p : {65535, -65535, 65520, -65520, 65536, -65536, 70000, -70000, 1 << 24, -(1 << 24), 32768, -32768}) {
        const int32_t values[8] = {5, p, -p, p / 2, -p / 2, p / 3, 1, -1};
        check(qp, values, smallCoefficients);
        check(qp, values, wideCoefficients);
      }
    }
    // Slots 11 and 12 at the ends of 16-bit coefficients.
    Block b{};
    for (int i = 0; i < 64; ++i) b.v[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767);
    for (int32_t qp : {1, 31, -7, 32767}) {
      int32_t expected[8] = {9, 9, 9, 9, 9, 9, 9, 9}, actual[8] = {9, 9, 9, 9, 9, 9, 9, 9};
      plain.t().ScaleAcPredRow(plain.k(), b.v, expected, qp);
      o.t().ScaleAcPredRow(o.k(), b.v, actual, qp);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], actual[i]) << "row qp " << qp << " at " << i;
      plain.t().ScaleAcPredColumn(plain.k(), b.v, expected, qp);
      o.t().ScaleAcPredColumn(o.k(), b.v, actual, qp);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], actual[i]) << "column qp " << qp << " at " << i;
    }
  }
}

TEST(HalfSampleWorkedCases, EveryLevel) {
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    // X over 1, 1, 2, 2: 2 rounding up, 1 rounding down.
    alignas(16) uint8_t src[3 * 32] = {}, out[2 * 16];
    for (int x = 0; x < 17; ++x) { src[x] = 1; src[32 + x] = 2; src[64 + x] = 2; }
    Object o(level);
    o.kernels.halfPelRow[3](src, out, 32, 16, 2);
    EXPECT_EQ(2, out[0]);
    o.t().InstallHalfPelTables(o.k(), 1);
    o.kernels.halfPelRow[3](src, out, 32, 16, 2);
    EXPECT_EQ(1, out[0]);

    // Clamping, the MPEG-2 chroma vector -3 -> -1 and the MPEG-4 rule 4 -> 2, 5 -> 3, 6 -> 3.
    static uint8_t luma[96 * 96], chroma[96 * 48];
    for (int i = 0; i < 96 * 96; ++i) luma[i] = static_cast<uint8_t>(i * 13 + i / 96);
    for (int i = 0; i < 96 * 48; ++i) chroma[i] = static_cast<uint8_t>(i * 5 + i / 96 * 3);
    const int32_t stride = 96;
    const PlaneSet ref{luma + 16 * stride + 16, chroma + 16 * stride + 16};
    alignas(16) uint8_t pl[16 * 16], pc[16 * 8], el[16 * 16], ec[16 * 8];
    const PlaneSet dst{pl, pc};
    Object m2(level, 64, 64, 0);
    // 10 samples to the left of minX (= 0) from x = 16: mvx -52 becomes -32, the block at 0.
    m2.kernels.McOneRef(dst, ref, 0, 0, stride, 16, 16, 16, 16, -52, 0);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(0, std::memcmp(pl + 16 * r, ref.luma + (16 + r) * stride, 16));
    // A vector within the bounds is kept: mvx -3 (half phase, one sample left), chroma -1: one
    // pair to the left at the horizontal half phase.
    m2.kernels.McOneRef(dst, ref, 0, 0, stride, 16, 16, 16, 16, -3, 0);
    for (int x = 0; x < 16; ++x) {
      const uint8_t* s = ref.luma + 16 * stride + 16 - 2 + x;
      EXPECT_EQ((s[0] + s[1] + 1) >> 1, pl[x]);
      const uint8_t* c = ref.chroma + 8 * stride + 16 - 2 + x;
      EXPECT_EQ((c[0] + c[2] + 1) >> 1, pc[x]);
    }
    Object m4(level, 64, 64, 1);
    struct Rule { int32_t mv; int32_t chromaFull; bool half; };
    for (const Rule& rule : {Rule{4, 1, false}, Rule{5, 1, true}, Rule{6, 1, true}}) {
      m4.kernels.McOneRefMpeg4(dst, ref, 0, 0, stride, 16, 16, 16, 16, rule.mv, 0);
      for (int x = 0; x < 16; ++x) {
        const uint8_t* c = ref.chroma + 8 * stride + 16 + 2 * rule.chromaFull + x;
        EXPECT_EQ(rule.half ? (c[0] + c[2] + 1) >> 1 : c[0], pc[x]) << rule.mv;
      }
    }
    // Two references with A at phase X: the four-sample average of A (13818-2 7.6.4, 14496-2
    // 7.6.2), averaged with B rounding up. The two-sample diagonal differed.
    m2.kernels.McTwoRef(dst, ref, ref, 0, 0, 0, stride, 16, 16, 16, 16, 1, 1, 0, 0);
    for (int r = 0; r < 16; ++r)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* s = ref.luma + (16 + r) * stride + 16 + x;
        const int32_t a = (s[0] + s[1] + s[stride] + s[stride + 1] + 2) >> 2;
        el[16 * r + x] = static_cast<uint8_t>((a + s[0] + 1) >> 1);
      }
    EXPECT_EQ(0, std::memcmp(el, pl, sizeof el));
    m2.kernels.McTwoRef(dst, ref, ref, 0, 0, 0, stride, 16, 16, 16, 16, 0, 0, 2, 2);
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* c = ref.chroma + (8 + r) * stride + 16 + x;
        const int32_t b = (c[0] + c[2] + c[stride] + c[stride + 2] + 2) >> 2;
        ec[16 * r + x] = static_cast<uint8_t>((c[0] + b + 1) >> 1);
      }
    EXPECT_EQ(0, std::memcmp(ec, pc, sizeof ec));
  }
}

TEST(OutputWorkedCases, CombRule) {
  EXPECT_EQ(105, CombPlain(100, 90, 110));
  EXPECT_EQ(105, CombPlain(100, 130, 110));
  EXPECT_EQ(104, CombPlain(100, 104, 110));
  EXPECT_EQ(106, CombSimd(100, 90, 111));
  EXPECT_EQ(105, CombPlain(100, 90, 111));
  EXPECT_EQ(105, CombSimd(100, 130, 110));
}

TEST(OutputWorkedCases, EveryLevel) {
  for (KernelLevel level : RunnableLevels()) {
    SCOPED_TRACE(KernelLevelName(level));
    Object o(level);
    const bool simd = level != KernelLevel::Plain;
    const bool filler = level == KernelLevel::Sse2 || level == KernelLevel::Sse3;
    // Comb-filtered copy of line 0 between line -1 (100) and line 1 (111).
    alignas(16) uint8_t src[4 * 64], dst[4 * 128];
    std::memset(src, 100, 64);
    std::memset(src + 64, 90, 64);
    std::memset(src + 128, 111, 64);
    std::memset(src + 192, 7, 64);
    o.t().CopyPlaneCombFiltered(o.k(), dst, src + 64, 16, 128, 64, 2);
    o.t().FinishSimd(o.k());
    EXPECT_EQ(simd ? 106 : 105, dst[0]);
    EXPECT_EQ(111, dst[128]);
    // CombFilterPlane, rows 5: lines 1 and 3 only.
    alignas(16) uint8_t plane[5 * 16];
    const uint8_t lines[5] = {100, 90, 110, 130, 104};
    for (int l = 0; l < 5; ++l) std::memset(plane + 16 * l, lines[l], 16);
    o.t().CombFilterPlane(o.k(), plane, 16, 16, 5);
    const uint8_t want[5] = {100, 105, 110, 107, 104};
    for (int l = 0; l < 5; ++l) EXPECT_EQ(want[l], plane[16 * l + 3]) << l;
    // ExtendRowEdges with width 32.
    alignas(16) uint8_t row[64];
    for (int i = 0; i < 64; ++i) row[i] = static_cast<uint8_t>(i);
    o.t().ExtendRowEdges(o.k(), row + 16, 32, 64, 1);
    for (int i = 0; i < 16; ++i) { EXPECT_EQ(16, row[i]); EXPECT_EQ(47, row[48 + i]); }
    // CopyPlane width 40: 48 bytes at every level (SSE2 once copied 32), then at SSE2 the filler
    // of zeros up to 64 bytes.
    alignas(16) uint8_t in[128], out[2 * 128];
    for (int i = 0; i < 128; ++i) in[i] = static_cast<uint8_t>(200 + i % 50);
    std::memset(out, 0xEE, sizeof out);
    o.t().CopyPlane(o.k(), out, in, 40, 128, 128, 1);
    o.t().FinishSimd(o.k());
    EXPECT_EQ(0, std::memcmp(out, in, 48));
    for (int i = 48; i < 64; ++i) EXPECT_EQ(filler ? 0 : 0xEE, out[i]) << i;
    for (int i = 64; i < 128; ++i) EXPECT_EQ(0xEE, out[i]) << i;
    // The filler stops at the stride, or at half of it when the stride holds two rows.
    EXPECT_EQ(16, RowFillerBytes(48, 64, 16));
    EXPECT_EQ(0, RowFillerBytes(48, 48, 16));
    EXPECT_EQ(16, RowFillerBytes(48, 128, 16));
    EXPECT_EQ(32, RowFillerBytes(96, 256, 32));
  }
}

}  // namespace
