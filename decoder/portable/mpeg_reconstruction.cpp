// Motion compensation (ISO/IEC 13818-2 7.6.4) and macroblock reconstruction of MPEG-1/2.
#include <cstring>

#include "decoder/portable/mpeg_picture_decoder.h"

namespace {
// Field predictions keep the block inside the field: bounds of a block of `rows` field lines.
class FieldBounds {
 public:
  FieldBounds(DecoderKernels* k, int32_t fieldHeight, int32_t rows) : k_(k), minY_(k->minY), maxY_(k->maxY) {
    k->minY = 0;
    k->maxY = fieldHeight - rows;
  }
  ~FieldBounds() {
    k_->minY = minY_;
    k_->maxY = maxY_;
  }

 private:
  DecoderKernels* k_;
  int32_t minY_, maxY_;
};
}  // namespace

// Picks the planes that hold the selected field and reports its parity in refBottom. With
// pictureStructure 2 as the second field of a P frame, fieldSelect 0 names the field just decoded
// and gives currentBase_, while fieldSelect 1 still reads the earlier frame in forwardPlanes.
PlaneSet MpegPictureDecoder::FieldReference(bool forward, int32_t fieldSelect,
                                            int32_t* refBottom) const {
  *refBottom = fieldSelect;
  // The second field of a P frame predicts from the first field of its own frame.
  const int32_t parity = pictureStructure == 2 ? 1 : 0;
  if (forward && secondField && codingType == 2 && fieldSelect != parity) return currentBase_;
  return forward ? forwardPlanes : backwardPlanes;
}

// Leaves the prediction in predLuma_ and predChroma_, 16 bytes per line, and writes nothing to the
// picture, so the callers can still add a residual or give up. Each motion type returns from its
// own branch; what falls through reaches the zero-vector prediction at the end.
void MpegPictureDecoder::MotionCompensate(const Macroblock& mb, int32_t x, int32_t y) {
  DecoderKernels& k = *kernels;
  const PlaneSet pred{predLuma_, predChroma_};
  // A P picture predicts forward even where the macroblock's forward bit is clear.
  const bool useForward = (mb.type & 0x08) || codingType == 2;
  const bool useBackward = (mb.type & 0x04) != 0;
  const int32_t s = stride;
  const int32_t fieldHeight = codedHeight / 2;
  if (pictureStructure == 3) {
    // Stream kind 0 takes the frame prediction whatever motionType holds.
    if (mb.motionType == 2 || streamKind == 0) {
      if (useForward && useBackward) {
        k.McTwoRef(pred, forwardPlanes, backwardPlanes, 0, 0, 0, s, 16, 16, x, y, mb.mv[0][0][0],
                   mb.mv[0][0][1], mb.mv[0][1][0], mb.mv[0][1][1]);
      } else if (useBackward) {
        k.McOneRef(pred, backwardPlanes, 0, 0, s, 16, 16, x, y, mb.mv[0][1][0], mb.mv[0][1][1]);
      } else {
        k.McOneRef(pred, forwardPlanes, 0, 0, s, 16, 16, x, y, mb.mv[0][0][0], mb.mv[0][0][1]);
      }
      return;
    }
    // From here vectors and positions count field lines, so y is halved in the calls below. The
    // limits are back before the fallback after this block runs.
    FieldBounds bounds(&k, fieldHeight, 8);
    if (mb.motionType == 1) {
      // Field r fills every second line of the prediction: the step of 32 is two 16-byte lines and
      // r selects the starting line. Reading with 2 * s likewise stays within one field of the
      // reference.
      for (int32_t r = 0; r < 2; ++r) {
        if (useForward && useBackward) {
          k.McTwoRef(pred, forwardPlanes, backwardPlanes, mb.fieldSelect[r][0],
                     mb.fieldSelect[r][1], r, 2 * s, 32, 8, x, y / 2, mb.mv[r][0][0],
                     mb.mv[r][0][1], mb.mv[r][1][0], mb.mv[r][1][1]);
        } else {
          const int32_t d = useBackward ? 1 : 0;
          k.McOneRef(pred, d ? backwardPlanes : forwardPlanes, mb.fieldSelect[r][d], r, 2 * s, 32,
                     8, x, y / 2, mb.mv[r][d][0], mb.mv[r][d][1]);
        }
      }
      return;
    }
    if (mb.motionType == 3) {
      const int32_t vx = mb.mv[0][0][0], vy = mb.mv[0][0][1];
      // The multiplier follows the field distance in half frames. With the top field first, the
      // top field uses 1 and the bottom field 3: a component of 5 with no differential gives (5 +
      // 1) >> 1 = 3 and (15 + 1) >> 1 = 8. The -1 and +1 correct for the half-line offset between
      // the parities.
      const int32_t m0 = topFieldFirst ? 1 : 3, m1 = 4 - m0;
      const int32_t topX = DualPrime(vx, m0, mb.dmv[0]), topY = DualPrime(vy, m0, mb.dmv[1]) - 1;
      const int32_t botX = DualPrime(vx, m1, mb.dmv[0]), botY = DualPrime(vy, m1, mb.dmv[1]) + 1;
      // The last argument 0 stores and 1 averages with what is already there, so each field's
      // same-parity prediction has to come before its opposite-parity one.
      k.PredictMacroblockHalfPel(pred, forwardPlanes, 0, 0, 2 * s, 32, 8, x, y / 2, vx, vy, 0);
      k.PredictMacroblockHalfPel(pred, forwardPlanes, 1, 0, 2 * s, 32, 8, x, y / 2, topX, topY, 1);
      k.PredictMacroblockHalfPel(pred, forwardPlanes, 1, 1, 2 * s, 32, 8, x, y / 2, vx, vy, 0);
      k.PredictMacroblockHalfPel(pred, forwardPlanes, 0, 1, 2 * s, 32, 8, x, y / 2, botX, botY, 1);
      return;
    }
  } else {
    // In a field picture x, y and the vectors are already in field units, so y is not halved and
    // the prediction is 16 consecutive lines.
    if (mb.motionType == 1) {
      FieldBounds bounds(&k, fieldHeight, 16);
      int32_t fb = 0, bb = 0;
      const PlaneSet f = FieldReference(true, mb.fieldSelect[0][0], &fb);
      const PlaneSet b = FieldReference(false, mb.fieldSelect[0][1], &bb);
      if (useForward && useBackward) {
        k.McTwoRef(pred, f, b, fb, bb, 0, 2 * s, 16, 16, x, y, mb.mv[0][0][0], mb.mv[0][0][1],
                   mb.mv[0][1][0], mb.mv[0][1][1]);
      } else if (useBackward) {
        k.McOneRef(pred, b, bb, 0, 2 * s, 16, 16, x, y, mb.mv[0][1][0], mb.mv[0][1][1]);
      } else {
        k.McOneRef(pred, f, fb, 0, 2 * s, 16, 16, x, y, mb.mv[0][0][0], mb.mv[0][0][1]);
      }
      return;
    }
    if (mb.motionType == 2) {
      FieldBounds bounds(&k, fieldHeight, 8);
      for (int32_t r = 0; r < 2; ++r) {
        // The lower 16x8 half starts 8 luma lines (128 bytes) and 4 chroma lines (64 bytes) into
        // the prediction.
        const PlaneSet dst{predLuma_ + 128 * r, predChroma_ + 64 * r};
        int32_t average = 0;
        for (int32_t d = 0; d < 2; ++d) {
          // The first direction in use stores and the second averages; average must therefore
          // restart at 0 for each half.
          if (d == 0 ? !useForward : !useBackward) continue;
          int32_t bottom = 0;
          const PlaneSet ref = FieldReference(d == 0, mb.fieldSelect[r][d], &bottom);
          k.PredictMacroblockHalfPel(dst, ref, bottom, 0, 2 * s, 16, 8, x, y + 8 * r,
                                     mb.mv[r][d][0], mb.mv[r][d][1], average);
          average = 1;
        }
      }
      return;
    }
    if (mb.motionType == 3) {
      FieldBounds bounds(&k, fieldHeight, 16);
      const int32_t parity = pictureStructure == 2 ? 1 : 0;
      const int32_t vx = mb.mv[0][0][0], vy = mb.mv[0][0][1];
      // The opposite-parity field is always one field period away here, so the multiplier is 1. In
      // a top field a vertical component of 4 with no differential gives (4 + 1) >> 1 = 2, then 1
      // after the parity correction.
      const int32_t ox = DualPrime(vx, 1, mb.dmv[0]);
      const int32_t oy = DualPrime(vy, 1, mb.dmv[1]) + (parity ? 1 : -1);
      int32_t bottom = 0;
      const PlaneSet same = FieldReference(true, parity, &bottom);
      k.PredictMacroblockHalfPel(pred, same, bottom, 0, 2 * s, 16, 16, x, y, vx, vy, 0);
      // The opposite parity is the first field of this frame when this is the second field.
      PlaneSet opposite = secondField ? currentBase_ : forwardPlanes;
      k.PredictMacroblockHalfPel(pred, opposite, 1 - parity, 0, 2 * s, 16, 16, x, y, ox, oy, 1);
      return;
    }
  }
  // A reserved motion type predicts with the zero vector and counts as damage.
  k.McOneRef(pred, forwardPlanes, 0, 0, s, 16, 16, x, y, 0, 0);
  --decodedMbCount;
}

void MpegPictureDecoder::Destinations(int32_t x, int32_t y, uint8_t** luma, uint8_t** chroma,
                                      int32_t* lineStep, int32_t* chromaStep) const {
  if (pictureStructure == 3) {
    const int32_t row = bandMode ? 0 : y;
    *luma = currentPlanes.luma + row * stride + x;
    *chroma = currentPlanes.chroma + (row / 2) * stride + x;
    *lineStep = *chromaStep = stride;
  } else {
    *luma = currentPlanes.luma + 2 * y * stride + x;
    *chroma = currentPlanes.chroma + y * stride + x;
    *lineStep = *chromaStep = 2 * stride;
  }
}

void MpegPictureDecoder::PredictMacroblock(const Macroblock& mb, int32_t x, int32_t y) {
  // Finished rows must leave before this macroblock is stored, since in band mode it overwrites
  // the band they occupy.
  EmitRowsUpTo(y);
  MotionCompensate(mb, x, y);
  uint8_t *luma, *chroma;
  int32_t step, chromaStep;
  Destinations(x, y, &luma, &chroma, &step, &chromaStep);
  const DecoderKernelsTable& t = *kernels->table;
  t.PutBlock16x8(kernels, predLuma_, luma, step);
  t.PutBlock16x8(kernels, predLuma_ + 128, luma + 8 * step, step);
  t.PutBlock16x8(kernels, predChroma_, chroma, chromaStep);
}

bool MpegPictureDecoder::WriteMacroblockControl(Macroblock& mb, int32_t x, int32_t y) {
  PredictMacroblock(mb, x, y);
  return true;
}

bool MpegPictureDecoder::WriteIntraResidual(Macroblock& mb, int32_t x, int32_t y) {
  return DecodeIntraMacroblock(mb, x, y);
}

bool MpegPictureDecoder::WriteInterResidual(Macroblock& mb, int32_t x, int32_t y,
                                            int32_t pattern) {
  return DecodeInterMacroblock(mb, x, y, pattern);
}

// Decodes and transforms all six blocks before touching the picture, so a damaged block returns
// false with this macroblock's pixels unchanged. The blocks share one reader and must be taken in
// order.
bool MpegPictureDecoder::DecodeIntraMacroblock(Macroblock& mb, int32_t x, int32_t y) {
  EmitRowsUpTo(y);
  const DecoderKernelsTable& t = *kernels->table;
  for (int32_t b = 0; b < 6; ++b) {
    int16_t* block = blocks_ + 64 * b;
    t.ClearBlock(kernels, block);
    // 32 >> b turns the block number into its pattern bit: block 0 tests bit 5 and block 5 tests
    // bit 0.
    const uint32_t mask = streamKind == 2 ? DecodeIntraBlockVariant(block, b, (mb.intraPattern & (32 >> b)) != 0)
                                          : DecodeIntraBlock(block, b);
    if (errorCode) return false;
    t.InverseDct8x8(kernels, block, mask);
  }
  uint8_t *luma, *chroma;
  int32_t step, chromaStep;
  Destinations(x, y, &luma, &chroma, &step, &chromaStep);
  // With field DCT the first two luma blocks hold the even lines and the next two the odd ones,
  // hence the doubled step and the start one line down. Otherwise the second pair begins 8 lines
  // lower. Chroma ignores dctType.
  if (mb.dctType) {
    t.PutIntraBlockPair(kernels, blocks_, luma, 2 * step);
    t.PutIntraBlockPair(kernels, blocks_ + 128, luma + step, 2 * step);
  } else {
    t.PutIntraBlockPair(kernels, blocks_, luma, step);
    t.PutIntraBlockPair(kernels, blocks_ + 128, luma + 8 * step, step);
  }
  t.PutIntraChromaPair(kernels, blocks_ + 256, chroma, chromaStep);
  return true;
}

bool MpegPictureDecoder::DecodeInterMacroblock(Macroblock& mb, int32_t x, int32_t y,
                                               int32_t pattern) {
  // Without coded blocks the prediction is the result, and PredictMacroblock emits the finished
  // rows itself.
  if (!pattern) {
    PredictMacroblock(mb, x, y);
    return true;
  }
  EmitRowsUpTo(y);
  MotionCompensate(mb, x, y);
  const DecoderKernelsTable& t = *kernels->table;
  for (int32_t b = 0; b < 6; ++b) {
    int16_t* block = blocks_ + 64 * b;
    // Blocks absent from the pattern are cleared too, because the residual is added in pairs and
    // would otherwise include the previous macroblock's coefficients.
    t.ClearBlock(kernels, block);
    if (pattern & (32 >> b)) {
      const uint32_t mask = DecodeNonIntraBlock(block);
      if (errorCode) return false;
      t.InverseDct8x8(kernels, block, mask);
    }
  }
  uint8_t *luma, *chroma;
  int32_t step, chromaStep;
  Destinations(x, y, &luma, &chroma, &step, &chromaStep);
  if (mb.dctType) {
    t.AddBlockPair(kernels, predLuma_, blocks_, luma, 32, 2 * step);
    t.AddBlockPair(kernels, predLuma_ + 16, blocks_ + 128, luma + step, 32, 2 * step);
  } else {
    t.AddBlockPair(kernels, predLuma_, blocks_, luma, 16, step);
    t.AddBlockPair(kernels, predLuma_ + 128, blocks_ + 128, luma + 8 * step, 16, step);
  }
  t.AddChromaPair(kernels, predChroma_, blocks_ + 256, chroma, 16, chromaStep);
  return true;
}
