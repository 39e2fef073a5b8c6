// The platform's own demultiplexer in front of the Video Decoder: File Source (async) -> MPEG-1
// Stream Splitter -> Video Decoder -> recording sink, on an ffmpeg MPEG-1 system stream of 25
// pictures; every picture reaches the sink. Where the platform's splitter does not take the
// stream (Wine 8's takes MPEG-1 audio only and refuses the File Source's MPEG-1 system type)
// the case is skipped, saying so.
#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

// Builds a playback graph by hand, runs it to its end and counts the samples that reach the sink,
// without comparing their contents. The pin helpers hand back referenced pins, which the test
// links one after another; each link is tried only if the one before it succeeded. Results are
// kept in local variables while the graph is up, and judged only after everything has been
// released. That order lets a platform that cannot split the stream lead to a skip, while a
// failure from the decoder onwards fails the test.
constexpr size_t kPictures = 25;

// The first output pin of a filter whose preferred type is video.
IPin* VideoOutput(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* found = nullptr;
  IPin* pin = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    IEnumMediaTypes* types = nullptr;
    if (direction == PINDIR_OUTPUT && SUCCEEDED(pin->EnumMediaTypes(&types))) {
      AM_MEDIA_TYPE* type = nullptr;
      // Only the first type a pin offers is looked at, so a pin that lists video second is passed
      // over.
      if (types->Next(1, &type, nullptr) == S_OK) {
        if (type->majortype == MEDIATYPE_Video) {
          found = pin;
          // This reference offsets the Release at the end of the loop body, so the found pin
          // leaves with one reference for the caller.
          pin->AddRef();
        }
        DeleteMediaType(type);
      }
      types->Release();
    }
    pin->Release();
  }
  pins->Release();
  return found;
}

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    if (direction == wanted) break;
    pin->Release();
    // Cleared so that running out of pins returns null and not the pin just released.
    pin = nullptr;
  }
  pins->Release();
  return pin;
}

TEST(VideoDecoderPlatformSplitter, FileSourceSplitterDecoderGiveEveryPicture) {
  const std::string path = DecoderFixtureDir() + "/mpeg1_system.mpg";
  ASSERT_FALSE(ReadBytes(path).empty()) << path;
  PlatformGraph platform;
  IBaseFilter* file = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&file)), S_OK);
  IFileSourceFilter* load = nullptr;
  ASSERT_EQ(file->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load)), S_OK);
  const std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(load->Load(wide.c_str(), nullptr), S_OK);
  load->Release();
  platform.graph->AddFilter(file, L"File Source");
  IBaseFilter* splitter = nullptr;
  const HRESULT made = CoCreateInstance(CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&splitter));
  // Starts as the creation result, so a splitter that could not be created also counts as a failed
  // connection and its null pointer is never searched for pins.
  HRESULT split = made;
  IPin* fileOut = FirstPin(file, PINDIR_OUTPUT);
  IPin* splitIn = nullptr;
  if (SUCCEEDED(made)) {
    platform.graph->AddFilter(splitter, L"MPEG-1 Stream Splitter");
    splitIn = FirstPin(splitter, PINDIR_INPUT);
    split = fileOut && splitIn ? platform.graph->ConnectDirect(fileOut, splitIn, nullptr) : E_FAIL;
  }
  IPin* video = SUCCEEDED(split) ? VideoOutput(splitter) : nullptr;
  HRESULT hr = S_OK;
  VideoDecoderFilter* decoder = new VideoDecoderFilter(nullptr, &hr);
  decoder->AddRef();
  RecordingSinkFilter* sink = new RecordingSinkFilter({SubtypeOnly("NV12")});
  sink->AddRef();
  platform.graph->AddFilter(decoder, L"Video Decoder");
  platform.graph->AddFilter(sink, L"Sink");
  // Starting values that fail the checks below: a step never reached leaves E_FAIL, and 0 differs
  // from EC_COMPLETE, which is 1.
  HRESULT connected = E_FAIL, ran = E_FAIL;
  long end = 0;
  if (video) {
    connected = platform.graph->ConnectDirect(video, decoder->GetPin(0), nullptr);
    if (SUCCEEDED(connected)) connected = platform.graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr);
    if (SUCCEEDED(connected)) {
      ran = platform.control->Run();
      if (SUCCEEDED(ran)) end = WaitForGraphEnd(platform.events, 60000);
      platform.control->Stop();
    }
  }
  const size_t pictures = sink->Samples().size();
  // Pin references go before the filters, because removing a filter from the graph disconnects its
  // pins.
  for (IPin* p : {fileOut, splitIn, video})
    if (p) p->Release();
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(sink), static_cast<IBaseFilter*>(decoder), splitter, file}) {
    if (!f) continue;
    platform.graph->RemoveFilter(f);
    f->Release();
  }
  // GTEST_SKIP and a failed ASSERT both leave the test body at once, so they come after the
  // cleanup.
  if (FAILED(made) || FAILED(split) || !video) {
    GTEST_SKIP() << "the platform's MPEG-1 splitter cannot split the file here (create 0x" << std::hex << made
                 << ", connect 0x" << split << (video || FAILED(split) ? "" : ", no video pin")
                 << "); Wine 8's splitter takes MPEG-1 audio streams only";
  }
  ASSERT_EQ(connected, S_OK) << "the Video Decoder takes the splitter's MPEG-1 video";
  ASSERT_EQ(ran, S_OK);
  EXPECT_EQ(end, EC_COMPLETE);
  EXPECT_EQ(pictures, kPictures);
}

}  // namespace
