// Motion compensation without an inverse DCT in the way: streams of DC-only intra pictures and
// coefficient-free P and B frame and field pictures (every motion type, field selects, half-sample
// phases, edge vectors, skip runs) decode to ffmpeg's pictures byte for byte at every kernel level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_driver.h"
#include "exact_stream_writer.h"
#include "module/portable/cpu_features.h"

namespace {

struct ExactCase {
  const char* name;
  int32_t topFieldFirst;
  std::vector<ExactPicture> pictures;  // coding order
};

// A frame as two field pictures in the stream's field order.
void Fields(std::vector<ExactPicture>* p, int32_t first, int32_t second, int32_t tr, bool topFirst) {
  p->push_back({first, topFirst ? 1 : 2, tr});
  p->push_back({second, topFirst ? 2 : 1, tr});
}

std::vector<ExactPicture> FramePictures() {
  return {{1, 3, 0}, {2, 3, 3}, {3, 3, 1}, {3, 3, 2}, {2, 3, 6}, {3, 3, 4}, {3, 3, 5}, {2, 3, 7}};
}

std::vector<ExactPicture> FieldPictures(bool topFirst) {
  std::vector<ExactPicture> p;
  Fields(&p, 1, 2, 0, topFirst);  // the second field refers to the first
  Fields(&p, 2, 2, 3, topFirst);
  Fields(&p, 3, 3, 1, topFirst);
  Fields(&p, 3, 3, 2, topFirst);
  Fields(&p, 2, 2, 6, topFirst);
  Fields(&p, 3, 3, 4, topFirst);
  Fields(&p, 3, 3, 5, topFirst);
  return p;
}

std::vector<ExactPicture> MixedPictures(bool topFirst) {
  std::vector<ExactPicture> p;
  Fields(&p, 1, 1, 0, topFirst);
  p.push_back({2, 3, 3});
  Fields(&p, 3, 3, 1, topFirst);
  p.push_back({3, 3, 2});
  Fields(&p, 2, 2, 6, topFirst);
  p.push_back({3, 3, 4});
  Fields(&p, 3, 3, 5, topFirst);
  p.push_back({2, 3, 7});
  return p;
}

std::vector<uint32_t> LevelWords() {
  std::vector<uint32_t> words = {0};
  for (uint32_t bit : {uint32_t{kCpuIntegerSse}, uint32_t{kCpuSse2}, uint32_t{kCpuSse3}})
    if (GetCpuFeatureFlags() & bit) words.push_back(bit);
  return words;
}

class ExactMotion : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactMotion, EqualsFfmpegByteForByteAtEveryLevel) {
  const ExactCase& c = GetParam();
  for (uint32_t seed : {1u, 2u}) {
    ExactStreamOptions options;
    options.seed = seed;
    options.topFieldFirst = c.topFieldFirst;
    const std::vector<uint8_t> stream = WriteExactStream(options, c.pictures);
    const std::string name = std::string("exact_") + c.name + std::to_string(seed);
    const std::vector<uint8_t> reference = FfmpegDecode(name, stream, "-idct int");
    const size_t frameBytes = size_t(options.width) * options.height * 3 / 2;
    // A frame of two field pictures counts once.
    size_t frames = 0;
    for (size_t i = 0; i < c.pictures.size(); ++i)
      frames += c.pictures[i].structure == 3 || (i > 0 && c.pictures[i - 1].structure != 3 &&
                                                 c.pictures[i - 1].temporalReference == c.pictures[i].temporalReference)
                    ? 1
                    : 0;
    ASSERT_EQ(reference.size(), frames * frameBytes) << name;
    for (uint32_t word : LevelWords()) {
      DecodeOptions decode;
      decode.featureWord = word;
      decode.seed = seed + word;
      decode.maxPiece = 5000;
      const DecodeRun run = DecodeStream(stream, decode);
      ASSERT_EQ(run.pictures.size(), frames) << name << " level word " << word;
      for (size_t i = 0; i < frames; ++i) {
        const uint8_t* r = reference.data() + i * frameBytes;
        const std::vector<uint8_t>& p = run.pictures[i].i420;
        ASSERT_EQ(p.size(), frameBytes);
        size_t firstDifference = frameBytes;
        for (size_t k = 0; k < frameBytes && firstDifference == frameBytes; ++k)
          if (p[k] != r[k]) firstDifference = k;
        EXPECT_EQ(firstDifference, frameBytes)
            << name << " level word " << word << " picture " << i << " differs at byte "
            << firstDifference;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ExactMotion,
    ::testing::Values(ExactCase{"frame_pictures", 1, FramePictures()},
                      ExactCase{"frame_pictures_bottom_first", 0, FramePictures()},
                      ExactCase{"field_pictures_top_first", 1, FieldPictures(true)},
                      ExactCase{"field_pictures_bottom_first", 0, FieldPictures(false)},
                      ExactCase{"mixed_top_first", 1, MixedPictures(true)},
                      ExactCase{"mixed_bottom_first", 0, MixedPictures(false)}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// The decode of a stream at the process's level, pictures concatenated.
std::vector<uint8_t> Decoded(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> all;
  for (const DecodedPicture& p : DecodeStream(stream, DecodeOptions{}).pictures)
    all.insert(all.end(), p.i420.begin(), p.i420.end());
  return all;
}

// Two streams that code the same predictions differently decode alike, and like ffmpeg's decode
// of the plainer one. Where ffmpeg decodes the first differently, that shows the case is the
// one meant.
void ExpectSamePredictions(const char* name, const ExactStreamOptions& a, const ExactStreamOptions& b,
                           const std::vector<ExactPicture>& pictures, bool ffmpegDiffers) {
  const std::vector<uint8_t> streamA = WriteExactStream(a, pictures);
  const std::vector<uint8_t> streamB = WriteExactStream(b, pictures);
  const std::vector<uint8_t> ours = Decoded(streamA);
  ASSERT_FALSE(ours.empty());
  EXPECT_TRUE(ours == Decoded(streamB));
  const std::vector<uint8_t> ffmpegB = FfmpegDecode(std::string(name) + "_b", streamB, "-idct int");
  EXPECT_TRUE(ours == ffmpegB);
  EXPECT_EQ(FfmpegDecode(std::string(name) + "_a", streamA, "-idct int") == ffmpegB, !ffmpegDiffers);
}

ExactMacroblock Scripted(int32_t picture, int32_t mbx, int32_t row, int32_t motionType) {
  ExactMacroblock m;
  m.picture = picture;
  m.mbx = mbx;
  m.row = row;
  m.motionType = motionType;
  return m;
}

TEST(ExactMotion, ZeroDifferenceWrapsAPredictorFromDoubledFieldVectors) {
  // Row 8 of the P picture: field vectors of vertical -127 leave -254 in the predictor; the
  // frame vector 2 after them is coded as difference 256, which wraps to motion_code 0, and
  // decodes to -254 wrapped into the range: 2 (13818-2 7.6.3.1).
  ExactStreamOptions a;
  a.randomMotion = false;
  ExactMacroblock field = Scripted(1, 0, 8, 1);
  field.mv[0][0][1] = field.mv[1][0][1] = -127;
  field.fieldSelect[1][0] = 1;
  ExactMacroblock frame = Scripted(1, 1, 8, 2);
  frame.mv[0][0][1] = 2;
  a.script = {field, frame};
  // The same vector from a fresh predictor at a slice start.
  ExactStreamOptions b = a;
  b.script[1].startsSlice = 1;
  // ffmpeg keeps the predictor unwrapped when the difference is zero.
  ExpectSamePredictions("exact_wrap", a, b, {{1, 3, 0}, {2, 3, 1}}, true);
}

TEST(ExactMotion, SkippedBMacroblocksPredictFrameWiseFromThePredictors) {
  // After a field-predicted macroblock a skipped one in a B frame picture takes the frame
  // vector in the predictors: the top field vector with its vertical part doubled.
  ExactStreamOptions a;
  a.randomMotion = false;
  ExactMacroblock field = Scripted(2, 3, 5, 1);
  field.mv[0][0][0] = 6;
  field.mv[0][0][1] = -5;
  field.mv[1][0][0] = -3;
  field.mv[1][0][1] = 4;
  field.fieldSelect[1][0] = 1;
  ExactMacroblock skipped = Scripted(2, 4, 5, 2);
  skipped.skipped = 1;
  a.script = {field, skipped};
  ExactStreamOptions b = a;
  b.script[1].skipped = 0;
  b.script[1].mv[0][0][0] = 6;
  b.script[1].mv[0][0][1] = -10;
  ExpectSamePredictions("exact_b_skip", a, b, {{1, 3, 0}, {2, 3, 2}, {3, 3, 1}}, false);
}

TEST(ExactMotion, SkippedBFieldMacroblocksAfter16x8PredictWholeFromTheFirstVector) {
  // In a B field picture a skipped macroblock after a 16x8 one predicts 16x16 from the
  // same-parity field with the first vector (the predictors), whichever field that selected.
  ExactStreamOptions a;
  a.randomMotion = false;
  ExactMacroblock halves = Scripted(2, 3, 5, 2);
  halves.mv[0][0][0] = 6;
  halves.mv[0][0][1] = -5;
  halves.mv[1][0][0] = -3;
  halves.mv[1][0][1] = 4;
  halves.fieldSelect[0][0] = 1;
  ExactMacroblock skipped = Scripted(2, 4, 5, 1);
  skipped.skipped = 1;
  a.script = {halves, skipped};
  ExactStreamOptions b = a;
  b.script[1].skipped = 0;
  b.script[1].mv[0][0][0] = 6;
  b.script[1].mv[0][0][1] = -5;
  b.script[1].fieldSelect[0][0] = 0;  // the top field's parity
  ExpectSamePredictions("exact_b_field_skip", a, b, {{1, 3, 0}, {2, 3, 2}, {3, 1, 1}, {3, 2, 1}}, false);
}

}  // namespace
