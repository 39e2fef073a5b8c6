// The recording host's command line and its preset table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filters/video_encoder/portable/format_defaults.h"
#include "tools/record_host/options.h"

namespace {

// Runs the host's command-line parser over tables of argument lists and compares either the filled
// options or a part of the error message. Rows come in pairs around a limit where there is one, so
// that the last accepted and the first refused value are both fixed. Options that may be absent
// are also checked for their default on a plain command line. The preset tests then hold the table
// of presets against the Video Encoder's own format defaults, so the two cannot drift apart
// unnoticed.
struct OptionCase {
  std::vector<const char*> args;  // after the program name
  bool accepted;
  const char* preset;     // expected preset name when accepted
  int64_t bitRate;
  double duration;
  uint64_t segmentSize;
  const char* input;
  const char* errorPart;  // part of the message when refused
};

// An accepted row that leaves an option out shows its default: preset dvd, bit rate 0, 10 seconds,
// segment size 0 and an empty input. Refused rows fill only errorPart; their other values are not
// compared.
const OptionCase kOptionCases[] = {
    {{"out.mpg"}, true, "dvd", 0, 10.0, 0, "", nullptr},
    {{"out.mpg", "in.avi"}, true, "dvd", 0, 10.0, 0, "in.avi", nullptr},
    {{"out.mpg", "--preset", "vcd"}, true, "vcd", 0, 10.0, 0, "", nullptr},
    {{"--preset", "svcd", "out.mpg", "in.avi", "--bitrate", "2400000"}, true, "svcd", 2400000, 10.0, 0, "in.avi", nullptr},
    {{"out.mpg", "--duration", "2.5", "--preset", "mpeg1"}, true, "mpeg1", 0, 2.5, 0, "", nullptr},
    {{"out.mpg", "--segment-size", "1048576", "--preset", "mpeg2"}, true, "mpeg2", 0, 10.0, 1048576, "", nullptr},
    {{}, false, nullptr, 0, 0, 0, nullptr, "no output"},
    {{"--preset", "dvd"}, false, nullptr, 0, 0, 0, nullptr, "no output"},
    {{"out.mpg", "--preset", "bluray"}, false, nullptr, 0, 0, 0, nullptr, "unknown preset"},
    {{"out.mpg", "--preset"}, false, nullptr, 0, 0, 0, nullptr, "needs a value"},
    {{"out.mpg", "--bitrate", "0"}, false, nullptr, 0, 0, 0, nullptr, "--bitrate"},
    {{"out.mpg", "--bitrate", "-5"}, false, nullptr, 0, 0, 0, nullptr, "--bitrate"},
    {{"out.mpg", "--bitrate", "6M"}, false, nullptr, 0, 0, 0, nullptr, "--bitrate"},
    {{"out.mpg", "--bitrate", "99999999999"}, false, nullptr, 0, 0, 0, nullptr, "--bitrate"},
    // The Video Encoder's record holds the rate in 32 signed bits: its largest value is taken.
    {{"out.mpg", "--bitrate", "1"}, true, "dvd", 1, 10.0, 0, "", nullptr},
    {{"out.mpg", "--bitrate", "2147483647"}, true, "dvd", 2147483647, 10.0, 0, "", nullptr},
    {{"out.mpg", "--bitrate", "2147483648"}, false, nullptr, 0, 0, 0, nullptr, "--bitrate"},
    {{"out.mpg", "--duration", "0"}, false, nullptr, 0, 0, 0, nullptr, "--duration"},
    {{"out.mpg", "--duration", "nan"}, false, nullptr, 0, 0, 0, nullptr, "--duration"},
    {{"out.mpg", "--duration", "1e9"}, false, nullptr, 0, 0, 0, nullptr, "--duration"},
    {{"out.mpg", "--segment-size", "1000"}, false, nullptr, 0, 0, 0, nullptr, "multiple of 2048"},
    {{"out.mpg", "--segment-size", "0"}, false, nullptr, 0, 0, 0, nullptr, "multiple of 2048"},
    {{"out.mpg", "--audio-only"}, false, nullptr, 0, 0, 0, nullptr, "unknown option"},
    {{"out.mpg", "in.avi", "extra"}, false, nullptr, 0, 0, 0, nullptr, "unexpected argument"},
};

TEST(RecordOptions, ParsesTheCommandLineTable) {
  for (const OptionCase& c : kOptionCases) {
    // The parser expects the program name in front, as main receives it, so a placeholder takes
    // that place.
    std::vector<const char*> argv = {"record"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string trace;
    for (const char* a : argv) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    RecordOptions options;
    std::string error;
    const bool ok = ParseRecordOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
    // Fatal on a mismatch, because the lines below rely on the outcome: errorPart is null in
    // accepted rows, and options.preset is dereferenced after a success.
    ASSERT_EQ(ok, c.accepted) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
      continue;
    }
    // The same name is expected from every accepted row, including the one where it follows
    // --preset svcd. Positional arguments are thus recognised wherever they stand among the
    // options.
    EXPECT_EQ(options.output, "out.mpg");
    EXPECT_EQ(options.input, c.input);
    EXPECT_STREQ(options.preset->name, c.preset);
    EXPECT_EQ(options.bitRate, c.bitRate);
    EXPECT_DOUBLE_EQ(options.durationSeconds, c.duration);
    EXPECT_EQ(options.segmentSize, c.segmentSize);
  }
}

// --container names the Multiplexer's page; without it the Video Encoder's suggestion stands.
TEST(RecordOptions, ContainerNamesAMultiplexerPage) {
  const struct {
    const char* value;
    int32_t page;  // -1: refused
  } cases[] = {{"mp4", 7}, {"psp", 8}, {"avi", 5}, {"asf", 6}, {"mkv", -1}, {"MP4", -1}, {"", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const char* argv[] = {"record", "out.mp4", "--preset", "mpeg2", "--container", c.value};
    RecordOptions options;
    std::string error;
    const bool ok = ParseRecordOptions(6, argv, &options, &error);
    EXPECT_EQ(ok, c.page >= 0) << error;
    if (ok) EXPECT_EQ(options.containerPage, c.page);
    else EXPECT_NE(error.find("unknown container"), std::string::npos) << error;
  }
  RecordOptions options;
  std::string error;
  const char* argv[] = {"record", "out.mpg"};
  ASSERT_TRUE(ParseRecordOptions(2, argv, &options, &error));
  // -1 is the value that the Multiplexer set-up takes as no choice, so the default must not be a
  // valid page such as 0.
  EXPECT_EQ(options.containerPage, -1);
}

TEST(RecordOptions, TimeShiftTakesARingSizeOrZero) {
  const struct {
    std::vector<const char*> args;
    bool accepted;
    uint64_t ringSize;
  } cases[] = {
      {{"rec.tsf", "--time-shift", "0"}, true, 0},
      {{"rec.tsf", "--time-shift", "1050624", "--segment-size", "524288"}, true, 1050624},
      {{"rec.tsf", "--time-shift", "2048"}, false, 0},
      {{"rec.tsf", "--time-shift", "5000"}, false, 0},
      {{"rec.tsf", "--time-shift", "-2048"}, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"record"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RecordOptions options;
    std::string error;
    ASSERT_EQ(ParseRecordOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.accepted)
        << c.args[2];
    if (!c.accepted) {
      EXPECT_NE(error.find("--time-shift"), std::string::npos) << error;
      continue;
    }
    // The flag is separate from the size because 0 is a valid ring size and could not be told from
    // an absent option.
    EXPECT_TRUE(options.timeShift);
    EXPECT_EQ(options.ringSize, c.ringSize);
  }
  RecordOptions plain;
  std::string error;
  const char* argv[] = {"record", "out.mpg"};
  ASSERT_TRUE(ParseRecordOptions(2, argv, &plain, &error));
  EXPECT_FALSE(plain.timeShift);
  // Both options are valid on their own, so only the combination can cause this refusal, and the
  // message has to say so.
  const char* both[] = {"record", "rec.tsf", "--time-shift", "0", "--container", "mp4"};
  EXPECT_FALSE(ParseRecordOptions(6, both, &plain, &error));
  EXPECT_NE(error.find("does not combine with --container"), std::string::npos) << error;
}

TEST(RecordOptions, DenoiseTakesAutoOrAKindAndStrength) {
  const struct {
    const char* value;
    bool accepted, automatic;
    uint32_t kind, strength;
  } cases[] = {
      {"auto", true, true, 0, 0},   {"4:80", true, false, 4, 80}, {"5:255", true, false, 5, 255},
      {"1:0", true, false, 1, 0},   {"6:1", true, false, 6, 1},   {"0:10", false, false, 0, 0},
      {"7:10", false, false, 0, 0}, {"4:256", false, false, 0, 0}, {"4", false, false, 0, 0},
      {"4:", false, false, 0, 0},   {":80", false, false, 0, 0},  {"4:-1", false, false, 0, 0},
      {"Auto", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    const char* argv[] = {"record", "out.mpg", "--denoise", c.value};
    RecordOptions options;
    std::string error;
    ASSERT_EQ(ParseRecordOptions(4, argv, &options, &error), c.accepted) << c.value;
    if (!c.accepted) {
      EXPECT_NE(error.find("--denoise"), std::string::npos) << error;
      continue;
    }
    EXPECT_TRUE(options.denoise);
    // With auto, the kind and strength stay 0. As 0 is not a valid kind, that pair cannot be
    // mistaken for an explicit choice.
    EXPECT_EQ(options.denoiseAuto, c.automatic) << c.value;
    EXPECT_EQ(options.denoiseKind, c.kind) << c.value;
    EXPECT_EQ(options.denoiseStrength, c.strength) << c.value;
  }
  RecordOptions plain;
  std::string error;
  const char* argv[] = {"record", "out.mpg"};
  ASSERT_TRUE(ParseRecordOptions(2, argv, &plain, &error));
  EXPECT_FALSE(plain.denoise);
}

TEST(RecordPresets, AreFoundByTheirExactName) {
  // Together with the loop over twelve different names, the count shows that the table holds these
  // presets and no others. A new preset must be added to the list as well as to the number.
  ASSERT_EQ(kRecordPresetCount, 12);
  for (const char* name : {"dvd", "svcd", "vcd", "mpeg2", "mpeg1", "mpeg4-divx", "mpeg4", "mpeg4-psp", "h264-avi", "h264", "h264-psp", "wmv9"}) {
    const RecordPreset* preset = FindRecordPreset(name);
    ASSERT_NE(preset, nullptr) << name;
    EXPECT_STREQ(preset->name, name);
  }
  // The lookup distinguishes case and has no default: an unknown or empty name gives null, which
  // callers must handle.
  EXPECT_EQ(FindRecordPreset("DVD"), nullptr);
  EXPECT_EQ(FindRecordPreset(""), nullptr);
}

// The built-in source makes what each form stores: the tone at the rate the Video Encoder
// suggests for the disc forms (so it needs no conversion), the pictures at the size its own
// defaults ask for.
TEST(RecordPresets, TheBuiltInSourceFitsEachForm) {
  for (const RecordPreset& preset : kRecordPresets) {
    SCOPED_TRACE(preset.name);
    VideoEncoderSettings settings;
    settings.formatCode = preset.videoFormatCode;
    const AudioDefaults audio = GetAudioDefaults(settings);
    // A rate of 0 means that the format suggests none, so there is nothing for the preset to
    // match.
    if (audio.sampleRate != 0) {
      EXPECT_EQ(static_cast<uint32_t>(audio.sampleRate), preset.audioRate);
    }
    // The picture size is compared only for formats with a multiplexer mode other than 0; the
    // remaining presets are free to choose their own size.
    if (GetMuxDefaults(settings).mode != 0) {
      VideoEncoderSettings defaults;
      PresetPictureSize size;
      // Fatal on failure, since size is filled by this call and read straight afterwards. The
      // defaults are asked for with 576 source lines, so the preset sizes are tied to that case.
      ASSERT_TRUE(GetFormatDefaults(preset.videoFormatCode, 75, kSourceLines576, 0, &defaults, &size));
      EXPECT_EQ(preset.width, size.width);
      EXPECT_EQ(preset.height, size.height);
    }
  }
}

}  // namespace
