#include "exact_stream_writer.h"

#include <algorithm>
#include <random>

#include "encoder/core/bit_writer.h"
#include "encoder/core/mpeg_block_writers.h"
#include "encoder/core/mpeg_vlc_tables.h"

namespace {

class CollectingSink : public EncoderOutputSink {
 public:
  uint8_t* GetBuffer() override { return buffer_; }
  void SetSampleTime(int64_t, int64_t, int32_t, int32_t) override {}
  void Deliver(uint8_t* buffer, int32_t length) override { bytes.insert(bytes.end(), buffer, buffer + length); }
  void PictureDone() override {}
  void DeleteThis() override {}
  std::vector<uint8_t> bytes;

 private:
  uint8_t buffer_[2 * kSinkBufferBytes];
};

constexpr int32_t kForward = 0x08, kBackward = 0x04;

struct Motion {
  int32_t flags = kForward;
  int32_t motionType = 2;  // frame pictures 1 field, 2 frame, 3 dual prime; fields 1 field, 2 16x8, 3 dual prime
  int32_t mv[2][2][2] = {};     // [vector][direction][component], field units for field vectors
  int32_t fieldSelect[2][2] = {};
  int32_t dmv[2] = {};
};

// A region of a reference plane read by a prediction of w x h samples at (x, y) with a
// half-sample vector: inside the plane, the result is defined.
bool Inside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t mvx, int32_t mvy, int32_t pw, int32_t ph) {
  const int32_t ix = x + (mvx >> 1), iy = y + (mvy >> 1);
  return ix >= 0 && iy >= 0 && ix + w + (mvx & 1) <= pw && iy + h + (mvy & 1) <= ph;
}

// Luma and its chroma (vector halved toward zero) for a prediction in a plane of pw x ph.
bool PredictionInside(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* mv, int32_t pw, int32_t ph) {
  return Inside(x, y, w, h, mv[0], mv[1], pw, ph) &&
         Inside(x / 2, y / 2, w / 2, h / 2, mv[0] / 2, mv[1] / 2, pw / 2, ph / 2);
}

// The opposite-parity vector of dual prime: (v * m) // 2 rounding half away from zero, plus the
// vertical parity correction e and the differential.
void DualPrimeVector(const int32_t* v, const int32_t* dmv, int32_t m, int32_t e, int32_t* out) {
  out[0] = ((v[0] * m + (v[0] > 0)) >> 1) + dmv[0];
  out[1] = ((v[1] * m + (v[1] > 0)) >> 1) + e + dmv[1];
}

class Writer {
 public:
  Writer(const ExactStreamOptions& o) : o_(o), random_(o.seed) {
    bw_.Attach(words_);
    bw_.Reset(&sink_);
  }

  std::vector<uint8_t> Write(const std::vector<ExactPicture>& pictures) {
    SequenceHeader();
    Gop();
    bool haveReferenceFrame = false;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const ExactPicture& p = pictures[i];
      const bool secondField = p.structure != 3 && i > 0 && pictures[i - 1].structure != 3 &&
                               pictures[i - 1].temporalReference == p.temporalReference &&
                               pictures[i - 1].structure != p.structure;
      // The same-parity field of a second P field lies in the previous reference frame.
      sameParityAvailable_ = !(secondField && !haveReferenceFrame);
      picture_ = static_cast<int32_t>(i);
      haveForward_ = anchors_ >= 2;
      Picture(p);
      if (p.type != 3 && (p.structure == 3 || secondField)) ++anchors_;
      if (p.type != 3 && (p.structure == 3 || secondField)) haveReferenceFrame = true;
    }
    StartCode(0xB7);
    bw_.Flush(true);
    return sink_.bytes;
  }

 private:
  int32_t Uniform(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random_); }
  bool Chance(int32_t percent) { return Uniform(0, 99) < percent; }
  void Put(uint32_t value, int32_t n) { bw_.PutBits(value, n); }
  void StartCode(uint32_t code) {
    bw_.AlignZero();
    Put(0x000001, 24);
    Put(code, 8);
  }

  void SequenceHeader() {
    StartCode(0xB3);
    Put(o_.width, 12);
    Put(o_.height, 12);
    Put(2, 4);  // 4:3
    Put(3, 4);  // 25 Hz
    Put(12500, 18);
    Put(1, 1);
    Put(112, 10);
    Put(0, 3);  // constrained, no matrices
    StartCode(0xB5);
    Put(1, 4);
    Put(0x48, 8);  // main profile, main level
    Put(0, 1);     // interlaced sequence
    Put(1, 2);     // 4:2:0
    Put(0, 4);
    Put(0, 12);
    Put(1, 1);
    Put(0, 8);
    Put(0, 1);
    Put(0, 7);
  }

  void Gop() {
    StartCode(0xB8);
    Put(0, 12);
    Put(1, 1);
    Put(0, 12);
    Put(1, 1);  // closed
    Put(0, 1);
  }

  void Picture(const ExactPicture& p) {
    type_ = p.type;
    structure_ = p.structure;
    StartCode(0x00);
    Put(p.temporalReference, 10);
    Put(p.type, 3);
    Put(0xFFFF, 16);
    if (p.type >= 2) Put(0x7, 4);
    if (p.type == 3) Put(0x7, 4);
    Put(0, 1);
    StartCode(0xB5);
    Put(8, 4);
    for (int32_t s = 0; s < 2; ++s) {
      const bool used = (s == 0 && p.type >= 2) || (s == 1 && p.type == 3);
      Put(used ? o_.fCode[0] : 15, 4);
      Put(used ? o_.fCode[1] : 15, 4);
    }
    Put(3, 2);  // intra_dc_precision: 11 bits, intra_dc_mult 1
    Put(p.structure, 2);
    Put(p.structure == 3 ? o_.topFieldFirst : 0, 1);
    Put(0, 1);  // frame_pred_frame_dct 0: every motion type
    // concealment vectors, q_scale_type, intra_vlc_format, alternate_scan, rff,
    // chroma_420_type, progressive_frame, composite_display_flag
    Put(static_cast<uint32_t>(o_.qScaleType) << 6, 8);
    const int32_t mbWidth = o_.width / 16;
    const int32_t rows = p.structure == 3 ? o_.height / 16 : o_.height / 32;
    const int32_t written = picture_ == o_.truncatedPicture ? o_.truncatedRows : rows;
    for (int32_t row = 0; row < written; ++row) {
      int32_t split = o_.randomMotion && Chance(o_.splitPercent) ? Uniform(1, mbWidth - 1) : mbWidth;
      for (const ExactMacroblock& e : o_.script)
        if (e.picture == picture_ && e.row == row && e.startsSlice && e.mbx > 0) split = e.mbx;
      Slice(row, 0, split);
      if (split < mbWidth) Slice(row, split, mbWidth);
    }
  }

  // Field pictures live in a plane of half the height; frame pictures' field predictions too.
  int32_t FieldHeight() const { return o_.height / 2; }

  bool Legal(const Motion& m, int32_t mbx, int32_t mby) const {
    const int32_t x = 16 * mbx, w = o_.width;
    for (int32_t s = 0; s < 2; ++s) {
      if (!(m.flags & (s == 0 ? kForward : kBackward))) continue;
      if (structure_ == 3) {
        const int32_t y = 16 * mby;
        if (m.motionType == 2 && !PredictionInside(x, y, 16, 16, m.mv[0][s], w, o_.height)) return false;
        if (m.motionType == 1) {
          for (int32_t r = 0; r < 2; ++r)
            if (!PredictionInside(x, y / 2, 16, 8, m.mv[r][s], w, FieldHeight())) return false;
        }
        if (m.motionType == 3) {
          int32_t top[2], bottom[2];
          // The top field's distance to the bottom reference field is one field period in a
          // top-first frame, three in a bottom-first one.
          const int32_t m0 = o_.topFieldFirst ? 1 : 3;
          DualPrimeVector(m.mv[0][0], m.dmv, m0, -1, top);
          DualPrimeVector(m.mv[0][0], m.dmv, 4 - m0, 1, bottom);
          if (!PredictionInside(x, y / 2, 16, 8, m.mv[0][0], w, FieldHeight()) ||
              !PredictionInside(x, y / 2, 16, 8, top, w, FieldHeight()) ||
              !PredictionInside(x, y / 2, 16, 8, bottom, w, FieldHeight()))
            return false;
        }
      } else {
        const int32_t y = 16 * mby;
        if (m.motionType == 1 && !PredictionInside(x, y, 16, 16, m.mv[0][s], w, FieldHeight())) return false;
        if (m.motionType == 2) {
          for (int32_t r = 0; r < 2; ++r)
            if (!PredictionInside(x, y + 8 * r, 16, 8, m.mv[r][s], w, FieldHeight())) return false;
        }
        if (m.motionType == 3) {
          int32_t opposite[2];
          DualPrimeVector(m.mv[0][0], m.dmv, 1, structure_ == 1 ? -1 : 1, opposite);
          if (!PredictionInside(x, y, 16, 16, m.mv[0][0], w, FieldHeight()) ||
              !PredictionInside(x, y, 16, 16, opposite, w, FieldHeight()))
            return false;
        }
      }
    }
    return true;
  }

  // A component of a vector for a prediction at position pos of size n in a plane of size
  // extent: the edges (exactly, and one half sample inside) often, small and wide values else.
  int32_t Component(int32_t pos, int32_t n, int32_t extent, int32_t fCode) {
    const int32_t f = 1 << (fCode - 1);
    const int32_t lo = std::max(-16 * f, -2 * pos);
    const int32_t hi = std::min(16 * f - 1, 2 * (extent - n - pos));
    if (lo > hi) return 0;
    const int32_t pick = Uniform(0, 9);
    if (pick < 2) return Uniform(lo, std::min(lo + 1, hi));
    if (pick < 4) return Uniform(std::max(hi - 1, lo), hi);
    if (pick < 7) return std::clamp(Uniform(-9, 9), lo, hi);
    return Uniform(lo, hi);
  }

  Motion RandomMotion(int32_t mbx, int32_t mby) {
    const int32_t x = 16 * mbx, y = 16 * mby;
    for (int32_t attempt = 0; attempt < 30; ++attempt) {
      Motion m;
      m.flags = type_ == 2 ? kForward : (Uniform(0, 2) == 0 ? kForward : Uniform(0, 1) ? kBackward : kForward | kBackward);
      // The closed GOP's B pictures before its I picture have only the backward reference.
      if (type_ == 3 && !haveForward_) m.flags = kBackward;
      const int32_t kind = Uniform(0, 99);
      const bool dualPrimeAllowed = type_ == 2 && (structure_ == 3 || sameParityAvailable_);
      if (structure_ == 3) m.motionType = kind < 40 ? 2 : (kind < 72 || !dualPrimeAllowed ? 1 : 3);
      else m.motionType = kind < 40 ? 1 : (kind < 72 || !dualPrimeAllowed ? 2 : 3);
      const bool fieldVectors = structure_ != 3 || m.motionType != 2;
      const int32_t plane = fieldVectors ? FieldHeight() : o_.height;
      const int32_t top = structure_ == 3 && fieldVectors ? y / 2 : y;
      const int32_t rows = (structure_ == 3 && fieldVectors) || (structure_ != 3 && m.motionType == 2) ? 8 : 16;
      for (int32_t s = 0; s < 2; ++s) {
        for (int32_t r = 0; r < 2; ++r) {
          const int32_t rowTop = structure_ != 3 && m.motionType == 2 ? top + 8 * r : top;
          m.mv[r][s][0] = Component(x, 16, o_.width, o_.fCode[0]);
          m.mv[r][s][1] = Component(rowTop, rows, plane, o_.fCode[1]);
          m.fieldSelect[r][s] = Uniform(0, 1);
          // The first frame's second P field has only the first field to refer to.
          if (structure_ != 3 && type_ == 2 && !sameParityAvailable_) m.fieldSelect[r][s] = structure_ == 1;
        }
      }
      if (m.motionType == 3) {
        m.mv[0][0][0] = std::clamp(m.mv[0][0][0], -12, 12);
        m.mv[0][0][1] = std::clamp(m.mv[0][0][1], -12, 12);
        m.dmv[0] = Uniform(-1, 1);
        m.dmv[1] = Uniform(-1, 1);
      }
      if (Legal(m, mbx, mby) && !UnwrappedPredictorUsed(m)) return m;
    }
    return ZeroMotion();
  }

  // A zero vector from a field that exists is always inside (as field vectors in frame
  // pictures, which predict from the halved predictors).
  Motion ZeroMotion() const {
    Motion m;
    m.flags = type_ == 3 && !haveForward_ ? kBackward : kForward;
    m.motionType = 1;
    for (int32_t s = 0; s < 2; ++s) {
      m.fieldSelect[0][s] = structure_ == 3 ? 0 : (sameParityAvailable_ || s == 1 ? structure_ == 2 : structure_ == 1);
      m.fieldSelect[1][s] = structure_ == 3 ? 1 : 0;
    }
    return m;
  }

  const ExactMacroblock* Scripted(int32_t mbx, int32_t row) const {
    for (const ExactMacroblock& e : o_.script)
      if (e.picture == picture_ && e.mbx == mbx && e.row == row) return &e;
    return nullptr;
  }

  static Motion FromScript(const ExactMacroblock& e) {
    Motion m;
    m.flags = e.flags;
    m.motionType = e.motionType;
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t s = 0; s < 2; ++s) {
        m.mv[r][s][0] = e.mv[r][s][0];
        m.mv[r][s][1] = e.mv[r][s][1];
        m.fieldSelect[r][s] = e.fieldSelect[r][s];
      }
    return m;
  }

  void Slice(int32_t row, int32_t first, int32_t end) {
    StartCode(static_cast<uint32_t>(row + 1));
    Put(o_.quantiserCode, 5);
    Put(0, 1);
    for (auto& a : pmv_)
      for (auto& b : a)
        for (int32_t& c : b) c = 0;
    for (int32_t& d : dcPredictor_) d = 1024;
    int32_t increment = first + 1;
    Motion previous;
    for (int32_t mbx = first; mbx < end; ++mbx) {
      const ExactMacroblock* scripted = Scripted(mbx, row);
      const bool skip = scripted ? scripted->skipped != 0
                                 : o_.randomMotion && type_ != 1 && mbx > first && mbx + 1 < end &&
                                       Chance(o_.skipPercent) && SkipAllowed(previous, mbx, row);
      if (skip) {
        ++increment;
        // Skipped P macroblocks reset the predictors; B ones keep them and repeat the motion.
        if (type_ == 2) ResetPredictors();
        continue;
      }
      WriteAddressIncrement(&bw_, increment);
      increment = 1;
      if (type_ == 1) {
        IntraMacroblock();
      } else {
        previous = scripted ? FromScript(*scripted) : o_.randomMotion ? RandomMotion(mbx, row) : ZeroMotion();
        InterMacroblock(previous);
      }
      bw_.Flush(false);
    }
  }

  bool SkipAllowed(const Motion& previous, int32_t mbx, int32_t row) const {
    if (type_ == 2) return structure_ == 3 || sameParityAvailable_;
    // A skipped B macroblock predicts frame-wise (16x16 from the same-parity fields in field
    // pictures) in the previous directions with the vectors in the predictors.
    Motion skipped;
    skipped.flags = previous.flags;
    skipped.motionType = structure_ == 3 ? 2 : 1;
    for (int32_t s = 0; s < 2; ++s) {
      skipped.mv[0][s][0] = pmv_[0][s][0];
      skipped.mv[0][s][1] = pmv_[0][s][1];
    }
    return Legal(skipped, mbx, row);
  }

  // A frame vector's vertical predictor holds twice the last field vector and may lie outside
  // the range; ffmpeg keeps such a predictor unwrapped when the difference is zero.
  bool UnwrappedPredictorUsed(const Motion& m) const {
    if (structure_ != 3 || m.motionType != 2) return false;
    const int32_t f = 1 << (o_.fCode[1] - 1);
    for (int32_t s = 0; s < 2; ++s) {
      if (!(m.flags & (s == 0 ? kForward : kBackward))) continue;
      const int32_t p = pmv_[0][s][1];
      const int32_t wrapped = p < -16 * f ? p + 32 * f : p > 16 * f - 1 ? p - 32 * f : p;
      if (wrapped != p && m.mv[0][s][1] == wrapped) return true;
    }
    return false;
  }

  void ResetPredictors() {
    for (auto& a : pmv_)
      for (auto& b : a)
        for (int32_t& c : b) c = 0;
  }

  void IntraMacroblock() {
    const VlcCode& code = kMacroblockTypeCodes[0 * 32 + 1];
    bw_.PutBitsUnmasked(code.code, code.length);
    if (structure_ == 3) Put(0, 1);  // dct_type
    const MpegBuiltTables& tables = BuildMpegVlcTables();
    for (int32_t block = 0; block < 6; ++block) {
      const int32_t component = block < 4 ? 0 : block - 3;
      if (intraBlock_ < o_.intraLevels.size()) {
        const std::array<int16_t, 64>& levels = o_.intraLevels[intraBlock_++];
        int16_t block[64] = {};
        for (int32_t i = 1; i < 64; ++i) block[kZigzagScanRaster[i]] = levels[i];
        int32_t scan[64];
        for (int32_t i = 0; i < 64; ++i) scan[i] = kZigzagScanRaster[i];
        WriteIntraAcB14(&bw_, block, scan, 1, 63, levels[0] - dcPredictor_[component], component);
        dcPredictor_[component] = levels[0];
        bw_.Flush(false);
        continue;
      }
      // Any sample value as an odd DC: (8 p + 1 + 4) >> 3 = p.
      const int32_t dc = 8 * Uniform(0, 255) + 1;
      const int32_t difference = dc - dcPredictor_[component];
      dcPredictor_[component] = dc;
      const uint32_t entry = (component == 0 ? tables.dcLuminance : tables.dcChrominance)[difference + 2047];
      const int32_t length = static_cast<int32_t>(entry & 0xFF);
      Put(entry >> (32 - length), length);
      Put(2, 2);  // end of block (Table B.14)
    }
    ResetPredictors();
  }

  void Vector(int32_t r, int32_t s, const Motion& m, bool fieldVertical) {
    int32_t* pmv = pmv_[r][s];
    const int32_t* v = m.mv[r][s];
    WriteMotionVectorMpeg(&bw_, v[0] - pmv[0], o_.fCode[0]);
    if (m.motionType == 3) Dmv(m.dmv[0]);
    const int32_t predictor = fieldVertical ? pmv[1] >> 1 : pmv[1];
    WriteMotionVectorMpeg(&bw_, v[1] - predictor, o_.fCode[1]);
    if (m.motionType == 3) Dmv(m.dmv[1]);
    pmv[0] = v[0];
    pmv[1] = fieldVertical ? v[1] * 2 : v[1];
  }

  void Dmv(int32_t d) {
    if (d == 0) Put(0, 1);
    else Put(d > 0 ? 2 : 3, 2);
  }

  void InterMacroblock(const Motion& m) {
    const VlcCode& code = kMacroblockTypeCodes[(type_ - 1) * 32 + m.flags];
    bw_.PutBitsUnmasked(code.code, code.length);
    Put(m.motionType, 2);
    // Frame pictures keep field vectors' vertical predictors in frame units.
    const bool frameFieldVectors = structure_ == 3 && m.motionType != 2;
    const bool twoVectors = (structure_ == 3 && m.motionType == 1) || (structure_ != 3 && m.motionType == 2);
    for (int32_t s = 0; s < 2; ++s) {
      if (!(m.flags & (s == 0 ? kForward : kBackward))) continue;
      if (twoVectors) {
        for (int32_t r = 0; r < 2; ++r) {
          Put(m.fieldSelect[r][s], 1);
          Vector(r, s, m, frameFieldVectors);
        }
      } else {
        if (m.motionType != 3 && (structure_ != 3 || m.motionType == 1)) Put(m.fieldSelect[0][s], 1);
        Vector(0, s, m, frameFieldVectors);
        pmv_[1][s][0] = pmv_[0][s][0];
        pmv_[1][s][1] = pmv_[0][s][1];
      }
    }
    if (!(m.flags & kForward) && type_ == 2) ResetPredictors();
    for (int32_t& d : dcPredictor_) d = 1024;
  }

  ExactStreamOptions o_;
  std::mt19937 random_;
  CollectingSink sink_;
  BitWriter bw_;
  uint32_t words_[kBitWriterBufferWords + 16] = {};
  int32_t type_ = 1, structure_ = 3, picture_ = 0;
  size_t intraBlock_ = 0;
  int32_t anchors_ = 0;  // reference frames decoded so far
  bool haveForward_ = true;
  bool sameParityAvailable_ = true;
  int32_t pmv_[2][2][2] = {};
  int32_t dcPredictor_[3] = {};
};

}  // namespace

std::vector<uint8_t> WriteExactStream(const ExactStreamOptions& options,
                                      const std::vector<ExactPicture>& codingOrder) {
  Writer writer(options);
  return writer.Write(codingOrder);
}
