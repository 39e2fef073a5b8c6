// The Multiplexer's own allocator and its single output sample over one 64 KB block. The engine
// writes packs straight into the block; the sample object is also the engine's block sink and
// delivers each finished block downstream, or writes it at a file offset for a header patch.
#pragma once
#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include "baseclasses/unknown.h"
#include "filters/multiplexer/engine/mux_types.h"

// What the sample needs of the filter to deliver a block.
class MuxOutputHost {
 public:
  virtual HRESULT DeliverOutputSample(IMediaSample* sample) = 0;
  virtual HRESULT WriteOutputAtOffset(uint64_t offset, const uint8_t* data, uint32_t length) = 0;
  // Signalled while a delivery must not wait for the downstream filter any longer (the run is
  // stopping, flushing or being disconnected).
  virtual HANDLE OutputAbortEvent() = 0;

 protected:
  ~MuxOutputHost() = default;
};

class MuxOutputSample final : public IMediaSample, public MuxBlockSink {
 public:
  MuxOutputSample(MuxOutputHost* host, uint8_t* buffer, uint32_t bufferSize);
  ~MuxOutputSample();
  MuxOutputSample(const MuxOutputSample&) = delete;
  MuxOutputSample& operator=(const MuxOutputSample&) = delete;

  // MuxBlockSink
  uint8_t* GetBuffer(uint32_t blockSize) override;
  uint8_t* DeliverBlock(const MuxBlock& block, uint32_t length) override;
  void Flush() override {}

  // The failure that ended the last delivery, and whether this filter must report it (a failed
  // downstream Receive has been reported by the downstream filter).
  HRESULT LastFailure() const { return m_lastFailure; }
  bool FailureIsOurs() const { return m_failureIsOurs; }
  // The next delivered block begins a new file (a discontinuity for the File Writer).
  void StartNewFile() { m_nextDiscontinuity = true; }
  void ResetFailure();

  // IUnknown: the sample lives as long as its allocator; references only count holders.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IMediaSample
  STDMETHODIMP GetPointer(BYTE** buffer) override;
  STDMETHODIMP_(long) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return E_UNEXPECTED; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return E_UNEXPECTED; }
  STDMETHODIMP_(long) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(long) override { return E_UNEXPECTED; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  STDMETHODIMP IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_UNEXPECTED; }

  // 27 MHz system clock to 100 ns, rounded to nearest.
  static REFERENCE_TIME ScrToReferenceTime(uint64_t scr) {
    return static_cast<REFERENCE_TIME>((scr * 10 + 13) / 27);
  }

 private:
  bool WaitUntilReleased();

  MuxOutputHost* m_host;
  uint8_t* const m_buffer;
  const uint32_t m_bufferSize;
  uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
  bool m_startValid = false, m_stopValid = false;
  REFERENCE_TIME m_start = 0, m_stop = 0;
  BOOL m_discontinuity = FALSE;
  bool m_nextDiscontinuity = false;
  volatile LONG m_refCount = 0;
  HANDLE m_released;  // manual-reset: set while no downstream reference is held
  HRESULT m_lastFailure = S_OK;
  bool m_failureIsOurs = false;
};

class MuxOutputAllocator : public CUnknown, public IMemAllocator {
 public:
  // One block of blockSize bytes (at least 4096), committed at construction.
  MuxOutputAllocator(uint32_t blockSize, HRESULT* phr);
  ~MuxOutputAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override;
  STDMETHODIMP Commit() override { return S_OK; }
  STDMETHODIMP Decommit() override { return S_OK; }
  // Samples are never handed out through the allocator.
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_UNEXPECTED; }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_UNEXPECTED; }

  HRESULT CreateSample(MuxOutputHost* host);
  void DeleteSample();
  MuxOutputSample* Sample() const { return m_sample; }

 private:
  const uint32_t m_blockSize;
  uint8_t* m_block;
  MuxOutputSample* m_sample = nullptr;
};
