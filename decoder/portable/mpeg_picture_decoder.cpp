// Slices, macroblocks, motion vectors and motion compensation of MPEG-1/2 pictures.
#include "decoder/portable/mpeg_picture_decoder.h"

#include <cstdlib>
#include <cstring>

#include "decoder/portable/mpeg4_code_tables.h"
#include "decoder/portable/mpeg_code_tables.h"
#include "decoder/portable/stream_parser.h"
#include "module/portable/cpu_features.h"

MpegPictureDecoder::MpegPictureDecoder(uint32_t featureWord) : PictureDecoder(featureWord) {}

MpegPictureDecoder::~MpegPictureDecoder() {
  Free();
  FreeColumnVectors();
}

// May be called again: the work block is kept and the stream state returns to MPEG-1 defaults.
// Asking for the tables here moves the cost of building them out of the first picture.
void MpegPictureDecoder::Init() {
  PictureDecoder::Init();
  GetMpegDecodeTables();
  GetMpeg4DecodeTables();  // the variant's codes
  if (!workBlock_) {
    // operator new aligns to 8 bytes only on mingw-w64 i686: align by hand.
    workBlock_ = new uint8_t[1536 + 128]();
    work_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(workBlock_) + 127) &
                                       ~uintptr_t{127});
  }
  // Layout of the aligned area: 256 bytes of luma prediction, 128 of chroma, 768 for six blocks of
  // 64 int16_t, and the last 384 for scratch. Each offset is a multiple of 128, so each part keeps
  // the alignment.
  predLuma_ = work_;
  predChroma_ = work_ + 256;
  blocks_ = reinterpret_cast<int16_t*>(work_ + 384);
  scratch = work_ + 1152;
  streamKind = 0;
  lastHeaderKind = -1;
  std::memset(fCode, 0, sizeof(fCode));
  fullPelForward = fullPelBackward = intraDcPrecision = concealmentMotionVectors = 0;
  framePredFrameDct = 1;
  qScaleType = intraVlcFormat = alternateScan = 0;
  const MpegDecodeTables& t = GetMpegDecodeTables();
  for (int32_t i = 0; i < 64; ++i) {
    intraMatrix[i] = t.defaultIntraMatrix[i];
    nonIntraMatrix[i] = 16;
  }
}

void MpegPictureDecoder::Free() {
  // work_ is only an aligned pointer into workBlock_, which owns the memory. Clearing workBlock_
  // makes a second call harmless and lets Init allocate again.
  delete[] workBlock_;
  workBlock_ = nullptr;
  work_ = nullptr;
}

// An MPEG-1 stream has no extensions to set these fields, so they are set here, before the base
// class starts the sequence. Column vectors exist only for stream kind 2; other kinds release
// those left by an earlier sequence.
bool MpegPictureDecoder::BeginSequence() {
  if (streamKind == 0) {
    progressiveSequence = progressiveFrame = framePredFrameDct = chromaFormat = 1;
    pictureStructure = 3;
    colourMatrix = 5;
    qScaleType = 0;
  }
  if (!PictureDecoder::BeginSequence()) return false;
  if (streamKind == 2) return AllocateColumnVectors();
  FreeColumnVectors();
  return true;
}

void MpegPictureDecoder::EndSequence() { FreeColumnVectors(); }

// Fails only when BeginPicture does. Slice damage is not reported through the result but shows in
// decodedMbCount. Without a current picture no slice is decoded, yet EndPicture still runs.
bool MpegPictureDecoder::DecodePicture(const uint32_t* ring, const StartCodeUnit* first,
                                       PictureBuffer* current, PictureBuffer* output,
                                       PictureBuffer*, const uint8_t* refIndexTable) {
  currentPicture = current;
  outputPicture = output;
  postFilterPicture = nullptr;
  this->refIndexTable = refIndexTable;
  if (!BeginPicture(true)) return false;
  if (current) {
    current->GetPlanes(&currentBase_);
    if (streamKind == 2) {
      DecodePictureSlicesPrivate(ring, first);
    } else {
      DecodePictureSlices(ring, first);
    }
    // A predicted picture is credited with at most one macroblock row more than its forward
    // reference: if that stopped at 450 and a row has 45, the limit is 495. Table entries are
    // halved to get the picture index, and 0xFF means no reference.
    if (codingType != 1 && refIndexTable && refIndexTable[0] != 0xFF && current->owner) {
      const PictureBuffer* forward = current->owner->GetPicture(refIndexTable[0] / 2);
      if (forward && decodedMbCount > forward->decodedMbCount + widthMbs) {
        decodedMbCount = forward->decodedMbCount + widthMbs;
      }
    }
  }
  EndPicture();
  return true;
}

// Linear scale doubles the code, so 10 gives 20; the non-linear table applies only outside MPEG-1.
// Code 0 yields 1, so the scale does not become zero.
void MpegPictureDecoder::SetQuantiser(int32_t code) {
  const MpegDecodeTables& t = GetMpegDecodeTables();
  if (code == 0) {
    quantiserScale_ = 1;
  } else {
    quantiserScale_ = (qScaleType && streamKind != 0) ? t.nonLinearScale[code] : 2 * code;
  }
}

bool MpegPictureDecoder::OverranUnit() const {
  // A damaged unit must not walk the reader far past its start-code word.
  return reader.BitsConsumed() > int64_t{reader.totalBits} + 32;
}

// Walks the units until the first one that is not a slice. Each slice gets a fresh reader and a
// cleared errorCode, so damage in one does not stop the next.
void MpegPictureDecoder::DecodePictureSlices(const uint32_t* ring, const StartCodeUnit* first) {
  for (const StartCodeUnit* unit = first; unit && unit->code >= 0x101 && unit->code <= 0x1AF;
       unit = unit->next) {
    reader.Init(ring + unit->wordOffset, unit->length);
    errorCode = 0;
    int32_t extension = 0;
    // One code byte cannot number the rows of a very tall picture, so three more bits extend it:
    // extension 1 with code 0x101 gives row 128.
    if (streamKind != 0 && displayHeight > 2800) extension = static_cast<int32_t>(reader.ReadBits(3));
    DecodeSlice((extension << 7) + static_cast<int32_t>(unit->code & 0xFF) - 1);
  }
}

// Returns 1 or more, or 0 on failure. Each escape adds 33, so one escape followed by the code for
// 5 gives 38; stuffing adds nothing.
int32_t MpegPictureDecoder::DecodeAddressIncrement() {
  const MpegDecodeTables& t = GetMpegDecodeTables();
  int32_t total = 0;
  for (;;) {
    const VlcEntry& e = LookUp(t.addressIncrement, 11, reader.Window());
    if (e.value == kVlcInvalid) {
      errorCode = 6;
      return 0;
    }
    reader.SkipBits(e.length);
    if (e.value == kAddressEscape) {
      total += 33;
    } else if (e.value != kAddressStuffing) {
      return total + e.value;
    }
    // Bounds the loop, since a run of escapes or stuffing would otherwise go on past the unit.
    if (OverranUnit()) {
      errorCode = 6;
      return 0;
    }
  }
}

// Returns predictor plus decoded difference. With rSize 1, magnitude 3 and residual 1 the
// difference is (2 << 1) + 1 + 1 = 6; added to predictor 30 it gives 36, which wraps to -28 in the
// range -32 to 31. On failure no bits are consumed and the predictor comes back, so callers have
// to look at errorCode.
int32_t MpegPictureDecoder::DecodeMotionCode(int32_t rSize, int32_t predictor) {
  const MpegDecodeTables& t = GetMpegDecodeTables();
  const VlcEntry& e = LookUp(t.motionCode, 11, reader.Window());
  // No f_code for this direction (an I picture's header without a coding extension).
  if (e.value == kVlcInvalid || rSize < 0 || rSize > 14) {
    errorCode = 3;
    return predictor;
  }
  reader.SkipBits(e.length);
  int32_t delta = 0;
  if (e.value != 0) {
    const bool negative = reader.ReadBit();
    delta = ((e.value - 1) << rSize) + 1;
    if (rSize) delta += static_cast<int32_t>(reader.ReadBits(rSize));
    if (negative) delta = -delta;
  }
  // Wrap into -16 x 2^r .. 16 x 2^r - 1 by sign extension from 5 + r bits, also for a zero
  // difference: a frame vector predicted from a field vector's doubled vertical component
  // (13818-2 7.6.3.1) may start outside the range.
  const int32_t shift = 32 - (5 + rSize);
  return static_cast<int32_t>(static_cast<uint32_t>(predictor + delta) << shift) >> shift;
}

// Reads the type, motion type and DCT type in stream order. In the type, 0x01 is intra, 0x02 a
// coded pattern, 0x04 backward, 0x08 forward and 0x10 a new quantiser.
bool MpegPictureDecoder::DecodeMacroblockModes(Macroblock& mb) {
  const MpegDecodeTables& t = GetMpegDecodeTables();
  const VlcEntry& e = LookUp(t.macroblockType[codingType - 1], 6, reader.Window());
  if (e.value == kVlcInvalid) {
    errorCode = 4;
    return false;
  }
  reader.SkipBits(e.length);
  mb.type = e.value;
  const bool frame = pictureStructure == 3;
  if (mb.type & 0x0C) {
    if (!frame || !framePredFrameDct) {
      mb.motionType = static_cast<int32_t>(reader.ReadBits(2));
    } else {
      mb.motionType = 2;
    }
  } else if ((mb.type & 1) && concealmentMotionVectors) {
    // Concealment vectors have no motion type in the stream; they are frame vectors in frame
    // pictures and field vectors in field pictures.
    mb.motionType = frame ? 2 : 1;
  }
  if (frame) {
    mb.fieldFormat = mb.motionType != 2;
    // The same number means different things: type 1 in a frame picture is two field vectors, type
    // 2 in a field picture is two 16x8 halves. Type 3, dual prime, sends one vector in both.
    mb.vectorCount = mb.motionType == 1 ? 2 : 1;
  } else {
    mb.fieldFormat = 1;
    mb.vectorCount = mb.motionType == 2 ? 2 : 1;
  }
  mb.dctType = 0;
  if (frame && !framePredFrameDct && (mb.type & 0x03)) mb.dctType = static_cast<int32_t>(reader.ReadBit());
  return true;
}

// Predictors keep vertical components in frame units, so a field vector in a frame picture is
// predicted from half and stored doubled: predictor 10 is used as 5, and a result of 7 is stored
// as 14. The reads follow the stream's order and cannot be rearranged.
void MpegPictureDecoder::DecodeMotionVectors(Macroblock& mb, int32_t s) {
  const MpegDecodeTables& t = GetMpegDecodeTables();
  const bool halveVertical = mb.fieldFormat && pictureStructure == 3;
  const int32_t rx = fCode[s][0], ry = fCode[s][1];
  if (mb.vectorCount == 1) {
    if (mb.fieldFormat && mb.motionType != 3) mb.fieldSelect[0][s] = static_cast<int32_t>(reader.ReadBit());
    const int32_t x = DecodeMotionCode(rx, pmv_[0][s][0]);
    if (mb.motionType == 3) {
      const VlcEntry& d = LookUp(t.dmvector, 2, reader.Window());
      reader.SkipBits(d.length);
      mb.dmv[0] = d.value;
    }
    const int32_t predY = halveVertical ? pmv_[0][s][1] >> 1 : pmv_[0][s][1];
    const int32_t y = DecodeMotionCode(ry, predY);
    if (mb.motionType == 3) {
      const VlcEntry& d = LookUp(t.dmvector, 2, reader.Window());
      reader.SkipBits(d.length);
      mb.dmv[1] = d.value;
    }
    mb.mv[0][s][0] = mb.mv[1][s][0] = x;
    mb.mv[0][s][1] = mb.mv[1][s][1] = y;
    // A single vector updates both predictors, so a following macroblock with two vectors starts
    // from it twice.
    pmv_[0][s][0] = pmv_[1][s][0] = x;
    pmv_[0][s][1] = pmv_[1][s][1] = halveVertical ? y * 2 : y;
    return;
  }
  for (int32_t r = 0; r < 2; ++r) {
    mb.fieldSelect[r][s] = static_cast<int32_t>(reader.ReadBit());
    const int32_t x = DecodeMotionCode(rx, pmv_[r][s][0]);
    const int32_t predY = halveVertical ? pmv_[r][s][1] >> 1 : pmv_[r][s][1];
    const int32_t y = DecodeMotionCode(ry, predY);
    mb.mv[r][s][0] = x;
    mb.mv[r][s][1] = y;
    pmv_[r][s][0] = x;
    pmv_[r][s][1] = halveVertical ? y * 2 : y;
  }
}

bool MpegPictureDecoder::ParseSliceQuantiser() {
  if (reader.BitsLeft() < 6) return false;
  SetQuantiser(static_cast<int32_t>(reader.ReadBits(5)));
  if (reader.PeekBits(1)) {
    // Nine bits are the flag and the 8 bits after it. The loop then consumes further flagged bytes
    // and also the closing 0 bit, which the other branch skips by itself.
    reader.SkipBits(9);
    while (reader.ReadBit()) {
      reader.SkipBits(8);
      if (OverranUnit()) return false;
    }
  } else {
    reader.SkipBits(1);
  }
  return true;
}

// Decodes macroblocks until the unit ends, an error turns up or the picture is full. Those already
// written stay, and decodedMbCount covers them.
void MpegPictureDecoder::DecodeSlice(int32_t row) {
  const bool frame = pictureStructure == 3;
  const int32_t rows = frame ? heightMbs : heightMbs / 2;
  // A slice outside the picture (or field) is refused instead of writing past the planes.
  if (row < 0 || row >= rows) return;
  const int32_t limit = widthMbs * rows;
  if (!ParseSliceQuantiser()) return;
  int32_t increment = DecodeAddressIncrement();
  if (increment < 1) return;
  int32_t address = row * widthMbs + increment - 1;
  if (address >= limit) return;
  dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
  std::memset(pmv_, 0, sizeof(pmv_));
  Macroblock mb;
  mb.motionType = frame ? 2 : 1;
  mb.fieldFormat = !frame;
  const int32_t parity = pictureStructure == 2 ? 1 : 0;
  bool first = true;
  for (;;) {
    // The first increment only gives the column where the slice starts; later ones above 1
    // announce skipped macroblocks.
    if (!first && increment > 1) {
      dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
      if (codingType == 2) {
        std::memset(pmv_[0][0], 0, sizeof(pmv_[0][0]));
        std::memset(pmv_[1][0], 0, sizeof(pmv_[1][0]));
        std::memset(mb.mv, 0, sizeof(mb.mv));
        mb.type = 0x08;
      }
      // The type is left over from the previous macroblock. Intra is removed because a skipped
      // macroblock is always predicted, and forward is the fallback when no direction remains.
      mb.type &= ~0x01;
      if (!(mb.type & 0x0C)) mb.type |= 0x08;
      // 13818-2 7.6.6: skipped macroblocks use frame prediction in frame pictures and the
      // same-parity field in field pictures; a B picture keeps the directions and takes the
      // vectors from the predictors.
      mb.motionType = frame ? 2 : 1;
      mb.fieldFormat = !frame;
      mb.vectorCount = 1;
      mb.fieldSelect[0][0] = mb.fieldSelect[0][1] = parity;
      for (int32_t d = 0; d < 2; ++d) {
        mb.mv[0][d][0] = pmv_[0][d][0];
        mb.mv[0][d][1] = pmv_[0][d][1];
      }
      // Increment 3 writes two skipped macroblocks and leaves address at the coded third.
      for (int32_t k = 1; k < increment; ++k) {
        if (!WriteMacroblockControl(mb, 16 * (address % widthMbs), 16 * (address / widthMbs))) {
          return;
        }
        ++decodedMbCount;
        if (++address >= limit) return;
      }
    }
    first = false;
    if (!DecodeMacroblockModes(mb)) return;
    if (mb.type & 0x10) SetQuantiser(static_cast<int32_t>(reader.ReadBits(5)));
    const int32_t x = 16 * (address % widthMbs), y = 16 * (address / widthMbs);
    if (!(mb.type & 0x01)) {
      if (streamKind == 0) {
        // MPEG-1: one frame vector per direction, full-sample vectors in half-sample units.
        for (int32_t s = 0; s < 2; ++s) {
          if (!(mb.type & (s ? 0x04 : 0x08))) continue;
          const bool full = s ? fullPelBackward : fullPelForward;
          for (int32_t c = 0; c < 2; ++c) {
            // Predictors are in half samples, so a full-sample vector is decoded at half scale and
            // doubled: predictor 6 becomes 3, a difference of 2 gives 5, and 10 is stored.
            const int32_t pred = full ? pmv_[0][s][c] >> 1 : pmv_[0][s][c];
            int32_t v = DecodeMotionCode(fCode[s][c], pred);
            if (full) v *= 2;
            pmv_[0][s][c] = pmv_[1][s][c] = mb.mv[0][s][c] = mb.mv[1][s][c] = v;
          }
        }
        mb.motionType = 2;
        mb.vectorCount = 1;
        mb.fieldFormat = 0;
      } else {
        if (mb.type & 0x08) DecodeMotionVectors(mb, 0);
        if (mb.type & 0x04) DecodeMotionVectors(mb, 1);
      }
      int32_t pattern = 0;
      if (mb.type & 0x02) {
        const VlcEntry& e = LookUp(GetMpegDecodeTables().codedBlockPattern, 9, reader.Window());
        if (e.value == kVlcInvalid) {
          errorCode = 5;
          return;
        }
        reader.SkipBits(e.length);
        pattern = e.value;
      }
      dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
      // A P macroblock without a forward vector is predicted with a zero vector, and the vector
      // predictors restart from zero.
      if (codingType == 2 && !(mb.type & 0x08)) {
        std::memset(pmv_[0][0], 0, sizeof(pmv_[0][0]));
        std::memset(pmv_[1][0], 0, sizeof(pmv_[1][0]));
        std::memset(mb.mv, 0, sizeof(mb.mv));
        mb.motionType = frame ? 2 : 1;
        mb.fieldFormat = !frame;
        mb.vectorCount = 1;
        mb.fieldSelect[0][0] = parity;
      }
      // DecodeMotionCode reports failure only through errorCode, so it is tested here before
      // anything is written with a bad vector.
      if (errorCode) return;
      if (!WriteInterResidual(mb, x, y, pattern)) return;
    } else {
      if (concealmentMotionVectors) {
        // The concealment vector is read as a forward one and so updates the predictors; one
        // marker bit follows it. Without concealment an intra macroblock resets them.
        DecodeMotionVectors(mb, 0);
        reader.SkipBits(1);
      } else {
        std::memset(pmv_, 0, sizeof(pmv_));
      }
      if (errorCode) return;
      if (!WriteIntraResidual(mb, x, y)) return;
    }
    ++decodedMbCount;
    if (++address >= limit) return;
    if (OverranUnit()) return;
    // A slice normally ends here: the zero bits that follow it match no increment code, so 0 comes
    // back.
    increment = DecodeAddressIncrement();
    if (increment < 1) return;
    // Tested before the next round, so a long skip run cannot write past the last macroblock.
    if (address + increment - 1 >= limit) return;
  }
}
