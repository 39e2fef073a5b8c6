/*
 * Passes each finished engine block downstream as one reusable media sample over one block of
 * memory, or hands it to the host as a write at a file offset. Delivery is synchronous:
 * DeliverBlock fills in the sample, delivers it and then waits until downstream has dropped its
 * references, because the same memory takes the next block. The reference count drives that wait
 * through an event and frees nothing; the allocator owns both the sample and the memory. A null
 * return from DeliverBlock means failure, with the cause kept in LastFailure.
 */
#include "filters/multiplexer/mux_output_allocator.h"

#include <vfwmsgs.h>

#include <new>

MuxOutputSample::MuxOutputSample(MuxOutputHost* host, uint8_t* buffer, uint32_t bufferSize)
    : m_host(host), m_buffer(buffer), m_bufferSize(bufferSize),
      m_released(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}

MuxOutputSample::~MuxOutputSample() {
  if (m_released) CloseHandle(m_released);
}

STDMETHODIMP MuxOutputSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSample || riid == IID_IUnknown) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MuxOutputSample::AddRef() {
  LONG count = InterlockedIncrement(&m_refCount);
  if (count == 1) ResetEvent(m_released);
  return static_cast<ULONG>(count);
}

STDMETHODIMP_(ULONG) MuxOutputSample::Release() {
  LONG count = InterlockedDecrement(&m_refCount);
  if (count <= 0) SetEvent(m_released);
  return static_cast<ULONG>(count < 0 ? 0 : count);
}

STDMETHODIMP MuxOutputSample::GetPointer(BYTE** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = m_data;
  return S_OK;
}

STDMETHODIMP_(long) MuxOutputSample::GetSize() { return static_cast<long>(m_length); }
STDMETHODIMP_(long) MuxOutputSample::GetActualDataLength() { return static_cast<long>(m_length); }

STDMETHODIMP MuxOutputSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!m_startValid) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (start) *start = m_start;
  // The start time is already written here, and the code returned is a success code, so callers
  // testing with SUCCEEDED still get a usable start.
  if (!m_stopValid) return VFW_S_NO_STOP_TIME;
  if (stop) *stop = m_stop;
  return S_OK;
}

STDMETHODIMP MuxOutputSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  m_startValid = start != nullptr;
  m_stopValid = stop != nullptr;
  if (start) m_start = *start;
  if (stop) m_stop = *stop;
  return S_OK;
}

STDMETHODIMP MuxOutputSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (type) *type = nullptr;
  return S_FALSE;
}

STDMETHODIMP MuxOutputSample::SetDiscontinuity(BOOL discontinuity) {
  m_discontinuity = discontinuity;
  return S_OK;
}

uint8_t* MuxOutputSample::GetBuffer(uint32_t) { return m_buffer; }

void MuxOutputSample::ResetFailure() {
  m_lastFailure = S_OK;
  m_failureIsOurs = false;
}

bool MuxOutputSample::WaitUntilReleased() {
  // A downstream filter that keeps the sample is waited for, unless the run is stopping: then
  // the block cannot be reused and the run ends instead.
  HANDLE handles[2] = {m_released, m_host->OutputAbortEvent()};
  // The count is tested again after each wake, so an abort that arrives when the last reference
  // has just gone still counts as released.
  while (m_refCount > 0) {
    DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 + 1 && m_refCount > 0) return false;
    if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 1) return false;
  }
  return true;
}

uint8_t* MuxOutputSample::DeliverBlock(const MuxBlock& block, uint32_t length) {
  // An empty block delivers nothing; it only marks the next delivered block as a discontinuity.
  if (length == 0) {
    m_nextDiscontinuity = true;
    return m_buffer;
  }
  // For this kind of block Scr carries a byte offset in the file, not a clock value.
  if (block.Kind == kBlockPositionedWrite) {
    HRESULT hr = m_host->WriteOutputAtOffset(block.Scr, block.Data, length);
    if (FAILED(hr)) {
      m_lastFailure = hr;
      m_failureIsOurs = true;
      return nullptr;
    }
    return m_buffer;
  }
  REFERENCE_TIME start = ScrToReferenceTime(block.Scr);
  REFERENCE_TIME stop = start;
  // Duration in 100 ns units: 2048 bytes at 1000000 bytes per second give 20480, about 2 ms. With
  // a zero rate the stop time equals the start.
  if (block.ByteRate > 0) stop += static_cast<int64_t>(length) * 10000000 / block.ByteRate;
  m_data = block.Data;
  m_length = length;
  SetDiscontinuity(m_nextDiscontinuity);
  SetTime(&start, &stop);
  HRESULT hr = m_host->DeliverOutputSample(this);
  m_nextDiscontinuity = false;
  if (FAILED(hr)) {
    // The downstream filter reports its own failures.
    m_lastFailure = hr;
    m_failureIsOurs = false;
    // Even a failed delivery may leave a reference held downstream, so the block is waited for
    // before the engine gets control back.
    WaitUntilReleased();
    return nullptr;
  }
  if (!WaitUntilReleased()) {
    m_lastFailure = VFW_E_WRONG_STATE;
    m_failureIsOurs = false;
    return nullptr;
  }
  return m_buffer;
}

MuxOutputAllocator::MuxOutputAllocator(uint32_t blockSize, HRESULT* phr)
    : CUnknown(L"Multiplexer output allocator", nullptr),
      m_blockSize(blockSize < 4096 ? 4096 : blockSize),
      m_block(static_cast<uint8_t*>(
          VirtualAlloc(nullptr, m_blockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
  if (m_block == nullptr && phr) *phr = E_OUTOFMEMORY;
}

// The sample goes first because it points into the block.
MuxOutputAllocator::~MuxOutputAllocator() {
  DeleteSample();
  if (m_block) VirtualFree(m_block, 0, MEM_RELEASE);
}

STDMETHODIMP MuxOutputAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP MuxOutputAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  CheckPointer(props, E_POINTER);
  props->cBuffers = 1;
  props->cbBuffer = static_cast<long>(m_blockSize);
  props->cbAlign = 4;
  props->cbPrefix = 0;
  return S_OK;
}

STDMETHODIMP MuxOutputAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  CheckPointer(request, E_POINTER);
  // Only a single buffer without prefix that fits the existing block is accepted. The block is
  // never resized, and the real properties are reported even on refusal.
  HRESULT hr = (request->cBuffers == 1 && request->cbPrefix <= 0 &&
                request->cbBuffer <= static_cast<long>(m_blockSize))
                   ? S_OK
                   : E_FAIL;
  if (actual) GetProperties(actual);
  return hr;
}

// Replaces an existing sample. The delete ignores the reference count, so nobody downstream may
// still hold the old one.
HRESULT MuxOutputAllocator::CreateSample(MuxOutputHost* host) {
  DeleteSample();
  if (m_block == nullptr) return E_OUTOFMEMORY;
  m_sample = new (std::nothrow) MuxOutputSample(host, m_block, m_blockSize);
  return m_sample ? S_OK : E_OUTOFMEMORY;
}

void MuxOutputAllocator::DeleteSample() {
  delete m_sample;
  m_sample = nullptr;
}
