// The MPEG-4 part 2 decoder gives the same bytes at every kernel level: its prediction,
// averaging and residual output run through the level's members, which must agree. The inverse
// DCT is the one member whose levels differ by design, so every level runs the plain one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"
#include "decoder/kernels/decoder_kernels.h"
#include "decoder/portable/stream_parser.h"

namespace {

DecoderKernelsTable g_sharedIdct;

void UsePlainIdct(StreamParser* parser) {
  DecoderKernels* k = parser->decoder()->kernels;
  g_sharedIdct = *k->table;
  g_sharedIdct.InverseDct8x8 = kDecoderKernelsPlain.InverseDct8x8;
  k->table = &g_sharedIdct;
}

std::vector<uint8_t> MakeStream(const std::string& name, const std::string& args,
                                const std::string& size) {
  const std::string path = ::testing::TempDir() + "/" + name + ".levels.m4v";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                           ":rate=25 -frames:v 12 -c:v mpeg4 " + args + " -f m4v " + path;
  if (std::system(make.c_str()) != 0) return {};
  return ReadFileBytes(path);
}

struct LevelCase {
  const char* name;
  const char* encode;
  const char* size;
};

class Mpeg4KernelLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Mpeg4KernelLevels, EveryLevelGivesThePlainLevelsPictures) {
  const LevelCase& c = GetParam();
  const std::vector<uint8_t> stream = MakeStream(c.name, c.encode, c.size);
  ASSERT_FALSE(stream.empty());
  // Plain, integer SSE, SSE2, SSE3 (a level the processor lacks falls back to one it has).
  const uint32_t words[] = {0x00, 0x04, 0x14, 0x94};
  std::vector<DecodedPicture> plain;
  for (const uint32_t word : words) {
    DecodeOptions options;
    options.codecKind = 3;
    options.featureWord = word;
    options.afterInit = UsePlainIdct;
    const DecodeRun run = DecodeStream(stream, options);
    ASSERT_EQ(run.pictures.size(), 12u) << "word " << word;
    if (word == 0) {
      plain = run.pictures;
      continue;
    }
    for (size_t i = 0; i < plain.size(); ++i)
      EXPECT_EQ(run.pictures[i].i420, plain[i].i420) << "word " << word << ", picture " << i;
  }
}

// Rounding types 0 and 1 (P-VOPs alternate them), B averaging, four vectors, field prediction
// and field DCT, and vectors reaching past the picture edge (the clamped path beside the kernels).
INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg4KernelLevels,
    ::testing::Values(LevelCase{"ip", "-g 12 -bf 0 -b:v 800k", "352x288"},
                      LevelCase{"ibbp_mv4", "-g 12 -bf 2 -flags +mv4 -b:v 600k", "352x288"},
                      LevelCase{"interlaced_ibbp", "-g 12 -bf 2 -flags +ildct+ilme -b:v 3M",
                                "720x576"}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

}  // namespace
