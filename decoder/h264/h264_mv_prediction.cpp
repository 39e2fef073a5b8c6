// Neighbour availability and vector prediction of either list (ISO/IEC 14496-10 6.4.11, 8.4.1.1,
// 8.4.1.3): neighbours only inside the slice, D only when C is missing.
#include <cstring>

#include "decoder/h264/h264_neighbour_locate.h"

namespace {

int32_t Median(int32_t a, int32_t b, int32_t c) {
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : (c > hi ? hi : c);
}

struct Neighbour {
  bool available;
  int32_t ref;
  int32_t mvx, mvy;
};

}  // namespace

bool H264PictureDecoder::Impl::MbAvailable(int32_t x, int32_t y) const {
  if (!mbaff) {
    // The current macroblock's row and the row above, as found when it was positioned (the
    // current and the right macroblock are never available).
    const uint32_t dx = static_cast<uint32_t>(x - mbX + 1), dy = static_cast<uint32_t>(y - mbY + 1);
    if (dx < 3 && dy < 2) return (frameNeighbours >> (3 * dy + dx)) & 1;
  }
  if (x < 0 || y < 0 || x >= w || y >= h) return false;
  const int32_t addr = y * w + x;
  // MBAFF pairs are decoded top then bottom: a lower record address may come later.
  if (mbaff) return addr != mbAddr && sliceOf[addr] == sliceIndex;
  return addr < mbAddr && sliceOf[addr] == sliceIndex;
}

bool H264PictureDecoder::Impl::MbIntraAvailable(int32_t x, int32_t y) const {
  if (!MbAvailable(x, y)) return false;
  return !slice.constrainedIntraPred || (records[y * w + x].typeFlags & kMbIntra);
}

namespace {

// luma4x4BlkIdx bits of the block rectangle (bx, by, bw, bh), in 4x4 units.
struct RectMasks {
  uint16_t bits[4][4][4][4];  // [by][bx][bh - 1][bw - 1]
  constexpr RectMasks() : bits{} {
    for (int32_t by = 0; by < 4; ++by)
      for (int32_t bx = 0; bx < 4; ++bx)
        for (int32_t bh = 1; by + bh <= 4; ++bh)
          for (int32_t bw = 1; bx + bw <= 4; ++bw) {
            uint16_t m = 0;
            for (int32_t y = by; y < by + bh; ++y)
              for (int32_t x = bx; x < bx + bw; ++x) m = static_cast<uint16_t>(m | (1u << kBlkIdx[y][x]));
            bits[by][bx][bh - 1][bw - 1] = m;
          }
  }
};
constexpr RectMasks kRectMasks;

// Quadrant bits q to bytes q of a little-endian word: the record's four reference indices.
struct QuadrantBytes {
  uint32_t word[16];
  constexpr QuadrantBytes() : word{} {
    for (uint32_t m = 0; m < 16; ++m)
      for (uint32_t q = 0; q < 4; ++q)
        if (m & (1u << q)) word[m] |= 0xFFu << (8 * q);
  }
  uint32_t operator[](uint32_t m) const { return word[m & 15]; }
};
constexpr QuadrantBytes kQuadrantBytes;

// One grid row of a partition: bw (1, 2 or 4) entries of each grid, with fixed-size stores.
template <int32_t kWidth>
void FillGridRows(int8_t* ref, uint8_t* picture, int32_t* mv, int32_t rows, int32_t step, int8_t r,
                  uint8_t p, int32_t packed) {
  for (int32_t y = 0; y < rows; ++y, ref += step, picture += step, mv += step) {
    std::memset(ref, static_cast<uint8_t>(r), kWidth);
    std::memset(picture, p, kWidth);
    for (int32_t x = 0; x < kWidth; ++x) mv[x] = packed;
  }
}

}  // namespace

void H264PictureDecoder::Impl::SetMotion(int32_t list, int32_t bx, int32_t by, int32_t bw,
                                         int32_t bh, int32_t ref, int32_t mvx, int32_t mvy) {
  const int32_t gw = 4 * w;
  if (ref < 0) mvx = mvy = 0;
  // A field macroblock of an MBAFF frame: its vertical component is kept in frame units and
  // its reference names a field of the frame list (the same parity for even ref_idx), kept
  // for the filter as picture x 2 + bottom.
  if (mbaff && fieldMb) mvy *= 2;
  const int32_t packed = (mvx & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(mvy) << 16);
  // The side information keeps every vector in frame units, a field picture's too (its grid
  // holds them in field units, as its neighbours and its filter read them).
  const int32_t sidePacked =
      structure == 3 ? packed : (mvx & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(2 * mvy) << 16);
  uint8_t picture = ref < 0 ? 0xFF : refPicOf[list][ref & 31];
  if (mbaff && fieldMb && ref >= 0) {
    picture = refPicOf[list][(ref >> 1) & 15];
    if (picture < 0x7F) picture = static_cast<uint8_t>(2 * picture + ((ref & 1) ^ (bottomMb ? 1 : 0)));
  }
  // Records hold reference indices in field units: a field picture's as they are.
  const int8_t stored = static_cast<int8_t>(ref < 0 ? -1 : ((mbaff && fieldMb) || structure != 3 ? ref : 2 * ref));
  const int32_t at = mbGrid + by * gw + bx;
  int8_t* refRow = &refIdx[list][at];
  uint8_t* pictureRow = &refPic[list][at];
  int32_t* mvRow = &mvs[list][at];
  const int8_t r = static_cast<int8_t>(ref);
  if (bw == 4) FillGridRows<4>(refRow, pictureRow, mvRow, bh, gw, r, picture, packed);
  else if (bw == 2) FillGridRows<2>(refRow, pictureRow, mvRow, bh, gw, r, picture, packed);
  else FillGridRows<1>(refRow, pictureRow, mvRow, bh, gw, r, picture, packed);
  const uint32_t blocks = kRectMasks.bits[by & 3][bx & 3][(bh - 1) & 3][(bw - 1) & 3];
  decodedBlocks = static_cast<uint16_t>(decodedBlocks | blocks);
  motionBlocks[list] = static_cast<uint16_t>(motionBlocks[list] | blocks);
  // The quadrants the rectangle touches, found without branches: which ones they are
  // varies from call to call and would be mispredicted.
  uint32_t any = blocks | blocks >> 1;
  any = (any | any >> 2) & 0x1111;  // bit 4q: some block of quadrant q
  const uint32_t quadrants = (any | any >> 3 | any >> 6 | any >> 9) & 0xF;
  uint32_t refWord;
  std::memcpy(&refWord, mb->refIdx[list], 4);
  const uint32_t byteMask = kQuadrantBytes[quadrants];
  refWord = (refWord & ~byteMask) | (static_cast<uint8_t>(stored) * 0x01010101u & byteMask);
  std::memcpy(mb->refIdx[list], &refWord, 4);
  // The side information keeps each quadrant's four blocks in consecutive slots. Its only
  // reader, a later picture's direct prediction, takes a slot only where the record names a
  // reference for that list, and a quadrant's blocks never mix used and unused: the slots of
  // an unused list go to a sink, which spares the stores of a whole line without a branch.
  if (!sideVectors[list]) return;
  uint32_t sink[16];
  uint32_t* side = ref >= 0 ? sideVectors[list] + mb->mvBase : sink;
  const uint32_t value = static_cast<uint32_t>(sidePacked);
  if (((bw | bh) & 1) == 0) {
    // Whole quadrants: four slots each, to the sink where the rectangle leaves it out.
#pragma GCC unroll 4
    for (int32_t q = 0; q < 4; ++q) {
      uint32_t* slots = (quadrants >> q) & 1 ? side + 4 * q : sink;
      slots[0] = slots[1] = slots[2] = slots[3] = value;
    }
    return;
  }
  for (uint32_t m = blocks; m; m &= m - 1) side[__builtin_ctz(m)] = value;
}

// MBAFF: the vector and reference covering luma location (xN, yN) of the current macroblock,
// in its units (8.4.1.3.1): a frame neighbour seen from a field macroblock has its reference
// doubled and its vertical component halved toward zero; a field neighbour seen from a frame
// macroblock has its reference halved (its vertical component is kept in frame units).
// Inlined in the lookups: a location inside the current macroblock then skips the pair rules.
__attribute__((always_inline)) static inline Neighbour FetchPair(const H264PictureDecoder::Impl& s, int32_t list,
                           const H264PictureDecoder::Impl::NeighbourGridLoc& loc) {
  Neighbour n{false, -1, 0, 0};
  if (loc.addr < 0) return n;
  const int32_t bx = loc.x >> 2, by = loc.y >> 2;
  const bool own = loc.addr == s.mbAddr;
  if (own && !(s.decodedBlocks & (1u << kBlkIdx[by][bx]))) return n;
  const int32_t at = loc.grid + by * 4 * s.w + bx;
  n.available = true;
  n.ref = s.refIdx[list][at];
  const int32_t packed = s.mvs[list][at];
  n.mvx = static_cast<int16_t>(packed & 0xFFFF);
  n.mvy = static_cast<int16_t>(packed >> 16);
  if (s.fieldMb) n.mvy /= 2;
  const bool neighbourField = own ? s.fieldMb : (s.records[loc.addr].typeFlags & kMbField) != 0;
  if (n.ref >= 0 && neighbourField != s.fieldMb) n.ref = s.fieldMb ? n.ref * 2 : n.ref >> 1;
  return n;
}

__attribute__((always_inline)) static inline Neighbour LookupPair(const H264PictureDecoder::Impl& s, int32_t list, int32_t xN, int32_t yN) {
  return FetchPair(s, list, s.LocateNeighbour(xN, yN, false));
}

// The vector of luma block (bx, by), in 4x4 units relative to the current macroblock.
static Neighbour Lookup(const H264PictureDecoder::Impl& s, int32_t list, int32_t bx, int32_t by) {
  if (s.mbaff) return LookupPair(s, list, bx < 0 ? -1 : 4 * bx, by < 0 ? -1 : 4 * by);  // A or B only
  Neighbour n{false, -1, 0, 0};
  const int32_t gx = 4 * s.mbX + bx, gy = 4 * s.mbY + by;
  if (bx >= 0 && bx < 4 && by >= 0 && by < 4) {
    if (!(s.decodedBlocks & (1u << kBlkIdx[by][bx]))) return n;
  } else {
    if (by >= 0 && bx >= 4) return n;  // right of the macroblock: not decoded yet
    if (!s.MbAvailable(gx >> 2, gy >> 2)) return n;
  }
  const int32_t at = gy * 4 * s.w + gx;
  n.available = true;
  n.ref = s.refIdx[list][at];
  const int32_t packed = s.mvs[list][at];
  n.mvx = static_cast<int16_t>(packed & 0xFFFF);
  n.mvy = static_cast<int16_t>(packed >> 16);
  return n;
}

// The predictor from neighbours A, B and C (D standing in for a missing C), 8.4.1.3.
static void ChooseMv(const Neighbour& a, const Neighbour& b, const Neighbour& c, int32_t ref,
                     int32_t shape, int32_t* mvx, int32_t* mvy) {
  // Partition shapes 1/2: 16x8 upper/lower, 3/4: 8x16 left/right.
  const Neighbour* directional = shape == 1 ? &b : shape == 2 ? &a : shape == 3 ? &a : shape == 4 ? &c : nullptr;
  if (directional && directional->ref == ref) {
    *mvx = directional->mvx;
    *mvy = directional->mvy;
    return;
  }
  if (!b.available && !c.available && a.available) {
    *mvx = a.mvx;
    *mvy = a.mvy;
    return;
  }
  const int32_t matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
  if (matches == 1) {
    const Neighbour& m = a.ref == ref ? a : b.ref == ref ? b : c;
    *mvx = m.mvx;
    *mvy = m.mvy;
    return;
  }
  *mvx = Median(a.mvx, b.mvx, c.mvx);
  *mvy = Median(a.mvy, b.mvy, c.mvy);
}

void H264PictureDecoder::Impl::PredictMv(int32_t list, int32_t bx, int32_t by, int32_t bw,
                                         int32_t bh, int32_t ref, int32_t shape, int32_t* mvx,
                                         int32_t* mvy) {
  (void)bh;
  Neighbour a, b, c;
  if (mbaff) {
    // Sample locations: in a pair of the other kind the line above a block's first line may
    // lie in the other macroblock of the left pair (D of a lower partition).
    a = LookupPair(*this, list, 4 * bx - 1, 4 * by);
    b = LookupPair(*this, list, 4 * bx, 4 * by - 1);
    c = LookupPair(*this, list, 4 * (bx + bw), 4 * by - 1);
    if (!c.available) c = LookupPair(*this, list, 4 * bx - 1, 4 * by - 1);
  } else {
    a = Lookup(*this, list, bx - 1, by);
    b = Lookup(*this, list, bx, by - 1);
    c = Lookup(*this, list, bx + bw, by - 1);
    if (!c.available) c = Lookup(*this, list, bx - 1, by - 1);
  }

  ChooseMv(a, b, c, ref, shape, mvx, mvy);
}

void H264PictureDecoder::Impl::PredictSkipMv(int32_t* mvx, int32_t* mvy) {
  *mvx = *mvy = 0;
  if (mbaff) {
    if (LocateNeighbour(-1, 0, false).addr < 0 || LocateNeighbour(0, -1, false).addr < 0) return;
  } else if (!MbAvailable(mbX - 1, mbY) || !MbAvailable(mbX, mbY - 1)) {
    return;
  }
  const Neighbour a = Lookup(*this, 0, -1, 0);
  const Neighbour b = Lookup(*this, 0, 0, -1);
  if ((a.ref == 0 && a.mvx == 0 && a.mvy == 0) || (b.ref == 0 && b.mvx == 0 && b.mvy == 0)) return;
  PredictMv(0, 0, 0, 4, 4, 0, 0, mvx, mvy);
}

// Spatial direct's references and vectors in an MBAFF frame (8.4.1.2.2): the smallest
// reference of A, B and C (D when C is missing) per list and the 16x16 predictor of each,
// with the three neighbours located once for both lists.
void H264PictureDecoder::Impl::SpatialDirectPredictorsMbaff() {
  H264DirectState& s = direct;
  const NeighbourGridLoc locA = LocateNeighbour(-1, 0, false), locB = LocateNeighbour(0, -1, false);
  NeighbourGridLoc locC = LocateNeighbour(16, -1, false);
  if (locC.addr < 0) locC = LocateNeighbour(-1, -1, false);
  auto minPositive = [](int32_t x, int32_t y) { return (x >= 0 && y >= 0) ? (x < y ? x : y) : (x > y ? x : y); };
  Neighbour n[2][3];
  for (int32_t list = 0; list < 2; ++list) {
    n[list][0] = FetchPair(*this, list, locA);
    n[list][1] = FetchPair(*this, list, locB);
    n[list][2] = FetchPair(*this, list, locC);
    s.ref[list] = minPositive(n[list][0].ref, minPositive(n[list][1].ref, n[list][2].ref));
  }
  s.mv[0] = s.mv[1] = 0;
  s.zero = s.ref[0] < 0 && s.ref[1] < 0;
  if (s.zero) {
    s.ref[0] = s.ref[1] = 0;
    return;
  }
  for (int32_t list = 0; list < 2; ++list) {
    if (s.ref[list] < 0) continue;
    int32_t x, y;
    ChooseMv(n[list][0], n[list][1], n[list][2], s.ref[list], 0, &x, &y);
    s.mv[list] = (x & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(y) << 16);
  }
}
