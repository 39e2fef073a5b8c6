/*
 * Negotiates video types and moves each sample through the noise engine to the output pin. Types
 * are reduced to a NoiseVideoGeometry, from which the output type, the engine's buffers and the
 * size checks follow. StartStreaming allocates the engine's buffers before pictures arrive;
 * Receive then settles type changes and media times, and ProcessPicture runs the engine and
 * delivers the result. m_width and m_height record the size those buffers were made for, and
 * m_csReceive keeps Set from changing m_settings in the middle of a picture.
 */
#include "filters/noise_reduction/noise_reduction_filter.h"

#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <new>

namespace {

const GUID kYv12 = FourccSubtype("YV12");
const GUID kIyuv = FourccSubtype("IYUV");
// The same planes in the same order as IYUV, under the name most capture sources and the
// platform's AVI Splitter give them (it reports IYUV files as I420 too).
const GUID kI420 = FourccSubtype("I420");
const GUID kNv12 = FourccSubtype("NV12");
const GUID kUyvy = FourccSubtype("UYVY");
const GUID kYuy2 = FourccSubtype("YUY2");
// AM_VIDEO_FLAG_* of a sample's type-specific flags.
constexpr DWORD kFieldMask = 0x03, kField1 = 0x01, kField2 = 0x02, kWeave = 0x08;

// 88 and 112 are the sizes of VIDEOINFOHEADER and VIDEOINFOHEADER2, so a block that passes can be
// read to the end of its bitmap header.
bool HasVideoFormat(const AM_MEDIA_TYPE& t) {
  return t.pbFormat && ((t.formattype == FORMAT_VideoInfo && t.cbFormat >= 88) ||
                        (t.formattype == FORMAT_VideoInfo2 && t.cbFormat >= 112));
}

// Call only after HasVideoFormat has accepted the type: the format pointer is cast without another
// check, and anything but FORMAT_VideoInfo2 is read as the older header.
const BITMAPINFOHEADER& Bitmap(const AM_MEDIA_TYPE& t) {
  if (t.formattype == FORMAT_VideoInfo2) return reinterpret_cast<const VIDEOINFOHEADER2*>(t.pbFormat)->bmiHeader;
  return reinterpret_cast<const VIDEOINFOHEADER*>(t.pbFormat)->bmiHeader;
}

// Bytes of one picture of the layout at the stride and height.
size_t PictureBytes(const GUID& subtype, LONG stride, LONG height) {
  if (subtype == kUyvy || subtype == kYuy2) return size_t(2) * stride * height;
  // Each chroma plane has half the stride and half the height; NV12 interleaves the two but takes
  // the same room. Stride 720 and height 576 give 414720 + 2 * 360 * 288 = 622080 bytes.
  return size_t(stride) * height + 2 * size_t(stride / 2) * (height / 2);
}

}  // namespace

bool ReadNoiseVideoGeometry(const AM_MEDIA_TYPE& type, NoiseVideoGeometry* g) {
  if (!HasVideoFormat(type)) return false;
  const BITMAPINFOHEADER& bitmap = Bitmap(type);
  RECT source, target;
  if (type.formattype == FORMAT_VideoInfo2) {
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    source = v->rcSource, target = v->rcTarget, g->averageTimePerFrame = v->AvgTimePerFrame;
  } else {
    const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    source = v->rcSource, target = v->rcTarget, g->averageTimePerFrame = v->AvgTimePerFrame;
  }
  // A negative biHeight only marks the rows as top-down, so the magnitude is the height.
  g->height = bitmap.biHeight < 0 ? -bitmap.biHeight : bitmap.biHeight;
  g->stride = bitmap.biWidth;
  const LONG targetWidth = target.right - target.left, sourceWidth = source.right - source.left;
  // The target rectangle decides if it is narrower than the stride, then the source rectangle; an
  // empty or full-width one falls through. With biWidth 736 and a target from 0 to 720 the width
  // is 720; with both rectangles empty it is 736.
  g->visibleWidth = targetWidth >= 1 && targetWidth < g->stride   ? targetWidth
                    : sourceWidth >= 1 && sourceWidth < g->stride ? sourceWidth
                                                                  : g->stride;
  return g->stride > 0 && g->height > 0;
}

// ---------------------------------------------------------------------------------------------
// Pins

NoiseReductionInputPin::NoiseReductionInputPin(NoiseReductionFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Noise reduction input", filter, phr, L"Input") {}

STDMETHODIMP NoiseReductionInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  // The base class goes first so that the pin has accepted the allocator before its properties are
  // changed.
  HRESULT hr = CTransformInputPin::NotifyAllocator(allocator, readOnly);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES wanted, actual;
  hr = allocator->GetProperties(&wanted);
  if (FAILED(hr)) return hr;
  if (wanted.cBuffers >= 16) return S_OK;
  // Only the count is raised; size, alignment and prefix go back as they were read. A refusal by
  // the allocator becomes the result of the call.
  wanted.cBuffers = 16;
  return allocator->SetProperties(&wanted, &actual);
}

NoiseReductionOutputPin::NoiseReductionOutputPin(NoiseReductionFilter* filter, HRESULT* phr)
    : QueuedOutputPin<CTransformOutputPin, 4>(L"Noise reduction output", filter, phr, L"Output") {}

// ---------------------------------------------------------------------------------------------
// The filter

NoiseReductionFilter::NoiseReductionFilter(LPUNKNOWN outer, HRESULT* phr, uint32_t cpuFeatures, int32_t cpuMhz)
    : CTransformFilter(L"VYX Noise Reduction Filter", outer, CLSID_VyxNoiseReduction) {
  // The owner is the outer object when the filter is itself aggregated, else the filter, so
  // references taken on the auto-configuration's interface count for the whole.
  m_autoConfig = new (std::nothrow) NoiseReductionAutoConfig(GetOwner(), cpuFeatures, cpuMhz);
  // Running out of memory becomes a null engine here, reported through phr below, instead of an
  // exception leaving the constructor.
  try {
    m_engine = CreateNoiseReducer(cpuFeatures);
  } catch (const std::bad_alloc&) {
  }
  if (m_autoConfig == nullptr || m_engine == nullptr) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  // Whatever a failed load left in m_settings is replaced by the defaults.
  if (!LoadSettings()) m_settings = NoiseReductionSettings{};
}

NoiseReductionFilter::~NoiseReductionFilter() {
  if (m_engine) m_engine->FreeBuffers();
  m_engine.reset();
  // Deleted rather than released: its interface methods count references on the owner, so the
  // filter alone decides its lifetime.
  delete m_autoConfig;
}

STDMETHODIMP NoiseReductionFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_INoiseReductionSettings) return GetInterface(static_cast<INoiseReductionSettings*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  // This has to be the non-delegating query. The ordinary one would go to the owner, come back
  // here and never end.
  if (riid == IID_INoiseReductionAutoConfig && m_autoConfig)
    return m_autoConfig->NonDelegatingQueryInterface(riid, ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP NoiseReductionFilter::Set(const NoiseReductionSettings* settings) {
  CheckPointer(settings, E_POINTER);
  // A count past the four pairs or a strength past 255 has no meaning for the engine.
  if (!NoiseReductionSettingsValid(*settings)) return E_INVALIDARG;
  // The base class holds this same lock while a sample is received, so a picture is processed with
  // either the old settings or the new ones, not a mixture.
  CAutoLock lock(&m_csReceive);
  m_settings = *settings;
  // The new settings are already in force at this point; a failure code here means that they could
  // not be stored.
  return SaveSettings();
}

STDMETHODIMP NoiseReductionFilter::Get(NoiseReductionSettings* settings) {
  CheckPointer(settings, E_POINTER);
  CAutoLock lock(&m_csReceive);
  *settings = m_settings;
  return S_OK;
}

STDMETHODIMP NoiseReductionFilter::GetCapability(DWORD index, DWORD* value) {
  CheckPointer(value, E_POINTER);
  // Starts at 0 because the value is handed back even when the index is refused.
  uint32_t v = 0;
  const bool offered = NoiseReductionCapability(index, &v);
  *value = v;
  return offered ? S_OK : E_INVALIDARG;
}

STDMETHODIMP NoiseReductionFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  pages->cElems = 1;
  // COM rules make the caller free this array with CoTaskMemFree, so it must come from the
  // matching allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_VyxNoiseReductionPage;
  return S_OK;
}

CBasePin* NoiseReductionFilter::GetPin(int n) {
  // The pins are made on first request, both or neither. If either fails, both pointers go back to
  // null, so a later call starts afresh and m_pInput alone tells whether the pair exists.
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) NoiseReductionInputPin(this, &hr);
    if (m_pInput == nullptr || FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
    m_pOutput = new (std::nothrow) NoiseReductionOutputPin(this, &hr);
    if (m_pOutput == nullptr || FAILED(hr)) {
      delete m_pOutput;
      m_pOutput = nullptr;
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT NoiseReductionFilter::CheckInputType(const CMediaType* in) {
  if (in->majortype != MEDIATYPE_Video) return E_INVALIDARG;
  const GUID& s = in->subtype;
  if (s != kYv12 && s != kNv12 && s != kIyuv && s != kI420 && s != kUyvy && s != kYuy2) return E_INVALIDARG;
  return HasVideoFormat(*in) ? S_OK : E_INVALIDARG;
}

// The input type is not consulted, since each accepted layout can be converted to either output.
// Sizes are not compared here; ProcessPicture compares them for each picture.
HRESULT NoiseReductionFilter::CheckTransform(const CMediaType*, const CMediaType* out) {
  if (out->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  return out->subtype == kYv12 || out->subtype == kIyuv ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT NoiseReductionFilter::OutputTypeFor(const CMediaType& input, int position, CMediaType* type) const {
  NoiseVideoGeometry g;
  // This is a success code, so callers must compare the result with S_OK; a FAILED test would let
  // an unfilled type through.
  if (!ReadNoiseVideoGeometry(input, &g)) return VFW_S_NO_MORE_ITEMS;
  // The output is packed to the visible width, so padding in the input stride is not carried over.
  const LONG w = g.visibleWidth, h = g.height;
  const DWORD imageSize = DWORD((h + h / 2) * w);
  const GUID& subtype = position == 0 ? kYv12 : kIyuv;
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(&subtype);
  type->SetSampleSize(imageSize);
  type->SetTemporalCompression(FALSE);
  // Bytes per picture times 8 bits times 10000000 units of 100 ns per second, divided by the
  // period. A 622080-byte picture every 400000 units gives 124416000 bits per second. The product
  // needs 64 bits, and a period of 0 gives rate 0 instead of a division by zero.
  const DWORD bitRate =
      g.averageTimePerFrame > 0 ? DWORD(LONGLONG(imageSize) * 80000000 / g.averageTimePerFrame) : 0;
  BITMAPINFOHEADER bitmap = {};
  bitmap.biSize = 40;
  bitmap.biWidth = w;
  bitmap.biHeight = h;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 12;
  // A FOURCC subtype carries its four-character code in Data1.
  bitmap.biCompression = subtype.Data1;
  bitmap.biSizeImage = imageSize;
  const RECT rect = {0, 0, w, h};
  // The output keeps the input's kind of format block, so interlace flags, copy protection and
  // aspect ratio survive when the input has them.
  if (input.formattype == FORMAT_VideoInfo2) {
    const VIDEOINFOHEADER2* source = reinterpret_cast<const VIDEOINFOHEADER2*>(input.pbFormat);
    VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (v == nullptr) return E_OUTOFMEMORY;
    *v = VIDEOINFOHEADER2{};
    v->rcSource = v->rcTarget = rect;
    v->dwBitRate = bitRate;
    v->AvgTimePerFrame = source->AvgTimePerFrame;
    v->dwInterlaceFlags = source->dwInterlaceFlags;
    v->dwCopyProtectFlags = source->dwCopyProtectFlags;
    v->dwPictAspectRatioX = source->dwPictAspectRatioX;
    v->dwPictAspectRatioY = source->dwPictAspectRatioY;
    v->bmiHeader = bitmap;
    type->SetFormatType(&FORMAT_VideoInfo2);
  } else {
    const VIDEOINFOHEADER* source = reinterpret_cast<const VIDEOINFOHEADER*>(input.pbFormat);
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (v == nullptr) return E_OUTOFMEMORY;
    *v = VIDEOINFOHEADER{};
    v->rcSource = v->rcTarget = rect;
    v->dwBitRate = bitRate;
    v->AvgTimePerFrame = source->AvgTimePerFrame;
    v->bmiHeader = bitmap;
    type->SetFormatType(&FORMAT_VideoInfo);
  }
  return S_OK;
}

HRESULT NoiseReductionFilter::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position >= 2) return VFW_S_NO_MORE_ITEMS;
  return OutputTypeFor(m_pInput->CurrentMediaType(), position, type);
}

HRESULT NoiseReductionFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // These are floors: larger values already asked for by the downstream side stay.
  if (request->cbAlign < 32) request->cbAlign = 32;
  if (request->cBuffers < 4) request->cBuffers = 4;
  const LONG sampleSize = LONG(m_pOutput->CurrentMediaType().GetSampleSize());
  if (request->cbBuffer < sampleSize) request->cbBuffer = sampleSize;
  ALLOCATOR_PROPERTIES actual;
  // An allocator that cannot give what the pictures need fails the connection rather than
  // handing out buffers the pictures overrun.
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < sampleSize ? E_FAIL : S_OK;
}

HRESULT NoiseReductionFilter::StartStreaming() {
  NoiseVideoGeometry g;
  // The type is read again at each start, since the input may have been reconnected with another
  // size while stopped.
  if (!ReadNoiseVideoGeometry(m_pInput->CurrentMediaType(), &g)) return VFW_E_TYPE_NOT_ACCEPTED;
  m_mediaTime = 0;
  if (!m_engine->AllocateBuffers(g.visibleWidth, g.height)) return E_OUTOFMEMORY;
  m_width = g.visibleWidth;
  m_height = g.height;
  return S_OK;
}

HRESULT NoiseReductionFilter::StopStreaming() {
  m_width = m_height = 0;
  m_engine->FreeBuffers();
  return S_OK;
}

HRESULT NoiseReductionFilter::Receive(IMediaSample* sample) {
  // Flushing, stopped and error states all come back as S_FALSE, which tells the upstream filter
  // to send no more.
  if (m_pInput->CheckStreaming() != S_OK) return S_FALSE;
  if (!m_pOutput->IsConnected() || m_State == State_Stopped) return S_OK;
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // Samples of other streams are not pictures and pass on unchanged.
  if (props->dwStreamId != AM_STREAM_MEDIA) return m_pOutput->Deliver(sample);
  // The new type has to be in place before ProcessPicture reads the geometry from the pin, or the
  // picture would be measured by the old one.
  if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType) {
    CMediaType type(*props->pMediaType);
    m_pInput->SetMediaType(&type);
  }
  // A picture without a start time is dropped, yet reported as accepted so that the source keeps
  // going.
  if (!(props->dwSampleFlags & AM_SAMPLE_TIMEVALID)) return S_OK;
  const bool hasStop = (props->dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
  LONGLONG mediaStart, mediaStop;
  // Without media times the picture is numbered one past the previous start: the first after
  // StartStreaming gets 1 to 2, the next 2 to 3.
  if (sample->GetMediaTime(&mediaStart, &mediaStop) != S_OK) {
    mediaStart = m_mediaTime + 1;
    mediaStop = mediaStart + 1;
  }
  m_mediaTime = mediaStart;
  return ProcessPicture(sample, props->tStart, props->tStop, hasStop, mediaStart, mediaStop);
}

HRESULT NoiseReductionFilter::ProcessPicture(IMediaSample* in, REFERENCE_TIME start, REFERENCE_TIME stop,
                                             bool hasStop, LONGLONG mediaStart, LONGLONG mediaStop) {
  const CMediaType& inputType = m_pInput->CurrentMediaType();
  NoiseVideoGeometry g;
  if (!ReadNoiseVideoGeometry(inputType, &g)) return VFW_E_INVALIDMEDIATYPE;
  // A picture whose type changed its size mid-stream gets engine buffers of its own size and an
  // output type to match, rather than running over the buffers made for the first size.
  const bool resized = g.visibleWidth != m_width || g.height != m_height;
  if (resized) {
    if (!m_engine->AllocateBuffers(g.visibleWidth, g.height)) return E_OUTOFMEMORY;
    m_width = g.visibleWidth;
    m_height = g.height;
  }
  BYTE* source = nullptr;
  // The engine goes by stride and height and is not told the sample's length, so the buffer must
  // hold the whole picture the type describes.
  if (FAILED(in->GetPointer(&source)) || source == nullptr ||
      size_t(in->GetSize()) < PictureBytes(inputType.subtype, g.stride, g.height))
    return VFW_E_BUFFER_OVERFLOW;

  IMediaSample* out = nullptr;
  // With no buffer to be had, for instance while downstream is flushing, the picture is dropped
  // without stopping the source. From here on, each way out must release the sample.
  if (FAILED(m_pOutput->GetDeliveryBuffer(&out, &start, hasStop ? &stop : nullptr, 0))) return S_OK;
  AM_MEDIA_TYPE* downstreamType = nullptr;
  // A downstream filter can attach a new type to the buffer it hands out, often to ask for another
  // stride. It is adopted before the output geometry is read, and the returned copy has to be
  // freed here.
  if (out->GetMediaType(&downstreamType) == S_OK && downstreamType) {
    CMediaType type(*downstreamType);
    m_pOutput->SetMediaType(&type);
  }
  if (downstreamType) DeleteMediaType(downstreamType);
  NoiseVideoGeometry outGeometry;
  // A stride wider than the picture is fine, such as 768 for a width of 720; a narrower one or
  // another height calls for a new type.
  if (!ReadNoiseVideoGeometry(m_pOutput->CurrentMediaType(), &outGeometry) || outGeometry.height != g.height ||
      outGeometry.stride < g.visibleWidth) {
    // The output type still describes the old size: the sample carries the new one.
    CMediaType type;
    // The replacement keeps the plane order already agreed with downstream.
    const int position = m_pOutput->CurrentMediaType().subtype == kIyuv ? 1 : 0;
    if (OutputTypeFor(inputType, position, &type) != S_OK || !ReadNoiseVideoGeometry(type, &outGeometry)) {
      out->Release();
      return VFW_E_INVALIDMEDIATYPE;
    }
    out->SetMediaType(&type);
    m_pOutput->SetMediaType(&type);
  }
  const LONG outputStride = outGeometry.stride, h = g.height;
  BYTE* destination = nullptr;
  // Both dimensions come from the final output type, so this has to follow the type changes above
  // and precede the engine's writes.
  const size_t outputBytes = size_t(h + h / 2) * outputStride;
  if (FAILED(out->GetPointer(&destination)) || destination == nullptr || size_t(out->GetSize()) < outputBytes) {
    out->Release();
    return VFW_E_BUFFER_OVERFLOW;
  }

  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  NoiseFieldMode fieldMode = NoiseFieldMode::Progressive;
  // Periods are in 100 ns units, so under 250000 means more than 40 samples a second, where a
  // sample may be a single field: 50 a second is 200000 and takes this branch, 25 a second is
  // 400000 and does not. Slower material counts as interlaced unless it is flagged for weaving or
  // has 300 rows or fewer.
  if (g.averageTimePerFrame < 250000) {
    const DWORD field = props->dwTypeSpecificFlags & kFieldMask;
    fieldMode = field == kField1 ? NoiseFieldMode::Field1 : field == kField2 ? NoiseFieldMode::Field2
                                                                             : NoiseFieldMode::Progressive;
  } else if (!(props->dwTypeSpecificFlags & kWeave) && h > 300) {
    fieldMode = NoiseFieldMode::Interlaced;
  }
  const GUID& subtype = inputType.subtype;
  const NoiseInputLayout layout = subtype == kUyvy   ? NoiseInputLayout::Uyvy
                                  : subtype == kYuy2 ? NoiseInputLayout::Yuy2
                                  : subtype == kNv12 ? NoiseInputLayout::Nv12
                                                     : NoiseInputLayout::Planar;
  // 1 exchanges the chroma planes. YV12 stores V before U and IYUV the reverse, so YV12 to YV12
  // gives 0, YV12 to IYUV gives 1, and IYUV to IYUV gives 1 ^ 1 = 0. For NV12 and the packed
  // layouts the output order alone decides.
  int32_t swap = m_pOutput->CurrentMediaType().subtype != kYv12 ? 1 : 0;
  if (subtype == kIyuv || subtype == kI420) swap ^= 1;
  const NoiseReductionFrame frame = {g.visibleWidth, h, g.stride, outputStride, layout, fieldMode, swap,
                                     source, destination};
  m_engine->ReduceNoiseFrame(frame, m_settings);

  IMediaSample2* out2 = nullptr;
  if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2)))) {
    // The first 8 bytes of the structure are its size field and dwTypeSpecificFlags. Reading and
    // writing just those passes the field flags downstream and leaves the sample's other
    // properties as they are.
    AM_SAMPLE2_PROPERTIES head = {};
    if (SUCCEEDED(out2->GetProperties(8, reinterpret_cast<BYTE*>(&head)))) {
      head.dwTypeSpecificFlags = props->dwTypeSpecificFlags;
      out2->SetProperties(8, reinterpret_cast<const BYTE*>(&head));
    }
    out2->Release();
  }
  // A missing stop time stays missing instead of being sent on as a made-up value.
  out->SetTime(&start, hasStop ? &stop : nullptr);
  out->SetMediaTime(&mediaStart, &mediaStop);
  out->SetActualDataLength(LONG(outputBytes));
  // The queue's result: a failed delivery downstream reaches the upstream filter.
  const HRESULT hr = m_pOutput->Deliver(out);
  // Gives up the reference from GetDeliveryBuffer whether or not the delivery succeeded.
  out->Release();
  return hr;
}
