// The chroma kernels filter Cb and Cr, interleaved, with one threshold record. When the two
// components have their own QP offsets each is filtered in its own pass: the bytes the filter
// may change (p0 and q0) are kept from the Cb pass for Cb and from the Cr pass for Cr.
#pragma once
#include <cstdint>
#include <cstring>

#include "decoder/h264/h264_deblock_strength.h"

// `filter(params)` runs the interleaved kernel on the edge at q0; a vertical edge covers `lines`
// lines of p1 p0 q0 q1 (4 bytes from q0 - 2), a horizontal one the lines above and at q0.
template <typename Filter>
void FilterChromaPerComponent(uint8_t* q0, int32_t lineStep, bool vertical, int32_t lines, const Filter& filter,
                              const H264DeblockParams& cb, const H264DeblockParams& cr) {
  if (!vertical) lines = 2;
  const int32_t bytes = vertical ? 4 : 16;
  uint8_t* origin = vertical ? q0 - 2 : q0 - lineStep;
  uint8_t before[8][16], afterCb[8][16];
  for (int32_t y = 0; y < lines; ++y) std::memcpy(before[y], origin + y * lineStep, bytes);
  filter(cb);
  for (int32_t y = 0; y < lines; ++y) {
    std::memcpy(afterCb[y], origin + y * lineStep, bytes);
    std::memcpy(origin + y * lineStep, before[y], bytes);
  }
  filter(cr);
  for (int32_t y = 0; y < lines; ++y)
    for (int32_t x = 0; x < bytes; x += 2) origin[y * lineStep + x] = afterCb[y][x];
}
