// COutputQueue: delivers samples, end of stream and new segments to a downstream input pin from
// a thread of its own (or directly, when not queued), so that what lies downstream runs on that
// thread instead of the caller's. Samples go out in batches through ReceiveMultiple; a batch
// that is not exact leaves as soon as the queue runs empty.
#pragma once
#include <windows.h>
#include <strmif.h>

#include <deque>

#include "baseclasses/sync.h"

class COutputQueue : public CCritSec {
 public:
  // autoMode: queue only when the pin's ReceiveCanBlock says it blocks (else always as queued
  // says); listSize bounds nothing here and is kept for the platform's signature.
  COutputQueue(IPin* inputPin, HRESULT* phr, BOOL autoMode = TRUE, BOOL queue = TRUE,
               LONG batchSize = 1, BOOL batchExact = FALSE, LONG listSize = 32,
               DWORD priority = THREAD_PRIORITY_NORMAL, bool flushingOpt = false);
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  // Takes over the caller's reference. The failure of an earlier delivery, S_FALSE while
  // flushing (the sample is released), else S_OK.
  HRESULT Receive(IMediaSample* sample);
  HRESULT ReceiveMultiple(IMediaSample** samples, long count, long* processed);
  void EOS();
  void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // Discards what is queued and flushes the downstream pin; EndFlush ends the flush there and
  // forgets an earlier delivery failure.
  void BeginFlush();
  void EndFlush();
  BOOL IsQueued() const { return m_bQueue; }
  BOOL IsIdle();
  // The thread that delivers (0 when not queued).
  DWORD ThreadId() const { return m_threadId; }

 private:
  enum class Kind { Sample, EndOfStream, NewSegment };
  struct Item {
    Kind kind;
    IMediaSample* sample;
    REFERENCE_TIME start, stop;
    double rate;
  };

  static DWORD WINAPI ThreadMain(LPVOID self);
  void Run();
  void DeliverBatch(IMediaSample** samples, long count);
  void FreeQueued();

  IPin* m_pPin;
  IMemInputPin* m_pInputPin = nullptr;
  BOOL m_bQueue;
  LONG m_lBatchSize;
  BOOL m_bBatchExact;
  std::deque<Item> m_items;
  HANDLE m_hSem = nullptr;  // one count per item queued, one more to terminate
  HANDLE m_hThread = nullptr;
  DWORD m_threadId = 0;
  bool m_terminate = false;
  bool m_flushing = false;
  volatile LONG m_delivering = 0;
  HRESULT m_hr = S_OK;
};
