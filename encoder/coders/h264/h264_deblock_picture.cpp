// The in-loop filter over the coder's reconstruction, one macroblock row (or pair row) behind
// the coding: with one slice, one reference per list and 16x16 partitions only, the strength
// derivation of subclause 8.7.2.1 comes down to intra, coefficients and vector differences.
#include "encoder/coders/h264/h264_deblock.h"
#include "encoder/coders/h264/h264_picture_coder.h"
#include "encoder/kernels/h264_deblock_tables.h"

namespace {

constexpr uint32_t kAll1 = 0x01010101u;
constexpr uint32_t kAll2 = 0x02020202u;
constexpr uint32_t kAll3 = 0x03030303u;
constexpr uint32_t kAll4 = 0x04040404u;

int32_t QuantiserOf(const MacroblockRecord* r) { return static_cast<int32_t>(static_cast<uint32_t>(r->flags) >> 24); }

bool Intra(const MacroblockRecord* r) { return (r->flags & kMbIntra) != 0; }

// Whether the two inter macroblocks predict differently enough for bS 1 on their common edge.
bool MotionDiffers(const MacroblockRecord* p, const MacroblockRecord* q) {
  const int32_t listsP = p->flags & (kMbForward | kMbBackward);
  const int32_t listsQ = q->flags & (kMbForward | kMbBackward);
  if (listsP != listsQ) return true;
  // Field macroblocks of one kind on both sides: the reference fields must agree as well.
  if ((p->flags ^ q->flags) & (0x1000 | 0x4000)) return true;
  if ((listsP & kMbForward) && VectorsDiffer(p->forwardVector, q->forwardVector, 0)) return true;
  if ((listsP & kMbBackward) && VectorsDiffer(p->backwardVector, q->backwardVector, 0)) return true;
  return false;
}

// Strength word of a macroblock edge between two macroblocks that are not both intra.
uint32_t EdgeStrength(const MacroblockRecord* p, const MacroblockRecord* q, uint32_t coefficientMask) {
  const uint32_t coded = coefficientMask & kAll2;
  return MotionDiffers(p, q) ? coded | (~coefficientMask & kAll1) : coded;
}

}  // namespace

void H264PictureCoder::DeblockRow(int32_t row) {
  if (interlaced_) {
    for (int32_t mx = 0; mx < mbWidth_; ++mx) {
      DeblockMacroblock(mx, 2 * row);
      DeblockMacroblock(mx, 2 * row + 1);
    }
    return;
  }
  for (int32_t mx = 0; mx < mbWidth_; ++mx) DeblockMacroblock(mx, row);
}

uint32_t H264PictureCoder::MixedHorizontalStrength(const MacroblockRecord* p, const MacroblockRecord* q, int32_t bx,
                                                   int32_t by) const {
  // A horizontal edge between a frame and a field macroblock: 3 next to intra, else 2 where
  // either block has coefficients, else 1.
  if (Intra(p) || Intra(q)) return kAll3;
  const int32_t pRow = 4 * static_cast<int32_t>((p - frame_->macroblocks) / mbWidth_) + 3;
  uint32_t bS = 0;
  for (int32_t b = 0; b < 4; ++b) {
    const bool coded = LumaEntry(bx + b, by)[1] != 0 || LumaEntry(bx + b, pRow)[1] != 0;
    bS |= (coded ? 2u : 1u) << (8 * b);
  }
  return bS;
}

void H264PictureCoder::DeblockMacroblock(int32_t mx, int32_t my) {
  BlockKernels* k = kernels_;
  const MacroblockRecord* q = frame_->macroblocks + my * mbWidth_ + mx;
  const int32_t qpQ = QuantiserOf(q);
  const int32_t chromaQ = ChromaIndex(qpQ);
  // A field macroblock works on every second line, the bottom one from the pair's second line.
  const bool field = interlaced_ && (q->flags & kMbFieldDct) != 0;
  const bool bottom = interlaced_ && (my & 1) != 0;
  const int32_t top = interlaced_ ? my & ~1 : my;
  const int32_t lumaLine = field ? 16 * top + (my & 1) : 16 * my;
  const int32_t chromaLine = field ? 8 * top + (my & 1) : 8 * my;
  const int32_t step = field ? 2 * pitch_ : pitch_;
  uint8_t* luma = frame_->reconLuma + lumaLine * pitch_ + 16 * mx;
  uint8_t* chroma = frame_->reconChroma + chromaLine * pitch_ + 16 * mx;
  const int32_t gridStep = 4 * mbWidth_;
  const int32_t bx = 4 * mx, by = 4 * my;
  const uint8_t* ownLuma = H264CoderDeblockParamsFor(qpQ + 12).bytes;
  const uint8_t* ownChroma = H264CoderDeblockParamsFor(chromaQ + 12).bytes;
  auto lumaRecordWith = [&](const MacroblockRecord* p) {
    return H264CoderDeblockParamsFor(((QuantiserOf(p) + qpQ + 1) >> 1) + 12).bytes;
  };
  auto chromaRecordWith = [&](const MacroblockRecord* p) {
    return H264CoderDeblockParamsFor(((ChromaIndex(QuantiserOf(p)) + chromaQ + 1) >> 1) + 12).bytes;
  };

  auto internalStrength = [&](const uint8_t* p, const uint8_t* qq, int32_t gridDistance) {
    return Intra(q) ? kAll3 : (EdgeNonZeroMask(p, qq, gridDistance) & kAll2);
  };

  // Vertical edges: the left macroblock edge, then luma columns 4, 8 and 12.
  if (mx > 0) {
    const bool leftField = interlaced_ && (frame_->macroblocks[top * mbWidth_ + mx - 1].flags & kMbFieldDct) != 0;
    if (leftField != field) {
      // Mixed edge (intra pictures only): a field macroblock meets the left frame pair's top
      // macroblock with its first 8 lines and the bottom one with the next 8; a frame
      // macroblock meets the left top field macroblock on its even lines, the bottom one on
      // its odd lines.
      const MacroblockRecord* leftTop = frame_->macroblocks + top * mbWidth_ + mx - 1;
      const MacroblockRecord* leftBottom = leftTop + mbWidth_;
      const int32_t halfStep = field ? step : 2 * pitch_;
      const int32_t secondLuma = field ? 8 * step : pitch_;
      const int32_t secondChroma = field ? 4 * step : pitch_;
      const MacroblockRecord* parts[2] = {leftTop, leftBottom};
      for (int32_t h = 0; h < 2; ++h) {
        const MacroblockRecord* p = parts[h];
        // Inter on both sides: 2 where either block has coefficients, else 1 (mixed edge).
        // Byte s covers lines 2s and 2s + 1 of the 8 filtered here.
        uint32_t bS = kAll4;
        if (!Intra(p) && !Intra(q)) {
          bS = 0;
          const int32_t pRow = 4 * static_cast<int32_t>((p - frame_->macroblocks) / mbWidth_);
          for (int32_t b = 0; b < 4; ++b) {
            const int32_t qBlock = field ? 2 * h + (b >> 1) : b;
            const int32_t pBlock = field ? b : (b >> 1) + (bottom ? 2 : 0);
            const bool coded = LumaEntry(bx, by + qBlock)[1] != 0 || LumaEntry(bx - 1, pRow + pBlock)[1] != 0;
            bS |= (coded ? 2u : 1u) << (8 * b);
          }
        }
        uint8_t* l = luma + h * secondLuma;
        uint8_t* c = chroma + h * secondChroma;
        k->table->FilterLumaVerticalEdge(k, l - 1, l, halfStep, bS, lumaRecordWith(p), 8);
        k->table->FilterChromaVerticalEdge(k, c - 2, c, halfStep, bS, chromaRecordWith(p), 4);
      }
    } else {
      const MacroblockRecord* p = q - 1;
      const uint32_t bS = (Intra(p) || Intra(q))
                              ? kAll4
                              : EdgeStrength(p, q, EdgeNonZeroMask(LumaEntry(bx - 1, by), LumaEntry(bx, by), gridStep));
      if (bS) {
        k->table->FilterLumaVerticalEdge(k, luma - 1, luma, step, bS, lumaRecordWith(p), 16);
        k->table->FilterChromaVerticalEdge(k, chroma - 2, chroma, step, bS, chromaRecordWith(p), 8);
      }
    }
  }
  for (int32_t e = 1; e < 4; ++e) {
    const uint32_t bS = internalStrength(LumaEntry(bx + e - 1, by), LumaEntry(bx + e, by), gridStep);
    if (!bS) continue;
    k->table->FilterLumaVerticalEdge(k, luma + 4 * e - 1, luma + 4 * e, step, bS, ownLuma, 16);
    if (e == 2) k->table->FilterChromaVerticalEdge(k, chroma + 6, chroma + 8, step, bS, ownChroma, 8);
  }

  // Horizontal edges: the top macroblock edge, then luma rows 4, 8 and 12.
  if (!interlaced_ || (bottom && !field)) {
    if (my > 0) {
      const MacroblockRecord* p = q - mbWidth_;
      const uint32_t bS = (Intra(p) || Intra(q))
                              ? kAll4
                              : EdgeStrength(p, q, EdgeNonZeroMask(LumaEntry(bx, by - 1), LumaEntry(bx, by), 1));
      if (bS) {
        k->table->FilterLumaHorizontalEdge(k, luma - pitch_, luma, pitch_, bS, lumaRecordWith(p));
        k->table->FilterChromaHorizontalEdge(k, chroma - pitch_, chroma, pitch_, bS, chromaRecordWith(p));
      }
    }
  } else if (top > 0) {
    // The edge to the pair above.
    const MacroblockRecord* aboveTop = frame_->macroblocks + (top - 2) * mbWidth_ + mx;
    const MacroblockRecord* aboveBottom = aboveTop + mbWidth_;
    const bool aboveField = (aboveTop->flags & kMbFieldDct) != 0;
    if (!field && aboveField) {
      // A frame macroblock under a field pair: its even lines against the top field, its odd
      // lines against the bottom field, each with its own quantiser.
      const uint32_t bsTop = MixedHorizontalStrength(aboveTop, q, bx, by);
      const uint32_t bsBottom = MixedHorizontalStrength(aboveBottom, q, bx, by);
      k->table->FilterLumaHorizontalEdge(k, luma - 2 * pitch_, luma, 2 * pitch_, bsTop, lumaRecordWith(aboveTop));
      k->table->FilterChromaHorizontalEdge(k, chroma - 2 * pitch_, chroma, 2 * pitch_, bsTop, chromaRecordWith(aboveTop));
      k->table->FilterLumaHorizontalEdge(k, luma - pitch_, luma + pitch_, 2 * pitch_, bsBottom,
                                         lumaRecordWith(aboveBottom));
      k->table->FilterChromaHorizontalEdge(k, chroma - pitch_, chroma + pitch_, 2 * pitch_, bsBottom,
                                           chromaRecordWith(aboveBottom));
    } else {
      // The macroblock holding the line above this macroblock's first line (of its field).
      const MacroblockRecord* p = field && !bottom && aboveField ? aboveTop : aboveBottom;
      const bool mixed = field != aboveField;
      uint32_t bS;
      if (mixed) {
        bS = MixedHorizontalStrength(p, q, bx, by);
      } else if (Intra(p) || Intra(q)) {
        bS = field ? kAll3 : kAll4;
      } else {
        bS = EdgeStrength(p, q, EdgeNonZeroMask(LumaEntry(bx, 4 * static_cast<int32_t>((p - frame_->macroblocks) / mbWidth_) + 3),
                                                LumaEntry(bx, by), 1));
      }
      if (bS) {
        k->table->FilterLumaHorizontalEdge(k, luma - step, luma, step, bS, lumaRecordWith(p));
        k->table->FilterChromaHorizontalEdge(k, chroma - step, chroma, step, bS, chromaRecordWith(p));
      }
    }
  }
  for (int32_t e = 1; e < 4; ++e) {
    const uint32_t bS = internalStrength(LumaEntry(bx, by + e - 1), LumaEntry(bx, by + e), 1);
    if (!bS) continue;
    uint8_t* row = luma + 4 * e * step;
    k->table->FilterLumaHorizontalEdge(k, row - step, row, step, bS, ownLuma);
    if (e == 2) {
      uint8_t* chromaRow = chroma + 4 * step;
      k->table->FilterChromaHorizontalEdge(k, chromaRow - step, chromaRow, step, bS, ownChroma);
    }
  }
}
