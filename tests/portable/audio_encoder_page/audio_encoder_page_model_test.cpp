/*
 * Checks the model behind the audio encoder's settings page without any window. A record is turned
 * into control states by ControlsFromPageRecord and read back by PageRecordFromControls, whose
 * second argument supplies what the controls leave unselected. The bit rate tables and list texts
 * are checked first, as both conversions depend on their positions.
 */
#include "filters/audio_encoder/portable/audio_encoder_page_model.h"

#include <gtest/gtest.h>

namespace {

// Only an exact rate finds its step. 250000 goes to the default and not to the neighbouring
// 256000, and 64001 shows that the rate is not cut to whole kbps before the comparison.
TEST(AudioEncoderPageModel, TheSliderFindsTheLastStepOfARateOrSitsAt224) {
  EXPECT_EQ(BitratePosition(8000), 0);
  EXPECT_EQ(BitratePosition(224000), 15);
  EXPECT_EQ(BitratePosition(256000), 16);
  EXPECT_EQ(BitratePosition(384000), 18);
  EXPECT_EQ(BitratePosition(0), kDefaultBitratePosition);
  EXPECT_EQ(BitratePosition(250000), kDefaultBitratePosition);
  EXPECT_EQ(BitratePosition(64001), kDefaultBitratePosition);
  for (int i = 0; i < kBitrateSteps; ++i)
    EXPECT_EQ(BitratePosition(static_cast<uint32_t>(kBitrateStepsKbps[i]) * 1000), i);
  // Strictly rising steps hold no duplicates, so a rate names one position and the loop above can
  // get each index back.
  for (int i = 1; i < kBitrateSteps; ++i) EXPECT_LT(kBitrateStepsKbps[i - 1], kBitrateStepsKbps[i]);
}

// Positions 0 to 18 have a label. One past either end gives an empty string instead of reading
// outside the table.
TEST(AudioEncoderPageModel, TheLabelShowsTheStepsRateAndNothingBeyondTheTable) {
  EXPECT_EQ(BitrateLabel(0), "8 kbps");
  EXPECT_EQ(BitrateLabel(15), "224 kbps");
  EXPECT_EQ(BitrateLabel(18), "384 kbps");
  EXPECT_EQ(BitrateLabel(19), "");
  EXPECT_EQ(BitrateLabel(-1), "");
}

// The record stores list indexes, so moving an entry would change what a stored number means.
TEST(AudioEncoderPageModel, ListsHoldTheFormatsChannelsAndRatesInOrder) {
  EXPECT_STREQ(kAudioFormatItems[0], "MPEG1");
  EXPECT_STREQ(kAudioFormatItems[4], "DVD LPCM");
  EXPECT_STREQ(kAudioFormatItems[7], "MPEG4 AAC");
  EXPECT_STREQ(kChannelItems[2], "Stereo");
  EXPECT_STREQ(kSampleRateItems[0], "0 (Auto)");
  EXPECT_STREQ(kSampleRateItems[4], "48000");
}

// In the second row a bit rate of 0 unticks the box and parks the slider at 15. Reading back must
// still give 0 and not 224000, so the tick decides and the position is ignored. The empty fallback
// record ensures that the values returned come from the controls alone.
TEST(AudioEncoderPageModel, ControlsShowTheRecordAndGiveItBack) {
  const struct {
    AudioEncoderPageSettings record;
    bool enabled;
    int position;
    const char* rateText;
  } cases[] = {
      {{3, 2, 48000, 256000}, true, 16, "48000"},
      {{0, 0, 0, 0}, false, 15, "0"},
      {{5, 1, 44100, 128000}, true, 11, "44100"},
      {{7, 2, 24000, 64000}, true, 7, "24000"},
  };
  for (const auto& c : cases) {
    const AudioEncoderPageControls controls = ControlsFromPageRecord(c.record);
    EXPECT_EQ(controls.formatIndex, static_cast<int>(c.record.formatIndex));
    EXPECT_EQ(controls.channelIndex, static_cast<int>(c.record.channelMode));
    EXPECT_EQ(controls.sampleRateText, c.rateText);
    EXPECT_EQ(controls.bitrateEnabled, c.enabled);
    EXPECT_EQ(controls.bitratePosition, c.position);
    const AudioEncoderPageSettings back = PageRecordFromControls(controls, {});
    EXPECT_EQ(back.formatIndex, c.record.formatIndex);
    EXPECT_EQ(back.channelMode, c.record.channelMode);
    EXPECT_EQ(back.sampleRate, c.record.sampleRate);
    EXPECT_EQ(back.bitRate, c.record.bitRate);
  }
}

TEST(AudioEncoderPageModel, ReadingTheControls) {
  AudioEncoderPageControls c;
  c.formatIndex = 1;
  c.channelIndex = 1;
  c.sampleRateText = "0 (Auto)";
  c.bitrateEnabled = true;
  // Position 17 is the 320 kbps step, one before the last.
  c.bitratePosition = 17;
  AudioEncoderPageSettings r = PageRecordFromControls(c, {});
  EXPECT_EQ(r.sampleRate, 0u) << "the list's automatic entry";
  EXPECT_EQ(r.bitRate, 320000u);
  c.sampleRateText = "auto";
  EXPECT_EQ(PageRecordFromControls(c, {}).sampleRate, 0u) << "not a number";
  c.sampleRateText = "22050";
  EXPECT_EQ(PageRecordFromControls(c, {}).sampleRate, 22050u) << "typed rates are kept";
  c.bitrateEnabled = false;
  EXPECT_EQ(PageRecordFromControls(c, {}).bitRate, 0u) << "an unticked box means automatic";
  c.bitrateEnabled = true;
  c.bitratePosition = 19;
  EXPECT_EQ(PageRecordFromControls(c, {}).bitRate, 0u) << "beyond the table";
  c.formatIndex = -1;
  c.channelIndex = -1;
  // An index of -1 means no selection, and the value then comes from the record passed in: format
  // 6 and channel mode 2.
  r = PageRecordFromControls(c, {6, 2, 0, 0});
  EXPECT_EQ(r.formatIndex, 6u) << "no selection keeps the format";
  EXPECT_EQ(r.channelMode, 2u);
}

// Showing such a codec on the page is lossy: the settings go in as MPEG-2 audio and come back as
// DVD LPCM, even though no control was touched.
TEST(AudioEncoderPageModel, ACodecThePageDoesNotListShowsAsDvdLpcmAndAppliesAsIt) {
  AudioEncoderSettings settings = kNewFilterSettings;
  settings.codecId = kCodecMpeg2Audio;
  const AudioEncoderPageSettings shown = PageFromSettings(settings);
  const AudioEncoderPageControls controls = ControlsFromPageRecord(shown);
  EXPECT_STREQ(kAudioFormatItems[controls.formatIndex], "DVD LPCM");
  EXPECT_EQ(SettingsFromPage(PageRecordFromControls(controls, shown)).codecId, kCodecDvdLpcm);
}

}  // namespace
