// CABAC residual blocks (ISO/IEC 14496-10 7.3.5.3.3, 9.3.3.1.1.9, 9.3.3.1.3): coded_block_flag
// from the neighbouring blocks, the significance map and the levels, for the decoder's six
// categories (0 Intra16x16 DC, 1 Intra16x16 AC, 2 luma 8x8, 3 luma 4x4, 4 chroma DC, 5 chroma AC).
#include <cstring>

#include "decoder/h264/h264_cabac_contexts.h"
#include "decoder/h264/h264_decoder_state.h"
#include "decoder/h264/h264_tables.h"
#include "encoder/coders/h264/h264_cavlc_tables.h"

namespace {

struct CabacCategory {
  int32_t first, last;  // coefficient indices
  int32_t levelCap;     // largest increment - 5 of the level bins after the first
  const uint8_t* increments;  // frame: (significant, last) per coefficient index
};

constexpr uint8_t kIdentityIncrements[2 * 16] = {0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,
                                                 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15};

// Table 9-43, frame-coded 8x8 blocks: significant_coeff_flag and last_significant_coeff_flag
// increments per coefficient index 0-62.
constexpr uint8_t kSignificant8x8Frame[63] = {
    0, 1, 2, 3, 4, 5, 5, 4, 4, 3, 3, 4, 4, 4, 5, 5, 4, 4,  4,  4,  3,  3, 6,  7,  7,  7,  8, 9, 10, 9, 8, 7,
    7, 6, 11, 12, 13, 11, 6, 7, 8, 9, 14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9, 11, 12, 13, 11, 14, 10, 12};
constexpr uint8_t kLast8x8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                  4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

// The significant and last increments of an 8x8 block interleaved per coefficient index,
// as the residual loop reads them.
struct Increments8x8 {
  uint8_t pairs[2 * 64];
  constexpr explicit Increments8x8(const uint8_t (&significant)[63]) : pairs() {
    for (int32_t i = 0; i < 63; ++i) {
      pairs[2 * i] = significant[i];
      pairs[2 * i + 1] = kLast8x8[i];
    }
  }
};
constexpr Increments8x8 kFrame8x8(kSignificant8x8Frame);

// Table 9-43, field-coded 8x8 blocks: significant_coeff_flag increments (last as for frames).
constexpr uint8_t kSignificant8x8Field[63] = {
    0, 1, 1, 2,  2,  3,  3,  4,  5,  6,  7,  7,  7,  8,  4,  5,  6,  9,  10, 10, 8,
    11, 12, 11, 9, 9,  10, 10, 8,  11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9,
    10, 10, 8, 13, 13, 9,  9,  10, 10, 8,  13, 13, 9,  9,  10, 10, 14, 14, 14, 14, 14};
constexpr Increments8x8 kField8x8(kSignificant8x8Field);

constexpr CabacCategory kCategories[6] = {
    {0, 15, 4, kIdentityIncrements}, {1, 15, 4, kIdentityIncrements}, {0, 63, 4, kFrame8x8.pairs},
    {0, 15, 4, kIdentityIncrements}, {0, 3, 3, kIdentityIncrements},  {1, 15, 4, kIdentityIncrements}};

constexpr uint8_t kChromaDcScan[4] = {0, 1, 2, 3};

}  // namespace

int32_t H264PictureDecoder::Impl::DecodeResidualBlockCabac(int16_t* coeffs, const uint8_t* scan,
                                                          int32_t cbfIncrement, int32_t category) {
  const CabacCategory& c = kCategories[category];
  if (cbfIncrement >= 0 && !CabacBin(cabac_ctx::kCodedBlockFlag + 4 * category + cbfIncrement)) return 0;
  // Field macroblocks have significance and last contexts of their own, 32 bytes on.
  uint8_t* significance = &cabacContexts[cabac_ctx::kSignificance + 64 * category + (FieldCoded() ? 32 : 0)];
  const uint8_t* increments = FieldCoded() && category == 2 ? kField8x8.pairs : c.increments;
  uint8_t positions[64];
  int32_t count = 0;
  int32_t i = c.first;
  for (; i < c.last; ++i) {
    if (!cabac.DecodeDecision(significance + increments[2 * i])) continue;
    positions[count++] = static_cast<uint8_t>(i);
    if (cabac.DecodeDecision(significance + 16 + increments[2 * i + 1])) break;
  }
  if (i == c.last) positions[count++] = static_cast<uint8_t>(c.last);

  uint8_t* levels = &cabacContexts[cabac_ctx::kLevels + 10 * category];
  int32_t greater1 = 0, equal1 = 0;
  for (int32_t k = count - 1; k >= 0; --k) {
    const int32_t firstInc = greater1 ? 0 : (equal1 < 3 ? 1 + equal1 : 4);
    int32_t magnitude = 1;
    if (cabac.DecodeDecision(levels + 5 + firstInc)) {
      uint8_t* rest = levels + (greater1 < c.levelCap ? greater1 : c.levelCap);
      int32_t prefix = 1;
      while (prefix < 14 && cabac.DecodeDecision(rest)) ++prefix;
      magnitude = prefix + 1;
      if (prefix == 14) {
        const uint32_t suffix = DecodeExpGolombBypass(0);
        if (error || suffix > 32767) {
          error = true;
          return 0;
        }
        magnitude += static_cast<int32_t>(suffix);
      }
      ++greater1;
    } else {
      ++equal1;
    }
    if (magnitude > 32768) {
      error = true;
      return 0;
    }
    const int32_t level = cabac.DecodeBypass() ? -magnitude : magnitude;
    coeffs[scan[positions[k]]] = static_cast<int16_t>(level < -32768 ? -32768 : (level > 32767 ? 32767 : level));
  }
  return count;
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
    for (int32_t c = 0; c < 2; ++c) {
      auto chromaCond = [&](int32_t x, int32_t y) -> int32_t {
        if (mbaff) {
          const int32_t xN = 4 * (x - 2 * mbX) + (x < 2 * mbX ? 3 : 0), yN = 4 * (y - 2 * mbY) + (y < 2 * mbY ? 3 : 0);
          const NeighbourLoc n = NeighbourAt(xN, yN, true);
          if (n.addr < 0) return defaultCond;
          return chromaCount[c][(2 * (n.addr / w) + (n.y >> 2)) * cw + 2 * (n.addr % w) + (n.x >> 2)] != 0;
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
