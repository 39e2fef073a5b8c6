// What ffmpeg reads in the engine's headers (trace_headers, ffprobe), the constant-rate stream
// against its declared VBV (ISO/IEC 13818-2 Annex C), and the caption user data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// Field name and value of one trace line. The bit position and bit string are dropped, and because
// lines are stored in stream order, the n-th value of a once-per-picture field belongs to the n-th
// coded picture.
struct TraceField {
  std::string name;
  int64_t value;
};

// Every "name bits = value" line of ffmpeg's trace_headers bitstream filter, in stream order.
std::vector<TraceField> TraceHeaders(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::string path = TempPath(name + ".mpg");
  WriteFile(path, stream);
  std::string log;
  RunCommand("ffmpeg -nostdin -hide_banner -i " + path + " -c:v copy -bsf:v trace_headers -f null -", &log);
  std::remove(path.c_str());
  std::vector<TraceField> fields;
  std::istringstream lines(log);
  std::string line;
  bool extradata = false;
  while (std::getline(lines, line)) {
    // ffmpeg mixes its own messages into the same log, so only lines tagged by the filter count.
    // The Extradata state then holds across lines until the next Packet: heading; without it the
    // first sequence header would be counted twice and the expected four profile values would
    // become five.
    if (line.find("[trace_headers") == std::string::npos) continue;
    if (line.find("Extradata") != std::string::npos) extradata = true;
    if (line.find("Packet:") != std::string::npos) extradata = false;
    if (extradata) continue;  // the stream's first headers again, as codec extradata
    const size_t eq = line.rfind(" = ");
    if (eq == std::string::npos) continue;
    // The text between the closing bracket and the last " = " holds the position, the name and the
    // bits, in that order. The bits are read only to complete the split; the number comes from
    // after the equals sign.
    std::istringstream words(line.substr(line.find(']') + 1, eq - line.find(']') - 1));
    std::string position, field, bits;
    words >> position >> field >> bits;
    fields.push_back({field, std::stoll(line.substr(eq + 3))});
  }
  return fields;
}

std::vector<int64_t> Values(const std::vector<TraceField>& fields, const std::string& name) {
  std::vector<int64_t> v;
  for (const TraceField& f : fields) {
    if (f.name == name) v.push_back(f.value);
  }
  return v;
}

// A missing field gives -1, which none of the expected values equals, so an absent header field
// fails its comparison instead of indexing an empty vector.
int64_t First(const std::vector<TraceField>& fields, const std::string& name) {
  const std::vector<int64_t> v = Values(fields, name);
  return v.empty() ? -1 : v[0];
}

// Has ffprobe split the stream into packets and returns their sizes in bytes, in coding order.
// Reading stops at the first text that is not a number, so an empty listing gives an empty vector
// and the caller's count check fails.
std::vector<int64_t> PacketSizes(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::string path = TempPath(name + ".mpg");
  WriteFile(path, stream);
  const std::string listing = TempPath(name + ".txt");
  RunCommand("ffprobe -v error -show_packets -show_entries packet=size -of csv=p=0 " + path + " >" + listing, nullptr);
  std::vector<int64_t> sizes;
  const std::vector<uint8_t> text = ReadFile(listing);
  std::istringstream in(std::string(text.begin(), text.end()));
  int64_t s;
  while (in >> s) sizes.push_back(s);
  std::remove(path.c_str());
  std::remove(listing.c_str());
  return sizes;
}

// Cycles through the clip until count pictures exist: 125 pictures asked for 750 are played six
// times. The clip must not be empty when count is above zero, because its size is the divisor.
std::vector<YuvPicture> Repeat(const std::vector<YuvPicture>& pictures, size_t count) {
  std::vector<YuvPicture> out;
  for (size_t i = 0; i < count; ++i) out.push_back(pictures[i % pictures.size()]);
  return out;
}

TEST(StreamHeaders, Mpeg2HeadersCarryTheChosenValues) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", 720, 576, 46, 25);
  ASSERT_EQ(source.size(), 46u);
  DriverConfig config;
  config.anchorDistance = 3;
  config.aspectX = 16;
  config.aspectY = 9;
  config.progressiveSequence = 0;
  config.bitRate = 8000001;  // bit_rate_value rounds up
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  const std::vector<TraceField> t = TraceHeaders(driver.stream(), "trace_mpeg2");
  ASSERT_FALSE(t.empty());
  // The sequence extension is repeated with each GOP, so the field is expected four times, as
  // often as time_code.
  EXPECT_EQ(Values(t, "profile_and_level_indication"), std::vector<int64_t>(4, 0x48));
  EXPECT_EQ(First(t, "frame_rate_code"), 3);
  EXPECT_EQ(First(t, "aspect_ratio_information"), 3);
  // The unit is 400 bit/s. 8000001 / 400 is just above 20000, so rounding down would declare less
  // than the requested rate.
  EXPECT_EQ(First(t, "bit_rate_value"), 20001);
  EXPECT_EQ(First(t, "vbv_buffer_size_value"), 112);
  EXPECT_EQ(First(t, "progressive_sequence"), 0);
  EXPECT_EQ(First(t, "frame_rate_extension_d"), 0);
  // GOPs start at display pictures 0, 13 (two B pictures lead the I picture 15), 28 and 43.
  EXPECT_EQ(Values(t, "time_code"), (std::vector<int64_t>{4096, 4096 | 13, 4096 | (1 << 6) | 3, 4096 | (1 << 6) | 18}));
  EXPECT_EQ(Values(t, "closed_gop"), (std::vector<int64_t>{1, 0, 0, 0}));

  // Per picture, in coding order, the picture coding extension holds what the coder chose.
  const std::vector<int64_t> types = Values(t, "picture_coding_type");
  const std::vector<int64_t> f00 = Values(t, "f_code[0][0]"), f10 = Values(t, "f_code[1][0]");
  const std::vector<int64_t> dc = Values(t, "intra_dc_precision"), qst = Values(t, "q_scale_type");
  const std::vector<int64_t> alt = Values(t, "alternate_scan"), vbv = Values(t, "vbv_delay");
  ASSERT_EQ(types.size(), 46u);
  ASSERT_EQ(driver.codingOrder().size(), 46u);
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], driver.codingOrder()[i].type) << i;
    EXPECT_EQ(f00[i], types[i] == 1 ? 15 : 1) << i;
    EXPECT_EQ(f10[i], types[i] == 3 ? 1 : 15) << i;
    EXPECT_EQ(dc[i], driver.codingOrder()[i].intraDcPrecision) << i;
    EXPECT_EQ(qst[i], driver.codingOrder()[i].qScaleType) << i;
    EXPECT_EQ(alt[i], 0) << i;  // progressive frames
    // 0xFFFF is the value the variable modes write; anything below it is a real delay that a
    // decoder can schedule by.
    EXPECT_LT(vbv[i], 0xFFFF) << i;
  }
}

// ffmpeg's trace_headers knows only MPEG-2, so the MPEG-1 sequence header is read here and the
// stream description from ffprobe.
TEST(StreamHeaders, Mpeg1SequenceHeader) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", 352, 288, 16, 25);
  DriverConfig config;
  config.format = kFormatMpeg1;
  config.width = 352;
  config.height = 288;
  config.anchorDistance = 3;
  config.bitRate = 1150000;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  const std::vector<uint8_t>& s = driver.stream();
  // The fields read below add up to 94 bits, which end inside the twelfth byte.
  ASSERT_GT(s.size(), 12u);
  // The reader moves on with each call, so these checks must stay in header order; dropping one
  // would shift all the fields after it.
  TestBitReader r(s);
  EXPECT_EQ(r.Read(32), 0x1B3u);
  EXPECT_EQ(r.Read(12), 352u);
  EXPECT_EQ(r.Read(12), 288u);
  EXPECT_EQ(r.Read(4), 8u);   // pel aspect 0.9157
  EXPECT_EQ(r.Read(4), 3u);   // 25 fps
  // 1150000 / 400 = 2875 exactly. The buffer size further down counts units of 16384 bits, so 20
  // declares 327680 bits.
  EXPECT_EQ(r.Read(18), 2875u);
  EXPECT_EQ(r.Read(1), 1u);
  EXPECT_EQ(r.Read(10), 20u);
  EXPECT_EQ(r.Read(1), 1u);   // constrained_parameters_flag
  // Start code 0xB5 introduces an extension, which exists only in MPEG-2. The whole stream is
  // scanned because extensions could follow picture headers as well as the sequence header.
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    EXPECT_FALSE(s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB5) << "extension at " << i;
  }
  const std::string path = TempPath("mpeg1.mpg");
  WriteFile(path, s);
  const std::string listing = TempPath("mpeg1.txt");
  RunCommand("ffprobe -v error -show_streams " + path + " >" + listing, nullptr);
  const std::vector<uint8_t> text = ReadFile(listing);
  const std::string info(text.begin(), text.end());
  std::remove(path.c_str());
  std::remove(listing.c_str());
  EXPECT_NE(info.find("codec_name=mpeg1video"), std::string::npos);
  EXPECT_NE(info.find("r_frame_rate=25/1"), std::string::npos);
  EXPECT_NE(info.find("width=352"), std::string::npos);
}

// Fixed quantiser and variable rate: vbv_delay 0xFFFF in every picture.
TEST(StreamHeaders, VariableModesWriteVbvDelayFfff) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", 352, 288, 10, 25);
  // Negative modes fix the quantiser scale at the mode's absolute value; mode 1 is variable rate.
  for (int32_t mode : {-8, -5, 1}) {
    DriverConfig config;
    config.width = 352;
    config.height = 288;
    config.anchorDistance = 3;
    config.rateMode = mode;
    config.bitRate = 3000000;
    EncoderTestDriver driver(config);
    ASSERT_TRUE(driver.Encode(source));
    const std::vector<TraceField> t = TraceHeaders(driver.stream(), "trace_vbr");
    const std::vector<int64_t> vbv = Values(t, "vbv_delay");
    ASSERT_EQ(vbv.size(), 10u);
    for (int64_t v : vbv) EXPECT_EQ(v, 0xFFFF) << mode;
    if (mode < 0) {
      // An odd fixed scale selects the non-linear scale; every slice carries the fixed code.
      const std::vector<int64_t> q = Values(t, "quantiser_scale_code");
      // On the linear scale the code is half the scale, so 8 is written as 4. Half of 5 is not a
      // whole number, so mode -5 needs the non-linear scale, where code 5 means 5.
      for (int64_t v : q) EXPECT_EQ(v, mode == -8 ? 4 : 5) << mode;
      for (int64_t v : Values(t, "q_scale_type")) EXPECT_EQ(v, mode == -5 ? 1 : 0);
    }
    // Stuffing serves to hold a constant rate, so none may appear in these modes.
    EXPECT_EQ(driver.params().derived.stuffingBytes, 0);
  }
}

// ISO/IEC 13818-2 Annex C: bits enter the buffer at the declared rate, each picture leaves it
// whole at its decoding time, the first one vbv_delay after its start code has arrived.
struct VbvReport {
  bool underflow = false;
  bool overflow = false;
  double fullestFraction = 0;
  // Starts far above any real fill so that the first minimum replaces it. With a single packet it
  // keeps this value, since the last picture is not counted.
  double emptiestBits = 1e18;
};

VbvReport SimulateVbv(const std::vector<uint8_t>& stream, const std::vector<int64_t>& packets, double rate,
                      double bufferBits, int64_t firstVbvDelay, double period) {
  VbvReport r;
  size_t startCode = 0;
  while (!(stream[startCode] == 0 && stream[startCode + 1] == 0 && stream[startCode + 2] == 1 &&
           stream[startCode + 3] == 0))
    ++startCode;
  // The clock starts with the first byte of the stream. The headers up to and including the start
  // code need their own time to arrive, and only then does the delay run: a vbv_delay of 9000 adds
  // 0.1 s.
  const double t0 = (startCode + 4) * 8.0 / rate + firstVbvDelay / 90000.0;
  const double total = static_cast<double>(stream.size()) * 8;
  const double tick = rate / 90000.0;  // one vbv_delay unit of bits
  double removed = 0;
  double arrivedEnd = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    const double t = t0 + k * period;
    arrivedEnd += packets[k] * 8.0;
    // The picture's last bit must have arrived by its decoding time. One tick of slack covers
    // vbv_delay being written in whole units of 1/90000 s.
    if (arrivedEnd / rate > t + 1.0 / 90000.0) r.underflow = true;
    // Arrival stops at the end of the stream; without the cap, the last pictures would seem to
    // leave a buffer that is still filling.
    const double inBuffer = std::min(rate * t, total) - removed;
    if (inBuffer > bufferBits + tick) r.overflow = true;
    r.fullestFraction = std::max(r.fullestFraction, inBuffer / bufferBits);
    // The last picture is left out because nothing remains after it, which would always bring the
    // minimum to about zero.
    if (k + 1 < packets.size()) r.emptiestBits = std::min(r.emptiestBits, inBuffer - packets[k] * 8.0);
    removed += packets[k] * 8.0;
  }
  return r;
}

struct RateCase {
  // Ends up in the test's name and in the temporary file names, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  int32_t format, width, height, bitRate;
  // A test source name for ffmpeg, or "smooth" for the locally generated pictures.
  const char* source;
  int32_t seconds;
};

class ConstantRate : public ::testing::TestWithParam<RateCase> {};

// The average over the run within 2 % of the target, and the packet sizes through the Annex C
// model with the declared buffer and rate: no underflow, no overflow.
TEST_P(ConstantRate, HoldsTheRateAndTheVbv) {
  const RateCase& c = GetParam();
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> clip = std::string(c.source) == "smooth"
                                           ? MakeSmoothPictures(c.width, c.height, 125)
                                           : MakeTestPictures(c.source, c.width, c.height, 125, 25);
  ASSERT_EQ(clip.size(), 125u);
  // The clip covers 5 s at 25 Hz; longer runs repeat it, so 30 s are 750 pictures.
  const size_t frames = static_cast<size_t>(25 * c.seconds);
  const std::vector<YuvPicture> source = Repeat(clip, frames);
  DriverConfig config;
  config.format = c.format;
  config.width = c.width;
  config.height = c.height;
  config.anchorDistance = 3;
  config.bitRate = c.bitRate;
  config.progressiveSequence = c.format == kFormatMpeg1 ? 1 : 0;
  config.statistics = false;
  EncoderTestDriver driver(config);
  ASSERT_TRUE(driver.Encode(source));
  const double average = driver.stream().size() * 8.0 / c.seconds;
  std::printf("[ cbr ] %s: %d s at %d bit/s: average %.0f bit/s (%+.3f %%), stuffing %d bytes, underflows %d\n",
              c.name, c.seconds, c.bitRate, average, 100 * (average / c.bitRate - 1),
              driver.params().derived.stuffingBytes, driver.params().derived.vbvUnderflows);
  EXPECT_NEAR(average / c.bitRate, 1.0, 0.02);
  // This is the engine's own count. The simulation below judges the same stream from its headers
  // and packet sizes alone, so the two checks don't depend on each other.
  EXPECT_EQ(driver.params().derived.vbvUnderflows, 0);

  // The declared rate and buffer: from trace_headers for MPEG-2, from the header itself for
  // MPEG-1 (which trace_headers does not read).
  TestBitReader header(driver.stream());
  header.Read(32 + 12 + 12 + 4 + 4);
  // Read from the sequence header for both formats. Its 18 bits reach 104857200 bit/s, well above
  // the rates tested here, so the MPEG-2 extension bits of the rate are not needed.
  const double rate = header.Read(18) * 400.0;
  header.Read(1);
  const double buffer = header.Read(10) * 16384.0;
  size_t picture = 0;
  const std::vector<uint8_t>& s = driver.stream();
  while (!(s[picture] == 0 && s[picture + 1] == 0 && s[picture + 2] == 1 && s[picture + 3] == 0)) ++picture;
  TestBitReader ph(s, picture);
  // Skips the start code, the 10-bit temporal reference and the 3-bit picture type, which stand
  // before vbv_delay.
  ph.Read(32 + 10 + 3);
  const int64_t firstDelay = ph.Read(16);
  const std::vector<int64_t> packets = PacketSizes(driver.stream(), c.name);
  ASSERT_EQ(packets.size(), frames);
  int64_t sum = 0;
  for (int64_t p : packets) sum += p;
  // The packets must cover the stream without gap or overlap, because the model takes their
  // running sum as the position in the stream.
  EXPECT_EQ(sum, static_cast<int64_t>(driver.stream().size()));
  const VbvReport r = SimulateVbv(driver.stream(), packets, rate, buffer, firstDelay, 1.0 / 25);
  std::printf("[ cbr ] %s: VBV %.0f bits: fullest %.1f %%, emptiest %.0f bits after removal\n", c.name, buffer,
              100 * r.fullestFraction, r.emptiestBits);
  EXPECT_FALSE(r.underflow);
  EXPECT_FALSE(r.overflow);
}

// The cases differ widely in bits per picture: 2 Mbit/s at 720x576 leaves 80000, while 8 Mbit/s at
// 352x288 gives 320000 for about a quarter of the area.
INSTANTIATE_TEST_SUITE_P(
    Streams, ConstantRate,
    ::testing::Values(RateCase{"mpeg2_sd_6m", kFormatMpeg2, 720, 576, 6000000, "testsrc2", 30},
                      RateCase{"mpeg2_sd_2m", kFormatMpeg2, 720, 576, 2000000, "testsrc2", 10},
                      RateCase{"mpeg1_cif", kFormatMpeg1, 352, 288, 1150000, "testsrc2", 10},
                      RateCase{"mpeg2_smooth_8m", kFormatMpeg2, 352, 288, 8000000, "smooth", 10}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(Captions, AtscFormInMpeg2AndShortFormForSvcd) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<YuvPicture> source = MakeTestPictures("testsrc2", 352, 288, 12, 25);
  for (int32_t subMode : {kSubModeNone, kSubModeDvd, kSubModeSvcd}) {
    DriverConfig config;
    config.width = 352;
    config.height = 288;
    config.anchorDistance = 3;
    config.bitRate = 3000000;
    config.subMode = subMode;
    // One entry of two byte pairs and one of a single pair, so both caption counts can occur in
    // the checks below.
    config.captionPairs = {{0x94, 0x2C, 0x94, 0x20}, {0xC1, 0xC2}};
    EncoderTestDriver driver(config);
    ASSERT_TRUE(driver.Encode(source));
    const std::vector<uint8_t>& s = driver.stream();
    int32_t atsc = 0, shortForm = 0;
    // The bound keeps the start code and the eight payload bytes examined after it inside the
    // stream.
    for (size_t i = 0; i + 12 < s.size(); ++i) {
      if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1 || s[i + 3] != 0xB2) continue;
      const uint8_t* u = &s[i + 4];
      if (u[0] == 'G' && u[1] == 'A' && u[2] == '9' && u[3] == '4') {
        ++atsc;
        EXPECT_EQ(u[4], 3);
        // The low bits carry the number of caption pairs, one or two, matching the two entries
        // above.
        EXPECT_TRUE(u[5] == 0xC1 || u[5] == 0xC2);
        EXPECT_EQ(u[6], 0xFF);
        EXPECT_EQ(u[7], 0xFC);
      } else if (u[0] == 0x11) {
        ++shortForm;
        EXPECT_TRUE(u[1] == 4 || u[1] == 6);
      }
    }
    const bool wantAtsc = subMode != kSubModeSvcd;
    EXPECT_EQ(atsc, wantAtsc ? 12 : 0) << subMode;
    EXPECT_EQ(shortForm, wantAtsc ? 0 : 12) << subMode;

    const std::string path = TempPath("captions.mpg");
    WriteFile(path, s);
    const std::string listing = TempPath("captions.txt");
    RunCommand("ffprobe -v error -show_frames " + path + " >" + listing, nullptr);
    const std::vector<uint8_t> text = ReadFile(listing);
    const std::string frames(text.begin(), text.end());
    std::remove(path.c_str());
    std::remove(listing.c_str());
    // A second opinion from ffmpeg's decoder, which should report the ATSC form once for each of
    // the 12 frames and not report the short form as captions.
    size_t count = 0;
    for (size_t at = frames.find("A53 Part 4 Closed Captions"); at != std::string::npos;
         at = frames.find("A53 Part 4 Closed Captions", at + 1))
      ++count;
    EXPECT_EQ(count, wantAtsc ? 12u : 0u) << subMode;
  }
}

}  // namespace
