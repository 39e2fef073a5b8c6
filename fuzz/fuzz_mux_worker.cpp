// The Multiplexer's worker loop with the multiplexing engine, over memory. Input: the run's
// set-up (mode, streams present, framed or cut by the splitter, audio kind and format, video
// kind and pin description, size limit), then samples: a flags byte (stream, time valid, end
// of that stream, navigation mark), a time step in milliseconds, a length and its bytes.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "filters/multiplexer/engine/asf/asf_writer.h"
#include "filters/multiplexer/engine/mux_worker_loop.h"
#include "filters/multiplexer/engine/stream_splitter.h"
#include "fuzz/fuzz_input.h"

namespace {

// A program-stream pack as one delivered block: the pack header, then whole packets (start
// code, id, 16-bit length) and end codes, then perhaps zero bytes, filling the block exactly.
bool IsWholePack(const uint8_t* b, uint32_t n) {
  if (n < 12 || b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA) return false;
  uint32_t pos = (b[4] & 0xC0) == 0x40 ? 14 : 12;
  if (pos == 14) {
    if (n < 14) return false;
    pos += b[13] & 7;
  }
  while (pos < n) {
    if (n - pos < 4 || b[pos] != 0 || b[pos + 1] != 0 || b[pos + 2] != 1) {
      // Zero bytes may close a pack (the VideoCD form's audio packs end in 20 of them).
      while (pos < n && b[pos] == 0) ++pos;
      return pos == n;
    }
    if (b[pos + 3] == 0xB9) {
      pos += 4;
      continue;
    }
    if (b[pos + 3] < 0xBB || n - pos < 6) return false;
    pos += 6 + ((b[pos + 4] << 8) | b[pos + 5]);
  }
  return pos == n;
}

// The engine's output, checked and dropped. The run is bounded: after kMaxBlocks deliveries
// the sink refuses, which stops the engine as a failing File Writer would.
class CheckingSink final : public MuxBlockSink {
 public:
  static constexpr uint32_t kMaxBlocks = 4096;
  explicit CheckingSink(bool programStream) : programStream_(programStream) {}
  uint8_t* GetBuffer(uint32_t blockSize) override {
    if (blockSize > block_.size()) __builtin_trap();
    return block_.data();
  }
  uint8_t* DeliverBlock(const MuxBlock& block, uint32_t length) override {
    if (length > block_.size() || block.Kind > kBlockPositionedWrite) __builtin_trap();
    if (block.Kind != kBlockPositionedWrite && length > 0 && block.Data != block_.data()) __builtin_trap();
    if (programStream_ && block.Kind != kBlockPositionedWrite && length > 0 && !IsWholePack(block.Data, length))
      __builtin_trap();
    if (++blocks_ > kMaxBlocks) {
      refused = true;
      return nullptr;
    }
    return block_.data();
  }
  void Flush() override {}

  bool refused = false;

 private:
  std::vector<uint8_t> block_ = std::vector<uint8_t>(65536);
  uint32_t blocks_ = 0;
  bool programStream_;
};

struct Sample {
  std::vector<uint8_t> Bytes;
  bool TimeValid;
  int64_t Start;
  uint32_t Mark;
  bool End;
};

class Queue final : public MuxSampleSource {
 public:
  MuxQueueEntry Peek(MuxQueuedSample* sample) override {
    if (samples.empty()) return MuxQueueEntry::kNone;
    const Sample& s = samples.front();
    if (s.End) return MuxQueueEntry::kEndOfStream;
    *sample = {s.Bytes.empty() ? nullptr : s.Bytes.data(), static_cast<uint32_t>(s.Bytes.size()),
               s.TimeValid, s.Start, s.Mark};
    return MuxQueueEntry::kSample;
  }
  MuxQueueEntry WaitPeek(uint32_t, MuxQueuedSample* sample) override { return Peek(sample); }
  void Pop() override {
    if (samples.empty()) __builtin_trap();  // the worker pops only what it peeked
    samples.pop_front();
  }
  std::deque<Sample> samples;
};

// A stopped filter: an empty queue ends its stream.
class Host final : public MuxWorkerHost {
 public:
  MuxSampleSource& Queue(uint32_t stream) override { return queues[stream]; }
  bool IsFramed(uint32_t stream) override { return framed[stream]; }
  bool IsStopped() override { return true; }
  void EndStream(uint32_t stream) override { queues[stream].samples.push_back({{}, false, 0, 0, true}); }
  void NotePosition(int64_t) override {}
  void AddTimePair(int64_t, int64_t) override {}
  ::Queue queues[2];
  bool framed[2] = {false, false};
};

int32_t AudioSplitKind(uint32_t audioKind) {
  switch (audioKind) {
    case kMuxAudioMpeg: return kSplitAudioMpegLayer12;
    case kMuxAudioLpcm: return kSplitAudioLpcm;
    case kMuxAudioAc3: return kSplitAudioAc3;
    default: return kSplitKindUnknown;
  }
}

constexpr uint32_t kSampleRates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 96000, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t mode = in.U8();
  const uint8_t streams = in.U8();
  const uint8_t kinds = in.U8();
  const uint8_t audioFormat = in.U8();
  const uint8_t limit = in.U8();

  MuxAudioInfo audio{};
  audio.Channels = 1 + (audioFormat & 7);
  audio.SamplesPerSec = kSampleRates[(audioFormat >> 3) & 7];
  audio.BitsPerSample = 16;
  audio.BlockAlign = 2 * audio.Channels;
  audio.BitRate = audio.SamplesPerSec * audio.BlockAlign * 8;
  MuxVideoInfo video{};
  video.Width = in.U16() % 4097;
  video.Height = in.U16() % 4097;
  video.AspectX = in.U8();
  video.AspectY = in.U8();
  video.BitRate = in.U32();
  video.FrameRateNum = in.U16();
  video.FrameRateDen = in.U16();
  video.ExtraSize = in.U8() % 65;
  size_t taken = 0;
  const uint8_t* extra = in.Bytes(video.ExtraSize, &taken);
  std::memcpy(video.Extra, extra, taken);

  CheckingSink sink(IsProgramStreamMode(mode % 10));
  MuxEngineParams params{};
  params.HasAudio = streams & 1;
  params.HasVideo = (streams >> 1) & 1;
  params.Mode = mode % 10;
  params.Sink = &sink;
  params.MaxSize = limit == 0 ? 0 : static_cast<int64_t>(limit) * 16384;
  params.AudioKind = kinds % 5;
  params.AudioFormat = (streams & 0x10) ? nullptr : &audio;
  params.VideoKind = (kinds >> 3) % 3;
  params.VideoFormat = (streams & 0x20) ? nullptr : &video;
  Host host;
  host.framed[0] = (streams >> 2) & 1;
  host.framed[1] = (streams >> 3) & 1;

  int64_t time = 0;
  while (!in.Empty()) {
    const uint8_t flags = in.U8();
    time += static_cast<int16_t>(in.U16()) * 10000;  // milliseconds
    size_t length = 0;
    const uint8_t* bytes = in.Bytes(in.U16(), &length);
    Sample s{std::vector<uint8_t>(bytes, bytes + length), (flags & 2) != 0, time,
             static_cast<uint32_t>((flags >> 3) & 3), (flags & 4) != 0};
    if (s.End) s.Bytes.clear();
    host.queues[flags & 1].samples.push_back(std::move(s));
  }

  MuxEngine engine;
  AsfWriter asf([] { return uint64_t{0}; }, [] { return AsfGuid{}; });
  engine.AttachWriter(kMuxModeAsf, &asf);
  const MuxWorkerResult result = RunMuxWorkerLoop(engine, params, host);
  // Only a refused delivery stops a run short; a splitter is always made in memory.
  if (result == MuxWorkerResult::kDeliveryFailed && !sink.refused) __builtin_trap();
  if (result == MuxWorkerResult::kOutOfMemory) __builtin_trap();
  return 0;
}
