// The filter base: filter state, reference clock, graph membership, pin enumeration and events.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <control.h>

#include "baseclasses/sync.h"
#include "baseclasses/unknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(const wchar_t* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
  CBaseFilter(const wchar_t* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** pins) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;

  // The pins' enumerators notice when the set of pins changes.
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

  // Current stream time: the clock's time less the start time; VFW_E_NO_CLOCK without a clock.
  HRESULT StreamTime(REFERENCE_TIME* time);
  BOOL IsActive();
  BOOL IsStopped() { return m_State == State_Stopped; }

  // Raises an event to the graph's event sink (no sink: E_NOTIMPL).
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  // Reconnects a pin through the graph, with a media type when the graph takes one.
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* type);

  IFilterGraph* GetFilterGraph() { return m_pGraph; }

 protected:
  FILTER_STATE m_State = State_Stopped;
  IReferenceClock* m_pClock = nullptr;
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;  // the name given by JoinFilterGraph
  IFilterGraph* m_pGraph = nullptr;     // not referenced: the graph owns the filter
  IMediaEventSink* m_pSink = nullptr;   // not referenced either
  volatile LONG m_PinVersion = 1;
};

// Enumerates a filter's pins; out of sync once the filter's pin version changes.
class CEnumPins : public IEnumPins {
 public:
  CEnumPins(CBaseFilter* filter, const CEnumPins* copy);
  virtual ~CEnumPins();

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** clone) override;

 private:
  CBaseFilter* m_pFilter;
  int m_Position = 0;
  LONG m_Version;
  volatile LONG m_cRef = 1;
};
