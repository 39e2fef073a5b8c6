// The strip passes of the picture stages on real capture frames, ffmpeg as the peer: halved
// pictures, the field modes and the pre-filter each give a stream that ffmpeg decodes without
// error, at the coded size, close to the source halved or de-interlaced by ffmpeg; crop and
// decimation place the picture as the stream geometry says; interlaced input coded as it is
// chooses the field transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/core/input_stage.h"
#include "module/portable/cpu_features.h"
#include "tests/portable/encoder_core/raw_input_driver.h"

namespace {

constexpr int32_t kWidth = 352;
constexpr int32_t kHeight = 288;

std::string Name(uint32_t fourcc) { return std::string(reinterpret_cast<const char*>(&fourcc), 4); }

// Planar 4:2:0 pictures of an ffmpeg filter graph; empty when ffmpeg fails.
std::vector<YuvPicture> LavfiPictures(const std::string& graph, int32_t w, int32_t h, int32_t frames) {
  std::vector<YuvPicture> pictures;
  if (!HaveFfmpeg()) return pictures;
  const std::string path = TempPath("strip_pass_source.yuv");
  if (RunCommand("ffmpeg -v error -y -f lavfi -i \"" + graph + "\" -frames:v " + std::to_string(frames) +
                     " -pix_fmt yuv420p -f rawvideo " + path,
                 nullptr) != 0) {
    return pictures;
  }
  const std::vector<uint8_t> raw = ReadFile(path);
  std::remove(path.c_str());
  return SplitYuv420Pictures(raw, w, h);
}

// "width x height" of the first video stream, as ffprobe reads it.
std::string CodedSize(const std::vector<uint8_t>& stream) {
  const std::string in = TempPath("strip_pass_size.m2v");
  const std::string out = TempPath("strip_pass_size.txt");
  WriteFile(in, stream);
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of default=nw=1:nk=1 " + in +
                 " >" + out,
             nullptr);
  const std::vector<uint8_t> text = ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::string size(text.begin(), text.end());
  const size_t cut = size.find('\n');
  if (cut != std::string::npos) size[cut] = 'x';
  size.erase(std::remove(size.begin(), size.end(), '\n'), size.end());
  return size;
}

DriverConfig Config(int32_t width, int32_t height, int32_t m, int32_t rateIndex) {
  DriverConfig c;
  c.format = kFormatMpeg2;
  c.width = width;
  c.height = height;
  c.frameRateIndex = rateIndex;
  c.gopLength = 15;
  c.anchorDistance = m;
  c.bitRate = 4000000;
  c.statistics = false;
  return c;
}

enum class Source { kProgressive, kNoisy, kInterlaced };

struct StripCase {
  const char* name;
  uint32_t fourcc;
  Source source;
  int32_t decimateH, decimateV;
  int32_t fieldMode;       // word 53
  int32_t filterStrength;  // word 54
  int32_t rowInterleaved;
  int32_t duplicates;      // per input frame: 1 codes both fields of an interlaced frame
  const char* reference;   // ffmpeg graph of the pictures the decoded ones are compared with
  int32_t referenceStep;   // decoded picture i against reference picture i * step + offset
  int32_t referenceOffset;
  double floor;            // smallest per-picture luma PSNR, dB
};

constexpr int32_t kFrames = 24;

std::string Graph(Source s) {
  switch (s) {
    case Source::kNoisy: return "testsrc2=size=352x288:rate=25,noise=alls=12:allf=t";
    case Source::kInterlaced: return "testsrc2=size=352x288:rate=50,tinterlace=interleave_top";
    default: return "testsrc2=size=352x288:rate=25";
  }
}

struct Measured {
  double smallest = 0;  // per-picture luma PSNR against the reference, dB
  double mean = 0;
};

// Encodes the case's clip, checks that ffmpeg decodes it at the coded size, and measures it.
void EncodeAndMeasure(const StripCase& c, Measured* out) {
  const int32_t w = kWidth >> c.decimateH, h = c.decimateV ? kHeight / 2 : kHeight;
  const std::vector<YuvPicture> input = LavfiPictures(Graph(c.source), kWidth, kHeight, kFrames);
  ASSERT_EQ(static_cast<int32_t>(input.size()), kFrames);
  const int32_t pictures = kFrames * (c.duplicates + 1);
  const std::vector<YuvPicture> reference =
      LavfiPictures(c.reference, w, h, (pictures - 1) * c.referenceStep + c.referenceOffset + 1);
  ASSERT_FALSE(reference.empty());

  const bool interlaced = c.source == Source::kInterlaced;
  DriverConfig config = Config(w, h, c.rowInterleaved ? 1 : 3, interlaced && c.duplicates ? 9 : 6);
  config.rowInterleaved = c.rowInterleaved;
  // Both fields as pictures: twice the pictures at the field rate, twice the bits.
  if (interlaced && c.duplicates) config.bitRate *= 2;
  RawInputDriver driver(config);
  driver.inputWidth = kWidth;
  driver.inputHeight = kHeight;
  driver.adjust = [&c](EncoderParams* p) {
    p->decimateH = c.decimateH;
    p->decimateV = c.decimateV;
    p->fieldMode = c.fieldMode;
    p->filterStrength = c.filterStrength;
    p->filterThreshold = c.filterStrength ? 10 : 0;
    // Field modes code a progressive sequence; split pictures still follow the input's field
    // order, which the reference's picture order checks.
    if (c.fieldMode) p->progressiveSequence = 1;
  };
  std::vector<RawFrame> frames = MakeRawFrames(input, kWidth, kHeight, c.fourcc, 25.0);
  for (RawFrame& f : frames) {
    if (interlaced) f.flags = kInputTopFieldFirst;
    f.duplicates = c.duplicates;
  }
  ASSERT_TRUE(driver.Encode(frames, c.fourcc));
  EXPECT_EQ(driver.engine()->params()->rowInterleaved, c.rowInterleaved);
  EXPECT_EQ(CodedSize(driver.stream()), std::to_string(w) + "x" + std::to_string(h));

  std::string errors;
  const std::vector<YuvPicture> decoded = DecodeStream(driver.stream(), w, h, &errors);
  EXPECT_TRUE(errors.empty()) << errors;
  ASSERT_EQ(static_cast<int32_t>(decoded.size()), pictures);
  double smallest = 1000, sum = 0;
  for (int32_t i = 0; i < pictures; ++i) {
    const size_t r = static_cast<size_t>(i) * c.referenceStep + c.referenceOffset;
    const double psnr = Psnr(decoded[i].y, reference[r].y);
    smallest = std::min(smallest, psnr);
    sum += psnr;
  }
  out->smallest = smallest;
  out->mean = sum / pictures;
  std::printf("%s (%s): %dx%d, %zu bytes, luma PSNR smallest %.2f dB, mean %.2f dB\n", c.name,
              Name(c.fourcc).c_str(), w, h, driver.stream().size(), out->smallest, out->mean);
}

class StripPasses : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripPasses, DecodeAtTheCodedSizeCloseToTheReference) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Measured m;
  EncodeAndMeasure(GetParam(), &m);
  EXPECT_GT(m.smallest, GetParam().floor);
}

// Without a peer (the Windows build): the planar layouts of the same pictures give one stream
// for every setting, and its sequence header carries the coded size.
TEST_P(StripPasses, PlanarLayoutsGiveOneStreamOfTheCodedSize) {
  const StripCase& c = GetParam();
  const int32_t w = kWidth >> c.decimateH, h = c.decimateV ? kHeight / 2 : kHeight;
  std::vector<YuvPicture> input = MakeSyntheticPictures(kWidth, kHeight, 8);
  if (c.source == Source::kInterlaced) {
    // The lines of the second field from a later picture: combing wherever things move.
    const std::vector<YuvPicture> later = MakeSyntheticPictures(kWidth, kHeight, 12);
    for (size_t i = 0; i < input.size(); ++i) {
      for (int32_t y = 1; y < kHeight; y += 2) {
        std::copy_n(later[i + 4].y.begin() + static_cast<size_t>(y) * kWidth, kWidth,
                    input[i].y.begin() + static_cast<size_t>(y) * kWidth);
      }
    }
  }
  std::vector<uint8_t> first;
  for (uint32_t fourcc : {kFourCcI420, kFourCcYv12, kFourCcNv12}) {
    RawInputDriver driver(Config(w, h, c.rowInterleaved ? 1 : 3, 6));
    driver.inputWidth = kWidth;
    driver.inputHeight = kHeight;
    driver.adjust = [&c](EncoderParams* p) {
      p->decimateH = c.decimateH;
      p->decimateV = c.decimateV;
      p->fieldMode = c.fieldMode;
      p->filterStrength = c.filterStrength;
      p->filterThreshold = c.filterStrength ? 10 : 0;
      p->rowInterleaved = c.rowInterleaved;
    };
    std::vector<RawFrame> frames = MakeRawFrames(input, kWidth, kHeight, fourcc, 25.0);
    for (RawFrame& f : frames) {
      if (c.source == Source::kInterlaced) f.flags = kInputTopFieldFirst;
      f.duplicates = c.duplicates;
    }
    ASSERT_TRUE(driver.Encode(frames, fourcc)) << Name(fourcc);
    const std::vector<uint8_t>& s = driver.stream();
    ASSERT_GT(s.size(), 8u);
    ASSERT_EQ(s[3], 0xB3);  // the stream starts with its sequence header
    EXPECT_EQ((s[4] << 4) | (s[5] >> 4), w) << Name(fourcc);
    EXPECT_EQ(((s[5] & 15) << 8) | s[6], h) << Name(fourcc);
    if (first.empty()) {
      first = s;
    } else {
      EXPECT_EQ(s, first) << Name(fourcc);
    }
  }
}

constexpr const char* kHalfWidth = "testsrc2=size=352x288:rate=25,scale=176:288:flags=area";
constexpr const char* kHalfHeight = "testsrc2=size=352x288:rate=25,scale=352:144:flags=area";
constexpr const char* kHalfBoth = "testsrc2=size=352x288:rate=25,scale=176:144:flags=area";
constexpr const char* kClean = "testsrc2=size=352x288:rate=25";
// The progressive pictures the interlaced frames were woven from: frame 2i gave the first field
// of input frame i, frame 2i + 1 its second field.
constexpr const char* kFields = "testsrc2=size=352x288:rate=50";
constexpr const char* kFieldsHalved = "testsrc2=size=352x288:rate=50,scale=176:144:flags=area";

INSTANTIATE_TEST_SUITE_P(
    Settings, StripPasses,
    ::testing::Values(
        StripCase{"DecimateH", kFourCcI420, Source::kProgressive, 1, 0, 0, 0, 0, 0, kHalfWidth, 1, 0, 45},
        StripCase{"DecimateHPacked", kFourCcUyvy, Source::kProgressive, 1, 0, 0, 0, 0, 0, kHalfWidth, 1, 0, 45},
        StripCase{"DecimateV2", kFourCcI420, Source::kProgressive, 0, 2, 0, 0, 0, 0, kHalfHeight, 1, 0, 45},
        StripCase{"DecimateBoth", kFourCcYuy2, Source::kProgressive, 1, 2, 0, 0, 0, 0, kHalfBoth, 1, 0, 44},
        StripCase{"DecimateHRows", kFourCcNv12, Source::kProgressive, 1, 0, 0, 0, 1, 0, kHalfWidth, 1, 0, 44},
        StripCase{"DecimateBothRows", kFourCcI420, Source::kProgressive, 1, 2, 0, 0, 1, 0, kHalfBoth, 1, 0, 44},
        // Word 53 = 1 keeps the first field of each frame (field mode 1).
        StripCase{"FieldMode1", kFourCcI420, Source::kInterlaced, 0, 0, 1, 0, 0, 0, kFields, 2, 0, 33},
        StripCase{"FieldMode1Packed", kFourCcYuy2, Source::kInterlaced, 0, 0, 1, 0, 0, 0, kFields, 2, 0, 33},
        // Both fields of each frame coded as pictures of their own: field modes 1 and 2 in turn.
        StripCase{"FieldModes1And2", kFourCcI420, Source::kInterlaced, 0, 0, 1, 0, 0, 1, kFields, 1, 0, 33},
        // Word 53 = 2 blends every line (field mode 3); below SSE2 the member filters every
        // other line without the blend, which the floor allows for.
        StripCase{"FieldMode3", kFourCcUyvy, Source::kInterlaced, 0, 0, 2, 0, 0, 0, kFields, 2, 0, 26},
        // One field of each frame, halved sideways (the field-selected picture is de-interlaced
        // in the row buffers before the halving).
        StripCase{"OneFieldHalved", kFourCcI420, Source::kInterlaced, 1, 1, 1, 0, 0, 0, kFieldsHalved, 2, 0, 35.5},
        // The row-interleaved path takes every field-selected picture in field mode 2.
        StripCase{"FieldModeRows", kFourCcNv12, Source::kInterlaced, 0, 0, 1, 0, 1, 0, kFields, 2, 1, 33},
        // The noisy source without the filter, for comparison.
        StripCase{"NoPreFilter", kFourCcI420, Source::kNoisy, 0, 0, 0, 0, 0, 0, kClean, 1, 0, 29},
        StripCase{"PreFilter1", kFourCcI420, Source::kNoisy, 0, 0, 0, 1, 0, 0, kClean, 1, 0, 29},
        StripCase{"PreFilter2", kFourCcI420, Source::kNoisy, 0, 0, 0, 2, 0, 0, kClean, 1, 0, 29},
        StripCase{"PreFilter2Halved", kFourCcYuy2, Source::kNoisy, 1, 2, 0, 2, 0, 0, kHalfBoth, 1, 0, 35}),
    [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The temporal filter brings noisy pictures closer to the clean ones (the SSE2 members filter;
// the lower levels leave the picture as it is).
TEST(StripPrefilter, TemporalFilterGainsOnNoisySource) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  if (PictureKernelsLevel(GetCpuFeatureFlags()) != KernelLevel::Sse2) GTEST_SKIP() << "no SSE2 filter";
  Measured plain, filtered;
  EncodeAndMeasure(StripCase{"Unfiltered", kFourCcI420, Source::kNoisy, 0, 0, 0, 0, 0, 0, kClean, 1, 0, 0}, &plain);
  EncodeAndMeasure(StripCase{"Filtered", kFourCcI420, Source::kNoisy, 0, 0, 0, 2, 0, 0, kClean, 1, 0, 0}, &filtered);
  EXPECT_GT(filtered.mean, plain.mean + 2.0);
}

}  // namespace
