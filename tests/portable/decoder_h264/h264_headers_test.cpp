// The header layer against ffmpeg's trace_headers on x264 streams: the kept sequence, picture
// and slice-header fields, picture order, durations and the store's size.
#include <gtest/gtest.h>

#include "h264_test_streams.h"

namespace {
// One x264 run: its encoder arguments, picture size and frame count. The name is also the gtest
// case suffix, so it must be unique and hold only letters, digits and underscores.
struct StreamCase {
  const char* name;
  const char* args;
  const char* size;
  int32_t frames;
};

// Looks up a traced syntax element. One the stream does not carry gives `absent`, which callers
// set to the value the decoder should hold when the element is missing.
int64_t Field(const TracedUnit& u, const std::string& key, int64_t absent = 0) {
  const auto it = u.fields.find(key);
  return it == u.fields.end() ? absent : it->second;
}

class X264Headers : public ::testing::TestWithParam<StreamCase> {};

// Parses the same stream twice, by ffmpeg's trace and by our parser, then compares parameter sets,
// slice headers and the output's order and timing. The parser must stay alive throughout, since
// `d` and `ours` refer to state reached through it.
TEST_P(X264Headers, FieldsEqualTraceHeaders) {
  const StreamCase& c = GetParam();
  const std::vector<uint8_t> stream = MakeX264Stream(c.name, c.args, c.size, c.frames);
  ASSERT_FALSE(stream.empty());
  const std::vector<TracedUnit> traced = TraceHeaders(c.name, stream);
  ASSERT_FALSE(traced.empty());
  RecordingH264Parser parser;
  const ParsedRun run = ParseStream(parser, stream);
  H264HeaderDecoder& d = *parser.h264();

  // The last sequence and picture parameter sets are the active ones.
  const TracedUnit* sps = nullptr;
  const TracedUnit* pps = nullptr;
  std::vector<const TracedUnit*> slices;
  for (const TracedUnit& u : traced) {
    // Later units overwrite earlier ones, so the last of each kind remains; the pointers lead into
    // `traced`, which must not change from here on.
    if (u.nalUnitType == 7) sps = &u;
    if (u.nalUnitType == 8) pps = &u;
    if (u.nalUnitType == 1 || u.nalUnitType == 5) slices.push_back(&u);
  }
  ASSERT_TRUE(sps && pps);
  const SeqParamSet* ours = d.FindSps(int32_t(Field(*sps, "seq_parameter_set_id")));
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->profileIdc, Field(*sps, "profile_idc"));
  EXPECT_EQ(ours->levelIdc, Field(*sps, "level_idc"));
  EXPECT_EQ(ours->log2MaxFrameNum, Field(*sps, "log2_max_frame_num_minus4") + 4);
  EXPECT_EQ(ours->picOrderCntType, Field(*sps, "pic_order_cnt_type"));
  // The lsb length is coded only for picture order type 0, so other types have nothing to compare.
  if (ours->picOrderCntType == 0) {
    EXPECT_EQ(ours->log2MaxPicOrderCntLsb, Field(*sps, "log2_max_pic_order_cnt_lsb_minus4") + 4);
  }
  EXPECT_EQ(ours->numRefFrames, Field(*sps, "max_num_ref_frames"));
  EXPECT_EQ(ours->widthMbs, Field(*sps, "pic_width_in_mbs_minus1") + 1);
  EXPECT_EQ(ours->heightMbs, Field(*sps, "pic_height_in_map_units_minus1") + 1);
  // The crop offset counts pairs of luma lines in progressive 4:2:0: 68 macroblock rows with an
  // offset of 4 give 1088 - 8 = 1080 lines.
  EXPECT_EQ(ours->displayHeight,
            16 * ours->heightMbs - 2 * Field(*sps, "frame_crop_bottom_offset"));
  EXPECT_EQ(ours->numUnitsInTick, Field(*sps, "num_units_in_tick"));
  EXPECT_EQ(ours->timeScale, Field(*sps, "time_scale"));
  // Here -1 means that the sequence carries no such limit, which differs from a coded 0.
  EXPECT_EQ(ours->maxDecFrameBuffering, Field(*sps, "max_dec_frame_buffering", -1));
  EXPECT_EQ(d.chromaQpIndexOffset, Field(*pps, "chroma_qp_index_offset"));
  // Baseline picture sets carry no second chroma offset, so it takes the value of the first.
  EXPECT_EQ(d.secondChromaQpIndexOffset, Field(*pps, "chroma_qp_index_offset"));
  EXPECT_EQ(d.constrainedIntraPredFlag, Field(*pps, "constrained_intra_pred_flag"));
  EXPECT_EQ(d.picInitQp, Field(*pps, "pic_init_qp_minus26") + 26);
  EXPECT_EQ(d.numRefIdxDefault[0], Field(*pps, "num_ref_idx_l0_default_active_minus1") + 1);
  EXPECT_EQ(d.deblockingFilterControlPresentFlag,
            Field(*pps, "deblocking_filter_control_present_flag"));

  // Every slice, in order, with its header as trace_headers read it.
  std::vector<const RecordedSlice*> recorded;
  for (const RecordedPicture& p : parser.pictures) {
    for (const RecordedSlice& s : p.slices) recorded.push_back(&s);
  }
  // The loop below pairs both lists by index, so a lost or extra slice has to stop the test here.
  ASSERT_EQ(recorded.size(), slices.size());
  for (size_t i = 0; i < slices.size(); ++i) {
    const SliceHeader& h = recorded[i]->header;
    const TracedUnit& t = *slices[i];
    SCOPED_TRACE("slice " + std::to_string(i));
    EXPECT_EQ(recorded[i]->preparation, SlicePreparation::kDecode);
    EXPECT_EQ(h.firstMbInSlice, Field(t, "first_mb_in_slice"));
    static const int32_t kReduced[5] = {kH264SliceP, kH264SliceB, kH264SliceI, kH264SliceP, kH264SliceI};
    // Types 5 to 9 repeat 0 to 4 and add that the whole picture has that type, so 7 % 5 = 2 gives
    // I. SP (3) counts as P and SI (4) as I.
    EXPECT_EQ(h.sliceType, kReduced[Field(t, "slice_type") % 5]);
    EXPECT_EQ(h.frameNum, Field(t, "frame_num"));
    // With other picture order types the slice has no lsb; the trace then gives 0, and the header
    // must hold 0 too.
    EXPECT_EQ(h.picOrderCntLsb, Field(t, "pic_order_cnt_lsb"));
    EXPECT_EQ(h.sliceQpDelta, Field(t, "slice_qp_delta"));
    EXPECT_EQ(h.disableDeblockingFilterIdc, Field(t, "disable_deblocking_filter_idc"));
    // The stream codes half the offset: a coded -3 must be kept as -6.
    EXPECT_EQ(h.sliceAlphaC0Offset, 2 * Field(t, "slice_alpha_c0_offset_div2"));
    EXPECT_EQ(h.sliceBetaOffset, 2 * Field(t, "slice_beta_offset_div2"));
    if (h.sliceType == kH264SliceP) {
      // Without the override flag the slice has no count of its own and takes the picture set's
      // default.
      EXPECT_EQ(h.numRefIdxActive[0], Field(t, "num_ref_idx_active_override_flag")
                                          ? Field(t, "num_ref_idx_l0_active_minus1") + 1
                                          : d.numRefIdxDefault[0]);
    }
  }

  // Every picture once, in picture order; two ticks of 1/50 s make a frame of 400000.
  EXPECT_EQ(run.outputKeys.size(), size_t(c.frames));
  // Strictly rising keys rule out repeated pictures as well as misordered ones.
  for (size_t i = 1; i < run.outputKeys.size(); ++i) EXPECT_LT(run.outputKeys[i - 1], run.outputKeys[i]);
  // Durations are in units of 100 ns, so 1/25 s is 400000.
  EXPECT_EQ(run.format.frameDuration, 400000);
  EXPECT_EQ(run.format.streamKind, 4);
  for (size_t i = 1; i < run.startTimes.size(); ++i) {
    EXPECT_EQ(run.startTimes[i] - run.startTimes[i - 1], 400000);
  }
  // References, the picture being decoded and the pictures waiting behind it.
  const int32_t reorder = int32_t(Field(*sps, "max_dec_frame_buffering", 0));
  // Four references and a buffering of 4 need at least 4 + 1 + 4 = 9 pictures; the bound stops at
  // 16, the most frames H.264 lets a decoded picture buffer hold.
  EXPECT_GE(run.pictureCount, std::min(ours->numRefFrames + 1 + reorder, 16));
}

// The cases vary slice count, deblocking, reference count, intra-only coding and HRD data, so
// optional header fields occur both present and absent.
INSTANTIATE_TEST_SUITE_P(
    Baseline, X264Headers,
    ::testing::Values(
        StreamCase{"cif_ref4_slices", "--profile baseline --ref 4 --slices 4 --deblock -3:2 --chroma-qp-offset 3", "352x288", 12},
        StreamCase{"cif_ref1_constrained", "--profile baseline --ref 1 --constrained-intra --slice-max-mbs 50", "352x288", 8},
        StreamCase{"cif_keyint1_nodeblock", "--profile baseline --keyint 1 --no-deblock", "352x288", 5},
        StreamCase{"cif_hrd", "--profile baseline --nal-hrd cbr --bitrate 600 --vbv-maxrate 600 --vbv-bufsize 600", "352x288", 10},
        StreamCase{"p720_ref16", "--profile baseline --ref 16 --keyint 30", "1280x720", 6}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// 1080p with four references: the store holds the four references, the picture being decoded
// and the pictures the stream may keep waiting, and the last reference is never evicted.
TEST(X264Store, HoldsEveryReferenceAt1080p) {
  // The keyint of 60 exceeds the 8 frames, so the interval alone forces no second IDR picture that
  // would empty the reference lists.
  const std::vector<uint8_t> stream =
      MakeX264Stream("p1080_ref4", "--profile baseline --ref 4 --keyint 60", "1920x1080", 8);
  ASSERT_FALSE(stream.empty());
  RecordingH264Parser parser;
  const ParsedRun run = ParseStream(parser, stream);
  EXPECT_GE(run.pictureCount, 4 + 1 + 4);
  ASSERT_EQ(parser.pictures.size(), 8u);
  // Every P picture after the fourth finds four references in its list.
  for (size_t i = 5; i < parser.pictures.size(); ++i) {
    // The first slice stands for the picture. Its list 0 entries are read 8 apart, at 0, 8, 16 and
    // 24, and 0xFF marks an entry without a picture.
    const RecordedSlice& s = parser.pictures[i].slices[0];
    for (int32_t r = 0; r < 4; ++r) EXPECT_NE(s.lists[4 * 2 * r], 0xFF) << "picture " << i;
  }
  EXPECT_EQ(run.outputKeys.size(), 8u);
}
}  // namespace
