/*
 * Picks a capture format, a capture mode and encoder settings for a recording profile, so that the
 * estimated load fits a MHz budget drawn from the processor's clock. RecommendConfig prices trial
 * records against a measured-cost table, settles one, then adjusts it for interlace, target and
 * capture choice. The coded size is worked out after those adjustments, because the quality cap
 * and the final format kind depend on it. Audio and multiplexer advice comes from the request's
 * target and the same profile table. No state is kept between calls.
 */
#include "filters/video_encoder/portable/config_recommendation.h"

#include <cmath>

#include "encoder/core/encoder_engine.h"
#include "module/portable/cpu_features.h"

// Indexed by the request's profile number. RecommendConfig tests several numbers directly (4, 5,
// 15, 16, 19, 23), so the order of the rows is part of the contract. The first rate is never below
// the second.
const EncoderProfile kEncoderProfiles[kEncoderProfileCount] = {
    {2, 4000000, 2000000},  {2, 6000000, 4000000},  {2, 8000000, 6000000},  {2, 8000000, 8000000},
    {4, 1134000, 1134000},  {2, 12000000, 10000000}, {6, 8000000, 6000000}, {2, 7200000, 7200000},
    {2, 8000000, 6000000},  {2, 8000000, 4800000},  {6, 6000000, 3000000},  {2, 4000000, 2400000},
    {2, 2400000, 1600000},  {6, 2000000, 1000000},  {2, 1200000, 800000},   {5, 2376000, 2000000},
    {7, 768000, 768000},    {7, 2000000, 1000000},  {7, 4000000, 3000000},  {9, 512000, 256000},
    {9, 640000, 448000},    {9, 1200000, 1000000},  {9, 4000000, 3000000},  {11, 384000, 256000},
};

namespace {

// Width, height and period form the key and must match exactly; nothing is interpolated between
// entries.
struct CostEntry {
  int32_t width, height;
  int64_t period;
  int32_t cost[3];  // MHz at effort 0, 1, 2
};

// Periods are in 100 ns units, so 333667 and 400000 are whole frames and 166833 and 200000 are
// fields. A capture mode missing here is priced as unaffordable by EstimateLoad, so a new mode
// needs a row.
constexpr CostEntry kCosts[] = {
    {160, 120, 333667, {63, 79, 97}},    {176, 144, 333667, {76, 88, 122}},
    {352, 144, 333667, {85, 120, 130}},  {320, 240, 333667, {120, 175, 280}},
    {320, 240, 166833, {182, 293, 500}}, {352, 240, 333667, {126, 185, 300}},
    {352, 240, 166833, {200, 301, 540}}, {480, 240, 333667, {148, 235, 385}},
    {480, 240, 166833, {234, 378, 740}}, {640, 240, 333667, {171, 275, 530}},
    {640, 240, 166833, {310, 520, 700}}, {704, 240, 166833, {373, 565, 780}},
    {720, 240, 166833, {405, 667, 945}}, {176, 144, 400000, {76, 88, 122}},
    {320, 288, 400000, {120, 175, 280}}, {320, 288, 200000, {182, 293, 500}},
    {352, 288, 400000, {126, 185, 300}}, {352, 288, 200000, {200, 301, 540}},
    {480, 288, 400000, {148, 235, 385}}, {480, 288, 200000, {286, 436, 520}},
    {640, 240, 200000, {228, 350, 700}}, {640, 288, 400000, {171, 275, 490}},
    {640, 288, 200000, {300, 429, 530}}, {704, 288, 200000, {319, 520, 780}},
    {720, 288, 200000, {405, 667, 945}},
};

constexpr int32_t kCandidateCount = 7;
constexpr int32_t kShortCandidateCount = 3;
// Values are CaptureFormat indices, one row per standard. The position in the row, not the value,
// selects the row of kScores, so both tables must be edited together.
constexpr int32_t kCandidates[2][kCandidateCount] = {{10, 8, 6, 5, 4, 3, 2}, {11, 9, 6, 5, 4, 3, 2}};
constexpr int32_t kShortCandidates[2][kShortCandidateCount] = {{9, 5, 1}, {10, 5, 1}};

using ScoreRow = int32_t[kCandidateCount][3];
// Serves both as the starting best score and as the mark of a barred pair. The search demands a
// strictly greater score, so a barred pair cannot win on score.
constexpr int32_t kNo = -1;
// Scores of (candidate, variant) for profiles 0-3, per standard; a larger one is preferred.
constexpr ScoreRow kScores[2][4] = {
    {
        {{1, 3, 6}, {2, 5, 9}, {4, 8, 10}, {7, 11, 13}, {kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo}},
        {{1, 3, 6}, {2, 5, 9}, {4, 8, 12}, {7, 11, 14}, {10, 13, 17}, {kNo, kNo, kNo}, {kNo, kNo, kNo}},
        {{1, 2, 3}, {4, 5, 7}, {6, 8, 10}, {9, 11, 15}, {12, 16, 17}, {13, 18, 20}, {14, 19, 21}},
        {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 17}, {15, 18, 20}, {16, 19, 21}},
    },
    {
        {{1, 3, 6}, {2, 5, 9}, {4, 8, 10}, {7, 11, 13}, {kNo, kNo, kNo}, {kNo, kNo, kNo}, {kNo, kNo, kNo}},
        {{1, 3, 6}, {2, 5, 9}, {4, 8, 12}, {7, 11, 14}, {10, 13, 17}, {kNo, kNo, kNo}, {kNo, kNo, kNo}},
        {{1, 2, 3}, {4, 5, 7}, {6, 8, 9}, {10, 11, 15}, {12, 16, 17}, {13, 18, 20}, {14, 19, 21}},
        {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 17}, {15, 18, 20}, {16, 19, 21}},
    },
};
// Shared by both standards. A later list position outranks an earlier one whatever the variant,
// unlike kScores, where for profile 0 candidate 1 at variant 1 (5) beats candidate 2 at variant 0
// (4).
constexpr int32_t kShortScores[kShortCandidateCount][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};

// The fixed CaptureFormat index for profiles from 4 up, by standard: profile 8 takes format 3 for
// 525 lines and 7 for 625.
constexpr int32_t kProfileFormat[2][kEncoderProfileCount] = {
    {5, 4, 3, 2, 0, 1, 1, 1, 3, 5, 5, 9, 10, 9, 11, 4, 10, 9, 3, 10, 10, 10, 3, 10},
    {5, 4, 3, 2, 0, 2, 1, 1, 7, 5, 5, 10, 11, 10, 12, 4, 11, 10, 3, 11, 11, 11, 3, 11},
};

// Builds the base record for one of three cost levels. Variant 0 leaves the picture counts at the
// record's defaults, variant 1 adds B and P pictures, and variant 2 also sets a quality, which
// moves EstimateLoad to its dearest cost column. The bit rates set here are replaced by Trial.
EncoderConfigRecord Variant(TelevisionStandard standard, int32_t v) {
  EncoderConfigRecord r;
  r.mask = kConfigAllParameters;
  r.kind = 2;
  r.bitRate = 6000000;
  r.secondBitRate = 4000000;
  r.storedFlag = 1;
  r.storedValue = standard == kStandard625 ? 2 : 1;
  r.aspect = 2;
  r.rateMode = 2;
  if (v >= 1) {
    r.bPictures = 2;
    // TranslateConfigRecord turns these counts into a GOP of (4+1)*(2+1) = 15 pictures for 525
    // lines and (3+1)*(2+1) = 12 for 625.
    r.pPictures = standard == kStandard625 ? 3 : 4;
  }
  if (v == 2) r.quality = 0.7;
  return r;
}

// True when all the given bits are present, which a plain nonzero test would not ensure for a
// combined mask.
bool Has(uint32_t cpu, uint32_t bits) { return (cpu & bits) == bits; }

// Both SSE2 and (SSE with 3DNow!) count as the fastest class of processor.
bool FastClass(uint32_t cpu) { return Has(cpu, kCpuSse2) || Has(cpu, kCpuSse | kCpu3DNow); }

// A variant fitted to one capture mode of a profile.
EncoderConfigRecord Trial(const EncoderConfigRecord& variant, const EncoderProfile& profile, const CaptureMode& mode,
                          double cropV, double cropH) {
  // Picture counts, quality and rate mode survive from the variant; rates, decimation, field
  // handling and crop are overwritten.
  EncoderConfigRecord r = variant;
  r.bitRate = profile.firstRate;
  r.secondBitRate = profile.secondRate;
  r.deinterlace = mode.fields;
  r.decimateHorizontal = mode.decimateHorizontal;
  r.decimateVertical = mode.decimateVertical;
  r.cropVertical = cropV;
  r.cropHorizontal = cropH;
  return r;
}

double Load(const ConfigRequest& q, const EncoderConfigRecord& r, const CaptureMode& m, uint32_t cpu, int32_t mhz) {
  return EstimateLoad(q, r, m.width, m.height, m.period, cpu, mhz);
}

// Interlaced capture that the rates and the processor can afford keeps its fields apart.
void FinishInterlace(const ConfigRequest& q, const EncoderFormatRecord& format, const CaptureMode& mode,
                     uint32_t cpu, EncoderConfigRecord* r) {
  // Runs first, so that a format of 288 lines or fewer fails the deinterlace == 1 test below and
  // is never switched to interlaced coding.
  if (format.height <= 288) r->deinterlace = 0;
  const int64_t width = format.width;
  // The rates must reach 8000 and 6000 bit/s per pixel of format width: a width of 720 needs
  // 5,760,000 and 4,320,000. The period limit admits both field periods, 166833 and 200000.
  if (r->bitRate >= 8000 * width && r->secondBitRate >= 6000 * width && r->deinterlace == 1 &&
      r->decimateVertical == 0 && mode.period < 250000 && Has(cpu, kCpuIntegerSse) && q.profile < 16) {
    r->deinterlace = 2;
    // 181818 separates the field periods: 166833 passes and 200000 does not, so inverse telecine
    // is confined to the 60 Hz family.
    if (mode.period < 181818 && q.captureChoice != 3) r->inverseTelecine = 1;
  }
}

}  // namespace

// EstimateLoad divides by this factor, so a smaller one makes the same work cost more. Tests run
// from the most capable feature downwards and the first match wins. Without 3DNow! or SSE2 but
// with integer SSE, 610 MHz gives 0.7, 611 gives 0.8 and 1100 gives 0.9.
double CpuSpeedFactor(uint32_t f, int32_t m) {
  if (!(f & kCpu3DNow)) {
    if (f & kCpuSse2) return (f & kCpuSse2Multiprocessor) ? 1.0 : 0.9;
    if (f & kCpuIntegerSse) return m <= 610 ? 0.7 : m < 1100 ? 0.8 : 0.9;
    return m >= 350 ? 0.7 : 0.6;
  }
  if (f & kCpuSse2) return 0.9;
  // Must precede the integer SSE test: a 1300 MHz processor with both features would otherwise get
  // 0.75 instead of 0.8.
  if ((f & kCpuSse) && m > 1200) return 0.8;
  if (f & kCpuIntegerSse) return m <= 700 ? 0.6 : m <= 1000 ? 0.65 : 0.75;
  return m <= 600 ? 0.5 : 0.9;
}

// Looks up a base cost by mode and effort, corrects it for bit rate, then scales it by the cropped
// area, decimation, processor, requested speed and capture choice.
double EstimateLoad(const ConfigRequest& q, const EncoderConfigRecord& r, int32_t width, int32_t height,
                    int64_t period, uint32_t cpu, int32_t mhz) {
  int32_t effort = r.bPictures == 0 && r.pPictures == 0 ? 0 : 1;
  // Any quality above zero selects the dearest column, whatever the picture counts say.
  if (r.quality > 0.0) effort = 2;
  const CostEntry* entry = nullptr;
  for (const CostEntry& e : kCosts)
    if (e.width == width && e.height == height && e.period == period) entry = &e;
  // Far above any real clock, so an unlisted mode never fits a budget, though it stays a number
  // that the search for the lowest load can compare.
  if (entry == nullptr) return 1000000.0;
  const int64_t rate = r.rateMode != 0 ? r.secondBitRate : r.bitRate;
  // Adds 16 MHz per Mbit/s above 4 Mbit/s and subtracts below it. A 2,000,000 rate gives -32, so
  // 352x240 fields at effort 0 cost 200 - 32 = 168 before scaling.
  const int64_t t = ((rate - 4000000) * 16) / 1000000;
  // Crop is a fraction per edge, hence the doubling: 0.03 keeps 0.94 of that dimension.
  double load = (1.0 - 2.0 * r.cropHorizontal) * (1.0 - 2.0 * r.cropVertical) * static_cast<double>(t + entry->cost[effort]);
  if (r.decimateHorizontal) load *= 0.75;
  if (r.decimateVertical) load *= 0.75;
  load /= CpuSpeedFactor(cpu, mhz);
  // Speeds outside this range leave the load alone; RecommendConfig gives negative ones another
  // use, as steps along the candidate list.
  if (q.speed >= 0.2 && q.speed <= 1.9) load /= q.speed;
  if (q.captureChoice == 1 || q.captureChoice == 3) load *= 1.25;
  return load;
}

// Asks a temporary engine for its geometry, so the answer follows the encoder's own rules. On
// either failure `out` is left untouched and the caller must supply a fallback.
CodedSizeResult ComputeConfigCodedSize(const EncoderConfigRecord& r, int32_t width, int32_t height, int64_t period,
                                       CodedPlacement* out) {
  // Guards the division by the period below.
  if (period <= 0) return CodedSizeResult::kInvalidPeriod;
  EncoderEngine* engine = nullptr;
  if (!CreateEncoderEngine(&engine) || engine == nullptr) return CodedSizeResult::kNoEngine;
  int32_t subMode = 0;
  switch (r.kind) {
    case 4: subMode = 1; break;
    case 5: subMode = 2; break;
    case 6: subMode = 3; break;
    case 11: subMode = 6; break;
    default: break;
  }
  // Above 40 pictures a second the input counts as fields: 166833 gives 59 and 200000 gives 50,
  // while 333667 gives 29.
  const bool fields = 10000000 / period > 40;
  // The record holds crop as a fraction and the engine takes percent, so 0.03 is passed as 3.
  engine->ComputeGeometry(width, height, fields, subMode, r.cropHorizontal * 100.0, r.cropVertical * 100.0,
                          r.decimateHorizontal, r.decimateVertical, &out->width, &out->height, &out->offsetX,
                          &out->offsetY, &out->endX, &out->endY, nullptr, nullptr, nullptr);
  engine->Destroy();
  return CodedSizeResult::kOk;
}

// Validates the request, derives the budget, then either searches scored candidates (profiles 0 to
// 3) or takes the profile's fixed format. Both paths meet at the capture adjustments and the coded
// size. `out` is written just before success, so a refused request leaves it alone.
RecommendResult RecommendConfig(const ConfigRequest& q, uint32_t cpu, int32_t mhz, Recommendation* out) {
  // The unsigned cast turns a negative number into a huge one, so one comparison refuses both
  // ends.
  const uint32_t profileNumber = static_cast<uint32_t>(q.profile);
  if (profileNumber >= kEncoderProfileCount || static_cast<uint32_t>(q.share) > 1 ||
      static_cast<uint32_t>(q.captureChoice) > 3)
    return RecommendResult::kInvalid;
  const int32_t p = q.profile;
  if (q.captureChoice == 1 && (p == 5 || p == 6 || p == 7 || p == 8 || p == 9 || p == 10 || p == 15 || p == 18))
    return RecommendResult::kInvalid;
  if (q.captureChoice == 2 && ((p >= 4 && p <= 11) || p == 13 || p == 15)) return RecommendResult::kInvalid;
  const EncoderProfile& profile = kEncoderProfiles[p];

  double budget = mhz;
  const double excess = profile.firstRate - 4000000.0;
  // Reserves MHz for other work, growing with the rate. Profile 2 at 8,000,000 bit/s is 4,000,000
  // over, so target 1 takes 40 + 82 = 122 and target 2 takes 80 + 165 = 245.
  if (q.target == 1) budget -= excess * 0.00001 + 82;
  else if (q.target == 2) budget -= excess * 0.00002 + 165;
  else if (q.target == 3) budget -= 1500;
  if (budget < 0) budget = 0;
  if (cpu & kCpuSse2Multiprocessor) budget *= 1.5;
  // Target 4 may use the whole clock; the other targets get 60 or 80 percent of what remains.
  if (q.target != 4) budget *= q.share == 0 ? 0.6 : 0.8;
  if (static_cast<uint32_t>(q.standard) > 2) return RecommendResult::kInvalid;
  // Standards 0 and 1 share the 525-line tables, but profile 15 tells them apart further down.
  const TelevisionStandard standard = q.standard == 2 ? kStandard625 : kStandard525;
  const bool fitsSecondMode = q.captureChoice == 0 || q.captureChoice == 3;

  EncoderConfigRecord result;
  const EncoderFormatRecord* format = nullptr;
  const CaptureMode* mode = nullptr;
  if (p < 4) {
    const bool shortList = q.target == 0 && p == 3;
    const int32_t count = shortList ? kShortCandidateCount : kCandidateCount;
    const int32_t* list = shortList ? kShortCandidates[standard] : kCandidates[standard];
    int32_t bestScore = kNo, chosenPosition = -1, chosenVariant = 0;
    double lowest = 0;
    // Two searches share this loop. Until some scored pair fits the budget, the pair with the
    // lowest load is remembered as a fallback; the first fit sets bestScore, and from then on a
    // higher score alone replaces the choice.
    for (int32_t k = 0; k < count; ++k) {
      const EncoderFormatRecord& candidate = CaptureFormat(standard, list[k]);
      if (q.captureChoice == 1 && candidate.first.period < 333667) continue;
      if (q.captureChoice == 2 && (candidate.width > 320 || candidate.height > 288)) continue;
      for (int32_t v = 0; v < 3; ++v) {
        const EncoderConfigRecord trial =
            Trial(Variant(standard, v), profile, candidate.first, q.cropVertical, q.cropHorizontal);
        const double load = Load(q, trial, candidate.first, cpu, mhz);
        if (bestScore == kNo && (chosenPosition < 0 || load < lowest)) {
          lowest = load;
          chosenPosition = k;
          chosenVariant = v;
        }
        const int32_t score = shortList ? kShortScores[k][v] : kScores[standard][p][k][v];
        if (score > bestScore && load <= budget) {
          bestScore = score;
          chosenPosition = k;
          chosenVariant = v;
        }
      }
    }
    // Reached when the capture choice filtered out all candidates.
    if (chosenPosition < 0) return RecommendResult::kInvalid;
    // A negative speed moves towards the front of the list: -2 turns position 3 into 1. A step
    // past the front is ignored, so position 1 stays. The variant keeps the value chosen before
    // the move.
    const int32_t step = static_cast<int32_t>(q.speed);
    if (step < 0 && -step <= chosenPosition) chosenPosition += step;
    format = &CaptureFormat(standard, list[chosenPosition]);
    const EncoderConfigRecord variant = Variant(standard, chosenVariant);
    mode = &format->first;
    if (fitsSecondMode) {
      const EncoderConfigRecord second = Trial(variant, profile, format->second, q.cropVertical, q.cropHorizontal);
      // The second mode is taken when it fits the budget with the same variant; otherwise the
      // first mode stands, even if it is itself over budget.
      if (Load(q, second, format->second, cpu, mhz) <= budget) mode = &format->second;
    }
    result = Trial(variant, profile, *mode, q.cropVertical, q.cropHorizontal);
    FinishInterlace(q, *format, *mode, cpu, &result);
    result.kind = q.target == 1 || q.target == 2 ? 3 : 2;
  } else {
    format = &CaptureFormat(standard, kProfileFormat[standard][p]);
    int32_t v = 0;
    // Profiles 4 and from 15 up always use the richest variant and profile 5 the plainest.
    // Profiles 6 to 14 take the costliest variant that fits, or the cheapest when none does.
    if (p == 4 || p >= 15) {
      v = 2;
    } else if (p == 5) {
      v = 0;
    } else {
      double costliest = -1, cheapest = 0;
      int32_t cheapestVariant = 0;
      v = -1;
      for (int32_t c = 0; c < 3; ++c) {
        const double load = Load(q, Trial(Variant(standard, c), profile, format->first, 0, 0), format->first, cpu, mhz);
        if (load <= budget && load > costliest) {
          costliest = load;
          v = c;
        }
        if (c == 0 || load < cheapest) {
          cheapest = load;
          cheapestVariant = c;
        }
      }
      if (v < 0) v = cheapestVariant;
    }
    const EncoderConfigRecord variant = Variant(standard, v);
    mode = &format->first;
    if (fitsSecondMode && Load(q, Trial(variant, profile, format->second, 0, 0), format->second, cpu, mhz) <= budget)
      mode = &format->second;
    result = Trial(variant, profile, *mode, 0, 0);
    result.rateMode = 2;
    FinishInterlace(q, *format, *mode, cpu, &result);
    const bool isse = (cpu & kCpuIntegerSse) != 0;
    if (p >= 16) {
      // No B pictures and a long GOP: TranslateConfigRecord makes 59 into 60 pictures and 49 into
      // 50.
      result.bPictures = 0;
      result.pPictures = standard == kStandard625 ? 49 : 59;
    }
    if (p == 4) {
      // Rate mode 0 makes TranslateConfigRecord use the first rate as both average and peak.
      result.rateMode = 0;
      result.inverseTelecine = 0;
      result.quality = isse ? 1.0 : 0.75;
      result.cropVertical = result.cropHorizontal = 0.03;
    } else if (p == 15) {
      result.cropVertical = result.cropHorizontal = 0.03;
      result.deinterlace = 1;
      result.inverseTelecine = 0;
      result.quality = 0.0;
      if (isse) {
        result.quality = 0.5;
        if (FastClass(cpu)) {
          result.quality = 0.8;
          if (q.standard == 1 && q.captureChoice != 3) result.inverseTelecine = 1;
        }
      }
    } else if (p == 16 || p == 19 || p == 23) {
      result.options |= kConfigOptionHandheldRate;
      result.inverseTelecine = 0;
      result.quality = isse ? 1.0 : 0.8;
      // Integer halving gives 29 or 24, so the GOP becomes 30 or 25 pictures.
      result.pPictures /= 2;
    } else if (profile.secondRate <= 2000000) {
      result.quality = profile.secondRate <= 1200000 ? 1.0 : 0.75;
    }
  }

  int32_t width = mode->width, height = mode->height;
  int64_t period = mode->period;
  if (q.captureChoice == 3 && period < 250000) {
    // Choice 3 treats two fields as one frame, doubling height and period. Twice 166833 is 333666,
    // one short of the 525-line frame period, so the next lines snap it to 333667.
    height *= 2;
    period *= 2;
    if (period >= 333666 && period <= 333668) period = 333667;
  }
  if (q.target == 4) {
    result.quality = 1.0;
    // Target 4 replaces encoder decimation by a smaller capture size. Width is halved and rounded
    // up to a multiple of 16, height to a multiple of 4: 720 becomes 368 and 480 becomes 240.
    if (result.decimateHorizontal) {
      result.decimateHorizontal = 0;
      width = ((width >> 1) + 15) & ~15;
    }
    if (result.decimateVertical) {
      result.decimateVertical = 0;
      height = ((height >> 1) + 3) & ~3;
    }
  } else if (q.target == 3) {
    result.options |= kConfigOptionNoPreprocessing;
  }

  CodedPlacement coded;
  if (ComputeConfigCodedSize(result, width, height, period, &coded) != CodedSizeResult::kOk) {
    // Stands in for the quality and kind decisions below; the recommended capture size is not
    // affected.
    coded.width = 320;
    coded.height = 240;
  }
  if (cpu & kCpuSse2Multiprocessor) {
    result.quality *= 1.2;
    if (result.quality > 1.0) result.quality = 1.0;
  }
  const double limit = FastClass(cpu) ? ((cpu & kCpuSse2Multiprocessor) ? 0.8 : 0.7) : 0.6;
  // The cap applies without integer SSE, or when share is 0, the coded picture is at least 400x400
  // and the rate exceeds 3,000,000. It runs after the multiprocessor bonus, so 0.7 raised to 0.84
  // comes back to 0.8.
  if (result.quality > limit &&
      (!(cpu & kCpuIntegerSse) ||
       (q.share == 0 && coded.width >= 400 && coded.height >= 400 && result.bitRate > 3000000)))
    result.quality = limit;

  if (q.target == 1 || q.target == 2) {
    result.kind = 3;
  } else if (p >= 4 && profile.kind > 3) {
    result.kind = profile.kind;
  } else {
    // Small pictures of ordinary shape get kind 1: 352x240 has ratio 1.47. A 720x240 picture has
    // ratio 3 and gets kind 2, as does a height of 0, whose ratio is set to 0.
    const double ratio = coded.height > 0 ? static_cast<double>(coded.width) / coded.height : 0.0;
    result.kind = coded.height <= 288 && ratio > 1.0 && ratio < 2.0 ? 1 : 2;
  }
  out->record = result;
  out->width = width;
  out->height = height;
  out->period = period;
  return RecommendResult::kOk;
}

// Resets the record to defaults, then refines it by profile kind and second bit rate. After
// kNoProfile the caller therefore holds the defaults, while kInvalid leaves the record unchanged.
ProfileAdviceResult RecommendAudio(const ConfigRequest& q, AudioConfigRecord* out) {
  if (out->size < 16) return ProfileAdviceResult::kInvalid;
  *out = AudioConfigRecord{16, 0, 44100, 224000};
  // Decided before the profile check, so these targets succeed with any profile number.
  if (q.target == 1 || q.target == 2) {
    out->codec = 3;
    return ProfileAdviceResult::kOk;
  }
  if (static_cast<uint32_t>(q.profile) >= kEncoderProfileCount) return ProfileAdviceResult::kNoProfile;
  const EncoderProfile& profile = kEncoderProfiles[q.profile];
  const int32_t r = profile.secondRate;
  switch (profile.kind) {
    case 1: case 2: out->codec = 1; break;
    case 3: out->codec = 3; break;
    case 4: out->codec = 4; break;
    case 5: out->codec = 5; break;
    case 6: out->codec = 6; out->sampleRate = 48000; break;
    case 7: case 10:
      out->codec = 8;
      // The video rate decides the audio rate: profile 17 at 1,000,000 gets 128000 at the default
      // 44100 Hz, while profile 16 at 768,000 drops to 96000 at 32000 Hz.
      if (r >= 800000) out->bitRate = 128000;
      else { out->bitRate = 96000; out->sampleRate = 32000; }
      break;
    case 9:
      out->codec = 10;
      if (r >= 800000) out->bitRate = 128000;
      else { out->bitRate = 96000; out->sampleRate = 22050; }
      break;
    case 8: case 11:
      out->codec = 11;
      // Profile 23, kind 11 with a second rate of 256,000, takes the else branch: 24000 Hz and
      // 64000 bit/s.
      if (profile.kind == 8 && r >= 1000000) out->bitRate = 128000;
      else { out->sampleRate = 24000; out->bitRate = r > 384000 ? 96000 : 64000; }
      break;
    case 12: case 13:
      out->codec = 11;
      if (profile.kind == 12 && r >= 1000000) out->bitRate = 128000;
      else { out->sampleRate = 48000; out->bitRate = r > 384000 ? 128000 : 96000; }
      break;
    default: out->codec = 0; break;
  }
  return ProfileAdviceResult::kOk;
}

// The record is cleared before the profile is checked, so it is zeroed on failure too. Nonzero
// values need target 3 or 4 together with a profile of kind 4.
ProfileAdviceResult RecommendMux(const ConfigRequest& q, MuxConfigRecord* out) {
  *out = MuxConfigRecord{};
  if (static_cast<uint32_t>(q.profile) >= kEncoderProfileCount) return ProfileAdviceResult::kNoProfile;
  if ((q.target == 3 || q.target == 4) && kEncoderProfiles[q.profile].kind == 4) *out = MuxConfigRecord{{4, 3, 1}};
  return ProfileAdviceResult::kOk;
}
