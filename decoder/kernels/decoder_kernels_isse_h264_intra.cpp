// Integer SSE entries of the H.264 Intra 4x4 sub-table (ISO/IEC 14496-10 8.3.1.2) and the
// integer SSE installer. Each mode lays its 16 predictions out as 16-bit rows, mostly as 4-lane
// windows of one sequence of two- and three-tap values along the block's edge; the residual is
// added with 16-bit saturation and packed with unsigned saturation on the multimedia registers,
// which clips as the plain members do for every 16-bit residual. The substitutions for missing
// neighbours are the plain members'.
#include <cstring>

#include "decoder/kernels/decoder_kernels_members.h"
#include "decoder/kernels/decoder_mmx_rows.h"

namespace {

inline int16_t Tap3(int32_t a, int32_t b, int32_t c) { return static_cast<int16_t>((a + 2 * b + c + 2) >> 2); }
inline int16_t Tap2(int32_t a, int32_t b) { return static_cast<int16_t>((a + b + 1) >> 1); }

// Row y of the prediction (4 values at rows + 4 y) plus the residual row into the picture.
VYX_MMX_INLINE void PutRows(uint8_t* dst, const int16_t* residual, int32_t stride, const int16_t* rows) {
  for (int32_t y = 0; y < 4; ++y) {
    const __m64 sum = _mm_adds_pi16(MmxLoad8(rows + 4 * y), MmxLoad8(residual + 8 * y));
    const int32_t bytes = _mm_cvtsi64_si32(_mm_packs_pu16(sum, sum));
    std::memcpy(dst + y * stride, &bytes, 4);
  }
}

template <int kMode>
void Intra4x4Isse(uint8_t* dst, const int16_t* residual, int32_t stride, uint32_t flags) {
  const bool haveLeft = flags & 0x10, haveTop = flags & 0x20;
  const uint8_t* above = dst - stride;
  int32_t t[9], l[8];  // t[4..7] the upper-right samples, t[8] and l[4..7] repeat the last
  for (int32_t x = 0; x < 4; ++x) t[x] = haveTop ? above[x] : 128;
  for (int32_t x = 4; x < 8; ++x) t[x] = (flags & 0x80) ? above[x] : t[3];
  t[8] = t[7];
  for (int32_t y = 0; y < 4; ++y) l[y] = haveLeft ? dst[y * stride - 1] : 128;
  for (int32_t y = 4; y < 8; ++y) l[y] = l[3];
  const int32_t corner = haveLeft && haveTop ? above[-1] : 128;
  alignas(8) int16_t rows[16];
  switch (kMode) {
    case 0:
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) rows[4 * y + x] = static_cast<int16_t>(t[x]);
      break;
    case 1:
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) rows[4 * y + x] = static_cast<int16_t>(l[y]);
      break;
    case 2: {
      const int32_t sumTop = t[0] + t[1] + t[2] + t[3], sumLeft = l[0] + l[1] + l[2] + l[3];
      int32_t dc = 128;
      if (haveLeft && haveTop) dc = (sumTop + sumLeft + 4) >> 3;
      else if (haveLeft) dc = (sumLeft + 2) >> 2;
      else if (haveTop) dc = (sumTop + 2) >> 2;
      for (int16_t& v : rows) v = static_cast<int16_t>(dc);
      break;
    }
    case 3:    // diagonal down left: row y from position y of the upper run
    case 7: {  // vertical left: even rows two-tap, odd rows three-tap, from y / 2
      int16_t tap3[7], tap2[7];
      for (int32_t i = 0; i < 7; ++i) {
        tap3[i] = Tap3(t[i], t[i + 1], t[i + 2]);
        tap2[i] = Tap2(t[i], t[i + 1]);
      }
      for (int32_t y = 0; y < 4; ++y) {
        const int16_t* from = kMode == 3 ? tap3 + y : (y % 2 ? tap3 : tap2) + y / 2;
        std::memcpy(rows + 4 * y, from, 8);
      }
      break;
    }
    case 8: {  // horizontal up: z = x + 2y over the left column, l[3] past its end
      int16_t up[10];
      for (int32_t k = 0; k < 5; ++k) {
        up[2 * k] = Tap2(l[k], l[k + 1]);
        up[2 * k + 1] = Tap3(l[k], l[k + 1], l[k + 2]);
      }
      for (int32_t y = 0; y < 4; ++y) std::memcpy(rows + 4 * y, up + 2 * y, 8);
      break;
    }
    default: {
      // Modes 4-6 along e = l[3..0], corner, t[0..3]: g[j] the three-tap value centred on
      // e[j + 1], a2[k] the two-tap value of e[k] and e[k + 1].
      const int32_t e[9] = {l[3], l[2], l[1], l[0], corner, t[0], t[1], t[2], t[3]};
      int16_t g[7], a2[8];
      for (int32_t j = 0; j < 7; ++j) g[j] = Tap3(e[j], e[j + 1], e[j + 2]);
      for (int32_t k = 0; k < 8; ++k) a2[k] = Tap2(e[k], e[k + 1]);
      if (kMode == 4) {  // diagonal down right
        for (int32_t y = 0; y < 4; ++y) std::memcpy(rows + 4 * y, g + 3 - y, 8);
      } else if (kMode == 5) {  // vertical right: row y is row y - 2 one sample to the right
        std::memcpy(rows, a2 + 4, 8);
        std::memcpy(rows + 4, g + 3, 8);
        for (int32_t y = 2; y < 4; ++y) {
          rows[4 * y] = g[4 - y];
          std::memcpy(rows + 4 * y + 1, rows + 4 * (y - 2), 6);
        }
      } else {  // horizontal down: row y is row y - 1 two samples to the right
        rows[0] = a2[3];
        std::memcpy(rows + 1, g + 3, 6);
        for (int32_t y = 1; y < 4; ++y) {
          rows[4 * y] = a2[3 - y];
          rows[4 * y + 1] = g[3 - y];
          std::memcpy(rows + 4 * y + 2, rows + 4 * (y - 1), 4);
        }
      }
      break;
    }
  }
  PutRows(dst, residual, stride, rows);
}

// Entries 9-15 are never used; they hold the DC member.
constexpr Intra4x4PredTable kIntra4x4Isse = {
    {&Intra4x4Isse<0>, &Intra4x4Isse<1>, &Intra4x4Isse<2>, &Intra4x4Isse<3>, &Intra4x4Isse<4>,
     &Intra4x4Isse<5>, &Intra4x4Isse<6>, &Intra4x4Isse<7>, &Intra4x4Isse<8>, &Intra4x4Isse<2>,
     &Intra4x4Isse<2>, &Intra4x4Isse<2>, &Intra4x4Isse<2>, &Intra4x4Isse<2>, &Intra4x4Isse<2>,
     &Intra4x4Isse<2>}};

}  // namespace

void DecoderKernelsIsse::InstallIntraPredTables(DecoderKernels* self) {
  kDecoderKernelsPlain.InstallIntraPredTables(self);
  self->intra4x4 = &kIntra4x4Isse;
}
