// The output-pin behaviour of pins that deliver through an output queue with a thread of its
// own, so that whatever lies downstream runs on that thread and not on the upstream filter's
// streaming thread. The queue exists from Active to Inactive (or the loss of the connection);
// without one, deliveries go downstream directly on the caller's thread.
#pragma once
#include <vfwmsgs.h>

#include <new>

#include "baseclasses/output_queue.h"
#include "baseclasses/sync.h"

template <class Base, LONG BatchSize>
class QueuedOutputPin : public Base {
 public:
  using Base::Base;

  HRESULT Active() override {
    CAutoLock lock(this->m_pLock);
    if (!this->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (m_pOutputQueue == nullptr) {
      HRESULT hr = S_OK;
      // Never automatic (always its own thread), queued, inexact batches, a list of 32.
      m_pOutputQueue = new (std::nothrow) COutputQueue(this->GetConnected(), &hr, FALSE, TRUE,
                                                       BatchSize, FALSE, 32, THREAD_PRIORITY_NORMAL, false);
      if (m_pOutputQueue == nullptr) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        delete m_pOutputQueue;
        m_pOutputQueue = nullptr;
        return hr;
      }
    }
    return Base::Active();
  }

  // Ends the queue's thread; what it still holds is discarded.
  HRESULT Inactive() override {
    {
      CAutoLock lock(this->m_pLock);
      delete m_pOutputQueue;
      m_pOutputQueue = nullptr;
    }
    return Base::Inactive();
  }

  HRESULT BreakConnect() override {
    if (m_pOutputQueue) Inactive();
    return Base::BreakConnect();
  }

  // The queue takes over an extra reference and reports an earlier delivery's failure.
  HRESULT Deliver(IMediaSample* sample) override {
    if (m_pOutputQueue == nullptr) return Base::Deliver(sample);
    sample->AddRef();
    return m_pOutputQueue->Receive(sample);
  }
  HRESULT DeliverEndOfStream() override {
    if (m_pOutputQueue == nullptr) return Base::DeliverEndOfStream();
    m_pOutputQueue->EOS();
    return S_OK;
  }
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    if (m_pOutputQueue == nullptr) return Base::DeliverNewSegment(start, stop, rate);
    m_pOutputQueue->NewSegment(start, stop, rate);
    return S_OK;
  }
  HRESULT DeliverBeginFlush() override {
    if (m_pOutputQueue == nullptr) return Base::DeliverBeginFlush();
    m_pOutputQueue->BeginFlush();
    return S_OK;
  }
  HRESULT DeliverEndFlush() override {
    if (m_pOutputQueue == nullptr) return Base::DeliverEndFlush();
    m_pOutputQueue->EndFlush();
    return S_OK;
  }

  // The thread that delivers downstream, 0 without a queue.
  DWORD QueueThreadId() const { return m_pOutputQueue ? m_pOutputQueue->ThreadId() : 0; }

 protected:
  COutputQueue* m_pOutputQueue = nullptr;
};
