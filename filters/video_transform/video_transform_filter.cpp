/*
 * Supplies what video filters derived from this class share: creating the two pins, sizing the
 * output buffers, handing a frame-period wish upstream and reading a picture's geometry from a
 * media type. The pins are made on the first GetPin call, and the buffer negotiation then relies
 * on the output pin's current media type. The upstream wish is kept in members, so it can be read
 * back whether or not a connected pin accepted it.
 */
#include "filters/video_transform/video_transform_filter.h"

#include <dvdmedia.h>
#include <vfwmsgs.h>

#include <new>

VideoTransformFilter::VideoTransformFilter(const wchar_t* name, LPUNKNOWN outer, REFCLSID clsid)
    : CTransformFilter(name, outer, clsid) {}

STDMETHODIMP VideoTransformFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* VideoTransformFilter::GetPin(int n) {
  // Both pins are created together. If the output pin can't be allocated the input pin is deleted
  // too, so the next call starts again and never finds half a pair.
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) VideoTransformInputPin(this, &hr);
    if (m_pInput == nullptr) return nullptr;
    m_pOutput = new (std::nothrow) VideoTransformOutputPin(this, &hr);
    if (m_pOutput == nullptr) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// At least 4 buffers of the output type's sample size, the prefix a multiple of 16. What the
// allocator refuses, and buffers smaller than a picture, are failures.
HRESULT VideoTransformFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  CheckPointer(allocator, E_POINTER);
  CheckPointer(request, E_POINTER);
  // Rounds up to a multiple of 16: 1 becomes 16, while 0 and 16 stay. The later steps only raise
  // values, so a larger request survives.
  request->cbPrefix = (request->cbPrefix + 15) & ~15;
  if (request->cBuffers < 4) request->cBuffers = 4;
  const long sampleSize = static_cast<long>(OutputPin()->CurrentMediaType().lSampleSize);
  if (request->cbBuffer < sampleSize) request->cbBuffer = sampleSize;
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed with other values than requested, so the granted ones are checked.
  if (actual.cbBuffer < sampleSize || actual.cBuffers < 1) return E_FAIL;
  return S_OK;
}

HRESULT VideoTransformFilter::SetUpstreamControl(REFERENCE_TIME minimumPeriod, LONG flag) {
  CAutoLock lock(&m_csFilter);
  m_upstreamMinimumPeriod = minimumPeriod;
  m_upstreamFlag = flag;
  // An unconnected input or an upstream pin without the interface is no error; the values are
  // already stored.
  IPin* upstream = m_pInput ? m_pInput->GetConnected() : nullptr;
  IUpstreamControl* control = nullptr;
  if (upstream && SUCCEEDED(upstream->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&control)))) {
    control->Set(static_cast<ULONGLONG>(minimumPeriod), static_cast<DWORD>(flag));
    control->Release();
  }
  return S_OK;
}

HRESULT VideoTransformFilter::GetUpstreamControl(ULONGLONG* minimumPeriod, DWORD* flag) {
  if (minimumPeriod) *minimumPeriod = static_cast<ULONGLONG>(m_upstreamMinimumPeriod);
  if (flag) *flag = static_cast<DWORD>(m_upstreamFlag);
  return S_OK;
}

namespace {
LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }
}  // namespace

// The header pointer set here points into the type's own format block, so it is valid only as long
// as that block is.
HRESULT VideoTransformFilter::GetVideoGeometry(const AM_MEDIA_TYPE* type, VideoGeometry* g) {
  const RECT* source;
  const RECT* target;
  if (type->formattype == FORMAT_VideoInfo2) {
    const VIDEOINFOHEADER2* v = reinterpret_cast<const VIDEOINFOHEADER2*>(type->pbFormat);
    source = &v->rcSource, target = &v->rcTarget, g->header = &v->bmiHeader;
    g->framePeriod = v->AvgTimePerFrame;
  } else {
    const VIDEOINFOHEADER* v = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
    source = &v->rcSource, target = &v->rcTarget, g->header = &v->bmiHeader;
    g->framePeriod = v->AvgTimePerFrame;
  }
  g->bitmapWidth = g->header->biWidth;
  // A negative biHeight marks a top-down bitmap; only its magnitude counts here, so -480 gives
  // 480.
  g->bitmapHeight = g->header->biHeight < 0 ? -g->header->biHeight : g->header->biHeight;
  // A rectangle counts only if it is non-empty and narrower than the bitmap, the target before the
  // source: a 720 wide target in a 736 wide bitmap gives 720.
  if (Width(*target) >= 1 && Width(*target) < g->bitmapWidth) {
    g->visibleWidth = Width(*target);
  } else if (Width(*source) >= 1 && Width(*source) < g->bitmapWidth) {
    g->visibleWidth = Width(*source);
  } else {
    g->visibleWidth = g->bitmapWidth;
  }
  g->visibleHeight = Height(*target) >= 1 && Height(*target) < g->bitmapHeight ? Height(*target) : g->bitmapHeight;
  g->sourceLeft = source->left;
  g->sourceTop = source->top;
  return S_OK;
}
