#include "filters/multiplexer/engine/mux_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "filters/multiplexer/engine/double_rounding.h"

namespace {

constexpr uint32_t kDefaultVbvSize = 229376;
constexpr double kAudioBufferBytes = 4096;  // B_a: 32 units of 128 bytes
constexpr uint32_t kOutputBlockSize = 65536;
// Seconds beyond the longest buffer drain before the constant-rate forms take a wait for a
// jump in the times.
constexpr double kJumpMargin = 1.0;

// Where the unit has a group_of_pictures header (after which temporal_reference restarts):
// before its picture, after it (a cut stream keeps a group header without a sequence header
// with the picture before it), or none.
enum class GroupHeader { kNone, kBeforePicture, kAfterPicture };

GroupHeader FindGroupHeader(const MuxAccessUnit& unit, uint32_t pictureOffset) {
  GroupHeader found = GroupHeader::kNone;
  for (uint32_t i = 0; i + 3 < unit.Length; ++i) {
    if (unit.Data[i + 2] > 1) {
      i += 2;  // no start code can begin within the next two bytes
      continue;
    }
    if (unit.Data[i] == 0 && unit.Data[i + 1] == 0 && unit.Data[i + 2] == 1 &&
        unit.Data[i + 3] == 0xB8)
      found = i < pictureOffset ? GroupHeader::kBeforePicture : GroupHeader::kAfterPicture;
  }
  return found;
}

bool EndsWithSequenceEnd(const MuxAccessUnit& unit) {
  const uint8_t* d = unit.Data;
  const uint32_t n = unit.Length;
  return n >= 4 && d[n - 4] == 0 && d[n - 3] == 0 && d[n - 2] == 1 && d[n - 1] == 0xB7;
}

}  // namespace

bool CreateMuxEngine(MuxEngine** engine) {
  if (engine == nullptr) return false;
  *engine = new (std::nothrow) MuxEngine();
  return *engine != nullptr;
}

void MuxEngine::AttachWriter(uint32_t mode, MuxContainerWriter* writer) {
  if (mode < 10) writers_[mode] = writer;
}

bool MuxEngine::Init(const MuxEngineParams* params) {
  if (params == nullptr || params->Sink == nullptr || params->MaxSize < 0) return false;
  if (params->HasAudio > 1 || params->HasVideo > 1) return false;
  if (!params->HasAudio && !params->HasVideo) return false;
  if (state_ != kIdle && state_ != kFinished) return false;
  if (params->Mode > kMuxModeMp4Psp) return false;
  if (!IsProgramStreamMode(params->Mode) && writers_[params->Mode] == nullptr) return false;
  params_ = *params;
  autoType_ = params->VideoKind != kMuxVideoVc1 && params->VideoKind != kMuxVideoH264;
  probeType_ = params->VideoKind == kMuxVideoVc1    ? kVideoStreamVc1
               : params->VideoKind == kMuxVideoH264 ? kVideoStreamH264
                                                    : kVideoStreamMpeg1;
  streamType_ = probeType_;
  origin_ = 0;
  previousAnchor_ = firstVideoTime_ = lastVideoTime_ = videoModelTime_ = 0;
  audioTime_ = 0;
  audioState_ = params->HasAudio ? kNotProbed : kAbsent;
  videoState_ = params->HasVideo ? kNotProbed : kAbsent;
  vbvSize_ = kDefaultVbvSize;
  videoOffset_ = audioOffset_ = 0;
  block_ = MuxBlock{};
  failed_ = false;
  navMark_ = lastNavMark_ = 0;
  codecSetupLength_ = 0;
  groupBaseKnown_ = false;
  groupFollows_ = false;
  groupBase_ = 0;
  groupPictures_ = 0;
  state_ = kProbing;
  return true;
}

bool MuxEngine::Reset() {
  state_ = kIdle;
  return true;
}

bool MuxEngine::Release() {
  delete this;
  return true;
}

uint32_t MuxEngine::NextStream() {
  uint32_t s = kNoStream;
  if (state_ == kProbing) {
    s = videoState_ == kNotProbed ? 1 : audioState_ == kNotProbed ? 0 : kNoStream;
  } else if (state_ == kRunning) {
    s = scheduled_;
    if (s == 0 && audioState_ != kActive) s = videoState_ == kActive ? 1 : kNoStream;
    else if (s == 1 && videoState_ != kActive) s = audioState_ == kActive ? 0 : kNoStream;
  }
  if (s != kNoStream) current_ = s;
  return s;
}

int32_t MuxEngine::Process(uint32_t stream, const MuxAccessUnit* unit) {
  const DoubleRoundingScope rounding;
  if (unit == nullptr) return 0;
  const int32_t all = static_cast<int32_t>(unit->Length);
  // A sample whose memory could not be had carries nothing usable: it is taken and dropped.
  if (unit->Data == nullptr && !(unit->Flags & kUnitEndOfStream)) return all;
  if (state_ == kProbing) return ProbeUnit(stream, *unit);
  if (state_ != kRunning || stream > 1) return all;
  if (!IsProgramStreamMode(params_.Mode)) {
    const int32_t taken = writers_[params_.Mode]->ProcessUnit(*this, stream, *unit);
    if (unit->Flags & kUnitEndOfStream) {
      // The writer has closed the stream; with both closed its container is complete.
      (stream == 1 ? videoState_ : audioState_) = kAbsent;
      if (!Active(0) && !Active(1) && state_ == kRunning) state_ = kIdle;
    }
    return taken;
  }
  if (unit->Flags & kUnitEndOfStream) {
    EndStream(stream, false);
    return all;
  }
  if (unit->Length == 0) return 0;
  return WriteUnitData(stream, *unit);
}

uint64_t MuxEngine::CurrentScr() const {
  const uint64_t per = muxRate_ / 50;
  return per == 0 ? 0 : (bytesWritten_ + skipped_) * 540000 / per;
}

uint64_t MuxEngine::CurrentMs() const {
  const uint64_t per = muxRate_ / 50;
  return per == 0 ? 0 : (bytesWritten_ + skipped_) * 20 / per;
}

uint64_t MuxEngine::ToPts(double time) const {
  const double ticks = std::trunc((time - origin_) * 90000.0);
  return static_cast<uint64_t>(static_cast<int64_t>(ticks)) & 0x1FFFFFFFFull;
}

bool MuxEngine::Deliver(uint32_t length) {
  if (failed_) return false;
  uint8_t* next = params_.Sink->DeliverBlock(block_, length);
  if (next == nullptr) {
    // Nothing more can reach the file: stop the run, the owner reports the failure.
    failed_ = true;
    state_ = kIdle;
    return false;
  }
  block_.Data = next;
  return true;
}

void MuxEngine::RestartAtLimit() {
  videoState_ = params_.HasVideo ? kNotProbed : kAbsent;
  audioState_ = params_.HasAudio ? kNotProbed : kAbsent;
  videoOffset_ = audioOffset_ = 0;
  state_ = kProbing;
}

// ---- Probing ----

int32_t MuxEngine::ProbeUnit(uint32_t stream, const MuxAccessUnit& unit) {
  const int32_t all = static_cast<int32_t>(unit.Length);
  const bool end = (unit.Flags & kUnitEndOfStream) != 0;
  if (stream > 1) return all;
  uint32_t& state = stream == 1 ? videoState_ : audioState_;
  if (end) {
    state = kAbsent;
  } else {
    const bool ok = stream == 1 ? ProbeVideo(unit) : ProbeAudio(unit);
    if (!ok) return all;
    state = kActive;
  }
  if (videoState_ == kNotProbed || audioState_ == kNotProbed) return end ? all : 0;
  if (videoState_ != kActive && audioState_ != kActive) {
    state_ = kIdle;
    return all;
  }
  StartOutput();
  return end ? all : 0;
}

bool MuxEngine::ProbeVideo(const MuxAccessUnit& unit) {
  if (!(unit.Flags & kUnitTimeValid) || unit.Data == nullptr) return false;
  VideoSequenceInfo info{};
  if (!ParseVideoSequenceHeader(unit.Data, unit.Length, &info, probeType_, params_.VideoFormat))
    return false;
  if (!info.HasSequenceHeader || info.PictureType != 1) return false;
  streamType_ = info.StreamType;
  if (autoType_) probeType_ = streamType_;
  videoRate_ = info.BitRate / 8.0;
  // A rate of 0 (absent or unusable header field) would stall the buffer model: fall back to
  // the pin's rate, then to 8 Mbit/s.
  if (videoRate_ <= 0 && params_.VideoFormat != nullptr) videoRate_ = params_.VideoFormat->BitRate / 8.0;
  if (videoRate_ <= 0) videoRate_ = 1000000;
  if (info.VbvBytes > 0) vbvSize_ = info.VbvBytes;
  frameRateNum_ = info.FrameRateNum;
  frameRateDen_ = info.FrameRateDen;
  if (frameRateNum_ == 0 || frameRateDen_ == 0) {
    frameRateNum_ = 30000;
    frameRateDen_ = 1001;
  }
  fps_ = static_cast<double>(frameRateNum_) / frameRateDen_;
  if (params_.Mode == kMuxModeAsf) {
    // The ASF stream properties carry the decoder set-up: the unit's leading sequence headers,
    // else the format bytes of the pin.
    codecSetupLength_ = 0;
    uint32_t headers = info.HeaderLength;
    if (streamType_ == kVideoStreamMpeg4) {
      // The parse ends at the last field of the video object layer it reads; the decoder needs
      // the layer's remaining bits too: everything in front of the first group or VOP header.
      for (uint32_t i = 0; i + 4 <= unit.Length; ++i) {
        const uint8_t* d = unit.Data + i;
        if (d[0] == 0 && d[1] == 0 && d[2] == 1 && (d[3] == 0xB3 || d[3] == 0xB6)) {
          headers = i;
          break;
        }
      }
    }
    if (headers >= 1 && headers <= unit.Length) {
      codecSetupLength_ = std::min<uint32_t>(headers, sizeof(codecSetup_));
      std::memcpy(codecSetup_, unit.Data, codecSetupLength_);
    } else if (params_.VideoFormat != nullptr) {
      codecSetupLength_ = std::min<uint32_t>(params_.VideoFormat->ExtraSize,
                                             std::min<uint32_t>(64, sizeof(codecSetup_)));
      std::memcpy(codecSetup_, params_.VideoFormat->Extra, codecSetupLength_);
    }
  }
  width_ = info.Width;
  height_ = info.Height;
  aspectX_ = info.AspectX;
  aspectY_ = info.AspectY;
  const double decode = unit.Time - (info.TemporalReference + 1) / fps_;
  groupBase_ = unit.Time - info.TemporalReference / fps_;
  groupBaseKnown_ = true;
  groupPictures_ = 0;
  groupFollows_ = false;
  previousAnchor_ = decode;
  firstVideoTime_ = lastVideoTime_ = unit.Time;
  vbr_ = info.VbvDelay == 65535;
  videoModelTime_ = decode;
  if (!vbr_) videoModelTime_ -= info.PictureOffset / videoRate_ + info.VbvDelay / 90000.0;
  pictureBytes_ = 0;
  return true;
}

bool MuxEngine::ProbeAudio(const MuxAccessUnit& unit) {
  if (!(unit.Flags & kUnitTimeValid) || unit.Data == nullptr) return false;
  const MuxAudioInfo* pin = params_.AudioFormat;
  AudioFrameInfo frame{};
  audioWritten_ = 0;
  switch (params_.AudioKind) {
    case kMuxAudioMpeg:
      if (!ProbeMpegAudioFrame(unit.Data, unit.Length, &frame)) return false;
      audioRate_ = frame.BitRate / 8.0;
      audioType_ = frame.TypeCode;
      audioWritten_ = frame.FirstFrameOffset;
      break;
    case kMuxAudioAc3:
      if (!ProbeAc3Frames(unit.Data, unit.Length, &frame)) return false;
      audioRate_ = frame.BitRate / 8.0;
      audioType_ = 3;
      audioWritten_ = frame.FirstFrameOffset;
      break;
    case kMuxAudioLpcm:
      lpcmChannels_ = 2;
      lpcmRate_ = 48000;
      // A description with 0 channels or 0 samples per second is not usable: keep the defaults.
      if (pin != nullptr && pin->Channels >= 1 && pin->Channels <= 8 && pin->SamplesPerSec > 0) {
        lpcmChannels_ = pin->Channels;
        lpcmRate_ = pin->SamplesPerSec;
      }
      audioRate_ = static_cast<double>(lpcmRate_) * lpcmChannels_ * 2;
      lpcmFrame_ = std::max<uint32_t>(1, static_cast<uint32_t>(audioRate_) / 600);
      audioType_ = 0;
      break;
    case kMuxAudioAac:
      audioType_ = 5;
      audioRate_ = pin != nullptr ? pin->BitRate / 8.0 : 0;
      if (audioRate_ <= 0 && ProbeAdtsFrame(unit.Data, unit.Length, &frame))
        audioRate_ = frame.BitRate / 8.0;
      if (audioRate_ <= 0) audioRate_ = 1000 / 8.0;
      break;
    default:
      audioType_ = 4;
      audioRate_ = std::max<uint32_t>(pin != nullptr ? pin->BitRate : 0, 1000) / 8.0;
      break;
  }
  if (audioRate_ <= 0) return false;
  audioTime_ = unit.Time;
  audioLength_ = unit.Length;
  return true;
}

// ---- Output start ----

void MuxEngine::StartOutput() {
  const uint32_t mode = params_.Mode;
  const bool videoActive = videoState_ == kActive;
  const bool audioActive = audioState_ == kActive;
  variableRate_ = videoActive && (vbr_ || videoRate_ >= 1250000);
  PackConfig c{};
  c.PackSize = 2048;
  c.Mpeg2 = videoActive && streamType_ != kVideoStreamMpeg1;
  c.TimeShiftTrailer = mode == kMuxModeTimeShift;
  c.AudioStreamId = params_.AudioKind == kMuxAudioMpeg ? 0xC0 : 0xBD;
  c.PacketRateRestriction = 1;
  c.VideoLock = 1;
  c.AudioLock = 1;
  c.DvdAllVideo = c.DvdAllAudio = mode == kMuxModeDvd;
  c.AudioBound = params_.HasAudio;
  c.VideoBound = params_.HasVideo;
  switch (mode) {
    case kMuxModeVideoCd:
      c.PackSize = 2324;
      c.ReservedTail = 20;
      variableRate_ = false;
      break;
    case kMuxModeSvcd:
      c.PackSize = 2324;
      c.Mpeg2 = 1;
      variableRate_ = true;
      break;
    case kMuxModeDvd:
    case kMuxModeHdMpeg2:
      c.Mpeg2 = 1;
      variableRate_ = true;
      break;
    case kMuxModeTimeShift:
    case kMuxModeGeneric:
      break;
    default:
      c.PackSize = 4096;
      c.Mpeg2 = 1;
      variableRate_ = true;
      break;
  }
  if (mode == kMuxModeAsf && !videoActive && params_.AudioKind == kMuxAudioWma &&
      audioLength_ < 4067) {
    // WMA alone: one packet per audio unit, at least 2048 bytes.
    c.PackSize = audioLength_ + 29;
    if (audioLength_ < 2000) {
      c.PackSize = audioLength_ + 30;
      while (c.PackSize < 2048) c.PackSize += audioLength_ + 17;
    }
  }
  c.FixedFlag = variableRate_ ? 0 : 1;
  if (mode == kMuxModeVideoCd || mode == kMuxModeSvcd) c.FixedFlag = 0;
  c.VideoScale = 1;
  c.AudioScale = 0;
  c.AudioSizeBound = 32;
  plan_ = PlanPackPayload(c);
  if (mode == kMuxModeVideoCd) {
    plan_.AudioPesHeader += 2;
    plan_.AudioPayload -= 2;
  }
  videoOverhead_ = static_cast<double>(plan_.PackHeader) + plan_.VideoPesHeader - 8;
  audioOverhead_ = static_cast<double>(plan_.PackHeader) + plan_.AudioPesHeader - 8;
  videoPayload_ = plan_.VideoPayload;
  audioPayload_ = plan_.AudioPayload;
  uint32_t blockRate = 0;
  if (mode == kMuxModeVideoCd) {
    muxRate_ = 75 * c.PackSize;
    slack_ = 6144;
    c.VideoSizeBound = 46;
    blockRate = 75 * (c.PackSize + 28);
    c.CspsFlag = 1;
  } else {
    const uint32_t rv = static_cast<uint32_t>(videoRate_);
    const uint32_t ra = static_cast<uint32_t>(audioRate_);
    slack_ = c.Mpeg2 ? std::max<uint32_t>(6144, rv / 125) : 6144;
    uint32_t bound = (vbvSize_ + slack_ + 1023) / 1024;
    if (mode == kMuxModeSvcd) bound = std::max<uint32_t>(bound, 230);
    if (mode == kMuxModeDvd) bound = std::max<uint32_t>(bound, 232);
    // The scheduler fills the buffer up to the stream's own VBV size (1.2 MB at MP@HL): the
    // header declares at least that, as the other forms do, so no packet overruns its bound.
    if (mode == kMuxModeHdMpeg2) bound = std::max<uint32_t>(bound, 460);
    c.VideoSizeBound = bound;
    const uint64_t pv = plan_.VideoPayload, pa = plan_.AudioPayload;
    uint64_t packs = 0;
    if (videoActive) packs += (rv + 2ull * plan_.SystemHeader + 3 * pv - 1) / pv;
    if (audioActive) packs += (ra + pa - 1) / pa;
    const uint64_t withMargin = packs + (packs + 49) / 50;
    uint64_t rate = ((c.PackSize * withMargin + 49) / 50) * 50;
    if (mode == kMuxModeAsf) {
      rate = (audioActive ? ra : 0) + (videoActive ? rv : 0);
      rate = ((rate + 80 * (rate / c.PackSize + 1) + 49) / 50) * 50;
    }
    rate = std::max<uint64_t>(rate, 50);
    if (mode == kMuxModeSvcd) rate = std::max<uint64_t>(rate, 150ull * c.PackSize);
    if (mode == kMuxModeDvd) rate = std::max<uint64_t>(rate, 1260000);
    if (mode == kMuxModeHdMpeg2 || mode == kMuxModeMp4 || mode == kMuxModeMp4Psp) rate = 10000000;
    muxRate_ = static_cast<uint32_t>(std::min<uint64_t>(rate, 0x3FFFFF * 50ull));
    blockRate = muxRate_;
    const double k = c.Mpeg2 ? 1.0 / 562500 : 1.0 / 625000;
    c.CspsFlag = static_cast<double>(withMargin) <= 300.0 * std::max(1.0, muxRate_ * k) ? 1 : 0;
  }
  c.Rate = blockRate;
  builder_.Configure(c);
  block_.ByteRate = blockRate;
  bytesWritten_ = skipped_ = 0;
  stdField_[0] = stdField_[1] = true;
  sequenceEndSeen_ = false;
  audioTotal_ = 0;
  lpcmFirstFrame_ = 0;
  videoOffset_ = audioOffset_ = 0;
  audioSamples_ = videoSamples_ = 0;
  if (block_.Data == nullptr) block_.Data = params_.Sink->GetBuffer(kOutputBlockSize);
  Schedule(true);
  if (mode == kMuxModeVideoCd) {
    WriteSystemHeaderPack();
  } else if (mode == kMuxModeSvcd) {
    block_.Kind = scheduled_ == 0 ? kBlockAudioPack : kBlockVideoPack;
    block_.Scr = CurrentScr();
    builder_.BeginPack(block_, true);
    builder_.WriteSystemHeader();
    builder_.FinishPes();
    if (Deliver(c.PackSize)) bytesWritten_ += c.PackSize;
  }
  if (failed_) return;
  if (!IsProgramStreamMode(mode)) {
    state_ = writers_[mode]->Start(*this) ? kRunning : kIdle;
    return;
  }
  StartPack();
  state_ = kRunning;
}

// ---- Scheduler ----

void MuxEngine::Schedule(bool setOrigin) {
  const bool audio = Active(0), video = Active(1);
  if (!audio && !video) return;
  const double R = muxRate_;
  double a1 = 0, a3 = 0, v1 = 0, v2 = 0;
  if (audio) {
    a1 = audioTime_ - (audioLength_ - static_cast<double>(audioWritten_) + audioOverhead_) / R;
    a3 = AudioEarliestTime();
    if (setOrigin) origin_ = a3;
  }
  if (video) {
    if (vbr_) {
      v1 = v2 = videoModelTime_ - (vbvSize_ + static_cast<double>(slack_)) / R;
    } else {
      v1 = videoModelTime_ + pictureBytes_ / videoRate_ - videoOverhead_ / R;
      v2 = v1 - slack_ / R + videoPayload_ / videoRate_ - videoPayload_ / R;
    }
    if (setOrigin && (!audio || v2 < a3)) origin_ = v2;
    if (setOrigin && params_.Mode == kMuxModeSvcd) {
      origin_ = v2;
      scheduled_ = 1;
      return;
    }
  }
  const double d = (vbr_ && audio && video) ? (lastVideoTime_ - audioTime_) + (a1 - v1) + 0.125 : 0;
  for (;;) {
    const double t = ClockTime();
    const bool audioReady = audio && a3 <= t;
    const bool videoReady = video && v2 <= t;
    if (audioReady && videoReady) {
      scheduled_ = d + v1 >= a1 ? 0 : 1;
      return;
    }
    if (audioReady || videoReady) {
      scheduled_ = audioReady ? 0 : 1;
      return;
    }
    if (failed_) return;
    const double target = audio && video ? std::min(v2, a3) : audio ? a3 : v2;
    if (!variableRate_) {
      // No buffer of the model waits longer than it takes to drain: a wait beyond that is a
      // jump in the sources' times, not time to fill with padding. The clock takes the jump
      // (the time stamps from here on move back by it), and the packs go on at the rate.
      if (target - t > MaxBufferSpan()) {
        origin_ += target - t;
        continue;
      }
      WritePaddingPack();
      continue;
    }
    const double step = std::nearbyint((target - t) * R + 0.5);
    // At least one byte, so that a target a rounding error ahead still ends the wait.
    skipped_ += step >= 1 ? static_cast<uint64_t>(step) : 1;
  }
}

double MuxEngine::ClockTime() const {
  return static_cast<double>(bytesWritten_ + skipped_) / muxRate_ + origin_;
}

double MuxEngine::AudioEarliestTime() const {
  return audioTime_ - (kAudioBufferBytes - audioPayload_ - audioWritten_) / audioRate_ -
         (audioPayload_ + audioOverhead_) / muxRate_;
}

double MuxEngine::MaxBufferSpan() const {
  double span = 0;
  if (Active(0) && audioRate_ > 0) span = std::max(span, kAudioBufferBytes / audioRate_);
  if (Active(1) && videoRate_ > 0)
    span = std::max(span, (vbvSize_ + static_cast<double>(slack_)) / videoRate_);
  return span + kJumpMargin;
}

// ---- Packs ----

void MuxEngine::StartPack() {
  const uint32_t s = scheduled_;
  const bool std = stdField_[s];
  stdField_[s] = false;
  block_.Kind = s == 0 ? kBlockAudioPack : kBlockVideoPack;
  block_.Scr = CurrentScr();
  builder_.BeginPack(block_, std);
  privateHeaderBytes_ = 0;
  const uint32_t mode = params_.Mode;
  if (mode == kMuxModeVideoCd && s == 0 && !std) builder_.InsertHeaderStuffing(2);
  if (mode != kMuxModeVideoCd && mode != kMuxModeSvcd && bytesWritten_ == 0)
    builder_.WriteSystemHeader();
  if (s != 0) return;
  if (params_.AudioKind == kMuxAudioLpcm) {
    WriteLpcmHeader();
  } else if (params_.AudioKind == kMuxAudioAc3) {
    builder_.InsertHeaderStuffing(builder_.Room() % 2);
    static const uint8_t kAc3Header[4] = {0x80, 0, 0, 0};
    builder_.Append(kAc3Header, 4);
    privateHeaderBytes_ = 4;
  }
}

void MuxEngine::WriteLpcmHeader() {
  builder_.InsertHeaderStuffing((builder_.Room() + 1) % 8);
  const uint64_t frame = lpcmFrame_;
  const uint64_t a = audioTotal_;
  const uint32_t g = static_cast<uint32_t>(a % frame == 0 ? 0 : frame - a % frame);
  const uint32_t room = builder_.Room();
  const uint32_t frames = room >= 8 + g ? static_cast<uint32_t>((room - 8 - g + frame) / frame) : 0;
  const uint32_t pointer = g + 4;
  uint8_t h[7];
  h[0] = 0xA0;
  h[1] = static_cast<uint8_t>(frames);
  h[2] = static_cast<uint8_t>(pointer >> 8);
  h[3] = static_cast<uint8_t>(pointer);
  h[4] = static_cast<uint8_t>(((a + frame - 1) / frame) % 20);
  h[5] = static_cast<uint8_t>(((lpcmRate_ == 96000 ? 1 : 0) << 4) | ((lpcmChannels_ - 1) & 7));
  h[6] = 0x80;
  builder_.Append(h, 7);
  privateHeaderBytes_ = 7;
  lpcmFirstFrame_ = a + g;
  if (audioOffset_ > 0) {
    builder_.SetTimeStamps(false, ToPts((audioOffset_ + g) / audioRate_ + audioTime_), 0);
  }
}

void MuxEngine::FinishPack() {
  if (block_.Kind == kBlockAudioPack && params_.AudioKind == kMuxAudioLpcm &&
      builder_.PayloadLength() > 7) {
    // The header counted the frames of a full pack; a pack closed early (end of the stream)
    // holds fewer.
    const uint64_t data = builder_.PayloadLength() - 7;
    const uint64_t g = lpcmFirstFrame_ - (audioTotal_ - data);
    builder_.PayloadStart()[1] =
        static_cast<uint8_t>(data > g ? (data - 1 - g + lpcmFrame_) / lpcmFrame_ : 0);
  }
  builder_.FinishPes();
  if (Deliver(builder_.Config().PackSize)) bytesWritten_ += builder_.Config().PackSize;
}

void MuxEngine::WritePaddingPack() {
  block_.Kind = params_.HasVideo ? kBlockVideoPack : kBlockAudioPack;
  block_.Scr = CurrentScr();
  builder_.WritePaddingOnlyPack(block_);
  if (Deliver(builder_.Config().PackSize)) bytesWritten_ += builder_.Config().PackSize;
}

void MuxEngine::WriteSystemHeaderPack() {
  for (uint32_t kind : {kBlockVideoPack, kBlockAudioPack}) {
    block_.Kind = kind;
    block_.Scr = CurrentScr();
    if (!builder_.WriteSystemHeaderOnlyPack(block_)) continue;
    if (Deliver(builder_.Config().PackSize)) bytesWritten_ += builder_.Config().PackSize;
  }
}

void MuxEngine::WriteEndPack() {
  block_.Kind = params_.HasVideo ? kBlockVideoPack : kBlockAudioPack;
  block_.Scr = CurrentScr();
  builder_.BeginPack(block_, false);
  builder_.WriteEndCode();
  builder_.FinishPes();
  if (Deliver(builder_.Config().PackSize)) bytesWritten_ += builder_.Config().PackSize;
}

void MuxEngine::WriteNavPack(const NavPackInfo& nav) {
  block_.Kind = kBlockNavigationPack;
  block_.Scr = CurrentScr();
  if (!builder_.WriteNavigationPack(block_, nav)) return;
  if (Deliver(builder_.Config().PackSize)) bytesWritten_ += builder_.Config().PackSize;
}

// ---- Units ----

int32_t MuxEngine::WriteUnitData(uint32_t stream, const MuxAccessUnit& unit) {
  uint32_t& offset = stream == 1 ? videoOffset_ : audioOffset_;
  if (offset == 0 && !BeginUnit(stream, unit)) return 0;
  if (state_ != kRunning) return 0;
  const uint32_t n = std::min(builder_.Room(), unit.Length - offset);
  AppendUnitBytes(stream, unit.Data + offset, n);
  offset += n;
  const uint32_t reached = offset;
  if (offset >= unit.Length) offset = 0;
  if (builder_.Room() == 0) {
    FinishPack();
    Schedule(false);
    StartPack();
  }
  return static_cast<int32_t>(reached);
}

void MuxEngine::AppendUnitBytes(uint32_t stream, const uint8_t* bytes, uint32_t n) {
  if (stream == 0 && params_.AudioKind == kMuxAudioAc3 && n > 0) {
    // The private header counts the frames that begin in the packet and points at the first.
    AudioFrameInfo frames{};
    ProbeAc3Frames(bytes, n, &frames);
    uint8_t* header = builder_.PayloadStart();
    if (frames.FrameCount > 0 && builder_.PayloadLength() >= 4) {
      if (header[1] == 0) {
        const uint32_t pointer = builder_.PayloadLength() + frames.FirstFrameOffset - 3;
        header[2] = static_cast<uint8_t>(pointer >> 8);
        header[3] = static_cast<uint8_t>(pointer);
      }
      header[1] = static_cast<uint8_t>(header[1] + frames.FrameCount);
    }
  }
  builder_.Append(bytes, n);
  if (stream == 1) {
    pictureBytes_ += n;
  } else {
    audioWritten_ += n;
    audioTotal_ += n;
  }
}

bool MuxEngine::BeginUnit(uint32_t stream, const MuxAccessUnit& unit) {
  return stream == 1 ? BeginVideoUnit(unit) : BeginAudioUnit(unit);
}

bool MuxEngine::BeginVideoUnit(const MuxAccessUnit& unit) {
  const uint32_t mode = params_.Mode;
  VideoSequenceInfo info{};
  const bool parsed =
      ParseVideoSequenceHeader(unit.Data, unit.Length, &info, probeType_, params_.VideoFormat);
  const bool timed = (unit.Flags & kUnitTimeValid) != 0;
  navMark_ = (unit.Flags & kUnitNavMarkMask) >> kUnitNavMarkShift;
  if (params_.MaxSize > 0 && bytesWritten_ >= static_cast<uint64_t>(params_.MaxSize) &&
      info.HasSequenceHeader) {
    EndStream(1, true);
    return false;
  }
  bool anchor = false;
  double decode = 0;
  if (parsed) {
    // Pictures cut from chunks of a stream: only the first picture that starts in a chunk has
    // a time. The others take theirs from temporal_reference within the group of pictures, so
    // that the anchors' decode times (the DTS of the next anchor) stay right.
    const GroupHeader group = streamType_ <= kVideoStreamMpeg2
                                  ? FindGroupHeader(unit, info.PictureOffset)
                                  : GroupHeader::kNone;
    if (group == GroupHeader::kBeforePicture || groupFollows_) {
      groupBase_ += groupPictures_ / fps_;
      groupPictures_ = 0;
    }
    groupFollows_ = group == GroupHeader::kAfterPicture;
    double time = unit.Time;
    if (timed) {
      groupBase_ = unit.Time - info.TemporalReference / fps_;
      groupBaseKnown_ = true;
    } else {
      time = groupBase_ + info.TemporalReference / fps_;
    }
    ++groupPictures_;
    anchor = info.PictureType != 3;
    if (timed || (groupBaseKnown_ && streamType_ <= kVideoStreamMpeg2)) {
      decode = anchor ? previousAnchor_ : time;
      if (anchor) previousAnchor_ = time;
      lastVideoTime_ = time;
    } else {
      decode = videoModelTime_ + 1 / fps_;
    }
    pictureBytes_ = 0;
    videoModelTime_ = decode;
    if (!vbr_) videoModelTime_ -= info.PictureOffset / videoRate_ + info.VbvDelay / 90000.0;
    ++videoSamples_;
  }
  if (mode != kMuxModeVideoCd && info.HasSequenceHeader) {
    if (builder_.PayloadLength() > 0) {
      FinishPack();
      StartPack();
    }
    const bool navForm = (mode == kMuxModeDvd || mode == kMuxModeHdMpeg2) &&
                         builder_.Config().PackSize == 2048;
    if (navForm && (navMark_ != lastNavMark_ || navMark_ != 0)) {
      lastNavMark_ = navMark_;
      stdField_[1] = builder_.StdField();
      const double navDecode = parsed && timed ? decode : videoModelTime_;
      const uint32_t start = static_cast<uint32_t>(
          static_cast<uint64_t>(static_cast<int64_t>(std::trunc((navDecode - origin_) * 90000.0))));
      WriteNavPack({navMark_, start, start + 45045u});
      StartPack();
    }
    if (mode != kMuxModeSvcd) builder_.WriteSystemHeader();
  }
  if (parsed && timed) builder_.SetTimeStamps(anchor, ToPts(unit.Time), ToPts(decode));
  // The sequence end code is added at the end unless the stream's last unit already has it.
  sequenceEndSeen_ = EndsWithSequenceEnd(unit);
  return true;
}

bool MuxEngine::BeginAudioUnit(const MuxAccessUnit& unit) {
  const bool timed = (unit.Flags & kUnitTimeValid) != 0;
  if (params_.MaxSize > 0 && videoState_ != kActive &&
      bytesWritten_ >= static_cast<uint64_t>(params_.MaxSize) &&
      !(videoState_ == kEndedAtLimit && timed && unit.Time < lastVideoTime_)) {
    EndStream(0, true);
    return false;
  }
  // An untimed unit follows the previous one: its time is the previous time plus the
  // previous unit's duration.
  audioTime_ = timed ? unit.Time : audioTime_ + audioLength_ / audioRate_;
  audioLength_ = unit.Length;
  audioWritten_ = 0;
  if (timed && !variableRate_ && AudioEarliestTime() - ClockTime() > MaxBufferSpan()) {
    // The times jumped ahead: the unit waits for a packet of its own that the scheduler
    // places after the jump, so that its time stamp counts from the clock beyond it.
    if (builder_.PayloadLength() > privateHeaderBytes_) {
      FinishPack();
      if (failed_) return false;
    } else {
      // The pack begun for the unit is given up: its stream still owes the STD field.
      const uint32_t s = block_.Kind == kBlockAudioPack ? 0 : 1;
      stdField_[s] = stdField_[s] || builder_.StdField();
    }
    Schedule(false);
    StartPack();
    return false;
  }
  if (!builder_.HasTimeStamps()) {
    double pts = audioTime_;
    // An LPCM packet's time is that of the first frame the header points at, which lies g bytes
    // into the packet when the unit does not begin on a frame boundary.
    if (params_.AudioKind == kMuxAudioLpcm && lpcmFirstFrame_ >= audioTotal_)
      pts += (lpcmFirstFrame_ - audioTotal_) / audioRate_;
    builder_.SetTimeStamps(false, ToPts(pts), 0);
  }
  ++audioSamples_;
  return true;
}

// ---- End of a stream ----

void MuxEngine::FlushStream(uint32_t stream) {
  const uint32_t mode = params_.Mode;
  // sequence_end_code is MPEG-1/2 syntax; in H.264, VC-1 and MPEG-4 streams those four bytes
  // would be a broken or reserved unit, so they stay as they came.
  if (stream == 1 && !sequenceEndSeen_ && videoSamples_ > 0 && streamType_ <= kVideoStreamMpeg2) {
    static const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};
    const uint32_t first = std::min<uint32_t>(builder_.Room(), 4);
    builder_.Append(kSequenceEnd, first);
    if (first < 4) {
      FinishPack();
      StartPack();
      builder_.Append(kSequenceEnd + first, 4 - first);
    }
    sequenceEndSeen_ = true;
  }
  if (mode == kMuxModeVideoCd) {
    static const uint8_t kZero = 0;
    if (stream == 1 && (builder_.PayloadLength() & 1)) builder_.Append(&kZero, 1);
    if (builder_.Room() < 4) {
      FinishPack();
      StartPack();
    }
    const uint32_t payload = builder_.PayloadLength();
    if (stream == 0 && payload > 0 && (payload & 1) == 0) builder_.InsertHeaderStuffing(1);
    builder_.WriteEndCode();
    FinishPack();
    return;
  }
  // A packet with only its private header carries no audio: it is dropped with the pack.
  if (builder_.PayloadLength() > privateHeaderBytes_) FinishPack();
}

void MuxEngine::EndStream(uint32_t stream, bool atLimit) {
  FlushStream(stream);
  (stream == 1 ? videoState_ : audioState_) = atLimit ? kEndedAtLimit : kAbsent;
  if (stream == 1) videoOffset_ = 0;
  else audioOffset_ = 0;
  if (failed_) return;
  if (Active(0) || Active(1)) {
    Schedule(false);
    if (!Active(scheduled_)) scheduled_ = Active(0) ? 0 : 1;
    StartPack();
    return;
  }
  const uint32_t mode = params_.Mode;
  if (mode != kMuxModeTimeShift && mode != kMuxModeVideoCd) WriteEndPack();
  if (failed_) return;
  if (videoState_ == kEndedAtLimit || audioState_ == kEndedAtLimit) {
    Deliver(0);  // the next block opens the next file
    if (failed_) return;
    if (videoState_ == kEndedAtLimit) videoState_ = kNotProbed;
    if (audioState_ == kEndedAtLimit) audioState_ = kNotProbed;
    bytesWritten_ = skipped_ = 0;
    navMark_ = lastNavMark_ = 0;
    state_ = kProbing;
  } else {
    state_ = kIdle;
  }
}
