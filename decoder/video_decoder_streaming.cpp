// The sample loop on the upstream streaming thread: parser set-up, feeding, stepping picture by
// picture, delivery with times and field flags, captions and the row-sink callbacks. Everything
// here runs under the streaming lock.
#include "decoder/video_decoder_filter.h"

#include <vfwmsgs.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decoder/portable/caption_pairs.h"
#include "decoder/portable/pes_payload.h"
#include "decoder/portable/post_filter_mask.h"
#include "module/portable/cpu_features.h"
#include "module/portable/reduce_fraction.h"

// Turns compressed input samples into timed pictures, caption pairs and row-sink calls.
// ProcessSample sets up the parser when needed and feeds it; StepPictures then steps it until it
// wants more data, bringing input and output formats up to date before each decode. DeliverPicture
// drops, accelerates, hands to the row sink or delivers a picture. m_deliveryResult takes the
// downstream answer back to the loop, m_pictureStart and m_pictureStop take the times into
// BeginFrame, and m_lastStop links each picture to the one before.
const BYTE* InputSequenceHeader(const CMediaType& type, ULONG* length);

namespace {

const GUID kFormatVideoInfo2 = MakeGuid(0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
const GUID kFormatVideoInfo = MakeGuid(0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
const GUID kFormatMpeg2Video = MakeGuid(0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

// The bytes a picture of the output type needs in a sample.
int64_t PictureBytes(int32_t layout, int32_t stride, int32_t height) {
  // The stride is in pixels. For 720 x 576, YUY2 takes 829440 bytes and the 4:2:0 layouts 622080.
  return layout == kLayoutYuy2 ? int64_t{stride} * height * 2 : int64_t{stride} * height * 3 / 2;
}

}  // namespace

void VideoDecoderFilter::PassSequenceHeader(const CMediaType& type) {
  ULONG length = 0;
  const BYTE* header = InputSequenceHeader(type, &length);
  if (header && length > 0 && m_pParser) {
    m_pParser->SetFormatExtradata(header, static_cast<int32_t>(length));
  }
}

// A null sample means end of stream: nothing is fed, and the parser is drained instead.
HRESULT VideoDecoderFilter::ProcessSample(IMediaSample* sample) {
  if (sample) {
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    // Samples that belong to another stream than the media itself bypass the parser and go
    // downstream unchanged.
    if (props->dwStreamId != AM_STREAM_MEDIA) {
      return m_pOutput->IsConnected() ? m_pOutput->CBaseOutputPin::Deliver(sample) : S_OK;
    }
    if ((props->dwSampleFlags & AM_SAMPLE_TYPECHANGED) && props->pMediaType) {
      CMediaType type(*props->pMediaType);
      // The new type has to be in place before this sample's bytes are fed, since they already
      // belong to it. Without a parser the header is not lost: InitialiseParser passes the one of
      // the current input type.
      m_pInput->SetMediaType(&type);
      if (m_pParser) PassSequenceHeader(type);
    }
  }
  if (m_stopping) return S_OK;
  // Whatever the reason the pin is not streaming, such as a flush, the caller gets S_FALSE and the
  // sample is not fed.
  if (m_pInput->CheckStreamingState() != S_OK) return S_FALSE;
  if (sample == nullptr) {
    // If no sample has set up the parser, there are no pictures left to give out.
    if (m_reinitialise || m_pParser == nullptr) return S_OK;
    m_pParser->EndOfStream();
  } else {
    if (m_reinitialise) {
      // m_reinitialise is cleared on success alone, so after a failure the next sample tries the
      // set-up again.
      HRESULT hr = InitialiseParser();
      if (FAILED(hr)) return hr;
    }
    FeedSample(sample);
  }
  return StepPictures();
}

HRESULT VideoDecoderFilter::InitialiseParser() {
  ReleaseAccelerator();
  if (m_pOutput->IsConnected()) {
    // A buffer is fetched just to see whether the renderer attaches a type to it. This comes
    // before the configuration is filled because SetCurrentType changes the interlace flags and
    // layout used below.
    IMediaSample* probe = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&probe, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* attached = nullptr;
    if (probe->GetMediaType(&attached) == S_OK && attached) {
      CMediaType taken(*attached);
      m_pOutput->SetCurrentType(taken);
      DeleteMediaType(attached);
    }
    probe->Release();
  }
  const bool mpeg4 = IsMpeg4Input();
  // An existing parser is kept and initialised again; one is created just when there is none.
  if (m_pParser == nullptr && !CreateStreamParser(&m_pParser, IsH264Input() ? 4 : mpeg4 ? 3 : 1)) {
    m_pParser = nullptr;
    return VFW_E_RUNTIME_ERROR;
  }
  StreamParserConfig config{};
  config.keepFieldFlags =
      (m_outputInterlaceFlags & AMINTERLACE_IsInterlaced) && !(m_accelerationFlags & kAccelerationNoFieldFlags);
  // With no connection no output type has set the layout, so a fixed one is used for decoding
  // captions and references.
  if (!m_pOutput->IsConnected()) m_outputLayout = kLayoutNv12;
  if (m_pOutput->IsConnected() && m_outputAccelerated) {
    m_outputLayout = m_acceleratorLayout;
    config.keepFieldFlags = 1;
    const bool mpeg4Mode = m_pOutput->CurrentMediaType().subtype == DxvaModeMpeg4_Guid;
    const int32_t mode = IsH264Input() ? 3 : mpeg4Mode ? 0 : 1;
    m_agreedAcceleratorMode = SUCCEEDED(NegotiateAcceleratorConfig(mode)) ? mode : 0;
    m_acceleratorConfig.callbacks = &m_acceleratorCallbacks;
    config.acceleratorMode = m_agreedAcceleratorMode;
    // The parser receives a pointer to a member of the filter and not a copy, so later changes to
    // m_acceleratorConfig show through it.
    if (config.acceleratorMode) config.acceleratorConfig = &m_acceleratorConfig;
  }
  const LONG tolerance = m_errorTolerance;
  // A tolerance of zero or more is used as it is. A negative one selects the default: 80 when
  // there is a reference clock, 20 when there is none.
  config.errorTolerance = tolerance >= 0 ? tolerance : (m_pClock ? 80 : 20);
  if (mpeg4) {
    int32_t width, height;
    {
      // The lock makes width and height a matching pair.
      CAutoLock values(&m_valueLock);
      width = m_displayWidth;
      height = m_displayHeight;
    }
    config.postFilterMask = Mpeg4PostFilterMask(GetCpuFeatureFlags(), m_pClock != nullptr, width, height);
  }
  if (!m_pParser->Init(&config)) {
    // The picture decoder could not be made: the next sample tries again with a new parser.
    delete m_pParser;
    m_pParser = nullptr;
    return VFW_E_RUNTIME_ERROR;
  }
  // Kept because the delivery code later reads the accelerator mode and the field-flag choice from
  // here.
  m_config = config;
  m_reinitialise = false;
  PassSequenceHeader(m_pInput->CurrentMediaType());
  return S_OK;
}

HRESULT VideoDecoderFilter::FeedSample(IMediaSample* sample) {
  const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
  // The parser must hear of the gap before the bytes that follow it.
  if (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_pParser->Discontinuity();
  const uint8_t* bytes = props->pbBuffer;
  const int32_t length = props->lActual;
  if (bytes == nullptr || length <= 0) return S_OK;
  int32_t timeFlag = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) ? 0x10 : 0;
  // Kind 0 is fed as one block; other kinds are wrapped in PES packets, whose payloads are taken
  // out below.
  if (m_inputStreamKind == 0) {
    m_pParser->Feed(bytes, length, timeFlag, props->tStart);
    return S_OK;
  }
  // Every video packet of the sample is fed; the sample's time goes with the first.
  int32_t from = 0, offset = 0, payload = 0, end = 0;
  while (FindVideoPesPayload(bytes, length, from, &offset, &payload, &end)) {
    if (payload > 0) {
      m_pParser->Feed(bytes + offset, payload, timeFlag, props->tStart);
      // Cleared after the first payload with bytes in it, so an empty leading packet does not use
      // up the sample's time.
      timeFlag = 0;
    }
    from = end;
  }
  return S_OK;
}

// Small changes of aspect or frame time are absorbed here and not reported. A true result means
// the input type has to be rebuilt by ApplyStreamFormat.
bool VideoDecoderFilter::StreamFormatChanged(int32_t alignedWidth, int32_t alignedHeight,
                                             const StreamFormat& f) {
  bool changed = ((alignedWidth + 15) & ~15) != m_alignedWidth ||
                 ((alignedHeight + 15) & ~15) != m_alignedHeight || f.width != m_displayWidth ||
                 f.height != m_displayHeight;
  if (f.aspectX > 0 && f.aspectY > 0 && (f.aspectX != m_aspectX || f.aspectY != m_aspectY)) {
    const double difference = static_cast<double>(m_aspectX) / m_aspectY -
                              static_cast<double>(f.aspectX) / f.aspectY;
    // Going from 16:9 (1.778) to 4:3 (1.333) differs by 0.444 and counts as a change, while 20:9
    // (2.222) against 221:100 (2.21) differs by 0.012 and is taken over in place. The test for
    // positive values above keeps a stream without an aspect from causing a division by zero.
    if (std::fabs(difference) > 0.05) {
      changed = true;
    } else {
      int32_t x = f.aspectX, y = f.aspectY;
      ReduceFraction(&x, &y);
      CAutoLock values(&m_valueLock);
      m_aspectX = x;
      m_aspectY = y;
    }
  }
  if (f.frameDuration > 0 && f.frameDuration != m_framePeriod) {
    // The limit is 100 units of 100 ns, or 10 microseconds: 333667 against 333333 differs by 334
    // and is a change, 333667 against 333666 is not.
    if (std::llabs(f.frameDuration - m_framePeriod) > 100) {
      changed = true;
    } else {
      m_framePeriod = f.frameDuration;
    }
  }
  return changed;
}

void VideoDecoderFilter::ApplyStreamFormat(int32_t alignedWidth, int32_t alignedHeight,
                                           const StreamFormat& f) {
  // The edits are made on a copy, and the pin gets the finished type in one step.
  CMediaType type(m_pInput->CurrentMediaType());
  if (type.pbFormat == nullptr) return;
  const bool header2 = (type.formattype == kFormatMpeg2Video || type.formattype == kFormatVideoInfo2) &&
                       type.cbFormat >= sizeof(VIDEOINFOHEADER2);
  if (header2) {
    VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(type.pbFormat);
    v->bmiHeader.biWidth = alignedWidth;
    v->bmiHeader.biHeight = alignedHeight;
    v->rcSource = RECT{f.cropLeft, f.cropTop, f.width, f.height};
    v->rcTarget = RECT{0, 0, f.width, f.height};
    if (f.aspectX > 0 && f.aspectY > 0) {
      v->dwPictAspectRatioX = static_cast<DWORD>(f.aspectX);
      v->dwPictAspectRatioY = static_cast<DWORD>(f.aspectY);
    }
    if (f.frameDuration > 0) v->AvgTimePerFrame = f.frameDuration;
  } else if (type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    v->bmiHeader.biWidth = alignedWidth;
    v->bmiHeader.biHeight = alignedHeight;
    v->rcSource = RECT{f.cropLeft, f.cropTop, f.width, f.height};
    v->rcTarget = RECT{0, 0, f.width, f.height};
    if (f.aspectX > 0 && f.aspectY > 0) {
      // The older header carries the aspect as pixel densities: 720 x 576 at 16:9 gives x = (720 *
      // 9 + 8) >> 4 = 405 and y = (16 * 576 + 8) >> 4 = 576.
      v->bmiHeader.biXPelsPerMeter = (f.width * f.aspectY + 8) >> 4;
      v->bmiHeader.biYPelsPerMeter = (f.aspectX * f.height + 8) >> 4;
    }
    if (f.frameDuration > 0) v->AvgTimePerFrame = f.frameDuration;
  } else {
    return;
  }
  // Raised just around this call and lowered again, since ProcessSample uses the same SetMediaType
  // for types that come from upstream.
  m_fromStream = true;
  m_pInput->SetMediaType(&type);
  m_fromStream = false;
}

HRESULT VideoDecoderFilter::StepPictures() {
  // Reset so that a result left from the previous sample cannot end this run.
  m_deliveryResult = S_OK;
  if (m_stopping) return S_OK;
  for (;;) {
    int64_t raw = 0;
    const StepResult step = m_pParser->Step(&raw);
    if (step == kStepNeedData) return S_OK;
    // The unscaled time is kept beside the scaled start because pushed caption pairs are matched
    // against it.
    m_rawTime = raw;
    int64_t start = 0;
    // Other steps carry no picture, but the size and format checks below still run for them.
    const bool picture = step == kStepReady || step == kStepReadyNoOutput ||
                         step == kStepOutputOnly || step == kStepFirstField;
    if (picture) start = ScaleTimeByRate(raw);
    int32_t alignedWidth = 0, alignedHeight = 0;
    StreamFormat format{};
    if (m_pParser->GetAlignedSize(&alignedWidth, &alignedHeight) && m_pParser->GetStreamFormat(&format)) {
      m_progressiveSequence = format.progressiveSequence != 0;
      if (StreamFormatChanged(alignedWidth, alignedHeight, format)) {
        ApplyStreamFormat(alignedWidth, alignedHeight, format);
      }
    }
    // The upstream-control wish is read until DeliverPicture has counted a picture; from then on
    // this loop leaves the decimated period alone, so the output rate does not shift between
    // pictures.
    if (m_picturesDelivered == 0) {
      ULONGLONG minimum;
      DWORD flag;
      GetUpstreamControl(&minimum, &flag);
      m_decimatedPeriod = DecimatedFramePeriod(m_framePeriod, static_cast<int64_t>(minimum), flag);
    }
    if (m_pOutput->IsConnected()) {
      // Must come before the decode: it can reconnect the output, which changes the layout, the
      // stride and the buffers.
      const HRESULT hr = CheckOutputFormat();
      if (FAILED(hr)) {
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
      if (step == kStepReadyNoOutput) {
        // The picture is not shown but is still decoded, since others may refer to it.
        m_pParser->DecodePicture(m_config.acceleratorMode ? kNoOutputDestination : nullptr, m_outputLayout, 0, 0,
                                 nullptr);
      } else if (step == kStepFirstField) {
        DecodeWithoutVideo(start);
      } else if (step == kStepReady || step == kStepOutputOnly) {
        DeliverPicture(start);
      }
    } else if (step == kStepReadyNoOutput) {
      // Without video output the decoding continues for the sake of the captions.
      m_pParser->DecodePicture(nullptr, m_outputLayout, 0, 0, nullptr);
    } else if (picture) {
      DeliverCaptionsOnly(start);
    }
    HRESULT result = m_deliveryResult;
    // A decommitted allocator and a plain failure are both reported as a wrong state. Results
    // other than this one and S_FALSE let the loop go on to the next picture.
    if (result == VFW_E_NOT_COMMITTED || result == E_FAIL) result = VFW_E_WRONG_STATE;
    if (result == VFW_E_WRONG_STATE || result == S_FALSE) {
      // Decoding resumes at the next picture that needs no lost reference.
      m_pParser->Discontinuity();
      return result;
    }
    if (m_stopping) return S_OK;
  }
}

// Decides on dropping first, then takes one of three ways: the accelerated decoder, a decode
// without output, or a decode into a delivery buffer. Reference pictures are decoded on each of
// them, so a picture that is not shown does not damage later ones.
HRESULT VideoDecoderFilter::DeliverPicture(int64_t start) {
  DeliverDueCaptionPairs(m_rawTime);
  const int64_t a = m_framePeriod;
  const int64_t p = m_decimatedPeriod > 0 ? m_decimatedPeriod : a;
  // With a = 200000 and p = 400000, a picture shown from 0 leaves a last stop of 400000. The next,
  // at 200000, lies before 400000 - 100000 and is dropped; the one at 400000 is kept. The half
  // period of slack absorbs jitter in the times.
  bool drop = m_decimatedPeriod > 0 && start < m_lastStop - (a >> 1);
  // After ten late drops the next picture goes through and the count returns to zero, so a decoder
  // that cannot keep up still shows something.
  if (!drop && m_lateDropSwitch && m_pClock && m_State == State_Running && m_lateDrops < 10) {
    REFERENCE_TIME now = 0;
    // Late means the picture's whole time ended over 25 ms ago: start 1000000 and p 400000 end at
    // 1400000, so it is dropped at a stream time of 1700000.
    if (StreamTime(&now) == S_OK && start + p < now - 250000) {
      drop = true;
      ++m_lateDrops;
    }
  }
  PictureOutputInfo info{};
  if (m_config.acceleratorMode) {
    // The accelerated decoder shows the picture itself, at the time kept here.
    if (!drop) m_lateDrops = 0;
    m_pictureStart = start;
    const bool timed = start >= 0;
    m_pParser->DecodePicture(kNoOutputDestination, m_outputLayout, timed ? m_alignedWidth : 0, drop ? 1 : 0,
                             timed ? &info : nullptr);
    if (timed) DeliverPictureCaptions(info, start);
    return S_OK;
  }
  if (drop) {
    // A dropped B picture is not decoded at all; references still are.
    m_pParser->DecodePicture(nullptr, m_outputLayout, 0, 1, &info);
    DeliverPictureCaptions(info, start);
    return S_OK;
  }
  m_lateDrops = 0;
  // start may be moved to the previous stop below, while the length of repeated frames is counted
  // from the original time.
  const int64_t originalStart = start;
  int64_t stop = start + p;
  m_pictureStart = start;
  m_pictureStop = stop;
  // A gap or overlap of at most 5 ms is closed so that pictures follow without a seam: after a
  // stop of 400000, a start of 400033 becomes 400000. The stop is not moved.
  if (std::llabs(start - m_lastStop) <= 50000) start = m_lastStop;

  // With a single buffer the shown picture's reference would keep the allocator from ever
  // handing out the next one.
  if (m_pOutput->BufferCount() < 2) ReleaseShownSample();
  IMediaSample* sample = nullptr;
  REFERENCE_TIME sampleStart = start, sampleStop = stop;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, &sampleStart, &sampleStop, 0);
  if (FAILED(hr)) {
    m_deliveryResult = hr;
    // No buffer was given, but the picture is still decoded as a reference and its captions still
    // go out; StepPictures acts on the stored result.
    m_pParser->DecodePicture(nullptr, m_outputLayout, 0, 0, &info);
    DeliverPictureCaptions(info, start);
    return hr;
  }
  SetLastStop(stop);
  sample->SetTime(&sampleStart, &sampleStop);
  AM_MEDIA_TYPE* attached = nullptr;
  // A type attached by the renderer must be taken before m_outputStride and m_outputAccelerated
  // are read below, since SetCurrentType updates both.
  if (sample->GetMediaType(&attached) == S_OK && attached) {
    CMediaType taken(*attached);
    m_pOutput->SetCurrentType(taken);
    DeleteMediaType(attached);
  }
  BYTE* buffer = nullptr;
  int32_t stride = m_outputStride;
  bool fits;
  if (m_outputAccelerated) {
    fits = start >= 0 && SUCCEEDED(GetDxvaSurface(&buffer, &stride)) && stride >= m_alignedWidth;
    // A surface that cannot be used goes back through the same call as a finished one, marked as
    // not to be shown.
    if (!fits && m_pAccelerator) PresentDxvaSurface(sample, false);
  } else {
    // A buffer that cannot hold the picture (an allocator that did not follow the type) is
    // never written.
    fits = SUCCEEDED(sample->GetPointer(&buffer)) && buffer && stride >= m_alignedWidth &&
           sample->GetSize() >= PictureBytes(m_outputLayout, stride, m_alignedHeight);
  }
  // A picture with a negative start, or one without room, is decoded for reference alone and its
  // sample is released undelivered.
  if (start < 0 || !fits) {
    m_pParser->DecodePicture(nullptr, m_outputLayout, 0, 0, nullptr);
    sample->Release();
    return S_OK;
  }
  // BeginFrame sets this during the decode below, so it has to be cleared first. The callbacks are
  // installed for this one decode and removed right after it.
  m_rowSinkTook = false;
  m_pParser->SetPictureCallbacks(m_pRowSink && !m_outputAccelerated ? static_cast<PictureCallbacks*>(this) : nullptr);
  // The output kernels store aligned 16-byte rows: a buffer or stride off that grid (an
  // allocator that ignored the alignment asked for) is decoded into aligned memory and copied.
  const int64_t bytes = PictureBytes(m_outputLayout, stride, m_alignedHeight);
  // YUY2 stores two bytes a pixel, so a stride of 360 gives 720-byte rows on the grid, while the
  // 4:2:0 layouts give 360, which is 8 off it and goes through the scratch memory.
  const int32_t rowBytes = m_outputLayout == kLayoutYuy2 ? 2 * stride : stride;
  const bool aligned = reinterpret_cast<uintptr_t>(buffer) % 16 == 0 && rowBytes % 16 == 0;
  uint8_t* target = buffer;
  if (!aligned) {
    m_misalignedScratch.resize(static_cast<size_t>(bytes) + 16);
    uint8_t* base = m_misalignedScratch.data();
    // The 16 spare bytes leave room for the shift: a base 5 past the grid moves up by 11. The
    // outer remainder turns a shift of 16 into 0 for a base that is already aligned.
    target = base + (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
  }
  const bool shown = m_pParser->DecodePicture(target, m_outputLayout, stride, 0, &info) == 0;
  if (target != buffer) std::memcpy(buffer, target, static_cast<size_t>(bytes));
  m_pParser->SetPictureCallbacks(nullptr);
  // A decimated output has a fixed frame time, so repeats in the stream must not lengthen it.
  if (m_decimatedPeriod > 0) info.repeatFirstField = 0;
  const bool repeatField = info.repeatFirstField && !info.repeatFrames;
  // When the row sink took the picture, BeginFrame has already passed on the type and the flags.
  if (shown && !m_rowSinkTook) {
    // A presented surface is the renderer's: snapshots lock it again (CopyDisplayedSurface).
    if (!m_outputAccelerated) RememberShownSample(sample, stride, m_outputLayout, info.interlaced != 0);
    m_surfaceFieldFlag = info.interlaced != 0;
    // Comes before SetFieldFlags, because attaching a type can change m_outputInterlaceFlags,
    // which that method reads.
    AttachPendingType(sample);
    SetFieldFlags(sample, info, repeatField);
  }
  DeliverPictureCaptions(info, start);
  // With a = 400000 and a start of 0, repeatFrames of 2 gives a stop of 1200000, and a single
  // repeated field gives 600000. The count is known just after the decode, so the sample's times
  // are set a second time.
  if (info.repeatFirstField) {
    // A progressive sequence shows the frame two or three times; an interlaced one adds a field.
    stop = info.repeatFrames ? originalStart + (1 + info.repeatFrames) * a : stop + (a >> 1);
    SetLastStop(stop);
    sampleStop = stop;
    sample->SetTime(&sampleStart, &sampleStop);
  }
  ++m_picturesDelivered;
  if (m_outputAccelerated) {
    // Called even when the decode failed, so that the surface is handed back; shown tells whether
    // it may appear.
    m_deliveryResult = PresentDxvaSurface(sample, shown);
  } else if (shown && !m_rowSinkTook) {
    // If the row sink took the picture, m_deliveryResult already holds the answer of its EndFrame
    // and the sample is not sent.
    m_deliveryResult = m_pOutput->Deliver(sample);
  }
  sample->Release();
  return S_OK;
}

void VideoDecoderFilter::AttachPendingType(IMediaSample* sample) {
  if (m_pendingType) {
    CMediaType type(m_pOutput->CurrentMediaType());
    RefreshOutputType(&type);
    sample->SetMediaType(&type);
    sample->SetDiscontinuity(TRUE);
    // The pin switches together with the sample, so its current type matches what the renderer
    // uses from this picture on.
    m_pOutput->SetCurrentType(type);
    m_pendingType = false;
  }
}

// Rewrites rectangles, times and flags but not the bitmap size, so the stride and the buffers
// remain valid.
void VideoDecoderFilter::RefreshOutputType(CMediaType* type, bool accelerated) {
  if (type->formattype == kFormatVideoInfo2 && type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    VIDEOINFOHEADER2* v = reinterpret_cast<VIDEOINFOHEADER2*>(type->pbFormat);
    FillVideoInfoHeader2(v, accelerated);
    if (!m_config.keepFieldFlags) v->dwInterlaceFlags = 0;
    m_outputInterlaceFlags = v->dwInterlaceFlags;
  } else if (type->formattype == kFormatVideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
    // The older header carries the size and the frame time too.
    VIDEOINFOHEADER* v = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    v->rcSource = RECT{0, 0, m_displayWidth, m_displayHeight};
    v->rcTarget = v->rcSource;
    v->AvgTimePerFrame = m_decimatedPeriod > 0 ? m_decimatedPeriod : m_framePeriod;
    m_outputInterlaceFlags = 0;
  }
}

void VideoDecoderFilter::SetFieldFlags(IMediaSample* sample, const PictureOutputInfo& info,
                                       bool repeatField) {
  IMediaSample2* sample2 = nullptr;
  // A sample without IMediaSample2 cannot carry field flags and is delivered as it is.
  if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) return;
  AM_SAMPLE2_PROPERTIES props{};
  if (SUCCEEDED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)))) {
    // Samples are reused, so flags from an earlier picture are cleared first. Writing back the
    // properties just read preserves all the others.
    DWORD flags = props.dwTypeSpecificFlags &
                  ~(kVideoFlagField1First | kVideoFlagWeave | kVideoFlagRepeatField);
    if (m_outputInterlaceFlags & AMINTERLACE_IsInterlaced) {
      // A progressive picture counts as first field first, whatever its topFieldFirst says.
      if (!info.interlaced || info.topFieldFirst) flags |= kVideoFlagField1First;
      if ((m_outputInterlaceFlags & AMINTERLACE_DisplayModeMask) == AMINTERLACE_DisplayModeBobOrWeave &&
          !info.interlaced) {
        flags |= kVideoFlagWeave;
        if (repeatField) flags |= kVideoFlagRepeatField;
      }
    }
    props.dwTypeSpecificFlags = flags;
    sample2->SetProperties(sizeof props, reinterpret_cast<const BYTE*>(&props));
  }
  sample2->Release();
}

// Decodes with no output destination. A negative start passes no info structure, so no captions
// are delivered for it.
void VideoDecoderFilter::DecodeWithoutVideo(int64_t start) {
  PictureOutputInfo info{};
  const bool timed = start >= 0;
  m_pParser->DecodePicture(kNoOutputDestination, m_outputLayout, timed ? m_alignedWidth : 0, 0,
                           timed ? &info : nullptr);
  if (timed) DeliverPictureCaptions(info, start);
}

// ---------------------------------------------------------------------------------------------
// Captions

void VideoDecoderFilter::DeliverCaptionsOnly(int64_t start) {
  PictureOutputInfo info{};
  // Fetches the picture's information without decoding the picture.
  m_pParser->TakeOutputInfo(&info);
  // Captions in the picture take precedence here; pushed pairs are sent when it has none.
  if (info.captions) {
    DeliverPictureCaptions(info, start);
  } else {
    DeliverDueCaptionPairs(m_rawTime);
  }
}

void VideoDecoderFilter::DeliverDueCaptionPairs(int64_t time) {
  // While the caption pin is unconnected, the pairs stay in the ring.
  if (!m_pCaption->IsConnected()) return;
  LONGLONG lateness = 0;
  const LONGLONG at = time;
  // Zero can end the loop because PopDue never returns it for a real pair.
  while (const WORD pair = m_pInput->Captions().PopDue(&at, &lateness)) {
    // Without a positive rate, due pairs are taken out and discarded, so they do not pile up.
    if (AppliedRate() <= 0) continue;
    // Time plus lateness restores the pair's own time: at 1000000 a lateness of -10000 gives
    // 990000, which is then scaled by the rate.
    const LONGLONG t = ScaleTimeByRate(time + lateness);
    m_pCaption->DeliverCaptionPair(pair, &t);
  }
}

void VideoDecoderFilter::DeliverPictureCaptions(const PictureOutputInfo& info, int64_t start) {
  if (info.captions == nullptr || start < 0 || !m_pCaption->IsConnected()) return;
  const int32_t rate = AppliedRate();
  // The rate counts 10000 as normal speed, so below a quarter of that no picture captions are
  // sent.
  if (rate < 2500) return;
  // Half a frame period in stream time: the pairs of a picture follow at field intervals.
  const int64_t spacing = ((m_framePeriod >> 1) * rate) / 10000;
  uint16_t pairs[64];
  const int32_t count = Line21PairsOfCaptionBlock(*info.captions, pairs, 64);
  LONGLONG t = start;
  for (int32_t i = 0; i < count; ++i, t += spacing) {
    // After a failure the remaining pairs of this picture are dropped.
    if (FAILED(m_pCaption->DeliverCaptionPair(pairs[i], &t))) return;
  }
}

// ---------------------------------------------------------------------------------------------
// PictureCallbacks: the row sink takes the picture as it is decoded

bool VideoDecoderFilter::BeginFrame(const PictureRecord& record, int32_t* bandMode) {
  if (m_pRowSink == nullptr) return false;
  RowSinkFrame frame{};
  frame.kind = 0;
  frame.width = static_cast<DWORD>(m_displayWidth);
  frame.height = static_cast<DWORD>(m_displayHeight);
  frame.stride = static_cast<DWORD>(record.stride);
  frame.rowsDecoded = static_cast<DWORD>(record.rowsAvailable);
  frame.luma = record.luma;
  frame.chroma = record.chroma;
  // Both chroma pointers lead to the same interleaved plane.
  frame.secondChroma = record.chroma;
  // Declared outside the branch because frame.mediaType points to it until the sink's BeginFrame
  // has returned.
  CMediaType carried;
  const bool carries = m_pendingType;
  if (carries) {
    carried = m_pOutput->CurrentMediaType();
    RefreshOutputType(&carried);
    frame.mediaType = &carried;
    frame.sampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
  }
  const int64_t a = m_framePeriod;
  const bool decimated = m_decimatedPeriod > 0;
  if (record.progressiveFrame || record.topFieldFirst) frame.videoFlags |= kVideoFlagField1First;
  if (record.progressiveFrame) frame.videoFlags |= kVideoFlagWeave;
  int64_t stop = m_pictureStop;
  if (record.progressiveFrame && record.repeatFirstField && !decimated) {
    if (m_progressiveSequence) {
      // The whole frame repeats: two or three frame periods, no field to repeat.
      stop = m_pictureStart + (record.topFieldFirst ? 3 : 2) * a;
    } else {
      frame.videoFlags |= kVideoFlagRepeatField;
      stop += a >> 1;
    }
  }
  frame.sampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
  frame.startTime = m_pictureStart;
  frame.stopTime = stop;
  DWORD band = *bandMode ? 0x10 : 0;
  // If the sink declines, the pending type stays set and DeliverPicture sends it with the ordinary
  // sample instead.
  if (m_pRowSink->BeginFrame(&frame, &band) != S_OK) return false;
  m_rowSinkTook = true;
  // Null because the pixels went to the sink and no sample holds them.
  RememberShownSample(nullptr, record.stride, kLayoutNv12, !record.progressiveFrame);
  m_pendingType = false;
  if (carries) m_pOutput->SetCurrentType(carried);
  // The sink can turn band mode off by clearing the bit, but it cannot turn it on when the decoder
  // did not offer it.
  if (!(band & 0x10)) *bandMode = 0;
  return true;
}

void VideoDecoderFilter::RowsDone(int32_t firstRow, int32_t rowCount) {
  if (m_pRowSink == nullptr) return;
  // The sink expects the row count first and the first row second, the reverse of the parameters
  // here.
  DWORD rows[2] = {static_cast<DWORD>(rowCount), static_cast<DWORD>(firstRow)};
  m_pRowSink->RowsDone(rows);
}

void VideoDecoderFilter::EndFrame() {
  // Stored where a sample's Deliver result would go, so StepPictures treats a refusing sink like a
  // refusing renderer.
  if (m_pRowSink) m_deliveryResult = m_pRowSink->EndFrame();
}

// Keeps both copies of the stop equal; setting m_lastStop directly would leave m_lastStopShared
// behind.
void VideoDecoderFilter::SetLastStop(int64_t stop) {
  m_lastStop = stop;
  m_lastStopShared = stop;
}
