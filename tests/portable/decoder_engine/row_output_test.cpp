// Row output: the four destination layouts are exact repackings of the decoded planes (padding
// untouched), and a row sink gets each output picture's rows band by band, in band mode from a
// 16-row band at the top of the planes, with exactly the pictures the destination would get.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_driver.h"
#include "exact_stream_writer.h"

namespace {

// One 4:2:0 picture without padding: y holds w * h bytes, u and v a quarter of that each.
// Planes{w, h} sets only the size and leaves the vectors empty.
struct Planes {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
};

// Cuts a tightly packed picture at w * h and at 5/4 of that: for 720x576 U starts at 414720, V at
// 518400, and the end is at 622080.
Planes FromI420(const std::vector<uint8_t>& p, int32_t w, int32_t h) {
  Planes out{w, h};
  out.y.assign(p.begin(), p.begin() + size_t(w) * h);
  out.u.assign(p.begin() + size_t(w) * h, p.begin() + size_t(w) * h * 5 / 4);
  out.v.assign(p.begin() + size_t(w) * h * 5 / 4, p.end());
  return out;
}

// Reads a destination of the given layout and stride back into planes, and counts the bytes
// beyond the picture's width that no longer hold the fill. The SSE2 level may write filler up
// to the next multiple of 64 bytes of a row: zeros, or luma 0 and chroma 128 for YUY2.
Planes ReadLayout(const std::vector<uint8_t>& d, int32_t format, int32_t stride, int32_t w, int32_t h,
                  uint8_t fill, int32_t* touchedPadding) {
  Planes out{w, h};
  out.y.resize(size_t(w) * h);
  out.u.resize(size_t(w) * h / 4);
  out.v.resize(size_t(w) * h / 4);
  *touchedPadding = 0;
  // Counts the bytes of one row from its used width to its stride that are neither the fill nor
  // permitted filler. Both limits are in bytes from the start of the row.
  auto pad = [&](const uint8_t* row, int32_t from, int32_t to) {
    // For a 720-byte row the filler may reach byte 768. A width that is already a multiple of 64
    // permits none.
    const int32_t fillerEnd = (from + 63) & ~63;
    for (int32_t x = from; x < to; ++x) {
      // Odd bytes of a YUY2 row are chroma, so their filler is 128.
      const uint8_t filler = format == kOutputYuy2 && (x & 1) ? 0x80 : 0;
      if (row[x] != fill && !(x < fillerEnd && row[x] == filler)) ++*touchedPadding;
    }
  };
  if (format == kOutputYuy2) {
    for (int32_t r = 0; r < h; ++r) {
      // The stride counts pixels, and a YUY2 pixel takes two bytes, hence the doubled step.
      const uint8_t* row = d.data() + size_t(2) * stride * r;
      for (int32_t x = 0; x < w; ++x) out.y[size_t(r) * w + x] = row[2 * x];
      // Each chroma line serves two luma lines; read it from the first.
      if (r % 2 == 0) {
        for (int32_t x = 0; x < w / 2; ++x) {
          // Four bytes Y U Y V carry two pixels, so chroma sample x sits at 4x + 1 and 4x + 3.
          out.u[size_t(r / 2) * (w / 2) + x] = row[4 * x + 1];
          out.v[size_t(r / 2) * (w / 2) + x] = row[4 * x + 3];
        }
      } else {
        // The second line of each pair must repeat the chroma of the first. Differences are added
        // to the padding count, so a caller that expects 0 checks this too.
        const uint8_t* above = row - size_t(2) * stride;
        for (int32_t x = 0; x < w / 2; ++x) {
          *touchedPadding += row[4 * x + 1] != above[4 * x + 1];
          *touchedPadding += row[4 * x + 3] != above[4 * x + 3];
        }
      }
      pad(row, 2 * w, 2 * stride);
    }
    return out;
  }
  for (int32_t r = 0; r < h; ++r) {
    std::copy(d.data() + size_t(stride) * r, d.data() + size_t(stride) * r + w, &out.y[size_t(r) * w]);
    pad(d.data() + size_t(stride) * r, w, stride);
  }
  // In the other three layouts the chroma follows h full luma strides, padding included.
  const uint8_t* chroma = d.data() + size_t(stride) * h;
  for (int32_t r = 0; r < h / 2; ++r) {
    if (format == kOutputNv12) {
      const uint8_t* row = chroma + size_t(stride) * r;
      for (int32_t x = 0; x < w / 2; ++x) {
        out.u[size_t(r) * (w / 2) + x] = row[2 * x];
        out.v[size_t(r) * (w / 2) + x] = row[2 * x + 1];
      }
      pad(row, w, stride);
    } else {
      const uint8_t* first = chroma + size_t(stride / 2) * r;
      // The planar layouts have two chroma planes of h / 2 rows at half the stride, one after the
      // other. YV12 puts V first, I420 puts U first.
      const uint8_t* second = chroma + size_t(stride / 2) * (h / 2) + size_t(stride / 2) * r;
      const uint8_t* u = format == kOutputYv12 ? second : first;
      const uint8_t* v = format == kOutputYv12 ? first : second;
      std::copy(u, u + w / 2, &out.u[size_t(r) * (w / 2)]);
      std::copy(v, v + w / 2, &out.v[size_t(r) * (w / 2)]);
      pad(u, w / 2, stride / 2);
      pad(v, w / 2, stride / 2);
    }
  }
  return out;
}

bool Same(const Planes& a, const Planes& b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

std::vector<uint8_t> FieldPictureStream() {
  std::vector<ExactPicture> p;
  for (const auto& [type, tr] : std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 3}, {3, 1}, {3, 2}}) {
    p.push_back({type == 1 ? 1 : type, 1, tr});
    p.push_back({type == 1 ? 2 : type, 2, tr});
  }
  return WriteExactStream(ExactStreamOptions{}, p);
}

struct LayoutStream {
  const char* name;
  // A function rather than the bytes, so that a stream is made when its test runs and not when the
  // parameters are registered.
  std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> InterlacedStream() {
  return MakeFfmpegStream("rows_576i", "-c:v mpeg2video -g 6 -bf 2 -b:v 5M -flags +ildct+ilme",
                          "720x576", 7);
}
std::vector<uint8_t> ProgressiveStream() {
  return MakeFfmpegStream("rows_sif", "-c:v mpeg1video -g 6 -bf 2 -b:v 1M", "352x288", 7);
}

class Layouts : public ::testing::TestWithParam<LayoutStream> {};

// Decodes once with default options for reference, then once per layout, and compares the planes
// read back from each.
TEST_P(Layouts, AreExactRepackingsOfThePlanes) {
  const std::vector<uint8_t> stream = GetParam().make();
  ASSERT_FALSE(stream.empty());
  const DecodeRun reference = DecodeStream(stream, DecodeOptions{});
  ASSERT_FALSE(reference.pictures.empty());
  const int32_t w = reference.width, h = reference.height;
  for (const int32_t format : {kOutputI420, kOutputYv12, kOutputNv12, kOutputYuy2}) {
    DecodeOptions options;
    options.outputFormat = format;
    // The 64 extra pixels give each row padding to watch. The fill 0xA5 is neither of the filler
    // values 0 and 128, so a filler byte written beyond the permitted end is noticed.
    options.stride = w + 64;
    options.fill = 0xA5;
    options.seed = 3 + format;
    const DecodeRun run = DecodeStream(stream, options);
    ASSERT_EQ(run.pictures.size(), reference.pictures.size());
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      int32_t touched = 0;
      // The i420 member holds the destination's bytes in whatever layout was asked for, so it has
      // to be read by format.
      const Planes got = ReadLayout(run.pictures[i].i420, format, w + 64, w, h, 0xA5, &touched);
      EXPECT_TRUE(Same(got, FromI420(reference.pictures[i].i420, w, h))) << "format " << format << " picture " << i;
      EXPECT_EQ(touched, 0) << "format " << format << " picture " << i;
    }
  }
  // With the comb filter (field flags not kept) every layout carries the same luma, and YUY2
  // the chroma of NV12 (the planar layouts split the chroma unfiltered).
  DecodeOptions comb;
  comb.keepFieldFlags = 0;
  comb.outputFormat = kOutputNv12;
  // The filtered NV12 run is the reference here, since the first reference was decoded with
  // default options.
  const DecodeRun combed = DecodeStream(stream, comb);
  for (const int32_t format : {kOutputI420, kOutputYuy2}) {
    DecodeOptions options = comb;
    options.outputFormat = format;
    const DecodeRun run = DecodeStream(stream, options);
    ASSERT_EQ(run.pictures.size(), combed.pictures.size());
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      int32_t touched = 0;
      // The stride equals the width, so there is no padding and touched is not checked.
      const Planes got = ReadLayout(run.pictures[i].i420, format, w, w, h, 0, &touched);
      const Planes want = ReadLayout(combed.pictures[i].i420, kOutputNv12, w, w, h, 0, &touched);
      EXPECT_EQ(got.y, want.y) << "format " << format << " picture " << i;
      if (format == kOutputYuy2) EXPECT_TRUE(got.u == want.u && got.v == want.v) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Layouts,
                         ::testing::Values(LayoutStream{"interlaced_frames", InterlacedStream},
                                           LayoutStream{"progressive_mpeg1", ProgressiveStream},
                                           LayoutStream{"field_pictures", FieldPictureStream}),
                         [](const ::testing::TestParamInfo<LayoutStream>& info) { return std::string(info.param.name); });

// A row sink that rebuilds each picture from the rows it is told are ready.
class RecordingSink : public PictureCallbacks {
 public:
  // How the sink answers BeginFrame: leave the band mode as offered, set it to 0, or return false.
  enum Mode { kKeepBandMode, kClearBandMode, kRefuse };
  RecordingSink(Mode mode, int32_t w, int32_t h) : mode_(mode), w_(w), h_(h) {}

  bool BeginFrame(const PictureRecord& frame, int32_t* bandMode) override {
    EXPECT_FALSE(open_) << "BeginFrame inside a frame";
    ++begins;
    // A refused frame is counted but never opened, so a later RowsDone or EndFrame for it fails
    // the checks on open_.
    if (mode_ == kRefuse) return false;
    if (mode_ == kClearBandMode) *bandMode = 0;
    open_ = true;
    frame_ = frame;
    // Read after the sink may have cleared it, so bandPictures counts the mode in effect.
    band_ = *bandMode != 0;
    bandPictures += band_;
    // Starting at -1 lets row 0 pass the increasing-order check.
    nextRow_ = -1;
    Planes p{w_, h_};
    p.y.assign(size_t(w_) * h_, 0);
    p.u.assign(size_t(w_) * h_ / 4, 0);
    p.v.assign(size_t(w_) * h_ / 4, 0);
    // One entry is added to pictures and one to reported for each accepted frame, so back() is the
    // current frame in RowsDone.
    pictures.push_back(p);
    reported.push_back(std::vector<bool>(size_t(h_ / 16), false));
    return true;
  }
  // Copies only the 16 luma and 8 chroma lines of firstRow, even when rowCount covers the whole
  // picture. A row that is never reported therefore stays zero in the rebuilt picture.
  void RowsDone(int32_t firstRow, int32_t rowCount) override {
    ++rowsDoneCalls;
    EXPECT_TRUE(open_);
    if (!open_) return;
    EXPECT_GT(firstRow, nextRow_) << "rows in increasing order";
    nextRow_ = firstRow;
    // These two checks leave the function on failure, which keeps the indexing below inside the
    // vectors.
    ASSERT_GE(firstRow, 0);
    ASSERT_LT(firstRow, h_ / 16);
    // Frame pictures report the rows up to this one as ready; a field pair's second field
    // reports the whole picture.
    EXPECT_TRUE(rowCount == firstRow + 1 || rowCount == h_ / 16) << firstRow << " " << rowCount;
    reported.back()[size_t(firstRow)] = true;
    Planes& p = pictures.back();
    const int32_t s = frame_.stride;
    const uint8_t* luma = band_ ? frame_.luma : frame_.luma + size_t(16) * firstRow * s;
    const uint8_t* chroma = band_ ? frame_.chroma : frame_.chroma + size_t(8) * firstRow * s;
    for (int32_t r = 0; r < 16; ++r)
      std::copy(luma + size_t(r) * s, luma + size_t(r) * s + w_, &p.y[(size_t(16) * firstRow + r) * w_]);
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t x = 0; x < w_ / 2; ++x) {
        // The decoder's chroma is interleaved with U first, and is split here to match the
        // reference planes.
        p.u[(size_t(8) * firstRow + r) * (w_ / 2) + x] = chroma[size_t(r) * s + 2 * x];
        p.v[(size_t(8) * firstRow + r) * (w_ / 2) + x] = chroma[size_t(r) * s + 2 * x + 1];
      }
    }
  }
  void EndFrame() override {
    EXPECT_TRUE(open_) << "EndFrame without BeginFrame";
    open_ = false;
    ++ends;
  }

  int32_t begins = 0, ends = 0, rowsDoneCalls = 0, bandPictures = 0;
  std::vector<Planes> pictures;
  std::vector<std::vector<bool>> reported;

 private:
  Mode mode_;
  int32_t w_, h_;
  bool open_ = false, band_ = false;
  int32_t nextRow_ = -1;
  PictureRecord frame_{};
};

struct SinkCase {
  const char* name;
  RecordingSink::Mode mode;
  bool fieldPictures;
};

class RowSink : public ::testing::TestWithParam<SinkCase> {};

// Decodes the stream without and with the sink. Rows in strictly increasing order, with every
// reported flag set, mean that each row came exactly once.
TEST_P(RowSink, GetsEveryRowOfEveryPictureOnce) {
  const SinkCase& c = GetParam();
  const std::vector<uint8_t> stream = c.fieldPictures ? FieldPictureStream() : InterlacedStream();
  ASSERT_FALSE(stream.empty());
  const DecodeRun reference = DecodeStream(stream, DecodeOptions{});
  ASSERT_FALSE(reference.pictures.empty());
  const int32_t w = reference.width, h = reference.height;
  RecordingSink sink(c.mode, w, h);
  DecodeOptions options;
  options.callbacks = &sink;
  // Bytes that still hold 0x5A afterwards show that the destination was left alone.
  options.fill = 0x5A;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_EQ(run.pictures.size(), reference.pictures.size());
  // BeginFrame comes once per output picture, even when the sink refuses each one.
  EXPECT_EQ(sink.begins, static_cast<int32_t>(run.pictures.size()));
  if (c.mode == RecordingSink::kRefuse) {
    // The destination carries every picture; the sink hears nothing more.
    EXPECT_EQ(sink.ends, 0);
    EXPECT_EQ(sink.rowsDoneCalls, 0);
    for (size_t i = 0; i < run.pictures.size(); ++i) EXPECT_EQ(run.pictures[i].i420, reference.pictures[i].i420) << i;
    return;
  }
  EXPECT_EQ(sink.ends, sink.begins);
  ASSERT_EQ(sink.pictures.size(), run.pictures.size());
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    for (size_t r = 0; r < sink.reported[i].size(); ++r) EXPECT_TRUE(sink.reported[i][r]) << "picture " << i << " row " << r;
    EXPECT_TRUE(Same(sink.pictures[i], FromI420(reference.pictures[i].i420, w, h))) << "picture " << i;
    // Nothing is written to the destination while a sink takes the rows.
    EXPECT_EQ(std::count(run.pictures[i].i420.begin(), run.pictures[i].i420.end(), 0x5A),
              static_cast<std::ptrdiff_t>(run.pictures[i].i420.size())) << i;
  }
  // B frame pictures are output while decoded: band mode unless the sink clears it.
  if (c.mode == RecordingSink::kKeepBandMode && !c.fieldPictures) EXPECT_GT(sink.bandPictures, 0);
  // Field pictures are not offered in band mode, even to a sink that would keep it.
  if (c.mode == RecordingSink::kClearBandMode || c.fieldPictures) EXPECT_EQ(sink.bandPictures, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sinks, RowSink,
    ::testing::Values(SinkCase{"band_mode", RecordingSink::kKeepBandMode, false},
                      SinkCase{"band_mode_cleared", RecordingSink::kClearBandMode, false},
                      SinkCase{"refused", RecordingSink::kRefuse, false},
                      SinkCase{"field_pictures", RecordingSink::kKeepBandMode, true},
                      SinkCase{"field_pictures_refused", RecordingSink::kRefuse, true}),
    [](const ::testing::TestParamInfo<SinkCase>& info) { return std::string(info.param.name); });

}  // namespace
