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
        // Above 32767 no level fits the coefficients (and the sum could overflow).
        if (!ExpGolombBypass(e, 0, &suffix) || suffix > 32767) {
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
  const bool intra = (mb->typeFlags & kMbIntra) != 0;
  const int32_t defaultCond = intra ? 1 : 0;
  const MbRecord* left = MbNeighbourA();
  const MbRecord* up = MbNeighbourB();
  // coded_block_flag of a DC block: the neighbours' dcCoded bit, an unavailable one the default.
  auto dcInc = [&](int32_t bit) -> int32_t {
    const int32_t a = left ? (left->dcCoded >> bit) & 1 : defaultCond;
    const int32_t b = up ? (up->dcCoded >> bit) & 1 : defaultCond;
    return a + 2 * b;
  };
  const int32_t gw = 4 * w;
  const uint8_t* scan = FieldCoded() ? h264_tables::kFieldScan4x4 : kH264DcScan4x4;
  const uint8_t* scan8x8 = FieldCoded() ? h264_tables::kFieldScan8x8 : h264_tables::kZigzag8x8;
  if (intra16x16) {
    const int32_t n = DecodeResidualBlockCabac(coef.lumaDc, scan, dcInc(0), 0);
    if (n) mb->dcCoded |= 1;
  }
  // The left or upper block's count outside the macroblock counts only inside the slice.
  auto lumaCond = [&](int32_t x, int32_t y) -> int32_t {
    const bool inside = x >= 4 * mbX && y >= 4 * mbY;
    if (inside) return lumaCount[y * gw + x] != 0;
    if (mbaff) {
      const int32_t at = NeighbourBlock(4 * (x - 4 * mbX) + (x < 4 * mbX ? 3 : 0), 4 * (y - 4 * mbY) + (y < 4 * mbY ? 3 : 0));
      return at < 0 ? defaultCond : lumaCount[at] != 0;
    }
    if (x < 0 || y < 0) return defaultCond;
    if (((x >> 2) != mbX || (y >> 2) != mbY) && !MbAvailable(x >> 2, y >> 2)) return defaultCond;
    return lumaCount[y * gw + x] != 0;
  };
  if (mb->transform8x8) {
    // One block of 64 per coded quadrant without coded_block_flag (inferred 1 in 4:2:0); every
    // 4x4 block of the quadrant counts as coded for later neighbours and the filter.
    for (int32_t q = 0; q < 4; ++q) {
      if (!(cbp & (1 << q))) continue;
      const int32_t n = DecodeResidualBlockCabac(coef.Luma8x8(q), scan8x8, -1, 2);
      const int32_t bx = 4 * mbX + 2 * (q & 1), by = 4 * mbY + 2 * (q >> 1);
      for (int32_t y = 0; y < 2; ++y) std::memset(&lumaCount[(by + y) * gw + bx], (n + 3) / 4, 2);
    }
  }
  for (int32_t blk = 0; blk < 16 && !mb->transform8x8; ++blk) {
    if (!(cbp & (1 << (blk >> 2)))) continue;
    const int32_t bx = 4 * mbX + kBlkX[blk], by = 4 * mbY + kBlkY[blk];
    const int32_t inc = lumaCond(bx - 1, by) + 2 * lumaCond(bx, by - 1);
    const int32_t n = DecodeResidualBlockCabac(coef.luma[blk], scan, inc, intra16x16 ? 1 : 3);
    lumaCount[by * gw + bx] = static_cast<uint8_t>(n);
  }
  if (cbp & 0x30) {
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t n = DecodeResidualBlockCabac(coef.chromaDc[c], kChromaDcScan, dcInc(1 + c), 4);
      if (n) mb->dcCoded |= static_cast<uint8_t>(2 << c);
    }
  }
  if (cbp & 0x20) {
    const int32_t cw = 2 * w;
    // MBAFF: the grid index of the chroma blocks left of blocks 0 and 2 and above blocks 0 and
    // 1 (-1 unavailable), found once for both components.
    int32_t edgeIndex[4];
    bool edgeKnown[4] = {};
    for (int32_t c = 0; c < 2; ++c) {
      auto chromaCond = [&](int32_t x, int32_t y) -> int32_t {
        if (x >= 2 * mbX && y >= 2 * mbY) return chromaCount[c][y * cw + x] != 0;
        if (mbaff) {
          const int32_t edge = x < 2 * mbX ? (y - 2 * mbY) : 2 + (x - 2 * mbX);
          if (!edgeKnown[edge]) {
            const int32_t xN = 4 * (x - 2 * mbX) + (x < 2 * mbX ? 3 : 0), yN = 4 * (y - 2 * mbY) + (y < 2 * mbY ? 3 : 0);
            const NeighbourGridLoc n = LocateNeighbour(xN, yN, true);
            edgeIndex[edge] = n.addr < 0 ? -1 : (2 * (n.addr / w) + (n.y >> 2)) * cw + 2 * (n.addr % w) + (n.x >> 2);
            edgeKnown[edge] = true;
          }
          return edgeIndex[edge] < 0 ? defaultCond : chromaCount[c][edgeIndex[edge]] != 0;
        }
        if (x < 0 || y < 0) return defaultCond;
        if (((x >> 1) != mbX || (y >> 1) != mbY) && !MbAvailable(x >> 1, y >> 1)) return defaultCond;
        return chromaCount[c][y * cw + x] != 0;
      };
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t bx = 2 * mbX + (b & 1), by = 2 * mbY + (b >> 1);
        const int32_t inc = chromaCond(bx - 1, by) + 2 * chromaCond(bx, by - 1);
        const int32_t n = DecodeResidualBlockCabac(coef.chroma[c][b], scan, inc, 5);
        chromaCount[c][by * cw + bx] = static_cast<uint8_t>(n);
      }
    }
  }
  return !error;
}
