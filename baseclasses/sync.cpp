/*
 * Implements the event wrapper and a worker thread that answers one request at a time. CallWorker
 * stores the request and sets one event; the worker picks it up, and its Reply stores the result
 * and sets the other.
 */
#include "baseclasses/sync.h"

CAMEvent::CAMEvent(BOOL manualReset, HRESULT* phr)
    : m_hEvent(CreateEventW(nullptr, manualReset, FALSE, nullptr)) {
  // Only a failure is written, so two events can share one phr without the second's success hiding
  // the first's failure.
  if (m_hEvent == nullptr && phr) *phr = HRESULT_FROM_WIN32(GetLastError());
}

CAMEvent::~CAMEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}

CAMThread::CAMThread(HRESULT* phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

// The derived part is already destroyed here, so a derived class whose ThreadProc uses its own
// members must end the thread in its own destructor.
CAMThread::~CAMThread() { Close(); }

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID self) {
  return static_cast<CAMThread*>(self)->ThreadProc();
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  // The handle stays set until Close, so a thread that has already returned still counts as
  // existing.
  if (ThreadExists()) return FALSE;
  DWORD id;
  m_hThread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, 0, &id);
  return m_hThread != nullptr;
}

DWORD CAMThread::CallWorker(DWORD request) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = request;
  m_EventSend.Set();
  // Waits without a timeout: the worker must Reply to each request, or the caller stays blocked
  // holding m_AccessLock.
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

void CAMThread::Close() {
  // The exchange hands the handle to one caller only, so a second Close finds null and does not
  // close it again.
  HANDLE thread = static_cast<HANDLE>(InterlockedExchangePointer(&m_hThread, nullptr));
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* request) {
  if (!m_EventSend.Check()) return FALSE;
  if (request) *request = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD result) {
  m_dwReturnVal = result;
  // The request event is manual-reset so CheckRequest can peek without consuming; the reply
  // consumes it.
  m_EventSend.Reset();
  // Set last: the woken caller reads the result at once and may post its next request, which a
  // later Reset would erase.
  m_EventComplete.Set();
}
