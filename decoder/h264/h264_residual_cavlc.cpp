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

// The coeff_token table of nC 0-16 (nC -1, chroma DC, takes table 4).
constexpr uint8_t kClassOfNc[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// The next bits of one residual block, left-aligned in a 64-bit cache refilled a word at a
// time. Words from the unit's end on read as zero, so that a corrupt block runs into no code
// instead of reading beyond the data; the caller's BitsLeft check then sees the overrun.
class BlockBits {
 public:
  explicit BlockBits(const BitReader& r)
      : first_(r.current), next_(r.current), end_(r.start + ((r.totalBits + 31) >> 5)),
        offset_(static_cast<int32_t>(r.bitOffset)) {
    const uint64_t high = Load();
    cache_ = ((high << 32) | Load()) << offset_;
    valid_ = 64 - offset_;
  }
  // The next 32 bits; valid after construction and after every Refill.
  uint32_t Top() const { return static_cast<uint32_t>(cache_ >> 32); }
  void Skip(int32_t n) {
    cache_ <<= n;
    valid_ -= n;
  }
  // Tops the cache up to more than 32 bits.
  void Refill() {
    if (valid_ > 32) return;
    cache_ |= Load() << (32 - valid_);
    valid_ += 32;
  }
  int32_t Consumed() const { return static_cast<int32_t>(32 * (next_ - first_)) - offset_ - valid_; }

 private:
  uint64_t Load() {
    const uint64_t word = next_ < end_ ? *next_ : 0;
    ++next_;
    return word;
  }
  const uint32_t* first_;
  const uint32_t* next_;
  const uint32_t* end_;
  int32_t offset_;
  uint64_t cache_ = 0;
  int32_t valid_ = 0;
};

}  // namespace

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
  // Blocks inside the macroblock are always there; those left of and above it are where its
  // neighbours are available, as recorded when the macroblock was started.
  const int32_t at = by * gw + bx;
  const int32_t a = ((bx & 3) || (mb->predInfo & 0x10)) ? lumaCount[at - 1] : -1;
  const int32_t b = ((by & 3) || (mb->predInfo & 0x20)) ? lumaCount[at - gw] : -1;
  return CombineNc(a, b);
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
  const uint8_t* counts = chromaCount[c].data();
  const int32_t at = by * gw + bx;
  const int32_t a = ((bx & 1) || (mb->predInfo & 0x10)) ? counts[at - 1] : -1;
  const int32_t b = ((by & 1) || (mb->predInfo & 0x20)) ? counts[at - gw] : -1;
  return CombineNc(a, b);
}

int32_t H264PictureDecoder::Impl::DecodeResidualBlock(int32_t nC, int32_t maxCoeff,
                                                      int32_t startIndex, int16_t* coeffs,
                                                      const uint8_t* scan) {
  return DecodeCavlcResidualBlock(d->reader, nC, maxCoeff, startIndex, coeffs, scan);
}

int32_t DecodeCavlcResidualBlock(BitReader& r, int32_t nC, int32_t maxCoeff, int32_t startIndex,
                                 int16_t* coeffs, const uint8_t* scan) {
  const H264CavlcDecodeTables& t = GetCavlcDecodeTables();
  BlockBits bits(r);
  const int32_t nClass = nC < 0 ? 4 : kClassOfNc[nC < 16 ? nC : 16];
  uint32_t tokenEntry = t.coeffToken8[nClass][bits.Top() >> 24];
  if (!tokenEntry) {
    tokenEntry = t.coeffToken[nClass].Lookup(bits.Top());
    if (!tokenEntry) return -1;
  }
  bits.Skip(static_cast<int32_t>(tokenEntry >> 8));
  const int32_t token = static_cast<int32_t>(tokenEntry & 0xFF);
  const int32_t total = token >> 2, ones = token & 3;
  if (total == 0) {
    r.SkipBits(bits.Consumed());
    return 0;
  }
  if (total > maxCoeff) return -1;

  int32_t levels[16];
  // Trailing ones: one sign bit each, read together (the cache holds at least 32 bits here).
  if (ones) {
    const uint32_t signs = bits.Top() >> (32 - ones);
    bits.Skip(ones);
    for (int32_t i = 0; i < ones; ++i) levels[i] = 1 - 2 * static_cast<int32_t>((signs >> (ones - 1 - i)) & 1);
  }
  int32_t suffixLength = (total > 10 && ones < 3) ? 1 : 0;
  for (int32_t i = ones; i < total; ++i) {
    bits.Refill();
    const uint32_t top = bits.Top();
    if (i > ones || ones == 3) {
      const H264LevelCode& code = t.levels[suffixLength][top >> 24];
      if (code.length) {
        levels[i] = code.level;
        bits.Skip(code.length);
        suffixLength = code.nextSuffixLength;
        continue;
      }
    }
    // level_prefix: leading zeros, then a 1. Above 15 it occurs in High profiles (9.2.2.1);
    // beyond 25 the level no longer fits the 16-bit coefficients any conforming stream keeps.
    if (top < (1u << 6)) return -1;
    const int32_t prefix = __builtin_clz(top);
    int32_t levelCode;
    if (prefix < 14) {
      // Prefix, its 1 and the suffix in one read: the read value is 1 << suffixLength | suffix.
      const int32_t n = prefix + 1 + suffixLength;
      levelCode = (prefix << suffixLength) + static_cast<int32_t>(top >> (32 - n)) - (1 << suffixLength);
      bits.Skip(n);
    } else {
      bits.Skip(prefix + 1);
      bits.Refill();
      levelCode = (prefix < 15 ? prefix : 15) << suffixLength;
      int32_t suffixSize = suffixLength;
      if (prefix == 14 && suffixLength == 0) suffixSize = 4;
      if (prefix >= 15) suffixSize = prefix - 3;
      if (suffixSize > 0) {
        levelCode += static_cast<int32_t>(bits.Top() >> (32 - suffixSize));
        bits.Skip(suffixSize);
      }
      if (prefix >= 15 && suffixLength == 0) levelCode += 15;
      if (prefix >= 16) levelCode += (1 << (prefix - 3)) - 4096;
    }
    if (i == ones && ones < 3) levelCode += 2;
    // Even codes are positive levels, odd ones negative.
    const int32_t magnitude = (levelCode + 2) >> 1;
    if (magnitude > 32768 || (magnitude == 32768 && !(levelCode & 1))) return -1;
    levels[i] = (levelCode & 1) ? -magnitude : magnitude;
    if (suffixLength == 0) suffixLength = 1;
    if (magnitude > (3 << (suffixLength - 1)) && suffixLength < 6) ++suffixLength;
  }

  bits.Refill();
  int32_t zerosLeft = 0;
  if (total < maxCoeff) {
    const int32_t row = maxCoeff == 4 ? 15 + total : total - 1;
    const uint32_t shortEntry = t.totalZeros8[row][bits.Top() >> 24];
    if (shortEntry) {
      bits.Skip(static_cast<int32_t>(shortEntry >> 4));
      zerosLeft = static_cast<int32_t>(shortEntry & 15);
    } else {
      const uint32_t entry = t.totalZeros[row].Lookup(bits.Top());
      if (!entry) return -1;
      bits.Skip(static_cast<int32_t>(entry >> 8));
      zerosLeft = static_cast<int32_t>(entry & 0xFF);
    }
    if (zerosLeft + total > maxCoeff) return -1;
  }

  // Coefficients from the highest frequency down: level i sits above run_before zeros; once
  // no zeros are left the rest follow one another.
  const uint8_t* positions = scan + startIndex;
  int32_t position = total + zerosLeft - 1;
  int32_t i = 0;
  for (; i < total - 1 && zerosLeft > 0; ++i) {
    coeffs[positions[position]] = static_cast<int16_t>(levels[i]);
    bits.Refill();
    int32_t run;
    if (zerosLeft < 7) {
      const uint32_t entry = t.runBefore3[zerosLeft - 1][bits.Top() >> 29];
      if (!entry) return -1;
      bits.Skip(static_cast<int32_t>(entry >> 4));
      run = static_cast<int32_t>(entry & 15);
    } else {
      const uint32_t entry = t.runBefore[6].Lookup(bits.Top());
      if (!entry) return -1;
      bits.Skip(static_cast<int32_t>(entry >> 8));
      run = static_cast<int32_t>(entry & 0xFF);
    }
    if (run > zerosLeft) return -1;
    zerosLeft -= run;
    position -= run + 1;
  }
  for (; i < total; ++i) coeffs[positions[position--]] = static_cast<int16_t>(levels[i]);
  r.SkipBits(bits.Consumed());
  return total;
}
