// What the Video Encoder tests share: uncompressed input types, a graph of push source, encoder
// and recording sink, and engine stages that stand in for the motion analysis and coding until
// they are attached to the engine: each picture is recorded and leaves as one small block.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <cstdint>
#include <vector>

#include "baseclasses/mediatype.h"
#include "encoder/core/encoder_engine.h"
#include "filters/video_encoder/video_encoder_filter.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/sync_sink.h"
#include "tests/windows/graph_test_support.h"

enum class InputBlock { kVideoInfo, kVideoInfo2 };

struct InputTypeSpec {
  const char* fourcc = "UYVY";
  int32_t width = 352;
  int32_t height = 288;
  int64_t frameTime = 400000;
  InputBlock block = InputBlock::kVideoInfo;
  RECT target = {0, 0, 0, 0};
  DWORD interlace = 0;
  ULONG formatBytes = 0;  // 0: the record's own size
};
CMediaType MakeInputType(const InputTypeSpec& spec);
int32_t FrameBytes(const char* fourcc, int32_t width, int32_t height);

// The type a sink offers: video, the private stream subtype.
CMediaType CodedVideoType();

struct RecordedPicture {
  const uint8_t* data;
  int64_t time;
  int32_t duplicate;
  std::vector<uint16_t> captions;  // the pairs the engine gave the picture, first byte low
};

class RecordingStages : public EncoderPictureStages {
 public:
  bool Init(EncoderParams* params, PictureCoder*) override;
  void PlaceInGop(EncodeFrame* frame, int32_t) override;
  void EncodeWholePicture(EncodeFrame* frame) override;
  void EncodeRowInterleaved(EncodeFrame* frame) override { EncodeWholePicture(frame); }
  void Release() override {}

  std::vector<RecordedPicture> pictures;
  // Bytes each coded picture leaves as.
  static constexpr int32_t kBlockBytes = 16;
  static constexpr uint8_t kMarker = 0xA5;

 private:
  EncoderOutputSink* sink_ = nullptr;
};

// Push source -> MPGVENC (constructed directly) -> SyncRecordingSink in a platform graph.
class EncoderGraph {
 public:
  EncoderGraph(std::vector<CMediaType> offered, std::vector<ScriptedSample> script, REFERENCE_TIME commonStart = 0);
  ~EncoderGraph();
  HRESULT Connect();
  // The stages are attached to the filter's engine (which owns them).
  RecordingStages* AttachStages();

  PlatformGraph platform;
  PushSourceFilter* source = nullptr;
  MPGVENC* encoder = nullptr;
  SyncRecordingSink* sink = nullptr;
};

std::vector<ScriptedSample> FrameScript(int count, int32_t bytes, int64_t frameTime, int64_t firstTime = 0);
// Samples the sink received that carry coded pictures of the stages.
std::vector<ReceivedSample> CodedBlocks(SyncRecordingSink* sink);
