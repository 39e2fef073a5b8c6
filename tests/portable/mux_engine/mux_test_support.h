#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/mux_worker_loop.h"

// Memory stand-ins for the Multiplexer's output sample, sample queues and filter, and a reader
// of the program streams the engine writes.

struct DeliveredBlock {
  uint32_t Kind;
  uint64_t Scr;
  uint32_t ByteRate;
  uint32_t Length;
  uint64_t Offset;  // in its file
  uint32_t File;    // 0, then one more after each discontinuity
};

class MemoryBlockSink final : public MuxBlockSink {
 public:
  uint8_t* GetBuffer(uint32_t blockSize) override;
  uint8_t* DeliverBlock(const MuxBlock& block, uint32_t length) override;
  void Flush() override { ++flushes; }

  std::vector<std::vector<uint8_t>> files{std::vector<uint8_t>()};
  std::vector<DeliveredBlock> blocks;
  uint32_t flushes = 0;
  int failAfter = -1;  // deliveries that succeed before every later one fails

 private:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
  bool discontinuity_ = false;
};

struct QueuedChunk {
  std::vector<uint8_t> Bytes;
  bool TimeValid;
  int64_t Start;
  bool End;
  uint32_t NavigationMark = 0;
};

class MemoryQueue final : public MuxSampleSource {
 public:
  MuxQueueEntry Peek(MuxQueuedSample* sample) override;
  MuxQueueEntry WaitPeek(uint32_t timeoutMs, MuxQueuedSample* sample) override;
  void Pop() override { chunks.pop_front(); }
  std::deque<QueuedChunk> chunks;
};

// Thrown by MemoryHost when the worker goes round its loop more often than any real run needs.
struct WorkerSpins {};

class MemoryHost final : public MuxWorkerHost {
 public:
  // The worker asks for a queue once per turn of its loop.
  MuxSampleSource& Queue(uint32_t stream) override {
    if (turnLimit > 0 && ++turns > turnLimit) throw WorkerSpins{};
    return queues[stream];
  }
  bool IsFramed(uint32_t stream) override { return framed[stream]; }
  bool IsStopped() override { return true; }
  void EndStream(uint32_t stream) override { queues[stream].chunks.push_back({{}, false, 0, true}); }
  void NotePosition(int64_t start) override { position = start; }
  void AddTimePair(int64_t first, int64_t second) override { pairs.push_back({first, second}); }

  MemoryQueue queues[2];
  bool framed[2] = {true, true};
  int64_t position = 0;
  std::vector<std::pair<int64_t, int64_t>> pairs;
  uint64_t turns = 0;
  uint64_t turnLimit = 0;  // 0: no limit
};

// One access unit of a test stream: a byte range and its time.
struct TestUnit {
  uint32_t Offset;
  uint32_t Length;
  double Time;
  uint32_t PictureType;  // video: 1 I, 2 P, 3 B
  uint32_t TemporalReference;
};

// MPEG-1/2 pictures with their leading headers, timed from temporal_reference and the GOP order.
std::vector<TestUnit> CutVideoUnits(const std::vector<uint8_t>& es, double fps, double start);
// Audio frames as ffprobe reports them, timed at start + the packet time.
std::vector<TestUnit> ProbeAudioUnits(const std::string& path, double start);
// Fixed-size LPCM blocks.
std::vector<TestUnit> CutLpcmUnits(const std::vector<uint8_t>& pcm, uint32_t blockBytes,
                                   uint32_t bytesPerSecond, double start);

// Queues units whole (framed) or the stream in chunks of chunkBytes, each chunk timed with the
// first unit that starts in it (unframed); then the end marker. A whole unit with a negative
// time goes without one.
void QueueUnits(MemoryQueue& queue, const std::vector<uint8_t>& es,
                const std::vector<TestUnit>& units, uint32_t chunkBytes);

struct PesRecord {
  uint32_t StreamId;
  uint32_t SubstreamId;
  bool HasPts, HasDts;
  uint64_t Pts, Dts;
  uint64_t StreamOffset;  // of the payload's first byte in the stream's data
  uint32_t PayloadLength;
  bool HasStd;
  uint64_t PackIndex;
  uint32_t PrivateFrames;   // 0xBD: number of frame headers in the private header
  uint32_t PrivatePointer;  // 0xBD: first access unit pointer
  uint64_t FileOffset = 0;  // of the payload's first byte (after a private header) in the file
  uint32_t StdBytes = 0;    // the P-STD buffer size of the STD field, when there is one
};

struct PackRecord {
  uint64_t Offset;
  uint64_t Size;
  uint64_t Scr;
  uint32_t MuxRate;
  bool Mpeg2;
  bool HasSystemHeader;
  bool HasNavigation;
};

// Walks a program stream; Error is empty when every byte was understood.
struct ProgramStreamReader {
  explicit ProgramStreamReader(const std::vector<uint8_t>& bytes);
  std::vector<PackRecord> Packs;
  std::vector<PesRecord> Pes;
  std::vector<uint8_t> Video;  // payload of 0xE0
  std::vector<uint8_t> Audio;  // payload of 0xC0, or of 0xBD without its private header
  std::vector<std::vector<uint8_t>> NavPacks;  // each pack's bytes
  // P-STD buffer size bounds of the system headers, by stream id (0xB8 and 0xB9 for all
  // audio and all video streams), in bytes.
  std::map<uint32_t, uint32_t> BufferBounds;
  bool EndCode = false;
  uint32_t EndCodes = 0;  // VideoCD closes each stream's last pack with one
  std::string Error;
};


// Multiplexes whole files: MPEG-1/2 video at 25 frames/s and MP2, AC-3 or 16-bit big-endian
// LPCM audio (audioKind of MuxEngineParams), framed units from time 1.0 s.
std::vector<uint8_t> MultiplexFiles(uint32_t mode, const std::string& videoPath,
                                    const std::string& audioPath, uint32_t audioKind,
                                    uint32_t sampleRate, uint32_t navigationMark = 0);
