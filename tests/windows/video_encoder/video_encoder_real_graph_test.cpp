// MPGVENC coding real pictures in graphs of the platform's filter graph manager: the platform's
// File Source and AVI Splitter reading a YUY2 AVI made by ffmpeg, and the push source with the
// planar and packed layouts, each into the recording sink. Each run's elementary stream and
// figures are written for the native step that decodes them with ffmpeg and measures PSNR.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "encoder/core/codec_private_data.h"
#include "encoder/core/param_validation.h"
#include "include/com/guids.h"
#include "tests/windows/video_encoder/coded_stream_check.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

constexpr int32_t kWidth = 352, kHeight = 288;
constexpr int64_t kFrame = 400000;  // 25 fps
constexpr int32_t kFrames = 50;     // the inputs hold 2 s
// Average PSNR of the decoded pictures against their own sources, checked natively afterwards
// (measured 51.88-52.01 dB for every layout).
constexpr double kPsnrFloor = 51.0;
constexpr DWORD kRunTimeout = 120000;

class VideoEncoderRealGraph : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    folder_ = FixtureFolder();
    if (folder_.empty()) GTEST_SKIP() << "VYX_VIDEO_ENCODER_FIXTURE is not set (inputs are made by ffmpeg)";
  }
  void TearDown() override { CoUninitialize(); }

  std::string folder_;
};

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION wanted, const GUID* major) {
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

// The encoder and the sink behind an upstream pin already in the graph; runs to the end.
struct EncodedRun {
  long duplicates = -1, notDropped = -1;
  long inputBuffers = 0;  // what the upstream allocator granted "Video In"
  std::vector<ReceivedSample> samples;
  std::vector<uint8_t> stream;
  EncoderParams params;  // as the engine was last started
};

// live: a source that never ends its stream and has delivered this many samples when the graph
// is stopped; null runs to the end of the stream.
struct LiveStop {
  PushSourceFilter* source;
  int samples;
};

// settings: null codes with SettingsForRealPictures. accepted: the sink's type, null for the
// private stream type of the MPEG formats.
// connected: when given, receives the type of the encoder's output connection.
void EncodeFrom(PlatformGraph& platform, IPin* upstream, EncodedRun* run, const LiveStop* live = nullptr,
                const VideoEncoderSettings* settings = nullptr, const CMediaType* accepted = nullptr,
                CMediaType* connected = nullptr) {
  HRESULT hr = S_OK;
  MPGVENC* encoder = new MPGVENC(nullptr, &hr);
  encoder->AddRef();
  SyncRecordingSink* sink = new SyncRecordingSink({accepted ? *accepted : CodedVideoType()}, 0);
  sink->AddRef();
  ASSERT_EQ(platform.graph->AddFilter(encoder, L"Video Encoder"), S_OK);
  ASSERT_EQ(platform.graph->AddFilter(sink, L"Sink"), S_OK);
  VideoEncoderSettings chosen = settings ? *settings : SettingsForRealPictures();
  ASSERT_EQ(encoder->SetSettings(&chosen), S_OK);
  ASSERT_EQ(platform.graph->ConnectDirect(upstream, encoder->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(platform.graph->ConnectDirect(encoder->GetPin(1), sink->GetPin(0), nullptr), S_OK);
  if (connected) {
    AM_MEDIA_TYPE type = {};
    ASSERT_EQ(encoder->GetPin(1)->ConnectionMediaType(&type), S_OK);
    *connected = type;
    FreeMediaType(type);
  }
  ASSERT_EQ(platform.control->Run(), S_OK);
  if (live) {
    for (DWORD waited = 0; waited < kRunTimeout && live->source->Pin()->delivered < live->samples; waited += 10) Sleep(10);
    EXPECT_EQ(live->source->Pin()->delivered, live->samples);
    EXPECT_EQ(sink->EndOfStreamCount(), 0);
  } else {
    EXPECT_EQ(WaitForGraphEnd(platform.events, kRunTimeout), EC_COMPLETE);
  }
  // For a live source Stop comes without an end of stream: it codes the pictures still waiting
  // and ends the output stream itself.
  platform.control->Stop();
  run->inputBuffers = static_cast<VideoEncoderInputPin*>(encoder->GetPin(0))->GrantedBuffers();
  encoder->GetNumDropped(&run->duplicates);
  encoder->GetNumNotDropped(&run->notDropped);
  run->params = encoder->CurrentParams();
  run->samples = sink->Samples();
  run->stream = Concatenate(run->samples);
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  platform.graph->RemoveFilter(encoder);
  platform.graph->RemoveFilter(sink);
  encoder->Release();
  sink->Release();
}

// What holds for every run, whatever the source.
void ExpectSoundStream(const EncodedRun& run) {
  ASSERT_FALSE(run.samples.empty());
  EXPECT_TRUE(run.samples[0].flags & AM_SAMPLE_SPLICEPOINT) << "the first sample is a sync point";
  for (size_t i = 1; i < run.samples.size(); ++i)
    EXPECT_FALSE(run.samples[i].flags & AM_SAMPLE_SPLICEPOINT) << i;
  for (const ReceivedSample& s : run.samples) EXPECT_LE(s.data.size(), 4096u);
  EXPECT_EQ(CheckSampleTimes(run.samples, kFrame), "");
  const std::vector<CodedPicture> pictures = ParsePictures(run.stream);
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures[0].type, 1) << "the stream starts with an I picture";
  // B pictures need the input samples held while they wait: only with enough input buffers.
  bool bPictures = false;
  for (const CodedPicture& p : pictures) bPictures |= p.type == 3;
  EXPECT_EQ(bPictures, run.inputBuffers >= MPGVENC::kBuffersForHolding) << run.inputBuffers << " input buffers";
  // Every picture taken is coded once, and once more for each repeat that fills a gap.
  EXPECT_EQ(static_cast<long>(pictures.size()), run.notDropped + run.duplicates);
}

// The platform's File Source and AVI Splitter reading the YUY2 AVI made by ffmpeg, up to the
// splitter's video pin.
class AviSplitterGraph {
 public:
  explicit AviSplitterGraph(const std::string& avi) {
    std::wstring wide(avi.begin(), avi.end());
    if (platform.graph->AddSourceFilter(wide.c_str(), L"File Source", &source_) != S_OK) return;
    if (CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         reinterpret_cast<void**>(&splitter_)) != S_OK)
      return;
    if (platform.graph->AddFilter(splitter_, L"AVI Splitter") != S_OK) return;
    fileOut_ = FindPin(source_, PINDIR_OUTPUT, nullptr);
    splitterIn_ = FindPin(splitter_, PINDIR_INPUT, nullptr);
    if (!fileOut_ || !splitterIn_ || platform.graph->ConnectDirect(fileOut_, splitterIn_, nullptr) != S_OK) return;
    video = FindPin(splitter_, PINDIR_OUTPUT, &MEDIATYPE_Video);
  }
  // The platform's splitter destroys its output pins when its input is disconnected: the pin
  // references go first.
  ~AviSplitterGraph() {
    if (video) video->Release();
    if (fileOut_) fileOut_->Release();
    if (splitterIn_) splitterIn_->Release();
    if (splitter_) {
      platform.graph->RemoveFilter(splitter_);
      splitter_->Release();
    }
    if (source_) source_->Release();
  }

  PlatformGraph platform;
  IPin* video = nullptr;  // null when the graph could not be built

 private:
  IBaseFilter* source_ = nullptr;
  IBaseFilter* splitter_ = nullptr;
  IPin* fileOut_ = nullptr;
  IPin* splitterIn_ = nullptr;
};

TEST_F(VideoEncoderRealGraph, Yuy2AviThroughThePlatformsFileSourceAndAviSplitter) {
  AviSplitterGraph graph(folder_ + "input_yuy2.avi");
  ASSERT_NE(graph.video, nullptr);

  EncodedRun run;
  EncodeFrom(graph.platform, graph.video, &run);
  ExpectSoundStream(run);
  RecordProperty("splitter_buffers_granted", static_cast<int>(run.inputBuffers));
  EXPECT_EQ(run.notDropped, kFrames);
  EXPECT_EQ(run.duplicates, 0);
  CodedRunFigures figures;
  figures.name = "avi_yuy2";
  figures.framesIn = kFrames;
  figures.duplicates = run.duplicates;
  figures.notDropped = run.notDropped;
  figures.reference = "input_yuy2.avi";
  figures.width = kWidth;
  figures.height = kHeight;
  figures.psnrFloor = kPsnrFloor;
  EXPECT_TRUE(WriteCodedRun(figures, run.stream));
}

// The three MPEG-4 formats, each at the defaults the filter gives for it (with the two changes
// this build needs, as SettingsForRealPictures makes them), from the same AVI. The VOPs and the
// sample times are written for the native step that decodes them with ffmpeg.
// The preset's picture size is what the format suggests upstream; the encoder codes the size it
// is given.
struct Mpeg4FormatCase {
  const char* name;
  int32_t code;
  int32_t decimation;     // every n-th source picture is coded
  const char* frameRate;  // the coded rate as ffprobe gives it
};

// Where the first start code with this value (or in [value, last]) begins, or the stream's size.
size_t FindStartCode(const std::vector<uint8_t>& b, uint8_t value, uint8_t last) {
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= value && b[i + 3] <= last) return i;
  return b.size();
}

TEST_F(VideoEncoderRealGraph, EachMpeg4FormatAtItsDefaultsThroughTheAviSplitter) {
  const Mpeg4FormatCase cases[] = {
      {"avi_mpeg4_divx", kCodeMpeg4DivX, 1, "25/1"},
      {"avi_mpeg4_generic", kCodeMpeg4Generic, 1, "25/1"},
      // The handheld rate: half the source's 25 a second.
      {"avi_mpeg4_psp", kCodeMpeg4Psp, 2, "25/2"},
  };
  for (const Mpeg4FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    AviSplitterGraph graph(folder_ + "input_yuy2.avi");
    ASSERT_NE(graph.video, nullptr);
    VideoEncoderSettings settings;
    PresetPictureSize size;
    {
      HRESULT hr = S_OK;
      MPGVENC* probe = new MPGVENC(nullptr, &hr);
      probe->AddRef();
      ASSERT_EQ(probe->GetFormatDefaults(c.code, 75, &settings, &size, 0), S_OK);
      probe->Release();
    }
    const VideoEncoderSettings realPictures = SettingsForRealPictures();
    if (realPictures.options & kOptionNoPreprocessing) settings.options |= kOptionNoPreprocessing;
    settings.deinterlace = realPictures.deinterlace;

    EncodedRun run;
    EncodeFrom(graph.platform, graph.video, &run, nullptr, &settings);
    EXPECT_EQ(run.params.format, kFormatMpeg4);
    EXPECT_EQ(run.params.width, kWidth);
    EXPECT_EQ(run.params.height, kHeight);
    ASSERT_FALSE(run.samples.empty());
    EXPECT_TRUE(run.samples[0].flags & AM_SAMPLE_SPLICEPOINT) << "the first sample is a sync point";
    EXPECT_EQ(CheckSampleTimes(run.samples, c.decimation * kFrame), "");
    const std::vector<CodedPicture> vops = ParseVops(run.stream);
    ASSERT_FALSE(vops.empty());
    EXPECT_EQ(vops[0].type, 1) << "the stream starts with an I-VOP";
    // A video_object_layer header (00 00 01 20-2F) comes before the first VOP.
    EXPECT_LT(FindStartCode(run.stream, 0x20, 0x2F), FindStartCode(run.stream, 0xB6, 0xB6));
    EXPECT_EQ(run.notDropped, kFrames);
    EXPECT_EQ(run.duplicates, 0);

    CodedRunFigures figures;
    figures.name = c.name;
    figures.extension = "m4v";
    figures.framesIn = kFrames;
    figures.duplicates = run.duplicates;
    figures.notDropped = run.notDropped;
    figures.width = kWidth;
    figures.height = kHeight;
    figures.frameRate = c.frameRate;
    figures.decimation = c.decimation;
    figures.framePeriod = kFrame;
    for (const ReceivedSample& s : run.samples)
      if (s.flags & AM_SAMPLE_TIMEVALID) figures.sampleTimes.push_back(s.start);
    EXPECT_TRUE(WriteCodedRun(figures, run.stream));
  }
}

// nal_unit_type of each NAL unit of an H.264 byte stream, in stream order.
std::vector<int32_t> H264NalTypes(const std::vector<uint8_t>& b) {
  std::vector<int32_t> types;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      types.push_back(b[i + 3] & 31);
      i += 2;
    }
  }
  return types;
}

// The three H.264 formats at their defaults from the same AVI, as for MPEG-4: the byte stream
// and the sample times go to the native step, which decodes them with ffmpeg -xerror.
TEST_F(VideoEncoderRealGraph, EachH264FormatAtItsDefaultsThroughTheAviSplitter) {
  const Mpeg4FormatCase cases[] = {
      {"avi_h264_avi", kCodeH264Avi, 1, "25/1"},
      {"avi_h264_generic", kCodeH264Generic, 1, "25/1"},
      {"avi_h264_psp", kCodeH264Psp, 2, "25/2"},
  };
  for (const Mpeg4FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    AviSplitterGraph graph(folder_ + "input_yuy2.avi");
    ASSERT_NE(graph.video, nullptr);
    VideoEncoderSettings settings;
    PresetPictureSize size;
    {
      HRESULT hr = S_OK;
      MPGVENC* probe = new MPGVENC(nullptr, &hr);
      probe->AddRef();
      ASSERT_EQ(probe->GetFormatDefaults(c.code, 75, &settings, &size, 0), S_OK);
      probe->Release();
    }
    if (c.code == kCodeH264Psp) {
      // The handheld size the format suggests upstream: 320 wide, half the rows of the source
      // kind asked about (flags 0: 480 lines).
      EXPECT_EQ(size.width, 320);
      EXPECT_EQ(size.height, 240);
      EXPECT_TRUE(settings.options & kOptionHandheldRate);
    }
    const VideoEncoderSettings realPictures = SettingsForRealPictures();
    if (realPictures.options & kOptionNoPreprocessing) settings.options |= kOptionNoPreprocessing;
    settings.deinterlace = realPictures.deinterlace;

    CMediaType h264;
    h264.majortype = kMediaTypeVideo;
    h264.subtype = FourccSubtype("H264");
    EncodedRun run;
    EncodeFrom(graph.platform, graph.video, &run, nullptr, &settings, &h264);
    EXPECT_EQ(run.params.format, kFormatH264);
    EXPECT_EQ(run.params.width, kWidth);
    EXPECT_EQ(run.params.height, kHeight);
    ASSERT_FALSE(run.samples.empty());
    EXPECT_TRUE(run.samples[0].flags & AM_SAMPLE_SPLICEPOINT) << "the first sample is a sync point";
    EXPECT_EQ(CheckSampleTimes(run.samples, c.decimation * kFrame), "");
    // A sequence and a picture parameter set (nal_unit_type 7, 8), then an IDR slice (5).
    const std::vector<int32_t> nals = H264NalTypes(run.stream);
    ASSERT_GE(nals.size(), 3u);
    EXPECT_EQ(nals[0], 7);
    EXPECT_EQ(nals[1], 8);
    EXPECT_EQ(nals[2], 5) << "the stream starts with an IDR picture";
    EXPECT_EQ(run.notDropped, kFrames);
    EXPECT_EQ(run.duplicates, 0);

    CodedRunFigures figures;
    figures.name = c.name;
    figures.extension = "264";
    figures.framesIn = kFrames;
    figures.duplicates = run.duplicates;
    figures.notDropped = run.notDropped;
    figures.width = kWidth;
    figures.height = kHeight;
    figures.frameRate = c.frameRate;
    figures.decimation = c.decimation;
    figures.framePeriod = kFrame;
    for (const ReceivedSample& s : run.samples)
      if (s.flags & AM_SAMPLE_TIMEVALID) figures.sampleTimes.push_back(s.start);
    EXPECT_TRUE(WriteCodedRun(figures, run.stream));
  }
}

// VC-1 ("WMV9") from the AVIs: at the format's defaults a 352x288 stream is Main, and Simple at
// a rate the Simple profile holds; the 720x576 source with its interlace kept is Advanced. The
// output type carries the codec private data; each stream goes to the native step wrapped as
// ffmpeg reads it: Simple and Main pictures in an RCV file, Advanced ones behind the private
// data's sequence header and entry point with a frame start code each.
struct Wmv9Case {
  const char* name;
  const char* input;
  int32_t width, height;
  int32_t bitRate;  // 0: the format's default
  bool keepInterlaced;
  int32_t profile;  // 0 Simple, 16 Main, 48 Advanced
};

void PutLittle32(std::vector<uint8_t>* out, uint32_t v) {
  for (int32_t i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The coded pictures of a run: a picture starts with a timed sample, and the samples after it
// without a time carry the rest of it.
struct Vc1Picture {
  std::vector<uint8_t> data;
  bool key = false;
};

std::vector<Vc1Picture> GatherPictures(const std::vector<ReceivedSample>& samples) {
  std::vector<Vc1Picture> pictures;
  for (const ReceivedSample& s : samples) {
    if ((s.flags & AM_SAMPLE_TIMEVALID) || pictures.empty()) {
      pictures.emplace_back();
      pictures.back().key = (s.flags & AM_SAMPLE_SPLICEPOINT) != 0;
    }
    pictures.back().data.insert(pictures.back().data.end(), s.data.begin(), s.data.end());
  }
  return pictures;
}

std::vector<uint8_t> WrapVc1(const std::vector<Vc1Picture>& pictures, const uint8_t* data, int32_t length,
                             int32_t width, int32_t height) {
  std::vector<uint8_t> out;
  if (length == 4) {
    // RCV: STRUCT_C, the display size, STRUCT_B, then each picture with its size and time.
    PutLittle32(&out, (static_cast<uint32_t>(pictures.size()) & 0xFFFFFF) | 0xC5000000u);
    PutLittle32(&out, 4);
    out.insert(out.end(), data, data + 4);
    PutLittle32(&out, static_cast<uint32_t>(height));
    PutLittle32(&out, static_cast<uint32_t>(width));
    PutLittle32(&out, 12);
    PutLittle32(&out, 0);
    PutLittle32(&out, 0);
    PutLittle32(&out, 25);
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Vc1Picture& p = pictures[i];
      PutLittle32(&out, static_cast<uint32_t>(p.data.size()) | (p.key ? 0x80000000u : 0));
      PutLittle32(&out, static_cast<uint32_t>(i * 40));
      out.insert(out.end(), p.data.begin(), p.data.end());
    }
    return out;
  }
  // The private data's leading zero byte stays out: ffmpeg's raw reader would take it for a
  // picture.
  out.assign(data + 1, data + length);
  for (const Vc1Picture& p : pictures) {
    out.insert(out.end(), {0, 0, 1, 0x0D});
    out.insert(out.end(), p.data.begin(), p.data.end());
  }
  return out;
}

TEST_F(VideoEncoderRealGraph, Wmv9AtItsDefaultsThroughTheAviSplitter) {
  const Wmv9Case cases[] = {
      {"avi_wmv9_main", "input_yuy2.avi", 352, 288, 0, false, 16},
      // The Simple profile holds QCIF at 25 a second up to 384 kbit/s.
      {"avi_wmv9_simple", "input_yuy2_qcif.avi", 176, 144, 300000, false, 0},
      {"avi_wmv9_interlaced", "input_yuy2_576.avi", 720, 576, 0, true, 48},
  };
  for (const Wmv9Case& c : cases) {
    SCOPED_TRACE(c.name);
    AviSplitterGraph graph(folder_ + c.input);
    ASSERT_NE(graph.video, nullptr);
    VideoEncoderSettings settings;
    PresetPictureSize size;
    {
      HRESULT hr = S_OK;
      MPGVENC* probe = new MPGVENC(nullptr, &hr);
      probe->AddRef();
      ASSERT_EQ(probe->GetFormatDefaults(kCodeWmv9, 75, &settings, &size, 0), S_OK);
      probe->Release();
    }
    const VideoEncoderSettings realPictures = SettingsForRealPictures();
    if (realPictures.options & kOptionNoPreprocessing) settings.options |= kOptionNoPreprocessing;
    settings.deinterlace = c.keepInterlaced ? kDeinterlaceKeepInterlaced : realPictures.deinterlace;
    if (c.bitRate) settings.averageBitRate = settings.peakBitRate = c.bitRate;

    CMediaType wmv;
    wmv.majortype = kMediaTypeVideo;
    wmv.subtype = FourccSubtype("WMV3");
    CMediaType connected;
    EncodedRun run;
    EncodeFrom(graph.platform, graph.video, &run, nullptr, &settings, &wmv, &connected);
    EXPECT_EQ(run.params.format, kFormatVc1);
    EXPECT_EQ(run.params.width, c.width);
    EXPECT_EQ(run.params.height, c.height);
    EXPECT_EQ(run.params.progressiveSequence, c.keepInterlaced ? 0 : 1);
    EXPECT_EQ(ComputeVc1ProfileLevel(&run.params) & ~15, c.profile);

    // The output type: subtype "WMV3" for every profile, the profile's FourCC in the bitmap
    // header, and the codec private data right behind it.
    EXPECT_TRUE(connected.subtype == FourccSubtype("WMV3"));
    uint8_t data[kCodecPrivateDataMaxBytes] = {};
    const int32_t length = GetCodecPrivateData(&run.params, data);
    ASSERT_EQ(length, c.profile == 48 ? kCodecPrivateDataMaxBytes : 4);
    const BITMAPINFOHEADER* bmi = nullptr;
    size_t headerBytes = 0;
    if (connected.formattype == FORMAT_VideoInfo2) {
      bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(connected.pbFormat)->bmiHeader;
      headerBytes = sizeof(VIDEOINFOHEADER2);
    } else {
      ASSERT_TRUE(connected.formattype == FORMAT_VideoInfo);
      bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader;
      headerBytes = sizeof(VIDEOINFOHEADER);
    }
    ASSERT_EQ(connected.cbFormat, headerBytes + static_cast<size_t>(length));
    const uint32_t fourcc = bmi->biCompression;
    const char expected[5] = {'W', 'M', 'V', c.profile == 48 ? 'A' : '3', 0};
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&fourcc), 4), expected);
    EXPECT_EQ(bmi->biSize, 40u + static_cast<uint32_t>(length));
    EXPECT_EQ(std::memcmp(bmi + 1, data, static_cast<size_t>(length)), 0) << "codec private data";

    // Every picture taken coded once, the first a sync point.
    ASSERT_FALSE(run.samples.empty());
    EXPECT_TRUE(run.samples[0].flags & AM_SAMPLE_SPLICEPOINT) << "the first sample is a sync point";
    const std::vector<Vc1Picture> pictures = GatherPictures(run.samples);
    EXPECT_EQ(static_cast<long>(pictures.size()), run.notDropped + run.duplicates);
    EXPECT_EQ(run.duplicates, 0);

    CodedRunFigures figures;
    figures.name = c.name;
    figures.extension = c.profile == 48 ? "vc1" : "rcv";
    figures.framesIn = static_cast<int32_t>(run.notDropped);
    figures.duplicates = run.duplicates;
    figures.notDropped = run.notDropped;
    figures.width = c.width;
    figures.height = c.height;
    figures.frameRate = "25/1";
    figures.framePeriod = kFrame;
    for (const ReceivedSample& s : run.samples)
      if (s.flags & AM_SAMPLE_TIMEVALID) figures.sampleTimes.push_back(s.start);
    EXPECT_TRUE(WriteCodedRun(figures, WrapVc1(pictures, data, length, c.width, c.height)));
  }
}

// Pictures of a raw file as push-source samples one frame apart; YV12 is the I420 file with
// its chroma planes swapped.
std::vector<ScriptedSample> RawFrames(const std::vector<uint8_t>& file, const char* fourcc) {
  const int32_t bytes = FrameBytes(fourcc, kWidth, kHeight);
  const int32_t luma = kWidth * kHeight, chroma = luma / 4;
  std::vector<ScriptedSample> script;
  for (size_t offset = 0; offset + bytes <= file.size(); offset += bytes) {
    ScriptedSample s;
    s.data.assign(file.begin() + offset, file.begin() + offset + bytes);
    if (!std::strcmp(fourcc, "YV12")) {
      std::vector<uint8_t> u(s.data.begin() + luma, s.data.begin() + luma + chroma);
      std::memmove(s.data.data() + luma, s.data.data() + luma + chroma, chroma);
      std::memcpy(s.data.data() + luma + chroma, u.data(), chroma);
    }
    s.hasStart = s.hasStop = true;
    s.start = kFrame * static_cast<int64_t>(script.size());
    s.stop = s.start + kFrame;
    script.push_back(std::move(s));
  }
  return script;
}

struct PushCase {
  const char* name;
  const char* fourcc;
  const char* file;
  const char* fileFormat;  // ffmpeg's name of the file's layout
  // Frames left out of the script (a gap the encoder fills with repeats) and frames cut short
  // (skipped as no picture of the type).
  std::vector<int> missing, truncated;
  bool live = false;  // the source never ends its stream: the graph is stopped instead
};

void RunPushCase(const std::string& folder, const PushCase& c) {
  SCOPED_TRACE(c.name);
  std::vector<uint8_t> file;
  ASSERT_TRUE(ReadWholeFile(folder + c.file, &file)) << c.file;
  std::vector<ScriptedSample> all = RawFrames(file, c.fourcc);
  ASSERT_EQ(static_cast<int>(all.size()), kFrames);
  std::vector<ScriptedSample> script;
  int32_t cut = 0;
  for (int i = 0; i < kFrames; ++i) {
    bool missing = false;
    for (int m : c.missing) missing |= m == i;
    if (missing) continue;
    for (int t : c.truncated)
      if (t == i) {
        all[i].data.resize(all[i].data.size() / 2);
        ++cut;
      }
    script.push_back(std::move(all[i]));
  }
  const int32_t framesIn = static_cast<int32_t>(script.size());

  PlatformGraph platform;
  PushSourceFilter* source = new PushSourceFilter({MakeInputType({c.fourcc, kWidth, kHeight, kFrame})}, script);
  source->AddRef();
  source->SetEndOfStream(!c.live);
  ASSERT_EQ(platform.graph->AddFilter(source, L"Source"), S_OK);
  EncodedRun run;
  const LiveStop live{source, framesIn};
  EncodeFrom(platform, source->GetPin(0), &run, c.live ? &live : nullptr);
  EXPECT_EQ(source->Pin()->delivered, framesIn);
  ExpectSoundStream(run);
  // A sample cut short is not taken; a repeat that only absorbs timing jitter counts as not
  // dropped, so the count of pictures taken is at most what came in.
  EXPECT_LE(run.notDropped, framesIn);
  EXPECT_GE(run.notDropped + run.duplicates, framesIn - cut);
  if (c.missing.empty() && c.truncated.empty()) EXPECT_EQ(run.duplicates, 0);
  else EXPECT_GT(run.duplicates, 0);

  CodedRunFigures figures;
  figures.name = c.name;
  figures.framesIn = framesIn;
  figures.duplicates = run.duplicates;
  figures.notDropped = run.notDropped;
  // With gaps the decoded pictures are repeats where the source moved on: counted, not compared.
  if (c.missing.empty() && c.truncated.empty()) {
    figures.reference = c.file;
    figures.referenceFormat = c.fileFormat;
    figures.psnrFloor = kPsnrFloor;
  }
  figures.width = kWidth;
  figures.height = kHeight;
  EXPECT_TRUE(WriteCodedRun(figures, run.stream));
  platform.graph->RemoveFilter(source);
  source->Release();
}

TEST_F(VideoEncoderRealGraph, EveryInputLayoutThroughThePushSource) {
  const PushCase cases[] = {
      {"push_uyvy", "UYVY", "input_uyvy.yuv", "uyvy422", {}, {}},
      {"push_yv12", "YV12", "input_i420.yuv", "yuv420p", {}, {}},
      {"push_i420", "I420", "input_i420.yuv", "yuv420p", {}, {}},
      {"push_nv12", "NV12", "input_nv12.yuv", "nv12", {}, {}},
  };
  for (const PushCase& c : cases) RunPushCase(folder_, c);
}

TEST_F(VideoEncoderRealGraph, StoppingALiveSourceCodesThePicturesStillWaiting) {
  PushCase c{"push_uyvy_stopped", "UYVY", "input_uyvy.yuv", "uyvy422", {}, {}};
  c.live = true;
  RunPushCase(folder_, c);
}

// A 50 frames-a-second progressive source of the 625-line size: each sample is a whole frame,
// not a field of a 1152-row picture. MPEG-2 takes every second frame (25 a second).
TEST_F(VideoEncoderRealGraph, FiftyProgressiveFramesASecondAreCodedAsFramesOfTheirOwnSize) {
  constexpr int32_t kW = 720, kH = 576, kCount = 24;
  constexpr int64_t kPeriod = 200000;
  std::vector<ScriptedSample> script;
  for (int32_t i = 0; i < kCount; ++i) {
    ScriptedSample s;
    s.data.resize(FrameBytes("UYVY", kW, kH));
    // A diagonal ramp moving 4 pixels a frame, with flat chroma.
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        uint8_t* p = &s.data[(static_cast<size_t>(y) * kW + x) * 2];
        p[0] = static_cast<uint8_t>(x & 1 ? 112 : 144);
        p[1] = static_cast<uint8_t>(16 + ((x + y + 4 * i) % 200));
      }
    s.hasStart = s.hasStop = true;
    s.start = kPeriod * i;
    s.stop = s.start + kPeriod;
    script.push_back(std::move(s));
  }
  PlatformGraph platform;
  PushSourceFilter* source = new PushSourceFilter({MakeInputType({"UYVY", kW, kH, kPeriod})}, script);
  source->AddRef();
  ASSERT_EQ(platform.graph->AddFilter(source, L"Source"), S_OK);
  EncodedRun run;
  EncodeFrom(platform, source->GetPin(0), &run);
  EXPECT_EQ(source->Pin()->delivered, kCount);
  EXPECT_EQ(run.params.width, kW);
  EXPECT_EQ(run.params.height, kH);
  EXPECT_EQ(run.params.frameRateIndex, 6) << "25 frames a second";
  EXPECT_EQ(run.params.progressiveSequence, 1);
  ASSERT_FALSE(run.samples.empty());
  EXPECT_EQ(CheckSampleTimes(run.samples, 2 * kPeriod), "");
  const std::vector<CodedPicture> pictures = ParsePictures(run.stream);
  // Frames 0, 2, ..., 22, and the last one (23) on the place of frame 24: it ends the stream
  // and anchors the B pictures before it.
  EXPECT_EQ(static_cast<int32_t>(pictures.size()), kCount / 2 + 1);

  CodedRunFigures figures;
  figures.name = "push_uyvy_50p";
  figures.framesIn = kCount;
  figures.duplicates = run.duplicates;
  figures.notDropped = run.notDropped;
  figures.width = kW;
  figures.height = kH;
  figures.frameRate = "25/1";
  figures.decimation = 2;
  EXPECT_TRUE(WriteCodedRun(figures, run.stream));
  platform.graph->RemoveFilter(source);
  source->Release();
}

TEST_F(VideoEncoderRealGraph, GapsAreFilledWithRepeatsAndShortSamplesAreNotTaken) {
  RunPushCase(folder_, {"push_uyvy_gaps", "UYVY", "input_uyvy.yuv", "uyvy422", {20, 21, 22}, {35}});
}

}  // namespace
