/*
 * Turns timed access units into an AVI byte stream and then fills in the fields that are known
 * only at the end. Start delivers the header block and records the file offsets of its
 * placeholders. ProcessUnit writes audio units at once but gathers video units into frames; both
 * go through WriteChunk, which also feeds the indexes and opens a new RIFF when one is full. Bytes
 * gather in the engine's output block, so BytesWritten plus appended_ is the current file
 * position. Finish must write the standard indexes before the super indexes, and both before the
 * last movi list is closed.
 */
#include "filters/multiplexer/engine/avi_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/multiplexer/engine/stream_headers.h"
#include "module/portable/reduce_fraction.h"

namespace {

constexpr uint32_t kDeliveryBytes = 4096;
constexpr uint32_t kInitialFrameBytes = 1048576;
// 24 bytes of index header fields plus 256 entries of 16 bytes make 4120. It has to change
// together with kSuperIndexEntries and with the LIST size 4244 in BuildHeader.
constexpr uint32_t kJunkBytes = 4120;  // room for a super index of 256 entries
// Set in SizeWord. WriteStandardIndex writes the bit out unchanged, while WriteIdx1 removes it and
// expresses it as a flag.
constexpr uint32_t kNotKeyFrame = 0x80000000u;
// Set in the Offset of an idx1_ entry to mark audio. The bit is free because kMoviLimit keeps
// offsets in the first movi list far below 2^31.
constexpr uint32_t kAudioIdx1Entry = 0x80000000u;
constexpr char kSoftwareName[] = "Zudra 9.12.0.60131";

// Audio type codes of the engine's probe.
constexpr uint32_t kAudioLpcm = 0, kAudioMpegLayer12 = 1, kAudioMpegLayer3 = 2, kAudioAc3 = 3;
constexpr uint16_t kAc3FormatTag = 0x2000;

// The array type admits only literals of exactly four characters. The first character lands in the
// low byte, so a little-endian write gives the text in reading order: "RIFF" is 0x46464952 and is
// written as 52 49 46 46.
constexpr uint32_t Fourcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Little-endian byte builder for the header block.
class Bytes {
 public:
  explicit Bytes(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v);
    U16(v >> 16);
  }
  void Tag(const char (&s)[5]) { U32(Fourcc(s)); }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void Raw(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  size_t Size() const { return out_.size(); }
  // Overwrites four bytes already in the buffer, for a size that is known only after its contents
  // have been built; at + 4 must not exceed Size().
  void PutU32At(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  std::vector<uint8_t>& out_;
};

void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}
void PutU64(uint8_t* p, uint64_t v) {
  PutU32(p, static_cast<uint32_t>(v));
  PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Converts seconds to ticks of a 27 MHz clock: 0.04 s gives 1080000. Negative times become 0,
// because the result is unsigned.
uint64_t ToScr(double seconds) {
  const double scr = std::nearbyint(seconds * 27000000.0);
  return scr > 0 ? static_cast<uint64_t>(scr) : 0;
}

}  // namespace

// The two digits are the stream's number in header order. Video comes first when present, so audio
// is stream 01 beside video and stream 00 alone.
uint32_t AviWriter::ChunkId(uint32_t slot) const {
  if (slot == kVideoSlot) return Fourcc("00dc");
  return hasVideo_ ? Fourcc("01wb") : Fourcc("00wb");
}

// Resets the per-file state, then builds and delivers the header. index_ has to be cleared before
// BuildHeader runs, because BuildHeader stores the strh, JUNK and base offsets in it. Answers
// false when memory runs out, when there is no output block or when the delivery fails.
bool AviWriter::Start(MuxEngine& engine) {
  hasVideo_ = videoActive_ = engine.StreamActive(1);
  hasAudio_ = audioActive_ = engine.StreamActive(0);
  videoStreamType_ = engine.VideoStreamType();
  videoPin_ = engine.Params().VideoFormat;
  const MuxAudioInfo* audioPin = engine.Params().AudioFormat;
  // DVD LPCM arrives big-endian; a WAVE_FORMAT_PCM stream in AVI must be little-endian.
  swapLpcm_ = hasAudio_ && engine.AudioTypeCode() == kAudioLpcm &&
              (audioPin == nullptr || audioPin->FormatTag != 1);
  frameLength_ = 0;
  framePending_ = false;
  videoTimeKnown_ = false;
  latestVideoTime_ = 0;
  frames_ = 0;
  audioTime_ = engine.AudioTime();
  audioBytes_ = 0;
  audioScale_ = 1;
  firstRiff_ = true;
  riffCount_ = 1;
  riffStart_ = 0;
  appended_ = 0;
  blockScr_ = 0;
  try {
    if (frame_.size() < kInitialFrameBytes) frame_.resize(kInitialFrameBytes);
    idx1_.clear();
    idx1_.reserve(kIdx1Entries);
    for (StreamIndex& s : index_) {
      s = StreamIndex();
      s.Pending.reserve(kStandardIndexEntries);
      s.Super.reserve(kSuperIndexEntries);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (engine.Block().Data == nullptr) return false;

  std::vector<uint8_t> header;
  try {
    header = BuildHeader(engine);
  } catch (const std::bad_alloc&) {
    return false;
  }
  MuxBlock& block = engine.Block();
  // The whole header goes out as one block, not in kDeliveryBytes pieces, so the block must be
  // large enough for it: with video and 16-bit PCM audio it is 8890 bytes.
  std::memcpy(block.Data, header.data(), header.size());
  block.Kind = kBlockVideoPack;
  block.Scr = 0;
  if (!engine.Deliver(static_cast<uint32_t>(header.size()))) return false;
  engine.AddBytesWritten(header.size());
  engine.SetScheduled(hasAudio_ ? 0 : 1);
  return true;
}

// Builds everything up to and including the first "movi" fourcc. The header starts at file offset
// 0, so a position in this buffer is also the file offset that the later patches use.
std::vector<uint8_t> AviWriter::BuildHeader(MuxEngine& engine) {
  std::vector<uint8_t> out;
  Bytes b(out);
  const uint32_t width = engine.Width(), height = engine.Height();
  const uint32_t rateNum = engine.FrameRateNum(), rateDen = std::max<uint32_t>(1, engine.FrameRateDen());

  b.Tag("RIFF");
  // Patched by FinishRiff through riffStart_, as is the size of the movi list through
  // moviListStart_.
  b.U32(0);
  b.Tag("AVI ");
  b.Tag("LIST");
  const size_t hdrlSize = b.Size();
  b.U32(0);
  b.Tag("hdrl");

  avihOffset_ = b.Size();
  b.Tag("avih");
  b.U32(56);
  const double fps = hasVideo_ && rateNum > 0 ? static_cast<double>(rateNum) / rateDen : 0;
  // Microseconds per frame: 25/1 gives 40000 and 30000/1001 gives 33367. It is 0 without video or
  // without a known rate.
  b.U32(fps > 0 ? static_cast<uint32_t>(std::lround(1000000.0 / fps)) : 0);
  b.U32(0);      // dwMaxBytesPerSec
  b.U32(0);      // dwPaddingGranularity
  b.U32(0x810);  // index present, key frames from the index
  b.U32(0);      // dwTotalFrames, patched
  b.U32(0);      // dwInitialFrames
  b.U32((hasVideo_ ? 1 : 0) + (hasAudio_ ? 1 : 0));
  b.U32(0);  // dwSuggestedBufferSize
  b.U32(hasVideo_ ? width : 0);
  b.U32(hasVideo_ ? height : 0);
  b.Zeros(16);

  if (hasVideo_) {
    uint32_t handler = Fourcc("MPEG");
    if (videoStreamType_ == kVideoStreamMpeg4) handler = Fourcc("DIVX");
    if (videoStreamType_ == kVideoStreamVc1) handler = Fourcc("WMV3");
    if (videoStreamType_ == kVideoStreamH264) handler = Fourcc("H264");
    b.Tag("LIST");
    // 4 for "strl", 64 for strh, 48 for strf and 4128 for JUNK, each with its 8-byte chunk header,
    // make 4244.
    b.U32(4244);
    b.Tag("strl");
    index_[kVideoSlot].StrhOffset = b.Size();
    b.Tag("strh");
    b.U32(56);
    b.Tag("vids");
    b.U32(handler);
    b.U32(0);  // dwFlags
    b.U16(0);  // wPriority
    b.U16(0);  // wLanguage
    b.U32(0);  // dwInitialFrames
    // Scale and rate are the denominator and numerator of the frame rate, so dwLength counts
    // frames.
    b.U32(rateDen);
    b.U32(rateNum);
    b.U32(0);  // dwStart
    b.U32(0);  // dwLength, patched
    b.U32(0);  // dwSuggestedBufferSize, patched
    b.U32(10000);
    b.U32(0);  // dwSampleSize
    b.U16(0);
    b.U16(0);
    b.U16(width);
    b.U16(height);
    b.Tag("strf");
    b.U32(40);
    b.U32(40);
    b.U32(width);
    b.U32(height);
    b.U16(1);
    b.U16(24);
    b.U32(handler);
    b.U32(width * height * 3);
    // Carries the picture's aspect ratio as pixels per metre, of which only the proportion
    // matters. For 720x576 at 4:3, X is (3 * 720 + 8) / 16 = 135 and Y is (4 * 576 + 8) / 16 =
    // 144, so a pixel is 144/135 = 16/15 as wide as it is high.
    int32_t ppmX = static_cast<int32_t>((engine.AspectY() * width + 8) / 16);
    int32_t ppmY = static_cast<int32_t>((engine.AspectX() * height + 8) / 16);
    ReduceFraction(&ppmX, &ppmY);
    b.U32(static_cast<uint32_t>(ppmX));
    b.U32(static_cast<uint32_t>(ppmY));
    b.U32(0);
    b.U32(0);
    // WriteSuperIndex later overwrites this chunk, header included, so its size must stay equal to
    // that of the indx chunk written there.
    index_[kVideoSlot].JunkOffset = b.Size();
    b.Tag("JUNK");
    b.U32(kJunkBytes);
    b.Zeros(kJunkBytes);
  }

  if (hasAudio_) {
    const MuxAudioInfo* pin = engine.Params().AudioFormat;
    const uint32_t type = engine.AudioTypeCode();
    const uint32_t byteRate = static_cast<uint32_t>(std::lround(engine.AudioRate()));
    uint32_t channels = pin != nullptr ? pin->Channels : 2;
    uint32_t sampleRate = pin != nullptr ? pin->SamplesPerSec : 48000;
    // The WAVEFORMATEX and the strh scale/rate that go with it.
    uint32_t tag = 0, avgBytes = 0, blockAlign = 1, bits = 0;
    std::vector<uint8_t> extra;
    // By default audio is counted in single bytes: rate / scale is then bytes per second, and
    // AudioCount is the byte total.
    uint32_t scale = 1, rate = byteRate;
    if (type == kAudioMpegLayer12) {
      tag = 0x50;
      avgBytes = byteRate;
      std::vector<uint8_t> e;
      Bytes x(e);
      x.U16(2);  // fwHeadLayer
      x.U32(byteRate * 8);
      // fwHeadMode: 1 is stereo, 8 a single channel.
      x.U16(channels > 1 ? 1 : 8);
      x.U16(0);
      x.U16(0);
      // The flag marks MPEG-1 audio, whose sampling frequencies start at 32 kHz; the lower ones
      // belong to MPEG-2.
      x.U16(sampleRate >= 32000 ? 0x0010 : 0);
      x.U32(0);
      x.U32(0);
      extra = e;
    } else if (type == kAudioMpegLayer3) {
      tag = 0x55;
      avgBytes = byteRate;
      std::vector<uint8_t> e;
      Bytes x(e);
      x.U16(1);  // wID
      x.U32(0);  // fdwFlags
      x.U16(1);  // nBlockSize
      x.U16(1);  // nFramesPerBlock
      x.U16(0);  // nCodecDelay
      extra = e;
    } else if (type == kAudioLpcm) {
      // 16-bit samples, written little-endian whatever the pin's tag said.
      channels = engine.LpcmChannels();
      sampleRate = engine.LpcmRate();
      tag = 1;
      bits = 16;
      blockAlign = 2 * channels;
      avgBytes = blockAlign * sampleRate;
      // One count is one sample of all channels. For 48 kHz stereo the scale is 4 and the rate
      // 192000, which gives 48000 counts a second.
      scale = blockAlign;
      rate = sampleRate * blockAlign;
    } else {
      tag = type == kAudioAc3 ? kAc3FormatTag : 0;
      blockAlign = 2 * channels;
      bits = 16;
      avgBytes = byteRate;
      // The pin's own format replaces the defaults, including its extra bytes, which are limited
      // to the size of the Extra array.
      if (pin != nullptr) {
        tag = pin->FormatTag;
        channels = pin->Channels;
        bits = pin->BitsPerSample;
        sampleRate = pin->SamplesPerSec;
        if (pin->BitRate / 8 > 0) avgBytes = pin->BitRate / 8;
        blockAlign = pin->BlockAlign;
        extra.assign(pin->Extra, pin->Extra + std::min<uint32_t>(pin->ExtraSize, sizeof pin->Extra));
      }
      // These streams are counted in bytes: the rate is bytes per second, one block a tick.
      if (blockAlign == 0) blockAlign = 1;
      scale = blockAlign;
      rate = byteRate;
    }
    // AudioCount divides by this value, so it must equal the dwScale written below; otherwise
    // dwLength and the index durations would be in a different unit from the stream header.
    audioScale_ = scale;
    const uint32_t strfSize = 18 + static_cast<uint32_t>(extra.size());
    // RIFF chunks start on even offsets. The padding byte counts in the enclosing LIST but not in
    // the size of strf itself.
    const uint32_t strfPadded = strfSize + (strfSize & 1);
    b.Tag("LIST");
    b.U32(4 + 64 + 8 + strfPadded + 8 + kJunkBytes);
    b.Tag("strl");
    index_[kAudioSlot].StrhOffset = b.Size();
    b.Tag("strh");
    b.U32(56);
    b.Tag("auds");
    b.U32(0);  // fccHandler
    b.U32(0);  // dwFlags
    b.U16(0);
    b.U16(0);
    b.U32(1);  // dwInitialFrames
    b.U32(scale);
    b.U32(rate);
    b.U32(0);  // dwStart
    b.U32(0);  // dwLength, patched
    b.U32(0);  // dwSuggestedBufferSize, patched
    b.U32(0xFFFFFFFFu);
    b.U32(scale);  // dwSampleSize
    b.Zeros(8);
    b.Tag("strf");
    b.U32(strfSize);
    b.U16(tag);
    b.U16(channels);
    b.U32(sampleRate);
    b.U32(avgBytes);
    b.U16(blockAlign);
    b.U16(bits);
    b.U16(static_cast<uint32_t>(extra.size()));
    if (!extra.empty()) b.Raw(extra.data(), extra.size());
    if (strfSize & 1) b.U8(0);
    index_[kAudioSlot].JunkOffset = b.Size();
    b.Tag("JUNK");
    b.U32(kJunkBytes);
    b.Zeros(kJunkBytes);
  }

  b.Tag("LIST");
  // 4 for "odml", 8 for the dmlh chunk header and 248 for its data. Finish patches the frame count
  // into the first four data bytes.
  b.U32(260);
  b.Tag("odml");
  dmlhOffset_ = b.Size();
  b.Tag("dmlh");
  b.U32(248);
  b.Zeros(248);
  // The hdrl list ends here, and its size excludes the size field itself, hence the 4.
  b.PutU32At(hdrlSize, static_cast<uint32_t>(b.Size() - hdrlSize - 4));

  b.Tag("LIST");
  // 4 for "INFO", 8 for the ISFT header, 19 for the string with its zero and 1 for padding. A
  // string of another length needs a new size here, and the padding byte only if that length is
  // odd.
  b.U32(32);
  b.Tag("INFO");
  b.Tag("ISFT");
  b.U32(sizeof kSoftwareName);  // with its terminating zero
  b.Raw(reinterpret_cast<const uint8_t*>(kSoftwareName), sizeof kSoftwareName);
  b.U8(0);

  moviListStart_ = b.Size();
  b.Tag("LIST");
  b.U32(0);
  firstMoviFourcc_ = b.Size();
  b.Tag("movi");
  // A list's size includes its type fourcc, so the count starts at 4. It is also the offset of the
  // first chunk from "movi".
  moviSize_ = 4;
  index_[kVideoSlot].Base = index_[kAudioSlot].Base = firstMoviFourcc_;
  return out;
}

// ---- Units ----

int32_t AviWriter::ProcessUnit(MuxEngine& engine, uint32_t stream, const MuxAccessUnit& unit) {
  // Stream numbers and index slots run opposite ways: stream 0 is audio, but slot 0 is video.
  return stream == 0 ? ProcessAudio(engine, unit) : ProcessVideo(engine, unit);
}

// Writes each non-empty unit as a chunk of its own. An end-of-stream unit only ends the stream,
// and the file is finished once video has ended too.
int32_t AviWriter::ProcessAudio(MuxEngine& engine, const MuxAccessUnit& unit) {
  const int32_t all = static_cast<int32_t>(unit.Length);
  if (unit.Flags & kUnitTimeValid) audioTime_ = unit.Time;
  if (unit.Flags & kUnitEndOfStream) {
    audioActive_ = false;
    engine.EndStreamState(0);
    if (!videoActive_) Finish(engine);
    else ScheduleNext(engine);
    return all;
  }
  if (unit.Length > 0) {
    // Counted before WriteChunk, because a standard index written there takes its duration from
    // AudioCount and has to include this chunk.
    audioBytes_ += unit.Length;
    blockScr_ = ToScr(audioTime_);
    WriteChunk(engine, kAudioSlot, unit.Data, unit.Length);
  }
  ScheduleNext(engine);
  return all;
}

// Collects units into one frame. A unit with a time starts a new frame, so the pending one is
// written first; units without a time are appended to the pending one. Thus a frame is written
// only when the next timed unit or the end of the stream arrives.
int32_t AviWriter::ProcessVideo(MuxEngine& engine, const MuxAccessUnit& unit) {
  const int32_t all = static_cast<int32_t>(unit.Length);
  const bool timed = (unit.Flags & kUnitTimeValid) != 0;
  const bool end = (unit.Flags & kUnitEndOfStream) != 0;
  // Keeps the highest time seen, since B pictures arrive in decoding order with times that step
  // back. ScheduleNext would otherwise see video falling behind audio.
  if (timed && (!videoTimeKnown_ || unit.Time > latestVideoTime_)) {
    latestVideoTime_ = unit.Time;
    videoTimeKnown_ = true;
  }
  if (timed || end) {
    if (framePending_) {
      // Raised before WriteChunk for the same reason as audioBytes_: an index that closes with
      // this chunk must count it.
      ++frames_;
      blockScr_ = ToScr(latestVideoTime_);
      WriteChunk(engine, kVideoSlot, frame_.data(), frameLength_);
      framePending_ = false;
      frameLength_ = 0;
    }
    // Ends the file before it would pass MaxSize, allowing 16 bytes for each idx1 entry and 128000
    // for the rest. With 1000 entries and a limit of 1000000, this triggers from 856000 bytes
    // written. The sum of audio counts and frames must exceed 30, so a very small limit does not
    // end a file that holds almost nothing.
    const int64_t maxSize = engine.Params().MaxSize;
    if (!end && maxSize > 0 &&
        engine.BytesWritten() + 16 * idx1_.size() + 128000 >= static_cast<uint64_t>(maxSize) &&
        static_cast<uint64_t>(AudioCount()) + frames_ > 30) {
      VideoSequenceInfo info{};
      // Splits only at a sequence header, so that the next file begins where a decoder can start.
      if (ParseVideoSequenceHeader(unit.Data, unit.Length, &info, videoStreamType_, videoPin_) &&
          info.HasSequenceHeader) {
        Finish(engine);
        engine.Deliver(0);
        engine.RestartAtLimit();
        // The current unit has not been appended to any frame; 0 is answered in place of its
        // length.
        return 0;
      }
    }
  }
  if (end) {
    videoActive_ = false;
    engine.EndStreamState(1);
    if (!audioActive_) Finish(engine);
    else ScheduleNext(engine);
    return all;
  }
  if (unit.Length > 0) {
    if (!AppendFrame(engine, unit.Data, unit.Length)) return all;
    framePending_ = true;
  }
  ScheduleNext(engine);
  return all;
}

// Adds a unit to the pending frame. frame_.size() is the room available, and frameLength_ is the
// part in use. Answers false after marking the engine as failed.
bool AviWriter::AppendFrame(MuxEngine& engine, const uint8_t* data, uint32_t length) {
  const uint64_t need = static_cast<uint64_t>(frameLength_) + length;
  // A chunk size is 32 bits; a frame beyond it cannot be written.
  if (need >= 0x7FFFFFF0u) {
    engine.MarkFailed();
    return false;
  }
  if (need > frame_.size()) {
    try {
      // At least doubles the buffer, so a frame of many units causes few copies: needing 1100000
      // bytes with 1048576 available gives 2097152.
      frame_.resize(std::max<uint64_t>(need, 2 * static_cast<uint64_t>(frame_.size())));
    } catch (const std::bad_alloc&) {
      engine.MarkFailed();
      return false;
    }
  }
  std::memcpy(frame_.data() + frameLength_, data, length);
  frameLength_ += length;
  return true;
}

// Asks for the stream that is behind, which keeps the chunks interleaved by time. Video goes first
// while its time is unknown; at equal times audio is next while it is active.
void AviWriter::ScheduleNext(MuxEngine& engine) {
  if (videoActive_ && (!videoTimeKnown_ || latestVideoTime_ < audioTime_)) engine.SetScheduled(1);
  else if (audioActive_) engine.SetScheduled(0);
  else engine.SetScheduled(1);
}

// ---- Chunks ----

void AviWriter::WriteChunk(MuxEngine& engine, uint32_t slot, const uint8_t* data, uint32_t length) {
  // Checked before the chunk is written, so a chunk is never split between two RIFFs. The idx1
  // limit matters only in the first RIFF, the only one with an idx1.
  if (moviSize_ + length >= kMoviLimit || (firstRiff_ && idx1_.size() >= kIdx1Entries)) {
    FinishRiff(engine);
    StartAvixRiff(engine);
  }
  const bool video = slot == kVideoSlot;
  // Audio chunks count as key frames, and so does video whose picture type cannot be parsed.
  bool key = true;
  if (video) {
    VideoSequenceInfo info{};
    if (ParseVideoSequenceHeader(data, length, &info, videoStreamType_, videoPin_))
      key = info.PictureType == 1;
  }
  // Bit 31 is free for the flag, since AppendFrame keeps a video frame below 0x7FFFFFF0 bytes.
  const uint32_t sizeWord = length | (key ? 0 : kNotKeyFrame);
  // Taken before the header is appended, so it is the offset of the chunk's fourcc.
  const uint64_t position = engine.BytesWritten() + appended_;
  uint8_t head[8];
  PutU32(head, ChunkId(slot));
  // The size leaves out the padding byte, but chunkBytes includes it: 5 data bytes give a size of
  // 5 and a chunk of 14.
  PutU32(head + 4, length);
  Append(engine, head, 8);
  Append(engine, data, length, !video && swapLpcm_);
  if (length & 1) {
    // Video frames are padded with a byte no start code can begin with.
    const uint8_t pad = video ? 0xFF : 0x00;
    Append(engine, &pad, 1);
  }
  FlushAppend(engine);
  const uint32_t chunkBytes = 8 + length + (length & 1);
  StreamIndex& s = index_[slot];
  s.LargestChunk = std::max(s.LargestChunk, chunkBytes);
  moviSize_ += chunkBytes;
  if (firstRiff_ && idx1_.size() < kIdx1Entries)
    idx1_.push_back({static_cast<uint32_t>(position - firstMoviFourcc_) | (video ? 0 : kAudioIdx1Entry),
                     sizeWord});
  // idx1 offsets count from the first "movi", these from the stream's current Base, which moves on
  // with each standard index and so keeps them within 32 bits.
  s.Pending.push_back({static_cast<uint32_t>(position - s.Base), sizeWord});
  if (s.Pending.size() >= kStandardIndexEntries) WriteStandardIndex(engine, slot);
}

// Needs an empty output block, because BytesWritten alone gives the start; FinishRiff has flushed
// it by then. Pending index entries carry over with their old Base, which is an absolute file
// offset.
void AviWriter::StartAvixRiff(MuxEngine& engine) {
  riffStart_ = engine.BytesWritten();
  moviListStart_ = riffStart_ + 12;
  uint8_t head[24];
  PutU32(head, Fourcc("RIFF"));
  PutU32(head + 4, 0);
  PutU32(head + 8, Fourcc("AVIX"));
  PutU32(head + 12, Fourcc("LIST"));
  PutU32(head + 16, 0);
  PutU32(head + 20, Fourcc("movi"));
  Append(engine, head, sizeof head);
  FlushAppend(engine);
  moviSize_ = 4;
  ++riffCount_;
}

// Writes the stream's pending entries as an ix chunk inside the movi list and notes its place for
// the super index. Pending may be empty at the end of the file, which gives an index with no
// entries.
void AviWriter::WriteStandardIndex(MuxEngine& engine, uint32_t slot) {
  StreamIndex& s = index_[slot];
  std::vector<IndexEntry> entries;
  entries.swap(s.Pending);
  s.Pending.clear();
  try {
    // A failure here does no harm, because the vector can still grow when the next entry is added.
    s.Pending.reserve(kStandardIndexEntries);
  } catch (const std::bad_alloc&) {
  }
  // The buffer and the JUNK reserve hold exactly 256 entries, so a further one would run past
  // their end.
  if (s.Super.size() >= kSuperIndexEntries) return;
  const uint32_t n = static_cast<uint32_t>(entries.size());
  const uint64_t total = slot == kVideoSlot ? frames_ : AudioCount();
  // The counts added since the previous index: with 20000 frames the durations are 8000, 8000 and
  // 4000.
  const uint32_t duration = static_cast<uint32_t>(total - s.Duration);
  s.Duration = total;
  const uint64_t position = engine.BytesWritten() + appended_;
  // The size here includes the chunk header, unlike the size field below: 64032 against 64024 for
  // 8000 entries.
  s.Super.push_back({position, 32 + 8 * n, duration});
  uint8_t head[32];
  const bool audioWithVideo = slot == kAudioSlot && hasVideo_;
  PutU32(head, audioWithVideo ? Fourcc("ix01") : Fourcc("ix00"));
  PutU32(head + 4, 24 + 8 * n);
  PutU16(head + 8, 2);  // wLongsPerEntry
  head[10] = 0;         // bIndexSubType
  head[11] = 1;         // bIndexType: index of chunks
  PutU32(head + 12, n);
  PutU32(head + 16, ChunkId(slot));
  PutU64(head + 20, s.Base);
  PutU32(head + 28, 0);
  Append(engine, head, sizeof head);
  for (const IndexEntry& e : entries) {
    uint8_t entry[8];
    PutU32(entry, e.Offset + 8);  // the chunk's data
    PutU32(entry + 4, e.SizeWord);
    Append(engine, entry, 8);
  }
  FlushAppend(engine);
  moviSize_ += 32 + 8 * n;
  // Later chunks of this stream lie at or after this point, so their offsets from it are not
  // negative.
  s.Base = engine.BytesWritten();
}

// Replaces the stream's JUNK chunk with an indx chunk of the same size, so the sizes of the
// enclosing lists stay right. Unused entries remain zero.
void AviWriter::WriteSuperIndex(MuxEngine& engine, uint32_t slot) {
  const StreamIndex& s = index_[slot];
  uint8_t indx[8 + kJunkBytes] = {};
  PutU32(indx, Fourcc("indx"));
  PutU32(indx + 4, kJunkBytes);
  PutU16(indx + 8, 4);  // wLongsPerEntry
  indx[10] = 0;         // bIndexSubType
  indx[11] = 0;         // bIndexType: index of indexes
  PutU32(indx + 12, static_cast<uint32_t>(s.Super.size()));
  PutU32(indx + 16, ChunkId(slot));
  // Entries follow the 8-byte chunk header and 24 bytes of fields; 32 + 256 * 16 = 4128 is the
  // whole buffer.
  uint8_t* p = indx + 32;
  for (const SuperEntry& e : s.Super) {
    PutU64(p, e.Offset);
    PutU32(p + 8, e.Size);
    PutU32(p + 12, e.Duration);
    p += 16;
  }
  PatchBytes(engine, s.JunkOffset, indx, sizeof indx);
}

void AviWriter::WriteIdx1(MuxEngine& engine) {
  uint8_t head[8];
  PutU32(head, Fourcc("idx1"));
  PutU32(head + 4, static_cast<uint32_t>(16 * idx1_.size()));
  Append(engine, head, 8);
  for (const IndexEntry& e : idx1_) {
    const bool audio = (e.Offset & kAudioIdx1Entry) != 0;
    uint8_t entry[16];
    PutU32(entry, ChunkId(audio ? kAudioSlot : kVideoSlot));
    // 0x10 is the key frame flag of idx1, the opposite sense of the bit kept in SizeWord.
    PutU32(entry + 4, (e.SizeWord & kNotKeyFrame) ? 0 : 0x10);
    PutU32(entry + 8, e.Offset & ~kAudioIdx1Entry);
    PutU32(entry + 12, e.SizeWord & ~kNotKeyFrame);
    Append(engine, entry, 16);
  }
  FlushAppend(engine);
}

// Closes the current RIFF. idx1 lies after the movi list, so it counts in the RIFF size but not in
// moviSize_; the RIFF size is therefore patched last.
void AviWriter::FinishRiff(MuxEngine& engine) {
  FlushAppend(engine);
  PatchU32(engine, moviListStart_ + 4, static_cast<uint32_t>(moviSize_));
  if (firstRiff_) {
    if (!idx1_.empty()) WriteIdx1(engine);
    PatchU32(engine, avihOffset_ + 8 + 16, TotalFrames());
    // Swapping with an empty vector releases the memory, which clear() would keep; later RIFFs do
    // not use it.
    std::vector<IndexEntry>().swap(idx1_);
    firstRiff_ = false;
  }
  PatchU32(engine, riffStart_ + 4, static_cast<uint32_t>(engine.BytesWritten() - riffStart_ - 8));
}

void AviWriter::Finish(MuxEngine& engine) {
  engine.EndOutput();
  if (hasVideo_) {
    WriteStandardIndex(engine, kVideoSlot);
    if (hasAudio_) WriteStandardIndex(engine, kAudioSlot);
    WriteSuperIndex(engine, kVideoSlot);
    if (hasAudio_) WriteSuperIndex(engine, kAudioSlot);
  } else {
    WriteStandardIndex(engine, kAudioSlot);
    WriteSuperIndex(engine, kAudioSlot);
  }
  FinishRiff(engine);
  PatchU32(engine, dmlhOffset_ + 8, TotalFrames());
  if (hasVideo_) {
    // In strh, dwLength is at byte 32 of the data and dwSuggestedBufferSize at 36, after the
    // 8-byte chunk header.
    PatchU32(engine, index_[kVideoSlot].StrhOffset + 8 + 32, frames_);
    PatchU32(engine, index_[kVideoSlot].StrhOffset + 8 + 36, index_[kVideoSlot].LargestChunk);
  }
  if (hasAudio_) {
    PatchU32(engine, index_[kAudioSlot].StrhOffset + 8 + 32, AudioCount());
    PatchU32(engine, index_[kAudioSlot].StrhOffset + 8 + 36, index_[kAudioSlot].LargestChunk);
  }
}

// ---- Output ----

void AviWriter::Append(MuxEngine& engine, const uint8_t* bytes, uint32_t length, bool swap16) {
  uint32_t done = 0;
  while (done < length) {
    uint8_t* data = engine.Block().Data;
    if (data == nullptr || engine.Failed()) return;
    const uint32_t n = std::min(length - done, kDeliveryBytes - appended_);
    uint8_t* out = data + appended_;
    if (swap16) {
      // Chunk data starts on an even offset and blocks are even-sized: pairs never straddle.
      uint32_t i = 0;
      for (; i + 1 < n; i += 2) {
        out[i] = bytes[done + i + 1];
        out[i + 1] = bytes[done + i];
      }
      if (i < n) out[i] = bytes[done + i];
    } else {
      std::memcpy(out, bytes + done, n);
    }
    appended_ += n;
    done += n;
    if (appended_ == kDeliveryBytes) FlushAppend(engine);
  }
}

void AviWriter::FlushAppend(MuxEngine& engine) {
  if (appended_ == 0) return;
  MuxBlock& block = engine.Block();
  block.Kind = kBlockVideoPack;
  block.Scr = blockScr_;
  const uint32_t n = appended_;
  // Cleared before the delivery so that BytesWritten plus appended_ does not count these bytes
  // twice.
  appended_ = 0;
  if (engine.Deliver(n)) engine.AddBytesWritten(n);
}

void AviWriter::PatchU32(MuxEngine& engine, uint64_t offset, uint32_t value) {
  uint8_t bytes[4];
  PutU32(bytes, value);
  PatchBytes(engine, offset, bytes, 4);
}

// Overwrites bytes already in the file. The waiting bytes are flushed first, because the patch
// uses the same block from its start. The block must hold the largest patch, the 4128-byte super
// index.
void AviWriter::PatchBytes(MuxEngine& engine, uint64_t offset, const uint8_t* bytes, uint32_t length) {
  FlushAppend(engine);
  MuxBlock& block = engine.Block();
  if (block.Data == nullptr || engine.Failed()) return;
  std::memcpy(block.Data, bytes, length);
  block.Kind = kBlockPositionedWrite;
  // For a positioned write, Scr carries the file offset instead of a time. BytesWritten is left
  // alone, since the file does not grow, and Kind is set back for the chunks that follow.
  block.Scr = offset;
  engine.Deliver(length);
  engine.Block().Kind = kBlockVideoPack;
}
