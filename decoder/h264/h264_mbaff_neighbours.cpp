// Macroblock positions and neighbour locations of frame and MBAFF pictures (ISO/IEC 14496-10
// 6.4.12.1, 6.4.12.2 with Table 6-4). In an MBAFF frame a location above or left of the current
// macroblock may lie in either macroblock of the neighbouring pair, depending on whether the
// current and the neighbouring pair are field or frame pairs.
#include "decoder/h264/h264_neighbour_locate.h"

// A pair row's grid rows were last touched a picture ago, far more data back than the caches
// hold, and the pair writes eight rows of each grid: their lines are asked for a few pairs
// ahead. A pair fills 16 bytes of a vector row, 8 of an |mvd| row and 4 of a byte grid's.
// Always inlined: a function that only prefetches counts as free of effects, and its calls
// would be dropped.
// Direct prediction in a B slice reads the colocated pair's records and vectors, decoded a
// picture or more ago: a frame's pairs keep their records in rows 2k and 2k + 1 and their
// vectors at 16 slots a record (a field-coded picture's second field lies further on, and
// its lines are then simply not asked for in time).
__attribute__((always_inline)) static inline void PrefetchColocatedPair(const H264PictureDecoder::Impl& s,
                                                                        int32_t top) {
  const H264DirectState& direct = s.direct;
  if (s.slice.sliceType != 1 || !direct.colRecords) return;
  for (int32_t row = 0; row < 2; ++row) {
    const int32_t addr = top + row * s.w;
    const MbRecord* record = direct.colRecords + addr;
    __builtin_prefetch(record, 0);
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(record) + sizeof(MbRecord) - 1, 0);
    for (int32_t list = 0; list < 2; ++list) {
      const uint32_t* slots = direct.colVectors[list] + 16 * addr;
      __builtin_prefetch(slots, 0);
      __builtin_prefetch(slots + 15, 0);
    }
  }
}

__attribute__((always_inline)) static inline void PrefetchPairGrids(const H264PictureDecoder::Impl& s) {
  constexpr int32_t kAhead = 4;  // pairs
  const int32_t column = s.mbX + kAhead;
  if (column >= s.w) return;
  const int32_t gw = 4 * s.w, first = 8 * (s.mbY >> 1) * gw + 4 * column;
  for (int32_t y = 0; y < 8; ++y) {
    const int32_t at = first + y * gw;
    for (int32_t list = 0; list < 2; ++list) {
      __builtin_prefetch(s.mvs[list].data() + at, 1);
      __builtin_prefetch(s.absMvd[list].data() + at, 1);
    }
  }
  // The pair's two records and their side vectors (28 and 64 bytes a macroblock and list).
  const int32_t top = 2 * (s.mbY >> 1) * s.w + column;
  for (int32_t row = 0; row < 2; ++row) {
    const MbRecord* record = s.records + top + row * s.w;
    __builtin_prefetch(record, 1);
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(record) + sizeof(MbRecord) - 1, 1);
    for (int32_t list = 0; list < 2; ++list) {
      if (!s.sideVectors[list]) continue;
      const uint32_t* slots = s.sideVectors[list] + 16 * (s.fieldBase + top + row * s.w);
      __builtin_prefetch(slots, 1);
      __builtin_prefetch(slots + 15, 1);
    }
  }
  PrefetchColocatedPair(s, top);
  // Byte grids: eight pairs' entries at a time, both ends, for the rows that start a new line.
  if (column & 7) return;
  for (int32_t y = 0; y < 8; ++y) {
    const int32_t at = first + y * gw;
    for (int32_t list = 0; list < 2; ++list) {
      __builtin_prefetch(s.refIdx[list].data() + at, 1);
      __builtin_prefetch(s.refIdx[list].data() + at + 31, 1);
      __builtin_prefetch(s.refPic[list].data() + at, 1);
      __builtin_prefetch(s.refPic[list].data() + at + 31, 1);
    }
    __builtin_prefetch(s.lumaCount.data() + at, 1);
    __builtin_prefetch(s.lumaCount.data() + at + 31, 1);
  }
  const int32_t cw = 2 * s.w, chromaFirst = 4 * (s.mbY >> 1) * cw + 2 * column;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t c = 0; c < 2; ++c) {
      __builtin_prefetch(s.chromaCount[c].data() + chromaFirst + y * cw, 1);
      __builtin_prefetch(s.chromaCount[c].data() + chromaFirst + y * cw + 15, 1);
    }
  for (int32_t row = 0; row < 2; ++row) {
    __builtin_prefetch(s.sliceOf.data() + top + row * s.w, 1);
    __builtin_prefetch(s.sliceOf.data() + top + row * s.w + 7, 1);
  }
}

// The pair at (column, pair row) as a neighbour of the current macroblock: its top record,
// first grid entry and field flag, or none outside the picture or the slice.
static H264PictureDecoder::Impl::PairNeighbour FindPair(const H264PictureDecoder::Impl& s, int32_t column,
                                                        int32_t row) {
  constexpr H264PictureDecoder::Impl::PairNeighbour kNone{-1, 0, false};
  if (column < 0 || column >= s.w || row < 0) return kNone;
  const int32_t top = 2 * row * s.w + column;
  if (s.sliceOf[top] != s.sliceIndex || top == s.mbAddr) return kNone;
  return {top, 32 * row * s.w + 4 * column, (s.records[top].typeFlags & kMbField) != 0};
}

// The first position in a pair: its column and row (stepped from the previous pair, which is
// the usual case, without a division) and the pairs around it.
__attribute__((noinline)) static void EnterPair(H264PictureDecoder::Impl& s, int32_t pair) {
  bool shifted = false;  // the next pair in the same pair row
  if (s.pairNeighboursOf >= 0 && pair == s.pairNeighboursOf + 1) {
    shifted = ++s.mbX < s.w;
    if (!shifted) {
      s.mbX = 0;
      s.mbY = (s.mbY & ~1) + 2;
    }
  } else {
    s.mbX = pair % s.w;
    s.mbY = 2 * (pair / s.w);
  }
  s.mbY = (s.mbY & ~1) + (s.bottomMb ? 1 : 0);
  s.mbAddr = s.mbY * s.w + s.mbX;
  if (shifted) {
    // The pair row above is as it was for the previous pair: its B is this pair's D, its C
    // this pair's B.
    const int32_t pairRow = s.mbY >> 1;
    s.pairNeighbours[3] = s.pairNeighbours[1];
    s.pairNeighbours[1] = s.pairNeighbours[2];
    s.pairNeighbours[0] = FindPair(s, s.mbX - 1, pairRow);
    s.pairNeighbours[2] = FindPair(s, s.mbX + 1, pairRow - 1);
  } else {
    s.FindPairNeighbours();
  }
  s.pairNeighboursOf = pair;
  PrefetchPairGrids(s);
}

// Frames and field pictures: the macroblock's column and row and which neighbours the slice
// map makes available. Out of line, so that the MBAFF path of SetMbPosition stays a leaf.
__attribute__((noinline)) static void PositionInFrame(H264PictureDecoder::Impl& s, int32_t decodingAddr) {
  const int32_t w = s.w;
  s.bottomMb = false;
  s.mbX = decodingAddr % w;
  s.mbY = decodingAddr / w;
  s.mbAddr = s.mbY * w + s.mbX;
  s.mbGrid = 16 * s.mbY * w + 4 * s.mbX;
  // The slice map around the macroblock does not change while it is decoded.
  auto available = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= s.h) return false;
    const int32_t addr = y * w + x;
    return addr < s.mbAddr && s.sliceOf[addr] == s.sliceIndex;
  };
  const int32_t x = s.mbX, y = s.mbY;
  s.frameNeighbours = static_cast<uint8_t>((available(x - 1, y - 1) ? 1 : 0) | (available(x, y - 1) ? 2 : 0) |
                                           (available(x + 1, y - 1) ? 4 : 0) | (available(x - 1, y) ? 8 : 0));
}

void H264PictureDecoder::Impl::SetMbPosition(int32_t decodingAddr) {
  if (!mbaff) {
    PositionInFrame(*this, decodingAddr);
    return;
  }
  const int32_t pair = decodingAddr >> 1;
  bottomMb = (decodingAddr & 1) != 0;
  // A pair is positioned several times (its top, its bottom, the skip flags before them);
  // its column, row and the pairs around do not change meanwhile.
  if (pair != pairNeighboursOf) EnterPair(*this, pair);
  mbY = (mbY & ~1) + (bottomMb ? 1 : 0);
  mbAddr = mbY * w + mbX;
  mbGrid = 16 * mbY * w + 4 * mbX;
}

void H264PictureDecoder::Impl::SetMbDestination() {
  // The picture's own line step: a field picture's rows are every other frame line.
  const int32_t stride = lineStride;
  // A field macroblock of a pair (or of a field picture kept in the pair layout, its parity
  // as bottomMb) starts on the pair's first or second line and skips every other line.
  const int32_t lumaRow = fieldMb ? 32 * (mbY >> 1) + (bottomMb ? 1 : 0) : 16 * mbY;
  const int32_t chromaRow = fieldMb ? 16 * (mbY >> 1) + (bottomMb ? 1 : 0) : 8 * mbY;
  lineStep = fieldMb ? 2 * stride : stride;
  mbLuma = d->currentPlanes.luma + lumaRow * stride + 16 * mbX;
  mbChroma = d->currentPlanes.chroma + chromaRow * stride + 16 * mbX;
}

void H264PictureDecoder::Impl::FindPairNeighbours() {
  const int32_t pairRow = mbY >> 1;
  pairNeighbours[0] = FindPair(*this, mbX - 1, pairRow);
  pairNeighbours[1] = FindPair(*this, mbX, pairRow - 1);
  pairNeighbours[2] = FindPair(*this, mbX + 1, pairRow - 1);
  pairNeighbours[3] = FindPair(*this, mbX - 1, pairRow - 1);
}

H264PictureDecoder::Impl::NeighbourLoc H264PictureDecoder::Impl::NeighbourAt(int32_t xN, int32_t yN,
                                                                             bool chroma) const {
  const NeighbourGridLoc n = LocateNeighbour(xN, yN, chroma);
  return {n.addr, n.x, n.y};
}

int32_t H264PictureDecoder::Impl::NeighbourBlock(int32_t xN, int32_t yN) const {
  const NeighbourGridLoc n = LocateNeighbour(xN, yN, false);
  if (n.addr < 0) return -1;
  return n.grid + (n.y >> 2) * 4 * w + (n.x >> 2);
}

const MbRecord* H264PictureDecoder::Impl::MbNeighbourA() const {
  if (!mbaff) return NeighbourRecord(mbX - 1, mbY);
  const int32_t addr = LocateNeighbour(-1, 0, false).addr;
  return addr < 0 ? nullptr : records + addr;
}

const MbRecord* H264PictureDecoder::Impl::MbNeighbourB() const {
  if (!mbaff) return NeighbourRecord(mbX, mbY - 1);
  const int32_t addr = LocateNeighbour(0, -1, false).addr;
  return addr < 0 ? nullptr : records + addr;
}
