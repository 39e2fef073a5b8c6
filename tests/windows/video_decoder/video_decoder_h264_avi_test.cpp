// x264 streams (FourCC H264) into the Video Decoder and a recording sink: Baseline, x264's
// defaults (High, CABAC, B-pyramid, weighted P) and interlaced MBAFF frames with B pictures. The samples equal the engine's own decode of
// the elementary stream and are written for the native check against ffmpeg. The stream comes from the platform's File Source and AVI Splitter where the
// splitter offers a type for it, and from the push source as the splitter would deliver it (one
// access unit per sample, VIDEOINFOHEADER, 25 Hz times).
#include <windows.h>
#include <dshow.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {
constexpr size_t kFrames = 10;

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    if (direction == wanted) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

bool OffersAType(IPin* pin) {
  IEnumMediaTypes* types = nullptr;
  if (FAILED(pin->EnumMediaTypes(&types))) return false;
  AM_MEDIA_TYPE* type = nullptr;
  const bool any = types->Next(1, &type, nullptr) == S_OK;
  if (any) DeleteMediaType(type);
  types->Release();
  return any;
}

// The decoder's NV12 samples equal the engine's pictures; they go to `file` for the native check.
// An interlaced stream gets an interlaced output type, so the decoder keeps its field flags and
// hands the woven frames over as decoded (no comb filter).
void ExpectEnginePictures(const std::vector<ReceivedSample>& got, const Bytes& es, const std::string& file,
                          bool interlaced) {
  const std::vector<EnginePicture> expected = EnginePictures(es, kLayoutNv12, interlaced ? 1 : 0, 4);
  ASSERT_EQ(expected.size(), kFrames);
  ASSERT_EQ(got.size(), expected.size());
  std::ofstream out(file, std::ios::binary);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].data.size(), expected[i].bytes.size()) << i;
    EXPECT_TRUE(got[i].data == expected[i].bytes) << "picture " << i;
    out.write(reinterpret_cast<const char*>(got[i].data.data()), std::streamsize(got[i].data.size()));
  }
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].start - got[i - 1].start, 400000) << i;
}

// The access units of an x264 stream written with --aud: each starts at an access unit delimiter.
std::vector<Bytes> AccessUnits(const Bytes& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 31) == 9) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    units.emplace_back(s.begin() + starts[k], s.begin() + end);
  }
  return units;
}

CMediaType H264VideoInfoType() {
  CMediaType t;
  t.InitMediaType();
  t.majortype = MEDIATYPE_Video;
  t.subtype = FourccSubtype("H264");
  t.formattype = FORMAT_VideoInfo;
  t.bTemporalCompression = TRUE;
  VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(t.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  ZeroMemory(v, sizeof(*v));
  v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v->bmiHeader.biWidth = 352;
  v->bmiHeader.biHeight = 288;
  v->bmiHeader.biCompression = MAKEFOURCC('H', '2', '6', '4');
  v->rcSource = v->rcTarget = RECT{0, 0, 352, 288};
  v->AvgTimePerFrame = 400000;
  return t;
}

class VideoDecoderH264Avi : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoDecoderH264Avi, FileSourceAndAviSplitterGiveTheEnginePictures) {
  const std::string dir = DecoderFixtureDir();
  const std::string name = GetParam();
  const Bytes es = ReadBytes(dir + "/" + name + ".264");
  ASSERT_FALSE(es.empty()) << "run make_video_decoder_inputs first";
  const std::string avi = dir + "/" + name + ".avi";
  PlatformGraph platform;
  IBaseFilter* source = nullptr;
  IBaseFilter* splitter = nullptr;
  const std::wstring wide(avi.begin(), avi.end());
  ASSERT_EQ(platform.graph->AddSourceFilter(wide.c_str(), L"File Source", &source), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&splitter)),
            S_OK);
  ASSERT_EQ(platform.graph->AddFilter(splitter, L"AVI Splitter"), S_OK);
  IPin* fileOut = FirstPin(source, PINDIR_OUTPUT);
  IPin* splitterIn = FirstPin(splitter, PINDIR_INPUT);
  ASSERT_TRUE(fileOut && splitterIn);
  ASSERT_EQ(platform.graph->ConnectDirect(fileOut, splitterIn, nullptr), S_OK);
  IPin* video = FirstPin(splitter, PINDIR_OUTPUT);
  ASSERT_NE(video, nullptr);
  const bool offers = OffersAType(video);
  std::vector<ReceivedSample> got;
  if (offers) {
    HRESULT hr = S_OK;
    VideoDecoderFilter* decoder = new VideoDecoderFilter(nullptr, &hr);
    decoder->AddRef();
    RecordingSinkFilter* sink = new RecordingSinkFilter({SubtypeOnly("NV12")});
    sink->AddRef();
    platform.graph->AddFilter(decoder, L"Video Decoder");
    platform.graph->AddFilter(sink, L"Sink");
    EXPECT_EQ(platform.graph->ConnectDirect(video, decoder->GetPin(0), nullptr), S_OK);
    EXPECT_EQ(platform.graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    EXPECT_EQ(platform.control->Run(), S_OK);
    EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
    platform.control->Stop();
    got = sink->Samples();
    platform.graph->RemoveFilter(sink);
    platform.graph->RemoveFilter(decoder);
    sink->Release();
    decoder->Release();
  }
  video->Release();
  fileOut->Release();
  splitterIn->Release();
  platform.graph->RemoveFilter(splitter);
  splitter->Release();
  source->Release();
  // Wine's AVI Splitter (GStreamer's demuxer behind it) offers no type for an H.264 stream;
  // the push-source case below feeds the decoder as the platform's splitter does on Windows.
  if (!offers) GTEST_SKIP() << "the platform's AVI Splitter offers no media type for the H.264 stream";
  ExpectEnginePictures(got, es, dir + "/" + name + "_avi_nv12.yuv", name == "h264_interlaced");
}

// Samples in decoding order with the times a splitter gives them (one frame period apart): the
// pictures leave in presentation order, a frame period apart.
TEST_P(VideoDecoderH264Avi, AccessUnitSamplesGiveTheEnginePictures) {
  const std::string dir = DecoderFixtureDir();
  const std::string name = GetParam();
  const Bytes es = ReadBytes(dir + "/" + name + ".264");
  ASSERT_FALSE(es.empty()) << "run make_video_decoder_inputs first";
  std::vector<ScriptedSample> script;
  for (const Bytes& unit : AccessUnits(es)) {
    ScriptedSample s;
    s.data = unit;
    s.hasStart = s.hasStop = true;
    s.start = REFERENCE_TIME(400000) * REFERENCE_TIME(script.size());
    s.stop = s.start + 400000;
    s.syncPoint = script.empty();
    script.push_back(std::move(s));
  }
  ASSERT_EQ(script.size(), kFrames);
  DecoderGraph g(H264VideoInfoType(), std::move(script), {SubtypeOnly("NV12")});
  ASSERT_EQ(g.ConnectAll(), S_OK);
  ASSERT_EQ(g.platform.control->Run(), S_OK);
  ASSERT_EQ(WaitForGraphEnd(g.platform.events), EC_COMPLETE);
  g.platform.control->Stop();
  ExpectEnginePictures(g.sink->Samples(), es, dir + "/" + name + "_samples_nv12.yuv", name == "h264_interlaced");
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoDecoderH264Avi, ::testing::Values("h264_baseline", "h264_default", "h264_interlaced"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
}  // namespace
