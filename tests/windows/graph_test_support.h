// What graph tests share: the platform's filter graph with its control and event interfaces,
// waiting for graph events, and creating filters through the module's class factory.
#pragma once
#include <windows.h>
#include <dshow.h>

#include <initializer_list>

// A platform filter graph (CLSID_FilterGraph); stopped and released on destruction.
struct PlatformGraph {
  PlatformGraph();
  ~PlatformGraph();
  PlatformGraph(const PlatformGraph&) = delete;
  PlatformGraph& operator=(const PlatformGraph&) = delete;

  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
};

// The first of the wanted event codes the graph queues within the time; 0 after the time-out.
long WaitForGraphEvent(IMediaEvent* events, std::initializer_list<long> wanted, DWORD milliseconds = 20000);
// EC_COMPLETE, EC_ERRORABORT or EC_USERABORT, whichever comes first.
long WaitForGraphEnd(IMediaEvent* events, DWORD milliseconds = 20000);

// A filter of the loaded module, made by its class factory.
HRESULT CreateFromModule(HMODULE module, REFCLSID clsid, IBaseFilter** filter);
