/*
 * Acts as a video renderer with hardware acceleration, driven by a test's script. Connecting
 * negotiates the surface format with the decoder and builds the surfaces in memory. The decoder
 * then either locks surfaces and writes pictures itself, or locks a configuration through Execute,
 * after which its compressed buffers are checked and rebuilt into pictures. DisplayFrame snapshots
 * the shown surface. The pin carries the interface, while surfaces, counters and records live in
 * the filter under m_stateLock. Protocol errors in the accelerated path are mostly counted as
 * faults for the test to read.
 */
#include "tests/doubles/accelerator_renderer.h"

#include <dshow.h>
#include <dvdmedia.h>
#include <vfwmsgs.h>

#include <cstring>

#include "module/portable/cpu_features.h"

namespace {

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kYv12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kNv12 = MAKEFOURCC('N', 'V', '1', '2');
// Fills the compressed buffers and the tail behind them; a changed tail byte reveals a write past
// the end.
constexpr BYTE kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;
constexpr LONG kExtraPitch = 64;

// Display memory is aligned: a surface starts on a 16-byte boundary of its block.
BYTE* Aligned(std::vector<BYTE>& block) {
  // An address ending in 8 moves up by 8. The outer remainder keeps an aligned address where it is
  // instead of adding 16. The shift is at most 15 bytes, which the 16 spare bytes of each surface
  // block cover.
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
  {
    // Held for the reconnection test alone and released before the connector is called back below.
    CAutoLock lock(m_pLock);
    // A connection from the pin already connected is an attempt to change the format in place; it
    // is counted even when the script refuses it.
    if (IsConnected() && connector != nullptr && connector == GetConnected()) {
      ++m_pRenderer->reconnectionAttempts;
      if (m_pRenderer->m_script.refusesReconnection) return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  HRESULT hr = RecordingSinkPin::ReceiveConnection(connector, type);
  if (FAILED(hr) || type == nullptr) return hr;
  const GUID mode = type->subtype;
  // With other subtypes the pin behaves as a plain recording sink and no surfaces are made.
  const bool accelerated = mode == DXVA_ModeMPEG2_C_Guid || mode == DxvaModeMpeg4_Guid ||
                           mode == DxvaModeH264Accel_Guid || mode == DxvaModeVendor102_Guid;
  if (!accelerated) return hr;
  IAMVideoAcceleratorNotify* notify = nullptr;
  // A decoder without this interface cannot name its surface format, so the connection just made
  // is undone.
  if (FAILED(connector->QueryInterface(IID_IAMVideoAcceleratorNotify, reinterpret_cast<void**>(&notify)))) {
    Disconnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  AcceleratorRendererFilter* r = m_pRenderer;
  r->surfacesInfo = AMVAUncompBufferInfo{};
  r->surfacesInfoResult = notify->GetUncompSurfacesInfo(&mode, &r->surfacesInfo);
  // The surfaces are built before the decoder hears their number, so it can lock them as soon as
  // it knows it.
  if (SUCCEEDED(r->surfacesInfoResult)) {
    r->SetUpSurfaces(CMediaType(*type), r->surfacesInfo.ddUncompPixelFormat.dwFourCC);
    notify->SetUncompSurfacesInfo(r->m_script.surfacesAllocated);
  }
  DWORD size = 0;
  LPVOID data = nullptr;
  // Fetched even if the surface query failed, so that a test can look at both results; the
  // connection is dropped only afterwards.
  r->connectDataResult = notify->GetCreateVideoAcceleratorData(&mode, &size, &data);
  r->connectData.clear();
  if (SUCCEEDED(r->connectDataResult) && data) {
    // The decoder hands over memory from the COM task allocator; it is copied here and then freed
    // by this side.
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

// Announces no modes of its own; the mode comes from the connection's subtype.
STDMETHODIMP AcceleratorRendererPin::GetVideoAcceleratorGUIDs(LPDWORD count, LPGUID) {
  if (count) *count = 0;
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::GetUncompFormatsSupported(const GUID*, LPDWORD count, LPDDPIXELFORMAT formats) {
  if (count == nullptr) return E_POINTER;
  const std::vector<DWORD>& offered = m_pRenderer->m_script.formats;
  // Without an array the call just reports how many formats there are, so the caller can size one.
  if (formats == nullptr) {
    *count = static_cast<DWORD>(offered.size());
    return S_OK;
  }
  // With 3 formats offered and room for 2, two are written and the count returns as 2.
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

STDMETHODIMP AcceleratorRendererPin::GetInternalCompBufferInfo(LPDWORD typeCount, AMVACompBufferInfo* info) {
  if (typeCount == nullptr) return E_POINTER;
  const DWORD types = 4;
  if (info == nullptr) {
    *typeCount = types;
    return S_OK;
  }
  const AcceleratorScript& script = m_pRenderer->m_script;
  // Indexed by buffer type. Entry 0 is not used as a buffer, so it has size 0 and a buffer count
  // of 0.
  const DWORD sizes[types] = {0, static_cast<DWORD>(dxva_picture_parameters::kSize), script.controlBufferBytes,
                              script.residualBufferBytes};
  const DWORD n = *typeCount < types ? *typeCount : types;
  for (DWORD t = 0; t < n; ++t) {
    std::memset(&info[t], 0, sizeof info[t]);
    info[t].dwNumCompBuffers = t ? 1 : 0;
    info[t].dwBytesToAllocate = sizes[t];
  }
  *typeCount = n;
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::BeginFrame(const AMVABeginFrameInfo* info) {
  if (info == nullptr) return E_POINTER;
  AcceleratorRendererFilter* r = m_pRenderer;
  CAutoLock lock(&r->m_stateLock);
  if (info->dwDestSurfaceIndex >= r->m_surfaces.size()) return E_INVALIDARG;
  // With a rebuilder the decoder does not write the surface itself, so starting a frame on a busy
  // surface counts as the lock would.
  if (r->m_rebuilder) {
    auto busy = r->m_busyLeft.find(info->dwDestSurfaceIndex);
    if (busy != r->m_busyLeft.end() && busy->second != 0) ++r->m_lockedWhileBusy;
  }
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::EndFrame(const AMVAEndFrameInfo*) { return S_OK; }

STDMETHODIMP AcceleratorRendererPin::GetBuffer(DWORD typeIndex, DWORD bufferIndex, BOOL readOnly, LPVOID* buffer,
                                               LONG* stride) {
  if (buffer == nullptr || stride == nullptr) return E_POINTER;
  AcceleratorRendererFilter* r = m_pRenderer;
  CAutoLock lock(&r->m_stateLock);
  // Compressed buffers, one of each type, are handed out for writing; a read-only request for one
  // falls through to E_NOTIMPL.
  if (typeIndex >= DXVA_PICTURE_DECODE_BUFFER && typeIndex <= DXVA_RESIDUAL_DIFFERENCE_BUFFER && !readOnly) {
    if (bufferIndex != 0) return E_INVALIDARG;
    return r->LockCompBuffer(typeIndex, buffer, stride);
  }
  if (typeIndex != kAmvaUncompressedSurface) return E_NOTIMPL;
  if (bufferIndex >= r->m_surfaces.size()) return E_INVALIDARG;
  if (readOnly) {  // a snapshot of a surface: neither written nor counted as a lock for writing
    *buffer = Aligned(r->m_surfaces[bufferIndex]);
    *stride = r->m_pitch;
    return S_OK;
  }
  // Counted before the pending test, so refused attempts are included.
  ++r->m_getBufferCalls[bufferIndex];
  int& pending = r->m_pendingLeft[bufferIndex];
  // A script value of 2 gives two E_PENDING answers and success on the third call; a negative
  // value is not counted down and stays pending.
  if (pending != 0) {
    if (pending > 0) --pending;
    return E_PENDING;
  }
  // Rearmed, so the next lock of this surface has to wait again.
  pending = r->m_script.pendingGetBuffers;
  r->m_locked.push_back(bufferIndex);
  auto busy = r->m_busyLeft.find(bufferIndex);
  // The lock is granted all the same; the count lets a test see that the decoder did not wait for
  // the surface.
  if (busy != r->m_busyLeft.end() && busy->second != 0) ++r->m_lockedWhileBusy;
  *buffer = Aligned(r->m_surfaces[bufferIndex]);
  *stride = r->m_pitch;
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::ReleaseBuffer(DWORD typeIndex, DWORD) {
  AcceleratorRendererFilter* r = m_pRenderer;
  CAutoLock lock(&r->m_stateLock);
  // Releasing an uncompressed surface changes no state here.
  if (typeIndex >= DXVA_PICTURE_DECODE_BUFFER && typeIndex <= DXVA_RESIDUAL_DIFFERENCE_BUFFER) {
    if (!r->m_compLocked[typeIndex]) ++r->m_acceleratedFaults;  // released without a lock
    r->m_compLocked[typeIndex] = false;
  }
  return S_OK;
}

STDMETHODIMP AcceleratorRendererPin::Execute(DWORD function, LPVOID input, DWORD inputSize, LPVOID output,
                                             DWORD outputSize, DWORD bufferCount, const AMVABUFFERINFO* buffers) {
  // Both structures must have exactly the expected size; anything else ends in E_NOTIMPL.
  if ((function == kDxvaConfigProbe || function == kDxvaConfigLock) && input &&
      inputSize == sizeof(DXVA_ConfigPictureDecode) && output && outputSize == sizeof(DXVA_ConfigPictureDecode)) {
    DXVA_ConfigPictureDecode query;
    std::memcpy(&query, input, sizeof query);
    (function == kDxvaConfigProbe ? m_pRenderer->probes : m_pRenderer->locks).push_back(query);
    DXVA_ConfigPictureDecode reply = query;
    AcceleratorRendererFilter* r = m_pRenderer;
    // A scripted device without residual decoding turns a lock request into host-side residuals. A
    // probe is still echoed as asked.
    if (function == kDxvaConfigLock && !r->m_script.decodesResiduals) {
      reply.bConfigResidDiffHost = 1;
      reply.bConfigResidDiffAccelerator = 0;
      reply.bConfig4GroupedCoefs = 0;
    }
    const auto& edit = function == kDxvaConfigProbe ? r->m_script.probeReply : r->m_script.lockReply;
    // Runs last, so the script's edit overrides the reply built so far.
    if (edit) edit(&reply);
    std::memcpy(output, &reply, sizeof reply);
    if (function == kDxvaConfigLock) {
      CAutoLock lock(&r->m_stateLock);
      // Request and reply must both leave the inverse transform and the inverse scan to the
      // accelerator. Any other locked configuration removes an earlier rebuilder, and picture data
      // sent after that is a fault.
      const bool offHostIdct = reply.bConfigResidDiffAccelerator == 1 && reply.bConfigResidDiffHost == 0 &&
                               reply.bConfigHostInverseScan == 0 && query.bConfigResidDiffAccelerator == 1 &&
                               query.bConfigResidDiffHost == 0 && query.bConfigHostInverseScan == 0;
      // The IDCT of the level the decoder's own kernels take on this processor.
      r->m_rebuilder.reset(offHostIdct ? new DxvaPictureRebuilder(reply.bConfig4GroupedCoefs != 0,
                                                                  GetCpuFeatureFlags(), 16)
                                       : nullptr);
    }
    return S_OK;
  }
  // A size of 0 passes this test and is then refused as an empty list by ExecuteBuffers.
  if (function == kDxvaExecutePictureDecode && input && inputSize % sizeof(DXVA_BufferDescription) == 0) {
    const HRESULT hr = m_pRenderer->ExecuteBuffers(static_cast<const DXVA_BufferDescription*>(input),
                                                   inputSize / sizeof(DXVA_BufferDescription), buffers, bufferCount);
    // A failed decode is reported in this status word while the call itself returns S_OK; only
    // malformed arguments come back as an error code.
    if (output && outputSize >= sizeof(DWORD)) *static_cast<DWORD*>(output) = hr == S_OK ? 0 : 1;
    return hr == E_INVALIDARG ? hr : S_OK;
  }
  return E_NOTIMPL;
}

STDMETHODIMP AcceleratorRendererPin::QueryRenderStatus(DWORD typeIndex, DWORD bufferIndex, DWORD) {
  AcceleratorRendererFilter* r = m_pRenderer;
  CAutoLock lock(&r->m_stateLock);
  if (typeIndex != kAmvaUncompressedSurface) return S_OK;
  auto busy = r->m_busyLeft.find(bufferIndex);
  // A surface without an entry is idle. A value of 3 answers E_PENDING three times, then S_OK; a
  // negative value keeps the surface busy for good.
  if (busy == r->m_busyLeft.end() || busy->second == 0) return S_OK;
  if (busy->second > 0) --busy->second;
  return E_PENDING;
}

STDMETHODIMP AcceleratorRendererPin::DisplayFrame(DWORD flipToIndex, IMediaSample* sample) {
  AcceleratorRendererFilter* r = m_pRenderer;
  DisplayedPicture shown;
  shown.surface = flipToIndex;
  // The sample is questioned before the state lock is taken, so no foreign object is called while
  // it is held.
  if (sample) {
    sample->GetTime(&shown.start, &shown.stop);
    shown.discontinuity = sample->IsDiscontinuity() == S_OK;
    AM_MEDIA_TYPE* attached = nullptr;
    // GetMediaType returns S_FALSE when the type has not changed, so S_OK marks a sample that
    // carries a new one.
    if (sample->GetMediaType(&attached) == S_OK && attached) {
      shown.typeAttached = true;
      shown.attachedType = *attached;
      DeleteMediaType(attached);
    }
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
  // In accelerated mode the surface memory gets its picture only now, at display.
  if (r->m_rebuilder) r->WriteRebuiltPicture(flipToIndex);
  BYTE* surface = Aligned(r->m_surfaces[flipToIndex]);
  // The whole surface is copied, padding included, because the decoder may reuse it for a later
  // picture.
  shown.bytes.assign(surface, surface + r->m_surfaceBytes);
  r->m_displayed.push_back(std::move(shown));
  return S_OK;
}

AcceleratorRendererFilter::AcceleratorRendererFilter(std::vector<CMediaType> accepted, AcceleratorScript script)
    : RecordingSinkFilter(std::move(accepted)), m_script(std::move(script)) {
  HRESULT hr = S_OK;
  // Puts the accelerator pin in place of the base class's own.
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
  // A negative height marks a top-down picture; only its size counts here.
  m_height = b ? (b->biHeight < 0 ? -b->biHeight : b->biHeight) : 0;
  // A pitch wider than the picture, as display memory has, so that the writer must follow it.
  const LONG rowBytes = fourcc == kYuy2 ? 2 * m_width : m_width;
  // An NV12 width of 720 gives a pitch of 784; YUY2 at two bytes a pixel gives 1504.
  m_pitch = ((rowBytes + 15) & ~15) + kExtraPitch;
  // The 4:2:0 formats add half as many rows for chroma: 480 lines need 720 rows.
  const size_t rows = fourcc == kYuy2 ? static_cast<size_t>(m_height) : static_cast<size_t>(m_height) * 3 / 2;
  m_surfaceBytes = static_cast<size_t>(m_pitch) * rows;
  // The fill value makes bytes the decoder left unwritten recognisable in a snapshot.
  m_surfaces.assign(m_script.surfacesAllocated, std::vector<BYTE>(m_surfaceBytes + 16, 0x5A));
  m_pendingLeft.assign(m_script.surfacesAllocated, m_script.pendingGetBuffers);
  m_busyLeft = m_script.busySurfaces;
  m_getBufferCalls.assign(m_script.surfacesAllocated, 0);
  m_lockedWhileBusy = 0;
  m_locked.clear();
  m_displayed.clear();
  const size_t compBytes[4] = {0, static_cast<size_t>(dxva_picture_parameters::kSize), m_script.controlBufferBytes,
                               m_script.residualBufferBytes};
  for (int t = 0; t < 4; ++t) {
    // The guard bytes lie behind the size told to the decoder, so ExecuteBuffers can subtract them
    // again.
    m_compBuffers[t].assign(compBytes[t] + kGuardBytes, kGuard);
    m_compLocked[t] = false;
    m_compPendingLeft[t] = m_script.pendingCompBuffers;
  }
  m_acceleratedPictures = m_submissions = m_acceleratedFaults = 0;
  m_pictureBegun = false;
}

// The caller holds m_stateLock.
HRESULT AcceleratorRendererFilter::LockCompBuffer(DWORD typeIndex, LPVOID* buffer, LONG* stride) {
  int& pending = m_compPendingLeft[typeIndex];
  if (pending != 0) {
    if (pending > 0) --pending;
    return E_PENDING;
  }
  pending = m_script.pendingCompBuffers;
  // Locking twice is a fault but still succeeds, so the run goes on.
  if (m_compLocked[typeIndex]) ++m_acceleratedFaults;  // locked twice
  std::vector<BYTE>& block = m_compBuffers[typeIndex];
  // Wiped at each lock, so data left from an earlier submission cannot pass for new.
  std::fill(block.begin(), block.end(), kGuard);
  m_compLocked[typeIndex] = true;
  *buffer = block.data();
  *stride = 0;
  return S_OK;
}

HRESULT AcceleratorRendererFilter::ExecuteBuffers(const DXVA_BufferDescription* d, DWORD count,
                                                  const AMVABUFFERINFO* buffers, DWORD bufferCount) {
  CAutoLock lock(&m_stateLock);
  // The two descriptions of the buffers must run in parallel, one or two entries long;
  // disagreement is E_INVALIDARG and is not counted as a fault.
  if (buffers == nullptr || bufferCount != count || count == 0 || count > 2) return E_INVALIDARG;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD type = d[i].dwTypeIndex;
    const bool known = type >= DXVA_PICTURE_DECODE_BUFFER && type <= DXVA_RESIDUAL_DIFFERENCE_BUFFER;
    if (!known || buffers[i].dwTypeIndex != type || buffers[i].dwDataSize != d[i].dwDataSize ||
        buffers[i].dwBufferIndex != 0 || d[i].dwBufferIndex != 0 || d[i].dwDataOffset != 0) {
      return E_INVALIDARG;
    }
    const std::vector<BYTE>& block = m_compBuffers[type];
    const size_t size = block.size() - kGuardBytes;
    // The decoder must have released the buffer, stayed within its size and left the guard bytes
    // alone.
    bool intact = d[i].dwDataSize <= size && !m_compLocked[type];
    for (size_t g = size; g < block.size(); ++g) intact = intact && block[g] == kGuard;
    if (!intact) {
      ++m_acceleratedFaults;
      return E_FAIL;
    }
  }
  // Picture data without a suitable locked configuration.
  if (m_rebuilder == nullptr) {
    ++m_acceleratedFaults;
    return E_FAIL;
  }
  // A lone picture-parameter buffer opens a picture, and its success is what lets the macroblock
  // submissions below through.
  if (count == 1 && d[0].dwTypeIndex == DXVA_PICTURE_DECODE_BUFFER &&
      d[0].dwDataSize == static_cast<DWORD>(dxva_picture_parameters::kSize)) {
    m_pictureBegun = m_rebuilder->BeginPicture(m_compBuffers[DXVA_PICTURE_DECODE_BUFFER].data());
    if (!m_pictureBegun) ++m_acceleratedFaults;
    // Counts openings, including failed ones.
    ++m_acceleratedPictures;
    return m_pictureBegun ? S_OK : E_FAIL;
  }
  // Macroblock data comes as a pair, control before residuals, and both must name the same first
  // macroblock and the same number.
  if (count != 2 || d[0].dwTypeIndex != DXVA_MACROBLOCK_CONTROL_BUFFER ||
      d[1].dwTypeIndex != DXVA_RESIDUAL_DIFFERENCE_BUFFER || d[0].dwFirstMBaddress != d[1].dwFirstMBaddress ||
      d[0].dwNumMBsInBuffer != d[1].dwNumMBsInBuffer || !m_pictureBegun) {
    ++m_acceleratedFaults;
    return E_FAIL;
  }
  // Counted before rebuilding, so a submission that fails there is in both counts.
  ++m_submissions;
  if (!m_rebuilder->Rebuild(m_compBuffers[DXVA_MACROBLOCK_CONTROL_BUFFER].data(), d[0].dwDataSize,
                            d[0].dwNumMBsInBuffer, m_compBuffers[DXVA_RESIDUAL_DIFFERENCE_BUFFER].data(),
                            d[1].dwDataSize)) {
    ++m_acceleratedFaults;
    return E_FAIL;
  }
  return S_OK;
}

// The rebuilt surface in the surface's own layout (NV12 or YV12), rows of the surface pitch.
void AcceleratorRendererFilter::WriteRebuiltPicture(DWORD surface) {
  const std::vector<uint8_t> i420 = m_rebuilder->SurfaceI420(static_cast<int32_t>(surface));
  const LONG w = m_rebuilder->width(), h = m_rebuilder->height();
  // A surface with no rebuilt picture, a size other than the connected one or a format other than
  // NV12 and YV12 is a fault, and the surface keeps its old bytes.
  if (i420.empty() || w != m_width || h != m_height || (m_fourcc != kNv12 && m_fourcc != kYv12)) {
    ++m_acceleratedFaults;
    return;
  }
  BYTE* out = Aligned(m_surfaces[surface]);
  // The source holds luma, then Cb, then Cr, without padding between rows.
  const uint8_t* cb = i420.data() + static_cast<size_t>(w) * h;
  const uint8_t* cr = cb + static_cast<size_t>(w / 2) * (h / 2);
  // Copied row by row because the surface pitch is wider than the picture.
  for (LONG y = 0; y < h; ++y) std::memcpy(out + static_cast<size_t>(y) * m_pitch, i420.data() + y * w, w);
  BYTE* chroma = out + static_cast<size_t>(m_pitch) * h;
  for (LONG y = 0; y < h / 2; ++y) {
    for (LONG x = 0; x < w / 2; ++x) {
      const size_t at = static_cast<size_t>(y) * (w / 2) + x;
      // NV12 interleaves the two chroma samples, Cb first, in rows of the full pitch.
      if (m_fourcc == kNv12) {
        chroma[static_cast<size_t>(y) * m_pitch + 2 * x] = cb[at];
        chroma[static_cast<size_t>(y) * m_pitch + 2 * x + 1] = cr[at];
      } else {
        // YV12 stores the whole Cr plane first, in rows of half the pitch. With a pitch of 784 and
        // 480 lines, Cb starts 392 * 240 = 94080 bytes after Cr.
        const size_t plane = static_cast<size_t>(m_pitch / 2) * (h / 2);
        chroma[static_cast<size_t>(y) * (m_pitch / 2) + x] = cr[at];
        chroma[plane + static_cast<size_t>(y) * (m_pitch / 2) + x] = cb[at];
      }
    }
  }
}

int AcceleratorRendererFilter::AcceleratedPictures() {
  CAutoLock lock(&m_stateLock);
  return m_acceleratedPictures;
}

int AcceleratorRendererFilter::Submissions() {
  CAutoLock lock(&m_stateLock);
  return m_submissions;
}

int AcceleratorRendererFilter::AcceleratedFaults() {
  CAutoLock lock(&m_stateLock);
  return m_acceleratedFaults;
}

int AcceleratorRendererFilter::LockedWhileBusy() {
  CAutoLock lock(&m_stateLock);
  return m_lockedWhileBusy;
}

int AcceleratorRendererFilter::GetBufferCalls(DWORD surface) {
  CAutoLock lock(&m_stateLock);
  // A surface number out of range reads as 0 calls.
  return surface < m_getBufferCalls.size() ? m_getBufferCalls[surface] : 0;
}

std::vector<DisplayedPicture> AcceleratorRendererFilter::Displayed() {
  CAutoLock lock(&m_stateLock);
  // Returned as a copy made under the lock, so a test can examine it while pictures still arrive.
  return m_displayed;
}

std::vector<DWORD> AcceleratorRendererFilter::SurfacesLocked() {
  CAutoLock lock(&m_stateLock);
  // In order of locking, with repeats; read-only snapshots and accelerated frames are not in it.
  return m_locked;
}
