// A media sample: one buffer of an allocator with its times, flags and optional media type.
// The allocator owns the sample; the last Release hands it back to the allocator's free list
// instead of deleting it.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include "baseclasses/unknown.h"

class CBaseAllocator;

class CMediaSample : public IMediaSample2, public CBaseObject {
 public:
  CMediaSample(const wchar_t* name, CBaseAllocator* allocator, HRESULT* phr,
               BYTE* buffer = nullptr, LONG length = 0);
  ~CMediaSample() override;

  // Points the sample at other memory; the valid length becomes the whole buffer.
  HRESULT SetPointer(BYTE* buffer, LONG length);

  // IUnknown: the sample is not aggregatable and counts its own references.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IMediaSample
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL isSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL isPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // IMediaSample2: the properties as one AM_SAMPLE2_PROPERTIES record, or a leading part of it.
  STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override;
  STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override;

  // Bits of m_dwFlags. Those shared with AM_SAMPLE_PROPERTY_FLAGS have its values, so the word
  // can be handed out as AM_SAMPLE2_PROPERTIES::dwSampleFlags unchanged.
  enum : DWORD {
    Sample_SyncPoint = AM_SAMPLE_SPLICEPOINT,
    Sample_Preroll = AM_SAMPLE_PREROLL,
    Sample_Discontinuity = AM_SAMPLE_DATADISCONTINUITY,
    Sample_TypeChanged = AM_SAMPLE_TYPECHANGED,
    Sample_TimeValid = AM_SAMPLE_TIMEVALID,
    Sample_MediaTimeValid = 0x20,
    Sample_TimeDiscontinuity = AM_SAMPLE_TIMEDISCONTINUITY,
    Sample_StopValid = AM_SAMPLE_STOPVALID,
    Sample_ValidFlags = 0x1FF
  };

 protected:
  friend class CBaseAllocator;

  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  BYTE* m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  CMediaSample* m_pNext = nullptr;  // link in the allocator's free list
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONGLONG m_MediaEnd = 0;  // absolute media stop time
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // present exactly when Sample_TypeChanged is set
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
  volatile LONG m_cRef = 0;
};
