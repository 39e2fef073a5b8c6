/*
 * Generates moving colour bars and a sine tone and pushes them downstream, one thread per
 * connected pin. Activating a pin commits its allocator and starts the thread, which waits for the
 * filter's running event. From then on it takes a buffer, has the derived pin fill it by index,
 * waits until the stream time reaches the sample's stop time and delivers it. The pins share the
 * filter's format, clock and two events, while each has a stop event of its own. Stopping signals
 * that event, decommits the allocator and joins the thread.
 */
#include "tools/record_host/live_sources.h"

#include <amvideo.h>
#include <mmreg.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cmath>
#include <cstring>

#include "include/com/guids.h"

namespace {

const CLSID kLiveSourceClsid = {0x3f6d2b71, 0x1c4e, 0x4a8d, {0x9b, 0x52, 0x6e, 0x07, 0xd1, 0x3a, 0x84, 0x5c}};

// REFERENCE_TIME counts units of 100 ns.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr int kBarCount = 8;
constexpr int kBarShiftPerFrame = 4;

// 75% colour bars in ITU-R BT.601 studio range: white, yellow, cyan, green, magenta, red, blue,
// black.
struct BarColour {
  BYTE y, u, v;
};
constexpr BarColour kBars[kBarCount] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                        {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Rounded to the nearest whole frame: 10 s gives 250 frames, 0.05 s (1.25 frames) gives 1.
int64_t LiveFrameCount(double durationSeconds) {
  return std::llround(durationSeconds * kUnitsPerSecond / kLiveFramePeriod);
}

int64_t LiveAudioSampleCount(double durationSeconds, uint32_t rate) {
  return std::llround(durationSeconds * rate);
}

void FillColourBars(BYTE* frame, int32_t width, int32_t height, int64_t frameNumber) {
  // `width` must be positive, as it divides here and below. At 720 pixels the pattern repeats
  // after 180 frames.
  const int64_t shift = frameNumber * kBarShiftPerFrame % width;
  BYTE* row = frame;
  // YUY2 stores two pixels in four bytes, Y U Y V, with one colour pair for both, so pixels are
  // written in twos with the colour of the first.
  for (int32_t x = 0; x + 1 < width; x += 2) {
    // The modulo keeps the index within 0 to 7. At width 720 a bar is 90 pixels wide; in frame 23
    // the shift is 92, so pixel 0 gets 92 * 8 / 720 = 1, yellow.
    const BarColour& c = kBars[(x + shift) % width * kBarCount / width];
    row[2 * x] = c.y;
    row[2 * x + 1] = c.u;
    row[2 * x + 2] = c.y;
    row[2 * x + 3] = c.v;
  }
  const size_t stride = static_cast<size_t>(width) * 2;
  for (int32_t y = 1; y < height; ++y) std::memcpy(frame + y * stride, row, stride);
}

void FillTone(int16_t* samples, int64_t first, int count, uint32_t rate) {
  for (int i = 0; i < count; ++i) {
    // The phase from the sample number modulo one period of the rate keeps it exact over hours.
    const int64_t n = (first + i) % rate;
    // The wrap is seamless because the frequency is a whole number of cycles per second. At 48000
    // Hz a cycle takes 48 samples, and sample 12 is the positive peak, 16384.
    const double value = kToneAmplitude * std::sin(2.0 * kPi * kToneFrequency * static_cast<double>(n) / rate);
    const int16_t s = static_cast<int16_t>(std::lround(value));
    samples[2 * i] = s;
    samples[2 * i + 1] = s;
  }
}

// ---------------------------------------------------------------------------------------------

LivePushPin::LivePushPin(const wchar_t* objectName, LiveSourceFilter* filter, CCritSec* lock, HRESULT* phr,
                         LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, lock, phr, pinName), m_pSource(filter) {
  // Manual reset: once set, it has to stay set for whichever wait the thread enters next, until
  // Active clears it.
  m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hStop && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

LivePushPin::~LivePushPin() {
  Inactive();
  if (m_hStop) CloseHandle(m_hStop);
}

HRESULT LivePushPin::CheckMediaType(const CMediaType* type) {
  CMediaType offered;
  BuildMediaType(&offered);
  // The comparison takes in the format block, so a proposal with another picture size or sample
  // rate is turned down.
  return offered == *type ? S_OK : S_FALSE;
}

HRESULT LivePushPin::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  BuildMediaType(type);
  return S_OK;
}

HRESULT LivePushPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Downstream's wishes are kept where they exceed the pin's own needs. The allocator may grant
  // something else, so the size it really set is checked before the connection is accepted.
  ALLOCATOR_PROPERTIES wanted = *request, actual = {};
  if (wanted.cBuffers < BufferCount()) wanted.cBuffers = BufferCount();
  if (wanted.cbBuffer < BufferBytes()) wanted.cbBuffer = BufferBytes();
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= BufferBytes() ? S_OK : E_FAIL;
}

HRESULT LivePushPin::Active() {
  // An unconnected pin gets no thread, which lets the filter run with only one of its pins in use.
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // The event is still set from the last stop and must be cleared before the thread starts, or the
  // thread would leave at its first wait.
  ResetEvent(m_hStop);
  m_delivered = 0;
  m_lastResult = S_OK;
  m_hThread = CreateThread(nullptr, 0, &LivePushPin::ThreadMain, this, 0, nullptr);
  return m_hThread ? S_OK : HRESULT_FROM_WIN32(GetLastError());
}

HRESULT LivePushPin::Inactive() {
  // The event ends the thread's own waits and the decommit below ends a wait for a buffer; both
  // must come before the join, which has no timeout. A repeated call finds no thread and does not
  // wait.
  if (m_hStop) SetEvent(m_hStop);
  // Decommitting releases a thread that waits in GetBuffer.
  HRESULT hr = m_pAllocator ? CBaseOutputPin::Inactive() : S_OK;
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  return hr;
}

DWORD WINAPI LivePushPin::ThreadMain(LPVOID self) {
  static_cast<LivePushPin*>(self)->PushAll();
  return 0;
}

LivePushPin::Wait LivePushPin::WaitUntil(REFERENCE_TIME target) {
  HANDLE waits[2] = {m_hStop, m_pSource->EndingEvent()};
  for (;;) {
    REFERENCE_TIME now = 0;
    // Without a clock every sample counts as due at once, so the pace is set by downstream alone.
    const bool due = !m_pSource->Now(&now) || now >= target;
    // From 100 ns units to milliseconds, rounded up past the target: 400000 units left give 41 ms.
    // Even when the sample is due, the wait of 0 still polls both events, so a stop or an early
    // end wins over delivery; with both set, the stop wins by its lower index.
    const REFERENCE_TIME left = due ? 0 : (target - now) / 10000 + 1;
    // Short waits let a clock that jumps be noticed.
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(left < 100 ? left : 100));
    if (woke == WAIT_OBJECT_0) return Wait::kStopping;
    if (woke == WAIT_OBJECT_0 + 1) return Wait::kEnding;
    if (due) return Wait::kCaptured;
  }
}

void LivePushPin::PushAll() {
  // A capture device delivers nothing before the graph runs.
  HANDLE waits[2] = {m_hStop, m_pSource->RunningEvent()};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
  for (int64_t index = 0;; ++index) {
    IMediaSample* sample = nullptr;
    // Blocks while downstream holds all the buffers, and fails once the allocator is decommitted;
    // the thread then leaves without an end of stream.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      m_lastResult = hr;
      return;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    long length = 0;
    REFERENCE_TIME start = 0, stop = 0;
    if (!FillSample(index, buffer, sample->GetSize(), &length, &start, &stop)) {
      sample->Release();
      break;
    }
    // The sample is "captured" when its last moment has passed.
    const Wait wait = WaitUntil(stop);
    // The filled sample is dropped in both cases. A stop leaves silently, while an early end goes
    // on to the end of stream so that downstream can finish.
    if (wait != Wait::kCaptured) {
      sample->Release();
      if (wait == Wait::kStopping) return;
      break;
    }
    sample->SetActualDataLength(length);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetDiscontinuity(index == 0);
    hr = Deliver(sample);
    sample->Release();
    m_lastResult = hr;
    // S_FALSE also ends the loop: by it downstream says that it wants no more samples, so no end
    // of stream follows.
    if (hr != S_OK) return;
    m_delivered = m_delivered + 1;
  }
  DeliverEndOfStream();
}

// ---------------------------------------------------------------------------------------------

ColourBarsPin::ColourBarsPin(LiveSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : LivePushPin(L"Colour bars pin", filter, lock, phr, L"Video") {}

long ColourBarsPin::BufferBytes() const {
  return m_pSource->Format().width * m_pSource->Format().height * 2;
}

void ColourBarsPin::BuildMediaType(CMediaType* type) const {
  const LiveSourceFormat& f = m_pSource->Format();
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Video);
  const GUID yuy2 = FourccSubtype("YUY2");
  type->SetSubtype(&yuy2);
  type->SetFormatType(&FORMAT_VideoInfo);
  type->SetTemporalCompression(FALSE);
  type->SetSampleSize(BufferBytes());
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // CheckMediaType compares a freshly built block with the proposed one, so fields not set below
  // must be zero rather than whatever the allocation held.
  std::memset(vih, 0, sizeof *vih);
  vih->AvgTimePerFrame = kLiveFramePeriod;
  // For 720x576: 829440 bytes * 8 * 25 = 165888000 bits per second.
  vih->dwBitRate = static_cast<DWORD>(BufferBytes()) * 8 * 25;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = f.width;
  vih->bmiHeader.biHeight = f.height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 16;
  vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(BufferBytes());
}

bool ColourBarsPin::FillSample(int64_t index, BYTE* buffer, long capacity, long* length,
                               REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  const LiveSourceFormat& f = m_pSource->Format();
  // Indexes run from 0, so 10 s ends after frame 249, which spans 99600000 to 100000000. A buffer
  // too small for a frame ends the stream too.
  if (index >= LiveFrameCount(f.durationSeconds) || capacity < BufferBytes()) return false;
  FillColourBars(buffer, f.width, f.height, index);
  *length = BufferBytes();
  *start = index * kLiveFramePeriod;
  *stop = *start + kLiveFramePeriod;
  return true;
}

// ---------------------------------------------------------------------------------------------

TonePin::TonePin(LiveSourceFilter* filter, CCritSec* lock, HRESULT* phr)
    : LivePushPin(L"Tone pin", filter, lock, phr, L"Audio") {}

long TonePin::BufferBytes() const {
  const uint32_t rate = m_pSource->Format().audioRate;
  // Rounded up to whole samples, four bytes each: 48000 Hz gives 960 samples or 3840 bytes. At
  // 11025 Hz a chunk is 220.5 samples, so there must be room for 221.
  return static_cast<long>((rate + kToneChunksPerSecond - 1) / kToneChunksPerSecond) * 4;
}

void TonePin::BuildMediaType(CMediaType* type) const {
  const uint32_t rate = m_pSource->Format().audioRate;
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Audio);
  type->SetSubtype(&kSubtypePcm);
  type->SetFormatType(&FORMAT_WaveFormatEx);
  type->SetSampleSize(4);
  WAVEFORMATEX* wave = reinterpret_cast<WAVEFORMATEX*>(type->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  std::memset(wave, 0, sizeof *wave);
  wave->wFormatTag = WAVE_FORMAT_PCM;
  wave->nChannels = 2;
  wave->nSamplesPerSec = rate;
  wave->wBitsPerSample = 16;
  wave->nBlockAlign = 4;
  wave->nAvgBytesPerSec = rate * 4;
  wave->cbSize = 0;
}

bool TonePin::FillSample(int64_t index, BYTE* buffer, long capacity, long* length, REFERENCE_TIME* start,
                         REFERENCE_TIME* stop) {
  const uint32_t rate = m_pSource->Format().audioRate;
  const int64_t total = LiveAudioSampleCount(m_pSource->Format().durationSeconds, rate);
  // Buffer boundaries fall on whole sample numbers of each 20 ms, so the times add up exactly.
  const int64_t first = index * rate / kToneChunksPerSecond;
  // The end is computed exactly as the next buffer's start, so no sample is lost or doubled: at
  // 11025 Hz the first buffers cover 0-220 and 220-441, end excluded.
  int64_t last = (index + 1) * rate / kToneChunksPerSecond;
  // The last buffer may be short: 0.03 s at 48000 Hz is 1440 samples, sent as 960 and 480; the
  // third call finds its start at 1920 and returns false.
  if (last > total) last = total;
  if (first >= last || (last - first) * 4 > capacity) return false;
  FillTone(reinterpret_cast<int16_t*>(buffer), first, static_cast<int>(last - first), rate);
  *length = static_cast<long>((last - first) * 4);
  *start = first * kUnitsPerSecond / rate;
  *stop = last * kUnitsPerSecond / rate;
  return true;
}

// ---------------------------------------------------------------------------------------------

LiveSourceFilter::LiveSourceFilter(const LiveSourceFormat& format)
    : CBaseFilter(L"Live source", nullptr, &m_lock, kLiveSourceClsid), m_format(format) {
  HRESULT hr = S_OK;
  // Both events are manual reset because two pin threads wait on them; an automatic one would
  // release just one thread.
  m_hRunning = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hEnding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_pVideo = new ColourBarsPin(this, &m_lock, &hr);
  m_pAudio = new TonePin(this, &m_lock, &hr);
}

LiveSourceFilter::~LiveSourceFilter() {
  // The pins go first, since their threads wait on the event handles closed below.
  delete m_pVideo;
  delete m_pAudio;
  if (m_hRunning) CloseHandle(m_hRunning);
  if (m_hEnding) CloseHandle(m_hEnding);
}

CBasePin* LiveSourceFilter::GetPin(int n) {
  if (n == 0) return m_pVideo;
  if (n == 1) return m_pAudio;
  return nullptr;
}

STDMETHODIMP LiveSourceFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
  HRESULT hr = CBaseFilter::GetState(milliseconds, state);
  // This success code tells the graph not to wait for a first sample at the renderers, as the pins
  // send none before Run.
  if (SUCCEEDED(hr) && *state == State_Paused) return VFW_S_CANT_CUE;
  return hr;
}

STDMETHODIMP LiveSourceFilter::Run(REFERENCE_TIME start) {
  HRESULT hr = CBaseFilter::Run(start);
  // Set only after the base class has taken the start time, from which the threads work out the
  // stream time.
  if (SUCCEEDED(hr)) SetEvent(m_hRunning);
  return hr;
}

STDMETHODIMP LiveSourceFilter::Stop() {
  // Cleared before the pins stop, so that threads started by the next pause wait for Run again.
  // The ending event is cleared only after the base class has stopped the pins, so a request to
  // end does not carry over into the next run.
  ResetEvent(m_hRunning);
  HRESULT hr = CBaseFilter::Stop();
  ResetEvent(m_hEnding);
  return hr;
}

bool LiveSourceFilter::Now(REFERENCE_TIME* time) {
  return SUCCEEDED(StreamTime(time));
}
