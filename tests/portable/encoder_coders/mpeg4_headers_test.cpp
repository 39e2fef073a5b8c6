// The headers of the engine's MPEG-4 part 2 streams, read back field by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/portable/encoder_coders/mpeg4_header_reader.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// The result of one encode, with the headers read back from the stream next to the driver's own
// picture records. Both lists are in coding order, so headers.vops[i] and order[i] describe the
// same picture.
struct Encoded {
  Mpeg4Headers headers;
  std::vector<DriverPictureRecord> order;
};

// Forces the MPEG-4 format, encodes synthetic pictures and parses the driver's stream. When the
// encode fails, the result holds default headers, whose ok is still true but whose lists are
// empty, and *stream is left untouched. That is why the tests also check the layers, the counts or
// the field values and don't rely on ok alone.
Encoded Encode(DriverConfig config, int32_t frames, std::vector<uint8_t>* stream = nullptr) {
  config.format = kFormatMpeg4;
  const std::vector<YuvPicture> source = MakeSyntheticPictures(config.width, config.height, frames);
  EncoderTestDriver driver(config);
  Encoded e;
  if (!driver.Encode(source)) return e;
  e.headers = ReadMpeg4Headers(driver.stream());
  e.order = driver.codingOrder();
  if (stream) *stream = driver.stream();
  return e;
}

// Base settings that tests adjust afterwards: n is the GOP length and m the distance between
// anchor pictures, so m = 1 gives a stream without B-VOPs and m = 3 puts two between anchors.
DriverConfig Cif(int32_t n, int32_t m) {
  DriverConfig c;
  c.width = 352;
  c.height = 288;
  c.gopLength = n;
  c.anchorDistance = m;
  c.bitRate = 1000000;
  c.frameRateIndex = 6;  // 25 Hz
  return c;
}

// Each VOP's time, counted by the decoder's rules across GOVs and seconds, is its display
// frame number times the increment; with GOPs longer than a second and B-VOPs on both sides of
// second boundaries.
TEST(Mpeg4Headers, VopTimesFollowTheDisplayOrderAcrossGovsAndSeconds) {
  struct Case {
    int32_t n, m, frames;
    bool closed;
  };
  // At 25 Hz, N 50 makes a GOP of two seconds, and N 250 is longer than the 70 pictures coded, so
  // the seconds there must be counted without help from a second GOP. The closed case has M 1 and
  // thus no reordering.
  for (const Case& c : {Case{12, 3, 64, false}, Case{50, 3, 80, false}, Case{12, 1, 40, true}, Case{250, 3, 70, false}}) {
    DriverConfig config = Cif(c.n, c.m);
    config.width = 176;
    config.height = 144;
    config.closedGop = c.closed;
    const Encoded e = Encode(config, c.frames);
    ASSERT_TRUE(e.headers.ok);
    // The sizes must match before the loop below, which indexes both lists with the same i.
    ASSERT_EQ(e.headers.vops.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(e.order.size(), e.headers.vops.size());
    ASSERT_FALSE(e.headers.layers.empty());
    // 25 Hz is expressed as 25000 ticks a second with 1000 ticks a picture, which gives the factor
    // 1000 in the time check below.
    EXPECT_EQ(e.headers.layers[0].timeResolution, 25000);
    EXPECT_EQ(e.headers.layers[0].fixedIncrement, 1000);
    for (size_t i = 0; i < e.order.size(); ++i) {
      // The driver numbers picture types from 1 (I, P, B) and the VOP header from 0, hence the
      // shift by one.
      EXPECT_EQ(e.headers.vops[i].type, e.order[i].type - 1) << i;
      // Display picture 26 must be at 26000 ticks, one second and one increment, wherever it falls
      // in coding order.
      EXPECT_EQ(e.headers.vops[i].time, int64_t{1000} * e.order[i].displayIndex)
          << "N " << c.n << " M " << c.m << " VOP " << i << " display " << e.order[i].displayIndex;
    }
  }
}

TEST(Mpeg4Headers, FirstPictureCarriesEveryHeaderInOrderAndTheLayerFields) {
  DriverConfig config = Cif(12, 3);
  config.bitRate = 1000100;  // 2500.25 units of 400 bit/s
  const Encoded e = Encode(config, 30);
  ASSERT_TRUE(e.headers.ok);
  EXPECT_EQ(e.headers.visualObjects, 1);
  EXPECT_EQ(e.headers.videoSignalType, 1);
  EXPECT_EQ(e.headers.videoRange, 0);  // studio range
  EXPECT_EQ(e.headers.colourDescription, 1);
  ASSERT_FALSE(e.headers.layers.empty());
  const Mpeg4VolFields& l = e.headers.layers[0];
  EXPECT_EQ(l.volControlParameters, 1);
  EXPECT_EQ(l.bitRate, 2501);  // rounded up
  EXPECT_EQ(l.width, 352);
  EXPECT_EQ(l.height, 288);
  EXPECT_EQ(l.interlaced, 0);
  EXPECT_EQ(l.quantType, 0);
  // Indications 1 to 3 are the Simple levels, which go with object type 1; the larger ones used
  // here are Advanced Simple, with object type 17.
  EXPECT_EQ(l.objectTypeIndication, e.headers.profileLevel > 3 ? 17 : 1);
  // 30 pictures in GOPs of 12 start groups at 0, 12 and 24, so three GOV headers are due.
  EXPECT_EQ(e.headers.govSeconds.size(), 3u);
}

// Simple profile has no B-VOPs: a stream with them takes an Advanced Simple level even where a
// Simple level would hold its size and rate.
TEST(Mpeg4Headers, StreamsWithBVopsNeverClaimSimpleProfile) {
  // Only the anchor distance differs between the two runs, so a change of profile can come from
  // nothing but the B-VOPs.
  for (int32_t m : {1, 3}) {
    DriverConfig config;
    config.width = 176;
    config.height = 144;
    config.gopLength = 12;
    config.anchorDistance = m;
    config.bitRate = 56000;
    config.frameRateIndex = 3;  // 15 Hz
    const Encoded e = Encode(config, 12);
    ASSERT_TRUE(e.headers.ok);
    if (m == 1) {
      EXPECT_GE(e.headers.profileLevel, 1);
      EXPECT_LE(e.headers.profileLevel, 3);
      ASSERT_FALSE(e.headers.layers.empty());
      EXPECT_EQ(e.headers.layers[0].objectTypeIndication, 1);
    } else {
      EXPECT_GT(e.headers.profileLevel, 3) << e.headers.profileLevel;
      ASSERT_FALSE(e.headers.layers.empty());
      EXPECT_EQ(e.headers.layers[0].objectTypeIndication, 17);
    }
  }
}

// ffprobe reads profile and level from profile_and_level_indication (profile in the high
// nibble: 0 Simple, 15 Advanced Simple) and the frame rate from the layer's time fields.
TEST(Mpeg4Headers, FfprobeShowsTheProfileLevelAndFrameRateOfTheLevelTable) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    int32_t width, height, rateIndex, m, bitRate;
    bool interlaced;
    // The expected profile_and_level_indication in decimal: 241 is 0xF1, profile 15 and level 1,
    // while 3 is profile 0 and level 3.
    int32_t indication;
    const char* probed;
  };
  // The first two rows differ only in M, which moves the stream to Advanced Simple. Rows three and
  // four differ only in bit rate, so the rate alone does the same without B-VOPs.
  const Case cases[] = {
      {176, 144, 3, 1, 56000, false, 1, "profile=Simple Profile|level=1|r_frame_rate=15/1"},
      {176, 144, 3, 3, 56000, false, 241, "profile=Advanced Simple Profile|level=1|r_frame_rate=15/1"},
      {352, 288, 6, 1, 384000, false, 3, "profile=Simple Profile|level=3|r_frame_rate=25/1"},
      {352, 288, 6, 1, 2000000, false, 244, "profile=Advanced Simple Profile|level=4|r_frame_rate=25/1"},
      {720, 576, 6, 3, 6000000, true, 245, "profile=Advanced Simple Profile|level=5|r_frame_rate=25/1"},
      {720, 480, 7, 3, 6000000, true, 245, "profile=Advanced Simple Profile|level=5|r_frame_rate=30000/1001"},
  };
  for (const Case& c : cases) {
    DriverConfig config;
    config.width = c.width;
    config.height = c.height;
    config.frameRateIndex = c.rateIndex;
    config.gopLength = 12;
    config.anchorDistance = c.m;
    config.bitRate = c.bitRate;
    // Interlaced coding is asked for by clearing the progressive flag.
    config.progressiveSequence = c.interlaced ? 0 : 1;
    std::vector<uint8_t> stream;
    const Encoded e = Encode(config, 4, &stream);
    ASSERT_TRUE(e.headers.ok);
    EXPECT_EQ(e.headers.profileLevel, c.indication) << c.width << "x" << c.height << " M " << c.m;
    const std::string path = TempPath("mpeg4_probe.m4v");
    const std::string listing = TempPath("mpeg4_probe.txt");
    WriteFile(path, stream);
    // The compact writer with p=0 prints the fields on one line, separated by bars and without a
    // section name, which is the form of the probed strings above.
    RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=profile,level,r_frame_rate -of compact=p=0 " +
                   path + " >" + listing,
               nullptr);
    const std::vector<uint8_t> text = ReadFile(listing);
    std::remove(path.c_str());
    std::remove(listing.c_str());
    // ffprobe ends its line with a newline, which has to go before the exact comparison.
    std::string probed(text.begin(), text.end());
    while (!probed.empty() && (probed.back() == '\n' || probed.back() == '\r')) probed.pop_back();
    EXPECT_EQ(probed, c.probed) << c.width << "x" << c.height << " M " << c.m;
  }
}

TEST(Mpeg4Headers, HandheldSubModeAndVariableRateLeaveOutTheOptionalBlocks) {
  DriverConfig config = Cif(12, 1);
  config.subMode = kSubModeHandheld;
  Encoded e = Encode(config, 4);
  ASSERT_TRUE(e.headers.ok);
  EXPECT_EQ(e.headers.videoSignalType, 0);
  ASSERT_FALSE(e.headers.layers.empty());
  EXPECT_EQ(e.headers.layers[0].volControlParameters, 0);
  // Starting again from Cif drops the handheld sub-mode, so the missing block is now due to the
  // rate mode alone.
  config = Cif(12, 1);
  config.rateMode = 1;
  e = Encode(config, 4);
  ASSERT_FALSE(e.headers.layers.empty());
  EXPECT_EQ(e.headers.layers[0].volControlParameters, 0);
  // With B-VOPs the block is there to say low_delay 0, without the VBV parameters.
  config = Cif(12, 3);
  config.rateMode = 1;
  e = Encode(config, 7);
  ASSERT_TRUE(e.headers.ok);
  ASSERT_FALSE(e.headers.layers.empty());
  EXPECT_EQ(e.headers.layers[0].volControlParameters, 1);
  EXPECT_EQ(e.headers.layers[0].lowDelay, 0);
  // -1 is the field's initial value, so it shows that no bit rate was read from the block.
  EXPECT_EQ(e.headers.layers[0].bitRate, -1);
}

}  // namespace
