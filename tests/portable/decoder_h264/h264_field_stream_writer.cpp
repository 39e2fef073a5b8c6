#include "tests/portable/decoder_h264/h264_field_stream_writer.h"

#include "tests/portable/decoder_h264/h264_test_streams.h"

namespace field_stream {
namespace {
void Append(std::vector<uint8_t>* out, const std::vector<uint8_t>& unit) { out->insert(out->end(), unit.begin(), unit.end()); }

void WritePcm(RbspWriter* w, int32_t mb, int32_t seed) {
  while (w->BitCount() & 7) w->Bits(0, 1);  // pcm_alignment_zero_bit
  for (int32_t i = 0; i < 384; ++i) {
    // Smooth ramps with a per-macroblock level: edges between macroblocks are steps the
    // deblocking filter works on, not noise it leaves alone.
    const int32_t x = i < 256 ? i & 15 : i & 7, y = i < 256 ? i >> 4 : (i & 63) >> 3;
    w->Bits(uint32_t((40 + mb * 29 + seed * 53 + 3 * x + 2 * y + (i >= 320 ? 60 : 0)) & 255), 8);
  }
}
}  // namespace

std::vector<uint8_t> ParameterSets(int32_t refs) {
  std::vector<uint8_t> out;
  RbspWriter sps;
  sps.Bits(77, 8);  // Main
  sps.Bits(0, 8);
  sps.Bits(30, 8);
  sps.Ue(0);
  sps.Ue(0);         // log2_max_frame_num_minus4
  sps.Ue(0);         // pic_order_cnt_type
  sps.Ue(0);         // log2_max_pic_order_cnt_lsb_minus4
  sps.Ue(uint32_t(refs));
  sps.Bits(0, 1);    // gaps_in_frame_num_value_allowed_flag
  sps.Ue(kWidthMbs - 1);
  sps.Ue(kFieldHeightMbs - 1);  // map units: field macroblock rows
  sps.Bits(0, 1);    // frame_mbs_only_flag
  sps.Bits(0, 1);    // mb_adaptive_frame_field_flag
  sps.Bits(1, 1);    // direct_8x8_inference_flag
  sps.Bits(0, 1);    // frame_cropping_flag
  sps.Bits(0, 1);    // vui_parameters_present_flag
  Append(&out, sps.Unit(0x67));
  Append(&out, PlainPpsUnit(false, 1));
  return out;
}

std::vector<uint8_t> Slice(const Field& f) {
  RbspWriter s;
  s.Ue(0);  // first_mb_in_slice
  s.Ue(uint32_t(f.sliceType == 2 ? 7 : f.sliceType == 0 ? 5 : 6));
  s.Ue(0);
  s.Bits(uint32_t(f.frameNum), 4);
  s.Bits(f.frame ? 0 : 1, 1);  // field_pic_flag
  if (!f.frame) s.Bits(uint32_t(f.bottom), 1);
  if (f.idr) s.Ue(0);  // idr_pic_id
  s.Bits(uint32_t(f.pocLsb), 4);
  if (f.sliceType == 1) s.Bits(1, 1);  // direct_spatial_mv_pred_flag
  if (f.sliceType != 2) {
    const bool override = f.refIdxActive != 1;
    s.Bits(override ? 1 : 0, 1);
    if (override) {
      s.Ue(uint32_t(f.refIdxActive - 1));
      if (f.sliceType == 1) s.Ue(uint32_t(f.refIdxActive - 1));
    }
    s.Bits(f.reorder.empty() ? 0 : 1, 1);  // ref_pic_list_reordering_flag_l0
    for (const Reorder& r : f.reorder) {
      s.Ue(uint32_t(r.idc));
      s.Ue(uint32_t(r.absDiff - 1));
    }
    if (!f.reorder.empty()) s.Ue(3);
    if (f.sliceType == 1) s.Bits(0, 1);  // ref_pic_list_reordering_flag_l1
  }
  if (f.nalRefIdc) {
    if (f.idr) {
      s.Bits(0, 2);  // no_output_of_prior_pics_flag, long_term_reference_flag
    } else {
      s.Bits(f.unmark.empty() ? 0 : 1, 1);  // adaptive_ref_pic_marking_mode_flag
      for (int32_t difference : f.unmark) {
        s.Ue(1);
        s.Ue(uint32_t(difference - 1));
      }
      if (!f.unmark.empty()) s.Ue(0);
    }
  }
  s.Se(f.qpDelta);
  s.Ue(uint32_t(f.disableDeblocking));
  if (f.disableDeblocking != 1) {
    s.Se(0);
    s.Se(0);
  }
  const uint32_t pcmType = f.sliceType == 2 ? 25 : f.sliceType == 0 ? 30 : 48;
  int32_t run = 0;
  for (size_t mb = 0; mb < f.mbs.size(); ++mb) {
    if (f.mbs[mb] == 'S') {
      ++run;
      continue;
    }
    if (f.sliceType != 2) s.Ue(uint32_t(run));
    run = 0;
    if (f.mbs[mb] == 'V') {
      s.Ue(0);  // P_L0_16x16, one reference: no ref_idx
      s.Se(0);  // mvd_l0: half a field line further down than the prediction
      s.Se(2);
      s.Ue(0);  // coded_block_pattern 0: no residual
      continue;
    }
    if (f.mbs[mb] == 'D') {
      s.Ue(pcmType - 22);  // I_16x16_2_0_0
      s.Ue(0);             // intra_chroma_pred_mode: DC
      s.Se(0);             // mb_qp_delta
      s.Bits(1, 2);        // coeff_token 01: one coefficient, a trailing one (nC 0)
      s.Bits(0, 1);        // trailing_ones_sign_flag: +1
      s.Bits(3, 3);        // total_zeros 1 (011): the coefficient at scan position 1
      continue;
    }
    s.Ue(pcmType);
    WritePcm(&s, int32_t(mb), f.seed);
  }
  if (run) s.Ue(uint32_t(run));
  const uint8_t header = uint8_t((f.nalRefIdc << 5) | (f.idr ? 5 : 1));
  return s.Unit(header);
}

std::vector<uint8_t> Stream(int32_t refs, const std::vector<Field>& fields) {
  std::vector<uint8_t> out = ParameterSets(refs);
  for (const Field& f : fields) Append(&out, Slice(f));
  return out;
}

}  // namespace field_stream
