// Streams of the engine decoded by ffmpeg: no error or warning, and ffmpeg's pictures match the
// engine's own reconstruction.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// A status of -1 stands until the command has run. The errors are what remains after Decode has
// filtered the log, and the pictures follow the order in which ffmpeg wrote them.
struct DecodeResult {
  int status = -1;
  std::string errors;
  std::vector<YuvPicture> pictures;
};

// Runs the stream through ffmpeg by way of two temporary files and splits the raw output into
// planes. The name goes into the file names, so cases that may run at the same time need different
// names.
DecodeResult Decode(const std::vector<uint8_t>& stream, const std::string& name, int32_t width, int32_t height,
                    const std::string& options) {
  DecodeResult r;
  const std::string in = TempPath(name + ".mpg");
  const std::string out = TempPath(name + ".yuv");
  WriteFile(in, stream);
  // The options stand before -i so that they apply to the decoder. Passthrough keeps ffmpeg from
  // repeating or dropping pictures to even out the rate, which would hide a wrong picture count.
  r.status = RunCommand("ffmpeg -nostdin -v warning -xerror " + options + " -i " + in +
                            " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y " + out,
                        &r.errors);
  const std::vector<uint8_t> raw = ReadFile(out);
  const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
  // Only whole pictures are taken: at 720x576 each step is 414720 + 2 * 103680 = 622080 bytes, and
  // a shorter tail is ignored. Empty output gives no pictures, which the caller's count check then
  // reports.
  for (size_t at = 0; at + luma + 2 * chroma <= raw.size(); at += luma + 2 * chroma) {
    YuvPicture p;
    p.y.assign(raw.begin() + at, raw.begin() + at + luma);
    p.u.assign(raw.begin() + at + luma, raw.begin() + at + luma + chroma);
    p.v.assign(raw.begin() + at + luma + chroma, raw.begin() + at + luma + 2 * chroma);
    r.pictures.push_back(std::move(p));
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  // The raw-stream demuxer notes that it has no container duration; that is not about the
  // stream's content, every other line is.
  std::string kept;
  size_t start = 0;
  while (start < r.errors.size()) {
    size_t end = r.errors.find('\n', start);
    // A last line without a newline is kept too; end + 1 then lies past the size and ends the
    // loop.
    if (end == std::string::npos) end = r.errors.size();
    const std::string line = r.errors.substr(start, end - start);
    if (line.find("Estimating duration from bitrate") == std::string::npos) kept += line + "\n";
    start = end + 1;
  }
  r.errors = kept;
  return r;
}

// One encoding to test. The members with defaults come last, so that a case lists them only as far
// as it needs them. The source \"smooth\" selects MakeSmoothPictures; other values are passed on
// to MakeTestPictures.
struct StreamCase {
  const char* name;
  int32_t format;
  int32_t width, height, rateIndex;
  int32_t anchorDistance;
  bool intraOnly;
  int32_t bitRate;
  int32_t frames;
  bool fieldDct = false;
  int32_t rateMode = 0;
  const char* source = "testsrc2";
};

// The worst picture's PSNR of ffmpeg's decoding against the engine's reconstruction, each floor
// about 1.5 dB below what was measured at every kernel level: the two inverse transforms differ
// only in rounding, so a single wrongly coded coefficient in a picture shows as a drop of
// several dB (a swapped code in table B.15 costs 4 to 25 dB).
struct Floors {
  double luma, chroma;        // ffmpeg's default inverse transform
  double lumaInt, chromaInt;  // -idct int
};
// The key is the case's name in the suite below and must match exactly. A case without a row gets
// 50 dB for all four floors, far looser than the measured ones.
Floors FloorsFor(const std::string& name) {
  const struct {
    const char* name;
    Floors floors;
  } table[] = {
      {"mpeg2_i", {72.0, 69.0, 89.0, 84.5}},
      {"mpeg2_ip", {63.5, 61.0, 77.5, 78.0}},
      {"mpeg2_ibbp", {67.0, 64.5, 78.5, 79.5}},
      {"mpeg2_ibbp_field_dct", {66.0, 64.5, 80.5, 81.0}},
      {"mpeg1_ibbp", {64.0, 62.5, 80.0, 76.0}},
      {"mpeg1_fixed_q1", {64.5, 62.5, 86.5, 83.5}},
      {"mpeg2_fixed_q1", {66.5, 63.0, 88.0, 83.5}},
      // Identical pictures measure 100 dB.
      {"mpeg2_dc_precision", {64.0, 99.0, 99.0, 99.0}},
  };
  for (const auto& row : table) {
    if (name == row.name) return row.floors;
  }
  return {50, 50, 50, 50};
}

class StreamDecode : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamDecode, FfmpegDecodesCleanlyAndMatchesTheReconstruction) {
  const StreamCase& c = GetParam();
  // Skipped before any encoding, since the checks on the decoded pictures need ffmpeg.
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // The conversion to std::string makes this compare the text; two const char pointers would
  // compare addresses.
  const std::vector<YuvPicture> source = std::string(c.source) == "smooth"
                                             ? MakeSmoothPictures(c.width, c.height, c.frames)
                                             : MakeTestPictures(c.source, c.width, c.height, c.frames, 25);
  // A source that could not be made, or came out short, ends the test here instead of passing with
  // fewer pictures.
  ASSERT_EQ(static_cast<int32_t>(source.size()), c.frames);
  DriverConfig config;
  config.format = c.format;
  config.width = c.width;
  config.height = c.height;
  config.frameRateIndex = c.rateIndex;
  config.gopLength = 15;
  config.anchorDistance = c.anchorDistance;
  config.intraOnly = c.intraOnly;
  config.bitRate = c.bitRate;
  // MPEG-1 knows only progressive pictures. MPEG-2 cases leave the flag at 0, because a
  // progressive sequence does not allow field DCT.
  config.progressiveSequence = c.format == kFormatMpeg1 ? 1 : 0;
  config.fieldDct = c.fieldDct;
  config.rateMode = c.rateMode;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  ASSERT_FALSE(driver.stream().empty());
  EXPECT_FALSE(driver.sink().oversizedDelivery);
  // The cases that exist for a coding element must really have used it.
  for (const DriverPictureRecord& r : driver.codingOrder()) {
    // Field DCT is checked through the alternate scan, which each picture of such a case has to
    // record.
    if (c.fieldDct) {
      EXPECT_EQ(r.alternateScan, 1);
    }
    // A precision of 1 means 9-bit DC coefficients, 0 means 8 bits. MPEG-1 has no such choice, so
    // only MPEG-2 is held to it.
    if (std::string(c.source) == "smooth" && c.format == kFormatMpeg2) {
      EXPECT_GE(r.intraDcPrecision, 1);
    }
  }

  const Floors floors = FloorsFor(c.name);
  // The stream is encoded once and decoded twice. The integer transform has floors of its own,
  // mostly much higher, so it shows smaller coding errors than the default one.
  for (const char* idct : {"", "-idct int"}) {
    const double lumaFloor = idct[0] ? floors.lumaInt : floors.luma;
    const double chromaFloor = idct[0] ? floors.chromaInt : floors.chroma;
    const DecodeResult d = Decode(driver.stream(), c.name, c.width, c.height, idct);
    EXPECT_EQ(d.status, 0) << idct;
    EXPECT_EQ(d.errors, "") << idct;
    // The loop below indexes d.pictures by source picture, so a short decode must end the test
    // here.
    ASSERT_EQ(d.pictures.size(), source.size()) << idct;
    double worstLuma = 100, worstChroma = 100;
    int32_t identicalLuma = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      // The reconstruction has to be in display order, the order ffmpeg writes, and not in coding
      // order, or B pictures would be compared with the wrong ones.
      const YuvPicture& recon = driver.reconstruction()[i];
      const double y = Psnr(recon.y, d.pictures[i].y);
      const double u = Psnr(recon.u, d.pictures[i].u);
      const double v = Psnr(recon.v, d.pictures[i].v);
      worstLuma = std::min(worstLuma, y);
      worstChroma = std::min({worstChroma, u, v});
      // Exact matches are only printed. The test does not require them, because rounding may
      // differ between the two transforms.
      if (recon.y == d.pictures[i].y) ++identicalLuma;
      // Checked per picture without stopping, so a failure lists each bad picture; an error that
      // first shows in a reference and then spreads can be traced to its start.
      EXPECT_GE(y, lumaFloor) << "picture " << i << " " << idct;
      EXPECT_GE(std::min(u, v), chromaFloor) << "picture " << i << " " << idct;
    }
    std::printf("[ %s ] %s idct=%s: worst luma %.2f dB, worst chroma %.2f dB, identical luma %d/%zu, %zu bytes\n",
                c.name, c.format == 0 ? "MPEG-1" : "MPEG-2", idct[0] ? "int" : "default", worstLuma, worstChroma,
                identicalLuma, source.size(), driver.stream().size());
  }
}

// The name serves three purposes: the test's name, the key for FloorsFor and the temporary file
// names. It must therefore be unique and hold only letters, digits and underscores. The longer
// B-picture cases have 31 pictures, one more than two GOPs of 15.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamDecode,
    ::testing::Values(StreamCase{"mpeg2_i", kFormatMpeg2, 720, 576, 6, 1, true, 8000000, 20},
                      StreamCase{"mpeg2_ip", kFormatMpeg2, 720, 576, 6, 1, false, 8000000, 30},
                      StreamCase{"mpeg2_ibbp", kFormatMpeg2, 720, 576, 6, 3, false, 8000000, 31},
                      StreamCase{"mpeg2_ibbp_field_dct", kFormatMpeg2, 720, 576, 6, 3, false, 8000000, 31, true},
                      StreamCase{"mpeg1_ibbp", kFormatMpeg1, 352, 288, 6, 3, false, 1150000, 31},
                      // Quantiser code 1: levels above 255 make MPEG-1 raise the quantiser.
                      StreamCase{"mpeg1_fixed_q1", kFormatMpeg1, 352, 288, 6, 3, false, 1150000, 7, false, -2},
                      StreamCase{"mpeg2_fixed_q1", kFormatMpeg2, 352, 288, 6, 3, false, 15000000, 7, false, -2},
                      StreamCase{"mpeg2_dc_precision", kFormatMpeg2, 352, 288, 6, 3, true, 15000000, 7, false, -2,
                                 "smooth"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
