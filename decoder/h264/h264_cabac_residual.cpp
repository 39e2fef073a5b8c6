// CABAC residual blocks (ISO/IEC 14496-10 7.3.5.3.3, 9.3.3.1.1.9, 9.3.3.1.3): coded_block_flag
// from the neighbouring blocks, the significance map and the levels, for the decoder's six
// categories (0 Intra16x16 DC, 1 Intra16x16 AC, 2 luma 8x8, 3 luma 4x4, 4 chroma DC, 5 chroma AC).
#include <cstring>

#include "decoder/h264/h264_cabac_contexts.h"
#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_neighbour_locate.h"
#include "decoder/h264/h264_tables.h"
#include "encoder/coders/h264/h264_cavlc_tables.h"

namespace {

// Table 9-43, frame-coded 8x8 blocks: significant_coeff_flag and last_significant_coeff_flag
// increments per coefficient index 0-62.
constexpr uint8_t kSignificant8x8Frame[63] = {
    0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4, 4,  4,  4,  3,  3, 6,  7,  7,  7,  8, 9, 10, 9, 8, 7,
    7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
constexpr uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                  4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
// Table 9-43, field-coded 8x8 blocks: significant_coeff_flag increments (last as for frames).
constexpr uint8_t kSignificant8x8Field[63] = {
    0, 1, 1, 2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,  6,  9,  10, 10, 8,
    11, 12, 11, 9, 9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,
    10, 10, 8, 13, 13, 9,  9,  10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14};

// Per category: coefficient indices first..last, the largest increment - 5 of the level bins
// after the first (3 for chroma DC, else 4).
struct CategoryShape {
  int32_t first, last, levelCap;
};
constexpr CategoryShape kShapes[6] = {{0, 15, 4}, {1, 15, 4}, {0, 63, 4}, {0, 15, 4}, {0, 3, 3}, {1, 15, 4}};

// k-th order Exp-Golomb suffix in bypass bins (9.3.2.3); false on an over-long prefix.
inline bool ExpGolombBypass(H264CabacEngine& e, int32_t k, uint32_t* value) {
  uint32_t v = 0;
  while (e.DecodeBypass()) {
    v += 1u << k;
    if (++k > 16) return false;
  }
  while (k--) v += e.DecodeBypass() << k;
  *value = v;
  return true;
}

// The significance map and the levels of one block, coefficients written in scan position.
// Returns the coefficient count, or -1 on corrupt data. The engine runs as a local copy: its
// fields stay in registers across the context stores.
template <int32_t kCategory, bool kField>
int32_t DecodeCoefficients(H264CabacEngine& engine, uint8_t* contexts, int16_t* coeffs, const uint8_t* scan,
                           int32_t cbfIncrement) {
  constexpr CategoryShape c = kShapes[kCategory];
  H264CabacEngine e = engine;
  if (cbfIncrement >= 0 && !e.DecodeDecision(contexts + cabac_ctx::kCodedBlockFlag + 4 * kCategory + cbfIncrement)) {
    engine = e;
    return 0;
  }
  // Field macroblocks have significance and last contexts of their own, 32 bytes on.
  uint8_t* significance = contexts + cabac_ctx::kSignificance + 64 * kCategory + (kField ? 32 : 0);
  uint8_t* last = significance + 16;
  uint8_t positions[64];
  int32_t count = 0;
  int32_t i = c.first;
  for (; i < c.last; ++i) {
    const int32_t sigInc = kCategory == 2 ? (kField ? kSignificant8x8Field[i] : kSignificant8x8Frame[i]) : i;
    if (!e.DecodeDecision(significance + sigInc)) continue;
    positions[count++] = static_cast<uint8_t>(i);
    const int32_t lastInc = kCategory == 2 ? kLast8x8[i] : i;
    if (e.DecodeDecision(last + lastInc)) break;
  }
  if (i == c.last) positions[count++] = static_cast<uint8_t>(c.last);

  uint8_t* levels = contexts + cabac_ctx::kLevels + 10 * kCategory;
  int32_t greater1 = 0, equal1 = 0;
  for (int32_t k = count - 1; k >= 0; --k) {
    const int32_t firstInc = greater1 ? 0 : (equal1 < 3 ? 1 + equal1 : 4);
    int32_t magnitude = 1;
    if (e.DecodeDecision(levels + 5 + firstInc)) {
      // The later bins share one context: its byte stays in a register through the run.
      uint8_t* rest = levels + (greater1 < c.levelCap ? greater1 : c.levelCap);
      uint8_t restState = *rest;
      int32_t prefix = 1;
      while (prefix < 14 && e.DecodeDecision(&restState)) ++prefix;
      *rest = restState;
      magnitude = prefix + 1;
      if (prefix == 14) {
        uint32_t suffix = 0;
        // The suffix decodes on a copy: an engine whose address escapes to a call that is
        // not inlined would live in memory through the whole block, its fields stored and
        // reloaded on every bin.
        H264CabacEngine suffixEngine = e;
        const bool suffixRead = ExpGolombBypass(suffixEngine, 0, &suffix);
        e = suffixEngine;
        // Above 32767 no level fits the coefficients (and the sum could overflow).
        if (!suffixRead || suffix > 32767) {
          engine = e;
          return -1;
        }
        magnitude += static_cast<int32_t>(suffix);
      }
      ++greater1;
    } else {
      ++equal1;
    }
    const uint32_t negative = e.DecodeBypass();
    if (magnitude > 32768) {
      engine = e;
      return -1;
    }
    const int32_t level = negative ? -magnitude : (magnitude > 32767 ? 32767 : magnitude);
    coeffs[scan[positions[k]]] = static_cast<int16_t>(level);
  }
  engine = e;
  return count;
}

using CoefficientDecoder = int32_t (*)(H264CabacEngine&, uint8_t*, int16_t*, const uint8_t*, int32_t);
// Indexed by 2 x category + field.
constexpr CoefficientDecoder kCoefficientDecoders[12] = {
    DecodeCoefficients<0, false>, DecodeCoefficients<0, true>, DecodeCoefficients<1, false>,
    DecodeCoefficients<1, true>,  DecodeCoefficients<2, false>, DecodeCoefficients<2, true>,
    DecodeCoefficients<3, false>, DecodeCoefficients<3, true>,  DecodeCoefficients<4, false>,
    DecodeCoefficients<4, true>,  DecodeCoefficients<5, false>, DecodeCoefficients<5, true>};

constexpr uint8_t kChromaDcScan[4] = {0, 1, 2, 3};

// Whether each edge block of the macroblocks left of and above the current one has coded
// coefficients (the default condition where the neighbour is not available): luma rows and
// columns 0-3, chroma rows and columns 0-1 per component. The neighbours' counts do not change
// while the current macroblock is decoded, so each is looked up once.
struct EdgeConditions {
  uint8_t lumaLeft[4], lumaUp[4];
  uint8_t chromaLeft[2][2], chromaUp[2][2];
};

using Impl = H264PictureDecoder::Impl;

void FindLumaEdges(const Impl& s, int32_t defaultCond, EdgeConditions* edges) {
  const int32_t gw = 4 * s.w;
  const uint8_t* counts = s.lumaCount.data();
  if (s.mbaff) {
    for (int32_t y = 0; y < 4; ++y) {
      const Impl::NeighbourGridLoc n = s.LocateNeighbour(-1, 4 * y, false);
      edges->lumaLeft[y] = n.addr < 0 ? defaultCond : counts[n.grid + (n.y >> 2) * gw + (n.x >> 2)] != 0;
    }
    const Impl::NeighbourGridLoc n = s.LocateNeighbour(0, -1, false);
    for (int32_t x = 0; x < 4; ++x)
      edges->lumaUp[x] = n.addr < 0 ? defaultCond : counts[n.grid + (n.y >> 2) * gw + x] != 0;
    return;
  }
  const int32_t bx = 4 * s.mbX, by = 4 * s.mbY;
  const bool left = s.mbX > 0 && s.MbAvailable(s.mbX - 1, s.mbY);
  const bool up = s.mbY > 0 && s.MbAvailable(s.mbX, s.mbY - 1);
  for (int32_t i = 0; i < 4; ++i) {
    edges->lumaLeft[i] = left ? counts[(by + i) * gw + bx - 1] != 0 : defaultCond;
    edges->lumaUp[i] = up ? counts[(by - 1) * gw + bx + i] != 0 : defaultCond;
  }
}

void FindChromaEdges(const Impl& s, int32_t defaultCond, EdgeConditions* edges) {
  const int32_t cw = 2 * s.w;
  // The grid index of the chroma blocks left of rows 0 and 1 and above columns 0 and 1, -1
  // where not available.
  int32_t leftAt[2], upAt[2];
  if (s.mbaff) {
    auto chromaIndex = [&](const Impl::NeighbourGridLoc& n) {
      const int32_t row = n.addr / s.w, column = n.addr - row * s.w;
      return (2 * row + (n.y >> 2)) * cw + 2 * column + (n.x >> 2);
    };
    for (int32_t y = 0; y < 2; ++y) {
      const Impl::NeighbourGridLoc n = s.LocateNeighbour(-1, 4 * y, true);
      leftAt[y] = n.addr < 0 ? -1 : chromaIndex(n);
    }
    const Impl::NeighbourGridLoc n = s.LocateNeighbour(0, -1, true);
    const int32_t up = n.addr < 0 ? -1 : chromaIndex(n);
    upAt[0] = up;
    upAt[1] = up < 0 ? -1 : up + 1;
  } else {
    const int32_t bx = 2 * s.mbX, by = 2 * s.mbY;
    const bool left = s.mbX > 0 && s.MbAvailable(s.mbX - 1, s.mbY);
    const bool up = s.mbY > 0 && s.MbAvailable(s.mbX, s.mbY - 1);
    for (int32_t i = 0; i < 2; ++i) {
      leftAt[i] = left ? (by + i) * cw + bx - 1 : -1;
      upAt[i] = up ? (by - 1) * cw + bx + i : -1;
    }
  }
  for (int32_t c = 0; c < 2; ++c) {
    const uint8_t* counts = s.chromaCount[c].data();
    for (int32_t i = 0; i < 2; ++i) {
      edges->chromaLeft[c][i] = leftAt[i] < 0 ? defaultCond : counts[leftAt[i]] != 0;
      edges->chromaUp[c][i] = upAt[i] < 0 ? defaultCond : counts[upAt[i]] != 0;
    }
  }
}

// The residual of the current macroblock with the scans and contexts of frame or field
// macroblocks. The engine runs as one local copy through all the blocks.
template <bool kField>
bool DecodeMacroblockResidual(Impl& s, bool intra16x16, int32_t cbp) {
  MbRecord* mb = s.mb;
  const int32_t defaultCond = (mb->typeFlags & kMbIntra) ? 1 : 0;
  uint8_t* contexts = s.cabacContexts;
  H264CabacEngine e = s.cabac;
  bool corrupt = false;
  auto checked = [&](int32_t n) -> int32_t {
    if (n >= 0) return n;
    corrupt = true;
    return 0;
  };
  const uint8_t* scan = kField ? h264_tables::kFieldScan4x4 : kH264DcScan4x4;
  // coded_block_flag of a DC block: the neighbours' dcCoded bit, an unavailable one the default.
  int32_t dcLeft = 0, dcUp = 0;
  if (intra16x16 || (cbp & 0x30)) {
    const MbRecord* left = s.MbNeighbourA();
    const MbRecord* up = s.MbNeighbourB();
    dcLeft = left ? left->dcCoded : (defaultCond ? 7 : 0);
    dcUp = up ? up->dcCoded : (defaultCond ? 7 : 0);
  }
  auto dcInc = [&](int32_t bit) { return ((dcLeft >> bit) & 1) + 2 * ((dcUp >> bit) & 1); };
  if (intra16x16) {
    const int32_t n = checked(DecodeCoefficients<0, kField>(e, contexts, s.coef.lumaDc, scan, dcInc(0)));
    if (n) mb->dcCoded |= 1;
  }
  const int32_t gw = 4 * s.w;
  uint8_t* lumaCounts = s.lumaCount.data() + (4 * s.mbY) * gw + 4 * s.mbX;
  EdgeConditions edges;
  if (mb->transform8x8) {
    // One block of 64 per coded quadrant without coded_block_flag (inferred 1 in 4:2:0); every
    // 4x4 block of the quadrant counts as coded for later neighbours and the filter.
    const uint8_t* scan8x8 = kField ? h264_tables::kFieldScan8x8 : h264_tables::kZigzag8x8;
    for (int32_t q = 0; q < 4; ++q) {
      if (!(cbp & (1 << q))) continue;
      const int32_t n = checked(DecodeCoefficients<2, kField>(e, contexts, s.coef.Luma8x8(q), scan8x8, -1));
      uint8_t* counts = lumaCounts + 2 * (q >> 1) * gw + 2 * (q & 1);
      for (int32_t y = 0; y < 2; ++y) std::memset(counts + y * gw, (n + 3) / 4, 2);
    }
  } else if (cbp & 15) {
    FindLumaEdges(s, defaultCond, &edges);
    // Whether each block of this macroblock has coefficients (raster order); those of quadrants
    // without coded blocks stay 0.
    uint8_t coded[16] = {};
    for (int32_t blk = 0; blk < 16; ++blk) {
      if (!(cbp & (1 << (blk >> 2)))) {
        blk |= 3;
        continue;
      }
      const int32_t x = kBlkX[blk], y = kBlkY[blk];
      const int32_t condA = x ? coded[4 * y + x - 1] : edges.lumaLeft[y];
      const int32_t condB = y ? coded[4 * y + x - 4] : edges.lumaUp[x];
      const int32_t inc = condA + 2 * condB;
      int16_t* coeffs = s.coef.luma[blk];
      const int32_t n = checked(intra16x16 ? DecodeCoefficients<1, kField>(e, contexts, coeffs, scan, inc)
                                           : DecodeCoefficients<3, kField>(e, contexts, coeffs, scan, inc));
      coded[4 * y + x] = n != 0;
      lumaCounts[y * gw + x] = static_cast<uint8_t>(n);
    }
  }
  if (cbp & 0x30) {
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t n = checked(DecodeCoefficients<4, kField>(e, contexts, s.coef.chromaDc[c], kChromaDcScan, dcInc(1 + c)));
      if (n) mb->dcCoded |= static_cast<uint8_t>(2 << c);
    }
  }
  if (cbp & 0x20) {
    FindChromaEdges(s, defaultCond, &edges);
    const int32_t cw = 2 * s.w;
    for (int32_t c = 0; c < 2; ++c) {
      uint8_t* counts = s.chromaCount[c].data() + 2 * s.mbY * cw + 2 * s.mbX;
      uint8_t coded[4];
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t x = b & 1, y = b >> 1;
        const int32_t condA = x ? coded[b - 1] : edges.chromaLeft[c][y];
        const int32_t condB = y ? coded[b - 2] : edges.chromaUp[c][x];
        const int32_t n = checked(DecodeCoefficients<5, kField>(e, contexts, s.coef.chroma[c][b], scan, condA + 2 * condB));
        coded[b] = n != 0;
        counts[y * cw + x] = static_cast<uint8_t>(n);
      }
    }
  }
  s.cabac = e;
  if (corrupt) s.error = true;
  return !s.error;
}

}  // namespace

int32_t H264PictureDecoder::Impl::DecodeResidualBlockCabac(int16_t* coeffs, const uint8_t* scan,
                                                          int32_t cbfIncrement, int32_t category) {
  const int32_t n = kCoefficientDecoders[2 * category + (FieldCoded() ? 1 : 0)](cabac, cabacContexts, coeffs, scan,
                                                                                cbfIncrement);
  if (n >= 0) return n;
  error = true;
  return 0;
}

bool H264PictureDecoder::Impl::DecodeResidualCabac(bool intra16x16, int32_t cbp) {
  return FieldCoded() ? DecodeMacroblockResidual<true>(*this, intra16x16, cbp) : DecodeMacroblockResidual<false>(*this, intra16x16, cbp);
}
