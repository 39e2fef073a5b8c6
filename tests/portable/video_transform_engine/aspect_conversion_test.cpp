// ComputeAspectConversion on the examples of pillarbox, crop and letterbox, equal ratios, and
// inputs whose aspect fields are 0 (common) or whose products pass 32 bits.
#include <gtest/gtest.h>

#include "filters/video_transform/engine/aspect_conversion.h"

namespace {

struct Case {
  const char* name;
  int32_t x, y;
  uint32_t mode;
  // When either is 0, the expected margins follow from the input's width and height instead.
  uint32_t xi, yi;
  int32_t inW, inH, outW, outH;
  AspectMargins expected;  // hcrop, vcrop, hpad, vpad, active
};

TEST(AspectConversion, Examples) {
  // Margins are per side. In the first row a 4:3 picture fills 720 x 3/4 = 540 columns of the 16:9
  // frame, leaving 90 on each side, which becomes 96. The crop row keeps 480 x 3/4 = 360 rows, so
  // 60 go from the top and 60 from the bottom.
  const Case cases[] = {
      {"16:9 pad on 4:3", 16, 9, kAspectPad, 4, 3, 720, 480, 720, 480, {0, 0, 96, 0, 1}},
      {"16:9 crop on 4:3", 16, 9, kAspectCrop, 4, 3, 720, 480, 720, 480, {0, 60, 0, 0, 1}},
      {"4:3 pad on 16:9", 4, 3, kAspectPad, 16, 9, 720, 480, 720, 480, {0, 0, 0, 60, 1}},
      {"4:3 crop on 16:9", 4, 3, kAspectCrop, 16, 9, 720, 480, 720, 480, {96, 0, 0, 0, 1}},
      {"same ratio", 4, 3, kAspectPad, 4, 3, 720, 480, 720, 480, {0, 0, 0, 0, 0}},
      {"keep the input's aspect", 16, 9, kAspectPad | kAspectKeepInput, 4, 3, 720, 480, 720, 480, {0, 0, 0, 0, 0}},
      {"stretch and label", 16, 9, 0, 4, 3, 720, 480, 720, 480, {0, 0, 0, 0, 1}},
      // 720:576 = 1.25: p = 576 x 16 x 720 / (720 x 9) = 1024, e = -152, pad 106.9 -> 112.
      {"zero aspect fields, 16:9 pad", 16, 9, kAspectPad, 0, 0, 720, 576, 720, 576, {0, 0, 112, 0, 1}},
      {"zero aspect Y only", 16, 9, kAspectPad, 4, 0, 720, 576, 720, 576, {0, 0, 112, 0, 1}},
      // Xi x b x h = 40000 x 9000 x 1080 passes 32 bits: q = 810, d = 135, crop 132.
      {"64-bit products", 16000, 9000, kAspectCrop, 40000, 30000, 1440, 1080, 1440, 1080, {0, 132, 0, 0, 1}},
      {"zero height", 16, 9, kAspectPad, 4, 3, 720, 0, 720, 480, {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    AspectRequest r;
    r.aspectX = c.x;
    r.aspectY = c.y;
    r.mode = c.mode;
    // Needed for the conversion to run: without it the call returns 1 and sets no margins.
    r.videoInfo2 = true;
    r.pictureAspectX = c.xi;
    r.pictureAspectY = c.yi;
    r.inputWidth = c.inW;
    r.inputHeight = c.inH;
    r.outputWidth = c.outW;
    r.outputHeight = c.outH;
    AspectMargins m;
    // The result is 0 even for equal ratios and a zero height; those cases differ only in active
    // being 0.
    EXPECT_EQ(ComputeAspectConversion(r, &m), 0) << c.name;
    EXPECT_EQ(m.horizontalCrop, c.expected.horizontalCrop) << c.name;
    EXPECT_EQ(m.verticalCrop, c.expected.verticalCrop) << c.name;
    EXPECT_EQ(m.horizontalPad, c.expected.horizontalPad) << c.name;
    EXPECT_EQ(m.verticalPad, c.expected.verticalPad) << c.name;
    EXPECT_EQ(m.active, c.expected.active) << c.name;
  }
}

TEST(AspectConversion, VideoInfoInputIsNotConverted) {
  AspectRequest r;
  r.aspectX = 16;
  r.aspectY = 9;
  r.mode = kAspectPad;
  // 720:480 is 1.5, not 16:9, so padding would be due if this input were converted; the zero
  // margins below therefore come from videoInfo2 being left at its default.
  r.inputWidth = r.outputWidth = 720;
  r.inputHeight = r.outputHeight = 480;
  AspectMargins m;
  EXPECT_EQ(ComputeAspectConversion(r, &m), 1);
  EXPECT_EQ(m.horizontalPad + m.verticalPad + m.horizontalCrop + m.verticalCrop, 0);
  // Active stays 1 although no margin is set, so a caller cannot take it as a sign that there is
  // something to pad or crop.
  EXPECT_EQ(m.active, 1);
}

}  // namespace
