/*
 * Turns parsed macroblocks into control records and residual data written straight into buffers
 * lent by the accelerator callbacks. BeginPicture sends the picture parameters and locks the first
 * buffer pair; the Write overrides then reserve room, fill a record and append its coefficients.
 * When a pair is full it is submitted and another is locked, and EndPicture submits the rest
 * before closing the picture. The used-byte counters and macroblock counts describe the locked
 * pair only, while firstMb_ carries the position on from one pair to the next.
 */
#include "decoder/portable/mpeg2_dxva_picture_decoder.h"

#include <cstring>

#include "decoder/portable/dxva_picture_parameters.h"

namespace pp = dxva_picture_parameters;
namespace mbc = dxva_macroblock_control;

namespace {
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v & 0xFFFF);
  PutU16(p + 2, v >> 16);
}
// Each slot takes four bytes, horizontal component first. Negative components are stored in two's
// complement, so -1 becomes 0xFFFF.
void PutVector(uint8_t* record, int32_t slot, int32_t horizontal, int32_t vertical) {
  PutU16(record + mbc::kVectors + 4 * slot, static_cast<uint16_t>(horizontal));
  PutU16(record + mbc::kVectors + 4 * slot + 2, static_cast<uint16_t>(vertical));
}
constexpr int32_t kNoReference = -1;
}  // namespace

Mpeg2DxvaPictureDecoder::Mpeg2DxvaPictureDecoder(uint32_t featureWord, int32_t acceleratorMode,
                                                 const AcceleratorConfig* config)
    : MpegPictureDecoder(featureWord), acceleratorMode_(acceleratorMode), config_{} {
  // Without a config the callbacks stay null, and BeginPicture then fails for any picture to be
  // decoded.
  if (config) config_ = *config;
}

bool Mpeg2DxvaPictureDecoder::BeginPicture(bool) {
  lastEndPictureResult = true;
  if (!PictureDecoder::BeginPicture(false)) return false;
  // With nothing to decode the accelerator is left alone, and this still counts as success.
  if (!currentPicture) return true;
  if (!config_.callbacks) return false;
  const int32_t current = currentPicture->index;
  int32_t forward = kNoReference, backward = kNoReference;
  if (refIndexTable) {
    // Table entries are halved to get a surface index, so 6 means surface 3; 0xFF means no
    // reference.
    if (refIndexTable[0] != 0xFF) forward = refIndexTable[0] / 2;
    if (refIndexTable[1] != 0xFF) backward = refIndexTable[1] / 2;
  }
  if (forward == current) forward = kNoReference;
  if (backward == current) backward = kNoReference;
  if (backward == kNoReference) backward = forward;
  if (backward == kNoReference) forward = backward = (current - 1) & 1;
  if (forward == kNoReference) forward = backward;
  if (codingType == 1) forward = kNoReference;
  if (codingType != 3) backward = kNoReference;
  uint8_t parameters[pp::kSize];
  BuildPictureParameters(parameters, forward, backward);
  if (!config_.callbacks->BeginPicture(parameters)) return false;
  controlUsed_ = residualUsed_ = firstMb_ = mbCount_ = 0;
  // The result may be ignored here: a failed lock leaves buffersLocked_ false, and the first
  // ReserveBufferSpace tries again.
  LockBuffers();
  return true;
}

void Mpeg2DxvaPictureDecoder::BuildPictureParameters(uint8_t* p, int32_t forward,
                                                     int32_t backward) const {
  WriteCommonPictureParameters(*this, p, forward, backward);
  p[pp::kPicScanMethod] = config_.config.bConfigHostInverseScan
                              ? 3
                              : static_cast<uint8_t>(streamKind != 0 && alternateScan);
}

bool Mpeg2DxvaPictureDecoder::LockBuffers() {
  control_ = residual_ = nullptr;
  controlSize_ = residualSize_ = 0;
  buffersLocked_ = config_.callbacks->GetBuffer(&control_, &controlSize_, &residual_,
                                                &residualSize_) &&
                   control_ && residual_;
  return buffersLocked_;
}

void Mpeg2DxvaPictureDecoder::SubmitWritten() {
  // Makes a repeated call harmless, since a buffer pair may be submitted only once per lock.
  if (!buffersLocked_) return;
  config_.callbacks->Submit(firstMb_, mbCount_, controlUsed_, residualUsed_);
  buffersLocked_ = false;
  // The next pair continues the count: after 100 macroblocks starting at 0, its first macroblock
  // is 100.
  firstMb_ += mbCount_;
  mbCount_ = controlUsed_ = residualUsed_ = 0;
}

bool Mpeg2DxvaPictureDecoder::ReserveBufferSpace(uint32_t controlBytes) {
  const auto fits = [&] {
    // The residual is checked against its worst case up front because the entry writers do no
    // bounds checks of their own.
    return buffersLocked_ && controlUsed_ + controlBytes <= controlSize_ &&
           residualUsed_ + ResidualReserve() <= residualSize_;
  };
  if (fits()) return true;
  SubmitWritten();
  // Buffers too small for even one macroblock are refused rather than overrun.
  if (!LockBuffers() || !fits()) {
    errorCode = 1;
    return false;
  }
  return true;
}

void Mpeg2DxvaPictureDecoder::WriteBlockEntries(const CoefficientEntries& entries) {
  uint8_t* out = residual_ + residualUsed_;
  residualUsed_ += FourGroups() ? WriteTCoef4Group(entries, out) : WriteTCoefSingle(entries, out);
}

bool Mpeg2DxvaPictureDecoder::WriteIntraResidual(Macroblock& mb, int32_t x, int32_t y) {
  // Intra macroblocks in P and B pictures take the inter record length, so all records of such a
  // picture have the same size.
  const uint32_t recordBytes = codingType == 1 ? mbc::kIntraSize : mbc::kInterSize;
  if (!ReserveBufferSpace(recordBytes)) return false;
  // Taken only after the reservation, which may have swapped the buffers and reset both counters.
  uint8_t* record = control_ + controlUsed_;
  const uint32_t residualStart = residualUsed_;
  uint16_t type = mbc::kIntra;
  if (mb.dctType) type |= mbc::kFieldResidual;
  if (streamKind != 0 && alternateScan) type |= mbc::kAlternateScan;
  PutU16(record + mbc::kMbAddress, static_cast<uint32_t>((y / 16) * widthMbs + x / 16));
  PutU16(record + mbc::kMbType, type);
  // The residual position is stored in units of four bytes, so an offset of 48 is written as 12.
  // Both entry forms keep offsets a multiple of four.
  PutU32(record + mbc::kMbSnl, residualStart / 4);
  // All six blocks are marked as coded, whatever intraPattern says; that pattern only tells
  // DecodeIntraEntries how to read each block.
  PutU16(record + mbc::kPatternCode, 0x3F << 6);
  for (int32_t b = 0; b < 6; ++b) {
    CoefficientEntries entries;
    if (!DecodeIntraEntries(&entries, b, (mb.intraPattern & (32 >> b)) != 0)) {
      // Drops the blocks already written. The control counter has not moved yet, so the unfinished
      // record is overwritten or never submitted.
      residualUsed_ = residualStart;
      return false;
    }
    record[mbc::kNumCoef + b] = static_cast<uint8_t>(entries.count);
    WriteBlockEntries(entries);
  }
  controlUsed_ += recordBytes;
  ++mbCount_;
  return true;
}

bool Mpeg2DxvaPictureDecoder::WriteMacroblockControl(Macroblock& mb, int32_t x, int32_t y) {
  // A skipped macroblock has no residual, so no residual structure either.
  Macroblock skipped = mb;
  skipped.dctType = 0;
  return WriteInterRecord(skipped, x, y, 0);
}

bool Mpeg2DxvaPictureDecoder::WriteInterResidual(Macroblock& mb, int32_t x, int32_t y,
                                                 int32_t pattern) {
  return WriteInterRecord(mb, x, y, pattern);
}

bool Mpeg2DxvaPictureDecoder::WriteInterRecord(Macroblock& mb, int32_t x, int32_t y,
                                               int32_t pattern) {
  if (!ReserveBufferSpace(mbc::kInterSize)) return false;
  uint8_t* record = control_ + controlUsed_;
  const uint32_t residualStart = residualUsed_;
  uint16_t type = static_cast<uint16_t>(mb.motionType << mbc::kMotionTypeShift);
  // A P macroblock without motion vectors is predicted forward with the zero vector.
  if ((mb.type & 0x08) || codingType == 2) type |= mbc::kForward;
  if (mb.type & 0x04) type |= mbc::kBackward;
  if (pattern && mb.dctType) type |= mbc::kFieldResidual;
  if (streamKind != 0 && alternateScan) type |= mbc::kAlternateScan;
  // Must run before the type word is stored: it reads the direction bits set above and adds the
  // field-select bits.
  WriteVectors(mb, record, &type);
  PutU16(record + mbc::kMbAddress, static_cast<uint32_t>((y / 16) * widthMbs + x / 16));
  PutU16(record + mbc::kMbType, type);
  PutU32(record + mbc::kMbSnl, residualStart / 4);
  PutU16(record + mbc::kPatternCode, static_cast<uint32_t>(pattern) << 6);
  for (int32_t b = 0; b < 6; ++b) {
    record[mbc::kNumCoef + b] = 0;
    // Bit 5 stands for block 0 and bit 0 for block 5. An uncoded block keeps count 0 and reads
    // nothing from the stream.
    if (!(pattern & (32 >> b))) continue;
    CoefficientEntries entries;
    if (!DecodeNonIntraEntries(&entries)) {
      residualUsed_ = residualStart;
      return false;
    }
    record[mbc::kNumCoef + b] = static_cast<uint8_t>(entries.count);
    WriteBlockEntries(entries);
  }
  controlUsed_ += mbc::kInterSize;
  ++mbCount_;
  return true;
}

void Mpeg2DxvaPictureDecoder::WriteVectors(const Macroblock& mb, uint8_t* record,
                                           uint16_t* type) const {
  const bool frame = pictureStructure == 3;
  const auto select = [&](int32_t vector) {
    *type = static_cast<uint16_t>(*type | (1u << (mbc::kFieldSelectShift + vector)));
  };
  if (mb.motionType == 3 && streamKind != 0) {
    const int32_t vx = mb.mv[0][0][0], vy = mb.mv[0][0][1];
    if (frame) {
      // Vertical components in frame units, as the vector predictors hold field vectors.
      const int32_t m0 = topFieldFirst ? 1 : 3, m1 = 4 - m0;
      // Derives the opposite-parity vectors from the one transmitted. With the top field first the
      // multipliers are 1 for the top field and 3 for the bottom, otherwise the reverse. The -1
      // and +1 allow for the vertical offset between the two fields.
      const int32_t topX = DualPrime(vx, m0, mb.dmv[0]), topY = DualPrime(vy, m0, mb.dmv[1]) - 1;
      const int32_t botX = DualPrime(vx, m1, mb.dmv[0]), botY = DualPrime(vy, m1, mb.dmv[1]) + 1;
      PutVector(record, 0, vx, 2 * vy);
      PutVector(record, 1, topX, 2 * topY);
      PutVector(record, 2, vx, 2 * vy);
      PutVector(record, 3, botX, 2 * botY);
      // Vectors 1 and 2 read the bottom reference field: the top field's opposite-parity
      // prediction and the bottom field's same-parity one.
      select(1);
      select(2);
    } else {
      const int32_t parity = pictureStructure == 2 ? 1 : 0;
      const int32_t ox = DualPrime(vx, 1, mb.dmv[0]);
      const int32_t oy = DualPrime(vy, 1, mb.dmv[1]) + (parity ? 1 : -1);
      PutVector(record, 0, vx, vy);
      PutVector(record, 1, ox, oy);
      // Vector 0 has the same parity as the current field and vector 1 the opposite, so the one
      // that reads the bottom field is marked.
      select(parity ? 0 : 1);
    }
    return;
  }
  const bool twoVectors = streamKind != 0 && ((frame && mb.motionType == 1) || (!frame && mb.motionType == 2));
  // Field vectors in a frame picture are doubled to frame units: a vertical component of 3 is sent
  // as 6.
  const int32_t vertical = (frame && twoVectors) ? 2 : 1;
  for (int32_t d = 0; d < 2; ++d) {
    if (!(*type & (d ? mbc::kBackward : mbc::kForward))) continue;
    for (int32_t r = 0; r < (twoVectors ? 2 : 1); ++r) {
      // Directions are interleaved: forward uses slots 0 and 2, backward 1 and 3.
      const int32_t vector = d + 2 * r;
      PutVector(record, vector, mb.mv[r][d][0], vertical * mb.mv[r][d][1]);
      if (!frame || twoVectors) {
        if (mb.fieldSelect[r][d]) select(vector);
      }
    }
  }
}

void Mpeg2DxvaPictureDecoder::EndPicture() {
  // The last records must reach the accelerator before the picture is closed.
  if (currentPicture) SubmitWritten();
  if (currentPicture || outputPicture) {
    const AcceleratorPictureEnd end = MakePictureEnd(currentPicture, outputPicture);
    lastEndPictureResult = config_.callbacks ? config_.callbacks->EndPicture(end) : false;
  }
  // Cleared so that another call without a new picture does nothing.
  currentPicture = outputPicture = nullptr;
  control_ = residual_ = nullptr;
  buffersLocked_ = false;
}
