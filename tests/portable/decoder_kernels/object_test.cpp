// The DecoderKernels object: level choice, level tables built on the level below, installers
// and sub-tables, and the fields at creation and at sequence start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"
#include "encoder/kernels/block_kernels_members.h"
#include "tests/portable/decoder_kernels/decoder_test_support.h"

namespace {

using decoder_test::Object;

TEST(DecoderKernelsObject, FeatureWordPicksTheLevel) {
  struct Case { uint32_t word; KernelLevel level; };
  const Case cases[] = {
      {0x00, KernelLevel::Plain}, {0x03, KernelLevel::Plain}, {0x08, KernelLevel::Plain},
      {0x04, KernelLevel::IntegerSse}, {0x0D, KernelLevel::IntegerSse},
      {0x10, KernelLevel::Sse2}, {0x7D, KernelLevel::Sse2},
      {0x80, KernelLevel::Sse3}, {0xFD, KernelLevel::Sse3}, {0x81, KernelLevel::Sse3}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, DecoderKernelsLevel(c.word)) << std::hex << c.word;
    DecoderKernels* k = CreateDecoderKernels(c.word);
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(&DecoderKernelsTableFor(c.level), k->table) << std::hex << c.word;
    delete k;
  }
}

// The text's table of own members, for the slots of the MPEG families and the output.
TEST(DecoderKernelsObject, LevelsRepeatTheLevelBelowWhereTheyHaveNoMember) {
  const DecoderKernelsTable& p = kDecoderKernelsPlain;
  const DecoderKernelsTable& i = kDecoderKernelsIsse;
  const DecoderKernelsTable& s2 = kDecoderKernelsSse2;
  const DecoderKernelsTable& s3 = kDecoderKernelsSse3;
  // Only slot 3 differs between SSE2 and SSE3.
  DecoderKernelsTable a = s2, b = s3;
  a.InstallHalfPelTables = b.InstallHalfPelTables = nullptr;
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  EXPECT_NE(s2.InstallHalfPelTables, s3.InstallHalfPelTables);
  // Own at SSE2 only.
  EXPECT_EQ(p.ClearBlock, i.ClearBlock);
  EXPECT_NE(i.ClearBlock, s2.ClearBlock);
  EXPECT_NE(i.AddBlockPair, s2.AddBlockPair);
  EXPECT_NE(i.ExtendRowEdges, s2.ExtendRowEdges);
  // Plain only.
  for (auto f : {&DecoderKernelsTable::CombFilterPlane}) EXPECT_EQ(p.*f, s3.*f);
  EXPECT_EQ(p.DequantMpeg, s3.DequantMpeg);
  EXPECT_EQ(p.DequantH263, s3.DequantH263);
  EXPECT_EQ(p.SplitChromaPlanes, s3.SplitChromaPlanes);
  EXPECT_EQ(p.PackYuy2, s3.PackYuy2);
  // Own at integer SSE and SSE2.
  EXPECT_NE(p.CopyPlane, i.CopyPlane);
  EXPECT_NE(i.CopyPlane, s2.CopyPlane);
  EXPECT_NE(p.FinishSimd, i.FinishSimd);
  EXPECT_EQ(i.FinishSimd, s2.FinishSimd);
  // The encoder's members.
  EXPECT_EQ(p.ReplicateRows, &BlockKernelsPlain::ReplicateRows);
  EXPECT_EQ(s2.ReplicateRows, &BlockKernelsSse2::ReplicateRows);
  EXPECT_EQ(p.AverageInPlace64, &BlockKernelsPlain::AverageInPlace64);
  EXPECT_EQ(i.AverageInPlace64, &BlockKernelsIsse::AverageInPlace64);
  EXPECT_EQ(p.AverageInPlace32, &BlockKernelsPlain::AverageInPlace32);
  EXPECT_EQ(s2.AverageInPlace32, &BlockKernelsSse2::AverageInPlace32);
  EXPECT_EQ(p.FilterLumaHorizontalEdge, &BlockKernelsPlain::FilterLumaHorizontalEdge);
  EXPECT_EQ(p.FilterChromaVerticalEdge, &BlockKernelsPlain::FilterChromaVerticalEdge);
}

TEST(DecoderKernelsObject, InstallersChainToTheHighestLevelWithATable) {
  Object sse2(KernelLevel::Sse2);
  sse2.t().InstallHalfPelTables(sse2.k(), 1);
  // Rounding 1 on SSE2: row 1 of the SSE2 rows (round-down entries the plain members, the copy
  // SSE2's own), the two-reference tables of integer SSE, the 8x8 tables the plain ones.
  EXPECT_EQ(kDecHalfPelRowSse2.entry[1], sse2.kernels.halfPelRow);
  EXPECT_EQ(kDecHalfPelRowUvSse2.entry[1], sse2.kernels.halfPelRowUv);
  EXPECT_EQ(kDecHalfPelRowPlain.entry[1][1], sse2.kernels.halfPelRow[1]);
  EXPECT_EQ(kDecHalfPelRowSse2.entry[0][0], sse2.kernels.halfPelRow[0]);
  EXPECT_EQ(&kDecHalfPelBiIsse, sse2.kernels.halfPelBi);
  EXPECT_EQ(&kDecHalfPelBiUvIsse, sse2.kernels.halfPelBiUv);
  EXPECT_EQ(&kDecHalfPelBi8x8Plain, sse2.kernels.halfPelBi8x8);
  EXPECT_EQ(kDecHalfPelRow8x8Plain.entry[1], sse2.kernels.halfPelRow8x8);
  Object plain(KernelLevel::Plain);
  EXPECT_EQ(kDecHalfPelRowPlain.entry[0], plain.kernels.halfPelRow);
  // Entry 0 of row 1 is the copy of row 0 at every level; the chroma copy and vertical
  // entries are the luma members.
  for (const DecoderHalfPelRowTable* t : {&kDecHalfPelRowPlain, &kDecHalfPelRowIsse, &kDecHalfPelRowSse2, &kDecHalfPelRowSse3}) {
    EXPECT_EQ(t->entry[0][0], t->entry[1][0]);
  }
  EXPECT_EQ(kDecHalfPelRowUvPlain.entry[0][1], kDecHalfPelRowPlain.entry[0][1]);
  EXPECT_EQ(kDecHalfPelBiUvPlain.entry[5], kDecHalfPelBiPlain.entry[5]);
  EXPECT_NE(kDecHalfPelBiUvPlain.entry[3], kDecHalfPelBiPlain.entry[3]);
  // The SSE2 X entry is the encoder's.
  EXPECT_EQ(&EncHalfPelPut16XSse2, kDecHalfPelRowSse2.entry[0][3]);
  EXPECT_EQ(&HalfPelPutUv16XSse2, kDecHalfPelRowUvSse2.entry[0][3]);
}

TEST(DecoderKernelsObject, SetMvBoundsSetsTheBoundsAndTheWorkArea) {
  alignas(16) uint8_t work[256];
  DecoderKernels* k = CreateDecoderKernels(0);
  k->SetMvBounds(720, 576, 0, work);
  EXPECT_EQ(work, k->scratch);
  EXPECT_EQ(0, k->minX); EXPECT_EQ(704, k->maxX); EXPECT_EQ(0, k->minY); EXPECT_EQ(560, k->maxY);
  k->SetMvBounds(352, 288, 1, work);
  EXPECT_EQ(-16, k->minX); EXPECT_EQ(352, k->maxX); EXPECT_EQ(-16, k->minY); EXPECT_EQ(288, k->maxY);
  // With rounding 0 again, whatever was installed before.
  k->table->InstallHalfPelTables(k, 1);
  k->SetMvBounds(352, 288, 1, work);
  EXPECT_EQ(kDecHalfPelRowPlain.entry[0], k->halfPelRow);
  delete k;
}

// Before SetMvBounds the fields were undefined, so a prediction called through wild table
// pointers; now a fresh object predicts from the picture origin.
TEST(DecoderKernelsObject, FieldsAreDefinedAtCreation) {
  for (uint32_t word : {0x00u, 0x0Du, 0x3Du, 0xFDu}) {
    if (!VideoKernelLevelAllowed(DecoderKernelsLevel(word), GetCpuFeatureFlags())) continue;
    DecoderKernels* k = CreateDecoderKernels(word);
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(nullptr, k->scratch);
    EXPECT_EQ(nullptr, k->dequantRow);
    EXPECT_EQ(0, k->minX | k->maxX | k->minY | k->maxY);
    ASSERT_NE(nullptr, k->halfPelRow);
    ASSERT_NE(nullptr, k->halfPelBi);
    ASSERT_NE(nullptr, k->halfPelBi8x8);
    alignas(16) uint8_t luma[32 * 32], chroma[32 * 16], out[16 * 16 + 16 * 8];
    for (int i = 0; i < 32 * 32; ++i) luma[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < 32 * 16; ++i) chroma[i] = static_cast<uint8_t>(i * 3);
    const PlaneSet ref{luma, chroma}, dst{out, out + 256};
    k->McOneRef(dst, ref, 0, 0, 32, 16, 16, 0, 0, 9, -7);  // clamped to (0, 0)
    for (int r = 0; r < 16; ++r) EXPECT_EQ(0, std::memcmp(out + 16 * r, luma + 32 * r, 16));
    k->McTwoRef(dst, ref, ref, 0, 0, 0, 32, 16, 16, 0, 0, 3, 3, -5, 1);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(0, std::memcmp(out + 16 * r, luma + 32 * r, 16));
    k->table->FinishSimd(k);
    delete k;
  }
}

TEST(DecoderKernelsObject, TablesHoldTheirValues) {
  // multiplier = round(2^shift / quantiser) for every quantiser.
  for (int q = 1; q < 48; ++q) {
    const AcPredReciprocal r = kAcPredReciprocalTable[q];
    EXPECT_EQ(static_cast<int32_t>(std::floor(std::ldexp(1.0, r.shift) / q + 0.5)), r.multiplier) << q;
  }
  for (int qp = 0; qp < 24; ++qp) {
    EXPECT_EQ(4 - qp / 6, kDequantShift4x4[qp].shift) << qp;
    EXPECT_EQ(-(1 << (3 - qp / 6)), kDequantShift4x4[qp].negatedRounding[0]) << qp;
    EXPECT_EQ(kDequantShift4x4[qp].negatedRounding[0], kDequantShift4x4[qp].negatedRounding[1]);
  }
  for (int qp = 0; qp < 36; ++qp) {
    EXPECT_EQ(6 - qp / 6, kDequantShift8x8[qp].shift) << qp;
    EXPECT_EQ(-(1 << (5 - qp / 6)), kDequantShift8x8[qp].negatedRounding[1]) << qp;
  }
  EXPECT_EQ(8u, sizeof(DequantShift));
}

}  // namespace
