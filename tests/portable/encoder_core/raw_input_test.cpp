// The engine with its picture stages encodes raw capture frames: every layout decodes with
// ffmpeg, every decoded picture matches its own source picture, and the GOP structure, closed
// GOPs and time codes follow the settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "encoder/core/picture_encoding_driver.h"
#include "tests/portable/encoder_core/paired_psnr.h"
#include "tests/portable/encoder_core/raw_input_driver.h"

namespace {

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;
// Luma PSNR every decoded picture must reach against its own source picture (measured 52.26 dB
// at every kernel level, 42.49 dB for the row-interleaved I and P pictures); a picture shown in
// the wrong place reads some 25 dB on the moving test source.
constexpr double kPsnrFloor = 51.5;
constexpr double kRowInterleavedPsnrFloor = 41.8;

std::string Name(uint32_t fourcc) { return std::string(reinterpret_cast<const char*>(&fourcc), 4); }

DriverConfig Config(int32_t n, int32_t m) {
  DriverConfig c;
  c.format = kFormatMpeg2;
  c.width = kWidth;
  c.height = kHeight;
  c.frameRateIndex = 6;  // 25 Hz
  c.gopLength = n;
  c.anchorDistance = m;
  c.bitRate = 4000000;
  c.statistics = false;
  return c;
}

const std::vector<YuvPicture>& Clip() {
  static const std::vector<YuvPicture> clip = MakeTestPictures("testsrc2", kWidth, kHeight, 40, 25);
  return clip;
}

// Smallest per-picture luma PSNR of the decoded stream against the source, by index. The
// pairing checks itself: on the moving test source each decoded picture reads far lower
// against the source pictures next to its own.
double SmallestPsnr(const std::vector<YuvPicture>& decoded, const std::vector<YuvPicture>& source) {
  const PairedPsnr p = MeasurePairedPsnr(decoded, source);
  std::printf("  luma PSNR %.2f dB, against the neighbouring source pictures %.2f dB\n", p.luma, p.neighbourLuma);
  EXPECT_LT(p.neighbourLuma, p.luma - 10.0);
  return p.smallestLuma;
}

// The measure pairs picture i with picture i and nothing else: a copy shifted by one picture
// reads as the neighbours, and the neighbour figure as the pairing.
TEST(PairedPsnr, PairsPicturesByIndexOnly) {
  const std::vector<YuvPicture> source = MakeSyntheticPictures(kWidth, kHeight, 8);
  const PairedPsnr same = MeasurePairedPsnr(source, source);
  EXPECT_EQ(same.pictures, 8);
  EXPECT_EQ(same.luma, 100);
  EXPECT_EQ(same.smallest, 100);
  EXPECT_LT(same.neighbourLuma, 40);
  const std::vector<YuvPicture> late(source.begin() + 1, source.end());
  const PairedPsnr shifted = MeasurePairedPsnr(late, source);
  EXPECT_EQ(shifted.pictures, 7);
  EXPECT_EQ(shifted.neighbourLuma, 100);
  EXPECT_NEAR(shifted.luma, same.neighbourLuma, 3.0);
}

// pict_type of every decoded frame, display order.
std::string PictureTypes(const std::vector<uint8_t>& stream) {
  const std::string in = TempPath("raw_types.m2v");
  const std::string out = TempPath("raw_types.txt");
  WriteFile(in, stream);
  RunCommand("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + in + " >" + out, nullptr);
  const std::vector<uint8_t> text = ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::string types;
  for (uint8_t c : text) {
    if (c == 'I' || c == 'P' || c == 'B') types.push_back(static_cast<char>(c));
  }
  return types;
}

struct GopHeader {
  int32_t timeCode;
  int32_t closedGop;
};

std::vector<GopHeader> GopHeaders(const std::vector<uint8_t>& s) {
  std::vector<GopHeader> out;
  for (size_t i = 0; i + 8 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB8) {
      const uint32_t bits = (uint32_t{s[i + 4]} << 24) | (uint32_t{s[i + 5]} << 16) |
                            (uint32_t{s[i + 6]} << 8) | s[i + 7];
      out.push_back({static_cast<int32_t>(bits >> 7), static_cast<int32_t>((bits >> 6) & 1)});
    }
  }
  return out;
}

// The GOP time code of a picture count at 25 Hz.
int32_t TimeCodeAt25(int32_t n) {
  const int32_t s = n / 25;
  return ((s / 3600 % 24) << 19) | ((s / 60 % 60) << 13) | (1 << 12) | ((s % 60) << 6) | (n % 25);
}

struct GopCase {
  int32_t n;
  int32_t m;
  int32_t frames;
  const char* types;  // display order
  std::vector<int32_t> gopStarts;  // first display picture of each GOP
};

class RawGops : public ::testing::TestWithParam<GopCase> {};

TEST_P(RawGops, PictureTypesClosedGopAndTimeCodes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const GopCase& c = GetParam();
  const std::vector<YuvPicture> clip = MakeTestPictures("testsrc2", kWidth, kHeight, c.frames, 25);
  ASSERT_EQ(static_cast<int32_t>(clip.size()), c.frames);
  RawInputDriver driver(Config(c.n, c.m));
  ASSERT_TRUE(driver.Encode(MakeRawFrames(clip, kWidth, kHeight, kFourCcI420, 25.0), kFourCcI420));
  EXPECT_EQ(PictureTypes(driver.stream()), c.types);
  const std::vector<GopHeader> gops = GopHeaders(driver.stream());
  ASSERT_EQ(gops.size(), c.gopStarts.size());
  for (size_t g = 0; g < gops.size(); ++g) {
    EXPECT_EQ(gops[g].timeCode, TimeCodeAt25(c.gopStarts[g])) << "GOP " << g;
    // Only the first GOP has no leading B pictures that refer to the GOP before.
    EXPECT_EQ(gops[g].closedGop, g == 0 ? 1 : 0) << "GOP " << g;
  }
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeStream(driver.stream(), kWidth, kHeight, &errors);
  EXPECT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(decoded.size(), clip.size());
  const double psnr = SmallestPsnr(decoded, clip);
  std::printf("N=%d M=%d: smallest picture PSNR %.2f dB\n", c.n, c.m, psnr);
  EXPECT_GT(psnr, kPsnrFloor);
}

INSTANTIATE_TEST_SUITE_P(
    Structures, RawGops,
    ::testing::Values(
        // I B B P ... P, then the leading B B of the next GOP; the last picture ends the stream
        // and is no B picture.
        GopCase{15, 3, 34, "IBBPBBPBBPBBPBBIBBPBBPBBPBBPBBIBBP", {0, 13, 28}},
        // The field budget keeps 36 fields: the GOPs after the first hold 12 pictures (3 P, 8 B).
        GopCase{18, 3, 44, "IBBPBBPBBPBBPBBIBBPBBPBBPBBIBBPBBPBBPBBIBBPP", {0, 13, 25, 37}}));

int32_t CountPictures(const std::vector<uint8_t>& s) {
  int32_t n = 0;
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0) ++n;
  }
  return n;
}

// Without a peer (the Windows build): the same pictures in every planar layout give one stream,
// the packed layouts (chroma rows repeated) give it too, and every picture is coded.
TEST(RawInput, EveryLayoutOfTheSamePicturesGivesTheSameStream) {
  const std::vector<YuvPicture> pictures = MakeSyntheticPictures(kWidth, kHeight, 12);
  std::vector<uint8_t> first;
  for (uint32_t fourcc : {kFourCcI420, kFourCcYv12, kFourCcIyuv, kFourCcNv12, kFourCcUyvy, kFourCcYuy2}) {
    RawInputDriver driver(Config(15, 3));
    ASSERT_TRUE(driver.Encode(MakeRawFrames(pictures, kWidth, kHeight, fourcc, 25.0), fourcc));
    EXPECT_EQ(CountPictures(driver.stream()), 12) << Name(fourcc);
    if (first.empty()) {
      first = driver.stream();
    } else {
      EXPECT_EQ(driver.stream(), first) << Name(fourcc);
    }
  }
}

// Decimation, the field modes and the pre-filter have their strip passes: the engine starts
// with each of them (the streams they give are checked in strip_pass_stream_test.cpp).
TEST(RawInput, StripPassSettingsStart) {
  struct Setting {
    int32_t EncoderParams::*field;
    int32_t value;
  };
  for (const Setting s : {Setting{&EncoderParams::decimateH, 1}, Setting{&EncoderParams::decimateV, 2},
                          Setting{&EncoderParams::fieldMode, 1}, Setting{&EncoderParams::filterStrength, 2}}) {
    RecordingSink sink;
    EncoderParams p = MakeDriverParams(Config(15, 3), &sink);
    p.*(s.field) = s.value;
    EncoderEngine* engine = nullptr;
    ASSERT_TRUE(CreateEncoderEngine(&engine));
    AttachPictureEncodingDriver(engine);
    EXPECT_TRUE(engine->Init(&p));
    EXPECT_TRUE(engine->Start());
    engine->Stop();
    engine->Destroy();
  }
}

class RawLayouts : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RawLayouts, EncodesToADecodableStreamOfTheSourcePictures) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const uint32_t fourcc = GetParam();
  const std::vector<YuvPicture>& clip = Clip();
  ASSERT_FALSE(clip.empty());
  const std::vector<RawFrame> frames = MakeRawClip("testsrc2", kWidth, kHeight, 40, fourcc);
  ASSERT_EQ(frames.size(), clip.size());
  RawInputDriver driver(Config(15, 3));
  ASSERT_TRUE(driver.Encode(frames, fourcc));
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeStream(driver.stream(), kWidth, kHeight, &errors);
  EXPECT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(decoded.size(), clip.size()) << Name(fourcc);
  const double psnr = SmallestPsnr(decoded, clip);
  std::printf("%s: %zu bytes, smallest picture PSNR %.2f dB\n", Name(fourcc).c_str(),
              driver.stream().size(), psnr);
  EXPECT_GT(psnr, kPsnrFloor) << Name(fourcc);
}

// The planar layouts differ only in the order of the chroma planes: the stream is the same,
// byte for byte, at whatever kernel level the process runs (the CTest entries force them).
TEST(RawInput, Yv12AndI420GiveTheSameStream) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<uint8_t> streams[2];
  const uint32_t layouts[2] = {kFourCcYv12, kFourCcI420};
  for (int32_t i = 0; i < 2; ++i) {
    RawInputDriver driver(Config(15, 3));
    ASSERT_TRUE(driver.Encode(MakeRawClip("testsrc2", kWidth, kHeight, 20, layouts[i]), layouts[i]));
    streams[i] = driver.stream();
  }
  ASSERT_FALSE(streams[0].empty());
  EXPECT_EQ(streams[0], streams[1]);
}

// The row-interleaved path codes each macroblock row right after converting it (I and P
// pictures: the engine allows the path for B pictures only with a motion-search setting).
TEST(RawInput, RowInterleavedPathEncodesTheSourcePictures) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture>& clip = Clip();
  ASSERT_FALSE(clip.empty());
  for (uint32_t fourcc : {kFourCcUyvy, kFourCcNv12}) {
    DriverConfig c = Config(15, 1);
    c.rowInterleaved = 1;
    RawInputDriver driver(c);
    ASSERT_TRUE(driver.Encode(MakeRawClip("testsrc2", kWidth, kHeight, 40, fourcc), fourcc));
    ASSERT_EQ(driver.engine()->params()->rowInterleaved, 1);
    std::string errors;
    const std::vector<YuvPicture> decoded = DecodeStream(driver.stream(), kWidth, kHeight, &errors);
    EXPECT_TRUE(errors.empty()) << errors;
    ASSERT_EQ(decoded.size(), clip.size()) << Name(fourcc);
    const double psnr = SmallestPsnr(decoded, clip);
    std::printf("row-interleaved %s: %zu bytes, smallest picture PSNR %.2f dB\n",
                Name(fourcc).c_str(), driver.stream().size(), psnr);
    EXPECT_GT(psnr, kRowInterleavedPsnrFloor) << Name(fourcc);
  }
}

// Interlaced input (top field first, not progressive) in an interlaced sequence: frame pictures
// with the field flags of the input, which ffmpeg decodes to the source pictures.
TEST(RawInput, InterlacedInputKeepsItsFieldFlags) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture>& clip = Clip();
  ASSERT_FALSE(clip.empty());
  DriverConfig c = Config(15, 3);
  c.progressiveSequence = 0;
  RawInputDriver driver(c);
  std::vector<RawFrame> frames = MakeRawClip("testsrc2", kWidth, kHeight, 40, kFourCcYuy2);
  for (RawFrame& f : frames) f.flags = kInputTopFieldFirst;
  ASSERT_TRUE(driver.Encode(frames, kFourCcYuy2));
  const std::string in = TempPath("raw_interlaced.m2v");
  const std::string out = TempPath("raw_interlaced.txt");
  WriteFile(in, driver.stream());
  RunCommand("ffprobe -v error -show_entries frame=interlaced_frame,top_field_first -of csv=p=0 " + in +
                 " >" + out, nullptr);
  const std::vector<uint8_t> text = ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  const std::string flags(text.begin(), text.end());
  size_t lines = 0;
  for (size_t at = 0; (at = flags.find("1,1", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, clip.size()) << flags;
  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeStream(driver.stream(), kWidth, kHeight, &errors);
  EXPECT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(decoded.size(), clip.size());
  const double psnr = SmallestPsnr(decoded, clip);
  std::printf("interlaced YUY2: %zu bytes, smallest picture PSNR %.2f dB\n", driver.stream().size(), psnr);
  EXPECT_GT(psnr, kPsnrFloor);
}

INSTANTIATE_TEST_SUITE_P(Streams, RawLayouts,
                         ::testing::Values(kFourCcUyvy, kFourCcYuy2, kFourCcYv12, kFourCcI420,
                                           kFourCcIyuv, kFourCcNv12),
                         [](const ::testing::TestParamInfo<uint32_t>& info) { return Name(info.param); });

}  // namespace
