#pragma once
#include <cstdint>

#include "filters/multiplexer/engine/mux_engine.h"

// The Multiplexer worker's loop without its thread: takes queued samples in the order the engine
// asks for them, cuts unframed streams into access units, regenerates the times of audio frames
// it cut itself, and feeds the engine until both streams have ended. The filter runs it on its
// worker thread over its sample queues; tests run it over memory.

// The head of a stream's queue.
enum class MuxQueueEntry { kNone, kSample, kEndOfStream };

struct MuxQueuedSample {
  const uint8_t* Data;
  uint32_t Length;
  bool TimeValid;
  int64_t Start;  // 100 ns units
  // DVD navigation mark (0-3) of a framed video unit: a non-zero mark, or a change of mark,
  // puts a navigation pack before the unit's sequence header in the DVD and HD forms. The
  // Multiplexer's own queues answer 0, so its DVD recordings carry none.
  uint32_t NavigationMark;
};

// One stream's sample queue as the worker sees it. The queue keeps each sample (and its memory)
// until Pop; only the worker peeks, waits and pops.
class MuxSampleSource {
 public:
  virtual MuxQueueEntry Peek(MuxQueuedSample* sample) = 0;
  // Waits up to timeoutMs for an entry, then answers the head as Peek does.
  virtual MuxQueueEntry WaitPeek(uint32_t timeoutMs, MuxQueuedSample* sample) = 0;
  virtual void Pop() = 0;

 protected:
  ~MuxSampleSource() = default;
};

// What the loop needs of the filter.
class MuxWorkerHost {
 public:
  virtual MuxSampleSource& Queue(uint32_t stream) = 0;
  // The pin delivers whole, timed access units (no splitter).
  virtual bool IsFramed(uint32_t stream) = 0;
  virtual bool IsStopped() = 0;
  // Pushes an end-of-stream marker into the stream's queue.
  virtual void EndStream(uint32_t stream) = 0;
  // The start time of a sample the worker has taken (for the filter's position).
  virtual void NotePosition(int64_t start) = 0;
  // first: the regenerated time of an audio frame; second: the time it arrived with.
  virtual void AddTimePair(int64_t first, int64_t second) = 0;

 protected:
  ~MuxWorkerHost() = default;
};

enum class MuxWorkerResult {
  kCompleted,       // both streams ended, or the engine wanted nothing more
  kInitFailed,      // the engine refused the parameters: nothing was written
  kDeliveryFailed,  // a block could not be delivered or written: the output stops there
  kOutOfMemory,     // a splitter could not be made
};

// Runs one worker run: engine Init, the loop, engine Reset and the sink's Flush. The filter then
// finishes its output and, for a failure, stops the run and raises the error.
MuxWorkerResult RunMuxWorkerLoop(MuxEngine& engine, const MuxEngineParams& params,
                                 MuxWorkerHost& host);

// The time offset, in 100 ns units, of the n-th frame (counted from 1) of a stream whose frames
// carry samplesPerFrame samples at sampleRate: exact, without the rounding of a per-frame step.
int64_t FrameTimeOffset(uint32_t frameNumber, uint32_t samplesPerFrame, uint32_t sampleRate);
