// The MPEG-4 output post-filter: each mask's output equals a model of the edge rules (H.264's
// edge filters on the 8x8 block edges, strengths from the quantisers) applied to the unfiltered
// decode, and the references stay unfiltered (later pictures do not change with the mask).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"
#include "decoder/portable/mpeg4_picture_decoder.h"
#include "decoder/portable/picture_callbacks.h"

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
int32_t Clip(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

// The entries of the strengths these streams use: alpha, beta, clipping value at strength 3.
struct Entry {
  int32_t alpha, beta, clip3;
};
Entry EntryOf(int32_t s) {
  switch (s) {
    case 4: return {12, 4, 1};
    case 10: return {29, 8, 3};
    case 12: return {34, 9, 3};
    default: ADD_FAILURE() << s; return {0, 0, 0};
  }
}

// One line across an edge: samples at base + k * step, the edge between k = -1 and k = 0.
void FilterLine(uint8_t* base, ptrdiff_t step, bool luma, bool strong, const Entry& e) {
  auto at = [&](int32_t k) -> uint8_t& { return base[k * step]; };
  const int32_t p0 = at(-1), p1 = at(-2), q0 = at(0), q1 = at(1);
  if (!(Abs(p0 - q0) < e.alpha && Abs(p1 - p0) < e.beta && Abs(q1 - q0) < e.beta)) return;
  const int32_t p2 = luma ? at(-3) : 0, q2 = luma ? at(2) : 0;
  const bool ap = luma && Abs(p2 - p0) < e.beta, aq = luma && Abs(q2 - q0) < e.beta;
  if (!strong) {
    const int32_t tc = luma ? e.clip3 + ap + aq : e.clip3 + 1;
    const int32_t d = Clip(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
    at(-1) = uint8_t(Clip(0, 255, p0 + d));
    at(0) = uint8_t(Clip(0, 255, q0 - d));
    if (ap) at(-2) = uint8_t(p1 + Clip(-e.clip3, e.clip3, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
    if (aq) at(1) = uint8_t(q1 + Clip(-e.clip3, e.clip3, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
    return;
  }
  const bool small = Abs(p0 - q0) < (e.alpha >> 2) + 2;
  if (ap && small) {
    const int32_t p3 = at(-4);
    at(-1) = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
    at(-2) = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
    at(-3) = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
  } else {
    at(-1) = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (aq && small) {
    const int32_t q3 = at(3);
    at(0) = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
    at(1) = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
    at(2) = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
  } else {
    at(0) = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
  }
}

// The edge rules for a picture whose macroblocks all have quantiser q (frame DCT): luma edges
// every 8 samples, chroma edges between macroblocks; strength q; strong from 8 (luma) or 10
// (chroma); nothing at 2 or below; vertical edges first. Horizontal edges need bit 0x02.
void ModelPostFilter(std::vector<uint8_t>& i420, int32_t w, int32_t h, int32_t q, int32_t mask) {
  if (q <= 2) return;
  const Entry e = EntryOf(q);
  uint8_t* y = i420.data();
  uint8_t* planes[2] = {y + w * h, y + w * h + w * h / 4};
  if (mask & 1)
    for (int32_t r = 0; r < h; ++r)
      for (int32_t x = 8; x < w; x += 8) FilterLine(y + r * w + x, 1, true, q >= 8, e);
  if (mask & 4)
    for (uint8_t* c : planes)
      for (int32_t r = 0; r < h / 2; ++r)
        for (int32_t x = 8; x < w / 2; x += 8) FilterLine(c + r * (w / 2) + x, 1, false, q >= 10, e);
  if (!(mask & 2)) return;
  for (int32_t r = 8; r < h; r += 8)
    for (int32_t x = 0; x < w; ++x) FilterLine(y + r * w + x, w, true, q >= 8, e);
  if (mask & 8)
    for (uint8_t* c : planes)
      for (int32_t r = 8; r < h / 2; r += 8)
        for (int32_t x = 0; x < w / 2; ++x) FilterLine(c + r * (w / 2) + x, w / 2, false, q >= 10, e);
}

std::vector<uint8_t> FixedQuantiserStream(const std::string& name, int32_t q, const char* extra) {
  const std::string path = ::testing::TempDir() + "/" + name + ".m4v";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 8 "
                           "-c:v mpeg4 -qscale:v " + std::to_string(q) +
                           " -i_qfactor 1 -i_qoffset 0 -b_qfactor 1 -b_qoffset 0 -g 6 " + extra +
                           " -f m4v " + path;
  if (std::system(make.c_str()) != 0) return {};
  return ReadFileBytes(path);
}

struct PostFilterCase {
  const char* name;
  int32_t quantiser;
  const char* encode;
};
class Mpeg4PostFilter : public ::testing::TestWithParam<PostFilterCase> {};

TEST_P(Mpeg4PostFilter, EveryMaskGivesTheModelOfItsEdges) {
  const PostFilterCase& c = GetParam();
  const std::vector<uint8_t> stream = FixedQuantiserStream(c.name, c.quantiser, c.encode);
  ASSERT_FALSE(stream.empty());
  DecodeOptions options;
  options.codecKind = 3;
  options.featureWord = 0;
  const DecodeRun plain = DecodeStream(stream, options);
  ASSERT_EQ(plain.pictures.size(), 8u);
  const int32_t w = plain.width, h = plain.height;
  // The process's own kernel level once, with all edges: its unfiltered pictures are the input.
  DecodeOptions fast = options;
  fast.featureWord = 0xFFFFFFFFu;
  const DecodeRun fastPlain = DecodeStream(stream, fast);
  ASSERT_EQ(fastPlain.pictures.size(), plain.pictures.size());
  int32_t changedPictures = 0;
  for (const int32_t mask : {0x0F, 0x01, 0x02, 0x04, 0x08, 0x03, 0x0A, 0x05}) {
    for (const uint32_t featureWord : {0u, 0xFFFFFFFFu}) {
      if (featureWord != 0 && mask != 0x0F) continue;
      options.postFilterMask = mask;
      options.featureWord = featureWord;
      const DecodeRun filtered = DecodeStream(stream, options);
      const DecodeRun& input = featureWord == 0 ? plain : fastPlain;
      ASSERT_EQ(filtered.pictures.size(), input.pictures.size());
      for (size_t i = 0; i < input.pictures.size(); ++i) {
        std::vector<uint8_t> expected = input.pictures[i].i420;
        ModelPostFilter(expected, w, h, c.quantiser, mask);
        size_t differ = 0, first = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
          if (filtered.pictures[i].i420[k] != expected[k] && differ++ == 0) first = k;
        }
        ASSERT_EQ(differ, 0u) << "mask " << mask << " picture " << i << " level " << featureWord
                              << ": first at row " << first / size_t(w) << " column " << first % size_t(w);
        changedPictures += featureWord == 0 && filtered.pictures[i].i420 != input.pictures[i].i420;
      }
    }
  }
  // Strength 2 filters nothing; otherwise every mask but 0x08 alone changes the pictures.
  if (c.quantiser <= 2) {
    EXPECT_EQ(changedPictures, 0);
  } else {
    EXPECT_GE(changedPictures, 6 * 8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg4PostFilter,
    ::testing::Values(PostFilterCase{"postfilter_q4_ibbp", 4, "-bf 2"},
                      PostFilterCase{"postfilter_q10_ip", 10, "-bf 0 -flags +mv4"},
                      PostFilterCase{"postfilter_q12_qpel", 12, "-bf 1 -flags +qpel"},
                      PostFilterCase{"postfilter_q2", 2, "-bf 1"}),
    [](const ::testing::TestParamInfo<PostFilterCase>& info) { return std::string(info.param.name); });

// A row sink that copies each row (luma) when it is reported, and notes how much of the shown
// picture's luma is already written at the first report of the first picture.
class FilteredRowSink : public PictureCallbacks {
 public:
  FilteredRowSink(int32_t w, int32_t h) : w_(w), h_(h) {}
  bool BeginFrame(const PictureRecord& frame, int32_t* bandMode) override {
    *bandMode = 0;
    frame_ = frame;
    pictures.emplace_back(size_t(w_) * h_, 0);
    rows.emplace_back();
    return true;
  }
  void RowsDone(int32_t firstRow, int32_t rowCount) override {
    rows.back().push_back(firstRow);
    EXPECT_EQ(rowCount, firstRow + 1);
    const int32_t s = frame_.stride;
    for (int32_t r = 0; r < 16; ++r) {
      const uint8_t* line = frame_.luma + size_t(16 * firstRow + r) * s;
      std::copy(line, line + w_, &pictures.back()[size_t(16 * firstRow + r) * w_]);
    }
    if (pictures.size() == 1 && rows.back().size() == 1) {
      // Rows 2 and below of the filtered copy: not yet made when the output trails the filter.
      for (int32_t y = 32; y < h_; ++y)
        for (int32_t x = 0; x < w_; ++x) writtenBelowAtFirstRow += frame_.luma[size_t(y) * s + x] != 0;
    }
  }
  void EndFrame() override {}

  std::vector<std::vector<uint8_t>> pictures;  // luma
  std::vector<std::vector<int32_t>> rows;      // reported rows per picture
  int64_t writtenBelowAtFirstRow = 0;

 private:
  int32_t w_, h_;
  PictureRecord frame_{};
};

TEST(Mpeg4PostFilterRows, ReachARowSinkOneByOneTrailingTheFilter) {
  const std::vector<uint8_t> stream = FixedQuantiserStream("postfilter_rows_q10", 10, "-bf 2");
  ASSERT_FALSE(stream.empty());
  DecodeOptions options;
  options.codecKind = 3;
  options.postFilterMask = 0x0F;
  const DecodeRun reference = DecodeStream(stream, options);
  ASSERT_EQ(reference.pictures.size(), 8u);
  const int32_t w = reference.width, h = reference.height;
  FilteredRowSink sink(w, h);
  options.callbacks = &sink;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_EQ(sink.pictures.size(), reference.pictures.size());
  std::vector<int32_t> allRows;
  for (int32_t r = 0; r < h / 16; ++r) allRows.push_back(r);
  for (size_t i = 0; i < sink.pictures.size(); ++i) {
    EXPECT_EQ(sink.rows[i], allRows) << "picture " << i;
    // Each row is final when reported: the sink's copy is the destination's filtered picture.
    const std::vector<uint8_t> luma(reference.pictures[i].i420.begin(), reference.pictures[i].i420.begin() + size_t(w) * h);
    EXPECT_TRUE(sink.pictures[i] == luma) << "picture " << i;
  }
  EXPECT_EQ(sink.writtenBelowAtFirstRow, 0);
}

// The table's rows: alpha and beta grow with the strength, the clipping values never shrink
// and stay 0 at boundary strength 0; spot rows as listed for the decoder.
TEST(Mpeg4PostFilterTable, RowsGrowWithTheStrength) {
  const uint8_t row5[8] = {15, 6, 0, 1, 1, 1, 1, 0}, row31[8] = {85, 13, 0, 4, 5, 8, 8, 0};
  for (int32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(Mpeg4PostFilterEntry(5)[k], row5[k]);
    EXPECT_EQ(Mpeg4PostFilterEntry(31)[k], row31[k]);
  }
  EXPECT_EQ(Mpeg4PostFilterEntry(3)[0], 9);
  for (int32_t s = 4; s < 32; ++s) {
    const uint8_t* a = Mpeg4PostFilterEntry(s - 1);
    const uint8_t* b = Mpeg4PostFilterEntry(s);
    EXPECT_GT(b[0], a[0]) << s;
    EXPECT_GE(b[1], a[1]) << s;
    EXPECT_EQ(b[2], 0) << s;
    EXPECT_EQ(b[7], 0) << s;
    for (int32_t k = 3; k < 7; ++k) EXPECT_GE(b[k], a[k]) << s << " " << k;
    for (int32_t k = 3; k < 6; ++k) EXPECT_LE(b[k], b[k + 1]) << s << " " << k;
  }
}

}  // namespace
