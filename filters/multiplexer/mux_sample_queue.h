// One stream's queue of received samples between an input pin and the worker. The queue holds a
// reference on every queued sample until the worker pops it; an end-of-stream marker holds none.
#pragma once
#include <windows.h>
#include <strmif.h>

#include "baseclasses/sync.h"
#include "filters/multiplexer/engine/mux_worker_loop.h"

class MuxSampleQueue : public MuxSampleSource {
 public:
  MuxSampleQueue();
  ~MuxSampleQueue();
  MuxSampleQueue(const MuxSampleQueue&) = delete;
  MuxSampleQueue& operator=(const MuxSampleQueue&) = delete;

  // False when no node could be had: the sample is not queued and keeps its reference count.
  bool Push(IMediaSample* sample);
  bool PushEndOfStream();
  void Clear();
  // Drops every entry but the head, which a running worker may be reading; safe while it runs.
  void DropAllButHead();
  unsigned Count();

  MuxQueueEntry Peek(MuxQueuedSample* sample) override;
  MuxQueueEntry WaitPeek(uint32_t timeoutMs, MuxQueuedSample* sample) override;
  void Pop() override;

 private:
  struct Node {
    Node* next;
    IMediaSample* sample;  // null for the end-of-stream marker
  };
  bool PushEntry(IMediaSample* sample);
  MuxQueueEntry Describe(const Node* node, MuxQueuedSample* sample);

  CCritSec m_lock;
  Node* m_head = nullptr;
  Node* m_tail = nullptr;
  Node* m_free = nullptr;
  unsigned m_count = 0;
  CAMEvent m_pushed;  // auto-reset: every push
};
