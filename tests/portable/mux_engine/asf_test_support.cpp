/*
 * Helpers for the ASF tests: they run the multiplexer in memory and prepare its input.
 * WriteAsfFiles queues the units of an AsfRun, drives the engine with an ASF writer and returns
 * the files from the sink; WriteAsf keeps the first. MakeWmaStream gets real WMA packets by way of
 * AsfFixture, which runs ffmpeg. Failures come back as empty results, so callers must check for
 * them.
 */
#include "tests/portable/mux_engine/asf_test_support.h"

#include <map>

#include "filters/multiplexer/engine/asf/asf_writer.h"
#include "filters/multiplexer/engine/mp4/h264_access_unit.h"
#include "tests/portable/mux_engine/peer_tools.h"

std::vector<std::vector<uint8_t>> WriteAsfFiles(const AsfRun& run) {
  // The creation time and file id are fixed, so equal input can give equal bytes.
  AsfWriter writer([] { return kAsfTestCreationTime; }, [] { return kAsfTestFileId; });
  MemoryBlockSink sink;
  MemoryHost host;
  if (run.Video) {
    // Queue 1 carries video and queue 0 audio.
    QueueUnits(host.queues[1], run.Video->Bytes, run.Video->Units, 0);
    for (size_t i = 0; i < run.VideoUntimed.size() && i < host.queues[1].chunks.size(); ++i)
      if (run.VideoUntimed[i]) host.queues[1].chunks[i].TimeValid = false;
  }
  if (run.Audio) QueueUnits(host.queues[0], run.Audio->Bytes, run.Audio->Units, 0);
  MuxEngineParams p{};
  p.HasAudio = run.Audio != nullptr;
  p.HasVideo = run.Video != nullptr;
  p.Mode = kMuxModeAsf;
  p.Sink = &sink;
  p.MaxSize = run.MaxSize;
  p.AudioKind = run.AudioKind;
  p.AudioFormat = &run.AudioInfo;
  p.VideoKind = run.VideoKind;
  p.VideoFormat = &run.VideoInfo;
  MuxEngine engine;
  engine.AttachWriter(kMuxModeAsf, &writer);
  // An incomplete run yields no files at all, even if the sink already holds some.
  if (RunMuxWorkerLoop(engine, p, host) != MuxWorkerResult::kCompleted || engine.Failed()) return {};
  return sink.files;
}

std::vector<uint8_t> WriteAsf(const AsfRun& run) {
  const std::vector<std::vector<uint8_t>> files = WriteAsfFiles(run);
  return files.empty() ? std::vector<uint8_t>() : files[0];
}

// Makes each file once per process, keyed by name alone: a second call with the same name but
// other arguments returns the first file. A failed command is remembered as an empty path and not
// tried again.
std::string AsfFixture(const std::string& name, const std::string& ffmpegArgs) {
  static const std::string dir = MakeTempDirectory("asf");
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string path = dir + "/" + name;
  const int rc = RunCommand("ffmpeg -v error -y " + ffmpegArgs + " \"" + path + "\" 2>&1");
  return made[name] = rc == 0 ? path : std::string();
}

WmaStream MakeWmaStream(uint32_t bitRate, double start) {
  WmaStream w;
  const std::string rate = std::to_string(bitRate);
  const std::string encode = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:a wmav2 -b:a " + rate;
  // The WAVEFORMATEX the encoder gives (with its 10 bytes of set-up) from a WAV file, the
  // packets as ffmpeg copies them out.
  const std::string wav = AsfFixture("wma" + rate + ".wav", encode + " -f wav");
  const std::string data = AsfFixture("wma" + rate + ".data", "-i \"" + wav + "\" -map 0:a -c copy -f data");
  const std::vector<uint8_t> header = ReadFileBytes(wav);
  if (header.size() < 40 || data.empty()) return w;
  // Reads n bytes as a little-endian number, starting from the highest: 80 BB 00 00 gives 0xBB80 =
  // 48000.
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | header[at + i];
    return v;
  };
  const size_t fmt = 20;  // after "RIFF", size, "WAVE", "fmt ", size
  w.Info.FormatTag = le(fmt, 2);
  w.Info.Channels = le(fmt + 2, 2);
  w.Info.SamplesPerSec = le(fmt + 4, 4);
  // The header holds average bytes per second, hence the factor 8.
  w.Info.BitRate = le(fmt + 8, 4) * 8;
  w.Info.BlockAlign = le(fmt + 12, 2);
  w.Info.BitsPerSample = le(fmt + 14, 2);
  w.Info.ExtraSize = std::min<uint32_t>(le(fmt + 16, 2), sizeof w.Info.Extra);
  for (uint32_t i = 0; i < w.Info.ExtraSize; ++i) w.Info.Extra[i] = header[fmt + 18 + i];
  w.Stream.Bytes = ReadFileBytes(data);
  const uint32_t block = w.Info.BlockAlign;
  // Only whole blocks become units; a shorter rest is dropped. Each block stands for 2048 samples,
  // so at 48000 Hz the times advance by about 42.7 ms.
  for (uint32_t o = 0; block > 0 && o + block <= w.Stream.Bytes.size(); o += block)
    w.Stream.Units.push_back({o, block, start + w.Stream.Units.size() * 2048.0 / w.Info.SamplesPerSec, 0, 0});
  return w;
}

// Cuts each access unit into one unit per NAL. All keep the access unit's time, but untimed,
// parallel to the new units, marks every one after the first.
UnitStream SplitIntoNals(const UnitStream& s, std::vector<bool>* untimed) {
  UnitStream out;
  out.Bytes = s.Bytes;
  untimed->clear();
  for (const TestUnit& u : s.Units) {
    const uint8_t* base = s.Bytes.data() + u.Offset;
    const std::vector<H264Nal> nals = SplitAnnexB(base, u.Length);
    for (size_t k = 0; k < nals.size(); ++k) {
      // Each NAL keeps its start code: from the end of the previous NAL's data.
      const uint32_t begin = k == 0 ? 0 : static_cast<uint32_t>(nals[k - 1].Data + nals[k - 1].Length - base);
      // The last NAL runs to the end of the access unit, so the pieces cover it without gaps.
      const uint32_t end = k + 1 < nals.size() ? static_cast<uint32_t>(nals[k].Data + nals[k].Length - base) : u.Length;
      out.Units.push_back({u.Offset + begin, end - begin, u.Time, 0, 0});
      untimed->push_back(k > 0);
    }
  }
  return out;
}

std::vector<uint8_t> SwapBytePairs(std::vector<uint8_t> b) {
  // The last byte of an odd length stays in place, and writing i + 1 < size() avoids the wrap of
  // size() - 1 on empty input.
  for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}
