/*
 * Creates graphs and module filters for the tests and polls the graph's event queue against a
 * deadline. A caller initialises COM first, makes a PlatformGraph, checks its pointers and passes
 * its events to the wait functions.
 */
#include "tests/windows/graph_test_support.h"

#include <evcode.h>

PlatformGraph::PlatformGraph() {
  // On failure all three pointers stay null, which is how a caller learns of it, as a constructor
  // returns no result.
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph))))
    return;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
}

PlatformGraph::~PlatformGraph() {
  if (control) {
    control->Stop();
    control->Release();
  }
  if (events) events->Release();
  if (graph) graph->Release();
}

long WaitForGraphEvent(IMediaEvent* events, std::initializer_list<long> wanted, DWORD milliseconds) {
  const DWORD begin = GetTickCount();
  while (GetTickCount() - begin < milliseconds) {
    long code;
    LONG_PTR p1, p2;
    // Each call blocks for at most 100 ms, so the deadline is checked again even when no event
    // comes.
    if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
    events->FreeEventParams(code, p1, p2);
    for (long w : wanted)
      if (code == w) return code;
  }
  return 0;
}

long WaitForGraphEnd(IMediaEvent* events, DWORD milliseconds) {
  return WaitForGraphEvent(events, {EC_COMPLETE, EC_ERRORABORT, EC_USERABORT}, milliseconds);
}

HRESULT CreateFromModule(HMODULE module, REFCLSID clsid, IBaseFilter** filter) {
  typedef HRESULT(WINAPI * GetClassObjectFn)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  if (getClassObject == nullptr) return E_NOINTERFACE;
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  // The new filter does not depend on this reference, so the factory can go whether or not
  // creation succeeded.
  factory->Release();
  return hr;
}
