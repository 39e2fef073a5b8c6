/*
 * Checks the arithmetic that turns an input size into a coded size, offsets and borders, halves
 * the frame rate index for interleaved fields, and finds the aspect code for each format. Most
 * tests walk through tables of inputs and expected results. ComputeGeometry returns its results
 * through pointers, and its warning is caught by a hook that appends to a global string, which a
 * test must clear before the call it examines. The aspect tests build their parameters with
 * ParamsFor, because the macroblock counts have to be filled in first.
 */
#include "encoder/core/stream_geometry.h"

#include <gtest/gtest.h>

#include <climits>

#include <string>

#include "encoder/core/enc_debug_print.h"

namespace {

std::string g_messages;
void Capture(const char* text) { g_messages += text; }

// The first eight members go into the GeometryRequest in the same order; the last six are the
// expected results.
struct GeometryCase {
  int32_t width, height;
  bool fields;
  int32_t subMode;
  double cropH, cropV;
  int32_t decimateH, decimateV;
  int32_t codedW, codedH, offX, offY, borderX, borderY;
};

TEST(ComputeGeometry, CodedSizeOffsetsAndBorders) {
  // Rows that do not fit are cut evenly: 486 lines become 480 with 3 skipped at the top, and sub
  // mode 3 turns 218 into 208, 13 macroblocks, at offset 5. Halving 720 gives 352 coded columns,
  // which cover 704 source columns and leave 8 on either side. Cropping keeps the size and sets
  // borders instead.
  const GeometryCase cases[] = {
      {720, 480, false, 0, 0, 0, 0, 0, 720, 480, 0, 0, 0, 0},
      {720, 486, false, 0, 0, 0, 0, 0, 720, 480, 0, 3, 0, 0},
      {720, 218, false, 0, 0, 0, 0, 0, 720, 218, 0, 0, 0, 0},
      {720, 218, false, 3, 0, 0, 0, 0, 720, 208, 0, 5, 0, 0},
      {720, 576, false, 0, 3, 3, 0, 0, 720, 576, 0, 0, 24, 16},
      {720, 576, false, 0, 0, 0, 1, 0, 352, 576, 8, 0, 0, 0},
      {720, 288, true, 0, 0, 0, 0, 1, 720, 288, 0, 0, 0, 0},
  };
  for (const GeometryCase& c : cases) {
    GeometryRequest q{c.width, c.height, c.fields, c.subMode, c.cropH, c.cropV, c.decimateH, c.decimateV};
    // The start value of -1 matches no expected result, so an output that was never written fails
    // the test.
    int32_t w = -1, h = -1, ox = -1, oy = -1, ex = -1, ey = -1, bx = -1, by = -1;
    ComputeGeometry(q, true, &w, &h, &ox, &oy, &ex, &ey, &bx, &by, nullptr);
    EXPECT_EQ(w, c.codedW) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.codedH) << c.width << "x" << c.height;
    EXPECT_EQ(ox, c.offX);
    EXPECT_EQ(oy, c.offY);
    EXPECT_EQ(bx, c.borderX);
    EXPECT_EQ(by, c.borderY);
  }
}

TEST(ComputeGeometry, SizesBeyondAnyPictureStayBeyondIt) {
  // An input type may claim any size; doubled for interleaved fields, 1610612736 rows wrap in
  // 32 bits. The coded size must stay one the parameter check refuses.
  for (const bool fields : {false, true}) {
    // Doubled, the height is 3221225472, which reads as -1073741824 in 32 bits and would slip
    // under an upper limit. The crop values bring the border arithmetic into the test as well.
    GeometryRequest q{INT32_MAX, 1610612736, fields, 0, 3.0, 3.0, 0, 0};
    int32_t w = -1, h = -1, ox = -1, oy = -1, ex = -1, ey = -1, bx = -1, by = -1;
    ComputeGeometry(q, true, &w, &h, &ox, &oy, &ex, &ey, &bx, &by, nullptr);
    EXPECT_GT(w, 4080) << fields;
    EXPECT_GT(h, 4080) << fields;
    EXPECT_GE(ox, 0);
    EXPECT_GE(oy, 0);
    EXPECT_GE(bx, 0);
    EXPECT_GE(by, 0);
  }
}

// Two fields make one frame, so the index must move to half the rate: 10 becomes 7 and 9 becomes
// 6. The index is changed in place, and the eight size outputs may be null.
TEST(ComputeGeometry, InterleavedFieldsHalveTheRate) {
  EncDebugHook old = SetEncDebugHook(Capture);
  GeometryRequest q{720, 288, true, 0, 0, 0, 0, 0};
  int32_t index = 10;  // 59.94 fields
  ComputeGeometry(q, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &index);
  EXPECT_EQ(index, 7);
  index = 9;
  ComputeGeometry(q, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &index);
  EXPECT_EQ(index, 6);
  g_messages.clear();
  // Index 6 is already too slow to halve, so it stays as it is and a warning is printed.
  index = 6;
  ComputeGeometry(q, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &index);
  EXPECT_EQ(index, 6);
  EXPECT_EQ(g_messages, "WARNING: Can't interleave if frame rate <= 30Hz!\n");
  g_messages.clear();
  // The same request with the second argument true must print nothing.
  ComputeGeometry(q, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &index);
  EXPECT_EQ(g_messages, "");
  // The hook is global, so the old one is put back for the tests that follow.
  SetEncDebugHook(old);
}

// The macroblock counts round up: 1920x1080 gives 120 by 68.
EncoderParams ParamsFor(int32_t format, int32_t width, int32_t height) {
  EncoderParams p;
  p.format = format;
  p.width = width;
  p.height = height;
  p.derived.mbWidth = (width + 15) / 16;
  p.derived.mbHeight = (height + 15) / 16;
  return p;
}

// Formats 3 and 5 code the shape of a sample, worked out from macroblock counts. For 720x576 at
// 16:9 that is 16 * 36 to 9 * 45, reduced to 64:45, and packed because no table entry fits. Format
// 0 takes the nearest entry of height to width: 352 * 3 / (288 * 4) is 0.9167, which selects
// 0.9157.
TEST(ComputeAspectCode, EveryFormat) {
  const struct {
    int32_t format, width, height, x, y, code;
  } cases[] = {
      {1, 720, 576, 16, 9, 3},
      {1, 720, 576, 4, 3, 2},
      {1, 352, 288, 11, 9, 1},  // square samples
      {1, 1920, 1080, 221, 100, 4},
      {4, 720, 480, 16, 9, 3},
      {3, 720, 576, 16, 9, (45 << 16) | (64 << 8) | 15},
      {3, 352, 288, 11, 9, 1},  // 22:18 macroblocks, square samples
      {5, 720, 576, 4, 3, (15 << 16) | (16 << 8) | 255},  // 16:15, not in Table E-1
      {5, 704, 576, 4, 3, 2},   // 12:11
      {5, 704, 480, 4, 3, 3},   // 10:11
      {0, 352, 288, 4, 3, 8},   // pel aspect 0.9157 (CCIR 601 625-line)
      {0, 352, 240, 4, 3, 12},  // 1.0950 (525-line)
      {0, 320, 240, 4, 3, 1},
  };
  for (const auto& c : cases) {
    EncoderParams p = ParamsFor(c.format, c.width, c.height);
    ComputeAspectCode(&p, c.x, c.y);
    EXPECT_EQ(p.derived.aspectCode, c.code) << c.format << " " << c.width << "x" << c.height;
  }
}

// A zero term gives code 1 in each format instead of a division by zero. Valid terms are reduced
// and written back to the parameters: 32:18 becomes 16:9.
TEST(ComputeAspectCode, InvalidGivesOneAndTermsAreReduced) {
  for (int32_t format = 0; format <= 5; ++format) {
    EncoderParams p = ParamsFor(format, 720, 576);
    ComputeAspectCode(&p, 0, 9);
    EXPECT_EQ(p.derived.aspectCode, 1);
  }
  EncoderParams p = ParamsFor(1, 720, 576);
  ComputeAspectCode(&p, 32, 18);
  EXPECT_EQ(p.aspectX, 16);
  EXPECT_EQ(p.aspectY, 9);
}

}  // namespace
