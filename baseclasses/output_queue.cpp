/*
 * Passes samples and stream events to an input pin, either directly on the caller's thread or
 * through a list that Run empties on its own thread. Callers append items under the object's lock
 * and raise the semaphore; Run takes one item per wake-up, gathers samples and hands them to
 * DeliverBatch. The lock guards the list, the flags and m_hr, but is not held during calls to the
 * downstream pin, which may block. The first delivery result other than S_OK stays in m_hr and
 * stops further samples until EndFlush clears it.
 */
#include "baseclasses/output_queue.h"

#include <vfwmsgs.h>

#include <vector>

COutputQueue::COutputQueue(IPin* inputPin, HRESULT* phr, BOOL autoMode, BOOL queue,
                           LONG batchSize, BOOL batchExact, LONG, DWORD priority, bool)
    : m_pPin(inputPin), m_bQueue(queue), m_lBatchSize(batchSize < 1 ? 1 : batchSize),
      m_bBatchExact(batchExact) {
  if (m_pPin == nullptr) {
    *phr = E_POINTER;
    return;
  }
  m_pPin->AddRef();
  HRESULT hr = m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr)) {
    *phr = hr;
    return;
  }
  if (autoMode) m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK;
  if (!m_bQueue) return;
  m_hSem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (m_hSem == nullptr) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_hThread = CreateThread(nullptr, 0, ThreadMain, this, 0, &m_threadId);
  if (m_hThread == nullptr) {
    *phr = HRESULT_FROM_WIN32(GetLastError());
    return;
  }
  // The DWORD parameter carries negative priorities too: THREAD_PRIORITY_BELOW_NORMAL, -1, arrives
  // as 0xFFFFFFFF and the cast restores it.
  SetThreadPriority(m_hThread, static_cast<int>(priority));
}

COutputQueue::~COutputQueue() {
  if (m_hThread) {
    {
      CAutoLock lock(this);
      m_terminate = true;
    }
    // The extra count wakes Run even with an empty list. The thread must be gone before the list,
    // semaphore and pins it uses are released.
    ReleaseSemaphore(m_hSem, 1, nullptr);
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  FreeQueued();
  if (m_hSem) CloseHandle(m_hSem);
  if (m_pInputPin) m_pInputPin->Release();
  if (m_pPin) m_pPin->Release();
}

void COutputQueue::FreeQueued() {
  CAutoLock lock(this);
  for (Item& item : m_items)
    if (item.sample) item.sample->Release();
  m_items.clear();
}

DWORD WINAPI COutputQueue::ThreadMain(LPVOID self) {
  static_cast<COutputQueue*>(self)->Run();
  return 0;
}

// Uses up the batch's references whether the samples are delivered or dropped during a flush or
// after a failure.
void COutputQueue::DeliverBatch(IMediaSample** samples, long count) {
  if (count == 0) return;
  bool deliver;
  {
    CAutoLock lock(this);
    deliver = m_hr == S_OK && !m_flushing;
  }
  if (deliver) {
    long processed = 0;
    const HRESULT hr = m_pInputPin->ReceiveMultiple(samples, count, &processed);
    CAutoLock lock(this);
    if (hr != S_OK && m_hr == S_OK) m_hr = hr;
  }
  for (long i = 0; i < count; ++i) samples[i]->Release();
}

// Each wake-up takes one item; samples gather into a batch that leaves when full, before a
// control item, or (inexact batches) when nothing more is queued.
void COutputQueue::Run() {
  std::vector<IMediaSample*> batch;
  for (;;) {
    WaitForSingleObject(m_hSem, INFINITE);
    Item item{};
    bool have = false, more = false;
    {
      CAutoLock lock(this);
      // Deleting the queue discards what it still holds.
      if (m_terminate) break;
      if (!m_items.empty()) {
        item = m_items.front();
        m_items.pop_front();
        have = true;
        more = !m_items.empty();
        // Set under the same lock as the removal, so IsIdle cannot find the list empty while an
        // item is in hand.
        InterlockedExchange(&m_delivering, 1);
      }
    }
    // FreeQueued empties the list but leaves the semaphore's counts, so a wake-up can find
    // nothing.
    if (!have) continue;
    if (item.kind == Kind::Sample) {
      batch.push_back(item.sample);
      // With a batch size of 3 and two samples waiting, the first stays in the batch because more
      // is true; the second leaves with it, unless batches are exact, when both wait for a third
      // sample or a control item.
      if (static_cast<LONG>(batch.size()) >= m_lBatchSize || (!more && !m_bBatchExact)) {
        DeliverBatch(batch.data(), static_cast<long>(batch.size()));
        batch.clear();
      }
    } else {
      DeliverBatch(batch.data(), static_cast<long>(batch.size()));
      batch.clear();
      bool flushing;
      {
        CAutoLock lock(this);
        flushing = m_flushing;
      }
      if (!flushing) {
        if (item.kind == Kind::EndOfStream) {
          m_pPin->EndOfStream();
        } else {
          m_pPin->NewSegment(item.start, item.stop, item.rate);
        }
      }
    }
    InterlockedExchange(&m_delivering, 0);
  }
  for (IMediaSample* sample : batch) sample->Release();
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
  long processed = 0;
  return ReceiveMultiple(&sample, 1, &processed);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
  *processed = 0;
  if (!m_bQueue) {
    HRESULT hr = S_FALSE;
    bool deliver;
    {
      CAutoLock lock(this);
      deliver = !m_flushing && m_hr == S_OK;
      if (!deliver && !m_flushing) hr = m_hr;
    }
    if (deliver) {
      hr = m_pInputPin->ReceiveMultiple(samples, count, processed);
      CAutoLock lock(this);
      if (hr != S_OK && m_hr == S_OK) m_hr = hr;
    }
    for (long i = 0; i < count; ++i) samples[i]->Release();
    return hr;
  }
  CAutoLock lock(this);
  if (m_flushing || m_hr != S_OK) {
    for (long i = 0; i < count; ++i) samples[i]->Release();
    return m_flushing ? S_FALSE : m_hr;
  }
  // No AddRef: the caller's reference moves into the item and is released after delivery or
  // discard.
  for (long i = 0; i < count; ++i) m_items.push_back(Item{Kind::Sample, samples[i], 0, 0, 0.0});
  *processed = count;
  ReleaseSemaphore(m_hSem, count, nullptr);
  return S_OK;
}

void COutputQueue::EOS() {
  if (!m_bQueue) {
    m_pPin->EndOfStream();
    return;
  }
  CAutoLock lock(this);
  m_items.push_back(Item{Kind::EndOfStream, nullptr, 0, 0, 0.0});
  ReleaseSemaphore(m_hSem, 1, nullptr);
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!m_bQueue) {
    m_pPin->NewSegment(start, stop, rate);
    return;
  }
  CAutoLock lock(this);
  m_items.push_back(Item{Kind::NewSegment, nullptr, start, stop, rate});
  ReleaseSemaphore(m_hSem, 1, nullptr);
}

void COutputQueue::BeginFlush() {
  {
    CAutoLock lock(this);
    // Set before the list is emptied, so ReceiveMultiple cannot add samples behind FreeQueued.
    m_flushing = true;
  }
  FreeQueued();
  m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
  // A batch taken before the flush may still be on its way downstream.
  while (m_bQueue && m_delivering) Sleep(1);
  m_pPin->EndFlush();
  // Samples are let in again only now, once the downstream pin has ended its own flush.
  CAutoLock lock(this);
  m_flushing = false;
  m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
  CAutoLock lock(this);
  return m_items.empty() && !m_delivering;
}
