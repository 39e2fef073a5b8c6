// BlockKernels slots 75 (Intra 16x16), 72 (intra chroma) and 79 (Intra 4x4 decision) at every
// level against models of ISO/IEC 14496-10 8.3.3, 8.3.4 (4:2:0) and 8.3.1.2.1-8.3.1.2.9, each
// written on the standard's p[x, y] neighbours and natural sample order, with the encoder's
// costs (SADs, the Intra 4x4 key 16·(SAD + penalty) + mode) and the level differences of the
// Intra 4x4 search: the plain member starts from the key 65282 and needs the top-left bit for
// modes 4-6, the SIMD members start from DC's key and need left and top.
//
// Planes carry guard bytes; recon, source and outputs sit at any offset where the level allows
// it (the SSE2 members need 16-byte alignment). The Intra 4x4 run begins with every mode under
// every availability combination (the source equal to that mode's prediction), then random
// neighbourhoods, sources near a candidate, penalties and predicted modes.
#include <cstdint>
#include <cstring>

#include "tests/kernel_checker/block_check_support.h"
#include "tests/kernel_checker/h264_check_support.h"

using namespace h264_check;

namespace {

constexpr uint32_t kLeft = 0x100, kTop = 0x200, kTopLeft = 0x400, kTopRight = 0x800;

int32_t Clip1(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

bool AlignedLevel(KernelLevel level) { return level == KernelLevel::Sse2 || level == KernelLevel::Sse3; }

// A reconstructed plane and a source plane with one stride, the macroblock (or block) at
// (kBorder, kBorder) so that every neighbour and the 16 bytes before each row are readable.
struct Planes {
  static constexpr int32_t kBorder = 32, kStride = 96, kRows = 64;
  checker::GuardedBuffer recon{kStride * kRows, 16, 0}, source{kStride * kRows, 16, 0};
  uint8_t* at(checker::GuardedBuffer& b, int32_t shift) { return b.data() + kBorder * kStride + kBorder + shift; }
};

// A rectangle of samples of one random kind: close to a base, runs of 0 and 255, or uniform.
// Only what a case reads is refilled, which keeps the sanitizer run short.
void FillRect(checker::Rng& rng, uint8_t* p, int32_t stride, int width, int rows) {
  const int kind = rng.Range(0, 3);
  const int32_t base = rng.Range(0, 255), spread = rng.Range(0, 12);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t& v = p[y * stride + x];
      if (kind == 0) v = static_cast<uint8_t>(Clip1(base + rng.Range(-spread, spread)));
      else if (kind == 1) v = rng.Chance(2) ? 0 : 255;
      else v = static_cast<uint8_t>(rng.Next());
    }
  }
}

// ---- Intra 16x16 (8.3.3) --------------------------------------------------------------------

void ModelIntra16x16(const uint8_t* recon, int32_t stride, uint32_t flags, uint8_t pred[16][16]) {
  auto p = [&](int x, int y) -> int32_t { return recon[y * stride + x]; };
  const int mode = static_cast<int>(flags & 3);
  int32_t top = 0, left = 0;
  for (int i = 0; i < 16; ++i) top += p(i, -1), left += p(-1, i);
  const bool l = flags & kLeft, t = flags & kTop;
  const int32_t dc = l && t ? (top + left + 16) >> 5 : l ? (left + 8) >> 4 : t ? (top + 8) >> 4 : 128;
  int32_t H = 0, V = 0;
  for (int xp = 0; xp <= 7; ++xp) H += (xp + 1) * (p(8 + xp, -1) - p(6 - xp, -1));
  for (int yp = 0; yp <= 7; ++yp) V += (yp + 1) * (p(-1, 8 + yp) - p(-1, 6 - yp));
  const int32_t a = 16 * (p(-1, 15) + p(15, -1));
  const int32_t b = (5 * H + 32) >> 6, c = (5 * V + 32) >> 6;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int32_t v;
      if (mode == 0) v = p(x, -1);
      else if (mode == 1) v = p(-1, y);
      else if (mode == 2) v = dc;
      else v = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
      pred[y][x] = static_cast<uint8_t>(v);
    }
  }
}

// ---- Chroma (8.3.4, 4:2:0, on the interleaved plane) ----------------------------------------

void ModelIntraChroma(const uint8_t* recon, int32_t stride, uint32_t flags, uint8_t pred[2][8][8]) {
  const int mode = static_cast<int>(flags & 3);
  const bool leftOk = flags & kLeft, topOk = flags & kTop;
  for (int k = 0; k < 2; ++k) {
    auto p = [&](int x, int y) -> int32_t { return recon[y * stride + 2 * x + k]; };
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        int32_t v;
        if (mode == 0) {
          // 8.3.4.1-8.3.4.3 for the 4x4 chroma block holding (x, y).
          const int xO = x & ~3, yO = y & ~3;
          int32_t sumTop = 0, sumLeft = 0;
          for (int i = 0; i < 4; ++i) sumTop += p(xO + i, -1), sumLeft += p(-1, yO + i);
          const bool corner = (xO == 0 && yO == 0) || (xO > 0 && yO > 0);
          if (corner) {
            v = topOk && leftOk ? (sumTop + sumLeft + 4) >> 3 : topOk ? (sumTop + 2) >> 2 : leftOk ? (sumLeft + 2) >> 2 : 128;
          } else if (xO > 0) {
            v = topOk ? (sumTop + 2) >> 2 : leftOk ? (sumLeft + 2) >> 2 : 128;
          } else {
            v = leftOk ? (sumLeft + 2) >> 2 : topOk ? (sumTop + 2) >> 2 : 128;
          }
        } else if (mode == 1) {
          v = p(-1, y);
        } else if (mode == 2) {
          v = p(x, -1);
        } else {
          const int xCF = 0, yCF = 0;  // 4:2:0
          int32_t H = 0, V = 0;
          for (int xp = 0; xp <= 3 + xCF; ++xp) H += (xp + 1) * (p(4 + xCF + xp, -1) - p(2 + xCF - xp, -1));
          for (int yp = 0; yp <= 3 + yCF; ++yp) V += (yp + 1) * (p(-1, 4 + yCF + yp) - p(-1, 2 + yCF - yp));
          const int32_t a = 16 * (p(-1, 7) + p(7, -1));
          const int32_t b = (34 * H + 32) >> 6, c = (34 * V + 32) >> 6;  // 34 - 29·(4:4:4)
          v = Clip1((a + b * (x - 3 - xCF) + c * (y - 3 - yCF) + 16) >> 5);
        }
        pred[k][y][x] = static_cast<uint8_t>(v);
      }
    }
  }
}

// Byte offsets of the TiledPrediction layout: raster 4x4 tiles of 16 luma bytes or of 4x4 pairs.
int32_t LumaTile(int x, int y) { return ((y / 4) * 4 + x / 4) * 16 + (y % 4) * 4 + x % 4; }
int32_t ChromaTile(int x, int y, int k) { return ((y / 4) * 2 + x / 4) * 32 + (y % 4) * 8 + (x % 4) * 2 + k; }

// Flags the coder may pass for a mode: the neighbours it reads, or any set for DC.
uint32_t MacroblockFlags(checker::Rng& rng, int mode, bool chroma) {
  const int vertical = chroma ? 2 : 0, horizontal = 1;
  static constexpr uint32_t kSets[4] = {0x700, 0x100, 0x200, 0};
  if (mode == 3) return 0x700 | 3;
  if (mode == vertical) return (rng.Chance(2) ? 0x700 : 0x200) | static_cast<uint32_t>(mode);
  if (mode == horizontal) return (rng.Chance(2) ? 0x700 : 0x100) | static_cast<uint32_t>(mode);
  return kSets[rng.Range(0, 3)] | static_cast<uint32_t>(mode);
}

// One case of slot 75 or 72: a random neighbourhood (smooth, extreme or random), a source that
// is random or near the prediction, and output or source left out now and then.
template <bool kChroma>
void MacroblockCase(checker::Context& ctx, const BlockKernelsTable& t, H264Object& o, KernelLevel level,
                    Planes& planes, checker::GuardedBuffer& output) {
  auto& rng = ctx.rng();
  const bool aligned = AlignedLevel(level);
  const int32_t stride = Planes::kStride;
  planes.recon.SetOffset(aligned ? 0 : rng.Range(0, 15));
  planes.source.SetOffset(aligned ? 0 : rng.Range(0, 15));
  output.SetOffset(aligned ? 0 : rng.Range(0, 15));
  uint8_t* recon = planes.at(planes.recon, 0);
  uint8_t* source = planes.at(planes.source, 0);
  // The row above and the 16 bytes before each row (the SIMD members may read them).
  FillRect(rng, recon - stride - 16, stride, 32, (kChroma ? 8 : 16) + 1);
  if (rng.Chance(8)) {
    // The plane limits: 0 up to the middle of the edges, 255 beyond, or the reverse.
    const uint8_t lo = rng.Chance(2) ? 0 : 255, hi = static_cast<uint8_t>(255 - lo);
    const int half = kChroma ? 4 : 8;
    for (int i = -1; i < 2 * half; ++i) {
      const uint8_t v = i < half - 1 ? lo : hi;
      if (kChroma) {
        recon[-stride + 2 * i] = recon[-stride + 2 * i + 1] = v;
        if (i >= 0) recon[i * stride - 2] = recon[i * stride - 1] = v;
      } else {
        recon[-stride + i] = v;
        if (i >= 0) recon[i * stride - 1] = v;
      }
    }
  }
  const int mode = rng.Range(0, 3);
  const uint32_t flags = MacroblockFlags(rng, mode, kChroma);
  uint8_t luma[16][16], chroma[2][8][8], expected[256];
  const int32_t bytes = kChroma ? 128 : 256;
  if (kChroma) {
    ModelIntraChroma(recon, stride, flags, chroma);
    for (int k = 0; k < 2; ++k)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) expected[ChromaTile(x, y, k)] = chroma[k][y][x];
  } else {
    ModelIntra16x16(recon, stride, flags, luma);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) expected[LumaTile(x, y)] = luma[y][x];
  }
  // The source: random, or the prediction with small or saturating changes.
  const int kind = rng.Range(0, 3);
  for (int y = 0; y < (kChroma ? 8 : 16); ++y) {
    for (int x = 0; x < 16; ++x) {
      const int32_t model = kChroma ? chroma[x & 1][y][x >> 1] : luma[y][x];
      int32_t v = kind == 0 ? static_cast<int32_t>(rng.Next() & 255)
                  : kind == 1 ? model + rng.Range(-6, 6)
                  : kind == 2 ? (model < 128 ? 255 : 0) : model;
      source[y * stride + x] = static_cast<uint8_t>(Clip1(v));
    }
  }
  uint32_t sad = 0;
  for (int y = 0; y < (kChroma ? 8 : 16); ++y) {
    for (int x = 0; x < 16; ++x) {
      const int32_t model = kChroma ? chroma[x & 1][y][x >> 1] : luma[y][x];
      sad += static_cast<uint32_t>(Abs(source[y * stride + x] - model));
    }
  }
  const bool withSource = !rng.Chance(6), withOutput = !rng.Chance(6);
  output.ArmGuards();
  std::memset(output.data(), 0xA5, static_cast<size_t>(bytes));
  planes.recon.ArmGuards();
  planes.source.ArmGuards();
  const uint32_t result = (kChroma ? t.H264IntraChromaPredict : t.H264Intra16x16Predict)(
      &o.object, recon, withSource ? source : nullptr, stride, flags, withOutput ? output.data() : nullptr);
  const uint32_t expectedResult = withSource ? sad : 0;
  if (result != expectedResult) ctx.Fail("flags 0x%X: cost %u, expected %u", flags, result, expectedResult);
  if (withOutput) {
    if (!checker::SameBytes(ctx, expected, output.data(), static_cast<size_t>(bytes), "prediction")) ctx.Fail("  flags 0x%X", flags);
  } else {
    for (int i = 0; i < bytes; ++i) {
      if (output.data()[i] != 0xA5) {
        ctx.Fail("wrote an output it was not given");
        break;
      }
    }
  }
  if (!output.GuardsIntact() || !planes.recon.GuardsIntact() || !planes.source.GuardsIntact()) ctx.Fail("writes outside its buffers");
}

// ---- Intra 4x4 (8.3.1.2) ----------------------------------------------------------------------

// The standard's prediction of one mode; p[4..7, -1] are p[3, -1] without the top-right bit.
void ModelIntra4x4(const uint8_t* recon, int32_t stride, uint32_t flags, int mode, uint8_t pred[16]) {
  auto p = [&](int x, int y) -> int32_t {
    if (y == -1 && x > 3 && !(flags & kTopRight)) x = 3;
    return recon[y * stride + x];
  };
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      int32_t v = 0;
      switch (mode) {
        case 0: v = p(x, -1); break;  // 8.3.1.2.1
        case 1: v = p(-1, y); break;  // 8.3.1.2.2
        case 2: {                     // 8.3.1.2.3
          int32_t top = 0, left = 0;
          for (int i = 0; i < 4; ++i) {
            if (flags & kTop) top += p(i, -1);
            if (flags & kLeft) left += p(-1, i);
          }
          const bool l = flags & kLeft, t = flags & kTop;
          v = l && t ? (top + left + 4) >> 3 : l ? (left + 2) >> 2 : t ? (top + 2) >> 2 : 128;
          break;
        }
        case 3:  // 8.3.1.2.4
          v = x == 3 && y == 3 ? (p(6, -1) + 3 * p(7, -1) + 2) >> 2
                               : (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
          break;
        case 4:  // 8.3.1.2.5
          if (x > y) v = (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
          else if (x < y) v = (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
          else v = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
          break;
        case 5: {  // 8.3.1.2.6
          const int zVR = 2 * x - y;
          if (zVR >= 0 && zVR % 2 == 0) v = (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
          else if (zVR >= 0) v = (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >> 2;
          else if (zVR == -1) v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
          else v = (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
          break;
        }
        case 6: {  // 8.3.1.2.7
          const int zHD = 2 * y - x;
          if (zHD >= 0 && zHD % 2 == 0) v = (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
          else if (zHD >= 0) v = (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >> 2;
          else if (zHD == -1) v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
          else v = (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
          break;
        }
        case 7:  // 8.3.1.2.8
          if (y == 0 || y == 2) v = (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
          else v = (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) + 2) >> 2;
          break;
        default: {  // 8.3.1.2.9
          const int zHU = x + 2 * y;
          if (zHU == 0 || zHU == 2 || zHU == 4) v = (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
          else if (zHU == 1 || zHU == 3) v = (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >> 2;
          else if (zHU == 5) v = (p(-1, 2) + 3 * p(-1, 3) + 2) >> 2;
          else v = p(-1, 3);
          break;
        }
      }
      pred[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

// The modes a level tries for the flags (bit m for mode m).
uint32_t Candidates(uint32_t flags, bool plainRule) {
  uint32_t set = 1u << 2;
  const bool top = flags & kTop, left = flags & kLeft;
  if (top) set |= (1u << 0) | (1u << 3) | (1u << 7);
  if (left) set |= (1u << 1) | (1u << 8);
  if (top && (plainRule ? (flags & kTopLeft) != 0 : left)) set |= (1u << 4) | (1u << 5) | (1u << 6);
  return set;
}

// The mode a level chooses: the least key 16·(SAD + penalty) + mode; the plain search starts
// from 65282 (DC at cost 4080) and keeps DC unless a key lies below it.
int ModelDecision(const uint32_t keys[9], uint32_t candidates, bool plainRule) {
  uint32_t best = plainRule ? 65282u : keys[2];
  int mode = 2;
  for (int m = 0; m < 9; ++m) {
    if ((candidates >> m & 1) && keys[m] < best) best = keys[m], mode = m;
  }
  return mode;
}

// The availability sets whose results are defined (top-left only with left).
constexpr uint32_t kAvailability[12] = {0x000, 0x100, 0x200, 0x300, 0x700, 0x800, 0x900,
                                        0xA00, 0xB00, 0xF00, 0x500, 0xD00};

struct Intra4x4Buffers {
  Planes planes;
  checker::GuardedBuffer residual{32, 16, 0}, prediction{16, 16, 0};
};

void Intra4x4Case(checker::Context& ctx, const BlockKernelsTable& t, H264Object& o, KernelLevel level,
                  Intra4x4Buffers& b, uint64_t index) {
  auto& rng = ctx.rng();
  const bool aligned = AlignedLevel(level);
  const bool plainRule = t.H264Intra4x4Predict == kBlockKernelsPlain.H264Intra4x4Predict;
  const int32_t stride = Planes::kStride;
  b.planes.recon.SetOffset(rng.Range(0, 15));
  b.planes.source.SetOffset(rng.Range(0, 15));
  b.residual.SetOffset(aligned ? 0 : 2 * rng.Range(0, 7));
  b.prediction.SetOffset(aligned ? 0 : rng.Range(0, 15));
  uint8_t* recon = b.planes.at(b.planes.recon, 0);
  uint8_t* source = b.planes.at(b.planes.source, 0);
  FillRect(rng, recon - stride - 4, stride, 16, 5);
  FillRect(rng, source, stride, 4, 4);

  // The first cases go through every mode under every availability with the source equal to
  // that mode's prediction; the rest are random.
  uint32_t flags;
  const uint64_t sweep = 12 * 9;
  if (index < sweep) {
    const uint32_t availability = kAvailability[index / 9];
    const int mode = static_cast<int>(index % 9);
    flags = availability | static_cast<uint32_t>(rng.Range(0, 8));
    uint8_t pred[16];
    ModelIntra4x4(recon, stride, flags, mode, pred);
    for (int i = 0; i < 16; ++i) source[(i / 4) * stride + i % 4] = pred[i];
  } else {
    const uint32_t availability = kAvailability[rng.Range(0, 11)];
    const uint32_t penalty = rng.Chance(8) ? static_cast<uint32_t>(rng.Extreme(0, 4095)) : static_cast<uint32_t>(rng.Range(0, 60));
    flags = availability | (penalty << 16) | static_cast<uint32_t>(rng.Range(0, 8));
    const int kind = rng.Range(0, 3);
    if (kind < 2) {
      // Near one candidate's prediction, so that modes compete closely.
      uint8_t pred[16];
      ModelIntra4x4(recon, stride, flags, rng.Range(0, 8), pred);
      for (int i = 0; i < 16; ++i) source[(i / 4) * stride + i % 4] = static_cast<uint8_t>(Clip1(pred[i] + rng.Range(-3 * kind, 3 * kind)));
    } else if (rng.Chance(2)) {
      // Far from every prediction: costs near 4080, where the plain start key matters.
      const uint8_t far = rng.Chance(2) ? 0 : 255, near = static_cast<uint8_t>(255 - far);
      for (int i = 0; i < 16; ++i) source[(i / 4) * stride + i % 4] = far;
      for (int i = -1; i < 8; ++i) recon[-stride + i] = near;
      for (int i = 0; i < 4; ++i) recon[i * stride - 1] = near;
    }
  }

  uint8_t preds[9][16];
  uint32_t keys[9];
  const uint32_t candidates = Candidates(flags, plainRule);
  const uint32_t predicted = flags & 0xFF, penalty = (flags >> 16) & 0xFFF;
  for (int m = 0; m < 9; ++m) {
    keys[m] = 0xFFFFFFFFu;
    if (!(candidates >> m & 1)) continue;
    ModelIntra4x4(recon, stride, flags, m, preds[m]);
    uint32_t sad = 0;
    for (int i = 0; i < 16; ++i) sad += static_cast<uint32_t>(Abs(source[(i / 4) * stride + i % 4] - preds[m][i]));
    keys[m] = 16 * (sad + (static_cast<uint32_t>(m) == predicted ? 0 : penalty)) + static_cast<uint32_t>(m);
  }
  const int expectedMode = ModelDecision(keys, candidates, plainRule);
  int16_t expectedResidual[16];
  for (int i = 0; i < 16; ++i) expectedResidual[i] = static_cast<int16_t>(source[(i / 4) * stride + i % 4] - preds[expectedMode][i]);

  b.residual.ArmGuards();
  b.prediction.ArmGuards();
  b.planes.recon.ArmGuards();
  b.planes.source.ArmGuards();
  const int32_t mode = t.H264Intra4x4Predict(&o.object, b.residual.as<int16_t>(), b.prediction.data(), recon, source, stride, flags);
  bool ok = mode == expectedMode;
  if (!ok) ctx.Fail("flags 0x%X: mode %d, expected %d", flags, mode, expectedMode);
  ok = checker::SameBytes(ctx, preds[expectedMode], b.prediction.data(), 16, "prediction") && ok;
  ok = checker::SameValues(ctx, expectedResidual, b.residual.as<int16_t>(), 16, "residual") && ok;
  if (!ok) ctx.Fail("  flags 0x%X, case %llu", flags, static_cast<unsigned long long>(index));
  if (!b.residual.GuardsIntact() || !b.prediction.GuardsIntact() || !b.planes.recon.GuardsIntact() ||
      !b.planes.source.GuardsIntact()) {
    ctx.Fail("writes outside its buffers");
  }
}

KernelLevel LevelOf(const BlockKernelsTable& t) {
  for (KernelLevel level : kVideoKernelLevels) {
    if (&BlockKernelsTableFor(level) == &t) return level;
  }
  return KernelLevel::Plain;
}

}  // namespace

VYX_KERNEL_CHECK(BlockKernelsH264Intra) {
  ctx.SetGroup("BlockKernelsH264Intra");
  Planes planes;
  checker::GuardedBuffer output(256, 16, 0);
  CheckH264Slot(
      ctx, "H264Intra16x16Predict", &BlockKernelsTable::H264Intra16x16Predict,
      [&](const BlockKernelsTable& t, H264Object& o) { MacroblockCase<false>(ctx, t, o, LevelOf(t), planes, output); },
      [&](const BlockKernelsTable& t, H264Object& o) {
        planes.recon.SetOffset(0);
        planes.source.SetOffset(0);
        output.SetOffset(0);
        static uint32_t mode = 0;
        mode = (mode + 1) & 3;
        t.H264Intra16x16Predict(&o.object, planes.at(planes.recon, 0), planes.at(planes.source, 0), Planes::kStride, 0x700 | mode, nullptr);
      });
  CheckH264Slot(
      ctx, "H264IntraChromaPredict", &BlockKernelsTable::H264IntraChromaPredict,
      [&](const BlockKernelsTable& t, H264Object& o) { MacroblockCase<true>(ctx, t, o, LevelOf(t), planes, output); },
      [&](const BlockKernelsTable& t, H264Object& o) {
        planes.recon.SetOffset(0);
        planes.source.SetOffset(0);
        static uint32_t mode = 0;
        mode = (mode + 1) & 3;
        t.H264IntraChromaPredict(&o.object, planes.at(planes.recon, 0), planes.at(planes.source, 0), Planes::kStride, 0x700 | mode, nullptr);
      });
  Intra4x4Buffers buffers;
  const BlockKernelsTable* current = nullptr;
  uint64_t index = 0;
  CheckH264Slot(
      ctx, "H264Intra4x4Predict", &BlockKernelsTable::H264Intra4x4Predict,
      [&](const BlockKernelsTable& t, H264Object& o) {
        if (&t != current) current = &t, index = 0;
        Intra4x4Case(ctx, t, o, LevelOf(t), buffers, index++);
      },
      [&](const BlockKernelsTable& t, H264Object& o) {
        buffers.residual.SetOffset(0);
        buffers.prediction.SetOffset(0);
        t.H264Intra4x4Predict(&o.object, buffers.residual.as<int16_t>(), buffers.prediction.data(),
                              buffers.planes.at(buffers.planes.recon, 0), buffers.planes.at(buffers.planes.source, 0),
                              Planes::kStride, 0x140F02u);
      });
}
