// Allocators: a fixed number of fixed-size buffers handed out as CMediaSample objects.
// CBaseAllocator keeps the free list, the commit state and the blocking GetBuffer; a derived
// class provides the memory (Alloc, Free). CMemAllocator is the default one, used by the pins
// when neither side of a connection brings its own.
#pragma once
#include <windows.h>
#include <strmif.h>

#include "baseclasses/media_sample.h"
#include "baseclasses/sync.h"
#include "baseclasses/unknown.h"

class CBaseAllocator : public CUnknown, public IMemAllocator, public CCritSec {
 public:
  // Without `listSemaphore` GetBuffer cannot wait; a derived class then waits its own way.
  CBaseAllocator(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr, BOOL listSemaphore = TRUE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemAllocator
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  // The times are not used here (the sample comes back without times); flags: AM_GBF_NOWAIT.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  // Called by a sample whose last reference went; puts it back on the free list.
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // Wakes every thread waiting in GetBuffer. Called with the lock held.
  void NotifySample();
  // Counts one more thread about to wait in GetBuffer. Called with the lock held.
  void SetWaiting() { m_lWaiting++; }

 protected:
  // The free samples, linked through CMediaSample::m_pNext.
  class CSampleList {
   public:
    CMediaSample* Head() const { return m_List; }
    static CMediaSample* Next(CMediaSample* sample) { return sample->m_pNext; }
    int GetCount() const { return m_nOnList; }
    void Add(CMediaSample* sample);
    CMediaSample* RemoveHead();
    void Remove(CMediaSample* sample);

   private:
    CMediaSample* m_List = nullptr;
    int m_nOnList = 0;
  };

  // Makes the buffers; called by Commit with the lock held. The base checks the properties:
  // VFW_E_SIZENOTSET when none are set, S_FALSE when they did not change since the last
  // allocation, S_OK when the buffers must be (re)made.
  virtual HRESULT Alloc();
  // Releases the buffers; called with the lock held once the allocator is decommitted and every
  // sample is back on the free list.
  virtual void Free() = 0;

  CSampleList m_lFree;
  HANDLE m_hSem = nullptr;  // counts wake-ups for threads waiting in GetBuffer
  LONG m_lWaiting = 0;
  LONG m_lCount = 0;       // buffers requested
  LONG m_lAllocated = 0;   // samples that exist
  LONG m_lSize = 0;        // bytes per buffer, without the prefix
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  BOOL m_bDecommitInProgress = FALSE;  // decommitted while samples are still out
};

// Buffers in one block of virtual memory: each buffer's prefix starts on the alignment and
// each buffer's size is rounded up so that the next one does too. The memory is kept when the
// allocator is decommitted and reused by the next Commit unless the properties change.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(const wchar_t* name, LPUNKNOWN outer, HRESULT* phr);
  ~CMemAllocator() override;

  // The class-factory form of creation.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  // Adds to the base: the alignment must be a power of two (VFW_E_BADALIGN), and the actual
  // buffer size is the request rounded as described above.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;  // keeps the memory for the next Commit
  void ReallyFree();     // deletes the samples and releases the memory

 private:
  BYTE* m_pBuffer = nullptr;  // the block as allocated
};
