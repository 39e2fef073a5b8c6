/*
 * Writes an MP4 file as the access units arrive. Start delivers a provisional header, ProcessUnit
 * appends samples to mdat and notes them in tracks_ (0 audio, 1 video), and Finish appends the
 * moov box made from those notes and then overwrites the header with the real mdat size. written_
 * is the file position of the next byte, from which sample offsets are taken. Audio goes out at
 * once, while video is gathered in sample_ until the next picture begins, so it has to be flushed
 * before Finish.
 */
#include "filters/multiplexer/engine/mp4/mp4_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "filters/multiplexer/engine/mp4/mp4_descriptors.h"
#include "filters/multiplexer/engine/stream_headers.h"

namespace {

constexpr uint32_t kBlockBytes = 4096;
// 66 years with 17 leap days: 24107 days of 86400 seconds.
constexpr uint64_t kSecondsFrom1904To1970 = 2082844800;

uint64_t SystemClock1904() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
         kSecondsFrom1904To1970;
}

// The offset of the first 00 00 01 xx start code with xx == code, or length.
uint32_t FindStartCode(const uint8_t* data, uint32_t length, uint32_t code) {
  for (uint32_t i = 0; i + 4 <= length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) return i;
  return length;
}

// MPEG-4 part 2 streams begin with visual object sequence, visual object or object layer codes.
bool LooksLikeMpeg4Visual(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i + 4 <= length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t code = data[i + 3];
    // The first telling code decides: the MPEG-2 sequence header has to be caught before its
    // slices, whose codes start at 0x01 and would pass the test below.
    if (code == 0xB3) return false;
    if (code == 0xB0 || code == 0xB5 || code == 0xB6 || code <= 0x2F) return true;
  }
  return false;
}

}  // namespace

Mp4Writer::Mp4Writer(Clock clock) : clock_(std::move(clock)) {}

// Both forms have to be equally long, because Finish writes the final header over the first at
// offset 0. Outside PSP mode the short form is 28 + 8 bytes and the long one 20 + 16, both 36.
std::vector<uint8_t> Mp4Writer::BuildFileHeader(bool psp, uint64_t payload,
                                                const std::vector<uint8_t>& profileBox) {
  const bool large = payload >= (uint64_t{1} << 31);
  Mp4BoxBuffer out;
  const size_t ftyp = out.Begin("ftyp");
  out.Tag(psp ? "MSNV" : "isom");
  out.U32(psp ? 0x01000021 : 0);
  if (psp) out.Tag("MSNV");
  out.Tag("isom");
  // The two brands of the short form make up for the 8 bytes of the 64-bit mdat size.
  if (!large) {
    out.Tag("mp42");
    out.Tag("qt  ");
  }
  out.End(ftyp);
  if (psp) out.Bytes(profileBox);
  if (large) {
    out.U32(1);
    out.Tag("mdat");
    out.U64(payload + 16);
  } else {
    out.U32(static_cast<uint32_t>(payload + 8));
    out.Tag("mdat");
  }
  return out.Data();
}

// Resets the state of a previous run, so one writer can record again. params_ points at the
// engine's parameters, which have to stay valid until Finish is done.
bool Mp4Writer::Start(MuxEngine& engine) {
  params_ = &engine.Params();
  psp_ = params_->Mode == kMuxModeMp4Psp;
  created_ = clock_ ? clock_() : SystemClock1904();
  written_ = 0;
  tracks_[0] = Track();
  tracks_[1] = Track();
  finished_ = false;
  videoTypeKnown_ = false;
  // MPEG-2 is provisional: the first video unit can turn it into MPEG-4 in ProcessVideo.
  videoType_ = params_->VideoKind == kMuxVideoH264  ? kVideoStreamH264
               : params_->VideoKind == kMuxVideoVc1 ? kVideoStreamVc1
                                                    : kVideoStreamMpeg2;
  sample_.clear();
  sampleOpen_ = sampleSync_ = false;
  setup_.clear();
  h264_ = H264SampleBuilder();
  videoTime_ = audioTime_ = 0;
  mpegLayer3_ = false;
  const MuxVideoInfo* v = params_->VideoFormat;
  width_ = v ? v->Width : 0;
  height_ = v ? v->Height : 0;
  aspectX_ = v ? v->AspectX : 0;
  aspectY_ = v ? v->AspectY : 0;
  // 0 stands for unknown; a sequence header or the fallback in FlushVideoSample fills it in.
  rateNum_ = v && v->FrameRateNum ? v->FrameRateNum : 0;
  rateDen_ = v && v->FrameRateDen ? v->FrameRateDen : 1;
  vbvBytes_ = 229376;
  profile_ = psp_ ? BuildProfileBox() : std::vector<uint8_t>();
  header_ = BuildFileHeader(psp_, 0, profile_);
  engine.Block().Scr = 0;
  if (!Append(engine, kBlockVideoPack, header_.data(), header_.size())) return false;
  engine.SetScheduled(params_->HasAudio ? 0 : 1);
  return true;
}

// Answers the number of bytes taken: the whole unit, or 0 when the size limit ends the file before
// it.
int32_t Mp4Writer::ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) {
  const int32_t all = static_cast<int32_t>(unit.Length);
  if (finished_) return all;
  if (unit.Flags & kUnitEndOfStream) {
    // The last picture has no successor whose arrival would flush it.
    if (stream == 1) FlushVideoSample(engine);
    tracks_[stream].Ended = true;
    if (!engine.StreamActive(1 - stream)) Finish(engine);
    else engine.SetScheduled(1 - stream);
    return all;
  }
  if (unit.Length > 0 && AtSizeLimit(engine, stream, unit)) {
    // The file ends before this unit; the recording ends with it (the unit is not taken).
    FlushVideoSample(engine);
    Finish(engine);
    engine.EndOutput();
    return 0;
  }
  if (unit.Length > 0) {
    if (stream == 1) ProcessVideo(engine, unit);
    else ProcessAudio(engine, unit);
  }
  if (!engine.Failed()) ChooseNext(engine);
  return all;
}

// The limit is soft: once it is reached, video goes on to the next sequence header, and audio ends
// the file just when video is no longer active.
bool Mp4Writer::AtSizeLimit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) {
  const int64_t maxSize = params_->MaxSize;
  if (maxSize <= 0 || written_ < static_cast<uint64_t>(maxSize)) return false;
  if (stream == 0) return !engine.StreamActive(1);
  // Video ends at a sequence header, so that the file ends before a point a player can start at.
  if (!(unit.Flags & kUnitTimeValid)) return false;
  VideoSequenceInfo info{};
  return ParseVideoSequenceHeader(unit.Data, unit.Length, &info, videoType_, params_->VideoFormat) &&
         info.HasSequenceHeader;
}

void Mp4Writer::ChooseNext(MuxEngine& engine) {
  // Samples go out in time order, so that a reader playing the file finds each track's next
  // sample close by and neither source waits on the other.
  if (engine.StreamActive(0) && engine.StreamActive(1))
    engine.SetScheduled(audioTime_ <= videoTime_ ? 0 : 1);
}

void Mp4Writer::ProcessVideo(MuxEngine& engine, const MuxAccessUnit& unit) {
  const bool timed = (unit.Flags & kUnitTimeValid) != 0;
  if (!videoTypeKnown_ && videoType_ == kVideoStreamMpeg2 &&
      LooksLikeMpeg4Visual(unit.Data, unit.Length))
    videoType_ = kVideoStreamMpeg4;
  videoTypeKnown_ = true;
  // H.264 may come one NAL unit per sample, each stamped with its picture's time: only a new
  // time begins a new sample.
  const bool sameH264Picture =
      videoType_ == kVideoStreamH264 && sampleOpen_ && timed && unit.Time == videoTime_;
  // A unit without a time continues the open picture.
  if (timed && !sameH264Picture) {
    // Has to come before videoTime_ changes, since WriteSample stamps the finished picture with
    // it.
    FlushVideoSample(engine);
    videoTime_ = unit.Time;
    sampleOpen_ = true;
  }
  try {
    if (videoType_ == kVideoStreamH264) {
      if (h264_.Append(unit.Data, unit.Length, &sample_)) sampleSync_ = true;
      return;
    }
    if (timed) {
      VideoSequenceInfo info{};
      const bool parsed =
          ParseVideoSequenceHeader(unit.Data, unit.Length, &info, videoType_, params_->VideoFormat);
      const uint32_t flagType = (unit.Flags & kUnitPictureTypeMask) >> kUnitPictureTypeShift;
      const uint32_t type = parsed ? info.PictureType : flagType;
      sampleSync_ = type == 1;
      if (parsed && info.HasSequenceHeader) {
        // Values from the format parameters win; the stream fills in what they left at 0.
        if (width_ == 0) width_ = info.Width, height_ = info.Height;
        if (aspectX_ == 0) aspectX_ = info.AspectX, aspectY_ = info.AspectY;
        if (rateNum_ == 0 && info.FrameRateNum) rateNum_ = info.FrameRateNum, rateDen_ = info.FrameRateDen;
        if (info.VbvBytes) vbvBytes_ = info.VbvBytes;
      }
      if (videoType_ == kVideoStreamMpeg4 && setup_.empty()) {
        // Everything before the first picture, or the whole unit if it holds none, since
        // FindStartCode then answers the length.
        const uint32_t vop = FindStartCode(unit.Data, unit.Length, 0xB6);
        setup_.assign(unit.Data, unit.Data + vop);
      }
    }
    sample_.insert(sample_.end(), unit.Data, unit.Data + unit.Length);
  } catch (const std::bad_alloc&) {
    // A picture that cannot be held cannot be written whole: the recording stops here.
    engine.MarkFailed();
  }
}

void Mp4Writer::FlushVideoSample(MuxEngine& engine) {
  if (!sampleOpen_ && sample_.empty()) return;
  if (!sample_.empty()) {
    if (videoType_ == kVideoStreamH264) h264_.Close(&sample_, sampleSync_);
    // The rate is settled before the first sample is recorded, because rateDen_ is the sample's
    // duration and rateNum_ the timescale of the track.
    if (rateNum_ == 0) rateNum_ = 25, rateDen_ = 1;
    WriteSample(engine, 1, sample_.data(), static_cast<uint32_t>(sample_.size()), rateDen_,
                sampleSync_);
  }
  sample_.clear();
  sampleSync_ = false;
  sampleOpen_ = false;
}

void Mp4Writer::ProcessAudio(MuxEngine& engine, const MuxAccessUnit& unit) {
  if (unit.Flags & kUnitTimeValid) audioTime_ = unit.Time;
  const uint8_t* data = unit.Data;
  uint32_t n = unit.Length;
  if (params_->AudioKind == kMuxAudioAac) {
    // mp4a samples are raw access units; the decoder configuration lives in the esds.
    const uint32_t skip = AdtsHeaderLength(data, n);
    data += skip;
    n -= skip;
  }
  if (tracks_[0].Samples.empty() && params_->AudioKind == kMuxAudioMpeg && n >= 2)
    mpegLayer3_ = data[0] == 0xFF && ((data[1] >> 1) & 3) == 1;
  const uint32_t delta = AudioDelta(data, n);
  WriteSample(engine, 0, data, n, delta, true);
  // A unit without a time follows on from the last: 1024 samples at 48000 Hz move the clock by
  // 21.3 ms. This comes after WriteSample, which stores the time at which the unit starts.
  if (!(unit.Flags & kUnitTimeValid)) audioTime_ += static_cast<double>(delta) / AudioRate();
}

uint32_t Mp4Writer::AudioRate() const {
  const MuxAudioInfo* a = params_->AudioFormat;
  return a && a->SamplesPerSec ? a->SamplesPerSec : 48000;
}

uint32_t Mp4Writer::AudioChannels() const {
  const MuxAudioInfo* a = params_->AudioFormat;
  return a && a->Channels ? a->Channels : 2;
}

// Duration in units of AudioRate(). PCM is counted as 16-bit: 4096 stereo bytes are 1024. The
// other kinds have a fixed number per frame, so a unit has to hold one whole frame for the timing
// to be right.
uint32_t Mp4Writer::AudioDelta(const uint8_t* data, uint32_t n) const {
  switch (params_->AudioKind) {
    case kMuxAudioLpcm:
      return n / (2 * AudioChannels());
    case kMuxAudioAc3:
      return 1536;
    case kMuxAudioWma:
    case kMuxAudioAac:
      return 1024;
    default:
      break;
  }
  if (n >= 2 && data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) {
    const uint32_t version = (data[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint32_t layer = (data[1] >> 1) & 3;    // 3 Layer I, 2 Layer II, 1 Layer III
    if (layer == 3) return 384;
    if (layer == 1 && version != 3) return 576;
  }
  return 1152;
}

void Mp4Writer::WriteSample(MuxEngine& engine, uint32_t stream, const uint8_t* bytes, uint32_t n,
                            uint32_t delta, bool sync) {
  // Noted before Append, which moves written_ past the sample.
  tracks_[stream].Samples.push_back({written_, n, delta, sync, stream == 1 ? videoTime_ : audioTime_});
  Append(engine, stream == 1 ? kBlockVideoPack : kBlockAudioPack, bytes, n);
}

// Delivers in parts of up to 4096 bytes: 10000 go out as 4096, 4096 and 1808. written_ advances
// after a successful delivery, so a failed part is not counted.
bool Mp4Writer::Append(MuxEngine& engine, uint32_t kind, const uint8_t* bytes, size_t n) {
  MuxBlock& block = engine.Block();
  while (n > 0) {
    const uint32_t part = static_cast<uint32_t>(std::min<size_t>(n, kBlockBytes));
    std::copy(bytes, bytes + part, block.Data);
    block.Kind = kind;
    block.Scr = engine.CurrentScr();
    if (!engine.Deliver(part)) return false;
    written_ += part;
    bytes += part;
    n -= part;
  }
  return true;
}

// Scr carries the file offset in this kind of block, and written_ stays as it is. The bytes go out
// in one block, so they have to fit in it.
bool Mp4Writer::WriteAt(MuxEngine& engine, uint64_t offset, const std::vector<uint8_t>& bytes) {
  MuxBlock& block = engine.Block();
  std::copy(bytes.begin(), bytes.end(), block.Data);
  block.Kind = kBlockPositionedWrite;
  block.Scr = offset;
  return engine.Deliver(static_cast<uint32_t>(bytes.size()));
}

void Mp4Writer::Finish(MuxEngine& engine) {
  // Set first, so that ProcessUnit ignores units from here on, even after a failure.
  finished_ = true;
  if (engine.Failed()) return;
  const uint64_t moovStart = written_;
  Mp4BoxBuffer moov;
  WriteMovie(moov);
  if (!Append(engine, kBlockVideoPack, moov.Data().data(), moov.Size())) return;
  // moovStart was taken before the moov box was appended, so the difference is the sample bytes
  // alone. header_.size() is still the provisional length here, equal to the new one.
  header_ = BuildFileHeader(psp_, moovStart - header_.size(), profile_);
  WriteAt(engine, 0, header_);
  tracks_[0] = Track();
  tracks_[1] = Track();
}
