// DecoderKernels half-sample prediction at every level: every entry of the sub-tables that
// slot 3 installs (both rounding types) and every driver, against ISO/IEC 13818-2 7.6.4 and
// 7.6.7 and ISO/IEC 14496-2 7.6.2 (rounding control, the chroma vector rules): all phase pairs,
// every field flag, vectors past each bound, unaligned sources.
#include <cstring>

#include "tests/kernel_checker/decoder_check_support.h"

using namespace decoder_check;
namespace dm = decoder_model;

namespace {

// A reference picture with 16 samples of border, 64x64 luma and 64x32 interleaved chroma.
constexpr int32_t kWidth = 64, kHeight = 64, kStride = 128, kBorder = 32;
// The borders hold random bytes, not copies of the picture edge. That is enough, because model and
// driver read the same memory and only have to agree on the position.
struct Picture {
  alignas(16) uint8_t luma[kStride * (kHeight + 2 * kBorder)];
  alignas(16) uint8_t chroma[kStride * (kHeight / 2 + 2 * kBorder)];
  // The chroma offset of 32 is in bytes, which is 16 Cb Cr pairs.
  PlaneSet Origin() { return PlaneSet{luma + kBorder * kStride + kBorder, chroma + kBorder * kStride + kBorder}; }
};

// The model of one 16-wide prediction: rows rows of 16 bytes from the full-sample position s.
void ModelBlock(const uint8_t* s, int32_t stride, int32_t step, int32_t phase, int32_t rounding,
                int32_t rows, int32_t width, uint8_t* out, int32_t outStride) {
  // Bit 1 of phase selects the horizontal half sample and bit 0 the vertical one. step is the
  // distance to the horizontal neighbour: 1 for luma, 2 for interleaved chroma, so that Cb is not
  // mixed with Cr.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t x = 0; x < width; ++x)
      out[r * outStride + x] = dm::HalfSample(s + r * stride + x, stride, step, phase & 2, phase & 1, rounding);
}

void CheckTables(checker::Context& ctx) {
  checker::GuardedBuffer source(40 * 48), out(16 * 16), out2(16 * 16);
  uint8_t expected[16 * 16], pa[16 * 16], pb[16 * 16];
  CheckAtLevels(ctx, "half-sample tables", [&](KernelLevel, DecoderKernels& k) {
    ctx.rng().FillBytes(source.data(), source.size());
    const int32_t rounding = ctx.rng().Range(0, 1);
    // The entries called below are the ones installed here for this rounding type, so this has to
    // come before any of them is used.
    k.table->InstallHalfPelTables(&k, rounding);
    const int32_t offset = ctx.rng().Range(0, 15);  // unaligned sources
    const uint8_t* s = source.data() + 48 + offset;
    // The second reference gets its own offset, so the two sources usually differ in alignment.
    // The largest offset, 15, plus 16 bytes and a chroma neighbour still ends within the 48-byte
    // line.
    const uint8_t* t = source.data() + 20 * 48 + ctx.rng().Range(0, 15);
    const int32_t rows = 2 * ctx.rng().Range(1, 8);
    for (int chroma = 0; chroma < 2; ++chroma) {
      const int32_t step = chroma ? 2 : 1;
      for (int phase = 0; phase < 4; ++phase) {
        ModelBlock(s, 48, step, phase, rounding, rows, 16, expected, 16);
        out.ArmGuards();
        (chroma ? k.halfPelRowUv : k.halfPelRow)[phase](s, out.data(), 48, 16, rows);
        if (!out.GuardsIntact()) ctx.Fail("row entry %d writes outside", phase);
        if (!SameBytes(ctx, expected, out.data(), 16 * rows, chroma ? "chroma row entry" : "luma row entry")) return;
      }
      // Two references always round up, whatever the rounding type.
      for (int e = 0; e < 16; ++e) {
        // The entry number holds both phases, the first reference in the upper two bits: entry 6
        // is phase 1 for s (vertical half) and phase 2 for t (horizontal half).
        ModelBlock(s, 48, step, e >> 2, 0, rows, 16, pa, 16);
        ModelBlock(t, 48, step, e & 3, 0, rows, 16, pb, 16);
        // Each reference is interpolated and rounded to a byte first, and the bytes are averaged
        // afterwards. Averaging 10 and 13 gives 12. Summing the raw samples in one step could give
        // a different last bit.
        for (int i = 0; i < 16 * rows; ++i) expected[i] = static_cast<uint8_t>((pa[i] + pb[i] + 1) >> 1);
        out.ArmGuards();
        (chroma ? k.halfPelBiUv : k.halfPelBi)->entry[e](s, t, out.data(), 48, 16, rows);
        if (!out.GuardsIntact()) ctx.Fail("two-reference entry %d writes outside", e);
        if (!SameBytes(ctx, expected, out.data(), 16 * rows, chroma ? "chroma two-reference entry" : "luma two-reference entry")) return;
      }
    }
    for (int phase = 0; phase < 4; ++phase) {
      // The 8x8 entries take no row count. The model keeps a stride of 16, and only the left eight
      // bytes of each line are compared.
      ModelBlock(s, 48, 1, phase, rounding, 8, 8, expected, 16);
      out2.ArmGuards();
      k.halfPelRow8x8[phase](s, out2.data(), 48, 16);
      for (int r = 0; r < 8; ++r)
        if (!SameBytes(ctx, expected + 16 * r, out2.data() + 16 * r, 8, "8x8 row entry")) return;
    }
    for (int e = 0; e < 16; ++e) {
      ModelBlock(s, 48, 1, e >> 2, 0, 8, 8, pa, 16);
      ModelBlock(t, 48, 1, e & 3, 0, 8, 8, pb, 16);
      k.halfPelBi8x8->entry[e](s, t, out2.data(), 48, 16);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
          if (out2.data()[16 * r + x] != ((pa[16 * r + x] + pb[16 * r + x] + 1) >> 1)) {
            ctx.Fail("8x8 two-reference entry %d", e);
            return;
          }
    }
  }, 8);
}

// The drivers' rule, written from the standards: clamp (corner within the bounds), luma at
// (x + mvx/2, y + mvy/2), chroma vector by the format's rule at (x/2 + cmv/2, y/2 + cmv/2).
struct Bounds { int32_t minX, maxX, minY, maxY; };
int32_t ClampHalf(int32_t pos, int32_t mv, int32_t lo, int32_t hi) {
  // Positions and limits are full samples, the vector half samples, hence the doubling. For pos =
  // 16, hi = 48 and mv = 70, 102 exceeds 96 and mv becomes 64, which lands on 48. A clamped vector
  // is even, so it has no half-sample part.
  if (2 * pos + mv > 2 * hi) mv = 2 * (hi - pos);
  if (2 * pos + mv < 2 * lo) mv = 2 * (lo - pos);
  return mv;
}
// Division truncates towards zero, so 3 gives 1 and -3 gives -1. An arithmetic right shift would
// turn -3 into -2.
int32_t Mpeg2ChromaVector(int32_t mv) { return mv / 2; }
int32_t Mpeg4ChromaVector(int32_t mv) {
  // 14496-2 7.6.2.2 for one luma vector: chroma = luma / 2 with the sixteenth-sample positions
  // rounded to the half sample: a luma vector that is not a multiple of 4 half samples gives
  // a half-sample chroma position.
  const int32_t full = mv >= 0 ? mv / 4 : -((3 - mv) / 4);
  // full is rounded down for negative vectors too, so the remainder is 0 to 3. For mv = 5, full is
  // 1 and the result 3; for mv = -5, full is -2, the remainder 3 and the result -3; for mv = -4
  // the result is -2.
  return 2 * full + ((mv - 4 * full) != 0 ? 1 : 0);
}

void ModelPrediction(const PlaneSet& ref, int32_t refStride, int32_t refBottom, int32_t rows,
                     int32_t x, int32_t y, int32_t mvx, int32_t mvy, const Bounds& b,
                     int32_t (*chromaRule)(int32_t), int32_t rounding, uint8_t* luma,
                     uint8_t* chroma) {
  // Clamping comes first because the chroma vector is derived from the clamped luma vector.
  // Deriving it from the raw one would give other chroma positions near the bounds.
  mvx = ClampHalf(x, mvx, b.minX, b.maxX);
  mvy = ClampHalf(y, mvy, b.minY, b.maxY);
  // In field cases refStride spans two picture lines, so half of it reaches the first line of the
  // bottom field.
  const int32_t field = refBottom ? refStride / 2 : 0;
  ModelBlock(ref.luma + field + (y + dm::FullPart(mvy)) * refStride + x + dm::FullPart(mvx), refStride, 1,
             2 * (mvx & 1) + (mvy & 1), rounding, rows, 16, luma, 16);
  const int32_t cx = chromaRule(mvx), cy = chromaRule(mvy);
  // Chroma columns are doubled because a Cb Cr pair takes two bytes. With x = 16, y = 32 and the
  // MPEG-2 rule, the vector (5, 2) becomes (2, 1): pair 9 of row 16, half a sample down, so phase
  // 1.
  ModelBlock(ref.chroma + field + (y / 2 + dm::FullPart(cy)) * refStride + 2 * (x / 2) + 2 * dm::FullPart(cx),
             refStride, 2, 2 * (cx & 1) + (cy & 1), rounding, rows / 2, 16, chroma, 16);
}

void CheckDrivers(checker::Context& ctx) {
  static Picture refA, refB;
  checker::Rng& rng = ctx.rng();
  // The references are filled once and only read afterwards; the cases differ in position, vectors
  // and flags.
  rng.FillBytes(refA.luma, sizeof refA.luma);
  rng.FillBytes(refA.chroma, sizeof refA.chroma);
  rng.FillBytes(refB.luma, sizeof refB.luma);
  rng.FillBytes(refB.chroma, sizeof refB.chroma);
  // Twice a macroblock in size, because a field case writes its lines at a stride of 32 and leaves
  // the other field's lines between them.
  alignas(16) uint8_t dstLuma[2 * 16 * 16], dstChroma[2 * 16 * 8];
  uint8_t eLuma[16 * 16], eChroma[16 * 8], fLuma[16 * 16], fChroma[16 * 8];
  CheckAtLevels(ctx, "MPEG drivers", [&](KernelLevel, DecoderKernels& k) {
    const int32_t unrestricted = rng.Range(0, 1);
    const int32_t mpeg4 = unrestricted;
    // Only the MPEG-4 cases vary the rounding type. The MPEG-2 cases hold it at 0, which rounds
    // up.
    const int32_t rounding = mpeg4 ? rng.Range(0, 1) : 0;
    // The bounds are set anew in each case, because a field case halves minY and maxY below and
    // the next case must not start from the halved values.
    k.SetMvBounds(kWidth, kHeight, unrestricted, k.scratch);
    k.table->InstallHalfPelTables(&k, rounding);
    const int32_t field = rng.Range(0, 1);
    const int32_t refBottomA = field ? rng.Range(0, 1) : 0, refBottomB = field ? rng.Range(0, 1) : 0;
    const int32_t dstBottom = field ? rng.Range(0, 1) : 0;
    const int32_t refStride = field ? 2 * kStride : kStride, dstStride = field ? 32 : 16;
    const int32_t rows = field ? 8 : 2 * rng.Range(4, 8);
    // Field predictions run with the bounds halved, as the callers set them.
    if (field) { k.minY >>= 1; k.maxY >>= 1; }
    // Copied after the halving, so that the model clamps with the same limits as the driver.
    const Bounds b{k.minX, k.maxX, k.minY, k.maxY};
    const int32_t x = 16 * rng.Range(0, kWidth / 16 - 1);
    // y counts lines of the field in field cases: 0 to 24 in steps of 8, against 0 to 48 in steps
    // of 16 for a frame.
    const int32_t y = (field ? 8 : 16) * rng.Range(0, (field ? kHeight / 2 : kHeight) / (field ? 8 : 16) - 1);
    // A vector of 200 half samples is 100 full samples, longer than the picture is wide, so the
    // clamp has to act. The ordinary range of 40 includes odd and negative vectors, which exercise
    // the half-sample phases.
    auto vector = [&] { return rng.Chance(4) ? rng.Extreme(-200, 200) : rng.Range(-40, 40); };
    const int32_t ax = vector(), ay = vector(), bx = vector(), by = vector();
    const PlaneSet dst{dstLuma, dstChroma};
    int32_t (*rule)(int32_t) = mpeg4 ? Mpeg4ChromaVector : Mpeg2ChromaVector;
    const int32_t fieldOffset = dstBottom ? dstStride / 2 : 0;
    // The model packs its lines at 16 bytes while the drivers write at dstStride, so lines are
    // compared one by one from the first line of the chosen field.
    auto compare = [&](const uint8_t* luma, const uint8_t* chroma, const char* what) {
      for (int r = 0; r < rows; ++r)
        if (!SameBytes(ctx, luma + 16 * r, dstLuma + fieldOffset + r * dstStride, 16, what)) return false;
      for (int r = 0; r < rows / 2; ++r)
        if (!SameBytes(ctx, chroma + 16 * r, dstChroma + fieldOffset + r * dstStride, 16, what)) return false;
      return true;
    };
    ModelPrediction(refA.Origin(), refStride, refBottomA, rows, x, y, ax, ay, b, rule, rounding, eLuma, eChroma);
    if (mpeg4) {
      k.McOneRefMpeg4(dst, refA.Origin(), refBottomA, dstBottom, refStride, dstStride, rows, x, y, ax, ay);
    } else {
      k.McOneRef(dst, refA.Origin(), refBottomA, dstBottom, refStride, dstStride, rows, x, y, ax, ay);
    }
    if (!compare(eLuma, eChroma, "one reference")) return;
    ModelPrediction(refB.Origin(), refStride, refBottomB, rows, x, y, bx, by, b, rule, 0, fLuma, fChroma);
    // The first reference is modelled again with rounding 0, as the one-reference prediction above
    // may have used rounding 1.
    ModelPrediction(refA.Origin(), refStride, refBottomA, rows, x, y, ax, ay, b, rule, 0, eLuma, eChroma);
    for (int i = 0; i < 16 * rows; ++i) eLuma[i] = static_cast<uint8_t>((eLuma[i] + fLuma[i] + 1) >> 1);
    for (int i = 0; i < 8 * rows; ++i) eChroma[i] = static_cast<uint8_t>((eChroma[i] + fChroma[i] + 1) >> 1);
    if (mpeg4) {
      k.McTwoRefMpeg4(dst, refA.Origin(), refB.Origin(), refBottomA, refBottomB, dstBottom, refStride, dstStride, rows, x, y, ax, ay, bx, by);
    } else {
      k.McTwoRef(dst, refA.Origin(), refB.Origin(), refBottomA, refBottomB, dstBottom, refStride, dstStride, rows, x, y, ax, ay, bx, by);
    }
    if (!compare(eLuma, eChroma, "two references")) return;
    if (!mpeg4) {
      // Put, then average a second prediction into it (dual prime, backward 16x8).
      ModelPrediction(refA.Origin(), refStride, refBottomA, rows, x, y, ax, ay, b, rule, 0, eLuma, eChroma);
      // The last argument selects the mode: 0 stores the prediction, 1 averages it into what the
      // destination holds. The second call below depends on the bytes this one leaves there.
      k.PredictMacroblockHalfPel(dst, refA.Origin(), refBottomA, dstBottom, refStride, dstStride, rows, x, y, ax, ay, 0);
      if (!compare(eLuma, eChroma, "portable put")) return;
      // fLuma and fChroma still hold the second reference from the two-reference check, so they
      // must not be overwritten before this point.
      for (int i = 0; i < 16 * rows; ++i) eLuma[i] = static_cast<uint8_t>((eLuma[i] + fLuma[i] + 1) >> 1);
      for (int i = 0; i < 8 * rows; ++i) eChroma[i] = static_cast<uint8_t>((eChroma[i] + fChroma[i] + 1) >> 1);
      k.PredictMacroblockHalfPel(dst, refB.Origin(), refBottomB, dstBottom, refStride, dstStride, rows, x, y, bx, by, 1);
      if (!compare(eLuma, eChroma, "portable average")) return;
    } else {
      // Four-vector macroblocks: an 8x8 luma block at its own position and chroma alone with
      // a chroma vector in chroma half samples.
      const int32_t bx8 = x + 8 * rng.Range(0, 1), by8 = y + 8 * rng.Range(0, 1);
      alignas(16) uint8_t block[16 * 8];
      // The block is clamped at its own corner, not at that of the macroblock, so two blocks with
      // the same vector can be cut differently. The 8x8 calls use kStride in field cases too.
      auto model8x8 = [&](const uint8_t* origin, int32_t mvx, int32_t mvy, int32_t round, uint8_t* out) {
        mvx = ClampHalf(bx8, mvx, b.minX, b.maxX);
        mvy = ClampHalf(by8, mvy, b.minY, b.maxY);
        ModelBlock(origin + (by8 + dm::FullPart(mvy)) * kStride + bx8 + dm::FullPart(mvx), kStride, 1,
                   2 * (mvx & 1) + (mvy & 1), round, 8, 8, out, 16);
      };
      uint8_t e8[16 * 8], f8[16 * 8];
      model8x8(refA.Origin().luma, ax, ay, rounding, e8);
      k.McOneRef8x8(block, refA.Origin().luma, kStride, 16, bx8, by8, ax, ay);
      for (int r = 0; r < 8; ++r) if (!SameBytes(ctx, e8 + 16 * r, block + 16 * r, 8, "8x8 one reference")) return;
      model8x8(refA.Origin().luma, ax, ay, 0, e8);
      model8x8(refB.Origin().luma, bx, by, 0, f8);
      k.McTwoRef8x8(block, refA.Origin().luma, refB.Origin().luma, kStride, 16, bx8, by8, ax, ay, bx, by);
      for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i)
          if (block[16 * r + i] != ((e8[16 * r + i] + f8[16 * r + i] + 1) >> 1)) { ctx.Fail("8x8 two references"); return; }
      // Chroma alone: the chroma position x + cmv (half samples) clamped to the same bounds.
      auto modelChroma = [&](const uint8_t* origin, int32_t bottom, int32_t cx, int32_t cy, int32_t round, uint8_t* out) {
        // No doubling is needed here: a luma position x equals x half samples in chroma, so x, the
        // vector and the bounds share one unit. With x = 32 and cx = 5 the position is 37, that is
        // pair 18 and a half.
        if (x + cx > b.maxX) cx = b.maxX - x;
        if (x + cx < b.minX) cx = b.minX - x;
        if (y + cy > b.maxY) cy = b.maxY - y;
        if (y + cy < b.minY) cy = b.minY - y;
        const int32_t px = x + cx, py = y + cy;  // chroma half-sample position
        ModelBlock(origin + (bottom ? refStride / 2 : 0) + dm::FullPart(py) * refStride + 2 * dm::FullPart(px), refStride, 2,
                   2 * (px & 1) + (py & 1), round, rows / 2, 16, out, 16);
      };
      // These vectors are drawn independently, not derived from the luma vectors, because the
      // chroma-only drivers receive them ready made.
      const int32_t cax = vector(), cay = vector(), cbx = vector(), cby = vector();
      modelChroma(refA.Origin().chroma, refBottomA, cax, cay, rounding, eChroma);
      // The row count is in chroma lines, rows / 2, whereas x and y remain luma positions.
      k.McChromaOneRef(dstChroma, refA.Origin().chroma, refBottomA, dstBottom, refStride, dstStride, rows / 2, x, y, cax, cay);
      for (int r = 0; r < rows / 2; ++r)
        if (!SameBytes(ctx, eChroma + 16 * r, dstChroma + fieldOffset + r * dstStride, 16, "chroma one reference")) return;
      modelChroma(refA.Origin().chroma, refBottomA, cax, cay, 0, eChroma);
      modelChroma(refB.Origin().chroma, refBottomB, cbx, cby, 0, fChroma);
      k.McChromaTwoRef(dstChroma, refA.Origin().chroma, refB.Origin().chroma, refBottomA, refBottomB, dstBottom, refStride, dstStride, rows / 2, x, y, cax, cay, cbx, cby);
      // The average is formed during the comparison, so eChroma and fChroma keep the two separate
      // predictions.
      for (int r = 0; r < rows / 2; ++r)
        for (int i = 0; i < 16; ++i)
          if (dstChroma[fieldOffset + r * dstStride + i] != ((eChroma[16 * r + i] + fChroma[16 * r + i] + 1) >> 1)) {
            ctx.Fail("chroma two references");
            return;
          }
    }
  }, 4);
}

}  // namespace

VYX_KERNEL_CHECK(DecoderKernelsPrediction) {
  CheckTables(ctx);
  CheckDrivers(ctx);
}
