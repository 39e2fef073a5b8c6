// The VC-1 sequence header, entry point and picture headers, with the per-picture decisions
// behind them: quantisers, bi-level quantisation, the motion-vector range, the table and
// coding-set choices and the B fraction.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/coders/vc1/vc1_picture_coder.h"
#include "encoder/coders/vc1/vc1_vlc_tables.h"
#include "encoder/core/codec_private_data.h"
#include "encoder/core/frame_rate_table.h"

namespace {

// Each constant is a complete 32-bit start code, the 00 00 01 prefix with the unit type in the
// last byte, and goes whole to StartNal.
constexpr int32_t kStartSequence = 0x0000010F;
constexpr int32_t kStartEntryPoint = 0x0000010E;
constexpr int32_t kStartFrame = 0x0000010D;

// The luma DC step for a quantiser: 1 gives 2, 2 gives 4, 3 to 5 give 8, 8 gives 10, 31 gives 21.
// DecidePicture scales its DC table threshold with it.
int32_t DcStepSize(int32_t q) { return q == 1 ? 2 : (q == 2 ? 4 : (q <= 4 ? 8 : q / 2 + 6)); }

// The five zero bits of a bitplane sent raw (INVERT 0, IMODE raw): its bits follow per macroblock.
void PutRawBitplaneHeader(BitWriter* bw) { bw->PutBits(0, 5); }

// Expects 0 to 2; the index ladders in DecidePicture keep the AC set choices in that range.
void PutTriple(BitWriter* bw, int32_t v) {  // 0, 10, 11
  if (v == 0) {
    bw->PutBits(0, 1);
  } else {
    bw->PutBits(v == 1 ? 2 : 3, 2);
  }
}

}  // namespace

// The profile sits above the low four bits of profileLevel, so 48 is profile 3.
// WriteSequenceHeader takes the same value apart with a division by 16 and a mask of 7.
bool Vc1PictureCoder::advanced() const { return params_->derived.profileLevel >= 48; }

void Vc1PictureCoder::BuildVlcTables() { BuildVc1VlcTables(); }

// Rounds to whole frames first, so 29.97 counts as 30 and gives 28 / 4 = 7, while 25 gives 23 / 4
// = 5. Higher rates stay at 7, the most three bits hold.
int32_t Vc1PictureCoder::FrameRateQuantiser(double frameRate) {
  return std::clamp((static_cast<int32_t>(std::lround(frameRate)) - 2) / 4, 0, 7);
}

// Steps of 64000, saturating at the five-bit limit: 1000000 gives 15, and everything from 1984000
// up gives 31.
int32_t Vc1PictureCoder::BitRateQuantiser(int32_t bitRate) { return std::clamp(bitRate / 64000, 0, 31); }

// Returns the smallest range code that holds both components, so one large component raises the
// range of the other too. With quarter samples, x = 300 and y = 10 fail code 0 (300 is not below
// 256) and get code 1.
int32_t Vc1PictureCoder::MotionVectorRange(int32_t x, int32_t y, bool quarterPel) {
  // The limits below count half samples; the same distance in quarter samples is twice the number.
  const int32_t s = quarterPel ? 2 : 1;
  const int32_t h[4] = {128, 256, 1024, 2048}, v[4] = {64, 128, 256, 512};
  for (int32_t code = 0; code < 4; ++code) {
    // A component c fits when -range <= c <= range - 1; x and y are magnitudes of either sign.
    if (x < h[code] * s && y < v[code] * s) return code;
  }
  // Not even the largest range holds the vector; DecidePicture then settles for code 3.
  return -1;
}

// Writes nothing for streams without start codes. The flags sent here decide which fields the
// decoder looks for in later headers, so a changed flag needs the matching change in
// WriteGopHeader or WritePictureHeader.
void Vc1PictureCoder::WriteSequenceHeader(EncodeFrame*) {
  const EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  if (!d.vc1StartCodes) return;
  BitWriter& bw = bitWriter_;
  const double frameRate = kFrameRates[p.frameRateIndex].rate;
  const bool interlaced = p.progressiveSequence == 0;
  if (advanced()) {
    bw.StartNal(kStartSequence);
    bw.PutBits(3, 2);
    bw.PutBits(static_cast<uint32_t>(d.profileLevel & 7), 3);
    bw.PutBits(1, 2);  // 4:2:0
    bw.PutBits(static_cast<uint32_t>(FrameRateQuantiser(frameRate)), 3);
    bw.PutBits(static_cast<uint32_t>(BitRateQuantiser(p.bitRate)), 5);
    bw.PutBits(1, 1);  // POSTPROCFLAG
    const int32_t width = Vc1SignalledCodedSize(p.width, false);
    const int32_t height = Vc1SignalledCodedSize(p.height, interlaced);
    // Sizes travel as half the size less one: 1920 becomes 959, and twelve bits reach 8192.
    bw.PutBits(static_cast<uint32_t>(width / 2 - 1), 12);
    bw.PutBits(static_cast<uint32_t>(height / 2 - 1), 12);
    // Follows the same progressiveSequence test under which WritePictureHeader sends topFieldFirst
    // and repeatFirstField; if the two differed, the decoder would misread every picture header.
    bw.PutBits(interlaced ? 1 : 0, 1);  // PULLDOWN
    bw.PutBits(interlaced ? 1 : 0, 1);  // INTERLACE
    bw.PutBits(0, 1);                   // TFCNTRFLAG
    bw.PutBits(0, 1);                   // FINTERPFLAG
    bw.PutBits(1, 1);                   // reserved
    bw.PutBits(0, 1);                   // PSF: not the segmented frame mode
    bw.PutBits(0, 1);                   // DISPLAY_EXT
    bw.PutBits(0, 1);                   // HRD_PARAM_FLAG
    bw.PutBits(1, 1);
    bw.AlignZero();
    return;
  }
  bw.PutBits(0, 8);
  bw.StartNal(kStartSequence);
  bw.PutBits(static_cast<uint32_t>(d.profileLevel / 16), 2);
  bw.PutBits(0, 2);
  bw.PutBits(static_cast<uint32_t>(FrameRateQuantiser(frameRate)), 3);
  bw.PutBits(static_cast<uint32_t>(BitRateQuantiser(p.bitRate)), 5);
  bw.PutBits(d.loopFilter ? 1 : 0, 1);
  bw.PutBits(0, 1);
  bw.PutBits(0, 1);  // MULTIRES
  bw.PutBits(1, 1);
  bw.PutBits(1, 1);  // FASTUVMC
  // The extended vector flag: DecidePicture leaves range 0 only when this bit is set, and
  // WritePictureHeader sends the range code under the same test.
  bw.PutBits(d.vc1Flags & 1, 1);
  bw.PutBits(static_cast<uint32_t>(d.vc1Dquant), 2);
  bw.PutBits(0, 1);  // VSTRANSFORM
  bw.PutBits(0, 1);
  bw.PutBits(1, 1);  // OVERLAP
  bw.PutBits(0, 1);  // SYNCMARKER
  bw.PutBits(0, 1);  // RANGERED
  // The largest number of B pictures between anchors, one less than the anchor distance: a
  // distance of 3 sends 2.
  bw.PutBits(static_cast<uint32_t>(std::clamp(p.anchorDistance - 1, 0, 7)), 3);
  // Fixes the quantiser type for the whole sequence, which is why the picture headers carry no bit
  // for it.
  bw.PutBits(2, 2);  // QUANTIZER: non-uniform
  bw.PutBits(0, 1);  // FINTERPFLAG
  bw.PutBits(1, 1);
}

// The Advanced profile's entry point, carrying the coding-tool flags that the other profiles have
// in their sequence header. It is written for frame 0, for a closed GOP, and on each call when the
// anchor distance leaves no room for B pictures.
void Vc1PictureCoder::WriteGopHeader(EncodeFrame* f) {
  const EncoderDerivedParams& d = params_->derived;
  if (!d.vc1StartCodes || !advanced()) return;
  if (!(f->frameNumber == 0 || f->closedGop || params_->anchorDistance <= 1)) return;
  BitWriter& bw = bitWriter_;
  bw.StartNal(kStartEntryPoint);
  bw.PutBits(0, 1);  // BROKEN_LINK
  bw.PutBits(1, 1);  // CLOSED_ENTRY
  bw.PutBits(0, 1);  // PANSCAN_FLAG
  bw.PutBits(0, 1);  // REFDIST_FLAG
  bw.PutBits(d.loopFilter ? 1 : 0, 1);
  bw.PutBits((d.vc1Flags >> 1) & 1, 1);
  bw.PutBits(d.vc1Flags & 1, 1);
  bw.PutBits(static_cast<uint32_t>(d.vc1Dquant), 2);
  bw.PutBits(0, 1);  // VSTRANSFORM
  bw.PutBits(1, 1);  // OVERLAP
  bw.PutBits(2, 2);  // QUANTIZER
  bw.PutBits(0, 1);  // CODED_SIZE_FLAG
  // This field exists only when the extended vector flag two fields after the loop filter is 1, so
  // both must test the same bit.
  if (d.vc1Flags & 1) bw.PutBits(0, 1);  // EXTENDED_DMV
  bw.PutBits(0, 1);  // RANGE_MAPY_FLAG
  bw.PutBits(0, 1);  // RANGE_MAPUV_FLAG
  bw.PutBits(1, 1);
  bw.AlignZero();
}

// Fills state_ without writing a bit. It reads the analysis costs, the macroblock flags and the
// vectors, so those must be final enough to measure before the picture header is written.
void Vc1PictureCoder::DecidePicture(EncodeFrame* f) {
  const EncoderDerivedParams& d = params_->derived;
  Vc1PictureState& s = state_;
  const bool intra = f->pictureType == 1;
  const bool simpleMain = !advanced();
  s.type = f->pictureType;
  int32_t spread = 0;
  // The rate controller answers in half steps of pquant: 17 becomes pquant 8, and the odd half is
  // added to the spread below.
  const int32_t q = rateController_->Vc1PictureQuantiser(f, intra, &spread);
  s.pquant = std::clamp(q / 2, 1, 31);
  // Finer quantisers leave larger levels, so the escape level field widens as pquant falls: 7 bits
  // from 8 up, 10 bits at 1.
  s.escapeLevelSize = s.pquant >= 8 ? 7 : (s.pquant >= 4 ? 8 : (s.pquant >= 2 ? 9 : 10));
  s.escapeRunSize = 6;
  s.escapeSizesSent = false;
  s.interlacedFrame = InterlacedFramePicture(f);
  s.overlap = f->pictureType != 3 && s.pquant >= 9;
  s.intraOffset = (simpleMain && intra && !s.overlap) ? 0 : 128;
  s.altPquant = s.pquant;
  s.biLevel = false;
  if (d.vc1Dquant == 1 && s.pquant < 31 && !(simpleMain && intra)) {
    // t counts half steps. With q = 17 and spread 4, t is 5, the step 2 and the pair 8 and 10. The
    // step stays within 1 to 7, which keeps the difference within the three-bit form of
    // WriteVopDquant.
    const int32_t t = spread + (q & 1);
    int32_t step = t / 2;
    if (t < 2 || t > 15) step = t / 2 < 1 ? 1 : 7;
    s.altPquant = std::min(s.pquant + step, 31);
    s.biLevel = true;
  }
  s.quarterPel = d.quarterPel != 0;
  s.loopFilter = d.loopFilter != 0;

  const int64_t total = f->motion.chosenCostSum;
  const int64_t intraCost = f->motion.intraChosenCostSum;
  const int64_t intraCount = f->motion.intraCount;
  const int64_t mbs = static_cast<int64_t>(mbWidth_) * mbHeight_;
  // The cost unit for the thresholds below, growing with picture size and quantiser so that they
  // act per macroblock. For 1350 macroblocks at pquant 8 it is 21600, and 65 units are 1404000.
  const int64_t c = mbs * s.pquant * 2;
  const int32_t pq = s.pquant;
  if (!intra) {
    s.cbpTable = total < 65 * c ? 3 : (total < 95 * c ? 2 : 0);
    s.mvTable = (total >= 150 * c && 100 * intraCount <= 25 * mbs) ? 3 : 0;
    if (s.interlacedFrame) {
      // The further count: the macroblocks the analysis gave field rows.
      int64_t fieldCount = 0;
      for (int64_t i = 0; i < mbs; ++i) fieldCount += (f->macroblocks[i].flags & kMbFieldDct) != 0;
      s.fieldCbpTable = total >= 260 * c ? 0
                        : total >= 190 * c ? 1
                        : total >= 130 * c ? 2
                        : total >= 100 * c ? 3
                        : total >= 40 * c  ? 5
                                           : 6;
      // The tests run in order and the first match wins: at least 75 percent intra, then cheap
      // pictures with under 10 percent field macroblocks, then still cheaper ones with under 60
      // percent.
      if (100 * intraCount >= 75 * mbs) {
        s.mbModeTable = 0;
      } else if (total < 75 * c && 10 * fieldCount < mbs) {
        s.mbModeTable = 3;
      } else if (total < 45 * c && 10 * fieldCount < 6 * mbs) {
        s.mbModeTable = 3;
      } else if (total >= 85 * c) {
        s.mbModeTable = 100 * fieldCount >= 5 * mbs ? 2 : 1;
      } else {
        s.mbModeTable = 2;
      }
      s.fieldMvTable = 3;
      s.twoMvPatternTable = 3;
    }
    // Index 0 means the high-rate set up to pquant 8 and the low-motion set above it, hence its
    // place at both ends of this ladder. At pquant 10, costs from 80 units take index 2, from 10
    // units index 1, and the rest 0.
    if (total >= 100 * c && pq <= 8) {
      s.acFrame = 0;
    } else if (total >= (50 - pq) * 2 * c) {
      s.acFrame = 2;
    } else if (total >= 10 * c || pq <= 8) {
      s.acFrame = 1;
    } else {
      s.acFrame = 0;
    }
    s.acFrame2 = s.acFrame;
  } else {
    const int64_t u = (2 * pq + 1) * intraCount;
    s.acFrame2 = (intraCost >= 375 * u && pq <= 8) ? 0 : (intraCost >= 170 * u ? 2 : ((intraCost >= 5 * u || pq <= 8) ? 1 : 0));
    s.acFrame = (intraCost >= 240 * u && pq <= 8) ? 0 : (intraCost >= 160 * u ? 2 : ((intraCost >= 30 * u || pq <= 8) ? 1 : 0));
  }
  // Compares the mean intra cost per macroblock with 80 DC steps, multiplied out to avoid a
  // division. At pquant 8 the limit is 800. Without intra macroblocks the strict comparison of 0
  // with 0 picks table 1.
  s.dcTable = intraCost < static_cast<int64_t>(DcStepSize(pq)) * intraCount * 80 ? 0 : 1;
  const int32_t intraSets[3] = {pq <= 8 ? kVc1HighRateIntra : kVc1LowMotionIntra, kVc1HighMotionIntra, kVc1MidRateIntra};
  const int32_t interSets[3] = {pq <= 8 ? kVc1HighRateInter : kVc1LowMotionInter, kVc1HighMotionInter, kVc1MidRateInter};
  // Luma intra blocks take the intra set of TRANSACFRM2 in I pictures and of TRANSACFRM in P
  // and B pictures; chroma intra blocks and inter blocks the inter set of TRANSACFRM.
  s.lumaIntraSet = intraSets[intra ? s.acFrame2 : s.acFrame];
  s.chromaIntraSet = interSets[s.acFrame];
  s.interSet = interSets[s.acFrame];

  // The motion-vector range: the smallest that holds every vector the picture codes, within
  // the largest the stream allows (only range 0 without EXTENDED_MV).
  int32_t largestX = 0, largestY = 0;
  if (!intra) {
    const int32_t n = mbWidth_ * mbHeight_;
    for (int32_t i = 0; i < n; ++i) {
      const MacroblockRecord& r = f->macroblocks[i];
      if (r.flags & kMbIntra) continue;
      if (r.flags & kMbForward) {
        // A positive component counts one more because the range reaches one further on the
        // negative side. After the caller's minus one, 127 and -128 both give 127 and fit a limit
        // of 128, while 128 gives 128 and does not.
        largestX = std::max(largestX, std::abs(VectorX(r.forwardVector)) + (VectorX(r.forwardVector) > 0));
        largestY = std::max(largestY, std::abs(VectorY(r.forwardVector)) + (VectorY(r.forwardVector) > 0));
      }
      if (r.flags & kMbBackward) {
        largestX = std::max(largestX, std::abs(VectorX(r.backwardVector)) + (VectorX(r.backwardVector) > 0));
        largestY = std::max(largestY, std::abs(VectorY(r.backwardVector)) + (VectorY(r.backwardVector) > 0));
      }
    }
  }
  int32_t range = (d.vc1Flags & 1) ? MotionVectorRange(largestX - 1, largestY - 1, s.quarterPel) : 0;
  if (range < 0) range = 3;
  if (f->pictureType == 1) lastPRangeX_ = lastPRangeY_ = 0;
  s.mvRange = range;
  const int32_t k = s.quarterPel ? 1 : 0;
  const int32_t kx[4] = {8, 9, 11, 12}, ky[4] = {7, 8, 9, 10};
  // Component widths in bits, one more for quarter samples. Range 0 in quarter samples gives kx 9
  // and rangeX 256, the same limit MotionVectorRange tested; the differentials are wrapped with
  // these values.
  s.kx = kx[range] + k;
  s.ky = ky[range] + k;
  s.rangeX = 1 << (s.kx - 1);
  s.rangeY = 1 << (s.ky - 1);
}

// A progressive frame inside an interlaced sequence is coded as a progressive picture; only the
// others take the interlaced-frame syntax.
bool Vc1PictureCoder::InterlacedFramePicture(const EncodeFrame* f) const {
  return params_->progressiveSequence == 0 && !f->progressiveFrame;
}

void Vc1PictureCoder::WriteVopDquant() {
  BitWriter& bw = bitWriter_;
  const Vc1PictureState& s = state_;
  if (params_->derived.vc1Dquant != 1) return;
  if (!s.biLevel) {
    bw.PutBits(0, 1);  // DQUANTFRM
    return;
  }
  bw.PutBits(15, 4);  // DQUANTFRM 1, DQPROFILE all macroblocks, DQBILEVEL 1
  // The second quantiser is sent as its distance less one, so 8 and 10 send 1. The value 7 is the
  // escape, followed by the quantiser itself in five bits.
  const int32_t diff = s.altPquant - s.pquant - 1;
  if (diff >= 0 && diff <= 6) {
    bw.PutBits(static_cast<uint32_t>(diff), 3);
  } else {
    bw.PutBits(7, 3);
    bw.PutBits(static_cast<uint32_t>(s.altPquant), 5);
  }
}

// Turns position k between anchors m apart into the fraction code and a scale in 256ths. For k = 2
// and m = 4 the fraction reduces to 1/2: code 0 in three bits, scale 128. Clamping keeps k
// strictly between the anchors.
int32_t Vc1PictureCoder::BFractionCode(int32_t k, int32_t m, int32_t* length, int32_t* scale) {
  // The table's 21 fractions by numerator and denominator, in code order.
  static constexpr int32_t kNum[21] = {1, 1, 2, 1, 3, 1, 2, 3, 4, 1, 5, 1, 2, 3, 4, 5, 6, 1, 3, 5, 7};
  static constexpr int32_t kDen[21] = {2, 3, 3, 4, 4, 5, 5, 5, 5, 6, 6, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8};
  // 256 divided by the denominator, rounded. The scale multiplies this rounded unit, so 2/3 gives
  // 170 and not 171.
  static constexpr int32_t kUnit[9] = {0, 0, 128, 85, 64, 51, 43, 37, 32};
  m = std::clamp(m, 2, 8);
  int32_t num = std::clamp(k, 1, m - 1), den = m;
  // Going downwards, the first divisor that fits is the greatest common one, and later passes find
  // nothing. The table holds only reduced fractions, so 4/8 must become 1/2 to be found.
  for (int32_t g = den; g > 1; --g) {
    if (num % g == 0 && den % g == 0) {
      num /= g;
      den /= g;
    }
  }
  int32_t index = 0;
  for (int32_t i = 0; i < 21; ++i) {
    if (kNum[i] == num && kDen[i] == den) index = i;
  }
  *scale = kNum[index] * kUnit[kDen[index]];
  *length = index < 7 ? 3 : 7;
  // The three-bit codes stop at 6, which leaves the prefix 111 for the seven-bit ones: 3/5 at
  // index 7 gives 112, and 7/8 at index 20 gives 125.
  return index < 7 ? index : 112 + index - 7;
}

// Also stores the scale that direct vectors and BMvTypeCode use, so it has to run before the first
// macroblock of a B picture.
void Vc1PictureCoder::WriteBFraction() {
  const EncodeFrame* f = context_.frame;
  const int32_t k = f->frameNumber - (f->forwardRef ? f->forwardRef->frameNumber : 0);
  int32_t length = 0;
  bFractionCode_ = BFractionCode(k, params_->anchorDistance, &length, &bFractionScale_);
  bitWriter_.PutBits(static_cast<uint32_t>(bFractionCode_), length);
}

// Sets the frame and the picture decisions before any field is written, since WriteBFraction reads
// the one and nearly every field depends on the other. The order and presence of fields are fixed
// by the bitstream syntax.
void Vc1PictureCoder::WritePictureHeader(EncodeFrame* f, int32_t) {
  BitWriter& bw = bitWriter_;
  const EncoderDerivedParams& d = params_->derived;
  context_.frame = f;
  DecidePicture(f);
  const Vc1PictureState& s = state_;
  const int32_t type = f->pictureType;
  // Above pquant 12 the vector mode codes change places: the half-sample mode takes the single bit
  // 1, which below that belongs to the quarter-sample mode.
  const bool pqLow = s.pquant > 12;
  auto putMvMode = [&]() {
    if (type == 3) {
      bw.PutBits(s.quarterPel ? 1 : 0, 1);
    } else if (s.quarterPel) {
      if (pqLow) {
        bw.PutBits(1, 2);
      } else {
        bw.PutBits(1, 1);
      }
    } else if (pqLow) {
      bw.PutBits(1, 1);
    } else {
      bw.PutBits(0, 4);
    }
  };
  auto putMvRange = [&]() {
    const uint32_t codes[4] = {0, 2, 6, 7};
    const int32_t lengths[4] = {1, 2, 3, 3};
    bw.PutBits(codes[s.mvRange], lengths[s.mvRange]);
  };
  if (!advanced()) {
    bw.PutBits(static_cast<uint32_t>(f->frameNumber & 3), 2);
    const bool bPictures = d.profileLevel >= 16 && params_->anchorDistance > 1;
    if (type == 2) {
      bw.PutBits(1, 1);
    } else if (bPictures) {
      bw.PutBits(type == 1 ? 1 : 0, 2);
    } else {
      bw.PutBits(0, 1);
    }
    if (type == 3) WriteBFraction();
    if (type == 1) bw.PutBits(0, 7);  // BF
    bw.PutBits(static_cast<uint32_t>(s.pquant), 5);
    if (s.pquant <= 8) bw.PutBits(0, 1);  // HALFQP
    if (d.vc1Flags & 1) putMvRange();
    if (type == 2) {
      putMvMode();
      PutRawBitplaneHeader(&bw);  // SKIPMB
      bw.PutBits(static_cast<uint32_t>(s.mvTable), 2);
      bw.PutBits(static_cast<uint32_t>(s.cbpTable), 2);
      WriteVopDquant();
    } else if (type == 3) {
      putMvMode();
      PutRawBitplaneHeader(&bw);  // DIRECTMB
      PutRawBitplaneHeader(&bw);  // SKIPMB
      bw.PutBits(static_cast<uint32_t>(s.mvTable), 2);
      bw.PutBits(static_cast<uint32_t>(s.cbpTable), 2);
      WriteVopDquant();
    }
    PutTriple(&bw, s.acFrame);
    if (type == 1) PutTriple(&bw, s.acFrame2);
    bw.PutBits(static_cast<uint32_t>(s.dcTable), 1);
  } else {
    const bool interlacedSequence = params_->progressiveSequence == 0;
    const bool fieldFrame = InterlacedFramePicture(f);
    bw.StartNal(d.vc1StartCodes ? static_cast<uint32_t>(kStartFrame) : 0xFFFFFFFFu);
    if (interlacedSequence) {
      if (fieldFrame) {
        bw.PutBits(2, 2);
      } else {
        bw.PutBits(0, 1);
      }
    }
    if (type == 1) {
      bw.PutBits(6, 3);
    } else if (type == 2) {
      bw.PutBits(0, 1);
    } else {
      bw.PutBits(2, 2);
    }
    if (interlacedSequence) {
      bw.PutBits(f->topFieldFirst ? 1 : 0, 1);
      bw.PutBits(f->repeatFirstField ? 1 : 0, 1);
    }
    // Only P pictures send the toggle. B pictures send 0, which BRounding has to match for the
    // Advanced profile.
    bw.PutBits(type == 2 ? static_cast<uint32_t>(roundingToggle_) : 0u, 1);  // RNDCTRL
    if (interlacedSequence) bw.PutBits(fieldFrame ? 0 : 1, 1);  // UVSAMP
    // The fraction sits before the quantiser in progressive pictures and after the postprocessing
    // field in interlaced frames; the two opposite conditions write it exactly once.
    if (type == 3 && !fieldFrame) WriteBFraction();
    bw.PutBits(static_cast<uint32_t>(s.pquant), 5);
    if (s.pquant <= 8) bw.PutBits(0, 1);
    bw.PutBits(1, 2);  // POSTPROC
    if (type == 1) {
      if (fieldFrame) PutRawBitplaneHeader(&bw);  // FIELDTX
      PutRawBitplaneHeader(&bw);                  // ACPRED
      // Present only up to pquant 8, where 0 declares no overlap smoothing, in step with
      // DecidePicture, which turns overlap on from 9.
      if (s.pquant <= 8) bw.PutBits(0, 1);        // CONDOVER
    }
    if (type == 3 && fieldFrame) WriteBFraction();
    if (type != 1 && (d.vc1Flags & 1)) putMvRange();
    if (type == 2) {
      if (fieldFrame) {
        bw.PutBits(0, 2);  // 4MVSWITCH, INTCOMP
      } else {
        putMvMode();
      }
    } else if (type == 3) {
      if (fieldFrame) {
        bw.PutBits(0, 1);
      } else {
        putMvMode();
      }
    }
    if (type == 3) PutRawBitplaneHeader(&bw);  // DIRECTMB
    if (type != 1) {
      PutRawBitplaneHeader(&bw);  // SKIPMB
      if (fieldFrame) {
        bw.PutBits(static_cast<uint32_t>(s.mbModeTable), 2);
        bw.PutBits(static_cast<uint32_t>(s.fieldMvTable), 2);
        bw.PutBits(static_cast<uint32_t>(s.fieldCbpTable), 3);
        bw.PutBits(static_cast<uint32_t>(s.twoMvPatternTable), 2);
        if (type == 3) bw.PutBits(0, 2);  // 4MVBPTAB
      } else {
        bw.PutBits(static_cast<uint32_t>(s.mvTable), 2);
        bw.PutBits(static_cast<uint32_t>(s.cbpTable), 2);
      }
      WriteVopDquant();
    }
    PutTriple(&bw, s.acFrame);
    if (type == 1) PutTriple(&bw, s.acFrame2);
    bw.PutBits(static_cast<uint32_t>(s.dcTable), 1);
    if (type == 1) WriteVopDquant();
  }
  context_.qInForce = s.pquant;
}

void Vc1PictureCoder::WritePictureEnd() {
  if (advanced()) {
    // A stop bit and zero padding end the unit; a payload that already fills its last byte
    // therefore gains a byte of 0x80.
    bitWriter_.PutBits(1, 1);
    bitWriter_.AlignZero();
    return;
  }
  // Zero bits to the byte boundary. A picture whose last macroblock ends exactly on a byte
  // boundary gets a zero byte: ffmpeg's decoder conceals the end of such a picture (a P picture
  // ending in skipped macroblocks, all 1 bits, lost its last 50 macroblocks).
  if ((bitWriter_.freeBits() & 7) == 0) {
    bitWriter_.PutBits(0, 8);
  } else {
    bitWriter_.AlignZero();
  }
}
