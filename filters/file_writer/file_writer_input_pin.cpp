#include "filters/file_writer/file_writer_input_pin.h"

#include <evcode.h>
#include <vfwmsgs.h>

#include "filters/file_writer/file_writer_filter.h"
#include "filters/file_writer/file_writer_settings.h"
#include "include/com/guids.h"
#include "module/portable/debug_print.h"

FileWriterInputPin::FileWriterInputPin(FileWriterFilter* filter, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin(L"File Writer input pin", filter, lock, phr, L"Input"), m_pWriter(filter) {}

STDMETHODIMP FileWriterInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IOffsetWriter) return GetInterface(static_cast<IOffsetWriter*>(this), ppv);
  return CRenderedInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FileWriterInputPin::CheckMediaType(const CMediaType* type) {
  return *type->Type() == kMediaTypeStream && *type->Subtype() == PrivateStreamSubtype ? S_OK
                                                                                      : S_FALSE;
}

HRESULT FileWriterInputPin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT FileWriterInputPin::CompleteConnect(IPin* receivePin) {
  CAutoLock lock(m_pLock);
  // Without a file name set beforehand the connection is refused.
  HRESULT hr = m_pWriter->OpenSink();
  if (FAILED(hr)) return hr;
  return CRenderedInputPin::CompleteConnect(receivePin);
}

STDMETHODIMP FileWriterInputPin::Disconnect() {
  CAutoLock lock(m_pLock);
  // Refused while streaming, before the file is touched: closing it here would let the next
  // sample replace the recording.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = m_pWriter->CloseSink();
  if (FAILED(hr)) DebugPrint("VYX File Writer: closing the file at disconnection failed (0x%08lx)\n", hr);
  if (m_pAllocator) m_pAllocator->Decommit();
  return CRenderedInputPin::Disconnect();
}

HRESULT FileWriterInputPin::Inactive() {
  // The allocator stays committed: the Multiplexer drains its queues after Stop.
  m_bRunTimeError = FALSE;
  m_bFlushing = FALSE;
  return S_OK;
}

HRESULT FileWriterInputPin::CheckStreaming() {
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP FileWriterInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  HRESULT hr;
  {
    CAutoLock lock(m_pLock);
    hr = CheckStreaming();
    if (hr != S_OK) return hr;
    hr = m_pWriter->WriteSample(sample);
    if (SUCCEEDED(hr)) return hr;
    // Every later sample is refused until Stop, so the error is raised once.
    m_bRunTimeError = TRUE;
  }
  m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  return hr;
}

STDMETHODIMP FileWriterInputPin::ReceiveCanBlock() { return S_FALSE; }

STDMETHODIMP FileWriterInputPin::EndOfStream() {
  HRESULT hr;
  {
    CAutoLock lock(m_pLock);
    hr = m_pWriter->CloseSink();
    if (SUCCEEDED(hr)) return CRenderedInputPin::EndOfStream();
    // The last bytes did not reach the file: the recording is not complete.
    if (m_bRunTimeError) return hr;
    m_bRunTimeError = TRUE;
  }
  m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  return hr;
}

STDMETHODIMP FileWriterInputPin::GetMaxSize(ULONGLONG* maxSize) {
  CheckPointer(maxSize, E_POINTER);
  const ULONGLONG partSize = m_pWriter->PartSize();
  if (IsTimeShiftMode(m_pWriter->Mode()) || partSize == 0) {
    *maxSize = 0;
    return S_FALSE;
  }
  *maxSize = partSize;
  return S_OK;
}

STDMETHODIMP_(BOOL) FileWriterInputPin::CanWriteAtOffset() {
  return IsTimeShiftMode(m_pWriter->Mode()) ? FALSE : TRUE;
}

STDMETHODIMP FileWriterInputPin::WriteAt(ULONGLONG offset, const BYTE* data, ULONG length) {
  return m_pWriter->WriteAt(offset, data, length);
}
