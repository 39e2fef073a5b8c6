#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/asf/asf_bytes.h"
#include "filters/multiplexer/engine/mux_types.h"
#include "tests/portable/mux_engine/mp4_fixtures.h"

// Runs of the engine with the ASF writer over memory, and the streams its tests feed.

struct AsfRun {
  const UnitStream* Video = nullptr;
  uint32_t VideoKind = kMuxVideoMpeg;
  MuxVideoInfo VideoInfo{};
  const UnitStream* Audio = nullptr;
  uint32_t AudioKind = kMuxAudioMpeg;
  MuxAudioInfo AudioInfo{};
  int64_t MaxSize = 0;
  // Video units without a time of their own: H.264 fed one NAL per unit.
  std::vector<bool> VideoUntimed;
};

// The files the engine writes (one per discontinuity); empty when the run did not complete.
std::vector<std::vector<uint8_t>> WriteAsfFiles(const AsfRun& run);
std::vector<uint8_t> WriteAsf(const AsfRun& run);

// What the tests' clock and GUID source answer.
constexpr uint64_t kAsfTestCreationTime = 134117568000000000ull;  // 2026-01-01 00:00 UTC
constexpr AsfGuid kAsfTestFileId = {0x01234567, 0x89AB, 0x4CDE, {0x8F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};

// A file of the fixture directory made by ffmpeg from the arguments (once); empty on failure.
std::string AsfFixture(const std::string& name, const std::string& ffmpegArgs);

// WMA version 2 packets from an ffmpeg encode, cut at the block alignment and timed 2048
// samples apart from start, with the pin description the encoder's WAVEFORMATEX gives.
struct WmaStream {
  UnitStream Stream;
  MuxAudioInfo Info{};
};
WmaStream MakeWmaStream(uint32_t bitRate, double start);

// The H.264 access units of s split into one unit per NAL; untimed marks the NALs after the
// first of each access unit.
UnitStream SplitIntoNals(const UnitStream& s, std::vector<bool>* untimed);

// Byte swap of 16-bit samples.
std::vector<uint8_t> SwapBytePairs(std::vector<uint8_t> b);
