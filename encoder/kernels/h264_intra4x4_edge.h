// The Intra 4x4 predictions of the SIMD levels as gathers from one edge. Every sample of the
// nine modes is a neighbour, the two-sample average of adjacent neighbours, or the three-sample
// filter centred on a neighbour, all taken along the edge that runs from the bottom of the left
// column up to the corner and along the top row:
//   E[1..4] = p[-1, 3..0], E[5] = p[-1, -1], E[6..13] = p[0..7, -1],
// with E[0] = E[1] and E[14] = E[15] = E[13], so that the filters at the two ends give the
// standard's end values (p[-1, 2] + 3·p[-1, 3] + 2) >> 2 and (p[6, -1] + 3·p[7, -1] + 2) >> 2.
// The gather source is 48 bytes: E, then F[i] = (E[i-1] + 2·E[i] + E[i+1] + 2) >> 2, then
// A[i] = (E[i] + E[i+1] + 1) >> 1. DC is not in the tables (its value comes from the sums).
#pragma once
#include <cstdint>

namespace h264_intra4x4 {

inline constexpr int kEdge = 0, kFiltered = 16, kAveraged = 32;

// Byte k of mode m's prediction (row-major) is gather[kGather[m][k]].
constexpr int GatherIndex(int mode, int x, int y) {
  const int h = x >> 1;
  switch (mode) {
    case 0: return kEdge + 6 + x;
    case 1: return kEdge + 4 - y;
    case 3: return kFiltered + 7 + x + y;
    case 4: return kFiltered + 5 + x - y;
    case 5: {
      const int z = 2 * x - y;
      if (z >= 0) return ((z & 1) ? kFiltered : kAveraged) + 5 + x - (y >> 1);
      return z == -1 ? kFiltered + 5 : kFiltered + 6 - y;
    }
    case 6: {
      const int z = 2 * y - x;
      if (z >= 0) return (z & 1) ? kFiltered + 5 - y + h : kAveraged + 4 - y + h;
      return z == -1 ? kFiltered + 5 : kFiltered + 4 + x;
    }
    case 7: return (y & 1) ? kFiltered + 7 + x + (y >> 1) : kAveraged + 6 + x + (y >> 1);
    case 8: {
      const int z = x + 2 * y;
      if (z > 5) return kEdge + 1;
      if (z == 5) return kFiltered + 1;
      return (z & 1) ? kFiltered + 3 - y - h : kAveraged + 3 - y - h;
    }
    default: return 0;
  }
}

struct GatherTable {
  uint8_t index[9][16];
};
constexpr GatherTable MakeGatherTable() {
  GatherTable t{};
  for (int m = 0; m < 9; ++m) {
    for (int k = 0; k < 16; ++k) t.index[m][k] = static_cast<uint8_t>(GatherIndex(m, k & 3, k >> 2));
  }
  return t;
}
inline constexpr GatherTable kGather = MakeGatherTable();

inline constexpr uint32_t kLeft = 0x100, kTop = 0x200, kTopRight = 0x800;

// Writes E[0..15] from the neighbours that the flags give (0 for the others). With the top
// row given, p[4..7, -1] are read and replaced by p[3, -1] without the top-right bit; the
// corner is read with left and top, the case in which modes 4-6 are tried.
inline void BuildEdge(const uint8_t* recon, int32_t stride, uint32_t flags, uint8_t* e) {
  for (int i = 0; i < 16; ++i) e[i] = 0;
  if (flags & kTop) {
    const uint8_t* top = recon - stride;
    uint8_t upper[8];
    for (int x = 0; x < 8; ++x) upper[x] = top[x];
    for (int x = 0; x < 8; ++x) e[6 + x] = (x > 3 && !(flags & kTopRight)) ? upper[3] : upper[x];
    e[14] = e[15] = e[13];
  }
  if (flags & kLeft) {
    for (int y = 0; y < 4; ++y) e[4 - y] = recon[y * stride - 1];
    e[0] = e[1];
  }
  if ((flags & kLeft) && (flags & kTop)) e[5] = recon[-stride - 1];
}

// The DC prediction value for the flags from the edge.
inline int32_t DcValue(const uint8_t* e, uint32_t flags) {
  const int32_t top = e[6] + e[7] + e[8] + e[9], left = e[1] + e[2] + e[3] + e[4];
  const bool hasTop = (flags & kTop) != 0, hasLeft = (flags & kLeft) != 0;
  if (hasTop && hasLeft) return (top + left + 4) >> 3;
  if (hasLeft) return (left + 2) >> 2;
  if (hasTop) return (top + 2) >> 2;
  return 128;
}

// The modes the SIMD levels try for the flags, as bits: DC; with top 0, 3, 7; with left 1, 8;
// with both 4, 5, 6.
inline uint32_t SimdCandidates(uint32_t flags) {
  uint32_t set = 1u << 2;
  if (flags & kTop) set |= 0x89u;
  if (flags & kLeft) set |= 0x102u;
  if ((flags & kTop) && (flags & kLeft)) set |= 0x70u;
  return set;
}

}  // namespace h264_intra4x4
