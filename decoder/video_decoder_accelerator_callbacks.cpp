// Accelerated decoding on "Video Out": the picture parameters, macroblock-control and residual
// buffers of each picture go to the renderer's IAMVideoAccelerator, which decodes into its own
// surfaces, and the finished picture is shown there with a sample carrying its times and field
// flags. All of it runs on the streaming thread under the streaming lock; the accelerator
// reference lives from the picture's parameters to its end.
#include <vfwmsgs.h>

#include <cstdlib>
#include <cstring>

#include "decoder/video_decoder_filter.h"
#include "decoder/video_decoder_pending_wait.h"

namespace {

// Reads a little-endian word byte by byte, so the parameter block needs no alignment: the bytes 34
// 12 give 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr uint32_t kParametersBytes = dxva_picture_parameters::kSize;
constexpr DWORD kExecuteStatusBytes = 4;
constexpr DWORD kCompBufferTypes = 16;

// The remaining fields of the descriptor stay zero through the empty initialiser.
DXVA_BufferDescription Description(DWORD type, DWORD bytes, DWORD firstMb, DWORD mbCount) {
  DXVA_BufferDescription d{};
  d.dwTypeIndex = type;
  d.dwDataSize = bytes;
  d.dwFirstMBaddress = firstMb;
  d.dwNumMBsInBuffer = mbCount;
  return d;
}

}  // namespace

// This and the four methods below only forward to the filter, which owns the accelerator
// reference. The order per picture is BeginPicture, then GetBuffer with its matching Submit, then
// EndPicture.
bool VideoDecoderAcceleratorCallbacks::BeginPicture(const uint8_t* parameters) {
  return m_filter->AcceleratorBeginPicture(parameters);
}
bool VideoDecoderAcceleratorCallbacks::GetBuffer(uint8_t** control, uint32_t* controlSize,
                                                 uint8_t** residual, uint32_t* residualSize) {
  return m_filter->AcceleratorGetBuffer(control, controlSize, residual, residualSize);
}
bool VideoDecoderAcceleratorCallbacks::Submit(uint32_t firstMbAddress, uint32_t mbCount,
                                              uint32_t controlBytes, uint32_t residualBytes) {
  return m_filter->AcceleratorSubmit(firstMbAddress, mbCount, controlBytes, residualBytes);
}
bool VideoDecoderAcceleratorCallbacks::EndPicture(const AcceleratorPictureEnd& end) {
  return m_filter->AcceleratorEndPicture(end);
}
int32_t VideoDecoderAcceleratorCallbacks::QueryAccelerator(const void* iid, void** object) {
  return m_filter->AcceleratorQuery(iid, object);
}

// Always returns false, so a caller can leave with its result directly. The reference is dropped
// here, which makes the later calls for the same picture stop at their null test; any buffer still
// locked must be given back before calling this.
bool VideoDecoderFilter::AcceleratorFailed(HRESULT hr) {
  ReleaseAccelerator();
  // A renderer that never lets go of a surface or buffer fails the picture like a delivery.
  if (hr == VFW_E_TIMEOUT && !m_stopping) m_deliveryResult = hr;
  return false;
}

bool VideoDecoderFilter::AcceleratorBeginPicture(const uint8_t* parameters) {
  namespace pp = dxva_picture_parameters;
  // The renderer may be gone while a reference from an earlier picture is still held, so that one
  // is dropped before failing.
  if (!m_pOutput->IsConnected()) {
    ReleaseAccelerator();
    return false;
  }
  if (FAILED(ObtainAccelerator())) return false;
  const WORD target = U16(parameters + pp::kDecodedPictureIndex);
  // The target is about to be overwritten, so it is waited for with flag 0, until nothing uses it.
  // The references below are only read, so the read flag is enough for them.
  HRESULT hr = Waited([&] { return m_pAccelerator->QueryRenderStatus(kAmvaUncompressedSurface, target, 0); });
  for (const int32_t offset : {pp::kForwardRefPictureIndex, pp::kBackwardRefPictureIndex}) {
    const WORD reference = U16(parameters + offset);
    // A picture without a forward or backward reference carries kNoSurface in that field, and it
    // must not be passed on as a surface number. After a failure the loop makes no further calls.
    if (SUCCEEDED(hr) && reference != kNoSurface) {
      hr = Waited([&] {
        return m_pAccelerator->QueryRenderStatus(kAmvaUncompressedSurface, reference, AMVA_QUERYRENDERSTATUSF_READ);
      });
    }
  }
  if (FAILED(hr)) return AcceleratorFailed(hr);
  WORD beginData = target;
  AMVABeginFrameInfo begin{target, &beginData, sizeof beginData, nullptr, 0};
  hr = Waited([&] { return m_pAccelerator->BeginFrame(&begin); });
  // The parameter buffer is asked for only after BeginFrame has opened the target surface; the
  // macroblock buffers of AcceleratorGetBuffer come later still.
  if (SUCCEEDED(hr)) {
    hr = Waited([&] { return m_pAccelerator->QueryRenderStatus(DXVA_PICTURE_DECODE_BUFFER, 0, 0); });
  }
  LPVOID buffer = nullptr;
  LONG stride = 0;
  if (SUCCEEDED(hr)) {
    hr = Waited([&] { return m_pAccelerator->GetBuffer(DXVA_PICTURE_DECODE_BUFFER, 0, FALSE, &buffer, &stride); });
  }
  // A success without a buffer is turned into E_POINTER, so the copy below never writes through
  // null.
  if (FAILED(hr) || buffer == nullptr) return AcceleratorFailed(FAILED(hr) ? hr : E_POINTER);
  std::memcpy(buffer, parameters, kParametersBytes);
  // The buffer goes back before Execute, which hands its contents to the accelerator.
  m_pAccelerator->ReleaseBuffer(DXVA_PICTURE_DECODE_BUFFER, 0);
  // Picture parameters describe no macroblocks, hence first address 0 and count 0.
  DXVA_BufferDescription description = Description(DXVA_PICTURE_DECODE_BUFFER, kParametersBytes, 0, 0);
  DWORD status = 0;
  AMVABUFFERINFO info{DXVA_PICTURE_DECODE_BUFFER, 0, 0, kParametersBytes};
  hr = m_pAccelerator->Execute(kDxvaExecutePictureDecode, &description, sizeof description, &status,
                               kExecuteStatusBytes, 1, &info);
  // Anything but S_OK fails the picture, including other success codes.
  if (hr != S_OK) return AcceleratorFailed(hr);
  return true;
}

bool VideoDecoderFilter::AcceleratorGetBuffer(uint8_t** control, uint32_t* controlSize,
                                              uint8_t** residual, uint32_t* residualSize) {
  *control = *residual = nullptr;
  *controlSize = *residualSize = 0;
  // Null when AcceleratorBeginPicture failed or was not called. The outputs are already cleared,
  // so the caller sees null buffers of size 0.
  if (m_pAccelerator == nullptr) return false;
  // The array is indexed by buffer type when the sizes are read below. It starts zeroed, so a type
  // the accelerator does not report has size 0.
  AMVACompBufferInfo info[kCompBufferTypes] = {};
  DWORD types = kCompBufferTypes;
  HRESULT hr = m_pAccelerator->GetInternalCompBufferInfo(&types, info);
  if (hr != S_OK) return false;
  LPVOID controlBuffer = nullptr, residualBuffer = nullptr;
  LONG stride = 0;
  hr = Waited([&] { return m_pAccelerator->QueryRenderStatus(DXVA_MACROBLOCK_CONTROL_BUFFER, 0, 0); });
  if (SUCCEEDED(hr)) {
    hr = Waited([&] {
      return m_pAccelerator->GetBuffer(DXVA_MACROBLOCK_CONTROL_BUFFER, 0, FALSE, &controlBuffer, &stride);
    });
  }
  if (hr != S_OK) return AcceleratorFailed(hr);
  hr = Waited([&] { return m_pAccelerator->QueryRenderStatus(DXVA_RESIDUAL_DIFFERENCE_BUFFER, 0, 0); });
  if (SUCCEEDED(hr)) {
    hr = Waited([&] {
      return m_pAccelerator->GetBuffer(DXVA_RESIDUAL_DIFFERENCE_BUFFER, 0, FALSE, &residualBuffer, &stride);
    });
  }
  // The control buffer is already locked at this point. It is released first because
  // AcceleratorFailed clears the pointer needed to do so.
  if (FAILED(hr)) {
    m_pAccelerator->ReleaseBuffer(DXVA_MACROBLOCK_CONTROL_BUFFER, 0);
    return AcceleratorFailed(hr);
  }
  *control = static_cast<uint8_t*>(controlBuffer);
  *residual = static_cast<uint8_t*>(residualBuffer);
  *controlSize = info[DXVA_MACROBLOCK_CONTROL_BUFFER].dwBytesToAllocate;
  *residualSize = info[DXVA_RESIDUAL_DIFFERENCE_BUFFER].dwBytesToAllocate;
  return true;
}

bool VideoDecoderFilter::AcceleratorSubmit(uint32_t firstMbAddress, uint32_t mbCount,
                                           uint32_t controlBytes, uint32_t residualBytes) {
  if (m_pAccelerator == nullptr) return false;
  // Both buffers are given back in every case, before any Execute; the caller must have finished
  // writing and must not use the pointers afterwards.
  m_pAccelerator->ReleaseBuffer(DXVA_MACROBLOCK_CONTROL_BUFFER, 0);
  const HRESULT released = m_pAccelerator->ReleaseBuffer(DXVA_RESIDUAL_DIFFERENCE_BUFFER, 0);
  // With no macroblocks there is nothing to decode, and the call serves only to return the
  // buffers.
  if (mbCount == 0) return SUCCEEDED(released);
  // The two descriptors name the same macroblocks: a first address of 90 with a count of 45 covers
  // 90 to 134 in both.
  DXVA_BufferDescription descriptions[2] = {
      Description(DXVA_MACROBLOCK_CONTROL_BUFFER, controlBytes, firstMbAddress, mbCount),
      Description(DXVA_RESIDUAL_DIFFERENCE_BUFFER, residualBytes, firstMbAddress, mbCount)};
  AMVABUFFERINFO buffers[2] = {{DXVA_MACROBLOCK_CONTROL_BUFFER, 0, 0, controlBytes},
                               {DXVA_RESIDUAL_DIFFERENCE_BUFFER, 0, 0, residualBytes}};
  DWORD status = 0;
  const HRESULT hr = m_pAccelerator->Execute(kDxvaExecutePictureDecode, descriptions, sizeof descriptions,
                                             &status, kExecuteStatusBytes, 2, buffers);
  // The accelerator can return S_OK and still report an error in the status word.
  // AcceleratorFailed then receives S_OK, so the submission fails without touching
  // m_deliveryResult.
  if (hr != S_OK || status != 0) return AcceleratorFailed(hr);
  return true;
}

// The picture just decoded and the one to show are separate surfaces, since display order can
// differ from decoding order, and either may be kNoSurface. Only a failure to get a delivery
// sample returns false; other errors give up this display and return true.
bool VideoDecoderFilter::AcceleratorEndPicture(const AcceleratorPictureEnd& end) {
  if (end.decodedIndex != kNoSurface && m_pAccelerator) {
    WORD misc = end.decodedIndex;
    AMVAEndFrameInfo info{sizeof misc, &misc};
    m_pAccelerator->EndFrame(&info);
  }
  if (end.shownIndex == kNoSurface) {
    ReleaseAccelerator();
    return true;
  }
  // A failure earlier in the picture may have dropped the reference, so it is obtained again for
  // the display. If it is still held, this does nothing.
  if (FAILED(ObtainAccelerator())) return true;
  const DWORD shown = end.shownIndex;
  HRESULT hr = Waited([&] {
    // Reading is enough for display, so a surface that still serves as a reference can be shown.
    return m_pAccelerator->QueryRenderStatus(kAmvaUncompressedSurface, shown, AMVA_QUERYRENDERSTATUSF_READ);
  });
  if (FAILED(hr)) {
    AcceleratorFailed(hr);
    return true;
  }
  // The snapshot code is told the surface now, with the field flag set for a picture that is not
  // progressive.
  NoteDisplayedSurface(static_cast<int32_t>(shown), end.progressiveFrame == 0);
  IMediaSample* sample = nullptr;
  hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    m_deliveryResult = hr;
    ReleaseAccelerator();
    return false;
  }
  // A changed type travels once, on the first sample after the change, and is also made the pin's
  // current type so that both sides agree from this sample on.
  if (m_pendingType) {
    CMediaType type(m_pOutput->CurrentMediaType());
    RefreshOutputType(&type, true);
    sample->SetMediaType(&type);
    sample->SetDiscontinuity(TRUE);
    m_pOutput->SetCurrentType(type);
    m_pendingType = false;
  }
  SetAcceleratedFieldFlags(sample, end);
  // Times are in units of 100 ns. With a period of 400000 a picture lasts 40 ms; with a repeated
  // first field it lasts 400000 + 200000, which is 60 ms.
  const int64_t a = m_framePeriod;
  int64_t start = m_pictureStart;
  int64_t stop = start + a + (end.repeatFirstField ? a / 2 : 0);
  // A start within 5 ms of the previous stop is moved onto it, closing small gaps and overlaps.
  // The stop was computed before that and does not move: last stop 400000, start 430000 and period
  // 400000 give a sample from 400000 to 830000.
  if (std::llabs(start - m_lastStop) <= 50000) start = m_lastStop;
  SetLastStop(stop);
  REFERENCE_TIME sampleStart = start, sampleStop = stop;
  sample->SetTime(&sampleStart, &sampleStop);
  ++m_picturesDelivered;
  hr = m_pAccelerator->DisplayFrame(shown, sample);
  // The error is kept for the streaming side; the sample and the reference are still released
  // below.
  if (hr != S_OK) m_deliveryResult = hr;
  sample->Release();
  ReleaseAccelerator();
  return true;
}

void VideoDecoderFilter::SetAcceleratedFieldFlags(IMediaSample* sample, const AcceleratorPictureEnd& end) {
  IMediaSample2* sample2 = nullptr;
  // Without IMediaSample2 the sample goes out with its flags untouched.
  if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) return;
  AM_SAMPLE2_PROPERTIES props{};
  if (SUCCEEDED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)))) {
    // Both flags are cleared first, because the sample may be a reused one carrying the flags of
    // an earlier picture. The other type-specific flags are kept.
    DWORD flags = props.dwTypeSpecificFlags & ~(kVideoFlagField1First | kVideoFlagWeave);
    if (m_outputInterlaceFlags & AMINTERLACE_IsInterlaced) {
      if (end.topFieldFirst) flags |= kVideoFlagField1First;
      // In bob-or-weave mode a progressive picture is marked for weaving and loses the field order
      // again: top field first and progressive together leave only the weave flag.
      if ((m_outputInterlaceFlags & AMINTERLACE_DisplayModeMask) == AMINTERLACE_DisplayModeBobOrWeave &&
          end.progressiveFrame) {
        flags = (flags & ~kVideoFlagField1First) | kVideoFlagWeave;
      }
    }
    props.dwTypeSpecificFlags = flags;
    sample2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props));
  }
  sample2->Release();
}

int32_t VideoDecoderFilter::AcceleratorQuery(const void* iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (m_pAccelerator == nullptr) return E_NOINTERFACE;
  // The interface comes back with a reference that belongs to the caller.
  return m_pAccelerator->QueryInterface(*static_cast<const IID*>(iid), object);
}
