// Settings records, the persisted block in both forms, the output-format choice, the core
// configuration and the frame clock.
#include <gtest/gtest.h>

#include "filters/audio_encoder/codec/audio_encoder_settings.h"
#include "filters/audio_encoder/codec/audio_output_format.h"
#include "filters/multiplexer/engine/stream_headers.h"
#include "module/portable/cpu_features.h"

namespace {

TEST(AudioSettings, PageRecordMapping) {
  struct Case {
    uint32_t codec, index;
  };
  for (const Case& c : {Case{1, 0}, Case{4, 1}, Case{5, 2}, Case{6, 3}, Case{7, 4}, Case{9, 4}, Case{8, 5},
                        Case{10, 6}, Case{11, 7}, Case{0, 0}, Case{2, 0}, Case{12, 0}}) {
    AudioEncoderSettings s = kNewFilterSettings;
    s.codecId = c.codec;
    EXPECT_EQ(PageFromSettings(s).formatIndex, c.index) << c.codec;
  }
  AudioEncoderSettings s = {28, 9, 2, 32000, kAudioFlagForceStereo | kAudioFlagCrc, 1, 256000};
  const AudioEncoderPageSettings page = PageFromSettings(s);
  EXPECT_EQ(page.channelMode, 2u);
  EXPECT_EQ(page.sampleRate, 32000u);
  EXPECT_EQ(page.bitRate, 256000u);
  // Applying the page: codec of the index, only the channel flag, the rest cleared.
  const AudioEncoderSettings back = SettingsFromPage(page);
  EXPECT_EQ(back.codecId, 7u);  // the page shows codec 9 as DVD LPCM
  EXPECT_EQ(back.flags, uint32_t{kAudioFlagForceStereo});
  EXPECT_EQ(back.psyRequest, 0u);
  EXPECT_EQ(back.stereoMode, 0u);
  EXPECT_EQ(SettingsFromPage({9, 1, 0, 0}).codecId, 0u);
  EXPECT_EQ(SettingsFromPage({0, 1, 0, 0}).flags, uint32_t{kAudioFlagForceMono});
  EXPECT_EQ(EffectiveCodecId(2), 1u);
  EXPECT_EQ(EffectiveCodecId(3), 4u);
  EXPECT_EQ(EffectiveCodecId(42), 0u);
}

TEST(AudioSettings, PersistedBlockKeepsTheWholeRecord) {
  for (const AudioEncoderSettings& s :
       {AudioEncoderSettings{28, 9, 0, 48000, kAudioFlagCrc | kAudioFlagCopyright, 0, 384000},
        AudioEncoderSettings{28, 6, 3, 0, kAudioFlagOriginal | kAudioFlagForceMono, 2, 0},
        AudioEncoderSettings{28, 11, 1, 22050, 0, 0, 96000}}) {
    uint8_t block[kPersistedBlockSize];
    SerialiseSettingsBlock(s, block);
    AudioEncoderSettings loaded = kNewFilterSettings;
    ASSERT_TRUE(ParseSettingsBlock(block, &loaded));
    EXPECT_EQ(loaded.codecId, s.codecId);
    EXPECT_EQ(loaded.psyRequest, s.psyRequest);
    EXPECT_EQ(loaded.sampleRate, s.sampleRate);
    EXPECT_EQ(loaded.flags, s.flags);
    EXPECT_EQ(loaded.stereoMode, s.stereoMode);
    EXPECT_EQ(loaded.bitRate, s.bitRate);
    // The first 16 bytes stay the page record that older versions read.
    const AudioEncoderPageSettings page = PageFromSettings(s);
    EXPECT_EQ(block[0], page.formatIndex);
    EXPECT_EQ(block[4], page.channelMode);
    for (int i = 44; i < kPersistedBlockSize; ++i) EXPECT_EQ(block[i], 0);
  }
}

TEST(AudioSettings, OlderBlocksLoadAsPageRecords) {
  uint8_t block[kPersistedBlockSize] = {};
  block[0] = 3;                                  // DVD
  block[4] = 1;                                  // mono
  block[8] = 0x80, block[9] = 0xBB;              // 48000
  block[12] = 0x00, block[13] = 0xB4, block[14] = 0x04;  // 308224
  AudioEncoderSettings s = {28, 1, 1, 1, 0xFF, 1, 1};
  ASSERT_TRUE(ParseSettingsBlock(block, &s));
  EXPECT_EQ(s.codecId, 6u);
  EXPECT_EQ(s.flags, uint32_t{kAudioFlagForceMono});
  EXPECT_EQ(s.sampleRate, 48000u);
  EXPECT_EQ(s.bitRate, 308224u);
  EXPECT_EQ(s.psyRequest, 0u);
  EXPECT_FALSE(ParseSettingsBlock(block, nullptr));
}

AudioOutputChoice Choose(uint32_t codec, uint32_t flags, uint32_t rate, uint32_t bitRate, PcmInputFormat in) {
  AudioEncoderSettings s = kNewFilterSettings;
  s.codecId = codec;
  s.flags = flags;
  s.sampleRate = rate;
  s.bitRate = bitRate;
  return ChooseAudioOutput(s, in);
}

TEST(AudioOutputFormat, ChoosesTheCheapestAllowedPair) {
  AudioOutputChoice c = Choose(4, 0, 0, 0, {2, 48000, 16});  // Video CD from 48 kHz
  EXPECT_EQ(c.rate, 44100);
  EXPECT_EQ(c.bitRate, 224000);
  EXPECT_EQ(c.formatTag, 0x50);
  c = Choose(11, 0, 0, 0, {2, 22050, 16});
  EXPECT_EQ(c.rate, 22050);
  EXPECT_EQ(c.bitRate, 128000);
  c = Choose(6, 0, 0, 0, {1, 44100, 16});  // DVD, mono input
  EXPECT_EQ(c.rate, 48000);
  EXPECT_EQ(c.bitRate, 112000);
  EXPECT_EQ(c.headMode, 8);
  EXPECT_EQ(c.headFlags, 0x10 | 0x08);
  c = Choose(1, 0, 0, 0, {2, 44100, 8});
  EXPECT_EQ(c.bitRate, 128000);
  c = Choose(9, 0, 0, 0, {2, 44100, 16});
  EXPECT_EQ(c.rate, 48000);
  EXPECT_EQ(c.bitRate, 384000);
  EXPECT_EQ(c.formatTag, 0);
  c = Choose(7, kAudioFlagForceMono, 0, 0, {2, 44100, 16});
  EXPECT_EQ(c.channels, 1);
  EXPECT_EQ(c.rate, 48000);
  c = Choose(1, kAudioFlagCopyright | kAudioFlagOriginal, 32000, 96000, {2, 44100, 16});
  EXPECT_EQ(c.rate, 32000);
  EXPECT_EQ(c.headFlags, 0x10 | 0x02 | 0x04);
}

// ISO/IEC 11172-3 forbids 32, 48, 56 and 80 kbit/s for stereo Layer II: the search takes the
// nearest allowed rate instead, and a mono stream stays at or below 192 kbit/s.
TEST(AudioOutputFormat, StereoLayerTwoSkipsTheForbiddenBitRates) {
  for (uint32_t asked : {32000u, 48000u, 56000u, 80000u}) {
    const AudioOutputChoice c = Choose(1, 0, 48000, asked, {2, 48000, 16});
    EXPECT_TRUE(Layer2BitrateAllowed(c.bitRate, 2, c.rate)) << asked;
    EXPECT_NE(c.bitRate, static_cast<int>(asked));
  }
  EXPECT_EQ(Choose(1, 0, 48000, 80000, {2, 48000, 16}).bitRate, 64000);  // ties go to the first met
  EXPECT_EQ(Choose(1, 0, 48000, 56000, {1, 48000, 16}).bitRate, 56000);  // mono may take it
  EXPECT_EQ(Choose(1, 0, 48000, 320000, {1, 48000, 16}).bitRate, 192000);
  EXPECT_EQ(Choose(8, 0, 48000, 56000, {2, 48000, 16}).bitRate, 56000);  // Layer III is not limited
  // The stereo mode word no longer claims a dual-channel or joint-stereo stream.
  AudioEncoderSettings s = kNewFilterSettings;
  s.codecId = 1;
  s.stereoMode = 2;
  EXPECT_EQ(ChooseAudioOutput(s, {2, 48000, 16}).headMode, 1);
}

// Layer III has no 384 kbit/s: a stereo request for it gets the highest rate Layer III has.
TEST(AudioOutputFormat, Layer3StopsAt320Kbps) {
  for (int rate : {32000, 44100, 48000}) {
    const AudioOutputChoice c = Choose(8, 0, 0, 384000, {2, rate, 16});
    EXPECT_EQ(c.rate, rate);
    EXPECT_EQ(c.bitRate, 320000) << rate;
    EXPECT_EQ(c.formatTag, 0x55);
  }
  EXPECT_EQ(Choose(1, 0, 0, 384000, {2, 48000, 16}).bitRate, 384000);  // Layer II keeps it
}

// AAC: a 22.05 kHz input without a bit rate set stays at its rate with 128 kbit/s stereo; every
// rate may be chosen, with 32-192 kbit/s per channel.
TEST(AudioOutputFormat, AacKeepsLowRatesAndBoundsTheBitRatePerChannel) {
  AudioOutputChoice c = Choose(11, 0, 0, 0, {2, 22050, 16});
  EXPECT_EQ(c.rate, 22050);
  EXPECT_EQ(c.bitRate, 128000);
  EXPECT_EQ(c.formatTag, 0xA106);
  EXPECT_EQ(Choose(11, 0, 0, 0, {1, 24000, 16}).rate, 24000);
  EXPECT_EQ(Choose(11, 0, 0, 0, {1, 24000, 16}).bitRate, 96000);
  EXPECT_EQ(Choose(11, 0, 0, 512000, {2, 48000, 16}).bitRate, 384000);
  EXPECT_EQ(Choose(11, 0, 0, 512000, {1, 48000, 16}).bitRate, 192000);
  EXPECT_EQ(Choose(11, 0, 0, 16000, {1, 48000, 16}).bitRate, 32000);
  EXPECT_EQ(Choose(11, 0, 0, 16000, {2, 48000, 16}).bitRate, 64000);
}

// The AudioSpecificConfig of the format block is the Multiplexer's for every rate offered.
TEST(AudioOutputFormat, AacConfigIsTheMultiplexersAtEveryOfferedRate) {
  for (int rate : {16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000})
    for (int channels : {1, 2})
      EXPECT_EQ(MakeAacOutputConfig(rate, channels),
                MakeAacAudioSpecificConfig(static_cast<uint32_t>(channels), static_cast<uint32_t>(rate)))
          << rate << " " << channels;
  EXPECT_EQ(MakeAacOutputConfig(44100, 2), 0x1210);
  EXPECT_EQ(MakeAacOutputConfig(48000, 1), 0x1188);
}

TEST(AudioOutputFormat, CoreConfigurationFromTheChoice) {
  AudioEncoderSettings s = kNewFilterSettings;
  s.codecId = 5;  // SVCD switches the CRC on
  const AudioOutputChoice c = ChooseAudioOutput(s, {2, 44100, 16});
  AudioCoreConfig cfg = BuildAudioCoreConfig(c, s, 0x3F, 44100, false);
  EXPECT_EQ(cfg.mode, 0u);
  EXPECT_EQ(cfg.sampleRate, 44100u);
  EXPECT_EQ(cfg.codecFamily, 1u);
  EXPECT_EQ(cfg.layer, 2u);
  EXPECT_EQ(cfg.errorProtection, 1);
  EXPECT_EQ(cfg.psyMode, 1u);  // SSE2: the full model
  EXPECT_EQ(cfg.inputRate, 44100u);
  EXPECT_EQ(BuildAudioCoreConfig(c, s, 0x07, 44100, false).psyMode, 3u);  // no SSE
  EXPECT_EQ(BuildAudioCoreConfig(c, s, 0x0D, 44100, false).psyMode, 3u);  // SSE, 224 kbit/s stereo
  EXPECT_EQ(BuildAudioCoreConfig(c, s, 0x0F, 44100, false).psyMode, 1u);  // with 3DNow!
  s.psyRequest = 1;
  EXPECT_EQ(BuildAudioCoreConfig(c, s, 0x3F, 44100, true).psyMode, 0u);
  EXPECT_EQ(BuildAudioCoreConfig(c, s, 0x3F, 44100, true).streamOutput, 1u);
  const AudioCoreConfig lpcm = BuildLpcmConfig(2);
  EXPECT_EQ(lpcm.samplesPerFrame, 1920u);
  EXPECT_EQ(lpcm.maxFrameBytes, 3840u);
}

}  // namespace
