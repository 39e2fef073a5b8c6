#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "filters/multiplexer/engine/mux_types.h"
#include "tests/portable/mux_engine/mux_test_support.h"

// Elementary streams cut into access units for the MP4 writer's tests, and a run of the
// engine with the writer attached over a memory sink.
struct UnitStream {
  std::vector<uint8_t> Bytes;
  std::vector<TestUnit> Units;
  // The bytes a reader gets back for unit i (AAC without its ADTS header).
  std::vector<uint8_t> Payload(size_t i, bool stripAdts) const;
};

// MPEG-4 part 2 or MPEG-1/2 video: one unit per picture, the headers in front of a picture in
// its unit, timed from start at fps (no B pictures).
UnitStream CutPictures(const std::vector<uint8_t>& es, uint32_t pictureCode, double fps,
                       double start);
// ADTS frames by their frame_length, timed 1024 samples apart.
UnitStream CutAdtsFrames(const std::vector<uint8_t>& es, uint32_t sampleRate, double start);
// A stream of units whose times are those ffprobe reports, from start.
UnitStream ProbedAudio(const std::string& path, double start);
UnitStream LpcmBlocks(const std::vector<uint8_t>& pcm, uint32_t blockBytes, uint32_t channels,
                      uint32_t sampleRate, double start);

struct Mp4Run {
  uint32_t Mode = kMuxModeMp4;
  const UnitStream* Video = nullptr;
  uint32_t VideoKind = kMuxVideoMpeg;
  MuxVideoInfo VideoInfo{};
  const UnitStream* Audio = nullptr;
  uint32_t AudioKind = kMuxAudioMpeg;
  MuxAudioInfo AudioInfo{};
  int64_t MaxSize = 0;
};

// The file the engine writes; empty when the run did not complete.
std::vector<uint8_t> WriteMp4(const Mp4Run& run);

// Seconds since 1904 that the tests' clock answers (2026-01-01 00:00 UTC).
constexpr uint64_t kTestCreationTime = 3849984000ull;

// H.264 access units of an Annex B stream: a unit begins at a delimiter, parameter set or SEI
// that follows a slice, or at a slice with first_mb_in_slice 0 that follows a slice.
UnitStream CutH264AccessUnits(const std::vector<uint8_t>& es, double fps, double start);
