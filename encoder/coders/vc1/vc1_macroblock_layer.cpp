// The VC-1 macroblock layer of progressive I and P pictures: raw bitplane bits, coded block
// patterns with the I-picture prediction, motion-vector differentials with median, pull-back
// and hybrid prediction, the bi-level quantiser bit, DC differentials and the AC events of the
// coding sets with their three escape modes.
#include <algorithm>
#include <cstdlib>

#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/coders/vc1/vc1_scans.h"
#include "encoder/coders/vc1/vc1_vlc_tables.h"

namespace {

// Set in the record's flags once the macroblock has gone out as skipped, that is without residual
// and with a zero differential.
constexpr int32_t kMbSkipped = 0x100;

void PutCode(BitWriter* bw, const Vc1Code& c) { bw->PutBits(c.code, c.length); }

// Class c starts at kMvClassOffset[c], so the limits here and the two tables below must change
// together. A magnitude of 5 falls in class 2, which covers 3 to 6.
int32_t MvClass(int32_t magnitude) {
  if (magnitude == 0) return 0;
  if (magnitude <= 2) return 1;
  if (magnitude <= 6) return 2;
  if (magnitude <= 14) return 3;
  if (magnitude <= 30) return 4;
  return 5;
}
// Bits after the code, sign included: class 2 takes 3 bits, two for the offset within 3 to 6 and
// one for the sign.
constexpr int32_t kMvClassSize[6] = {0, 2, 3, 4, 5, 8};
constexpr int32_t kMvClassOffset[6] = {0, 1, 3, 7, 15, 31};

}  // namespace

// ---- DC differentials and AC events ----------------------------------------------------------

int32_t Vc1PictureCoder::DcDifferentialCode(int32_t v, int32_t q, int32_t table, int32_t chroma, uint64_t* bits) {
  // Returns the length of the differential's code and leaves the code right-aligned in bits, first
  // bit highest. WriteDcDifferential sends it.
  const Vc1Code* codes = kVc1DcDifferential[table][chroma];
  const int32_t magnitude = std::abs(v);
  int32_t index = magnitude, extra = 0, extraBits = 0;
  // At the two finest quantisers several magnitudes share one table index and extra bits tell them
  // apart. With q 1, magnitude 6 gives index 2 and extra 1; with q 2, magnitude 5 gives index 3
  // and extra 0.
  if (q == 1 && magnitude) {
    index = (magnitude + 3) / 4;
    extra = (magnitude - 1) % 4;
    extraBits = 2;
  } else if (q == 2 && magnitude) {
    index = (magnitude + 1) / 2;
    extra = (magnitude - 1) % 2;
    extraBits = 1;
  }
  uint64_t out = 0;
  int32_t n = 0;
  auto put = [&](uint32_t value, int32_t length) {
    // A length of 0 shifts by nothing and masks the value to 0, so the extra bits vanish without a
    // special case at coarser quantisers.
    out = (out << length) | (value & ((uint64_t{1} << length) - 1));
    n += length;
  };
  // Index 119 is the escape, followed by the whole magnitude instead of index and extra bits. With
  // q 1 it starts at magnitude 473, since 472 still gives index 118.
  if (index < 119) {
    put(codes[index].code, codes[index].length);
    if (magnitude) {
      put(static_cast<uint32_t>(extra), extraBits);
      put(v < 0 ? 1 : 0, 1);
    }
  } else {
    put(codes[119].code, codes[119].length);
    put(static_cast<uint32_t>(magnitude), q == 1 ? 10 : (q == 2 ? 9 : 8));
    put(v < 0 ? 1 : 0, 1);
  }
  *bits = out;
  return n;
}

void Vc1PictureCoder::WriteDcDifferential(int32_t v, int32_t q, bool chroma) {
  uint64_t bits = 0;
  const int32_t n = DcDifferentialCode(v, q, state_.dcTable, chroma ? 1 : 0, &bits);
  // PutBits is handed 32-bit values, so a longer code goes out in two parts, the high bits first.
  if (n > 32) {
    bitWriter_.PutBits(static_cast<uint32_t>(bits >> 32), n - 32);
    bitWriter_.PutBits(static_cast<uint32_t>(bits), 32);
  } else {
    bitWriter_.PutBits(static_cast<uint32_t>(bits), n);
  }
}

// Writes run and level as plain fields. The two zero bits select this mode, where
// WriteAcCoefficients sends 1 for the first mode and 01 for the second.
void Vc1PictureCoder::WriteEscapeMode3(int32_t last, int32_t run, int32_t level) {
  BitWriter& bw = bitWriter_;
  Vc1PictureState& s = state_;
  bw.PutBits(0, 2);
  bw.PutBits(static_cast<uint32_t>(last), 1);
  // Only the first such escape after the flag is clear carries the field sizes. Later ones reuse
  // them, so escapeRunSize and escapeLevelSize must already fit every run and level that will be
  // escaped this way.
  if (!s.escapeSizesSent) {
    s.escapeSizesSent = true;
    const int32_t size = s.escapeLevelSize;
    if (s.pquant < 8 || s.biLevel) {
      if (size < 8) {
        bw.PutBits(static_cast<uint32_t>(size), 3);
      } else {
        // Five bits for a value below 4 begin with three zeros, which no 3-bit size from 1 to 7
        // can be mistaken for. Size 9 becomes 00001.
        bw.PutBits(static_cast<uint32_t>(size - 8), 5);
      }
    } else if (size < 8) {
      // Size 2 is written as 1 and size 5 as 0001. Size 8 takes six zeros without a closing 1, as
      // it is the longest case.
      bw.PutBits(1, size - 1);  // size - 2 zeros, then a 1
    } else {
      bw.PutBits(0, 6);
    }
    bw.PutBits(static_cast<uint32_t>(s.escapeRunSize - 3), 2);
  }
  bw.PutBits(static_cast<uint32_t>(run), s.escapeRunSize);
  bw.PutBits(level < 0 ? 1 : 0, 1);
  bw.PutBits(static_cast<uint32_t>(std::abs(level)), s.escapeLevelSize);
}

void Vc1PictureCoder::WriteAcCoefficients(const int16_t* block, const ScanTable* scan, int32_t first, int32_t last,
                                          int32_t set) {
  // Each nonzero coefficient becomes one event of the zeros before it, its level and a last flag.
  // Position last must hold a nonzero coefficient, otherwise no event carries the flag that ends
  // the block.
  BitWriter& bw = bitWriter_;
  const int32_t* order = scan->order;
  int32_t run = 0;
  for (int32_t i = first; i <= last; ++i) {
    const int32_t level = block[order[i]];
    if (level == 0) {
      ++run;
      continue;
    }
    const int32_t isLast = i == last ? 1 : 0;
    const Vc1AcTable& t = Vc1AcTableFor(set, isLast);
    // An entry holds the code left-aligned with its length in the low five bits; 0 means there is
    // no direct code. It is looked up by signed level, so no separate sign bit follows.
    const uint32_t entry = (run < kVc1AcTableRuns && level >= -64 && level < 64) ? t.entry[run][level + 64] : 0;
    if (entry) {
      const int32_t length = static_cast<int32_t>(entry & 31);
      bw.PutBits(entry >> (32 - length), length);
    } else {
      PutCode(&bw, t.escape);
      const int32_t magnitude = std::abs(level);
      const int32_t sign = level < 0 ? 1 : 0;
      const int32_t dl = run <= t.maxRun ? t.deltaLevel[run] : 0;
      const int32_t dr = magnitude <= t.maxLevel ? t.deltaRun[magnitude] : -1;
      int32_t index = -1;
      // First escape mode: the level is sent reduced by dl. With dl 3, magnitudes 4 to 6 qualify
      // and 5 is coded as level 2. A run beyond maxRun leaves dl at 0, which rules the mode out.
      if (dl > 0 && magnitude <= 2 * dl && magnitude > dl) index = t.codeIndex[run][magnitude - dl];
      if (index >= 0) {
        bw.PutBits(1, 1);
        PutCode(&bw, kVc1AcCodes[set][index]);
        bw.PutBits(static_cast<uint32_t>(sign), 1);
      } else {
        // Second mode: the run is sent reduced by dr + 1 and the level stays as it is. With dr 4,
        // runs 5 to 9 qualify and 7 is coded as run 2.
        if (dr >= 0 && run > dr && run <= 2 * dr + 1) index = t.codeIndex[run - dr - 1][magnitude];
        if (index >= 0) {
          bw.PutBits(1, 2);
          PutCode(&bw, kVc1AcCodes[set][index]);
          bw.PutBits(static_cast<uint32_t>(sign), 1);
        } else {
          WriteEscapeMode3(isLast, run, level);
        }
      }
    }
    run = 0;
  }
}

// ---- coded block patterns, quantiser bits, vectors ---------------------------------------------

int32_t Vc1PictureCoder::PredictCodedBlockPattern(int32_t pattern, int32_t x) {
  // The actual pattern is stored before any prediction, because blocks 1 to 3 read bits of this
  // same macroblock and later macroblocks read it as neighbours.
  const int32_t y = context_.mbY;
  mbPattern_[static_cast<size_t>(y) * mbWidth_ + x] = static_cast<uint8_t>(pattern);
  // The actual bit of luma block (bx, by), 0 outside the picture.
  auto bit = [&](int32_t bx, int32_t by) -> int32_t {
    if (bx < 0 || by < 0) return 0;
    const int32_t p = mbPattern_[static_cast<size_t>(by / 2) * mbWidth_ + bx / 2];
    // Block 0 sits in bit 5 and block 3 in bit 2. Luma block (3, 0) is block 1 of macroblock 1,
    // hence bit 4.
    return (p >> (5 - (2 * (by & 1) + (bx & 1)))) & 1;
  };
  // The two chroma bits go out unpredicted.
  int32_t coded = pattern & 3;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t bx = 2 * x + (i & 1), by = 2 * y + (i >> 1);
    const int32_t a = bit(bx - 1, by), b = bit(bx - 1, by - 1), c = bit(bx, by - 1);
    // Here a is left, b upper-left and c above. When b equals c the left bit is the guess,
    // otherwise the one above. With a 1, b 0 and c 0 the guess is 1, so a coded block yields 0.
    const int32_t prediction = b == c ? a : c;
    coded |= ((((pattern >> (5 - i)) & 1) ^ prediction) << (5 - i));
  }
  return coded;
}

// Writes nothing unless the picture has two quantisers, so callers need no check of their own.
void Vc1PictureCoder::WriteMquant(int32_t q) {
  if (state_.biLevel) bitWriter_.PutBits(q == state_.pquant ? 0 : 1, 1);
}

int32_t Vc1PictureCoder::MvDataIndex(int32_t dx, int32_t dy, bool quarterPel, bool more) {
  const int32_t limit = quarterPel ? 158 : 94;
  int32_t index = 35;
  // Differential (5, -1) has classes 2 and 1 and gives 2 + 6 = 8, or 45 when a pattern follows.
  // Two components of class 5 give 35, the escape index itself, and are therefore escaped as well.
  if (dx >= -limit && dx < limit && dy >= -limit && dy < limit) index = MvClass(std::abs(dx)) + 6 * MvClass(std::abs(dy));
  return index + (more ? 37 : 0);
}

void Vc1PictureCoder::WriteMvData(int32_t dx, int32_t dy, bool more, bool intra) {
  BitWriter& bw = bitWriter_;
  const Vc1PictureState& s = state_;
  const Vc1Code* table = kVc1MvData[s.mvTable];
  if (intra) {
    // Entries 36 and 73 mark an intra macroblock, without and with a coded pattern.
    PutCode(&bw, table[(more ? 73 : 36) - 1]);
    return;
  }
  dx = Vc1WrapComponent(dx, s.rangeX);
  dy = Vc1WrapComponent(dy, s.rangeY);
  const int32_t index = MvDataIndex(dx, dy, s.quarterPel, more);
  // The table starts at index 1. A zero differential without a pattern gives index 0 and must not
  // be passed in.
  PutCode(&bw, table[index - 1]);
  // Matches both escapes, 35 and 72; the components then follow whole in kx and ky bits.
  if (index % 37 == 35) {
    bw.PutBits(static_cast<uint32_t>(dx), s.kx);
    bw.PutBits(static_cast<uint32_t>(dy), s.ky);
    return;
  }
  for (int32_t d : {dx, dy}) {
    const int32_t c = MvClass(std::abs(d));
    if (c == 0) continue;
    // Class 5 reaches 31 + 127 = 158 in quarter samples. In half samples it has one bit less and
    // reaches 94, which are the limits in MvDataIndex.
    const int32_t size = kMvClassSize[c] - ((!s.quarterPel && c == 5) ? 1 : 0);
    bw.PutBits(static_cast<uint32_t>(((std::abs(d) - kMvClassOffset[c]) << 1) | (d < 0 ? 1 : 0)), size);
  }
}

void Vc1PictureCoder::PredictMotionVector(const MacroblockRecord* r, int32_t x, int32_t v, int32_t* px, int32_t* py,
                                          int32_t* hybrid) {
  const int32_t y = context_.mbY;
  const int32_t s = state_.quarterPel ? 2 : 1;
  // An intra neighbour counts as a zero vector and still takes part in the median.
  auto candidate = [](const MacroblockRecord* n) { return (n->flags & kMbIntra) ? 0 : n->forwardVector; };
  const int32_t c = x > 0 ? candidate(r - 1) : 0;
  int32_t mx, my;
  int32_t a = 0;
  if (y > 0) {
    a = candidate(r - mbWidth_);
    // The last column has no macroblock above-right and takes the one above-left; a single-column
    // picture has neither and uses zero.
    const int32_t b = x < mbWidth_ - 1 ? candidate(r - mbWidth_ + 1) : (x > 0 ? candidate(r - mbWidth_ - 1) : 0);
    mx = Median3(VectorX(a), VectorX(b), VectorX(c));
    my = Median3(VectorY(a), VectorY(b), VectorY(c));
  } else {
    mx = VectorX(c);
    my = VectorY(c);
  }
  // Pull-back: the predicted block may reach at most 15 samples outside the picture.
  const int32_t qx = x * 32 * s, qy = y * 32 * s;
  // Positions and vectors are in half samples, doubled for quarter samples. In quarter samples at
  // x 0, a predicted -80 is pulled back to -60.
  const int32_t low = -30 * s;
  const int32_t highX = (2 * codedWidth_ - 2) * s, highY = (2 * codedHeight_ - 2) * s;
  if (qx + mx < low) mx = low - qx;
  if (qx + mx > highX) mx = highX - qx;
  if (qy + my < low) my = low - qy;
  if (qy + my > highY) my = highY - qy;
  *hybrid = 0;
  // If the pulled-back median lies more than 8 samples from A or C, adding both components'
  // distances, one of those two replaces it. The choice is the one nearer to the real vector v,
  // with ties going to A.
  if (state_.type == 2 && x > 0 && y > 0) {
    const int32_t threshold = 16 * s;
    const int32_t toA = std::abs(mx - VectorX(a)) + std::abs(my - VectorY(a));
    const int32_t toC = std::abs(mx - VectorX(c)) + std::abs(my - VectorY(c));
    if (toA > threshold || toC > threshold) {
      const int32_t vA = std::abs(VectorX(v) - VectorX(a)) + std::abs(VectorY(v) - VectorY(a));
      const int32_t vC = std::abs(VectorX(v) - VectorX(c)) + std::abs(VectorY(v) - VectorY(c));
      // Nonzero tells the caller that a choice bit must be sent, and its low bit is that bit: 1
      // for A, 0 for C.
      if (vA <= vC) {
        *hybrid = 3;
        mx = VectorX(a);
        my = VectorY(a);
      } else {
        *hybrid = 2;
        mx = VectorX(c);
        my = VectorY(c);
      }
    }
  }
  *px = mx;
  *py = my;
}

// ---- the macroblock -----------------------------------------------------------------------------

void Vc1PictureCoder::WriteIntraBlocks(const MacroblockRecord* r) {
  (void)r;
  const int32_t q = quantiser_;
  for (int32_t i = 0; i < 6; ++i) {
    // PredictAcDc must have run for this macroblock: it fills the predictions, scans and last
    // positions used here. The DC differential is sent even for a block whose pattern bit is
    // clear.
    WriteDcDifferential(Block(i)[0] - dcPrediction_[i], q, i >= 4);
    if (lastPosition_[i] > 0) {
      WriteAcCoefficients(codedBlock_[i], blockScan_[i], 1, lastPosition_[i],
                          i < 4 ? state_.lumaIntraSet : state_.chromaIntraSet);
    }
  }
}

void Vc1PictureCoder::WriteInterBlocks(int32_t pattern) {
  for (int32_t i = 0; i < 6; ++i) {
    if (!(pattern & (32 >> i))) continue;
    // Inter blocks have no separate DC, so their events start at position 0. A set pattern bit
    // promises at least one nonzero coefficient.
    const int32_t last = kernels_->table->LastScanPosition(kernels_, Block(i), scan_->inverse);
    WriteAcCoefficients(Block(i), scan_, 0, last, state_.interSet);
  }
}

void Vc1PictureCoder::WriteMacroblock(MacroblockRecord* r, int32_t pattern, int32_t x) {
  if (state_.type == 3) {
    WriteBMacroblock(r, pattern, x);
    return;
  }
  BitWriter& bw = bitWriter_;
  const bool intra = (r->flags & kMbIntra) != 0;
  const bool acPrediction = (r->flags & kMbAcPrediction) != 0;
  if (state_.type == 1) {
    PutCode(&bw, kVc1IntraCbpcy[PredictCodedBlockPattern(pattern, x)]);
    bw.PutBits(acPrediction ? 1 : 0, 1);
    if (advanced()) WriteMquant(quantiser_);
    WriteIntraBlocks(r);
  } else if (intra) {
    bw.PutBits(0, 1);  // SKIPMB
    WriteMvData(0, 0, pattern != 0, true);
    // The order of the fields depends on the pattern: without one the quantiser bit precedes the
    // AC prediction bit, with one it comes last, after the pattern code.
    if (pattern == 0) {
      WriteMquant(quantiser_);
      bw.PutBits(acPrediction ? 1 : 0, 1);
    } else {
      bw.PutBits(acPrediction ? 1 : 0, 1);
      PutCode(&bw, kVc1InterCbpcy[state_.cbpTable][pattern]);
      WriteMquant(quantiser_);
    }
    WriteIntraBlocks(r);
  } else {
    int32_t px = 0, py = 0, hybrid = 0;
    PredictMotionVector(r, x, r->forwardVector, &px, &py, &hybrid);
    const int32_t dx = VectorX(r->forwardVector) - px, dy = VectorY(r->forwardVector) - py;
    if (pattern == 0 && dx == 0 && dy == 0) {
      bw.PutBits(1, 1);
      r->flags |= kMbSkipped;
      // Even a skipped macroblock sends the choice bit, since its vector is the predictor and the
      // decoder has to know which one was taken.
      if (hybrid) bw.PutBits(hybrid & 1, 1);
    } else {
      bw.PutBits(0, 1);
      WriteMvData(dx, dy, pattern != 0, false);
      if (hybrid) bw.PutBits(hybrid & 1, 1);
      if (pattern) {
        PutCode(&bw, kVc1InterCbpcy[state_.cbpTable][pattern]);
        WriteMquant(quantiser_);
      }
      WriteInterBlocks(pattern);
    }
  }
  if (bw.PendingBytes() >= kSinkBufferBytes) bw.Flush(false);
}
