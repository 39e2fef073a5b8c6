// The platform's File Source and AVI Splitter alone, each stream into the platform's Null
// Renderer with no clock: what reading and splitting the input costs in the recording graph.
// Built and run by compare_with_ffmpeg.sh.
#include <windows.h>
#include <dshow.h>

#include <cstdio>

namespace {

const CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Always returns 1, so a caller can report and leave with one return statement, and the process
// exits with 1. The HRESULT is printed as eight hex digits: E_INVALIDARG shows as 0x80070057.
int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "read_avi: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return Fail("usage: read_avi INPUT.avi", E_INVALIDARG);
  CoInitialize(nullptr);
  IGraphBuilder* graph = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) return Fail("no filter graph", hr);
  IBaseFilter* source = nullptr;
  IBaseFilter* splitter = nullptr;
  // AddSourceFilter also loads the file and puts the filter in the graph, while the splitter is
  // created bare and needs its own AddFilter before any pin can be connected.
  if (FAILED(hr = graph->AddSourceFilter(argv[1], L"File Source", &source))) return Fail("no source", hr);
  if (FAILED(hr = CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&splitter))))
    return Fail("no splitter", hr);
  graph->AddFilter(splitter, L"AVI Splitter");
  IEnumPins* pins = nullptr;
  IPin *out = nullptr, *in = nullptr;
  source->EnumPins(&pins);
  pins->Next(1, &out, nullptr);
  pins->Release();
  splitter->EnumPins(&pins);
  pins->Next(1, &in, nullptr);
  pins->Release();
  // ConnectDirect joins exactly these two pins and never inserts another filter, so the cost
  // measured stays that of reading and splitting. The null media type leaves the choice to the
  // pins.
  if (FAILED(hr = graph->ConnectDirect(out, in, nullptr))) return Fail("splitter not connected", hr);
  out->Release();
  in->Release();
  // The pins are enumerated afresh because the splitter creates its output pins only once its
  // input is connected and the file's headers are read.
  splitter->EnumPins(&pins);
  IPin* pin = nullptr;
  int streams = 0;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION direction;
    pin->QueryDirection(&direction);
    // The enumeration also returns the input pin connected above, which must not get a renderer.
    if (direction == PINDIR_OUTPUT) {
      IBaseFilter* sink = nullptr;
      if (FAILED(hr = CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&sink))))
        return Fail("no Null Renderer", hr);
      // Every stream after the first offers the same name; on a clash the graph adds the filter
      // under a changed one.
      graph->AddFilter(sink, streams++ == 0 ? L"Null Renderer 0" : L"Null Renderer 1");
      IEnumPins* sinkPins = nullptr;
      IPin* sinkIn = nullptr;
      sink->EnumPins(&sinkPins);
      sinkPins->Next(1, &sinkIn, nullptr);
      sinkPins->Release();
      if (FAILED(hr = graph->ConnectDirect(pin, sinkIn, nullptr))) return Fail("stream not connected", hr);
      sinkIn->Release();
      // The graph holds its own reference, so the renderer outlives this release.
      sink->Release();
    }
    pin->Release();
  }
  pins->Release();
  // This must come before Run: left alone, the graph would pick a default clock.
  IMediaFilter* filter = nullptr;
  graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
  filter->SetSyncSource(nullptr);  // as fast as the streams can be read
  filter->Release();
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
  if (FAILED(hr = control->Run())) return Fail("cannot run", hr);
  const DWORD begin = GetTickCount();
  long code = 0;
  for (;;) {
    LONG_PTR p1, p2;
    if (events->GetEvent(&code, &p1, &p2, 500) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) break;
    }
    // Gives up after ten minutes. The unsigned difference stays right when the tick count wraps:
    // from 0xFFFFFF00 to 0x100 is 512 ms.
    if (GetTickCount() - begin > 600000) break;
  }
  control->Stop();
  std::printf("read_avi: %d streams, %s\n", streams, code == EC_COMPLETE ? "complete" : "not complete");
  events->Release();
  control->Release();
  source->Release();
  splitter->Release();
  graph->Release();
  CoUninitialize();
  return code == EC_COMPLETE ? 0 : 1;
}
