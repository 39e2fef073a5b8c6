// The VOP macroblock loops of MPEG-4 part 2: I- and P-VOP macroblocks, B-VOP macroblocks with
// direct mode, not-coded VOPs, and video packets with their resync markers.
#include <algorithm>
#include <cstring>

#include "decoder/portable/mpeg4_code_tables.h"
#include "decoder/portable/mpeg4_gmc.h"
#include "decoder/portable/mpeg4_picture_decoder.h"

bool Mpeg4PictureDecoder::FindResyncMarker(int32_t from, int32_t* mbNumber) {
  // After damage the next packet is sought on byte boundaries.
  reader.AlignToByte();
  const int32_t length = ResyncMarkerLength();
  while (reader.BitsLeft() >= length + mbNumberBits_ + 6) {
    const uint32_t w = reader.Window();
    if (w != 0) {
      const int32_t zeros = __builtin_clz(w);
      const bool marker =
          zeros + 1 == length || (codingType == 3 && zeros + 1 == std::max(length, 18));
      if (marker) {
        BitReader saved = reader;
        int32_t number = 0;
        if (ReadResyncMarker(&number) && number > from) {
          *mbNumber = number;
          return true;
        }
        reader = saved;
      }
    }
    reader.SkipBits(8);
  }
  return false;
}

void Mpeg4PictureDecoder::DecodeVop() {
  mbCount_ = widthMbs * heightMbs;
  mbNumberBits_ = 1;
  while ((1 << mbNumberBits_) < mbCount_) ++mbNumberBits_;
  for (int32_t i = 0; i < mbCount_; ++i) mbPacket_[i] = -1;
  std::memset(mbIntra_, 0, size_t(mbCount_));
  packetStart_ = 0;
  SetQuantiser(vopQuant);
  error_ = 0;
  ResetPredictors();
  // A sequence start installs the tables behind the decoder's back: begin each VOP known.
  kernels->table->InstallHalfPelTables(kernels, 0);
  installedRounding_ = 0;
  if (codingType == 4) {
    gmc_ = SetUpGmcWarp(warpingPoints, warpingAccuracy, warpDu, warpDv, displayWidth,
                        displayHeight);
  }
  rowsExtended_ = 0;
  if (!vopCoded) {
    for (int32_t mb = 0; mb < mbCount_; ++mb) CopyMacroblock(mb % widthMbs, mb / widthMbs);
    decodedMbCount = mbCount_;
    ExtendRowsBefore(mbCount_);
    return;
  }
  // Without a usable backward reference a B-VOP is a copy of the forward one.
  if (codingType == 3 && !colocated_) {
    for (int32_t mb = 0; mb < mbCount_; ++mb) CopyMacroblock(mb % widthMbs, mb / widthMbs);
    return;
  }
  int32_t mb = 0;
  while (mb < mbCount_) {
    ExtendRowsBefore(mb);
    if (!resyncMarkerDisable && mb > 0 && AtResyncMarker()) {
      reader.SkipBits(8 - int32_t(reader.bitOffset & 7));
      int32_t number = 0;
      if (!ReadResyncMarker(&number) || number < mb) {
        error_ = 1;
      } else {
        for (; mb < number; ++mb) CopyMacroblock(mb % widthMbs, mb / widthMbs);
        packetStart_ = mb;
        ResetPredictors(false);
      }
    }
    if (!error_) {
      const int32_t mbx = mb % widthMbs, mby = mb / widthMbs;
      OutputRowsAbove(16 * mby);
      if (mbx == 0) ResetPredictors();
      if (codingType == 3) {
        DecodeBMacroblock(mbx, mby);
      } else {
        DecodeMacroblock(mbx, mby);
      }
      if (reader.BitsConsumed() > int64_t{reader.totalBits} + 32) error_ = 1;
      if (!error_) {
        mbPacket_[mb] = packetStart_;
        ++decodedMbCount;
        ++mb;
        continue;
      }
    }
    // Damage: the macroblocks up to the next packet come from the forward reference.
    int32_t next = mbCount_;
    const bool found = !resyncMarkerDisable && FindResyncMarker(mb, &next);
    for (; mb < next; ++mb) {
      mbIntra_[mb] = 0;
      CopyMacroblock(mb % widthMbs, mb / widthMbs);
    }
    if (!found) break;
    error_ = 0;
    packetStart_ = mb;
    ResetPredictors(false);
  }
  ExtendRowsBefore(mbCount_);
}

void Mpeg4PictureDecoder::DecodeMacroblock(int32_t mbx, int32_t mby) {
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  const int32_t index = mby * widthMbs + mbx;
  Mpeg4MbRecord& rec = records_[index];
  mbIntra_[index] = 0;
  const bool sVop = codingType == 4;
  if ((codingType == 2 || sVop) && reader.ReadBit()) {  // not_coded
    alignas(16) uint8_t luma[256], chroma[128];
    if (sVop) {
      // An S-VOP's skipped macroblock is predicted through the warp (and is no skip for the
      // direct mode of later B-VOPs).
      SetGmcRecord(mbx, mby, &rec);
      PredictGmcMacroblock(luma, chroma, mbx, mby);
    } else {
      rec = Mpeg4MbRecord{kMbSkipped, uint8_t(quantiser_), 0, {}, {}};
      PredictMacroblock(luma, chroma, forwardPlanes, rec, mbx, mby, 0);
    }
    StoreMacroblock(mbx, mby, luma, chroma, nullptr, 0, false);
    return;
  }
  int32_t type, cbpc;
  for (;;) {
    const Mpeg4Symbol& s = (codingType == 1 ? t.intraMcbpc : t.interMcbpc)[reader.PeekBits(kMpeg4McbpcBits)];
    if (s.length == 0) {
      error_ = 1;
      return;
    }
    reader.SkipBits(s.length);
    type = s.value & 7;
    cbpc = s.value >> 4;
    if (type == (codingType == 1 ? 5 : 7)) {  // stuffing
      if (reader.BitsLeft() < 1) {
        error_ = 1;
        return;
      }
      if (codingType != 1 && reader.ReadBit()) {
        // Stuffing followed by not_coded is no valid macroblock.
        error_ = 1;
        return;
      }
      continue;
    }
    break;
  }
  const bool intra = type == 3 || type == 4;
  const bool mcsel = sVop && (type == 0 || type == 1) && reader.ReadBit();
  const int32_t acPred = intra ? int32_t(reader.ReadBit()) : 0;
  const Mpeg4Symbol& c = t.cbpy[reader.PeekBits(kMpeg4CbpyBits)];
  if (c.length == 0) {
    error_ = 1;
    return;
  }
  reader.SkipBits(c.length);
  const int32_t cbpy = intra ? c.value : (c.value ^ 15);
  if (type == 1 || type == 4 || type == 5) {
    static const int32_t kDquant[4] = {-1, -2, 1, 2};
    SetQuantiser(quantiser_ + kDquant[reader.ReadBits(2)]);
  }
  const int32_t cbp = cbpy << 2 | cbpc;
  const bool fieldDct = interlaced && (intra || cbp) && reader.ReadBit();
  if (intra) {
    if (!DecodeIntraMacroblock(mbx, mby, cbp, acPred, fieldDct)) error_ = 1;
    return;
  }
  const bool four = type == 2 || type == 5;
  const int32_t rSize = fcodeForward - 1;
  rec = Mpeg4MbRecord{uint16_t(four ? kMbFourVectors : 0), uint8_t(quantiser_), 0, {}, {}};
  mbPacket_[index] = packetStart_;  // its own earlier blocks predict the later ones
  if (mcsel) {
    SetGmcRecord(mbx, mby, &rec);
  } else if (interlaced && !four && reader.ReadBit()) {
    rec.flags = kMbField;
    rec.fieldSelect = uint8_t(reader.ReadBits(2));
    rec.fieldSelect = uint8_t((rec.fieldSelect >> 1) | (rec.fieldSelect & 1) << 1);  // top first
    int32_t px, py;
    PredictVector(mbx, mby, 0, &px, &py);
    DecodeFieldVectors(rSize, px, py, &rec);
  }
  for (int32_t k = 0; k < (mcsel || (rec.flags & kMbField) ? 0 : four ? 4 : 1); ++k) {
    int32_t px, py;
    PredictVector(mbx, mby, k, &px, &py);
    const int32_t mvx = DecodeMvdComponent(rSize, px);
    const int32_t mvy = DecodeMvdComponent(rSize, py);
    for (int32_t j = four ? k : 0; j < (four ? k + 1 : 4); ++j) {
      rec.mv[j][0] = int16_t(mvx);
      rec.mv[j][1] = int16_t(mvy);
    }
  }
  mbPacket_[index] = -1;
  if (error_) return;
  alignas(16) int16_t blocks[6][64];
  for (int32_t b = 0; b < 6; ++b) {
    if (((cbp >> (5 - b)) & 1) && !DecodeInterBlock(blocks[b])) {
      error_ = 1;
      return;
    }
  }
  alignas(16) uint8_t luma[256], chroma[128];
  if (mcsel) {
    PredictGmcMacroblock(luma, chroma, mbx, mby);
  } else {
    PredictMacroblock(luma, chroma, forwardPlanes, rec, mbx, mby, roundingType);
  }
  StoreMacroblock(mbx, mby, luma, chroma, blocks, cbp, false, fieldDct);
}

void Mpeg4PictureDecoder::SetGmcRecord(int32_t mbx, int32_t mby, Mpeg4MbRecord* rec) const {
  int32_t mvx, mvy;
  ClampGmcVector(gmc_, mbx, mby, quarterSample, fcodeForward, &mvx, &mvy);
  *rec = Mpeg4MbRecord{0, uint8_t(quantiser_), 0, {}, {}};
  for (auto& v : rec->mv) {
    v[0] = int16_t(mvx);
    v[1] = int16_t(mvy);
  }
}

void Mpeg4PictureDecoder::PredictGmcMacroblock(uint8_t* luma, uint8_t* chroma, int32_t mbx,
                                               int32_t mby) const {
  const GmcPlane y{forwardPlanes.luma, stride, codedWidth, codedHeight, 1};
  PredictGmcBlock(gmc_, false, y, 16 * mbx, 16 * mby, 16, roundingType, luma, 16);
  for (int32_t p = 0; p < 2; ++p) {
    const GmcPlane c{forwardPlanes.chroma + p, stride, codedWidth / 2, codedHeight / 2, 2};
    PredictGmcBlock(gmc_, true, c, 8 * mbx, 8 * mby, 8, roundingType, chroma + p, 16);
  }
}

void Mpeg4PictureDecoder::DecodeBMacroblock(int32_t mbx, int32_t mby) {
  const int32_t index = mby * widthMbs + mbx;
  Mpeg4MbRecord& rec = records_[index];
  const Mpeg4MbRecord& col = colocated_[index];
  alignas(16) uint8_t luma[256], chroma[128];
  if (col.flags & kMbSkipped) {
    // A macroblock skipped in the backward reference is a copy of the forward one.
    rec = Mpeg4MbRecord{kMbSkipped, uint8_t(quantiser_), 0, {}, {}};
    PredictMacroblock(luma, chroma, forwardPlanes, rec, mbx, mby, 0);
    StoreMacroblock(mbx, mby, luma, chroma, nullptr, 0, false);
    return;
  }
  int32_t modb = 0;  // 0: neither mb_type nor cbpb, 1: mb_type, 2: both
  if (!reader.ReadBit()) modb = reader.ReadBit() ? 1 : 2;
  int32_t mode = 0;  // 0 direct, 1 interpolate, 2 backward, 3 forward
  int32_t cbp = 0;
  if (modb) {
    while (mode < 4 && !reader.ReadBit()) ++mode;
    if (mode > 3) {
      error_ = 1;
      return;
    }
    if (modb == 2) cbp = int32_t(reader.ReadBits(6));
    if (mode != 0 && cbp) {
      if (reader.ReadBit()) SetQuantiser(quantiser_ + (reader.ReadBit() ? 2 : -2));
    }
  }
  Mpeg4MbRecord f{0, uint8_t(quantiser_), 0, {}, {}}, b = f;
  bool fieldDct = false;
  if (interlaced) {
    fieldDct = cbp && reader.ReadBit();
    if (mode != 0 && reader.ReadBit()) {
      f.flags = b.flags = kMbField;
      // Top field's reference first, then the bottom's; forward before backward.
      for (Mpeg4MbRecord* r : {mode != 2 ? &f : nullptr, mode != 3 ? &b : nullptr}) {
        if (!r) continue;
        const uint32_t topFrom = reader.ReadBit();
        r->fieldSelect = uint8_t(topFrom | reader.ReadBit() << 1);
      }
    }
  }
  bool useForward = mode != 2, useBackward = mode != 3;
  if (mode == 0) {
    int32_t dx = 0, dy = 0;
    if (modb) {
      dx = DecodeMvdComponent(0, 0);
      dy = DecodeMvdComponent(0, 0);
    }
    const int32_t trd = int32_t(backwardTime_ - forwardTime_);
    const int32_t trb = int32_t(vopTime - forwardTime_);
    if (col.flags & kMbField) {
      DeriveFieldDirectVectors(col, dx, dy, &f, &b);
      useForward = useBackward = true;
    }
    const bool colFour = (col.flags & kMbFourVectors) != 0;
    // Direct mode predicts the four 8x8 blocks, also from a one-vector co-located macroblock:
    // with quarter samples a 16x16 prediction is not four 8x8 ones (each block filters its own
    // samples only). With half samples both give the same bytes, and one 16x16 is faster.
    if (!(col.flags & kMbField)) {
      f.flags = b.flags = (colFour || quarterSample) ? kMbFourVectors : 0;
    }
    for (int32_t k = 0; k < (col.flags & kMbField ? 0 : 4); ++k) {
      const int32_t m[2] = {(col.flags & kMbIntra) ? 0 : col.mv[colFour ? k : 0][0],
                            (col.flags & kMbIntra) ? 0 : col.mv[colFour ? k : 0][1]};
      const int32_t d[2] = {dx, dy};
      for (int32_t c = 0; c < 2; ++c) {
        // Two references at the same time give no scale: the forward vector is the delta.
        const int32_t forward = trd ? trb * m[c] / trd + d[c] : d[c];
        const int32_t backward = d[c] == 0 && trd ? (trb - trd) * m[c] / trd : forward - m[c];
        f.mv[k][c] = int16_t(forward);
        b.mv[k][c] = int16_t(backward);
      }
    }
  } else {
    if (useForward) DecodeBVectors(0, fcodeForward - 1, &f);
    if (useBackward) DecodeBVectors(1, fcodeBackward - 1, &b);
  }
  if (error_) return;
  alignas(16) int16_t blocks[6][64];
  for (int32_t k = 0; k < 6; ++k) {
    if (((cbp >> (5 - k)) & 1) && !DecodeInterBlock(blocks[k])) {
      error_ = 1;
      return;
    }
  }
  if (useForward) PredictMacroblock(luma, chroma, forwardPlanes, f, mbx, mby, 0);
  if (useBackward) {
    alignas(16) uint8_t bl[256], bc[128];
    PredictMacroblock(useForward ? bl : luma, useForward ? bc : chroma, backwardPlanes, b, mbx,
                      mby, 0);
    if (useForward) {
      const DecoderKernelsTable& t = *kernels->table;
      t.AverageInPlace128(kernels, luma, bl);
      t.AverageInPlace128(kernels, luma + 128, bl + 128);
      t.AverageInPlace128(kernels, chroma, bc);
      t.FinishSimd(kernels);
    }
  }
  rec = useForward ? f : b;
  rec.quantiser = uint8_t(quantiser_);
  StoreMacroblock(mbx, mby, luma, chroma, blocks, cbp, false, fieldDct);
}

void Mpeg4PictureDecoder::DecodeBVectors(int32_t direction, int32_t rSize, Mpeg4MbRecord* rec) {
  int32_t* top = pmv_[direction];
  int32_t* bottom = pmvBottom_[direction];
  if (rec->flags & kMbField) {
    // Each field from its own predictor, the vertical one halved to field units; the vector
    // goes back doubled.
    for (int32_t field = 0; field < 2; ++field) {
      int32_t* p = field ? bottom : top;
      rec->fieldMv[field][0] = int16_t(DecodeMvdComponent(rSize, p[0]));
      rec->fieldMv[field][1] = int16_t(DecodeMvdComponent(rSize, p[1] / 2));
      p[0] = rec->fieldMv[field][0];
      p[1] = 2 * rec->fieldMv[field][1];
    }
    return;
  }
  top[0] = bottom[0] = DecodeMvdComponent(rSize, top[0]);
  top[1] = bottom[1] = DecodeMvdComponent(rSize, top[1]);
  for (auto& v : rec->mv) {
    v[0] = int16_t(top[0]);
    v[1] = int16_t(top[1]);
  }
}

void Mpeg4PictureDecoder::DeriveFieldDirectVectors(const Mpeg4MbRecord& col, int32_t dx, int32_t dy,
                                                   Mpeg4MbRecord* f, Mpeg4MbRecord* b) const {
  // Distances in field periods: the VOP times counted in frame periods (rounded), doubled.
  const int64_t frame = frameTicks_ > 0 ? frameTicks_ : 1;
  const auto frames = [&](int64_t t) { return (t + frame / 2) / frame; };
  const int32_t pp = int32_t(2 * (frames(backwardTime_) - frames(forwardTime_)));
  const int32_t pb = int32_t(2 * (frames(vopTime) - frames(forwardTime_)));
  f->flags = b->flags = kMbField;
  f->fieldSelect = b->fieldSelect = 0;
  const int32_t d[2] = {dx, dy};
  for (int32_t field = 0; field < 2; ++field) {
    // Forward from the field the co-located field predicted from, backward from the same
    // parity; that field's distance is one field period longer or shorter.
    const int32_t from = (col.fieldSelect >> field) & 1;
    f->fieldSelect = uint8_t(f->fieldSelect | from << field);
    b->fieldSelect = uint8_t(b->fieldSelect | field << field);
    const int32_t shift = topFieldFirst ? field - from : from - field;
    const int32_t trd = pp + shift, trb = pb + shift;
    for (int32_t c = 0; c < 2; ++c) {
      const int32_t m = col.fieldMv[field][c];
      const int32_t forward = trd ? trb * m / trd + d[c] : d[c];
      const int32_t backward = d[c] == 0 && trd ? (trb - trd) * m / trd : forward - m;
      f->fieldMv[field][c] = int16_t(forward);
      b->fieldMv[field][c] = int16_t(backward);
    }
  }
}
