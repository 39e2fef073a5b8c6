/*
 * Ties a worker thread to the pin's active state: Active starts it on PushAll, Inactive tells it
 * to stop and waits for it to finish.
 */
#include "tests/doubles/pushing_output_pin.h"

PushingOutputPin::PushingOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(objectName, filter, lock, phr, L"Output") {}

HRESULT PushingOutputPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  m_stopping = 0;
  delivered = 0;
  lastDeliveryResult = S_OK;
  m_hThread = CreateThread(nullptr, 0, &PushingOutputPin::ThreadMain, this, 0, &workerThreadId);
  return m_hThread ? S_OK : E_FAIL;
}

HRESULT PushingOutputPin::Inactive() {
  // The flag goes up before the decommit, so a worker woken by it already sees Stopping() as true.
  InterlockedExchange(&m_stopping, 1);
  // Decommitting releases a worker blocked in GetBuffer.
  HRESULT hr = m_pAllocator ? CBaseOutputPin::Inactive() : S_OK;
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  return hr;
}

DWORD WINAPI PushingOutputPin::ThreadMain(LPVOID self) {
  static_cast<PushingOutputPin*>(self)->PushAll();
  return 0;
}
