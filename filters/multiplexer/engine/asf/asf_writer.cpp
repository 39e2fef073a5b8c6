/*
 * Turns scheduled audio and video units into an ASF file. Start writes the header, then
 * ProcessUnit makes media objects, gathering video units in object_ until the next picture starts,
 * while an audio unit is an object by itself. WritePayload cuts objects into the payloads of
 * packet_, which FlushPacket delivers through AppendBlock. The engine picks the stream of the next
 * unit by what ScheduleNext tells it. When both streams have ended, or at the size limit, Finish
 * writes out what is left, appends the index and patches header fields; later units are swallowed.
 */
#include "filters/multiplexer/engine/asf/asf_writer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <random>

#include "filters/multiplexer/engine/stream_headers.h"

namespace {

// AppendBlock copies into the engine's one block, so a long index is delivered in pieces of at
// most this size.
constexpr uint32_t kIndexBlockBytes = 65536;
constexpr uint32_t kInitialPreroll = 125;  // ms ahead of the first presentation time
constexpr uint64_t kFiletimeAt1970 = 116444736000000000ull;
// The engine's audio type codes.
constexpr uint32_t kAudioLpcm = 0, kAudioMpegLayer12 = 1, kAudioMpegLayer3 = 2;

// One microsecond is ten FILETIME ticks, so a clock one second past 1970 adds 10,000,000 to the
// base.
uint64_t SystemFiletime() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
  return kFiletimeAt1970 + static_cast<uint64_t>(ticks);
}

// A random (version 4) GUID.
AsfGuid RandomGuid() {
  std::random_device source;
  std::mt19937_64 random((static_cast<uint64_t>(source()) << 32) ^ source());
  AsfGuid g{};
  const uint64_t a = random(), b = random();
  g.Data1 = static_cast<uint32_t>(a);
  g.Data2 = static_cast<uint16_t>(a >> 32);
  // The top four bits are replaced by the version: 0x0ABC becomes 0x4ABC. The byte Data4[0] gets
  // the variant bits 10 in the same way, so 0xFF becomes 0xBF.
  g.Data3 = static_cast<uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(b >> (8 * i));
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// A parse can succeed without finding a picture; such a unit must not close the object being
// assembled. In this file type 1 counts as a key picture and type 3 as a B picture.
bool IsVideoPicture(const VideoSequenceInfo& info) {
  return info.PictureType >= 1 && info.PictureType <= 4;
}

}  // namespace

// Both functions may be empty: the system clock and RandomGuid then take their place.
AsfWriter::AsfWriter(Clock clock, GuidSource guids)
    : clock_(std::move(clock)), guids_(std::move(guids)) {}

// ---- Start ----

std::vector<uint8_t> AsfWriter::BuildWaveFormat(MuxEngine& engine) const {
  // Answers the bytes of a WAVEFORMATEX in one of four forms: 16-bit PCM, MPEG Layer I/II, MP3, or
  // the pin's own format copied. In each form the last 16-bit field before the extra bytes must
  // equal their number, since readers skip by it.
  const MuxAudioInfo* pin = engine.Params().AudioFormat;
  const uint32_t type = engine.AudioTypeCode();
  const uint32_t channels = pin && pin->Channels ? pin->Channels : 2;
  const uint32_t rate = pin && pin->SamplesPerSec ? pin->SamplesPerSec : 48000;
  // Start must have set audioRate_ (bytes per second) before this is called.
  const uint32_t byteRate = static_cast<uint32_t>(audioRate_);
  std::vector<uint8_t> out;
  AsfBytes b(out);
  const bool lpcm = engine.Params().AudioKind == kMuxAudioLpcm || type == kAudioLpcm;
  // A missing pin format also ends here, so the copying form at the end can use pin without a
  // check. Two channels at 48000 Hz give 192000 bytes per second and a block of 4.
  if (lpcm || pin == nullptr) {
    // PCM is written as WAVE_FORMAT_PCM, little-endian, whatever the pin called it.
    const uint32_t c = lpcm ? engine.LpcmChannels() : channels;
    const uint32_t r = lpcm ? engine.LpcmRate() : rate;
    b.U16(1);
    b.U16(c);
    b.U32(r);
    b.U32(2 * c * r);
    b.U16(2 * c);
    b.U16(16);
    b.U16(0);
    return out;
  }
  if (type == kAudioMpegLayer12) {
    b.U16(0x50);
    b.U16(channels);
    b.U32(rate);
    b.U32(byteRate);
    b.U16(1);
    b.U16(0);
    // The fields after this one add up to 22 bytes: 2 + 4 + 2 + 2 + 2 + 2 + 8.
    b.U16(22);
    b.U16(2);  // fwHeadLayer
    b.U32(byteRate * 8);
    // The mode is a flag, not a channel count: 1 stands for stereo and 8 for a single channel.
    b.U16(channels > 1 ? 1 : 8);
    b.U16(0);
    b.U16(0);
    // MPEG-1 sampling rates begin at 32000 Hz; the flag marks them, and the lower MPEG-2 rates
    // leave it clear.
    b.U16(rate >= 32000 ? 0x0010 : 0);
    b.U64(0);
    return out;
  }
  if (type == kAudioMpegLayer3) {
    b.U16(0x55);
    b.U16(channels);
    b.U32(rate);
    b.U32(byteRate);
    b.U16(1);
    b.U16(0);
    b.U16(12);
    b.U16(1);  // MPEGLAYER3_ID_MPEG
    b.U32(0);
    b.U16(1);
    b.U16(1);
    b.U16(0);
    return out;
  }
  // The limit keeps a declared size larger than the array from reading past Extra, and the limited
  // value is also what the size field says.
  const uint32_t extra = std::min<uint32_t>(pin->ExtraSize, sizeof pin->Extra);
  b.U16(pin->FormatTag);
  b.U16(pin->Channels);
  b.U32(pin->SamplesPerSec);
  b.U32(pin->BitRate / 8);
  b.U16(pin->BlockAlign);
  b.U16(pin->BitsPerSample);
  b.U16(extra);
  b.Raw(pin->Extra, extra);
  return out;
}

// Reads members that Start fills, such as fileId_, packetSize_, spread_ and audioRate_, so it has
// to run after them.
AsfHeaderInfo AsfWriter::DescribeStreams(MuxEngine& engine) const {
  AsfHeaderInfo h{};
  h.FileId = fileId_;
  h.CreationTime = clock_ ? clock_() : SystemFiletime();
  h.PacketSize = packetSize_;
  h.MuxRate = engine.MuxRate();
  h.HasVideo = hasVideo_;
  h.HasAudio = hasAudio_;
  if (hasVideo_) {
    h.Width = engine.Width();
    h.Height = engine.Height();
    h.AspectX = engine.AspectX();
    h.AspectY = engine.AspectY();
    const char* fourcc = "MPEG";
    if (streamType_ == kVideoStreamMpeg4) fourcc = "DIVX";
    if (streamType_ == kVideoStreamH264) fourcc = "H264";
    if (streamType_ == kVideoStreamVc1) {
      fourcc = "WMV3";
      const MuxVideoInfo* pin = engine.Params().VideoFormat;
      VideoSequenceInfo flags{};
      // Profile 3 is the advanced profile. Without a pin format, or when its flags do not parse,
      // the code stays WMV3.
      if (pin != nullptr && ParseVc1SequenceFlags(pin->Extra, std::min<uint32_t>(pin->ExtraSize, 64), &flags) &&
          ((flags.Profile >> kVc1ProfileShift) & 3) == 3)
        fourcc = "WMVA";
    }
    // Five bytes: the four characters and the terminating zero.
    std::memcpy(h.Compression, fourcc, 5);
    h.Setup.assign(engine.CodecSetup(), engine.CodecSetup() + engine.CodecSetupLength());
    h.VideoByteRate = static_cast<uint32_t>(engine.VideoRate());
    h.FrameRateNum = engine.FrameRateNum();
    h.FrameRateDen = engine.FrameRateDen();
  }
  if (hasAudio_) {
    h.WaveFormat = BuildWaveFormat(engine);
    h.AudioSpread = spread_;
    const MuxAudioInfo* pin = engine.Params().AudioFormat;
    h.BlockAlign = pin ? pin->BlockAlign : 1;
    h.AudioByteRate = static_cast<uint32_t>(audioRate_);
  }
  return h;
}

// Resets the state of an earlier recording before anything is written. Answers false when memory
// runs out or the header cannot be delivered.
bool AsfWriter::Start(MuxEngine& engine) {
  finished_ = false;
  hasVideo_ = videoActive_ = engine.StreamActive(1);
  hasAudio_ = audioActive_ = engine.StreamActive(0);
  streamType_ = engine.VideoStreamType();
  packetSize_ = engine.Config().PackSize;
  origin_ = engine.TimeOrigin();
  // The floor of 1 keeps the divisions by audioRate_ in ProcessAudio finite when the engine has no
  // rate.
  audioRate_ = std::max(engine.AudioRate(), 1.0);
  audioTime_ = engine.AudioTime();
  audioLength_ = 0;
  audioEnd_ = audioTime_;
  audioObjects_ = videoObjects_ = 0;
  largestAudioObject_ = largestVideoObject_ = 0;
  deferredPending_ = false;
  const MuxAudioInfo* audioPin = engine.Params().AudioFormat;
  // Audio spread is for WMA whose unit leaves at least 29 bytes of the packet over: units of 1000
  // bytes need packets of 1029 or more.
  spread_ = hasAudio_ && engine.Params().AudioKind == kMuxAudioWma &&
            engine.AudioUnitLength() + 29 <= packetSize_;
  // DVD LPCM arrives big-endian; PCM in ASF is little-endian.
  swapLpcm_ = hasAudio_ && engine.Params().AudioKind == kMuxAudioLpcm &&
              (audioPin == nullptr || audioPin->FormatTag != 1);
  const double fps = engine.FrameRateDen() ? static_cast<double>(engine.FrameRateNum()) / engine.FrameRateDen() : 0;
  frameSeconds_ = fps > 0 ? 1 / fps : 0;
  const double firstVideo = engine.FirstVideoTime();
  // The first picture has no anchor before it, so one is assumed a frame earlier: at 25 fps and a
  // first time of 10.00 s it lies at 9.96 s.
  previousAnchor_ = modelTime_ = firstVideo - frameSeconds_;
  lastVideoTime_ = videoEnd_ = firstVideo;
  objectOpen_ = false;
  objectAnchor_ = false;
  videoWritten_ = false;
  bPictures_ = false;
  lastVideoPresentation_ = 0;
  first_ = hasAudio_ && hasVideo_ ? std::min(audioTime_, firstVideo) : hasAudio_ ? audioTime_ : firstVideo;
  // A recording that begins 400 ms after the origin gets a preroll of 525 ms; one that begins
  // before it gets 125.
  preroll_ = static_cast<uint32_t>(std::max<long long>(0, std::llround((first_ - origin_) * 1000))) +
             kInitialPreroll;
  packets_ = 0;
  nextSend_ = lastSend_ = 0;
  index_.clear();
  largestPacketCount_ = 0;
  fileId_ = guids_ ? guids_() : RandomGuid();
  // The time one packet takes at the mux rate, at most 125 ms: 2048 bytes at 512000 bytes per
  // second last 4 ms. A rate of 0 is taken as 1 to avoid dividing by zero.
  const uint32_t duration =
      std::min<uint32_t>(static_cast<uint32_t>(uint64_t{packetSize_} * 1000 / std::max<uint32_t>(1, engine.MuxRate())), 125);
  packet_.Configure(packetSize_, spread_, duration);
  try {
    object_.clear();
    object_.reserve(1 << 20);
    layout_ = BuildAsfHeader(DescribeStreams(engine));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Read before the header goes out; FlushPacket measures its send clock from this point.
  startMs_ = engine.CurrentMs();
  engine.Block().Scr = 0;
  if (!AppendBlock(engine, layout_.Bytes.data(), static_cast<uint32_t>(layout_.Bytes.size()))) return false;
  // Audio is asked for first when there is any, otherwise video.
  engine.SetScheduled(hasAudio_ ? 0 : 1);
  return true;
}

// ---- Units ----

int32_t AsfWriter::ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) {
  if (finished_) return static_cast<int32_t>(unit.Length);
  return stream == 1 ? ProcessVideo(engine, unit) : ProcessAudio(engine, unit);
}

int32_t AsfWriter::ProcessVideo(MuxEngine& engine, const MuxAccessUnit& unit) {
  const int32_t all = static_cast<int32_t>(unit.Length);
  const bool end = (unit.Flags & kUnitEndOfStream) != 0;
  const bool timed = (unit.Flags & kUnitTimeValid) != 0;
  VideoSequenceInfo info{};
  const bool parsed = !end && timed && unit.Length > 0 &&
                      ParseVideoSequenceHeader(unit.Data, unit.Length, &info, streamType_,
                                               engine.Params().VideoFormat) &&
                      IsVideoPicture(info);
  // Every picture is a media object of its own: readers take an object for one picture, and
  // drop or warn about B pictures packed behind their anchor. H.264 and VC-1 pictures may come
  // as one NAL or layer per unit, the first with the time.
  const bool unparsedStart = !end && timed && (streamType_ == kVideoStreamH264 || streamType_ == kVideoStreamVc1);
  if (end || parsed || unparsedStart) {
    // Must come before the fields below are set: the finished picture is still described by
    // objectTime_, objectDecodeTime_ and objectAnchor_, and only the B flag is taken from the new
    // one.
    CloseVideoObject(engine, parsed && info.PictureType == 3);
    if (engine.Failed()) return all;
    if (end) {
      videoActive_ = false;
      engine.EndStreamState(1);
      AfterStreamEnd(engine);
      return all;
    }
    // The limit is tested only at a picture with a sequence header, so the file may grow past it
    // until one arrives. The picture before has just been written whole; the new unit is left out
    // and the answer is 0, not its length.
    const int64_t maxSize = engine.Params().MaxSize;
    if (maxSize > 0 && engine.BytesWritten() >= static_cast<uint64_t>(maxSize) && info.HasSequenceHeader) {
      Finish(engine);
      return 0;
    }
    objectAnchor_ = !parsed || info.PictureType != 3;
    objectDecodeTime_ = previousAnchor_;
    if (objectAnchor_) {
      modelTime_ = previousAnchor_;
      previousAnchor_ = unit.Time;
    } else {
      modelTime_ = unit.Time;
    }
    lastVideoTime_ = unit.Time;
    // The maximum is needed because B pictures arrive after an anchor with a later time.
    videoEnd_ = std::max(videoEnd_, unit.Time + frameSeconds_);
    objectOpen_ = true;
    objectTime_ = unit.Time;
  }
  // Units that start no picture are added to the one being assembled, such as the further NALs of
  // an H.264 picture.
  if (unit.Length > 0) {
    try {
      object_.insert(object_.end(), unit.Data, unit.Data + unit.Length);
    } catch (const std::bad_alloc&) {
      // A picture that cannot be held cannot be written whole: the recording stops here.
      engine.MarkFailed();
      return all;
    }
  }
  ScheduleNext(engine);
  return all;
}

void AsfWriter::CloseVideoObject(MuxEngine& engine, bool nextIsB) {
  // Nothing has been gathered before the first picture, nor at the end of a stream without data.
  if (object_.empty()) {
    objectOpen_ = false;
    return;
  }
  // Readers take the objects' times in the order of the objects (ffmpeg as decode times). Once
  // B pictures are seen, every anchor is shown one anchor later than it is decoded: it carries
  // its decode time, the previous anchor's time, and a time after the object before it.
  uint32_t presentation = Presentation(objectTime_);
  // Set before the test below, so that the anchor just ahead of the first B picture already
  // carries its decode time. With origin 0 and I 0, P 120, B 40, B 80, P 240 ms, the objects get
  // 125, 126, 165, 205 and, once B pictures go on, 245. The first P would get 125 again and is
  // moved up by one.
  bPictures_ = bPictures_ || nextIsB;
  if (objectAnchor_ && bPictures_) {
    presentation = Presentation(objectDecodeTime_);
    if (videoWritten_ && presentation <= lastVideoPresentation_) presentation = lastVideoPresentation_ + 1;
  }
  videoWritten_ = true;
  lastVideoPresentation_ = presentation;
  VideoSequenceInfo info{};
  // The whole assembled object is parsed again, because the unit that opened it may have held only
  // a part of the picture.
  const bool key = ParseVideoSequenceHeader(object_.data(), static_cast<uint32_t>(object_.size()), &info,
                                            streamType_, engine.Params().VideoFormat) &&
                   info.PictureType == 1;
  const uint32_t n = static_cast<uint32_t>(object_.size());
  ++videoObjects_;
  largestVideoObject_ = std::max(largestVideoObject_, n);
  // 0x81 is stream 1 with the key frame bit. The object number is the low byte of the count and
  // wraps from 255 to 0.
  const Placement at = WritePayload(engine, key ? 0x81 : 0x01, static_cast<uint8_t>(videoObjects_),
                                    object_.data(), n, presentation);
  object_.clear();
  objectOpen_ = false;
  if (!key) return;
  // Both ends count, so packets 10 to 12 give 3. The cap fits the 16-bit field of an index entry.
  const uint32_t span = static_cast<uint32_t>(std::min<uint64_t>(at.Last - at.First + 1, 0xFFFF));
  largestPacketCount_ = std::max(largestPacketCount_, span);
  // Index entries are one second apart, and the time is rounded up: a key frame 1200 ms past the
  // preroll gives 2, and the entries up to number 2 that are still missing all point to it. An
  // entry once made is kept, and past kMaxIndexEntries key frames are no longer indexed.
  const uint64_t upTo = presentation > preroll_ ? (presentation - preroll_ + 999) / 1000 : 0;
  while (index_.size() <= upTo && index_.size() < kMaxIndexEntries)
    index_.push_back({static_cast<uint32_t>(at.First), static_cast<uint16_t>(span)});
}

int32_t AsfWriter::ProcessAudio(MuxEngine& engine, const MuxAccessUnit& unit) {
  const int32_t all = static_cast<int32_t>(unit.Length);
  if (unit.Flags & kUnitEndOfStream) {
    audioActive_ = false;
    engine.EndStreamState(0);
    AfterStreamEnd(engine);
    return all;
  }
  // An empty unit makes no object and leaves the audio clock alone.
  if (unit.Length == 0) {
    ScheduleNext(engine);
    return all;
  }
  const int64_t maxSize = engine.Params().MaxSize;
  // While video is active the limit is left to ProcessVideo, which stops at a sequence header.
  if (maxSize > 0 && !videoActive_ && engine.BytesWritten() >= static_cast<uint64_t>(maxSize)) {
    Finish(engine);
    return 0;
  }
  // An untimed unit follows the previous one.
  audioTime_ = (unit.Flags & kUnitTimeValid) ? unit.Time : audioTime_ + audioLength_ / audioRate_;
  // Replaced only after the time above was worked out, which needs the length of the unit before:
  // 1536 bytes at 192000 bytes per second put an untimed unit 8 ms later.
  audioLength_ = unit.Length;
  audioEnd_ = std::max(audioEnd_, audioTime_ + unit.Length / audioRate_);
  largestAudioObject_ = std::max(largestAudioObject_, unit.Length);
  const uint8_t* data = unit.Data;
  if (swapLpcm_) {
    try {
      swapped_.assign(unit.Data, unit.Data + unit.Length);
    } catch (const std::bad_alloc&) {
      engine.MarkFailed();
      return all;
    }
    // Works on a copy, as the unit's data is const. An odd last byte stays where it is.
    for (size_t i = 0; i + 1 < swapped_.size(); i += 2) std::swap(swapped_[i], swapped_[i + 1]);
    data = swapped_.data();
  }
  const uint8_t number = static_cast<uint8_t>(++audioObjects_);
  const uint32_t presentation = Presentation(audioTime_);
  // Only spread audio may be held back to keep its units whole; other audio is divided wherever a
  // packet ends.
  if (spread_) WriteAudioPayload(engine, data, unit.Length, number, presentation);
  else WritePayload(engine, hasVideo_ ? 2 : 1, number, data, unit.Length, presentation);
  if (!engine.Failed()) ScheduleNext(engine);
  return all;
}

// The caller clears its active flag first; the last stream to end finishes the file.
void AsfWriter::AfterStreamEnd(MuxEngine& engine) {
  if (!videoActive_ && !audioActive_) {
    Finish(engine);
    return;
  }
  ScheduleNext(engine);
}

void AsfWriter::ScheduleNext(MuxEngine& engine) {
  if (videoActive_ && audioActive_) {
    // Objects go out in time order; audio waiting for the next packet goes with the video's.
    engine.SetScheduled(deferredPending_ || lastVideoTime_ < audioTime_ ? 1 : 0);
  } else {
    // With one stream left the times no longer matter.
    engine.SetScheduled(videoActive_ ? 1 : 0);
  }
}

// Times before the origin become 0. With an origin of 2.0 s, 2.5 s gives 500, and Presentation
// makes it 625.
uint32_t AsfWriter::StreamMs(double time) const {
  const long long ms = std::llround((time - origin_) * 1000);
  return static_cast<uint32_t>(std::max<long long>(0, ms));
}

uint32_t AsfWriter::Presentation(double time) const { return StreamMs(time) + kInitialPreroll; }

// ---- Payloads and packets ----

AsfWriter::Placement AsfWriter::WritePayload(MuxEngine& engine, uint8_t streamByte,
                                             uint8_t objectNumber, const uint8_t* data, uint32_t n,
                                             uint32_t presentation) {
  // Each pass opens a packet, flushes a full one or adds one payload. The last packet stays open
  // for the next object, even when it is full.
  Placement at{packets_, packets_};
  bool placed = false;
  uint32_t offset = 0;
  while (offset < n && !engine.Failed()) {
    // A waiting audio unit goes in first, before this object can take the new packet.
    if (packet_.Empty() && deferredPending_) WriteDeferred(engine);
    if (packet_.Empty()) {
      const uint32_t left = n - offset;
      // Several payloads are allowed only if the rest of the object leaves room for more. With
      // 2048-byte packets and no error correction, 2003 bytes left open a multiple-payload packet
      // and 2004 a single one.
      packet_.Begin(left + packet_.ErrorCorrectionLength() + 44 < packetSize_, nextSend_);
    }
    const uint32_t limit = packet_.Multiple() ? AsfPacketBuilder::kMaxPayloads : 1;
    const uint32_t space = packet_.PayloadSpace();
    if (packet_.Payloads() >= limit || space == 0) {
      FlushPacket(engine);
      continue;
    }
    const uint32_t part = std::min(space, n - offset);
    // Set at the first payload and not on entry, because a flush may have moved packets_ on.
    if (!placed) at.First = packets_;
    placed = true;
    packet_.AddPayload(streamByte, objectNumber, offset, n, presentation, data + offset, part);
    offset += part;
    at.Last = packets_;
  }
  return at;
}

uint32_t AsfWriter::PayloadRoom() const {
  // The whole size, with no headers taken off.
  if (packet_.Empty()) return packetSize_;
  // Exactly what one more payload can carry: the packet size of WMA alone is chosen so that
  // whole units fill a packet, and a byte of margin would push every last one to the next.
  const uint32_t limit = packet_.Multiple() ? AsfPacketBuilder::kMaxPayloads : 1;
  return packet_.Payloads() < limit ? packet_.PayloadSpace() : 0;
}

void AsfWriter::WriteAudioPayload(MuxEngine& engine, const uint8_t* data, uint32_t n,
                                  uint8_t objectNumber, uint32_t presentation) {
  // The waiting unit is older, so it is written before this one to keep the objects in order.
  if (deferredPending_) {
    if (PayloadRoom() < deferredLength_) FlushPacket(engine);
    WriteDeferred(engine);
  }
  if (PayloadRoom() < 2) FlushPacket(engine);
  const uint8_t stream = hasVideo_ ? 2 : 1;
  if (n <= PayloadRoom()) {
    WritePayload(engine, stream, objectNumber, data, n, presentation);
  } else if (n <= kDeferralBytes) {
    // The buffer is free here, since a waiting unit was written above. The packet is not flushed:
    // ScheduleNext now asks for video, which can fill the space left.
    std::memcpy(deferred_, data, n);
    deferredLength_ = n;
    deferredObject_ = objectNumber;
    deferredPresentation_ = presentation;
    deferredPending_ = true;
  } else {
    // Longer than the deferral buffer (and than the packet): it begins a packet of its own and
    // goes on in as many as it needs.
    FlushPacket(engine);
    WritePayload(engine, stream, objectNumber, data, n, presentation);
  }
}

void AsfWriter::WriteDeferred(MuxEngine& engine) {
  if (!deferredPending_) return;
  // Cleared before writing: WritePayload calls this method when it finds an empty packet, and
  // would otherwise never get out.
  deferredPending_ = false;
  WritePayload(engine, hasVideo_ ? 2 : 1, deferredObject_, deferred_, deferredLength_,
               deferredPresentation_);
}

void AsfWriter::FlushPacket(MuxEngine& engine) {
  if (packet_.Empty() || engine.Failed()) return;
  // The send time Begin gave this packet, as nextSend_ changes only below.
  const uint32_t send = nextSend_;
  const uint8_t* bytes = packet_.Finish();
  if (!AppendBlock(engine, bytes, packetSize_)) return;
  ++packets_;
  lastSend_ = send;
  // The next packet is sent by the clock of the bytes so far, but never after the time of the
  // data the streams are about to give it.
  const uint64_t clock = engine.CurrentMs() - std::min(engine.CurrentMs(), startMs_);
  uint64_t next = clock;
  if (audioActive_) next = std::min<uint64_t>(next, StreamMs(audioTime_));
  if (videoActive_) next = std::min<uint64_t>(next, StreamMs(modelTime_));
  // Send times never go back. With a clock of 900, audio at 700, video at 740 and a last send time
  // of 680 the result is 700; with audio at 600 it stays 680.
  nextSend_ = static_cast<uint32_t>(std::max<uint64_t>(std::min<uint64_t>(next, 0xFFFFFFFFu), lastSend_));
}

// Appends at the end of the file, be it header, packet or index; the bytes are counted only once
// delivered. n must fit the engine's block.
bool AsfWriter::AppendBlock(MuxEngine& engine, const uint8_t* bytes, uint32_t n) {
  MuxBlock& block = engine.Block();
  std::memcpy(block.Data, bytes, n);
  block.Kind = kBlockVideoPack;
  block.Scr = engine.CurrentScr();
  if (!engine.Deliver(n)) return false;
  engine.AddBytesWritten(n);
  return true;
}

// ---- Finish ----

void AsfWriter::Finish(MuxEngine& engine) {
  // Set at once, so that a second call writes nothing.
  if (finished_) return;
  finished_ = true;
  videoActive_ = audioActive_ = false;
  if (engine.Failed()) return;
  if (deferredPending_) {
    if (PayloadRoom() < deferredLength_) FlushPacket(engine);
    WriteDeferred(engine);
  }
  FlushPacket(engine);
  // Taken after the last packet and before the index, which is not part of the Data Object.
  const uint64_t dataEnd = engine.BytesWritten();
  engine.EndOutput();
  if (!index_.empty()) WriteIndex(engine);
  if (engine.Failed()) return;

  std::vector<uint8_t> bytes;
  AsfBytes b(bytes);
  b.U64(engine.BytesWritten());
  // The file size lies 40 bytes into the object, after its GUID, its size and the file ID. The
  // patch at 56 passes over the creation time between them.
  Patch(engine, layout_.FileProperties + 40, bytes);
  bytes.clear();
  const double end = std::max(videoEnd_, audioEnd_);
  const long long played = std::llround(std::max(0.0, end - first_) * 10000000.0);
  b.U64(packets_);
  // Play duration includes the preroll, in 100 ns units: 10 s with 125 ms give 101,250,000.
  b.U64(static_cast<uint64_t>(played) + uint64_t{preroll_} * 10000);
  b.U64(uint64_t{lastSend_} * 10000);
  b.U64(preroll_);
  b.U32(2);  // seekable
  Patch(engine, layout_.FileProperties + 56, bytes);
  bytes.clear();
  // Data Object size, file ID and packet count follow its 16-byte GUID; the ID must be the one in
  // the header.
  b.U64(dataEnd - layout_.DataObject);
  b.Guid(fileId_);
  b.U64(packets_);
  Patch(engine, layout_.DataObject + 16, bytes);
  const uint32_t rates[2] = {static_cast<uint32_t>(engine.VideoRate()), static_cast<uint32_t>(audioRate_)};
  const uint32_t largest[2] = {largestVideoObject_, largestAudioObject_};
  for (int s = 0; s < 2; ++s) {
    // Zero means that the header has no such object for this stream; 0 is video and 1 audio.
    if (layout_.ExtendedStreamProperties[s] == 0) continue;
    bytes.clear();
    b.U32(rates[s] * 8);
    b.U32(preroll_);
    b.U32(0);
    b.U32(rates[s] * 8);
    b.U32(preroll_);
    b.U32(0);
    b.U32(largest[s]);
    Patch(engine, layout_.ExtendedStreamProperties[s] + 40, bytes);
  }
}

void AsfWriter::WriteIndex(MuxEngine& engine) {
  std::vector<uint8_t> bytes;
  AsfBytes b(bytes);
  b.Guid(asf_guid::kSimpleIndex);
  // The fixed fields take 56 bytes (16 + 8 + 16 + 8 + 4 + 4) and an entry 6.
  b.U64(56 + 6 * uint64_t{index_.size()});
  b.Guid(fileId_);
  // One second in 100 ns units; it has to match the division by 1000 in CloseVideoObject.
  b.U64(10000000);
  b.U32(largestPacketCount_);
  b.U32(static_cast<uint32_t>(index_.size()));
  for (const IndexEntry& e : index_) {
    b.U32(e.Packet);
    b.U16(e.Count);
  }
  // A full index of 32768 entries has 196,664 bytes and goes out in four pieces.
  for (size_t at = 0; at < bytes.size() && !engine.Failed(); at += kIndexBlockBytes) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kIndexBlockBytes, bytes.size() - at));
    AppendBlock(engine, bytes.data() + at, n);
  }
}

// Overwrites bytes already in the file: Scr carries the file offset here, and BytesWritten is not
// raised.
void AsfWriter::Patch(MuxEngine& engine, uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (engine.Failed()) return;
  MuxBlock& block = engine.Block();
  std::memcpy(block.Data, bytes.data(), bytes.size());
  block.Kind = kBlockPositionedWrite;
  block.Scr = offset;
  engine.Deliver(static_cast<uint32_t>(bytes.size()));
}
