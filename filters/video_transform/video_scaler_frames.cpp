// The Video Scaler's pictures: frame setup and delivery shared by the two roads, pictures as
// samples (Receive), rows pushed by a Video Decoder upstream (IRowSink), and the placement of
// the feeding and the delivering thread.
#include "filters/video_transform/video_scaler_filter.h"

#include <dvdmedia.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include "filters/video_transform/video_scaler_types.h"

namespace {

// AM_VIDEO_FLAG_* of a sample's type-specific flags.
constexpr DWORD kFieldMask = 0x03, kField1 = 0x01, kField2 = 0x02, kWeave = 0x08;
// The row sink's band-mode word: the decoder keeps only a band of 16 rows.
constexpr DWORD kBandMode = 0x10;

// IYUV and I420 are two names for one layout and share a code. NV12 is the fallback, so a subtype
// newly accepted by CheckInputType needs a line here too.
int32_t SourceFormatCode(const GUID& subtype) {
  if (subtype == kScalerUyvy) return kFormatUyvy;
  if (subtype == kScalerYuy2) return kFormatYuy2;
  if (subtype == kScalerIyuv || subtype == kScalerI420) return kFormatIyuv;
  if (subtype == kScalerYv12) return kFormatYv12;
  if (subtype == kScalerYvu9) return kFormatYvu9;
  if (subtype == MEDIASUBTYPE_RGB24) return kFormatRgb24;
  return kFormatNv12;
}

int32_t DestinationFormatCode(const GUID& subtype) {
  if (subtype == kScalerIyuv) return kFormatIyuv;
  if (subtype == kScalerYv12) return kFormatYv12;
  if (subtype == kScalerYuy2) return kFormatYuy2;
  return kFormatNv12;
}

// Bytes a picture of the format occupies.
LONGLONG PictureBytes(int32_t format, LONG stride, LONG height) {
  // Widened first, so that the products below are formed in 64 bits.
  const LONGLONG s = stride, h = height;
  switch (format) {
    case kFormatUyvy:
    case kFormatYuy2:
      return 2 * s * h;
    case kFormatYvu9:
      // Each chroma plane is a quarter of the luma in both directions: 720x576 gives 414,720 + 2 *
      // 180 * 144 = 466,560 bytes.
      return s * h + 2 * (s / 4) * (h / 4);
    case kFormatRgb24:
      // Rows of 3 bytes per pixel are padded to a multiple of 4: a width of 721 gives (722 * 3) &
      // ~3 = 2164, which is 2163 rounded up.
      return (((s + 1) * 3) & ~3LL) * h;
    default:
      // NV12, IYUV and YV12 all hold half-size chroma in both directions: 720x576 gives 622,080
      // bytes.
      return s * h + 2 * (s / 2) * (h / 2);
  }
}

LONG Abs(LONG v) { return v < 0 ? -v : v; }

// Replaces the whole flag word, so a caller that wants to keep bits must pass them in. The other
// properties are read and written back unchanged; a sample without IMediaSample2 is left as it is.
void SetTypeFlags(IMediaSample* sample, DWORD flags) {
  IMediaSample2* sample2 = nullptr;
  if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) return;
  AM_SAMPLE2_PROPERTIES p = {};
  if (SUCCEEDED(sample2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)))) {
    p.dwTypeSpecificFlags = flags;
    sample2->SetProperties(sizeof p, reinterpret_cast<BYTE*>(&p));
  }
  sample2->Release();
}

DWORD TypeFlags(IMediaSample* sample) {
  IMediaSample2* sample2 = nullptr;
  if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) return 0;
  AM_SAMPLE2_PROPERTIES p = {};
  const DWORD flags = SUCCEEDED(sample2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p))) ? p.dwTypeSpecificFlags : 0;
  sample2->Release();
  return flags;
}

}  // namespace

void VideoScalerFilter::ReleaseOutputSample() {
  if (m_outputSample) m_outputSample->Release();
  m_outputSample = nullptr;
}

HRESULT VideoScalerFilter::GetOutputBuffer() {
  // A sample left from an unfinished picture goes back to the allocator before a new one is
  // requested, so the filter holds one at most.
  ReleaseOutputSample();
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&m_outputSample, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    m_outputSample = nullptr;
    return hr;
  }
  AM_MEDIA_TYPE* attached = nullptr;
  if (m_outputSample->GetMediaType(&attached) == S_OK && attached) {
    const CMediaType changed(*attached);
    m_pOutput->SetMediaType(&changed);
    DeleteMediaType(attached);
    // A new output type can change which side has more work, so the threads are placed again.
    m_placementPending = TRUE;
  }
  return S_OK;
}

bool VideoScalerFilter::SetupFrame(const SourceFrame& s, HRESULT* failure) {
  *failure = S_OK;
  const CMediaType& inType = m_pInput->CurrentMediaType();
  const CMediaType& outType = m_pOutput->CurrentMediaType();
  // GetOutputBuffer must have run first: the size test and the destination pointer below need its
  // sample. A return of false with *failure still S_OK means that the picture is skipped without
  // an error.
  if (!HasScalerVideoFormat(outType) || m_outputSample == nullptr) return false;
  VideoGeometry o;
  GetVideoGeometry(&outType, &o);
  const int32_t destinationFormat = DestinationFormatCode(outType.subtype);
  // The whole output picture is written: a sample the allocator made too small (or a type
  // whose visible area leaves its bitmap) takes nothing.
  if (o.visibleWidth > o.bitmapWidth || o.visibleHeight > o.bitmapHeight ||
      PictureBytes(destinationFormat, o.bitmapWidth, o.bitmapHeight) > m_outputSample->GetSize()) {
    return false;
  }
  LONG horizontalCrop = m_margins.horizontalCrop, verticalCrop = m_margins.verticalCrop;
  LONG horizontalPad = m_margins.horizontalPad, verticalPad = m_margins.verticalPad;
  // Each crop margin counts on both sides. The remaining width is rounded down to a multiple of 8
  // and the height to an even number.
  LONG sourceWidth = (s.width - 2 * horizontalCrop) & ~7;
  LONG sourceHeight = (s.height - 2 * verticalCrop) & ~1;
  LONG destinationWidth = o.visibleWidth - 2 * horizontalPad;
  LONG destinationHeight = o.visibleHeight - 2 * verticalPad;
  // Sizes within a few percent are not scaled: the difference is cropped or padded evenly.
  if (100 * Abs(sourceWidth - destinationWidth) <= 3 * destinationWidth) {
    // For a source of 720 and a destination of 704, 1600 <= 2112 holds: 8 columns are cropped on
    // each side and 704 are copied unscaled. The reverse pads 8 columns on each side of the
    // output.
    const LONG half = Abs(sourceWidth - destinationWidth) / 2;
    if (sourceWidth > destinationWidth) {
      horizontalCrop += half;
      sourceWidth = destinationWidth;
    } else {
      horizontalPad += half;
      destinationWidth = sourceWidth;
    }
  }
  // The limit here is 3.5 percent: 1088 rows to 1080 gives 1600 <= 7560 and crops 4 rows at top
  // and bottom, whereas 576 to 480 gives 19200 > 3360 and is scaled.
  if (200 * Abs(sourceHeight - destinationHeight) <= 7 * destinationHeight) {
    const LONG half = Abs(sourceHeight - destinationHeight) / 2;
    if (sourceHeight > destinationHeight) {
      verticalCrop += half;
      sourceHeight = destinationHeight;
    } else {
      verticalPad += half;
      destinationHeight = sourceHeight;
    }
  }
  if (sourceWidth < 8 || sourceHeight < 2 || destinationWidth < 2 || destinationHeight < 2) return false;

  // 2 and 3 mark a sample that holds field 1 or field 2, 1 an interlaced frame without the weave
  // flag, 0 the rest. A capture source needs no interlace flag for 1: a buffer of 400 rows or more
  // is enough.
  int32_t fieldMode = 0;
  if (inType.formattype == FORMAT_VideoInfo2 || m_captureSource) {
    const DWORD fields = s.typeFlags & kFieldMask;
    if (fields == kField1) {
      fieldMode = 2;
    } else if (fields == kField2) {
      fieldMode = 3;
    } else if (fields == 0 && !(s.typeFlags & kWeave) &&
               ((m_inputInterlaceFlags & AMINTERLACE_IsInterlaced) || (m_captureSource && s.bufferHeight >= 400))) {
      fieldMode = 1;
    }
  }
  int32_t flags = 0;
  if (m_upstreamFlag || VideoOutput()->DownstreamIsAviMux()) flags |= 1;
  // Bit 2 asks the engine for band mode; whether it was granted is read back from the same bit
  // after BuildScalerChain.
  if (s.bandMode && (*s.bandMode & kBandMode)) flags |= 2;

  BYTE* destination = nullptr;
  m_outputSample->GetPointer(&destination);
  // The descriptor lives in the filter because ScaleUpTo and DeliverOutputSample use it after this
  // method has returned.
  PictureDesc& d = m_desc;
  d = PictureDesc{};
  d.sourceX = s.left + horizontalCrop;
  d.sourceY = s.top + verticalCrop;
  d.sourceWidth = sourceWidth;
  d.sourceHeight = sourceHeight;
  d.sourceStride = s.stride;
  d.sourceBufferHeight = s.bufferHeight;
  d.destinationWidth = destinationWidth;
  d.destinationHeight = destinationHeight;
  d.destinationStride = o.bitmapWidth;
  d.destinationX = horizontalPad;
  d.destinationY = verticalPad;
  d.sourceFormat = s.format;
  d.destinationFormat = destinationFormat;
  d.fieldMode = fieldMode;
  d.flags = flags;
  // Called once the source format, stride and buffer height are in the descriptor, since it gets
  // nothing else besides the base pointer.
  SetPicturePlanes(s.base, &d);
  d.destination = destination;
  m_frameDone = FALSE;
  if (!BuildScalerChain(m_engine, &d)) {
    *failure = E_OUTOFMEMORY;
    return false;
  }
  m_bandAccepted = (d.flags & 2) != 0;
  // The word is the answer to the decoder: it keeps the band bit if the engine accepted band mode
  // and becomes 0 otherwise.
  if (s.bandMode) *s.bandMode = m_bandAccepted ? (*s.bandMode & kBandMode) : 0;
  m_firstStrip = TRUE;
  return true;
}

HRESULT VideoScalerFilter::DeliverOutputSample() {
  IMediaSample* out = m_outputSample;
  // Ownership moves to the local pointer, so a later ReleaseOutputSample finds nothing to release
  // twice.
  m_outputSample = nullptr;
  const CMediaType& outType = m_pOutput->CurrentMediaType();
  out->SetActualDataLength(static_cast<long>(outType.lSampleSize));
  // Adds the weave flag to those already copied from the input. Pictures in the field modes keep
  // their flags as they came.
  if (m_desc.fieldMode == 0) SetTypeFlags(out, TypeFlags(out) | kWeave);
  if (m_outputTypePending) {
    const CMediaType& inType = m_pInput->CurrentMediaType();
    CMediaType next(outType);
    VideoGeometry g;
    if (HasScalerVideoFormat(inType)) {
      GetVideoGeometry(&inType, &g);
      if (next.formattype == FORMAT_VideoInfo2) {
        VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(next.pbFormat);
        v->AvgTimePerFrame = g.framePeriod;
        if (inType.formattype == FORMAT_VideoInfo2) {
          const VIDEOINFOHEADER2* i = reinterpret_cast<const VIDEOINFOHEADER2*>(inType.pbFormat);
          LONG x, y;
          GetAspect(&x, &y, nullptr);
          // The requested aspect is announced only if the negotiated type was a converted one and
          // both numbers are set; otherwise the input's own aspect passes through.
          const bool converted = m_margins.active && x != 0 && y != 0;
          v->dwPictAspectRatioX = converted ? static_cast<DWORD>(x) : i->dwPictAspectRatioX;
          v->dwPictAspectRatioY = converted ? static_cast<DWORD>(y) : i->dwPictAspectRatioY;
          v->dwInterlaceFlags = m_inputInterlaceFlags;
        }
      } else if (next.formattype == FORMAT_VideoInfo) {
        reinterpret_cast<VIDEOINFOHEADER*>(next.pbFormat)->AvgTimePerFrame = g.framePeriod;
      }
    }
    // The sample carries the type downstream with this picture, and the pin keeps it for the
    // pictures that follow.
    out->SetMediaType(&next);
    m_pOutput->SetMediaType(&next);
    m_outputTypePending = 0;
  }
  if (VideoOutput()->DownstreamIsAviMux()) {
    // The AVI multiplexer needs rising times with a stop after each start.
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT times = out->GetTime(&start, &stop);
    // A picture without a time cannot be placed in the AVI file's order, so it is dropped.
    if (FAILED(times)) {
      out->Release();
      return S_OK;
    }
    // With the last stop at 400000, a picture timed 390000 to 395000 becomes 400000 to 400001. The
    // first picture is exempt, so its start may lie before the initial m_lastStop of 0.
    if (!m_firstSample && start < m_lastStop) start = m_lastStop;
    if (times == VFW_S_NO_STOP_TIME || stop <= start) stop = start + 1;
    out->SetTime(&start, &stop);
    out->SetMediaTime(nullptr, nullptr);
    m_lastStop = stop;
  }
  m_firstSample = FALSE;
  const HRESULT hr = m_pOutput->Deliver(out);
  out->Release();
  return hr;
}

HRESULT VideoScalerFilter::Receive(IMediaSample* sample) {
  if (m_pInput->CheckStreaming() != S_OK) return S_FALSE;
  if (!m_pOutput->IsConnected() || IsStopped()) return S_OK;
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType) {
    const CMediaType changed(*props->pMediaType);
    m_pInput->SetMediaType(&changed);
    m_placementPending = TRUE;
  }
  HRESULT hr = GetOutputBuffer();
  if (FAILED(hr)) return hr;
  // Placement is done here and not in StartStreaming because it acts on the calling thread, which
  // must be the one that feeds pictures. It follows GetOutputBuffer, so a type the allocator has
  // just attached counts too.
  if (m_placementPending) {
    SetScalerThreadAffinity();
    m_placementPending = FALSE;
  }
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT times = sample->GetTime(&start, &stop);
  // The same rule as in DeliverOutputSample, applied early to save the scaling work.
  if (FAILED(times) && VideoOutput()->DownstreamIsAviMux()) {
    ReleaseOutputSample();
    return S_OK;
  }
  const CMediaType& inType = m_pInput->CurrentMediaType();
  if (!HasScalerVideoFormat(inType)) {
    ReleaseOutputSample();
    return S_OK;
  }
  VideoGeometry g;
  GetVideoGeometry(&inType, &g);
  SourceFrame source = {};
  source.width = g.visibleWidth;
  source.height = g.visibleHeight;
  source.stride = g.bitmapWidth;
  source.bufferHeight = g.bitmapHeight;
  // A visible area inside the bitmap starts at the source rectangle's corner.
  if (g.sourceLeft > 0 && g.sourceLeft + g.visibleWidth <= g.bitmapWidth) source.left = g.sourceLeft;
  if (g.sourceTop > 0 && g.sourceTop + g.visibleHeight <= g.bitmapHeight) source.top = g.sourceTop;
  source.format = SourceFormatCode(inType.subtype);
  source.typeFlags = props->dwTypeSpecificFlags;
  BYTE* base = nullptr;
  sample->GetPointer(&base);
  source.base = base;
  // The engine reads the whole source picture: a sample shorter than its type says is dropped.
  if (base == nullptr || g.visibleWidth > g.bitmapWidth || g.visibleHeight > g.bitmapHeight ||
      PictureBytes(source.format, g.bitmapWidth, g.bitmapHeight) > sample->GetActualDataLength()) {
    ReleaseOutputSample();
    return S_OK;
  }
  // hr comes back as S_OK for a picture that cannot be used, which is then dropped quietly, and as
  // E_OUTOFMEMORY when the engine could not build its chain.
  if (!SetupFrame(source, &hr)) {
    ReleaseOutputSample();
    return hr;
  }
  // The input's flags must be on the output sample before DeliverOutputSample, which reads them
  // back to add the weave flag.
  SetTypeFlags(m_outputSample, props->dwTypeSpecificFlags);
  if (SUCCEEDED(times)) {
    m_outputSample->SetTime(&start, times == VFW_S_NO_STOP_TIME ? nullptr : &stop);
  } else {
    // Output samples are reused, so a missing time is cleared explicitly; an earlier picture's
    // time could otherwise remain.
    m_outputSample->SetTime(nullptr, nullptr);
  }
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) {
    m_outputSample->SetMediaTime(&mediaStart, &mediaStop);
  } else {
    m_outputSample->SetMediaTime(nullptr, nullptr);
  }
  m_outputSample->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
  // The whole source is present, so one call covers all rows with no band offset.
  ScaleRows(m_engine, m_desc.sourceHeight, m_desc.sourceHeight, 0);
  m_lastDelivery = DeliverOutputSample();
  return m_lastDelivery;
}

HRESULT VideoScalerFilter::StartStreaming() {
  // Picks up an aspect set since the last run, and covers an input that was connected before the
  // output.
  UpdateAspectConversion(m_pInput->CurrentMediaType());
  IPin* upstream = m_pInput->GetConnected();
  IUpstreamControl* control = nullptr;
  // An upstream pin without IUpstreamControl simply gets no row sink, and its pictures arrive
  // through Receive.
  if (upstream && SUCCEEDED(upstream->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&control)))) {
    control->SetRowSink(RowSink());
    control->Release();
  }
  m_lastStop = 0;
  m_placementPending = TRUE;
  m_firstSample = TRUE;
  return S_OK;
}

// The row sink is not taken back: the decoder forgets it at its own stop.
HRESULT VideoScalerFilter::StopStreaming() {
  m_upstreamMinimumPeriod = 0;
  // SetupFrame turns this flag into bit 1 of the descriptor's flags, so a wish from this run does
  // not carry over into the next.
  m_upstreamFlag = 0;
  return S_OK;
}

STDMETHODIMP VideoScalerFilter::BeginFrame(RowSinkFrame* frame, DWORD* bandMode) {
  CheckPointer(frame, E_POINTER);
  // Cleared before the first test, so after a refused picture RowsDone and EndFrame answer
  // E_UNEXPECTED and do not touch the lock.
  m_frameInProgress = FALSE;
  if (frame->kind != 0) return E_NOTIMPL;
  if (m_pInput->CheckStreaming() != S_OK) return S_FALSE;
  if (!m_pOutput->IsConnected() || IsStopped()) return S_OK;
  // The streaming lock makes a pushed picture exclusive with Receive, flushing and a stop; it
  // is held until EndFrame.
  m_csReceive.Lock();
  if (m_placementPending) {
    SetScalerThreadAffinity();
    m_placementPending = FALSE;
  }
  if (frame->mediaType) {
    const CMediaType changed(*frame->mediaType);
    m_pInput->SetMediaType(&changed);
    // This picture has already passed the placement test above, so the threads are placed again at
    // the next one.
    m_placementPending = TRUE;
  }
  HRESULT hr = GetOutputBuffer();
  if (FAILED(hr)) {
    m_csReceive.Unlock();
    return hr;
  }
  SetTypeFlags(m_outputSample, frame->videoFlags);
  if (frame->sampleFlags & AM_SAMPLE_TIMEVALID) {
    REFERENCE_TIME start = frame->startTime, stop = frame->stopTime;
    m_outputSample->SetTime(&start, (frame->sampleFlags & AM_SAMPLE_STOPVALID) ? &stop : nullptr);
  } else {
    m_outputSample->SetTime(nullptr, nullptr);
  }
  m_outputSample->SetMediaTime(nullptr, nullptr);
  m_outputSample->SetDiscontinuity((frame->sampleFlags & AM_SAMPLE_DATADISCONTINUITY) != 0);
  m_frameHeight = static_cast<LONG>(frame->height);
  SourceFrame source = {};
  source.width = static_cast<LONG>(frame->width);
  source.height = static_cast<LONG>(frame->height);
  source.stride = static_cast<LONG>(frame->stride);
  // The buffer's height follows from the distance between the planes: 783,360 bytes at a stride of
  // 720 give 1088 rows. A stride of 0 gives 0 instead of a division by zero.
  source.bufferHeight = frame->stride ? static_cast<LONG>((frame->chroma - frame->luma) / frame->stride) : 0;
  source.format = kFormatNv12;
  source.typeFlags = frame->videoFlags;
  source.base = frame->luma;
  source.bandMode = bandMode;
  if (source.bufferHeight < source.height || source.width > source.stride || !SetupFrame(source, &hr)) {
    ReleaseOutputSample();
    if (bandMode) *bandMode = 0;
    m_csReceive.Unlock();
    // Not scaled here: the decoder delivers the picture itself.
    return FAILED(hr) ? hr : S_FALSE;
  }
  m_rowsReported = static_cast<LONG>(frame->rowsDecoded);
  // From here the streaming lock stays held, so EndFrame must follow on the same thread: a
  // critical section can be left only by the thread that entered it.
  m_frameInProgress = TRUE;
  ++m_pushedPictures;
  if (m_bandAccepted) ++m_bandPictures;
  return S_OK;
}

STDMETHODIMP VideoScalerFilter::RowsDone(DWORD* rows) {
  CheckPointer(rows, E_POINTER);
  if (!m_frameInProgress) return E_UNEXPECTED;
  // rows points to two words. The smaller of the first and the second plus one counts as finished
  // macroblock rows of 16 lines: 5 and 3 give 4, so 64 lines may be scaled.
  const LONG ready = static_cast<LONG>(rows[0]), first = static_cast<LONG>(rows[1]);
  ++m_rowsReported;
  ++m_rowReports;
  const LONG n = ready < first + 1 ? ready : first + 1;
  ScaleUpTo(16 * n, m_frameHeight);
  return S_OK;
}

// A 576-line picture has 36 macroblock rows and needs a count of 576 >> 5 = 18 to be delivered;
// below that its sample is released undelivered. The count starts at the rowsDecoded given to
// BeginFrame, and both outcomes end the picture and free the lock.
STDMETHODIMP VideoScalerFilter::EndFrame() {
  if (!m_frameInProgress) return E_UNEXPECTED;
  // A field-coded picture reports only during its second field: half the macroblock rows.
  if (m_rowsReported >= m_frameHeight >> 5) {
    // Finishes the rows that the reports left over; if they already covered the picture,
    // m_frameDone makes this a no-op.
    ScaleUpTo(m_frameHeight, m_frameHeight);
    m_lastDelivery = DeliverOutputSample();
  } else {
    ReleaseOutputSample();
  }
  m_frameInProgress = FALSE;
  m_csReceive.Unlock();
  return m_lastDelivery;
}

void VideoScalerFilter::ScaleUpTo(int32_t available, int32_t total) {
  if (m_frameDone) return;
  // Once the full height is there, the remaining rows are scaled in one step, and m_frameDone
  // stops later reports from scaling again.
  if (available >= total) {
    ScaleRows(m_engine, m_desc.sourceHeight, m_desc.sourceHeight, 0);
    m_frameDone = TRUE;
    return;
  }
  // The picture's area starts at the vertical crop; in band mode the offset puts the first
  // row not yet scaled on the top of the band.
  const int32_t top = m_desc.sourceY;
  // Lines that still belong to the cropped top give nothing to scale, and m_firstStrip stays set
  // for the first strip that does.
  if (available <= top) return;
  // Rows count from the crop's edge and stop at the cropped height: with a crop of 72, 80
  // available lines give 8 rows and a first offset of 72 - 80 + 16 = 8.
  const int32_t rows = available - top < m_desc.sourceHeight ? available - top : m_desc.sourceHeight;
  const int32_t offset = m_firstStrip ? top - available + 16 : 0;
  ScaleRows(m_engine, rows, m_desc.sourceHeight, offset);
  m_firstStrip = FALSE;
}

HRESULT VideoScalerFilter::SetScalerThreadAffinity() {
  if (m_pOutput == nullptr) return E_UNEXPECTED;
  // Splitting the two threads needs at least two processors.
  if (m_usableProcessors < 2) return S_FALSE;
  const CMediaType& inType = m_pInput->CurrentMediaType();
  const CMediaType& outType = m_pOutput->CurrentMediaType();
  if (!HasScalerVideoFormat(inType) || !HasScalerVideoFormat(outType)) return S_FALSE;
  VideoGeometry g, o;
  GetVideoGeometry(&inType, &g);
  GetVideoGeometry(&outType, &o);
  double inputArea = static_cast<double>(g.visibleWidth) * g.visibleHeight;
  // NV12 input is weighted at three quarters. At 720x576 in and out, 311,040 against 414,720
  // counts the output as the larger side.
  if (inType.subtype == kScalerNv12) inputArea *= 0.75;
  const double outputArea = static_cast<double>(o.visibleWidth) * o.visibleHeight;
  const bool inputLarger = inputArea > outputArea;
  const DWORD queueThreadId = VideoOutput()->QueueThreadId();
  if (queueThreadId == 0) return S_FALSE;
  HANDLE queue = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, queueThreadId);
  if (queue == nullptr) return S_FALSE;
  // With the four lowest processors usable, both masks below keep at least one processor after the
  // AND.
  if (m_usableProcessors > 2 && (m_usableMask & 0xF) == 0xF) {
    // 0x1111 selects processors 0, 4, 8 and 12, and 0x2222 selects 1, 5, 9 and 13. With a usable
    // mask of 0xF they become 1 and 2, so the threads never share a processor.
    const DWORD_PTR self = (inputLarger ? 0x2222 : 0x1111) & m_usableMask;
    const DWORD_PTR other = (inputLarger ? 0x1111 : 0x2222) & m_usableMask;
    SetThreadAffinityMask(GetCurrentThread(), self);
    SetThreadAffinityMask(queue, other);
    m_feedingPlacement = self;
    m_queuePlacement = other;
  } else {
    // An ideal processor is a hint to the scheduler and not a restriction, so the threads can
    // still run elsewhere on a machine with few usable processors.
    SetThreadIdealProcessor(GetCurrentThread(), inputLarger ? 1 : 0);
    SetThreadIdealProcessor(queue, inputLarger ? 0 : 1);
    m_feedingPlacement = inputLarger ? 1 : 0;
    m_queuePlacement = inputLarger ? 0 : 1;
    Sleep(0);
  }
  CloseHandle(queue);
  return S_OK;
}
