/*
 * Picks a filter level, kind and strength from the processor, picture and content, and turns block
 * configurations into the engine's settings. The recommendation is a chain of table lookups in
 * which each result indexes the next table. Configurations take two separate steps: merging
 * updates a stored record, expanding packs one into stage pairs. The rest supplies budgets, costs,
 * and a picture and load figure for benchmarking. Nothing is kept between calls; the tables are
 * constant.
 */
#include "filters/noise_reduction/engine/noise_reduction_auto_config.h"

#include <algorithm>
#include <cstring>

int NoiseReductionCpuClass(uint32_t cpuFeatures, int32_t mhz) {
  // Tested first, so a processor with both bits set is classed 3 to 5 and the lower clock scale is
  // not consulted.
  if (cpuFeatures & 0x10) return mhz < 1500 ? 3 : mhz < 2000 ? 4 : 5;
  if (cpuFeatures & 0x04) return mhz <= 900 ? 1 : mhz <= 1200 ? 2 : mhz <= 1500 ? 3 : 4;
  return 0;
}

bool RecommendNoiseReduction(uint32_t cpuFeatures, int32_t mhz, uint32_t profile, int32_t width,
                             int32_t height, uint32_t contentColumn, uint32_t raise, int32_t adjustment,
                             uint32_t rate, NoiseRecommendation* out) {
  static const int kCapacity[4][6] = {{0, 2, 2, 3, 4, 4}, {0, 3, 3, 4, 5, 5}, {0, 4, 4, 5, 5, 5}, {0, 5, 5, 5, 5, 5}};
  static const int kContent[6][5] = {{0, 0, 0, 0, 0}, {1, 2, 1, 1, 0}, {2, 3, 2, 2, 1},
                                     {3, 4, 3, 3, 2}, {4, 5, 4, 3, 3}, {5, 5, 4, 4, 3}};
  static const int kRaised[6] = {0, 3, 4, 4, 4, 5};
  static const uint32_t kPairs[11][6][2] = {
      {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
      {{0, 0}, {1, 40}, {1, 40}, {1, 40}, {4, 40}, {4, 40}},
      {{0, 0}, {1, 40}, {1, 40}, {1, 40}, {4, 40}, {4, 40}},
      {{0, 0}, {1, 160}, {1, 160}, {4, 80}, {4, 80}, {4, 80}},
      {{0, 0}, {1, 200}, {1, 200}, {4, 200}, {4, 200}, {4, 200}},
      {{0, 0}, {1, 160}, {1, 160}, {4, 80}, {4, 80}, {4, 80}},
      {{0, 0}, {1, 120}, {1, 120}, {4, 120}, {4, 100}, {4, 100}},
      {{0, 0}, {1, 60}, {1, 60}, {4, 60}, {4, 120}, {4, 120}},
      {{0, 0}, {1, 240}, {1, 240}, {4, 200}, {4, 200}, {4, 200}},
      {{0, 0}, {1, 240}, {1, 240}, {1, 240}, {1, 240}, {1, 240}},
      {{0, 0}, {3, 200}, {3, 200}, {3, 200}, {3, 200}, {5, 160}},
  };
  // Both values index tables below, so they are checked first; on false, out is left untouched.
  if (profile > 10 || contentColumn > 4) return false;
  const int cpuClass = NoiseReductionCpuClass(cpuFeatures, mhz);
  int64_t area = int64_t(width) * height;
  // A fast rate counts as twice the area: 352 x 288 is 101376 (class 2), but above 30000 it
  // becomes 202752 (class 1).
  if (rate > 30000) area *= 2;
  const int sizeClass = area < 76800 ? 3 : area < 168960 ? 2 : area < 345600 ? 1 : 0;
  // For example, size class 1 and processor class 4 give 5, content column 2 makes it 4, raise
  // keeps 4, adjustment -1 gives level 3, and profile 3 then yields kind 4, strength 80.
  const int l1 = kCapacity[sizeClass][cpuClass];
  const int l2 = kContent[l1][contentColumn];
  const int l3 = raise ? kRaised[l2] : l2;
  // The 64-bit sum cannot overflow, and the clamp keeps level a valid column of kPairs.
  const int level = int(std::clamp<int64_t>(int64_t(l3) + adjustment, 0, 5));
  out->level = level;
  out->kind = kPairs[profile][level][0];
  out->strength = kPairs[profile][level][1];
  return true;
}

uint32_t NoiseCpuBudget(int cpuClass) {
  static const uint32_t kBudgets[6] = {0, 6, 8, 12, 20, 100};
  return cpuClass >= 0 && cpuClass < 6 ? kBudgets[cpuClass] * 100 : 0;
}

uint32_t NoiseCost(int32_t width, int32_t height, uint32_t rate) {
  static const float kCosts[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const int64_t area = int64_t(width) * height;
  const int sizeClass = area < 25344 ? 4 : area < 76800 ? 3 : area < 168960 ? 2 : area < 345600 ? 1 : 0;
  float cost = kCosts[sizeClass];
  if (rate > 30000) cost *= 2;
  return uint32_t(cost) * 100;
}

void MergeNoiseConfig(const NoiseReductionConfig& given, NoiseReductionConfig* stored) {
  stored->stageMask = given.stageMask;
  for (int i = 0; i < 4; ++i) {
    // A block left out of the given mask keeps its stored contents, although its stage bit is now
    // clear.
    if (!(given.stageMask & (1u << i))) continue;
    const NoiseConfigBlock& g = given.blocks[i];
    NoiseConfigBlock& s = stored->blocks[i];
    s.size = g.size;
    s.fieldMask = g.fieldMask;
    s.reserved = g.reserved;
    if (g.fieldMask & 0x1) s.kind = g.kind > 5 ? 0 : g.kind;
    if (g.fieldMask & 0x2) s.region = g.region > 5 ? 0 : g.region;
    if (g.fieldMask & 0x4) s.strength = g.strength > 255 ? 50 : g.strength;
  }
}

void ExpandNoiseConfig(const NoiseReductionConfig& config, NoiseReductionSettings* settings) {
  // Every word is written: a reserved word left from elsewhere would be persisted with the rest.
  NoiseReductionSettings s = {};
  uint32_t count = 0, pairs = 0;
  for (int i = 0; i < 4; ++i)
    if (config.stageMask & (1u << i)) ++count;
  for (int i = 0; i < 4; ++i) {
    if (!(config.stageMask & (1u << i))) continue;
    const NoiseConfigBlock& b = config.blocks[i];
    // Set before the kind is looked at, so even a block of kind 0 can decide the region.
    s.filterRegion = b.region;
    if (b.kind != 0) {
      s.pairs[pairs].kind = b.kind;
      s.pairs[pairs].strength = b.strength;
      ++pairs;
    } else {
      // Keeps count equal to the pairs written: kinds 1, 0, 4 give two adjacent pairs and a
      // stageCount of 2.
      --count;
    }
  }
  s.stageCount = count;
  *settings = s;
}

uint32_t NoiseBenchmarkLoad(uint32_t elapsedMs, uint32_t rate) {
  // 15 pictures at 25000 last 600 ms, so 300 ms of work gives 300 * 25000 / 150000 = 50 percent.
  const uint64_t load = uint64_t(elapsedMs) * rate / 150000;
  return uint32_t(std::min<uint64_t>(load, 0xFFFFFFFFu));
}

void FillNoiseBenchmarkPicture(uint8_t* picture, int32_t width, int32_t height) {
  // The fixed seed makes the picture identical on every run, so timings compare.
  uint32_t seed = 12345;
  const size_t luma = size_t(width) * height, chroma = size_t(width / 2) * (height / 2);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give grain from -8 to 7.
      const int grain = int(seed >> 28) - 8;
      picture[size_t(y) * width + x] = uint8_t(std::clamp(16 + (x + y) % 220 + grain, 0, 255));
    }
  std::memset(picture + luma, 128, 2 * chroma);
}
