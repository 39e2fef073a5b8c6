#include "decoder/portable/caption_pairs.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The data must fit into block.data, as it is copied without a check.
std::vector<uint16_t> Pairs(uint32_t type, std::vector<uint8_t> data) {
  CaptionBlock block{};
  block.type = type;
  block.length = static_cast<uint32_t>(data.size());
  std::copy(data.begin(), data.end(), block.data);
  uint16_t pairs[64];
  const int32_t n = Line21PairsOfCaptionBlock(block, pairs, 64);
  return std::vector<uint16_t>(pairs, pairs + n);
}

TEST(CaptionPairs, Table) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
    std::vector<uint16_t> expected;
  };
  // Type 2 starts with a flag byte and a filler byte, then triplets. 0x43 carries the process flag
  // 0x40 and a count of 3: the 0xFD triplet is skipped, leaving two pairs. Type 1 yields none.
  const Case cases[] = {
      {0, {0x94, 0x2C, 0xC1, 0xC2, 0x7F}, {0x2C94, 0xC2C1}},  // the fifth byte is ignored
      {0, {0x94}, {}},
      {2, {0x43, 0xFF, 0xFC, 0x94, 0x2C, 0xFD, 1, 2, 0xFC, 0xC1, 0xC2}, {0x2C94, 0xC2C1}},
      {2, {0x03, 0xFF, 0xFC, 0x94, 0x2C, 0xFC, 1, 2}, {}},      // no process_cc_data_flag
      {2, {0x40, 0xFF, 0xFC, 0x94, 0x2C, 0}, {}},                // cc_count 0
      {2, {0x43, 0xFF, 0xFC, 0x94, 0x2C, 0xFC, 1}, {0x2C94}},    // the second lies beyond
      {1, {0x94, 0x2C, 0xC1, 0xC2}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pairs(c.type, c.data), c.expected);
}

}  // namespace
