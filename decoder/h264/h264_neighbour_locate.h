// The macroblock holding a location next to the current one (ISO/IEC 14496-10 6.4.12 with
// Table 6-4 in MBAFF frames), inline so that lookups with constant offsets fold: the
// neighbouring pairs come from FindPairNeighbours, which SetMbPosition runs.
#pragma once
#include "decoder/h264/h264_decoder_state.h"

// Always inlined: most callers pass constant offsets, and the location inside the current
// macroblock, the common case, then costs a compare.
__attribute__((always_inline)) inline H264PictureDecoder::Impl::NeighbourGridLoc
H264PictureDecoder::Impl::LocateNeighbour(int32_t xN, int32_t yN, bool chroma) const {
  const int32_t maxW = chroma ? 8 : 16, maxH = maxW, mask = maxW - 1;
  constexpr NeighbourGridLoc kNone{-1, 0, 0, 0};
  if (yN >= maxH || (xN >= maxW && yN >= 0)) return kNone;
  if (xN >= 0 && xN < maxW && yN >= 0) return {mbAddr, mbGrid, xN, yN};
  const int32_t gw = 4 * w;
  if (!mbaff) {
    const int32_t column = mbX + (xN < 0 ? -1 : (xN >= maxW ? 1 : 0));
    const int32_t row = mbY - (yN < 0 ? rowStep : 0);
    if (!MbAvailable(column, row)) return kNone;
    return {row * w + column, 4 * row * gw + 4 * column, xN & mask, yN & mask};
  }
  // A macroblock pair's bottom macroblock lies one record row (four grid rows) below its top.
  const int32_t bottomGrid = 4 * gw;
  if (yN >= 0) {  // A: the left pair
    const PairNeighbour& a = pairNeighbours[0];
    if (a.top < 0) return kNone;
    int32_t sel, yM;
    if (fieldMb == a.field) {
      sel = bottomMb ? 1 : 0, yM = yN;
    } else if (!fieldMb) {  // frame macroblock, field pair: its lines alternate
      sel = yN & 1, yM = (yN + (bottomMb ? maxH : 0)) >> 1;
    } else {  // field macroblock, frame pair: the upper half in the top macroblock
      sel = yN >= maxH / 2 ? 1 : 0;
      yM = 2 * yN + (bottomMb ? 1 : 0) - (sel ? maxH : 0);
    }
    return {a.top + sel * w, a.grid + sel * bottomGrid, xN & mask, yM};
  }
  if (!fieldMb && bottomMb) {
    // B is the pair's own top macroblock, C is not decoded yet, D lies in the left pair.
    if (xN >= 0) {
      if (xN >= maxW) return kNone;
      return {mbAddr - w, mbGrid - bottomGrid, xN, yN & mask};
    }
    const PairNeighbour& a = pairNeighbours[0];
    if (a.top < 0) return kNone;
    if (!a.field) return {a.top, a.grid, xN & mask, yN & mask};
    return {a.top + w, a.grid + bottomGrid, xN & mask, ((yN + maxH) >> 1) & mask};
  }
  // Every other location above lies in the pair row above: B, C or D.
  const PairNeighbour& n = pairNeighbours[xN < 0 ? 3 : (xN < maxW ? 1 : 2)];
  if (n.top < 0) return kNone;
  if (fieldMb && !bottomMb && n.field) return {n.top, n.grid, xN & mask, yN & mask};
  // A top field macroblock over a frame pair skips a line: its own parity's line above.
  const int32_t yM = fieldMb && !bottomMb ? 2 * yN : yN;
  return {n.top + w, n.grid + bottomGrid, xN & mask, yM & mask};
}
