// Visual object, VOL, GOV and VOP headers of ISO/IEC 14496-2 6.2.
#include <cstring>
#include <initializer_list>

#include "decoder/portable/mpeg4_code_tables.h"
#include "decoder/portable/mpeg4_picture_decoder.h"

namespace {
// Bits a vop_time_increment needs: enough for resolution - 1, at least 1.
int32_t IncrementBits(int32_t resolution) {
  // For a resolution of 30000, 29999 still has bit 14 set, so the loop ends at 15. The cap of 16
  // matches the 16-bit field that the resolution is read from.
  int32_t n = 1;
  while (n < 16 && ((resolution - 1) >> n) != 0) ++n;
  return n;
}
}  // namespace

// Keeps the matrix coefficients and the stream kind and steps over the rest. Without a colour
// description colourMatrix keeps its earlier value.
bool Mpeg4PictureDecoder::ParseVisualObject() {
  BitReader& r = reader;
  if (r.BitsLeft() < 6) return false;
  if (r.ReadBit()) {
    if (r.BitsLeft() < 12) return false;
    r.SkipBits(7);  // visual_object_verid, visual_object_priority
  }
  if (r.ReadBits(4) != 1) return false;  // video only
  if (r.BitsLeft() >= 1 && r.ReadBit()) {  // video_signal_type
    if (r.BitsLeft() < 5) return false;
    r.SkipBits(4);  // video_format, video_range
    if (r.ReadBit()) {
      if (r.BitsLeft() < 24) return false;
      // Colour primaries and transfer characteristics are passed over to reach the matrix
      // coefficients.
      r.SkipBits(16);
      colourMatrix = int32_t(r.ReadBits(8));
    }
  }
  streamKind = 3;
  return true;
}

// Parses into locals and writes the members after the last check, so a refused VOL leaves the
// settings of the one before in force.
bool Mpeg4PictureDecoder::ParseVol() {
  BitReader& r = reader;
  const Mpeg4DecodeTables& t = GetMpeg4DecodeTables();
  if (r.BitsLeft() < 42) return false;
  r.SkipBits(9);  // random_accessible_vol, video_object_type_indication
  // Without an identifier the version is 1, which shortens the later syntax: one sprite bit
  // instead of two, and no quarter-sample, newpred or reduced-resolution flags.
  int32_t id = 1;
  if (r.ReadBit()) {
    id = int32_t(r.ReadBits(4));
    r.SkipBits(3);
  }
  int32_t parX = 0, parY = 0;
  const int32_t aspect = int32_t(r.ReadBits(4));
  static const int32_t kPar[6][2] = {{0, 0}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
  if (aspect >= 1 && aspect <= 5) {
    parX = kPar[aspect][0];
    parY = kPar[aspect][1];
  } else if (aspect == 15) {
    if (r.BitsLeft() < 16) return false;
    parX = int32_t(r.ReadBits(8));
    parY = int32_t(r.ReadBits(8));
  }
  int32_t rate = 0;
  if (r.BitsLeft() < 4) return false;
  if (r.ReadBit()) {  // vol_control_parameters
    r.SkipBits(3);    // chroma_format, low_delay
    if (r.ReadBit()) {
      // The rate and buffer fields take 79 bits; the other 19 are the shape, resolution and marker
      // bits read right after them.
      if (r.BitsLeft() < 79 + 19) return false;
      const uint32_t high = r.ReadBits(15);
      r.SkipBits(1);
      const uint32_t low = r.ReadBits(15);
      rate = int32_t((high << 15 | low) & 0x7FFFFFFF);
      r.SkipBits(1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // buffer size and occupancy
    }
  }
  if (r.BitsLeft() < 19) return false;
  if (r.ReadBits(2) != 0) return false;  // rectangular only
  r.SkipBits(1);
  const int32_t resolution = int32_t(r.ReadBits(16));
  r.SkipBits(1);
  if (resolution < 1) return false;
  const int32_t bits = IncrementBits(resolution);
  int32_t duration = 0, fixedIncrement = 0;
  if (r.ReadBit()) {
    if (r.BitsLeft() < bits) return false;
    const int32_t increment = int32_t(r.ReadBits(bits));
    // Duration in units of 100 ns: an increment of 1001 at resolution 30000 gives 333666. The
    // product needs 64 bits, as 1001 x 10000000 already exceeds 32.
    duration = int32_t(int64_t{increment} * 10000000 / resolution);
    fixedIncrement = increment;
  }
  if (r.BitsLeft() < 33 + 4) return false;
  r.SkipBits(1);
  const int32_t width = int32_t(r.ReadBits(13));
  r.SkipBits(1);
  const int32_t height = int32_t(r.ReadBits(13));
  r.SkipBits(1);
  const int32_t isInterlaced = int32_t(r.ReadBit());
  r.SkipBits(1);  // obmc_disable
  // With the one-bit form a set flag means a static sprite, so GMC (2) can be signalled just by
  // the two-bit form.
  const int32_t sprite = int32_t(r.ReadBits(id == 1 ? 1 : 2));
  // Static sprites are not decoded; GMC is.
  if (sprite != 0 && sprite != 2) return false;
  int32_t points = 0, accuracy = 0;
  if (sprite == 2) {
    if (r.BitsLeft() < 9) return false;
    points = int32_t(r.ReadBits(6));
    accuracy = int32_t(r.ReadBits(2));
    // Four points (perspective) belong to static sprites; brightness changes are not decoded.
    if (points > 3 || r.ReadBit()) return false;
  }
  if (r.BitsLeft() < 3) return false;
  if (r.ReadBit()) return false;  // not_8_bit
  const int32_t quant = int32_t(r.ReadBit());
  // Starting from the defaults means a VOL without its own matrices does not inherit those of an
  // earlier VOL.
  uint8_t intra[64], inter[64];
  std::memcpy(intra, t.defaultIntraMatrix, 64);
  std::memcpy(inter, t.defaultInterMatrix, 64);
  if (quant) {
    for (uint8_t* m : {intra, inter}) {
      if (r.BitsLeft() < 1) return false;
      if (!r.ReadBit()) continue;
      if (r.BitsLeft() < 513) return false;
      int32_t last = 0, i = 0;
      for (; i < 64; ++i) {
        const int32_t v = int32_t(r.ReadBits(8));
        if (v == 0) break;
        last = v;
        m[t.zigzag[i]] = uint8_t(v);
      }
      // A list that begins with 0 loads nothing: the default stays.
      if (i == 0) continue;
      // A list cut short by a 0 repeats its last value: 8, 17, 0 sets the first two zigzag
      // positions and puts 17 in the other 62.
      for (; i < 64; ++i) m[t.zigzag[i]] = uint8_t(last);
    }
  }
  int32_t qpel = 0;
  if (r.BitsLeft() < 4) return false;
  if (id != 1) qpel = int32_t(r.ReadBit());
  if (!r.ReadBit()) return false;  // complexity estimation is not skipped: refused
  const int32_t resyncDisable = int32_t(r.ReadBit());
  if (r.ReadBit()) return false;  // data partitioning (and with it reversible VLC)
  if (id != 1) {
    if (r.BitsLeft() < 2) return false;
    if (r.ReadBit()) return false;  // newpred
    if (r.ReadBit()) return false;  // reduced resolution VOPs
  }
  if (r.BitsLeft() < 1 || r.ReadBit()) return false;  // scalability
  if (width < 1 || height < 1) return false;
  verid = id;
  timeResolution = resolution;
  timeBits = bits;
  interlaced = isInterlaced;
  quarterSample = qpel;
  spriteEnable = sprite;
  warpingPoints = points;
  warpingAccuracy = accuracy;
  quantType = quant;
  std::memcpy(intraMatrix, intra, 64);
  std::memcpy(interMatrix, inter, 64);
  resyncMarkerDisable = resyncDisable;
  displayWidth = width;
  displayHeight = height;
  progressiveSequence = progressiveFrame = 1;
  frameDuration = duration;
  fixedIncrement_ = fixedIncrement;
  // Stays 0 without a fixed rate; DecodePicture then derives it from a B-VOP's distance to its
  // forward reference.
  frameTicks_ = fixedIncrement;
  bitRate = rate * 400;
  aspectX = aspectY = 0;
  if (parX > 0 && parY > 0) {
    // Picture size times pixel aspect, divided by 16 with rounding: 720x576 with 12:11 gives 540
    // and 396.
    aspectX = (width * parX + 8) >> 4;
    aspectY = (height * parY + 8) >> 4;
  }
  streamKind = 3;
  volAccepted = 1;
  return true;
}

// Fills the first warpingPoints entries and leaves the others as they were, so ParseVop passes
// zeroed arrays; ReadResyncMarker discards the result.
bool Mpeg4PictureDecoder::DecodeSpriteTrajectory(int32_t du[3], int32_t dv[3]) {
  BitReader& r = reader;
  for (int32_t k = 0; k < warpingPoints; ++k) {
    for (int32_t* d : {du + k, dv + k}) {
      // dmv_length: 00 is 0, 01x 1-2, 10x 3-4, then 110 5 and each further 1 one more.
      if (r.BitsLeft() < 3) return false;
      int32_t length;
      const int32_t prefix = int32_t(r.ReadBits(2));
      if (prefix == 0) {
        length = 0;
      } else if (prefix < 3) {
        // Prefix 10 followed by a 1 gives 2 x 2 - 1 + 1 = 4.
        length = 2 * prefix - 1 + int32_t(r.ReadBit());
      } else {
        length = 5;
        while (r.BitsLeft() > 0 && r.ReadBit()) {
          if (++length > 14) return false;
        }
      }
      if (r.BitsLeft() < length + 1) return false;
      int32_t value = 0;
      if (length > 0) {
        value = int32_t(r.ReadBits(length));
        // A leading 0 bit marks a negative difference: with length 3, 110 is 6 and 001 is 1 - 7 =
        // -6.
        if (!(value >> (length - 1))) value -= (1 << length) - 1;
      }
      *d = value;
      r.SkipBits(1);  // marker
    }
  }
  return true;
}

bool Mpeg4PictureDecoder::ParseGov() {
  BitReader& r = reader;
  if (r.BitsLeft() < 20) return false;
  const int32_t hours = int32_t(r.ReadBits(5));
  const int32_t minutes = int32_t(r.ReadBits(6));
  r.SkipBits(1);
  const int32_t seconds = int32_t(r.ReadBits(6));
  // Both bases are set, so the next VOP counts its seconds from this time code whichever base its
  // type uses.
  timeBase = previousTimeBase = (hours * 60 + minutes) * 60 + seconds;
  closedGov = int32_t(r.ReadBit());
  r.SkipBits(1);
  return true;
}

// Needs an accepted VOL, whose time and sprite settings decide the field sizes. State changes
// after the last check, so a refused VOP does not move the time bases.
bool Mpeg4PictureDecoder::ParseVop() {
  BitReader& r = reader;
  if (!volAccepted || r.BitsLeft() < 8) return false;
  const int32_t type = int32_t(r.ReadBits(2)) + 1;
  if (type == 4 && spriteEnable != 2) return false;  // S-VOPs need GMC
  int64_t modulo = 0;
  while (r.BitsLeft() > 0 && r.ReadBit()) {
    if (++modulo > 3600) return false;
  }
  if (r.BitsLeft() < timeBits + 3) return false;
  r.SkipBits(1);
  const int32_t increment = int32_t(r.ReadBits(timeBits));
  r.SkipBits(1);
  // The reference shown after a B-VOP is decoded before it and has already moved timeBase, so
  // B-VOPs count from the base before. At resolution 25, after references in seconds 0 and 1, a
  // B-VOP with modulo 0 and increment 12 gets time 12, not 37.
  const int64_t second = modulo + (type == 3 ? previousTimeBase : timeBase);
  const int32_t coded = int32_t(r.ReadBit());
  // A VOP that is not coded keeps the quantiser and f_codes of the one before.
  int32_t rounding = 0, thr = 0, quant = vopQuant, fwd = fcodeForward, bwd = fcodeBackward;
  int32_t tff = 0, alternate = 0, du[3] = {}, dv[3] = {};
  if (coded) {
    if (type == 2 || type == 4) {
      if (r.BitsLeft() < 1) return false;
      rounding = int32_t(r.ReadBit());
    }
    if (r.BitsLeft() < 3 + 2 + 5) return false;
    thr = int32_t(r.ReadBits(3));
    if (interlaced) {
      tff = int32_t(r.ReadBit());
      alternate = int32_t(r.ReadBit());
    }
    if (type == 4 && !DecodeSpriteTrajectory(du, dv)) return false;
    if (r.BitsLeft() < 5) return false;
    quant = int32_t(r.ReadBits(5));
    if (type != 1) {
      if (r.BitsLeft() < 3) return false;
      fwd = int32_t(r.ReadBits(3));
      if (fwd == 0) return false;
    }
    if (type == 3) {
      if (r.BitsLeft() < 3) return false;
      bwd = int32_t(r.ReadBits(3));
      if (bwd == 0) return false;
    }
  }
  codingType = type;
  pictureStructure = 3;
  // B-VOPs leave the bases alone, so several in a row count from the same second.
  if (type != 3) {
    previousTimeBase = timeBase;
    timeBase = second;
  }
  vopTime = int64_t{timeResolution} * second + increment;
  vopCoded = coded;
  roundingType = rounding;
  intraDcVlcThr = thr;
  vopQuant = quant < 1 ? 1 : quant;
  fcodeForward = fwd;
  fcodeBackward = bwd;
  alternateVerticalScan = alternate;
  topFieldFirst = tff;
  if (type == 4) {
    for (int32_t k = 0; k < 3; ++k) {
      warpDu[k] = du[k];
      warpDv[k] = dv[k];
    }
  }
  // DecodePicture skips this many bits to reach the first macroblock without parsing the header
  // again.
  vopHeaderBits = r.BitsConsumed();
  return true;
}
