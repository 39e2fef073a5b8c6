// What the Video Encoder property page shows, in the terms of its controls, and how the
// controls' state becomes settings again: list selections, trackbar positions on the
// bit-rate scale of the format, check-box bits and the rate labels.
#pragma once
#include <cstdint>
#include <string>

#include "filters/video_encoder/portable/format_defaults.h"
#include "filters/video_encoder/portable/video_encoder_settings.h"

// The list entries, in list order.
constexpr int kGopItemCount = 5;
extern const char* const kGopItems[kGopItemCount];
constexpr int kBFrameItemCount = 3;
extern const char* const kBFrameItems[kBFrameItemCount];
constexpr int kDeinterlaceItemCount = 5;
extern const char* const kDeinterlaceItems[kDeinterlaceItemCount];
struct AspectItem {
  const char* text;
  uint32_t data;
};
constexpr int kAspectItemCount = 4;
extern const AspectItem kAspectItems[kAspectItemCount];

// The check boxes and the option bit each stands for.
struct OptionBox {
  int controlId;
  uint32_t bit;
};
constexpr int kOptionBoxCount = 7;
extern const OptionBox kOptionBoxes[kOptionBoxCount];

// The quality trackbar runs 0..20, five quality points a step.
constexpr int kQualityPositions = 20;
// The page's range before it has asked the filter for one.
constexpr BitrateRange kInitialPageRange = {64000, 20000000, 2000};

// The range both rate trackbars use: the format's range with a step of at least 400 bit/s.
BitrateRange PageBitrateRange(BitrateRange formatRange);
// The last trackbar position (the first is 0).
int RatePositionCount(const BitrateRange& range);
// The position of a rate, on the trackbar's scale (a rate outside the range sits at an end).
int RatePosition(int32_t rate, const BitrateRange& range);
// The rate of a position (the trackbar reports the low 16 bits).
int32_t RateAtPosition(int position, const BitrateRange& range);
// "4.000 mbps" from 1 mbit/s up (rounded to 100 bit/s first), else "768.0 kbps".
std::string RateLabel(int32_t rate);

// The list index of a format code and the code at an index (-1 and the fallback when unknown).
int FormatIndex(int32_t code);
int32_t FormatCodeAt(int index, int32_t fallback);
int AspectIndex(uint32_t aspect);

// The controls' state.
struct VideoEncoderPageControls {
  int formatIndex = 0;
  int32_t gopLength = 0;       // the GOP field's number
  int32_t bFrames = 0;         // the B-frames entry's number
  int deinterlaceIndex = 0;
  int aspectIndex = 0;
  int averagePosition = 0;
  int peakPosition = 0;
  int qualityPosition = 0;
  bool variableBitRate = false;
  uint32_t options = 0;        // the bits of the ticked option boxes
};

// How the page fills its controls from settings, on a range from PageBitrateRange.
VideoEncoderPageControls ControlsFromSettings(const VideoEncoderSettings& settings, const BitrateRange& range);
// The settings the controls stand for; words the page does not show keep their values, and an
// entry without a selection keeps its word.
VideoEncoderSettings SettingsFromControls(const VideoEncoderPageControls& controls, const BitrateRange& range,
                                          const VideoEncoderSettings& previous);
