// The recording host's set-up of the module's Audio Encoder, Multiplexer and File Writer through
// their settings interfaces, and its input path through the platform's File Source and AVI
// Splitter on an AVI made by ffmpeg.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "include/com/audio_encoder_interfaces.h"
#include "include/com/file_writer_interfaces.h"
#include "include/com/guids.h"
#include "include/com/mux_interfaces.h"
#include "include/com/video_encoder_interfaces.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/module_test_support.h"
#include "tools/record_host/filter_settings.h"
#include "tools/record_host/live_sources.h"
#include "tools/record_host/recording_graph.h"

namespace {

// Makes real filters from the built module, lets the host's Apply functions configure them, and
// reads the result back through the filters' own interfaces. The Video Encoder has to be
// configured first, because the Audio Encoder and Multiplexer functions take it as an argument and
// derive their settings from it. Other tests run graphs to completion and look at the delivered
// samples or at the written file. The fixture initialises COM and loads the module before each
// test body; filters handed out by Create are released by the test that asked for them.
class RecordHostFiltersTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests use module_ without checking
  // it again. COM must be initialised on this thread before a graph or filter is created.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { CoUninitialize(); }

  // Returns an owned reference that the caller must release. The check is an EXPECT because
  // gtest's ASSERT macros need a function returning void; callers therefore test the pointer
  // themselves before using it.
  IBaseFilter* Create(REFCLSID clsid) {
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(CreateFromModule(module_, clsid, &filter), S_OK);
    return filter;
  }

  HMODULE module_ = nullptr;
};

// What each preset leaves in the three filters, read back through their own interfaces after
// the host set them up; written down from the disc and stream forms, not from the host's table.
struct PresetOutcome {
  const char* name;
  int64_t bitRate;          // --bitrate, 0 when not given
  int32_t formatCode;       // Video Encoder
  // 0 goes with an average equal to the peak, as in the vcd row where both are 1134000; the rows
  // with 1 may have a peak above the average.
  int32_t variableBitRate;
  int32_t averageBitRate, peakBitRate;
  uint32_t audioCodec;      // Audio Encoder
  // A sampleRate of 0 names no fixed rate: the mpeg1 row has 0 here, and the tone test below
  // expects its 48 kHz input to come out at 48 kHz.
  uint32_t sampleRate, audioBitRate;
  uint32_t muxMode;         // Multiplexer
};

// The last two rows show both sides of the peak rule. For dvd, 4000000 lies below the peak of
// 8000000, which stays; for svcd, 2500000 lies above 2376000, so the peak becomes 2500000.
const PresetOutcome kPresetOutcomes[] = {
    {"dvd", 0, 18, 1, 6000000, 8000000, 6, 48000, 256000, 3},
    {"svcd", 0, 17, 1, 2000000, 2376000, 5, 44100, 224000, 2},
    {"vcd", 0, 1, 0, 1134000, 1134000, 4, 44100, 224000, 1},
    {"mpeg2", 0, 16, 1, 6000000, 8000000, 1, 0, 224000, 0},
    {"mpeg1", 0, 0, 1, 6000000, 8000000, 1, 0, 224000, 0},
    // A given bit rate is the average; the peak is raised to it when it lies above.
    {"dvd", 4000000, 18, 1, 4000000, 8000000, 6, 48000, 256000, 3},
    {"svcd", 2500000, 17, 1, 2500000, 2500000, 5, 44100, 224000, 2},
};

// Takes new filters for every row, so no setting left by one preset can make the next row pass.
TEST_F(RecordHostFiltersTest, EachPresetReachesTheThreeFilters) {
  for (const PresetOutcome& want : kPresetOutcomes) {
    SCOPED_TRACE(std::string(want.name) + " at " + std::to_string(want.bitRate));
    const RecordPreset* preset = FindRecordPreset(want.name);
    ASSERT_NE(preset, nullptr);
    IBaseFilter* video = Create(CLSID_VyxVideoEncoder);
    IBaseFilter* audio = Create(CLSID_VyxAudioEncoder);
    IBaseFilter* mux = Create(CLSID_VyxMultiplexer);
    ASSERT_TRUE(video && audio && mux);
    std::string error;
    // A bit rate of 0 keeps the preset's own rates. The 576 is the picture height, the argument
    // that the tone test fills with preset.height.
    ASSERT_EQ(ApplyVideoEncoderSettings(video, *preset, want.bitRate, 576, &error), S_OK) << error;
    // Neither this call nor the next gets the preset. They have only the configured video filter
    // to go by, so moving them above the video call would derive audio and multiplexer settings
    // from the wrong format.
    ASSERT_EQ(ApplyAudioEncoderSettings(audio, video, &error), S_OK) << error;
    // -1 stands for no container chosen on the command line, which leaves the choice to the Video
    // Encoder's suggestion.
    ASSERT_EQ(ApplyMultiplexerSettings(mux, video, -1, &error), S_OK) << error;

    IVideoEncoderSettings* videoSettings = nullptr;
    ASSERT_EQ(video->QueryInterface(IID_IVideoEncoderSettings, reinterpret_cast<void**>(&videoSettings)), S_OK);
    VideoEncoderSettings picture;
    EXPECT_EQ(videoSettings->GetSettings(&picture), S_OK);
    EXPECT_EQ(picture.formatCode, want.formatCode);
    EXPECT_EQ(picture.variableBitRate, want.variableBitRate);
    EXPECT_EQ(picture.averageBitRate, want.averageBitRate);
    EXPECT_EQ(picture.peakBitRate, want.peakBitRate);
    videoSettings->Release();

    IAudioEncoderSettings* audioSettings = nullptr;
    ASSERT_EQ(audio->QueryInterface(IID_IAudioEncoderSettings, reinterpret_cast<void**>(&audioSettings)), S_OK);
    AudioEncoderSettings sound = {};
    EXPECT_EQ(audioSettings->GetSettings(&sound), S_OK);
    // Written as a literal instead of a sizeof, so a change in the size of the record shows up
    // here even when the test is rebuilt with the changed header.
    EXPECT_EQ(sound.cbSize, 28u);
    EXPECT_EQ(sound.codecId, want.audioCodec);
    EXPECT_EQ(sound.sampleRate, want.sampleRate);
    EXPECT_EQ(sound.bitRate, want.audioBitRate);
    EXPECT_EQ(sound.flags, 0u);
    audioSettings->Release();

    IMultiplexerSettings* muxSettings = nullptr;
    ASSERT_EQ(mux->QueryInterface(IID_IMultiplexerSettings, reinterpret_cast<void**>(&muxSettings)), S_OK);
    MultiplexerSettings words = {};
    EXPECT_EQ(muxSettings->GetSettings(&words), S_OK);
    EXPECT_EQ(words.words[0], want.muxMode);
    muxSettings->Release();
    video->Release();
    audio->Release();
    mux->Release();
  }
}

// --bitrate against each format's range: both bounds taken, one bit/s beyond either refused.
TEST_F(RecordHostFiltersTest, TheBitRateIsCheckedAgainstTheFormatsRange) {
  const struct {
    const char* name;
    int64_t minimum, maximum;
  } ranges[] = {{"dvd", 1000000, 15000000}, {"svcd", 1000000, 8000000}, {"vcd", 800000, 4000000},
                {"mpeg2", 500000, 20000000}, {"mpeg1", 500000, 20000000}};
  for (const auto& range : ranges) {
    const RecordPreset* preset = FindRecordPreset(range.name);
    ASSERT_NE(preset, nullptr);
    // Four probes come from each range. For dvd they are 999999 (refused), 1000000 and 15000000
    // (taken) and 15000001 (refused).
    const struct {
      int64_t bitRate;
      HRESULT result;
    } cases[] = {{range.minimum - 1, E_INVALIDARG}, {range.minimum, S_OK}, {range.maximum, S_OK},
                 {range.maximum + 1, E_INVALIDARG}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(range.name) + " at " + std::to_string(c.bitRate));
      // A new encoder for each probe keeps an earlier accepted rate from being read back as the
      // result of this one.
      IBaseFilter* video = Create(CLSID_VyxVideoEncoder);
      ASSERT_NE(video, nullptr);
      std::string error;
      EXPECT_EQ(ApplyVideoEncoderSettings(video, *preset, c.bitRate, 576, &error), c.result) << error;
      if (c.result == E_INVALIDARG) {
        // The refusal has to tell the user the permitted range, for dvd the text "1000000 to
        // 15000000".
        EXPECT_NE(error.find(std::to_string(range.minimum) + " to " + std::to_string(range.maximum)),
                  std::string::npos) << error;
      } else {
        IVideoEncoderSettings* settings = nullptr;
        ASSERT_EQ(video->QueryInterface(IID_IVideoEncoderSettings, reinterpret_cast<void**>(&settings)), S_OK);
        VideoEncoderSettings record;
        EXPECT_EQ(settings->GetSettings(&record), S_OK);
        // Success alone is not enough: the exact rate must arrive in the record, without being
        // rounded or clamped.
        EXPECT_EQ(record.averageBitRate, c.bitRate);
        settings->Release();
      }
      video->Release();
    }
  }
}

TEST_F(RecordHostFiltersTest, TheFileWriterGetsItsFileAndSegmentSize) {
  // One case without a segment size and one of 2048 * 512 = 1048576 bytes.
  const struct {
    uint64_t segmentSize;
  } cases[] = {{0}, {2048 * 512}};
  for (const auto& c : cases) {
    IBaseFilter* writer = Create(CLSID_VyxFileWriter);
    ASSERT_NE(writer, nullptr);
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // With 0 as the unique number, Windows picks an unused name and creates an empty file under
    // it, which is why the test deletes the path at the end.
    GetTempFileNameW(folder, L"rec", 0, path);
    std::string error;
    ASSERT_EQ(ApplyFileWriterSettings(writer, path, c.segmentSize, &error), S_OK) << error;
    IFileWriterSettings* settings = nullptr;
    ASSERT_EQ(writer->QueryInterface(IID_IFileWriterSettings, reinterpret_cast<void**>(&settings)), S_OK);
    FileWriterSettings record = {};
    EXPECT_EQ(settings->GetSettings(&record), S_OK);
    // The segmented mode is expected in both cases; a segment size of 0 does not select another
    // mode.
    EXPECT_EQ(record.Mode, static_cast<DWORD>(kFileWriterSegmented));
    EXPECT_EQ(record.PartSize, c.segmentSize);
    settings->Release();
    IFileSinkFilter* sink = nullptr;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
    LPOLESTR name = nullptr;
    // The media type is optional and passed as null. The name comes back in memory from the COM
    // task allocator, so it is freed with CoTaskMemFree after the comparison.
    EXPECT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::wstring(name), std::wstring(path));
    CoTaskMemFree(name);
    sink->Release();
    writer->Release();
    // Comes after the writer's release, since Windows refuses to delete a file that is held open
    // without delete sharing.
    DeleteFileW(path);
  }
}

// Turns the Unix folder in the environment variable into a path on Z:, the drive on which Wine by
// default shows the Unix root. A folder /tmp/fix gives Z:\tmp\fix\bars_and_tone.avi. An unset
// variable gives an empty string, which the caller takes as a reason to skip.
std::wstring FixtureAvi() {
  const char* folder = std::getenv("VYX_RECORD_HOST_FIXTURE");
  if (!folder) return std::wstring();
  std::string unixPath = std::string(folder) + "/bars_and_tone.avi";
  std::wstring path = L"Z:";
  for (char ch : unixPath) path += ch == '/' ? L'\\' : static_cast<wchar_t>(ch);
  return path;
}

// The filter a pin belongs to (referenced).
IBaseFilter* OwnerOf(IPin* pin) {
  // Zeroed first, so a failed query returns null instead of an undefined pointer. QueryPinInfo
  // adds a reference to the filter, and that reference passes to the caller.
  PIN_INFO info = {};
  pin->QueryPinInfo(&info);
  return info.pFilter;
}

// Fetches one filter at a time and drops its reference at once, so counting leaves the graph's
// reference counts unchanged. A graph that cannot be enumerated counts as 0, which fails a
// comparison with an expected number of filters.
size_t FilterCount(IGraphBuilder* graph) {
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return 0;
  size_t count = 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    ++count;
    filter->Release();
  }
  filters->Release();
  return count;
}

TEST_F(RecordHostFiltersTest, AnAviGivesItsVideoAndAudioStreams) {
  const std::wstring avi = FixtureAvi();
  if (avi.empty() || GetFileAttributesW(avi.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no input AVI (made by ffmpeg)";
  PlatformGraph platform;
  IPin* video = nullptr;
  IPin* audio = nullptr;
  std::string error;
  ASSERT_EQ(OpenAviInput(platform.graph, avi, &video, &audio, &error), S_OK) << error;
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(FirstMajorType(video), MEDIATYPE_Video);
  EXPECT_EQ(FirstMajorType(audio), MEDIATYPE_Audio);
  // The file is read once: one File Source and one AVI Splitter serve both streams.
  EXPECT_EQ(FilterCount(platform.graph), 2u);
  IBaseFilter* videoOwner = OwnerOf(video);
  IBaseFilter* audioOwner = OwnerOf(audio);
  EXPECT_EQ(videoOwner, audioOwner) << "both streams come from one splitter";
  if (videoOwner) videoOwner->Release();
  if (audioOwner) audioOwner->Release();

  // The test takes its own reference to each sink, so the sinks and their recorded samples outlive
  // removal from the graph.
  RecordingSinkFilter* videoSink = new RecordingSinkFilter({});
  videoSink->AddRef();
  RecordingSinkFilter* audioSink = new RecordingSinkFilter({});
  audioSink->AddRef();
  ASSERT_EQ(platform.graph->AddFilter(videoSink, L"Video sink"), S_OK);
  ASSERT_EQ(platform.graph->AddFilter(audioSink, L"Audio sink"), S_OK);
  // ConnectDirect inserts no converter between the pins, so the YUY2 subtype checked below is what
  // the splitter itself delivers.
  ASSERT_EQ(platform.graph->ConnectDirect(video, videoSink->Pin(), nullptr), S_OK);
  ASSERT_EQ(platform.graph->ConnectDirect(audio, audioSink->Pin(), nullptr), S_OK);
  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(video->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.subtype, FourccSubtype("YUY2"));
  // ConnectionMediaType fills in a copy whose format block belongs to the caller.
  if (type.cbFormat) CoTaskMemFree(type.pbFormat);
  ASSERT_TRUE(SUCCEEDED(platform.control->Run()));
  EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
  // Stopping ends the streaming before the recorded samples are read.
  platform.control->Stop();
  // One second at 25 frames/s of 352x288 YUY2, and one second of 48 kHz stereo PCM.
  const auto frames = videoSink->Samples();
  // Fatal on a mismatch, because the next check indexes the first frame.
  ASSERT_EQ(frames.size(), 25u);
  EXPECT_EQ(frames[0].data.size(), 352u * 288 * 2);
  // The encoders pace and stamp their output by these times: one frame period apart from 0.
  for (size_t i = 0; i < frames.size(); ++i) {
    // Times are in units of 100 ns, so 400000 is 40 ms, or 1/25 s. Frame 3 must run from 1200000
    // to 1600000, and each stop equals the next start, leaving no gap or overlap.
    EXPECT_EQ(frames[i].start, static_cast<REFERENCE_TIME>(i) * 400000) << "frame " << i;
    EXPECT_EQ(frames[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 400000) << "frame " << i;
  }
  size_t audioBytes = 0;
  // Only the total counts, as the splitter may cut the audio into pieces of any size. 48000 sample
  // pairs of 4 bytes make 192000 bytes.
  for (const ReceivedSample& s : audioSink->Samples()) audioBytes += s.data.size();
  EXPECT_EQ(audioBytes, 48000u * 4);
  video->Release();
  audio->Release();
  platform.graph->RemoveFilter(videoSink);
  platform.graph->RemoveFilter(audioSink);
  videoSink->Release();
  audioSink->Release();
}

TEST_F(RecordHostFiltersTest, AMissingInputIsAClearError) {
  PlatformGraph platform;
  IPin* video = nullptr;
  IPin* audio = nullptr;
  std::string error;
  EXPECT_TRUE(FAILED(OpenAviInput(platform.graph, L"Z:\\no\\such\\input.avi", &video, &audio, &error)));
  // A failed open must leave no pin behind that the caller would have to release.
  EXPECT_EQ(video, nullptr);
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

// The audio half of the recording graph, set up as the host sets it up: a 48 kHz tone ->
// Audio Encoder -> Multiplexer "Audio In", Multiplexer "Output" -> File Writer. The disc forms
// that store 44.1 kHz get it converted.
TEST_F(RecordHostFiltersTest, TheToneIsRecordedThroughTheAudioHalfOfTheGraph) {
  const struct {
    const char* name;
    DWORD codedRate;
  } cases[] = {{"dvd", 48000}, {"svcd", 44100}, {"vcd", 44100}, {"mpeg1", 48000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Dereferenced without a check; the preset table's own test establishes that these four names
    // are found.
    const RecordPreset& preset = *FindRecordPreset(c.name);
    PlatformGraph platform;
    LiveSourceFormat format;
    format.width = preset.width;
    format.height = preset.height;
    format.audioRate = 48000;
    format.durationSeconds = 0.5;
    LiveSourceFilter* source = new LiveSourceFilter(format);
    source->AddRef();
    // Never joins the graph. It only carries the preset's format for the audio and multiplexer
    // settings to be derived from, and is released as soon as both have been made.
    IBaseFilter* video = Create(CLSID_VyxVideoEncoder);
    IBaseFilter* audio = Create(CLSID_VyxAudioEncoder);
    IBaseFilter* mux = Create(CLSID_VyxMultiplexer);
    IBaseFilter* writer = Create(CLSID_VyxFileWriter);
    ASSERT_TRUE(video && audio && mux && writer);
    ASSERT_EQ(platform.graph->AddFilter(source, L"Live"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(audio, L"Audio Encoder"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(mux, L"Multiplexer"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(writer, L"File Writer"), S_OK);
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"rec", 0, path);
    std::string error;
    ASSERT_EQ(ApplyVideoEncoderSettings(video, preset, 0, preset.height, &error), S_OK) << error;
    ASSERT_EQ(ApplyAudioEncoderSettings(audio, video, &error), S_OK) << error;
    ASSERT_EQ(ApplyMultiplexerSettings(mux, video, -1, &error), S_OK) << error;
    video->Release();
    ASSERT_EQ(ApplyFileWriterSettings(writer, path, 0, &error), S_OK) << error;

    IPin* audioIn = FindFilterPin(audio, PINDIR_INPUT);
    IPin* audioOut = FindFilterPin(audio, PINDIR_OUTPUT);
    IPin* muxAudio = FindFilterPin(mux, PINDIR_INPUT, L"Audio In");
    IPin* muxOut = FindFilterPin(mux, PINDIR_OUTPUT, L"Output");
    IPin* writerIn = FindFilterPin(writer, PINDIR_INPUT);
    ASSERT_TRUE(audioIn && audioOut && muxAudio && muxOut && writerIn);
    // An unknown name must give null and not fall back to another input pin.
    EXPECT_EQ(FindFilterPin(mux, PINDIR_INPUT, L"No such pin"), nullptr);
    // The links are made from the source downwards, so each filter knows its input type by the
    // time its output is connected.
    ASSERT_EQ(platform.graph->Connect(source->AudioPin(), audioIn), S_OK);
    ASSERT_EQ(platform.graph->Connect(audioOut, muxAudio), S_OK);
    ASSERT_EQ(platform.graph->Connect(muxOut, writerIn), S_OK);
    AM_MEDIA_TYPE coded = {};
    ASSERT_EQ(audioOut->ConnectionMediaType(&coded), S_OK);
    ASSERT_GE(coded.cbFormat, sizeof(WAVEFORMATEX));
    // The rate is read from the negotiated type before anything runs. For svcd and vcd it must be
    // 44100 although the tone enters at 48000. The size check above makes the cast valid.
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(coded.pbFormat)->nSamplesPerSec, c.codedRate);
    CoTaskMemFree(coded.pbFormat);
    ASSERT_TRUE(SUCCEEDED(platform.control->Run()));
    EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
    EXPECT_TRUE(SUCCEEDED(platform.control->Stop()));
    // Completion only says that the stream ended; the source pin's own last result must be a
    // success as well.
    EXPECT_EQ(source->AudioPin()->LastResult(), S_OK);
    for (IPin* pin : {audioIn, audioOut, muxAudio, muxOut, writerIn}) pin->Release();
    // The cast gives the list a single element type, without which the braced loop would not
    // compile. Each filter leaves the graph before the test drops its own reference.
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(source), audio, mux, writer}) {
      platform.graph->RemoveFilter(f);
      f->Release();
    }
    // A program stream begins with a pack header.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BYTE head[4] = {};
    DWORD got = 0;
    ReadFile(file, head, sizeof head, &got, nullptr);
    const DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    DeleteFileW(path);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(head[0], 0x00);
    EXPECT_EQ(head[1], 0x00);
    EXPECT_EQ(head[2], 0x01);
    EXPECT_EQ(head[3], 0xBA);
    // Asks for more than 8192 bytes, so a file with little beyond its headers fails. Half a second
    // at 224000 bit/s is already 14000 bytes of coded audio.
    EXPECT_GT(size, 2048u * 4);
  }
}

}  // namespace
