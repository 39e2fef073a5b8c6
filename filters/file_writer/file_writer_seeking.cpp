// IMediaSeeking of the File Writer: how far the recording has come, in media time or bytes.
#include <vfwmsgs.h>

#include "filters/file_writer/file_writer_filter.h"

namespace {
// Only queries are offered: no bit for setting a position is here, which matches SetPositions
// answering E_NOTIMPL. GetCapabilities reports this mask and CheckCapabilities tests against it.
constexpr DWORD kSeekingCapabilities =
    AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetCurrentPos;

bool IsSupportedFormat(const GUID& format) {
  return format == TIME_FORMAT_BYTE || format == TIME_FORMAT_MEDIA_TIME;
}
}  // namespace

STDMETHODIMP FileWriterFilter::GetCapabilities(DWORD* capabilities) {
  CheckPointer(capabilities, E_POINTER);
  *capabilities = kSeekingCapabilities;
  return S_OK;
}

STDMETHODIMP FileWriterFilter::CheckCapabilities(DWORD* capabilities) {
  CheckPointer(capabilities, E_POINTER);
  // One requested bit outside the mask is enough for S_FALSE, while a request of 0 passes. The
  // caller's value is left as it was.
  return (*capabilities & ~kSeekingCapabilities) == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP FileWriterFilter::IsFormatSupported(const GUID* format) {
  CheckPointer(format, E_POINTER);
  return IsSupportedFormat(*format) ? S_OK : S_FALSE;
}

STDMETHODIMP FileWriterFilter::QueryPreferredFormat(GUID* format) {
  CheckPointer(format, E_POINTER);
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP FileWriterFilter::GetTimeFormat(GUID* format) {
  CheckPointer(format, E_POINTER);
  *format = m_ByteTimeFormat ? TIME_FORMAT_BYTE : TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP FileWriterFilter::IsUsingTimeFormat(const GUID* format) {
  CheckPointer(format, E_POINTER);
  const GUID& current = m_ByteTimeFormat ? TIME_FORMAT_BYTE : TIME_FORMAT_MEDIA_TIME;
  return *format == current ? S_OK : S_FALSE;
}

STDMETHODIMP FileWriterFilter::SetTimeFormat(const GUID* format) {
  CheckPointer(format, E_POINTER);
  if (!IsSupportedFormat(*format)) return E_INVALIDARG;
  // The lock keeps the format from changing while a position method that holds it picks a range
  // and reads it.
  CAutoLock lock(&m_FilterLock);
  m_ByteTimeFormat = *format == TIME_FORMAT_BYTE;
  return S_OK;
}

// The caller must hold m_FilterLock, since both m_Sink and the format are read here. The answer is
// the upper end of the sink's range in the current format, or 0 without a sink.
LONGLONG FileWriterFilter::CurrentPositionLocked() {
  if (m_Sink == nullptr) return 0;
  if (m_ByteTimeFormat) {
    ULONGLONG last = 0;
    m_Sink->GetByteRange(nullptr, &last);
    return static_cast<LONGLONG>(last);
  }
  LONGLONG last = 0;
  m_Sink->GetTimeRange(nullptr, &last);
  return last;
}

STDMETHODIMP FileWriterFilter::GetCurrentPosition(LONGLONG* current) {
  CheckPointer(current, E_POINTER);
  CAutoLock lock(&m_FilterLock);
  *current = CurrentPositionLocked();
  return S_OK;
}

// Duration and current position are the same number by design of this call, so there is no
// distance left between them.
STDMETHODIMP FileWriterFilter::GetDuration(LONGLONG* duration) { return GetCurrentPosition(duration); }

STDMETHODIMP FileWriterFilter::GetStopPosition(LONGLONG* stop) {
  // The stop is open-ended in both time formats, so neither the sink nor the lock is needed.
  CheckPointer(stop, E_POINTER);
  *stop = MAXLONGLONG;
  return S_OK;
}

STDMETHODIMP FileWriterFilter::GetPositions(LONGLONG* current, LONGLONG* stop) {
  CheckPointer(current, E_POINTER);
  CheckPointer(stop, E_POINTER);
  CAutoLock lock(&m_FilterLock);
  *stop = MAXLONGLONG;
  *current = CurrentPositionLocked();
  return S_OK;
}

STDMETHODIMP FileWriterFilter::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  CheckPointer(earliest, E_POINTER);
  CheckPointer(latest, E_POINTER);
  CAutoLock lock(&m_FilterLock);
  *earliest = *latest = 0;
  // Both ends were set to 0 above, so without a sink the call succeeds with an empty range.
  if (m_Sink == nullptr) return S_OK;
  if (m_ByteTimeFormat) {
    // GetByteRange fills unsigned values, so they pass through locals; the time range goes
    // straight into the caller's variables.
    ULONGLONG first = 0, last = 0;
    m_Sink->GetByteRange(&first, &last);
    *earliest = static_cast<LONGLONG>(first);
    *latest = static_cast<LONGLONG>(last);
  } else {
    m_Sink->GetTimeRange(earliest, latest);
  }
  return S_OK;
}

STDMETHODIMP FileWriterFilter::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) {
  return E_NOTIMPL;
}
STDMETHODIMP FileWriterFilter::SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) { return E_NOTIMPL; }
STDMETHODIMP FileWriterFilter::SetRate(double) { return E_NOTIMPL; }
STDMETHODIMP FileWriterFilter::GetRate(double*) { return E_NOTIMPL; }
STDMETHODIMP FileWriterFilter::GetPreroll(LONGLONG*) { return E_NOTIMPL; }
