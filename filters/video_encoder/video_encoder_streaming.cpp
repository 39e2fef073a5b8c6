// The sample path of MPGVENC, on the upstream streaming thread under the streaming lock: time
// line, field pairing, the start rendezvous with the Multiplexer, submission to the engine and
// the delivery of the engine's blocks on "Video Out".
#include "filters/video_encoder/video_encoder_filter.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cmath>

#include "encoder/core/frame_rate_table.h"
#include "filters/video_encoder/portable/input_format.h"
#include "filters/video_encoder/video_encoder_media_types.h"
#include "module/portable/cpu_features.h"
#include "module/portable/debug_print.h"

namespace {

// Keeps the coding one picture behind the input, because the length of the picture waiting in m_a
// is known when its successor in m_b has a position. ProcessVideoSample places a sample on the
// time line, PairFields builds B from it, PreparePicture and SubmitPicture hand A to the engine,
// and ShiftPictures moves B into A's place. Positions count fields, so a plain frame takes two.
// The engine's blocks come back through the output sink into GetOutputBuffer and DeliverOutput. A
// failure there is latched in m_streamError, and the next ProcessVideoSample returns it to the
// upstream filter.
constexpr int64_t kOneSecond = 10000000;
// AM_VIDEO_FLAG_* of a sample's type-specific flags.
constexpr DWORD kFieldMask = 0x03;
constexpr DWORD kField1 = 0x01;
constexpr DWORD kField2 = 0x02;
constexpr uint32_t kFlagField1First = 0x04;
constexpr uint32_t kFlagWeave = 0x08;
constexpr uint32_t kFlagRepeatField = 0x40;

int64_t Rint(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

// Yields 0 when the sample has no IMediaSample2 or its properties can't be read; for field input
// that later reads as unknown parity, -1.
DWORD TypeSpecificFlags(IMediaSample* sample) {
  IMediaSample2* sample2 = nullptr;
  DWORD flags = 0;
  if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
    AM_SAMPLE2_PROPERTIES props = {};
    if (SUCCEEDED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props))))
      flags = props.dwTypeSpecificFlags;
    sample2->Release();
  }
  return flags;
}

// The new sample is referenced before the old one is released, so storing a sample in the slot
// that already holds it can't destroy it. A null sample empties the slot.
void SetReference(IMediaSample** slot, IMediaSample* sample) {
  if (sample) sample->AddRef();
  if (*slot) (*slot)->Release();
  *slot = sample;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output sink

uint8_t* VideoEncoderOutputSink::GetBuffer() { return m_filter->GetOutputBuffer(); }

// The time is kept for the next Deliver, which clears m_timeValid again; a block without its own
// SetSampleTime call goes out without a time.
void VideoEncoderOutputSink::SetSampleTime(int64_t, int64_t presentationTime, int32_t, int32_t) {
  m_startTime = presentationTime;
  m_timeValid = true;
}

void VideoEncoderOutputSink::Deliver(uint8_t*, int32_t length) {
  m_filter->DeliverOutput(length, m_timeValid, m_startTime);
  m_timeValid = false;
}

// ---------------------------------------------------------------------------------------------
// Helpers

double MPGVENC::Rate() const { return kFrameRates[m_frameRateIndex].rate; }
int64_t MPGVENC::TimeOfPosition(int64_t position) const { return m_timeline.TimeOf(position); }
int64_t MPGVENC::PositionOfTime(int64_t time) const { return m_timeline.PositionOf(time); }

const uint8_t* MPGVENC::DataOf(IMediaSample* sample) const {
  BYTE* data = nullptr;
  if (sample == nullptr || FAILED(sample->GetPointer(&data))) return nullptr;
  return data;
}

void MPGVENC::ReleaseHeldSamples() { m_held.ReleaseAll(); }

void MPGVENC::ReleasePending() {
  m_a.Release();
  m_b.Release();
}

// Moves on by one picture. newFlags come from the sample just put into B, so afterwards
// m_pictureFlags describes A. The extra field and the cadence are reset because PairFields works
// them out for A when the next picture arrives.
void MPGVENC::ShiftPictures(uint32_t newFlags) {
  m_a.Release();
  m_a = m_b;
  m_b = PendingPicture();
  m_extraField = 0;
  m_cadence = 1;
  m_pictureFlags = newFlags;
}

// The first failure is kept and reported to the graph; later ones neither replace it nor send a
// second event. The caller gets its own code back in either case.
HRESULT MPGVENC::RaiseStreamError(HRESULT hr) {
  if (SUCCEEDED(m_streamError)) {
    m_streamError = hr;
    // A stop delivers its last blocks to a graph that is stopping anyway: nothing to report.
    if (m_State != State_Stopped && !m_stopping) NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Engine start

HRESULT MPGVENC::StartEngine() {
  m_firstSample = true;
  m_markSyncPoint = true;
  m_pairState = 0;
  m_pictureFlags = m_fieldInput ? 2 : 4;
  m_expectedParity = 0;
  m_extraField = 0;
  m_cadenceGap = false;
  m_progressive = false;
  m_cadence = 1;
  m_startPending = true;
  m_positionA = m_positionB = m_outputPosition = 0;
  m_repeats = m_pictures = m_timingErrors = m_reclassified = m_polarityMismatches = 0;
  m_streamError = S_OK;
  // The time line is built from the current rate and field mode, so a caller that changes
  // m_frameRateIndex or m_fieldInput has to do so before calling StartEngine.
  m_timeline.Reset(Rate(), m_fieldInput, m_fieldIdentitiesValid);

  EncoderParamsOutcome outcome;
  BuildParams(&m_params, &outcome);
  m_inverseTelecine = outcome.inverseTelecine;
  m_decimationFactor = outcome.decimationFactor;
  if (!m_engine->Init(&m_params)) return E_INVALIDARG;
  if (m_inverseTelecine) {
    // The detector is created once and initialised again on later starts. If it can't be created,
    // the run goes on without inverse telecine instead of failing.
    if (m_cadenceDetector == nullptr && !CreateCadenceDetector(&m_cadenceDetector)) {
      m_cadenceDetector = nullptr;
      m_inverseTelecine = false;
    } else {
      m_cadenceDetector->Init(m_pictureWidth, m_bufferHeight, kFrameRates[m_frameRateIndex].nominal1000 == 50000,
                              m_params.quiet == 0);
    }
  }
  // Records the layout this run was started with; ApplyTypeChange compares the current input
  // layout with it to decide on a restart.
  m_engineWidth = m_pictureWidth;
  m_engineHeight = m_pictureHeight;
  m_engineBufferHeight = m_bufferHeight;
  m_enginePitch = m_pitch;
  m_engineFourcc = m_fourcc;
  if (!m_engine->Start()) {
    if (m_params.format >= kFormatMpeg2Variant)
      DebugPrint("MPGVENC: no coder for output format %d in this build\n", static_cast<int>(m_params.format));
    return VFW_E_RUNTIME_ERROR;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Type and rate changes while streaming

HRESULT MPGVENC::ApplyTypeChange(IMediaSample* sample) {
  AM_MEDIA_TYPE* changed = nullptr;
  // S_OK together with a type means the format changes with this sample; otherwise there is
  // nothing to do. The type is copied and the allocated one freed at once, so the later returns
  // need no cleanup.
  if (sample->GetMediaType(&changed) != S_OK || changed == nullptr) return S_OK;
  CMediaType type(*changed);
  DeleteMediaType(changed);
  const InputFormatFields fields = ReadInputFormatFields(type);
  int32_t x = 4, y = 3;
  GetInputAspectRatio(fields, &x, &y);
  m_input->SetMediaType(&type);

  bool restart = false;
  const int64_t period = fields.avgTimePerFrame;
  // A new rate is taken up while no sample of the run has got past the first-sample step; after
  // that a different period alone does not restart the engine.
  if (period > 0 && m_firstSample) {
    const int32_t index = NearestFrameRateIndex(period, m_frameRateIndex);
    if (index != m_frameRateIndex) {
      m_frameRateIndex = index;
      // 250000 units are 1/40 s. A period of 200000 (50 per second) can mean single fields if the
      // height fits one, while 400000 (25 per second) is taken as whole frames.
      if (period <= 250000 && FitsOneField(period, m_bufferHeight)) {
        m_fieldInput = true;
        const DWORD fieldFlags = TypeSpecificFlags(sample) & kFieldMask;
        m_fieldIdentitiesValid = fieldFlags == kField1 || fieldFlags == kField2;
      } else {
        m_fieldInput = m_fieldIdentitiesValid = false;
      }
      restart = true;
    }
  }
  // The engine was set up for the old picture; reading a smaller new one with it would run past
  // the sample. A new geometry starts a new run.
  const bool geometryChanged = m_pictureWidth != m_engineWidth || m_pictureHeight != m_engineHeight ||
                               m_bufferHeight != m_engineBufferHeight || m_pitch != m_enginePitch ||
                               m_fourcc != m_engineFourcc;
  if (restart || geometryChanged) {
    // The engine stops before the held samples go, since pictures it has not coded yet may still
    // point into them. A and B are dropped on a new geometry as well, because they would otherwise
    // be read with the new pitch and height.
    m_engine->Stop();
    ReleaseHeldSamples();
    if (geometryChanged) ReleasePending();
    HRESULT hr = StartEngine();
    if (FAILED(hr)) {
      RaiseStreamError(hr);
      return hr;
    }
  }
  // The type has supplied the period, so measuring is no longer needed. m_typeChanged makes
  // DeliverOutput attach a fresh media type to the next output block.
  if (period > 0 && (m_firstSample || restart)) {
    m_rateToMeasure = false;
    m_typeChanged = true;
  }
  // An aspect setting of 0 follows the input. This comes after the possible restart because
  // StartEngine runs BuildParams on m_params again.
  if (m_settings.aspect == 0) {
    m_params.aspectX = x;
    m_params.aspectY = y;
    m_engine->ComputeAspectCode(x, y);
    if (m_firstSample) m_typeChanged = true;
  }
  if (geometryChanged) m_typeChanged = true;
  return S_OK;
}

// Finds the frame rate from sample times when the type gave none. With no sample held, the
// sample's own duration counts; with one held, the distance between the two starts does. handled
// comes back true when the caller must not process the sample any further.
HRESULT MPGVENC::MeasureRate(IMediaSample* sample, bool* handled) {
  *handled = false;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  if (FAILED(timeResult)) {
    m_rateToMeasure = false;
    return S_OK;
  }
  int64_t d = (timeResult == S_OK && stop > start) ? stop - start : 0;
  if (m_rateSample) {
    REFERENCE_TIME heldStart = 0, heldStop = 0;
    if (SUCCEEDED(m_rateSample->GetTime(&heldStart, &heldStop))) d = start - heldStart;
  }
  // A lone duration is believed between about 12 and 50 pictures per second: 333667 is accepted at
  // once, but 166833 makes the sample wait in m_rateSample. With a sample held, a positive
  // distance is enough. At zero or below, the new sample replaces the held one, which is then not
  // coded.
  if (!((d > 200000 && d < 833333) || (m_rateSample && d > 0))) {
    SetReference(&m_rateSample, sample);
    *handled = true;
    return S_OK;
  }
  const int32_t index = NearestFrameRateIndex(d, m_frameRateIndex);
  if (index != m_frameRateIndex) {
    m_engine->Stop();
    ReleaseHeldSamples();
    m_frameRateIndex = index;
    if (d > 250000) m_fieldInput = false;
    HRESULT hr = StartEngine();
    if (FAILED(hr)) {
      RaiseStreamError(hr);
      if (m_rateSample) m_rateSample->Release();
      m_rateSample = nullptr;
      return hr;
    }
    m_typeChanged = true;
  }
  // Cleared before the held sample is processed, and m_rateSample is emptied first too, because
  // ProcessVideoSample would otherwise enter this method again. The held sample goes ahead of the
  // current one to keep stream order.
  m_rateToMeasure = false;
  if (m_rateSample) {
    IMediaSample* held = m_rateSample;
    m_rateSample = nullptr;
    HRESULT hr = ProcessVideoSample(held);
    held->Release();
    if (FAILED(hr)) {
      *handled = true;
      return hr;
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The sample path

HRESULT MPGVENC::ProcessVideoSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  if (m_output == nullptr || !m_output->IsConnected()) return S_FALSE;
  // A delivery that failed earlier ends the stream: the upstream filter learns it here.
  if (FAILED(m_streamError)) return m_streamError;

  HRESULT hr = ApplyTypeChange(sample);
  if (FAILED(hr)) return hr;

  if (m_rateToMeasure && m_firstSample) {
    bool handled = false;
    hr = MeasureRate(sample, &handled);
    if (handled || FAILED(hr)) return hr;
  }

  // Clearing m_firstSample fixes the frame rate for this run, even if the sample is skipped
  // further down. The priority is set here because this is the streaming thread itself.
  if (m_firstSample) {
    if (m_pClock != nullptr)
      SetThreadPriority(GetCurrentThread(), (GetCpuFeatureFlags() & kCpuIntegerSse) ? THREAD_PRIORITY_NORMAL
                                                                                    : THREAD_PRIORITY_BELOW_NORMAL);
    m_firstSample = false;
  }

  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  const HRESULT timeResult = sample->GetTime(&start, &stop);
  if (FAILED(timeResult)) return S_OK;
  // The engine reads a whole picture of the current layout from the sample: a shorter one is
  // not a picture of this type and is skipped.
  const int64_t needed = MinimumSampleBytes(m_fourcc, m_pitch, m_bufferHeight);
  if (needed <= 0 || sample->GetActualDataLength() < needed) {
    if (m_params.quiet == 0)
      DebugPrint("MPGVENC: sample of %ld bytes skipped, a picture needs %ld\n",
                 static_cast<long>(sample->GetActualDataLength()), static_cast<long>(needed));
    return S_OK;
  }

  TimelineSample placed;
  // Without a Multiplexer to map it, the mapped time stays equal to the sample's own start.
  placed.start = start;
  placed.mappedStart = start;
  if (IMuxInputSync* sync = DownstreamSync()) {
    sync->MapTime(&placed.mappedStart);
    sync->Release();
  }
  placed.hasReferenceClock = m_pClock != nullptr;
  LONGLONG mediaStart = 0, mediaStop = 0;
  // A capture source numbers its frames in the media times, one per sample. Other sources put
  // other things there (the platform's AVI splitter repeats the stream time in 100 ns units);
  // taken as frame numbers those would jump the time line by seconds on every sample.
  placed.mediaTimeValid = sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK &&
                          mediaStop - mediaStart >= 0 && mediaStop - mediaStart <= 1;
  placed.mediaStart = mediaStart;
  placed.discontinuity = sample->IsDiscontinuity() == S_OK;
  const DWORD typeFlags = TypeSpecificFlags(sample);
  if (m_fieldInput) {
    // Flags naming neither field (0) or both (3) give parity -1, which means unknown.
    const DWORD field = typeFlags & kFieldMask;
    placed.parity = field == kField1 ? 0 : field == kField2 ? 1 : -1;
  }
  const TimelinePlacement p = m_timeline.Place(placed, !m_startPending, m_expectedParity);
  // A sample that the time line refuses is dropped before it can touch the pairing state; it
  // counts as a timing error when the placement says so.
  if (!p.accepted) {
    if (p.timingError) InterlockedIncrement(&m_timingErrors);
    return S_OK;
  }

  uint32_t flags = typeFlags;
  // Input without a VIDEOINFOHEADER2 type is taken as field 1 first when the sequence is
  // interlaced.
  if (!m_fieldInput && m_params.progressiveSequence == 0 && !m_inputIsVideoInfo2) flags |= kFlagField1First;
  if (!PairFields(sample, p.output, p.parity)) return S_OK;

  // Nothing is coded until A and B are direct neighbours or the stream is past one second. With a
  // Multiplexer, pictures are also dropped while B lies before the common start, or, while
  // GetStartTime returns S_FALSE, during the first second.
  if (m_startPending) {
    bool drop = true;
    if (m_a.first != nullptr && (m_positionB == m_positionA + m_extraField + 2 || p.start > kOneSecond)) {
      IMuxInputSync* sync = DownstreamSync();
      if (sync == nullptr) {
        drop = false;
      } else {
        REFERENCE_TIME common = 0;
        if (sync->GetStartTime(&common) == S_FALSE) drop = p.start < kOneSecond;
        else drop = m_positionB < PositionOfTime(common);
        sync->Release();
      }
    }
    if (drop) {
      // Both positions follow the dropped picture, so when coding begins the output time still
      // equals A's place on the time line. They drift apart later, when the motion gate skips
      // pictures.
      m_positionA = m_positionB;
      m_outputPosition = m_positionB;
      ShiftPictures(flags);
      return S_OK;
    }
    if (IMuxInputSync* sync = DownstreamSync()) {
      REFERENCE_TIME videoStart = TimeOfPosition(m_positionA);
      sync->ReportStartTime(&videoStart);
      sync->Release();
    }
    m_startPending = false;
  }

  if (m_a.first == nullptr) {
    ShiftPictures(flags);
    return S_OK;
  }
  if (!CheckMotion()) {
    // Skipped: A waits on, its position moves over the skipped picture, and the Multiplexer
    // learns how much time has gone by without video.
    m_pairState = 0;
    m_b.Release();
    // Rounds down to whole frames: a distance of 3 fields moves A by 2, so A keeps its field
    // parity. m_outputPosition stays put, which leaves no hole in the coded times; the difference
    // is the time without video.
    m_positionA += ((m_positionB - m_positionA) >> 1) << 1;
    if (IMuxInputSync* sync = DownstreamSync()) {
      sync->SetLastTime(TimeOfPosition(m_positionA - m_outputPosition));
      sync->Release();
    }
    return S_OK;
  }
  EncoderInputPicture picture;
  PreparePicture(&picture);
  hr = SubmitPicture(&picture);
  // Fields covered by this picture. At a distance of 3 without an extra field, n is 2, so A's
  // position ends one field short of B and that field counts towards the next distance.
  const int64_t n = m_extraField + 2 * picture.duplicates + 2;
  m_positionA += n;
  m_outputPosition += n;
  // After a jump one of the duplicates is counted as reclassified instead of repeated: 3
  // duplicates add 2 to m_repeats and 1 to m_reclassified.
  if (picture.duplicates > 0 && p.jump) {
    InterlockedIncrement(&m_reclassified);
    InterlockedExchangeAdd(&m_repeats, picture.duplicates - 1);
  } else {
    InterlockedExchangeAdd(&m_repeats, picture.duplicates);
  }
  InterlockedIncrement(&m_pictures);
  ShiftPictures(flags);
  return hr;
}

// Returns true once B is complete, which is when A can be coded. For field input o counts fields
// and m_pairState tells what is awaited: 0 a first field, 1 its partner, 2 a partner after the
// cadence detector dropped a field. For frames o counts frames and one sample completes B.
bool MPGVENC::PairFields(IMediaSample* sample, int64_t o, int32_t parity) {
  if (m_fieldInput) {
    // A field of the wrong parity can't complete a pair. Between pairs it is ignored; with a first
    // field waiting it takes that field's place, and the expected parity stays as it was.
    if (parity != m_expectedParity && m_fieldIdentitiesValid) {
      InterlockedIncrement(&m_polarityMismatches);
      if (m_pairState == 0) return false;
      m_positionB = o;
      SetReference(&m_b.first, sample);
      return false;
    }
    m_expectedParity ^= 1;
    switch (m_pairState) {
      case 0:
        m_positionB = o;
        SetReference(&m_b.first, sample);
        m_pairState = 1;
        return false;
      case 1: {
        SetReference(&m_b.second, sample);
        // Before the start two fields that are not neighbours are both thrown away, so the first
        // coded picture has no hole inside.
        if (m_startPending && o != m_positionB + 1) {
          m_b.Release();
          m_pairState = 0;
          return false;
        }
        const int32_t nominal = kFrameRates[m_frameRateIndex].nominal1000;
        if (m_inverseTelecine && m_cadenceDetector && nominal == 60000 && m_a.first && m_a.second &&
            m_decimationFactor == 1) {
          CadenceInput in;
          // The four fields run from newest to oldest, B's second field first, and gap counts the
          // fields lost between B's two.
          in.field0 = DataOf(m_b.second);
          in.field1 = DataOf(m_b.first);
          in.field2 = DataOf(m_a.second);
          in.field3 = DataOf(m_a.first);
          in.fourcc = m_fourcc;
          in.pitch = m_pitch;
          in.gap = static_cast<int32_t>(o - m_positionB - 1);
          in.nextParityIsFirst = m_expectedParity == 0 ? 1 : 0;
          const int32_t r = m_cadenceDetector->Analyse(in);
          if (r != 0) m_cadence = 0;
          m_cadenceGap = r == kCadenceFilmUncertainKeep || r == kCadenceFilmUncertainDrop || in.gap != 0;
          // The first field of B is surplus: it becomes A's extra field, shown by repeating, and
          // its sample is released. B's second field moves to first place with its reference, and
          // state 2 waits for a new partner.
          if (r == kCadenceFilmDrop || r == kCadenceFilmUncertainDrop) {
            m_extraField = 1;
            m_pairState = 2;
            m_positionB = o;
            m_b.first->Release();
            m_b.first = m_b.second;
            m_b.second = nullptr;
            return false;
          }
          m_pairState = 0;
          return true;
        }
        m_cadenceGap = false;
        m_pairState = 0;
        return true;
      }
      default:
        SetReference(&m_b.second, sample);
        m_pairState = 0;
        if (o != m_positionB + 1) m_cadenceGap = true;
        return true;
    }
  }

  m_cadenceGap = false;
  m_extraField = 0;
  if (m_inputIsVideoInfo2) {
    m_progressive = m_bufferHeight <= 288 || (m_pictureFlags & kFlagWeave);
    if (m_params.progressiveSequence == 0 &&
        (m_params.format == kFormatMpeg2 || m_params.format == kFormatMpeg2Variant) &&
        (m_pictureFlags & kFlagWeave) && (m_pictureFlags & kFlagRepeatField) && m_decimationFactor == 1)
      m_extraField = 1;
    // For woven pictures the field order comes from the running parity instead of the sample's
    // flag. It must be read before the extra field flips that parity below.
    if (m_pictureFlags & kFlagWeave)
      m_pictureFlags = (m_pictureFlags & ~kFlagField1First) | (m_expectedParity == 0 ? kFlagField1First : 0);
  } else {
    m_progressive = m_bufferHeight <= 288 || m_frameRateIndex <= 5;
  }
  if (m_a.first) {
    // g is the number of whole frames missing between A and B. With A at 10 and o = 7, g is (14 -
    // 0 - 10 - 2) >> 1 = 1 and B lands at 14. A late or doubled frame gives a negative g, which is
    // raised to 0, so B stays at least two fields after A.
    int64_t g = (2 * o - m_extraField - m_positionA - 2) >> 1;
    if (g < -2) m_extraField = 0;
    if (g < 0) g = 0;
    m_positionB = 2 * g + m_extraField + m_positionA + 2;
  } else {
    m_positionB = 2 * o;
  }
  // Three shown fields end on the same parity they began with, so the next picture starts with the
  // other field.
  if (m_extraField) m_expectedParity ^= 1;
  SetReference(&m_b.first, sample);
  return true;
}

void MPGVENC::PreparePicture(EncoderInputPicture* out) {
  *out = EncoderInputPicture();
  // Whole frames between the end of A and B become duplicates: at a distance of 5 with one extra
  // field, (5 - 1 - 2) >> 1 = 1. A negative result counts as none.
  const int64_t repeats = (m_positionB - m_extraField - m_positionA - 2) >> 1;
  out->duplicates = repeats > 0 ? static_cast<int32_t>(repeats) : 0;
  out->fourcc = m_fourcc;
  out->pitch = m_pitch;
  out->height = m_bufferHeight;
  const double r = Rate();
  if (m_fieldInput) {
    // For field input the rate counts fields, for frames it counts frames, hence the factor of two
    // further down: position 2 gives 400000 at 50 fields or at 25 frames per second.
    out->startTime = Rint(static_cast<double>(m_outputPosition) / (r * 1e-7));
    if (m_fieldIdentitiesValid) {
      // The expected parity already lies behind B, so it tells A's order. Fields 0, 1 for A and 0,
      // 1 for B leave it at 0: top first. With an extra field, 0, 1, (0), 1, 0 leaves it at 1, and
      // A is top first again.
      if ((m_expectedParity == 0) != (m_extraField != 0)) out->flags |= kInputTopFieldFirst;
      if (m_extraField) out->flags |= kInputRepeatFirstField;
      if (m_cadence == 0) {
        out->flags |= kInputProgressiveFrame;
        if (m_cadenceGap) out->flags |= kInputFieldSelectionOne;
      }
    } else {
      out->flags |= kInputTopFieldFirst | kInputSecondBufferValid;
    }
    // data gets the top field and secondField the bottom one, whichever of them arrived first.
    const bool firstIsA1 = (out->flags & kInputTopFieldFirst) != 0;
    out->data = DataOf(firstIsA1 ? m_a.first : m_a.second);
    out->secondField = DataOf(firstIsA1 ? m_a.second : m_a.first);
  } else {
    if (m_extraField) out->flags |= kInputRepeatFirstField;
    out->startTime = Rint(static_cast<double>(m_outputPosition) / (r * 2e-7));
    if (m_progressive || (m_pictureFlags & kFlagWeave) || m_extraField) out->flags |= kInputProgressiveFrame;
    if (m_pictureFlags & kFlagField1First) out->flags |= kInputTopFieldFirst;
    if (m_progressive) out->flags |= kInputNoFieldSelection;
    out->data = DataOf(m_a.first);
  }
  if (m_caption && m_caption->IsConnected() && m_decimationFactor <= 1) {
    // The time window runs from A, moved back by the lead time, up to B, so captions that belong
    // to duplicated frames are fetched with this picture.
    const int32_t wanted = CaptionPairsWanted(out->duplicates, (out->flags & kInputTopFieldFirst) != 0,
                                              (out->flags & kInputRepeatFirstField) != 0);
    const int32_t count = m_caption->FetchPairs(TimeOfPosition(m_positionA) - kCaptionLeadTime,
                                                TimeOfPosition(m_positionB), m_captions, wanted);
    out->captionCount = count;
    out->captions = count > 0 ? m_captions[0].bytes : nullptr;
  }
  ApplyOverlay(out);
}

HRESULT MPGVENC::SubmitPicture(EncoderInputPicture* picture) {
  int32_t result;
  if (m_decimationFactor <= 1) {
    result = m_engine->EncodeFrame(picture);
  } else {
    const int32_t duplicates = picture->duplicates;
    const int64_t start = picture->startTime;
    const DecimatedSubmission plan =
        PlanDecimatedSubmission(m_outputPosition, duplicates, m_decimationFactor, start, Rate(), m_fieldInput,
                                (picture->flags & kInputEndOfStream) != 0);
    if (plan.encode) {
      picture->duplicates = plan.duplicates;
      picture->startTime = plan.start;
      result = m_engine->EncodeFrame(picture);
    } else {
      result = 2;
    }
    // The caller advances its positions by the input's duplicates, not by the decimated count, so
    // the original values are put back.
    picture->duplicates = duplicates;
    picture->startTime = start;
  }
  switch (result) {
    case kEncodeFailed:
      return VFW_E_RUNTIME_ERROR;
    case kEncodeDone:
      ReleaseHeldSamples();
      return S_OK;
    case kEncodeBWaitingAnchorCoded:
      // The earlier pictures are coded, so their samples go first; releasing after Keep would also
      // free the current picture. While B pictures wait, the engine still needs their memory, and
      // failing to hold the samples fails the submission.
      ReleaseHeldSamples();
      [[fallthrough]];
    case kEncodeBWaiting:
      return m_held.Keep(m_a.first, m_a.second) ? S_OK : VFW_E_RUNTIME_ERROR;
    default:
      return S_OK;
  }
}

void MPGVENC::CodeLastPicture() {
  if (m_a.first == nullptr || (m_fieldInput && m_a.second == nullptr)) return;
  // The field order of A is read from the parity expected after its successor's pair. A field
  // still waiting for its partner is never coded: without taking its turn back, A's fields
  // would change places.
  if (m_fieldInput && m_pairState != 0) m_expectedParity ^= 1;
  // With no successor, B is placed directly behind A, which gives zero duplicates.
  m_positionB = m_positionA + m_extraField + 2;
  EncoderInputPicture picture;
  PreparePicture(&picture);
  picture.flags |= kInputEndOfStream;
  SubmitPicture(&picture);
  const int64_t n = m_extraField + 2 * picture.duplicates + 2;
  m_positionA += n;
  m_outputPosition += n;
  InterlockedExchangeAdd(&m_repeats, picture.duplicates);
  InterlockedIncrement(&m_pictures);
  m_a.Release();
}

HRESULT MPGVENC::EndOfStream() {
  // A repeated call passes the end of stream on without coding or flushing again.
  if (m_endOfStreamDelivered) {
    m_output->DeliverEndOfStream();
    return S_OK;
  }
  // With the motion gate on, the last picture has not been judged: it is not coded.
  if (!m_detectionOn) CodeLastPicture();
  // Flushed before the end of stream goes downstream, so that the engine's remaining blocks are
  // delivered ahead of it.
  m_engine->Flush();
  m_output->DeliverEndOfStream();
  m_endOfStreamDelivered = true;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Output

uint8_t* MPGVENC::GetOutputBuffer() {
  // One output sample is out at a time; a buffer the engine took but did not deliver goes back to
  // the allocator here.
  if (m_outputSample) {
    m_outputSample->Release();
    m_outputSample = nullptr;
  }
  HRESULT hr = m_output->GetDeliveryBuffer(&m_outputSample, nullptr, nullptr, 0);
  if (FAILED(hr) || m_outputSample == nullptr) {
    m_outputSample = nullptr;
    // The engine drops the block; the stream is broken from here on.
    RaiseStreamError(FAILED(hr) ? hr : E_UNEXPECTED);
    return nullptr;
  }
  BYTE* data = nullptr;
  if (FAILED(m_outputSample->GetPointer(&data)) || data == nullptr) {
    m_outputSample->Release();
    m_outputSample = nullptr;
    RaiseStreamError(E_UNEXPECTED);
    return nullptr;
  }
  return data;
}

void MPGVENC::DeliverOutput(int32_t length, bool timeValid, int64_t start) {
  // Ownership moves to this call, and the Release at the end covers success and failure alike.
  IMediaSample* sample = m_outputSample;
  m_outputSample = nullptr;
  if (sample == nullptr) return;
  HRESULT hr = S_OK;
  if (timeValid) {
    // The stop time is one unit after the start, the shortest interval that is not empty.
    REFERENCE_TIME begin = start, end = start + 1;
    hr = sample->SetTime(&begin, &end);
  }
  // The first block after an engine start carries the sync point mark; m_markSyncPoint is set
  // again by StartEngine.
  if (SUCCEEDED(hr) && m_markSyncPoint) {
    hr = sample->SetSyncPoint(TRUE);
    m_markSyncPoint = false;
  }
  if (SUCCEEDED(hr)) hr = sample->SetActualDataLength(length);
  if (SUCCEEDED(hr)) {
    // Offers the output types in order and attaches the first one the connected pin accepts. If
    // none is accepted the block goes out without a type, and the change is not tried again.
    if (m_typeChanged && m_output->GetConnected()) {
      for (int position = 0;; ++position) {
        CMediaType type;
        if (GetOutputMediaType(position, &type, true) != S_OK) break;
        if (m_output->GetConnected()->QueryAccept(&type) == S_OK) {
          sample->SetMediaType(&type);
          break;
        }
      }
      m_typeChanged = false;
    }
    hr = m_output->Deliver(sample);
  }
  if (FAILED(hr)) RaiseStreamError(hr);
  sample->Release();
}
