// A source filter that streams packed 4:2:2 frames (YUY2 or UYVY) from a raw file made by
// ffmpeg, as a capture source would: either one sample per frame, or each frame split into its
// two fields, one sample per field with the field's identity in the sample's type-specific
// flags (field 1, the top field, first). Frames are read as they are sent, so long clips never
// sit in memory. The worker may wait for a gate event before its first sample.
#pragma once
#include <string>

#include "tests/doubles/pushing_output_pin.h"

struct RawVideoSpec {
  std::string path;
  const char* fourcc = "YUY2";
  int32_t width = 720;
  int32_t height = 480;       // rows of a whole frame in the file
  bool asFields = false;      // one sample per field
  double samplesPerSecond = 0;  // frames, or fields; times are rounded from the exact rate
  int64_t sampleLimit = -1;     // stop after this many samples (an odd count of fields ends
                                // with a field that has no partner); -1 sends the whole file
};

class RawVideoSourceFilter;

class RawVideoSourcePin : public PushingOutputPin {
 public:
  RawVideoSourcePin(RawVideoSourceFilter* filter, CCritSec* lock, HRESULT* phr);
  ~RawVideoSourcePin() override;

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

 private:
  void PushAll() override;
  bool Send(const BYTE* data, long bytes, int64_t index, DWORD typeFlags);

  RawVideoSourceFilter* m_pSource;
};

class RawVideoSourceFilter : public CBaseFilter {
 public:
  RawVideoSourceFilter(const CMediaType& type, const RawVideoSpec& spec);
  ~RawVideoSourceFilter() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }

  // The worker waits for this event (owned by the caller) before sending.
  void SetStartGate(HANDLE gate) { m_gate = gate; }
  HANDLE StartGate() const { return m_gate; }
  const CMediaType& Type() const { return m_type; }
  const RawVideoSpec& Spec() const { return m_spec; }
  long SampleBytes() const;
  RawVideoSourcePin* Pin() { return m_pPin; }

 private:
  CCritSec m_lock;
  CMediaType m_type;
  RawVideoSpec m_spec;
  HANDLE m_gate = nullptr;
  RawVideoSourcePin* m_pPin;
};
