/*
 * Turns requested encoder settings into ones the chosen format allows, changing them in place and
 * filling in the derived profile, level and flags. ValidateEncoderParams drives the work: it makes
 * the GOP structure consistent, runs the range checks, calls the level selector of the format and
 * finally caps the motion search. The order matters, because the selectors index the frame rate
 * table with an index that the range check has verified, and the search cap reads the level and
 * flags a selector has stored. Some bad values are replaced or lowered, while others make the
 * validation fail.
 */
#include "encoder/core/param_validation.h"

#include <algorithm>
#include <cmath>

#include "encoder/core/codec_private_data.h"
#include "encoder/core/enc_debug_print.h"
#include "encoder/core/frame_rate_table.h"
#include "encoder/core/vc1_level_table.h"
#include "module/portable/cpu_features.h"

namespace {

// Indexes the table without a check, so frameRateIndex must already have passed
// IsValidFrameRateIndex.
double FrameRateOf(const EncoderParams* p) { return kFrameRates[p->frameRateIndex].rate; }

// The level is matched against the low four bits of profileLevel: 0x48 finds the row of level 8,
// 0x44 that of level 4.
struct Mpeg2LevelRow {
  int32_t level;
  int32_t fCodeH, fCodeV;
  int32_t maxWidth, maxHeight;
  int64_t maxSamplesPerSecond;
  int32_t maxBitRate;
  int32_t maxVbv;
};

const Mpeg2LevelRow kMpeg2Levels[4] = {
    {4, 9, 5, 1920, 1152, 62668800, 80000000, 597},
    {6, 9, 5, 1440, 1152, 47001600, 60000000, 448},
    {8, 8, 5, 720, 576, 10368000, 15000000, 112},
    {10, 7, 4, 352, 288, 3041280, 4000000, 29},
};

// An unlisted level gets the row of level 8, so the caller always has limits to apply.
const Mpeg2LevelRow& Mpeg2Row(int32_t level) {
  for (const Mpeg2LevelRow& row : kMpeg2Levels) {
    if (row.level == level) return row;
  }
  return kMpeg2Levels[2];
}

// The macroblocks field is compared as an area of 256 samples each, and indication is the value
// stored as profileLevel when the row is chosen.
struct Mpeg4LevelRow {
  int32_t kbitPerSecond;
  int32_t vbv;
  int32_t macroblocks;
  int32_t macroblocksPerSecond;
  bool interlace;
  int32_t indication;
};

const Mpeg4LevelRow kMpeg4Levels[10] = {
    {64, 10, 99, 1485, false, 1},        {128, 40, 396, 5940, false, 2},
    {384, 40, 396, 11880, false, 3},     {128, 10, 99, 2970, false, 241},
    {384, 40, 396, 5940, false, 242},    {768, 40, 396, 11880, false, 243},
    {1500, 65, 396, 11880, false, 247},  {3000, 80, 792, 23760, true, 244},
    {8000, 112, 1620, 48600, true, 245}, {80000, 448, 8640, 256000, true, 255},
};

struct H264LevelRow {
  int32_t levelIdc;
  int32_t maxMbps;
  int32_t maxFs;
  int32_t maxBrKbit;
  int32_t maxCpbKbit;
};

// The rows run from the lowest level to the highest and no limit falls from one row to the next.
// SelectH264Level relies on this when it stops at the first row that does not fit.
const H264LevelRow kH264Levels[13] = {
    {10, 1485, 99, 64, 175},           {11, 3000, 396, 192, 500},
    {12, 6000, 396, 384, 1000},        {13, 11880, 396, 768, 2000},
    {20, 11880, 396, 2000, 2000},      {21, 19800, 792, 4000, 4000},
    {22, 20250, 1620, 4000, 4000},     {30, 40500, 1620, 10000, 10000},
    {31, 108000, 3600, 14000, 14000},  {32, 216000, 5120, 20000, 20000},
    {40, 245760, 8192, 20000, 25000},  {41, 245760, 8192, 50000, 62500},
    {42, 491520, 8192, 50000, 62500},
};

// All three limits are inclusive. The bit rate is compared in double, with the table's kbit taken
// as 1000 bits.
bool FitsVc1Level(const Vc1LevelLimits& limits, double mbPerSecond, double mbPerFrame,
                  int32_t bitRate) {
  return mbPerSecond <= limits.mbPerSecond && mbPerFrame <= limits.mbPerFrame &&
         static_cast<double>(bitRate) <= limits.kbitPerSecond * 1000.0;
}

// Walks down from the start level while the stream fits the level below.
int32_t DescendVc1Level(int32_t profile, int32_t start, double mbPerSecond, double mbPerFrame,
                        int32_t bitRate) {
  // The start level itself is never tested, so a stream too large for it still gets that level.
  // From start 2, a stream that fits level 1 but not level 0 ends at 1.
  int32_t level = std::min(start, Vc1TopLevel(profile));
  while (level > 0 && FitsVc1Level(Vc1Limits(profile, level - 1), mbPerSecond, mbPerFrame,
                                   bitRate)) {
    --level;
  }
  return level;
}

// An f code of n allows a search width of (4 << n) - 1, so 7 gives 511 and 4 gives 63. Widths are
// only ever lowered, and quiet silences the warning but not the change.
void CapSearchRange(EncoderParams* p, int32_t fH, int32_t fV, bool quiet) {
  if (p->searchWidthH > (4 << fH) - 1) {
    if (!quiet) EncDebugPrint("Warning: reducing max horizontal search width to ((4<<%d)-1)\n", fH);
    p->searchWidthH = (4 << fH) - 1;
  }
  if (p->searchWidthV > (4 << fV) - 1) {
    if (!quiet) EncDebugPrint("Warning: reducing max vertical search width to ((4<<%d)-1)\n", fV);
    p->searchWidthV = (4 << fV) - 1;
  }
}

// Picks the largest horizontal and vertical f codes for the format and for the level already
// stored in derived, so it has to run after the level selector.
void SearchFCodes(const EncoderParams* p, int32_t* fH, int32_t* fV) {
  const int32_t pl = p->derived.profileLevel;
  switch (p->format) {
    case kFormatMpeg1:
      *fH = 7;
      *fV = 7;
      break;
    case kFormatMpeg4:
      *fH = 8;
      *fV = 8;
      break;
    case kFormatVc1:
      // VC-1 values hold the profile times 16 plus the level: below 16 is Simple, from 16 Main and
      // from 48 Advanced. Level 0 is tested before the flag, so bit 0 of vc1Flags widens the range
      // only for Main and Advanced levels above 0.
      if (pl < 16) {
        *fH = 4;
        *fV = 3;
      } else if (pl % 16 == 0) {
        *fH = 5;
        *fV = 4;
      } else if (p->derived.vc1Flags & 1) {
        const bool low = pl == 17 || pl == 49 || pl == 50;
        *fH = low ? 7 : 8;
        *fV = low ? 5 : 6;
      } else {
        *fH = 5;
        *fV = 4;
      }
      break;
    case kFormatH264: {
      // The low byte is the level and the byte above it the profile. Only the vertical code
      // depends on the level: level 30 gives 6, a width of 255, and level 31 gives 7, a width of
      // 511.
      const int32_t idc = pl & 255;
      *fH = 9;
      *fV = idc < 11 ? 4 : idc <= 20 ? 5 : idc <= 30 ? 6 : 7;
      break;
    }
    default: {
      const int32_t l = pl & 15;
      *fH = l < 8 ? 9 : l < 10 ? 8 : 7;
      *fV = l < 10 ? 5 : 4;
      break;
    }
  }
}

}  // namespace

// Returns false for sizes, rates and frame rates that have no sensible replacement, but repairs
// the chroma format, buffer size and video format and carries on. Its messages do not depend on
// the caller's quiet setting.
bool CheckParamRanges(EncoderParams* p) {
  if (p->width < 16 || p->width > 4080 || p->height < 16 || p->height > 4080) {
    EncDebugPrint("invalid frame size (%dx%d)\n", p->width, p->height);
    return false;
  }
  // The repair comes before the parity tests, so an invalid chroma format is then held to the
  // 4:2:0 rule of even width and height.
  if (p->chromaFormat < 1 || p->chromaFormat > 3) {
    EncDebugPrint("chroma_format must be in range 1...3\n");
    p->chromaFormat = 1;
  }
  if (p->chromaFormat != 3 && (p->width & 1)) {
    EncDebugPrint("horizontal_size must be even (4:2:0 / 4:2:2)\n");
    return false;
  }
  if (p->chromaFormat == 1 && (p->height & 1)) {
    EncDebugPrint("vertical_size must be even (4:2:0)\n");
    return false;
  }
  if (!IsValidFrameRateIndex(p->frameRateIndex)) {
    EncDebugPrint("invalid frame rate\n");
    return false;
  }
  if (p->bitRate <= 0) {
    EncDebugPrint("bit_rate must be positive\n");
    return false;
  }
  if (p->format == kFormatMpeg1) {
    // MPEG-1 has no frame_rate_code below 23.976 fps and no extension to halve one.
    if (p->frameRateIndex < 4) {
      EncDebugPrint("MPEG-1 frame rate must be at least 23.976 fps\n");
      return false;
    }
    // Slice start codes of rows past 175 would collide with the system start codes.
    if (((p->height + 15) & ~15) > kMpeg1MaxCodedHeight) {
      EncDebugPrint("MPEG-1 vertical_size must be at most %d\n", kMpeg1MaxCodedHeight);
      return false;
    }
  }
  if (p->vbvBufferSize < 1 || p->vbvBufferSize > 262143) {
    EncDebugPrint("vbv_buffer_size must be in range 1..(2^18-1)\n");
    p->vbvBufferSize = 64;
  }
  // Code 5 means an unspecified video format in the MPEG-2 sequence display extension.
  if (p->videoFormat < 0 || p->videoFormat > 4) p->videoFormat = 5;
  return true;
}

void SetMpeg1Constraints(EncoderParams* p, bool) {
  EncoderDerivedParams& d = p->derived;
  d.constraintFlags = 1;
  d.profileLevel = 0;
  const double r = FrameRateOf(p);
  const int32_t macroblocks = ((p->height + 15) / 16) * ((p->width + 15) / 16);
  // Tests the MPEG-1 constrained parameter limits. A 352x288 picture has 22 * 18 = 396
  // macroblocks, and at 25 fps this makes 9900 per second, so it meets both limits exactly.
  const bool constrained = p->width <= 768 && p->height <= 576 && macroblocks <= 396 &&
                           macroblocks * r <= 9900.0 && r <= 30.0 && p->vbvBufferSize <= 20 &&
                           p->bitRate <= 1856000;
  if (!constrained) {
    d.constraintFlags = 0;
  } else {
    // A stream flagged as constrained must also keep its motion vectors short, so the search is
    // narrowed well below the 511 that SearchFCodes would permit.
    p->searchWidthH = std::min(p->searchWidthH, 63);
    p->searchWidthV = std::min(p->searchWidthV, 63);
  }
  // These are the largest values the header fields hold: 18 bits of 400 bit/s units, 262143 * 400
  // = 104857200, and 10 bits for the buffer size.
  p->bitRate = std::min(p->bitRate, 104857200);
  p->vbvBufferSize = std::min(p->vbvBufferSize, 1023);
}

void SelectMpeg2Level(EncoderParams* p, bool quiet) {
  EncoderDerivedParams& d = p->derived;
  d.profileLevel = 0x48;
  d.constraintFlags = 0;
  const FrameRateEntry& rate = kFrameRates[p->frameRateIndex];
  // 720x576 at 25 fps gives exactly 10368000 samples per second and still passes. SVCD and DVD
  // skip the bit rate test, so a 20 Mbit/s DVD request stays at 0x48 and is cut to 15 Mbit/s
  // below, while an ordinary stream moves to 0x44 and keeps its rate.
  const bool mainLevel =
      rate.nominal1000 <= 30000 && p->width <= 720 && p->height <= 576 &&
      static_cast<double>(p->width) * p->height * rate.rate <= 10368000.0 &&
      (p->bitRate <= 15000000 || p->subMode == kSubModeSvcd || p->subMode == kSubModeDvd);
  if (!mainLevel) d.profileLevel = 0x44;
  const Mpeg2LevelRow& row = Mpeg2Row(d.profileLevel & 15);
  p->vbvBufferSize = std::min(p->vbvBufferSize, row.maxVbv);
  if (p->bitRate > row.maxBitRate) {
    if (!quiet) EncDebugPrint("warning: bit_rate exceeds level limit\n");
    p->bitRate = row.maxBitRate;
  }
}

void SelectMpeg4Level(EncoderParams* p, bool) {
  EncoderDerivedParams& d = p->derived;
  // This value stands when no row fits; the buffer size is then left as requested.
  d.profileLevel = 245;
  d.constraintFlags = 0;
  const double area = static_cast<double>(p->width) * p->height;
  const double mbRate = std::nearbyint(area * FrameRateOf(p) / 256.0);
  int32_t vbv = p->vbvBufferSize;
  // Going from the last row to the first lets the lowest fitting index win. Progressive 352x288 at
  // 25 fps and 384 kbit/s, without B-VOPs or the advanced class, has 9900 macroblocks per second:
  // row 1 allows 5940 and fails, row 2 allows 11880, so the indication is 3.
  for (int32_t i = 9; i >= 0; --i) {
    const Mpeg4LevelRow& row = kMpeg4Levels[i];
    const bool fits = static_cast<double>(p->bitRate) <= row.kbitPerSecond * 1000.0 &&
                      area <= row.macroblocks * 256.0 && mbRate <= row.macroblocksPerSecond &&
                      (p->progressiveSequence != 0 || row.interlace) &&
                      (d.advancedClass == 0 || row.indication >= 16) &&
                      // Simple profile has no B-VOPs.
                      (p->anchorDistance <= 1 || row.indication > 3);
    if (fits) {
      d.profileLevel = row.indication;
      vbv = std::min(vbv, row.vbv);
    }
  }
  p->vbvBufferSize = vbv;
}

// Computes a profile and level from the settings alone, without changing them or reading derived.
// Partial macroblocks are rounded up, so a height of 1080 counts as 68 rows.
int32_t ComputeVc1ProfileLevel(const EncoderParams* p) {
  const double s = static_cast<double>(((p->width + 15) / 16) * ((p->height + 15) / 16));
  const double r = std::nearbyint(s * FrameRateOf(p));
  const int32_t b = p->bitRate;
  const bool progressive = p->progressiveSequence != 0;
  // Simple only where its top level (Medium) holds the stream.
  const Vc1LevelLimits& simpleTop = Vc1Limits(kVc1Simple, Vc1TopLevel(kVc1Simple));
  if (p->anchorDistance < 2 && progressive && FitsVc1Level(simpleTop, r, s, b)) {
    return DescendVc1Level(kVc1Simple, Vc1TopLevel(kVc1Simple), r, s, b);
  }
  // Main needs a progressive stream within these limits and no start codes; everything else
  // becomes Advanced, whose values start at 48.
  if (progressive && p->subMode != kSubModeVc1StartCodes && s <= 8192 && r <= 245760 &&
      b <= 20000000) {
    return 16 + DescendVc1Level(kVc1Main, 2, r, s, b);
  }
  return 48 + DescendVc1Level(kVc1Advanced, 4, r, s, b);
}

void SelectVc1Level(EncoderParams* p, bool) {
  EncoderDerivedParams& d = p->derived;
  uint8_t data[kCodecPrivateDataMaxBytes] = {};
  // The profile and coding flags are read back from the codec private data, so derived agrees with
  // what that data announces. Four bytes mean the Simple or Main layout; any other size is read as
  // Advanced, with the same fields at other bit positions.
  const int32_t size = GetCodecPrivateData(p, data);
  d.vc1Flags = 0;
  d.constraintFlags = 0;
  int32_t profile = kVc1Main;
  int32_t start = 2;
  if (size == 4) {
    profile = static_cast<int32_t>(ReadBitsAt(0, 2, data));
    d.profileLevel = profile * 16;
    d.vc1Flags = static_cast<int32_t>(ReadBitsAt(17, 1, data) | (ReadBitsAt(16, 1, data) << 1));
    d.vc1Dquant = static_cast<int32_t>(ReadBitsAt(18, 2, data));
    d.loopFilter = static_cast<int32_t>(ReadBitsAt(12, 1, data));
  } else {
    profile = kVc1Advanced;
    d.profileLevel = 48;
    d.loopFilter = static_cast<int32_t>(ReadBitsAt(132, 1, data));
    d.vc1Flags = static_cast<int32_t>(ReadBitsAt(134, 1, data) | (ReadBitsAt(133, 1, data) << 1));
    d.vc1Dquant = static_cast<int32_t>(ReadBitsAt(135, 2, data));
    start = std::min(static_cast<int32_t>(ReadBitsAt(42, 3, data)), 4);
  }
  d.vc1StartCodes = 0;
  if (profile == kVc1Simple) {
    start = Vc1TopLevel(kVc1Simple);
  } else if (profile == kVc1Advanced) {
    d.quarterPel = 1;
    if (p->subMode == kSubModeVc1StartCodes) d.vc1StartCodes = 1;
    // There is no level below 0 to descend to, so profileLevel stays 48 and only the buffer limit
    // is applied.
    if (start == 0) {
      p->vbvBufferSize = std::min(p->vbvBufferSize, Vc1Limits(kVc1Advanced, 0).bufferUnits);
      return;
    }
  } else {
    profile = kVc1Main;
    d.profileLevel = 16;
    start = 2;
  }
  const double area = static_cast<double>(p->width) * p->height;
  const double s = area / 256.0;
  const double r = std::nearbyint(area * FrameRateOf(p) / 256.0);
  const int32_t level = DescendVc1Level(profile, start, r, s, p->bitRate);
  // The low four bits are still zero here, so the OR adds the level: 16 | 1 = 17.
  d.profileLevel |= level;
  p->vbvBufferSize = std::min(p->vbvBufferSize, Vc1Limits(profile, level).bufferUnits);
}

void SelectH264Level(EncoderParams* p, bool) {
  EncoderDerivedParams& d = p->derived;
  const double w = p->width;
  const double h = p->height;
  const double rate = FrameRateOf(p);
  // The two squared tests bound each side as well as the area: width / 16 may not exceed the
  // square root of 8 * maxFs. Level 10 gives the root of 792, about 28 macroblocks, which rules
  // out very long, narrow pictures.
  auto fits = [&](const H264LevelRow& row) {
    return static_cast<double>(p->bitRate) <= row.maxBrKbit * 1000.0 &&
           w * h / 256.0 <= row.maxFs && w * w / 256.0 <= 8.0 * row.maxFs &&
           h * h / 256.0 <= 8.0 * row.maxFs && w * h * rate / 256.0 <= row.maxMbps;
  };
  // Starts at the top row, which is used without a test, and steps down while the next lower row
  // fits. 1920x1080 at 25 fps and 20 Mbit/s has 8100 macroblocks, so it passes levels 41 and 40
  // but not 32, and ends at 40.
  int32_t i = 12;
  while (i > 0 && fits(kH264Levels[i - 1])) --i;
  // H.264 permits interlaced coding tools only in levels 21 to 41, so the index is moved into that
  // span.
  if (p->progressiveSequence == 0) {
    while (i < 12 && kH264Levels[i].levelIdc < 21) ++i;
    while (i > 0 && kH264Levels[i].levelIdc >= 42) --i;
  }
  const H264LevelRow& row = kH264Levels[i];
  const bool baseline = p->anchorDistance <= 1 && p->progressiveSequence != 0;
  d.constraintFlags = (baseline ? 0x80 : 0) | 0x60;
  // Packs the profile above the level: 66 is Baseline, chosen for progressive streams without B
  // pictures, and 77 is Main. Main at level 40 gives 0x4D28.
  d.profileLevel = row.levelIdc | ((baseline ? 66 : 77) << 8);
  // Converts kbit to units of 16384 bits, rounding down: level 10 has 175000 / 16384, which gives
  // 10.
  p->vbvBufferSize =
      std::min(p->vbvBufferSize, static_cast<int32_t>(row.maxCpbKbit * 1000LL / 16384));
  d.quarterPel = 1;
  // The loop filter is enabled only on processors with SSE2, so the same settings can give
  // different streams on different machines.
  d.loopFilter = (GetCpuFeatureFlags() & kCpuSse2) ? 1 : 0;
}

// The settings may already have been altered when this returns false, so callers should not count
// on getting their original values back.
bool ValidateEncoderParams(EncoderParams* p, bool quiet) {
  if (p->gopLength < 1) {
    if (!quiet) EncDebugPrint("N must be positive\n");
    p->gopLength = 1;
  }
  if (p->format <= kFormatMpeg4) p->gopLength = std::min(p->gopLength, 132);
  // A distance of zero or less skips this block, which also keeps the modulo from dividing by
  // zero. M is limited to N before N is rounded down to a multiple of it: N = 15 with M = 2
  // becomes 14.
  if (p->anchorDistance > 0) {
    p->anchorDistance = std::min(p->anchorDistance, 3);
    p->anchorDistance = std::min(p->anchorDistance, p->gopLength);
    if (p->gopLength % p->anchorDistance != 0) {
      if (!quiet) EncDebugPrint("N must be an integer multiple of M\n");
      p->gopLength = std::max(p->gopLength / p->anchorDistance, 1) * p->anchorDistance;
    }
  }
  // Has to precede the level selectors, since the MPEG-4, VC-1 and H.264 choices all depend on
  // progressiveSequence.
  if (p->format >= kFormatMpeg4 && p->fieldMode != 0) p->progressiveSequence = 1;
  if (!CheckParamRanges(p)) return false;
  switch (p->format) {
    case kFormatMpeg1:
      SetMpeg1Constraints(p, quiet);
      break;
    case kFormatMpeg2:
    case kFormatMpeg2Variant:
      SelectMpeg2Level(p, quiet);
      break;
    case kFormatMpeg4:
      SelectMpeg4Level(p, quiet);
      break;
    case kFormatVc1:
      SelectVc1Level(p, quiet);
      break;
    case kFormatH264:
      SelectH264Level(p, quiet);
      break;
    default:
      break;
  }
  if (p->format == kFormatMpeg1 || p->format >= kFormatMpeg4) p->chromaFormat = 1;
  // Runs after the selectors because the VC-1 case needs the chosen profile: values below 48 are
  // Simple and Main, which have no interlaced coding.
  if (p->progressiveSequence == 0 &&
      (p->format == kFormatMpeg1 || (p->format == kFormatVc1 && p->derived.profileLevel < 48))) {
    if (!quiet) EncDebugPrint("Warning: setting progressive_sequence = 1\n");
    p->progressiveSequence = 1;
  }
  int32_t fH = 0;
  int32_t fV = 0;
  SearchFCodes(p, &fH, &fV);
  CapSearchRange(p, fH, fV, quiet);
  return true;
}
