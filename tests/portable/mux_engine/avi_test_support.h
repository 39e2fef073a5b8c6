#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/mux_types.h"
#include "tests/portable/mux_engine/mux_test_support.h"

// Streams and runs for the AVI writer's tests.

struct AviInput {
  const std::vector<uint8_t>* Bytes = nullptr;  // null: the pin is not connected
  std::vector<TestUnit> Units;
};

struct AviRunParams {
  AviInput Video, Audio;
  uint32_t AudioKind = kMuxAudioMpeg;
  const MuxAudioInfo* AudioFormat = nullptr;
  const MuxVideoInfo* VideoFormat = nullptr;
  int64_t MaxSize = 0;
};

// Multiplexes framed units through the worker loop into memory files (one per discontinuity).
std::vector<std::vector<uint8_t>> RunAviInMemory(const AviRunParams& p);

// MPEG-4 part 2 access units without B pictures, cut before each VOP with its leading headers,
// timed from start at fps.
std::vector<TestUnit> CutMpeg4Units(const std::vector<uint8_t>& es, double fps, double start);

// The concatenated bytes of the units.
std::vector<uint8_t> JoinUnits(const std::vector<uint8_t>& es, const std::vector<TestUnit>& units);

// A stream made by ffmpeg from the arguments (cached by name in one directory); empty on failure.
std::string MakePeerFile(const std::string& name, const std::string& ffmpegArgs);

// Per stream of the file as ffprobe reads it: type and packet count.
struct ProbedStream {
  std::string Type;
  uint64_t Packets;
  std::string Codec;
};
std::vector<ProbedStream> ProbeStreams(const std::string& path);
// Packet times (seconds) of the first stream of the type ("v" or "a").
std::vector<double> ProbePacketTimes(const std::string& path, const std::string& type);
// The stream's packets as ffmpeg copies them out, back to back.
std::vector<uint8_t> ExtractStream(const std::string& path, const std::string& type);
// What `ffmpeg -v warning -i path -f null -` prints.
std::string DecodeWarnings(const std::string& path);
