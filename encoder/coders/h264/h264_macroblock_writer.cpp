// The CAVLC macroblock layer: mb_skip_run, mb_field_decoding_flag, mb_type, prediction modes,
// mvd, coded_block_pattern, mb_qp_delta and the residual blocks in the standard's order.
#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "encoder/coders/h264/h264_picture_coder.h"
#include "encoder/coders/h264/h264_residual_writer.h"

namespace {

void PutSe(BitWriter& w, int32_t v) { w.PutUe(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }

int32_t NcClass(int32_t nc) { return nc >= 8 ? 3 : kH264NcClass[nc]; }

constexpr uint8_t kCodingOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
// Chroma DC levels, Cb at the even and Cr at the odd values.
constexpr uint8_t kChromaDcScan[2][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}};

// The Intra 16x16 DC block of a field macroblock in field scan order, as raster indices.
constexpr uint8_t kFieldDcScan[16] = {0, 4, 1, 8, 12, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// [field][component]: the 4x4 scans in the interleaved Cb/Cr form.
struct ChromaAcScans {
  uint8_t scan[2][2][16];
  ChromaAcScans() {
    for (int32_t i = 0; i < 16; ++i) {
      scan[0][0][i] = static_cast<uint8_t>(2 * kH264FrameScan4x4[i]);
      scan[0][1][i] = static_cast<uint8_t>(2 * kH264FrameScan4x4[i] + 1);
      scan[1][0][i] = static_cast<uint8_t>(2 * kH264FieldScan4x4[i]);
      scan[1][1][i] = static_cast<uint8_t>(2 * kH264FieldScan4x4[i] + 1);
    }
  }
};
// Built on first use: the module runs no constructors when it is loaded.
const ChromaAcScans& ChromaAc() {
  static const ChromaAcScans scans;
  return scans;
}

}  // namespace

int32_t H264PictureCoder::LumaNc(int32_t ix, int32_t iy) const {
  const uint8_t* a = LumaA(ix, iy);
  const uint8_t* b = LumaB(ix, iy);
  const int32_t na = a ? static_cast<int8_t>(a[1]) : 0;
  const int32_t nb = b ? static_cast<int8_t>(b[1]) : 0;
  if (a && b) return (na + nb + 1) >> 1;
  return na + nb;
}

int32_t H264PictureCoder::ChromaNc(int32_t cx, int32_t cy, int32_t c) const {
  const uint8_t* a = ChromaA(cx, cy, c);
  const uint8_t* b = ChromaB(cx, cy, c);
  const int32_t na = a ? static_cast<int8_t>(a[1]) : 0;
  const int32_t nb = b ? static_cast<int8_t>(b[1]) : 0;
  if (a && b) return (na + nb + 1) >> 1;
  return na + nb;
}

void H264PictureCoder::WriteH264Macroblock(MacroblockRecord* record) {
  BitWriter& w = bitWriter_;
  const H264CavlcTables& t = BuildCavlcLevelTables();
  const int32_t flags = record->flags;
  if (pictureType_ != 1) w.PutUe(static_cast<uint32_t>(skipRun_));
  const bool topOfPair = !interlaced_ || (mbY_ & 1) == 0;
  // The flag is inferred for a bottom macroblock after a coded top.
  if (interlaced_ && (topOfPair || skipRun_ > 0)) w.PutBits(field_ ? 1 : 0, 1);  // mb_field_decoding_flag
  skipRun_ = 0;

  int32_t lumaPart = 0;
  for (int32_t k = 0; k < 4; ++k) lumaPart |= (lumaSums_[k] != 0 ? 1 : 0) << k;
  const int32_t chromaPart = (chromaAcSum_[0] | chromaAcSum_[1]) ? 2 : ((chromaDcCount_[0] | chromaDcCount_[1]) ? 1 : 0);
  const bool intra16 = (flags & kMbIntra) && (flags & 0x02);
  if (intra16) lumaPart = lumaPart ? 15 : 0;
  const int32_t cbp = lumaPart | (chromaPart << 4);

  if (intra16) {
    w.PutUe(static_cast<uint32_t>(intraTypeOffset_ + 1 + intra16x16Mode_ + 4 * chromaPart + (lumaPart ? 12 : 0)));
    w.PutUe(static_cast<uint32_t>(chromaMode_));
  } else if (flags & kMbIntra) {
    w.PutUe(static_cast<uint32_t>(intraTypeOffset_));
    for (int32_t i = 0; i < 16; ++i) {
      if (modeCodes_[i] == 8) {
        w.PutBits(1, 1);
      } else {
        w.PutBits(modeCodes_[i], 4);
      }
    }
    w.PutUe(static_cast<uint32_t>(chromaMode_));
    w.PutUe(t.cbpCodeNum[cbp][0]);
  } else {
    const bool l0 = (flags & kMbForward) != 0;
    const bool l1 = (flags & kMbBackward) != 0;
    w.PutUe(pictureType_ == 2 || direct_ ? 0u : static_cast<uint32_t>((l0 ? 1 : 0) + (l1 ? 2 : 0)));
    // A field macroblock picks one of the reference's two fields (te(v) with range 1: the bit
    // 1 - ref_idx) and codes vertical differences in field quarter lines.
    if (field_ && l0 && !direct_) w.PutBits((flags & 0x1000) ? 0 : 1, 1);
    if (field_ && l1 && !direct_) w.PutBits((flags & 0x4000) ? 0 : 1, 1);
    const int32_t shift = field_ ? 1 : 0;
    if (l0 && !direct_) {
      PutSe(w, VectorX(record->forwardVector) - predictor_[0][0]);
      PutSe(w, (VectorY(record->forwardVector) - predictor_[0][1]) >> shift);
    }
    if (l1 && !direct_) {
      PutSe(w, VectorX(record->backwardVector) - predictor_[1][0]);
      PutSe(w, (VectorY(record->backwardVector) - predictor_[1][1]) >> shift);
    }
    w.PutUe(t.cbpCodeNum[cbp][1]);
  }
  if (cbp == 0 && !intra16) return;

  record->flags |= 0x10;
  PutSe(w, WrapQpDelta(q_ - context_.qInForce));
  const int32_t bx0 = 4 * mbX_, by0 = 4 * mbY_;
  const uint8_t* scan = field_ ? kH264FieldScan4x4 : kH264FrameScan4x4;
  if (intra16) WriteCavlcResidual(w, lumaDc_, field_ ? kFieldDcScan : kH264DcScan4x4, lumaDcCount_, NcClass(LumaNc(0, 0)), 15);
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t r = kCodingOrder[i];
    if (!((lumaPart >> ((r >> 3) * 2 + ((r & 3) >> 1))) & 1)) continue;
    const int32_t bx = bx0 + (r & 3), by = by0 + (r >> 2);
    const int32_t total = LumaEntry(bx, by)[1];
    WriteCavlcResidual(w, coefficients_ + 16 * r, scan, total, NcClass(LumaNc(r & 3, r >> 2)), intra16 ? 14 : 15);
  }
  if (chromaPart >= 1) {
    for (int32_t c = 0; c < 2; ++c) WriteCavlcResidual(w, chromaDc_, kChromaDcScan[c], chromaDcCount_[c], 4, 3);
  }
  if (chromaPart == 2) {
    for (int32_t c = 0; c < 2; ++c) {
      for (int32_t b = 0; b < 4; ++b) {
        const int32_t cx = 2 * mbX_ + (b & 1), cy = 2 * mbY_ + (b >> 1);
        WriteCavlcResidual(w, coefficients_ + 256 + 32 * b, ChromaAc().scan[field_ ? 1 : 0][c], ChromaEntry(cx, cy, c)[1],
                           NcClass(ChromaNc(b & 1, b >> 1, c)), 14);
      }
    }
  }
}
