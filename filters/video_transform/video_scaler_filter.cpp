// The Video Scaler's settings, persistence and media types. Pictures: video_scaler_frames.cpp.
#include "filters/video_transform/video_scaler_filter.h"

#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "filters/video_transform/video_scaler_types.h"
#include "module/portable/processor_services.h"

VideoScalerFilter::VideoScalerFilter(LPUNKNOWN outer, HRESULT* phr)
    : VideoTransformFilter(L"VYX Video Scaler Filter", outer, CLSID_VyxVideoScaler) {
  m_kernels = CreateVideoProcKernels();
  if (m_kernels != nullptr) m_engine = new (std::nothrow) ScalerEngine(m_kernels);
  // The engine is made only when the kernels exist, so this one test covers the failure of either.
  if (m_engine == nullptr) *phr = E_OUTOFMEMORY;
  uint32_t mask = 1;
  m_usableProcessors = GetUsableProcessorCount(&mask);
  m_usableMask = mask;
}

VideoScalerFilter::~VideoScalerFilter() {
  ReleaseOutputSample();
  // The engine was built on the kernel object's pointer, so it goes first.
  delete m_engine;
  delete m_kernels;
}

STDMETHODIMP VideoScalerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IVideoScalerProperties) return GetInterface(static_cast<IVideoScalerProperties*>(this), ppv);
  if (riid == IID_IVideoScalerSettings) return GetInterface(static_cast<IVideoScalerSettings*>(this), ppv);
  return VideoTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP VideoScalerFilter::GetSize(ScalerSize* size) {
  CheckPointer(size, E_POINTER);
  CAutoLock lock(&m_csSettings);
  size->width = m_outputWidth;
  size->height = m_outputHeight;
  return S_OK;
}

namespace {
// 0 keeps the input's size; anything else must make a picture the engine and a 32-bit image
// size can hold.
bool UsableOutputSize(LONG v) { return v == 0 || (v >= kScalerMinimumSize && v <= kScalerMaximumSize); }
}  // namespace

STDMETHODIMP VideoScalerFilter::SetSize(const ScalerSize* size) {
  CheckPointer(size, E_POINTER);
  if (!UsableOutputSize(size->width) || !UsableOutputSize(size->height)) return E_INVALIDARG;
  // The filter lock is taken before the settings lock and keeps the state from changing between
  // the stopped test and the store. The new size reaches the output type through GetMediaType, so
  // it counts from the next negotiation.
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  CAutoLock settings(&m_csSettings);
  m_outputWidth = size->width;
  m_outputHeight = size->height;
  m_settingsChanged = 1;
  return S_OK;
}

// Type changes and StartStreaming read the three words together, the former on the streaming
// thread: the settings lock is taken last everywhere, so that a stop (filter lock, then the
// streaming lock) never waits for a picture that waits for it.
STDMETHODIMP VideoScalerFilter::SetAspect(LONG x, LONG y, LONG mode) {
  CAutoLock lock(&m_csSettings);
  m_aspectX = x;
  m_aspectY = y;
  m_aspectMode = mode;
  m_settingsChanged = 1;
  return S_OK;
}

STDMETHODIMP VideoScalerFilter::GetAspect(LONG* x, LONG* y, LONG* mode) {
  CAutoLock lock(&m_csSettings);
  // Null pointers are skipped; DeliverOutputSample uses this to ask for x and y without the mode.
  if (x) *x = m_aspectX;
  if (y) *y = m_aspectY;
  if (mode) *mode = m_aspectMode;
  return S_OK;
}

STDMETHODIMP VideoScalerFilter::SetSize(const ScalerRecord* record) {
  CheckPointer(record, E_POINTER);
  const ScalerSize size = {record->width, record->height};
  // The record form shares the range test and the stopped rule of the ScalerSize form; the
  // record's other bytes are ignored.
  return static_cast<IVideoScalerSettings*>(this)->SetSize(&size);
}

STDMETHODIMP VideoScalerFilter::GetSize(ScalerRecord* record) {
  CheckPointer(record, E_POINTER);
  ScalerSize size = {};
  const HRESULT hr = static_cast<IVideoScalerSettings*>(this)->GetSize(&size);
  *record = ScalerRecord{};
  record->width = size.width;
  record->height = size.height;
  return hr;
}

STDMETHODIMP VideoScalerFilter::GetPages(CAUUID* pages) {
  CheckPointer(pages, E_POINTER);
  // The count stays 0 until the array exists, so a failed allocation leaves the caller an empty
  // list.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
  if (pages->pElems == nullptr) return E_OUTOFMEMORY;
  pages->cElems = 2;
  pages->pElems[0] = CLSID_VyxVideoScalerPage;
  pages->pElems[1] = CLSID_VyxVideoScalerSecondPage;
  return S_OK;
}

namespace {
// Lowest byte first on any host: 80 02 00 00 reads as 640. The top byte is widened to ULONG before
// its shift, which keeps negative values well defined.
LONG ReadLong(const BYTE* b) {
  return static_cast<LONG>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<ULONG>(b[3]) << 24);
}
void WriteLong(BYTE* b, LONG v) {
  const ULONG u = static_cast<ULONG>(v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(u >> (8 * i));
}
}  // namespace

STDMETHODIMP VideoScalerFilter::Load(IStream* stream) {
  CheckPointer(stream, E_POINTER);
  BYTE bytes[sizeof(ScalerRecord)] = {};
  ULONG read = 0;
  const HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
  if (FAILED(hr)) return hr;
  // A short record is refused before a setting changes. A full one goes through SetSize, so a
  // stored size outside the limits, or a load while running, fails there.
  if (read < sizeof bytes) return E_FAIL;
  ScalerRecord record = {};
  record.width = ReadLong(bytes);
  record.height = ReadLong(bytes + 4);
  return static_cast<IVideoScalerProperties*>(this)->SetSize(&record);
}

STDMETHODIMP VideoScalerFilter::Save(IStream* stream, BOOL clearDirty) {
  CheckPointer(stream, E_POINTER);
  if (clearDirty) m_settingsChanged = 0;
  ScalerRecord record = {};
  static_cast<IVideoScalerProperties*>(this)->GetSize(&record);
  // The buffer starts zeroed and just its first 8 bytes are filled, so the rest of the 64-byte
  // record is saved as zeros.
  BYTE bytes[sizeof(ScalerRecord)] = {};
  WriteLong(bytes, record.width);
  WriteLong(bytes + 4, record.height);
  ULONG written = 0;
  return stream->Write(bytes, sizeof bytes, &written);
}

STDMETHODIMP VideoScalerFilter::GetSizeMax(ULARGE_INTEGER* size) {
  CheckPointer(size, E_POINTER);
  size->QuadPart = sizeof(ScalerRecord);
  return S_OK;
}

// The planar formats pass unconditionally once the format block is valid, while the packed YUV and
// RGB24 inputs each depend on a refusal switch. An accepted subtype must also have its case in
// SourceFormatCode, which treats an unknown one as NV12.
HRESULT VideoScalerFilter::CheckInputType(const CMediaType* in) {
  if (in->majortype != MEDIATYPE_Video || !HasScalerVideoFormat(*in)) return E_INVALIDARG;
  const GUID& s = in->subtype;
  if (s == kScalerNv12 || s == kScalerIyuv || s == kScalerI420 || s == kScalerYv12 || s == kScalerYvu9) return S_OK;
  if ((s == kScalerUyvy || s == kScalerYuy2) && !m_refusePackedInput) return S_OK;
  if (s == MEDIASUBTYPE_RGB24 && !m_refuseRgbInput) return S_OK;
  return E_INVALIDARG;
}

// Looks at the output's major type and subtype alone; SetupFrame checks for each picture that it
// fits the output sample.
HRESULT VideoScalerFilter::CheckTransform(const CMediaType*, const CMediaType* out) {
  const GUID& s = out->subtype;
  if (out->majortype == MEDIATYPE_Video &&
      (s == kScalerNv12 || s == kScalerYv12 || s == kScalerIyuv || s == kScalerYuy2)) {
    return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoScalerFilter::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  if (position >= 6) return VFW_S_NO_MORE_ITEMS;
  const CMediaType& in = m_pInput->CurrentMediaType();
  if (!HasScalerVideoFormat(in)) return VFW_S_NO_MORE_ITEMS;
  ScalerTypeRequest request;
  request.position = position;
  request.downstreamIsAviMux = VideoOutput()->DownstreamIsAviMux() != FALSE;
  request.captureSource = m_captureSource != 0;
  {
    // The five settings are copied as one consistent set, and the lock is released before the type
    // is built.
    CAutoLock lock(&m_csSettings);
    request.outputWidth = m_outputWidth;
    request.outputHeight = m_outputHeight;
    request.aspectX = m_aspectX;
    request.aspectY = m_aspectY;
    request.aspectMode = m_aspectMode;
  }
  BOOL converted = FALSE;
  const HRESULT hr = MakeScalerOutputType(in, request, type, &converted);
  // Records whether the offered type carries a converted aspect. DeliverOutputSample later
  // consults this flag when it refreshes the picture aspect of a VIDEOINFOHEADER2 output.
  if (hr == S_OK && in.formattype == FORMAT_VideoInfo2) m_margins.active = converted;
  return hr;
}

void VideoScalerFilter::UpdateAspectConversion(const CMediaType& input) {
  LONG x, y, mode;
  GetAspect(&x, &y, &mode);
  const BOOL active = m_margins.active;
  // The margins are cleared up front, so the early returns below leave the picture uncropped and
  // unpadded. The active flag belongs to GetMediaType and is carried over.
  m_margins = AspectMargins{0, 0, 0, 0, active};
  if (x == 0 || y == 0 || !HasScalerVideoFormat(input) || !m_pOutput->IsConnected()) return;
  const CMediaType& output = m_pOutput->CurrentMediaType();
  if (!HasScalerVideoFormat(output)) return;
  VideoGeometry g, o;
  GetVideoGeometry(&input, &g);
  GetVideoGeometry(&output, &o);
  AspectRequest r;
  r.aspectX = x, r.aspectY = y;
  r.mode = static_cast<uint32_t>(mode);
  r.videoInfo2 = input.formattype == FORMAT_VideoInfo2;
  // The picture aspect exists in VIDEOINFOHEADER2 alone; videoInfo2 tells ComputeAspectConversion
  // whether the two fields were filled.
  if (r.videoInfo2) {
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(input.pbFormat);
    r.pictureAspectX = v->dwPictAspectRatioX;
    r.pictureAspectY = v->dwPictAspectRatioY;
  }
  r.inputWidth = g.visibleWidth, r.inputHeight = g.visibleHeight;
  r.outputWidth = o.visibleWidth, r.outputHeight = o.visibleHeight;
  ComputeAspectConversion(r, &m_margins);
}

HRESULT VideoScalerFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  if (direction == PINDIR_OUTPUT) return S_OK;
  if (m_pOutput && m_pOutput->IsConnected()) {
    // Margins depend on both types, so they are recomputed here only with a connected output;
    // otherwise StartStreaming computes them. The new input type is passed in directly instead of
    // being read back from the pin.
    UpdateAspectConversion(*type);
    m_outputTypePending = 1;
  }
  m_inputInterlaceFlags = type->formattype == FORMAT_VideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2)
                              ? reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat)->dwInterlaceFlags
                              : 0;
  return S_OK;
}
