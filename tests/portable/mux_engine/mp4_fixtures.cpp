/*
 * Cuts elementary streams into timed access units and multiplexes them into an MP4 file in memory.
 * The cutters fill a UnitStream with a copy of the stream and with units that refer to it by
 * offset and length; WriteMp4 queues video as stream 1 and audio as stream 0, runs the engine with
 * an Mp4Writer and returns the file. Payload gives a unit's bytes back for comparison.
 */
#include "tests/portable/mux_engine/mp4_fixtures.h"

#include "filters/multiplexer/engine/mp4/mp4_writer.h"
#include "tests/portable/mux_engine/peer_tools.h"

std::vector<uint8_t> UnitStream::Payload(size_t i, bool stripAdts) const {
  const TestUnit& u = Units[i];
  uint32_t skip = 0;
  // The low bit of the second ADTS byte says that there is no CRC: the header is then 7 bytes,
  // otherwise 9.
  if (stripAdts && u.Length >= 7 && Bytes[u.Offset] == 0xFF) skip = (Bytes[u.Offset + 1] & 1) ? 7 : 9;
  return std::vector<uint8_t>(Bytes.begin() + u.Offset + skip, Bytes.begin() + u.Offset + u.Length);
}

UnitStream CutPictures(const std::vector<uint8_t>& es, uint32_t pictureCode, double fps,
                       double start) {
  UnitStream s;
  s.Bytes = es;
  std::vector<uint32_t> starts;
  bool afterPicture = true;
  for (uint32_t i = 0; i + 4 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    // A unit begins at the first start code after the previous picture's.
    if (afterPicture) starts.push_back(i);
    afterPicture = es[i + 3] == pictureCode;
    // Together with the loop's own step this skips the whole four-byte start code.
    i += 3;
  }
  // MPEG-1/2 slices follow the picture start code: only a new picture or header ends a unit.
  if (pictureCode == 0x00) {
    // The first pass would have begun a unit at the first slice after each picture code, so its
    // result is dropped.
    starts.clear();
    bool inPicture = false;
    for (uint32_t i = 0; i + 4 <= es.size(); ++i) {
      if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
      const uint8_t code = es[i + 3];
      const bool header = code == 0xB3 || code == 0xB8 || code == 0x00;
      // In B3 B8 00 slices 00 the first unit begins at B3 and keeps B8 and the first 00, as no
      // picture has been seen yet; the second 00 opens the next unit.
      if (header && (inPicture || starts.empty())) starts.push_back(i);
      if (code == 0x00) inPicture = true;
      else if (header) inPicture = false;
      i += 3;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint32_t end = k + 1 < starts.size() ? starts[k + 1] : static_cast<uint32_t>(es.size());
    // A unit runs up to the next one's start, the last to the end of the stream. At 25 fps from
    // 1.0 s the third is timed 1.08 s.
    s.Units.push_back({starts[k], end - starts[k], start + k / fps, 0, 0});
  }
  return s;
}

UnitStream CutAdtsFrames(const std::vector<uint8_t>& es, uint32_t sampleRate, double start) {
  UnitStream s;
  s.Bytes = es;
  for (uint32_t o = 0; o + 7 <= es.size();) {
    // The 13-bit frame length, header included, is spread over three bytes: 2, 8 and 3 bits.
    const uint32_t length = ((es[o + 3] & 3u) << 11) | (uint32_t{es[o + 4]} << 3) | (es[o + 5] >> 5);
    // A frame cut off by the end of the stream is left out; the lower limit keeps a length of 0
    // from looping forever.
    if (length < 7 || o + length > es.size()) break;
    // An AAC frame holds 1024 samples, about 21.3 ms at 48 kHz.
    s.Units.push_back({o, length, start + s.Units.size() * 1024.0 / sampleRate, 0, 0});
    o += length;
  }
  return s;
}

UnitStream ProbedAudio(const std::string& path, double start) {
  UnitStream s;
  s.Bytes = ReadFileBytes(path);
  s.Units = ProbeAudioUnits(path, start);
  return s;
}

UnitStream LpcmBlocks(const std::vector<uint8_t>& pcm, uint32_t blockBytes, uint32_t channels,
                      uint32_t sampleRate, double start) {
  UnitStream s;
  s.Bytes = pcm;
  // The rate is in bytes a second for 16-bit samples: stereo at 48 kHz gives 192,000.
  s.Units = CutLpcmUnits(pcm, blockBytes, 2 * channels * sampleRate, start);
  return s;
}

std::vector<uint8_t> WriteMp4(const Mp4Run& run) {
  // A fixed clock keeps the creation time, and so the file's bytes, the same in each run.
  Mp4Writer writer([] { return kTestCreationTime; });
  MemoryBlockSink sink;
  MemoryHost host;
  if (run.Video) QueueUnits(host.queues[1], run.Video->Bytes, run.Video->Units, 0);
  if (run.Audio) QueueUnits(host.queues[0], run.Audio->Bytes, run.Audio->Units, 0);
  MuxEngineParams p{};
  p.HasAudio = run.Audio != nullptr;
  p.HasVideo = run.Video != nullptr;
  p.Mode = run.Mode;
  p.Sink = &sink;
  p.AudioKind = run.AudioKind;
  p.AudioFormat = &run.AudioInfo;
  p.VideoKind = run.VideoKind;
  p.VideoFormat = &run.VideoInfo;
  p.MaxSize = run.MaxSize;
  MuxEngine engine;
  engine.AttachWriter(run.Mode, &writer);
  if (RunMuxWorkerLoop(engine, p, host) != MuxWorkerResult::kCompleted) return {};
  // An MP4 recording ends at its size limit: never a second file.
  if (sink.files.size() != 1) return {};
  return sink.files[0];
}

UnitStream CutH264AccessUnits(const std::vector<uint8_t>& es, double fps, double start) {
  UnitStream s;
  s.Bytes = es;
  std::vector<uint32_t> starts;
  bool afterSlice = false;
  for (uint32_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const uint32_t at = (i > 0 && es[i - 1] == 0) ? i - 1 : i;  // a 4-byte start code
    const uint32_t type = es[i + 3] & 0x1F;
    const bool slice = type == 1 || type == 5;
    // The slice header begins with the number of its first macroblock in Exp-Golomb code, where a
    // leading 1 bit means 0: this slice opens a picture.
    const bool firstSlice = slice && (es[i + 4] & 0x80) != 0;
    const bool leading = type == 6 || type == 7 || type == 8 || type == 9;
    // After a slice, parameter sets, SEI, a delimiter or a picture's first slice open a new unit;
    // further slices of the same picture stay in the current one.
    if (starts.empty() || (afterSlice && (leading || firstSlice))) starts.push_back(at);
    afterSlice = slice;
    i += 3;
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint32_t end = k + 1 < starts.size() ? starts[k + 1] : static_cast<uint32_t>(es.size());
    s.Units.push_back({starts[k], end - starts[k], start + k / fps, 0, 0});
  }
  return s;
}
