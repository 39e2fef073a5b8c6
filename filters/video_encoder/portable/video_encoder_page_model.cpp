/*
 * Converts between the stored encoder settings and what the property page's controls hold.
 * ControlsFromSettings maps settings to list indices, trackbar positions and option bits;
 * SettingsFromControls maps them back on top of the previous settings. Both directions must be
 * given the same bit-rate range, because a trackbar position has a meaning only relative to that
 * range's minimum and step. The functions keep no state between calls.
 */
#include "filters/video_encoder/portable/video_encoder_page_model.h"

#include <cstdio>

#include "filters/video_encoder/portable/video_encoder_page_ids.h"

const char* const kGopItems[kGopItemCount] = {"0 (auto)", "12", "15", "50", "60"};
const char* const kBFrameItems[kBFrameItemCount] = {"0", "1", "2"};
const char* const kDeinterlaceItems[kDeinterlaceItemCount] = {"Auto", "Keep interlaced", "Adaptive", "Blend",
                                                              "Weave"};
// The array index is the list index. "Auto" has to stay first, because AspectIndex falls back to
// 0.
const AspectItem kAspectItems[kAspectItemCount] = {
    {"Auto", 0}, {"Square", kAspectSquare}, {"4:3", kAspect4x3}, {"16:9", kAspect16x9}};
const OptionBox kOptionBoxes[kOptionBoxCount] = {
    {IDC_VE_CLOSED_GOP, kOptionClosedGop},
    {IDC_VE_HANDHELD_RATE, kOptionHandheldRate},
    {IDC_VE_NO_PREPROCESSING, kOptionNoPreprocessing},
    {IDC_VE_CROP_OVERSCAN, kOptionCropOverscan},
    {IDC_VE_INVERSE_TELECINE, kOptionInverseTelecine},
    {IDC_VE_DECIMATE_HORIZONTAL, kOptionDecimateHorizontal},
    {IDC_VE_DECIMATE_VERTICAL, kOptionDecimateVertical},
};

namespace {
constexpr int32_t kMinimumPageStep = 400;
// Holds the same bits as kOptionBoxes. A new box needs its bit in both places, or the mask strips
// it when settings are loaded and stored.
constexpr uint32_t kShownOptions = kOptionClosedGop | kOptionHandheldRate | kOptionNoPreprocessing |
                                   kOptionCropOverscan | kOptionInverseTelecine | kOptionDecimateHorizontal |
                                   kOptionDecimateVertical;
}  // namespace

// The raised step also keeps the divisions below from dividing by zero, and an inverted range
// collapses to its minimum, leaving position 0 alone.
BitrateRange PageBitrateRange(BitrateRange formatRange) {
  if (formatRange.step < kMinimumPageStep) formatRange.step = kMinimumPageStep;
  if (formatRange.maximum < formatRange.minimum) formatRange.maximum = formatRange.minimum;
  return formatRange;
}

int RatePositionCount(const BitrateRange& range) { return (range.maximum - range.minimum) / range.step; }

// Rounds down to a whole step: with minimum 64000 and step 2000, 4000000 gives 3936000 / 2000 =
// 1968, while 65000 gives 0 and reads back as 64000.
int RatePosition(int32_t rate, const BitrateRange& range) {
  if (rate <= range.minimum) return 0;
  const int position = (rate - range.minimum) / range.step;
  const int last = RatePositionCount(range);
  return position > last ? last : position;
}

int32_t RateAtPosition(int position, const BitrateRange& range) {
  return range.step * (position & 0xFFFF) + range.minimum;
}

// Rounding comes before the unit is chosen, so 999950 already shows as "1.000 mbps". The megabit
// form then cuts the hundreds digit: 1234567 becomes 12346 hundreds and "1.234 mbps".
std::string RateLabel(int32_t rate) {
  const int32_t v = (rate + 50) / 100;  // hundreds of bit/s
  char text[32];
  if (v >= 10000) {
    std::snprintf(text, sizeof text, "%d.%03d mbps", v / 10000, (v / 10) % 1000);
  } else {
    std::snprintf(text, sizeof text, "%d.%d kbps", v / 10, v % 10);
  }
  return text;
}

int FormatIndex(int32_t code) {
  for (int i = 0; i < kFormatPresetCount; ++i)
    if (kFormatPresets[i].code == code) return i;
  return -1;
}

int32_t FormatCodeAt(int index, int32_t fallback) {
  return index >= 0 && index < kFormatPresetCount ? kFormatPresets[index].code : fallback;
}

// The search skips entry 0, so "Auto" is the answer both for 0 and for a ratio the list lacks.
int AspectIndex(uint32_t aspect) {
  for (int i = 1; i < kAspectItemCount; ++i)
    if (kAspectItems[i].data == aspect) return i;
  return 0;
}

VideoEncoderPageControls ControlsFromSettings(const VideoEncoderSettings& s, const BitrateRange& range) {
  VideoEncoderPageControls c;
  c.formatIndex = FormatIndex(s.formatCode);
  c.gopLength = s.gopLength;
  c.bFrames = s.bPictures;
  c.deinterlaceIndex = s.deinterlace;
  c.aspectIndex = AspectIndex(s.aspect);
  c.averagePosition = RatePosition(s.averageBitRate, range);
  c.peakPosition = RatePosition(s.peakBitRate, range);
  // Five points a step, rounded down: 75 gives position 15 and returns as 75, but 77 also returns
  // as 75.
  c.qualityPosition = s.quality / 5;
  c.variableBitRate = s.variableBitRate != 0;
  c.options = s.options & kShownOptions;
  return c;
}

VideoEncoderSettings SettingsFromControls(const VideoEncoderPageControls& c, const BitrateRange& range,
                                          const VideoEncoderSettings& previous) {
  // Starting from the previous record preserves the reserved words, and the format, deinterlace
  // and aspect words when their index is out of range, such as -1 for no selection.
  VideoEncoderSettings s = previous;
  s.formatCode = FormatCodeAt(c.formatIndex, previous.formatCode);
  s.gopLength = c.gopLength;
  s.bPictures = c.bFrames;
  if (c.deinterlaceIndex >= 0 && c.deinterlaceIndex < kDeinterlaceItemCount) s.deinterlace = c.deinterlaceIndex;
  if (c.aspectIndex >= 0 && c.aspectIndex < kAspectItemCount) s.aspect = kAspectItems[c.aspectIndex].data;
  s.averageBitRate = RateAtPosition(c.averagePosition, range);
  if (c.variableBitRate) {
    s.variableBitRate = 1;
    const int32_t peak = RateAtPosition(c.peakPosition, range);
    // The peak never ends up below the average; with constant rate the two are made equal and the
    // peak trackbar is ignored.
    s.peakBitRate = peak < s.averageBitRate ? s.averageBitRate : peak;
  } else {
    s.variableBitRate = 0;
    s.peakBitRate = s.averageBitRate;
  }
  s.quality = (c.qualityPosition & 127) * 5;
  s.options = c.options & kShownOptions;
  return s;
}
