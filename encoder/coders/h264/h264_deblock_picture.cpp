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

void H264PictureCoder::DeblockMacroblock(int32_t mx, int32_t my) {
  BlockKernels* k = kernels_;
  const MacroblockRecord* q = frame_->macroblocks + my * mbWidth_ + mx;
  const int32_t qpQ = QuantiserOf(q);
  const int32_t chromaQ = ChromaIndex(qpQ);
  uint8_t* luma = frame_->reconLuma + 16 * my * pitch_ + 16 * mx;
  uint8_t* chroma = frame_->reconChroma + 8 * my * pitch_ + 16 * mx;
  const int32_t gridStep = 4 * mbWidth_;
  const int32_t bx = 4 * mx, by = 4 * my;
  const uint8_t* ownLuma = H264CoderDeblockParamsFor(qpQ + 12).bytes;
  const uint8_t* ownChroma = H264CoderDeblockParamsFor(chromaQ + 12).bytes;

  auto internalStrength = [&](const uint8_t* p, const uint8_t* qq, int32_t step) {
    return Intra(q) ? kAll3 : (EdgeNonZeroMask(p, qq, step) & kAll2);
  };

  // Vertical edges: the left macroblock edge, then luma columns 4, 8 and 12.
  if (mx > 0) {
    const MacroblockRecord* p = q - 1;
    const uint32_t bS = (Intra(p) || Intra(q))
                            ? kAll4
                            : EdgeStrength(p, q, EdgeNonZeroMask(LumaEntry(bx - 1, by), LumaEntry(bx, by), gridStep));
    if (bS) {
      const int32_t qpP = QuantiserOf(p);
      const uint8_t* lumaRecord = H264CoderDeblockParamsFor(((qpP + qpQ + 1) >> 1) + 12).bytes;
      const uint8_t* chromaRecord = H264CoderDeblockParamsFor(((ChromaIndex(qpP) + chromaQ + 1) >> 1) + 12).bytes;
      k->table->FilterLumaVerticalEdge(k, luma - 1, luma, pitch_, bS, lumaRecord, 16);
      k->table->FilterChromaVerticalEdge(k, chroma - 2, chroma, pitch_, bS, chromaRecord, 8);
    }
  }
  for (int32_t e = 1; e < 4; ++e) {
    const uint32_t bS = internalStrength(LumaEntry(bx + e - 1, by), LumaEntry(bx + e, by), gridStep);
    if (!bS) continue;
    k->table->FilterLumaVerticalEdge(k, luma + 4 * e - 1, luma + 4 * e, pitch_, bS, ownLuma, 16);
    if (e == 2) k->table->FilterChromaVerticalEdge(k, chroma + 6, chroma + 8, pitch_, bS, ownChroma, 8);
  }

  // Horizontal edges: the top macroblock edge, then luma rows 4, 8 and 12.
  if (my > 0) {
    const MacroblockRecord* p = q - mbWidth_;
    const uint32_t bS = (Intra(p) || Intra(q))
                            ? kAll4
                            : EdgeStrength(p, q, EdgeNonZeroMask(LumaEntry(bx, by - 1), LumaEntry(bx, by), 1));
    if (bS) {
      const int32_t qpP = QuantiserOf(p);
      const uint8_t* lumaRecord = H264CoderDeblockParamsFor(((qpP + qpQ + 1) >> 1) + 12).bytes;
      const uint8_t* chromaRecord = H264CoderDeblockParamsFor(((ChromaIndex(qpP) + chromaQ + 1) >> 1) + 12).bytes;
      k->table->FilterLumaHorizontalEdge(k, luma - pitch_, luma, pitch_, bS, lumaRecord);
      k->table->FilterChromaHorizontalEdge(k, chroma - pitch_, chroma, pitch_, bS, chromaRecord);
    }
  }
  for (int32_t e = 1; e < 4; ++e) {
    const uint32_t bS = internalStrength(LumaEntry(bx, by + e - 1), LumaEntry(bx, by + e), 1);
    if (!bS) continue;
    uint8_t* row = luma + 4 * e * pitch_;
    k->table->FilterLumaHorizontalEdge(k, row - pitch_, row, pitch_, bS, ownLuma);
    if (e == 2) {
      uint8_t* chromaRow = chroma + 4 * pitch_;
      k->table->FilterChromaHorizontalEdge(k, chromaRow - pitch_, chromaRow, pitch_, bS, ownChroma);
    }
  }
}
