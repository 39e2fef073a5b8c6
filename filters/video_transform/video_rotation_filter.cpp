/*
 * Mirrors or turns NV12 pictures and delivers them with a matching media type. The mode is the
 * shared state: GetMediaType derives the output size from it at connection, and DeliverRotated
 * reads it again for each picture. Receive takes over a type change from upstream, gets an output
 * sample, takes over a type attached to that sample, and hands both samples to DeliverRotated,
 * which checks the sizes, runs the kernel and copies times and flags. An input type set while the
 * output is connected raises m_outputTypePending, so the next delivered picture carries a
 * refreshed type downstream.
 */
#include "filters/video_transform/video_rotation_filter.h"

#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "include/com/guids.h"

namespace {

// The first 32 bits of a FOURCC subtype are the code itself, which GetMediaType copies to
// biCompression through Data1.
const GUID kNv12 = FourccSubtype("NV12");
// AM_VIDEO_FLAG_* of a sample's type-specific flags.
constexpr DWORD kFieldMask = 0x03, kField1 = 0x01, kField2 = 0x02, kWeave = 0x08;

// 88 and 112 are the sizes of VIDEOINFOHEADER and VIDEOINFOHEADER2, so a block that passes can be
// read through the matching structure.
bool HasVideoFormat(const AM_MEDIA_TYPE& t) {
  return (t.formattype == FORMAT_VideoInfo && t.cbFormat >= 88 && t.pbFormat) ||
         (t.formattype == FORMAT_VideoInfo2 && t.cbFormat >= 112 && t.pbFormat);
}

struct Size {
  LONG width, height;
};

// The output picture: the input's visible size, exchanged and rounded down (width to 16 rows,
// height to 4) for the quarter turns.
Size OutputSize(const VideoGeometry& g, bool turns) {
  // A 1920x1080 input turns into 1072x1920: 1080 & ~15 drops the last 8 rows, while 1920 is
  // already a multiple of 4.
  if (turns) return Size{g.visibleHeight & ~15, g.visibleWidth & ~3};
  return Size{g.visibleWidth, g.visibleHeight};
}

}  // namespace

VideoRotationFilter::VideoRotationFilter(LPUNKNOWN outer, HRESULT* phr)
    : VideoTransformFilter(L"VYX Video Rotation Filter", outer, CLSID_VyxVideoRotation) {
  m_upstreamFlag = 1;
  m_kernels = CreateVideoProcKernels();
  // phr is written on failure alone, so an error already stored there survives.
  if (m_kernels == nullptr) *phr = E_OUTOFMEMORY;
}

VideoRotationFilter::~VideoRotationFilter() { delete m_kernels; }

STDMETHODIMP VideoRotationFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVideoRotationProperties) return GetInterface(static_cast<IVideoRotationProperties*>(this), ppv);
  if (riid == IID_IVideoRotationSettings) return GetInterface(static_cast<IVideoRotationSettings*>(this), ppv);
  return VideoTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// No lock is needed: the mode is one aligned LONG that SetMode replaces with InterlockedExchange,
// so a reader gets the old or the new value whole.
STDMETHODIMP VideoRotationFilter::GetMode(LONG* mode) {
  CheckPointer(mode, E_POINTER);
  *mode = m_mode;
  return S_OK;
}

// Any mode of 0-5 applies from the next picture, except that the output's geometry (width and
// height exchanged in modes 3 and 5) is fixed at its connection: a change of the exchange is
// taken while stopped and reconnects the output.
STDMETHODIMP VideoRotationFilter::SetMode(LONG mode) {
  if (mode < 0 || mode > 5) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  const LONG old = m_mode;
  // Going from 0 to 3 changes the exchange and takes this branch. Going from 0 to 1 or from 3 to 5
  // leaves the output size alone and is a plain store, allowed while running.
  if (Turns(old) != Turns(mode)) {
    const bool connected = m_pOutput && m_pOutput->IsConnected();
    if (connected && !IsStopped()) return VFW_E_WRONG_STATE;
    // Stored before the reconnection, because GetMediaType reads m_mode when the pins negotiate
    // the new size.
    InterlockedExchange(&m_mode, mode);
    // The aspect pair is kept in the output's orientation, so it is exchanged together with the
    // mode: 16 and 9 become 9 and 16.
    const LONG x = m_aspectX;
    m_aspectX = m_aspectY;
    m_aspectY = x;
    if (connected) {
      HRESULT hr = ReconnectOutput();
      if (FAILED(hr)) {
        InterlockedExchange(&m_mode, old);
        m_aspectY = m_aspectX;
        m_aspectX = x;
        ReconnectOutput();
        return hr;
      }
    }
  } else {
    InterlockedExchange(&m_mode, mode);
  }
  m_settingsChanged = 1;
  return S_OK;
}

STDMETHODIMP VideoRotationFilter::SetMode(const LONG* mode) {
  CheckPointer(mode, E_POINTER);
  return SetMode(*mode);
}

HRESULT VideoRotationFilter::ReconnectOutput() {
  IPin* peer = m_pOutput->GetConnected();
  // Disconnect drops the output pin's own reference to its peer; this one keeps the peer alive
  // until the new Connect has used it.
  peer->AddRef();
  m_pOutput->Disconnect();
  // IPin::Disconnect breaks one side of a connection only, and a pin that still counts as
  // connected would refuse the new Connect.
  peer->Disconnect();
  HRESULT hr = m_pOutput->Connect(peer, nullptr);
  peer->Release();
  return hr;
}

STDMETHODIMP VideoRotationFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  pages->cElems = 1;
  // The caller frees the array with CoTaskMemFree, so it must come from the COM task allocator.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_VyxVideoRotationPage;
  return S_OK;
}

STDMETHODIMP VideoRotationFilter::Load(IStream* stream) {
  CheckPointer(stream, E_POINTER);
  BYTE bytes[4] = {};
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
  if (FAILED(hr)) return hr;
  if (read < sizeof bytes) return E_FAIL;
  // Lowest byte first: 05 00 00 00 gives mode 5. The top byte is widened to ULONG so that its
  // shift by 24 cannot run into the sign bit of an int.
  const LONG mode = static_cast<LONG>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<ULONG>(bytes[3]) << 24);
  // Going through SetMode gives a stored mode the same range test and the same stopped-state rule
  // as one set by a caller.
  return static_cast<IVideoRotationProperties*>(this)->SetMode(&mode);
}

STDMETHODIMP VideoRotationFilter::Save(IStream* stream, BOOL clearDirty) {
  CheckPointer(stream, E_POINTER);
  if (clearDirty) m_settingsChanged = 0;
  LONG mode = 0;
  static_cast<IVideoRotationProperties*>(this)->GetMode(&mode);
  const ULONG m = static_cast<ULONG>(mode);
  const BYTE bytes[4] = {static_cast<BYTE>(m), static_cast<BYTE>(m >> 8), static_cast<BYTE>(m >> 16),
                         static_cast<BYTE>(m >> 24)};
  ULONG written = 0;
  return stream->Write(bytes, sizeof bytes, &written);
}

STDMETHODIMP VideoRotationFilter::GetSizeMax(ULARGE_INTEGER* size) {
  CheckPointer(size, E_POINTER);
  size->QuadPart = 4;
  return S_OK;
}

// Mirroring keeps the field order; every other mode mixes the fields, so the frame-period wish
// goes upstream as progressive.
HRESULT VideoRotationFilter::SetUpstreamControl(REFERENCE_TIME minimumPeriod, LONG flag) {
  const LONG mode = m_mode;
  return VideoTransformFilter::SetUpstreamControl(minimumPeriod, mode == 0 || mode == 1 ? flag : 1);
}

HRESULT VideoRotationFilter::CheckInputType(const CMediaType* in) {
  if (in->majortype != MEDIATYPE_Video || in->subtype != kNv12 || !HasVideoFormat(*in)) return E_INVALIDARG;
  return S_OK;
}

// Judges the output's major type and subtype alone; whether the picture fits the agreed size is
// tested in DeliverRotated for each sample.
HRESULT VideoRotationFilter::CheckTransform(const CMediaType*, const CMediaType* out) {
  return out->majortype == MEDIATYPE_Video && out->subtype == kNv12 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoRotationFilter::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  const CMediaType& in = m_pInput->CurrentMediaType();
  if (!HasVideoFormat(in)) return VFW_S_NO_MORE_ITEMS;
  VideoGeometry g;
  GetVideoGeometry(&in, &g);
  // The mode is read once, so that size and aspect in the offered type agree even if it changes
  // meanwhile.
  const bool turns = Turns(m_mode);
  const Size size = OutputSize(g, turns);
  // NV12 takes 12 bits per pixel: 1072x1920 gives 3,087,360 bytes.
  const ULONG image = static_cast<ULONG>(size.width) * size.height * 12 / 8;
  const RECT rect = {0, 0, size.width, size.height};
  const REFERENCE_TIME period = g.framePeriod;
  // Bytes times 8 bits times 10,000,000 units of 100 ns per second, divided by the frame period.
  // An image of 3,110,400 bytes at period 400000 gives 622,080,000 bits per second; an unknown
  // period gives 0.
  const DWORD bitRate = period > 0 ? static_cast<DWORD>(static_cast<ULONGLONG>(image) * 80000000ULL / period) : 0;
  BITMAPINFOHEADER header = {};
  header.biSize = 40;
  header.biWidth = size.width;
  header.biHeight = size.height;
  header.biPlanes = 1;
  header.biBitCount = 12;
  header.biCompression = kNv12.Data1;
  header.biSizeImage = image;
  type->InitMediaType();
  type->SetType(&MEDIATYPE_Video);
  type->SetSubtype(&kNv12);
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = image;
  if (in.formattype == FORMAT_VideoInfo2) {
    const VIDEOINFOHEADER2* source = reinterpret_cast<const VIDEOINFOHEADER2*>(in.pbFormat);
    VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (v == nullptr) return E_OUTOFMEMORY;
    *v = VIDEOINFOHEADER2{};
    v->rcSource = v->rcTarget = rect;
    v->dwBitRate = bitRate;
    v->AvgTimePerFrame = period;
    v->dwInterlaceFlags = source->dwInterlaceFlags;
    v->dwCopyProtectFlags = source->dwCopyProtectFlags;
    DWORD x = source->dwPictAspectRatioX, y = source->dwPictAspectRatioY;
    // Without a complete aspect ratio the visible size stands in for it, taken before the turn
    // because the exchange follows below.
    if (x == 0 || y == 0) x = static_cast<DWORD>(g.visibleWidth), y = static_cast<DWORD>(g.visibleHeight);
    v->dwPictAspectRatioX = turns ? y : x;
    v->dwPictAspectRatioY = turns ? x : y;
    v->bmiHeader = header;
    type->SetFormatType(&FORMAT_VideoInfo2);
  } else {
    const VIDEOINFOHEADER* source = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat);
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(type->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (v == nullptr) return E_OUTOFMEMORY;
    *v = VIDEOINFOHEADER{};
    v->rcSource = v->rcTarget = rect;
    v->dwBitRate = bitRate;
    v->AvgTimePerFrame = period;
    v->bmiHeader = header;
    v->bmiHeader.biXPelsPerMeter = turns ? source->bmiHeader.biYPelsPerMeter : source->bmiHeader.biXPelsPerMeter;
    v->bmiHeader.biYPelsPerMeter = turns ? source->bmiHeader.biXPelsPerMeter : source->bmiHeader.biYPelsPerMeter;
    type->SetFormatType(&FORMAT_VideoInfo);
  }
  return S_OK;
}

HRESULT VideoRotationFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  if (direction == PINDIR_OUTPUT) return S_OK;
  // A connected output still carries a type made for the previous input; DeliverRotated refreshes
  // it with the next picture.
  if (m_pOutput && m_pOutput->IsConnected()) m_outputTypePending = 1;
  LONG x, y;
  if (type->formattype == FORMAT_VideoInfo2) {
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat);
    m_inputInterlaceFlags = v->dwInterlaceFlags;
    x = static_cast<LONG>(v->dwPictAspectRatioX), y = static_cast<LONG>(v->dwPictAspectRatioY);
  } else {
    const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    m_inputInterlaceFlags = 0;
    x = v->bmiHeader.biXPelsPerMeter, y = v->bmiHeader.biYPelsPerMeter;
  }
  const bool turns = Turns(m_mode);
  // The pair holds the picture aspect for a VIDEOINFOHEADER2 input and pixels per metre for a
  // VIDEOINFOHEADER input, in both cases already exchanged for the output.
  m_aspectX = turns ? y : x;
  m_aspectY = turns ? x : y;
  return S_OK;
}

HRESULT VideoRotationFilter::Receive(IMediaSample* sample) {
  if (m_pInput->CheckStreaming() != S_OK) return S_FALSE;
  if (!m_pOutput->IsConnected() || IsStopped()) return S_OK;
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType) {
    const CMediaType changed(*props->pMediaType);
    m_pInput->SetMediaType(&changed);
  }
  IMediaSample* out = nullptr;
  // Without an output buffer the picture is dropped, and S_OK lets upstream go on.
  if (FAILED(m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0))) return S_OK;
  AM_MEDIA_TYPE* downstreamType = nullptr;
  // The allocator can attach a new type to the sample it hands out. It must be installed before
  // DeliverRotated, which takes the destination stride from the output pin's type.
  if (out->GetMediaType(&downstreamType) == S_OK && downstreamType) {
    const CMediaType changed(*downstreamType);
    m_pOutput->SetMediaType(&changed);
    DeleteMediaType(downstreamType);
  }
  const HRESULT hr = DeliverRotated(sample, out);
  out->Release();
  return hr;
}

HRESULT VideoRotationFilter::DeliverRotated(IMediaSample* in, IMediaSample* out) {
  const CMediaType& inType = m_pInput->CurrentMediaType();
  const CMediaType& outType = m_pOutput->CurrentMediaType();
  if (!HasVideoFormat(inType) || !HasVideoFormat(outType)) return S_OK;
  VideoGeometry g, o;
  GetVideoGeometry(&inType, &g);
  GetVideoGeometry(&outType, &o);
  const LONG mode = m_mode;
  const Size size = OutputSize(g, Turns(mode));
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  int32_t fieldMode = 0;
  if (inType.formattype == FORMAT_VideoInfo2) {
    // Field modes: 2 for a sample holding field 1, 3 for field 2, 1 for an interlaced frame not
    // marked weave, 0 otherwise. VIDEOINFOHEADER input stays at 0.
    const DWORD fields = props->dwTypeSpecificFlags & kFieldMask;
    if (fields == kField1) {
      fieldMode = 2;
    } else if (fields == kField2) {
      fieldMode = 3;
    } else if ((m_inputInterlaceFlags & AMINTERLACE_IsInterlaced) &&
               !(props->dwTypeSpecificFlags & kWeave)) {
      fieldMode = 1;
    }
  }
  // Both pictures must lie inside their samples: a type that does not match its buffers (or a
  // mode whose geometry the output was not connected for) writes nothing.
  const LONGLONG sourceBytes = static_cast<LONGLONG>(g.bitmapWidth) * g.bitmapHeight * 3 / 2;
  // Counts the rows the rotated picture writes at the output's stride: 1072 bytes by 1920 + 960
  // rows is 3,087,360 bytes.
  const LONGLONG destinationBytes = static_cast<LONGLONG>(o.bitmapWidth) * (size.height + size.height / 2);
  // With a 720x576 output type, mode 3 on a 720x576 input needs 576x720; 720 rows exceed 576, so
  // the picture is dropped.
  if (size.width > o.bitmapWidth || size.height > o.bitmapHeight || destinationBytes > out->GetSize() ||
      sourceBytes > in->GetActualDataLength() ||
      g.sourceLeft + g.visibleWidth > g.bitmapWidth || g.sourceTop + g.visibleHeight > g.bitmapHeight) {
    return S_OK;
  }
  BYTE* source = nullptr;
  BYTE* destination = nullptr;
  in->GetPointer(&source);
  out->GetPointer(&destination);
  PictureDesc d{};
  d.sourceX = g.sourceLeft, d.sourceY = g.sourceTop;
  d.sourceWidth = g.visibleWidth, d.sourceHeight = g.visibleHeight;
  d.sourceStride = g.bitmapWidth, d.sourceBufferHeight = g.bitmapHeight;
  d.destinationWidth = size.width, d.destinationHeight = size.height;
  d.destinationStride = o.bitmapWidth;
  d.sourceFormat = d.destinationFormat = kFormatNv12;
  d.fieldMode = fieldMode;
  d.rotationMode = mode;
  d.destination = destination;
  SetPicturePlanes(source, &d);
  if (!RotateFrame(m_kernels, &d)) return E_OUTOFMEMORY;

  IMediaSample2* out2 = nullptr;
  if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&out2)))) {
    AM_SAMPLE2_PROPERTIES p = {};
    if (SUCCEEDED(out2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)))) {
      // The rotated picture goes out as a whole frame. This comes before the time and
      // discontinuity calls because SetProperties writes the full structure back.
      p.dwTypeSpecificFlags = kWeave;
      out2->SetProperties(sizeof p, reinterpret_cast<BYTE*>(&p));
    }
    out2->Release();
  }
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = in->GetTime(&start, &stop);
  if (SUCCEEDED(times)) out->SetTime(&start, times == VFW_S_NO_STOP_TIME ? nullptr : &stop);
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
  out->SetActualDataLength(static_cast<long>(outType.lSampleSize));

  // The copied type gets the current frame period and aspect, then goes both on the sample, where
  // downstream sees it with this picture, and on the output pin.
  if (m_outputTypePending) {
    CMediaType next(outType);
    if (next.formattype == FORMAT_VideoInfo2) {
      VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(next.pbFormat);
      v->AvgTimePerFrame = g.framePeriod;
      if (inType.formattype == FORMAT_VideoInfo2) {
        v->dwPictAspectRatioX = static_cast<DWORD>(m_aspectX);
        v->dwPictAspectRatioY = static_cast<DWORD>(m_aspectY);
        v->dwInterlaceFlags = 0;
      }
      v->bmiHeader.biXPelsPerMeter = m_aspectX;
      v->bmiHeader.biYPelsPerMeter = m_aspectY;
    } else {
      VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(next.pbFormat);
      v->AvgTimePerFrame = g.framePeriod;
      v->bmiHeader.biXPelsPerMeter = m_aspectX;
      v->bmiHeader.biYPelsPerMeter = m_aspectY;
    }
    out->SetMediaType(&next);
    m_pOutput->SetMediaType(&next);
    m_outputTypePending = 0;
  }
  return m_pOutput->Deliver(out);
}
