// A media sample that belongs to no allocator, for handing straight to an input pin's Receive:
// its bytes, times, flags and media type are set by the test, and it can be made to fail
// GetPointer. It offers only IMediaSample, as some upstream filters' samples do.
#pragma once
#include <windows.h>
#include <strmif.h>

#include <vector>

class StandaloneSample : public IMediaSample {
 public:
  // Created with one reference.
  explicit StandaloneSample(std::vector<BYTE> data);

  void SetTimes(REFERENCE_TIME start, REFERENCE_TIME stop, bool hasStart, bool hasStop);
  void SetFailingPointer(HRESULT failure) { m_pointerFailure = failure; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** buffer) override;
  STDMETHODIMP_(long) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL syncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL preroll) override;
  STDMETHODIMP_(long) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(long length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

 private:
  virtual ~StandaloneSample();

  volatile LONG m_refs = 1;
  std::vector<BYTE> m_data;
  long m_actual;
  REFERENCE_TIME m_start = 0, m_stop = 0;
  bool m_hasStart = false, m_hasStop = false;
  bool m_syncPoint = false, m_preroll = false, m_discontinuity = false;
  HRESULT m_pointerFailure = S_OK;
  AM_MEDIA_TYPE* m_type = nullptr;
};
