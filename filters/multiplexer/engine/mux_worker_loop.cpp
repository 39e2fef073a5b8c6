#include "filters/multiplexer/engine/mux_worker_loop.h"

#include <cmath>
#include <memory>
#include <new>

#include "filters/multiplexer/engine/double_rounding.h"
#include "filters/multiplexer/engine/stream_splitter.h"

namespace {

constexpr uint32_t kWaitSliceMs = 5000;

struct StreamRecord {
  bool Ended = false;
  bool First = true;
  std::unique_ptr<StreamSplitter> Splitter;
  bool HasCurrent = false;
  bool CurrentIsSample = false;
  bool JustTaken = false;
  MuxQueuedSample Sample{};
  MuxAccessUnit Unit{};
  bool OutPending = false;
  MuxAccessUnit Out{};
  SplitInfo Info{};
};

int32_t SplitterKindForAudio(uint32_t audioKind) {
  switch (audioKind) {
    case kMuxAudioMpeg: return kSplitAudioMpegLayer12;
    case kMuxAudioLpcm: return kSplitAudioLpcm;
    case kMuxAudioAc3: return kSplitAudioAc3;
    default: return kSplitKindUnknown;
  }
}

}  // namespace

int64_t FrameTimeOffset(uint32_t frameNumber, uint32_t samplesPerFrame, uint32_t sampleRate) {
  if (frameNumber == 0 || sampleRate == 0) return 0;
  const uint64_t samples = static_cast<uint64_t>(frameNumber - 1) * samplesPerFrame;
  // seconds x 10^7 split into whole seconds and the rest, so nothing overflows.
  return static_cast<int64_t>(samples / sampleRate * 10000000ull +
                              samples % sampleRate * 10000000ull / sampleRate);
}

MuxWorkerResult RunMuxWorkerLoop(MuxEngine& engine, const MuxEngineParams& params,
                                 MuxWorkerHost& host) {
  const DoubleRoundingScope rounding;
  if (!engine.Init(&params)) return MuxWorkerResult::kInitFailed;
  StreamRecord records[2];
  records[0].Ended = params.HasAudio == 0;
  records[1].Ended = params.HasVideo == 0;
  bool timeBaseSet = false;
  int64_t timeBase = 0;
  MuxWorkerResult result = MuxWorkerResult::kCompleted;

  auto passEnd = [&](uint32_t s, StreamRecord& r, const MuxAccessUnit& end) {
    if (r.Ended) return;
    r.Ended = true;
    engine.Process(s, &end);
  };

  for (;;) {
    const uint32_t s = engine.NextStream();
    if (s > 1) break;
    StreamRecord& r = records[s];
    MuxSampleSource& queue = host.Queue(s);
    // The engine asks for a stream whose end it already has: nothing more can come, and
    // offering the end again would only spin.
    if (r.Ended && !r.HasCurrent && !r.OutPending) break;
    if (!r.HasCurrent) {
      MuxQueueEntry entry = queue.Peek(&r.Sample);
      while (entry == MuxQueueEntry::kNone) {
        entry = queue.WaitPeek(kWaitSliceMs, &r.Sample);
        // After Stop an empty queue means the stream has ended.
        if (entry == MuxQueueEntry::kNone && host.IsStopped()) host.EndStream(s);
      }
      r.CurrentIsSample = entry == MuxQueueEntry::kSample;
      r.HasCurrent = true;
      r.JustTaken = true;
    }
    if (r.First && r.CurrentIsSample) {
      r.First = false;
      const bool split = !host.IsFramed(s) &&
                         (s == 1 ? params.VideoKind == kMuxVideoMpeg
                                 : params.AudioKind != kMuxAudioWma);
      if (split) {
        r.Splitter.reset(new (std::nothrow) StreamSplitter(s));
        if (!r.Splitter) {
          result = MuxWorkerResult::kOutOfMemory;
          break;
        }
        r.Splitter->Reset(s == 1 ? kSplitKindUnknown : SplitterKindForAudio(params.AudioKind), 0);
      }
    }
    if (r.JustTaken) {
      r.JustTaken = false;
      if (r.CurrentIsSample) {
        r.Unit.Flags = (r.Sample.TimeValid ? kUnitTimeValid : 0) |
                       ((r.Sample.NavigationMark & 3) << kUnitNavMarkShift);
        r.Unit.Data = r.Sample.Data;
        r.Unit.Length = r.Sample.Length;
        r.Unit.Time = r.Sample.TimeValid ? r.Sample.Start * 1e-7 : 0.0;
        if (r.Sample.TimeValid) host.NotePosition(r.Sample.Start);
      } else {
        r.Unit = MuxAccessUnit{nullptr, kUnitEndOfStream, 0.0, 0};
      }
    }
    auto releaseCurrent = [&]() {
      queue.Pop();
      r.HasCurrent = false;
    };
    if (!r.Splitter) {
      if (!(r.Unit.Flags & kUnitEndOfStream)) {
        const int32_t taken = engine.Process(s, &r.Unit);
        if (taken >= 0 && static_cast<uint32_t>(taken) >= r.Unit.Length) releaseCurrent();
      } else {
        passEnd(s, r, r.Unit);
        releaseCurrent();
      }
    } else {
      if (!r.OutPending) {
        const uint32_t before = r.Unit.Length;
        r.Splitter->Parse(&r.Unit, &r.Out, &r.Info);
        if (r.Out.Length == 0 && !(r.Out.Flags & kUnitEndOfStream) && before > 0 &&
            r.Unit.Length == before) {
          // The splitter neither took a byte nor gave one out: offered again, the same unit
          // would get the same answer for ever. What it holds goes out as it stands.
          r.Splitter->Parse(nullptr, &r.Out, &r.Info);
        }
        r.OutPending = true;
        const bool outIsEnd = (r.Out.Flags & kUnitEndOfStream) != 0;
        if (r.Unit.Length == 0 && (r.CurrentIsSample || outIsEnd)) {
          releaseCurrent();
        } else if (s == 0 && r.CurrentIsSample && !outIsEnd && (r.Out.Flags & kUnitTimeValid) &&
                   records[1].Splitter == nullptr && r.Info.PictureOffset == 0) {
          // Frames cut out of one chunk share its time: give each its own, counted from the
          // first frame's time by the samples before it.
          const int64_t t = static_cast<int64_t>(r.Out.Time * 10000000.0);
          const MuxAudioInfo* info = params.AudioFormat;
          bool regenerate = false;
          int64_t d = 0;
          if ((r.Info.Kind == kSplitAudioMpegLayer12 || r.Info.Kind == kSplitAudioMpegLayer3) &&
              info != nullptr && info->SamplesPerSec > 0 && r.Splitter->SamplesPerFrame() > 0) {
            d = FrameTimeOffset(r.Info.FrameNumber, r.Splitter->SamplesPerFrame(),
                                info->SamplesPerSec);
            regenerate = true;
          } else if (r.Info.Kind == kSplitAudioAc3 && info != nullptr &&
                     info->SamplesPerSec == 48000) {
            d = static_cast<int64_t>(r.Info.FrameNumber - 1) * 320000;
            regenerate = true;
          }
          if (regenerate) {
            // The base is the time of frame 1, also when the first frame regenerated is a later
            // one (frame 1 used up its chunk and kept the chunk's time).
            if (!timeBaseSet) {
              timeBase = t - d;
              timeBaseSet = true;
            }
            r.Out.Time = (timeBase + d) * 1e-7;
            host.AddTimePair(timeBase + d, t);
          }
        }
      }
      if (r.Out.Flags & kUnitEndOfStream) {
        r.OutPending = false;
        passEnd(s, r, r.Out);
      } else if (r.Out.Length == 0) {
        r.OutPending = false;  // nothing was cut yet: fetch more input
      } else {
        const int32_t taken = engine.Process(s, &r.Out);
        if (taken >= 0 && static_cast<uint32_t>(taken) >= r.Out.Length) r.OutPending = false;
      }
    }
    if (engine.Failed()) break;
    if (records[0].Ended && records[1].Ended) break;
  }
  if (engine.Failed()) result = MuxWorkerResult::kDeliveryFailed;
  engine.Reset();
  if (params.Sink != nullptr) params.Sink->Flush();
  return result;
}
