/*
 * Looks up stream limits by profile and level. The level is clamped to the profile's range before
 * it indexes that profile's array, so the top level must stay one below the array's length.
 */
#include "encoder/core/vc1_level_table.h"

namespace {
const Vc1LevelLimits kSimple[2] = {{1485, 99, 96, 20}, {5940, 396, 384, 77}};
const Vc1LevelLimits kMain[3] = {
    {7200, 396, 2000, 306}, {40500, 1620, 10000, 611}, {245760, 8192, 20000, 2442}};
const Vc1LevelLimits kAdvanced[5] = {{11880, 396, 2000, 250},
                                     {48600, 1620, 10000, 1250},
                                     {108000, 3600, 20000, 2500},
                                     {245760, 8192, 45000, 5500},
                                     {491520, 16384, 135000, 16500}};
}  // namespace

int32_t Vc1TopLevel(int32_t profile) {
  switch (profile) {
    case kVc1Simple:
      return 1;
    case kVc1Advanced:
      return 4;
    default:
      return 2;
  }
}

// A negative level gives entry 0, and Simple with level 3 gives entry 1. An unknown profile uses
// Main here and in Vc1TopLevel; the two defaults must agree.
const Vc1LevelLimits& Vc1Limits(int32_t profile, int32_t level) {
  if (level < 0) level = 0;
  if (level > Vc1TopLevel(profile)) level = Vc1TopLevel(profile);
  switch (profile) {
    case kVc1Simple:
      return kSimple[level];
    case kVc1Advanced:
      return kAdvanced[level];
    default:
      return kMain[level];
  }
}
