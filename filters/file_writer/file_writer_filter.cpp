/*
 * Keeps a file name, an overwrite flag and settings until a sink is needed, then opens one and
 * passes samples and positioned writes to it. OpenSink does nothing while a sink is open, and
 * WriteSample calls it when there is none, so a sample that follows a close opens the file again
 * by name. A new name or mode closes an open sink and opens another at once. The statistics are
 * taken over just before a sink closes, so they can still be read afterwards.
 */
#include "filters/file_writer/file_writer_filter.h"

#include <vfwmsgs.h>

#include <cstring>
#include <new>

#include "filters/file_writer/file_writer_settings.h"
#include "include/com/guids.h"
#include "module/portable/debug_print.h"

namespace {
constexpr size_t kMaxFileNameLength = 260;
}

FileWriterFilter::FileWriterFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(L"VYX MPEG File Writer", outer, &m_FilterLock, CLSID_VyxFileWriter),
      m_InputPin(this, &m_FilterLock, phr),
      m_Settings(DefaultFileWriterSettings()) {}

FileWriterFilter::~FileWriterFilter() {
  // Ends before the members are destroyed, m_FilterLock among them. A destructor cannot answer a
  // failure, so a failed close is only printed.
  CAutoLock lock(&m_FilterLock);
  HRESULT hr = CloseSink();
  if (FAILED(hr)) DebugPrint("VYX File Writer: closing the file failed (0x%08lx)\n", hr);
}

STDMETHODIMP FileWriterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // IFileSinkFilter2 derives from IFileSinkFilter, so one pointer serves both.
  if (riid == IID_IFileSinkFilter || riid == IID_IFileSinkFilter2)
    return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IFileWriterSettings) return GetInterface(static_cast<IFileWriterSettings*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* FileWriterFilter::GetPin(int n) { return n == 0 ? &m_InputPin : nullptr; }

// ---------------------------------------------------------------------------------------------
// IFileSinkFilter2

STDMETHODIMP FileWriterFilter::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
  CAutoLock lock(&m_FilterLock);
  // A null name closes the file and forgets the name; S_FALSE tells this apart from setting a
  // name.
  if (name == nullptr) {
    HRESULT hr = CloseSink();
    m_HasFileName = false;
    m_FileName.clear();
    return FAILED(hr) ? hr : S_FALSE;
  }
  // Looks at no more than 261 characters: a name of 300 counts as 261 and is refused, with the old
  // name and sink untouched.
  const size_t length = wcsnlen(name, kMaxFileNameLength + 1);
  if (length > kMaxFileNameLength) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  // No exception may cross the COM boundary. A failed assign leaves the old name as it was.
  try {
    m_FileName.assign(name, length);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  m_HasFileName = true;
  if (m_Sink == nullptr) return S_OK;
  // The new file is opened even when closing the old one failed; the close failure is then the one
  // answered.
  HRESULT closed = CloseSink();
  HRESULT opened = OpenSink();
  return FAILED(closed) ? closed : opened;
}

STDMETHODIMP FileWriterFilter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) {
  CheckPointer(name, E_POINTER);
  CAutoLock lock(&m_FilterLock);
  *name = nullptr;
  if (m_HasFileName) {
    // Includes the terminator. The caller frees the memory with CoTaskMemFree; without a file name
    // it gets null and S_OK.
    const size_t bytes = (m_FileName.size() + 1) * sizeof(WCHAR);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (*name == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*name, m_FileName.c_str(), bytes);
  }
  if (type) m_InputPin.ConnectionMediaType(type);
  return S_OK;
}

STDMETHODIMP FileWriterFilter::SetMode(DWORD flags) {
  m_Overwrite = flags;
  return S_OK;
}

STDMETHODIMP FileWriterFilter::GetMode(DWORD* flags) {
  CheckPointer(flags, E_POINTER);
  *flags = m_Overwrite;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IFileWriterSettings

STDMETHODIMP FileWriterFilter::SetSettings(const FileWriterSettings* settings) {
  CheckPointer(settings, E_POINTER);
  CAutoLock lock(&m_FilterLock);
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  const DWORD oldMode = m_Settings.Mode;
  m_Settings = *settings;
  // Only the fixed-size ring may continue an existing file.
  if (m_Settings.Mode != kFileWriterTimeShiftRing) m_Overwrite = AM_FILE_OVERWRITE;
  // With the mode unchanged an open sink stays open, and the other new settings are handed over
  // only at the next open.
  if (m_Sink == nullptr || m_Settings.Mode == oldMode) return S_OK;
  HRESULT closed = CloseSink();
  HRESULT opened = OpenSink();
  return FAILED(closed) ? closed : opened;
}

STDMETHODIMP FileWriterFilter::GetSettings(FileWriterSettings* settings) {
  CheckPointer(settings, E_POINTER);
  CAutoLock lock(&m_FilterLock);
  *settings = m_Settings;
  return S_OK;
}

STDMETHODIMP FileWriterFilter::GetStatistics(FileWriterStatistics* statistics) {
  CheckPointer(statistics, E_POINTER);
  // End of stream may close and delete the sink on the streaming thread meanwhile.
  CAutoLock lock(&m_FilterLock);
  // Without a sink the values are those CloseSink saved, or zeros if no sink has been opened yet.
  if (m_Sink) {
    m_Sink->GetByteRange(nullptr, &m_Statistics.LastBytePosition);
    m_Sink->GetTimeRange(nullptr, &m_Statistics.NewestTime);
  }
  *statistics = m_Statistics;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The sink

HRESULT FileWriterFilter::OpenSink() {
  if (m_Sink) return S_OK;
  if (!m_HasFileName) return E_FAIL;
  // Counting starts afresh with each open, so a failed open also clears the figures of the
  // previous file.
  m_Statistics = {};
  const DWORD openMode = m_Overwrite == AM_FILE_OVERWRITE ? kSinkOpenReplace : kSinkOpenAppend;
  // The name stays wide all the way to the file system: a conversion to the ANSI code page
  // could name another file.
  if (m_FileName.size() > kMaxSinkNameLength) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return CreateSink(m_FileName.c_str(), openMode, m_Settings, &m_Sink);
}

HRESULT FileWriterFilter::CloseSink() {
  if (m_Sink == nullptr) return S_OK;
  // Read now because Close deletes the sink.
  m_Sink->GetByteRange(nullptr, &m_Statistics.LastBytePosition);
  m_Sink->GetTimeRange(nullptr, &m_Statistics.NewestTime);
  FileSink* sink = m_Sink;
  // Cleared before Close, which deletes the sink even when it fails, so no later call can reach
  // the old pointer.
  m_Sink = nullptr;
  return sink->Close();
}

// Runs under the caller's lock. A sample without times is still written, with both valid flags
// clear and the times zero.
HRESULT FileWriterFilter::WriteSample(IMediaSample* sample) {
  SinkWriteProps props = {};
  if (sample->IsDiscontinuity() == S_OK) props.Flags |= kSinkWriteDiscontinuity;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (hr == S_OK) {
    props.Flags |= kSinkWriteStartValid | kSinkWriteStopValid;
    props.Start = static_cast<ULONGLONG>(start);
    props.Stop = static_cast<ULONGLONG>(stop);
  } else if (hr == VFW_S_NO_STOP_TIME) {
    props.Flags |= kSinkWriteStartValid;
    // Stop repeats the start, but its valid flag stays clear.
    props.Start = props.Stop = static_cast<ULONGLONG>(start);
  }
  if (m_Sink == nullptr) {
    hr = OpenSink();
    if (FAILED(hr)) return hr;
    props.Flags &= ~kSinkWriteDiscontinuity;  // a new file starts without a discontinuity
  }
  BYTE* data = nullptr;
  hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const long length = sample->GetActualDataLength();
  if (length < 0) return E_INVALIDARG;
  return m_Sink->Write(data, static_cast<DWORD>(length), &props);
}

// Does not open a sink itself: a positioned write changes bytes of a file that must already be
// open.
HRESULT FileWriterFilter::WriteAt(ULONGLONG offset, const BYTE* data, ULONG length) {
  CAutoLock lock(&m_FilterLock);
  if (m_Sink == nullptr) return E_UNEXPECTED;
  // Start and Stop carry file offsets here: 24 bytes at offset 1000 give 1000 and 1024. The sum is
  // formed in 64 bits, so offsets beyond 4 GB do not wrap.
  SinkWriteProps props = {kSinkWritePositioned, offset, offset + length};
  return m_Sink->Write(data, length, &props);
}
