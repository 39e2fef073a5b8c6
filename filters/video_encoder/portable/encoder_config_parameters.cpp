/*
 * Holds the descriptors of the configuration parameters and turns offered records into encoder
 * settings. An application looks up ranges through FindParameterDescriptor and
 * QueryParameterRange, MergeConfigRecord folds the masked fields of its record into the current
 * one, and TranslateConfigRecord converts the result for the filter. Parameter ids are single
 * bits, so the same value names a descriptor and marks a field in a record's mask. The functions
 * work on their arguments and constant tables, so the caller keeps the current record.
 */
#include "filters/video_encoder/portable/encoder_config_parameters.h"

#include <algorithm>
#include <cmath>

namespace {

// The default flags suit ordinary parameters; the two bit rates pass 7 instead.
constexpr ParameterDescriptor Integer(uint32_t id, int32_t minimum, int32_t maximum, int32_t step, uint8_t flags = 3) {
  return ParameterDescriptor{id, 0,
                             ParameterRange{kParameterInteger, flags, {}, ParameterValue(minimum),
                                            ParameterValue(maximum), ParameterValue(step)}};
}

// The table keeps reals in thousandths; the descriptors carry them as doubles.
constexpr ParameterDescriptor Real(uint32_t id, uint32_t minimumMilli, uint32_t maximumMilli, uint32_t stepMilli) {
  // Takes thousandths so that the table can stay in whole numbers: 500 becomes 0.5.
  return ParameterDescriptor{id, 0,
                             ParameterRange{kParameterReal, 3, {}, ParameterValue(static_cast<int32_t>(minimumMilli) / 1000.0),
                                            ParameterValue(static_cast<int32_t>(maximumMilli) / 1000.0),
                                            ParameterValue(stepMilli / 1000.0)}};
}

// NaN compares false with everything and would slip through both limits, so it is tested by name
// and becomes 0.
double ClampFraction(double value, double maximum) {
  if (std::isnan(value) || value < 0.0) return 0.0;
  return value > maximum ? maximum : value;
}

}  // namespace

// These ranges are what is advertised. MergeConfigRecord has limits of its own, so a change here
// does not alter what a merged record may carry.
constexpr ParameterDescriptor kParameterDescriptors[kConfigParameterCount] = {
    Integer(kConfigFormatKind, 1, 13, 0),
    Integer(kConfigBitRate, 128000, 20000000, 400, 7),
    Integer(kConfigBPictures, 0, 2, 0),
    Integer(kConfigPPictures, 0, 99, 0),
    Integer(kConfigDeinterlace, 0, 4, 0),
    Integer(kConfigDecimateVertical, 0, 2, 0),
    Integer(kConfigDecimateHorizontal, 0, 1, 0),
    Real(kConfigCropVertical, 0, 500, 0),
    Real(kConfigCropHorizontal, 0, 500, 0),
    Real(kConfigQuality, 0, 1000, 0),
    Integer(kConfigClosedGop, 0, 1, 0),
    Integer(kConfigSecondBitRate, 128000, 20000000, 400, 7),
    Integer(kConfigStoredFlag, 0, 1, 0),
    Integer(kConfigStoredValue, 1, 2, 0),
    Integer(kConfigAspect, 0, 4, 0),
    Integer(kConfigRateMode, 0, 2, 0),
    Integer(kConfigInverseTelecine, 0, 1, 0),
};

// The result points into the constant table and must not be freed.
const ParameterDescriptor* FindParameterDescriptor(uint32_t id) {
  for (const ParameterDescriptor& d : kParameterDescriptors)
    if (d.id == id) return &d;
  return nullptr;
}

ParameterRangeResult QueryParameterRange(uint32_t id, const EncoderConfigRecord* record, ParameterRange* out) {
  // Clearing the lowest set bit leaves zero for a single-bit id; 6 & 5 gives 4 and is refused. An
  // id of 0 passes this test and is left to the lookup.
  if ((id & (id - 1)) != 0) return ParameterRangeResult::kInvalidId;
  const ParameterDescriptor* d = FindParameterDescriptor(id);
  if (d == nullptr) return ParameterRangeResult::kUnknownId;
  *out = d->range;
  // The general range stands unless a bit rate is asked for and the record's mask vouches for its
  // kind. The bounds on kind also protect the index into kRanges.
  if (record == nullptr || (id != kConfigBitRate && id != kConfigSecondBitRate) ||
      (record->mask & kConfigFormatKind) == 0 || record->kind < 1 || record->kind > 13)
    return ParameterRangeResult::kOk;
  struct KindRange {
    int32_t minimum, maximum, step;
  };
  // Indexed directly by kind; row 0 is a filler that the check above keeps out of reach.
  static constexpr KindRange kRanges[14] = {
      {0, 0, 0},
      {500000, 20000000, 10000},  // 1
      {1000000, 20000000, 10000},  // 2
      {500000, 12500000, 10000},  // 3
      {500000, 5000000, 800},     // 4
      {1000000, 8000000, 4000},   // 5
      {1000000, 15000000, 10000},  // 6
      {128000, 8000000, 8000},    // 7
      {128000, 2000000, 16000},   // 8
      {128000, 8000000, 8000},    // 9
      {128000, 8000000, 8000},    // 10
      {128000, 2000000, 16000},   // 11
      {128000, 2000000, 16000},   // 12
      {128000, 2000000, 16000},   // 13
  };
  const KindRange& r = kRanges[record->kind];
  out->minimum.integer = r.minimum;
  out->maximum.integer = r.maximum;
  out->step.integer = r.step;
  return ParameterRangeResult::kOk;
}

// Starts from the current record, so a field whose mask bit is clear keeps its present value. Bad
// values are corrected rather than reported.
EncoderConfigRecord MergeConfigRecord(const EncoderConfigRecord& current, const EncoderConfigRecord& r) {
  EncoderConfigRecord c = current;
  const uint32_t m = r.mask;
  if (m & kConfigFormatKind) {
    // An unknown kind becomes 2, not the current kind. The options have no mask bit of their own
    // and travel with this one.
    c.kind = r.kind >= 1 && r.kind <= 13 ? r.kind : 2;
    c.options = r.options;
  }
  if (m & kConfigBitRate) c.bitRate = std::clamp(r.bitRate, 128000, 30000000);
  // Counts are compared unsigned: a negative value is a huge one and takes the maximum.
  if (m & kConfigBPictures) c.bPictures = static_cast<int32_t>(std::min<uint32_t>(r.bPictures, 2));
  if (m & kConfigPPictures) c.pPictures = static_cast<int32_t>(std::min<uint32_t>(r.pPictures, 99));
  if (m & kConfigDeinterlace) c.deinterlace = static_cast<int32_t>(std::min<uint32_t>(r.deinterlace, 4));
  // Keeps bit 1 alone: 1 becomes 0, while 2 and 3 become 2.
  if (m & kConfigDecimateVertical) c.decimateVertical = r.decimateVertical & 2;
  if (m & kConfigDecimateHorizontal) c.decimateHorizontal = r.decimateHorizontal & 1;
  if (m & kConfigCropVertical) c.cropVertical = ClampFraction(r.cropVertical, 0.4);
  if (m & kConfigCropHorizontal) c.cropHorizontal = ClampFraction(r.cropHorizontal, 0.4);
  if (m & kConfigQuality) c.quality = ClampFraction(r.quality, 1.0);
  if (m & kConfigClosedGop) c.closedGop = r.closedGop & 1;
  if (m & kConfigStoredFlag) c.storedFlag = r.storedFlag & 1;
  if (m & kConfigStoredValue) c.storedValue = r.storedValue;
  if (m & kConfigAspect) c.aspect = static_cast<uint32_t>(r.aspect) > 4 ? 0 : r.aspect;
  // Merging yields 0 or 2, so an offered 1 is stored as 2.
  if (m & kConfigRateMode) c.rateMode = r.rateMode != 0 ? 2 : 0;
  if (m & kConfigInverseTelecine) c.inverseTelecine = r.inverseTelecine & 1;
  // Last: the second rate depends on the rate mode just taken over.
  if (m & kConfigSecondBitRate) {
    // In constant-rate mode, or when the offered rate is under 128000, the second rate copies the
    // merged first rate. Without its mask bit the second rate stays as it was, even if the first
    // rate changed.
    if (c.rateMode == 2 && r.secondBitRate >= 128000) c.secondBitRate = std::min(r.secondBitRate, 30000000);
    else c.secondBitRate = c.bitRate;
  }
  return c;
}

// Kinds without a case, such as 2, 3 and 6, share the general MPEG-2 code.
int32_t FormatCodeOfKind(int32_t kind) {
  switch (kind) {
    case 1: return kCodeMpeg1;
    case 4: return kCodeMpeg1VideoCd;
    case 5: return kCodeMpeg2Svcd;
    case 7: return kCodeMpeg4DivX;
    case 8: return kCodeMpeg4Generic;
    case 9: return kCodeWmv9;
    case 10: return kCodeH264Avi;
    case 11: return kCodeMpeg4Psp;
    case 12: return kCodeH264Generic;
    case 13: return kCodeH264Psp;
    case 18: return kCodeMpeg2Dvd;
    default: return kCodeMpeg2;
  }
}

// Assumes a merged or recommended record: counts and rates are copied without another range check.
VideoEncoderSettings TranslateConfigRecord(const EncoderConfigRecord& r) {
  VideoEncoderSettings s{};
  s.formatCode = FormatCodeOfKind(r.kind);
  // There are pPictures + 1 anchor pictures in a GOP, each with bPictures B pictures: 4 and 2 give
  // 5 * 3 = 15.
  s.gopLength = (r.pPictures + 1) * (r.bPictures + 1);
  s.bPictures = r.bPictures;
  s.averageBitRate = r.bitRate;
  s.peakBitRate = r.bitRate;
  if (r.rateMode != 0) {
    s.variableBitRate = 1;
    // Mode 1 is variable too, but keeps the peak equal to the average set above.
    if (r.rateMode == 2) s.peakBitRate = r.secondBitRate;
  }
  switch (r.aspect) {
    case 1: s.aspect = kAspectSquare; break;
    case 2: s.aspect = kAspect4x3; break;
    case 3: s.aspect = kAspect16x9; break;
    // The horizontal part sits in the low 16 bits and the vertical in the high ones, giving
    // 221:100.
    case 4: s.aspect = (100u << 16) | 221u; break;
    default: s.aspect = 0; break;
  }
  switch (r.deinterlace) {
    case 0: s.deinterlace = kDeinterlaceWeave; break;
    case 1: s.deinterlace = kDeinterlaceAdaptive; break;
    case 2: s.deinterlace = kDeinterlaceKeepInterlaced; break;
    case 3: s.deinterlace = kDeinterlaceBlend; break;
    default: s.deinterlace = kDeinterlaceAuto; break;
  }
  uint32_t o = 0;
  if (r.closedGop == 1) o |= kOptionClosedGop;
  // A crop of one percent on either axis raises the flag. The exact fraction is not carried on;
  // BuildEncoderParams applies a fixed 3 percent.
  if ((r.options & kConfigOptionCropOverscan) || r.cropVertical >= 0.01 || r.cropHorizontal >= 0.01)
    o |= kOptionCropOverscan;
  if (r.decimateHorizontal != 0) o |= kOptionDecimateHorizontal;
  if (r.decimateVertical != 0) o |= kOptionDecimateVertical;
  if (r.options & kConfigOptionNoPreprocessing) o |= kOptionNoPreprocessing;
  if (r.inverseTelecine == 1) o |= kOptionInverseTelecine;
  if (r.options & kConfigOptionHandheldRate) o |= kOptionHandheldRate;
  s.options = o;
  // The cast drops the fraction, so 0.755 becomes 75.
  s.quality = static_cast<int32_t>(r.quality * 100.0);
  return s;
}
