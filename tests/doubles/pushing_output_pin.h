// An output pin that delivers from a worker thread of its own while it is active, as a capture
// source does. A derived pin says what to push; stopping decommits the allocator (releasing a
// worker blocked in GetBuffer) and joins the thread.
#pragma once
#include "baseclasses/pins.h"

class PushingOutputPin : public CBaseOutputPin {
 public:
  PushingOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr);

  HRESULT Active() override;
  HRESULT Inactive() override;
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

  // Results of the last run.
  HRESULT lastDeliveryResult = S_OK;
  volatile LONG delivered = 0;
  DWORD workerThreadId = 0;

 protected:
  // Runs on the worker; returns early once Stopping() is true. A derived pin's destructor calls
  // Inactive(), so the worker never outlives the members it reads.
  virtual void PushAll() = 0;
  bool Stopping() const { return m_stopping != 0; }

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);

  HANDLE m_hThread = nullptr;
  volatile LONG m_stopping = 0;
};
