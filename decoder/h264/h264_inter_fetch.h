// The fetch of one predicted block from a reference frame or field (ISO/IEC 14496-10 8.4.2.2):
// quarter-sample luma and eighth-sample chroma through the decoder kernels, with the position
// limited to where the padded reference still gives the samples of the unlimited position.
#pragma once
#include <algorithm>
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
// Where a full-sample luma block (vector fraction 0) lies in the plane itself, so a kernel that
// combines two lists can read it without a copy; null where the fetch would interpolate, or
// would read a field's lines outside the field. Rows are plane.lineStep apart.
// Inline: asked once per list of every two-list block.
inline const uint8_t* H264LumaInPlace(const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx, int32_t mvy,
                                      int32_t width, int32_t height) {
  if (((mvx | mvy) & 3) != 0) return nullptr;
  // Full samples read no taps around the block: a block wholly beside the picture repeats the
  // edge columns wherever it lies, so it is kept within the 16 columns of padding; the line
  // limit is the fetch's own. A field reads only its own lines in place.
  const int32_t sx = std::clamp(x + (mvx >> 2), -width, plane.width);
  const int32_t sy = std::clamp(y + (mvy >> 2), -height - 3, plane.lines + 1);
  if (plane.field && (sy < 0 || sy + height > plane.lines)) return nullptr;
  return plane.origin + sy * plane.lineStep + sx;
}
// The same for an interleaved chroma block whose vector has no eighth-sample fraction, limited
// as its fetch limits it.
inline const uint8_t* H264ChromaInPlace(const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx,
                                        int32_t mvy, int32_t width, int32_t height) {
  if (((mvx | mvy) & 7) != 0) return nullptr;
  const int32_t cx = std::clamp(x + (mvx >> 3), -width, plane.width - 1);
  const int32_t cy = std::clamp(y + (mvy >> 3), -height, plane.lines - 1);
  if (plane.field && (cy < 0 || cy + height > plane.lines)) return nullptr;
  return plane.origin + cy * plane.lineStep + 2 * cx;
}
// Asks the memory system for the lines the chroma fetch of the same arguments will read, so
// that the luma work done in between hides their latency.
void H264PrefetchChroma(const H264FetchPlane& plane, int32_t x, int32_t y, int32_t mvx, int32_t mvy, int32_t width,
                        int32_t height);
