// The scalar arithmetic of the quantisers and dequantisers, shared by the plain members (which
// it defines) and by the faster members for their scalar parts (DC terms, DC-only fills).
#pragma once
#include <cstdint>

#include "encoder/kernels/block_kernels.h"

namespace block_quant {

constexpr int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Multipliers, reciprocals and quantisers arrive as 32-bit words of which the low 16 bits count.
constexpr int32_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
constexpr int16_t Wrap16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// |v| with the magnitude of -32768 counted as 32767, as a saturating absolute value gives.
constexpr int32_t SaturatedMagnitude(int16_t v) { return v == -32768 ? 32767 : (v < 0 ? -v : v); }

// R(p): nearest, halves up.
constexpr int32_t RoundProduct(int32_t p) { return (p + 32768) >> 16; }
// T(p): towards zero, except that exact negative multiples of 65536 give one step less.
constexpr int32_t TruncateProduct(int32_t p) { return p >= 0 ? p >> 16 : -((-p - 1) >> 16); }
// trunc(p / 2^shift), rounding towards zero.
constexpr int64_t TruncateTowardsZero(int64_t p, int shift) {
  return p >= 0 ? p >> shift : -((-p) >> shift);
}
// Levels the coders can code: MPEG-2, MPEG-4 and VC-1 escapes end at ±2047.
constexpr int16_t LimitLevel(int64_t level) {
  return static_cast<int16_t>(level < -2047 ? -2047 : (level > 2047 ? 2047 : level));
}
// Reconstructed coefficients saturate to -2048..2047.
constexpr int16_t Clip12(int64_t v) {
  return static_cast<int16_t>(v < -2048 ? -2048 : (v > 2047 ? 2047 : v));
}
// ISO/IEC 11172-2 oddification: an even non-zero value moves one step towards zero.
constexpr int64_t Oddify(int64_t y) { return (y & 1) || y == 0 ? y : (y > 0 ? y - 1 : y + 1); }
constexpr int32_t Sign(int32_t w) { return (w > 0) - (w < 0); }

// trunc((2w + sign w)·m / 32): the non-intra reconstruction of MPEG-1 and MPEG-2 (0 for w = 0).
constexpr int64_t InterReconstruction(int32_t w, int32_t m) {
  return TruncateTowardsZero(static_cast<int64_t>(2 * w + Sign(w)) * m, 5);
}

// The H.263 method of ISO/IEC 14496-2: |F| = q(2|w| + 1), minus 1 for even q.
constexpr int16_t H263Reconstruction(int32_t w, int32_t q) {
  if (w == 0) return 0;
  const int64_t magnitude = static_cast<int64_t>(q) * (2 * (w < 0 ? -w : w) + 1) - ((q & 1) ? 0 : 1);
  return Clip12(w < 0 ? -magnitude : magnitude);
}

// The VC-1 non-uniform reconstruction w·m + sign(w)·(m >> 1), kept to 16 bits.
constexpr int16_t Vc1Reconstruction(int32_t w, int32_t m) {
  return w == 0 ? 0 : Wrap16(static_cast<int64_t>(w) * m + Sign(w) * (m >> 1));
}

// The sample that the VC-1 inverse transform gives for a lone DC: (3d + 1) >> 1, then
// (3t + 16) >> 5.
constexpr int16_t Vc1DcOnlySample(int32_t w0, int32_t dcMultiplier) {
  const int64_t d = static_cast<int64_t>(w0) * Low16(dcMultiplier);
  const int64_t t = (3 * d + 1) >> 1;
  return Wrap16((3 * t + 16) >> 5);
}

inline int32_t DcQuantReciprocal(const BlockKernels* self, int32_t blockIndex) {
  return Low16(self->dcQuantPair[(blockIndex & 4) ? 1 : 0]);
}
inline int32_t DcDequantMultiplier(const BlockKernels* self, int32_t blockIndex) {
  return Low16(self->dcDequantPair[(blockIndex & 4) ? 1 : 0]);
}

// ISO/IEC 13818-2 7.4.4: when the sum of the 64 reconstructed values is even, bit 0 of the last
// one is inverted.
inline void ApplyMismatchControl(int16_t* block) {
  int32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += block[i];
  if ((sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

// The samples of a block whose only coefficient is the DC value d. With mismatch control an even
// d carries coefficient (7, 7) = 1 into the inverse transform, whose basis adds less than a
// quarter with the signs of a checkerboard: it only decides the rounding of d ≡ 4 (mod 8).
inline void FillDcOnly(int16_t* block, int32_t d, bool mismatchControl) {
  const int16_t even = static_cast<int16_t>((d + 4) >> 3);
  const int16_t odd =
      mismatchControl ? static_cast<int16_t>((d + 2 + 2 * (d & 1)) >> 3) : even;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) block[8 * y + x] = ((x + y) & 1) ? odd : even;
  }
}

// Whether the decoder of the table format applies mismatch control to an intra block: MPEG-2
// and the first (weighting-matrix) method of MPEG-4; not MPEG-1 (its DC is a multiple of 8
// anyway) nor the H.263 method.
inline bool IntraMismatchControl(const BlockKernels* self) {
  return self->quantFormat == kQuantFormatMpeg2 || self->quantFormat == kQuantFormatMpeg2Variant ||
         (self->quantFormat == kQuantFormatMpeg4 && self->mpeg4QuantType == 1);
}

// A non-intra block whose only level is the DC: MPEG-1 oddifies the value, MPEG-2 applies
// mismatch control.
inline void FillInterDcOnly(const BlockKernels* self, int16_t* block) {
  const int32_t w = block[0], m = Low16(self->dequantRow[0]);
  if (self->quantFormat == kQuantFormatMpeg1) {
    FillDcOnly(block, Clip12(Oddify(InterReconstruction(w, m))), false);
  } else {
    FillDcOnly(block, Clip12(InterReconstruction(w, m)), true);
  }
}

}  // namespace block_quant
