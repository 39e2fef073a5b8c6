/*
 * Runs the decoder filter's life around the decoding itself: it creates the three pins on demand,
 * prepares and clears the streaming state, answers the control interface, and passes flushes,
 * segments and the end of stream to both outputs. Three locks divide the shared state: the filter
 * lock covers the graph state and the parser's lifetime, the streaming lock covers the work on
 * samples, and the value lock covers small values read across threads. Where they nest here they
 * are taken in that order. The streaming side records the shown picture through
 * RememberShownSample, and CopyCurrentPicture and GetCurrentImage read it back as a snapshot.
 */
#include "decoder/video_decoder_filter.h"


#include <vfwmsgs.h>

#include <algorithm>
#include <new>

#include "include/com/guids.h"
#include "module/registry_flags.h"

namespace {

// The registry values of the decoder; both keep their defaults when the key is missing.
void ReadDecoderRegistry(DWORD* propertyPage, DWORD* acceleration) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return;
  }
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(key, "Property Page", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                       &size) == ERROR_SUCCESS) {
    *propertyPage = value;
  }
  // The first query overwrote the size with the number of bytes it found, so it is set again
  // before the second.
  size = sizeof value;
  if (RegQueryValueExA(key, "DXVA", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
          ERROR_SUCCESS &&
      size == 4) {
    *acceleration = value;
  }
  RegCloseKey(key);
}

// Raises the calling thread's priority for the duration of a copy.
class HighPriority {
 public:
  // The old priority is restored by the destructor, so each early return of the copying method
  // restores it too.
  HighPriority() : m_old(GetThreadPriority(GetCurrentThread())) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  }
  ~HighPriority() { SetThreadPriority(GetCurrentThread(), m_old); }

 private:
  int m_old;
};

}  // namespace

VideoDecoderFilter::VideoDecoderFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(L"VYX MPEG Video Decoder", outer, &m_filterLock, CLSID_VyxVideoDecoder) {
  // The pins are not made here; the first GetPin call creates them.
  ReadDecoderRegistry(&m_propertyPage, &m_accelerationFlags);
}

VideoDecoderFilter::~VideoDecoderFilter() {
  if (m_pRowSink) m_pRowSink->Release();
  ReleaseShownSample();
  ReleaseAccelerator();
  // The parser and the pins may never have been created; deleting a null pointer does nothing.
  delete m_pParser;
  delete m_pCaption;
  delete m_pOutput;
  delete m_pInput;
}

STDMETHODIMP VideoDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVideoDecoderControl) return GetInterface(static_cast<IVideoDecoderControl*>(this), ppv);
  // The property page is offered only while the registry setting is non-zero. Otherwise the
  // request goes to the base class like an unknown interface.
  if (riid == IID_ISpecifyPropertyPages && m_propertyPage != 0) {
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  }
  if (riid == IID_IAMDecoderCaps) return GetInterface(static_cast<IAMDecoderCaps*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Creates all three pins on first use, or none. The returned pin carries no extra reference.
CBasePin* VideoDecoderFilter::GetPin(int n) {
  CAutoLock lock(&m_filterLock);
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) VideoDecoderInputPin(this, &hr);
    if (m_pInput) m_pOutput = new (std::nothrow) VideoDecoderOutputPin(this, &hr);
    if (m_pOutput) m_pCaption = new (std::nothrow) CaptionOutputPin(this, &hr);
    // Each pin is created only if the one before it exists, so a missing caption pin stands for
    // any failed allocation. Everything is then undone and reset to null, and the next call tries
    // again.
    if (m_pCaption == nullptr || FAILED(hr)) {
      delete m_pCaption;
      delete m_pOutput;
      delete m_pInput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      m_pCaption = nullptr;
      return nullptr;
    }
  }
  switch (n) {
    case 0: return m_pInput;
    case 1: return m_pOutput;
    case 2: return m_pCaption;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// State

void VideoDecoderFilter::StartStreaming() {
  // Pause calls this with the filter and streaming locks held, before the pins become active, so
  // no sample meets values left from an earlier run.
  m_reinitialise = true;
  m_lateDrops = 65535;  // nothing is late before the first picture has gone out
  m_lastStop = 0;
  m_pictureStart = m_pictureStop = 0;
  m_stopping = false;
  m_pInput->Captions().Clear();
  m_picturesDelivered = 0;
  // Dropping of late pictures is switched on only when the acceleration flags do not contain
  // kAccelerationOffered.
  m_lateDropSwitch = (m_accelerationFlags & kAccelerationOffered) == 0;
  m_deliveryResult = S_OK;
  // GetDxvaSurface advances before use, so -1 makes surface 0 the first. For the displayed surface
  // below, -1 means that there is nothing to copy yet.
  m_surfaceIndex = -1;
  m_displayedSurface = -1;
}

void VideoDecoderFilter::StopStreaming() {
  // The caller must hold the filter lock, under which CopyCurrentPicture and GetCurrentImage use
  // the parser, and the streaming lock, which keeps sample processing out.
  delete m_pParser;
  m_pParser = nullptr;
  ReleaseShownSample();
  ReleaseAccelerator();
  m_displayedSurface = -1;
  {
    // GetUpstreamControl reads these two under the value lock alone.
    CAutoLock values(&m_valueLock);
    m_upstreamPeriod = 0;
    m_upstreamFlag = 0;
  }
  m_decimatedPeriod = 0;
  // The sink does not survive a stop; it has to be set again for the next run.
  if (m_pRowSink) {
    m_pRowSink->Release();
    m_pRowSink = nullptr;
  }
}

STDMETHODIMP VideoDecoderFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  GetPin(0);
  if (m_pInput == nullptr) return E_OUTOFMEMORY;
  // With no input connected no sample can arrive, so the outputs are sent the end of stream
  // straight away and the base class is not involved. The flag keeps this to once per run; Stop
  // clears it.
  if (m_State != State_Paused && !m_pInput->IsConnected()) {
    if (!m_endOfStreamSent) {
      m_endOfStreamSent = true;
      CAutoLock streaming(&m_streamingLock);
      DeliverEndOfStreamOutputs();
    }
    m_State = State_Paused;
    return S_OK;
  }
  // Only the change from stopped resets the streaming state; pausing from running keeps it. The
  // streaming lock is let go again before the base class activates the pins.
  if (m_State == State_Stopped) {
    CAutoLock streaming(&m_streamingLock);
    StartStreaming();
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP VideoDecoderFilter::Stop() {
  // Set before any lock, so a sample loop on the streaming thread ends after its picture.
  m_stopping = true;
  CAutoLock lock(&m_filterLock);
  GetPin(0);
  if (m_pInput && m_State != State_Stopped && m_pInput->IsConnected()) {
    // The input goes inactive before the streaming lock is requested, because a streaming thread
    // may be holding that lock and has to come out first.
    m_pInput->Inactive();
    CAutoLock streaming(&m_streamingLock);
    if (m_pOutput->IsConnected()) m_pOutput->Inactive();
    if (m_pCaption->IsConnected()) m_pCaption->Inactive();
    StopStreaming();
  }
  // The base class's Stop is not called, so the Inactive calls above are the ones the pins get,
  // and the state is set by hand.
  m_State = State_Stopped;
  m_endOfStreamSent = false;
  m_stopping = false;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IVideoDecoderControl

STDMETHODIMP VideoDecoderFilter::GetDxvaFlags(DWORD* flags) {
  CAutoLock lock(&m_filterLock);
  CheckPointer(flags, E_POINTER);
  *flags = m_accelerationFlags;
  return S_OK;
}

STDMETHODIMP VideoDecoderFilter::SetDxvaFlags(const DWORD* flags) {
  CAutoLock lock(&m_filterLock);
  CheckPointer(flags, E_POINTER);
  // Setting the same flags succeeds in any state; a real change needs a stopped filter.
  if (*flags == m_accelerationFlags) return S_OK;
  if (m_State != State_Stopped) return VFW_E_WRONG_STATE;
  m_accelerationFlags = *flags;
  // The connection was negotiated with the old flags. The new ones are stored first, so that the
  // reconnection uses them; direct connect keeps the graph from inserting other filters.
  GetPin(0);
  if (m_pOutput && m_pOutput->IsConnected() && m_pGraph) {
    IGraphConfig* config = nullptr;
    if (FAILED(m_pGraph->QueryInterface(IID_IGraphConfig, reinterpret_cast<void**>(&config)))) {
      return E_UNEXPECTED;
    }
    const HRESULT hr = config->Reconnect(m_pOutput, nullptr, nullptr, nullptr, nullptr,
                                         AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT);
    config->Release();
    return hr;
  }
  return S_OK;
}

// Besides answering, this records the size given out, and CopyCurrentPicture limits its copy to
// it. A caller therefore asks for the size first and allocates its buffer from the answer.
STDMETHODIMP VideoDecoderFilter::GetPictureSize(LONG* width, LONG* height) {
  CAutoLock lock(&m_filterLock);
  CheckPointer(width, E_POINTER);
  CheckPointer(height, E_POINTER);
  // The width is rounded up to a multiple of 16 and the height to a multiple of 4: 718 x 486 is
  // reported as 720 x 488.
  CAutoLock values(&m_valueLock);
  *width = (m_displayWidth + 15) & ~15;
  *height = (m_displayHeight + 3) & ~3;
  m_reportedWidth = *width;
  m_reportedHeight = *height;
  // Both outputs are written even when no picture size is known yet; the result tells the two
  // cases apart.
  return m_displayWidth >= 1 && m_displayHeight >= 1 ? S_OK : E_FAIL;
}

STDMETHODIMP VideoDecoderFilter::CopyCurrentPicture(BYTE* destination) {
  CheckPointer(destination, E_POINTER);
  CAutoLock lock(&m_filterLock);  // keeps the parser alive: Stop destroys it under this lock
  if (m_pParser == nullptr) return E_FAIL;
  if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
  HighPriority priority;
  // Running, the copy waits for the picture in progress. Paused, the streaming thread may sit
  // blocked in a delivery holding the streaming lock: the copy then takes its own reference to
  // the shown sample instead.
  const bool running = m_State == State_Running;
  if (running) m_streamingLock.Lock();
  IMediaSample* sample = nullptr;
  bool decoderPicture, fieldFlag;
  int32_t stride, layout;
  LONG width, height;
  {
    // The reference is taken under the same lock that RememberShownSample uses to replace the
    // sample, so the sample cannot be freed between reading the pointer and using it.
    CAutoLock values(&m_valueLock);
    sample = m_pShownSample;
    if (sample) sample->AddRef();
    decoderPicture = m_shownIsDecoderPicture;
    fieldFlag = m_shownFieldFlag;
    stride = m_shownStride;
    layout = m_shownLayout;
    // The caller's buffer holds the size last reported; the shown picture holds its own.
    width = std::min<LONG>({(m_displayWidth + 15) & ~15, m_reportedWidth, m_shownWidth});
    height = std::min<LONG>({(m_displayHeight + 3) & ~3, m_reportedHeight, m_shownHeight});
  }
  HRESULT hr = E_FAIL;
  const uint8_t* source = nullptr;
  // In accelerated output the picture lies in a renderer surface and not in the sample, whose
  // reference is simply given back.
  if (m_outputAccelerated) {
    hr = CopyDisplayedSurface(destination, width, height, fieldFlag);
    if (sample) sample->Release();
    if (running) m_streamingLock.Unlock();
    return hr;
  }
  // A picture shown from the decoder's own memory has no sample; the marker passed as the source
  // tells the parser so. If neither applies, the source stays null and the copy fails.
  if (decoderPicture) {
    source = kNoOutputDestination;
  } else if (sample) {
    BYTE* buffer = nullptr;
    if (SUCCEEDED(sample->GetPointer(&buffer))) source = buffer;
  }
  if (source && width >= 1 && height >= 1 &&
      m_pParser->CopyCurrentPicture(width, height, stride, destination, source, layout,
                                    fieldFlag ? 1 : 0)) {
    hr = S_OK;
  }
  if (sample) sample->Release();
  if (running) m_streamingLock.Unlock();
  return hr;
}

STDMETHODIMP VideoDecoderFilter::SetErrorTolerance(LONG percent) {
  // The value is stored in every state; the result only says whether the filter was stopped at the
  // time.
  m_errorTolerance = percent;
  CAutoLock lock(&m_filterLock);
  return m_State == State_Stopped ? S_OK : VFW_E_WRONG_STATE;
}

STDMETHODIMP VideoDecoderFilter::GetErrorTolerance(LONG* percent) {
  CheckPointer(percent, E_POINTER);
  *percent = m_errorTolerance;
  return S_OK;
}

// Builds a 24-bit bitmap in three steps: GetPictureSize fixes the size, CopyCurrentPicture fills a
// work buffer, and the parser converts that to RGB. On success the caller owns the block, which
// holds the header and the pixels in one task allocation.
STDMETHODIMP VideoDecoderFilter::GetCurrentImage(BITMAPINFOHEADER** image) {
  CheckPointer(image, E_POINTER);
  *image = nullptr;
  LONG w = 0, h = 0;
  HRESULT hr = GetPictureSize(&w, &h);
  if (FAILED(hr)) return hr;
  if (w < 1 || h < 1) return E_UNEXPECTED;
  if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
  // The copy uses two bytes a pixel, with the reported width as its row length; that width is
  // passed to the conversion below as the stride.
  BYTE* work = new (std::nothrow) BYTE[static_cast<size_t>(w) * h * 2];
  if (work == nullptr) return E_OUTOFMEMORY;
  hr = CopyCurrentPicture(work);
  if (SUCCEEDED(hr)) {
    LONG width, height, aspectX, aspectY;
    {
      CAutoLock values(&m_valueLock);
      // A multiple of four pixels makes each 24-bit row a multiple of four bytes, as a bitmap
      // needs: 718 becomes 720, or 2160 bytes a row. The height is the real one, without the
      // rounding of the reported size.
      width = std::min<LONG>(w, (m_displayWidth + 3) & ~3);
      height = std::min<LONG>(h, m_displayHeight);
      aspectX = m_aspectX;
      aspectY = m_aspectY;
    }
    const size_t pixels = static_cast<size_t>(width) * height * 3;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(BITMAPINFOHEADER) + pixels + 4));
    if (block == nullptr) {
      hr = E_OUTOFMEMORY;
    } else {
      BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(block);
      *header = BITMAPINFOHEADER{};
      header->biSize = sizeof(BITMAPINFOHEADER);
      header->biWidth = width;
      header->biHeight = height;
      header->biPlanes = 1;
      header->biBitCount = 24;
      header->biCompression = BI_RGB;
      header->biSizeImage = static_cast<DWORD>(pixels);
      // The pixel aspect ratio in units of 1/16.
      header->biXPelsPerMeter = (aspectY * width + 8) >> 4;
      header->biYPelsPerMeter = (aspectX * height + 8) >> 4;
      {
        // CopyCurrentPicture has let go of the filter lock, so a Stop may have deleted the parser
        // in the meantime; it is tested again under the lock.
        CAutoLock lock(&m_filterLock);
        if (m_pParser) {
          m_pParser->GetCurrentImageRgb24(block + sizeof(BITMAPINFOHEADER), work, width, height, w);
        }
      }
      *image = header;
    }
  }
  delete[] work;
  return hr;
}

// ---------------------------------------------------------------------------------------------
// ISpecifyPropertyPages, IAMDecoderCaps

STDMETHODIMP VideoDecoderFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // The count stays 0 until the array exists, so a failed call leaves no elements to read. The
  // caller frees the array with the task allocator.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) return E_OUTOFMEMORY;
  pages->cElems = 1;
  pages->pElems[0] = CLSID_VyxVideoDecoderPage;
  return S_OK;
}

STDMETHODIMP VideoDecoderFilter::GetDecoderCaps(DWORD capability, DWORD* value) {
  CheckPointer(value, E_POINTER);
  switch (capability) {
    case AM_QUERY_DECODER_VMR_SUPPORT:
    case AM_QUERY_DECODER_DXVA_1_SUPPORT:
    case AM_QUERY_DECODER_ATSC_SD_SUPPORT:
    case AM_QUERY_DECODER_ATSC_HD_SUPPORT:
    case AM_GETDECODERCAP_QUERY_VMR9_SUPPORT:
      *value = DECODER_CAP_SUPPORTED;
      break;
    // An unknown capability is answered as not supported, not as an error.
    default:
      *value = DECODER_CAP_NOTSUPPORTED;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Both outputs

HRESULT VideoDecoderFilter::DeliverBeginFlushOutputs() {
  // The video output's result decides. An unconnected output counts as success, and the caption
  // output's result is ignored; the other notifications to both outputs follow the same pattern.
  HRESULT hr = m_pOutput->IsConnected() ? m_pOutput->DeliverBeginFlush() : VFW_E_NOT_CONNECTED;
  if (m_pCaption->IsConnected()) m_pCaption->DeliverBeginFlush();
  return hr == VFW_E_NOT_CONNECTED ? S_OK : hr;
}

HRESULT VideoDecoderFilter::EndFlushOutputs() {
  {
    // The parser and the stored delivery error are reset before the outputs hear that the flush is
    // over. The streaming lock is released before calling downstream.
    CAutoLock streaming(&m_streamingLock);
    if (m_pParser) m_pParser->Reset();
    m_deliveryResult = S_OK;
  }
  HRESULT hr = m_pOutput->IsConnected() ? m_pOutput->DeliverEndFlush() : VFW_E_NOT_CONNECTED;
  if (m_pCaption->IsConnected()) m_pCaption->DeliverEndFlush();
  return hr == VFW_E_NOT_CONNECTED || hr == VFW_E_WRONG_STATE ? S_OK : hr;
}

HRESULT VideoDecoderFilter::DeliverEndOfStreamOutputs() {
  // The call without a sample comes first, so that whatever it still delivers reaches the outputs
  // ahead of the end of stream.
  ProcessSample(nullptr);
  HRESULT hr = m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : VFW_E_NOT_CONNECTED;
  if (m_pCaption->IsConnected()) m_pCaption->DeliverEndOfStream();
  return hr == VFW_E_NOT_CONNECTED ? S_OK : hr;
}

HRESULT VideoDecoderFilter::DeliverNewSegmentOutputs(REFERENCE_TIME start, REFERENCE_TIME stop,
                                                     double rate) {
  HRESULT hr = m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate)
                                        : VFW_E_NOT_CONNECTED;
  if (m_pCaption->IsConnected()) m_pCaption->DeliverNewSegment(start, stop, rate);
  return hr == VFW_E_NOT_CONNECTED ? S_OK : hr;
}

// ---------------------------------------------------------------------------------------------
// IUpstreamControl, as "Video Out" passes it on

HRESULT VideoDecoderFilter::SetUpstreamControl(ULONGLONG minimumPeriod, DWORD flag) {
  CAutoLock lock(&m_filterLock);
  CAutoLock values(&m_valueLock);
  m_upstreamPeriod = minimumPeriod;
  m_upstreamFlag = flag;
  return S_OK;
}

HRESULT VideoDecoderFilter::GetUpstreamControl(ULONGLONG* minimumPeriod, DWORD* flag) {
  CAutoLock values(&m_valueLock);
  if (minimumPeriod) *minimumPeriod = m_upstreamPeriod;
  if (flag) *flag = m_upstreamFlag;
  return S_OK;
}

HRESULT VideoDecoderFilter::SetRowSink(IRowSink* sink) {
  CAutoLock streaming(&m_streamingLock);
  // The new sink is referenced before the old one is released, so setting the same sink again
  // cannot destroy it. Null removes the sink.
  if (sink) sink->AddRef();
  if (m_pRowSink) m_pRowSink->Release();
  m_pRowSink = sink;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Rate change

HRESULT VideoDecoderFilter::ChangePlaybackRate(LONGLONG start, LONG rate) {
  // The value lock keeps a rate change from falling into the middle of ScaleTimeByRate on another
  // thread. A change the rate object rejects comes back as E_INVALIDARG.
  CAutoLock values(&m_valueLock);
  return m_rate.Change(start, rate, m_lastStopShared.load()) ? S_OK : E_INVALIDARG;
}

HRESULT VideoDecoderFilter::SetPlaybackRateExact(LONGLONG outputZero, LONG rate) {
  CAutoLock values(&m_valueLock);
  return m_rate.SetExact(outputZero, rate) ? S_OK : E_INVALIDARG;
}

int64_t VideoDecoderFilter::ScaleTimeByRate(int64_t time) {
  CAutoLock values(&m_valueLock);
  return m_rate.Scale(time);
}

int32_t VideoDecoderFilter::AppliedRate() {
  CAutoLock values(&m_valueLock);
  return m_rate.appliedRate;
}

void VideoDecoderFilter::ReleaseShownSample() {
  IMediaSample* old;
  {
    CAutoLock values(&m_valueLock);
    old = m_pShownSample;
    m_pShownSample = nullptr;
    m_shownIsDecoderPicture = false;
  }
  if (old) old->Release();  // never under the value lock: the release may call out
}

void VideoDecoderFilter::RememberShownSample(IMediaSample* sample, int32_t stride, int32_t layout,
                                             bool fieldFlag) {
  // The sample is referenced before it is published, and the old one is released only after the
  // lock is gone, so passing the same sample twice is harmless. A null sample records that the
  // picture shown is the decoder's own.
  if (sample) sample->AddRef();
  IMediaSample* old;
  {
    CAutoLock values(&m_valueLock);
    old = m_pShownSample;
    m_pShownSample = sample;
    m_shownIsDecoderPicture = sample == nullptr;
    m_shownStride = stride;
    m_shownLayout = layout;
    m_shownFieldFlag = fieldFlag;
    // The size is stored with the picture because the stream's size may change before a snapshot
    // is taken; CopyCurrentPicture never copies more than this.
    m_shownWidth = m_alignedWidth;
    m_shownHeight = m_alignedHeight;
  }
  if (old) old->Release();
}
