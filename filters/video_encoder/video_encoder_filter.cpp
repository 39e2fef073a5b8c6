/*
 * Builds and tears down the encoder filter and does the work around the coding itself: input
 * format, engine parameters, output types, state changes and settings. An accepted input type
 * fills the geometry and timing fields; ParamsInputs gathers them with the settings, and
 * BuildParams turns them into the block from which new output types and the upstream hint are
 * derived. Pause from the stopped state clears what an earlier run left and then starts the
 * engine; Stop drains the engine before it lets go of the samples the engine reads. Both take the
 * filter lock before the streaming lock. SetSettings works only while stopped and renegotiates a
 * connected output.
 */
#include "filters/video_encoder/video_encoder_filter.h"

#include <mmsystem.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <cmath>
#include <cstring>
#include <new>

#include "encoder/core/frame_rate_table.h"
#include "encoder/core/picture_encoding_driver.h"
#include "filters/video_encoder/portable/format_defaults.h"
#include "filters/video_encoder/portable/input_format.h"
#include "filters/video_encoder/portable/output_format.h"
#include "filters/video_encoder/video_encoder_media_types.h"
#include "include/com/guids.h"
#include "include/com/property_pages.h"
#include "include/com/upstream_control.h"
#include "module/portable/cpu_features.h"
#include "module/portable/debug_print.h"
#include "module/registry_flags.h"

namespace {

// timeEndPeriod must be given the same value as the timeBeginPeriod it undoes, so both take it
// from here.
constexpr UINT kTimerPeriodMs = 2;
// Shared by every filter instance in the process, hence the interlocked updates: the filter lock
// of one instance does not keep out another.
volatile LONG g_timerPeriodsHeld = 0;

// Reads the registry afresh on each call. Pause calls it at each start from stopped, so a changed
// flag takes effect at the next run without a new filter.
bool ReadVerboseFlag() {
  RegistryFlags flags;
  ReadRegistryFlags(&flags);
  return flags.verbose != 0;
}

}  // namespace

// Clears the pointers as well as releasing them, so a second call does nothing. Either sample may
// be null.
void MPGVENC::PendingPicture::Release() {
  if (first) first->Release();
  if (second) second->Release();
  first = second = nullptr;
}

// A constructor cannot return a failure, so it goes out through phr. The early returns leave the
// remaining pointers null, which the destructor checks for.
MPGVENC::MPGVENC(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(L"VYX MPEG Video Encoder", outer, &m_filterLock, CLSID_VyxVideoEncoder), m_config(GetOwner()) {
  if (!CreateEncoderEngine(&m_engine)) {
    m_engine = nullptr;
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  // The engine converts, analyses and codes each picture through the driver's stages.
  AttachPictureEncodingDriver(m_engine);
  m_sink = new (std::nothrow) VideoEncoderOutputSink(this);
  if (m_sink == nullptr) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  m_verbose = ReadVerboseFlag();
  m_settings = DefaultVideoEncoderSettings();
}

MPGVENC::~MPGVENC() {
  // The sink's destructor is private, so DeleteThis is the way to free it.
  if (m_sink) m_sink->DeleteThis();
  // The engine goes before the held input samples are released further down, because it may read
  // them for as long as it exists.
  if (m_engine) m_engine->Destroy();
  if (m_cadenceDetector) m_cadenceDetector->Release();
  if (m_motionDetector) m_motionDetector->Release();
  delete[] m_overlayAllocation;
  ReleasePending();
  if (m_rateSample) m_rateSample->Release();
  ReleaseHeldSamples();
  if (m_outputSample) m_outputSample->Release();
  // Covers a filter destroyed without a completed Stop; otherwise the raised timer resolution
  // would stay requested.
  if (m_timerPeriodHeld) EndTimerPeriod();
  delete m_caption;
  delete m_output;
  delete m_input;
}

STDMETHODIMP MPGVENC::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  if (riid == IID_IVideoEncoderSettings) return GetInterface(static_cast<IVideoEncoderSettings*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVideoMotionOverlay) return GetInterface(static_cast<IVideoMotionOverlay*>(this), ppv);
  // The view is aggregated, so its ordinary QueryInterface leads back to the filter. Asking the
  // non-delegating one avoids an endless loop between the two.
  if (riid == IID_IEncoderConfig) return m_config.NonDelegatingQueryInterface(riid, ppv);
  if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The first call creates the pins, whatever index it asks for. Input and output exist together or
// not at all, so a non-null m_input tells later calls that the work is done. Without memory for
// the caption pin, index 2 yields null.
CBasePin* MPGVENC::GetPin(int n) {
  if (m_input == nullptr) {
    HRESULT hr = S_OK;
    m_input = new (std::nothrow) VideoEncoderInputPin(this, &m_filterLock, &hr);
    if (m_input == nullptr) return nullptr;
    m_output = new (std::nothrow) VideoEncoderOutputPin(this, &m_filterLock, &hr);
    if (m_output == nullptr) {
      delete m_input;
      m_input = nullptr;
      return nullptr;
    }
    m_caption = new (std::nothrow) CaptionInputPin(this, &m_filterLock, &hr);
  }
  if (n == 0) return m_input;
  if (n == 1) return m_output;
  if (n == 2) return m_caption;
  return nullptr;
}

IMuxInputSync* MPGVENC::DownstreamSync() {
  if (m_output == nullptr || m_output->GetConnected() == nullptr) return nullptr;
  IMuxInputSync* sync = nullptr;
  if (FAILED(m_output->GetConnected()->QueryInterface(IID_IMuxInputSync, reinterpret_cast<void**>(&sync))))
    return nullptr;
  return sync;
}

LONG MPGVENC::TimerPeriodsHeld() { return g_timerPeriodsHeld; }

// Keeps no count per filter, just a flag: a caller must not begin twice, and must check
// m_timerPeriodHeld before ending. Pause begins a period only when leaving the stopped state.
void MPGVENC::BeginTimerPeriod() {
  timeBeginPeriod(kTimerPeriodMs);
  m_timerPeriodHeld = true;
  InterlockedIncrement(&g_timerPeriodsHeld);
}

void MPGVENC::EndTimerPeriod() {
  timeEndPeriod(kTimerPeriodMs);
  m_timerPeriodHeld = false;
  InterlockedDecrement(&g_timerPeriodsHeld);
}

// ---------------------------------------------------------------------------------------------
// Input format

HRESULT MPGVENC::SetInputFormat(const CMediaType* type) {
  if (type == nullptr) return E_INVALIDARG;
  // Checked before any member is written, so a refused type leaves the previous format in force.
  if (CheckVideoInputType(*type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  m_fourcc = SubtypeFourcc(type->subtype);
  const InputFormatFields fields = ReadInputFormatFields(*type);
  m_inputIsVideoInfo2 = fields.kind == VideoFormatKind::kVideoInfo2;
  const InputGeometry g = ComputeInputGeometry(fields);
  m_pitch = g.pitch;
  m_pictureWidth = g.pictureWidth;
  m_bufferHeight = g.bufferHeight;
  m_pictureHeight = g.pictureHeight;
  // A type that arrives during a run changes the geometry alone. Field mode and frame rate keep
  // the values the run began with.
  if (!IsStopped()) {
    OnInputGeometryChanged();
    return S_OK;
  }
  const InputTiming t = ComputeInputTiming(g, fields.avgTimePerFrame, m_frameRateIndex);
  m_fieldInput = t.fieldInput;
  m_fieldIdentitiesValid = t.fieldIdentitiesValid;
  m_frameRateIndex = t.frameRateIndex;
  m_rateToMeasure = t.rateToMeasure;
  OnInputGeometryChanged();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Parameters and output types

EncoderParamsInputs MPGVENC::ParamsInputs() const {
  EncoderParamsInputs in;
  in.settings = m_settings;
  in.sink = m_sink;
  in.verbose = m_verbose;
  in.cpuFeatures = GetCpuFeatureFlags();
  in.pictureWidth = m_pictureWidth;
  in.pictureHeight = m_pictureHeight;
  in.bufferHeight = m_bufferHeight;
  in.frameRateIndex = m_frameRateIndex;
  in.fieldInput = m_fieldInput;
  in.fieldIdentitiesValid = m_fieldIdentitiesValid;
  // Unconnected, the aspect ratio keeps the initial values of EncoderParamsInputs. It is read from
  // the pin's current type because SetInputFormat does not store it.
  if (m_input && m_input->IsConnected()) {
    const InputFormatFields fields = ReadInputFormatFields(m_input->CurrentMediaType());
    GetInputAspectRatio(fields, &in.inputAspectX, &in.inputAspectY);
  }
  in.geometryQuiet = m_params.quiet != 0;
  return in;
}

void MPGVENC::BuildParams(EncoderParams* params, EncoderParamsOutcome* outcome) const {
  BuildEncoderParams(ParamsInputs(), params, outcome);
  // Without room to hold input samples the engine must not keep pictures back for B pictures.
  if (m_holdingLimited) params->anchorDistance = 1;
}

// With useCurrent the type describes m_params, the block of the last start; without it, a block
// built now from the present settings and input. The second is what a renegotiation needs, as
// m_params does not yet know the new settings.
HRESULT MPGVENC::GetOutputMediaType(int position, CMediaType* type, bool useCurrent) {
  if (m_input == nullptr || !m_input->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position < 0) return E_INVALIDARG;
  if (position >= kOutputTypeCount) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  EncoderParams fresh;
  const EncoderParams* params = &m_params;
  if (!useCurrent) {
    EncoderParamsOutcome outcome;
    BuildParams(&fresh, &outcome);
    params = &fresh;
  }
  uint8_t codecPrivate[kCodecPrivateBufferBytes] = {};
  int32_t codecPrivateBytes = 0;
  // Other formats pass on a length of zero, so their types carry no private data.
  if (params->format == kFormatVc1 || params->format == kFormatH264)
    codecPrivateBytes = m_engine->GetCodecPrivateData(params, codecPrivate);
  OutputVideoFormat format;
  if (!BuildOutputVideoFormat(*params, position, codecPrivate, codecPrivateBytes, &format)) return VFW_S_NO_MORE_ITEMS;
  return BuildOutputMediaType(format, type);
}

// A grant of 12 buffers sets the flag, 13 clears it. Nothing else happens here: the flag acts when
// BuildParams next runs and overrides the anchor distance the settings led to.
void MPGVENC::NoteInputAllocatorGrant(long buffers) { m_holdingLimited = buffers < kBuffersForHolding; }

// ---------------------------------------------------------------------------------------------
// State changes

STDMETHODIMP MPGVENC::Pause() {
  CAutoLock filterLock(&m_filterLock);
  if (m_State == State_Paused) return S_OK;
  if (m_input == nullptr || !m_input->IsConnected()) {
    // A filter without input ends its output stream at once.
    if (m_output && !m_endOfStreamDelivered) {
      m_output->DeliverEndOfStream();
      m_endOfStreamDelivered = true;
    }
    m_State = State_Paused;
    return S_OK;
  }
  if (m_output == nullptr || !m_output->IsConnected()) {
    m_State = State_Paused;
    return S_OK;
  }
  // Pausing a running filter skips this block, so the engine carries on with its pictures and time
  // line untouched.
  if (m_State == State_Stopped) {
    CAutoLock streamingLock(&m_streamingLock);
    m_verbose = ReadVerboseFlag();
    BeginTimerPeriod();
    ReleasePending();
    ReleaseHeldSamples();
    if (IMuxInputSync* sync = DownstreamSync()) {
      sync->SetFramedInput(TRUE);
      sync->Release();
    }
    IUpstreamControl* upstream = nullptr;
    if (m_input->GetConnected() &&
        SUCCEEDED(m_input->GetConnected()->QueryInterface(IID_IUpstreamControl, reinterpret_cast<void**>(&upstream)))) {
      // m_params still belongs to the previous start at this point, so the hint comes from a block
      // built for this one.
      EncoderParams params;
      EncoderParamsOutcome outcome;
      BuildParams(&params, &outcome);
      const UpstreamFrameHint hint = ComputeUpstreamFrameHint(params);
      upstream->Set(hint.minimumPeriod, hint.flag);
      upstream->Release();
    }
    // A type change noted in the last run must not be applied to the new one.
    m_typeChanged = false;
    HRESULT hr = StartEngine();
    if (FAILED(hr)) {
      // The timer resolution was raised for this run only.
      EndTimerPeriod();
      return hr;
    }
  }
  // The base class activates the connected pins when leaving the stopped state, so this comes
  // after the engine has started.
  return CBaseFilter::Pause();
}

STDMETHODIMP MPGVENC::Stop() {
  CAutoLock filterLock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  if (m_input == nullptr || !m_input->IsConnected() || m_output == nullptr || !m_output->IsConnected()) {
    m_State = State_Stopped;
    m_endOfStreamDelivered = false;
    return S_OK;
  }
  // Done before taking the streaming lock, which a thread busy with a sample may hold. Once the
  // lock is gained, that sample is finished.
  m_input->Inactive();
  if (m_caption) m_caption->Inactive();
  CAutoLock streamingLock(&m_streamingLock);
  m_stopping = true;
  if (m_params.quiet == 0) {
    DebugPrint("MPGVENC::Stop\n");
    DebugPrint("  %d (+%d) frames dropped (%d frames not dropped)\n", static_cast<int>(m_repeats),
               static_cast<int>(m_reclassified), static_cast<int>(m_pictures));
    DebugPrint("  skipped samples: timing errors:%d, polarity mismatch:%d\n", static_cast<int>(m_timingErrors),
               static_cast<int>(m_polarityMismatches));
  }
  // The last picture and the flush can still produce output, so the pin must be active until the
  // engine has stopped.
  m_output->Active();
  // The flag guards three steps: coding the last picture, the flush and the end of stream. After a
  // delivered end of stream they are skipped, so downstream does not get a second one.
  if (!m_endOfStreamDelivered) {
    // A stop without end of stream still codes the picture that waits for its successor.
    CodeLastPicture();
  }
  // Must follow CodeLastPicture, which needs the waiting samples.
  ReleasePending();
  if (m_rateSample) {
    m_rateSample->Release();
    m_rateSample = nullptr;
  }
  if (!m_endOfStreamDelivered) m_engine->Flush();
  m_engine->Stop();
  // The engine no longer reads any input picture.
  ReleaseHeldSamples();
  m_output->Inactive();
  if (!m_endOfStreamDelivered) m_output->DeliverEndOfStream();
  if (m_timerPeriodHeld) EndTimerPeriod();
  m_stopping = false;
  m_State = State_Stopped;
  // Cleared for the next run, which has to deliver its own end of stream.
  m_endOfStreamDelivered = false;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Settings and persistence

STDMETHODIMP MPGVENC::SetSettings(const VideoEncoderSettings* settings) {
  CheckPointer(settings, E_POINTER);
  CAutoLock lock(&m_filterLock);
  if (!IsStopped()) return VFW_E_WRONG_STATE;
  // Stored before reconnecting because the offered types are built from it. It stays stored even
  // when the reconnection fails and that error is returned.
  m_settings = *settings;
  if (m_pGraph != nullptr && m_output != nullptr && m_output->IsConnected()) return ReconnectOutput();
  return S_OK;
}

// Offers the types in order of position and reconnects with the first one the downstream pin
// accepts. The result is E_FAIL when it accepts none. Needs a graph and a connected output, which
// SetSettings checks.
HRESULT MPGVENC::ReconnectOutput() {
  IFilterGraph2* graph = nullptr;
  if (FAILED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph)))) return E_UNEXPECTED;
  HRESULT hr = E_FAIL;
  for (int position = 0;; ++position) {
    CMediaType type;
    // VFW_S_NO_MORE_ITEMS is a success code, so the test has to be against S_OK; SUCCEEDED would
    // run past the last type.
    if (GetOutputMediaType(position, &type, false) != S_OK) break;
    if (m_output->GetConnected()->QueryAccept(&type) == S_OK) {
      hr = graph->ReconnectEx(m_output, &type);
      break;
    }
  }
  graph->Release();
  return hr;
}

STDMETHODIMP MPGVENC::GetSettings(VideoEncoderSettings* settings) {
  CheckPointer(settings, E_POINTER);
  CAutoLock lock(&m_filterLock);
  *settings = m_settings;
  return S_OK;
}

STDMETHODIMP MPGVENC::GetFormatDefaults(int32_t code, int32_t quality, VideoEncoderSettings* settings,
                                        PresetPictureSize* size, uint32_t sourceFlags) {
  CheckPointer(settings, E_POINTER);
  CheckPointer(size, E_POINTER);
  // The leading :: selects the free function; the member of the same name would hide it. No filter
  // state is used, so no lock is taken.
  return ::GetFormatDefaults(code, quality, sourceFlags, GetCpuFeatureFlags(), settings, size) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP MPGVENC::GetAudioDefaults(const VideoEncoderSettings* settings, AudioDefaults* out) {
  CheckPointer(settings, E_POINTER);
  CheckPointer(out, E_POINTER);
  *out = ::GetAudioDefaults(*settings);
  return S_OK;
}

STDMETHODIMP MPGVENC::GetMuxDefaults(const VideoEncoderSettings* settings, MuxDefaults* out) {
  CheckPointer(settings, E_POINTER);
  CheckPointer(out, E_POINTER);
  *out = ::GetMuxDefaults(*settings);
  return S_OK;
}

// Each pointer may be null when the caller does not want that value.
STDMETHODIMP MPGVENC::GetBitrateRange(int32_t code, int32_t* minimum, int32_t* maximum, int32_t* step) {
  const BitrateRange range = ::GetBitrateRange(code);
  if (minimum) *minimum = range.minimum;
  if (maximum) *maximum = range.maximum;
  if (step) *step = range.step;
  return S_OK;
}

STDMETHODIMP MPGVENC::Load(IStream* stream) {
  CheckPointer(stream, E_POINTER);
  uint8_t bytes[kVideoEncoderSettingsBytes] = {};
  ULONG read = 0;
  HRESULT hr = stream->Read(bytes, sizeof bytes, &read);
  if (FAILED(hr)) return hr;
  VideoEncoderSettings settings;
  // A short read is not an error of the stream, so the parser gets the number of bytes that really
  // arrived and decides.
  if (!ParseSettings(bytes, read, &settings)) return E_FAIL;
  // Goes through SetSettings so that loading obeys the same rules: refused unless stopped, and a
  // connected output is renegotiated.
  return SetSettings(&settings);
}

STDMETHODIMP MPGVENC::Save(IStream* stream, BOOL) {
  CheckPointer(stream, E_POINTER);
  VideoEncoderSettings settings;
  // Takes a copy under the filter lock, so the write to the stream, which may be slow, happens
  // without it.
  GetSettings(&settings);
  uint8_t bytes[kVideoEncoderSettingsBytes];
  SerialiseSettings(settings, bytes);
  return stream->Write(bytes, sizeof bytes, nullptr);
}

STDMETHODIMP MPGVENC::GetSizeMax(ULARGE_INTEGER* size) {
  CheckPointer(size, E_POINTER);
  size->QuadPart = kVideoEncoderSettingsBytes;
  return S_OK;
}

STDMETHODIMP MPGVENC::GetPages(CAUUID* pages) { return GetSinglePropertyPage(pages, CLSID_VyxVideoEncoderPage); }

// Reads the counter without a lock, so a caller asking for statistics does not wait for the
// streaming thread.
STDMETHODIMP MPGVENC::GetNumDropped(long* dropped) {
  CheckPointer(dropped, E_POINTER);
  *dropped = m_repeats;
  return S_OK;
}

// Reclassified frames count as not dropped: 100 pictures and 3 reclassified give 103. Stop prints
// the two figures separately.
STDMETHODIMP MPGVENC::GetNumNotDropped(long* notDropped) {
  CheckPointer(notDropped, E_POINTER);
  *notDropped = m_pictures + m_reclassified;
  return S_OK;
}
