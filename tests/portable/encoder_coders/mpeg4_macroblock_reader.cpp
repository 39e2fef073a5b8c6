/*
 * Parses the macroblock layer of an MPEG-4 part 2 stream, keeps what was read for each macroblock
 * and tallies the cases met in a census. ReadMpeg4Macroblocks takes the picture size and time
 * resolution from the header reader, looks for VOP start codes, fills a VopState from each VOP
 * header and hands the bits to a MacroblockReader. Vectors, patterns and quantisers are worked
 * out, but DC and coefficient values are only stepped over and checked for form. The macroblocks
 * of the latest I- or P-VOP are kept, because B-VOPs depend on them. The first failure stops the
 * reading and leaves its text in the census.
 */
#include "tests/portable/encoder_coders/mpeg4_macroblock_reader.h"

#include <algorithm>
#include <cstdlib>

#include "encoder/coders/mpeg4/mpeg4_vlc_tables.h"
#include "encoder/core/mpeg_vlc_tables.h"
#include "tests/portable/encoder_coders/mpeg4_header_reader.h"
#include "tests/portable/encoder_coders/test_bit_reader.h"

namespace {

using Bits = TestBits;
using Vlc = TestVlc;

// Lies above anything Event packs from a last flag and 8-bit runs and levels, so an escape can't
// be mistaken for an event.
constexpr int32_t kEscape = 1 << 20;
// Packs an event into one integer for table values and map keys: last 1, run 2, level 3 gives
// 65536 + 512 + 3 = 66051. Run and level must each fit in 8 bits.
int32_t Event(int32_t last, int32_t run, int32_t level) { return (last << 16) | (run << 8) | level; }

// The reach of the direct codes, indexed first by the last flag. lmax[last][run] is the largest
// level for a run below runs[last], and rmax[last][level - 1] the largest run for a level up to
// levels[last]; beyond those bounds the arrays must not be indexed.
struct LimitTables {
  const uint8_t* lmax[2];
  int32_t runs[2];
  const uint8_t* rmax[2];
  int32_t levels[2];
};

// Decoding tables built from the encoder's own code tables, plus the code lengths needed to work
// out which escape form is shortest.
struct Tables {
  Vlc intraMcbpc, interMcbpc, cbpy, dcLuminance, dcChrominance, motion;
  Vlc coefficients[2];  // 0 inter, 1 intra: Event(last, run, |level|), or kEscape
  // Code length without the sign of each (table, last, run, |level|).
  std::map<int32_t, int32_t> lengths[2];
  LimitTables limits[2];

  Tables() {
    // The macroblock type and the two chroma pattern bits share one value: type 3 with cbpc 1 is
    // stored as 13 and taken apart again by / 4 and & 3. Stuffing gets -2 so that the caller can
    // tell it from an unreadable code and read on.
    for (const Mpeg4McbpcEntry& e : kMpeg4IntraMcbpc) intraMcbpc.Add(e.text, 4 * e.mbType + e.cbpc);
    intraMcbpc.Add(kMpeg4McbpcIntraStuffing, -2);
    for (const Mpeg4McbpcEntry& e : kMpeg4InterMcbpc) interMcbpc.Add(e.text, 4 * e.mbType + e.cbpc);
    interMcbpc.Add(kMpeg4McbpcInterStuffing, -2);
    for (int32_t i = 0; i < 16; ++i) cbpy.Add(kMpeg4Cbpy[i], i);
    for (const VlcTextEntry& e : kMpeg4DcSizeLuminance) dcLuminance.Add(e.text, e.run);
    for (const VlcTextEntry& e : kMpeg4DcSizeChrominance) dcChrominance.Add(e.text, e.run);
    for (int32_t m = 0; m <= 32; ++m) motion.Add(kMpeg4MotionCodeCodes[m].code, kMpeg4MotionCodeCodes[m].length, m);
    // Intra and inter blocks use the same code words but give them different events, so each code
    // is entered twice.
    for (const Mpeg4TcoefRecord& r : kMpeg4Tcoef) {
      uint32_t code = 0;
      int32_t length = 0;
      ParseVlcText(r.text, &code, &length);
      coefficients[0].Add(code, length, Event(r.interLast, r.interRun, r.interLevel));
      coefficients[1].Add(code, length, Event(r.intraLast, r.intraRun, r.intraLevel));
      lengths[0][Event(r.interLast, r.interRun, r.interLevel)] = length;
      lengths[1][Event(r.intraLast, r.intraRun, r.intraLevel)] = length;
    }
    coefficients[0].Add(kMpeg4TcoefEscape, kEscape);
    coefficients[1].Add(kMpeg4TcoefEscape, kEscape);
    limits[0] = {{kMpeg4InterLmaxLast0, kMpeg4InterLmaxLast1}, {27, 41}, {kMpeg4InterRmaxLast0, kMpeg4InterRmaxLast1}, {12, 3}};
    limits[1] = {{kMpeg4IntraLmaxLast0, kMpeg4IntraLmaxLast1}, {15, 21}, {kMpeg4IntraRmaxLast0, kMpeg4IntraRmaxLast1}, {27, 8}};
  }
  // Length with the sign bit of the direct code of an event, 0 when it has none.
  int32_t Length(int32_t table, int32_t last, int32_t run, int32_t level) const {
    // The bounds keep the key unambiguous, since a level above 255 would spill into the run bits
    // of Event.
    if (level < 1 || level > 27 || run > 63) return 0;
    const auto it = lengths[table].find(Event(last, run, level));
    return it == lengths[table].end() ? 0 : it->second + 1;
  }
};

// The tables are built on the first call and shared by every reader after it.
const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

// The VOP header fields the macroblock layer needs. quantiser is only the starting value; the
// running one lives in MacroblockReader.
struct VopState {
  int32_t type = 0;
  int32_t quantiser = 0;
  int32_t fcodeForward = 1, fcodeBackward = 1;
  int32_t mbWidth = 0, mbHeight = 0;
  bool interlaced = false;
};

// Reads the macroblocks of one VOP. It holds references to the bit reader, the census and the VOP
// state, which must outlive it, and a new one is made for each VOP so that quantiser and
// predictors start afresh.
class MacroblockReader {
 public:
  MacroblockReader(Bits& b, Mpeg4MacroblockCensus& c, const VopState& v) : b_(b), c_(c), v_(v), t_(GetTables()) {}

  // Keeps only the first error, so the precise message of an inner method survives the general one
  // that Read adds on the way out. It returns false to let callers fail in one statement. vops has
  // already been incremented for the current VOP, hence the - 1.
  bool Fail(const std::string& what) {
    if (c_.ok) {
      c_.ok = false;
      c_.error = "VOP " + std::to_string(c_.vops - 1) + " macroblock " + std::to_string(mb_) + ": " + what;
    }
    return false;
  }

  // anchor is used for B-VOPs only and must then have an entry for each macroblock of the picture.
  bool Read(std::vector<Mpeg4MacroblockInfo>& out, const std::vector<Mpeg4MacroblockInfo>* anchor) {
    const int32_t w = v_.mbWidth;
    out.assign(static_cast<size_t>(w) * v_.mbHeight, Mpeg4MacroblockInfo{});
    quantiser_ = v_.quantiser;
    for (mb_ = 0; mb_ < w * v_.mbHeight; ++mb_) {
      Mpeg4MacroblockInfo& m = out[mb_];
      m.type = v_.type;
      // The B-VOP vector predictors start from zero in each macroblock row. P-VOPs don't use them;
      // they predict from neighbouring macroblocks.
      if (mb_ % w == 0) pmvForward_[0] = pmvForward_[1] = pmvBackward_[0] = pmvBackward_[1] = 0;
      const bool ok = v_.type == 2 ? ReadB(m, (*anchor)[mb_]) : ReadIntraOrP(m, out);
      if (!ok || b_.PastEnd()) return Fail("past the data or unreadable");
    }
    return true;
  }

 private:
  // Reads one vector component and adds it to its prediction. With fcode 3, f is 4: magnitude 5
  // and residual 2 give (5 - 1) * 4 + 2 + 1 = 19. On a prediction of 120 that makes 139, above the
  // limit of 127, so it wraps by 256 to -117. An unreadable code returns 0, a valid value too, so
  // callers must check c_.ok.
  int32_t ReadVectorComponent(int32_t prediction, int32_t vopFcode) {
    const int32_t magnitude = t_.motion.Read(b_);
    if (magnitude < 0) return Fail("motion code"), 0;
    int32_t code = magnitude;
    if (magnitude != 0 && b_.Get(1)) code = -magnitude;
    if (magnitude > 16) ++c_.longVectors;
    const int32_t rSize = vopFcode - 1;
    const int32_t f = 1 << rSize;
    int32_t diff = code;
    if (f > 1 && code != 0) {
      const int32_t residual = static_cast<int32_t>(b_.Get(rSize));
      diff = (magnitude - 1) * f + residual + 1;
      if (code < 0) diff = -diff;
    }
    int32_t vector = prediction + diff;
    if (vector < -32 * f) vector += 64 * f;
    if (vector > 32 * f - 1) vector -= 64 * f;
    return vector;
  }

  bool ReadDc(int32_t block) {
    const bool luminance = block < 4;
    const int32_t size = (luminance ? t_.dcLuminance : t_.dcChrominance).Read(b_);
    if (size < 0) return Fail("dct_dc_size");
    (luminance ? c_.luminanceDcSizes : c_.chrominanceDcSizes)[size]++;
    // The differential is skipped, not rebuilt; only its size is counted. Its bits must still be
    // consumed to stay in step, and sizes above 8 are followed by a marker bit.
    if (size > 0) b_.Get(size);
    if (size > 8 && b_.Get(1) != 1) return Fail("DC marker");
    return true;
  }

  // One TCOEF event; false at an unreadable code. Checks the escape form the rules choose.
  bool ReadEvent(int32_t table, int32_t* last, int32_t* run, int32_t* level) {
    const int32_t e = t_.coefficients[table].Read(b_);
    if (e < 0) return Fail("TCOEF code");
    if (e != kEscape) {
      *last = e >> 16;
      *run = (e >> 8) & 0xFF;
      *level = e & 0xFF;
      if (b_.Get(1)) *level = -*level;
      return true;
    }
    // After the escape code, a 0 bit means type 1, 10 means type 2 and 11 means type 3.
    int32_t type = 3;
    if (b_.Get(1) == 0) {
      type = 1;
    } else if (b_.Get(1) == 0) {
      type = 2;
    }
    const LimitTables& l = t_.limits[table];
    if (type == 3) {
      *last = static_cast<int32_t>(b_.Get(1));
      *run = static_cast<int32_t>(b_.Get(6));
      if (b_.Get(1) != 1) return Fail("escape marker");
      *level = static_cast<int32_t>(b_.Get(12));
      // The level is a 12-bit two's complement number, so 4095 becomes -1.
      if (*level >= 2048) *level -= 4096;
      if (b_.Get(1) != 1) return Fail("escape marker");
      if (*level == 0) return Fail("escape level 0");
    } else {
      const int32_t inner = t_.coefficients[table].Read(b_);
      if (inner < 0 || inner == kEscape) return Fail("escaped TCOEF code");
      *last = inner >> 16;
      *run = (inner >> 8) & 0xFF;
      int32_t a = inner & 0xFF;
      // Type 1 codes the level less LMAX, type 2 the run less RMAX + 1. With an LMAX of 12, a
      // coded level 3 stands for 15; with an RMAX of 10, a coded run 2 stands for 13. The checks
      // come first because they guard the array indices.
      if (type == 1) {
        if (*run >= l.runs[*last]) return Fail("type 1 escape beyond LMAX");
        a += l.lmax[*last][*run];
      } else {
        if (a > l.levels[*last]) return Fail("type 2 escape beyond RMAX");
        *run += l.rmax[*last][a - 1] + 1;
      }
      *level = b_.Get(1) ? -a : a;
    }
    ++c_.escapes[type];
    // The form the coder must have chosen for (last, run, level).
    const int32_t a = std::abs(*level);
    if (Lengthless(table, *last, *run, a) != 0) {
      return Fail("escape type " + std::to_string(type) + " of an event with a direct code: table " + std::to_string(table) + " last " + std::to_string(*last) + " run " + std::to_string(*run) + " level " + std::to_string(*level));
    }
    // The lengths type 1 and type 2 would need, with 99 for a form that can't code the event. The
    // escape code takes 7 bits and the form bits 1 or 2, hence 8 and 9 plus the inner code with
    // its sign.
    int32_t type1 = 99, type2 = 99;
    if (*run < l.runs[*last] && a <= 2 * l.lmax[*last][*run] && a > l.lmax[*last][*run]) {
      const int32_t n = Lengthless(table, *last, *run, a - l.lmax[*last][*run]);
      if (n) type1 = 8 + n;
    }
    if (a <= l.levels[*last] && *run <= 2 * l.rmax[*last][a - 1] + 1 && *run > l.rmax[*last][a - 1]) {
      const int32_t n = Lengthless(table, *last, *run - l.rmax[*last][a - 1] - 1, a);
      if (n) type2 = 9 + n;
    }
    // Type 3 has a fixed length of 7 + 2 + 1 + 6 + 1 + 12 + 1 = 30 bits, so a shorter form must be
    // below 30. On a tie type 2 wins: inner codes of 10 and 9 bits make 18 either way, and type 2
    // is due.
    const int32_t chosen = (type1 < type2 && type1 < 30) ? 1 : (type2 < 30 ? 2 : 3);
    if (chosen != type) return Fail("escape type " + std::to_string(type) + " where " + std::to_string(chosen) + " is due");
    if (type == 2 && type1 == type2) ++c_.escapeTies;
    return true;
  }
  // Gives the code length with the sign bit, where 0 means the event has no direct code; the
  // escape checks above rely on that 0.
  int32_t Lengthless(int32_t table, int32_t last, int32_t run, int32_t level) const {
    return t_.Length(table, last, run, level);
  }

  // first is 1 for intra blocks, whose DC is coded apart, and 0 for inter blocks. Each event skips
  // run positions and fills one, so from position 1 a run of 62 lands on 63, the last place, and
  // any further event fails.
  bool ReadBlockEvents(int32_t table, int32_t first) {
    int32_t position = first;
    for (;;) {
      int32_t last = 0, run = 0, level = 0;
      if (!ReadEvent(table, &last, &run, &level)) return false;
      position += run;
      if (position > 63) return Fail("more than 64 coefficients");
      ++position;
      if (last) return true;
    }
  }

  bool ReadBlocks(bool intra, int32_t pattern) {
    for (int32_t k = 0; k < 6; ++k) {
      if (intra && !ReadDc(k)) return false;
      // The pattern's top bit, 32, is luma block 0 and its lowest is block 5, so 33 reads events
      // for blocks 0 and 5. Intra blocks have their DC whatever the pattern says.
      if ((pattern & (32 >> k)) && !ReadBlockEvents(intra ? 1 : 0, intra ? 1 : 0)) return false;
    }
    return true;
  }

  // The result stays within 1 to 31, so 30 + 2 gives 31; later changes build on the clamped value.
  void ChangeQuantiser(int32_t change) { quantiser_ = std::clamp(quantiser_ + change, 1, 31); }

  bool ReadIntraOrP(Mpeg4MacroblockInfo& m, const std::vector<Mpeg4MacroblockInfo>& vop) {
    if (v_.type == 1 && b_.Get(1)) {
      m.coded = false;
      m.quantiser = quantiser_;
      ++c_.notCoded;
      return true;
    }
    int32_t value = -2;
    while (value == -2) value = (v_.type == 0 ? t_.intraMcbpc : t_.interMcbpc).Read(b_);
    if (value < 0) return Fail("mcbpc");
    const int32_t mbType = value / 4;
    // Type 2, with four vectors, is refused along with types above 4, so the rest only has to
    // handle inter (0, 1) and intra (3, 4), where 1 and 4 carry a quantiser change.
    if (mbType == 2 || mbType > 4) return Fail("mb_type " + std::to_string(mbType));
    m.intra = mbType >= 3;
    if (m.intra) {
      ++c_.intra;
      m.acPrediction = b_.Get(1) != 0;
      c_.acPredicted += m.acPrediction;
    }
    const int32_t cbpy = t_.cbpy.Read(b_);
    if (cbpy < 0) return Fail("cbpy");
    // Inter macroblocks code the luma pattern inverted. A cbpy of 15 with chroma bits 1 gives
    // pattern 61 in an intra macroblock but 1 in an inter one.
    m.pattern = ((m.intra ? cbpy : cbpy ^ 15) << 2) | (value & 3);
    if (mbType == 1 || mbType == 4) {
      static const int32_t kChange[4] = {-1, -2, 1, 2};
      ChangeQuantiser(kChange[b_.Get(2)]);
      ++c_.dquant;
    }
    m.quantiser = quantiser_;
    if (v_.interlaced) {
      // The DCT type bit is there only when the macroblock is intra or has coded blocks, and the
      // field prediction bit only when it is inter. Reading either in the wrong case would shift
      // all that follows.
      if (m.intra || m.pattern) b_.Get(1);
      if (!m.intra && b_.Get(1)) return Fail("field prediction");
    }
    if (!m.intra) {
      const int32_t w = v_.mbWidth, x = mb_ % w, y = mb_ / w;
      auto vector = [&](int32_t index, int32_t c) {
        const Mpeg4MacroblockInfo& n = vop[index];
        return n.intra ? 0 : n.forward[c];
      };
      for (int32_t c = 0; c < 2; ++c) {
        // A missing left neighbour counts as zero. In the first row the left vector stands in for
        // all three candidates and so becomes the median; in later rows the last column takes zero
        // for the one above right.
        const int32_t left = x > 0 ? vector(mb_ - 1, c) : 0;
        int32_t above = left, aboveRight = left;
        if (y > 0) {
          above = vector(mb_ - w, c);
          aboveRight = x < w - 1 ? vector(mb_ - w + 1, c) : 0;
        }
        // Median of three: left 4, above 10 and above right 6 give max(4, min(10, 6)) = 6.
        const int32_t median = std::max(std::min(left, above), std::min(std::max(left, above), aboveRight));
        m.forward[c] = ReadVectorComponent(median, v_.fcodeForward);
      }
    }
    return c_.ok && ReadBlocks(m.intra, m.pattern);
  }

  bool ReadB(Mpeg4MacroblockInfo& m, const Mpeg4MacroblockInfo& colocated) {
    m.quantiser = quantiser_;
    // A B macroblock whose co-located macroblock was skipped in the latest anchor has no bits at
    // all, so this must be decided before anything is read.
    if (!colocated.coded) {
      m.coded = false;
      ++c_.colocatedSkipped;
      return true;
    }
    if (b_.Get(1)) {
      m.direct = true;
      ++c_.directWithoutDelta;
      return true;
    }
    const bool withPattern = b_.Get(1) == 0;
    // The type is coded as the number of zeros before a 1. Four zeros are no valid type.
    int32_t zeros = 0;
    while (zeros < 4 && b_.Get(1) == 0) ++zeros;
    if (zeros > 3) return Fail("mb_type");
    // 1 direct, 01 interpolate, 001 backward, 0001 forward.
    m.direct = zeros == 0;
    const bool forward = zeros == 1 || zeros == 3;
    const bool backward = zeros == 1 || zeros == 2;
    if (withPattern) m.pattern = static_cast<int32_t>(b_.Get(6));
    if (!m.direct && m.pattern) {
      // A 0 bit keeps the quantiser, 10 lowers it by 2 and 11 raises it by 2. Direct macroblocks
      // and those without coded blocks have no such field.
      if (b_.Get(1)) {
        ChangeQuantiser(b_.Get(1) ? 2 : -2);
        ++c_.dbquant;
      }
    }
    m.quantiser = quantiser_;
    if (v_.interlaced) {
      if (m.pattern) b_.Get(1);
      if (!m.direct && b_.Get(1)) return Fail("field prediction");
    }
    if (forward) {
      // The vector just read becomes the next prediction in its direction. A macroblock that
      // doesn't use a direction leaves that predictor as it was.
      for (int32_t c = 0; c < 2; ++c) pmvForward_[c] = m.forward[c] = ReadVectorComponent(pmvForward_[c], v_.fcodeForward);
    }
    if (backward) {
      for (int32_t c = 0; c < 2; ++c) {
        pmvBackward_[c] = m.backward[c] = ReadVectorComponent(pmvBackward_[c], v_.fcodeBackward);
      }
    }
    if (m.direct) {
      // The delta is coded without prediction and with fcode 1, which limits each component to -32
      // to 31.
      for (int32_t c = 0; c < 2; ++c) m.directDelta[c] = ReadVectorComponent(0, 1);
      ++c_.directWithDelta;
    }
    return c_.ok && ReadBlocks(false, m.pattern);
  }

  Bits& b_;
  Mpeg4MacroblockCensus& c_;
  const VopState& v_;
  const Tables& t_;
  // Index of the current macroblock in raster order, which gives the neighbours' positions and the
  // place named in error messages.
  int32_t mb_ = 0;
  int32_t quantiser_ = 0;
  int32_t pmvForward_[2] = {}, pmvBackward_[2] = {};
};

// The number of bits that hold v: 25000 lies between 2^14 and 2^15, so it needs 15, and 0 needs
// none.
int32_t SignificantBits(int32_t v) {
  int32_t n = 0;
  while ((1 << n) <= v) ++n;
  return n;
}

}  // namespace

Mpeg4MacroblockCensus ReadMpeg4Macroblocks(const std::vector<uint8_t>& s) {
  Mpeg4MacroblockCensus census;
  const Mpeg4Headers headers = ReadMpeg4Headers(s);
  if (!headers.ok || headers.layers.empty()) {
    census.ok = false;
    census.error = "headers";
    return census;
  }
  const Mpeg4VolFields& layer = headers.layers[0];
  VopState v;
  // Partly covered macroblocks count as whole ones, so a height of 180 gives 12 rows.
  v.mbWidth = (layer.width + 15) / 16;
  v.mbHeight = (layer.height + 15) / 16;
  v.interlaced = layer.interlaced == 1;
  const int32_t incrementBits = SignificantBits(layer.timeResolution);
  std::vector<Mpeg4MacroblockInfo> anchor(static_cast<size_t>(v.mbWidth) * v.mbHeight);
  for (size_t i = 0; i + 4 <= s.size() && census.ok; ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1 || s[i + 3] != 0xB6) continue;
    Bits b(s, i + 4);
    ++census.vops;
    v.type = static_cast<int32_t>(b.Get(2));
    // The seconds count is a run of 1 bits closed by a 0. Its value isn't needed here, since the
    // header reader works out the times.
    while (b.Get(1)) {
    }
    b.Get(1);
    b.Get(incrementBits);
    b.Get(1);
    if (b.Get(1) != 1) {
      census.ok = false;
      census.error = "vop_coded 0";
      break;
    }
    // The rounding bit exists in P-VOPs only. The fields from here on depend on type and
    // interlacing, and the macroblock data starts directly after them.
    if (v.type == 1) b.Get(1);
    b.Get(3);
    if (v.interlaced) b.Get(2);
    v.quantiser = static_cast<int32_t>(b.Get(5));
    if (v.type != 0) v.fcodeForward = static_cast<int32_t>(b.Get(3));
    if (v.type == 2) v.fcodeBackward = static_cast<int32_t>(b.Get(3));
    std::vector<Mpeg4MacroblockInfo> vop;
    MacroblockReader reader(b, census, v);
    // The reader has already put its error in the census, so there is nothing to add.
    if (!reader.Read(vop, &anchor)) break;
    // next_start_code: a 0 bit, 1 bits to the boundary, then a start code or the end.
    bool stuffing = b.Get(1) == 0;
    while (!b.Aligned()) stuffing = stuffing && b.Get(1) == 1;
    const size_t end = b.Byte();
    // The last VOP may end with the data; any other must be followed by a start code prefix at
    // exactly this byte. This catches a macroblock layer that was misread without an invalid code.
    const bool startCode = end == s.size() || (end + 3 <= s.size() && s[end] == 0 && s[end + 1] == 0 && s[end + 2] == 1);
    if (!stuffing || !startCode) {
      census.ok = false;
      census.error = "VOP " + std::to_string(census.vops - 1) + " does not end with next_start_code at its last macroblock";
      break;
    }
    // B-VOPs are never references, so the anchor stays for the next one. The copy has to be made
    // before vop is moved into the census.
    if (v.type != 2) anchor = vop;
    census.macroblocks.push_back(std::move(vop));
    // The loop's own increment brings i to end, so the search goes on at the next start code
    // without scanning the VOP's data again.
    i = end - 1;
  }
  return census;
}
