// The slice loop and macroblock header of the MPEG-2 variant our encoder writes (stream kind
// 2): MPEG-2 slice headers over an H.263-style macroblock layer (unary address increments,
// mcbpc and cbpy in I and P pictures, the MPEG-2 B macroblock types and patterns) with median
// vector prediction from the left, above and above-right macroblocks, kept in a column array.
#include <cstring>
#include <new>

#include "decoder/portable/mpeg4_code_tables.h"
#include "decoder/portable/mpeg_code_tables.h"
#include "decoder/portable/mpeg_picture_decoder.h"
#include "decoder/portable/stream_parser.h"

namespace {
const int32_t kZeroRecord[4] = {0, 0, 0, 0};
}  // namespace

VariantNeighbours SelectVariantNeighbours(const int32_t* columns, int32_t x, int32_t y, int32_t widthMbs) {
  const int32_t* left = x > 0 ? columns + 4 * (x - 1) : kZeroRecord;
  if (x >= widthMbs - 1) {
    return {left, y > 0 ? columns + 4 * x : left, kZeroRecord};
  }
  if (y == 0) return {left, left, left};
  return {left, columns + 4 * x, columns + 4 * (x + 1)};
}

void MpegPictureDecoder::DecodePictureSlicesPrivate(const uint32_t* ring, const StartCodeUnit* first) {
  // The variant has frame pictures only.
  if (!columnVectors_ || pictureStructure != 3) return;
  for (const StartCodeUnit* unit = first; unit && unit->code >= 0x101 && unit->code <= 0x1AF;
       unit = unit->next) {
    reader.Init(ring + unit->wordOffset, unit->length);
    errorCode = 0;
    int32_t extension = 0;
    if (displayHeight > 2800) extension = static_cast<int32_t>(reader.ReadBits(3));
    DecodeSlicePrivate((extension << 7) + static_cast<int32_t>(unit->code & 0xFF) - 1);
  }
}

int32_t MpegPictureDecoder::DecodeAddressIncrementUnary() {
  // 23 zero bits: only the stuffing before a start code can look like that.
  if (reader.Window() < 512) {
    errorCode = 1;
    return 0;
  }
  if (codingType == 1) return 1;
  int32_t increment = 1;
  while (reader.ReadBit()) {
    ++increment;
    if (OverranUnit()) {
      errorCode = 6;
      return 0;
    }
  }
  return increment;
}

void MpegPictureDecoder::PredictMotionVectorMedian(int32_t s, int32_t rx, int32_t ry, const int32_t* left,
                                                   const int32_t* above, const int32_t* aboveRight) {
  const int32_t r[2] = {rx, ry};
  for (int32_t c = 0; c < 2; ++c) {
    const int32_t k = 2 * s + c;
    const int32_t v = DecodeMotionCode(r[c], MedianOfThree(left[k], above[k], aboveRight[k]));
    pmv_[0][s][c] = pmv_[1][s][c] = v;
  }
}

int32_t MpegPictureDecoder::DecodeMacroblockHeaderPrivate(Macroblock& mb) {
  int32_t pattern = 0;
  if (codingType == 3) {
    const MpegDecodeTables& t = GetMpegDecodeTables();
    const VlcEntry& e = LookUp(t.macroblockType[2], 6, reader.Window());
    if (e.value == kVlcInvalid) {
      errorCode = 4;
      return -1;
    }
    reader.SkipBits(e.length);
    mb.type = e.value;
    // Intra macroblocks carry a pattern too: the blocks with AC coefficients.
    if (mb.type & 0x03) {
      const VlcEntry& c = LookUp(t.codedBlockPattern, 9, reader.Window());
      if (c.value == kVlcInvalid) {
        errorCode = 5;
        return -1;
      }
      reader.SkipBits(c.length);
      pattern = c.value;
    }
  } else {
    const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
    const bool iPicture = codingType == 1;
    int32_t type = 0, cbpc = 0;
    for (;;) {
      const Mpeg4Symbol& s = (iPicture ? t.intraMcbpc : t.interMcbpc)[reader.PeekBits(kMpeg4McbpcBits)];
      if (s.length == 0) {
        errorCode = 4;
        return -1;
      }
      reader.SkipBits(s.length);
      type = s.value & 7;
      cbpc = s.value >> 4;
      // Stuffing carries no macroblock: the next code follows.
      if (type != (iPicture ? 5 : 7)) break;
      if (OverranUnit()) {
        errorCode = 4;
        return -1;
      }
    }
    const bool intra = type == 3 || type == 4;
    // The four-vector type is decoded as a one-vector macroblock.
    mb.type = intra ? 0x01 : 0x0A;
    if (type == 1 || type == 4) mb.type |= 0x10;
    const Mpeg4Symbol& c = t.cbpy[reader.PeekBits(kMpeg4CbpyBits)];
    if (c.length == 0) {
      errorCode = 5;
      return -1;
    }
    reader.SkipBits(c.length);
    pattern = (intra ? c.value : (c.value ^ 15)) << 2 | cbpc;
  }
  if (mb.type & 0x10) SetQuantiser(static_cast<int32_t>(reader.ReadBits(5)));
  mb.motionType = 2;
  mb.vectorCount = 1;
  mb.fieldFormat = 0;
  mb.dctType = 0;
  if (!framePredFrameDct) {
    mb.dctType = static_cast<int32_t>(reader.ReadBit());
    // Field motion would need field selects and second vectors this syntax does not carry.
    if (!(mb.type & 0x01) && reader.ReadBit()) {
      errorCode = 4;
      return -1;
    }
  }
  return pattern;
}

void MpegPictureDecoder::StoreColumnVectors(int32_t column) {
  int32_t* record = columnVectors_ + 4 * column;
  record[0] = pmv_[0][0][0];
  record[1] = pmv_[0][0][1];
  record[2] = pmv_[0][1][0];
  record[3] = pmv_[0][1][1];
}

void MpegPictureDecoder::DecodeSlicePrivate(int32_t row) {
  // A slice outside the picture is refused instead of writing past the planes.
  if (row < 0 || row >= heightMbs) return;
  const int32_t limit = widthMbs * heightMbs;
  if (!ParseSliceQuantiser()) return;
  int32_t address = row * widthMbs;
  dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
  std::memset(pmv_, 0, sizeof(pmv_));
  Macroblock mb;
  for (;;) {
    const int32_t increment = DecodeAddressIncrementUnary();
    if (increment < 1) return;
    if (increment > 1) {
      dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
      if (codingType == 2) {
        std::memset(pmv_[0][0], 0, sizeof(pmv_[0][0]));
        std::memset(pmv_[1][0], 0, sizeof(pmv_[1][0]));
        mb.type = 0x08;
      } else {
        // A skipped B macroblock repeats the directions and vectors of the one before it.
        for (int32_t s = 0; s < 2; ++s) {
          if (mb.type & (s ? 0x04 : 0x08)) continue;
          std::memset(pmv_[0][s], 0, sizeof(pmv_[0][s]));
          std::memset(pmv_[1][s], 0, sizeof(pmv_[1][s]));
        }
      }
      mb.type &= ~0x01;
      if (!(mb.type & 0x0C)) mb.type |= 0x08;
      mb.motionType = 2;
      mb.vectorCount = 1;
      mb.fieldFormat = 0;
      mb.dctType = 0;
      std::memcpy(mb.mv[0], pmv_[0], sizeof(mb.mv[0]));
      std::memcpy(mb.mv[1], pmv_[0], sizeof(mb.mv[1]));
      for (int32_t k = 1; k < increment; ++k) {
        if (!WriteMacroblockControl(mb, 16 * (address % widthMbs), 16 * (address / widthMbs))) return;
        ++decodedMbCount;
        StoreColumnVectors(address % widthMbs);
        if (++address >= limit) return;
      }
    }
    const int32_t pattern = DecodeMacroblockHeaderPrivate(mb);
    if (pattern < 0) return;
    const int32_t column = address % widthMbs;
    const int32_t x = 16 * column, y = 16 * (address / widthMbs);
    if (mb.type & 0x01) {
      std::memset(pmv_, 0, sizeof(pmv_));
      std::memset(mb.mv, 0, sizeof(mb.mv));
      mb.intraPattern = pattern;
      if (!WriteIntraResidual(mb, x, y)) return;
    } else {
      const VariantNeighbours n = SelectVariantNeighbours(columnVectors_, column, address / widthMbs, widthMbs);
      for (int32_t s = 0; s < 2; ++s) {
        if (mb.type & (s ? 0x04 : 0x08)) {
          PredictMotionVectorMedian(s, fCode[s][0], fCode[s][1], n.left, n.above, n.aboveRight);
        } else {
          std::memset(pmv_[0][s], 0, sizeof(pmv_[0][s]));
          std::memset(pmv_[1][s], 0, sizeof(pmv_[1][s]));
        }
      }
      std::memcpy(mb.mv[0], pmv_[0], sizeof(mb.mv[0]));
      std::memcpy(mb.mv[1], pmv_[0], sizeof(mb.mv[1]));
      dcPredictor_[0] = dcPredictor_[1] = dcPredictor_[2] = 0;
      if (errorCode) return;
      if (!WriteInterResidual(mb, x, y, pattern)) return;
    }
    ++decodedMbCount;
    StoreColumnVectors(column);
    if (++address >= limit) return;
    if (OverranUnit()) return;
  }
}

bool MpegPictureDecoder::AllocateColumnVectors() {
  delete[] columnVectors_;
  columnVectors_ = new (std::nothrow) int32_t[4 * static_cast<size_t>(widthMbs)]();
  return columnVectors_ != nullptr;
}

void MpegPictureDecoder::FreeColumnVectors() {
  delete[] columnVectors_;
  columnVectors_ = nullptr;
}
