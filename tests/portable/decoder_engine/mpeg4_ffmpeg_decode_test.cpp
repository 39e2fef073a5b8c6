// The MPEG-4 part 2 decoder against ffmpeg: streams made by ffmpeg's mpeg4 coder at test time,
// fed in random pieces, decoded to I420 and compared picture by picture (paired by index) with
// ffmpeg's single-threaded decode of the same stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_driver.h"

namespace {

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + "/" + name;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

std::vector<uint8_t> MakeMpeg4Stream(const std::string& name, const std::string& args,
                                     const std::string& size, int32_t frames,
                                     const std::string& rate) {
  const std::string path = ::testing::TempDir() + "/" + name + ".m4v";
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                           ":rate=" + rate + " -frames:v " + std::to_string(frames) +
                           " -c:v mpeg4 " + args + " -f m4v " + path;
  if (std::system(make.c_str()) != 0) return {};
  return ReadFileBytes(path);
}

std::vector<uint8_t> FfmpegMpeg4Decode(const std::string& name, const std::vector<uint8_t>& stream,
                                       const std::string& idct) {
  const std::string in = WriteTemp(name + ".in.m4v", stream);
  const std::string raw = ::testing::TempDir() + "/" + name + ".yuv";
  const std::string cmd = "ffmpeg -loglevel error -y -threads 1 -idct " + idct + " -f m4v -i " +
                          in + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + raw;
  if (std::system(cmd.c_str()) != 0) return {};
  return ReadFileBytes(raw);
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n, bool* identical) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += double(a[i] - b[i]) * (a[i] - b[i]);
  *identical = sse == 0;
  return sse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sse);
}

struct Mpeg4Case {
  const char* name;
  const char* encode;
  const char* size;
  int32_t frames;
  const char* rate;
  double floorLuma;   // worst picture
  double floorMean;   // clip mean
  double floorChroma;  // worst picture
  // dB the floors drop at the faster kernel levels, whose AP-922 inverse DCT drifts from
  // ffmpeg's Chen-Wang one through a GOP (MPEG-4 has no mismatch control).
  double fasterLevelsDrop = 0;
};

class Mpeg4FfmpegStreams : public ::testing::TestWithParam<Mpeg4Case> {};

TEST_P(Mpeg4FfmpegStreams, DecodeToFfmpegsPicturesInAnyPieces) {
  const Mpeg4Case& c = GetParam();
  const std::vector<uint8_t> stream = MakeMpeg4Stream(c.name, c.encode, c.size, c.frames, c.rate);
  ASSERT_FALSE(stream.empty());
  const std::vector<uint8_t> reference = FfmpegMpeg4Decode(c.name, stream, "int");
  // The plain level (feature word 0) shares ffmpeg's transform; then the process's own level.
  for (const uint32_t featureWord : {0u, 0xFFFFFFFFu}) {
    const double drop = featureWord == 0 ? 0.0 : c.fasterLevelsDrop;
    DecodeOptions options;
    options.codecKind = 3;
    options.featureWord = featureWord;
    const DecodeRun run = DecodeStream(stream, options);
    ASSERT_TRUE(run.haveFormat);
    const int32_t w = run.format.width, h = run.format.height;
    ASSERT_EQ(w, run.width);  // the sizes of these streams are whole macroblocks
    ASSERT_EQ(h, run.height);
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    ASSERT_EQ(run.pictures.size(), reference.size() / frameBytes);
    double worst = 99, sum = 0, worstChroma = 99;
    int32_t identical = 0;
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      const uint8_t* r = reference.data() + i * frameBytes;
      bool same = false, sameChroma = false;
      const double y = Psnr(run.pictures[i].i420.data(), r, size_t(w) * h, &same);
      const double uv = Psnr(run.pictures[i].i420.data() + size_t(w) * h, r + size_t(w) * h,
                             size_t(w) * h / 2, &sameChroma);
      if (std::getenv("VYX_PSNR_EACH")) {
        std::printf("  %zu %.2f %.2f\n", i, y, uv);
        WriteTemp(std::string(c.name) + ".ours." + std::to_string(i), run.pictures[i].i420);
      }
      worst = std::min(worst, y);
      worstChroma = std::min(worstChroma, uv);
      sum += y;
      identical += same && sameChroma;
    }
    const double mean = sum / double(run.pictures.size());
    // No drift across a long GOP: its second half is as close to ffmpeg's as the first.
    double firstHalf = 0, secondHalf = 0;
    const size_t half = run.pictures.size() / 2;
    for (size_t i = 0; i < run.pictures.size(); ++i) {
      bool same;
      const double y = Psnr(run.pictures[i].i420.data(), reference.data() + i * frameBytes,
                            size_t(w) * h, &same);
      (i < half ? firstHalf : secondHalf) += y;
    }
    if (run.pictures.size() >= 100) {
      EXPECT_GE(secondHalf / double(run.pictures.size() - half), firstHalf / double(half) - 3.0);
    }
    std::printf("%s, feature word 0x%x: %zu pictures, worst luma %.2f dB, mean %.2f dB, worst chroma %.2f dB, %d identical\n",
                c.name, featureWord, run.pictures.size(), worst, mean, worstChroma, identical);
    EXPECT_GE(worst, c.floorLuma - drop) << featureWord;
    EXPECT_GE(mean, c.floorMean - drop) << featureWord;
    EXPECT_GE(worstChroma, c.floorChroma - drop) << featureWord;
    if (featureWord == 0) continue;  // other pieces once
    options.maxPiece = 7;
    options.seed = 3;
    const DecodeRun small = DecodeStream(stream, options);
    ASSERT_EQ(small.pictures.size(), run.pictures.size());
    for (size_t i = 0; i < run.pictures.size(); ++i)
      EXPECT_EQ(small.pictures[i].i420, run.pictures[i].i420) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Mpeg4FfmpegStreams,
    ::testing::Values(
        Mpeg4Case{"mpeg4_cif_i", "-g 1 -q:v 4", "352x288", 4, "25", 70, 70, 65},
        Mpeg4Case{"mpeg4_cif_ip", "-g 12 -bf 0 -b:v 800k", "352x288", 12, "25", 61, 63, 58},
        Mpeg4Case{"mpeg4_cif_ibbp", "-g 12 -bf 2 -b:v 800k", "352x288", 12, "25", 64, 65, 61},
        Mpeg4Case{"mpeg4_cif_mv4", "-g 12 -bf 2 -flags +mv4 -b:v 600k", "352x288", 12, "30000/1001", 64, 65, 62},
        Mpeg4Case{"mpeg4_cif_mpeg_quant", "-g 12 -bf 2 -mpeg_quant 1 -b:v 800k", "352x288", 12, "24", 63, 63, 59},
        Mpeg4Case{"mpeg4_cif_matrices", "-g 12 -bf 2 -mpeg_quant 1 -intra_matrix 8,15,22,29,36,43,10,17,24,31,38,45,12,19,26,33,40,47,14,21,28,35,42,9,16,23,30,37,44,11,18,25,32,39,46,13,20,27,34,41,8,15,22,29,36,43,10,17,24,31,38,45,12,19,26,33,40,47,14,21,28,35,42,9 -inter_matrix 16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31,36,41,16,21,26,31 -b:v 800k", "352x288", 12, "32", 63, 64, 59},
        Mpeg4Case{"mpeg4_cif_adaptive_quant", "-g 12 -bf 2 -lumi_mask 0.4 -dark_mask 0.4 -p_mask 0.3 -b:v 800k", "352x288", 12, "25", 64, 66, 62},
        // Intra pictures whose quantiser changes from macroblock to macroblock.
        Mpeg4Case{"mpeg4_cif_intra_adaptive_quant", "-g 1 -lumi_mask 0.6 -dark_mask 0.6 -b:v 1200k", "352x288", 4, "25", 71.5, 72, 68.5, 1},
        Mpeg4Case{"mpeg4_cif_mv4_rd", "-g 12 -bf 2 -flags +mv4 -mbd rd -b:v 300k", "352x288", 12, "25", 65, 67, 63},
        Mpeg4Case{"mpeg4_cif_packets", "-g 12 -bf 2 -ps 400 -b:v 1M", "352x288", 12, "25", 64, 65, 61},
        Mpeg4Case{"mpeg4_cif_qpel", "-g 12 -bf 2 -flags +qpel -b:v 800k", "352x288", 12, "25", 64.5, 66.5, 63},
        Mpeg4Case{"mpeg4_cif_qpel_mv4", "-g 12 -bf 2 -flags +qpel+mv4 -mbd rd -b:v 400k", "352x288", 12, "30000/1001", 66.5, 68, 65},
        Mpeg4Case{"mpeg4_576_qpel_rounding", "-g 25 -bf 0 -flags +qpel -b:v 2M", "720x576", 12, "25", 61, 65, 62, 5},
        // Interlaced VOPs: field DCT, field prediction, direct mode from field-predicted
        // co-located macroblocks, the alternate vertical scan.
        Mpeg4Case{"mpeg4_576_interlaced_p", "-g 12 -bf 0 -flags +ildct+ilme -b:v 3M", "720x576", 12, "25", 66, 68.5, 62, 5},
        Mpeg4Case{"mpeg4_576_interlaced_ibbp", "-g 12 -bf 2 -flags +ildct+ilme -alternate_scan 1 -b:v 3M", "720x576", 12, "25", 69, 70.5, 64, 7},
        Mpeg4Case{"mpeg4_cif_interlaced_mv4_packets", "-g 12 -bf 2 -flags +ildct+ilme+mv4 -mpeg_quant 1 -ps 500 -b:v 800k", "352x288", 12, "30000/1001", 62, 65.5, 54},
        // Field prediction with quarter samples (each field's 16x8 block as two 8x8 ones).
        Mpeg4Case{"mpeg4_cif_interlaced_qpel", "-g 12 -bf 2 -flags +ildct+ilme+qpel -b:v 1M", "352x288", 12, "25", 64.5, 67, 63.5, 0.5},
        Mpeg4Case{"mpeg4_576_ibbp", "-g 12 -bf 2 -b:v 3M", "720x576", 12, "25", 67, 68, 62, 5},
        Mpeg4Case{"mpeg4_cif_long_gop", "-g 250 -bf 2 -b:v 500k", "352x288", 250, "25", 63, 64, 58, 7}),
    [](const ::testing::TestParamInfo<Mpeg4Case>& info) { return std::string(info.param.name); });

// Damaged video packets: bytes of a packetised stream are overwritten at random (the VOL kept);
// every run ends with pictures of the stream's size, and the resync search stays in the picture.
TEST(Mpeg4Damage, DamagedPacketsDecodeToWholePictures) {
  const std::vector<uint8_t> stream =
      MakeMpeg4Stream("mpeg4_damage", "-g 6 -bf 2 -ps 120 -b:v 300k", "176x144", 8, "25");
  ASSERT_GT(stream.size(), 1000u);
  uint32_t state = 7;
  for (int32_t trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> damaged = stream;
    for (int32_t k = 0; k < 6 + trial; ++k) {
      state = state * 1664525u + 1013904223u;
      const size_t at = 40 + (state >> 8) % (damaged.size() - 40);
      damaged[at] = uint8_t(state >> 24);
      // Zero runs make false resync markers with any macroblock number.
      if (k % 3 == 0 && at + 3 < damaged.size()) damaged[at + 1] = damaged[at + 2] = 0;
    }
    DecodeOptions options;
    options.codecKind = 3;
    options.seed = uint32_t(trial + 1);
    const DecodeRun run = DecodeStream(damaged, options);
    for (const DecodedPicture& p : run.pictures) ASSERT_EQ(p.i420.size(), 176u * 144 * 3 / 2);
  }
}

// A damaged packet before the last resync marker of a VOP, whose macroblock number lies past
// the picture: the search for the next packet must not take that number.
TEST(Mpeg4Damage, ResyncMarkerPastThePictureIsIgnored) {
  const std::vector<uint8_t> stream =
      MakeMpeg4Stream("mpeg4_far_marker", "-g 6 -bf 0 -ps 120 -b:v 300k", "176x144", 4, "25");
  int32_t variants = 0;
  for (size_t k = 16; k + 3 < stream.size(); ++k) {
    // 16 zeros and a 1 at a byte boundary: a marker of a VOP with f_code 1 (not a start code).
    if (stream[k] != 0 || stream[k + 1] != 0 || !(stream[k + 2] & 0x80)) continue;
    // Only the last marker of its VOP: no later one can hide the bad number.
    bool last = true;
    for (size_t j = k + 3; j + 2 < stream.size(); ++j) {
      if (stream[j] != 0 || stream[j + 1] != 0) continue;
      if (stream[j + 2] == 1) break;
      if (stream[j + 2] & 0x80) last = false;
    }
    if (!last) continue;
    std::vector<uint8_t> damaged = stream;
    damaged[k + 2] = 0xFF;  // macroblock number 127 of 99
    for (size_t j = k - 12; j < k - 1; ++j) damaged[j] = 0;
    DecodeOptions options;
    options.codecKind = 3;
    const DecodeRun run = DecodeStream(damaged, options);
    for (const DecodedPicture& p : run.pictures) ASSERT_EQ(p.i420.size(), 176u * 144 * 3 / 2);
    if (++variants == 12) break;
  }
  EXPECT_GT(variants, 3);
}

// A configuration that names an accelerator mode: MPEG-4 pictures are still decoded in software,
// into the store's own planes (a store without planes was written through null pointers).
TEST(Mpeg4Accelerator, AnAcceleratorModeStillDecodesInSoftware) {
  const std::vector<uint8_t> stream =
      MakeMpeg4Stream("mpeg4_accel_mode", "-g 6 -bf 1 -b:v 300k", "176x144", 6, "25");
  ASSERT_GT(stream.size(), 1000u);
  AcceleratorConfig accelerator{};
  DecodeOptions options;
  options.codecKind = 3;
  options.accelerator = &accelerator;
  const DecodeRun run = DecodeStream(stream, options);
  EXPECT_EQ(run.width, 176);
  EXPECT_EQ(run.height, 144);
}

// The headers before the first GOV or VOP given as the media type's extradata, the stream
// without them: the same pictures as the whole stream.
TEST(Mpeg4Extradata, HeadersInExtradataDecodeLikeHeadersInBand) {
  const std::vector<uint8_t> stream =
      MakeMpeg4Stream("mpeg4_extradata", "-g 6 -bf 2 -b:v 300k", "176x144", 8, "25");
  size_t split = 0;
  for (size_t k = 0; k + 3 < stream.size(); ++k) {
    if (stream[k] == 0 && stream[k + 1] == 0 && stream[k + 2] == 1 &&
        (stream[k + 3] == 0xB3 || stream[k + 3] == 0xB6)) {
      split = k;
      break;
    }
  }
  ASSERT_GT(split, 0u);
  DecodeOptions options;
  options.codecKind = 3;
  const DecodeRun whole = DecodeStream(stream, options);
  options.extradata.assign(stream.begin(), stream.begin() + std::ptrdiff_t(split));
  const DecodeRun rest =
      DecodeStream(std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(split), stream.end()), options);
  ASSERT_EQ(whole.pictures.size(), 8u);
  ASSERT_EQ(rest.pictures.size(), whole.pictures.size());
  for (size_t i = 0; i < whole.pictures.size(); ++i) EXPECT_EQ(rest.pictures[i].i420, whole.pictures[i].i420) << i;
  // Without them the first GOP is lost (ffmpeg repeats the headers at the next I-VOP).
  options.extradata.clear();
  EXPECT_LT(DecodeStream(std::vector<uint8_t>(stream.begin() + std::ptrdiff_t(split), stream.end()), options).pictures.size(),
            whole.pictures.size());
}

// Data partitioning changes the macroblock syntax: its VOLs are refused and nothing decodes.
TEST(Mpeg4Refusals, DataPartitionedVolsGiveNoPictures) {
  const std::vector<uint8_t> stream =
      MakeMpeg4Stream("mpeg4_partitioned", "-g 12 -bf 0 -data_partitioning 1 -ps 400 -b:v 800k",
                      "352x288", 6, "25");
  ASSERT_FALSE(stream.empty());
  DecodeOptions options;
  options.codecKind = 3;
  const DecodeRun run = DecodeStream(stream, options);
  EXPECT_TRUE(run.pictures.empty());
  EXPECT_FALSE(run.haveFormat);
}

}  // namespace
