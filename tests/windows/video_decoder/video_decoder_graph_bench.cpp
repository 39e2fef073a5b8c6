// The cost of the filter around the engine: each MPEG-2 stream given on the command line is
// decoded by the engine alone (NV12 into one aligned buffer) and through the graph push source
// -> Video Decoder -> null renderer (NV12), and the pictures per second of both and their ratio
// are printed. Not a CI test; run it under Wine with streams made by ffmpeg, for example
//   ffmpeg -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 250 -c:v mpeg2video -b:v 8M \
//          -flags +ildct+ilme -top 1 -f mpeg2video d1.m2v
//   (and size=1920x1080 at 20M for 1080i), then
//   cmake/wine-run build/win/tests/windows/video_decoder_graph_bench.exe d1.m2v hd.m2v
#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <vector>

#include "baseclasses/pins.h"
#include "tests/windows/video_decoder/video_decoder_test_support.h"

namespace {

const CLSID kNullSinkClsid = {0x5c1f0a10, 0x7e0b, 0x4c1e, {0x9a, 0x31, 0x1d, 0x52, 0x60, 0x13, 0x77, 0x0d}};

class NullSinkFilter;

class NullSinkPin : public CRenderedInputPin {
 public:
  NullSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CRenderedInputPin(L"Null sink pin", filter, lock, phr, L"Input") {}
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->majortype == MEDIATYPE_Video && type->subtype == FourccSubtype("NV12") ? S_OK : S_FALSE;
  }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CRenderedInputPin::Receive(sample);
    if (hr == S_OK) InterlockedIncrement(&received);
    return hr;
  }
  volatile LONG received = 0;
};

class NullSinkFilter : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  NullSinkFilter() : CBaseFilter(L"Null sink", nullptr, &m_lock, kNullSinkClsid) {
    HRESULT hr = S_OK;
    pin = new NullSinkPin(this, &m_lock, &hr);
  }
  ~NullSinkFilter() override { delete pin; }
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
  NullSinkPin* pin;

 private:
  CCritSec m_lock;
};

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(b.QuadPart - a.QuadPart) / f.QuadPart;
}

// Pictures per second of the engine alone, in 64 KB pieces.
double EngineRate(const Bytes& stream, int* pictures) {
  StreamParser* parser = nullptr;
  CreateStreamParser(&parser, 1);
  StreamParserConfig config{};
  config.keepFieldFlags = 1;
  config.errorTolerance = 80;
  parser->Init(&config);
  std::vector<uint8_t> buffer(1920 * 1088 * 3 / 2 + 16);
  uint8_t* aligned = buffer.data() + (16 - reinterpret_cast<uintptr_t>(buffer.data()) % 16) % 16;
  *pictures = 0;
  auto drain = [&] {
    for (;;) {
      int64_t time = 0;
      const StepResult r = parser->Step(&time);
      if (r == kStepNeedData) return;
      int32_t w = 0, h = 0;
      parser->GetAlignedSize(&w, &h);
      PictureOutputInfo info{};
      if (r == kStepReady || r == kStepOutputOnly) {
        if (parser->DecodePicture(aligned, kLayoutNv12, w, 0, &info) == 0) ++*pictures;
      } else if (r == kStepFirstField) {
        parser->DecodePicture(kNoOutputDestination, kLayoutNv12, w, 0, nullptr);
      } else {
        parser->DecodePicture(nullptr, kLayoutNv12, 0, 0, nullptr);
      }
    }
  };
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  for (size_t done = 0; done < stream.size(); done += 65536) {
    parser->Feed(stream.data() + done, static_cast<int32_t>(std::min<size_t>(65536, stream.size() - done)), done == 0, 0);
    drain();
  }
  parser->EndOfStream();
  drain();
  QueryPerformanceCounter(&b);
  delete parser;
  return *pictures / Seconds(a, b);
}

double GraphRate(const Bytes& stream, int* pictures) {
  std::vector<ScriptedSample> script;
  for (size_t done = 0; done < stream.size(); done += 65536) {
    ScriptedSample s;
    s.data.assign(stream.begin() + done, stream.begin() + std::min(stream.size(), done + 65536));
    if (done == 0) s.hasStart = s.hasStop = true, s.start = 0, s.stop = 1;
    script.push_back(std::move(s));
  }
  PlatformGraph platform;
  InputTypeSpec spec;  // the size from the stream's sequence header
  spec.width = spec.height = 0;
  spec.sequenceHeader = SequenceHeaderOf(stream);
  PushSourceFilter* source = new PushSourceFilter({MakeMpeg2InputType(spec)}, std::move(script));
  source->AddRef();
  HRESULT hr = S_OK;
  VideoDecoderFilter* decoder = new VideoDecoderFilter(nullptr, &hr);
  decoder->AddRef();
  NullSinkFilter* sink = new NullSinkFilter;
  sink->AddRef();
  platform.graph->AddFilter(source, L"Source");
  platform.graph->AddFilter(decoder, L"Video Decoder");
  platform.graph->AddFilter(sink, L"Null");
  platform.graph->ConnectDirect(source->GetPin(0), decoder->GetPin(0), nullptr);
  platform.graph->ConnectDirect(decoder->GetPin(1), sink->GetPin(0), nullptr);
  // Timing starts with the run: the source pushes from its Pause on.
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  platform.control->Run();
  WaitForGraphEnd(platform.events, 600000);
  QueryPerformanceCounter(&b);
  *pictures = sink->pin->received;
  platform.control->Stop();
  platform.graph->RemoveFilter(source);
  platform.graph->RemoveFilter(decoder);
  platform.graph->RemoveFilter(sink);
  source->Release();
  decoder->Release();
  sink->Release();
  return *pictures / Seconds(a, b);
}

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  for (int i = 1; i < argc; ++i) {
    const Bytes stream = ReadBytes(argv[i]);
    if (stream.empty()) {
      std::printf("%s: cannot read\n", argv[i]);
      continue;
    }
    int enginePictures = 0, graphPictures = 0;
    const double engine = EngineRate(stream, &enginePictures);
    const double graph = GraphRate(stream, &graphPictures);
    std::printf("%s: engine %d pictures %.1f/s, graph %d pictures %.1f/s, ratio %.3f\n", argv[i],
                enginePictures, engine, graphPictures, graph, graph / engine);
  }
  CoUninitialize();
  return 0;
}
