// The Multiplexer filter, created through the module, in graphs of the platform's filter graph
// manager: framed MPEG-2 video and Layer II audio from push sources become a program stream that
// a recording sink receives (and a later CTest step reads with ffprobe); the start-time
// rendezvous; time pairs; modes and settings.
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "include/com/file_writer_interfaces.h"
#include "include/com/guids.h"
#include "include/com/mux_interfaces.h"
#include "tests/doubles/push_source.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tests/windows/module_test_support.h"
#include "filters/multiplexer/engine/asf/asf_writer.h"
#include "filters/multiplexer/engine/avi_writer.h"
#include "filters/multiplexer/engine/mp4/mp4_writer.h"
#include "filters/multiplexer/engine/mux_engine.h"
#include "filters/multiplexer/engine/mux_worker_loop.h"
#include "filters/multiplexer/mux_format_description.h"
#include "tests/portable/mux_engine/asf_walker.h"
#include "tests/portable/mux_engine/mux_test_support.h"
#include "tests/portable/mux_engine/mp4_box_walker.h"
#include "tests/windows/multiplexer/es_reader.h"

namespace {

// Falls back to the working directory when VYX_FIXTURE_DIR is not set. The recordings are written
// to the same folder the fixtures are read from.
std::string FixtureDir() {
  const char* dir = std::getenv("VYX_FIXTURE_DIR");
  return dir ? dir : ".";
}

// 352x288 at 25 pictures per second (400000 units of 100 ns), 4:3. The block has the size of
// MPEG2VIDEOINFO, so clearing all of it also leaves the sequence header length at 0. The in-memory
// run describes its video with this type too, which keeps both sides of a comparison alike.
CMediaType VideoType() {
  CMediaType type;
  type.majortype = kMediaTypeVideo;
  type.subtype = kSubtypeMpeg2Video;
  type.formattype = FORMAT_MPEG2Video;
  VIDEOINFOHEADER2* vih = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(MPEG2VIDEOINFO)));
  std::memset(vih, 0, sizeof(MPEG2VIDEOINFO));
  vih->AvgTimePerFrame = 400000;
  vih->dwBitRate = 2000000;
  vih->dwPictAspectRatioX = 4;
  vih->dwPictAspectRatioY = 3;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = 352;
  vih->bmiHeader.biHeight = 288;
  return type;
}

// MPEG-1 video in a VIDEOINFOHEADER.
CMediaType Mpeg1VideoType() {
  // For the disc form with 2324-byte packs. The format block stops at the plain header, with no
  // sequence header bytes behind it.
  CMediaType type;
  type.majortype = kMediaTypeVideo;
  type.subtype = kSubtypeMpeg1Payload;
  type.formattype = FORMAT_VideoInfo;
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = 400000;
  vih->dwBitRate = 1150000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = 352;
  vih->bmiHeader.biHeight = 288;
  return type;
}

// The defaults fit the 48 kHz fixture: 576 bytes every 24 ms are 24000 bytes per second, or 192
// kbit/s.
CMediaType AudioType(DWORD rate = 48000, DWORD bytesPerSecond = 24000) {
  CMediaType type;
  type.majortype = kMediaTypeAudio;
  type.subtype = kSubtypeMpeg1AudioPayload;
  type.formattype = FORMAT_WaveFormatEx;
  WAVEFORMATEX* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  std::memset(wave, 0, sizeof *wave);
  wave->wFormatTag = 0x50;
  wave->nChannels = 2;
  wave->nSamplesPerSec = rate;
  wave->nAvgBytesPerSec = bytesPerSecond;
  wave->nBlockAlign = 1;
  return type;
}

// The only type the recording sink is given, so "Output" has to agree on this private subtype to
// connect.
CMediaType StreamType() {
  CMediaType type;
  type.majortype = kMediaTypeStream;
  type.subtype = PrivateStreamSubtype;
  return type;
}

// One sample per access unit. The stop time is just 100 ns after the start, which gives a valid
// range that is not empty without stating a real duration.
std::vector<ScriptedSample> Script(const std::vector<AccessUnit>& units) {
  std::vector<ScriptedSample> script;
  for (const AccessUnit& u : units) {
    ScriptedSample s;
    s.data = u.bytes;
    s.hasStart = s.hasStop = true;
    s.start = u.time;
    s.stop = u.time + 1;
    script.push_back(s);
  }
  return script;
}

// Each test gets the module freshly loaded, a Multiplexer created from it and a platform graph
// that already holds the filter. AddSources, AddSink or AddFileWriter then build the rest,
// SetMuxPage and SetFramed set the mode and the input form, and the test runs the graph. Tests
// that go through several forms call TearDown and SetUp themselves between rounds.
class MultiplexerGraph : public testing::Test {
 protected:
  void SetUp() override {
    // S_FALSE, for a thread that is already initialised, counts as success too and still needs the
    // CoUninitialize in TearDown.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module_, nullptr);
    ASSERT_EQ(CreateFromModule(module_, CLSID_VyxMultiplexer, &mux_), S_OK);
    platform_ = new PlatformGraph();
    graph_ = platform_->graph;
    control_ = platform_->control;
    events_ = platform_->events;
    ASSERT_EQ(graph_->AddFilter(mux_, L"Multiplexer"), S_OK);
  }
  void TearDown() override {
    // The graph goes before the filters, and the library goes last because the final Release of
    // mux_ and writer_ runs code inside it.
    delete platform_;
    // The casts give the list one element type. Filters the test did not create are null and are
    // skipped.
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(audio_), static_cast<IBaseFilter*>(video_),
                           static_cast<IBaseFilter*>(sink_), writer_, mux_})
      if (f) f->Release();
    CoUninitialize();
    if (module_) FreeLibrary(module_);
  }

  // Returns a borrowed pointer: callers must not release it or use it after mux_ is gone. It is
  // null, with a failure recorded, when no pin has that name.
  IPin* MuxPin(const wchar_t* name) {
    IPin* pin = nullptr;
    EXPECT_EQ(mux_->FindPin(name, &pin), S_OK);
    if (pin) pin->Release();  // the filter keeps it alive
    return pin;
  }
  // Unlike MuxPin, this hands the caller a reference of its own, to be released after use.
  IMuxInputSync* Sync(const wchar_t* name) {
    IMuxInputSync* sync = nullptr;
    EXPECT_EQ(MuxPin(name)->QueryInterface(IID_IMuxInputSync, reinterpret_cast<void**>(&sync)), S_OK);
    return sync;
  }

  // Connects only the sides asked for. Empty unit lists still give connected pins, which is all
  // the start-time tests need. A failed ASSERT leaves only this helper, not the test that called
  // it.
  void AddSources(const std::vector<AccessUnit>& videoUnits, const std::vector<AccessUnit>& audioUnits,
                  bool withVideo, bool withAudio, const CMediaType& videoType = VideoType(),
                  const CMediaType& audioType = AudioType()) {
    if (withVideo) {
      video_ = new PushSourceFilter({videoType}, Script(videoUnits));
      video_->AddRef();
      ASSERT_EQ(graph_->AddFilter(video_, L"Video source"), S_OK);
      ASSERT_EQ(graph_->ConnectDirect(video_->Pin(), MuxPin(L"Video In"), nullptr), S_OK);
    }
    if (withAudio) {
      audio_ = new PushSourceFilter({audioType}, Script(audioUnits));
      audio_->AddRef();
      ASSERT_EQ(graph_->AddFilter(audio_, L"Audio source"), S_OK);
      ASSERT_EQ(graph_->ConnectDirect(audio_->Pin(), MuxPin(L"Audio In"), nullptr), S_OK);
    }
  }
  // The module's File Writer on "Output", writing to a file of the fixture folder; a part size
  // becomes the Multiplexer's size limit.
  void AddFileWriter(const std::string& name, ULONGLONG partSize = 0) {
    ASSERT_EQ(CreateFromModule(module_, CLSID_VyxFileWriter, &writer_), S_OK);
    if (partSize > 0) {
      IFileWriterSettings* settings = nullptr;
      ASSERT_EQ(writer_->QueryInterface(IID_IFileWriterSettings, reinterpret_cast<void**>(&settings)), S_OK);
      // The part size is set here before the writer joins the graph;
      // TheSizeLimitEndsAnAsfRecording covers the other order.
      FileWriterSettings s = {};
      s.Mode = 2;
      s.PartSize = partSize;
      EXPECT_EQ(settings->SetSettings(&s), S_OK);
      settings->Release();
    }
    IFileSinkFilter* fileSink = nullptr;
    ASSERT_EQ(writer_->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&fileSink)), S_OK);
    const std::string path = FixtureDir() + "/" + name;
    std::wstring wide(path.begin(), path.end());
    // The same mapping as for the module's path: /fix/a.avi becomes Z:\fix\a.avi.
    if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
    for (wchar_t& c : wide)
      if (c == L'/') c = L'\\';
    ASSERT_EQ(fileSink->SetFileName(wide.c_str(), nullptr), S_OK);
    fileSink->Release();
    ASSERT_EQ(graph_->AddFilter(writer_, L"File Writer"), S_OK);
    // The first pin the writer enumerates is taken as its input. The reference from Next is ours
    // and is dropped once the pins are connected.
    IEnumPins* pins = nullptr;
    writer_->EnumPins(&pins);
    IPin* input = nullptr;
    pins->Next(1, &input, nullptr);
    pins->Release();
    ASSERT_EQ(graph_->ConnectDirect(MuxPin(L"Output"), input, nullptr), S_OK);
    input->Release();
  }
  // Takes the page index of the settings, not the stored mode that IMultiplexerControl uses. It
  // has to be called before the graph runs, since the filter refuses new settings while it is
  // paused or running.
  void SetMuxPage(uint32_t page) {
    IMultiplexerSettings* settings = nullptr;
    ASSERT_EQ(mux_->QueryInterface(IID_IMultiplexerSettings, reinterpret_cast<void**>(&settings)), S_OK);
    // The inner braces fill the first word and zero the rest.
    MultiplexerSettings s = {{page}};
    EXPECT_EQ(settings->SetSettings(&s), S_OK);
    settings->Release();
  }
  // Sets framed input on both pins, connected or not, to match scripts in which each sample holds
  // one whole access unit.
  void SetFramed() {
    for (const wchar_t* pin : {L"Video In", L"Audio In"}) {
      IMuxInputSync* sync = Sync(pin);
      sync->SetFramedInput(TRUE);
      sync->Release();
    }
  }

  // The sink keeps what it receives, and sink_ holds a reference of its own, so a test can read
  // the samples after the graph has stopped.
  void AddSink() {
    sink_ = new RecordingSinkFilter({StreamType()});
    sink_->AddRef();
    ASSERT_EQ(graph_->AddFilter(sink_, L"Sink"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(MuxPin(L"Output"), sink_->Pin(), nullptr), S_OK);
  }

  HMODULE module_ = nullptr;
  IBaseFilter* mux_ = nullptr;
  PlatformGraph* platform_ = nullptr;
  // These three are borrowed from platform_: they are not released here and end with it.
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaEvent* events_ = nullptr;
  // Null until a test adds the filter; from then on each of these, and writer_ too, holds one
  // reference that TearDown drops.
  PushSourceFilter* video_ = nullptr;
  PushSourceFilter* audio_ = nullptr;
  RecordingSinkFilter* sink_ = nullptr;
  IBaseFilter* writer_ = nullptr;
};

// The same units through the engine alone, in this process, over memory: every file written.
std::vector<std::vector<uint8_t>> MultiplexFilesInMemory(const std::vector<AccessUnit>& videoUnits,
                                                         const std::vector<AccessUnit>& audioUnits,
                                                         uint32_t mode, int64_t maxSize = 0) {
  MemoryHost host;
  // Queue 1 carries the video and queue 0 the audio. Each ends with an empty chunk that marks the
  // end of the stream, and the audio queue gets one even when it has no units.
  for (const AccessUnit& u : videoUnits) host.queues[1].chunks.push_back({u.bytes, true, u.time, false});
  host.queues[1].chunks.push_back({{}, false, 0, true});
  for (const AccessUnit& u : audioUnits) host.queues[0].chunks.push_back({u.bytes, true, u.time, false});
  host.queues[0].chunks.push_back({{}, false, 0, true});
  MuxVideoInfo video;
  MuxAudioInfo audio;
  uint32_t videoKind = 0, audioKind = 0;
  bool described = false;
  // The formats are the defaults of VideoType and AudioType, so the result can be compared only
  // with graphs that were connected with those defaults.
  DescribeVideoType(VideoType(), &videoKind, &video, &described);
  DescribeAudioType(AudioType(), &audioKind, &audio);
  MemoryBlockSink sink;
  MuxEngineParams params = {};
  // The audio follows from the units given, so an empty list makes a video-only file. Video is
  // taken as present in any case.
  params.HasAudio = audioUnits.empty() ? 0 : 1;
  params.HasVideo = 1;
  params.Mode = mode;
  params.MaxSize = maxSize;
  params.Sink = &sink;
  params.AudioKind = audioKind;
  params.AudioFormat = &audio;
  params.VideoKind = videoKind;
  params.VideoFormat = &video;
  MuxEngine engine;
  AviWriter avi;
  // The clock is fixed at zero, so repeated runs give the same bytes. The filter uses the real
  // time, which is why MP4 comparisons go through WithoutCreationTimes.
  Mp4Writer mp4([] { return uint64_t{0}; });
  engine.AttachWriter(kMuxModeAvi, &avi);
  engine.AttachWriter(kMuxModeMp4, &mp4);
  // One writer serves both MP4 modes; the mode in the parameters decides which form is written.
  engine.AttachWriter(kMuxModeMp4Psp, &mp4);
  // A zero clock and a zero GUID, for the same reason; WithoutTimeAndId clears the filter's real
  // values before a comparison.
  AsfWriter asf([] { return uint64_t{0}; }, [] { return AsfGuid{}; });
  engine.AttachWriter(kMuxModeAsf, &asf);
  // EXPECT instead of ASSERT, because the fatal form cannot be used in a function that returns a
  // value.
  EXPECT_EQ(RunMuxWorkerLoop(engine, params, host), MuxWorkerResult::kCompleted);
  return sink.files;
}

// For runs that write a single file: returns the first one, or an empty vector when the engine
// wrote none.
std::vector<uint8_t> MultiplexInMemory(const std::vector<AccessUnit>& videoUnits,
                                       const std::vector<AccessUnit>& audioUnits,
                                       uint32_t mode = kMuxModeGeneric) {
  const std::vector<std::vector<uint8_t>> files = MultiplexFilesInMemory(videoUnits, audioUnits, mode);
  return files.empty() ? std::vector<uint8_t>() : files[0];
}

// An MP4 file with the creation and modification times of its movie, track and media headers
// cleared: the filter takes them from the clock.
std::vector<uint8_t> WithoutCreationTimes(std::vector<uint8_t> file) {
  const Mp4BoxWalk walk(file);
  for (const char* path : {"moov/mvhd", "moov/trak/tkhd", "moov/trak/mdia/mdhd"})
    for (const Mp4Box& box : walk.Find(path)) {
      // Offsets count from the start of the box: 8 bytes of size and type, the version at 8 with
      // its flags, and the two times from 12 on. Version 0 holds two 32-bit times, so 8 bytes are
      // cleared instead of 16.
      const size_t times = file[box.Offset + 8] == 1 ? 16 : 8;  // version 1: 64-bit times
      std::fill(file.begin() + box.Offset + 12, file.begin() + box.Offset + 12 + times, 0);
    }
  return file;
}

// Index 0 is the name itself; limit.avi with index 1 becomes limit-001.avi. The name needs a dot,
// because inserting at npos throws.
std::string SegmentPath(const std::string& name, unsigned index) {
  const size_t dot = name.rfind('.');
  std::string n = name;
  if (index > 0) {
    char counter[8];
    std::snprintf(counter, sizeof counter, "-%03u", index);
    n.insert(dot, counter);
  }
  return FixtureDir() + "/" + n;
}

// The files a recording left: name, name-001, ... as far as they exist.
std::vector<std::vector<uint8_t>> RecordedFiles(const std::string& name) {
  std::vector<std::vector<uint8_t>> files;
  for (unsigned i = 0;; ++i) {
    const std::string path = SegmentPath(name, i);
    // The first gap ends the list. Parts left by an earlier run would be counted as well, so a
    // test that counts files calls RemoveRecordedFiles before it records.
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    files.push_back(ReadFileBytes(path));
  }
  return files;
}

// Removes the name itself and the parts 001 to 007. A file that does not exist makes DeleteFileA
// fail, which is ignored. A test that expects more parts needs a higher bound.
void RemoveRecordedFiles(const std::string& name) {
  for (unsigned i = 0; i < 8; ++i) DeleteFileA(SegmentPath(name, i).c_str());
}

// Checks the stream twice: block by block as the sink received it, then as a whole against the
// engine's own output for the same units.
TEST_F(MultiplexerGraph, FramedVideoAndAudioBecomeAProgramStream) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  ASSERT_EQ(videoUnits.size(), 50u) << "fixture video.m2v missing or not 2 s at 25 Hz";
  ASSERT_GE(audioUnits.size(), 80u) << "fixture audio.mp2 missing";
  AddSources(videoUnits, audioUnits, true, true);
  AddSink();
  for (const wchar_t* pin : {L"Video In", L"Audio In"}) {
    IMuxInputSync* sync = Sync(pin);
    EXPECT_EQ(sync->SetFramedInput(TRUE), S_OK);
    sync->Release();
  }
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
  control_->Stop();
  OAFilterState state;
  // Stop may return while the worker still drains, so this waits up to 10 s for the graph to
  // settle before the samples are read.
  EXPECT_EQ(control_->GetState(10000, &state), S_OK);

  const std::vector<ReceivedSample> blocks = sink_->Samples();
  ASSERT_FALSE(blocks.empty());
  std::ofstream out(FixtureDir() + "/multiplexed.mpg", std::ios::binary);
  // Starts below zero so that a first block at time 0 passes.
  REFERENCE_TIME previous = -1;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ReceivedSample& b = blocks[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(b.data.size(), 2048u) << "every pack is one sector";
    // Fatal, because the next line reads four bytes.
    ASSERT_GE(b.data.size(), 4u);
    // 00 00 01 BA is the pack start code: a block has to begin with a pack, not in the middle of
    // one.
    EXPECT_TRUE(b.data[0] == 0 && b.data[1] == 0 && b.data[2] == 1 && b.data[3] == 0xBA);
    EXPECT_TRUE(b.flags & AM_SAMPLE_TIMEVALID);
    EXPECT_GE(b.start, previous) << "block times never go back";
    previous = b.start;
    out.write(reinterpret_cast<const char*>(b.data.data()), static_cast<std::streamsize>(b.data.size()));
  }
  EXPECT_EQ(sink_->EndOfStreamCount(), 1);

  // The filter adds nothing to what the engine writes.
  std::vector<uint8_t> written;
  // Joins the blocks in the order they arrived. Block borders are gone here, so this compares
  // content only; the loop above has checked the sizes.
  for (const ReceivedSample& b : blocks) written.insert(written.end(), b.data.begin(), b.data.end());
  const std::vector<uint8_t> inMemory = MultiplexInMemory(videoUnits, audioUnits);
  EXPECT_EQ(written.size(), inMemory.size());
  EXPECT_TRUE(written == inMemory) << "the graph's program stream equals the engine's own";
}

// The gate keeps the worker inside the sink, so it cannot be done when Stop is called. Stop must
// then return at once with S_FALSE, and GetState must report the transition as unfinished until
// the gate opens.
TEST_F(MultiplexerGraph, StopWhileTheWorkerDrainsCompletesWhenItEnds) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  AddSources(videoUnits, audioUnits, true, true);
  AddSink();
  // Manual reset: a single SetEvent lets all the later blocks through as well, where an auto-reset
  // event would free just one wait.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  sink_->SetGate(gate);
  for (const wchar_t* pin : {L"Video In", L"Audio In"}) {
    IMuxInputSync* sync = Sync(pin);
    sync->SetFramedInput(TRUE);
    sync->Release();
  }
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  Sleep(300);  // the worker now waits inside the sink
  // Stop and GetState are called on the filter itself, to see its own return codes instead of the
  // graph's.
  IMediaFilter* filter = nullptr;
  mux_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
  EXPECT_EQ(filter->Stop(), S_FALSE) << "the worker still drains";
  FILTER_STATE state;
  // The state already reads stopped; only the return code tells that the worker has not ended. The
  // 10 ms wait is meant to run out.
  EXPECT_EQ(filter->GetState(10, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Stopped);
  SetEvent(gate);
  // With the gate open the worker can write the rest, so the same call now waits for the end and
  // succeeds.
  EXPECT_EQ(filter->GetState(20000, &state), S_OK);
  EXPECT_EQ(sink_->EndOfStreamCount(), 1) << "the drained stream was finished";
  filter->Release();
  control_->Stop();
  // The gate is taken out of the sink before the handle is closed, so the sink does not keep a
  // dead handle.
  sink_->SetGate(nullptr);
  CloseHandle(gate);
}

// The opposite of a slow sink: this one returns but keeps the sample, so the worker waits for a
// buffer that does not come back. Stop has to end that wait instead of draining.
TEST_F(MultiplexerGraph, ADownstreamFilterKeepingTheSampleDoesNotStallStop) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  AddSources(videoUnits, {}, true, false);
  AddSink();
  sink_->SetHoldSamples(true);
  IMuxInputSync* sync = Sync(L"Video In");
  sync->SetFramedInput(TRUE);
  sync->Release();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  Sleep(300);  // the worker waits for the sink to let the block go
  IMediaFilter* filter = nullptr;
  mux_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
  // The result is left open, since the worker may or may not have ended by then; GetState below
  // waits for the end.
  filter->Stop();
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(10000, &state), S_OK) << "the stalled run ended at Stop";
  EXPECT_EQ(sink_->Samples().size(), 1u) << "the block it could not reuse was the last one";
  filter->Release();
  control_->Stop();
  // The samples go back only after the checks, because releasing them earlier would let the worker
  // go on.
  sink_->ReleaseHeldSamples();
}

// The recording path: sources, Multiplexer and File Writer in one graph write the same bytes as
// the engine alone.
TEST_F(MultiplexerGraph, FileWriterHoldsTheEngineBytes) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  // Without this, a missing fixture could leave two empty results that compare equal and prove
  // nothing.
  ASSERT_FALSE(videoUnits.empty());
  AddSources(videoUnits, audioUnits, true, true);
  // No part size, so the recording stays in one file.
  AddFileWriter("recorded_generic.mpg");
  SetFramed();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
  control_->Stop();
  const std::vector<uint8_t> file = ReadFileBytes(FixtureDir() + "/recorded_generic.mpg");
  const std::vector<uint8_t> inMemory = MultiplexInMemory(videoUnits, audioUnits);
  EXPECT_EQ(file.size(), inMemory.size());
  EXPECT_TRUE(file == inMemory) << "the file holds exactly what the engine wrote";
}

// The AVI form through the File Writer's positioned writes (a later CTest step reads it with
// ffmpeg and ffprobe).
TEST_F(MultiplexerGraph, AviThroughTheFileWriterEqualsTheEngineBytes) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  ASSERT_EQ(videoUnits.size(), 50u);
  // Page 5 is the AVI form; the engine run below names the same form as kMuxModeAvi.
  SetMuxPage(5);
  AddSources(videoUnits, audioUnits, true, true);
  AddFileWriter("recorded.avi");
  SetFramed();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
  control_->Stop();
  const std::vector<uint8_t> file = ReadFileBytes(FixtureDir() + "/recorded.avi");
  const std::vector<uint8_t> inMemory = MultiplexInMemory(videoUnits, audioUnits, kMuxModeAvi);
  // Fatal, because the next check reads bytes 8 to 11, where a RIFF file names its form.
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "AVI ");
  EXPECT_EQ(file.size(), inMemory.size());
  // Header fields that are filled in late reach the file as writes to earlier positions, so equal
  // bytes also show that those writes landed in the right place.
  EXPECT_TRUE(file == inMemory) << "the file holds exactly what the engine wrote, patches included";
}

// The ASF file with its creation time and File IDs cleared, for comparing two runs.
std::vector<uint8_t> WithoutTimeAndId(std::vector<uint8_t> file) {
  const AsfWalk walk(file);
  // A walk that failed may have listed only part of the objects, and then some IDs would stay in
  // the copy.
  EXPECT_EQ(walk.Error, "");
  for (const AsfObjectRecord& o : walk.Objects) {
    if (o.Guid == asf_guid::kFileProperties) {
      // An object starts with a 16-byte GUID and an 8-byte size, so the File ID lies at 24 to 39.
      // The file size at 40 to 47 is kept for the comparison, and the creation time follows at 48
      // to 55.
      std::fill(file.begin() + o.Offset + 24, file.begin() + o.Offset + 40, 0);
      std::fill(file.begin() + o.Offset + 48, file.begin() + o.Offset + 56, 0);
    }
    // The data object and the index repeat the File ID right behind their own GUID and size, so it
    // has to be cleared there too.
    if (o.Guid == asf_guid::kData || o.Guid == asf_guid::kSimpleIndex)
      std::fill(file.begin() + o.Offset + 24, file.begin() + o.Offset + 40, 0);
  }
  return file;
}

// The ASF form (mode 6 set through IMultiplexerSettings) through the File Writer's positioned
// writes: the engine's bytes but for the creation time and the File ID (a later CTest step reads
// the file with ffmpeg).
TEST_F(MultiplexerGraph, AsfThroughTheFileWriterEqualsTheEngineBytes) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  ASSERT_EQ(videoUnits.size(), 50u);
  // Page 6 is the ASF form.
  SetMuxPage(6);
  AddSources(videoUnits, audioUnits, true, true);
  AddFileWriter("recorded.asf");
  SetFramed();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
  control_->Stop();
  const std::vector<uint8_t> file = ReadFileBytes(FixtureDir() + "/recorded.asf");
  const std::vector<uint8_t> inMemory = MultiplexInMemory(videoUnits, audioUnits, kMuxModeAsf);
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  EXPECT_EQ(walk.FileSize, file.size()) << "the patches reached the file";
  // Stream 1 is the video, with one media object for each of the 50 pictures.
  EXPECT_EQ(walk.Media.at(1).size(), 50u);
  // These two are exactly what the in-memory run leaves at zero, so they are checked here before
  // WithoutTimeAndId clears them.
  EXPECT_NE(walk.CreationTime, 0u) << "the system time";
  EXPECT_FALSE(walk.FileId == AsfGuid{}) << "a made GUID";
  EXPECT_EQ(file.size(), inMemory.size());
  EXPECT_TRUE(WithoutTimeAndId(file) == WithoutTimeAndId(inMemory))
      << "the file holds exactly what the engine wrote, patches included";
}

// The File Writer's part size ends an ASF recording: one file, closed and indexed, and no
// continuation file.
TEST_F(MultiplexerGraph, TheSizeLimitEndsAnAsfRecording) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  ASSERT_EQ(videoUnits.size(), 50u);
  SetMuxPage(6);
  AddSources(videoUnits, audioUnits, true, true);
  AddFileWriter("limited.asf");
  // The part size is set after the writer is connected, unlike in AddFileWriter, so the
  // Multiplexer has to take up a limit that arrives after the connection.
  IFileWriterSettings* settings = nullptr;
  ASSERT_EQ(writer_->QueryInterface(IID_IFileWriterSettings, reinterpret_cast<void**>(&settings)), S_OK);
  FileWriterSettings s = {};
  s.Mode = kFileWriterSegmented;
  s.PartSize = 64 * 1024;
  EXPECT_EQ(settings->SetSettings(&s), S_OK);
  settings->Release();
  SetFramed();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
  control_->Stop();
  const std::vector<uint8_t> file = ReadFileBytes(FixtureDir() + "/limited.asf");
  const AsfWalk walk(file);
  ASSERT_EQ(walk.Error, "");
  EXPECT_EQ(walk.FileSize, file.size());
  // The recording ends only before a picture with a sequence header, so the file reaches the 65536
  // bytes and may go beyond them.
  EXPECT_GE(file.size(), 64u * 1024);
  EXPECT_LT(walk.Media.at(1).size(), 50u) << "the recording ended early";
  // The fixture has a sequence header every 12 pictures, so a recording that ended early holds 12,
  // 24, 36 or 48 of them.
  EXPECT_EQ(walk.Media.at(1).size() % 12, 0u) << "before a picture with a sequence header";
  // ReadFileBytes gives no bytes for a file that does not exist.
  EXPECT_TRUE(ReadFileBytes(FixtureDir() + "/limited-001.asf").empty()) << "no continuation file";
}

// The disc forms, for the authoring tools (a later CTest step runs vcdimager and dvdauthor).
// The MP4 forms through the File Writer, set through IMultiplexerSettings: the engine's bytes
// but for the clock's times (a later CTest step reads them with ffmpeg).
TEST_F(MultiplexerGraph, Mp4FormsThroughTheFileWriterEqualTheEngineBytes) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  ASSERT_EQ(videoUnits.size(), 50u);
  const struct {
    // The page goes to the filter and the mode to the engine; both stand for the same form.
    uint32_t page, mode;
    const char* file;
  } forms[] = {{7, kMuxModeMp4, "recorded.mp4"}, {8, kMuxModeMp4Psp, "recorded_psp.mp4"}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.file);
    // Each round needs a fresh filter and graph. GoogleTest has already called SetUp once, so that
    // set is taken down first, and its own TearDown clears up after the last round. AddSources and
    // AddFileWriter fill the released filter pointers again.
    TearDown();
    SetUp();
    SetMuxPage(f.page);
    AddSources(videoUnits, audioUnits, true, true);
    AddFileWriter(f.file);
    SetFramed();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
    control_->Stop();
    const std::vector<uint8_t> file = ReadFileBytes(FixtureDir() + "/" + f.file);
    const std::vector<uint8_t> inMemory = MultiplexInMemory(videoUnits, audioUnits, f.mode);
    ASSERT_GT(file.size(), 12u);
    // The first box starts with a 4-byte size, so its type stands at bytes 4 to 7.
    EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 8), "ftyp");
    EXPECT_EQ(file.size(), inMemory.size());
    EXPECT_TRUE(WithoutCreationTimes(file) == WithoutCreationTimes(inMemory));
    // Shows that the clock's times really are in the file; if both sides held zeros, clearing them
    // would hide a filter that sets no time.
    EXPECT_NE(file, inMemory) << "the filter's files carry the time they were made";
  }
}

// The File Writer's part size is the size limit: MP4 ends the recording there, AVI goes on in
// name-001.avi; each file holds what the engine alone writes for the same limit.
TEST_F(MultiplexerGraph, SizeLimitEndsMp4AndContinuesAvi) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  const std::vector<AccessUnit> audioUnits = CutAudioFrames(ReadFileBytes(FixtureDir() + "/audio.mp2"));
  ASSERT_EQ(videoUnits.size(), 50u);
  // The recording is 184 kB; AVI keeps 128 kB of room for its indexes below the limit.
  const struct {
    uint32_t page, mode;
    const char* file;
    bool mp4;
    // The MP4 limit is 81920 bytes, well below the whole recording, so it has to end early. The
    // AVI limit is 204800 bytes; less the 131072 kept for indexes, about 73 kB are left for data,
    // so the recording needs at least two files.
    ULONGLONG part;
  } forms[] = {{7, kMuxModeMp4, "limit.mp4", true, 40 * 2048}, {5, kMuxModeAvi, "limit.avi", false, 100 * 2048}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.file);
    TearDown();
    SetUp();
    // RecordedFiles counts whatever exists, so parts of an earlier run have to go first.
    RemoveRecordedFiles(f.file);
    SetMuxPage(f.page);
    AddSources(videoUnits, audioUnits, true, true);
    AddFileWriter(f.file, f.part);
    SetFramed();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
    control_->Stop();
    const std::vector<std::vector<uint8_t>> files = RecordedFiles(f.file);
    const std::vector<std::vector<uint8_t>> inMemory =
        MultiplexFilesInMemory(videoUnits, audioUnits, f.mode, static_cast<int64_t>(f.part));
    if (f.mp4) {
      // MP4 stops at the limit, so exactly one file is right. For AVI only a minimum is stated
      // here, and the engine's own count below settles the exact number.
      ASSERT_EQ(files.size(), 1u);
    } else {
      ASSERT_GE(files.size(), 2u);
    }
    // Fatal, because the loop indexes both lists with the same counter.
    ASSERT_EQ(files.size(), inMemory.size());
    for (size_t i = 0; i < files.size(); ++i) {
      // Only MP4 carries the clock's times; the AVI parts are compared as they are.
      if (f.mp4)
        EXPECT_TRUE(WithoutCreationTimes(files[i]) == WithoutCreationTimes(inMemory[i])) << i;
      else
        EXPECT_TRUE(files[i] == inMemory[i]) << i;
    }
  }
}

// A flush (as after a seek) finishes the container being written and starts the next in a new
// file, so both are whole (a later CTest step decodes them).
TEST_F(MultiplexerGraph, AFlushLeavesTwoWholeFiles) {
  const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/video.m2v"));
  ASSERT_EQ(videoUnits.size(), 50u);
  const struct {
    uint32_t page;
    const char* file;
  } forms[] = {{7, "flushed.mp4"}, {5, "flushed.avi"}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.file);
    TearDown();
    SetUp();
    RemoveRecordedFiles(f.file);
    SetMuxPage(f.page);
    // Built by hand instead of through AddSources, because one sample of the script has to carry
    // the flush.
    std::vector<ScriptedSample> script = Script(videoUnits);
    script[24].flushBefore = true;  // the third GOP's I picture with its sequence header
    video_ = new PushSourceFilter({VideoType()}, script);
    video_->AddRef();
    ASSERT_EQ(graph_->AddFilter(video_, L"Video source"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(video_->Pin(), MuxPin(L"Video In"), nullptr), S_OK);
    AddFileWriter(f.file);
    SetFramed();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
    control_->Stop();
    const std::vector<std::vector<uint8_t>> files = RecordedFiles(f.file);
    // One file up to the flush and one after it. The first is only counted here; the second is
    // compared byte for byte.
    ASSERT_EQ(files.size(), 2u);
    // The second file holds the pictures from the flush on, as the engine alone writes them.
    const std::vector<AccessUnit> after(videoUnits.begin() + 24, videoUnits.end());
    // The units keep their times, so picture 24 starts at 24 * 400000 = 9600000 (0.96 s) in both
    // runs. The audio list is empty because the graph has no audio source either.
    const std::vector<uint8_t> second = MultiplexFilesInMemory(after, {}, f.page == 7 ? kMuxModeMp4 : kMuxModeAvi)[0];
    if (f.page == 7)
      EXPECT_TRUE(WithoutCreationTimes(files[1]) == WithoutCreationTimes(second));
    else
      EXPECT_TRUE(files[1] == second);
  }
}

// Checks only the size and the pack grid. There is no comparison with the engine's bytes, because
// MultiplexFilesInMemory describes its input with the default types, which do not fit the MPEG-1
// disc.
TEST_F(MultiplexerGraph, DiscFormsAreWrittenForTheAuthoringTools) {
  struct Disc {
    uint32_t page;
    const char* video;
    const char* audio;
    const char* file;
    // Selects the media types and the pack size that belong to the form.
    bool mpeg1;
  };
  const Disc discs[] = {
      {1, "vcd_video.m1v", "vcd_audio.mp2", "recorded_vcd.mpg", true},
      {3, "video.m2v", "audio.mp2", "recorded_dvd.mpg", false},
  };
  for (const Disc& d : discs) {
    SCOPED_TRACE(d.file);
    TearDown();
    SetUp();
    const std::vector<AccessUnit> videoUnits = CutVideoPictures(ReadFileBytes(FixtureDir() + "/" + d.video));
    // Frames are sized from their headers because at 44.1 kHz their length changes with padding;
    // the fixed 576 bytes of CutAudioFrames fit only the 48 kHz file.
    const std::vector<AccessUnit> audioUnits = CutLayer2Frames(ReadFileBytes(FixtureDir() + "/" + d.audio));
    ASSERT_EQ(videoUnits.size(), 50u);
    // 2 s hold about 76 frames at 44.1 kHz and 83 at 48 kHz, so this bound suits both discs.
    ASSERT_GT(audioUnits.size(), 70u) << "2 s of Layer II frames";
    SetMuxPage(d.page);
    // 28000 bytes per second are 224 kbit/s for the 44.1 kHz audio.
    AddSources(videoUnits, audioUnits, true, true, d.mpeg1 ? Mpeg1VideoType() : VideoType(),
               d.mpeg1 ? AudioType(44100, 28000) : AudioType());
    AddFileWriter(d.file);
    SetFramed();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(WaitForGraphEnd(events_, 30000), EC_COMPLETE);
    control_->Stop();
    const std::vector<uint8_t> file = ReadFileBytes(FixtureDir() + "/" + d.file);
    // A video CD sector holds 2324 bytes of pack data and a DVD sector 2048, so the file size must
    // divide evenly by one or the other.
    const size_t pack = d.mpeg1 ? 2324 : 2048;
    EXPECT_GT(file.size(), ReadFileBytes(FixtureDir() + "/" + d.video).size()) << "the video and more";
    EXPECT_EQ(file.size() % pack, 0u) << "whole packs";
  }
}

// Runs ReportStartTime on a thread of its own.
struct StartReport {
  // Borrowed: the test keeps its own reference until the thread has ended.
  IMuxInputSync* sync;
  // Holds the reported time on the way in and the agreed start time on the way out. The thread
  // writes it, so read it only after Finished has returned true.
  REFERENCE_TIME time;
  // Closed by the test, not by this struct.
  HANDLE thread;
  // Static because CreateThread takes a plain function; the object comes in as the parameter and
  // so must stay in place until the thread ends.
  static DWORD WINAPI Run(LPVOID self) {
    StartReport* r = static_cast<StartReport*>(self);
    r->sync->ReportStartTime(&r->time);
    return 0;
  }
  void Start(IMuxInputSync* s, REFERENCE_TIME t) {
    sync = s;
    time = t;
    thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
  }
  // A wait that runs out returns false and leaves the thread running, so this can be called again,
  // as the tests do to see it blocked first and released later.
  bool Finished(DWORD wait) { return WaitForSingleObject(thread, wait) == WAIT_OBJECT_0; }
};

// Both inputs are connected, so the audio has to wait for the video's start. The audio reports
// 5000, the video then 7000, and both must end up with 7000.
TEST_F(MultiplexerGraph, AudioFirstWaitsUntilTheVideoStarts) {
  AddSources({}, {}, true, true);
  IMuxInputSync* audio = Sync(L"Audio In");
  IMuxInputSync* video = Sync(L"Video In");
  StartReport report;
  report.Start(audio, 5000);
  // Still blocked after 300 ms counts as waiting.
  EXPECT_FALSE(report.Finished(300)) << "the audio waits for the video start";
  REFERENCE_TIME videoStart = 7000;
  EXPECT_EQ(video->ReportStartTime(&videoStart), S_OK);
  EXPECT_EQ(videoStart, 7000);
  ASSERT_TRUE(report.Finished(5000));
  EXPECT_EQ(report.time, 7000) << "the audio starts at the video's time";
  CloseHandle(report.thread);
  REFERENCE_TIME start = 0;
  // The agreed time can also be asked for later, without another report.
  EXPECT_EQ(audio->GetStartTime(&start), S_OK);
  EXPECT_EQ(start, 7000);
  audio->Release();
  video->Release();
}

// The other order: the video's time is known when the audio reports, so nothing blocks and both
// calls can run on the test's own thread. The audio's own 4000 gives way to 9000.
TEST_F(MultiplexerGraph, VideoFirstGivesTheAudioItsTime) {
  AddSources({}, {}, true, true);
  IMuxInputSync* audio = Sync(L"Audio In");
  IMuxInputSync* video = Sync(L"Video In");
  REFERENCE_TIME videoStart = 9000, audioStart = 4000;
  EXPECT_EQ(video->ReportStartTime(&videoStart), S_OK);
  EXPECT_EQ(audio->ReportStartTime(&audioStart), S_OK);
  EXPECT_EQ(audioStart, 9000);
  audio->Release();
  video->Release();
}

TEST_F(MultiplexerGraph, AudioOnlyStartsAtOnceAtItsOwnTime) {
  AddSources({}, {}, false, true);
  IMuxInputSync* audio = Sync(L"Audio In");
  REFERENCE_TIME start = 0;
  EXPECT_EQ(audio->GetStartTime(&start), S_OK) << "no video: nothing to wait for";
  // On a thread of its own, so that a wait that should not happen fails the test after 2 s instead
  // of hanging it.
  StartReport report;
  report.Start(audio, 5000);
  ASSERT_TRUE(report.Finished(2000));
  EXPECT_EQ(report.time, 5000);
  CloseHandle(report.thread);
  audio->Release();
}

TEST_F(MultiplexerGraph, VideoOnlyLearnsItsStartAtOnce) {
  AddSources({}, {}, true, false);
  IMuxInputSync* video = Sync(L"Video In");
  // Not zero, so the 0 checked below must have been written by the call.
  REFERENCE_TIME start = 1234;
  EXPECT_EQ(video->GetStartTime(&start), S_OK) << "no audio: nothing to wait for, no picture dropped";
  EXPECT_EQ(start, 0);
  StartReport report;
  report.Start(video, 6000);
  ASSERT_TRUE(report.Finished(2000));
  EXPECT_EQ(report.time, 6000);
  CloseHandle(report.thread);
  video->Release();
}

TEST_F(MultiplexerGraph, StopReleasesAWaitingAudioEncoder) {
  // With the video connected but not reporting, the audio would wait on; only Stop can end it
  // here.
  AddSources({}, {}, true, true);
  AddSink();
  IMediaFilter* filter = nullptr;
  ASSERT_EQ(mux_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter)), S_OK);
  // Only the filter is paused, not the graph, so the sources are not started.
  ASSERT_EQ(filter->Pause(), S_OK);
  IMuxInputSync* audio = Sync(L"Audio In");
  StartReport report;
  report.Start(audio, 5000);
  EXPECT_FALSE(report.Finished(300));
  filter->Stop();
  // Checks that the call returns; the time it leaves behind is not looked at.
  EXPECT_TRUE(report.Finished(5000)) << "Stop ends the wait";
  CloseHandle(report.thread);
  FILTER_STATE state;
  EXPECT_EQ(filter->GetState(10000, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  filter->Release();
  audio->Release();
}

TEST_F(MultiplexerGraph, TimePairsMapToTheNearestAndTheRingKeeps32) {
  AddSources({}, {}, false, true);
  IMuxInputSync* sync = Sync(L"Audio In");
  REFERENCE_TIME t = 123;
  EXPECT_EQ(sync->MapTime(&t), S_OK);
  EXPECT_EQ(t, 123) << "no pairs: unchanged";
  // Pair k maps 1000k to 1000k + 7; the first pair is overwritten by the 33rd.
  for (int k = 1; k <= 33; ++k) EXPECT_EQ(sync->AddTimePair(1000 * k + 7, 1000 * k), S_OK);
  // The nearest pair is number 5, at 5000; its difference of 7 is added, which gives 5107.
  t = 5100;
  sync->MapTime(&t);
  EXPECT_EQ(t, 5107);
  t = 1000;  // pair 1 is gone: nearest is pair 2 (2000), then pair 33 is farther
  sync->MapTime(&t);
  EXPECT_EQ(t, 1007);
  // Equal distance to 2000 and 3000: the later entry wins.
  t = 2500;
  sync->MapTime(&t);
  EXPECT_EQ(t, 2507);
  // The last time only moves forward: 400 after 500 is answered with S_FALSE and leaves 500 in
  // place.
  EXPECT_EQ(sync->SetLastTime(500), S_OK);
  EXPECT_EQ(sync->SetLastTime(400), S_FALSE);
  REFERENCE_TIME last = 0;
  EXPECT_EQ(sync->GetLastTime(&last), S_OK);
  EXPECT_EQ(last, 500);
  sync->Release();
}

// No pins are connected in this test; the filter's interfaces and its state changes are used on
// their own.
TEST_F(MultiplexerGraph, ModesSettingsAndPersistence) {
  IMultiplexerControl* control = nullptr;
  IMultiplexerSettings* settings = nullptr;
  IPersistStream* persist = nullptr;
  ASSERT_EQ(mux_->QueryInterface(IID_IMultiplexerControl, reinterpret_cast<void**>(&control)), S_OK);
  ASSERT_EQ(mux_->QueryInterface(IID_IMultiplexerSettings, reinterpret_cast<void**>(&settings)), S_OK);
  ASSERT_EQ(mux_->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);

  // Page index, stored mode.
  const uint32_t pageToStored[9] = {0, 1, 2, 3, 8, 4, 7, 5, 6};
  // The two interfaces number the modes differently: page 4 is stored as 8 and page 5 as 4.
  // Reading back through the settings must give the page again.
  for (uint32_t page = 0; page < 9; ++page) {
    MultiplexerSettings s = {{page}};
    EXPECT_EQ(settings->SetSettings(&s), S_OK);
    // Not a value in the table, so a GetMode that writes nothing would show.
    uint32_t stored = 99;
    EXPECT_EQ(control->GetMode(&stored), S_OK);
    EXPECT_EQ(stored, pageToStored[page]);
    MultiplexerSettings back;
    settings->GetSettings(&back);
    EXPECT_EQ(back.words[0], page);
  }
  // 9 is the first value past the last page. SetSettings refuses it, while SetMode below takes
  // even 42.
  MultiplexerSettings bad = {{9}};
  EXPECT_EQ(settings->SetSettings(&bad), E_INVALIDARG);
  const uint32_t odd = 42;
  EXPECT_EQ(control->SetMode(&odd), S_OK);
  MultiplexerSettings back;
  settings->GetSettings(&back);
  EXPECT_EQ(back.words[0], 0u) << "an unknown stored mode shows as page 0";

  // Persistence: 32 bytes; a short stream fails, an unknown page is refused.
  EXPECT_EQ(persist->IsDirty(), S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  MultiplexerSettings dvd = {{3}};
  settings->SetSettings(&dvd);
  EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
  // S_OK means changed and S_FALSE unchanged; the TRUE passed to Save asks it to clear the mark.
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ULARGE_INTEGER size;
  EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 32u);
  LARGE_INTEGER zero = {};
  // Save leaves the position behind the data, so the stream is wound back before Load reads it.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  // Moves the filter to another mode first, so the 3 read afterwards can only come from the
  // stream.
  MultiplexerSettings generic = {{0}};
  settings->SetSettings(&generic);
  EXPECT_EQ(persist->Load(stream), S_OK);
  uint32_t stored = 0;
  control->GetMode(&stored);
  EXPECT_EQ(stored, 3u);
  stream->Release();
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // One byte short of the 32, which must fail as a read error and not as a bad value.
  stream->Write(&dvd, 31, nullptr);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(persist->Load(stream), E_FAIL);
  stream->Release();
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  // Full length but with page 9, so Load gets all its bytes and must refuse the value itself.
  stream->Write(&bad, 32, nullptr);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(persist->Load(stream), E_INVALIDARG);
  stream->Release();

  // Settings wait for Stop. The ASF writer is attached: its mode runs.
  MultiplexerSettings asf = {{6}};
  EXPECT_EQ(settings->SetSettings(&asf), S_OK);
  IMediaFilter* filter = nullptr;
  // Pausing the filter directly shows that it accepts the mode, with no graph run needed.
  mux_->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
  EXPECT_EQ(filter->Pause(), S_OK);
  filter->Stop();
  // The AVI writer is attached: its mode runs.
  MultiplexerSettings avi = {{5}};
  EXPECT_EQ(settings->SetSettings(&avi), S_OK);
  EXPECT_EQ(filter->Pause(), S_OK);
  filter->Stop();
  EXPECT_EQ(settings->SetSettings(&generic), S_OK);
  EXPECT_EQ(filter->Pause(), S_OK);
  // While the filter is paused both interfaces must refuse a change, even a value they would take
  // when stopped.
  EXPECT_EQ(settings->SetSettings(&dvd), VFW_E_WRONG_STATE);
  EXPECT_EQ(control->SetMode(&odd), VFW_E_WRONG_STATE);
  filter->Stop();
  FILTER_STATE state;
  // Waits until the last run is really over before the filter is released.
  EXPECT_EQ(filter->GetState(10000, &state), S_OK);
  filter->Release();

  CAUUID pages;
  ISpecifyPropertyPages* specify = nullptr;
  ASSERT_EQ(mux_->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)), S_OK);
  EXPECT_EQ(specify->GetPages(&pages), S_OK);
  ASSERT_EQ(pages.cElems, 1u);
  EXPECT_EQ(pages.pElems[0], CLSID_VyxMultiplexerPage);
  // GetPages allocates the array for the caller, who has to free it with the COM task allocator.
  CoTaskMemFree(pages.pElems);
  specify->Release();
  control->Release();
  settings->Release();
  persist->Release();
}

}  // namespace
