// The record that tells the noise-reduction engine what to do with each picture: 11 unsigned
// 32-bit words, kept byte for byte in the registry.
#pragma once
#include <cstddef>
#include <cstdint>

struct NoiseReductionStagePair {
  uint32_t kind;      // 0 none, 1 median, 2 sharpen, 3 smooth, 4 temporal, 5 motion-compensated,
                      // 6 inversion; any other non-zero value acts as 1
  uint32_t strength;  // 0-255
};

struct NoiseReductionSettings {
  uint32_t reserved;
  uint32_t stageCount;    // pairs in use, 0-4
  uint32_t filterRegion;  // 0 off, 1 whole, 2 left, 3 right, 4 top, 5 bottom, other: empty
  NoiseReductionStagePair pairs[4];
};
static_assert(sizeof(NoiseReductionSettings) == 44, "the stored record is 44 bytes");

// Stage count at most 4 and every strength at most 255; kinds and regions keep their mappings.
inline bool NoiseReductionSettingsValid(const NoiseReductionSettings& s) {
  if (s.stageCount > 4) return false;
  for (const NoiseReductionStagePair& p : s.pairs)
    if (p.strength > 255) return false;
  return true;
}

// The settings from the stored "NRFilterData" bytes: false (and all zeros) when the value is
// longer than the record or its fields fail the check above, so that such a value counts as
// missing; a shorter value fills the record's first bytes.
bool SettingsFromStoredBytes(const uint8_t* bytes, size_t size, NoiseReductionSettings* settings);

// The capability of a stage kind (the value INoiseReductionSettings::GetCapability stores):
// false for kinds it does not offer and for indexes past its ten entries.
bool NoiseReductionCapability(uint32_t kind, uint32_t* value);
