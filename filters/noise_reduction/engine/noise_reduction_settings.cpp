/*
 * Loads the settings record from stored bytes and answers which stage kinds are offered.
 */
#include "filters/noise_reduction/engine/noise_reduction_settings.h"

#include <cstring>

bool SettingsFromStoredBytes(const uint8_t* bytes, size_t size, NoiseReductionSettings* settings) {
  *settings = NoiseReductionSettings{};
  if (!bytes || size > sizeof(NoiseReductionSettings)) return false;
  // Zeroed so that a short value leaves the remaining words 0; the caller's record receives it
  // only after the check passes.
  NoiseReductionSettings stored = {};
  std::memcpy(&stored, bytes, size);
  if (!NoiseReductionSettingsValid(stored)) return false;
  *settings = stored;
  return true;
}

bool NoiseReductionCapability(uint32_t kind, uint32_t* value) {
  // One entry per stage kind 0-9; kinds 6-9 are refused.
  static const uint32_t kValues[10] = {0, 1, 1, 1, 1, 3, 0, 0, 0, 0};
  if (kind >= 10) {
    *value = 0;
    return false;
  }
  *value = kValues[kind];
  return kind <= 5;
}
