// VOP macroblock loops, video packets, intra prediction, the block layer and motion
// compensation of MPEG-4 part 2 (ISO/IEC 14496-2 6.2.6-6.2.8, 7.4-7.6).
#include "decoder/portable/mpeg4_picture_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/portable/mpeg4_code_tables.h"
#include "decoder/portable/mpeg4_quarter_sample.h"
#include "decoder/portable/mpeg4_symbol_decoders.h"
#include "decoder/portable/stream_parser.h"

namespace {

// Step size of the intra DC for a quantiser: q = 10 gives 18 for luma and 11 for chroma.
// DecodeIntraBlock uses it both to divide the predictor and to scale the sum back.
int32_t DcScaler(int32_t q, bool chroma) {
  if (q <= 4) return 8;
  if (chroma) return q < 25 ? (q + 13) >> 1 : q - 6;
  if (q <= 8) return 2 * q;
  return q < 25 ? q + 8 : 2 * q - 16;
}

// Rounds halves away from zero for a positive b: -7 / 2 gives -4.
int32_t RoundedDiv(int32_t a, int32_t b) { return (a > 0 ? a + (b >> 1) : a - (b >> 1)) / b; }

int32_t Median(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Limits a coefficient to the 12-bit range -2048..2047 before it is stored.
int16_t Saturate(int32_t v) { return int16_t(std::min(2047, std::max(-2048, v))); }

// Luma vector of a 1MV macroblock to the chroma vector (half-sample units).
int32_t ChromaOfOne(int32_t v) { return (v >> 1) | (v & 1); }
// Sum of the four luma vectors to the chroma vector.
int32_t ChromaOfSum(int32_t s) {
  // A sum of 16 is one whole chroma sample. The shifted part yields whole samples in half-sample
  // units and the table rounds the remaining sixteenths: 19 gives 2 + 1 = 3. A sum of -1 gives -2
  // + 2 = 0.
  static const uint8_t kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
  return kRound[s & 15] + ((s >> 3) & ~1);
}

}  // namespace

Mpeg4PictureDecoder::Mpeg4PictureDecoder(uint32_t featureWord) : PictureDecoder(featureWord) {}

Mpeg4PictureDecoder::~Mpeg4PictureDecoder() {
  delete[] dcStore_;
  delete[] acStore_;
  delete[] blockQuant_;
  delete[] mbIntra_;
  delete[] mbPacket_;
}

void Mpeg4PictureDecoder::Init() {
  PictureDecoder::Init();
  // Builds the tables now rather than during the first picture.
  GetMpeg4DecodeTables();
  streamKind = 3;
  // ParseVop refuses VOPs until a VOL has been accepted again.
  volAccepted = 0;
  timeBase = previousTimeBase = vopTime = 0;
}

bool Mpeg4PictureDecoder::BeginSequence() {
  streamKind = 3;
  progressiveSequence = progressiveFrame = 1;
  pictureStructure = 3;
  if (!PictureDecoder::BeginSequence()) return false;
  const int32_t mbs = widthMbs * heightMbs;
  // The stores are reallocated when the macroblock count changes. Their contents are not cleared,
  // so an entry may be read just after Available and mbIntra_ confirm its macroblock.
  if (mbs != storeMbs_) {
    delete[] dcStore_;
    delete[] acStore_;
    delete[] blockQuant_;
    delete[] mbIntra_;
    delete[] mbPacket_;
    // The luma blocks come first, as a raster 2 x widthMbs blocks wide, followed by one macroblock
    // raster for each chroma component. acStore_ uses the same block order with 16 values per
    // block.
    dcStore_ = new (std::nothrow) int16_t[6 * size_t(mbs)];
    acStore_ = new (std::nothrow) int16_t[6 * 16 * size_t(mbs)];
    blockQuant_ = new (std::nothrow) uint8_t[mbs];
    mbIntra_ = new (std::nothrow) uint8_t[mbs];
    mbPacket_ = new (std::nothrow) int32_t[mbs];
    storeMbs_ = mbs;
    if (!dcStore_ || !acStore_ || !blockQuant_ || !mbIntra_ || !mbPacket_) {
      // A count of 0 makes the next call allocate again and keeps DecodePicture from decoding into
      // missing stores.
      storeMbs_ = 0;
      return false;
    }
  }
  return true;
}

// The macroblock records lie directly behind the header in the picture's side information; without
// side information the result is null.
Mpeg4MbRecord* Mpeg4PictureDecoder::Records(PictureBuffer* p) const {
  if (!p || !p->sideInfo) return nullptr;
  return reinterpret_cast<Mpeg4MbRecord*>(p->sideInfo + sizeof(Mpeg4SideHeader));
}

// Restores the reader to the first macroblock, resolves the references and their times, then
// decodes. If the unit, the side information or matching stores are missing, decoding is skipped
// but the output and picture steps still run and the result is true.
bool Mpeg4PictureDecoder::DecodePicture(const uint32_t* ring, const StartCodeUnit* first,
                                        PictureBuffer* current, PictureBuffer* output,
                                        PictureBuffer* postFilter, const uint8_t* refIndexTable) {
  currentPicture = current;
  outputPicture = output;
  postFilterPicture = postFilter;
  this->refIndexTable = refIndexTable;
  if (!BeginPicture(false)) return false;
  BeginPostFilteredOutput();
  if (current && first && current->sideInfo && storeMbs_ == widthMbs * heightMbs) {
    reader.Init(ring + first->wordOffset, first->length);
    reader.SkipBits(int32_t(vopHeaderBits));
    auto* header = reinterpret_cast<Mpeg4SideHeader*>(current->sideInfo);
    header->vopCoded = vopCoded;
    // Stored with the picture so that later VOPs referring to it can compute their temporal
    // distances.
    header->time = vopTime;
    records_ = Records(current);
    const auto reference = [&](int32_t k) -> PictureBuffer* {
      // 0xFF marks an absent reference; other entries are halved to get the picture index, so 6
      // and 7 both name picture 3.
      if (!refIndexTable || refIndexTable[k] == 0xFF || !current->owner) return nullptr;
      return current->owner->GetPicture(refIndexTable[k] / 2);
    };
    PictureBuffer* forward = reference(0);
    PictureBuffer* backward = codingType == 3 ? reference(1) : nullptr;
    // Without a usable forward reference its time equals the current one, which makes the distance
    // zero.
    forwardTime_ = forward && forward->sideInfo
                       ? reinterpret_cast<Mpeg4SideHeader*>(forward->sideInfo)->time
                       : vopTime;
    colocated_ = nullptr;
    if (backward && backward->sideInfo) {
      backwardTime_ = reinterpret_cast<Mpeg4SideHeader*>(backward->sideInfo)->time;
      colocated_ = Records(backward);
    }
    // With no fixed VOP rate, the first B-VOP later than its forward reference supplies the frame
    // distance, which is then kept until another VOL resets it.
    if (codingType == 3 && frameTicks_ <= 0 && vopTime > forwardTime_) frameTicks_ = vopTime - forwardTime_;
    DecodeVop();
  }
  FinishPostFilteredOutput();
  EndPicture();
  return true;
}

void Mpeg4PictureDecoder::SetQuantiser(int32_t q) { quantiser_ = std::min(31, std::max(1, q)); }

// A macroblock counts as a neighbour if it belongs to the current video packet. Comparing packet
// starts stops prediction at packet borders, and stale entries from other packets fail the same
// test.
bool Mpeg4PictureDecoder::Available(int32_t mbx, int32_t mby) const {
  if (mbx < 0 || mby < 0 || mbx >= widthMbs || mby >= heightMbs) return false;
  return mbPacket_[mby * widthMbs + mbx] == packetStart_;
}

// Length in bits including the final 1: a P-VOP with f_code 2 has 17 zeros and a 1, so 18.
int32_t Mpeg4PictureDecoder::ResyncMarkerLength() const {
  if (codingType == 1) return 17;
  if (codingType == 3) return 16 + std::max(fcodeForward, fcodeBackward);
  return 16 + fcodeForward;
}

// Looks ahead without moving the reader: stuffing, then a run of zeros whose length must fit the
// VOP type.
bool Mpeg4PictureDecoder::AtResyncMarker() const {
  // Stuffing: a 0 and then 1s up to the byte boundary (a whole byte when aligned).
  const int32_t n = 8 - int32_t(reader.bitOffset & 7);
  if (reader.BitsLeft() < n + 17) return false;
  const uint32_t w = reader.Window();
  // With 3 bits left in the byte the stuffing is 011, or 3; on a byte boundary it is 01111111, or
  // 127.
  if ((w >> (32 - n)) != (1u << (n - 1)) - 1) return false;
  const uint32_t rest = w << n;
  // The leading-zero count is undefined for 0. Eight bits of stuffing still leave 24 bits of the
  // window, enough for the longest marker of 16 + 7 = 23.
  if (rest == 0) return false;
  const int32_t zeros = __builtin_clz(rest);
  const int32_t length = ResyncMarkerLength();
  // ffmpeg's B-VOP packets never use fewer than 17 zeros.
  if (zeros + 1 == length) return true;
  return codingType == 3 && zeros + 1 == std::max(length, 18);
}

// Consumes the marker and the packet header, sets the quantiser and returns the first macroblock's
// number. False means that the packet cannot be used, though the reader has moved.
bool Mpeg4PictureDecoder::ReadResyncMarker(int32_t* mbNumber) {
  // At the marker itself (after stuffing or on a byte boundary).
  const uint32_t w = reader.Window();
  if (w == 0) return false;
  reader.SkipBits(__builtin_clz(w) + 1);
  if (reader.BitsLeft() < mbNumberBits_ + 6) return false;
  *mbNumber = int32_t(reader.ReadBits(mbNumberBits_));
  const int32_t q = int32_t(reader.ReadBits(5));
  // The extension repeats fields of the VOP header. They are stepped over to reach the macroblock
  // data, and just the coding type is compared with the current VOP.
  if (reader.ReadBit()) {  // header_extension_code
    int32_t modulo = 0;
    while (reader.BitsLeft() > 0 && reader.ReadBit()) {
      if (++modulo > 64) return false;
    }
    if (reader.BitsLeft() < timeBits + 2 + 5) return false;
    reader.SkipBits(1 + timeBits + 1);
    const int32_t type = int32_t(reader.ReadBits(2)) + 1;
    if (type != codingType) return false;
    reader.SkipBits(3);  // intra_dc_vlc_thr
    int32_t du[3], dv[3];
    if (type == 4 && !DecodeSpriteTrajectory(du, dv)) return false;
    if (reader.BitsLeft() < 6) return false;
    if (type != 1) reader.SkipBits(3);
    if (type == 3) reader.SkipBits(3);
  }
  // Refused here because SetQuantiser would turn a 0 into 1.
  if (q == 0) return false;
  SetQuantiser(q);
  return *mbNumber < mbCount_;
}

// Reads one vector difference and adds the predictor. A missing code sets error_ and returns 0, so
// callers have to look at error_ rather than at the result.
int32_t Mpeg4PictureDecoder::DecodeMvdComponent(int32_t rSize, int32_t predictor) {
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  const Mpeg4Symbol& s = t.mvd[reader.PeekBits(kMpeg4MvdBits)];
  if (s.length == 0) {
    error_ = 1;
    return 0;
  }
  reader.SkipBits(s.length);
  int32_t diff = s.value;
  if (rSize > 0 && diff != 0) {
    const int32_t residual = int32_t(reader.ReadBits(rSize));
    // The code gives the coarse magnitude and rSize more bits refine it: code -3 with rSize 1 and
    // residual 1 is -((2 << 1) + 1 + 1) = -6. A zero difference carries no residual.
    const int32_t magnitude = ((std::abs(diff) - 1) << rSize) + residual + 1;
    diff = diff < 0 ? -magnitude : magnitude;
  }
  // Wrap into -32 x 2^r .. 32 x 2^r - 1.
  const int32_t shift = 32 - (6 + rSize);
  // Moving the low 6 + rSize bits to the top and back sign-extends them: with rSize 0, 30 + 5 = 35
  // becomes -29.
  return int32_t(uint32_t(predictor + diff) << shift) >> shift;
}

// Takes the median of three neighbouring vectors. For blocks 1 to 3 some candidates lie in the
// same macroblock, so each decoded vector must be in records_ before the next block is predicted.
void Mpeg4PictureDecoder::PredictVector(int32_t mbx, int32_t mby, int32_t block, int32_t* px,
                                        int32_t* py) const {
  struct Candidate {
    int32_t dx, dy, block;
  };
  // A (left), B (above), C (above right) of each luma block (14496-2 7.6.5).
  static const Candidate kCandidates[4][3] = {
      {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
      {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
      {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
      {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
  };
  // With one candidate missing its vector stays 0 and still takes part in the median: (0, 4, 6)
  // gives 4. Intra macroblocks are stored with zero vectors and count as present.
  int32_t v[3][2] = {};
  bool valid[3];
  int32_t invalid = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const Candidate& c = kCandidates[block][k];
    const int32_t x = mbx + c.dx, y = mby + c.dy;
    valid[k] = (c.dx == 0 && c.dy == 0) || Available(x, y);
    if (!valid[k]) {
      ++invalid;
      continue;
    }
    const Mpeg4MbRecord& r = records_[y * widthMbs + x];
    v[k][0] = r.mv[c.block][0];
    v[k][1] = r.mv[c.block][1];
  }
  if (invalid == 3) {
    *px = *py = 0;
  } else if (invalid == 2) {
    // A single remaining neighbour is used as it is, since a median with two zeros would pull it
    // to 0.
    const int32_t k = valid[0] ? 0 : valid[1] ? 1 : 2;
    *px = v[k][0];
    *py = v[k][1];
  } else {
    *px = Median(v[0][0], v[1][0], v[2][0]);
    *py = Median(v[0][1], v[1][1], v[2][1]);
  }
}

bool Mpeg4PictureDecoder::DecodeTcoef(bool intra, int32_t* last, int32_t* run, int32_t* level) {
  return DecodeMpeg4Tcoef(reader, intra, last, run, level);
}

// Reads run and level events until one is marked last. False means a bad code, a position beyond
// 63 or data that has run out, and leaves the block partly filled.
bool Mpeg4PictureDecoder::DecodeInterBlock(int16_t* block) {
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  const uint8_t* scan = alternateVerticalScan ? t.alternateVertical : t.zigzag;
  std::memset(block, 0, 64 * sizeof(int16_t));
  // Each coefficient is dequantised as it is read: only the coded ones cost.
  const int32_t q = quantiser_, add = (q - 1) | 1;
  int32_t position = 0, sum = 0;
  for (;;) {
    int32_t last, run, level;
    if (!DecodeTcoef(false, &last, &run, &level)) return false;
    position += run;
    if (position > 63) return false;
    const int32_t i = scan[position];
    int32_t value;
    if (quantType) {
      // The sign is applied after the shift so that both signs round toward zero: level 1 or -1
      // with weight 16 and q = 4 gives 12 or -12.
      const int32_t m = ((2 * std::abs(level) + 1) * interMatrix[i] * q) >> 4;
      value = Saturate(level < 0 ? -m : m);
    } else {
      // The offset is q when q is odd and q - 1 when it is even: q = 6 and level -2 give -24 - 5 =
      // -29.
      value = Saturate(level < 0 ? 2 * q * level - add : 2 * q * level + add);
    }
    block[i] = int16_t(value);
    sum += value;
    ++position;
    if (last) break;
    if (reader.BitsConsumed() > int64_t{reader.totalBits} + 32) return false;
  }
  // Mismatch control: an even sum of the saturated coefficients flips the lowest bit of the last
  // one, which makes the sum odd. The sum must therefore use the values after Saturate.
  if (quantType && !(sum & 1)) block[63] ^= 1;
  return true;
}

// Predicts the DC and, with acPred, the first row or column from neighbouring intra blocks, adding
// to the levels before dequantisation. The block's own values are then stored for the blocks to
// its right and below.
bool Mpeg4PictureDecoder::DecodeIntraBlock(int16_t* block, int32_t mbIndex, int32_t b,
                                           bool coded, int32_t acPred) {
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  const int32_t mbx = mbIndex % widthMbs, mby = mbIndex / widthMbs;
  const bool chroma = b >= 4;
  const int32_t q = quantiser_;
  const int32_t scaler = DcScaler(q, chroma);
  // Neighbour blocks: left (A), above left (B), above (C), each with its macroblock.
  int32_t index[3], mb[3];
  bool have[3];
  const int32_t gridW = 2 * widthMbs;
  if (!chroma) {
    const int32_t bx = 2 * mbx + (b & 1), by = 2 * mby + (b >> 1);
    const int32_t nx[3] = {bx - 1, bx - 1, bx}, ny[3] = {by, by - 1, by - 1};
    for (int32_t k = 0; k < 3; ++k) {
      mb[k] = (ny[k] >> 1) * widthMbs + (nx[k] >> 1);
      // Available runs first because mb[k] may lie outside the arrays at the picture's edge;
      // mbIntra_ is read once the position is known to be valid.
      have[k] = nx[k] >= 0 && ny[k] >= 0 && Available(nx[k] >> 1, ny[k] >> 1) && mbIntra_[mb[k]];
      index[k] = ny[k] * gridW + nx[k];
    }
  } else {
    // The chroma stores follow the four luma blocks per macroblock, so block 4 starts at 4 x the
    // macroblock count and block 5 one count later.
    const int32_t base = (b - 4 + 4) * widthMbs * heightMbs;
    const int32_t nx[3] = {mbx - 1, mbx - 1, mbx}, ny[3] = {mby, mby - 1, mby - 1};
    for (int32_t k = 0; k < 3; ++k) {
      mb[k] = ny[k] * widthMbs + nx[k];
      have[k] = Available(nx[k], ny[k]) && mbIntra_[mb[k]];
      index[k] = base + mb[k];
    }
  }
  const int32_t self = chroma ? (b * widthMbs * heightMbs + mbIndex)
                              : (2 * mby + (b >> 1)) * gridW + 2 * mbx + (b & 1);
  // A missing neighbour counts as 1024, the DC of mid grey: 128 x 8.
  const int32_t a = have[0] ? dcStore_[index[0]] : 1024;
  const int32_t bb = have[1] ? dcStore_[index[1]] : 1024;
  const int32_t c = have[2] ? dcStore_[index[2]] : 1024;
  // The smaller step tells the direction. Left 1000, above left 1000 and above 1200 give 0 < 200,
  // so the block follows the one above; with a scaler of 8 its predictor is 150.
  const bool fromAbove = std::abs(a - bb) < std::abs(bb - c);
  const int32_t predicted = ((fromAbove ? c : a) + (scaler >> 1)) / scaler;

  // Threshold 0 keeps the separate DC code at all quantisers and 7 turns it off; in between, 1
  // keeps it for q below 13. Without it the DC arrives as the first TCOEF level, so the position
  // starts at 0.
  const bool dcVlc = intraDcVlcThr == 0 || (intraDcVlcThr < 7 && q < 11 + 2 * intraDcVlcThr);
  int32_t levels[64] = {};
  if (dcVlc && !DecodeMpeg4DcDifferential(reader, chroma, &levels[0])) return false;
  // The scan depends on the prediction direction, so the direction must be known before any
  // coefficient is placed.
  const uint8_t* scan = alternateVerticalScan ? t.alternateVertical
                        : acPred ? (fromAbove ? t.alternateHorizontal : t.alternateVertical)
                                 : t.zigzag;
  if (coded) {
    int32_t position = dcVlc ? 1 : 0;
    for (;;) {
      int32_t last, run, level;
      if (!DecodeTcoef(true, &last, &run, &level)) return false;
      position += run;
      if (position > 63) return false;
      levels[scan[position]] = level;
      ++position;
      if (last) break;
      if (reader.BitsConsumed() > int64_t{reader.totalBits} + 32) return false;
    }
  }
  levels[0] += predicted;
  int16_t* ac = acStore_ + 16 * size_t(self);
  if (acPred) {
    const int32_t k = fromAbove ? 2 : 0;
    if (have[k]) {
      const int16_t* n = acStore_ + 16 * size_t(index[k]);
      const int32_t qn = blockQuant_[mb[k]];
      for (int32_t i = 1; i < 8; ++i) {
        const int32_t v = fromAbove ? n[i - 1] : n[7 + i - 1];
        // The neighbour's levels are rescaled to this quantiser: level 3 at 5 becomes 15 / 4,
        // rounded to 4, at quantiser 4.
        const int32_t add = qn == q ? v : RoundedDiv(v * qn, q);
        if (fromAbove) {
          levels[i] += add;
        } else {
          levels[8 * i] += add;
        }
      }
    }
  }
  // Stored with or without acPred, since a later macroblock may predict from this one. The first
  // seven values are the top row, the next seven the left column.
  for (int32_t i = 1; i < 8; ++i) {
    ac[i - 1] = int16_t(levels[i]);
    ac[7 + i - 1] = int16_t(levels[8 * i]);
  }
  const int32_t dc = levels[0] * scaler;
  // The DC is kept after scaling, so neighbours with different quantisers can be compared
  // directly. This copy is limited to 0..2047, while the block's own DC may be negative.
  dcStore_[self] = int16_t(std::min(2047, std::max(0, dc)));
  block[0] = Saturate(dc);
  if (quantType) {
    int32_t sum = block[0];
    for (int32_t i = 1; i < 64; ++i) {
      const int32_t l = levels[i];
      if (!l) {
        block[i] = 0;
        continue;
      }
      // Intra levels have no half-step offset, hence the shift by 3 instead of 4: level 2 with
      // weight 20 and q = 4 gives 20.
      const int32_t m = (std::abs(l) * intraMatrix[i] * q) >> 3;
      block[i] = Saturate(l < 0 ? -m : m);
      sum += block[i];
    }
    if (!(sum & 1)) block[63] ^= 1;
  } else {
    const int32_t add = (q - 1) | 1;
    for (int32_t i = 1; i < 64; ++i) {
      const int32_t l = levels[i];
      block[i] = l == 0 ? 0 : Saturate(l < 0 ? 2 * q * l - add : 2 * q * l + add);
    }
  }
  return true;
}

// A negative field means the whole frame, 0 the top and 1 the bottom field; for a field, y, h and
// the vertical vector count field lines. Vectors are in quarter samples with quarterSample and in
// half samples otherwise.
void Mpeg4PictureDecoder::PredictLuma(uint8_t* dst, int32_t dstStride, const PlaneSet& ref,
                                      int32_t field, int32_t x, int32_t y, int32_t w, int32_t h,
                                      int32_t mvx, int32_t mvy, int32_t rounding) const {
  const uint8_t* plane = ref.luma + (field > 0 ? stride : 0);
  const int32_t planeStride = field >= 0 ? 2 * stride : stride;
  const int32_t planeHeight = field >= 0 ? codedHeight / 2 : codedHeight;
  if (quarterSample) {
    // A field's 16x8 block is predicted as two 8x8 blocks, each filtering its own samples.
    for (int32_t k = 0; k < (h == w ? 1 : 2); ++k) {
      PredictQuarterSampleLuma(dst + 8 * k, dstStride, plane, planeStride, codedWidth, planeHeight,
                               x + 8 * k, y, h, mvx, mvy, rounding);
    }
    return;
  }
  // The shift rounds down and the low bit adds the half: -3 is whole position -2 plus a half, that
  // is -1.5.
  const int32_t ix = x + (mvx >> 1), iy = y + (mvy >> 1), hx = mvx & 1, hy = mvy & 1;
  // Every sample the phase reads lies in the picture or its extended borders (ExtendRow), which
  // hold what the clamped path would read. The lines above and below repeat the frame's first
  // and last lines, which are not the bottom field's: fields use the side borders only.
  const int32_t border = field >= 0 ? 0 : 16;
  if (ix >= -16 && iy >= -border && ix + w + hx <= codedWidth + 16 && iy + h + hy <= planeHeight + border) {
    // Must precede the kernel call, because the installed half-pel tables depend on the rounding.
    UseRounding(rounding);
    const uint8_t* src = plane + iy * planeStride + ix;
    const int32_t phase = HalfPelPhase(mvx, mvy);
    if (w == 16) {
      kernels->halfPelRow[phase](src, dst, planeStride, dstStride, h);
    } else {
      // This kernel takes no height, so a block 8 samples wide must also be 8 lines high.
      kernels->halfPelRow8x8[phase](src, dst, planeStride, dstStride);
    }
    return;
  }
  // Outside the borders each coordinate is clamped, so samples beyond the plane repeat its edge.
  const int32_t maxX = codedWidth - 1, maxY = planeHeight - 1;
  const auto at = [&](int32_t xx, int32_t yy) {
    return int32_t(plane[std::min(maxY, std::max(0, yy)) * planeStride + std::min(maxX, std::max(0, xx))]);
  };
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) {
      const int32_t a = at(ix + c, iy + r);
      int32_t v = a;
      if (hx && hy) {
        // Rounding 1 turns exact halves downward: a sum of 10 gives 3 with rounding 0 and 2 with
        // rounding 1.
        v = (a + at(ix + c + 1, iy + r) + at(ix + c, iy + r + 1) + at(ix + c + 1, iy + r + 1) + 2 -
             rounding) >> 2;
      } else if (hx) {
        v = (a + at(ix + c + 1, iy + r) + 1 - rounding) >> 1;
      } else if (hy) {
        v = (a + at(ix + c, iy + r + 1) + 1 - rounding) >> 1;
      }
      dst[r * dstStride + c] = uint8_t(v);
    }
  }
}

// Predicts both interleaved components in a block 8 samples wide. The vector is in half chroma
// samples, already derived from luma by the caller, and field has the same meaning as in
// PredictLuma.
void Mpeg4PictureDecoder::PredictChroma(uint8_t* dst, int32_t dstStride, const PlaneSet& ref,
                                        int32_t field, int32_t x, int32_t y, int32_t h, int32_t mvx,
                                        int32_t mvy, int32_t rounding) const {
  const int32_t ix = x + (mvx >> 1), iy = y + (mvy >> 1), hx = mvx & 1, hy = mvy & 1;
  const int32_t planeStride = field >= 0 ? 2 * stride : stride;
  const int32_t maxX = codedWidth / 2 - 1, maxY = (field >= 0 ? codedHeight / 4 : codedHeight / 2) - 1;
  // As for luma: 8 chroma samples of side border, 8 lines above and below for frames.
  const int32_t border = field >= 0 ? 0 : 8;
  if (ix >= -8 && iy >= -border && ix + 8 + hx <= maxX + 9 && iy + h + hy <= maxY + 1 + border) {
    UseRounding(rounding);
    // One chroma position spans two bytes, so the column offset is doubled while the line offset
    // is not.
    const uint8_t* src = ref.chroma + (field > 0 ? stride : 0) + iy * planeStride + 2 * ix;
    kernels->halfPelRowUv[HalfPelPhase(mvx, mvy)](src, dst, planeStride, dstStride, h);
    return;
  }
  for (int32_t p = 0; p < 2; ++p) {
    const uint8_t* plane = ref.chroma + p + (field > 0 ? stride : 0);
    const auto at = [&](int32_t xx, int32_t yy) {
      return int32_t(plane[std::min(maxY, std::max(0, yy)) * planeStride + 2 * std::min(maxX, std::max(0, xx))]);
    };
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < 8; ++c) {
        const int32_t a = at(ix + c, iy + r);
        int32_t v = a;
        if (hx && hy) {
          v = (a + at(ix + c + 1, iy + r) + at(ix + c, iy + r + 1) + at(ix + c + 1, iy + r + 1) +
               2 - rounding) >> 2;
        } else if (hx) {
          v = (a + at(ix + c + 1, iy + r) + 1 - rounding) >> 1;
        } else if (hy) {
          v = (a + at(ix + c, iy + r + 1) + 1 - rounding) >> 1;
        }
        dst[r * dstStride + 2 * c + p] = uint8_t(v);
      }
    }
  }
}

// Fills a 16-byte-wide prediction for luma and interleaved chroma. The record's flags choose
// between two field vectors, four block vectors and a single one.
void Mpeg4PictureDecoder::PredictMacroblock(uint8_t* luma, uint8_t* chroma, const PlaneSet& ref,
                                            const Mpeg4MbRecord& mb, int32_t mbx, int32_t mby,
                                            int32_t rounding) const {
  const int32_t x = 16 * mbx, y = 16 * mby;
  int32_t cx, cy;
  if (mb.flags & kMbField) {
    // Each field of the macroblock from the reference field it names, in field units.
    for (int32_t f = 0; f < 2; ++f) {
      const int32_t from = (mb.fieldSelect >> f) & 1;
      const int32_t mvx = mb.fieldMv[f][0], mvy = mb.fieldMv[f][1];
      // A stride of 32 writes every other line, so the two fields interleave into frame order in
      // the same buffer.
      PredictLuma(luma + 16 * f, 32, ref, from, x, y / 2, 16, 8, mvx, mvy, rounding);
      const int32_t hx = quarterSample ? QuarterToHalfSample(mvx) : mvx;
      // The vertical field component halves downward, not toward zero.
      const int32_t hy = quarterSample ? mvy >> 1 : mvy;
      PredictChroma(chroma + 16 * f, 32, ref, from, x / 2, y / 4, 4, ChromaOfOne(hx),
                    ChromaOfOne(hy), rounding);
    }
    return;
  }
  if (mb.flags & kMbFourVectors) {
    int32_t sx = 0, sy = 0;
    for (int32_t k = 0; k < 4; ++k) {
      // Block k starts 8 lines of 16 bytes down for k >= 2 and 8 samples to the right for odd k.
      PredictLuma(luma + (k >> 1) * 128 + (k & 1) * 8, 16, ref, -1, x + (k & 1) * 8,
                  y + (k >> 1) * 8, 8, 8, mb.mv[k][0], mb.mv[k][1], rounding);
      // Chroma follows the half-sample equivalents of quarter-sample vectors.
      sx += quarterSample ? QuarterToHalfSample(mb.mv[k][0]) : mb.mv[k][0];
      sy += quarterSample ? QuarterToHalfSample(mb.mv[k][1]) : mb.mv[k][1];
    }
    cx = ChromaOfSum(sx);
    cy = ChromaOfSum(sy);
  } else {
    PredictLuma(luma, 16, ref, -1, x, y, 16, 16, mb.mv[0][0], mb.mv[0][1], rounding);
    cx = ChromaOfOne(quarterSample ? QuarterToHalfSample(mb.mv[0][0]) : mb.mv[0][0]);
    cy = ChromaOfOne(quarterSample ? QuarterToHalfSample(mb.mv[0][1]) : mb.mv[0][1]);
  }
  PredictChroma(chroma, 16, ref, -1, x / 2, y / 2, 8, cx, cy, rounding);
}

// Reinstalls the tables just when the rounding changes. Code that installs other half-pel tables
// on these kernels has to update installedRounding_ too, or the early return would keep the wrong
// ones.
void Mpeg4PictureDecoder::UseRounding(int32_t rounding) const {
  if (rounding == installedRounding_) return;
  kernels->table->InstallHalfPelTables(kernels, rounding);
  installedRounding_ = rounding;
}

// Writes the prediction plus residual into the current picture, or a plain copy when there is no
// residual. The blocks are transformed in place, so their coefficients are gone afterwards.
void Mpeg4PictureDecoder::StoreMacroblock(int32_t mbx, int32_t mby, const uint8_t* luma,
                                          const uint8_t* chroma, int16_t (*blocks)[64],
                                          int32_t cbp, bool intra, bool fieldDct) {
  // Intra blocks are added to a prediction of zeros: the sums are the samples clipped to 0..255.
  alignas(16) static const uint8_t kZeroPrediction[256] = {};
  const DecoderKernelsTable& t = *kernels->table;
  if (fieldDct) records_[mby * widthMbs + mbx].flags |= kMbFieldDct;
  uint8_t* dl = currentPlanes.luma + 16 * mby * stride + 16 * mbx;
  uint8_t* dc = currentPlanes.chroma + 8 * mby * stride + 16 * mbx;
  if (!intra && (!blocks || cbp == 0)) {
    t.PutBlock16x8(kernels, luma, dl, stride);
    t.PutBlock16x8(kernels, luma + 128, dl + 8 * stride, stride);
    t.PutBlock16x8(kernels, chroma, dc, stride);
    t.FinishSimd(kernels);
    return;
  }
  for (int32_t b = 0; b < 6; ++b) {
    // Bit 5 of cbp belongs to block 0 and bit 0 to block 5. Uncoded blocks are cleared because the
    // add kernels take blocks in pairs.
    if (intra || ((cbp >> (5 - b)) & 1)) {
      t.InverseDct8x8(kernels, blocks[b], 63);
    } else {
      t.ClearBlock(kernels, blocks[b]);
    }
  }
  const uint8_t* pl = intra ? kZeroPrediction : luma;
  const uint8_t* pc = intra ? kZeroPrediction : chroma;
  if (fieldDct) {
    // With a field transform, blocks 0 and 1 hold the top field's lines and 2 and 3 the bottom
    // field's, so source and destination both advance two lines at a time. Chroma keeps the frame
    // layout.
    t.AddBlockPair(kernels, pl, blocks[0], dl, 32, 2 * stride);
    t.AddBlockPair(kernels, pl + 16, blocks[2], dl + stride, 32, 2 * stride);
  } else {
    t.AddBlockPair(kernels, pl, blocks[0], dl, 16, stride);
    t.AddBlockPair(kernels, pl + 128, blocks[2], dl + 8 * stride, 16, stride);
  }
  t.AddChromaPair(kernels, pc, blocks[4], dc, 16, stride);
  t.FinishSimd(kernels);
}

// A skipped macroblock gets a zero-vector record for later vector prediction and the forward
// reference's samples at the same place.
void Mpeg4PictureDecoder::CopyMacroblock(int32_t mbx, int32_t mby) {
  Mpeg4MbRecord& rec = records_[mby * widthMbs + mbx];
  rec = Mpeg4MbRecord{kMbSkipped, uint8_t(quantiser_), 0, {}, {}};
  // If the forward reference is the current picture itself, the samples stay as they are.
  if (forwardPlanes.luma == currentPlanes.luma) return;
  alignas(16) uint8_t luma[256], chroma[128];
  PredictMacroblock(luma, chroma, forwardPlanes, rec, mbx, mby, 0);
  StoreMacroblock(mbx, mby, luma, chroma, nullptr, 0, false);
}

bool Mpeg4PictureDecoder::DecodeIntraMacroblock(int32_t mbx, int32_t mby, int32_t cbp,
                                                int32_t acPred, bool fieldDct) {
  const int32_t index = mby * widthMbs + mbx;
  alignas(16) int16_t blocks[6][64];
  // Quantiser, packet and intra mark are set before the first block, since blocks 1 to 3 look up
  // their neighbours in this same macroblock.
  mbIntra_[index] = 1;
  mbPacket_[index] = packetStart_;  // its own blocks predict each other
  blockQuant_[index] = uint8_t(quantiser_);
  for (int32_t b = 0; b < 6; ++b) {
    if (!DecodeIntraBlock(blocks[b], index, b, (cbp >> (5 - b)) & 1, acPred)) return false;
  }
  // Written before StoreMacroblock, which may add the field transform flag; assigning it
  // afterwards would erase that flag.
  records_[index] = Mpeg4MbRecord{kMbIntra, uint8_t(quantiser_), 0, {}, {}};
  StoreMacroblock(mbx, mby, nullptr, nullptr, blocks, 63, true, fieldDct);
  return true;
}

// Both fields use the same predictor, not each other's result. Failures show in error_, as there
// is no return value.
void Mpeg4PictureDecoder::DecodeFieldVectors(int32_t rSize, int32_t px, int32_t py,
                                             Mpeg4MbRecord* rec) {
  // The vertical predictor in field units (halved toward zero), the horizontal one as it is.
  for (int32_t f = 0; f < 2; ++f) {
    rec->fieldMv[f][0] = int16_t(DecodeMvdComponent(rSize, px));
    rec->fieldMv[f][1] = int16_t(DecodeMvdComponent(rSize, py / 2));
  }
  const int32_t sx = rec->fieldMv[0][0] + rec->fieldMv[1][0];
  const int32_t sy = rec->fieldMv[0][1] + rec->fieldMv[1][1];
  for (auto& v : rec->mv) {
    // All four block vectors receive the fields' average, so neighbours can predict from this
    // macroblock as from any other. Halves go to the odd value: a sum of 5 gives 3, and so does 7.
    v[0] = int16_t((sx >> 1) | (sx & 1));
    v[1] = int16_t(sy);  // twice the average in field units: the average in frame units
  }
}
