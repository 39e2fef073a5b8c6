/*
 * Checks the conversions between encoder settings and the control positions of a settings page,
 * without any window. ControlsFromSettings turns settings into list indexes, trackbar positions
 * and option bits, and SettingsFromControls turns them back, taking the previous settings as a
 * third argument for what the controls cannot express. Both need the same BitrateRange, obtained
 * by passing GetBitrateRange through PageBitrateRange, or positions would stand for different
 * rates. The first tests cover the small helpers and tables; the later ones cover whole round
 * trips built mostly on Sample.
 */
#include "filters/video_encoder/portable/video_encoder_page_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filters/video_encoder/portable/video_encoder_page_ids.h"

namespace {

// Rounding to hundreds comes before the choice of unit: 999950 becomes 1,000,000 and is shown in
// mbps, while 999949 becomes 999,900 and stays in kbps. The mbps text then drops the fourth
// decimal: 1234567 rounds to 1,234,600 and reads 1.234, not 1.235.
TEST(VideoEncoderPageModel, RateLabelsRoundToHundredsOfBitsAndSwitchToMbpsAtOneMillion) {
  const struct {
    int32_t rate;
    const char* text;
  } cases[] = {
      {4000000, "4.000 mbps"}, {768000, "768.0 kbps"}, {999950, "1.000 mbps"}, {999949, "999.9 kbps"},
      {64000, "64.0 kbps"},    {1234567, "1.234 mbps"}, {20000000, "20.000 mbps"}, {1050000, "1.050 mbps"},
      {128049, "128.0 kbps"},  {128050, "128.1 kbps"},  {0, "0.0 kbps"},
  };
  for (const auto& c : cases) EXPECT_EQ(RateLabel(c.rate), c.text) << c.rate;
}

TEST(VideoEncoderPageModel, TrackbarsUseTheFormatRangeWithAStepOfAtLeast400) {
  const BitrateRange vcd = PageBitrateRange(GetBitrateRange(kCodeMpeg1VideoCd));
  EXPECT_EQ(vcd.minimum, 800000);
  EXPECT_EQ(vcd.maximum, 4000000);
  EXPECT_EQ(vcd.step, 2000);
  // (4,000,000 - 800,000) / 2000 = 1600. This is also the highest position, so the bar has 1601
  // places counting 0.
  EXPECT_EQ(RatePositionCount(vcd), 1600);
  // Finer steps are raised to 400, and a step of exactly 400 is left alone.
  EXPECT_EQ(PageBitrateRange({100000, 200000, 50}).step, 400);
  EXPECT_EQ(PageBitrateRange({100000, 200000, 399}).step, 400);
  EXPECT_EQ(PageBitrateRange({100000, 200000, 400}).step, 400);
  // (1,150,000 - 800,000) / 2000 = 175, and the next line goes the other way.
  EXPECT_EQ(RatePosition(1150000, vcd), 175);
  EXPECT_EQ(RateAtPosition(175, vcd), 1150000);
  EXPECT_EQ(RatePosition(1150999, vcd), 175) << "a rate between steps sits on the step below";
  EXPECT_EQ(RatePosition(100000, vcd), 0) << "below the range";
  EXPECT_EQ(RatePosition(9000000, vcd), 1600) << "above the range";
  // Only the low word counts: 0x10003 is read as position 3, giving 800,000 + 3 * 2000.
  EXPECT_EQ(RateAtPosition(0x10000 + 3, vcd), 806000) << "the trackbar's low 16 bits";
}

TEST(VideoEncoderPageModel, FormatListFollowsThePresetTableAndItsNames) {
  const std::vector<std::string> names = {"MPEG-1",           "MPEG-1 VideoCD",  "MPEG-2",
                                          "MPEG-2 SVCD",      "MPEG-2 DVD",      "MPEG-4 (DivX)",
                                          "MPEG-4 (Generic)", "MPEG-4 (Sony PSP)", "WMV9",
                                          "H.264 (AVI)",      "H.264 (Generic)", "H.264 (Sony PSP)"};
  ASSERT_EQ(kFormatPresetCount, 12);
  for (int i = 0; i < kFormatPresetCount; ++i) {
    EXPECT_EQ(kFormatPresets[i].name, names[i]);
    // Index and code must be inverses over the whole table. The -7 is a fallback that would show
    // up if a valid index were treated as out of range.
    EXPECT_EQ(FormatIndex(kFormatPresets[i].code), i);
    EXPECT_EQ(FormatCodeAt(i, -7), kFormatPresets[i].code);
  }
  EXPECT_EQ(FormatIndex(kCodeMpeg4DivX), 5);
  EXPECT_EQ(FormatIndex(kCodeMpeg4Generic), 6);
  EXPECT_EQ(FormatIndex(kCodeH264Avi), 9);
  EXPECT_EQ(FormatIndex(2), -1);
  // An index outside the table, on either side, returns the second argument.
  EXPECT_EQ(FormatCodeAt(-1, 18), 18);
  EXPECT_EQ(FormatCodeAt(12, 18), 18);
}

TEST(VideoEncoderPageModel, AspectEntriesCarryTheirRatioWords) {
  // A ratio word holds the width in its low 16 bits and the height in its high 16 bits: 0x30004 is
  // 4:3 and 0x90010 is 16:9, since 0x10 is 16.
  EXPECT_EQ(AspectIndex(0), 0);
  EXPECT_EQ(AspectIndex(0xFFFFFFFFu), 1);
  EXPECT_EQ(AspectIndex(0x30004u), 2);
  EXPECT_EQ(AspectIndex(0x90010u), 3);
  EXPECT_EQ(AspectIndex(0x50004u), 0) << "a ratio the list lacks shows as Auto";
  EXPECT_STREQ(kAspectItems[3].text, "16:9");
}

TEST(VideoEncoderPageModel, EachOptionBoxStandsForItsBit) {
  const struct {
    int id;
    // The boxes are not in the order of their bits, so each id has to be paired with its own mask.
    // Together the seven bits make 0x111F, the mask expected in the option test further down.
    uint32_t bit;
  } expected[] = {{1098, 0x1}, {1099, 0x10}, {1107, 0x4}, {1108, 0x8}, {1109, 0x2}, {1110, 0x100}, {1111, 0x1000}};
  ASSERT_EQ(kOptionBoxCount, 7);
  for (int i = 0; i < kOptionBoxCount; ++i) {
    EXPECT_EQ(kOptionBoxes[i].controlId, expected[i].id);
    EXPECT_EQ(kOptionBoxes[i].bit, expected[i].bit);
  }
}

// The rates lie on whole trackbar steps and the quality is a multiple of five, so a round trip
// loses nothing. The value in reserved[3] is a marker for a word that no control shows.
VideoEncoderSettings Sample() {
  VideoEncoderSettings s;
  s.formatCode = kCodeMpeg2Dvd;
  s.variableBitRate = 1;
  s.gopLength = 15;
  s.bPictures = 2;
  s.averageBitRate = 6000000;
  s.peakBitRate = 9000000;
  s.quality = 70;
  s.deinterlace = kDeinterlaceBlend;
  s.aspect = kAspect16x9;
  s.options = kOptionClosedGop | kOptionCropOverscan | kOptionDecimateVertical;
  s.reserved[3] = 77;
  return s;
}

TEST(VideoEncoderPageModel, ControlsShowTheSettings) {
  const BitrateRange dvd = PageBitrateRange(GetBitrateRange(kCodeMpeg2Dvd));
  const VideoEncoderPageControls c = ControlsFromSettings(Sample(), dvd);
  EXPECT_EQ(c.formatIndex, 4);
  EXPECT_EQ(c.gopLength, 15);
  EXPECT_EQ(c.bFrames, 2);
  EXPECT_EQ(c.deinterlaceIndex, 3);
  EXPECT_EQ(c.aspectIndex, 3);
  // The DVD range starts at 1,000,000 with steps of 50,000, so the average sits at 100 and the
  // peak at 160.
  EXPECT_EQ(c.averagePosition, (6000000 - 1000000) / 50000);
  EXPECT_EQ(c.peakPosition, (9000000 - 1000000) / 50000);
  EXPECT_EQ(c.qualityPosition, 14);
  EXPECT_TRUE(c.variableBitRate);
  EXPECT_EQ(c.options, 0x1009u);
}

TEST(VideoEncoderPageModel, SettingsComeBackFromTheControlsUnchanged) {
  const BitrateRange dvd = PageBitrateRange(GetBitrateRange(kCodeMpeg2Dvd));
  const VideoEncoderSettings s = Sample();
  // Default settings are passed as the previous ones, so any matching value below must have come
  // through the controls.
  const VideoEncoderSettings back = SettingsFromControls(ControlsFromSettings(s, dvd), dvd, VideoEncoderSettings());
  EXPECT_EQ(back.formatCode, s.formatCode);
  EXPECT_EQ(back.variableBitRate, 1);
  EXPECT_EQ(back.gopLength, 15);
  EXPECT_EQ(back.bPictures, 2);
  EXPECT_EQ(back.averageBitRate, 6000000);
  EXPECT_EQ(back.peakBitRate, 9000000);
  EXPECT_EQ(back.quality, 70);
  EXPECT_EQ(back.deinterlace, kDeinterlaceBlend);
  EXPECT_EQ(back.aspect, kAspect16x9);
  EXPECT_EQ(back.options, s.options);
  EXPECT_EQ(back.reserved[3], 0) << "words the page does not show come from the previous settings";
  EXPECT_EQ(SettingsFromControls(ControlsFromSettings(s, dvd), dvd, s).reserved[3], 77);
}

TEST(VideoEncoderPageModel, APeakLeftOfTheAverageAppliesAsTheAverage) {
  const BitrateRange range = PageBitrateRange(GetBitrateRange(kCodeMpeg2));
  VideoEncoderPageControls c;
  c.formatIndex = 2;
  c.variableBitRate = true;
  // Position 100 is 5,500,000 and position 40 is only 2,500,000, so the peak is raised to the
  // average.
  c.averagePosition = 100;
  c.peakPosition = 40;
  VideoEncoderSettings s = SettingsFromControls(c, range, VideoEncoderSettings());
  EXPECT_EQ(s.averageBitRate, 500000 + 100 * 50000);
  EXPECT_EQ(s.peakBitRate, s.averageBitRate);
  EXPECT_EQ(s.variableBitRate, 1);
  c.peakPosition = 101;
  EXPECT_EQ(SettingsFromControls(c, range, VideoEncoderSettings()).peakBitRate, 500000 + 101 * 50000);
  // The peak position stays at 101, right of the average, to show that it is ignored at a constant
  // rate.
  c.variableBitRate = false;
  s = SettingsFromControls(c, range, VideoEncoderSettings());
  EXPECT_EQ(s.variableBitRate, 0);
  EXPECT_EQ(s.peakBitRate, s.averageBitRate) << "constant rate: the peak is the average";
}

TEST(VideoEncoderPageModel, QualityMovesInStepsOfFive) {
  const BitrateRange range = PageBitrateRange(GetBitrateRange(kCodeMpeg2));
  VideoEncoderSettings s;
  s.formatCode = kCodeMpeg2;
  for (int quality : {0, 5, 50, 53, 100}) {
    s.quality = quality;
    const VideoEncoderPageControls c = ControlsFromSettings(s, range);
    // Integer division drops the remainder: 53 gives position 10 and comes back as 50.
    EXPECT_EQ(c.qualityPosition, quality / 5);
    EXPECT_EQ(SettingsFromControls(c, range, s).quality, quality / 5 * 5);
  }
}

TEST(VideoEncoderPageModel, EntriesWithoutASelectionKeepTheirWords) {
  const BitrateRange range = PageBitrateRange(GetBitrateRange(kCodeMpeg2Dvd));
  VideoEncoderPageControls c = ControlsFromSettings(Sample(), range);
  // -1 stands for a list with no selection; each such field must then take its value from the
  // previous settings, here Sample again.
  c.formatIndex = -1;
  c.deinterlaceIndex = -1;
  c.aspectIndex = -1;
  const VideoEncoderSettings s = SettingsFromControls(c, range, Sample());
  EXPECT_EQ(s.formatCode, kCodeMpeg2Dvd);
  EXPECT_EQ(s.deinterlace, kDeinterlaceBlend);
  EXPECT_EQ(s.aspect, kAspect16x9);
}

TEST(VideoEncoderPageModel, OptionBitsThePageDoesNotShowAreCleared) {
  const BitrateRange range = PageBitrateRange(GetBitrateRange(kCodeMpeg2));
  VideoEncoderSettings s;
  s.formatCode = kCodeMpeg2;
  s.options = 0xFFFFFFFFu;
  // The previous settings have every bit set too, so unlike the reserved words, hidden option bits
  // are not carried over from them.
  EXPECT_EQ(SettingsFromControls(ControlsFromSettings(s, range), range, s).options, 0x111Fu);
}

TEST(VideoEncoderPageModel, TheMediumHandheldH264PresetSurvivesTheTrackbars) {
  VideoEncoderSettings s;
  PresetPictureSize size;
  ASSERT_TRUE(GetFormatDefaults(kCodeH264Psp, 50, 0, 0, &s, &size));
  ASSERT_EQ(s.averageBitRate, 256000);
  ASSERT_EQ(s.peakBitRate, 384000);
  const BitrateRange range = PageBitrateRange(GetBitrateRange(kCodeH264Psp));
  // Both rates must fall on whole steps of this range, or the trackbars would round them down to
  // the step below.
  const VideoEncoderSettings back = SettingsFromControls(ControlsFromSettings(s, range), range, s);
  EXPECT_EQ(back.averageBitRate, 256000);
  // With a constant rate the peak is replaced by the average, so the expected value depends on the
  // mode the preset chose.
  EXPECT_EQ(back.peakBitRate, s.variableBitRate ? 384000 : 256000);
}

}  // namespace
