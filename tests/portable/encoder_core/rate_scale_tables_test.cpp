// The rate controller's H.264 quantiser tables: scales 0..94 of the controller to the QP index
// (QP = index + 12) and back, checked by how the two relate rather than entry by entry.
#include <gtest/gtest.h>

#include "encoder/core/rate_controller.h"

namespace {

TEST(H264ScaleTables, EveryScaleTakesTheFinestIndexWhoseScaleIsNotAbove) {
  // The macroblock rule reads codeToScale[scaleToCode[s]] and expects no more than s back.
  for (int32_t s = 0; s <= 94; ++s) {
    int32_t expected = 0;
    for (int32_t c = 0; c < 40; ++c) {
      if (kH264QpToScale[c] <= s) expected = c;
    }
    EXPECT_EQ(kH264ScaleToQp[s], expected) << "scale " << s;
    EXPECT_LE(kH264QpToScale[kH264ScaleToQp[s]], s) << "scale " << s;
  }
}

TEST(H264ScaleTables, IndicesSpanQp12To51WithAScaleThatNeverFalls) {
  EXPECT_EQ(kH264ScaleToQp[0], 0);
  EXPECT_EQ(kH264ScaleToQp[94], 39);  // the coarsest scale is QP 51, the highest H.264 allows
  for (int32_t c = 1; c < 40; ++c) EXPECT_GE(kH264QpToScale[c], kH264QpToScale[c - 1]) << c;
  // From index 12 (QP 24) on, each index has a scale of its own (no two QPs share one).
  for (int32_t c = 12; c < 40; ++c) EXPECT_GT(kH264QpToScale[c], kH264QpToScale[c - 1]) << c;
  for (int32_t s = 1; s <= 94; ++s) EXPECT_GE(kH264ScaleToQp[s], kH264ScaleToQp[s - 1]) << s;
  // Spot entries: the runs 13-14 -> 17, 22-24 -> 22 and 88-92 -> 38; index 27 is scale 37.
  EXPECT_EQ(kH264ScaleToQp[13], 17);
  EXPECT_EQ(kH264ScaleToQp[14], 17);
  EXPECT_EQ(kH264ScaleToQp[15], 18);
  EXPECT_EQ(kH264ScaleToQp[21], 21);
  EXPECT_EQ(kH264ScaleToQp[22], 22);
  EXPECT_EQ(kH264ScaleToQp[24], 22);
  EXPECT_EQ(kH264ScaleToQp[25], 23);
  EXPECT_EQ(kH264ScaleToQp[88], 38);
  EXPECT_EQ(kH264ScaleToQp[92], 38);
  EXPECT_EQ(kH264ScaleToQp[93], 39);
  EXPECT_EQ(kH264QpToScale[27], 37);
  EXPECT_EQ(kH264QpToScale[39], 93);
}

}  // namespace
