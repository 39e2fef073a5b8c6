// The fetch of one predicted block from a reference frame or field (ISO/IEC 14496-10 8.4.2.2):
// quarter-sample luma and eighth-sample chroma through the decoder kernels, with the position
// limited to where the padded reference still gives the samples of the unlimited position.
#pragma once
#include <cstdint>

#include "decoder/kernels/decoder_kernels.h"

// A reference plane as a block reads it: its line 0 (a field: the field's first line in the
// frame store), the distance between its lines, its lines and its width in samples (luma) or
// sample pairs (interleaved chroma). Frames read their padding above and below; a field's
// lines outside the field are made from its edge lines, as the padding repeats the frame's.
struct H264FetchPlane {
  const uint8_t* origin = nullptr;
  int32_t lineStep = 0;
  int32_t lines = 0;
  int32_t width = 0;
  bool field = false;
};

// Luma block of width x height samples (16, 8 or 4 each; 4 only as 4x4) whose top-left sample
// sits at (x, y) of the plane, moved by the quarter-sample vector (mvx, mvy) of the plane's own
// lines.
void H264FetchLuma(DecoderKernels* k, const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx,
                   int32_t mvy, int32_t width, int32_t height, uint8_t* dst, int32_t dstStride);
// Interleaved Cb/Cr block of width x height chroma samples (8, 4 or 2 each; 2 only as 2x2) at
// chroma position (x, y), moved by the eighth-sample vector (mvx, mvy).
void H264FetchChroma(DecoderKernels* k, const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx,
                     int32_t mvy, int32_t width, int32_t height, uint8_t* dst, int32_t dstStride);
// Asks the memory system for the lines the chroma fetch of the same arguments will read, so
// that the luma work done in between hides their latency.
void H264PrefetchChroma(const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx, int32_t mvy, int32_t width,
                        int32_t height);
