// DirectX VA 1 on "Video Out": what the renderer asks while it connects (surface formats and
// counts, the connect-mode record), the configuration handshake at the first sample, the
// software decoder's pictures written straight into the renderer's uncompressed surfaces, and
// snapshots of the surface on display.
#include <vfwmsgs.h>

#include <cstring>

#include "decoder/video_decoder_filter.h"
#include "decoder/video_decoder_pending_wait.h"

namespace {

constexpr DWORD kFourccYv12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kFourccNv12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD kFourccYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// A mode GUID outside the three listed is not refused: it falls through to 0x0C, so the caller
// always has a value for the connect record.
WORD RestrictedModeOf(const GUID& mode) {
  if (mode == DxvaModeMpeg4_Guid) return 0x90;
  if (mode == DxvaModeH264Accel_Guid) return 0x101;
  if (mode == DxvaModeVendor102_Guid) return 0x102;
  return 0x0C;
}

// Starts from an all-zero record, so a field not set here is asked for as 0. The function code is
// the probe's; NegotiateAcceleratorConfig changes it to the lock's before the second call. Modes 0
// and 3 move the residual work to the host, with the values 1 and 2; other modes keep the
// accelerator's IDCT.
void FillProbe(DXVA_ConfigPictureDecode* c, int32_t mode) {
  std::memset(c, 0, sizeof *c);
  c->dwFunction = kDxvaConfigProbe;
  c->guidConfigBitstreamEncryption = DXVA_NoEncrypt_Guid;
  c->guidConfigMBcontrolEncryption = DXVA_NoEncrypt_Guid;
  c->guidConfigResidDiffEncryption = DXVA_NoEncrypt_Guid;
  c->bConfigMBcontrolRasterOrder = 1;
  c->bConfigResidDiffAccelerator = 1;
  c->bConfig4GroupedCoefs = 1;  // the accelerator's IDCT, coefficients in groups of four
  if (mode == 0) {
    c->bConfigResidDiffHost = 1;
    c->bConfigResidDiffAccelerator = 0;
    c->bConfig4GroupedCoefs = 0;
  } else if (mode == 3) {
    c->bConfigResidDiffHost = 2;
    c->bConfigResidDiffAccelerator = 0;
    c->bConfig4GroupedCoefs = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The renderer's notifications (graph thread, while it connects)

HRESULT VideoDecoderFilter::GetUncompSurfacesInfo(const GUID*, AMVAUncompBufferInfo* info) {
  if (info == nullptr) return E_POINTER;
  IPin* connected = m_pOutput->GetConnected();
  if (connected == nullptr) return VFW_E_NOT_CONNECTED;
  IAMVideoAccelerator* accelerator = nullptr;
  HRESULT hr = connected->QueryInterface(IID_IAMVideoAccelerator, reinterpret_cast<void**>(&accelerator));
  if (FAILED(hr)) return hr;
  // The formats are asked for the subtype of the output's current media type; the GUID the caller
  // passes is not used.
  const GUID mode = m_pOutput->CurrentMediaType().subtype;
  DWORD count = 1;
  // This call has no array and only fetches the number of formats. The count is then raised to at
  // least 1, so the vector below has an element to point at.
  accelerator->GetUncompFormatsSupported(&mode, &count, nullptr);
  if (count < 1) count = 1;
  std::vector<DDPIXELFORMAT> formats(count);
  for (DDPIXELFORMAT& f : formats) {
    std::memset(&f, 0, sizeof f);
    f.dwSize = sizeof f;
  }
  hr = accelerator->GetUncompFormatsSupported(&mode, &count, formats.data());
  accelerator->Release();
  if (FAILED(hr)) return hr;
  // The second call writes the count again. Cutting it to the vector's size keeps both search
  // loops inside the array.
  if (count > formats.size()) count = static_cast<DWORD>(formats.size());
  // The layout starts as YUY2 because the fallback loop below sets only the index.
  int chosen = -1, layout = kLayoutYuy2;
  // The first planar format in the renderer's own order wins. For a list of YUY2, NV12, YV12 the
  // search stops at index 1 with the NV12 layout.
  for (DWORD i = 0; i < count && chosen < 0; ++i) {
    if (formats[i].dwFourCC == kFourccYv12 || formats[i].dwFourCC == kFourccNv12) {
      chosen = static_cast<int>(i);
      layout = formats[i].dwFourCC == kFourccYv12 ? kLayoutYv12 : kLayoutNv12;
    }
  }
  if (chosen < 0) {  // without a planar format, the last YUY2 one
    for (DWORD i = 0; i < count; ++i) {
      if (formats[i].dwFourCC == kFourccYuy2) chosen = static_cast<int>(i);
    }
  }
  if (chosen < 0) return E_FAIL;
  // CopyDisplayedSurface reads this layout later, both to turn the pitch into pixels and to choose
  // the conversion.
  m_acceleratorLayout = layout;
  info->dwMinNumSurfaces = 4;
  info->dwMaxNumSurfaces = 5;
  info->ddUncompPixelFormat = formats[chosen];
  return S_OK;
}

// The renderer reports how many surfaces it really created. GetDxvaSurface uses the number as the
// length of its rotation.
HRESULT VideoDecoderFilter::SetUncompSurfacesInfo(DWORD allocated) {
  m_surfaceCount = allocated;
  return S_OK;
}

HRESULT VideoDecoderFilter::GetCreateVideoAcceleratorData(const GUID* mode, DWORD* size, void** data) {
  if (mode == nullptr || size == nullptr || data == nullptr) return E_POINTER;
  // The record comes from the COM task allocator, so the receiver can free it from another module.
  // Size and pointer are written only once the allocation has succeeded; on failure the caller's
  // variables stay as they were.
  DXVA_ConnectMode* record = static_cast<DXVA_ConnectMode*>(CoTaskMemAlloc(sizeof(DXVA_ConnectMode)));
  if (record == nullptr) return E_OUTOFMEMORY;
  record->guidMode = *mode;
  record->wRestrictedMode = RestrictedModeOf(*mode);
  *size = sizeof(DXVA_ConnectMode);
  *data = record;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The accelerator reference and the configuration handshake (streaming thread)

HRESULT VideoDecoderFilter::ObtainAccelerator() {
  // A reference already held is kept without a second query, so one ReleaseAccelerator balances
  // any number of calls. The pin from GetConnected is borrowed and must not be released.
  if (m_pAccelerator) return S_OK;
  IPin* connected = m_pOutput->GetConnected();
  if (connected == nullptr) return VFW_E_NOT_CONNECTED;
  return connected->QueryInterface(IID_IAMVideoAccelerator, reinterpret_cast<void**>(&m_pAccelerator));
}

// Clearing the pointer makes a repeated call harmless and lets the next ObtainAccelerator query
// again. The null pointer also tells the other methods that no picture is open on the accelerator.
void VideoDecoderFilter::ReleaseAccelerator() {
  if (m_pAccelerator) {
    m_pAccelerator->Release();
    m_pAccelerator = nullptr;
  }
}

// Works in two rounds: a probe learns the accelerator's coefficient grouping and macroblock order,
// then a lock asks for the configuration with those two values adopted. The reference is needed
// only for the handshake and is dropped on the way out.
HRESULT VideoDecoderFilter::NegotiateAcceleratorConfig(int32_t mode) {
  HRESULT hr = ObtainAccelerator();
  if (FAILED(hr)) return hr;
  DXVA_ConfigPictureDecode wanted;
  FillProbe(&wanted, mode);
  if (mode == 3) {
    // The accelerated H.264 configuration is never agreed: H.264 goes into surfaces in software.
    ReleaseAccelerator();
    return E_NOTIMPL;
  }
  DXVA_ConfigPictureDecode reply;
  // Zeroed so that the fields copied from the reply are 0, not stack contents, if the accelerator
  // writes nothing.
  std::memset(&reply, 0, sizeof reply);
  m_pAccelerator->Execute(kDxvaConfigProbe, &wanted, sizeof wanted, &reply, sizeof reply, 0, nullptr);
  wanted.bConfig4GroupedCoefs = reply.bConfig4GroupedCoefs;
  wanted.bConfigMBcontrolRasterOrder = reply.bConfigMBcontrolRasterOrder;
  wanted.dwFunction = kDxvaConfigLock;
  hr = m_pAccelerator->Execute(kDxvaConfigLock, &wanted, sizeof wanted, &reply, sizeof reply, 0, nullptr);
  // A successful lock still counts as refused if the reply differs in how residuals or the inverse
  // scan are split between host and accelerator. FillProbe leaves bConfigHostInverseScan at 0, so
  // the reply must have 0 there too.
  if (SUCCEEDED(hr) && (reply.bConfigResidDiffHost != wanted.bConfigResidDiffHost ||
                        reply.bConfigResidDiffAccelerator != wanted.bConfigResidDiffAccelerator ||
                        reply.bConfigHostInverseScan != wanted.bConfigHostInverseScan)) {
    hr = E_FAIL;
  }
  static_assert(sizeof wanted == sizeof m_acceleratorConfig.config);
  // The record is filled whatever the lock returned; only the returned result tells whether the
  // configuration was agreed.
  std::memcpy(&m_acceleratorConfig.config, &wanted, sizeof wanted);
  m_acceleratorConfig.surfaceCount = m_surfaceCount;
  ReleaseAccelerator();
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Software pictures in accelerator surfaces (streaming thread)

HRESULT VideoDecoderFilter::GetDxvaSurface(BYTE** buffer, int32_t* stride) {
  *buffer = nullptr;
  *stride = 0;
  // After success the accelerator reference, the begun frame and the locked buffer all stay open
  // until PresentDxvaSurface closes them. Every successful call therefore needs that one, even for
  // a picture that is not to be shown.
  if (!m_pOutput->IsConnected()) {
    ReleaseAccelerator();
    return E_UNEXPECTED;
  }
  HRESULT hr = ObtainAccelerator();
  if (FAILED(hr)) return hr;
  // Every surface the renderer allocated takes its turn, so that the one still on display is
  // the last to be written again.
  const uint32_t count = m_surfaceCount > 0 ? m_surfaceCount.load() : 1;
  // StartStreaming sets the index to -1, so the first picture gets surface 0. With four surfaces
  // the order is 0, 1, 2, 3, 0. The count above is at least 1, so the modulo never divides by
  // zero.
  m_surfaceIndex = static_cast<int32_t>((static_cast<uint32_t>(m_surfaceIndex + 1)) % count);
  const DWORD index = static_cast<DWORD>(m_surfaceIndex);
  hr = Waited([&] { return m_pAccelerator->QueryRenderStatus(kAmvaUncompressedSurface, index, 0); });
  // Each step runs only if the one before it succeeded, and every failure ends in the single exit
  // below.
  if (SUCCEEDED(hr)) {
    WORD target = static_cast<WORD>(index);
    AMVABeginFrameInfo begin{index, &target, sizeof target, nullptr, 0};
    hr = Waited([&] { return m_pAccelerator->BeginFrame(&begin); });
  }
  LPVOID surface = nullptr;
  LONG pitch = 0;
  if (SUCCEEDED(hr)) {
    hr = Waited([&] { return m_pAccelerator->GetBuffer(kAmvaUncompressedSurface, index, FALSE, &surface, &pitch); });
  }
  if (FAILED(hr)) {
    ReleaseAccelerator();
    // A renderer that never lets go of its surface ends the stream like a failed delivery.
    if (hr == VFW_E_TIMEOUT && !m_stopping) m_deliveryResult = hr;
    return hr;
  }
  *buffer = static_cast<BYTE*>(surface);
  *stride = m_outputLayout == kLayoutYuy2 ? pitch / 2 : pitch;  // in pixels, as the engine counts
  return S_OK;
}

HRESULT VideoDecoderFilter::PresentDxvaSurface(IMediaSample* sample, bool shown) {
  // GetDxvaSurface drops the reference when it fails, so a null pointer here means that there is
  // no open surface to present.
  if (m_pAccelerator == nullptr) return E_UNEXPECTED;
  const DWORD index = static_cast<DWORD>(m_surfaceIndex);
  // The order matters: the buffer is unlocked, then the frame ended, and only then may the surface
  // be displayed.
  m_pAccelerator->ReleaseBuffer(kAmvaUncompressedSurface, index);
  DWORD misc = index;
  AMVAEndFrameInfo end{sizeof misc, &misc};
  m_pAccelerator->EndFrame(&end);
  HRESULT hr = S_OK;
  // A picture that is not shown still had its frame begun, so it passes through the two calls
  // above and skips only the display.
  if (shown) {
    hr = m_pAccelerator->DisplayFrame(index, sample);
    NoteDisplayedSurface(static_cast<int32_t>(index), m_surfaceFieldFlag);
  }
  ReleaseAccelerator();
  return hr;
}

// ---------------------------------------------------------------------------------------------
// The displayed surface for snapshots (graph thread)

void VideoDecoderFilter::NoteDisplayedSurface(int32_t surface, bool fieldFlag) {
  // Surface, field flag and size change together under the value lock, so a snapshot on the graph
  // thread does not pair one picture's surface with another's size.
  CAutoLock values(&m_valueLock);
  m_displayedSurface = surface;
  m_shownFieldFlag = fieldFlag;
  m_shownWidth = m_alignedWidth;
  m_shownHeight = m_alignedHeight;
}

HRESULT VideoDecoderFilter::CopyDisplayedSurface(BYTE* destination, LONG width, LONG height, bool fieldFlag) {
  int32_t surface;
  {
    CAutoLock values(&m_valueLock);
    surface = m_displayedSurface;
  }
  // The surface number is -1 from the start of streaming until a picture has been shown, and again
  // after a stop; the copy then fails.
  IPin* connected = m_pOutput->GetConnected();
  if (surface < 0 || width < 1 || height < 1 || connected == nullptr) return E_FAIL;
  // Takes a reference of its own, because the streaming thread obtains and releases m_pAccelerator
  // around each picture.
  IAMVideoAccelerator* accelerator = nullptr;
  if (FAILED(connected->QueryInterface(IID_IAMVideoAccelerator, reinterpret_cast<void**>(&accelerator)))) {
    return E_FAIL;
  }
  const DWORD index = static_cast<DWORD>(surface);
  HRESULT hr = Waited([&] {
    // The read flag waits only for writing to finish; a surface that is still being read can be
    // copied from.
    return accelerator->QueryRenderStatus(kAmvaUncompressedSurface, index, AMVA_QUERYRENDERSTATUSF_READ);
  });
  LPVOID buffer = nullptr;
  LONG pitch = 0;
  if (SUCCEEDED(hr)) {
    hr = Waited([&] { return accelerator->GetBuffer(kAmvaUncompressedSurface, index, TRUE, &buffer, &pitch); });
  }
  if (FAILED(hr) || buffer == nullptr) {
    accelerator->Release();
    return E_FAIL;
  }
  // YUY2 has two bytes a pixel, so a pitch of 1440 bytes is a stride of 720 pixels. In the planar
  // layouts a luma sample is one byte and the pitch is already the stride.
  const int32_t stride = m_acceleratorLayout == kLayoutYuy2 ? pitch / 2 : pitch;  // in pixels
  const bool copied = m_pParser->CopyCurrentPicture(width, height, stride, destination, static_cast<BYTE*>(buffer),
                                                    m_acceleratorLayout, fieldFlag ? 1 : 0);
  // The surface stays locked until the conversion has read it.
  accelerator->ReleaseBuffer(kAmvaUncompressedSurface, index);
  accelerator->Release();
  return copied ? S_OK : E_FAIL;
}
