// The built-in colour bars and tone, each pin connected to a recording sink in the platform's
// filter graph and run to the end.
#include <windows.h>
#include <dshow.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "include/com/guids.h"
#include "tests/doubles/recording_sink.h"
#include "tests/windows/graph_test_support.h"
#include "tools/record_host/live_sources.h"

namespace {

// One run of the sources: picture size in pixels, audio samples per second and length in seconds.
struct SourceCase {
  int32_t width, height;
  uint32_t rate;
  double duration;
};

// COM is started and ended around each case, so graphs and filters have to be released inside the
// test body.
class LiveSourcesTest : public testing::TestWithParam<SourceCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

// Counts sign changes between neighbouring samples. Zero counts as positive, so -5, 0, 5 is one
// crossing and 5, 0, 5 is none. Empty or single-sample input gives 0.
int64_t ZeroCrossings(const std::vector<int16_t>& left) {
  int64_t crossings = 0;
  for (size_t i = 1; i < left.size(); ++i)
    if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
  return crossings;
}

TEST_P(LiveSourcesTest, PushTimedColourBarsAndToneThenEnd) {
  const SourceCase c = GetParam();
  LiveSourceFormat format;
  format.width = c.width;
  format.height = c.height;
  format.audioRate = c.rate;
  format.durationSeconds = c.duration;

  // Declared outside the block below, because the checks use the samples and media types after the
  // graph and its filters are gone.
  std::vector<ReceivedSample> video, audio;
  CMediaType videoType, audioType;
  DWORD elapsed = 0;
  {
    PlatformGraph platform;
    ASSERT_NE(platform.graph, nullptr);
    LiveSourceFilter* source = new LiveSourceFilter(format);
    // The test holds its own reference to the source and the sinks, so they stay valid after the
    // graph has let go of them.
    source->AddRef();
    RecordingSinkFilter* videoSink = new RecordingSinkFilter({});
    videoSink->AddRef();
    RecordingSinkFilter* audioSink = new RecordingSinkFilter({});
    audioSink->AddRef();
    ASSERT_EQ(platform.graph->AddFilter(source, L"Live"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(videoSink, L"Video sink"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(audioSink, L"Audio sink"), S_OK);
    // No media type is given, so the pins agree on one themselves. The checks further down show
    // which one they chose.
    ASSERT_EQ(platform.graph->ConnectDirect(source->VideoPin(), videoSink->Pin(), nullptr), S_OK);
    ASSERT_EQ(platform.graph->ConnectDirect(source->AudioPin(), audioSink->Pin(), nullptr), S_OK);
    // The types have to be read while the pins are still connected.
    source->VideoPin()->ConnectionMediaType(&videoType);
    source->AudioPin()->ConnectionMediaType(&audioType);

    const DWORD start = GetTickCount();
    ASSERT_TRUE(SUCCEEDED(platform.control->Run()));
    EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
    // Taken before Stop, so the time needed to stop the graph does not count as pacing.
    elapsed = GetTickCount() - start;
    platform.control->Stop();
    EXPECT_EQ(source->VideoPin()->LastResult(), S_OK);
    EXPECT_EQ(source->AudioPin()->LastResult(), S_OK);
    // Read only after Stop, when no further samples arrive.
    video = videoSink->Samples();
    audio = audioSink->Samples();
    EXPECT_EQ(videoSink->EndOfStreamCount(), 1);
    EXPECT_EQ(audioSink->EndOfStreamCount(), 1);
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(videoSink);
    platform.graph->RemoveFilter(audioSink);
    source->Release();
    videoSink->Release();
    audioSink->Release();
  }
  // A live source delivers no faster than the graph's clock.
  EXPECT_GE(elapsed, static_cast<DWORD>(c.duration * 1000 * 0.8));

  // Video: YUY2 in a VIDEOINFOHEADER at 25 frames/s.
  ASSERT_EQ(videoType.majortype, MEDIATYPE_Video);
  EXPECT_EQ(videoType.subtype, FourccSubtype("YUY2"));
  ASSERT_EQ(videoType.formattype, FORMAT_VideoInfo);
  ASSERT_GE(videoType.cbFormat, sizeof(VIDEOINFOHEADER));
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(videoType.pbFormat);
  // In units of 100 ns, 400000 is 40 ms, or 25 pictures a second.
  EXPECT_EQ(vih->AvgTimePerFrame, 400000);
  EXPECT_EQ(vih->bmiHeader.biWidth, c.width);
  EXPECT_EQ(vih->bmiHeader.biHeight, c.height);
  EXPECT_EQ(vih->bmiHeader.biBitCount, 16);
  EXPECT_EQ(vih->bmiHeader.biCompression, MAKEFOURCC('Y', 'U', 'Y', '2'));
  // YUY2 takes two bytes a pixel: 720 x 576 gives 829440 bytes.
  const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 2;
  EXPECT_EQ(vih->bmiHeader.biSizeImage, frameBytes);

  // At 25 pictures a second, 0.4 s is 10 pictures and 0.6 s is 15. The size has to match before
  // the loop compares contents.
  ASSERT_EQ(static_cast<int64_t>(video.size()), LiveFrameCount(c.duration));
  std::vector<BYTE> expected(frameBytes);
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(video[i].data.size(), frameBytes);
    // Times follow from the picture's index, so they meet without gaps: picture 3 runs from
    // 1200000 to 1600000.
    EXPECT_EQ(video[i].start, static_cast<REFERENCE_TIME>(i) * 400000);
    EXPECT_EQ(video[i].stop, static_cast<REFERENCE_TIME>(i + 1) * 400000);
    EXPECT_NE(video[i].flags & AM_SAMPLE_SPLICEPOINT, 0u);
    // Only the first picture starts a new stretch of the stream. The flag on a later one would
    // report a gap.
    EXPECT_EQ((video[i].flags & AM_SAMPLE_DATADISCONTINUITY) != 0, i == 0);
    FillColourBars(expected.data(), c.width, c.height, static_cast<int64_t>(i));
    // Compared as a truth value, so a mismatch does not print picture bytes.
    EXPECT_TRUE(video[i].data == expected);
  }
  // The bars move: the first row differs between frames, and begins with white (Y 180).
  ASSERT_GE(video.size(), 2u);
  // YUY2 stores the first pixel's brightness in byte 0.
  EXPECT_EQ(video[0].data[0], 180);
  EXPECT_NE(std::memcmp(video[0].data.data(), video[1].data.data(), c.width * 2), 0);

  // Audio: 16-bit stereo PCM at the preset's rate in 20 ms buffers with seamless times.
  ASSERT_EQ(audioType.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(audioType.subtype, kSubtypePcm);
  ASSERT_EQ(audioType.formattype, FORMAT_WaveFormatEx);
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(audioType.pbFormat);
  EXPECT_EQ(wave->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wave->nChannels, 2);
  EXPECT_EQ(wave->nSamplesPerSec, c.rate);
  EXPECT_EQ(wave->wBitsPerSample, 16);
  // Two channels of two bytes each make four bytes per sample pair, the divisor used for the
  // buffers below.
  EXPECT_EQ(wave->nBlockAlign, 4);
  EXPECT_EQ(wave->nAvgBytesPerSec, c.rate * 4);

  std::vector<int16_t> left;
  REFERENCE_TIME next = 0;
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE(i);
    const ReceivedSample& s = audio[i];
    // A buffer must not split a stereo pair, or the channels would be swapped in the next one.
    ASSERT_EQ(s.data.size() % 4, 0u);
    EXPECT_EQ(s.start, next);
    const int64_t first = static_cast<int64_t>(left.size());
    const int64_t count = static_cast<int64_t>(s.data.size() / 4);
    // The stop time comes from the running total and not from the buffer's own length, so rounding
    // cannot add up. At 44100, the first 882 pairs end at 200000, which is 20 ms.
    EXPECT_EQ(s.stop, (first + count) * 10000000 / c.rate);
    // 20 ms is rate / 50 pairs, 960 at 48000. One more is allowed for rounding.
    EXPECT_LE(count, static_cast<int64_t>(c.rate / 50 + 1));
    next = s.stop;
    const int16_t* pcm = reinterpret_cast<const int16_t*>(s.data.data());
    for (int64_t k = 0; k < count; ++k) {
      // Both channels carry the same tone, so keeping the left one is enough for the checks that
      // follow.
      ASSERT_EQ(pcm[2 * k], pcm[2 * k + 1]);
      left.push_back(pcm[2 * k]);
    }
  }
  ASSERT_EQ(static_cast<int64_t>(left.size()), LiveAudioSampleCount(c.duration, c.rate));
  // The last buffer has to end exactly at the full duration: 0.6 s is 6000000. Rounding removes
  // the small error of the floating-point product.
  EXPECT_EQ(next, std::llround(c.duration * 10000000));
  int16_t peak = 0;
  for (int16_t v : left) peak = v > peak ? v : peak;
  // The samples need not fall exactly on the crest of the sine, so the peak may be slightly low
  // but never above the amplitude.
  EXPECT_GE(peak, kToneAmplitude - 2);
  EXPECT_LE(peak, kToneAmplitude);
  // A 1 kHz sine crosses zero twice a millisecond.
  const int64_t wantCrossings = static_cast<int64_t>(c.duration * kToneFrequency * 2);
  EXPECT_NEAR(ZeroCrossings(left), wantCrossings, 2);
}

INSTANTIATE_TEST_SUITE_P(Presets, LiveSourcesTest,
                         testing::Values(SourceCase{720, 576, 48000, 0.4}, SourceCase{352, 288, 44100, 0.6}));

// Without a clock nothing paces the pins: the whole stream arrives as fast as it is taken.
TEST(LiveSources, PushWithoutPacingWhenTheGraphHasNoClock) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  LiveSourceFormat format;
  format.width = 352;
  format.height = 288;
  format.durationSeconds = 30.0;
  {
    PlatformGraph platform;
    LiveSourceFilter* source = new LiveSourceFilter(format);
    source->AddRef();
    RecordingSinkFilter* sink = new RecordingSinkFilter({});
    sink->AddRef();
    ASSERT_EQ(platform.graph->AddFilter(source, L"Live"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(sink, L"Audio sink"), S_OK);
    // Only the audio pin is connected, so the graph completes on this one sink and the video pin
    // has to stay out of the way.
    ASSERT_EQ(platform.graph->ConnectDirect(source->AudioPin(), sink->Pin(), nullptr), S_OK);
    IMediaFilter* mediaFilter = nullptr;
    ASSERT_EQ(platform.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter)), S_OK);
    // Must come before Run, since a graph otherwise picks a default clock for itself when it
    // starts.
    ASSERT_EQ(mediaFilter->SetSyncSource(nullptr), S_OK);
    mediaFilter->Release();
    const DWORD start = GetTickCount();
    ASSERT_TRUE(SUCCEEDED(platform.control->Run()));
    EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
    EXPECT_LT(GetTickCount() - start, 15000u);  // half the media time, with room for a loaded machine
    platform.control->Stop();
    EXPECT_EQ(static_cast<int64_t>(sink->Samples().size()), 1500);  // 30 s of 20 ms buffers
    // 30 s in units of 100 ns. Running fast must not change the time stamps.
    EXPECT_EQ(sink->Samples().back().stop, 300000000);
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(sink);
    source->Release();
    sink->Release();
  }
  CoUninitialize();
}

// Asked to end early, each pin delivers end of stream in place of its next sample, so the graph
// completes with everything captured so far; the next run goes to its full duration again.
TEST(LiveSources, EndStreamsEndsBothPinsEarlyUntilTheNextStop) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  LiveSourceFormat format;
  format.width = 352;
  format.height = 288;
  format.durationSeconds = 30.0;
  {
    PlatformGraph platform;
    LiveSourceFilter* source = new LiveSourceFilter(format);
    source->AddRef();
    RecordingSinkFilter* videoSink = new RecordingSinkFilter({});
    videoSink->AddRef();
    RecordingSinkFilter* audioSink = new RecordingSinkFilter({});
    audioSink->AddRef();
    ASSERT_EQ(platform.graph->AddFilter(source, L"Live"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(videoSink, L"Video sink"), S_OK);
    ASSERT_EQ(platform.graph->AddFilter(audioSink, L"Audio sink"), S_OK);
    ASSERT_EQ(platform.graph->ConnectDirect(source->VideoPin(), videoSink->Pin(), nullptr), S_OK);
    ASSERT_EQ(platform.graph->ConnectDirect(source->AudioPin(), audioSink->Pin(), nullptr), S_OK);
    // The second run uses the same graph and filters. If Stop did not clear the request to end,
    // that run would finish with almost no pictures and fail the lower bound.
    for (int run = 0; run < 2; ++run) {
      // The sinks keep what they recorded, so they are emptied to make the counts below belong to
      // this run alone.
      videoSink->Clear();
      audioSink->Clear();
      ASSERT_TRUE(SUCCEEDED(platform.control->Run()));
      Sleep(500);
      const DWORD asked = GetTickCount();
      source->EndStreams();
      EXPECT_EQ(WaitForGraphEnd(platform.events), EC_COMPLETE);
      // The pins must react promptly to the request and not play out the rest of the 30 s.
      EXPECT_LT(GetTickCount() - asked, 2000u);
      platform.control->Stop();
      EXPECT_EQ(videoSink->EndOfStreamCount(), 1);
      EXPECT_EQ(audioSink->EndOfStreamCount(), 1);
      const int64_t pictures = static_cast<int64_t>(videoSink->Samples().size());
      // Half a second is about 12 pictures. The wide bounds allow for a slow machine and stay far
      // below the 750 of a full run.
      EXPECT_GE(pictures, 5);
      EXPECT_LT(pictures, 100);
      // The pin's own count also has to start again with each run, or the second comparison would
      // include the first run's pictures.
      EXPECT_EQ(source->VideoPin()->Delivered(), pictures);
      // Ending early is a normal end of stream, so the pin reports no error.
      EXPECT_EQ(source->VideoPin()->LastResult(), S_OK);
    }
    platform.graph->RemoveFilter(source);
    platform.graph->RemoveFilter(videoSink);
    platform.graph->RemoveFilter(audioSink);
    source->Release();
    videoSink->Release();
    audioSink->Release();
  }
  CoUninitialize();
}

}  // namespace
