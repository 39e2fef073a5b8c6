// Plain members of the H.264 intra prediction (ISO/IEC 14496-10 8.3): the 4x4 and 8x8 sub-table
// entries (prediction plus residual into the picture), the 16x16 and chroma predictions into
// compact buffers, and the installer of the sub-tables.
#include <algorithm>

#include "decoder/kernels/decoder_kernels_members.h"

namespace {

// Builds H.264 intra predictions from the picture samples above and to the left of a block. For
// 4x4 and 8x8 blocks, a table entry gathers those samples into Refs, filling gaps with
// substitutes. PredictAdd then evaluates Directional per sample, adds the residual and writes the
// clipped sum into the picture. The 16x16 and chroma predictors read the picture directly and
// write the bare prediction to pred, with no residual. Neighbouring blocks must therefore hold
// their final samples before a call.
uint8_t Clip1(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Reference samples of an N x N block: top[x] = p[x, -1] for x = -1..2N-1 (top[-1] the corner),
// left[y] = p[-1, y] for y = -1..N-1 (left[-1] the corner as well).
template <int N>
struct Refs {
  // One extra slot in front makes index -1 valid for the corner. The pointers below aim into this
  // same object, so a copied Refs would still point at the source's arrays; pass it by reference.
  int32_t topStore[2 * N + 1], leftStore[N + 1];
  int32_t* top = topStore + 1;
  int32_t* left = leftStore + 1;
  bool haveLeft, haveTop;
};

// The 1-2-1 smoothing filter with rounding: F3(10, 20, 40) = (10 + 40 + 40 + 2) >> 2 = 23.
int32_t F3(int32_t a, int32_t b, int32_t c) { return (a + 2 * b + c + 2) >> 2; }
int32_t F2(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

// 8.3.1.2 (N = 4) and 8.3.2.2 (N = 8), modes 0-8, sample (x, y).
template <int N>
int32_t Directional(const Refs<N>& r, int mode, int x, int y, int32_t dc) {
  const int32_t* t = r.top;
  const int32_t* l = r.left;
  switch (mode) {
    case 0: return t[x];
    case 1: return l[y];
    case 2: return dc;
    case 3:
      // The last sample would need t[2N], one past the end, so t[2N-1] takes its place and gets
      // weight 3.
      if (x == N - 1 && y == N - 1) return (t[2 * N - 2] + 3 * t[2 * N - 1] + 2) >> 2;
      return F3(t[x + y], t[x + y + 1], t[x + y + 2]);
    case 4:
      // Right next to the diagonal (x - y = 1) the first index is -1, so the corner takes part;
      // the left side below works the same way through l[-1].
      if (x > y) return F3(t[x - y - 2], t[x - y - 1], t[x - y]);
      if (x < y) return F3(l[y - x - 2], l[y - x - 1], l[y - x]);
      return F3(t[0], t[-1], l[0]);
    case 5: {
      // z tells which edge the direction meets: non-negative reaches the top row, below -1 the
      // left column, and -1 the corner between them. For x = 1, y = 2, z is 0 and the result is
      // F2(t[-1], t[0]).
      const int z = 2 * x - y;
      if (z >= 0 && z % 2 == 0) return F2(t[x - (y >> 1) - 1], t[x - (y >> 1)]);
      if (z > 0) return F3(t[x - (y >> 1) - 2], t[x - (y >> 1) - 1], t[x - (y >> 1)]);
      if (z == -1) return F3(l[0], l[-1], t[0]);
      return F3(l[y - 2 * x - 1], l[y - 2 * x - 2], l[y - 2 * x - 3]);
    }
    case 6: {
      // Mode 5 mirrored: the left column takes the part of the top row, and x and y swap roles.
      const int z = 2 * y - x;
      if (z >= 0 && z % 2 == 0) return F2(l[y - (x >> 1) - 1], l[y - (x >> 1)]);
      if (z > 0) return F3(l[y - (x >> 1) - 2], l[y - (x >> 1) - 1], l[y - (x >> 1)]);
      if (z == -1) return F3(l[0], l[-1], t[0]);
      return F3(t[x - 2 * y - 1], t[x - 2 * y - 2], t[x - 2 * y - 3]);
    }
    case 7:
      if (y % 2 == 0) return F2(t[x + (y >> 1)], t[x + (y >> 1) + 1]);
      return F3(t[x + (y >> 1)], t[x + (y >> 1) + 1], t[x + (y >> 1) + 2]);
    default: {
      // Walks down the left column, which ends at l[N-1]. With N = 4, z = 4 still averages l[2]
      // and l[3], z = 5 weights l[3] three times, and a larger z repeats l[3], so no index passes
      // the end.
      const int z = x + 2 * y;
      if (z < 2 * N - 3 && z % 2 == 0) return F2(l[y + (x >> 1)], l[y + (x >> 1) + 1]);
      if (z < 2 * N - 3) return F3(l[y + (x >> 1)], l[y + (x >> 1) + 1], l[y + (x >> 1) + 2]);
      if (z == 2 * N - 3) return (l[N - 2] + 3 * l[N - 1] + 2) >> 2;
      return l[N - 1];
    }
  }
}

template <int N>
int32_t DcValue(const Refs<N>& r) {
  // Both sums are always formed, but one built from substitutes is ignored because the flags
  // choose the formula. With N = 4 and both sides present, eight samples are averaged as (sum + 4)
  // >> 3.
  int32_t sumTop = 0, sumLeft = 0;
  for (int i = 0; i < N; ++i) { sumTop += r.top[i]; sumLeft += r.left[i]; }
  const int log2 = N == 4 ? 2 : 3;
  if (r.haveLeft && r.haveTop) return (sumTop + sumLeft + N) >> (log2 + 1);
  if (r.haveLeft) return (sumLeft + N / 2) >> log2;
  if (r.haveTop) return (sumTop + N / 2) >> log2;
  return 128;
}

// The residual has a pitch of 8 for both block sizes, so a 4x4 block uses the first four values of
// each 8-wide row. References were copied into r beforehand, so writing dst cannot disturb them.
// The DC is computed for all modes but matters to mode 2 alone.
template <int N>
void PredictAdd(uint8_t* dst, const int16_t* residual, int32_t stride, const Refs<N>& r,
                int mode) {
  const int32_t dc = DcValue(r);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      dst[y * stride + x] = Clip1(Directional(r, mode, x, y, dc) + residual[8 * y + x]);
}

// 4x4: left with bit 4, upper with bit 5, upper-right with bit 7 (else the last upper sample
// repeated); the corner is read for the modes that need it.
template <int kMode>
void Intra4x4(uint8_t* dst, const int16_t* residual, int32_t stride, uint32_t byte) {
  Refs<4> r;
  r.haveLeft = byte & 0x10;
  r.haveTop = byte & 0x20;
  const uint8_t* above = dst - stride;
  for (int x = 0; x < 4; ++x) r.top[x] = r.haveTop ? above[x] : 128;
  // Relies on the loop before it: without an upper row top[3] is already 128, so the repeated
  // sample is 128 too.
  for (int x = 4; x < 8; ++x) r.top[x] = (byte & 0x80) ? above[x] : r.top[3];
  for (int y = 0; y < 4; ++y) r.left[y] = r.haveLeft ? dst[y * stride - 1] : 128;
  // The corner counts as available when both left and upper are; bit 6 is not consulted here,
  // unlike in the 8x8 version.
  r.top[-1] = r.left[-1] = (r.haveLeft && r.haveTop) ? above[-1] : 128;
  PredictAdd<4>(dst, residual, stride, r, kMode);
}

// 8x8 with the reference sample filtering of 8.3.2.2.1: bits 4-7 left, upper, upper-left and
// upper-right availability.
template <int kMode>
void Intra8x8(uint8_t* dst, const int16_t* residual, int32_t stride, uint32_t byte) {
  const bool left = byte & 0x10, top = byte & 0x20, corner = byte & 0x40, right = byte & 0x80;
  const uint8_t* above = dst - stride;
  // p and q keep the raw neighbours apart from the filtered ones in r, because each filter tap
  // must see unfiltered samples.
  int32_t p[16], q[8];
  for (int x = 0; x < 8; ++x) p[x] = top ? above[x] : 128;
  // Must follow the loop for p[0..7], since p[7] is the substitute when the upper right is
  // missing.
  for (int x = 8; x < 16; ++x) p[x] = right ? above[x] : p[7];
  for (int y = 0; y < 8; ++y) q[y] = left ? dst[y * stride - 1] : 128;
  const int32_t c = corner ? above[-1] : 128;
  Refs<8> r;
  r.haveLeft = left;
  r.haveTop = top;
  if (top) {
    // Without a corner the first sample stands in for it and gets weight 3: p[0] = 100 and p[1] =
    // 104 give (300 + 104 + 2) >> 2 = 101.
    r.top[0] = corner ? F3(c, p[0], p[1]) : (3 * p[0] + p[1] + 2) >> 2;
    for (int x = 1; x < 15; ++x) r.top[x] = F3(p[x - 1], p[x], p[x + 1]);
    r.top[15] = (p[14] + 3 * p[15] + 2) >> 2;
  } else {
    for (int x = 0; x < 16; ++x) r.top[x] = 128;
  }
  if (corner) {
    // The corner is smoothed with whichever neighbours exist; a missing one is replaced by the
    // corner itself, and with neither it stays unfiltered.
    if (top && left) r.top[-1] = F3(p[0], c, q[0]);
    else if (top) r.top[-1] = (3 * c + p[0] + 2) >> 2;
    else if (left) r.top[-1] = (3 * c + q[0] + 2) >> 2;
    else r.top[-1] = c;
  } else {
    r.top[-1] = 128;
  }
  // Directional reaches the corner through either array, so both copies must agree.
  r.left[-1] = r.top[-1];
  if (left) {
    r.left[0] = corner ? F3(c, q[0], q[1]) : (3 * q[0] + q[1] + 2) >> 2;
    for (int y = 1; y < 7; ++y) r.left[y] = F3(q[y - 1], q[y], q[y + 1]);
    r.left[7] = (q[6] + 3 * q[7] + 2) >> 2;
  } else {
    for (int y = 0; y < 8; ++y) r.left[y] = 128;
  }
  PredictAdd<8>(dst, residual, stride, r, kMode);
}

// Entries 9-15 are never used; they hold the DC member so that no entry is empty.
constexpr Intra4x4PredTable kIntra4x4Plain = {
    {&Intra4x4<0>, &Intra4x4<1>, &Intra4x4<2>, &Intra4x4<3>, &Intra4x4<4>, &Intra4x4<5>,
     &Intra4x4<6>, &Intra4x4<7>, &Intra4x4<8>, &Intra4x4<2>, &Intra4x4<2>, &Intra4x4<2>,
     &Intra4x4<2>, &Intra4x4<2>, &Intra4x4<2>, &Intra4x4<2>}};
// Indexed by prediction mode like the 4x4 table, with the same DC filler after mode 8.
constexpr Intra8x8PredTable kIntra8x8Plain = {
    {&Intra8x8<0>, &Intra8x8<1>, &Intra8x8<2>, &Intra8x8<3>, &Intra8x8<4>, &Intra8x8<5>,
     &Intra8x8<6>, &Intra8x8<7>, &Intra8x8<8>, &Intra8x8<2>, &Intra8x8<2>, &Intra8x8<2>,
     &Intra8x8<2>, &Intra8x8<2>, &Intra8x8<2>, &Intra8x8<2>}};

}  // namespace

const Intra4x4PredTable& DecIntra4x4Plain() { return kIntra4x4Plain; }
const Intra8x8PredTable& DecIntra8x8Plain() { return kIntra8x8Plain; }

void DecoderKernelsPlain::InstallIntraPredTables(DecoderKernels* self) {
  // The tables have static storage, so the stored pointers stay valid for the whole run.
  self->intra4x4 = &kIntra4x4Plain;
  self->intra8x8 = &kIntra8x8Plain;
}

// 8.3.3: Intra 16x16 into four compact 8x8 quadrants (upper left, upper right, lower left,
// lower right).
void DecoderKernelsPlain::PredictIntra16x16(DecoderKernels*, const uint8_t* dst, uint8_t* pred,
                                            int32_t stride, uint32_t mode) {
  // Bits 0-1 of mode select the predictor; bits 4 and 5 give left and upper availability. The
  // flags steer the DC case alone: vertical, horizontal and plane read their neighbours unchecked,
  // so the caller must choose them only where those samples exist.
  const bool left = mode & 0x10, top = mode & 0x20;
  const uint8_t* above = dst - stride;
  auto T = [&](int x) -> int32_t { return above[x]; };
  auto L = [&](int y) -> int32_t { return dst[y * stride - 1]; };
  int32_t dc = 128;
  int32_t sumTop = 0, sumLeft = 0;
  for (int i = 0; i < 16; ++i) {
    if (top) sumTop += T(i);
    if (left) sumLeft += L(i);
  }
  if (left && top) dc = (sumTop + sumLeft + 16) >> 5;
  else if (left) dc = (sumLeft + 8) >> 4;
  else if (top) dc = (sumTop + 8) >> 4;
  int32_t a = 0, b = 0, c = 0;
  if ((mode & 3) == 3) {
    int32_t h = 0, v = 0;
    // At i = 7 both T(-1) and L(-1) address the corner sample above[-1], so plane mode needs the
    // corner as well.
    for (int i = 0; i < 8; ++i) {
      h += (i + 1) * (T(8 + i) - T(6 - i));
      v += (i + 1) * (L(8 + i) - L(6 - i));
    }
    a = 16 * (L(15) + T(15));
    // b and c are slopes in 1/32 sample units. A top row rising by 4 per sample gives h = 8 * 204
    // = 1632 and b = (8160 + 32) >> 6 = 128, which is 4 * 32.
    b = (5 * h + 32) >> 6;
    c = (5 * v + 32) >> 6;
  }
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int32_t value;
      switch (mode & 3) {
        case 0: value = T(x); break;
        case 1: value = L(y); break;
        case 2: value = dc; break;
        default: value = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5); break;
      }
      // Quadrants take 64 bytes each, with rows of 8. Sample x = 9, y = 2 lands at 64 + 16 + 1 =
      // 81.
      pred[64 * (2 * (y / 8) + x / 8) + 8 * (y % 8) + x % 8] = static_cast<uint8_t>(value);
    }
}

// 8.3.4 for both components of the interleaved chroma: four quads of 4 rows x 8 bytes.
void DecoderKernelsPlain::PredictIntraChroma(DecoderKernels*, const uint8_t* dst, uint8_t* pred,
                                             int32_t stride, uint32_t mode) {
  const bool left = mode & 0x10, top = mode & 0x20;
  const uint8_t* above = dst - stride;
  for (int comp = 0; comp < 2; ++comp) {
    // Cb and Cr alternate bytewise, so a step of one sample is two bytes, and the left neighbour
    // lies in the pair starting at dst - 2.
    auto T = [&](int x) -> int32_t { return above[2 * x + comp]; };
    auto L = [&](int y) -> int32_t { return dst[y * stride - 2 + comp]; };
    int32_t a = 0, b = 0, c = 0;
    if ((mode & 3) == 3) {
      int32_t h = 0, v = 0;
      for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (T(4 + i) - T(2 - i));
        v += (i + 1) * (L(4 + i) - L(2 - i));
      }
      a = 16 * (L(7) + T(7));
      // The factor 34 suits the 8-sample width: a rise of 4 per sample gives h = 8 * 30 = 240 and
      // b = (8160 + 32) >> 6 = 128, the same 1/32 units as in 16x16.
      b = (34 * h + 32) >> 6;
      c = (34 * v + 32) >> 6;
    }
    for (int by = 0; by < 2; ++by)
      for (int bx = 0; bx < 2; ++bx) {
        // 8.3.4.1-8.3.4.3: the DC of each 4x4 chroma block by its position.
        int32_t sumTop = 0, sumLeft = 0;
        for (int i = 0; i < 4; ++i) {
          if (top) sumTop += T(4 * bx + i);
          if (left) sumLeft += L(4 * by + i);
        }
        int32_t dc = 128;
        // True for the upper-left and lower-right blocks, which average both edges when they can.
        // The other two take one edge and fall back to the other.
        const bool corner = (bx == 0) == (by == 0);
        if (corner) {
          if (left && top) dc = (sumTop + sumLeft + 4) >> 3;
          else if (left) dc = (sumLeft + 2) >> 2;
          else if (top) dc = (sumTop + 2) >> 2;
        } else if (bx == 1) {  // upper right: the upper samples first
          if (top) dc = (sumTop + 2) >> 2;
          else if (left) dc = (sumLeft + 2) >> 2;
        } else {  // lower left: the left samples first
          if (left) dc = (sumLeft + 2) >> 2;
          else if (top) dc = (sumTop + 2) >> 2;
        }
        for (int yy = 0; yy < 4; ++yy)
          for (int xx = 0; xx < 4; ++xx) {
            const int x = 4 * bx + xx, y = 4 * by + yy;
            int32_t value;
            // The numbering differs from 16x16: here 0 is DC and 2 is vertical, there 0 is
            // vertical and 2 is DC.
            switch (mode & 3) {
              case 0: value = dc; break;
              case 1: value = L(y); break;
              case 2: value = T(x); break;
              default: value = Clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5); break;
            }
            // Each 4x4 block pair takes 32 bytes, with Cb and Cr interleaved. For bx = 0, by = 1,
            // xx = 3, yy = 2, comp = 1 the index is 64 + 16 + 6 + 1 = 87.
            pred[32 * (2 * by + bx) + 8 * yy + 2 * xx + comp] = static_cast<uint8_t>(value);
          }
      }
  }
}
