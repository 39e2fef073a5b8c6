// The default allocator and its samples as pins and filters use them: properties and their
// refusals, buffer layout, buffer cycling, blocking GetBuffer, decommit with samples still out,
// and the sample's flags, times, media type and IMediaSample2 properties.
#include <gtest/gtest.h>

#include <windows.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "baseclasses/allocator.h"
#include "baseclasses/mediatype.h"

namespace {

// The object comes from CreateInstance with no reference held on it, so the one added by this
// query is the only one. That is why tests can expect 0 from their last Release(). Returns null
// when creation failed; otherwise the caller owns the reference.
IMemAllocator* NewAllocator() {
  HRESULT hr = S_OK;
  CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
  EXPECT_EQ(hr, S_OK);
  if (object == nullptr) return nullptr;
  IMemAllocator* allocator = nullptr;
  EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                reinterpret_cast<void**>(&allocator)),
            S_OK);
  return allocator;
}

// With the default alignment of 1 and no prefix nothing is rounded, so the allocator grants
// exactly the size asked for. Tests that compare GetSize() with a literal such as 512 rely on
// this.
ALLOCATOR_PROPERTIES Props(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
  ALLOCATOR_PROPERTIES props;
  props.cBuffers = count;
  props.cbBuffer = size;
  props.cbAlign = align;
  props.cbPrefix = prefix;
  return props;
}

// A committed allocator of `count` buffers, released at the end of the test.
class CommittedAllocator {
 public:
  // The properties have to come before Commit(), which refuses an allocator without a buffer size.
  // The checks are EXPECT because the ASSERT macros return from the function, which a constructor
  // does not allow.
  explicit CommittedAllocator(LONG count, LONG size = 256) : m_allocator(NewAllocator()) {
    ALLOCATOR_PROPERTIES request = Props(count, size), actual;
    EXPECT_EQ(m_allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(m_allocator->Commit(), S_OK);
  }
  // Locals are destroyed in reverse order, so a sample holder or waiting thread declared after
  // this object is finished before the allocator is decommitted and released.
  ~CommittedAllocator() {
    m_allocator->Decommit();
    m_allocator->Release();
  }
  // A copy would release the single reference held in m_allocator a second time.
  CommittedAllocator(const CommittedAllocator&) = delete;
  CommittedAllocator& operator=(const CommittedAllocator&) = delete;
  IMemAllocator* operator->() const { return m_allocator; }
  IMemAllocator* get() const { return m_allocator; }

  // Without waiting by default, so that a test which has run out of buffers fails at once instead
  // of hanging. The caller owns the returned sample and must release it, or its buffer never goes
  // back to the allocator.
  IMediaSample* Take(DWORD flags = AM_GBF_NOWAIT) {
    IMediaSample* sample = nullptr;
    EXPECT_EQ(m_allocator->GetBuffer(&sample, nullptr, nullptr, flags), S_OK);
    return sample;
  }

 private:
  IMemAllocator* m_allocator;
};

BYTE* PointerOf(IMediaSample* sample) {
  BYTE* pointer = nullptr;
  EXPECT_EQ(sample->GetPointer(&pointer), S_OK);
  return pointer;
}

// A GetBuffer call on a thread of its own, so that the test can watch it block.
class GetBufferThread {
 public:
  // The thread may run before CreateThread returns. It finds m_allocator, hr and sample ready
  // because member initialisers are done before the constructor body starts. No reference is added
  // to the allocator, so it must outlive this object.
  explicit GetBufferThread(IMemAllocator* allocator) : m_allocator(allocator) {
    m_thread = CreateThread(nullptr, 0, &GetBufferThread::Run, this, 0, nullptr);
  }
  // The thread writes into this object, so it is waited for before the members go. A sample it
  // obtained is released here; tests must not release it themselves.
  ~GetBufferThread() {
    if (m_thread) {
      WaitForSingleObject(m_thread, 10000);
      CloseHandle(m_thread);
    }
    if (sample) sample->Release();
  }
  GetBufferThread(const GetBufferThread&) = delete;
  GetBufferThread& operator=(const GetBufferThread&) = delete;

  // A wait of 0 only polls. Once this returns true the thread has ended, so hr and sample are
  // final and can be read without a lock.
  bool FinishesWithin(DWORD milliseconds) {
    return WaitForSingleObject(m_thread, milliseconds) == WAIT_OBJECT_0;
  }

  // A value that the tests never expect from GetBuffer, so a call that has not returned cannot be
  // mistaken for a result.
  HRESULT hr = E_PENDING;
  IMediaSample* sample = nullptr;

 private:
  static DWORD WINAPI Run(void* self) {
    auto* me = static_cast<GetBufferThread*>(self);
    // Flags of 0 make the call block while no buffer is free, unlike the default of
    // CommittedAllocator::Take.
    me->hr = me->m_allocator->GetBuffer(&me->sample, nullptr, nullptr, 0);
    return 0;
  }

  IMemAllocator* m_allocator;
  HANDLE m_thread = nullptr;
};

// Long enough for a blocked thread to have returned if it was not blocked.
constexpr DWORD kStillBlockedMs = 200;
// Only an upper limit: the wait ends as soon as the thread does, so a passing test does not spend
// this time. The wait for a thread expected to stay blocked, in contrast, is always spent in full.
constexpr DWORD kWakeUpMs = 5000;

// Counts the calls of Free, which come once the allocator is decommitted and every sample is
// back.
class FreeCountingAllocator : public CMemAllocator {
 public:
  explicit FreeCountingAllocator(HRESULT* phr) : CMemAllocator(L"free counting", nullptr, phr) {}
  int frees = 0;

 protected:
  // The count tells when a decommit is completed, not that memory went back to the system: another
  // test expects the same buffer addresses after a decommit and a new commit.
  void Free() override {
    frees++;
    CMemAllocator::Free();
  }
};

// --------------------------------------------------------------------------------------------
// Allocator

TEST(MemAllocator, NeedsPropertiesBeforeCommitAndCommitBeforeGetBuffer) {
  IMemAllocator* allocator = NewAllocator();
  ASSERT_NE(allocator, nullptr);
  // Filled with 9 so that the zeros checked below must have been written by GetProperties.
  ALLOCATOR_PROPERTIES props = Props(9, 9, 9, 9);
  EXPECT_EQ(allocator->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 0);
  EXPECT_EQ(props.cbBuffer, 0);

  // A non-null start value shows that a failing GetBuffer stores null instead of leaving the
  // caller's pointer as it was.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);

  // A size of 0 is accepted as a property and only refused when the memory is to be committed,
  // with the same code as when no properties were set at all.
  ALLOCATOR_PROPERTIES request = Props(2, 0), actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(allocator->Release(), 0u);
}

TEST(MemAllocator, LaysOutAlignedBuffersWithTheirPrefixes) {
  struct Case {
    LONG count, size, align, prefix;
  };
  // Besides plain cases, the table has sizes that already fit (7 + 1 with alignment 2), a prefix
  // as large as the alignment, and an alignment of 131072. The last exceeds the 64 KB steps in
  // which VirtualAlloc places its regions, so the address it returns need not be aligned enough by
  // itself.
  const Case cases[] = {
      {3, 100, 1, 0},  {3, 100, 16, 0}, {4, 1000, 64, 8},      {2, 5, 4096, 20},
      {3, 7, 2, 1},    {5, 33, 32, 32}, {2, 100, 1 << 17, 16},  // beyond the VirtualAlloc granularity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " size " << c.size << " align "
                                    << c.align << " prefix " << c.prefix);
    IMemAllocator* allocator = NewAllocator();
    ALLOCATOR_PROPERTIES request = Props(c.count, c.size, c.align, c.prefix), actual;
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, c.count);
    EXPECT_EQ(actual.cbAlign, c.align);
    EXPECT_EQ(actual.cbPrefix, c.prefix);
    // Prefix and buffer together are rounded up to the alignment, and the gain goes to the buffer.
    // For size 1000, alignment 64 and prefix 8 the sum 1008 becomes 1024, so cbBuffer is 1016. For
    // 33, 32 and 32 the sum 65 becomes 96 and cbBuffer 64.
    EXPECT_GE(actual.cbBuffer, c.size);
    EXPECT_LT(actual.cbBuffer - c.size, c.align);  // rounded up, not further
    EXPECT_EQ((actual.cbBuffer + c.prefix) % c.align, 0);
    ALLOCATOR_PROPERTIES stored;
    ASSERT_EQ(allocator->GetProperties(&stored), S_OK);
    EXPECT_EQ(std::memcmp(&stored, &actual, sizeof(stored)), 0);

    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<IMediaSample*> samples;
    for (LONG i = 0; i < c.count; i++) {
      IMediaSample* sample = nullptr;
      ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
      samples.push_back(sample);
      BYTE* pointer = PointerOf(sample);
      EXPECT_EQ(sample->GetSize(), actual.cbBuffer);
      // The start of the prefix is what is aligned, not the pointer the sample hands out. With
      // alignment 64 and prefix 8 the pointer lies 8 bytes past a multiple of 64.
      EXPECT_EQ(reinterpret_cast<UINT_PTR>(pointer - c.prefix) % c.align, 0u);
      // Prefix and buffer are the caller's to write.
      std::memset(pointer - c.prefix, static_cast<int>(i + 1), c.prefix + actual.cbBuffer);
    }
    // No buffer overlaps another one or its prefix.
    for (LONG i = 0; i < c.count; i++) {
      BYTE* pointer = PointerOf(samples[i]);
      // Every buffer was filled with its own number plus one before this check starts, so an
      // overlap shows as a foreign value. The index begins below zero to cover the prefix, which
      // lies in front of the pointer.
      for (LONG b = -c.prefix; b < actual.cbBuffer; b++) {
        if (pointer[b] != i + 1) {
          ADD_FAILURE() << "buffer " << i << " byte " << b << " was overwritten";
          break;
        }
      }
    }
    for (IMediaSample* sample : samples) sample->Release();
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->Release(), 0u);
  }
}

TEST(MemAllocator, RefusesAlignmentsThatAreNotPowersOfTwo) {
  IMemAllocator* allocator = NewAllocator();
  // Valid properties go in first, so that each refused call below can be shown to leave them
  // untouched.
  ALLOCATOR_PROPERTIES request = Props(2, 64, 16), actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  // Zero needs its own refusal: it passes the usual power of two test, align & (align - 1),
  // because 0 & -1 is 0.
  for (LONG align : {0, 3, 6, 12, -16}) {
    SCOPED_TRACE(align);
    ALLOCATOR_PROPERTIES bad = Props(4, 128, align), out;
    EXPECT_EQ(allocator->SetProperties(&bad, &out), VFW_E_BADALIGN);
    ALLOCATOR_PROPERTIES stored;
    ASSERT_EQ(allocator->GetProperties(&stored), S_OK);
    EXPECT_EQ(std::memcmp(&stored, &actual, sizeof(stored)), 0);
  }
  allocator->Release();
}

TEST(MemAllocator, RefusesNewPropertiesWhileCommittedOrWithBuffersOut) {
  IMemAllocator* allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request = Props(2, 64), actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);

  // The refusal has two stages with different codes. While committed it is
  // VFW_E_ALREADY_COMMITTED; after a decommit with a sample still out it is
  // VFW_E_BUFFERS_OUTSTANDING. Only when that sample is back are the same properties accepted.
  ALLOCATOR_PROPERTIES bigger = Props(3, 512), out;
  EXPECT_EQ(allocator->SetProperties(&bigger, &out), VFW_E_ALREADY_COMMITTED);

  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(allocator->SetProperties(&bigger, &out), VFW_E_BUFFERS_OUTSTANDING);

  sample->Release();
  ASSERT_EQ(allocator->SetProperties(&bigger, &out), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Three samples of 512 bytes show that the new count and size are really in use, not just
  // stored; the old layout had two of 64.
  std::vector<IMediaSample*> samples(3);
  for (IMediaSample*& s : samples) {
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(s->GetSize(), 512);
  }
  for (IMediaSample* s : samples) s->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(MemAllocator, CyclesItsBuffersThroughTheFreeList) {
  CommittedAllocator allocator(3);
  IMediaSample* held[3];
  std::set<BYTE*> pointers;
  for (IMediaSample*& sample : held) {
    sample = allocator.Take();
    ASSERT_NE(sample, nullptr);
    pointers.insert(PointerOf(sample));
  }
  EXPECT_EQ(pointers.size(), 3u);

  IMediaSample* none = reinterpret_cast<IMediaSample*>(1);
  EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);

  // The address is read while the sample is still held. The other two buffers are out, so the next
  // Take can only be given this one.
  BYTE* returned = PointerOf(held[1]);
  // A count of 0 does not end the sample's life here: it returns to the allocator and is handed
  // out again by the next line.
  EXPECT_EQ(held[1]->Release(), 0u);
  held[1] = allocator.Take();
  ASSERT_NE(held[1], nullptr);
  EXPECT_EQ(PointerOf(held[1]), returned);

  // Many rounds of take and give back never produce a buffer outside the set.
  held[0]->Release();
  held[2]->Release();
  // held[1] stays out during the loop, so the two samples of each round must come from the other
  // two buffers, and a third one could not be had.
  for (int round = 0; round < 100; round++) {
    IMediaSample* a = allocator.Take();
    IMediaSample* b = allocator.Take();
    ASSERT_TRUE(a && b);
    EXPECT_NE(PointerOf(a), PointerOf(b));
    EXPECT_EQ(pointers.count(PointerOf(a)), 1u);
    EXPECT_EQ(pointers.count(PointerOf(b)), 1u);
    a->Release();
    b->Release();
  }
  held[1]->Release();
}

// All samples are held before the first is released; otherwise the same buffer could be counted
// twice. Returning a set makes the comparison independent of the order in which the allocator
// hands its buffers out. Every buffer is back when this returns.
std::set<BYTE*> TakeAllPointers(IMemAllocator* allocator, LONG count) {
  std::vector<IMediaSample*> samples(count);
  std::set<BYTE*> pointers;
  for (IMediaSample*& sample : samples) {
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    if (sample) pointers.insert(PointerOf(sample));
  }
  for (IMediaSample* sample : samples) {
    if (sample) sample->Release();
  }
  return pointers;
}

TEST(MemAllocator, KeepsItsMemoryAcrossDecommitUntilThePropertiesChange) {
  IMemAllocator* allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request = Props(3, 128, 16), actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(allocator->Commit(), S_OK);  // committing twice is harmless
  const std::set<BYTE*> first = TakeAllPointers(allocator, 3);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(TakeAllPointers(allocator, 3), first);

  ASSERT_EQ(allocator->Decommit(), S_OK);
  // Only the count differs from before, which is enough to require a new layout: five separate
  // buffers instead of three.
  ALLOCATOR_PROPERTIES more = Props(5, 128, 16);
  ASSERT_EQ(allocator->SetProperties(&more, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  EXPECT_EQ(TakeAllPointers(allocator, 5).size(), 5u);
  // Does not block, although the flags are 0, because TakeAllPointers gave everything back. With
  // the four taken next all five buffers are out, so a sixth request must time out; leftover
  // samples of the earlier layout would let it succeed.
  IMediaSample* extra = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&extra, nullptr, nullptr, 0), S_OK);
  IMediaSample* held[4];
  for (IMediaSample*& sample : held) {
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  }
  IMediaSample* sixth = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sixth, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  for (IMediaSample* sample : held) sample->Release();
  extra->Release();
  allocator->Decommit();
  EXPECT_EQ(allocator->Release(), 0u);
}

TEST(MemAllocator, GetBufferLeavesTheTimesToTheCaller) {
  CommittedAllocator allocator(1);
  // These times are handed to GetBuffer as information for the allocator only. The sample must
  // still report that it has no time until its user calls SetTime.
  REFERENCE_TIME start = 1000, stop = 2000;
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, &start, &stop, 0), S_OK);
  REFERENCE_TIME gotStart, gotStop;
  EXPECT_EQ(sample->GetTime(&gotStart, &gotStop), VFW_E_SAMPLE_TIME_NOT_SET);
  sample->Release();
}

TEST(MemAllocator, BlockedGetBufferReturnsWhenAnotherThreadReleasesASample) {
  CommittedAllocator allocator(1);
  IMediaSample* held = allocator.Take();
  ASSERT_NE(held, nullptr);
  BYTE* pointer = PointerOf(held);

  // Declared after the allocator, so it is destroyed first: its destructor waits for the thread
  // and releases the sample before the allocator is let go.
  GetBufferThread waiter(allocator.get());
  EXPECT_FALSE(waiter.FinishesWithin(kStillBlockedMs));
  held->Release();
  ASSERT_TRUE(waiter.FinishesWithin(kWakeUpMs));
  EXPECT_EQ(waiter.hr, S_OK);
  ASSERT_NE(waiter.sample, nullptr);
  EXPECT_EQ(PointerOf(waiter.sample), pointer);
}

TEST(MemAllocator, DecommitReleasesEveryBlockedGetBuffer) {
  CommittedAllocator allocator(1);
  IMediaSample* held = allocator.Take();
  ASSERT_NE(held, nullptr);
  // Several waiters, because waking just one of them on a decommit would pass with a single
  // thread.
  GetBufferThread first(allocator.get()), second(allocator.get()), third(allocator.get());
  EXPECT_FALSE(first.FinishesWithin(kStillBlockedMs));
  // The full wait on the first thread has given the others time to return as well, so polling them
  // is enough.
  EXPECT_FALSE(second.FinishesWithin(0));
  EXPECT_FALSE(third.FinishesWithin(0));

  EXPECT_EQ(allocator->Decommit(), S_OK);
  for (GetBufferThread* waiter : {&first, &second, &third}) {
    ASSERT_TRUE(waiter->FinishesWithin(kWakeUpMs));
    EXPECT_EQ(waiter->hr, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(waiter->sample, nullptr);
  }
  // The sample was out during the decommit. Giving it back is still allowed and lets the decommit
  // complete.
  held->Release();
}

TEST(MemAllocator, DecommitWithSamplesOutFreesWhenTheLastComesBack) {
  HRESULT hr = S_OK;
  // The reference obtained through the interface below keeps this object alive, so counting may be
  // read only up to the final Release of allocator.
  auto* counting = new FreeCountingAllocator(&hr);
  IMemAllocator* allocator = nullptr;
  ASSERT_EQ(counting->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                  reinterpret_cast<void**>(&allocator)),
            S_OK);
  ALLOCATOR_PROPERTIES request = Props(3, 64), actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);

  // Nothing out: the decommit frees at once.
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(counting->frees, 1);
  EXPECT_EQ(allocator->Decommit(), S_OK);  // already decommitted: nothing more
  EXPECT_EQ(counting->frees, 1);

  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  // Decommit succeeds with two samples out, but the free is put off, so the count has not moved.
  EXPECT_EQ(counting->frees, 1);
  // The third buffer is not in use, yet it is refused: a pending decommit closes the allocator to
  // new requests at once. The code is the one for not committed, not the timeout of an empty
  // allocator.
  EXPECT_EQ(allocator->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);

  // The samples out stay usable until they come back.
  BYTE* pointer = PointerOf(a);
  std::memset(pointer, 0x5A, a->GetSize());
  EXPECT_EQ(a->SetActualDataLength(10), S_OK);
  a->Release();
  EXPECT_EQ(counting->frees, 1);
  // The free happens inside this Release, the last of the two; the one before it must not trigger
  // it.
  b->Release();
  EXPECT_EQ(counting->frees, 2);

  // A Commit while samples are still out takes the pending decommit back.
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&b, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  a->Release();
  b->Release();
  // Both samples came back to a committed allocator, so the decommit that was withdrawn must not
  // run late. The count goes on only with the next Decommit, which has nothing out and frees
  // immediately.
  EXPECT_EQ(counting->frees, 2);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(counting->frees, 3);
  allocator->Release();
}

TEST(MemAllocator, SamplesOutKeepTheAllocatorAlive) {
  // The count covers every live base class object in the process, so the test compares with its
  // starting value and not with zero.
  const LONG before = CBaseObject::ObjectsActive();
  IMemAllocator* allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request = Props(2, 4096), actual;
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_GT(CBaseObject::ObjectsActive(), before);

  // The pin lets go of the allocator while a downstream filter still holds a sample.
  allocator->Decommit();
  allocator->Release();
  // Writes through the whole buffer after the test's own reference to the allocator is gone, which
  // needs the memory to be still there.
  std::memset(PointerOf(sample), 0xA5, sample->GetSize());
  EXPECT_GT(CBaseObject::ObjectsActive(), before);
  // The last sample takes the allocator with it: afterwards the object count is back at its
  // starting value.
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// --------------------------------------------------------------------------------------------
// Sample

TEST(MediaSample, AnswersItsInterfaces) {
  CommittedAllocator allocator(1);
  IMediaSample* sample = allocator.Take();
  void* itf = nullptr;
  for (const IID* iid : {&IID_IUnknown, &IID_IMediaSample, &IID_IMediaSample2}) {
    ASSERT_EQ(sample->QueryInterface(*iid, &itf), S_OK);
    // The three interfaces derive from each other in one line, so a single pointer serves them
    // all.
    EXPECT_EQ(itf, static_cast<void*>(sample));
    static_cast<IUnknown*>(itf)->Release();
  }
  // A sample does not pass queries on to the allocator that owns it, and a refused query clears
  // the caller's pointer.
  EXPECT_EQ(sample->QueryInterface(IID_IMemAllocator, &itf), E_NOINTERFACE);
  EXPECT_EQ(itf, nullptr);
  sample->Release();
}

TEST(MediaSample, FlagsReadBackAsSetAndShowInTheProperties) {
  // The calling convention has to be part of the pointer type, since COM methods use stdcall on
  // 32-bit x86. A call through such a pointer is still virtual and reaches the sample's
  // implementation.
  typedef HRESULT(STDMETHODCALLTYPE IMediaSample::*Setter)(BOOL);
  typedef HRESULT(STDMETHODCALLTYPE IMediaSample::*Getter)();
  struct Flag {
    const char* name;
    Setter set;
    Getter is;
    DWORD bit;
  };
  const Flag flags[] = {
      {"sync point", &IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint, AM_SAMPLE_SPLICEPOINT},
      {"preroll", &IMediaSample::SetPreroll, &IMediaSample::IsPreroll, AM_SAMPLE_PREROLL},
      {"discontinuity", &IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity,
       AM_SAMPLE_DATADISCONTINUITY},
  };
  CommittedAllocator allocator(1);
  IMediaSample* sample = allocator.Take();
  IMediaSample2* sample2 = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  for (const Flag& flag : flags) {
    SCOPED_TRACE(flag.name);
    // The getters answer S_OK for set and S_FALSE for not set. Both are success codes, so
    // SUCCEEDED() could not tell them apart.
    EXPECT_EQ((sample->*flag.is)(), S_FALSE);
    EXPECT_EQ((sample->*flag.set)(TRUE), S_OK);
    EXPECT_EQ((sample->*flag.is)(), S_OK);
    AM_SAMPLE2_PROPERTIES props;
    ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.dwSampleFlags, flag.bit);  // this flag only
    EXPECT_EQ((sample->*flag.set)(FALSE), S_OK);
    EXPECT_EQ((sample->*flag.is)(), S_FALSE);
  }
  sample2->Release();
  sample->Release();
}

TEST(MediaSample, TimesFollowTheirValidFlags) {
  REFERENCE_TIME start = 400000, stop = 733333;
  // A null start or stop stands for one that the caller does not pass. Without a stop, GetTime
  // still succeeds and reports start + 1, here 400001, together with VFW_S_NO_STOP_TIME. A stop
  // without a start is dropped.
  struct Case {
    const char* name;
    REFERENCE_TIME* start;
    REFERENCE_TIME* stop;
    HRESULT expected;
    REFERENCE_TIME expectedStop;
    DWORD flags;
  };
  const Case cases[] = {
      {"start and stop", &start, &stop, S_OK, stop, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID},
      {"start only", &start, nullptr, VFW_S_NO_STOP_TIME, start + 1, AM_SAMPLE_TIMEVALID},
      {"none", nullptr, nullptr, VFW_E_SAMPLE_TIME_NOT_SET, 0, 0},
      {"none, stop ignored", nullptr, &stop, VFW_E_SAMPLE_TIME_NOT_SET, 0, 0},
  };
  CommittedAllocator allocator(1);
  IMediaSample* sample = allocator.Take();
  IMediaSample2* sample2 = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From a sample that had both times, so that clearing is tested too.
    ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
    ASSERT_EQ(sample->SetTime(c.start, c.stop), S_OK);
    REFERENCE_TIME gotStart = -1, gotStop = -1;
    EXPECT_EQ(sample->GetTime(&gotStart, &gotStop), c.expected);
    // VFW_S_NO_STOP_TIME counts as success, so the made-up stop is checked too. After a failure
    // the two outputs are left unchecked.
    if (SUCCEEDED(c.expected)) {
      EXPECT_EQ(gotStart, start);
      EXPECT_EQ(gotStop, c.expectedStop);
    }
    AM_SAMPLE2_PROPERTIES props;
    ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    EXPECT_EQ(props.dwSampleFlags, c.flags);
  }
  sample2->Release();
  sample->Release();
}

TEST(MediaSample, MediaTimesAreSetClearedAndRequireBothEnds) {
  CommittedAllocator allocator(1);
  IMediaSample* sample = allocator.Take();
  LONGLONG start = 0, stop = 0;
  EXPECT_EQ(sample->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);

  // Frame numbers far apart: the stop is kept whole, not as a 32-bit offset.
  LONGLONG setStart = 5, setStop = 5 + (1LL << 40);
  EXPECT_EQ(sample->SetMediaTime(&setStart, &setStop), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&start, &stop), S_OK);
  EXPECT_EQ(start, setStart);
  // The distance of 1 << 40 has 32 zero bits at its low end, so a stop stored as a 32-bit offset
  // would read back as 5 instead of 1099511627781.
  EXPECT_EQ(stop, setStop);

  // Unlike SetTime, which accepts a start alone, media times come as a pair or are cleared by two
  // nulls.
  EXPECT_EQ(sample->SetMediaTime(&setStart, nullptr), E_POINTER);
  EXPECT_EQ(sample->GetMediaTime(&start, &stop), S_OK);  // unchanged by the refused call
  EXPECT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
  REFERENCE_TIME t0, t1;
  EXPECT_EQ(sample->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);  // stream times are apart
  sample->Release();
}

TEST(MediaSample, ActualLengthStaysInsideTheBuffer) {
  CommittedAllocator allocator(1, 300);
  IMediaSample* sample = allocator.Take();
  // The limit is taken from the sample, because an allocator may grant more than was asked for.
  // The full size is still valid; one byte more is not.
  const LONG size = sample->GetSize();
  struct Case {
    LONG length;
    HRESULT expected;
  };
  const Case cases[] = {{0, S_OK}, {size, S_OK}, {17, S_OK}, {size + 1, VFW_E_BUFFER_OVERFLOW},
                        {-1, VFW_E_BUFFER_OVERFLOW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const LONG before = sample->GetActualDataLength();
    EXPECT_EQ(sample->SetActualDataLength(c.length), c.expected);
    // A refused length must leave the last accepted one: after 17 was set, the two failing cases
    // still have to read 17.
    EXPECT_EQ(sample->GetActualDataLength(), c.expected == S_OK ? c.length : before);
  }
  sample->Release();
}

// An 88-byte VIDEOINFOHEADER-sized format block with recognisable bytes.
CMediaType VideoType() {
  CMediaType type(&MEDIATYPE_Video);
  type.SetSubtype(&MEDIASUBTYPE_YUY2);
  type.SetFormatType(&FORMAT_VideoInfo);
  BYTE format[88];
  // The values wrap at 256 (index 85 gives 0), but no two of the 88 are equal, so a shifted or
  // shortened copy is noticed. They do not form a meaningful header.
  for (int i = 0; i < 88; i++) format[i] = static_cast<BYTE>(3 * i + 1);
  type.SetFormat(format, sizeof(format));
  type.SetSampleSize(720 * 576 * 2);
  return type;
}

// Compares the content of the format blocks, not their addresses, so a type and its copy count as
// the same. A failing ASSERT leaves only this helper; the calling test goes on.
void ExpectSameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  EXPECT_TRUE(IsEqualGUID(a.majortype, b.majortype));
  EXPECT_TRUE(IsEqualGUID(a.subtype, b.subtype));
  EXPECT_TRUE(IsEqualGUID(a.formattype, b.formattype));
  EXPECT_EQ(a.lSampleSize, b.lSampleSize);
  // Must stop here on a difference, or the comparison below would read past the end of the shorter
  // block.
  ASSERT_EQ(a.cbFormat, b.cbFormat);
  if (a.cbFormat) {
    EXPECT_EQ(std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat), 0);
  }
}

TEST(MediaSample, MediaTypeGoesInAsACopyAndComesOutAsACopy) {
  CommittedAllocator allocator(1);
  IMediaSample* sample = allocator.Take();
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);

  CMediaType type = VideoType();
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  type.pbFormat[0] ^= 0xFF;  // the sample kept its own copy
  CMediaType expected = VideoType();

  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  ExpectSameType(*got, expected);
  AM_MEDIA_TYPE* again = nullptr;
  ASSERT_EQ(sample->GetMediaType(&again), S_OK);
  // Each call allocates a new structure with its own format block. The caller owns both and frees
  // them together with DeleteMediaType.
  EXPECT_NE(again, got);
  EXPECT_NE(again->pbFormat, got->pbFormat);
  DeleteMediaType(got);
  DeleteMediaType(again);

  // IMediaSample2 shows the sample's own record and the type-changed flag.
  IMediaSample2* sample2 = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  AM_SAMPLE2_PROPERTIES props;
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED, static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
  ASSERT_NE(props.pMediaType, nullptr);
  ExpectSameType(*props.pMediaType, expected);
  // Setting the record it handed out is safe.
  EXPECT_EQ(sample->SetMediaType(props.pMediaType), S_OK);
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  ExpectSameType(*got, expected);
  DeleteMediaType(got);

  EXPECT_EQ(sample->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED, 0u);
  EXPECT_EQ(props.pMediaType, nullptr);
  sample2->Release();
  sample->Release();
}

TEST(MediaSample, ComesBackFromTheAllocatorWithoutThePreviousUsersProperties) {
  CommittedAllocator allocator(1);
  IMediaSample* sample = allocator.Take();
  IMediaSample2* sample2 = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  REFERENCE_TIME start = 10, stop = 20;
  LONGLONG mediaStart = 1, mediaStop = 2;
  CMediaType type = VideoType();
  sample->SetTime(&start, &stop);
  sample->SetMediaTime(&mediaStart, &mediaStop);
  sample->SetSyncPoint(TRUE);
  sample->SetPreroll(TRUE);
  sample->SetDiscontinuity(TRUE);
  sample->SetMediaType(&type);
  AM_SAMPLE2_PROPERTIES props;
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  // The type specific flags and the stream id have no setters of their own, so they go in through
  // the whole record. A null pbBuffer with a size of 0 leaves the sample's buffer as it is.
  props.dwTypeSpecificFlags = 0x4C;
  props.dwStreamId = AM_STREAM_CONTROL;
  props.pbBuffer = nullptr;
  props.cbBuffer = 0;
  ASSERT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  // Both pointers hold a reference on the same sample. It returns to the allocator only after the
  // second Release, and the allocator has just this one to hand out again.
  sample2->Release();
  sample->Release();

  sample = allocator.Take();
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.dwSampleFlags, 0u);
  EXPECT_EQ(props.dwTypeSpecificFlags, 0u);
  EXPECT_EQ(props.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
  EXPECT_EQ(props.pMediaType, nullptr);
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
  AM_MEDIA_TYPE* got = nullptr;
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  sample2->Release();
  sample->Release();
}

// --------------------------------------------------------------------------------------------
// IMediaSample2

class MediaSample2 : public testing::Test {
 protected:
  // One buffer of exactly 1000 bytes, which the limits in the refusal cases below count on. The
  // query adds a second reference to the sample.
  MediaSample2() : m_allocator(1, 1000) {
    sample = m_allocator.Take();
    EXPECT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  }
  // The body runs before the members are destroyed, so both references are gone by the time
  // m_allocator is decommitted and released.
  ~MediaSample2() override {
    sample2->Release();
    sample->Release();
  }
  // pMediaType in the result is not a copy: it points to the type the sample owns. It must not be
  // freed, and it may be stale once the sample's type has been set again.
  AM_SAMPLE2_PROPERTIES Read() {
    AM_SAMPLE2_PROPERTIES props;
    EXPECT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    return props;
  }
  // A shorter length offers only the leading part of the record; the fields behind it are not
  // applied.
  HRESULT Write(const AM_SAMPLE2_PROPERTIES& props, DWORD length = sizeof(AM_SAMPLE2_PROPERTIES)) {
    return sample2->SetProperties(length, reinterpret_cast<const BYTE*>(&props));
  }

  CommittedAllocator m_allocator;
  IMediaSample* sample = nullptr;
  IMediaSample2* sample2 = nullptr;
};

TEST_F(MediaSample2, PropertiesAgreeWithTheSingleCalls) {
  REFERENCE_TIME start = 123, stop = 456;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(77);
  AM_SAMPLE2_PROPERTIES props = Read();
  EXPECT_EQ(props.cbData, sizeof(AM_SAMPLE2_PROPERTIES));
  EXPECT_EQ(props.dwTypeSpecificFlags, 0u);
  EXPECT_EQ(props.dwSampleFlags,
            static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT));
  EXPECT_EQ(props.lActual, 77);
  EXPECT_EQ(props.tStart, start);
  EXPECT_EQ(props.tStop, stop);
  EXPECT_EQ(props.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
  EXPECT_EQ(props.pMediaType, nullptr);
  EXPECT_EQ(props.pbBuffer, PointerOf(sample));
  EXPECT_EQ(props.cbBuffer, sample->GetSize());
}

TEST_F(MediaSample2, GetPropertiesWritesOnlyTheLeadingPartAskedFor) {
  // The 8 bytes beyond the record and the 0xCD filling make any write outside the requested length
  // visible.
  BYTE buffer[sizeof(AM_SAMPLE2_PROPERTIES) + 8];
  std::memset(buffer, 0xCD, sizeof(buffer));
  ASSERT_EQ(sample2->GetProperties(8, buffer), S_OK);
  DWORD words[2];
  std::memcpy(words, buffer, 8);
  EXPECT_EQ(words[1], 0u);  // dwTypeSpecificFlags
  for (size_t i = 8; i < sizeof(buffer); i++) {
    ASSERT_EQ(buffer[i], 0xCD) << i;
  }
  // A length beyond the record fills the record and no more.
  ASSERT_EQ(sample2->GetProperties(sizeof(buffer), buffer), S_OK);
  for (size_t i = sizeof(AM_SAMPLE2_PROPERTIES); i < sizeof(buffer); i++) {
    ASSERT_EQ(buffer[i], 0xCD) << i;
  }
}

TEST_F(MediaSample2, FirstEightBytesCarryTheTypeSpecificFlagsAlone) {
  // What a transform filter does to copy field flags from its input to its output sample.
  REFERENCE_TIME start = 5, stop = 6;
  sample->SetTime(&start, &stop);
  sample->SetDiscontinuity(TRUE);
  const AM_SAMPLE2_PROPERTIES before = Read();

  // Left uninitialised on purpose beyond its first 8 bytes: reading and writing with a length of 8
  // covers just cbData and dwTypeSpecificFlags.
  AM_SAMPLE2_PROPERTIES head;
  ASSERT_EQ(sample2->GetProperties(8, reinterpret_cast<BYTE*>(&head)), S_OK);
  head.dwTypeSpecificFlags = 0x4C;  // FIELD1FIRST | WEAVE | REPEAT_FIELD
  ASSERT_EQ(Write(head, 8), S_OK);

  AM_SAMPLE2_PROPERTIES after = Read();
  EXPECT_EQ(after.dwTypeSpecificFlags, 0x4Cu);
  // With the one intended change undone, the comparison of the whole record proves that times,
  // flags and the rest did not move.
  after.dwTypeSpecificFlags = before.dwTypeSpecificFlags;
  EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
}

TEST_F(MediaSample2, FullRecordSetsEveryProperty) {
  CMediaType type = VideoType();
  // The zero start leaves pbBuffer null and cbBuffer 0, so the record makes no statement about the
  // buffer and is accepted.
  AM_SAMPLE2_PROPERTIES props = {};
  props.cbData = sizeof(props);
  props.dwTypeSpecificFlags = 0x3;
  props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT |
                        AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED;
  props.lActual = 10;
  props.tStart = 100;
  props.tStop = 200;
  props.dwStreamId = AM_STREAM_CONTROL;
  props.pMediaType = &type;
  ASSERT_EQ(Write(props), S_OK);

  REFERENCE_TIME start, stop;
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(stop, 200);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  // The flags are replaced as a whole: a bit missing from the record is off afterwards.
  EXPECT_EQ(sample->IsPreroll(), S_FALSE);
  EXPECT_EQ(sample->GetActualDataLength(), 10);
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  ExpectSameType(*got, type);
  DeleteMediaType(got);
  const AM_SAMPLE2_PROPERTIES after = Read();
  EXPECT_EQ(after.dwStreamId, static_cast<DWORD>(AM_STREAM_CONTROL));
  EXPECT_EQ(after.dwTypeSpecificFlags, 0x3u);
  EXPECT_EQ(after.dwSampleFlags, props.dwSampleFlags);
  EXPECT_NE(after.pMediaType, &type);  // a copy

  // A record without the type-changed flag takes the type away.
  props.dwSampleFlags &= ~AM_SAMPLE_TYPECHANGED;
  props.pMediaType = nullptr;
  ASSERT_EQ(Write(props), S_OK);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
}

TEST_F(MediaSample2, RecordReadBackIsTakenAgainWithItsOwnBuffer) {
  CMediaType type = VideoType();
  sample->SetMediaType(&type);
  REFERENCE_TIME start = 10, stop = 20;
  sample->SetTime(&start, &stop);
  sample->SetActualDataLength(33);
  // What a filter does to change one property of a sample: read the record, change, write.
  AM_SAMPLE2_PROPERTIES props = Read();
  // Makes sure that the record names the sample's own buffer. The write below then tests that a
  // non-null pbBuffer is accepted when it matches.
  ASSERT_EQ(props.pbBuffer, PointerOf(sample));
  ASSERT_EQ(props.cbBuffer, sample->GetSize());
  ASSERT_EQ(Write(props), S_OK) << "the record as read";
  AM_SAMPLE2_PROPERTIES after = Read();
  ExpectSameType(*after.pMediaType, type);
  // Writing the record may have replaced the sample's copy of the type, so its address can differ.
  // The content was compared above; the pointer is evened out so that the rest can be compared as
  // bytes.
  after.pMediaType = props.pMediaType;
  EXPECT_EQ(std::memcmp(&after, &props, sizeof(after)), 0);
  // Read again before the second write, because the type pointer in the old record may no longer
  // be valid.
  props = Read();
  props.tStart = 500;
  props.dwTypeSpecificFlags = 0x5;
  ASSERT_EQ(Write(props), S_OK);
  after = Read();
  EXPECT_EQ(after.tStart, 500);
  EXPECT_EQ(after.dwTypeSpecificFlags, 0x5u);
  EXPECT_EQ(after.lActual, 33);
}

TEST_F(MediaSample2, RefusesRecordsItCannotApplyAndChangesNothing) {
  CMediaType type = VideoType();
  sample->SetMediaType(&type);
  REFERENCE_TIME start = 1, stop = 2;
  sample->SetTime(&start, &stop);
  struct Case {
    const char* name;
    DWORD length;
    void (*spoil)(AM_SAMPLE2_PROPERTIES&);
  };
  // Two cases end the record at tStart, so lActual is the last field offered: 5097 is beyond the
  // 1000 bytes of the buffer, and -1 is below zero. A length of 6 cuts through
  // dwTypeSpecificFlags, which takes bytes 4 to 7. The case without a type keeps the type-changed
  // flag that SetMediaType left in the record.
  const Case cases[] = {
      {"another buffer", sizeof(AM_SAMPLE2_PROPERTIES),
       [](AM_SAMPLE2_PROPERTIES& p) { p.pbBuffer = reinterpret_cast<BYTE*>(&p); }},
      {"another buffer size", sizeof(AM_SAMPLE2_PROPERTIES),
       [](AM_SAMPLE2_PROPERTIES& p) { p.cbBuffer = 999; }},
      {"length beyond the buffer", offsetof(AM_SAMPLE2_PROPERTIES, tStart),
       [](AM_SAMPLE2_PROPERTIES& p) { p.lActual = 1001 + 4096; }},
      {"negative length", offsetof(AM_SAMPLE2_PROPERTIES, tStart),
       [](AM_SAMPLE2_PROPERTIES& p) { p.lActual = -1; }},
      {"type changed without a type", sizeof(AM_SAMPLE2_PROPERTIES),
       [](AM_SAMPLE2_PROPERTIES& p) { p.pMediaType = nullptr; }},
      {"length inside a field", 6, [](AM_SAMPLE2_PROPERTIES&) {}},
      {"length beyond the record", sizeof(AM_SAMPLE2_PROPERTIES) + 4,
       [](AM_SAMPLE2_PROPERTIES&) {}},
  };
  const AM_SAMPLE2_PROPERTIES before = Read();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four bytes longer than the record, so that the case with the excessive length still points
    // at memory the test owns.
    BYTE record[sizeof(AM_SAMPLE2_PROPERTIES) + 4] = {};
    AM_SAMPLE2_PROPERTIES props = before;
    // Two harmless changes go into every record. If the sample applied a part before noticing the
    // bad field, they would show in the comparison at the end of the loop.
    props.dwTypeSpecificFlags = 0x7;
    props.tStart = 999;
    // Clears the buffer fields before the case adds its fault, so the refusal can only come from
    // what spoil or the length did.
    props.pbBuffer = nullptr;
    props.cbBuffer = 0;
    c.spoil(props);
    std::memcpy(record, &props, sizeof(props));
    EXPECT_EQ(sample2->SetProperties(c.length, record), E_INVALIDARG);
    const AM_SAMPLE2_PROPERTIES after = Read();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(after)), 0);
  }
}

}  // namespace
