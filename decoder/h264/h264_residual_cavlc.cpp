// CAVLC residual blocks (ISO/IEC 14496-10 9.2) and the nC of a block from its neighbours.
#include "decoder/h264/h264_cavlc_decode_tables.h"
#include "decoder/h264/h264_decoder_state.h"

namespace {

// 9.2.1: nC from the counts of the left and upper blocks, each -1 when unavailable.
int32_t CombineNc(int32_t a, int32_t b) {
  if (a >= 0 && b >= 0) return (a + b + 1) >> 1;
  if (a >= 0) return a;
  if (b >= 0) return b;
  return 0;
}

int32_t ClassOfNc(int32_t nC) {
  if (nC < 0) return 4;
  if (nC < 2) return 0;
  if (nC < 4) return 1;
  if (nC < 8) return 2;
  return 3;
}

// H264VlcTable::Read, inline on the block's local reader: the residual loop reads three to
// thirty codes per block.
inline int32_t ReadVlc(const H264VlcTable& t, BitReader& reader) {
  const uint32_t window = reader.Window();
  int32_t zeros = window ? __builtin_clz(window) : 32;
  if (zeros > t.maxZeros) {
    if (!t.allZeroCode) return -1;
    zeros = t.maxZeros;
  }
  uint32_t suffix = 0;
  if (t.suffixBits > 0) {
    const uint64_t rest = uint64_t{window} << (zeros + 1);
    suffix = static_cast<uint32_t>((rest & 0xFFFFFFFFu) >> (32 - t.suffixBits));
  }
  const uint16_t entry = t.entries[(zeros << t.suffixBits) | suffix];
  if (!entry) return -1;
  reader.SkipBits(entry >> 8);
  return entry & 0xFF;
}

// The block's syntax on a copy of the reader, whose position stays in registers (the
// coefficient stores would otherwise send it through memory); the caller's reader moves on to
// where the block ended, also on corrupt data.
int32_t DecodeBlock(BitReader& r, int32_t nC, int32_t maxCoeff, int32_t startIndex, int16_t* coeffs,
                    const uint8_t* scan);

}  // namespace

int32_t DecodeCavlcResidualBlock(BitReader& reader, int32_t nC, int32_t maxCoeff, int32_t startIndex,
                                 int16_t* coeffs, const uint8_t* scan) {
  BitReader local = reader;
  const int32_t total = DecodeBlock(local, nC, maxCoeff, startIndex, coeffs, scan);
  reader.current = local.current;
  reader.bitOffset = local.bitOffset;
  return total;
}

int32_t H264PictureDecoder::Impl::LumaNc(int32_t bx, int32_t by) const {
  // bx, by in 4x4 units of the picture; neighbours outside the macroblock count only when their
  // macroblock lies in this slice.
  const int32_t gw = 4 * w;
  if (mbaff) {
    auto countAt = [&](int32_t xN, int32_t yN) -> int32_t {
      const int32_t at = NeighbourBlock(xN, yN);
      return at < 0 ? -1 : lumaCount[at];
    };
    const int32_t xN = 4 * (bx - 4 * mbX), yN = 4 * (by - 4 * mbY);
    return CombineNc(countAt(xN - 1, yN), countAt(xN, yN - 1));
  }
  auto count = [&](int32_t x, int32_t y) -> int32_t {
    if (x < 0 || y < 0) return -1;
    if ((x >> 2) != mbX || (y >> 2) != mbY) {
      if (!MbAvailable(x >> 2, y >> 2)) return -1;
    }
    return lumaCount[y * gw + x];
  };
  return CombineNc(count(bx - 1, by), count(bx, by - 1));
}

int32_t H264PictureDecoder::Impl::ChromaNc(int32_t c, int32_t bx, int32_t by) const {
  const int32_t gw = 2 * w;
  if (mbaff) {
    auto countAt = [&](int32_t xN, int32_t yN) -> int32_t {
      const NeighbourLoc n = NeighbourAt(xN, yN, true);
      if (n.addr < 0) return -1;
      return chromaCount[c][(2 * (n.addr / w) + (n.y >> 2)) * gw + 2 * (n.addr % w) + (n.x >> 2)];
    };
    const int32_t xN = 4 * (bx - 2 * mbX), yN = 4 * (by - 2 * mbY);
    return CombineNc(countAt(xN - 1, yN), countAt(xN, yN - 1));
  }
  auto count = [&](int32_t x, int32_t y) -> int32_t {
    if (x < 0 || y < 0) return -1;
    if ((x >> 1) != mbX || (y >> 1) != mbY) {
      if (!MbAvailable(x >> 1, y >> 1)) return -1;
    }
    return chromaCount[c][y * gw + x];
  };
  return CombineNc(count(bx - 1, by), count(bx, by - 1));
}

int32_t H264PictureDecoder::Impl::DecodeResidualBlock(int32_t nC, int32_t maxCoeff,
                                                      int32_t startIndex, int16_t* coeffs,
                                                      const uint8_t* scan) {
  return DecodeCavlcResidualBlock(d->reader, nC, maxCoeff, startIndex, coeffs, scan);
}

namespace {

int32_t DecodeBlock(BitReader& r, int32_t nC, int32_t maxCoeff, int32_t startIndex, int16_t* coeffs,
                    const uint8_t* scan) {
  const H264CavlcDecodeTables& t = GetCavlcDecodeTables();
  const int32_t token = ReadVlc(t.coeffToken[ClassOfNc(nC)], r);
  if (token < 0) return -1;
  const int32_t total = token >> 2, ones = token & 3;
  if (total == 0) return 0;
  if (total > maxCoeff) return -1;

  int32_t levels[16];
  int32_t suffixLength = (total > 10 && ones < 3) ? 1 : 0;
  for (int32_t i = 0; i < total; ++i) {
    if (i < ones) {
      levels[i] = r.ReadBit() ? -1 : 1;
      continue;
    }
    // level_prefix: leading zeros, then a 1.
    const uint32_t window = r.Window();
    if (window == 0) return -1;
    const int32_t prefix = __builtin_clz(window);
    // level_prefix above 15 occurs in High profiles (9.2.2.1); beyond 25 the level no longer
    // fits the 16-bit coefficients any conforming stream keeps.
    if (prefix > 25) return -1;
    r.SkipBits(prefix + 1);
    int32_t levelCode = (prefix < 15 ? prefix : 15) << suffixLength;
    int32_t suffixSize = suffixLength;
    if (prefix == 14 && suffixLength == 0) suffixSize = 4;
    if (prefix >= 15) suffixSize = prefix - 3;
    if (suffixSize > 0) levelCode += static_cast<int32_t>(r.ReadBits(suffixSize));
    if (prefix >= 15 && suffixLength == 0) levelCode += 15;
    if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    if (i == ones && ones < 3) levelCode += 2;
    const int32_t level = (levelCode & 1) ? (-levelCode - 1) >> 1 : (levelCode + 2) >> 1;
    if (level < -32768 || level > 32767) return -1;
    levels[i] = level;
    if (suffixLength == 0) suffixLength = 1;
    const int32_t magnitude = level < 0 ? -level : level;
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }

  int32_t zerosLeft = 0;
  if (total < maxCoeff) {
    const int32_t row = maxCoeff == 4 ? 15 + total : total - 1;
    zerosLeft = ReadVlc(t.totalZeros[row], r);
    if (zerosLeft < 0) return -1;
  }
  if (zerosLeft + total > maxCoeff) return -1;

  // Coefficients from the highest frequency down: level i sits above run_before zeros.
  int32_t position = total + zerosLeft - 1;
  for (int32_t i = 0; i < total; ++i) {
    coeffs[scan[startIndex + position]] = static_cast<int16_t>(levels[i]);
    if (i == total - 1) break;
    int32_t run = 0;
    if (zerosLeft > 0) {
      run = ReadVlc(t.runBefore[zerosLeft < 7 ? zerosLeft - 1 : 6], r);
      if (run < 0 || run > zerosLeft) return -1;
      zerosLeft -= run;
    }
    position -= run + 1;
  }
  return total;
}

}  // namespace
