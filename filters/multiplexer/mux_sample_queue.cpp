/*
 * Keeps received samples in arrival order on a linked list guarded by one lock, and recycles
 * popped nodes through a free list. Pushing adds a reference to the sample and signals an event;
 * the consumer looks at the head with Peek or WaitPeek and gives it up with Pop. An end-of-stream
 * marker travels in the same list as a node with a null sample, so it is seen only after the
 * samples before it.
 */
#include "filters/multiplexer/mux_sample_queue.h"

#include <new>

MuxSampleQueue::MuxSampleQueue() : m_pushed(FALSE) {}

MuxSampleQueue::~MuxSampleQueue() {
  Clear();
  while (m_free) {
    Node* next = m_free->next;
    delete m_free;
    m_free = next;
  }
}

bool MuxSampleQueue::PushEntry(IMediaSample* sample) {
  {
    CAutoLock lock(&m_lock);
    Node* node = m_free;
    if (node) {
      m_free = node->next;
    } else {
      node = new (std::nothrow) Node;
      if (node == nullptr) return false;
    }
    node->next = nullptr;
    node->sample = sample;
    if (sample) sample->AddRef();
    if (m_tail) {
      m_tail->next = node;
    } else {
      m_head = node;
    }
    m_tail = node;
    ++m_count;
  }
  // Set after the node is linked, so a woken waiter can find it.
  m_pushed.Set();
  return true;
}

bool MuxSampleQueue::Push(IMediaSample* sample) { return PushEntry(sample); }

bool MuxSampleQueue::PushEndOfStream() { return PushEntry(nullptr); }

void MuxSampleQueue::Pop() {
  IMediaSample* sample = nullptr;
  {
    CAutoLock lock(&m_lock);
    Node* node = m_head;
    if (node == nullptr) return;
    m_head = node->next;
    if (m_head == nullptr) m_tail = nullptr;
    --m_count;
    sample = node->sample;
    node->next = m_free;
    m_free = node;
  }
  // Released outside the lock: the release may hand the buffer back to an upstream allocator.
  if (sample) sample->Release();
}

void MuxSampleQueue::Clear() {
  for (;;) {
    {
      CAutoLock lock(&m_lock);
      if (m_head == nullptr) return;
    }
    Pop();
  }
}

void MuxSampleQueue::DropAllButHead() {
  Node* dropped = nullptr;
  {
    CAutoLock lock(&m_lock);
    if (m_head == nullptr) return;
    // Once cut off under the lock, this chain is visible to this call alone and can be walked
    // without the lock.
    dropped = m_head->next;
    m_head->next = nullptr;
    m_tail = m_head;
    m_count = 1;
  }
  while (dropped) {
    Node* next = dropped->next;
    // Released outside the lock, as in Pop.
    if (dropped->sample) dropped->sample->Release();
    {
      CAutoLock lock(&m_lock);
      dropped->next = m_free;
      m_free = dropped;
    }
    dropped = next;
  }
}

unsigned MuxSampleQueue::Count() {
  CAutoLock lock(&m_lock);
  return m_count;
}

// Data points into the sample's own buffer, so it is valid only until the entry is popped.
MuxQueueEntry MuxSampleQueue::Describe(const Node* node, MuxQueuedSample* sample) {
  if (node->sample == nullptr) return MuxQueueEntry::kEndOfStream;
  if (sample) {
    BYTE* data = nullptr;
    node->sample->GetPointer(&data);
    sample->Data = data;
    sample->Length = static_cast<uint32_t>(node->sample->GetActualDataLength());
    REFERENCE_TIME start = 0, stop = 0;
    sample->TimeValid = SUCCEEDED(node->sample->GetTime(&start, &stop));
    sample->Start = sample->TimeValid ? start : 0;
  }
  return MuxQueueEntry::kSample;
}

MuxQueueEntry MuxSampleQueue::Peek(MuxQueuedSample* sample) {
  CAutoLock lock(&m_lock);
  if (m_head == nullptr) {
    // A push after this reset still wakes the next wait.
    m_pushed.Reset();
    return MuxQueueEntry::kNone;
  }
  return Describe(m_head, sample);
}

// Try Peek first: if entries are queued but an earlier wait consumed the event, this waits out the
// whole timeout before it returns the head. A stale signal can also wake it on an empty queue,
// which gives kNone.
MuxQueueEntry MuxSampleQueue::WaitPeek(uint32_t timeoutMs, MuxQueuedSample* sample) {
  m_pushed.Wait(timeoutMs);
  CAutoLock lock(&m_lock);
  if (m_head == nullptr) return MuxQueueEntry::kNone;
  return Describe(m_head, sample);
}
