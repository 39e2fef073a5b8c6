/*
 * Turns submitted control records and residual entries back into samples. BeginPicture stores the
 * picture's state (surfaces, structure, record kind), which the later calls read, so it must come
 * before Rebuild. For each record, RebuildMacroblock has Predict build a prediction in local
 * arrays, writes it to the target surface, then adds the inverse transform of each coded block.
 * Surfaces persist between pictures, because later pictures and second fields predict from them.
 */
#include "tests/portable/decoder_engine/dxva_picture_rebuilder.h"

#include <algorithm>
#include <cstring>

namespace {
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
uint32_t U32(const uint8_t* p) { return U16(p) | uint32_t{U16(p + 2)} << 16; }
uint8_t Clip(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ISO/IEC 13818-2 7.3: zigzag walks the anti-diagonals, alternately up and down; the alternate
// scan is Figure 7-3 (raster index of each scan position).
struct Scans {
  // Fifteen diagonals cover the square, and places outside 8x8 are skipped. Even diagonals run
  // upward and odd ones downward: s = 1 gives raster 1, 8 and s = 2 gives 16, 9, 2.
  uint8_t zigzag[64];
  Scans() {
    int32_t n = 0;
    for (int32_t s = 0; s < 15; ++s) {
      for (int32_t k = 0; k <= s; ++k) {
        const int32_t row = (s & 1) ? k : s - k;
        const int32_t col = s - row;
        if (row < 8 && col < 8) zigzag[n++] = static_cast<uint8_t>(8 * row + col);
      }
    }
  }
};
const Scans kScans;
constexpr uint8_t kAlternate[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};
}  // namespace

DxvaPictureRebuilder::DxvaPictureRebuilder(bool fourGroups, uint32_t featureWord, int32_t surfaceCount)
    : fourGroups_(fourGroups), kernels_(CreateDecoderKernels(featureWord)), surfaces_(surfaceCount) {}

DxvaPictureRebuilder::~DxvaPictureRebuilder() { delete kernels_; }

bool DxvaPictureRebuilder::BeginPicture(const uint8_t* p) {
  namespace pp = dxva_picture_parameters;
  target_ = U16(p + pp::kDecodedPictureIndex);
  const uint16_t f = U16(p + pp::kForwardRefPictureIndex), b = U16(p + pp::kBackwardRefPictureIndex);
  forward_ = f == kNoSurface ? -1 : f;
  backward_ = b == kNoSurface ? -1 : b;
  widthMbs_ = U16(p + pp::kPicWidthInMBminus1) + 1;
  structure_ = p[pp::kPicStructure];
  secondField_ = p[pp::kSecondField];
  intra_ = p[pp::kPicIntra];
  bPicture_ = p[pp::kPicBackwardPrediction];
  // The surfaces take the coded size the parameters give.
  const int32_t width = 16 * widthMbs_;
  // A field picture counts only its own macroblock rows, so the height is doubled: 18 rows in a
  // field and 36 in a frame both give 576. Without this, fields and frames of one stream would
  // differ in size and clear the surfaces below.
  const int32_t height = 16 * (U16(p + pp::kPicHeightInMBminus1) + 1) * (structure_ == 3 ? 1 : 2);
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    // A new size zeroes all surfaces, so no reference from before the change survives.
    for (Surface& s : surfaces_) {
      s.y.assign(size_t(width) * height, 0);
      s.cb.assign(size_t(width / 2) * (height / 2), 0);
      s.cr.assign(size_t(width / 2) * (height / 2), 0);
    }
  }
  // An absent reference is -1 and passes this test; Reference() then uses the target surface in
  // its place.
  const auto exists = [&](int32_t index) { return index < static_cast<int32_t>(surfaces_.size()); };
  return exists(target_) && exists(forward_) && exists(backward_);
}

bool DxvaPictureRebuilder::Rebuild(const uint8_t* control, uint32_t controlBytes, uint32_t mbCount,
                                   const uint8_t* residual, uint32_t residualBytes) {
  const uint32_t recordBytes = RecordBytes();
  // With no macroblocks the byte count is not looked at and the call succeeds.
  if (mbCount && controlBytes != mbCount * recordBytes) return false;
  for (uint32_t m = 0; m < mbCount; ++m) {
    // A failure stops here, but the macroblocks before it are already in the target surface.
    if (!RebuildMacroblock(control + m * recordBytes, residual, residualBytes)) return false;
  }
  return true;
}

uint32_t DxvaPictureRebuilder::RecordBytes() const {
  // The size follows the intra flag of the current picture, not of a macroblock: an intra
  // macroblock in a P picture still has the longer record.
  return intra_ ? dxva_macroblock_control::kIntraSize : dxva_macroblock_control::kInterSize;
}

std::vector<uint8_t> DxvaPictureRebuilder::SurfaceI420(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(surfaces_.size())) return {};
  const Surface& s = surfaces_[index];
  std::vector<uint8_t> i420(s.y);
  i420.insert(i420.end(), s.cb.begin(), s.cb.end());
  i420.insert(i420.end(), s.cr.begin(), s.cr.end());
  return i420;
}

// Reads `count` coefficients at *offset into a block the caller has zeroed. *offset moves on only
// on success, which is how the blocks of a macroblock follow one another without locations of
// their own.
int32_t DxvaPictureRebuilder::DecodeBlock(const uint8_t* residual, uint32_t residualBytes,
                                          uint32_t* offset, int32_t count, int32_t scanMethod,
                                          int16_t* block, uint32_t* mask) {
  const uint8_t* scan = scanMethod == 1 ? kAlternate : kScans.zigzag;
  int32_t position = 0;
  // Grouped entries take 12 bytes for each started group of four, single ones 4 bytes each: five
  // coefficients need 24 bytes or 20.
  const uint32_t bytes = fourGroups_ ? 12u * ((count + 3) / 4) : 4u * count;
  if (*offset + bytes > residualBytes) return -1;
  const uint8_t* p = residual + *offset;
  for (int32_t i = 0; i < count; ++i) {
    int32_t run, value;
    if (fourGroups_) {
      const uint8_t* group = p + 12 * (i / 4);
      // A group is stored last element first: its first coefficient has its run in byte 3 and its
      // value in bytes 10 and 11.
      const int32_t element = 3 - i % 4;
      run = group[element];
      value = S16(group + 4 + 2 * element);
    } else {
      const uint16_t word = U16(p + 4 * i);
      // Bit 0 must be set on the last entry and clear on the others, so three coefficients need 0,
      // 0, 1.
      if ((word & 1) != (i + 1 == count ? 1 : 0)) return -1;  // end-of-block flag misplaced
      run = word >> 1;
      value = S16(p + 4 * i + 2);
    }
    // A run counts the zeros skipped since the previous coefficient: runs 0 and 2 land on scan
    // positions 0 and 3.
    position += run;
    if (position > 63) return -1;
    // The mask ORs the raster indices, not the scan positions, of the coefficients. Indices 0, 1
    // and 2 give 3; no bit from 8 up is set, so they all lie in the first row.
    block[scan[position]] = static_cast<int16_t>(value);
    *mask |= scan[position];
    ++position;
  }
  if (fourGroups_ && count % 4) {
    // The padding of a short last group: run 63 and the last value repeated.
    const uint8_t* group = p + 12 * (count / 4);
    // With five coefficients the second group has one real value, in element 3, and elements 2, 1
    // and 0 must repeat it.
    for (int32_t k = count % 4; k < 4; ++k) {
      const int32_t element = 3 - k;
      const int32_t lastElement = 3 - (count - 1) % 4;
      if (group[element] != 63 || S16(group + 4 + 2 * element) != S16(group + 4 + 2 * lastElement)) return -1;
    }
  }
  *offset += bytes;
  return 0;
}

const DxvaPictureRebuilder::Surface& DxvaPictureRebuilder::Reference(bool forward,
                                                                     int32_t refField) const {
  // 13818-2 7.6.2.1: the second field of a P frame refers to the first field of its own frame
  // when the other parity is selected.
  const int32_t parity = structure_ == 2 ? 1 : 0;
  // In a second bottom field, refField 0 selects the target surface, whose top field is already
  // rebuilt, while refField 1 selects the forward surface.
  if (forward && structure_ != 3 && secondField_ && !bPicture_ && refField != parity) {
    return surfaces_[target_];
  }
  const int32_t index = forward ? forward_ : backward_;
  return surfaces_[index < 0 ? target_ : index];
}

// Writes luma to predY and chroma to predC, with Cr 64 bytes after Cb. With `average` set, the
// result is blended with what the arrays already hold, so the first prediction of an area must
// pass false.
void DxvaPictureRebuilder::PredictField(const Surface& ref, int32_t refField, int32_t x, int32_t y,
                                        int32_t rows, int32_t mvx, int32_t mvy, int32_t dstField,
                                        bool, uint8_t* predY, uint8_t* predC, bool average) {
  // refField -1: frame lines; else the lines of that field. y and rows in those lines; dstField
  // -1 writes rows consecutively from predY's row y0 (given through the pointer), else every
  // second row from dstField.
  const int32_t lineStep = refField < 0 ? 1 : 2, lineBase = refField < 0 ? 0 : refField;
  const int32_t lines = refField < 0 ? height_ : height_ / 2;
  auto fetch = [&](const std::vector<uint8_t>& plane, int32_t w, int32_t h, int32_t px, int32_t py) {
    // Vectors may point outside the picture; edge samples are then repeated. The clamp works in
    // lines of the chosen field, so a field prediction does not pick up the other field's lines at
    // the edge.
    px = std::clamp(px, 0, w - 1);
    py = std::clamp(py, 0, h - 1);
    return int32_t{plane[size_t(py * lineStep + lineBase) * w + px]};
  };
  auto predict = [&](const std::vector<uint8_t>& plane, int32_t w, int32_t h, int32_t bx, int32_t by,
                     int32_t bw, int32_t bh, int32_t vx, int32_t vy, uint8_t* dst, int32_t dstStride) {
    // Vectors are in half samples. The shift rounds down, which keeps the half flag right for
    // negative values: -3 becomes -2 with a half step, that is -1.5.
    const int32_t ix = bx + (vx >> 1), iy = by + (vy >> 1), hx = vx & 1, hy = vy & 1;
    for (int32_t r = 0; r < bh; ++r) {
      const int32_t dr = dstField < 0 ? r : 2 * r + dstField;
      for (int32_t c = 0; c < bw; ++c) {
        const int32_t a = fetch(plane, w, h, ix + c, iy + r);
        int32_t v;
        if (hx && hy) {
          v = (a + fetch(plane, w, h, ix + c + 1, iy + r) + fetch(plane, w, h, ix + c, iy + r + 1) +
               fetch(plane, w, h, ix + c + 1, iy + r + 1) + 2) >> 2;
        } else if (hx) {
          v = (a + fetch(plane, w, h, ix + c + 1, iy + r) + 1) >> 1;
        } else if (hy) {
          v = (a + fetch(plane, w, h, ix + c, iy + r + 1) + 1) >> 1;
        } else {
          v = a;
        }
        uint8_t& out = dst[dr * dstStride + c];
        out = static_cast<uint8_t>(average ? (out + v + 1) >> 1 : v);
      }
    }
  };
  predict(ref.y, width_, lines, x, y, 16, rows, mvx, mvy, predY, 16);
  // 7.6.3.7: chroma vectors are the luma vectors halved, truncating toward zero.
  predict(ref.cb, width_ / 2, lines / 2, x / 2, y / 2, 8, rows / 2, mvx / 2, mvy / 2, predC, 8);
  predict(ref.cr, width_ / 2, lines / 2, x / 2, y / 2, 8, rows / 2, mvx / 2, mvy / 2, predC + 64, 8);
}

// Chooses the prediction calls by picture structure and motion type. In the direction loops
// `average` turns true after the first direction used, so a bidirectional macroblock ends as the
// rounded mean of both.
void DxvaPictureRebuilder::Predict(const uint8_t* record, uint16_t type, uint8_t* predY,
                                   uint8_t* predC) {
  namespace mbc = dxva_macroblock_control;
  const uint16_t address = U16(record + mbc::kMbAddress);
  const int32_t x = 16 * (address % widthMbs_), y = 16 * (address / widthMbs_);
  const int32_t motion = (type >> 8) & 3;
  auto mv = [&](int32_t v, int32_t c) { return int32_t{S16(record + mbc::kVectors + 4 * v + 2 * c)}; };
  auto sel = [&](int32_t v) { return (type >> (mbc::kFieldSelectShift + v)) & 1; };
  bool average = false;
  if (structure_ == 3) {
    if (motion == 3) {
      // Dual prime: each field the average of its same- and other-parity predictions.
      for (int32_t field = 0; field < 2; ++field) {
        for (int32_t k = 0; k < 2; ++k) {
          const int32_t v = 2 * field + k;
          const int32_t rf = sel(v);
          PredictField(Reference(true, rf), rf, x, y / 2, 8, mv(v, 0), mv(v, 1) / 2, field, false,
                       predY, predC, k == 1);
        }
      }
      return;
    }
    for (int32_t d = 0; d < 2; ++d) {
      if (!(type & (d ? mbc::kBackward : mbc::kForward))) continue;
      if (motion == 1) {
        for (int32_t field = 0; field < 2; ++field) {
          // The vector index interleaves directions: forward takes 0 and 2, backward 1 and 3. Dual
          // prime above pairs them by field instead.
          const int32_t v = d + 2 * field;
          PredictField(Reference(d == 0, sel(v)), sel(v), x, y / 2, 8, mv(v, 0), mv(v, 1) / 2,
                       field, false, predY, predC, average);
        }
      } else {
        PredictField(Reference(d == 0, -1), -1, x, y, 16, mv(d, 0), mv(d, 1), -1, false, predY,
                     predC, average);
      }
      average = true;
    }
    return;
  }
  if (motion == 3) {
    // Dual prime in a field picture has two forward predictions of the full 16 lines, and the
    // second is averaged onto the first.
    PredictField(Reference(true, sel(0)), sel(0), x, y, 16, mv(0, 0), mv(0, 1), -1, false, predY, predC, false);
    PredictField(Reference(true, sel(1)), sel(1), x, y, 16, mv(1, 0), mv(1, 1), -1, false, predY, predC, true);
    return;
  }
  for (int32_t d = 0; d < 2; ++d) {
    if (!(type & (d ? mbc::kBackward : mbc::kForward))) continue;
    if (motion == 2) {
      for (int32_t half = 0; half < 2; ++half) {
        // The lower half starts 8 rows down, which is 128 bytes in predY (16 wide) and 32 in
        // either chroma plane (4 rows of 8).
        const int32_t v = d + 2 * half;
        PredictField(Reference(d == 0, sel(v)), sel(v), x, y + 8 * half, 8, mv(v, 0), mv(v, 1), -1,
                     false, predY + 128 * half, predC + 32 * half, average);
      }
    } else {
      PredictField(Reference(d == 0, sel(d)), sel(d), x, y, 16, mv(d, 0), mv(d, 1), -1, false,
                   predY, predC, average);
    }
    average = true;
  }
}

bool DxvaPictureRebuilder::RebuildMacroblock(const uint8_t* record, const uint8_t* residual,
                                             uint32_t residualBytes) {
  namespace mbc = dxva_macroblock_control;
  const uint16_t address = U16(record + mbc::kMbAddress);
  const uint16_t type = U16(record + mbc::kMbType);
  const uint16_t patternCode = U16(record + mbc::kPatternCode);
  const int32_t x = 16 * (address % widthMbs_), y = 16 * (address / widthMbs_);
  const bool intra = type & mbc::kIntra;
  uint8_t predY[256] = {}, predC[128] = {};
  if (!intra) Predict(record, type, predY, predC);
  Surface& target = surfaces_[target_];
  // The record gives the location in units of four bytes: 10 means byte 40. It is that of the
  // first coded block only.
  uint32_t offset = U32(record + mbc::kMbSnl) * 4;
  const uint32_t start = offset;
  const bool fieldResidual = type & mbc::kFieldResidual;
  const int32_t scanMethod = (type >> 6) & 3;
  const int32_t parity = structure_ == 2 ? 1 : 0;
  // Frame row of a line of this picture (field pictures use every second frame line).
  auto frameRow = [&](int32_t line) { return structure_ == 3 ? line : 2 * line + parity; };
  // Prediction first, then each coded block's residual on top.
  for (int32_t r = 0; r < 16; ++r) {
    for (int32_t c = 0; c < 16; ++c) target.y[size_t(frameRow(y + r)) * width_ + x + c] = predY[16 * r + c];
  }
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      const size_t at = size_t(frameRow(y / 2 + r)) * (width_ / 2) + x / 2 + c;
      target.cb[at] = predC[8 * r + c];
      target.cr[at] = predC[64 + 8 * r + c];
    }
  }
  for (int32_t b = 0; b < 6; ++b) {
    // Block 0 is bit 11 and block 5 is bit 6. A block whose bit is clear takes no residual bytes,
    // so the next coded one starts at the same offset.
    if (!((patternCode >> (11 - b)) & 1)) continue;
    alignas(16) int16_t block[64] = {};
    uint32_t mask = 0;
    if (DecodeBlock(residual, residualBytes, &offset, record[mbc::kNumCoef + b], scanMethod, block, &mask) != 0) {
      return false;
    }
    kernels_->table->InverseDct8x8(kernels_, block, mask);
    // An intra block is added to 128 and other blocks to the prediction already written, so both
    // reach Clip as full sample values.
    for (int32_t r = 0; r < 8; ++r) {
      for (int32_t c = 0; c < 8; ++c) {
        uint8_t* sample;
        if (b < 4) {
          const int32_t line = fieldResidual ? (b >> 1) + 2 * r : 8 * (b >> 1) + r;
          sample = &target.y[size_t(frameRow(y + line)) * width_ + x + 8 * (b & 1) + c];
        } else {
          std::vector<uint8_t>& plane = b == 4 ? target.cb : target.cr;
          sample = &plane[size_t(frameRow(y / 2 + r)) * (width_ / 2) + x / 2 + c];
        }
        *sample = Clip((intra ? 128 : *sample) + block[8 * r + c]);
      }
    }
  }
  largestMbResidual = std::max(largestMbResidual, offset - start);
  return true;
}
