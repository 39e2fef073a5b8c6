// Hand-made streams for what x264 does not write: I_PCM macroblocks in I and P slices between
// skip runs (ffmpeg's decode is the oracle), and a P slice with a ref_idx beyond
// num_ref_idx_active, which ends the slice and conceals the rest of the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_test_streams.h"

namespace {

constexpr int32_t kWidthMbs = 6, kHeightMbs = 4;
constexpr int32_t kMbs = kWidthMbs * kHeightMbs;

void Append(std::vector<uint8_t>* stream, const std::vector<uint8_t>& unit) {
  stream->insert(stream->end(), unit.begin(), unit.end());
}

// Baseline SPS (POC type 2, one reference) and a PPS with refIdxActive list-0 entries.
void WriteParameterSets(std::vector<uint8_t>* stream, int32_t refIdxActive) {
  RbspWriter sps;
  sps.Bits(66, 8);
  sps.Bits(0xC0, 8);
  sps.Bits(30, 8);
  sps.Ue(0);              // seq_parameter_set_id
  sps.Ue(0);              // log2_max_frame_num_minus4
  sps.Ue(2);              // pic_order_cnt_type
  sps.Ue(1);              // num_ref_frames
  sps.Bits(0, 1);         // gaps_in_frame_num_value_allowed_flag
  sps.Ue(kWidthMbs - 1);
  sps.Ue(kHeightMbs - 1);
  sps.Bits(1, 1);         // frame_mbs_only_flag
  sps.Bits(1, 1);         // direct_8x8_inference_flag
  sps.Bits(0, 1);         // frame_cropping_flag
  sps.Bits(0, 1);         // vui_parameters_present_flag
  Append(stream, sps.Unit(0x67));
  Append(stream, PlainPpsUnit(false, refIdxActive));
}

void WritePcm(RbspWriter* w, int32_t mb, int32_t picture) {
  while (w->BitCount() & 7) w->Bits(0, 1);  // pcm_alignment_zero_bit
  for (int32_t i = 0; i < 384; ++i) w->Bits(uint32_t((mb * 37 + i * (7 + picture) + (i >> 4) * 11) & 255), 8);
}

void WriteSliceTail(RbspWriter* w) {
  w->Se(0);  // slice_qp_delta
  w->Ue(0);  // disable_deblocking_filter_idc
  w->Se(0);
  w->Se(0);
}

// IDR picture of I_PCM macroblocks.
void WritePcmIdr(std::vector<uint8_t>* stream) {
  RbspWriter s;
  s.Ue(0);
  s.Ue(7);  // I, all slices of the picture
  s.Ue(0);
  s.Bits(0, 4);  // frame_num
  s.Ue(0);       // idr_pic_id
  s.Bits(0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
  WriteSliceTail(&s);
  for (int32_t mb = 0; mb < kMbs; ++mb) {
    s.Ue(25);  // I_PCM
    WritePcm(&s, mb, 0);
  }
  Append(stream, s.Unit(0x65));
}

// P picture: skip runs around I_PCM macroblocks (mb_type 30 in a P slice).
void WriteSkipPcmP(std::vector<uint8_t>* stream) {
  RbspWriter s;
  s.Ue(0);
  s.Ue(5);  // P
  s.Ue(0);
  s.Bits(1, 4);  // frame_num
  s.Bits(0, 1);  // num_ref_idx_active_override_flag
  s.Bits(0, 1);  // ref_pic_list_reordering_flag_l0
  s.Bits(0, 1);  // adaptive_ref_pic_marking_mode_flag
  WriteSliceTail(&s);
  s.Ue(3);
  s.Ue(30);
  WritePcm(&s, 3, 1);
  s.Ue(0);  // no skip before the next
  s.Ue(30);
  WritePcm(&s, 4, 1);
  s.Ue(kMbs - 5);  // the rest skipped: the slice ends after the run
  Append(stream, s.Unit(0x41));
}

std::vector<uint8_t> Picture(const DecodeRun& run, int32_t i) { return run.pictures.at(i).i420; }

TEST(H264HandMade, PcmBetweenSkipRunsEqualsFfmpeg) {
  std::vector<uint8_t> stream;
  WriteParameterSets(&stream, 1);
  WritePcmIdr(&stream);
  WriteSkipPcmP(&stream);
  DecodeOptions options;
  options.codecKind = 4;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_EQ(run.pictures.size(), 2u);
  const std::vector<uint8_t> oracle = FfmpegDecode("hand_pcm", stream, "-f h264");
  const size_t bytes = size_t(16 * kWidthMbs) * 16 * kHeightMbs * 3 / 2;
  ASSERT_EQ(oracle.size(), 2 * bytes);
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_TRUE(Picture(run, i) == std::vector<uint8_t>(oracle.begin() + i * bytes, oracle.begin() + (i + 1) * bytes))
        << "picture " << i;
}

TEST(H264HandMade, RefIdxBeyondTheActiveCountEndsTheSlice) {
  std::vector<uint8_t> stream;
  WriteParameterSets(&stream, 3);  // ref_idx as ue(v)
  WritePcmIdr(&stream);
  RbspWriter s;
  s.Ue(0);
  s.Ue(5);
  s.Ue(0);
  s.Bits(1, 4);
  s.Bits(0, 1);
  s.Bits(0, 1);
  s.Bits(0, 1);
  WriteSliceTail(&s);
  s.Ue(2);   // two skipped macroblocks: copies of the reference
  s.Ue(0);   // P_L0_16x16
  s.Ue(5);   // ref_idx 5 with three active entries
  s.Se(40);  // a vector that would move the prediction if the slice went on
  s.Se(-24);
  s.Ue(0);   // coded_block_pattern
  s.Ue(kMbs - 3);
  Append(&stream, s.Unit(0x41));
  DecodeOptions options;
  options.codecKind = 4;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_EQ(run.pictures.size(), 2u);
  // Everything after the two skips is concealed from the reference: the picture repeats it.
  EXPECT_TRUE(Picture(run, 1) == Picture(run, 0));
}

}  // namespace
