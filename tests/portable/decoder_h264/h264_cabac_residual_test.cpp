// CABAC residual blocks as a table of edge cases: coefficients coded by a test-side model of
// 7.3.5.3.3 and 9.3.3.1.3 (the decoder's context storage: significance byte i for coefficient
// index i, level bytes 0-4 after the first bin and 5-9 for the first) and read back by the
// decoder's block decoder.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "decoder/h264/h264_cabac_contexts.h"
#include "decoder/h264/h264_decoder_state.h"
#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "tests/portable/decoder_h264/h264_cabac_test_encoder.h"

namespace {

struct BlockCase {
  const char* name;
  int32_t category, first, last;  // the decoder's category and coefficient index range
  int32_t cbfIncrement;           // -1: no coded_block_flag
  std::vector<int32_t> levels;    // by coefficient index from 0 (zeros before first unused)
};

// Coefficients of one block as the standard codes them (4x4-sized categories).
void EncodeBlock(TestArithmeticEncoder* e, uint8_t* contexts, const BlockCase& c) {
  using namespace cabac_ctx;
  int32_t lastNonZero = -1;
  for (int32_t i = c.first; i <= c.last; ++i)
    if (c.levels[i]) lastNonZero = i;
  if (c.cbfIncrement >= 0) e->Decision(&contexts[kCodedBlockFlag + 4 * c.category + c.cbfIncrement], lastNonZero >= 0);
  if (lastNonZero < 0) return;
  uint8_t* significance = &contexts[kSignificance + 64 * c.category];
  for (int32_t i = c.first; i < c.last; ++i) {
    e->Decision(&significance[i], c.levels[i] != 0);
    if (!c.levels[i]) continue;
    e->Decision(&significance[16 + i], i == lastNonZero);
    if (i == lastNonZero) break;
  }
  uint8_t* levels = &contexts[kLevels + 10 * c.category];
  const int32_t cap = c.category == 4 ? 3 : 4;  // chroma DC: ctxIdxInc at most 5 + 3
  int32_t greater1 = 0, equal1 = 0;
  for (int32_t i = lastNonZero; i >= c.first; --i) {
    if (!c.levels[i]) continue;
    const int32_t magnitude = c.levels[i] < 0 ? -c.levels[i] : c.levels[i];
    const int32_t value = magnitude - 1;  // coeff_abs_level_minus1, prefix TU with cMax 14
    e->Decision(&levels[5 + (greater1 ? 0 : (1 + equal1 < 4 ? 1 + equal1 : 4))], value > 0);
    if (value > 0) {
      uint8_t* rest = &levels[greater1 < cap ? greater1 : cap];
      const int32_t prefix = value < 14 ? value : 14;
      for (int32_t j = 1; j < prefix; ++j) e->Decision(rest, 1);
      if (prefix < 14) e->Decision(rest, 0);
      if (value >= 14) {  // zero-order Exp-Golomb suffix
        int32_t suffix = value - 14, k = 0;
        while (suffix >= (1 << k)) {
          e->Bypass(1);
          suffix -= 1 << k;
          ++k;
        }
        e->Bypass(0);
        while (k--) e->Bypass((suffix >> k) & 1);
      }
      ++greater1;
    } else {
      ++equal1;
    }
    e->Bypass(c.levels[i] < 0);
  }
}

class CabacResidualBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CabacResidualBlock, DecodesTheCodedCoefficients) {
  const BlockCase& c = GetParam();
  uint8_t encoderContexts[kCabacContextCount];
  InitCabacContexts(encoderContexts, 1, 30);
  TestArithmeticEncoder encoder;
  // The same block twice: the second reads with contexts the first adapted.
  EncodeBlock(&encoder, encoderContexts, c);
  EncodeBlock(&encoder, encoderContexts, c);
  encoder.Terminate(1);
  std::vector<uint32_t> words = encoder.Words();

  auto impl = std::make_unique<H264PictureDecoder::Impl>(nullptr);
  InitCabacContexts(impl->cabacContexts, 1, 30);
  BitReader reader;
  reader.Init(words.data(), static_cast<int32_t>((encoder.BitCount() + 7) / 8));
  impl->cabac.Start(&reader);
  uint8_t identity[16];
  for (int32_t i = 0; i < 16; ++i) identity[i] = static_cast<uint8_t>(i);
  int32_t expectedCount = 0;
  for (int32_t i = c.first; i <= c.last; ++i) expectedCount += c.levels[i] != 0;
  for (int32_t pass = 0; pass < 2; ++pass) {
    int16_t coefficients[16] = {};
    const int32_t count = impl->DecodeResidualBlockCabac(coefficients, identity, c.cbfIncrement, c.category);
    EXPECT_EQ(count, expectedCount) << c.name << " pass " << pass;
    for (int32_t i = 0; i <= c.last; ++i)
      EXPECT_EQ(coefficients[i], i >= c.first ? c.levels[i] : 0) << c.name << " coefficient " << i;
  }
  EXPECT_FALSE(impl->error);
  EXPECT_EQ(impl->cabac.DecodeTerminate(), 1u);
  EXPECT_EQ(reader.BitsConsumed(), static_cast<int64_t>(encoder.BitCount()));
}

const BlockCase kCases[] = {
    // An AC block whose last coefficient is index 15: no last flag is coded for it.
    {"ac_last_at_15", 5, 1, 15, 2, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}},
    {"intra16_ac_last_at_15", 1, 1, 15, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
    // Chroma DC: four levels above 1 use the contexts 5 + 0..3 (four coefficients never reach
    // the cap of 5 + 3 that 4:2:2 blocks meet).
    {"chroma_dc_cap", 4, 0, 3, 1, {3, -4, 2, 6}},
    {"chroma_dc_single", 4, 0, 3, 3, {0, 0, -1, 0}},
    // A luma DC block with a level past the prefix (Exp-Golomb suffix) and runs of ones.
    {"luma_dc_large", 0, 0, 15, 3, {100, -1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -15}},
    {"luma_4x4_full", 3, 0, 15, 1, {1, -1, 1, 2, -2, 3, -3, 4, 1, 1, -1, 1, 16, 0, 1, 1}},
    // coded_block_flag 0: no coefficient.
    {"luma_4x4_not_coded", 3, 0, 15, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

// A whole macroblock's residual: an inter macroblock alone in its picture (no neighbours, so
// every edge condition is 0), luma quadrant 0 and chroma DC coded.
struct MacroblockResidual {
  std::unique_ptr<H264PictureDecoder::Impl> impl = std::make_unique<H264PictureDecoder::Impl>(nullptr);
  std::vector<uint32_t> words;
  BitReader reader;
  int64_t bitCount = 0;

  explicit MacroblockResidual(const std::vector<BlockCase>& blocks) {
    uint8_t encoderContexts[kCabacContextCount];
    InitCabacContexts(encoderContexts, 1, 30);
    TestArithmeticEncoder encoder;
    for (const BlockCase& b : blocks) EncodeBlock(&encoder, encoderContexts, b);
    encoder.Terminate(1);
    words = encoder.Words();
    bitCount = static_cast<int64_t>(encoder.BitCount());
    impl->Allocate(1, 1);
    impl->mb = &impl->ownRecords[0];
    impl->coef = {};  // as StartMacroblock leaves it: the decoder writes only coded levels
    InitCabacContexts(impl->cabacContexts, 1, 30);
    reader.Init(words.data(), static_cast<int32_t>((bitCount + 7) / 8));
    impl->cabac.Start(&reader);
  }
};

TEST(CabacMacroblockResidual, BlockConditionsFollowTheCodedNeighboursInside) {
  const std::vector<int32_t> none(16, 0);
  std::vector<int32_t> block0 = none, block2 = none, block3 = none;
  block0[0] = 3, block0[5] = -1;
  block2[2] = 1;
  block3[0] = -2, block3[15] = 1;
  // Increments condA + 2 condB inside quadrant 0: block 1 has block 0 left of it, block 2 has
  // block 0 above it, block 3 has blocks 2 (left, coded) and 1 (above, not coded).
  const std::vector<BlockCase> blocks = {{"b0", 3, 0, 15, 0, block0},
                                         {"b1", 3, 0, 15, 1, none},
                                         {"b2", 3, 0, 15, 2, block2},
                                         {"b3", 3, 0, 15, 1, block3},
                                         {"cb_dc", 4, 0, 3, 0, {2, 0, 0, -1}},
                                         {"cr_dc", 4, 0, 3, 0, {0, 0, 0, 0}}};
  MacroblockResidual m(blocks);
  H264PictureDecoder::Impl& impl = *m.impl;
  ASSERT_TRUE(impl.DecodeResidualCabac(false, 0x11));
  EXPECT_FALSE(impl.error);
  const std::vector<int32_t>* levels[4] = {&block0, &none, &block2, &block3};
  const uint8_t expectedCounts[4] = {2, 0, 1, 2};
  for (int32_t blk = 0; blk < 4; ++blk) {
    EXPECT_EQ(impl.lumaCount[kBlkY[blk] * 4 + kBlkX[blk]], expectedCounts[blk]) << blk;
    for (int32_t i = 0; i < 16; ++i)
      EXPECT_EQ(impl.coef.luma[blk][kH264DcScan4x4[i]], (*levels[blk])[i]) << blk << " coefficient " << i;
  }
  EXPECT_EQ(impl.coef.chromaDc[0][0], 2);
  EXPECT_EQ(impl.coef.chromaDc[0][3], -1);
  EXPECT_EQ(impl.mb->dcCoded, 2);  // Cb DC coded, Cr DC not
  EXPECT_EQ(impl.cabac.DecodeTerminate(), 1u);
  EXPECT_EQ(m.reader.BitsConsumed(), m.bitCount);
}

TEST(CabacMacroblockResidual, ALevelBeyondTheCoefficientRangeIsAnError) {
  const std::vector<BlockCase> blocks = {{"cb_dc", 4, 0, 3, 0, {40000, 0, 0, 0}}, {"cr_dc", 4, 0, 3, 0, {1, 0, 0, 0}}};
  MacroblockResidual m(blocks);
  EXPECT_FALSE(m.impl->DecodeResidualCabac(false, 0x10));
  EXPECT_TRUE(m.impl->error);
}

INSTANTIATE_TEST_SUITE_P(Cases, CabacResidualBlock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

}  // namespace
