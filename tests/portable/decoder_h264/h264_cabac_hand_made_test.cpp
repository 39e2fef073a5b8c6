// Hand-made CABAC streams for what x264 does not write: I_PCM after the terminate bin (ffmpeg's
// decode is the oracle), an mb_qp_delta whose unary code runs past the standard's range and a
// ref_idx past num_ref_idx_active, both of which end the slice and conceal the rest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder/h264/h264_cabac_contexts.h"
#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_cabac_test_encoder.h"
#include "tests/portable/decoder_h264/h264_test_streams.h"

namespace {

constexpr int32_t kWidthMbs = 4, kHeightMbs = 3;  // the decoder takes 3 x 3 and more
constexpr int32_t kMbs = kWidthMbs * kHeightMbs;

void Append(std::vector<uint8_t>* stream, const std::vector<uint8_t>& unit) {
  stream->insert(stream->end(), unit.begin(), unit.end());
}

// Main SPS (POC type 2, one reference) and a CABAC PPS with refIdxActive list-0 entries.
void WriteParameterSets(std::vector<uint8_t>* stream, int32_t refIdxActive) {
  RbspWriter sps;
  sps.Bits(77, 8);
  sps.Bits(0, 8);
  sps.Bits(30, 8);
  sps.Ue(0);
  sps.Ue(0);  // log2_max_frame_num_minus4
  sps.Ue(2);  // pic_order_cnt_type
  sps.Ue(1);  // num_ref_frames
  sps.Bits(0, 1);
  sps.Ue(kWidthMbs - 1);
  sps.Ue(kHeightMbs - 1);
  sps.Bits(1, 1);  // frame_mbs_only_flag
  sps.Bits(1, 1);  // direct_8x8_inference_flag
  sps.Bits(0, 1);
  sps.Bits(0, 1);
  Append(stream, sps.Unit(0x67));
  Append(stream, PlainPpsUnit(true, refIdxActive));
}

// The slice data after a header: contexts as the decoder initialises them for the slice.
class CabacSliceWriter {
 public:
  CabacSliceWriter(int32_t set, int32_t qp) { InitCabacContexts(contexts_, set, qp); }
  void Bin(int32_t context, int bin) { encoder_.Decision(&contexts_[context], bin); }
  void Bypass(int bin) { encoder_.Bypass(bin); }
  void Terminate(int bin) { encoder_.Terminate(bin); }
  void Unary(int32_t first, int32_t second, int32_t rest, int32_t ones) {
    for (int32_t i = 0; i <= ones; ++i) Bin(i == 0 ? first : i == 1 ? second : rest, i < ones);
  }
  // mb_type I_PCM's terminate bin, the alignment, the samples and the engine's new start.
  void Pcm(int32_t seed) {
    encoder_.Terminate(1);
    while (encoder_.Bits().size() & 7) encoder_.Raw(0);
    for (int32_t i = 0; i < 384; ++i) {
      const int32_t v = (seed * 53 + i * 7 + (i >> 4) * 29) & 255;
      for (int32_t b = 7; b >= 0; --b) encoder_.Raw((v >> b) & 1);
    }
    encoder_.Restart();
  }
  // end_of_slice_flag 1: the flush's last bit is the stop bit the unit writer adds again.
  std::vector<uint8_t> Finish(RbspWriter* header, uint8_t nalHeader) {
    encoder_.Terminate(1);
    while (header->BitCount() & 7) header->Bits(1, 1);  // cabac_alignment_one_bit
    const std::vector<int>& bits = encoder_.Bits();
    for (size_t i = 0; i + 1 < bits.size(); ++i) header->Bits(static_cast<uint32_t>(bits[i]), 1);
    return header->Unit(nalHeader);
  }

 private:
  uint8_t contexts_[kCabacContextCount];
  TestArithmeticEncoder encoder_;
};

void WriteSliceTail(RbspWriter* w) {
  w->Se(0);  // slice_qp_delta
  w->Ue(0);  // disable_deblocking_filter_idc
  w->Se(0);
  w->Se(0);
}

RbspWriter IdrHeader() {
  RbspWriter s;
  s.Ue(0);
  s.Ue(7);
  s.Ue(0);
  s.Bits(0, 4);
  s.Ue(0);
  s.Bits(0, 2);
  WriteSliceTail(&s);
  return s;
}

// IDR of I_PCM macroblocks.
void WritePcmIdr(std::vector<uint8_t>* stream) {
  RbspWriter s = IdrHeader();
  CabacSliceWriter c(0, 26);
  for (int32_t mb = 0; mb < kMbs; ++mb) {
    // mb_type bin 0: condA/condB count I_PCM neighbours (not I_NxN).
    const int32_t inc = (mb % kWidthMbs != 0) + (mb >= kWidthMbs);
    c.Bin(cabac_ctx::kMbTypeI + inc, 1);
    c.Pcm(mb);
    if (mb + 1 < kMbs) c.Terminate(0);
  }
  Append(stream, c.Finish(&s, 0x65));
}

// IDR whose first macroblock is Intra16x16 DC without residual and an mb_qp_delta of
// qpDeltaOnes ones in its unary code, the others I_PCM.
std::vector<uint8_t> QpDeltaStream(int32_t qpDeltaOnes) {
  std::vector<uint8_t> stream;
  WriteParameterSets(&stream, 1);
  RbspWriter s = IdrHeader();
  CabacSliceWriter c(0, 26);
  using namespace cabac_ctx;
  c.Bin(kMbTypeI, 1);  // not I_NxN
  c.Terminate(0);      // not I_PCM
  c.Bin(kMbTypeI + 4, 0);  // no luma AC
  c.Bin(kMbTypeI + 5, 0);  // no chroma
  c.Bin(kMbTypeI + 7, 1);  // prediction mode 2 (DC)
  c.Bin(kMbTypeI + 8, 0);
  c.Bin(kIntraChroma, 0);  // chroma DC
  c.Unary(kMbQpDelta, kMbQpDelta + 2, kMbQpDelta + 3, qpDeltaOnes);
  c.Bin(kCodedBlockFlag + 3, 0);  // luma DC block, neighbours unavailable (intra: 1 + 2)
  for (int32_t mb = 1; mb < kMbs; ++mb) {
    c.Terminate(0);
    const int32_t inc = (mb % kWidthMbs != 0) + (mb >= kWidthMbs);
    c.Bin(kMbTypeI + inc, 1);
    c.Pcm(mb);
  }
  Append(&stream, c.Finish(&s, 0x65));
  return stream;
}

std::vector<uint8_t> Picture(const DecodeRun& run, int32_t i) { return run.pictures.at(i).i420; }

DecodeRun Decode(const std::vector<uint8_t>& stream) {
  DecodeOptions options;
  options.codecKind = 4;
  return DecodeStream(stream, options);
}

constexpr size_t kPictureBytes = size_t(16 * kWidthMbs) * 16 * kHeightMbs * 3 / 2;

TEST(H264CabacHandMade, PcmAfterTheTerminateBinEqualsFfmpeg) {
  std::vector<uint8_t> stream;
  WriteParameterSets(&stream, 1);
  WritePcmIdr(&stream);
  const DecodeRun run = Decode(stream);
  ASSERT_EQ(run.pictures.size(), 1u);
  EXPECT_EQ(Picture(run, 0), FfmpegDecode("cabac_hand_pcm", stream, "-f h264"));
}

TEST(H264CabacHandMade, QpDeltaAtTheEndOfTheRangeEqualsFfmpeg) {
  // 52 ones: mb_qp_delta -26, the last legal value.
  const std::vector<uint8_t> stream = QpDeltaStream(52);
  const DecodeRun run = Decode(stream);
  ASSERT_EQ(run.pictures.size(), 1u);
  const std::vector<uint8_t> oracle = FfmpegDecode("cabac_hand_qp52", stream, "-f h264");
  ASSERT_EQ(oracle.size(), kPictureBytes);
  EXPECT_EQ(Picture(run, 0), oracle);
}

TEST(H264CabacHandMade, QpDeltaBeyondTheRangeEndsTheSlice) {
  // 53 and 60 ones: past -26 the code is corrupt; the I_PCM macroblocks after it are not
  // decoded and the picture is concealed (mid grey without a reference).
  for (int32_t ones : {53, 60}) {
    const DecodeRun run = Decode(QpDeltaStream(ones));
    ASSERT_EQ(run.pictures.size(), 1u);
    EXPECT_EQ(Picture(run, 0), std::vector<uint8_t>(kPictureBytes, 128)) << ones;
  }
}

// P picture: a skipped macroblock, then P_L0_16x16 with ref_idx refIdx (unary), mvd (40, -24)
// and no residual; the slice ends there and the other macroblocks are concealed.
std::vector<uint8_t> RefIdxStream(int32_t refIdxActive, int32_t refIdx) {
  std::vector<uint8_t> stream;
  WriteParameterSets(&stream, refIdxActive);
  WritePcmIdr(&stream);
  RbspWriter s;
  s.Ue(0);
  s.Ue(5);
  s.Ue(0);
  s.Bits(1, 4);
  s.Bits(0, 1);  // num_ref_idx_active_override_flag
  s.Bits(0, 1);  // ref_pic_list_reordering_flag_l0
  s.Bits(0, 1);  // adaptive_ref_pic_marking_mode_flag
  s.Ue(0);       // cabac_init_idc
  WriteSliceTail(&s);
  CabacSliceWriter c(1, 26);
  using namespace cabac_ctx;
  c.Bin(kMbSkipP, 1);
  c.Terminate(0);
  c.Bin(kMbSkipP, 0);  // the left neighbour is skipped
  c.Bin(kMbTypeP, 0);  // P_L0_16x16: 0 0 0
  c.Bin(kMbTypeP + 1, 0);
  c.Bin(kMbTypeP + 2, 0);
  if (refIdxActive > 1) c.Unary(kRefIdx, kRefIdx + 4, kRefIdx + 5, refIdx);
  const int32_t mvd[2] = {40, -24};
  for (int32_t comp = 0; comp < 2; ++comp) {
    const int32_t magnitude = mvd[comp] < 0 ? -mvd[comp] : mvd[comp];
    c.Bin(kMvdFirst[comp], 1);
    static constexpr int32_t kRestInc[8] = {0, 1, 2, 3, 3, 3, 3, 3};
    for (int32_t i = 1; i < 9; ++i) c.Bin(kMvdRest[comp] + kRestInc[i - 1], 1);
    // Third-order Exp-Golomb suffix of magnitude - 9 in bypass bins, then the sign.
    int32_t suffix = magnitude - 9, k = 3;
    while (suffix >= (1 << k)) {
      c.Bypass(1);
      suffix -= 1 << k;
      ++k;
    }
    c.Bypass(0);
    while (k--) c.Bypass((suffix >> k) & 1);
    c.Bypass(mvd[comp] < 0);
  }
  // coded_block_pattern 0: the skipped left neighbour gives condA 1 for quadrants 0 and 2.
  c.Bin(kCbpLuma + 1, 0);
  c.Bin(kCbpLuma + 1, 0);
  c.Bin(kCbpLuma + 3, 0);
  c.Bin(kCbpLuma + 3, 0);
  c.Bin(kCbpChroma0, 0);
  Append(&stream, c.Finish(&s, 0x41));
  return stream;
}

TEST(H264CabacHandMade, RefIdxWithinTheActiveCountMovesTheMacroblock) {
  // The fixture decodes: macroblock 1 moves by the vector, so the picture differs from the IDR.
  const DecodeRun run = Decode(RefIdxStream(3, 0));
  ASSERT_EQ(run.pictures.size(), 2u);
  EXPECT_NE(Picture(run, 1), Picture(run, 0));
}

TEST(H264CabacHandMade, RefIdxBeyondTheActiveCountEndsTheSlice) {
  // ref_idx 3 and 5 with three active entries: the slice ends at macroblock 1 and the picture
  // repeats its reference.
  for (int32_t refIdx : {3, 5}) {
    const DecodeRun run = Decode(RefIdxStream(3, refIdx));
    ASSERT_EQ(run.pictures.size(), 2u);
    EXPECT_EQ(Picture(run, 1), Picture(run, 0)) << refIdx;
  }
}

}  // namespace
