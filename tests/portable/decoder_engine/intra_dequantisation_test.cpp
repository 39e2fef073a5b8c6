// The intra inverse quantisation of MPEG-2 (13818-2 7.4.2-7.4.4) seen at the inverse DCT's
// input: the test swaps slot 0 for a recorder and compares each block with a model of the
// standard's arithmetic (products divided with truncation toward zero, saturation to
// -2048..2047, mismatch control on coefficient 63).
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "decode_driver.h"
#include "decoder/portable/picture_decoder.h"
#include "encoder/core/mpeg_vlc_tables.h"
#include "exact_stream_writer.h"

namespace {

std::vector<std::array<int16_t, 64>>* g_recorded = nullptr;
DecoderKernelsTable g_recordingTable;

void RecordBlock(DecoderKernels*, int16_t* block, uint32_t) {
  std::array<int16_t, 64> b;
  std::copy(block, block + 64, b.begin());
  g_recorded->push_back(b);
}

void SwapInRecorder(StreamParser* parser) {
  DecoderKernels* k = parser->decoder()->kernels;
  g_recordingTable = *k->table;
  g_recordingTable.InverseDct8x8 = RecordBlock;
  k->table = &g_recordingTable;
}

// The standard's reconstruction of an intra block at intra_dc_precision 3 (intra_dc_mult 1)
// with the default intra matrix.
std::array<int16_t, 64> Model(const std::array<int16_t, 64>& levels, int32_t quantiserScale) {
  std::array<int16_t, 64> f{};
  int32_t sum = levels[0];
  f[0] = levels[0];
  for (int32_t i = 1; i < 64; ++i) {
    const int32_t raster = kZigzagScanRaster[i];
    const int64_t product = 2LL * levels[i] * kDefaultIntraMatrix[raster] * quantiserScale;
    int64_t value = product / 32;  // C++ division truncates toward zero, as 13818-2 "/" does
    value = value > 2047 ? 2047 : value < -2048 ? -2048 : value;
    f[raster] = static_cast<int16_t>(value);
    sum += static_cast<int32_t>(value);
  }
  if ((sum & 1) == 0) f[63] = static_cast<int16_t>(f[63] ^ 1);
  return f;
}

struct QuantiserCase {
  int32_t qScaleType;
  int32_t code;
  int32_t scale;  // quantiser_scale (Table 7-6)
};

class IntraDequantisation : public ::testing::TestWithParam<QuantiserCase> {};

TEST_P(IntraDequantisation, EqualsTheStandardsArithmetic) {
  const QuantiserCase& q = GetParam();
  std::vector<std::array<int16_t, 64>> blocks;
  auto block = [&](std::initializer_list<std::pair<int32_t, int32_t>> positions, int16_t dc) {
    std::array<int16_t, 64> b{};
    b[0] = dc;
    for (const auto& [position, level] : positions) b[position] = static_cast<int16_t>(level);
    blocks.push_back(b);
  };
  // Worked cases: products past 16 bits saturate at both ends; negative odd products round
  // toward zero; an even sum toggles coefficient 63 (from 0 to 1, or an odd value down by
  // one); an odd sum leaves it.
  block({{1, 2047}, {2, -2047}, {3, 600}, {4, -600}}, 1024);
  block({{1, -3}, {5, -1}, {9, -7}, {20, -5}}, 1);
  block({}, 1000);
  block({}, 1001);
  block({{63, 1}}, 1000);
  block({{63, -1}}, 1001);
  block({{62, 3}, {63, 5}}, 2046);
  std::mt19937 random(static_cast<uint32_t>(q.code * 7 + q.qScaleType));
  while (blocks.size() < 600) {
    std::array<int16_t, 64> b{};
    b[0] = static_cast<int16_t>(random() % 2048);
    const int32_t count = static_cast<int32_t>(random() % 12);
    for (int32_t k = 0; k < count; ++k) {
      int32_t level = static_cast<int32_t>(random() % 4095) - 2047;
      if (random() % 3) level = static_cast<int32_t>(random() % 61) - 30;
      b[1 + random() % 63] = static_cast<int16_t>(level == 0 ? 1 : level);
    }
    blocks.push_back(b);
  }
  ExactStreamOptions options;
  options.randomMotion = false;
  options.intraLevels = blocks;
  options.qScaleType = q.qScaleType;
  options.quantiserCode = q.code;
  const std::vector<uint8_t> stream = WriteExactStream(options, {{1, 3, 0}});
  std::vector<std::array<int16_t, 64>> recorded;
  g_recorded = &recorded;
  DecodeOptions decode;
  decode.afterInit = SwapInRecorder;
  ASSERT_EQ(DecodeStream(stream, decode).pictures.size(), 1u);
  g_recorded = nullptr;
  ASSERT_GE(recorded.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The decoder stores intra DC around zero (samples biased by 128 x 8).
    std::array<int16_t, 64> expected = Model(blocks[i], q.scale);
    std::array<int16_t, 64> got = recorded[i];
    got[0] = static_cast<int16_t>(got[0] + 1024);
    ASSERT_EQ(got, expected) << "block " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, IntraDequantisation,
                         ::testing::Values(QuantiserCase{0, 31, 62}, QuantiserCase{0, 1, 2},
                                           QuantiserCase{1, 3, 3}, QuantiserCase{1, 5, 5},
                                           QuantiserCase{1, 31, 112}),
                         [](const ::testing::TestParamInfo<QuantiserCase>& info) {
                           return "type" + std::to_string(info.param.qScaleType) + "_code" +
                                  std::to_string(info.param.code);
                         });

}  // namespace
