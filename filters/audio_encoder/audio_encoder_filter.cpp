/*
 * Implements a DirectShow transform filter that turns PCM input into encoded audio or DVD LPCM.
 * Receive smooths the input times and, when the downstream filter offers IMuxInputSync, keeps the
 * input until a common start is agreed. CodeInput then aligns, skips and resamples the samples
 * into m_frameBuffer, and EncodeFrame passes each full frame to the core or writes it as LPCM.
 * Output leaves through GetBuffer followed by Deliver, which stamps it. The rendezvous thread
 * shares this state with streaming, so m_csReceive guards it.
 */
#include "filters/audio_encoder/audio_encoder_filter.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/audio_encoder/audio_encoder_media_types.h"
#include "filters/audio_encoder/codec/audio_output_format.h"
#include "filters/audio_encoder/codec/lpcm_frame.h"
#include "include/com/guids.h"
#include "include/com/property_pages.h"
#include "include/com/mux_interfaces.h"
#include "module/portable/cpu_features.h"
#include "module/portable/debug_print.h"

namespace {

// DecideBufferSize rejects an allocator that grants fewer or smaller buffers than these two
// values.
constexpr long kOutputBuffers = 64;
constexpr long kOutputBufferSize = kAudioOutputBufferBytes;
// Input kept while the start is not agreed: the video start normally follows the first audio
// within a few pictures plus the source's interleave; 4 s at most 48 kHz stereo 16-bit are
// 768 KB. Beyond that the oldest kept audio is given up (it then lies before the start).
constexpr int kKeptSeconds = 4;
constexpr size_t kKeptBuffers = 256;
// The first buffer waits this long for the answer, which comes at once without a video input
// or when the video has started already, and to see its own start published for the video.
constexpr DWORD kFirstAnswerMs = 20;
constexpr int kPublishTries = 10;
// At Stop the Multiplexer, stopped before its upstream filters, has released the rendezvous;
// a Multiplexer that is not stopped within this time leaves the kept input uncoded.
constexpr DWORD kStopAnswerMs = 2000;

// Times are in units of 100 ns, and both conversions round towards zero. A round trip can lose a
// frame: 1152 frames at 44100 Hz give 261224 units, which convert back to 1151. Running totals are
// therefore kept in frames where it matters.
int64_t FramesToTime(int64_t frames, int rate) { return frames * 10000000 / rate; }
int64_t TimeToFrames(int64_t time, int rate) { return time * rate / 10000000; }

}  // namespace

AudioEncoderInputPin::AudioEncoderInputPin(AudioEncoderFilter* filter, HRESULT* phr)
    : CTransformInputPin(L"Audio Encoder input pin", filter, phr, L"XForm In") {}

AudioEncoderFilter::AudioEncoderFilter(LPUNKNOWN outer, HRESULT*)
    : CTransformFilter(L"VYX MPEG Audio Encoder", outer, CLSID_VyxAudioEncoder) {}

// StopStreaming normally leaves these pointers null. The destructor covers a filter that is
// destroyed without passing through it.
AudioEncoderFilter::~AudioEncoderFilter() {
  if (m_rendezvous) m_rendezvous->Release();
  if (m_heldSample) m_heldSample->Release();
  if (m_core) m_core->Release();
  if (m_converter) m_converter->Release();
}

STDMETHODIMP AudioEncoderFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  // The class has several interface bases, and each cast selects the part of the object that
  // belongs to the requested interface. Other identifiers go to the base class.
  if (riid == IID_IAudioEncoderPageSettings) return GetInterface(static_cast<IAudioEncoderPageSettings*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  if (riid == IID_IAudioEncoderSettings) return GetInterface(static_cast<IAudioEncoderSettings*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* AudioEncoderFilter::GetPin(int n) {
  // Both pins are created together at the first request, so either both exist or neither does.
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) AudioEncoderInputPin(this, &hr);
    if (m_pInput == nullptr) return nullptr;
    m_pOutput = new (std::nothrow) CTransformOutputPin(L"Audio Encoder output pin", this, &hr, L"XForm Out");
    if (m_pOutput == nullptr) {
      // The input pin is taken back when the output pin cannot be allocated, so the next call
      // starts over instead of finding half a pair.
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Media types

HRESULT AudioEncoderFilter::CheckInputType(const CMediaType* in) {
  if (!IsAcceptedInputMajorType(in->majortype)) return E_INVALIDARG;
  if (in->subtype != kSubtypePcm) return E_INVALIDARG;
  // Sixteen bytes cover the format fields up to wBitsPerSample. The trailing cbSize may be missing
  // in a plain PCM format.
  if (in->pbFormat == nullptr || in->cbFormat < 16) return VFW_E_TYPE_NOT_ACCEPTED;
  return PassesPcmTest(*reinterpret_cast<const WAVEFORMATEX*>(in->pbFormat)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioEncoderFilter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (in->pbFormat == nullptr || in->cbFormat < 16 ||
      !PassesPcmTest(*reinterpret_cast<const WAVEFORMATEX*>(in->pbFormat)))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return IsAcceptedOutputType(*out) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Keeps a private copy of the agreed format for each direction. Later code reads m_inputFormat and
// m_outputFormat instead of the pins' media types, apart from the type checks for stream and LPCM
// output.
HRESULT AudioEncoderFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  if (type->pbFormat == nullptr || type->cbFormat < 16) return VFW_E_TYPE_NOT_ACCEPTED;
  const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
  WAVEFORMATEX* target = direction == PINDIR_INPUT ? &m_inputFormat : &m_outputFormat;
  if (direction == PINDIR_INPUT) {
    if (!PassesPcmTest(*wave)) return VFW_E_TYPE_NOT_ACCEPTED;
  } else if (!IsSettableOutputType(*type)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Clearing first leaves cbSize at 0 when the format is just 16 bytes long. The copy is limited
  // to the structure, so longer format extensions are not kept.
  std::memset(target, 0, sizeof *target);
  std::memcpy(target, wave, std::min<ULONG>(type->cbFormat, sizeof *target));
  return S_OK;
}

HRESULT AudioEncoderFilter::GetMediaType(int position, CMediaType* type) {
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position < 0 || type == nullptr) return E_INVALIDARG;
  // VFW_S_NO_MORE_ITEMS is a success code, so callers have to compare with S_OK, as
  // ReconnectOutput does, to notice the end of the list.
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  const PcmInputFormat input{m_inputFormat.nChannels, static_cast<int>(m_inputFormat.nSamplesPerSec),
                             m_inputFormat.wBitsPerSample};
  // Both positions describe the same choice, made from the settings and the connected input. They
  // differ only in the flag passed to BuildOutputType.
  const AudioOutputChoice choice = ChooseAudioOutput(m_settings, input);
  if (!IsCodecAvailable(choice.codecId)) return E_INVALIDARG;
  if (!BuildOutputType(choice, position == 1, type))
    return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT AudioEncoderFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  ALLOCATOR_PROPERTIES wanted = *request, actual = {};
  wanted.cBuffers = kOutputBuffers;
  wanted.cbBuffer = kOutputBufferSize;
  wanted.cbAlign = 1;
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked for, so the actual values are
  // checked.
  if (actual.cBuffers < kOutputBuffers || actual.cbBuffer < kOutputBufferSize) return E_INVALIDARG;
  return S_OK;
}

bool AudioEncoderFilter::StreamOutput() const {
  return m_pOutput && m_pOutput->CurrentMediaType().majortype == kMediaTypeStream;
}

// ---------------------------------------------------------------------------------------------
// Start and stop

HRESULT AudioEncoderFilter::StartStreaming() {
  CAutoLock lock(&m_csFilter);
  // LPCM needs no codec, so m_core stays null for the run. EncodeFrame and Deliver use that null
  // to tell the two kinds of output apart.
  const bool lpcm = m_pOutput->CurrentMediaType().subtype == kSubtypeDvdLpcmAudio;
  if (m_core) {
    m_core->Release();
    m_core = nullptr;
  }
  if (lpcm) {
    m_config = BuildLpcmConfig(OutputChannels());
    m_config.sampleRate = 48000;
  } else {
    // The codec comes from the settings, but format tag, channels, rate and bit rate come from the
    // connected output type, so the core matches what downstream accepted. An average of 28000
    // bytes per second gives 224000 bits per second.
    AudioOutputChoice output{};
    output.codecId = EffectiveCodecId(m_settings.codecId);
    output.formatTag = m_outputFormat.wFormatTag;
    output.channels = OutputChannels();
    output.rate = OutputRate();
    output.bitRate = static_cast<int>(m_outputFormat.nAvgBytesPerSec * 8);
    m_config = BuildAudioCoreConfig(output, m_settings, GetCpuFeatureFlags(),
                                    static_cast<int>(m_inputFormat.nSamplesPerSec), StreamOutput());
    m_core = CreateAudioEncoderCore(&m_config);
    if (m_core == nullptr) return E_OUTOFMEMORY;
    // The core is handed this filter at Init, since EncodeAudioFrame later receives just the
    // samples and no output buffer.
    if (!m_core->Init(this)) {
      m_core->Release();
      m_core = nullptr;
      return E_FAIL;
    }
  }
  if (m_converter == nullptr) {
    m_converter = CreateSampleRateConverter();
    if (m_converter == nullptr) return E_OUTOFMEMORY;
  }
  // The converter works in the input's channel count and changes only the rate. Mono and stereo
  // are exchanged later, in EncodeFrame.
  if (!m_converter->Init(m_inputFormat.nChannels, m_inputFormat.wBitsPerSample) ||
      !m_converter->SetRates(static_cast<int>(m_inputFormat.nSamplesPerSec), OutputRate()))
    return E_FAIL;
  // Must follow the building of m_config, because the frame duration is derived from its
  // samplesPerFrame.
  ResetStreamingState();
  if (IMuxInputSync* sync = DownstreamSync()) {
    sync->SetFramedInput(TRUE);
    sync->Release();
  }
  return S_OK;
}

STDMETHODIMP AudioEncoderFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  // The stream is ended here, before the base class Stop, because that makes the pins inactive
  // before it calls StopStreaming, and delivery would then fail. The later EndStream call finds
  // the end already delivered and does not send it twice.
  if (m_State != State_Stopped && m_pInput && m_pInput->IsConnected() && m_pOutput->IsConnected()) {
    // Waited for without the receive lock, which the rendezvous thread takes once answered.
    if (StartRendezvous* pending = PendingRendezvous()) {
      pending->WaitAgreed(kStopAnswerMs);
      pending->Release();
    }
    CAutoLock receiveLock(&m_csReceive);
    EndStream(true);
  }
  return CTransformFilter::Stop();
}

HRESULT AudioEncoderFilter::StopStreaming() {
  // End of stream goes downstream at every stop, whether the input ended or not, after the
  // audio still buffered.
  EndStream(true);
  // Comes after EndStream, which still needs the rendezvous to tell whether the start was agreed.
  DropRendezvous();
  if (m_core) {
    m_core->FreeBuffers();
    m_core->Release();
    m_core = nullptr;
  }
  if (m_converter) {
    m_converter->Release();
    m_converter = nullptr;
  }
  // A buffer obtained but never delivered goes back to its allocator here.
  if (m_heldSample) {
    m_heldSample->Release();
    m_heldSample = nullptr;
  }
  return S_OK;
}

void AudioEncoderFilter::ResetStreamingState() {
  m_frameFill = 0;
  // Both counters start at 1. CodeInput takes m_framesEncoded == 1 to mean that no frame has been
  // completed yet, and Deliver uses only their difference.
  m_framesEncoded = m_framesPassed = 1;
  m_byteOffset = 0;
  m_nextFrameTime = m_skippedTime = m_skippedSamples = m_lastStop = m_timeCorrection = 0;
  m_commonStart = 0;
  m_firstSample = true;
  m_endOfStreamDelivered = false;
  DropRendezvous();
  m_endPending = false;
  // Sized again for this run's input format when it is needed.
  m_kept.Free();
  m_smoother.Reset(static_cast<int>(m_inputFormat.nSamplesPerSec));
  m_frameTimeRemainderAcc = 0;
  // samplesPerFrame counts the samples of all channels, so 2304 in stereo means 1152 per channel.
  // At 44100 Hz that lasts 261224 units with a remainder of 21600, which EncodeFrame accumulates
  // so that the times do not drift.
  const uint64_t perChannel = m_config.samplesPerFrame / static_cast<uint32_t>(OutputChannels());
  m_frameDuration = static_cast<int64_t>(perChannel * 10000000u / static_cast<uint64_t>(OutputRate()));
  m_frameTimeRemainder = static_cast<uint32_t>(perChannel * 10000000u % static_cast<uint64_t>(OutputRate()));
}

// Returns a reference the caller must release, or null when nothing is connected or the peer does
// not offer the interface. GetConnected adds no reference, so the peer itself is not released.
IMuxInputSync* AudioEncoderFilter::DownstreamSync() {
  IPin* peer = m_pOutput ? m_pOutput->GetConnected() : nullptr;
  IMuxInputSync* sync = nullptr;
  if (peer == nullptr || FAILED(peer->QueryInterface(IID_IMuxInputSync, reinterpret_cast<void**>(&sync))))
    return nullptr;
  return sync;
}

// ---------------------------------------------------------------------------------------------
// Sample path

HRESULT AudioEncoderFilter::Receive(IMediaSample* sample) {
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  if (data == nullptr) return S_OK;
  // S_FALSE tells the upstream filter to stop sending.
  if (!m_pOutput->IsConnected()) return S_FALSE;
  const int inRate = static_cast<int>(m_inputFormat.nSamplesPerSec);
  // Guards the divisions against a format that states a block alignment of 0.
  const int blockAlign = m_inputFormat.nBlockAlign ? m_inputFormat.nBlockAlign : 1;
  const int64_t frames = sample->GetActualDataLength() / blockAlign;
  REFERENCE_TIME start = 0, stop = 0;
  hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  // The stop time is worked out from the length: 4096 bytes of 16-bit stereo are 1024 frames, or
  // 213333 units at 48 kHz.
  if (hr == VFW_S_NO_STOP_TIME) stop = start + FramesToTime(frames, inRate);
  const int64_t t = m_smoother.Smooth(start, stop, frames);

  IMuxInputSync* sync = DownstreamSync();
  if (m_firstSample) {
    m_firstSample = false;
    m_commonStart = 0;
    if (sync) BeginStart(sync, t < 0 ? 0 : t);
    // Without a pending rendezvous the start is already final. Otherwise FinishStart sets these
    // times once the answer is known.
    if (m_rendezvous == nullptr) m_lastStop = m_nextFrameTime = m_commonStart;
    if (m_pClock) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  }
  if (m_rendezvous) {
    // A zero wait only polls, so the streaming thread is not held up. Returning S_OK keeps the
    // source sending, which matters when the same thread also has to deliver the video.
    if (!m_rendezvous->WaitAgreed(0)) {
      Keep(data, frames, t);
      if (sync) sync->Release();
      return S_OK;
    }
    // The kept input has to be coded before the current buffer, or the audio would go out of
    // order.
    FinishStart();
  }
  hr = CodeInput(data, frames, t, sync);
  if (sync) sync->Release();
  return hr;
}

// On return either m_rendezvous is set, answered or not, or m_commonStart is final. Receive relies
// on this distinction.
void AudioEncoderFilter::BeginStart(IMuxInputSync* sync, int64_t time) {
  m_commonStart = time;
  m_rendezvous = StartRendezvous::Begin(sync, time, GetOwner(), this);
  if (m_rendezvous == nullptr) {
    // Without a thread of its own the rendezvous has to wait here.
    sync->ReportStartTime(&m_commonStart);
    return;
  }
  if (m_rendezvous->WaitAgreed(kFirstAnswerMs)) return;
  // The video asks for the audio start before it chooses its own: let it be seen before the
  // streaming thread goes on to deliver that video.
  for (int i = 0; i < kPublishTries && !m_rendezvous->WaitAgreed(0); ++i) {
    REFERENCE_TIME published = 0;
    if (sync->GetStartTime(&published) == S_OK) break;
  }
}

// Expects an agreed rendezvous and the receive lock. The start values are set before anything is
// coded, because CodeInput aligns the first frame to m_commonStart and Deliver uses m_lastStop as
// its lower limit.
void AudioEncoderFilter::FinishStart() {
  m_commonStart = m_rendezvous->CommonStart();
  m_lastStop = m_nextFrameTime = m_commonStart;
  DropRendezvous();
  IMuxInputSync* sync = DownstreamSync();
  // A buffer is removed only after it has been coded, so its data remains available while
  // CodeInput reads it.
  for (; !m_kept.Empty(); m_kept.PopFront()) {
    const KeptInput::Buffer b = m_kept.Front();
    CodeInput(b.data, b.frames, b.time, sync);
  }
  if (sync) sync->Release();
}

void AudioEncoderFilter::Keep(const BYTE* data, int64_t frames, int64_t time) {
  const int blockAlign = m_inputFormat.nBlockAlign ? m_inputFormat.nBlockAlign : 1;
  const int rate = static_cast<int>(m_inputFormat.nSamplesPerSec);
  // The store is allocated at the first buffer that has to wait, so a run whose start is agreed at
  // once does not need it. For 44.1 kHz mono 16-bit it is 4 * 44100 * 2 = 352800 bytes.
  if (!m_kept.IsReady() &&
      !m_kept.Init(static_cast<size_t>(kKeptSeconds) * rate * blockAlign, kKeptBuffers, blockAlign, rate))
    DebugPrint("VYX MPEG Audio Encoder: no memory to keep the input until the start is agreed\n");
  const int64_t givenUp = m_kept.GivenUpFrames();
  m_kept.Keep(data, frames, time);
  // The message appears once, when the count of given-up frames first leaves 0, and not for every
  // later buffer.
  if (givenUp == 0 && m_kept.GivenUpFrames() > 0)
    DebugPrint("VYX MPEG Audio Encoder: %d s of input kept without an agreed start; the oldest is given up\n",
               kKeptSeconds);
}

// The reference is added under the receive lock, so the object outlives a DropRendezvous on
// another thread while Stop waits on it. The caller releases it.
StartRendezvous* AudioEncoderFilter::PendingRendezvous() {
  CAutoLock receiveLock(&m_csReceive);
  if (m_rendezvous) m_rendezvous->AddRef();
  return m_rendezvous;
}

void AudioEncoderFilter::DropRendezvous() {
  if (m_rendezvous) m_rendezvous->Release();
  m_rendezvous = nullptr;
}

void AudioEncoderFilter::OnStartAgreed(StartRendezvous* rendezvous) {
  CAutoLock receiveLock(&m_csReceive);
  // Receive or EndStream may have finished this start already, or a new run may have begun. The
  // answer then no longer belongs to the current state and is ignored.
  if (rendezvous != m_rendezvous) return;
  // The kept input is coded now, not at the next buffer, which may never come.
  FinishStart();
  // The end of stream arrived while the input was being kept. It is carried out now that the input
  // has been coded.
  if (m_endPending) EndStream(false);
}

HRESULT AudioEncoderFilter::CodeInput(const BYTE* data, int64_t frames, int64_t t, IMuxInputSync* sync) {
  const int inChannels = m_inputFormat.nChannels;
  const int inRate = static_cast<int>(m_inputFormat.nSamplesPerSec);
  const int blockAlign = m_inputFormat.nBlockAlign ? m_inputFormat.nBlockAlign : 1;
  // Align the first frame to the common start: silence before a late buffer, or drop what
  // lies before the start.
  int64_t lead = 0;
  // Alignment applies until the first frame is complete. Silence is added only while the frame
  // buffer is empty, so a later buffer cannot open a gap inside that frame.
  if (m_framesEncoded == 1) {
    if (t >= m_commonStart && m_frameFill == 0) {
      // A first buffer 20 ms after the start at 48 kHz gives 200000 * 48000 / 10000000 = 960
      // frames of silence.
      lead = TimeToFrames(t - m_commonStart, inRate);
      t = m_commonStart;
    } else if (t < m_commonStart) {
      // A buffer of 1024 frames that begins 10 ms before the start at 48 kHz loses its first 480
      // and keeps 544. One lying wholly before the start is emptied.
      const int64_t drop = TimeToFrames(m_commonStart - t, inRate);
      if (drop >= frames) {
        frames = 0;
      } else {
        frames -= drop;
        data += drop * blockAlign;
        t = m_commonStart;
      }
    }
  }

  // The frame buffer holds converted samples in the input's channel count.
  const int64_t bufferedTime = (m_frameFill / inChannels) * (10000000 / OutputRate());
  int64_t last;
  if (sync) {
    // Reports where the next output sample stands beside the input time it came from. The
    // downstream filter then handles the drift, so the local correction stays at 0.
    sync->AddTimePair(m_nextFrameTime + m_skippedTime + bufferedTime, t);
    sync->GetLastTime(&last);
    m_timeCorrection = 0;
  } else {
    // Without a downstream sync, the distance between the input time and the expected output time
    // is added to the stamps in Deliver. Setting last to m_skippedTime makes the gap 0, so nothing
    // is skipped.
    m_timeCorrection = t - m_skippedTime - m_nextFrameTime - bufferedTime;
    last = m_skippedTime;
  }

  // Follow what the video skipped.
  const int64_t gap = last - m_skippedTime;
  // Gaps of up to 1 ms are ignored. A gap of 400000 units at 48 kHz asks for 1920 frames to be
  // left out.
  int64_t skip = gap > 10000 ? TimeToFrames(gap, inRate) : 0;
  if (skip > 1) {
    // Leading silence is given up before real input.
    const int64_t fromLead = std::min(lead, skip);
    lead -= fromLead;
    skip -= fromLead;
    m_skippedSamples += fromLead;
    const int64_t fromInput = std::min(skip, frames);
    frames -= fromInput;
    data += fromInput * blockAlign;
    m_skippedSamples += fromInput;
    // Derived from the total frame count, so rounding does not add up. What this buffer could not
    // cover stays in the gap: with 1920 frames to skip and 1024 available, the next call finds the
    // remaining 896.
    m_skippedTime = FramesToTime(m_skippedSamples, inRate);
  }

  const int32_t target = FrameTarget();
  if (target <= 0) return E_UNEXPECTED;
  m_converter->SetRates(inRate, OutputRate());

  while (frames > 0 || lead > 0) {
    // The free space is counted in frames, because the converter produces complete frames in the
    // input's channel count.
    const int room = (target - m_frameFill) / inChannels;
    int consumed;
    int produced;
    if (lead > 0) {
      consumed = static_cast<int>(std::min<int64_t>(lead, 1 << 20));
      // A null source makes the converter produce silence. consumed holds the offered frames on
      // entry and the used ones on return; its limit of 1 << 20 keeps the 64-bit count within an
      // int.
      produced = m_converter->Process(m_frameBuffer + m_frameFill, nullptr, &consumed, room);
      lead -= consumed;
    } else {
      consumed = static_cast<int>(std::min<int64_t>(frames, 1 << 20));
      produced = m_converter->Process(m_frameBuffer + m_frameFill, data, &consumed, room);
      frames -= consumed;
      data += static_cast<int64_t>(consumed) * blockAlign;
    }
    // Without progress on either side the loop would never end.
    if (consumed == 0 && produced == 0) break;
    m_frameFill += produced * inChannels;
    if (m_frameFill >= target) EncodeFrame();
  }
  return S_OK;
}

int32_t AudioEncoderFilter::FrameTarget() const {
  // The frame buffer is filled in the input's channel count.
  const int inChannels = m_inputFormat.nChannels;
  const int outChannels = OutputChannels();
  int32_t target = static_cast<int32_t>(m_config.samplesPerFrame);
  // Mono samples are doubled later, so a stereo frame of 2304 samples needs 1152 mono ones. In the
  // other direction a mono frame of 1152 needs 2304 stereo samples.
  if (inChannels == 1 && outChannels == 2) target /= 2;
  if (inChannels == 2 && outChannels == 1) target *= 2;
  // A frame that would not fit the buffer is reported as 0, which CodeInput turns into an error
  // and EndStream takes as nothing to code.
  if (target > static_cast<int32_t>(sizeof m_frameBuffer / sizeof m_frameBuffer[0])) return 0;
  return target;
}

HRESULT AudioEncoderFilter::EndOfStream() { return EndStream(false); }

// With stopping false an unanswered start postpones the end, and OnStartAgreed completes it. With
// stopping true nobody will come back for the kept input, so it is discarded.
HRESULT AudioEncoderFilter::EndStream(bool stopping) {
  if (m_rendezvous) {
    if (m_rendezvous->WaitAgreed(0)) {
      FinishStart();
    } else if (!stopping) {
      // The video may still have to come through the thread that ends the audio.
      m_endPending = true;
      return S_OK;
    } else {
      DebugPrint("VYX MPEG Audio Encoder: stopped before the start was agreed; kept input dropped\n");
      DropRendezvous();
      m_kept.Clear();
    }
  }
  m_endPending = false;
  // The recording's last samples are coded too, completed with silence.
  const int32_t target = FrameTarget();
  if (m_frameFill > 0 && target > 0 && (m_core || m_config.samplesPerFrame)) {
    // A frame holding 1000 of 2304 samples gets 1304 zeros. This precedes FinishStream, so the
    // last partial frame reaches the codec before it is flushed.
    std::fill(m_frameBuffer + m_frameFill, m_frameBuffer + target, static_cast<int16_t>(0));
    m_frameFill = target;
    EncodeFrame();
  }
  if (m_endOfStreamDelivered) return S_OK;
  // What the codec still holds (an MDCT overlap, frames waiting for main data) goes out before
  // the end of stream, once.
  if (m_core) m_core->FinishStream();
  m_endOfStreamDelivered = true;
  return CTransformFilter::EndOfStream();
}

void AudioEncoderFilter::EncodeFrame() {
  const int inChannels = m_inputFormat.nChannels;
  const int outChannels = OutputChannels();
  if (inChannels == 1 && outChannels == 2) SampleRateConverter::MonoToStereo(m_frameBuffer, m_frameFill);
  if (inChannels == 2 && outChannels == 1) SampleRateConverter::StereoToMono(m_frameBuffer, m_frameFill / 2);
  // From here m_nextFrameTime is the end of this frame, which is also the start of the next.
  m_nextFrameTime += m_frameDuration;
  m_frameTimeRemainderAcc += m_frameTimeRemainder;
  // With a remainder of 21600 at 44100 Hz the sum reaches 64800 at the third frame. One unit is
  // added to the time and 20700 is carried on.
  if (m_frameTimeRemainderAcc >= static_cast<uint32_t>(OutputRate())) {
    m_frameTimeRemainderAcc -= OutputRate();
    m_nextFrameTime += 1;
  }
  // Counted before the frame is coded, because Deliver needs the difference to m_framesPassed to
  // find which frame it is stamping.
  ++m_framesEncoded;
  if (m_core) {
    m_core->EncodeAudioFrame(m_frameBuffer);
  } else {
    // DVD LPCM: the frame's samples as they are, big-endian.
    uint8_t* out = GetBuffer();
    // A length of 0 makes Deliver count the frame as dropped when no buffer was available.
    Deliver(out ? WriteLpcmFrame(m_frameBuffer, static_cast<int>(m_config.samplesPerFrame), out) : 0);
  }
  m_frameFill = 0;
}

uint8_t* AudioEncoderFilter::GetBuffer() {
  // The sample stays held until Deliver takes it, so repeated calls return the same buffer. A null
  // result means that none could be obtained.
  if (m_heldSample == nullptr) {
    if (FAILED(m_pOutput->GetDeliveryBuffer(&m_heldSample, nullptr, nullptr, 0))) {
      m_heldSample = nullptr;
      return nullptr;
    }
  }
  BYTE* data = nullptr;
  m_heldSample->GetPointer(&data);
  return data;
}

void AudioEncoderFilter::Deliver(int32_t length) {
  if (m_heldSample == nullptr || length <= 0) {
    // A dropped frame still counts, so the frames after it keep their times.
    if (m_heldSample) {
      m_heldSample->Release();
      m_heldSample = nullptr;
    }
    ++m_framesPassed;
    return;
  }
  IMediaSample* sample = m_heldSample;
  // Ownership moves to the local pointer, so the next GetBuffer asks for a new sample.
  m_heldSample = nullptr;
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(length);
  REFERENCE_TIME start, stop;
  if (StreamOutput()) {
    // For stream output the sample times are byte positions in the stream, not clock times.
    start = static_cast<REFERENCE_TIME>(m_byteOffset);
    stop = start + length;
  } else {
    // Counts back from the end of the newest frame. If output follows at once, the difference is 1
    // and the start is that of the frame just coded; with one more frame held in the codec it is
    // 2.
    start = m_timeCorrection + m_nextFrameTime -
            static_cast<int64_t>(m_framesEncoded - m_framesPassed) * m_frameDuration;
    stop = start + m_frameDuration;
    // A changed correction could move a frame back over the one before it. The start is held at
    // the previous stop and the stop never falls below it, so the times do not overlap or run
    // backwards.
    if (start < m_lastStop) {
      start = m_lastStop;
      if (stop < m_lastStop) stop = m_lastStop;
    }
    m_lastStop = stop;
  }
  sample->SetTime(&start, &stop);
  LONGLONG mediaStart = static_cast<LONGLONG>(m_byteOffset), mediaStop = mediaStart + length;
  if (m_core == nullptr && m_outputFormat.nBlockAlign > 1) {
    // LPCM media times count sample blocks, while coded output counts bytes.
    mediaStart /= m_outputFormat.nBlockAlign;
    mediaStop /= m_outputFormat.nBlockAlign;
  }
  sample->SetMediaTime(&mediaStart, &mediaStop);
  m_byteOffset += static_cast<uint64_t>(length);
  ++m_framesPassed;
  m_pOutput->Deliver(sample);
  sample->Release();
}

// ---------------------------------------------------------------------------------------------
// Settings and persistence

STDMETHODIMP AudioEncoderFilter::GetDefaults(AudioEncoderSettings* settings) {
  CheckPointer(settings, E_POINTER);
  *settings = kDefaultSettings;
  return S_OK;
}

STDMETHODIMP AudioEncoderFilter::GetSettings(AudioEncoderSettings* settings) {
  CheckPointer(settings, E_POINTER);
  CAutoLock lock(&m_csFilter);
  *settings = m_settings;
  return S_OK;
}

STDMETHODIMP AudioEncoderFilter::SetSettings(const AudioEncoderSettings* settings) {
  CheckPointer(settings, E_POINTER);
  {
    // Streaming reads the settings at its start under the same lock.
    CAutoLock lock(&m_csFilter);
    m_settings = *settings;
    m_dirty = true;
  }
  // A changed setting can change the output type, so a stopped and connected filter negotiates
  // again. While running, the settings are just stored, and StartStreaming picks them up at the
  // next start.
  if (m_State == State_Stopped && m_pGraph && m_pOutput && m_pOutput->IsConnected()) return ReconnectOutput();
  return S_OK;
}

HRESULT AudioEncoderFilter::ReconnectOutput() {
  IFilterGraph2* graph = nullptr;
  if (FAILED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void**>(&graph)))) return E_UNEXPECTED;
  HRESULT hr = E_FAIL;
  for (int position = 0;; ++position) {
    CMediaType type;
    // Offers the types in order of preference and uses the first one the peer accepts. If it
    // accepts none, E_FAIL is returned and the new settings remain stored.
    if (GetMediaType(position, &type) != S_OK) break;
    if (m_pOutput->GetConnected()->QueryAccept(&type) == S_OK) {
      hr = graph->ReconnectEx(m_pOutput, &type);
      break;
    }
  }
  graph->Release();
  return hr;
}

STDMETHODIMP AudioEncoderFilter::SetPageSettings(const AudioEncoderPageSettings* page) {
  CheckPointer(page, E_POINTER);
  const AudioEncoderSettings settings = SettingsFromPage(*page);
  return SetSettings(&settings);
}

STDMETHODIMP AudioEncoderFilter::GetPageSettings(BYTE* record) {
  CheckPointer(record, E_POINTER);
  AudioEncoderSettings settings;
  // Works on a copy taken under the lock, so the conversion cannot see a half-written record.
  GetSettings(&settings);
  // The page record only: callers may pass just its 16 bytes.
  const AudioEncoderPageSettings page = PageFromSettings(settings);
  std::memcpy(record, &page, sizeof page);
  return S_OK;
}

STDMETHODIMP AudioEncoderFilter::Load(IStream* stream) {
  CheckPointer(stream, E_POINTER);
  uint8_t block[kPersistedBlockSize];
  ULONG read = 0;
  HRESULT hr = stream->Read(block, sizeof block, &read);
  if (FAILED(hr)) return hr;
  // A stream may succeed and still return fewer bytes, so the count is checked as well as the
  // result.
  if (read < sizeof block) return E_FAIL;
  // The block holds the whole settings record; a block of the older form only the page record.
  AudioEncoderSettings settings;
  if (!ParseSettingsBlock(block, &settings)) return E_FAIL;
  // Goes through SetSettings, so loading into a stopped, connected filter also renegotiates the
  // output.
  return SetSettings(&settings);
}

STDMETHODIMP AudioEncoderFilter::Save(IStream* stream, BOOL clearDirty) {
  CheckPointer(stream, E_POINTER);
  if (clearDirty) m_dirty = false;
  AudioEncoderSettings settings;
  GetSettings(&settings);
  uint8_t block[kPersistedBlockSize];
  SerialiseSettingsBlock(settings, block);
  return stream->Write(block, sizeof block, nullptr);
}

STDMETHODIMP AudioEncoderFilter::GetSizeMax(ULARGE_INTEGER* size) {
  CheckPointer(size, E_POINTER);
  // Save writes a block of exactly this size, so the limit is also the real size.
  size->QuadPart = kPersistedBlockSize;
  return S_OK;
}

STDMETHODIMP AudioEncoderFilter::GetPages(CAUUID* pages) {
  return GetSinglePropertyPage(pages, CLSID_VyxAudioEncoderPage);
}
