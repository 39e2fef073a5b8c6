// The Audio Encoder filter, created through the module: output types for its settings,
// persistence, and PCM from a push source encoded into a stream that a recording sink collects
// (a later CTest step decodes it with ffmpeg).
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "include/com/audio_encoder_interfaces.h"
#include "include/com/guids.h"
#include "include/com/mux_interfaces.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/doubles/sync_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/module_test_support.h"
#include "tests/windows/multiplexer/es_reader.h"

namespace {

std::string FixtureDir() {
  const char* dir = std::getenv("VYX_FIXTURE_DIR");
  return dir ? dir : ".";
}

CMediaType PcmType(int channels, int rate, int bits) {
  CMediaType type;
  type.majortype = kMediaTypeAudio;
  type.subtype = kSubtypePcm;
  type.formattype = FORMAT_WaveFormatEx;
  WAVEFORMATEX* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  std::memset(wave, 0, sizeof *wave);
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = static_cast<WORD>(channels);
  wave->nSamplesPerSec = rate;
  wave->wBitsPerSample = static_cast<WORD>(bits);
  wave->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wave->nAvgBytesPerSec = rate * wave->nBlockAlign;
  return type;
}

// 40 ms buffers of the PCM bytes, stamped from `first` on.
std::vector<ScriptedSample> PcmScript(const std::vector<uint8_t>& pcm, int blockAlign, int rate, int64_t first) {
  const size_t frames = rate / 25;
  const size_t bytes = frames * blockAlign;
  std::vector<ScriptedSample> script;
  for (size_t o = 0, k = 0; o + bytes <= pcm.size(); o += bytes, ++k) {
    ScriptedSample s;
    s.data.assign(pcm.begin() + o, pcm.begin() + o + bytes);
    s.hasStart = s.hasStop = true;
    s.start = first + static_cast<int64_t>(k) * 400000;
    s.stop = s.start + 400000;
    script.push_back(s);
  }
  return script;
}

class AudioEncoderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(CreateFromModule(module_, CLSID_VyxAudioEncoder, &encoder_), S_OK);
    ASSERT_EQ(encoder_->QueryInterface(IID_IAudioEncoderSettings, reinterpret_cast<void**>(&settings_)), S_OK);
    platform_ = new PlatformGraph();
    graph_ = platform_->graph;
    control_ = platform_->control;
    events_ = platform_->events;
    ASSERT_EQ(graph_->AddFilter(encoder_, L"Audio Encoder"), S_OK);
  }
  void TearDown() override {
    delete platform_;
    platform_ = nullptr;
    if (settings_) settings_->Release();
    if (source_) source_->Release();
    if (sink_) sink_->Release();
    if (encoder_) encoder_->Release();
    CoUninitialize();
    if (module_) FreeLibrary(module_);
  }

  IPin* EncoderPin(int n) {
    IEnumPins* pins = nullptr;
    encoder_->EnumPins(&pins);
    IPin* pin[2] = {};
    ULONG got = 0;
    pins->Next(2, pin, &got);
    pins->Release();
    for (IPin* p : pin)
      if (p) p->Release();  // the filter keeps its pins
    return pin[n];
  }

  void ConnectSource(const CMediaType& pcm, std::vector<ScriptedSample> script) {
    source_ = new PushSourceFilter({pcm}, std::move(script));
    source_->AddRef();
    ASSERT_EQ(graph_->AddFilter(source_, L"PCM source"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(source_->Pin(), EncoderPin(0), nullptr), S_OK);
  }

  // The output type the encoder proposes first.
  CMediaType ProposedType(int position = 0) {
    IEnumMediaTypes* types = nullptr;
    EXPECT_EQ(EncoderPin(1)->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[2] = {};
    ULONG fetched = 0;
    types->Next(2, got, &fetched);
    types->Release();
    CMediaType result;
    if (static_cast<int>(fetched) > position) result = *got[position];
    for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);
    return result;
  }

  // The encoder's output goes into `sink`, which the fixture then holds.
  void AttachSink(RecordingSinkFilter* sink) {
    sink_ = sink;
    sink_->AddRef();
    ASSERT_EQ(graph_->AddFilter(sink_, L"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(EncoderPin(1), sink_->Pin(), nullptr), S_OK);
  }
  // Runs the graph until the stream has ended, then stops it.
  void RunToEnd() {
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
    control_->Stop();
  }
  static CMediaType AnyAudio() {
    CMediaType type;
    type.majortype = kMediaTypeAudio;
    return type;
  }

  void Configure(uint32_t codec, uint32_t flags = 0, uint32_t bitRate = 0) {
    AudioEncoderSettings s = {28, codec, 0, 0, flags, 0, bitRate};
    ASSERT_EQ(settings_->SetSettings(&s), S_OK);
  }

  HMODULE module_ = nullptr;
  IBaseFilter* encoder_ = nullptr;
  IAudioEncoderSettings* settings_ = nullptr;
  PlatformGraph* platform_ = nullptr;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEvent* events_ = nullptr;
  PushSourceFilter* source_ = nullptr;
  RecordingSinkFilter* sink_ = nullptr;
};

struct OutputCase {
  const char* what;
  uint32_t codec, flags;
  int channels, rate, bits;
  DWORD wantRate, wantBytesPerSec;
  WORD wantChannels, wantHeadMode, wantHeadFlags;
};

TEST_F(AudioEncoderTest, ProposedOutputTypesFollowTheSettings) {
  const OutputCase cases[] = {
      {"Video CD from 48 kHz", 4, 0, 2, 48000, 16, 44100, 28000, 2, ACM_MPEG_STEREO, ACM_MPEG_ID_MPEG1},
      {"DVD from mono", 6, 0, 1, 48000, 16, 48000, 14000, 1, ACM_MPEG_SINGLECHANNEL,
       ACM_MPEG_ID_MPEG1 | ACM_MPEG_PROTECTIONBIT},
      {"MPEG-1 from 8 bits", 1, 0, 2, 44100, 8, 44100, 16000, 2, ACM_MPEG_STEREO, ACM_MPEG_ID_MPEG1},
      {"copyright and original", 1, 0x03, 2, 44100, 16, 44100, 28000, 2, ACM_MPEG_STEREO,
       ACM_MPEG_ID_MPEG1 | ACM_MPEG_COPYRIGHT | ACM_MPEG_ORIGINALHOME},
      {"forced mono", 1, 0x10, 2, 44100, 16, 44100, 14000, 1, ACM_MPEG_SINGLECHANNEL, ACM_MPEG_ID_MPEG1},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Configure(c.codec, c.flags);
    ConnectSource(PcmType(c.channels, c.rate, c.bits), {});
    const CMediaType type = ProposedType();
    ASSERT_EQ(type.subtype, kSubtypeMpeg1AudioPayload);
    ASSERT_GE(type.cbFormat, sizeof(MPEG1WAVEFORMAT));
    const MPEG1WAVEFORMAT* mpeg = reinterpret_cast<const MPEG1WAVEFORMAT*>(type.pbFormat);
    EXPECT_EQ(mpeg->wfx.nSamplesPerSec, c.wantRate);
    EXPECT_EQ(mpeg->wfx.nAvgBytesPerSec, c.wantBytesPerSec);
    EXPECT_EQ(mpeg->wfx.nChannels, c.wantChannels);
    EXPECT_EQ(mpeg->fwHeadMode, c.wantHeadMode);
    EXPECT_EQ(mpeg->fwHeadFlags, c.wantHeadFlags);
    EXPECT_EQ(mpeg->fwHeadLayer, ACM_MPEG_LAYER2);
    EXPECT_EQ(ProposedType(1).majortype, kMediaTypeStream) << "the same stream as a byte stream";
  }
}

// Every codec of the table is built: Layer III, WMA 2 and AAC-LC propose a type from 48 kHz
// stereo as the MPEG audio codecs do.
TEST_F(AudioEncoderTest, EveryCompressedCodecOffersAType) {
  for (uint32_t codec : {8u, 10u, 11u}) {
    Configure(codec);
    if (!source_) ConnectSource(PcmType(2, 48000, 16), {});
    EXPECT_NE(ProposedType().majortype, GUID_NULL) << codec;
  }
}

// Layer III: MPEGLAYER3WAVEFORMAT under the tag's subtype; AAC: the two-byte AudioSpecificConfig
// under "MP4A". Both as audio and as a byte stream.
TEST_F(AudioEncoderTest, LayerThreeAndAacTypesCarryTheirFormatBlocks) {
  Configure(8);
  ConnectSource(PcmType(2, 48000, 16), {});
  for (int position : {0, 1}) {
    const CMediaType type = ProposedType(position);
    EXPECT_EQ(type.majortype, position == 0 ? kMediaTypeAudio : kMediaTypeStream);
    GUID subtype = kSubtypePcm;
    subtype.Data1 = 0x55;
    EXPECT_EQ(type.subtype, subtype);
    ASSERT_EQ(type.cbFormat, sizeof(MPEGLAYER3WAVEFORMAT));
    const MPEGLAYER3WAVEFORMAT* mp3 = reinterpret_cast<const MPEGLAYER3WAVEFORMAT*>(type.pbFormat);
    EXPECT_EQ(mp3->wfx.wFormatTag, 0x55);
    EXPECT_EQ(mp3->wfx.cbSize, 12);
    EXPECT_EQ(mp3->wfx.nSamplesPerSec, 48000u);
    EXPECT_EQ(mp3->wfx.nAvgBytesPerSec, 16000u);
    EXPECT_EQ(mp3->wfx.nBlockAlign, 1);
    EXPECT_EQ(mp3->wID, MPEGLAYER3_ID_MPEG);
    EXPECT_EQ(mp3->fdwFlags, 0u);
    EXPECT_EQ(mp3->nBlockSize, 1);
    EXPECT_EQ(mp3->nFramesPerBlock, 1);
    EXPECT_EQ(mp3->nCodecDelay, 0);
    EXPECT_EQ(EncoderPin(1)->QueryAccept(&type), S_OK);
  }
  // Layer III has no 384 kbit/s: a stereo request gets 320.
  Configure(8, 0, 384000);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(ProposedType().pbFormat)->nAvgBytesPerSec, 40000u);

  TearDown();
  SetUp();
  Configure(11);
  ConnectSource(PcmType(2, 22050, 16), {});
  for (int position : {0, 1}) {
    const CMediaType type = ProposedType(position);
    EXPECT_EQ(type.majortype, position == 0 ? kMediaTypeAudio : kMediaTypeStream);
    const GUID mp4a = {0x4134504D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_EQ(type.subtype, mp4a);
    ASSERT_EQ(type.cbFormat, sizeof(WAVEFORMATEX) + 2);
    const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    EXPECT_EQ(wave->wFormatTag, 0xA106);
    EXPECT_EQ(wave->cbSize, 2);
    EXPECT_EQ(wave->nChannels, 2);
    EXPECT_EQ(wave->nSamplesPerSec, 22050u) << "the input's rate, with 128 kbit/s stereo";
    EXPECT_EQ(wave->nAvgBytesPerSec, 16000u);
    // Object type 2, index 7 (22050 Hz), two channels.
    EXPECT_EQ(type.pbFormat[sizeof(WAVEFORMATEX)], 0x13);
    EXPECT_EQ(type.pbFormat[sizeof(WAVEFORMATEX) + 1], 0x90);
    EXPECT_EQ(EncoderPin(1)->QueryAccept(&type), S_OK);
  }
}

struct CodedRun {
  uint32_t codec;
  bool stream;       // MEDIATYPE_Stream output
  const char* file;  // in the fixture folder, for the ffmpeg step
};

// PCM through the encoder into a recording sink for the Layer III and AAC types: one coded frame
// per sample, ADTS headers only on the byte stream (a later CTest step decodes every file).
TEST_F(AudioEncoderTest, LayerThreeAndAacFramesReachTheSink) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_EQ(pcm.size(), 2u * 48000 * 4) << "fixture tone48k.pcm missing";
  const CodedRun runs[] = {{8, false, "encoded_l3_audio.mp3"},
                           {8, true, "encoded_l3_stream.mp3"},
                           {11, false, "encoded_aac_audio.raw"},
                           {11, true, "encoded_aac_stream.aac"}};
  for (const CodedRun& run : runs) {
    SCOPED_TRACE(run.file);
    TearDown();
    SetUp();
    Configure(run.codec);
    ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
    CMediaType accepted;
    accepted.majortype = run.stream ? kMediaTypeStream : kMediaTypeAudio;
    AttachSink(new RecordingSinkFilter({accepted}));
    const CMediaType connected = ProposedType(run.stream ? 1 : 0);
    RunToEnd();
    const std::vector<ReceivedSample> frames = sink_->Samples();
    // 2 s: 84 frames of 1152 samples (the last padded) and the frame that carries the overlap;
    // AAC: 94 frames of 1024 samples and the one of silence that brings out the last.
    const size_t expected = run.codec == 8 ? 85u : 95u;
    EXPECT_GE(frames.size(), expected);
    EXPECT_LE(frames.size(), expected + 1);
    std::ofstream out(FixtureDir() + "/" + run.file, std::ios::binary);
    std::ofstream lengths(FixtureDir() + "/" + run.file + ".lengths");
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::vector<BYTE>& d = frames[i].data;
      ASSERT_GE(d.size(), 8u) << i;
      if (run.codec == 8) {
        EXPECT_EQ(d[0], 0xFF);
        EXPECT_EQ(d[1], 0xFB) << "MPEG-1 Layer III without CRC";
        EXPECT_EQ(d.size(), 384u) << "128 kbit/s at 48 kHz";
      } else if (run.stream) {
        EXPECT_EQ(d[0], 0xFF);
        EXPECT_EQ(d[1], 0xF9);
        EXPECT_EQ(static_cast<size_t>(((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5)), d.size()) << i;
      } else {
        EXPECT_EQ(d[0] >> 5, 1) << "a raw channel pair element, no header";
      }
      out.write(reinterpret_cast<const char*>(d.data()), d.size());
      lengths << d.size() << "\n";
    }
    if (run.codec == 11 && connected.cbFormat >= sizeof(WAVEFORMATEX) + 2) {
      std::ofstream config(FixtureDir() + "/" + run.file + ".config", std::ios::binary);
      config.write(reinterpret_cast<const char*>(connected.pbFormat + sizeof(WAVEFORMATEX)), 2);
    }
  }
}

// Layer III through the Multiplexer (generic MPEG) and the File Writer: the later ffmpeg step
// finds mp3 in the program stream and copies back the frames the sink run recorded.
TEST_F(AudioEncoderTest, LayerThreeThroughTheMultiplexerAndFileWriter) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_FALSE(pcm.empty());
  Configure(8);
  ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
  IBaseFilter* mux = nullptr;
  IBaseFilter* writer = nullptr;
  ASSERT_EQ(CreateFromModule(module_, CLSID_VyxMultiplexer, &mux), S_OK);
  ASSERT_EQ(graph_->AddFilter(mux, L"Multiplexer"), S_OK);
  IPin* audioIn = nullptr;
  IPin* muxOut = nullptr;
  ASSERT_EQ(mux->FindPin(L"Audio In", &audioIn), S_OK);
  ASSERT_EQ(mux->FindPin(L"Output", &muxOut), S_OK);
  ASSERT_EQ(graph_->ConnectDirect(EncoderPin(1), audioIn, nullptr), S_OK);
  ASSERT_EQ(CreateFromModule(module_, CLSID_VyxFileWriter, &writer), S_OK);
  IFileSinkFilter* fileSink = nullptr;
  ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&fileSink)), S_OK);
  const std::string path = FixtureDir() + "/encoded_l3_muxed.mpg";
  std::wstring wide(path.begin(), path.end());
  if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  ASSERT_EQ(fileSink->SetFileName(wide.c_str(), nullptr), S_OK);
  fileSink->Release();
  ASSERT_EQ(graph_->AddFilter(writer, L"File Writer"), S_OK);
  IEnumPins* pins = nullptr;
  writer->EnumPins(&pins);
  IPin* input = nullptr;
  pins->Next(1, &input, nullptr);
  pins->Release();
  ASSERT_EQ(graph_->ConnectDirect(muxOut, input, nullptr), S_OK);
  input->Release();
  audioIn->Release();
  muxOut->Release();
  RunToEnd();
  mux->Release();
  writer->Release();
  EXPECT_GT(ReadFileBytes(path).size(), 85u * 384);
}

// A DVD LPCM frame is 960 samples per channel, written into one 4096-byte output buffer:
// types of more than two channels would overflow it and are refused.
TEST_F(AudioEncoderTest, DvdLpcmOutputOfMoreThanTwoChannelsIsRefused) {
  Configure(7);
  ConnectSource(PcmType(2, 48000, 16), {});
  CMediaType type = ProposedType();
  ASSERT_EQ(type.subtype, kSubtypeDvdLpcmAudio);
  WAVEFORMATEX* wave = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
  for (const WORD channels : {1, 2, 3, 6}) {
    wave->nChannels = channels;
    wave->nBlockAlign = static_cast<WORD>(2 * channels);
    wave->nAvgBytesPerSec = 96000u * channels;
    EXPECT_EQ(EncoderPin(1)->QueryAccept(&type), channels <= 2 ? S_OK : S_FALSE) << channels;
  }
}

TEST_F(AudioEncoderTest, PersistenceKeepsTheWholeRecordAndReadsTheOlderForm) {
  IAudioEncoderPageSettings* page = nullptr;
  IPersistStream* persist = nullptr;
  ASSERT_EQ(encoder_->QueryInterface(IID_IAudioEncoderPageSettings, reinterpret_cast<void**>(&page)), S_OK);
  ASSERT_EQ(encoder_->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
  AudioEncoderSettings defaults;
  EXPECT_EQ(settings_->GetDefaults(&defaults), S_OK);
  EXPECT_EQ(defaults.bitRate, 224000u);
  EXPECT_EQ(settings_->GetSettings(nullptr), E_POINTER);
  EXPECT_EQ(page->GetPageSettings(nullptr), E_POINTER);

  // MPEG-2 audio shows as DVD LPCM on the page, whose record is all that is written.
  const AudioEncoderSettings mpeg2 = {28, 9, 2, 48000, kAudioFlagCrc | kAudioFlagCopyright | kAudioFlagForceMono, 2, 192000};
  ASSERT_EQ(settings_->SetSettings(&mpeg2), S_OK);
  BYTE area[24];
  std::memset(area, 0xEE, sizeof area);
  EXPECT_EQ(page->GetPageSettings(area), S_OK);
  AudioEncoderPageSettings shown;
  std::memcpy(&shown, area, sizeof shown);
  EXPECT_EQ(shown.formatIndex, 4u);
  EXPECT_EQ(shown.channelMode, 1u);
  EXPECT_EQ(shown.bitRate, 192000u);
  for (size_t i = sizeof shown; i < sizeof area; ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i;

  // Save and load give back every word, MPEG-2 audio and the flags included.
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  STATSTG stat;
  stream->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 64u);
  LARGE_INTEGER zero = {};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  Configure(1);
  EXPECT_EQ(persist->Load(stream), S_OK);
  AudioEncoderSettings loaded;
  settings_->GetSettings(&loaded);
  EXPECT_EQ(std::memcmp(&loaded, &mpeg2, sizeof loaded), 0);
  stream->Release();

  // A block of the older form carries the page record only.
  BYTE older[64] = {};
  const AudioEncoderPageSettings svcdPage = {2, 2, 44100, 0};
  std::memcpy(older, &svcdPage, sizeof svcdPage);
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  stream->Write(older, 64, nullptr);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(persist->Load(stream), S_OK);
  settings_->GetSettings(&loaded);
  EXPECT_EQ(loaded.codecId, 5u);
  EXPECT_EQ(loaded.flags, static_cast<uint32_t>(kAudioFlagForceStereo));
  EXPECT_EQ(loaded.sampleRate, 44100u);
  stream->Release();

  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  stream->Write(older, 63, nullptr);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(persist->Load(stream), E_FAIL);
  stream->Release();
  page->Release();
  persist->Release();
}

// Collects the encoder's output in a recording sink, without a Multiplexer downstream: output
// times then follow the input's.
TEST_F(AudioEncoderTest, TonePcmBecomesADvdLayerTwoStream) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_EQ(pcm.size(), 2u * 48000 * 4) << "fixture tone48k.pcm missing";
  Configure(6);
  ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
  AttachSink(new RecordingSinkFilter({AnyAudio()}));
  RunToEnd();
  const std::vector<ReceivedSample> frames = sink_->Samples();
  // 2 s at 24 ms per frame: 83 whole frames and the last third of one, completed with silence.
  EXPECT_EQ(frames.size(), 84u);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].start, 0);
  std::ofstream out(FixtureDir() + "/encoded_dvd.mp2", std::ios::binary);
  int64_t previousStop = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].data.size(), 672u) << "224 kbit/s at 48 kHz";
    // Frame i covers 24 ms from i x 24 ms; without a Multiplexer the times follow the smoothed
    // input stamps, whose buffered part is counted in whole 100 ns steps per sample.
    EXPECT_LE(std::llabs(frames[i].start - static_cast<int64_t>(i) * 240000), 10000);
    EXPECT_LE(frames[i].stop - frames[i].start, 240000);
    EXPECT_GE(frames[i].stop - frames[i].start, 230000);
    EXPECT_GE(frames[i].start, previousStop) << "times never run backwards";
    previousStop = frames[i].stop;
    EXPECT_TRUE(frames[i].flags & AM_SAMPLE_SPLICEPOINT);
    out.write(reinterpret_cast<const char*>(frames[i].data.data()), frames[i].data.size());
  }
}

uint32_t ReadLe(const BYTE* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// WMA 2 (id 10) as audio and as a byte stream: the type carries the block align and the 10
// extra bytes, every frame received is exactly one block align, and the frames go into a WAV
// file behind the type's own format block for ffmpeg (check_encoded_wma.sh).
TEST_F(AudioEncoderTest, WmaOfBothTypesReachesTheSink) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_EQ(pcm.size(), 2u * 48000 * 4) << "fixture tone48k.pcm missing";
  for (int position : {0, 1}) {
    SCOPED_TRACE(position);
    TearDown();
    SetUp();
    Configure(10, 0, 128000);
    ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
    CMediaType accepted;
    accepted.majortype = position == 0 ? kMediaTypeAudio : kMediaTypeStream;
    AttachSink(new RecordingSinkFilter({accepted}));
    AM_MEDIA_TYPE connected{};
    ASSERT_EQ(EncoderPin(1)->ConnectionMediaType(&connected), S_OK);
    CMediaType type(connected);
    FreeMediaType(connected);
    EXPECT_EQ(type.majortype, accepted.majortype);
    GUID wma = kSubtypePcm;
    wma.Data1 = 0x161;
    EXPECT_EQ(type.subtype, wma);
    ASSERT_EQ(type.formattype, FORMAT_WaveFormatEx);
    ASSERT_EQ(type.cbFormat, 28u);
    const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    EXPECT_EQ(wave->wFormatTag, 0x161);
    EXPECT_EQ(wave->nChannels, 2);
    EXPECT_EQ(wave->nSamplesPerSec, 48000u);
    EXPECT_EQ(wave->nAvgBytesPerSec, 16000u);
    // ((24000 + 2048 x 128000) / 48000 + 7) / 8 bytes per frame of 2048 samples.
    EXPECT_EQ(wave->nBlockAlign, 683);
    EXPECT_EQ(wave->wBitsPerSample, 16);
    EXPECT_EQ(wave->cbSize, 10);
    const BYTE* extra = type.pbFormat + 18;
    EXPECT_EQ(ReadLe(extra, 4), 2048u) << "samples per block";
    EXPECT_EQ(ReadLe(extra + 4, 2), 1u) << "encode options";
    EXPECT_EQ(ReadLe(extra + 6, 4), 683u) << "super block align";
    RunToEnd();
    const std::vector<ReceivedSample> frames = sink_->Samples();
    // 96000 samples: 46 whole blocks, the padded partial one and the block of silence that
    // carries the last 2048 samples.
    EXPECT_EQ(frames.size(), 48u);
    std::vector<uint8_t> wav;
    auto put = [&wav](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t dataBytes = static_cast<uint32_t>(frames.size()) * 683u;
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    put(4 + 8 + 28 + 8 + dataBytes, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(28, 4);
    wav.insert(wav.end(), type.pbFormat, type.pbFormat + 28);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    put(dataBytes, 4);
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i].data.size(), 683u) << i;
      wav.insert(wav.end(), frames[i].data.begin(), frames[i].data.end());
    }
    std::ofstream out(FixtureDir() + "/encoded_wma" + std::to_string(position) + ".wav", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  }
}

// WMA 2 is coded at 22.05, 44.1 and 48 kHz only: a 32 kHz input is offered 22.05 kHz (the
// nearer in cost), at 128 kbit/s stereo by default.
TEST_F(AudioEncoderTest, WmaOffersTwentyTwoKilohertzForAThirtyTwoKilohertzInput) {
  Configure(10);
  ConnectSource(PcmType(2, 32000, 16), {});
  const CMediaType type = ProposedType();
  ASSERT_EQ(type.cbFormat, 28u);
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  EXPECT_EQ(wave->wFormatTag, 0x161);
  EXPECT_EQ(wave->nSamplesPerSec, 22050u);
  EXPECT_EQ(wave->nAvgBytesPerSec, 16000u);
  // N = 1024 at 22.05 kHz: ((11025 + 1024 x 128000) / 22050 + 7) / 8 = 743.
  EXPECT_EQ(ReadLe(type.pbFormat + 18, 4), 1024u);
  EXPECT_EQ(wave->nBlockAlign, 743);
  EXPECT_EQ(ProposedType(1).majortype, kMediaTypeStream);
}

// DVD LPCM at the input's rate: the output is the input, big-endian, in 5 ms frames.
TEST_F(AudioEncoderTest, DvdLpcmIsTheByteSwappedInput) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_FALSE(pcm.empty());
  Configure(7);
  ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
  const CMediaType proposed = ProposedType();
  ASSERT_EQ(proposed.subtype, kSubtypeDvdLpcmAudio);
  EXPECT_EQ(proposed.lSampleSize, 4u);
  AttachSink(new SyncRecordingSink({AnyAudio()}, 0));
  RunToEnd();
  std::vector<uint8_t> out;
  const std::vector<ReceivedSample> frames = sink_->Samples();
  for (const ReceivedSample& f : frames) {
    EXPECT_EQ(f.data.size(), 3840u) << "960 samples a channel";
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  ASSERT_GE(out.size(), pcm.size());
  size_t differing = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2)
    if (out[i] != pcm[i + 1] || out[i + 1] != pcm[i]) ++differing;
  EXPECT_EQ(differing, 0u) << "of " << pcm.size() / 2 << " samples";
}

// A first buffer 40 ms after the common start is preceded by exactly 0.04 x 48000 = 1920 frames
// of silence; LPCM shows it sample for sample.
TEST_F(AudioEncoderTest, ALateStartIsPrecededByExactlyItsLeadOfSilence) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_FALSE(pcm.empty());
  Configure(7);
  ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 400000));
  AttachSink(new SyncRecordingSink({AnyAudio()}, 0));
  RunToEnd();
  std::vector<uint8_t> out;
  for (const ReceivedSample& f : sink_->Samples()) out.insert(out.end(), f.data.begin(), f.data.end());
  constexpr size_t kLeadBytes = 1920 * 4;
  ASSERT_GT(out.size(), kLeadBytes + pcm.size() - 4);
  size_t nonzero = 0;
  for (size_t i = 0; i < kLeadBytes; ++i) nonzero += out[i] != 0;
  EXPECT_EQ(nonzero, 0u) << "the lead is silent";
  size_t differing = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2)
    differing += out[kLeadBytes + i] != pcm[i + 1] || out[kLeadBytes + i + 1] != pcm[i];
  EXPECT_EQ(differing, 0u) << "the input follows the lead at once";
}

// A capture source stops without ending its stream: Stop still codes the buffered tail and ends
// the stream downstream once.
TEST_F(AudioEncoderTest, StopWithoutEndOfStreamKeepsTheTail) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_FALSE(pcm.empty());
  Configure(6);
  // 10 buffers (0.4 s) of input, then the source goes quiet without end of stream.
  std::vector<ScriptedSample> script = PcmScript(pcm, 4, 48000, 0);
  script.resize(10);
  ConnectSource(PcmType(2, 48000, 16), script);
  source_->SetEndOfStream(false);
  AttachSink(new SyncRecordingSink({AnyAudio()}, 0));
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  const DWORD begin = GetTickCount();
  while (source_->Pin()->delivered < 10 && GetTickCount() - begin < 10000) Sleep(10);
  Sleep(100);
  EXPECT_EQ(sink_->Samples().size(), 16u) << "0.4 s holds 16 whole frames and part of one";
  control_->Stop();
  EXPECT_EQ(sink_->Samples().size(), 17u) << "the part is coded at Stop";
  EXPECT_EQ(sink_->EndOfStreamCount(), 1);
}

// DVD LPCM from 44.1 kHz input is resampled to 48 kHz; a later CTest step compares it with
// ffmpeg's resampling of the same input.
TEST_F(AudioEncoderTest, DvdLpcmResamples44100To48000) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone44k.pcm");
  ASSERT_FALSE(pcm.empty());
  Configure(7);
  ConnectSource(PcmType(2, 44100, 16), PcmScript(pcm, 4, 44100, 0));
  AttachSink(new SyncRecordingSink({AnyAudio()}, 0));
  RunToEnd();
  std::ofstream out(FixtureDir() + "/lpcm_from_44k.pcm", std::ios::binary);
  size_t bytes = 0;
  for (const ReceivedSample& f : sink_->Samples()) {
    for (size_t i = 0; i + 1 < f.data.size(); i += 2) {
      const char littleEndian[2] = {static_cast<char>(f.data[i + 1]), static_cast<char>(f.data[i])};
      out.write(littleEndian, 2);
    }
    bytes += f.data.size();
  }
  // 2 s at 48 kHz, in whole 5 ms frames.
  EXPECT_GE(bytes, 2u * 48000 * 4);
  EXPECT_LT(bytes, 2u * 48000 * 4 + 3840);
}

// Frames whose output buffer could not be had are lost, and the frames after them keep their
// times, which come from the count of coded samples.
TEST_F(AudioEncoderTest, ALostOutputBufferDoesNotShiftLaterFrames) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_FALSE(pcm.empty());
  Configure(6);
  ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
  SyncRecordingSink* sink = new SyncRecordingSink({AnyAudio()}, 0);
  sink->SetFailingBuffers({3, 10, 11});
  AttachSink(sink);
  RunToEnd();
  const std::vector<ReceivedSample> frames = sink_->Samples();
  ASSERT_EQ(frames.size(), 84u - 3);
  // Frames 2, 9 and 10 (counted from 0) are missing.
  size_t k = 0;
  for (int64_t frame = 0; frame < 84; ++frame) {
    if (frame == 2 || frame == 9 || frame == 10) continue;
    EXPECT_LE(std::llabs(frames[k].start - frame * 240000), 1) << "frame " << frame;
    ++k;
  }
}

struct AlignmentCase {
  const char* what;
  int64_t firstStamp;   // the first input buffer's time
  int64_t commonStart;  // what the rendezvous answers
  int64_t videoSkip;    // what GetLastTime reports
  size_t skipFromBuffer;  // from this input buffer on
  size_t frames;        // coded frames out of 2 s of input, the last one completed with silence
  int64_t firstFrame;   // the first output time
};

// With a Multiplexer-like pin downstream the encoder reports its start, aligns its first frame
// to the common start and follows the video's skips; output times follow the sample count.
TEST_F(AudioEncoderTest, FirstFrameIsAlignedToTheCommonStart) {
  const std::vector<uint8_t> pcm = ReadFileBytes(FixtureDir() + "/tone48k.pcm");
  ASSERT_FALSE(pcm.empty());
  const AlignmentCase cases[] = {
      {"aligned", 0, 0, 0, 0, 84, 0},
      {"40 ms late: silence first", 400000, 0, 0, 0, 85, 0},
      {"1 s early: the first second is dropped", 0, 10000000, 0, 0, 42, 10000000},
      {"video skipped 0.5 s after 1 s: as much audio is dropped", 0, 0, 5000000, 26, 63, 0},
      // Before the first coded frame each buffer's lead (its distance from the start) is
      // taken first: four buffers (0.16 s) of input and 0.34 s of lead make up the 0.5 s, and
      // 0.06 s of lead remain as silence: 1.9 s, 79 frames and a part of one.
      {"video skipped 0.5 s before the first frame", 0, 0, 5000000, 0, 80, 0},
  };
  for (const AlignmentCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Configure(6);
    ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, c.firstStamp));
    SyncRecordingSink* sink = new SyncRecordingSink({AnyAudio()}, c.commonStart);
    sink->lastTime = c.videoSkip;
    sink->lastTimeFromPair = c.skipFromBuffer;
    AttachSink(sink);
    RunToEnd();
    EXPECT_TRUE(sink->framed) << "the encoder delivers whole frames";
    EXPECT_EQ(sink->reportedStart, c.firstStamp);
    EXPECT_EQ(sink->pairs.size(), 50u) << "one time pair per input buffer";
    const std::vector<ReceivedSample> frames = sink_->Samples();
    EXPECT_EQ(frames.size(), c.frames);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].start, c.firstFrame);
    for (size_t i = 0; i < frames.size(); ++i) {
      // Frame times come from the count of coded samples alone.
      const int64_t want = c.firstFrame + static_cast<int64_t>(i) * 240000;
      EXPECT_LE(std::llabs(frames[i].start - want), 1) << i;
    }
  }
}

// 16-bit stereo PCM that is never silent: frame n holds n modulo 20000, plus one, in both channels.
std::vector<uint8_t> CountingPcm(size_t frames) {
  std::vector<uint8_t> pcm(frames * 4);
  for (size_t n = 0; n < frames; ++n) {
    const uint16_t v = static_cast<uint16_t>(n % 20000 + 1);
    for (int c = 0; c < 2; ++c) {
      pcm[4 * n + 2 * c] = static_cast<uint8_t>(v & 0xFF);
      pcm[4 * n + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
  return pcm;
}

// What a run delivered, frame by frame.
struct Delivered {
  std::vector<int64_t> starts;
  std::vector<uint8_t> bytes;
};

Delivered Collect(const std::vector<ReceivedSample>& frames) {
  Delivered d;
  for (const ReceivedSample& f : frames) {
    d.starts.push_back(f.start);
    d.bytes.insert(d.bytes.end(), f.data.begin(), f.data.end());
  }
  return d;
}

enum class VideoSide { kStarts, kEnds, kNeverAndTheGraphStops };

struct KeptCase {
  const char* what;
  double seconds;           // of input, all delivered before the video side acts
  VideoSide video;
  int64_t videoStart;       // what the video reports (kStarts)
  int64_t sameAsAgreedAt;   // the run whose output this one must equal, with the start agreed at once
  double givenUpSeconds;    // the oldest input given up to stay within the bound (silent instead)
};

// A source that delivers audio and video from one thread cannot deliver the video while its
// audio waits for the video start. The encoder keeps its input instead and returns; once the
// start is agreed (the video starts, or its stream ends) or the graph stops, the kept input is
// coded exactly as it would have been with the start agreed at once.
TEST_F(AudioEncoderTest, InputIsKeptUntilTheStartIsAgreedThenAlignedAsAtOnce) {
  const KeptCase cases[] = {
      {"the video starts 0.2 s in: the audio before it is dropped", 2, VideoSide::kStarts, 2000000, 2000000, 0},
      {"the video stream ends before it starts", 2, VideoSide::kEnds, 0, 0, 0},
      {"the graph stops before the video starts", 2, VideoSide::kNeverAndTheGraphStops, 0, 0, 0},
      {"6 s kept: the oldest 2 s are given up and become silence", 6, VideoSide::kStarts, 0, 0, 2},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> pcm = CountingPcm(static_cast<size_t>(c.seconds * 48000));
    const size_t buffers = static_cast<size_t>(c.seconds * 25);
    const bool ends = c.video != VideoSide::kNeverAndTheGraphStops;

    // The start agreed at once.
    TearDown();
    SetUp();
    Configure(7);
    ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
    AttachSink(new SyncRecordingSink({AnyAudio()}, c.sameAsAgreedAt));
    RunToEnd();
    const Delivered want = Collect(sink_->Samples());
    ASSERT_FALSE(want.starts.empty());

    // The start agreed only after all the input has come.
    TearDown();
    SetUp();
    Configure(7);
    ConnectSource(PcmType(2, 48000, 16), PcmScript(pcm, 4, 48000, 0));
    source_->SetEndOfStream(ends);
    SyncRecordingSink* sink = new SyncRecordingSink({AnyAudio()}, SyncRecordingSink::kStartNotAgreed);
    sink->actsAsAudioIn = true;
    AttachSink(sink);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    const DWORD begin = GetTickCount();
    while (source_->Pin()->delivered < static_cast<LONG>(buffers) && GetTickCount() - begin < 10000) Sleep(5);
    ASSERT_EQ(source_->Pin()->delivered, static_cast<LONG>(buffers)) << "every buffer was taken while waiting";
    Sleep(50);
    EXPECT_TRUE(sink->AudioStartReported()) << "the video can see the audio start";
    EXPECT_EQ(sink->reportedStart, 0);
    EXPECT_TRUE(sink->Samples().empty()) << "nothing is coded before the start is known";
    EXPECT_EQ(sink->EndOfStreamCount(), 0) << "the end waits for the kept input";
    switch (c.video) {
      case VideoSide::kStarts: EXPECT_EQ(sink->StartVideo(c.videoStart), c.videoStart); break;
      case VideoSide::kEnds: sink->EndVideo(); break;
      case VideoSide::kNeverAndTheGraphStops: break;
    }
    if (ends) {
      EXPECT_EQ(WaitForGraphEnd(events_, 10000), EC_COMPLETE);
    }
    control_->Stop();
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
    const Delivered got = Collect(sink_->Samples());
    EXPECT_EQ(got.starts, want.starts);
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    const size_t silent = static_cast<size_t>(c.givenUpSeconds * 48000) * 4;
    size_t nonzero = 0, differing = 0;
    for (size_t i = 0; i < got.bytes.size(); ++i) {
      if (i < silent) {
        nonzero += got.bytes[i] != 0;
      } else {
        differing += got.bytes[i] != want.bytes[i];
      }
    }
    EXPECT_EQ(nonzero, 0u) << "what was given up is silence";
    EXPECT_EQ(differing, 0u) << "the rest is what the start agreed at once gives";
  }
}

}  // namespace
