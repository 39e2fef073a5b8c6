// The capture formats of both television standards and the enumerator's order.
#include "filters/video_encoder/portable/capture_formats.h"

#include <gtest/gtest.h>

namespace {

// One way to capture a format. In the tables below, decH 1 goes with twice the output width, and
// decV 2 with twice the rows, counting both fields of a frame.
struct ExpectedMode {
  int32_t width, height;
  int64_t period;
  int32_t fields, decH, decV;
};
// The output size with its two capture modes; where no decimated alternative is listed, both modes
// are equal.
struct ExpectedFormat {
  int32_t width, height;
  ExpectedMode first, second;
};

// Periods in 100-ns units: F5 and F6 are whole frames (about 29.97 and 25 per second), H5 and H6
// single fields. H5 is half of 333667, rounded down.
constexpr int64_t F5 = 333667, H5 = 166833, F6 = 400000, H6 = 200000;

// Row order is part of the test, since rows are matched by index. Sizes can repeat: rows 0 and 9
// are both 352x240 but differ in the second mode, which captures 704x240 fields and halves both
// directions.
constexpr ExpectedFormat k525[13] = {
    {352, 240, {352, 240, F5, 0, 0, 0}, {352, 240, F5, 0, 0, 0}},
    {720, 480, {720, 240, H5, 1, 0, 0}, {720, 240, H5, 1, 0, 0}},
    {704, 480, {704, 240, H5, 1, 0, 0}, {704, 240, H5, 1, 0, 0}},
    {640, 480, {640, 240, H5, 1, 0, 0}, {640, 240, H5, 1, 0, 0}},
    {480, 480, {480, 240, H5, 1, 0, 0}, {480, 240, H5, 1, 0, 0}},
    {352, 480, {352, 240, H5, 1, 0, 0}, {704, 240, H5, 1, 1, 0}},
    {320, 480, {320, 240, H5, 1, 0, 0}, {640, 240, H5, 1, 1, 0}},
    {640, 240, {640, 240, F5, 0, 0, 0}, {640, 240, H5, 1, 0, 2}},
    {480, 240, {480, 240, F5, 0, 0, 0}, {480, 240, H5, 1, 0, 2}},
    {352, 240, {352, 240, F5, 0, 0, 0}, {704, 240, H5, 1, 1, 2}},
    {320, 240, {320, 240, F5, 0, 0, 0}, {640, 240, H5, 1, 1, 2}},
    {176, 144, {176, 144, F5, 0, 0, 0}, {352, 144, F5, 0, 1, 0}},
    {160, 112, {160, 120, F5, 0, 0, 0}, {320, 240, F5, 0, 1, 2}},
};
// Not a scaled copy of the 525-line table: 640x480 is added at row 7, which shifts the later rows
// by one, and the list ends at 176x144.
constexpr ExpectedFormat k625[13] = {
    {352, 288, {352, 288, F6, 0, 0, 0}, {352, 288, F6, 0, 0, 0}},
    {720, 576, {720, 288, H6, 1, 0, 0}, {720, 288, H6, 1, 0, 0}},
    {704, 576, {704, 288, H6, 1, 0, 0}, {704, 288, H6, 1, 0, 0}},
    {640, 576, {640, 288, H6, 1, 0, 0}, {640, 288, H6, 1, 0, 0}},
    {480, 576, {480, 288, H6, 1, 0, 0}, {480, 288, H6, 1, 0, 0}},
    {352, 576, {352, 288, H6, 1, 0, 0}, {704, 288, H6, 1, 1, 0}},
    {320, 576, {320, 288, H6, 1, 0, 0}, {640, 288, H6, 1, 1, 0}},
    {640, 480, {640, 240, H6, 1, 0, 0}, {640, 240, H6, 1, 0, 0}},
    {640, 288, {640, 288, F6, 0, 0, 0}, {640, 288, H6, 1, 0, 2}},
    {480, 288, {480, 288, F6, 0, 0, 0}, {480, 288, H6, 1, 0, 2}},
    {352, 288, {352, 288, F6, 0, 0, 0}, {704, 288, H6, 1, 1, 2}},
    {320, 288, {320, 288, F6, 0, 0, 0}, {640, 288, H6, 1, 1, 2}},
    {176, 144, {176, 144, F6, 0, 0, 0}, {352, 288, F6, 0, 1, 2}},
};

void ExpectMode(const CaptureMode& m, const ExpectedMode& e) {
  EXPECT_EQ(m.width, e.width);
  EXPECT_EQ(m.height, e.height);
  EXPECT_EQ(m.period, e.period);
  EXPECT_EQ(m.fields, e.fields);
  EXPECT_EQ(m.decimateHorizontal, e.decH);
  EXPECT_EQ(m.decimateVertical, e.decV);
  EXPECT_EQ(m.zero, 0);
}

TEST(CaptureFormats, BothStandards) {
  for (TelevisionStandard s : {kStandard525, kStandard625}) {
    const ExpectedFormat* table = s == kStandard525 ? k525 : k625;
    // Both tables have 13 rows, so kCaptureFormatCount may not exceed that without new rows here.
    for (int32_t i = 0; i < kCaptureFormatCount; ++i) {
      SCOPED_TRACE(testing::Message() << "standard " << s << " record " << i);
      const EncoderFormatRecord& r = CaptureFormat(s, i);
      EXPECT_EQ(r.size, 80);
      EXPECT_EQ(r.width, table[i].width);
      EXPECT_EQ(r.height, table[i].height);
      EXPECT_EQ(r.zero, 0);
      ExpectMode(r.first, table[i].first);
      ExpectMode(r.second, table[i].second);
    }
  }
}

TEST(CaptureFormats, EnumeratorOrder) {
  // Selector 0 runs through records 0 to 11 of the 525-line standard, then the same of the
  // 625-line one: position 12 is 625-line record 0. Record 12 is not reached this way.
  for (int64_t p = 0; p < 24; ++p) {
    const EncoderFormatRecord* r = EnumeratedCaptureFormat(0, p);
    ASSERT_NE(r, nullptr);
    // Compares addresses, so a copy with equal values would fail.
    EXPECT_EQ(r, &CaptureFormat(p < 12 ? kStandard525 : kStandard625, static_cast<int32_t>(p % 12)));
  }
  EXPECT_EQ(EnumeratedCaptureFormat(0, 24), nullptr);
  for (int32_t selector : {1, 2}) {
    // With one standard selected the list starts at record 1, so position 0 is the 720-wide format
    // and position 11 is record 12.
    for (int64_t p = 0; p < 12; ++p)
      EXPECT_EQ(EnumeratedCaptureFormat(selector, p),
                &CaptureFormat(selector == 1 ? kStandard525 : kStandard625, static_cast<int32_t>(p + 1)));
    EXPECT_EQ(EnumeratedCaptureFormat(selector, 12), nullptr);
  }
  EXPECT_EQ(EnumeratedCaptureFormat(1, 11)->height, 112);
  // An unknown selector or a negative position gives null, just like running past the end.
  EXPECT_EQ(EnumeratedCaptureFormat(3, 0), nullptr);
  EXPECT_EQ(EnumeratedCaptureFormat(0, -1), nullptr);
}

}  // namespace
