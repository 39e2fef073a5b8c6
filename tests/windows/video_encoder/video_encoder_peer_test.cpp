// MPGVENC coding real pictures in a platform graph for the ffmpeg peer checks: Line-21 pairs on
// "CC In" travel in the pictures' user data, and 3:2 film fed as fields comes out as the film
// frames with repeat_first_field. The inputs are made natively by make_peer_inputs.sh; each
// test writes its elementary stream next to them for check_captions.sh and
// check_inverse_telecine.sh, and reads the stream back itself first.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "include/com/guids.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/sync_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/video_encoder/es_picture_scan.h"
#include "tests/windows/video_encoder/raw_video_source.h"
#include "tests/windows/video_encoder/video_encoder_test_support.h"

namespace {

std::string PeerDir() {
  const char* dir = std::getenv("VYX_FIXTURE_DIR");
  return std::string(dir ? dir : ".") + "/video_encoder_peer";
}

// Bytes of the file, or -1 when it is missing.
long long FileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  std::fseek(f, 0, SEEK_END);
  const long long bytes = std::ftell(f);
  std::fclose(f);
  return bytes;
}

// Pictures in display order: each anchor is shown once the next anchor arrives, B pictures at
// once.
std::vector<ScannedPicture> DisplayOrder(const std::vector<ScannedPicture>& coded) {
  std::vector<ScannedPicture> shown;
  const ScannedPicture* anchor = nullptr;
  for (const ScannedPicture& p : coded) {
    if (p.type == 3) {
      shown.push_back(p);
      continue;
    }
    if (anchor) shown.push_back(*anchor);
    anchor = &p;
  }
  if (anchor) shown.push_back(*anchor);
  return shown;
}

class VideoEncoderPeer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

// Raw file source -> MPGVENC -> recording sink answering the Multiplexer's rendezvous with a
// common start of 0.
struct PeerGraph {
  PeerGraph(const CMediaType& input, const RawVideoSpec& spec) {
    source = new RawVideoSourceFilter(input, spec);
    source->AddRef();
    HRESULT hr = S_OK;
    encoder = new MPGVENC(nullptr, &hr);
    encoder->AddRef();
    sink = new SyncRecordingSink({CodedVideoType()}, 0);
    sink->AddRef();
    platform.graph->AddFilter(source, L"Source");
    platform.graph->AddFilter(encoder, L"Video Encoder");
    platform.graph->AddFilter(sink, L"Sink");
  }
  ~PeerGraph() {
    platform.control->Stop();
    for (IBaseFilter* f : extra) {
      platform.graph->RemoveFilter(f);
      f->Release();
    }
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(encoder);
    platform.graph->RemoveFilter(sink);
    source->Release();
    encoder->Release();
    sink->Release();
  }
  HRESULT Connect() {
    HRESULT hr = platform.graph->ConnectDirect(source->GetPin(0), encoder->GetPin(0), nullptr);
    if (FAILED(hr)) return hr;
    return platform.graph->ConnectDirect(encoder->GetPin(1), sink->GetPin(0), nullptr);
  }
  std::vector<uint8_t> Stream() {
    std::vector<uint8_t> es;
    for (const ReceivedSample& s : sink->Samples()) es.insert(es.end(), s.data.begin(), s.data.end());
    return es;
  }

  PlatformGraph platform;
  RawVideoSourceFilter* source = nullptr;
  MPGVENC* encoder = nullptr;
  SyncRecordingSink* sink = nullptr;
  std::vector<IBaseFilter*> extra;
};

void WriteStream(const std::vector<uint8_t>& es, const std::string& name) {
  std::ofstream out(PeerDir() + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(es.data()), static_cast<std::streamsize>(es.size()));
}

// A preset without the noise pre-filter, so that the decoded pictures can be held against the
// pictures that went in.
VideoEncoderSettings PresetSettings(MPGVENC* f, int32_t code, int32_t quality) {
  VideoEncoderSettings s;
  PresetPictureSize size;
  EXPECT_EQ(f->GetFormatDefaults(code, quality, &s, &size, 0), S_OK);
  s.options |= kOptionNoPreprocessing;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Captions

constexpr int kCaptionFrames = 30;
constexpr double kNtscFrameRate = 30000.0 / 1001.0;

// The pair of frame i, as the checker expects it: distinct, never 00 00.
uint16_t CaptionPairOfFrame(int i) { return static_cast<uint16_t>((0x20 + i) << 8 | (0xA0 + i)); }

struct CaptionCase {
  int32_t code;
  int32_t width, height;
  bool atscForm;
  const char* output;
};

class VideoEncoderCaptions : public VideoEncoderPeer, public testing::WithParamInterface<CaptionCase> {};

TEST_P(VideoEncoderCaptions, PairsFedOnCcInComeOutInTheirPictures) {
  const CaptionCase& c = GetParam();
  RawVideoSpec spec;
  spec.path = PeerDir() + "/cc_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_uyvy.raw";
  if (FileBytes(spec.path) <= 0) GTEST_SKIP() << "no input " << spec.path << " (ffmpeg missing?)";
  spec.fourcc = "UYVY";
  spec.width = c.width;
  spec.height = c.height;
  spec.samplesPerSecond = kNtscFrameRate;
  PeerGraph g(MakeInputType({"UYVY", c.width, c.height, 333667}), spec);

  // The caption source pushes one pair per frame, stamped with the frame's start; the video
  // waits until all are in, so that no pair arrives after its picture was coded.
  CMediaType line21;
  line21.majortype = kMediaTypeLine21;
  line21.subtype = kSubtypeLine21BytePair;
  std::vector<ScriptedSample> pairs;
  for (int i = 0; i < kCaptionFrames; ++i) {
    ScriptedSample s;
    const uint16_t pair = CaptionPairOfFrame(i);
    s.data = {static_cast<BYTE>(pair >> 8), static_cast<BYTE>(pair & 0xFF)};
    s.hasStart = s.hasStop = true;
    s.start = static_cast<REFERENCE_TIME>(i * 1e7 / kNtscFrameRate + 0.5);
    s.stop = s.start + 1;
    pairs.push_back(s);
  }
  PushSourceFilter* captions = new PushSourceFilter({line21}, pairs);
  captions->AddRef();
  captions->SetEndOfStream(false);
  g.platform.graph->AddFilter(captions, L"Captions");
  g.extra.push_back(captions);
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g.source->SetStartGate(gate);

  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.platform.graph->ConnectDirect(captions->GetPin(0), g.encoder->GetPin(2), nullptr), S_OK);
  VideoEncoderSettings s = PresetSettings(g.encoder, c.code, 50);
  // MPEG-1 de-interlaces by default; the 240-line VideoCD pictures are progressive, and weave
  // takes them as they are.
  if (c.code == kCodeMpeg1VideoCd) s.deinterlace = kDeinterlaceWeave;
  ASSERT_EQ(g.encoder->SetSettings(&s), S_OK);

  ASSERT_EQ(g.platform.control->Run(), S_OK);
  for (int wait = 0; wait < 500 && captions->Pin()->delivered < kCaptionFrames; ++wait) Sleep(10);
  ASSERT_EQ(captions->Pin()->delivered, kCaptionFrames);
  SetEvent(gate);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 120000), EC_COMPLETE);
  g.platform.control->Stop();
  CloseHandle(gate);

  const std::vector<uint8_t> es = g.Stream();
  WriteStream(es, c.output);
  const ScannedStream scanned = ScanElementaryStream(es);
  ASSERT_EQ(scanned.pictures.size(), static_cast<size_t>(kCaptionFrames));
  // At 29.97 frames per second each picture carries the one pair of its frame.
  const std::vector<ScannedPicture> shown = DisplayOrder(scanned.pictures);
  for (int i = 0; i < kCaptionFrames; ++i) {
    const ScannedPicture& p = shown[i];
    ASSERT_FALSE(p.userData.empty()) << "frame " << i << " without user data";
    EXPECT_EQ(p.userData[0] == 'G', c.atscForm) << "frame " << i;
    const std::vector<uint16_t> carried = CaptionPairsOf(p.userData);
    ASSERT_EQ(carried.size(), 1u) << "frame " << i;
    EXPECT_EQ(carried[0], CaptionPairOfFrame(i)) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Presets, VideoEncoderCaptions,
    testing::Values(CaptionCase{kCodeMpeg2, 720, 480, true, "cc_mpeg2.m2v"},
                    CaptionCase{kCodeMpeg2Dvd, 720, 480, true, "cc_dvd.m2v"},
                    CaptionCase{kCodeMpeg2Svcd, 480, 480, false, "cc_svcd.m2v"},
                    CaptionCase{kCodeMpeg1VideoCd, 352, 240, false, "cc_vcd.m1v"}),
    [](const testing::TestParamInfo<CaptionCase>& info) {
      std::string name = info.param.output;
      return name.substr(3, name.find('.') - 3);
    });

// ---------------------------------------------------------------------------------------------
// Inverse telecine

struct CadenceCase {
  const char* input;
  int32_t height;
  double fieldsPerSecond;
  bool film;
  const char* output;
};

class VideoEncoderInverseTelecine : public VideoEncoderPeer, public testing::WithParamInterface<CadenceCase> {};

TEST_P(VideoEncoderInverseTelecine, FilmLosesItsRepeatedFieldsAndVideoStaysAsItIs) {
  const CadenceCase& c = GetParam();
  RawVideoSpec spec;
  spec.path = PeerDir() + "/" + c.input;
  const long long bytes = FileBytes(spec.path);
  if (bytes <= 0) GTEST_SKIP() << "no input " << spec.path << " (ffmpeg missing?)";
  const int frames = static_cast<int>(bytes / (2LL * 720 * c.height));
  spec.fourcc = "YUY2";
  spec.width = 720;
  spec.height = c.height;
  spec.asFields = true;
  spec.samplesPerSecond = c.fieldsPerSecond;
  // One field per sample: the period below 25 ms says so, and the sample flags name the field.
  const int64_t fieldTime = static_cast<int64_t>(1e7 / c.fieldsPerSecond + 0.5);
  PeerGraph g(MakeInputType({"YUY2", 720, c.height / 2, fieldTime}), spec);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_TRUE(g.encoder->DescribeInput().fieldInput);
  ASSERT_TRUE(g.encoder->DescribeInput().fieldIdentitiesValid);
  VideoEncoderSettings s = PresetSettings(g.encoder, kCodeMpeg2, 80);
  s.options |= kOptionInverseTelecine;
  // "Auto" judges a field sample by its own 240 or 288 rows and would de-interlace.
  s.deinterlace = kDeinterlaceKeepInterlaced;
  ASSERT_EQ(g.encoder->SetSettings(&s), S_OK);

  ASSERT_EQ(g.platform.control->Run(), S_OK);
  EXPECT_EQ(WaitForGraphEnd(g.platform.events, 300000), EC_COMPLETE);
  g.platform.control->Stop();
  EXPECT_EQ(g.source->Pin()->delivered, 2 * frames);

  const std::vector<uint8_t> es = g.Stream();
  WriteStream(es, c.output);
  const ScannedStream scanned = ScanElementaryStream(es);
  EXPECT_FALSE(scanned.progressiveSequence);
  size_t repeats = 0;
  // The second half of the clip is long past the detector's learning and safe periods.
  size_t secondHalfPictures = 0, secondHalfRepeats = 0, progressive = 0, secondHalfProgressive = 0;
  for (size_t i = 0; i < scanned.pictures.size(); ++i) {
    const ScannedPicture& p = scanned.pictures[i];
    ASSERT_TRUE(p.hasCodingExtension);
    repeats += p.repeatFirstField;
    progressive += p.progressiveFrame;
    if (2 * i >= scanned.pictures.size()) {
      ++secondHalfPictures;
      secondHalfRepeats += p.repeatFirstField;
      secondHalfProgressive += p.progressiveFrame;
    }
  }
  const size_t fieldsShown = 2 * scanned.pictures.size() + repeats;
  std::printf("%s: %d frames in, %zu pictures, %zu with repeat_first_field, %zu progressive, %zu fields "
              "shown; second half %zu pictures, %zu repeats, %zu progressive\n",
              c.input, frames, scanned.pictures.size(), repeats, progressive, fieldsShown, secondHalfPictures,
              secondHalfRepeats, secondHalfProgressive);
  if (c.film) {
    // Every shown field is an input field: nothing is doubled, and only a last field left
    // without its partner is lost.
    EXPECT_LE(fieldsShown, static_cast<size_t>(2 * frames));
    EXPECT_GE(fieldsShown, static_cast<size_t>(2 * frames - 1));
    EXPECT_LT(scanned.pictures.size(), static_cast<size_t>(frames * 9 / 10));
    // In FILM: 4 pictures per 5 frames, every second one showing three fields.
    EXPECT_NEAR(static_cast<double>(secondHalfRepeats) / secondHalfPictures, 0.5, 0.05);
    // FILM pictures are whole frames. The one coded at the end of the stream has no successor
    // whose pair the detector judged, and goes as an interlaced picture.
    EXPECT_GE(secondHalfProgressive + 1, secondHalfPictures);
  } else {
    EXPECT_EQ(repeats, 0u);
    EXPECT_EQ(progressive, 0u);
    EXPECT_EQ(scanned.pictures.size(), static_cast<size_t>(frames));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Material, VideoEncoderInverseTelecine,
    testing::Values(CadenceCase{"telecine_720x480_yuy2.raw", 480, 60000.0 / 1001, true, "ivtc_telecine.m2v"},
                    CadenceCase{"interlaced_720x480_yuy2.raw", 480, 60000.0 / 1001, false, "ivtc_interlaced.m2v"},
                    CadenceCase{"pal25_720x576_yuy2.raw", 576, 50.0, false, "ivtc_pal25.m2v"}),
    [](const testing::TestParamInfo<CadenceCase>& info) {
      std::string name = info.param.output;
      return name.substr(5, name.find('.') - 5);
    });

}  // namespace
