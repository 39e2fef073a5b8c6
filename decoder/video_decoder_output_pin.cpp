// "Video Out": the picture types it offers and takes, how its type follows the stream (a type
// attached to the next sample, or a reconnection), and the upstream-control conversation.
#include "decoder/video_decoder_filter.h"

#include <vfwmsgs.h>

#include <new>

#include "include/com/dxva1_interfaces.h"
#include "include/com/guids.h"

namespace {

// Decides which picture types the output pin lists, accepts and settles on, and keeps the
// decoder's stride, layout and interlace flags in step with the agreed type. The pin methods
// mostly forward to the filter, and SetMediaType is where an agreed type reaches SetOutputFormat.
// While pictures flow, CheckOutputFormat compares that type with the stream's size, aspect and
// frame time. It then either marks a type to travel with the next sample or calls
// RenegotiateOutput, which offers the entries of GetOutputMediaType to the connected pin again.
// The input pin must be connected first, because the offered types are built from its type.
const GUID kNv12 = FourccSubtype("NV12");
const GUID kYuy2 = FourccSubtype("YUY2");
const GUID kYv12 = FourccSubtype("YV12");
const GUID kFormatVideoInfo = MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
const GUID kFormatVideoInfo2 = MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
const GUID kFormatMpeg2Video = MakeGuid(0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
const IID kDownstreamVideoInfoInterface = MakeGuid(0x6B652FFF, 0x11FE, 0x4FCE, 0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F);

// The software entries of the type list (entries 1 to 8; entry 0 is the DXVA mode).
struct OutputEntry {
  int subtype;  // 0 NV12 (YUY2 with acceleration bit 2), 1 YUY2, 2 YV12
  bool videoInfo2;
  bool interlaceFlags;  // as filled, else 0
};
// The order is the order of preference: entries 1 to 3 use VIDEOINFOHEADER2 with interlace flags,
// 4 and 5 the same header without them, and 6 to 8 the older VIDEOINFOHEADER. GetOutputMediaType
// cuts the list by entry number, so moving a row also changes which receivers get to see it.
const OutputEntry kEntries[] = {
    {0, true, true}, {1, true, true}, {2, true, true}, {0, true, false}, {1, true, false},
    {0, false, false}, {1, false, false}, {2, false, false},
};

bool IsSoftwareSubtype(const GUID& subtype) {
  return subtype == kNv12 || subtype == kYuy2 || subtype == kYv12;
}

}  // namespace

HRESULT QueryPositionInterface(CPosPassThru** position, LPUNKNOWN owner, IPin* input, REFIID riid,
                               void** ppv) {
  if (*position == nullptr) {
    HRESULT hr = S_OK;
    CPosPassThru* made = new (std::nothrow) CPosPassThru(L"Video Decoder position", owner, &hr, input);
    if (made == nullptr) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete made;
      return hr;
    }
    // This reference belongs to the caller's pointer and is dropped with NonDelegatingRelease in
    // the pin's destructor. A plain AddRef would go to the owner, so the pin would hold a
    // reference on itself and never be destroyed.
    made->NonDelegatingAddRef();
    *position = made;
  }
  return (*position)->NonDelegatingQueryInterface(riid, ppv);
}

VideoDecoderOutputPin::VideoDecoderOutputPin(VideoDecoderFilter* filter, HRESULT* phr)
    : CBaseOutputPin(L"Video Decoder output pin", filter, filter->FilterLock(), phr, L"Video Out"),
      m_pDecoder(filter) {
  // Makes the base class propose the types of GetMediaType before those the receiving pin prefers,
  // so the order of the entry list decides.
  m_bTryMyTypesFirst = TRUE;
}

VideoDecoderOutputPin::~VideoDecoderOutputPin() {
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
}

STDMETHODIMP VideoDecoderOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    // The pass-through is built on the input pin, so position and seeking requests made at the
    // output travel upstream.
    return QueryPositionInterface(&m_pPosition, GetOwner(), m_pDecoder->InputPin(), riid, ppv);
  }
  if (riid == IID_IUpstreamControl) return GetInterface(static_cast<IUpstreamControl*>(this), ppv);
  if (riid == IID_IAMVideoAcceleratorNotify) {
    return GetInterface(static_cast<IAMVideoAcceleratorNotify*>(this), ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP VideoDecoderOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  // Cleared first so that the answer from an earlier receiver does not carry over. The probe has
  // to run before the base Connect, which walks the type list whose length depends on it.
  m_downstreamVideoInfo = false;
  if (receivePin) {
    PIN_INFO info{};
    if (SUCCEEDED(receivePin->QueryPinInfo(&info)) && info.pFilter) {
      IUnknown* probe = nullptr;
      if (SUCCEEDED(info.pFilter->QueryInterface(kDownstreamVideoInfoInterface,
                                                 reinterpret_cast<void**>(&probe)))) {
        m_downstreamVideoInfo = true;
        // Just the presence of the interface matters, so the reference is given back at once.
        probe->Release();
      }
      // QueryPinInfo hands out the filter with a reference that the caller has to release.
      info.pFilter->Release();
    }
  }
  return CBaseOutputPin::Connect(receivePin, type);
}

HRESULT VideoDecoderOutputPin::CheckConnect(IPin* pin) {
  // Without an input type there is nothing to build an output type from, so the output cannot be
  // connected first.
  if (!m_pDecoder->InputPin()->IsConnected()) return E_UNEXPECTED;
  return CBaseOutputPin::CheckConnect(pin);
}

HRESULT VideoDecoderOutputPin::CheckMediaType(const CMediaType* type) {
  if (!m_pDecoder->InputPin()->IsConnected()) return E_INVALIDARG;
  return m_pDecoder->CheckOutputType(type);
}

HRESULT VideoDecoderOutputPin::SetMediaType(const CMediaType* type) {
  HRESULT hr = CBaseOutputPin::SetMediaType(type);
  // SetCurrentType also comes through here, so a type taken while streaming updates the stride,
  // layout and flags just as one agreed at connection does.
  if (SUCCEEDED(hr)) m_pDecoder->SetOutputFormat(*type);
  return hr;
}

HRESULT VideoDecoderOutputPin::GetMediaType(int position, CMediaType* type) {
  if (!m_pDecoder->InputPin()->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pDecoder->GetOutputMediaType(position, type);
}

HRESULT VideoDecoderOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Two buffers: the picture last shown stays referenced for snapshots while the next one is
  // decoded. An allocator that keeps to one is taken all the same (the snapshot then lets go of
  // its picture before the next buffer is asked for).
  request->cBuffers = 2;
  // The sample size was set by GetOutputMediaType from the aligned picture size, so the buffer
  // holds whole macroblock rows and not just the displayed part.
  request->cbBuffer = static_cast<long>(m_mt.lSampleSize);
  request->cbAlign = 16;  // the output kernels store aligned rows
  ALLOCATOR_PROPERTIES actual{};
  // When the allocator refuses the request, the properties it already has are read and judged by
  // the same test below.
  if (FAILED(allocator->SetProperties(request, &actual))) {
    HRESULT hr = allocator->GetProperties(&actual);
    if (FAILED(hr)) return hr;
  }
  if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < 1) return E_INVALIDARG;
  // DeliverPicture reads this count: below two, it lets go of the shown sample before asking for
  // the next buffer.
  m_bufferCount = actual.cBuffers;
  return S_OK;
}

STDMETHODIMP VideoDecoderOutputPin::Set(ULONGLONG minimumPeriod, DWORD flag) {
  return m_pDecoder->SetUpstreamControl(minimumPeriod, flag);
}

STDMETHODIMP VideoDecoderOutputPin::Get(ULONGLONG* minimumPeriod, DWORD* flag) {
  return m_pDecoder->GetUpstreamControl(minimumPeriod, flag);
}

STDMETHODIMP VideoDecoderOutputPin::SetRowSink(IRowSink* sink) { return m_pDecoder->SetRowSink(sink); }

STDMETHODIMP VideoDecoderOutputPin::GetUncompSurfacesInfo(const GUID* mode, LPAMVAUncompBufferInfo info) {
  return m_pDecoder->GetUncompSurfacesInfo(mode, info);
}

STDMETHODIMP VideoDecoderOutputPin::SetUncompSurfacesInfo(DWORD allocated) {
  return m_pDecoder->SetUncompSurfacesInfo(allocated);
}

STDMETHODIMP VideoDecoderOutputPin::GetCreateVideoAcceleratorData(const GUID* mode, LPDWORD size, LPVOID* data) {
  return m_pDecoder->GetCreateVideoAcceleratorData(mode, size, data);
}

// ---------------------------------------------------------------------------------------------
// The filter's output types

HRESULT VideoDecoderFilter::CheckOutputType(const CMediaType* type) const {
  if (type == nullptr) return E_POINTER;
  if (type->majortype != kMediaTypeVideo) return VFW_E_TYPE_NOT_ACCEPTED;
  if (type->formattype != kFormatVideoInfo2 && type->formattype != kFormatVideoInfo) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The software subtypes are accepted whatever the acceleration flags say, and sizes are not
  // compared here. CheckOutputFormat deals with them once pictures arrive.
  if (IsSoftwareSubtype(type->subtype)) return S_OK;
  if (!(m_accelerationFlags & kAccelerationOffered) || IsH264Input()) return VFW_E_TYPE_NOT_ACCEPTED;
  const GUID& mode = IsMpeg4Input() ? DxvaModeMpeg4_Guid : DXVA_ModeMPEG2_C_Guid;
  return type->subtype == mode ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Expects bmiHeader.biSizeImage to be set already, because the bit rate is computed from it. The
// bitmap header itself is left alone.
void VideoDecoderFilter::FillVideoInfoHeader2(VIDEOINFOHEADER2* v, bool accelerated) const {
  v->rcSource = RECT{0, 0, m_displayWidth, m_displayHeight};
  v->rcTarget = v->rcSource;
  const REFERENCE_TIME p = m_decimatedPeriod > 0 ? m_decimatedPeriod : m_framePeriod;
  v->AvgTimePerFrame = p;
  // Bytes times 8 bits times 10,000,000 time units a second, over the period: 622080 bytes at a
  // period of 400000 give 124,416,000. The product needs 64 bits, and a period of zero gives a
  // rate of 0 instead of a division by zero.
  v->dwBitRate = p > 0 ? static_cast<DWORD>(int64_t{v->bmiHeader.biSizeImage} * 80000000 / p) : 0;
  v->dwBitErrorRate = 0;
  v->dwInterlaceFlags = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular |
                        AMINTERLACE_DisplayModeBobOrWeave;
  if (!accelerated && (m_accelerationFlags & kAccelerationNoFieldFlags)) v->dwInterlaceFlags = 0;
  v->dwCopyProtectFlags = 0;
  v->dwPictAspectRatioX = static_cast<DWORD>(m_aspectX);
  v->dwPictAspectRatioY = static_cast<DWORD>(m_aspectY);
  v->dwControlFlags = 0;
  v->dwReserved2 = 0;
}

HRESULT VideoDecoderFilter::GetOutputMediaType(int position, CMediaType* type) const {
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  // Entry 0, the DXVA mode, is offered first when DXVA types are allowed (never for MPEG-4,
  // whose mode is only taken when the renderer proposes it); else position p is entry p + 1.
  const bool dxvaOffered = (m_accelerationFlags & kAccelerationOffered) && !IsMpeg4Input();
  const int entry = dxvaOffered ? position : position + 1;
  // The limit counts entry 0 as well: 9 admits all eight software entries, while 6 stops after
  // entry 5 and so hides the three that are listed with the older header.
  const int entries = m_pOutput->DownstreamVideoInfo() ? 9 : 6;
  if (entry >= entries) return VFW_S_NO_MORE_ITEMS;
  const bool accelerated = entry == 0;
  const OutputEntry e = accelerated ? OutputEntry{0, true, true} : kEntries[entry - 1];
  // The flag turns each software entry into the older header form; the DXVA entry always keeps
  // VIDEOINFOHEADER2.
  const bool asVideoInfo = !accelerated && (!e.videoInfo2 || (m_accelerationFlags & kAccelerationVideoInfo));
  int subtype = e.subtype;
  // Entry 1 then becomes a second way to the same YUY2 type as entry 2, so the list keeps its
  // length and numbering.
  if (!accelerated && subtype == 0 && (m_accelerationFlags & kAccelerationYuy2ForNv12)) subtype = 1;
  const GUID& guid = accelerated ? (IsH264Input() ? DxvaModeH264Accel_Guid : DXVA_ModeMPEG2_C_Guid)
                     : subtype == 0 ? kNv12 : subtype == 1 ? kYuy2 : kYv12;
  const WORD bitCount = subtype == 1 ? 16 : 12;
  // A subtype made from a FOURCC carries that code in Data1, so it serves as the bitmap
  // compression too.
  const DWORD compression = accelerated ? MAKEFOURCC('D', 'X', 'V', 'A') : guid.Data1;

  // The input block as a VIDEOINFOHEADER2: an MPEG2VIDEOINFO is cut to its first part; a
  // VIDEOINFOHEADER or MPEG1VIDEOINFO keeps its rectangles, rates and frame time.
  const CMediaType& input = m_pInput->CurrentMediaType();
  VIDEOINFOHEADER2 v{};
  if ((input.formattype == kFormatMpeg2Video || input.formattype == kFormatVideoInfo2) &&
      input.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    v = *reinterpret_cast<const VIDEOINFOHEADER2*>(input.pbFormat);
  } else if (input.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const VIDEOINFOHEADER* old = reinterpret_cast<const VIDEOINFOHEADER*>(input.pbFormat);
    v.rcSource = old->rcSource;
    v.rcTarget = old->rcTarget;
    v.dwBitRate = old->dwBitRate;
    v.dwBitErrorRate = old->dwBitErrorRate;
    v.AvgTimePerFrame = old->AvgTimePerFrame;
    v.bmiHeader = old->bmiHeader;
  }
  BITMAPINFOHEADER& b = v.bmiHeader;
  b.biSize = sizeof(BITMAPINFOHEADER);
  b.biWidth = m_alignedWidth;
  b.biHeight = m_alignedHeight;
  b.biPlanes = 1;
  b.biBitCount = bitCount;
  b.biCompression = compression;
  // The width is a multiple of 16, so the division by 8 is exact: 720 x 576 gives 622080 bytes at
  // 12 bits and 829440 at 16.
  b.biSizeImage = static_cast<DWORD>(m_alignedWidth) * bitCount * m_alignedHeight / 8;
  b.biXPelsPerMeter = b.biYPelsPerMeter = 0;
  b.biClrUsed = b.biClrImportant = 0;
  // Has to come after biSizeImage is set. It replaces the rectangles, rates and frame time copied
  // from the input with the filter's current values.
  FillVideoInfoHeader2(&v, accelerated);
  if (!e.interlaceFlags || (m_accelerationFlags & kAccelerationVideoInfo)) v.dwInterlaceFlags = 0;

  type->InitMediaType();
  type->SetType(&kMediaTypeVideo);
  type->SetSubtype(&guid);
  type->SetTemporalCompression(FALSE);
  type->SetSampleSize(b.biSizeImage);
  if (!asVideoInfo) {
    type->SetFormatType(&kFormatVideoInfo2);
    if (!type->SetFormat(reinterpret_cast<const BYTE*>(&v), sizeof v)) return E_OUTOFMEMORY;
    return S_OK;
  }
  VIDEOINFOHEADER old{};
  old.rcSource = v.rcSource;
  old.rcTarget = v.rcTarget;
  old.dwBitRate = v.dwBitRate;
  old.dwBitErrorRate = v.dwBitErrorRate;
  old.AvgTimePerFrame = v.AvgTimePerFrame;
  old.bmiHeader = v.bmiHeader;
  // The older header has no aspect fields, so the ratio is carried by the pixel densities. For 720
  // x 576 at 4:3, x is (720 * 3 + 8) >> 4 = 135 and y is (576 * 4 + 8) >> 4 = 144.
  old.bmiHeader.biXPelsPerMeter = (b.biWidth * m_aspectY + 8) >> 4;
  old.bmiHeader.biYPelsPerMeter = (b.biHeight * m_aspectX + 8) >> 4;
  type->SetFormatType(&kFormatVideoInfo);
  if (!type->SetFormat(reinterpret_cast<const BYTE*>(&old), sizeof old)) return E_OUTOFMEMORY;
  return S_OK;
}

void VideoDecoderFilter::SetOutputFormat(const CMediaType& type) {
  if (type.formattype == kFormatVideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    // The stride is counted in pixels and comes from the type's bitmap width, which a renderer may
    // have made wider than the picture.
    m_outputStride = v->bmiHeader.biWidth;
    m_outputInterlaceFlags = v->dwInterlaceFlags;
  } else if (type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    m_outputStride = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biWidth;
    m_outputInterlaceFlags = 0;
  }
  // CheckOutputType accepts nothing beyond the software subtypes except a DXVA mode, so any other
  // subtype here means accelerated output.
  m_outputAccelerated = !IsSoftwareSubtype(type.subtype);
  // A DXVA mode names no layout: the surfaces keep the one agreed with the renderer.
  m_outputLayout = m_outputAccelerated ? m_acceleratorLayout
                   : type.subtype == kYuy2 ? kLayoutYuy2 : type.subtype == kNv12 ? kLayoutNv12 : kLayoutYv12;
}

HRESULT VideoDecoderFilter::CheckOutputFormat() {
  const CMediaType& type = m_pOutput->CurrentMediaType();
  const BITMAPINFOHEADER* b;
  RECT target;
  // Starting from the stream's own aspect means a VIDEOINFOHEADER, which states none, never counts
  // as a difference.
  int32_t aspectX = m_aspectX, aspectY = m_aspectY;
  REFERENCE_TIME frameTime;
  if (type.formattype == kFormatVideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
    b = &v->bmiHeader;
    target = v->rcTarget;
    aspectX = static_cast<int32_t>(v->dwPictAspectRatioX);
    aspectY = static_cast<int32_t>(v->dwPictAspectRatioY);
    frameTime = v->AvgTimePerFrame;
  } else if (type.formattype == kFormatVideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    b = &v->bmiHeader;
    target = v->rcTarget;
    frameTime = v->AvgTimePerFrame;
  } else {
    return E_UNEXPECTED;
  }
  // A negative height marks a top-down bitmap; the comparisons need its magnitude.
  const LONG bitmapHeight = b->biHeight < 0 ? -b->biHeight : b->biHeight;
  LONG width = target.right - target.left, height = target.bottom - target.top;
  // An empty target rectangle stands for the whole bitmap.
  if (width < 1) width = b->biWidth;
  if (height < 1) height = bitmapHeight;
  const bool sizeDiffers = width != m_displayWidth || height != m_displayHeight;
  // Reconnect when the picture outgrows the bitmap, or when its size changed and, rounded up to
  // 16, no longer matches it. If the target changes from 1920 x 1088 to 1920 x 1080 in a 1920 x
  // 1088 bitmap, 1080 still rounds to 1088 and a new type on the next sample is enough. A change
  // to 1280 x 720 reconnects.
  const bool reconnect =
      m_alignedWidth > b->biWidth || m_alignedHeight > bitmapHeight ||
      (sizeDiffers && (((m_displayWidth + 15) & ~15) != b->biWidth ||
                       ((m_displayHeight + 15) & ~15) != bitmapHeight));
  if (reconnect) {
    // The allocator's buffers are about to be resized: none may stay referenced.
    ReleaseShownSample();
    ReleaseAccelerator();
    HRESULT hr = RenegotiateOutput();
    if (FAILED(hr)) return hr;
    // The parser keeps the configuration it was given; the renderer hears it again.
    if (m_outputAccelerated) NegotiateAcceleratorConfig(m_config.acceleratorMode);
    // The reconnection has already told the renderer about the new type, so none needs to follow
    // on a sample.
    m_pendingType = false;
    return S_OK;
  }
  const REFERENCE_TIME p = m_decimatedPeriod > 0 ? m_decimatedPeriod : m_framePeriod;
  // The flag is just raised here, never lowered, so a change stays pending until a sample or the
  // row sink has carried it.
  if (sizeDiffers || aspectX != m_aspectX || aspectY != m_aspectY || frameTime != p) {
    m_pendingType = true;
  }
  return S_OK;
}

HRESULT VideoDecoderFilter::RenegotiateOutput() {
  if (!m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  IPin* downstream = m_pOutput->GetConnected();
  HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
  bool accepted = false;
  // An accelerated output tries only the DXVA mode (never built for MPEG-4); a software one
  // only the software entries.
  const bool dxvaOffered = (m_accelerationFlags & kAccelerationOffered) && !IsMpeg4Input();
  const bool accelerated = m_outputAccelerated;
  if (accelerated && !dxvaOffered) return hr;
  // With DXVA on offer, position 0 is the DXVA entry, so a software output starts at 1. If no
  // entry is accepted, hr keeps the last refusal.
  for (int position = (!accelerated && dxvaOffered) ? 1 : 0;; ++position) {
    if (accelerated && position > 0) break;
    CMediaType type;
    if (GetOutputMediaType(position, &type) != S_OK) break;
    hr = downstream->ReceiveConnection(m_pOutput, &type);
    if (SUCCEEDED(hr)) {
      m_pOutput->SetCurrentType(type);
      accepted = true;
      break;
    }
  }
  if (!accepted) return hr;
  IMediaSample* sample = nullptr;
  // The renderer may answer the new connection by attaching a type to the first buffer, for
  // example one with a wider bitmap. It is taken now, before anything is decoded to the old
  // stride, and the buffer goes back unused.
  hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (sample) {
    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
      CMediaType taken(*attached);
      m_pOutput->SetCurrentType(taken);
      // GetMediaType returns a copy that the caller must free.
      DeleteMediaType(attached);
    }
    sample->Release();
  }
  return hr;
}
