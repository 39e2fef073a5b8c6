// Encodes raw capture frames through the engine with its picture stages and keeps, for every
// coded picture, the macroblock records the motion analysis left and the luma error of the
// engine's reconstruction, so that a test or a benchmark can judge the analysis as well as the
// stream. Also makes the panning clips such judgements need.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/core/macroblock_record.h"
#include "include/encoder_params.h"
#include "tests/portable/encoder_core/raw_input_driver.h"

// Motion-analysis words 33-46 the way the Video Encoder filter sets them from an effort bit set
// (bit 0: no vector search; bit 1: reduced planes; bits 2, 3: full-sample step for I/P and B;
// bits 4, 5: sub-sample refinement for I/P and B; bit 6: the wider local search for B).
void SetMotionEffort(EncoderParams* params, uint32_t effort);

// Effort words of the filter's quality levels used by the tests: the default level (quality 75
// on an SSE2 processor) and the lowest, which searches no vectors.
constexpr uint32_t kEffortDefault = 318;
constexpr uint32_t kEffortZeroVectors = 1;

struct AnalysedPicture {
  int32_t frameNumber = 0;
  int32_t type = 0;  // 1 I, 2 P, 3 B
  int64_t lumaSsd = 0;
  std::vector<MacroblockRecord> records;  // as the coder read them, row by row
  YuvPicture reconstruction;               // the engine's reconstruction, display size
};

struct AnalysedRun {
  bool ok = false;
  std::vector<uint8_t> stream;
  std::vector<AnalysedPicture> pictures;  // coding order
  std::vector<RecordingSink::Picture> samples;  // each picture's place in the stream
  int32_t mbWidth = 0;
  int32_t mbHeight = 0;

  // Luma PSNR of the engine's reconstruction over all pictures against their sources.
  double LumaPsnr(int32_t width, int32_t height) const;
};

// Encodes the frames (display order; the last ends the stream) with the given parameters; the
// sink and the statistics callback of params are replaced.
AnalysedRun EncodeAnalysed(const EncoderParams& params, const std::vector<RawFrame>& frames,
                           uint32_t fourcc);

// A clip that pans over a fixed detailed picture by (dx, dy) samples per frame: frame n shows
// the window at (dx·n, dy·n). The synthetic one is made here (layered value noise with soft
// edges and fine grain, like a photograph of foliage); the ffmpeg one crops a still of a
// Mandelbrot rendering with grain (empty when ffmpeg is missing).
std::vector<YuvPicture> MakeSyntheticPan(int32_t width, int32_t height, int32_t frames, int32_t dx,
                                         int32_t dy);
std::vector<YuvPicture> MakeFfmpegPan(int32_t width, int32_t height, int32_t frames, int32_t dx,
                                      int32_t dy);
// The ffmpeg filter graph of that clip in 4:4:4, with grain of the given strength (noise
// filter strength, 0-100).
std::string FfmpegPanGraph(int32_t width, int32_t height, int32_t frames, int32_t dx, int32_t dy,
                           int32_t grain);

// The coded stream of the frames alone, nothing recorded on the way (for timing); empty when
// the engine refuses the parameters or a frame.
std::vector<uint8_t> EncodePlain(const EncoderParams& params, const std::vector<RawFrame>& frames,
                                 uint32_t fourcc);
