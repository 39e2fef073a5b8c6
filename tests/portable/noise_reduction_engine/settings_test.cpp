// The settings record: its stored form, refused records (a stage count above 4, a strength
// above 255), values longer than the record, and the capability table.
#include <gtest/gtest.h>

#include <cstring>

#include "filters/noise_reduction/engine/noise_reduction_settings.h"

namespace {

std::vector<uint8_t> Bytes(const NoiseReductionSettings& s) {
  std::vector<uint8_t> b(sizeof s);
  std::memcpy(b.data(), &s, sizeof s);
  return b;
}

TEST(Settings, StoredRecordRoundTrips) {
  const NoiseReductionSettings s = {7, 2, 3, {{4, 40}, {1, 255}, {0, 0}, {9, 1}}};
  const std::vector<uint8_t> b = Bytes(s);
  // Little-endian words in record order.
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[4], 2);
  EXPECT_EQ(b[8], 3);
  EXPECT_EQ(b[12], 4);
  EXPECT_EQ(b[16], 40);
  NoiseReductionSettings read;
  ASSERT_TRUE(SettingsFromStoredBytes(b.data(), b.size(), &read));
  EXPECT_EQ(Bytes(read), b);
}

TEST(Settings, RefusedRecordsCountAsMissing) {
  NoiseReductionSettings s = {0, 5, 1, {{1, 10}, {1, 10}, {1, 10}, {1, 10}}};
  NoiseReductionSettings read;
  EXPECT_FALSE(SettingsFromStoredBytes(Bytes(s).data(), 44, &read));
  EXPECT_EQ(Bytes(read), std::vector<uint8_t>(44, 0));
  s.stageCount = 4;
  s.pairs[3].strength = 256;
  EXPECT_FALSE(SettingsFromStoredBytes(Bytes(s).data(), 44, &read));
  s.pairs[3].strength = 255;
  EXPECT_TRUE(SettingsFromStoredBytes(Bytes(s).data(), 44, &read));
  // Kinds and regions keep their mappings: any value is accepted.
  s.pairs[0].kind = 77;
  s.filterRegion = 9;
  EXPECT_TRUE(SettingsFromStoredBytes(Bytes(s).data(), 44, &read));
}

TEST(Settings, LongerValueGivesZeros) {
  std::vector<uint8_t> stored(48, 1);
  stored[4] = 2;
  NoiseReductionSettings read;
  EXPECT_FALSE(SettingsFromStoredBytes(stored.data(), stored.size(), &read));
  EXPECT_EQ(Bytes(read), std::vector<uint8_t>(44, 0));
}

TEST(Settings, CapabilityTable) {
  const uint32_t kValues[10] = {0, 1, 1, 1, 1, 3, 0, 0, 0, 0};
  for (uint32_t kind = 0; kind < 12; ++kind) {
    uint32_t value = 99;
    const bool offered = NoiseReductionCapability(kind, &value);
    EXPECT_EQ(offered, kind <= 5) << kind;
    EXPECT_EQ(value, kind < 10 ? kValues[kind] : 0u) << kind;
  }
}

}  // namespace
