// MPEG-4 part 2 AVIs through the Video Decoder: ffmpeg's streams tagged DX50 and DIVX with the
// VOL in band and behind the bitmap header of the format block (+global_header), and the
// project's own coder's stream. Two ways in: the platform's File Source and AVI Splitter (Wine
// 8's splitter offers no media type for MPEG-4 part 2 streams, so that case is skipped there),
// and a push source delivering the file's chunks with the type and times an AVI splitter gives
// them (one chunk a sample, in file order, one frame period apart). Every picture must equal the
// engine's own decode of the same elementary stream, in count, order and times; the pictures
// are written for the native check against ffmpeg's decode.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "decoder/portable/post_filter_mask.h"
#include "module/portable/cpu_features.h"
#include "tests/windows/video_decoder/avi_video_chunks.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

constexpr REFERENCE_TIME kFramePeriod = 400000;  // every input is 25 pictures a second

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, const GUID* major) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    bool match = direction == wanted;
    if (match && major) {
      match = false;
      IEnumMediaTypes* types = nullptr;
      AM_MEDIA_TYPE* type = nullptr;
      if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
        while (!match && types->Next(1, &type, nullptr) == S_OK) {
          match = type->majortype == *major;
          DeleteMediaType(type);
        }
        types->Release();
      }
    }
    if (match) found = pin;
    else pin->Release();
  }
  pins->Release();
  return found;
}

// What each output pin of a filter offers, as "pin: major/subtype FourCC, ..." for a failure.
std::string OfferedTypes(IBaseFilter* filter) {
  std::string text;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return "(no pins)";
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    if (direction == PINDIR_OUTPUT) {
      text += "[pin:";
      IEnumMediaTypes* types = nullptr;
      AM_MEDIA_TYPE* type = nullptr;
      if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
        while (types->Next(1, &type, nullptr) == S_OK) {
          char code[5] = {}, major[5] = {};
          std::memcpy(code, &type->subtype.Data1, 4);
          std::memcpy(major, &type->majortype.Data1, 4);
          text += std::string(" ") + major + "/" + code;
          DeleteMediaType(type);
        }
        types->Release();
      }
      text += "]";
    }
    pin->Release();
  }
  pins->Release();
  return text.empty() ? "no output pin" : text;
}

// The platform's File Source and AVI Splitter, the decoder made directly and an NV12 sink.
class SplitterDecoderGraph {
 public:
  explicit SplitterDecoderGraph(const std::string& avi) {
    HRESULT hr = S_OK;
    decoder = new VideoDecoderFilter(nullptr, &hr);
    decoder->AddRef();
    sink = new RecordingSinkFilter({SubtypeOnly("NV12")});
    sink->AddRef();
    const std::wstring wide(avi.begin(), avi.end());
    HRESULT step = platform.graph->AddSourceFilter(wide.c_str(), L"File Source", &source_);
    if (step != S_OK) { Fail("AddSourceFilter", step); return; }
    step = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(&splitter_));
    if (step != S_OK) { Fail("creating the AVI Splitter", step); return; }
    if (platform.graph->AddFilter(splitter_, L"AVI Splitter") != S_OK) { Fail("AddFilter", E_FAIL); return; }
    fileOut_ = FirstPin(source_, PINDIR_OUTPUT, nullptr);
    splitterIn_ = FirstPin(splitter_, PINDIR_INPUT, nullptr);
    if (!fileOut_ || !splitterIn_) { Fail("finding the pins", E_FAIL); return; }
    step = platform.graph->ConnectDirect(fileOut_, splitterIn_, nullptr);
    if (step != S_OK) { Fail("connecting the File Source to the AVI Splitter", step); return; }
    video = FirstPin(splitter_, PINDIR_OUTPUT, &MEDIATYPE_Video);
    if (!video) {
      Fail("finding a video output pin", E_FAIL);
      failure += "; the splitter offers " + OfferedTypes(splitter_);
      return;
    }
    platform.graph->AddFilter(decoder, L"Video Decoder");
    platform.graph->AddFilter(sink, L"Sink");
  }
  // The platform's splitter destroys its output pins when its input is disconnected: the pin
  // references go first.
  ~SplitterDecoderGraph() {
    platform.control->Stop();
    if (video) video->Release();
    if (fileOut_) fileOut_->Release();
    if (splitterIn_) splitterIn_->Release();
    platform.graph->RemoveFilter(decoder);
    platform.graph->RemoveFilter(sink);
    if (splitter_) {
      platform.graph->RemoveFilter(splitter_);
      splitter_->Release();
    }
    if (source_) source_->Release();
    decoder->Release();
    sink->Release();
  }

  PlatformGraph platform;
  IPin* video = nullptr;  // null when the splitter could not be set up; failure says why
  std::string failure;
  VideoDecoderFilter* decoder = nullptr;
  RecordingSinkFilter* sink = nullptr;

 private:
  void Fail(const char* what, HRESULT hr) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: 0x%08lX", what, static_cast<unsigned long>(hr));
    failure = text;
  }

  IBaseFilter* source_ = nullptr;
  IBaseFilter* splitter_ = nullptr;
  IPin* fileOut_ = nullptr;
  IPin* splitterIn_ = nullptr;
};

struct AviCase {
  const char* name;  // <name>.avi and its elementary stream <name>.m4v
  const char* fourcc;
  bool extradata;  // the VOL is only in the splitter's format block (the others may have it there too)
};

const AviCase kCases[] = {
    {"dx50_inband", "DX50", false},
    {"divx_global_header", "DIVX", true},
    {"own_coder", "DX50", false},
};

std::string Mpeg4FixtureDir() {
  const char* dir = std::getenv("VYX_FIXTURE_DIR");
  return std::string(dir ? dir : ".") + "/video_decoder_mpeg4";
}

// The bytes behind the bitmap header of a VIDEOINFOHEADER block.
Bytes FormatExtradata(const CMediaType& type) {
  if (type.formattype != FORMAT_VideoInfo || type.cbFormat <= sizeof(VIDEOINFOHEADER)) return {};
  return Bytes(type.pbFormat + sizeof(VIDEOINFOHEADER), type.pbFormat + type.cbFormat);
}

class VideoDecoderMpeg4Avi : public ::testing::TestWithParam<AviCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

// The graph's pictures against the engine's decode of the elementary stream with the output
// post-filter the filter chose (from the processor and whether the graph has a clock); the
// engine's unfiltered pictures are written out for the native check against ffmpeg, which has
// no such filter, when `written` names a file.
void ExpectEnginePictures(IGraphBuilder* graph, RecordingSinkFilter* sink, const Bytes& es,
                          const Bytes& extradata, const std::string& written) {
  IMediaFilter* filter = nullptr;
  IReferenceClock* clock = nullptr;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)))) {
    filter->GetSyncSource(&clock);
    filter->Release();
  }
  const int32_t mask = Mpeg4PostFilterMask(GetCpuFeatureFlags(), clock != nullptr, 352, 288);
  if (clock) clock->Release();
  const std::vector<EnginePicture> expected = EnginePictures(es, kLayoutNv12, 0, 3, extradata, mask);
  const std::vector<EnginePicture> unfiltered = EnginePictures(es, kLayoutNv12, 0, 3, extradata);
  ASSERT_EQ(unfiltered.size(), expected.size());
  const std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(got.size(), expected.size());
  std::ofstream pictures;
  if (!written.empty()) pictures.open(written, std::ios::binary);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].data.size(), expected[i].bytes.size()) << i;
    EXPECT_TRUE(got[i].data == expected[i].bytes) << "picture " << i;
    EXPECT_EQ(got[i].start, static_cast<REFERENCE_TIME>(i) * kFramePeriod) << i;
    EXPECT_EQ(got[i].stop, got[i].start + kFramePeriod) << i;
    if (pictures.is_open()) {
      pictures.write(reinterpret_cast<const char*>(unfiltered[i].bytes.data()),
                     static_cast<std::streamsize>(unfiltered[i].bytes.size()));
    }
  }
  if (pictures.is_open()) EXPECT_TRUE(static_cast<bool>(pictures));
  // The own coder's streams keep quantisers the filter leaves alone (strength 2 and below).
  size_t filtered = 0;
  for (size_t i = 0; i < got.size(); ++i) filtered += got[i].data != unfiltered[i].bytes;
  std::printf("post-filter mask 0x%02x: %zu of %zu pictures changed by it\n", unsigned(mask), filtered,
              got.size());
}

void ExpectFourcc(const CMediaType& input, const char* fourcc) {
  char code[5] = {};
  std::memcpy(code, &input.subtype.Data1, 4);
  EXPECT_STREQ(code, fourcc);
}

TEST_P(VideoDecoderMpeg4Avi, ThroughThePlatformsAviSplitter) {
  const AviCase& c = GetParam();
  const std::string base = Mpeg4FixtureDir() + "/" + c.name;
  const Bytes es = ReadBytes(base + ".m4v");
  ASSERT_FALSE(es.empty()) << "run make_video_decoder_mpeg4_inputs first";
  SplitterDecoderGraph g(base + ".avi");
  if (g.video == nullptr && g.failure.find("[pin:]") != std::string::npos)
    GTEST_SKIP() << "the platform's AVI Splitter offers no media type for this stream (" << g.failure << ")";
  ASSERT_NE(g.video, nullptr) << g.failure;
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.video, g.decoder->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(g.decoder->GetPin(1), g.sink->GetPin(0), nullptr), S_OK);
  const CMediaType input = g.decoder->InputPin()->CurrentMediaType();
  ExpectFourcc(input, c.fourcc);
  const Bytes extradata = FormatExtradata(input);
  if (c.extradata) EXPECT_FALSE(extradata.empty()) << "no headers behind the bitmap header";
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
  g.platform.control->Stop();
  ExpectEnginePictures(g.platform.graph, g.sink, es, extradata, base + "_splitter.nv12");
}

// The type an AVI splitter gives the stream: the FourCC subtype, a VIDEOINFOHEADER whose bitmap
// header is the stream's strf chunk (with what follows it) and the frame period.
CMediaType AviStreamType(const AviVideo& avi) {
  CMediaType type;
  type.InitMediaType();
  type.majortype = MEDIATYPE_Video;
  const size_t size = offsetof(VIDEOINFOHEADER, bmiHeader) + avi.format.size();
  BYTE* block = type.AllocFormatBuffer(static_cast<ULONG>(size));
  ZeroMemory(block, size);
  std::memcpy(block + offsetof(VIDEOINFOHEADER, bmiHeader), avi.format.data(), avi.format.size());
  VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(block);
  v->AvgTimePerFrame = avi.microsecondsPerFrame * 10;
  type.subtype = FourccSubtype("XXXX");
  type.subtype.Data1 = v->bmiHeader.biCompression;
  type.formattype = FORMAT_VideoInfo;
  type.bFixedSizeSamples = FALSE;
  type.bTemporalCompression = TRUE;
  return type;
}

// An I-VOP in the chunk (vop_coding_type 0 after the VOP start code).
bool HoldsIntraVop(const Bytes& chunk) {
  for (size_t i = 0; i + 4 < chunk.size(); ++i)
    if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1 && chunk[i + 3] == 0xB6) return (chunk[i + 4] >> 6) == 0;
  return false;
}

TEST_P(VideoDecoderMpeg4Avi, ChunksAsAnAviSplitterDeliversThem) {
  const AviCase& c = GetParam();
  const std::string base = Mpeg4FixtureDir() + "/" + c.name;
  const Bytes es = ReadBytes(base + ".m4v");
  ASSERT_FALSE(es.empty()) << "run make_video_decoder_mpeg4_inputs first";
  AviVideo avi;
  ASSERT_TRUE(ReadAviVideo(base + ".avi", &avi));
  ASSERT_EQ(avi.microsecondsPerFrame * 10, kFramePeriod);
  std::vector<ScriptedSample> script;
  for (const Bytes& chunk : avi.chunks) {
    ScriptedSample s;
    s.data = chunk;
    s.hasStart = s.hasStop = true;
    s.start = kFramePeriod * static_cast<REFERENCE_TIME>(script.size());
    s.stop = s.start + kFramePeriod;
    s.syncPoint = HoldsIntraVop(chunk);
    script.push_back(std::move(s));
  }
  const CMediaType type = AviStreamType(avi);
  ExpectFourcc(type, c.fourcc);
  const Bytes extradata = FormatExtradata(type);
  if (c.extradata) EXPECT_FALSE(extradata.empty()) << "no headers behind the bitmap header";
  DecoderGraph g(type, std::move(script), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events, 60000), EC_COMPLETE);
  g.platform.control->Stop();
  ExpectEnginePictures(g.platform.graph, g.sink, es, extradata, base + "_decoded.nv12");
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoDecoderMpeg4Avi, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AviCase>& info) { return std::string(info.param.name); });

// "Video In" takes the four MPEG-4 part 2 FourCCs and still refuses the others.
TEST(VideoDecoderMpeg4Types, TheFourFourccsAreTakenOthersRefused) {
  HRESULT hr = S_OK;
  VideoDecoderFilter* decoder = new VideoDecoderFilter(nullptr, &hr);
  decoder->AddRef();
  struct TypeCase {
    const char* fourcc;
    HRESULT expected;
  };
  const TypeCase cases[] = {{"DIVX", S_OK}, {"DX50", S_OK}, {"MP4V", S_OK}, {"mp4v", S_OK},
                            {"XVID", E_INVALIDARG}, {"divx", E_INVALIDARG}, {"H264", S_OK},
                            {"H265", E_INVALIDARG}};
  for (const TypeCase& t : cases) {
    CMediaType type = SubtypeOnly(t.fourcc);
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    ZeroMemory(v, sizeof(VIDEOINFOHEADER));
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = 352;
    v->bmiHeader.biHeight = 288;
    type.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(decoder->InputPin()->CheckMediaType(&type), t.expected) << t.fourcc;
  }
  decoder->Release();
}

}  // namespace
