#include "encoder/coders/mpeg2_variant/mpeg2_variant_picture_coder.h"

#include "encoder/coders/mpeg4/mpeg4_block_writers.h"
#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"
#include "encoder/core/mpeg_vlc_tables.h"

void Mpeg2VariantPictureCoder::BuildVlcTables() {
  BuildMpegVlcTables();
  BuildMpeg4VlcTables();
}

int32_t Mpeg2VariantPictureCoder::CodeIntraBlocks(MacroblockRecord* record) {
  return CodeIntraBlocksScaledDc(record);
}

int32_t Mpeg2VariantPictureCoder::AnalyseIntra(MacroblockRecord* r, const uint8_t* luma, const uint8_t* chroma) {
  const BlockKernelsTable* t = kernels_->table;
  const bool field = (r->flags & kMbFieldDct) != 0;
  // Macroblock buffers of pitch 16: field rows take every other line.
  const int32_t offsets[4] = {0, 8, field ? 16 : 128, field ? 24 : 136};
  const int32_t pitch = field ? 32 : 16;
  SelectQuantTables(QuantKind::IntraQuant, context_.qWanted);
  for (int32_t i = 0; i < 4; ++i) t->GetBlock(kernels_, Block(i), luma + offsets[i], pitch);
  t->GetChromaPair(kernels_, Block(4), chroma, 16);
  int32_t pattern = 0;
  for (int32_t i = 0; i < 6; ++i) {
    t->ForwardDct8x8(kernels_, Block(i));
    // Block 0 is the highest of six bits, so blocks 0 and 4 alone give 32 + 2 = 34.
    if (t->QuantIntraDc(kernels_, Block(i), i)) pattern |= 32 >> i;
  }
  return pattern;
}

// Each direction in use against the median of its left, above and above-right neighbours (a
// neighbour without that direction counts as zero; in the first row the left one stands for
// the two above, and the last column has no above-right one).
void Mpeg2VariantPictureCoder::WriteVectors(const MacroblockRecord* r, int32_t x) {
  const EncodeFrame* f = context_.frame;
  const bool firstRow = context_.mbY == 0;
  for (int32_t d = 0; d < 2; ++d) {
    const int32_t flag = d == 0 ? kMbForward : kMbBackward;
    if (!(r->flags & flag)) continue;
    auto candidate = [&](const MacroblockRecord* n) {
      if (!(n->flags & flag)) return 0;
      return d == 0 ? n->forwardVector : n->backwardVector;
    };
    // Records lie in raster order, so r - 1 is the left macroblock and r - mbWidth_ the one above.
    // At the picture's first macroblock all three candidates are zero.
    const int32_t left = x > 0 ? candidate(r - 1) : 0;
    int32_t above = left, aboveRight = left;
    if (!firstRow) {
      above = candidate(r - mbWidth_);
      aboveRight = x < mbWidth_ - 1 ? candidate(r - mbWidth_ + 1) : 0;
    }
    PredictMotionVectorMedian(d == 0 ? r->forwardVector : r->backwardVector, left, above, aboveRight,
                              f->fCode[d][0], f->fCode[d][1]);
  }
}

void Mpeg2VariantPictureCoder::WriteMacroblock(MacroblockRecord* r, int32_t pattern, int32_t x) {
  MacroblockContext& c = context_;
  const EncodeFrame* f = c.frame;
  BitWriter& bw = bitWriter_;
  const int32_t type = f->pictureType;
  const bool intra = (r->flags & kMbIntra) != 0;
  // The MPEG-4 inter type implies a vector, even a zero one. Setting the flag in the record makes
  // WriteVectors send it and lets later macroblocks count it as a candidate.
  if (type == 2 && !intra) r->flags |= kMbForward;
  if (type != 1) WriteUnaryField(&bw, c.addressIncrement);
  if (type == 3) {
    // The low five flag bits select the code within the third group of 32 entries.
    const VlcCode code = kMacroblockTypeCodes[2 * 32 + (r->flags & 31)];
    bw.PutBits(code.code, code.length);
    if (intra || (r->flags & kMbPattern)) WriteCodedBlockPatternCode(pattern & 63);
  } else {
    // The -1 leaves out the AC prediction flag, which this syntax does not carry.
    WriteMacroblockTypeAndPattern(&bw, type, r->flags, pattern, -1);
  }
  if (r->flags & kMbQuant) bw.PutBits(static_cast<uint32_t>(c.qWanted), 5);
  if (f->framePredFrameDct == 0) {
    bw.PutBits((r->flags & kMbFieldDct) ? 1 : 0, 1);
    if (!intra) bw.PutBits(0, 1);  // frame prediction
  }
  WriteVectors(r, x);
  const BlockKernelsTable* t = kernels_->table;
  if (intra) {
    for (int32_t i = 0; i < 6; ++i) {
      // Blocks 0 to 3 share the luma predictor; 4 and 5 have one each. With a predictor of 96,
      // luma DCs 100 and 104 are sent as differences 4 and 4.
      const int32_t cc = i < 4 ? 0 : i - 3;
      const int32_t last = t->LastScanPosition(kernels_, Block(i), scan_->inverse);
      const int32_t differential = Block(i)[0] - c.dcPred[cc];
      c.dcPred[cc] = Block(i)[0];
      WriteIntraBlockMpeg4(&bw, Block(i), scan_->order, 1, last, differential, cc);
      c.lastPos[i] = last;
    }
  } else if (r->flags & kMbPattern) {
    for (int32_t i = 0; i < 6; ++i) {
      // Uncoded blocks are passed over entirely, so their lastPos entries keep earlier values.
      if (!(pattern & (32 >> i))) continue;
      c.lastPos[i] = t->LastScanPosition(kernels_, Block(i), scan_->inverse);
      WriteInterBlockMpeg4(&bw, Block(i), scan_->order, 0, c.lastPos[i]);
    }
  }
  if (bw.PendingBytes() >= kSinkBufferBytes) bw.Flush(false);
}
