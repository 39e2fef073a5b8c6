// Where the coded picture comes from: crop and decimation give the stream geometry's coded size,
// offsets and blanked borders (a marker in the input lands where the geometry says, the borders
// decode black), and interlaced input coded as it is keeps the field transform and the field
// flags in the picture coding extensions.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "tests/portable/encoder_core/raw_input_driver.h"

namespace {

struct GeometryCase {
  const char* name;
  int32_t inputWidth, inputHeight;
  double crop;  // percent, both directions
  int32_t decimateH, decimateV;
  // What the geometry gives.
  int32_t codedWidth, codedHeight, offsetX, offsetY, borderX, borderY;
};

// Mean luma of a column or a row range of a decoded picture.
double ColumnMean(const YuvPicture& p, int32_t w, int32_t h, int32_t x) {
  double sum = 0;
  for (int32_t y = 0; y < h; ++y) sum += p.y[static_cast<size_t>(y) * w + x];
  return sum / h;
}
double RowMean(const YuvPicture& p, int32_t w, int32_t y) {
  double sum = 0;
  for (int32_t x = 0; x < w; ++x) sum += p.y[static_cast<size_t>(y) * w + x];
  return sum / w;
}

// A grey input with one bright column and one bright row two samples wide (so that halving
// keeps them), at input (markX, markY).
YuvPicture MarkedInput(int32_t w, int32_t h, int32_t markX, int32_t markY) {
  YuvPicture p;
  p.y.assign(static_cast<size_t>(w) * h, 100);
  p.u.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
  p.v = p.u;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (x / 2 == markX / 2 || y / 2 == markY / 2) p.y[static_cast<size_t>(y) * w + x] = 235;
    }
  }
  return p;
}

class StripGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(StripGeometry, CodedSizeContentPositionAndBlackBorders) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const GeometryCase& c = GetParam();
  EncoderEngine* engine = nullptr;
  ASSERT_TRUE(CreateEncoderEngine(&engine));
  int32_t w = 0, h = 0, ox = 0, oy = 0, bx = 0, by = 0;
  engine->ComputeGeometry(c.inputWidth, c.inputHeight, false, 0, c.crop, c.crop, c.decimateH,
                          c.decimateV, &w, &h, &ox, &oy, nullptr, nullptr, &bx, &by, nullptr);
  engine->Destroy();
  EXPECT_EQ(w, c.codedWidth);
  EXPECT_EQ(h, c.codedHeight);
  EXPECT_EQ(ox, c.offsetX);
  EXPECT_EQ(oy, c.offsetY);
  EXPECT_EQ(bx, c.borderX);
  EXPECT_EQ(by, c.borderY);

  // The marker 40 coded samples right of and 30 coded rows below the content's corner.
  const int32_t sh = c.decimateH ? 2 : 1, sv = c.decimateV ? 2 : 1;
  const int32_t markX = ox + (bx + 40) * sh, markY = oy + (by + 30) * sv;
  const YuvPicture input = MarkedInput(c.inputWidth, c.inputHeight, markX, markY);
  DriverConfig config;
  config.width = w;
  config.height = h;
  config.gopLength = 1;
  config.anchorDistance = 1;
  config.rateMode = -2;  // fine fixed quantiser: the marker stays sharp
  config.bitRate = 15000000;
  config.statistics = false;
  RawInputDriver driver(config);
  driver.inputWidth = c.inputWidth;
  driver.inputHeight = c.inputHeight;
  driver.adjust = [&](EncoderParams* p) {
    p->offsetX = ox;
    p->offsetY = oy;
    p->borderX = bx;
    p->borderY = by;
    p->decimateH = c.decimateH;
    p->decimateV = c.decimateV;
  };
  const std::vector<YuvPicture> pictures(2, input);
  ASSERT_TRUE(driver.Encode(MakeRawFrames(pictures, c.inputWidth, c.inputHeight, kFourCcI420, 25.0),
                            kFourCcI420));
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeStream(driver.stream(), w, h, &errors);
  EXPECT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(decoded.size(), 2u);
  const YuvPicture& d = decoded[0];
  ASSERT_EQ(d.y.size(), static_cast<size_t>(w) * h);

  // Borders: black; content: the grey (or the marker).
  for (int32_t x : {0, bx - 1, w - bx, w - 1}) {
    if (x < 0 || x >= w || (x >= bx && x < w - bx)) continue;
    EXPECT_LT(ColumnMean(d, w, h, x), 8) << "column " << x;
  }
  for (int32_t y : {0, by - 1, h - by, h - 1}) {
    if (y < 0 || y >= h || (y >= by && y < h - by)) continue;
    EXPECT_LT(RowMean(d, w, y), 8) << "row " << y;
  }
  const int32_t innerY = by + 4 + (h - 2 * by) / 2;
  EXPECT_NEAR(d.y[static_cast<size_t>(innerY) * w + bx + 4], 100, 6);
  EXPECT_NEAR(d.y[static_cast<size_t>(innerY) * w + w - bx - 5], 100, 6);
  // The marker: the brightest column and row inside the content.
  int32_t bestX = -1, bestY = -1;
  double brightestX = 0, brightestY = 0;
  for (int32_t x = bx; x < w - bx; ++x) {
    const double m = ColumnMean(d, w, h, x);
    if (m > brightestX) brightestX = m, bestX = x;
  }
  for (int32_t y = by; y < h - by; ++y) {
    const double m = RowMean(d, w, y);
    if (m > brightestY) brightestY = m, bestY = y;
  }
  EXPECT_EQ(bestX / 2, (bx + 40) / 2);
  EXPECT_EQ(bestY / 2, (by + 30) / 2);
  std::printf("%s: input %dx%d -> coded %dx%d, offset (%d, %d), border (%d, %d), marker at (%d, %d)\n",
              c.name, c.inputWidth, c.inputHeight, w, h, ox, oy, bx, by, bestX, bestY);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, StripGeometry,
    ::testing::Values(
        // 720 x 486: coded 720 x 480 from row 3.
        GeometryCase{"Height486", 720, 486, 0, 0, 0, 720, 480, 0, 3, 0, 0},
        // Crop 3 %: borders of 24 columns and 16 rows.
        GeometryCase{"Crop3", 720, 576, 3, 0, 0, 720, 576, 0, 0, 24, 16},
        // Horizontal decimation of 720: 704 coded input columns from column 8, halved to 352.
        GeometryCase{"DecimateH", 720, 576, 0, 1, 0, 352, 576, 8, 0, 0, 0},
        // Both halvings with the crop: the borders are halved with the picture.
        GeometryCase{"Crop3DecimateBoth", 720, 576, 3, 1, 2, 352, 288, 8, 0, 8, 8}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

// Every value of one field of ffmpeg's trace_headers output, in stream order.
std::vector<int64_t> TraceValues(const std::vector<uint8_t>& stream, const std::string& field) {
  const std::string path = TempPath("strip_trace.m2v");
  WriteFile(path, stream);
  std::string log;
  RunCommand("ffmpeg -nostdin -hide_banner -i " + path + " -c:v copy -bsf:v trace_headers -f null -", &log);
  std::remove(path.c_str());
  std::vector<int64_t> values;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("[trace_headers") == std::string::npos || line.find("Extradata") != std::string::npos) continue;
    std::istringstream words(line.substr(line.find(']') + 1));
    std::string position, name;
    words >> position >> name;
    const size_t eq = line.rfind(" = ");
    if (name == field && eq != std::string::npos) values.push_back(std::stoll(line.substr(eq + 3)));
  }
  return values;
}

// Interlaced frames (top field first) in an interlaced sequence, field mode 0: the pictures
// keep frame_pred_frame_dct = 0 (field DCT where the fields differ) and say they are
// interlaced, top field first.
TEST(StripFields, InterlacedInputCodedAsItIsUsesFieldDct) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<RawFrame> frames = [] {
    std::vector<RawFrame> f = MakeRawClip("testsrc2", 352, 288, 12, kFourCcYuy2);
    return f;
  }();
  ASSERT_EQ(frames.size(), 12u);
  // Weave the fields of two pictures 4 frames apart: strong combing wherever things move.
  std::vector<RawFrame> woven(frames.begin(), frames.begin() + 8);
  for (size_t i = 0; i < woven.size(); ++i) {
    const std::vector<uint8_t>& later = frames[i + 4].data;
    for (int32_t y = 1; y < 288; y += 2) {
      std::copy_n(later.begin() + static_cast<size_t>(y) * 704, 704, woven[i].data.begin() + static_cast<size_t>(y) * 704);
    }
    woven[i].flags = kInputTopFieldFirst;
  }
  DriverConfig config;
  config.width = 352;
  config.height = 288;
  config.anchorDistance = 3;
  config.bitRate = 4000000;
  config.progressiveSequence = 0;
  config.statistics = false;
  RawInputDriver driver(config);
  driver.adjust = [](EncoderParams* p) { p->fieldMode = 0; };
  ASSERT_TRUE(driver.Encode(woven, kFourCcYuy2));
  const std::vector<int64_t> dct = TraceValues(driver.stream(), "frame_pred_frame_dct");
  const std::vector<int64_t> progressive = TraceValues(driver.stream(), "progressive_frame");
  const std::vector<int64_t> tff = TraceValues(driver.stream(), "top_field_first");
  ASSERT_EQ(dct.size(), woven.size());
  ASSERT_EQ(progressive.size(), woven.size());
  ASSERT_EQ(tff.size(), woven.size());
  for (size_t i = 0; i < woven.size(); ++i) {
    EXPECT_EQ(dct[i], 0) << "picture " << i;
    EXPECT_EQ(progressive[i], 0) << "picture " << i;
    EXPECT_EQ(tff[i], 1) << "picture " << i;
  }
  std::string errors;
  EXPECT_EQ(DecodeStream(driver.stream(), 352, 288, &errors).size(), woven.size());
  EXPECT_TRUE(errors.empty()) << errors;
}

}  // namespace
