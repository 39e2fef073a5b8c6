// Plain H.264 intra prediction: the Intra 16x16 and chroma macroblock predictions with their
// SADs (slots 75, 72) and the Intra 4x4 mode decision (slot 79). Scalar, 32-bit arithmetic;
// predictions are built in the output, or in the kernel scratch area when there is none.
// Each output sample is written through the TiledPrediction layout the coder's residual and
// reconstruction slots read.
#include <cstdint>

#include "encoder/kernels/block_kernels_members.h"

namespace {

using P = BlockKernelsPlain;

// Builds H.264 intra predictions from the reconstructed samples around a block and scores them
// against the source by sum of absolute differences. The recon pointer addresses the block's own
// first sample, so the neighbours lie at negative offsets and must be reconstructed before a call.
// The two macroblock predictors take their mode from the low byte of flags, fill the tiled layout
// and then measure it. The 4x4 member gathers its neighbours once, builds each allowed mode, and
// keeps the cheapest. Both paths may write the scratch area of the kernel set, so a later call can
// overwrite what an earlier one left there.
constexpr uint32_t kLeft = 0x100, kTop = 0x200, kTopLeft = 0x400, kTopRight = 0x800;

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// Stores the sixteen 4x4 blocks one after another in raster order, 16 bytes each. Sample (5, 6)
// lies in block 5 at row 2, column 1, so its index is 16 * 5 + 4 * 2 + 1 = 89.
inline int32_t LumaTiledIndex(int x, int y) { return 16 * (4 * (y >> 2) + (x >> 2)) + 4 * (y & 3) + (x & 3); }
// Gives the Cb position; callers add 1 for Cr. A 4x4 block of interleaved pairs takes 32 bytes, so
// sample (5, 2) is at 32 + 16 + 2 = 50 for Cb and 51 for Cr.
inline int32_t ChromaTiledIndex(int x, int y) { return 32 * (2 * (y >> 2) + (x >> 2)) + 8 * (y & 3) + 2 * (x & 3); }

// Luma neighbours, p(x, -1) for x = -1..15 and p(-1, y) for y = -1..15.
inline int32_t LumaTop(const uint8_t* recon, int32_t stride, int x) { return recon[x - stride]; }
// With y = -1 this reads recon[-stride - 1], the same corner that LumaTop gives for x = -1.
inline int32_t LumaLeft(const uint8_t* recon, int32_t stride, int y) { return recon[y * stride - 1]; }

// Only the DC branch looks at the availability flags. For modes 0, 1 and 3 the caller must ensure
// that the samples they read exist. Mode 2 and any value above 3 fall through to DC.
void PredictLuma16x16(const uint8_t* recon, int32_t stride, uint32_t flags, uint8_t* out) {
  const uint32_t mode = flags & 0xFF;
  if (mode == 0) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) out[LumaTiledIndex(x, y)] = static_cast<uint8_t>(LumaTop(recon, stride, x));
    }
  } else if (mode == 1) {
    for (int y = 0; y < 16; ++y) {
      const uint8_t v = static_cast<uint8_t>(LumaLeft(recon, stride, y));
      for (int x = 0; x < 16; ++x) out[LumaTiledIndex(x, y)] = v;
    }
  } else if (mode == 3) {
    // Sums weighted differences mirrored about sample 7 of each edge. At i = 7 the second index is
    // -1, so the plane also needs the corner sample.
    int32_t h = 0, v = 0;
    for (int i = 0; i < 8; ++i) {
      h += (i + 1) * (LumaTop(recon, stride, 8 + i) - LumaTop(recon, stride, 6 - i));
      v += (i + 1) * (LumaLeft(recon, stride, 8 + i) - LumaLeft(recon, stride, 6 - i));
    }
    const int32_t a = 16 * (LumaLeft(recon, stride, 15) + LumaTop(recon, stride, 15));
    // Turns the sums into slopes in 1/32 units. A top row rising by 1 per sample gives h = 2 * 204
    // = 408 and b = (2040 + 32) >> 6 = 32, which the final shift by 5 turns back into 1 per
    // sample.
    const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    for (int y = 0; y < 16; ++y) {
      // The plane extrapolates beyond the edge samples, so values can leave 0..255 and must be
      // clipped.
      for (int x = 0; x < 16; ++x) out[LumaTiledIndex(x, y)] = Clip255((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
  } else {
    int32_t top = 0, left = 0;
    for (int i = 0; i < 16; ++i) {
      // An unavailable edge is not read at all, since its samples may lie outside the picture.
      if (flags & kTop) top += LumaTop(recon, stride, i);
      if (flags & kLeft) left += LumaLeft(recon, stride, i);
    }
    int32_t dc = 128;
    // The shift follows the number of samples summed: 5 for 32, 4 for 16. Top samples of 100 and
    // left samples of 50 give (1600 + 800 + 16) >> 5 = 75.
    if ((flags & kTop) && (flags & kLeft)) dc = (top + left + 16) >> 5;
    else if (flags & kLeft) dc = (left + 8) >> 4;
    else if (flags & kTop) dc = (top + 8) >> 4;
    // All samples are equal, so the tiled order does not matter here.
    for (int i = 0; i < 256; ++i) out[i] = static_cast<uint8_t>(dc);
  }
}

// Chroma neighbours of component k (0 Cb, 1 Cr): p(x, -1) and p(-1, y), x, y = -1..7.
inline int32_t ChromaTop(const uint8_t* recon, int32_t stride, int x, int k) { return recon[2 * x + k - stride]; }
// Cb and Cr alternate in a row, so the left neighbour is the pair two bytes back.
inline int32_t ChromaLeft(const uint8_t* recon, int32_t stride, int y, int k) { return recon[y * stride - 2 + k]; }

// The DC of 4x4 block (bx, by) of component k.
int32_t ChromaDc(const uint8_t* recon, int32_t stride, uint32_t flags, int bx, int by, int k) {
  int32_t top = 0, left = 0;
  for (int i = 0; i < 4; ++i) {
    if (flags & kTop) top += ChromaTop(recon, stride, 4 * bx + i, k);
    if (flags & kLeft) left += ChromaLeft(recon, stride, 4 * by + i, k);
  }
  const bool hasTop = (flags & kTop) != 0, hasLeft = (flags & kLeft) != 0;
  // With a top sum of 400 and a left sum of 200, block 0 gets (600 + 4) >> 3 = 75, while block 1
  // uses its top alone and gets 402 >> 2 = 100.
  if (bx == by) {  // blocks 0 and 3 use both sums
    if (hasTop && hasLeft) return (top + left + 4) >> 3;
    if (hasTop) return (top + 2) >> 2;
    if (hasLeft) return (left + 2) >> 2;
    return 128;
  }
  // Each off-diagonal block touches just one of the two edges, so the edge it touches comes first
  // and the other is a fallback.
  if (bx == 1) {  // block 1 prefers its top, block 2 its left
    if (hasTop) return (top + 2) >> 2;
    if (hasLeft) return (left + 2) >> 2;
    return 128;
  }
  if (hasLeft) return (left + 2) >> 2;
  if (hasTop) return (top + 2) >> 2;
  return 128;
}

// The mode numbers differ from luma: 0 is DC, 1 horizontal, 2 vertical, and 3 or more the plane.
// Again only DC consults the availability flags.
void PredictChroma(const uint8_t* recon, int32_t stride, uint32_t flags, uint8_t* out) {
  const uint32_t mode = flags & 0xFF;
  for (int k = 0; k < 2; ++k) {
    int32_t a = 0, b = 0, c = 0;
    if (mode == 3 || mode > 3) {
      int32_t h = 0, v = 0;
      for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (ChromaTop(recon, stride, 4 + i, k) - ChromaTop(recon, stride, 2 - i, k));
        v += (i + 1) * (ChromaLeft(recon, stride, 4 + i, k) - ChromaLeft(recon, stride, 2 - i, k));
      }
      a = 16 * (ChromaLeft(recon, stride, 7, k) + ChromaTop(recon, stride, 7, k));
      // The factor 34 does for 4 differences what 5 does for the 8 of luma: a ramp of 1 per sample
      // gives h = 60 and b = (2040 + 32) >> 6 = 32.
      b = (34 * h + 32) >> 6;
      c = (34 * v + 32) >> 6;
    }
    int32_t dc[2][2] = {{128, 128}, {128, 128}};
    if (mode == 0) {
      for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) dc[by][bx] = ChromaDc(recon, stride, flags, bx, by, k);
      }
    }
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        int32_t value;
        if (mode == 0) value = dc[y >> 2][x >> 2];
        else if (mode == 1) value = ChromaLeft(recon, stride, y, k);
        else if (mode == 2) value = ChromaTop(recon, stride, x, k);
        else value = Clip255((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
        out[ChromaTiledIndex(x, y) + k] = static_cast<uint8_t>(value);
      }
    }
  }
}

// The source is row-major and the prediction tiled, so each pair is matched by coordinates. The
// largest result is 256 * 255 = 65280.
uint32_t LumaSad(const uint8_t* prediction, const uint8_t* source, int32_t stride) {
  uint32_t sad = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) sad += static_cast<uint32_t>(Abs(source[y * stride + x] - prediction[LumaTiledIndex(x, y)]));
  }
  return sad;
}

// Here x counts bytes of an interleaved row: byte 11 is sample 5 of Cr. Both components go into
// one sum.
uint32_t ChromaSad(const uint8_t* prediction, const uint8_t* source, int32_t stride) {
  uint32_t sad = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      sad += static_cast<uint32_t>(Abs(source[y * stride + x] - prediction[ChromaTiledIndex(x >> 1, y) + (x & 1)]));
    }
  }
  return sad;
}

// The Intra 4x4 neighbours: top[0..7] = p(0..7, -1) (top-right replaced by p(3, -1) when it is
// not available), left[0..3] = p(-1, 0..3), corner = p(-1, -1).
struct Neighbours4x4 {
  int32_t top[8], left[4], corner;
};

// One candidate of the standard's nine Intra 4x4 modes into 16 row-major bytes.
void Predict4x4(const Neighbours4x4& n, uint32_t flags, int mode, uint8_t* out) {
  const int32_t* t = n.top;
  const int32_t* l = n.left;
  const int32_t q = n.corner;
  // The edge the diagonal modes run along: e[0..3] = left bottom to top, e[4] corner, e[5..12] top.
  int32_t e[13];
  // Reversing the left column puts its top sample beside the corner, so the diagonal modes can
  // cross from left to top with a single running index.
  for (int i = 0; i < 4; ++i) e[i] = l[3 - i];
  e[4] = q;
  for (int i = 0; i < 8; ++i) e[5 + i] = t[i];
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // This value survives only in DC mode when neither edge is available.
      int32_t v = 128;
      switch (mode) {
        case 0: v = t[x]; break;
        case 1: v = l[y]; break;
        case 2: {
          int32_t sumTop = t[0] + t[1] + t[2] + t[3], sumLeft = l[0] + l[1] + l[2] + l[3];
          if ((flags & kTop) && (flags & kLeft)) v = (sumTop + sumLeft + 4) >> 3;
          else if (flags & kLeft) v = (sumLeft + 2) >> 2;
          else if (flags & kTop) v = (sumTop + 2) >> 2;
          break;
        }
        case 3:
          // At x = y = 3 the usual third tap would be t[8], past the end of the array, so t[7] is
          // counted again in its place.
          v = (x == 3 && y == 3) ? (t[6] + 3 * t[7] + 2) >> 2
                                 : (t[x + y] + 2 * t[x + y + 1] + t[x + y + 2] + 2) >> 2;
          break;
        case 4: {
          // The index runs from 1 to 7, so its two neighbours stay within e[0..8].
          const int i = 4 + x - y;  // index into e of the sample on the diagonal
          v = (e[i - 1] + 2 * e[i] + e[i + 1] + 2) >> 2;
          break;
        }
        case 5: {
          // Even values from 0 average two samples and odd ones filter three. -1 occurs only at
          // (0, 1), where the filter bends round the corner, and lower values only in column 0,
          // which follows the left edge.
          const int32_t zVR = 2 * x - y;
          if (zVR >= 0 && (zVR & 1) == 0) v = (e[4 + x - (y >> 1)] + e[5 + x - (y >> 1)] + 1) >> 1;
          else if (zVR >= 0) v = (e[3 + x - (y >> 1)] + 2 * e[4 + x - (y >> 1)] + e[5 + x - (y >> 1)] + 2) >> 2;
          else if (zVR == -1) v = (l[0] + 2 * q + t[0] + 2) >> 2;
          else v = (e[4 - y] + 2 * e[5 - y] + e[6 - y] + 2) >> 2;  // p(-1, y-1), p(-1, y-2), p(-1, y-3)
          break;
        }
        case 6: {
          // Mode 5 with the roles of x and y exchanged: (0, 0) averages the corner and l[0], and
          // row 0 from x = 2 onwards follows the top edge.
          const int32_t zHD = 2 * y - x;
          if (zHD >= 0 && (zHD & 1) == 0) v = (e[4 - y + (x >> 1)] + e[3 - y + (x >> 1)] + 1) >> 1;
          else if (zHD >= 0) v = (e[3 - y + (x >> 1)] + 2 * e[4 - y + (x >> 1)] + e[5 - y + (x >> 1)] + 2) >> 2;
          else if (zHD == -1) v = (l[0] + 2 * q + t[0] + 2) >> 2;
          else v = (e[4 + x] + 2 * e[3 + x] + e[2 + x] + 2) >> 2;  // p(x-1, -1), p(x-2, -1), p(x-3, -1)
          break;
        }
        case 7: {
          const int i = x + (y >> 1);
          v = (y & 1) ? (t[i] + 2 * t[i + 1] + t[i + 2] + 2) >> 2 : (t[i] + t[i + 1] + 1) >> 1;
          break;
        }
        default: {
          const int32_t zHU = x + 2 * y;
          // From 5 upwards the filter would run below l[3], the last left sample, so that sample
          // is repeated instead of reading l[4].
          if (zHU > 5) v = l[3];
          else if (zHU == 5) v = (l[2] + 3 * l[3] + 2) >> 2;
          else if (zHU & 1) v = (l[y + (x >> 1)] + 2 * l[y + (x >> 1) + 1] + l[y + (x >> 1) + 2] + 2) >> 2;
          else v = (l[y + (x >> 1)] + l[y + (x >> 1) + 1] + 1) >> 1;
          break;
        }
      }
      // Each formula is a rounded weighted average of 8-bit samples, so v fits a byte without
      // clipping.
      out[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

}  // namespace

// A null source asks for the prediction alone; the 0 returned then is not a score.
uint32_t P::H264Intra16x16Predict(BlockKernels* self, const uint8_t* recon, const uint8_t* source,
                                  int32_t stride, uint32_t flags, uint8_t* output) {
  uint8_t* prediction = output != nullptr ? output : self->scratch;
  PredictLuma16x16(recon, stride, flags, prediction);
  return source != nullptr ? LumaSad(prediction, source, stride) : 0;
}

uint32_t P::H264IntraChromaPredict(BlockKernels* self, const uint8_t* recon, const uint8_t* source,
                                   int32_t stride, uint32_t flags, uint8_t* output) {
  uint8_t* prediction = output != nullptr ? output : self->scratch;
  PredictChroma(recon, stride, flags, prediction);
  return source != nullptr ? ChromaSad(prediction, source, stride) : 0;
}

int32_t P::H264Intra4x4Predict(BlockKernels* self, int16_t* residual, uint8_t* prediction,
                               const uint8_t* recon, const uint8_t* source, int32_t stride,
                               uint32_t flags) {
  // Unset neighbours stay 0 (no mode that reads them is tried).
  Neighbours4x4 n;
  for (int i = 0; i < 8; ++i) n.top[i] = 0;
  for (int i = 0; i < 4; ++i) n.left[i] = 0;
  n.corner = 0;
  if (flags & kTop) {
    for (int x = 0; x < 4; ++x) n.top[x] = recon[x - stride];
    // The replacement copies n.top[3], so the first four samples have to be loaded before this
    // loop.
    for (int x = 4; x < 8; ++x) n.top[x] = (flags & kTopRight) ? recon[x - stride] : n.top[3];
  }
  if (flags & kLeft) {
    for (int y = 0; y < 4; ++y) n.left[y] = recon[y * stride - 1];
  }
  if (flags & kTopLeft) n.corner = recon[-stride - 1];

  // The low byte holds the predicted mode, bits 16 to 27 the cost added to every other mode.
  const uint32_t predicted = flags & 0xFF, penalty = (flags >> 16) & 0xFFF;
  const bool top = (flags & kTop) != 0, left = (flags & kLeft) != 0;
  const bool candidate[9] = {top, left, true, top, top && (flags & kTopLeft), top && (flags & kTopLeft),
                             top && (flags & kTopLeft), top, left};
  // Every candidate first, then the search from the key of DC at its largest cost: DC keeps the
  // choice unless some key lies below that.
  uint8_t* candidates = self->scratch;
  // 65282 is 16 * 4080 + 2, where 4080 = 16 * 255 is the largest SAD of a 4x4 block. DC is a
  // candidate in every call, so the initial choice refers to a prediction that was built.
  uint32_t best = 65282, bestMode = 2;
  for (int m = 0; m < 9; ++m) {
    // Each mode has its own 16 bytes, so nine slots take 144 bytes of scratch. A skipped slot
    // keeps old bytes, which is why the search repeats the same test.
    if (candidate[m]) Predict4x4(n, flags, m, candidates + 16 * m);
  }
  for (uint32_t m = 0; m < 9; ++m) {
    if (!candidate[m]) continue;
    uint32_t sad = 0;
    for (int i = 0; i < 16; ++i) sad += static_cast<uint32_t>(Abs(source[(i >> 2) * stride + (i & 3)] - candidates[16 * m + i]));
    // The mode sits in the low four bits, so equal costs go to the lower mode number. With penalty
    // 8, an unpredicted mode 1 at SAD 100 gives 16 * 108 + 1 = 1729 and loses to a predicted mode
    // 4 at SAD 107, which gives 1716.
    const uint32_t key = 16 * (sad + (m == predicted ? 0 : penalty)) + m;
    if (key < best) {
      best = key;
      bestMode = m;
    }
  }
  const uint8_t* chosen = candidates + 16 * bestMode;
  for (int i = 0; i < 16; ++i) {
    prediction[i] = chosen[i];
    // Prediction and residual both leave in row-major order, unlike the tiled macroblock output.
    residual[i] = static_cast<int16_t>(source[(i >> 2) * stride + (i & 3)] - chosen[i]);
  }
  return static_cast<int32_t>(bestMode);
}
