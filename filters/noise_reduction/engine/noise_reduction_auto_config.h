// The auto-configuration's records and rules: the processor class, the recommendation tables,
// budgets and costs, and the expansion of a configuration into the filter's settings. The COM
// object that answers INoiseReductionAutoConfig with them is the filter's (Windows) part.
#pragma once
#include <cstddef>
#include <cstdint>

#include "filters/noise_reduction/engine/noise_reduction_settings.h"

struct NoiseConfigBlock {
  uint32_t size;       // 24 as the recommendation fills it; copied, never compared
  uint32_t fieldMask;  // 0x1 kind valid, 0x2 region valid, 0x4 strength valid
  uint32_t kind;       // 0-5
  uint32_t region;     // 0-5
  uint32_t strength;   // 0-255
  uint32_t reserved;
};

struct NoiseReductionConfig {
  uint32_t size;  // 104
  uint32_t stageMask;  // 0x1 enables block 1 .. 0x8 block 4
  NoiseConfigBlock blocks[4];
};
static_assert(sizeof(NoiseReductionConfig) == 104, "the configuration record is 104 bytes");
constexpr uint32_t kNoiseConfigSize = 104;

// The question put to the recommendation (7 words on the 32-bit platform).
struct NoiseRecommendationRequest {
  uint32_t unused;
  uint32_t profile;          // 0-10: the row of the kind/strength table
  const int32_t* size;       // width, height
  uint32_t contentColumn;    // 0-4
  uint32_t raise;            // 0 or 1
  int32_t adjustment;        // -2 .. +2
  uint32_t rate;             // pictures per 1000 seconds
};

struct NoiseLevelLists {
  uint32_t size;  // 20 on the 32-bit platform
  uint32_t levelCount;
  const uint32_t* levels;
  uint32_t profileCount;
  const uint32_t* profiles;
};

// 0 (neither integer SSE nor SSE2) to 5, from the feature word and the clock.
int NoiseReductionCpuClass(uint32_t cpuFeatures, int32_t mhz);

struct NoiseRecommendation {
  int level;  // 0-5
  uint32_t kind, strength;
};
// false for a profile above 10 or a content column above 4 (the tables have no such rows).
bool RecommendNoiseReduction(uint32_t cpuFeatures, int32_t mhz, uint32_t profile, int32_t width,
                             int32_t height, uint32_t contentColumn, uint32_t raise, int32_t adjustment,
                             uint32_t rate, NoiseRecommendation* out);

// The processor class's budget times 100.
uint32_t NoiseCpuBudget(int cpuClass);
// Always 0: every entry of the cost table is 0.
uint32_t NoiseCost(int32_t width, int32_t height, uint32_t rate);

// SetConfig's merge of a given configuration into the stored one (the given mask non-zero):
// the stored mask becomes the given one; each enabled block takes size, field mask and reserved
// word, and the fields its mask marks valid (a kind or region above 5 becomes 0, a strength above
// 255 becomes 50).
void MergeNoiseConfig(const NoiseReductionConfig& given, NoiseReductionConfig* stored);

// The settings a configuration stands for: one pair per enabled block with a non-zero kind, the
// region of the last enabled block. Every word is written (the reserved word 0).
void ExpandNoiseConfig(const NoiseReductionConfig& config, NoiseReductionSettings* settings);

// The percentage of one processor that the benchmark's 15 pictures in elapsedMs milliseconds
// need at the rate (pictures per 1000 seconds), in 64-bit arithmetic, held to 32 bits.
uint32_t NoiseBenchmarkLoad(uint32_t elapsedMs, uint32_t rate);

// A picture for the benchmark to filter: planar 4:2:0 of width x height at pitch width, a ramp
// with grain, so the stages do the work of a real picture.
void FillNoiseBenchmarkPicture(uint8_t* picture, int32_t width, int32_t height);
