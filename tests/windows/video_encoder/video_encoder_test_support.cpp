/*
 * Builds the fixtures the encoder tests run on: input media types, timed sample scripts, and a
 * graph in which a push source feeds the encoder and the encoder feeds a recording sink. A test
 * creates the graph, attaches the recording stages to the encoder's engine, connects the pins and
 * runs it. Each picture the engine hands to the stages is noted with its time and captions, then
 * leaves as one marker-filled block, which can be picked out of the sink's samples afterwards.
 */
#include "tests/windows/video_encoder/video_encoder_test_support.h"

#include <amvideo.h>
#include <dvdmedia.h>

#include <cstring>

#include "encoder/core/encode_frame.h"
#include "include/com/guids.h"

namespace {

constexpr GUID kFormatVideoInfo = MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
constexpr GUID kFormatVideoInfo2 = MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

// Only Data1 differs between fourcc subtypes, so the rest comes from the UYVY one. The first
// character lands in the lowest byte: "YUY2" gives 0x32595559. The string needs at least four
// characters.
GUID SubtypeOf(const char* fourcc) {
  GUID g = FourccSubtype("UYVY");
  g.Data1 = static_cast<unsigned char>(fourcc[0]) | static_cast<unsigned char>(fourcc[1]) << 8 |
            static_cast<unsigned long>(static_cast<unsigned char>(fourcc[2])) << 16 |
            static_cast<unsigned long>(static_cast<unsigned char>(fourcc[3])) << 24;
  return g;
}

}  // namespace

// Packed 4:2:2 takes two bytes a pixel, and any other fourcc is counted as 4:2:0: 352x288 gives
// 202752 bytes for UYVY and 152064 for YV12.
int32_t FrameBytes(const char* fourcc, int32_t width, int32_t height) {
  if (!std::strcmp(fourcc, "UYVY") || !std::strcmp(fourcc, "YUY2")) return 2 * width * height;
  return width * height * 3 / 2;
}

CMediaType MakeInputType(const InputTypeSpec& s) {
  CMediaType type;
  type.majortype = kMediaTypeVideo;
  type.subtype = SubtypeOf(s.fourcc);
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = FrameBytes(s.fourcc, s.width, s.height);
  BITMAPINFOHEADER* bmi;
  if (s.block == InputBlock::kVideoInfo2) {
    const ULONG bytes = s.formatBytes ? s.formatBytes : sizeof(VIDEOINFOHEADER2);
    // The allocation never goes below the full record, because the fields below are written
    // whatever size the test asks for.
    BYTE* block = type.AllocFormatBuffer(bytes < sizeof(VIDEOINFOHEADER2) ? sizeof(VIDEOINFOHEADER2) : bytes);
    std::memset(block, 0, sizeof(VIDEOINFOHEADER2));
    VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(block);
    v->AvgTimePerFrame = s.frameTime;
    v->rcTarget = s.target;
    v->dwInterlaceFlags = s.interlace;
    v->dwPictAspectRatioX = 4;
    v->dwPictAspectRatioY = 3;
    bmi = &v->bmiHeader;
    type.formattype = kFormatVideoInfo2;
    // Set last, so the type can claim fewer bytes than the block holds. With formatBytes at 20 the
    // whole record is filled in, yet a reader is told of 20 bytes.
    type.cbFormat = bytes;
  } else {
    const ULONG bytes = s.formatBytes ? s.formatBytes : sizeof(VIDEOINFOHEADER);
    BYTE* block = type.AllocFormatBuffer(bytes < sizeof(VIDEOINFOHEADER) ? sizeof(VIDEOINFOHEADER) : bytes);
    std::memset(block, 0, sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(block);
    v->AvgTimePerFrame = s.frameTime;
    v->rcTarget = s.target;
    bmi = &v->bmiHeader;
    type.formattype = kFormatVideoInfo;
    type.cbFormat = bytes;
  }
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = s.width;
  bmi->biHeight = s.height;
  bmi->biPlanes = 1;
  bmi->biBitCount = 16;
  bmi->biCompression = type.subtype.Data1;
  bmi->biSizeImage = type.lSampleSize;
  return type;
}

CMediaType CodedVideoType() {
  CMediaType type;
  type.majortype = kMediaTypeVideo;
  type.subtype = PrivateStreamSubtype;
  return type;
}

bool RecordingStages::Init(EncoderParams* params, PictureCoder*) {
  sink_ = params->sink;
  return true;
}

void RecordingStages::PlaceInGop(EncodeFrame* frame, int32_t) { frame->pictureType = 1; }

// The picture is recorded before a buffer is requested, so it appears in the list even when the
// sink has none to give. Only the input pointer is kept, not the bytes behind it. A caption pair
// 0x12, 0x34 is stored as 0x3412.
void RecordingStages::EncodeWholePicture(EncodeFrame* frame) {
  RecordedPicture picture{frame->inputData, frame->presentationTime, frame->duplicate, {}};
  for (int32_t i = 0; i < frame->captionCount; ++i)
    picture.captions.push_back(static_cast<uint16_t>(frame->captions[i][0] | frame->captions[i][1] << 8));
  pictures.push_back(std::move(picture));
  sink_->SetSampleTime(frame->presentationTime, frame->presentationTime, 1, 0);
  uint8_t* buffer = sink_->GetBuffer();
  if (buffer == nullptr) return;
  std::memset(buffer, kMarker, kBlockBytes);
  sink_->Deliver(buffer, kBlockBytes);
}

// Each filter gets a reference of its own besides the graph's, so the public pointers stay valid
// until the destructor. Nothing is connected yet, which leaves room to attach stages first.
EncoderGraph::EncoderGraph(std::vector<CMediaType> offered, std::vector<ScriptedSample> script,
                           REFERENCE_TIME commonStart) {
  source = new PushSourceFilter(std::move(offered), std::move(script));
  source->AddRef();
  HRESULT hr = S_OK;
  encoder = new MPGVENC(nullptr, &hr);
  encoder->AddRef();
  sink = new SyncRecordingSink({CodedVideoType()}, commonStart);
  sink->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(encoder, L"Video Encoder");
  platform.graph->AddFilter(sink, L"Sink");
}

EncoderGraph::~EncoderGraph() {
  // Streaming has to end before the filters are taken out of the graph.
  if (platform.control) platform.control->Stop();
  platform.graph->RemoveFilter(source);
  platform.graph->RemoveFilter(encoder);
  platform.graph->RemoveFilter(sink);
  source->Release();
  encoder->Release();
  sink->Release();
}

HRESULT EncoderGraph::Connect() {
  HRESULT hr = platform.graph->ConnectDirect(source->GetPin(0), encoder->GetPin(0), nullptr);
  if (FAILED(hr)) return hr;
  return platform.graph->ConnectDirect(encoder->GetPin(1), sink->GetPin(0), nullptr);
}

RecordingStages* EncoderGraph::AttachStages() {
  RecordingStages* stages = new RecordingStages;
  encoder->Engine()->AttachStages(stages);
  return stages;
}

// Frame i is filled with the byte 16 + i, so frames can be told apart; the value wraps to 0 at
// frame 240. Each stop time is the next start.
std::vector<ScriptedSample> FrameScript(int count, int32_t bytes, int64_t frameTime, int64_t firstTime) {
  std::vector<ScriptedSample> script;
  for (int i = 0; i < count; ++i) {
    ScriptedSample s;
    s.data.assign(bytes, static_cast<BYTE>(16 + i));
    s.hasStart = s.hasStop = true;
    s.start = firstTime + frameTime * i;
    s.stop = s.start + frameTime;
    script.push_back(std::move(s));
  }
  return script;
}

// The size is compared first, so an empty sample is never indexed.
std::vector<ReceivedSample> CodedBlocks(SyncRecordingSink* sink) {
  std::vector<ReceivedSample> blocks;
  for (ReceivedSample& s : sink->Samples())
    if (s.data.size() == RecordingStages::kBlockBytes && s.data[0] == RecordingStages::kMarker) blocks.push_back(s);
  return blocks;
}
