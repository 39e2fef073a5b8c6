// The last picture of a field-per-sample stream: coded at end of stream from its two fields in
// their places, whether or not a field without a partner followed it.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/core/encode_frame.h"
#include "tests/doubles/sync_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_encoder/raw_video_source.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

constexpr int32_t kWidth = 64, kFrameRows = 64, kFrames = 6;

// Records, for each coded picture, the first luma byte of the buffer the engine takes as the
// picture's top field and of its other buffer.
class FieldRecordingStages : public RecordingStages {
 public:
  void EncodeWholePicture(EncodeFrame* frame) override {
    fields.push_back({frame->inputData[0], frame->inputSecondBuffer ? frame->inputSecondBuffer[0] : uint8_t{0},
                      frame->topFieldFirst});
    RecordingStages::EncodeWholePicture(frame);
  }
  struct Fields {
    uint8_t top, bottom;
    int32_t topFieldFirst;
  };
  std::vector<Fields> fields;
};

// Frame k: luma of its top field 0x10 + k, of its bottom field 0x80 + k.
uint8_t TopValue(int k) { return static_cast<uint8_t>(0x10 + k); }
uint8_t BottomValue(int k) { return static_cast<uint8_t>(0x80 + k); }

std::string WriteFrames() {
  const std::string path = "video_encoder_field_end_input.raw";
  FILE* f = std::fopen(path.c_str(), "wb");
  for (int k = 0; k < kFrames; ++k) {
    for (int y = 0; y < kFrameRows; ++y) {
      std::vector<uint8_t> row(2 * kWidth, 0x80);  // YUY2: luma at even bytes
      for (int x = 0; x < kWidth; ++x) row[2 * x] = (y % 2 == 0) ? TopValue(k) : BottomValue(k);
      std::fwrite(row.data(), 1, row.size(), f);
    }
  }
  std::fclose(f);
  return path;
}

class VideoEncoderFieldEnd : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_P(VideoEncoderFieldEnd, LastPictureKeepsItsTopFieldOnTop) {
  const int fieldsSent = GetParam();
  RawVideoSpec spec;
  spec.path = WriteFrames();
  spec.fourcc = "YUY2";
  spec.width = kWidth;
  spec.height = kFrameRows;
  spec.asFields = true;
  spec.samplesPerSecond = 60000.0 / 1001;
  spec.sampleLimit = fieldsSent;
  RawVideoSourceFilter* source = new RawVideoSourceFilter(MakeInputType({"YUY2", kWidth, kFrameRows / 2, 166833}), spec);
  source->AddRef();
  HRESULT hr = S_OK;
  MPGVENC* encoder = new MPGVENC(nullptr, &hr);
  encoder->AddRef();
  SyncRecordingSink* sink = new SyncRecordingSink({CodedVideoType()}, 0);
  sink->AddRef();
  {
    PlatformGraph platform;
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(encoder, L"Video Encoder");
    platform.graph->AddFilter(sink, L"Sink");
    ASSERT_EQ(platform.graph->ConnectDirect(source->GetPin(0), encoder->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(platform.graph->ConnectDirect(encoder->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    ASSERT_TRUE(encoder->DescribeInput().fieldIdentitiesValid);
    VideoEncoderSettings s;
    encoder->GetSettings(&s);
    s.deinterlace = kDeinterlaceKeepInterlaced;
    s.options |= kOptionNoPreprocessing;
    ASSERT_EQ(encoder->SetSettings(&s), S_OK);
    FieldRecordingStages* stages = new FieldRecordingStages;
    encoder->Engine()->AttachStages(stages);
    ASSERT_EQ(platform.control->Run(), S_OK);
    EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
    platform.control->Stop();
    // Only whole pairs are coded; a last field without its partner is not.
    ASSERT_EQ(stages->fields.size(), static_cast<size_t>(fieldsSent / 2));
    for (size_t k = 0; k < stages->fields.size(); ++k) {
      EXPECT_EQ(stages->fields[k].top, TopValue(static_cast<int>(k))) << "picture " << k;
      EXPECT_EQ(stages->fields[k].bottom, BottomValue(static_cast<int>(k))) << "picture " << k;
      EXPECT_EQ(stages->fields[k].topFieldFirst, 1) << "picture " << k;
    }
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(encoder);
    platform.graph->RemoveFilter(sink);
  }
  source->Release();
  encoder->Release();
  sink->Release();
  std::remove(spec.path.c_str());
}

// Whole pairs only, and a last field without its partner.
INSTANTIATE_TEST_SUITE_P(Fields, VideoEncoderFieldEnd, testing::Values(2 * kFrames, 2 * kFrames - 1));

}  // namespace
