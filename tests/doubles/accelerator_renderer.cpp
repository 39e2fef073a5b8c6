#include "tests/doubles/accelerator_renderer.h"

#include <dshow.h>
#include <dvdmedia.h>
#include <vfwmsgs.h>

#include <cstring>

namespace {

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr LONG kExtraPitch = 64;

// Display memory is aligned: a surface starts on a 16-byte boundary of its block.
BYTE* Aligned(std::vector<BYTE>& block) {
  BYTE* base = block.data();
  return base + (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
}

}  // namespace

AcceleratorRendererPin::AcceleratorRendererPin(AcceleratorRendererFilter* filter, CCritSec* lock, HRESULT* phr)
    : RecordingSinkPin(filter, lock, phr), m_pRenderer(filter) {}

STDMETHODIMP AcceleratorRendererPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMVideoAccelerator) return GetInterface(static_cast<IAMVideoAccelerator*>(this), ppv);
  return RecordingSinkPin::NonDelegatingQueryInterface(riid, ppv);
}

// A renderer with acceleration asks the decoder for its surface format and tells it how many
// surfaces it made before the connection completes.
STDMETHODIMP AcceleratorRendererPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  HRESULT hr = RecordingSinkPin::ReceiveConnection(connector, type);
  if (FAILED(hr) || type == nullptr) return hr;
  const GUID mode = type->subtype;
  const bool accelerated = mode == DXVA_ModeMPEG2_C_Guid || mode == DxvaModeMpeg4_Guid ||
                           mode == DxvaModeH264Accel_Guid || mode == DxvaModeVendor102_Guid;
  if (!accelerated) return hr;
  IAMVideoAcceleratorNotify* notify = nullptr;
  if (FAILED(connector->QueryInterface(IID_IAMVideoAcceleratorNotify, reinterpret_cast<void**>(&notify)))) {
    Disconnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  AcceleratorRendererFilter* r = m_pRenderer;
  r->surfacesInfo = AMVAUncompBufferInfo{};
  r->surfacesInfoResult = notify->GetUncompSurfacesInfo(&mode, &r->surfacesInfo);
  if (SUCCEEDED(r->surfacesInfoResult)) {
    r->SetUpSurfaces(CMediaType(*type), r->surfacesInfo.ddUncompPixelFormat.dwFourCC);
    notify->SetUncompSurfacesInfo(r->m_script.surfacesAllocated);
  }
  DWORD size = 0;
  LPVOID data = nullptr;
  r->connectDataResult = notify->GetCreateVideoAcceleratorData(&mode, &size, &data);
  r->connectData.clear();
  if (SUCCEEDED(r->connectDataResult) && data) {
    r->connectData.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
    CoTaskMemFree(data);
  }
  notify->Release();
  if (FAILED(r->surfacesInfoResult)) {
    Disconnect();
    return r->surfacesInfoResult;
  }
  return hr;
}

STDMETHODIMP AcceleratorRendererPin::GetVideoAcceleratorGUIDs(LPDWORD count, LPGUID) {
  if (count) *count = 0;
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::GetUncompFormatsSupported(const GUID*, LPDWORD count, LPDDPIXELFORMAT formats) {
  if (count == nullptr) return E_POINTER;
  const std::vector<DWORD>& offered = m_pRenderer->m_script.formats;
  if (formats == nullptr) {
    *count = static_cast<DWORD>(offered.size());
    return S_OK;
  }
  const DWORD n = *count < offered.size() ? *count : static_cast<DWORD>(offered.size());
  for (DWORD i = 0; i < n; ++i) {
    std::memset(&formats[i], 0, sizeof formats[i]);
    formats[i].dwSize = sizeof formats[i];
    formats[i].dwFlags = DDPF_FOURCC;
    formats[i].dwFourCC = offered[i];
    // Tells the two YUY2 entries of a script apart.
    formats[i].dwYUVBitCount = 100 + i;
  }
  *count = n;
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::GetInternalMemInfo(const GUID*, const AMVAUncompDataInfo*, AMVAInternalMemInfo*) {
  return E_NOTIMPL;
}

STDMETHODIMP AcceleratorRendererPin::GetCompBufferInfo(const GUID*, const AMVAUncompDataInfo*, LPDWORD, AMVACompBufferInfo*) {
  return E_NOTIMPL;
}

STDMETHODIMP AcceleratorRendererPin::GetInternalCompBufferInfo(LPDWORD typeCount, AMVACompBufferInfo*) {
  if (typeCount) *typeCount = 0;
  return E_NOTIMPL;
}

STDMETHODIMP AcceleratorRendererPin::BeginFrame(const AMVABeginFrameInfo* info) {
  if (info == nullptr) return E_POINTER;
  CAutoLock lock(&m_pRenderer->m_stateLock);
  return info->dwDestSurfaceIndex < m_pRenderer->m_surfaces.size() ? S_OK : E_INVALIDARG;
}

STDMETHODIMP AcceleratorRendererPin::EndFrame(const AMVAEndFrameInfo*) { return S_OK; }

STDMETHODIMP AcceleratorRendererPin::GetBuffer(DWORD typeIndex, DWORD bufferIndex, BOOL readOnly, LPVOID* buffer,
                                               LONG* stride) {
  if (buffer == nullptr || stride == nullptr) return E_POINTER;
  AcceleratorRendererFilter* r = m_pRenderer;
  CAutoLock lock(&r->m_stateLock);
  if (typeIndex != kAmvaUncompressedSurface || readOnly) return E_NOTIMPL;
  if (bufferIndex >= r->m_surfaces.size()) return E_INVALIDARG;
  ++r->m_getBufferCalls[bufferIndex];
  int& pending = r->m_pendingLeft[bufferIndex];
  if (pending != 0) {
    if (pending > 0) --pending;
    return E_PENDING;
  }
  pending = r->m_script.pendingGetBuffers;
  r->m_locked.push_back(bufferIndex);
  auto busy = r->m_busyLeft.find(bufferIndex);
  if (busy != r->m_busyLeft.end() && busy->second != 0) ++r->m_lockedWhileBusy;
  *buffer = Aligned(r->m_surfaces[bufferIndex]);
  *stride = r->m_pitch;
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::ReleaseBuffer(DWORD, DWORD) { return S_OK; }

STDMETHODIMP AcceleratorRendererPin::Execute(DWORD function, LPVOID input, DWORD inputSize, LPVOID output,
                                             DWORD outputSize, DWORD, const AMVABUFFERINFO*) {
  if ((function == kDxvaConfigProbe || function == kDxvaConfigLock) && input &&
      inputSize == sizeof(DXVA_ConfigPictureDecode) && output && outputSize == sizeof(DXVA_ConfigPictureDecode)) {
    DXVA_ConfigPictureDecode query;
    std::memcpy(&query, input, sizeof query);
    (function == kDxvaConfigProbe ? m_pRenderer->probes : m_pRenderer->locks).push_back(query);
    DXVA_ConfigPictureDecode reply = query;
    const auto& edit = function == kDxvaConfigProbe ? m_pRenderer->m_script.probeReply : m_pRenderer->m_script.lockReply;
    if (edit) edit(&reply);
    std::memcpy(output, &reply, sizeof reply);
    return S_OK;
  }
  return E_NOTIMPL;
}

STDMETHODIMP AcceleratorRendererPin::QueryRenderStatus(DWORD typeIndex, DWORD bufferIndex, DWORD) {
  AcceleratorRendererFilter* r = m_pRenderer;
  CAutoLock lock(&r->m_stateLock);
  if (typeIndex != kAmvaUncompressedSurface) return S_OK;
  auto busy = r->m_busyLeft.find(bufferIndex);
  if (busy == r->m_busyLeft.end() || busy->second == 0) return S_OK;
  if (busy->second > 0) --busy->second;
  return E_PENDING;
}

STDMETHODIMP AcceleratorRendererPin::DisplayFrame(DWORD flipToIndex, IMediaSample* sample) {
  AcceleratorRendererFilter* r = m_pRenderer;
  DisplayedPicture shown;
  shown.surface = flipToIndex;
  if (sample) {
    sample->GetTime(&shown.start, &shown.stop);
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
      AM_SAMPLE2_PROPERTIES props{};
      if (SUCCEEDED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)))) {
        shown.typeSpecificFlags = props.dwTypeSpecificFlags;
      }
      sample2->Release();
    }
  }
  CAutoLock lock(&r->m_stateLock);
  if (flipToIndex >= r->m_surfaces.size()) return E_INVALIDARG;
  BYTE* surface = Aligned(r->m_surfaces[flipToIndex]);
  shown.bytes.assign(surface, surface + r->m_surfaceBytes);
  r->m_displayed.push_back(std::move(shown));
  return S_OK;
}

AcceleratorRendererFilter::AcceleratorRendererFilter(std::vector<CMediaType> accepted, AcceleratorScript script)
    : RecordingSinkFilter(std::move(accepted)), m_script(std::move(script)) {
  HRESULT hr = S_OK;
  ReplacePin(new AcceleratorRendererPin(this, Lock(), &hr));
}

void AcceleratorRendererFilter::SetUpSurfaces(const CMediaType& type, DWORD fourcc) {
  CAutoLock lock(&m_stateLock);
  const BITMAPINFOHEADER* b = nullptr;
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    b = &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  } else if (type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    b = &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  }
  m_fourcc = fourcc;
  m_width = b ? b->biWidth : 0;
  m_height = b ? (b->biHeight < 0 ? -b->biHeight : b->biHeight) : 0;
  // A pitch wider than the picture, as display memory has, so that the writer must follow it.
  const LONG rowBytes = fourcc == kYuy2 ? 2 * m_width : m_width;
  m_pitch = ((rowBytes + 15) & ~15) + kExtraPitch;
  const size_t rows = fourcc == kYuy2 ? static_cast<size_t>(m_height) : static_cast<size_t>(m_height) * 3 / 2;
  m_surfaceBytes = static_cast<size_t>(m_pitch) * rows;
  m_surfaces.assign(m_script.surfacesAllocated, std::vector<BYTE>(m_surfaceBytes + 16, 0x5A));
  m_pendingLeft.assign(m_script.surfacesAllocated, m_script.pendingGetBuffers);
  m_busyLeft = m_script.busySurfaces;
  m_getBufferCalls.assign(m_script.surfacesAllocated, 0);
  m_lockedWhileBusy = 0;
  m_locked.clear();
  m_displayed.clear();
}

int AcceleratorRendererFilter::LockedWhileBusy() {
  CAutoLock lock(&m_stateLock);
  return m_lockedWhileBusy;
}

int AcceleratorRendererFilter::GetBufferCalls(DWORD surface) {
  CAutoLock lock(&m_stateLock);
  return surface < m_getBufferCalls.size() ? m_getBufferCalls[surface] : 0;
}

std::vector<DisplayedPicture> AcceleratorRendererFilter::Displayed() {
  CAutoLock lock(&m_stateLock);
  return m_displayed;
}

std::vector<DWORD> AcceleratorRendererFilter::SurfacesLocked() {
  CAutoLock lock(&m_stateLock);
  return m_locked;
}
