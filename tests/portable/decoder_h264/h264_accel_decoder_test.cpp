// The accelerated H.264 picture decoder (accelerator mode 3) against a callbacks double: the
// picture parameters it sends (surfaces, references, sizes), the picture ends, and the store's
// pictures, which the software decoder still makes and which must equal its normal pictures.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/h264/h264_accel_picture_decoder.h"
#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_test_streams.h"

namespace {

// Reads a little-endian 16-bit field of the parameter block: bytes 0x77 0x00 give 119.
uint16_t U16(const std::vector<uint8_t>& p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }

// Records what the decoder sends; at each picture end the picture to show is read out of the
// store as I420 at the coded size.
class RecordingCallbacks : public AcceleratorCallbacks {
 public:
  // Copies the block before answering, so refused pictures are recorded as well and the refusal
  // test can count them.
  bool BeginPicture(const uint8_t* parameters) override {
    parameters_.emplace_back(parameters, parameters + dxva_picture_parameters::kSize);
    return !refuse;
  }
  // Mode 3 is expected to send no buffers. Each call to this method or to Submit is counted, and
  // refused, so that the test can demand a count of zero.
  bool GetBuffer(uint8_t**, uint32_t*, uint8_t**, uint32_t*) override {
    ++bufferCalls;
    return false;
  }
  bool Submit(uint32_t, uint32_t, uint32_t, uint32_t) override {
    ++bufferCalls;
    return false;
  }
  bool EndPicture(const AcceleratorPictureEnd& end) override {
    ends.push_back(end);
    // The picture is copied at once, before decoding goes on and its surface can be used again.
    // Without a parser, as in the refusal and parameter tests, just the end is recorded.
    if (end.shownIndex != kNoSurface && parser) shown.push_back(StorePicture(end.shownIndex));
    return true;
  }
  int32_t QueryAccelerator(const void*, void**) override { return -1; }

  // The configuration points back at this object, which therefore has to outlive each decoder that
  // uses it.
  AcceleratorConfig Config() {
    AcceleratorConfig c{};
    c.callbacks = this;
    c.surfaceCount = 5;
    return c;
  }
  const std::vector<std::vector<uint8_t>>& parameters() const { return parameters_; }

  // Set through afterInit once the parser exists and cleared after the run, so that no later test
  // reads through an old pointer.
  static StreamParser* parser;
  bool refuse = false;
  int bufferCalls = 0;
  std::vector<AcceleratorPictureEnd> ends;
  std::vector<std::vector<uint8_t>> shown;

 private:
  std::vector<uint8_t> StorePicture(uint16_t index) const {
    const PictureDecoder& d = *parser->decoder();
    const PictureBuffer* p = parser->frameStore().GetPicture(index);
    // An empty result can't equal a real picture, so a missing surface shows up as a failed
    // comparison.
    if (p == nullptr || p->luma == nullptr) return {};
    const int32_t w = d.codedWidth, h = d.codedHeight;
    std::vector<uint8_t> i420(size_t(w) * h * 3 / 2);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) i420[size_t(y) * w + x] = p->luma[size_t(y) * d.stride + x];
    uint8_t* cb = i420.data() + size_t(w) * h;
    uint8_t* cr = cb + size_t(w / 2) * (h / 2);
    for (int32_t y = 0; y < h / 2; ++y)
      for (int32_t x = 0; x < w / 2; ++x) {
        // The store interleaves its chroma, Cb in the even bytes and Cr in the odd ones, with the
        // same stride as luma. I420 wants two separate planes.
        cb[size_t(y) * (w / 2) + x] = p->chroma[size_t(y) * d.stride + 2 * x];
        cr[size_t(y) * (w / 2) + x] = p->chroma[size_t(y) * d.stride + 2 * x + 1];
      }
    return i420;
  }
  std::vector<std::vector<uint8_t>> parameters_;
};
StreamParser* RecordingCallbacks::parser = nullptr;

// Decodes one stream twice, first in software for the wanted pictures and then through the
// callbacks, and compares the two in output order.
TEST(H264AccelDecoder, StorePicturesEqualTheSoftwareDecodersAndIdrFramesSendNoReferences) {
  const std::vector<uint8_t> stream =
      MakeX264Stream("accel_baseline", "--profile baseline --keyint 6 --ref 2", "176x144", 14);
  ASSERT_FALSE(stream.empty());
  DecodeOptions software;
  software.codecKind = 4;
  const DecodeRun want = DecodeStream(stream, software);
  ASSERT_EQ(want.pictures.size(), 14u);

  RecordingCallbacks callbacks;
  const AcceleratorConfig config = callbacks.Config();
  DecodeOptions accelerated = software;
  accelerated.accelerator = &config;
  accelerated.acceleratorMode = 3;
  accelerated.afterInit = [](StreamParser* p) { RecordingCallbacks::parser = p; };
  DecodeStream(stream, accelerated);
  RecordingCallbacks::parser = nullptr;

  // Equal counts are required before the loop, which indexes both lists.
  ASSERT_EQ(callbacks.shown.size(), want.pictures.size());
  for (size_t i = 0; i < want.pictures.size(); ++i) {
    EXPECT_TRUE(callbacks.shown[i] == want.pictures[i].i420) << "picture " << i;
  }
  EXPECT_EQ(callbacks.bufferCalls, 0) << "no macroblock-control or residual buffers";
  ASSERT_EQ(callbacks.parameters().size(), 14u);
  int idr = 0;
  for (size_t i = 0; i < callbacks.parameters().size(); ++i) {
    const std::vector<uint8_t>& p = callbacks.parameters()[i];
    EXPECT_EQ(U16(p, 0), callbacks.ends[i].decodedIndex) << i;
    // Sizes are sent in macroblocks less one: 176 / 16 - 1 = 10 and 144 / 16 - 1 = 8.
    EXPECT_EQ(U16(p, 8), 176 / 16 - 1) << i;
    EXPECT_EQ(U16(p, 10), 144 / 16 - 1) << i;
    EXPECT_EQ(p[17], 3) << i;
    EXPECT_EQ(p[23], 1);
    EXPECT_EQ(p[24], 1);
    EXPECT_EQ(p[25], 3);
    EXPECT_EQ(p[36], 1);
    EXPECT_EQ(U16(p, 38), 0xFFFF);
    if (p[19]) {  // I pictures: the IDR frames at 0, 6 and 12
      ++idr;
      EXPECT_EQ(U16(p, 4), 0xFFFF) << i;
      EXPECT_EQ(U16(p, 6), 0xFFFF) << i;
    } else {
      EXPECT_NE(U16(p, 4), 0xFFFF) << i;
      EXPECT_NE(U16(p, 4), U16(p, 0)) << "a P picture never refers to itself";
      // Baseline has no B pictures, so the backward reference at offset 6 stays empty in P
      // pictures too.
      EXPECT_EQ(U16(p, 6), 0xFFFF) << i;
    }
  }
  EXPECT_EQ(idr, 3);
}

TEST(H264AccelDecoder, ARefusedPictureIsNotDecoded) {
  const std::vector<uint8_t> stream = MakeX264Stream("accel_refused", "--profile baseline", "64x64", 3);
  ASSERT_FALSE(stream.empty());
  RecordingCallbacks callbacks;
  callbacks.refuse = true;
  const AcceleratorConfig config = callbacks.Config();
  DecodeOptions options;
  options.codecKind = 4;
  options.accelerator = &config;
  options.acceleratorMode = 3;
  DecodeStream(stream, options);
  // A refusal doesn't stop the run: the parameters of all three pictures are still offered.
  EXPECT_EQ(callbacks.parameters().size(), 3u);
  // A picture whose parameters were refused is not decoded and has no end of its own.
  for (const AcceleratorPictureEnd& end : callbacks.ends) EXPECT_EQ(end.decodedIndex, kNoSurface);
}

// One reference table and the parameters it must lead to. A table entry is twice the picture
// index, so 6 names picture 3, and 0xFF means no entry. Structure 3 is a frame, 1 and 2 are single
// fields.
struct AccelReferenceCase {
  int32_t codingType, structure, width, height;
  uint8_t table[2];
  int32_t current;
  uint16_t forward, backward, widthMbsMinus1, heightMbsMinus1;
};

class H264AccelReferences : public ::testing::TestWithParam<AccelReferenceCase> {};

// Drives the picture decoder directly, without a parser, so the test itself sets the state that
// BeginPicture reads.
TEST_P(H264AccelReferences, ParametersNameTheTablesFirstEntry) {
  const AccelReferenceCase& c = GetParam();
  RecordingCallbacks callbacks;
  const AcceleratorConfig config = callbacks.Config();
  H264AccelPictureDecoder decoder(0, &config);
  decoder.Init();
  // The size in macroblocks is set before BeginSequence, and the picture, table and coding type
  // before BeginPicture.
  decoder.widthMbs = c.width / 16;
  decoder.heightMbs = c.height / 16;
  ASSERT_TRUE(decoder.BeginSequence());
  PictureBuffer picture{};
  picture.state = 1;
  picture.index = c.current;
  decoder.currentPicture = &picture;
  decoder.refIndexTable = c.table;
  decoder.codingType = c.codingType;
  decoder.pictureStructure = c.structure;
  ASSERT_TRUE(decoder.BeginPicture(false));
  ASSERT_EQ(callbacks.parameters().size(), 1u);
  const std::vector<uint8_t>& p = callbacks.parameters()[0];
  EXPECT_EQ(U16(p, 0), c.current);
  EXPECT_EQ(U16(p, 2), 0);
  EXPECT_EQ(U16(p, 4), c.forward);
  EXPECT_EQ(U16(p, 6), c.backward);
  EXPECT_EQ(U16(p, 8), c.widthMbsMinus1);
  EXPECT_EQ(U16(p, 10), c.heightMbsMinus1);
  EXPECT_EQ(p[17], c.structure);
  EXPECT_EQ(p[19], c.codingType == 1 ? 1 : 0);
  EXPECT_EQ(p[20], c.codingType == 3 ? 1 : 0);
  decoder.EndPicture();
  ASSERT_EQ(callbacks.ends.size(), 1u);
  EXPECT_EQ(callbacks.ends[0].decodedIndex, c.current);
  // No picture was queued for output here, so the end names the decoded surface and none to show.
  EXPECT_EQ(callbacks.ends[0].shownIndex, kNoSurface);
}

// A B picture with one reference missing sends the other one twice. A P picture with no entry, or
// one naming itself, falls back to (current - 1) & 1. Fields halve the height: 1088 / 16 = 68
// rows, 34 per field, sent as 33.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264AccelReferences,
    ::testing::Values(
        AccelReferenceCase{1, 3, 64, 64, {0xFF, 0xFF}, 0, 0xFFFF, 0xFFFF, 3, 3},   // IDR frame
        AccelReferenceCase{3, 3, 64, 64, {6, 0xFF}, 1, 3, 3, 3, 3},                // B naming frame 3
        AccelReferenceCase{3, 3, 64, 64, {0xFF, 4}, 4, 2, 2, 3, 3},                // forward missing
        AccelReferenceCase{3, 3, 64, 64, {2, 8}, 5, 1, 4, 3, 3},                   // both given
        AccelReferenceCase{2, 2, 64, 64, {6, 0xFF}, 3, 0, 0xFFFF, 3, 1},           // own first field: (3 - 1) & 1
        AccelReferenceCase{2, 3, 64, 64, {0xFF, 0xFF}, 2, 1, 0xFFFF, 3, 3},        // none: (current - 1) & 1
        AccelReferenceCase{2, 1, 1920, 1088, {0, 0xFF}, 1, 0, 0xFFFF, 119, 33}));  // a field of 1088 lines

}  // namespace
