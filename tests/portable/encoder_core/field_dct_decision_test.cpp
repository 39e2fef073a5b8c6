// The field/frame DCT choice of interlaced frame pictures, on pictures whose answer is plain:
// the left half is a smooth progressive gradient, the same in both fields (frame DCT), the
// right half has fields that differ strongly, as a fast movement caught twice (field DCT).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_core/analysed_encode.h"

namespace {

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;

std::vector<RawFrame> CombedFrames(int32_t count) {
  std::vector<YuvPicture> pictures;
  for (int32_t n = 0; n < count; ++n) {
    YuvPicture p;
    p.y.resize(static_cast<size_t>(kWidth) * kHeight);
    p.u.assign(static_cast<size_t>(kWidth / 2) * (kHeight / 2), 128);
    p.v.assign(p.u.size(), 128);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        uint8_t value;
        if (x < kWidth / 2) {
          value = static_cast<uint8_t>(40 + (y * 150) / kHeight + (x & 7));
        } else {
          // Each field a vertical bar pattern of its own, moving with the frame number.
          const int32_t shift = (y & 1) ? 6 : 0;
          value = ((x + shift + 3 * n) / 6) & 1 ? 200 : 50;
        }
        p.y[static_cast<size_t>(y) * kWidth + x] = value;
      }
    }
    pictures.push_back(std::move(p));
  }
  std::vector<RawFrame> frames = MakeRawFrames(pictures, kWidth, kHeight, kFourCcI420, 25.0);
  for (RawFrame& f : frames) f.flags = kInputTopFieldFirst;  // interlaced
  return frames;
}

TEST(FieldDctDecision, CombedMacroblocksTakeFieldDctAndProgressiveOnesFrameDct) {
  const int32_t count = 7;
  DriverConfig config;
  config.width = kWidth;
  config.height = kHeight;
  config.gopLength = 15;
  config.anchorDistance = 3;
  config.bitRate = 6000000;
  config.progressiveSequence = 0;
  EncoderParams p = MakeDriverParams(config, nullptr);
  p.fieldMode = 0;
  SetMotionEffort(&p, kEffortDefault);
  const AnalysedRun run = EncodeAnalysed(p, CombedFrames(count), kFourCcI420);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.pictures.size(), static_cast<size_t>(count));
  const int32_t half = run.mbWidth / 2;
  for (const AnalysedPicture& a : run.pictures) {
    int32_t leftField = 0, rightFrame = 0;
    for (int32_t my = 0; my < run.mbHeight; ++my) {
      for (int32_t mx = 0; mx < run.mbWidth; ++mx) {
        const MacroblockRecord& r = a.records[static_cast<size_t>(my * run.mbWidth + mx)];
        const bool field = (r.flags & kMbFieldDct) != 0;
        if (mx < half && field) ++leftField;
        if (mx >= half && !field) ++rightFrame;
      }
    }
    EXPECT_EQ(leftField, 0) << "picture " << a.frameNumber;
    EXPECT_EQ(rightFrame, 0) << "picture " << a.frameNumber;
  }
}

}  // namespace
