// IUpstreamControl: what an upstream output pin (the Video Decoder's, passed on by the
// video-transform filters) takes from the filter downstream of it: at Pause the Video Encoder's
// shortest frame period and whether it codes progressive or de-interlaced pictures, and from a
// Video Scaler the row sink that takes decoded rows as they are finished. IRowSink is that sink.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <strmif.h>

#include "include/com/guids.h"

inline constexpr IID IID_IUpstreamControl = MakeGuid(0xD3266018, 0x11EF, 0x4F28, 0x8A, 0xFD, 0x29, 0x07, 0x75, 0x2F, 0x66, 0xF9);

// A picture announced to a row sink.
struct RowSinkFrame {
  DWORD kind;  // 0, the only kind
  DWORD width, height, stride;
  DWORD rowsDecoded;
  BYTE* luma;
  BYTE* chroma;        // interleaved Cb/Cr
  BYTE* secondChroma;  // the same plane again
  AM_MEDIA_TYPE* mediaType;  // the new output type when one is pending, else null
  DWORD sampleFlags;
  DWORD videoFlags;
  LONGLONG startTime, stopTime;
};

// Has no interface identifier: it is only ever handed over through SetRowSink.
struct IRowSink : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BeginFrame(RowSinkFrame* frame, DWORD* bandMode) = 0;
  // rows[0] rows available, rows[1] the first row of this report.
  virtual HRESULT STDMETHODCALLTYPE RowsDone(DWORD* rows) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFrame() = 0;
};

// Slots 3 and 4 come before Set in every implementation and answer E_NOTIMPL; callers reach
// Set, Get and SetRowSink at slots 5 to 7.
struct IUpstreamControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Unused3(ULONG_PTR, ULONG_PTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused4(ULONG_PTR, ULONG_PTR) = 0;
  // minimumPeriod in 100 ns, 0 for none.
  virtual HRESULT STDMETHODCALLTYPE Set(ULONGLONG minimumPeriod, DWORD flag) = 0;
  // Either pointer may be null.
  virtual HRESULT STDMETHODCALLTYPE Get(ULONGLONG* minimumPeriod, DWORD* flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRowSink(IRowSink* sink) = 0;
};
