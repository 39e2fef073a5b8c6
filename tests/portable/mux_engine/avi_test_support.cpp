/*
 * Helpers for the AVI tests, in two groups. One cuts elementary streams into units, queues them
 * and runs the mux engine with the AVI writer into memory. The other calls ffmpeg and ffprobe to
 * make input files and to read finished ones back as stream lists, packet times, raw payloads or
 * warnings. Most failures come back as an empty result and not as an exception, so callers have to
 * check for emptiness before they rely on the content.
 */
#include "tests/portable/mux_engine/avi_test_support.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include "filters/multiplexer/engine/avi_writer.h"
#include "filters/multiplexer/engine/mux_engine.h"
#include "tests/portable/mux_engine/peer_tools.h"

std::vector<std::vector<uint8_t>> RunAviInMemory(const AviRunParams& p) {
  MemoryBlockSink sink;
  MemoryHost host;
  // Queue 1 is video and queue 0 is audio, the engine's stream numbers. A null Bytes pointer
  // leaves the stream out both here and in the Has flags below.
  if (p.Video.Bytes != nullptr) QueueUnits(host.queues[1], *p.Video.Bytes, p.Video.Units, 0);
  if (p.Audio.Bytes != nullptr) QueueUnits(host.queues[0], *p.Audio.Bytes, p.Audio.Units, 0);
  MuxEngineParams e{};
  e.HasVideo = p.Video.Bytes != nullptr;
  e.HasAudio = p.Audio.Bytes != nullptr;
  e.Mode = kMuxModeAvi;
  e.Sink = &sink;
  e.MaxSize = p.MaxSize;
  e.AudioKind = p.AudioKind;
  e.AudioFormat = p.AudioFormat;
  e.VideoFormat = p.VideoFormat;
  MuxEngine engine;
  AviWriter writer;
  engine.AttachWriter(kMuxModeAvi, &writer);
  // Any result but completion returns no files at all, so a partly written file is not mistaken
  // for output.
  if (RunMuxWorkerLoop(engine, e, host) != MuxWorkerResult::kCompleted) return {};
  return sink.files;
}

std::vector<TestUnit> CutMpeg4Units(const std::vector<uint8_t>& es, double fps, double start) {
  std::vector<uint32_t> starts;
  // Holds the offset of the first start code since the last picture, or -1 if there was none.
  // Headers thus go with the picture that follows them: with start codes at 0 and 20 and pictures
  // at 50 and 400, the units start at 0 and 400.
  int64_t headers = -1;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    if (es[i + 3] == 0xB6) {
      starts.push_back(headers >= 0 ? static_cast<uint32_t>(headers) : static_cast<uint32_t>(i));
      headers = -1;
    } else if (headers < 0) {
      headers = static_cast<int64_t>(i);
    }
  }
  std::vector<TestUnit> units;
  if (starts.empty()) return units;
  // Bytes before the first start code join the first unit, so the units together cover the whole
  // stream.
  starts[0] = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    const uint32_t end = k + 1 < starts.size() ? starts[k + 1] : static_cast<uint32_t>(es.size());
    // Times rise evenly in stream order, so they are display times only for a stream without B
    // pictures.
    units.push_back({starts[k], end - starts[k], start + k / fps, 0, 0});
  }
  return units;
}

std::vector<uint8_t> JoinUnits(const std::vector<uint8_t>& es, const std::vector<TestUnit>& units) {
  std::vector<uint8_t> out;
  for (const TestUnit& u : units) out.insert(out.end(), es.begin() + u.Offset, es.begin() + u.Offset + u.Length);
  return out;
}

std::string MakePeerFile(const std::string& name, const std::string& ffmpegArgs) {
  if (!PeerToolsAvailable()) return std::string();
  static const std::string dir = MakeTempDirectory("avipeer");
  const std::string path = dir + "/" + name;
  std::ifstream probe(path, std::ios::binary);
  // An existing file is reused by name alone. Calls with different ffmpeg arguments need different
  // names, or the second gets the first one's file.
  if (probe.good()) return path;
  if (RunCommand("ffmpeg -hide_banner -loglevel error -y " + ffmpegArgs + " " + path + " 2>&1") != 0)
    return std::string();
  return path;
}

std::vector<ProbedStream> ProbeStreams(const std::string& path) {
  std::string text;
  RunCommand("ffprobe -v error -count_packets -show_entries stream=codec_type,codec_name,nb_read_packets "
             "-of compact=p=0 \"" + path + "\"",
             &text);
  std::vector<ProbedStream> out;
  for (const auto& fields : SplitLines(text, '|')) {
    // Each field is a key=value pair, so values are looked up by name and the order in which
    // ffprobe prints them does not matter. A missing packet count reads as 0.
    std::map<std::string, std::string> kv;
    for (const std::string& f : fields) {
      const size_t eq = f.find('=');
      if (eq != std::string::npos) kv[f.substr(0, eq)] = f.substr(eq + 1);
    }
    out.push_back({kv["codec_type"], std::strtoull(kv["nb_read_packets"].c_str(), nullptr, 10), kv["codec_name"]});
  }
  return out;
}

std::vector<double> ProbePacketTimes(const std::string& path, const std::string& type) {
  std::string text;
  RunCommand("ffprobe -v error -select_streams " + type + ":0 -show_entries packet=pts_time,dts_time "
             "-of csv=p=0 \"" + path + "\"",
             &text);
  std::vector<double> times;
  for (const auto& fields : SplitLines(text, ',')) {
    // Video in AVI carries decode times only.
    const std::string& t = !fields.empty() && fields[0] != "N/A" ? fields[0] : fields.size() > 1 ? fields[1] : "";
    // A packet with neither time gives 0 instead of being skipped, so the result keeps one entry
    // for each line.
    times.push_back(std::strtod(t.c_str(), nullptr));
  }
  return times;
}

std::vector<uint8_t> ExtractStream(const std::string& path, const std::string& type) {
  const std::string out = path + "." + type + ".data";
  // The packets are copied, not decoded, so the bytes returned are the stored payloads end to end,
  // without chunk headers or padding.
  if (RunCommand("ffmpeg -hide_banner -v error -y -i \"" + path + "\" -map 0:" + type + ":0 -c copy -f data \"" +
                 out + "\" 2>&1") != 0)
    return {};
  return ReadFileBytes(out);
}

std::string DecodeWarnings(const std::string& path) {
  std::string text;
  RunCommand("ffmpeg -hide_banner -nostdin -v warning -i \"" + path + "\" -f null - 2>&1", &text);
  return text;
}
