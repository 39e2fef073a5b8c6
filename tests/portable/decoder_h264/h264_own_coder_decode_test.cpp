// The project's H.264 coder (I and P, progressive or MBAFF; B pictures) decoded by our decoder: every
// picture equals the coder's reconstruction and ffmpeg's decode byte for byte. A row sink sees
// each picture's rows while it is decoded, in order, already final.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "encoder/core/macroblock_record.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

struct CoderCase {
  const char* name;
  int32_t width, height, frames;
  int32_t anchorDistance = 1;  // M: 3 gives Main-profile B pictures with direct prediction
  bool mbaff = false;          // a woven interlaced clip coded as MBAFF frames
};

class H264OwnCoderDecode : public ::testing::TestWithParam<CoderCase> {};

// Our I420 output cropped to w x h as three planes.
YuvPicture Planes(const std::vector<uint8_t>& i420, int32_t stride, int32_t rows, int32_t w, int32_t h) {
  YuvPicture p;
  for (int32_t y = 0; y < h; ++y) p.y.insert(p.y.end(), &i420[size_t(y) * stride], &i420[size_t(y) * stride + w]);
  const size_t chromaBase = size_t(stride) * rows, chromaPlane = size_t(stride / 2) * (rows / 2);
  for (int32_t c = 0; c < 2; ++c) {
    std::vector<uint8_t>& plane = c ? p.v : p.u;
    for (int32_t y = 0; y < h / 2; ++y) {
      const uint8_t* row = &i420[chromaBase + c * chromaPlane + size_t(y) * (stride / 2)];
      plane.insert(plane.end(), row, row + w / 2);
    }
  }
  return p;
}

TEST_P(H264OwnCoderDecode, EqualsReconstructionAndFfmpeg) {
  const CoderCase& c = GetParam();
  const std::vector<YuvPicture> source = c.mbaff ? MakeInterlacedPictures("testsrc2", c.width, c.height, c.frames, 25)
                                                 : MakeTestPictures("testsrc2", c.width, c.height, c.frames, 25);
  DriverConfig config;
  if (c.mbaff) {
    config.progressiveSequence = 0;
    // Field pairs scattered over the picture, so that every kind of left and upper pair meets
    // every kind of current pair.
    config.adjustRecords = [mbWidth = c.width / 16](EncodeFrame* f, int32_t, int32_t count) {
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t px = static_cast<uint32_t>(i % mbWidth), pr = static_cast<uint32_t>(i / mbWidth / 2);
        const bool field = ((px * 2654435761u + pr * 40503u) >> 9) & 1;
        MacroblockRecord& r = f->macroblocks[i];
        r.flags = (r.flags & ~kMbFieldDct) | (field ? kMbFieldDct : 0);
      }
    };
  }
  config.format = kFormatH264;
  config.width = c.width;
  config.height = c.height;
  config.gopLength = 12;
  config.anchorDistance = c.anchorDistance;
  config.bitRate = c.width > 352 ? 6000000 : 1500000;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  const std::vector<uint8_t>& stream = driver.stream();
  ASSERT_FALSE(stream.empty());
  const std::vector<YuvPicture>& recon = driver.reconstruction();

  DecodeOptions options;
  options.codecKind = 4;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_EQ(run.pictures.size(), size_t(c.frames));
  // The process id in the file name: other checkouts may run the same cases at once.
  const std::vector<uint8_t> oracle = FfmpegDecode(std::string(c.name) + "_" + std::to_string(getpid()), stream, "-f h264");
  const size_t bytes = size_t(c.width) * c.height * 3 / 2;
  ASSERT_EQ(oracle.size(), bytes * c.frames);
  for (int32_t i = 0; i < c.frames; ++i) {
    const YuvPicture ours = Planes(run.pictures[i].i420, run.width, run.height, c.width, c.height);
    EXPECT_TRUE(ours.y == recon[i].y && ours.u == recon[i].u && ours.v == recon[i].v) << "picture " << i;
    const std::vector<uint8_t> theirs(oracle.begin() + i * bytes, oracle.begin() + (i + 1) * bytes);
    std::vector<uint8_t> flat = ours.y;
    flat.insert(flat.end(), ours.u.begin(), ours.u.end());
    flat.insert(flat.end(), ours.v.begin(), ours.v.end());
    EXPECT_TRUE(flat == theirs) << "picture " << i << " differs from ffmpeg's";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, H264OwnCoderDecode,
                         ::testing::Values(CoderCase{"own_cif", 352, 288, 8}, CoderCase{"own_576", 720, 576, 5},
                                           CoderCase{"own_cif_m3", 352, 288, 14, 3},
                                           CoderCase{"own_576_m3", 720, 576, 8, 3},
                                           CoderCase{"own_mbaff_576", 720, 576, 6, 1, true},
                                           CoderCase{"own_mbaff_576_m3", 720, 576, 8, 3, true}),
                         [](const ::testing::TestParamInfo<CoderCase>& info) { return std::string(info.param.name); });

// Takes each row band as it is announced and keeps a copy, to compare with the finished picture.
class RowSink : public PictureCallbacks {
 public:
  bool BeginFrame(const PictureRecord& frame, int32_t*) override {
    frame_ = frame;
    pictures.push_back({});
    return true;
  }
  // row: the band just finished; available: macroblock rows ready from the top.
  void RowsDone(int32_t row, int32_t available) override {
    Seen& s = pictures.back();
    s.calls.push_back({row, available});
    for (; s.copied < available; ++s.copied)
      for (int32_t y = 0; y < 16; ++y) {
        const uint8_t* line = frame_.luma + (16 * s.copied + y) * frame_.stride;
        s.luma.insert(s.luma.end(), line, line + width);
      }
  }
  void EndFrame() override { pictures.back().ended = true; }

  struct Seen {
    std::vector<std::pair<int32_t, int32_t>> calls;
    std::vector<uint8_t> luma;  // rows in the order handed over, width bytes each
    bool ended = false;
    int32_t copied = 0;
  };
  std::vector<Seen> pictures;
  int32_t width = 0;

 private:
  PictureRecord frame_{};
};

// Progressive pictures and MBAFF frames (whose pair rows are final two macroblock rows at a
// time) hand over one macroblock row per call.
class H264RowSink : public ::testing::TestWithParam<bool> {};

TEST_P(H264RowSink, RowsArriveDuringThePictureAndAreFinal) {
  const bool mbaff = GetParam();
  const std::vector<YuvPicture> source = mbaff ? MakeInterlacedPictures("testsrc2", 352, 288, 4, 25)
                                               : MakeTestPictures("testsrc2", 352, 288, 4, 25);
  DriverConfig config;
  config.format = kFormatH264;
  config.width = 352;
  config.height = 288;
  config.anchorDistance = 1;
  config.bitRate = 1500000;
  if (mbaff) {
    config.progressiveSequence = 0;
    config.adjustRecords = [](EncodeFrame* f, int32_t, int32_t count) {
      for (int32_t i = 0; i < count; ++i) {
        MacroblockRecord& r = f->macroblocks[i];
        r.flags = (r.flags & ~kMbFieldDct) | ((i % 22 + i / 44) % 3 == 0 ? kMbFieldDct : 0);
      }
    };
  }
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  RowSink sink;
  sink.width = 352;
  DecodeOptions options;
  options.codecKind = 4;
  options.callbacks = &sink;
  const DecodeRun run = DecodeStream(driver.stream(), options);
  ASSERT_EQ(run.pictures.size(), 4u);
  ASSERT_EQ(sink.pictures.size(), 4u);
  for (size_t i = 0; i < sink.pictures.size(); ++i) {
    const RowSink::Seen& s = sink.pictures[i];
    EXPECT_TRUE(s.ended);
    // Rows one band at a time while decoding goes on, not the whole picture at its end.
    EXPECT_GE(s.calls.size(), 17u) << "picture " << i;
    int32_t next = 0;
    for (const auto& call : s.calls) {
      EXPECT_EQ(call.first, next);
      EXPECT_EQ(call.second, next + 1);
      next = call.second;
    }
    EXPECT_EQ(next, 18);
    // What the sink took is the final picture: deblocking had finished with those rows.
    EXPECT_EQ(s.luma, driver.reconstruction()[i].y) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, H264RowSink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "mbaff" : "progressive"; });

}  // namespace
