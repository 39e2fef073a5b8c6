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

// te(v) of a reference index whose largest value is `range`.
void WriteRefIdx(RbspWriter* w, int32_t value, int32_t range) {
  if (range <= 0) return;
  if (range == 1)
    w->Bits(value ? 0 : 1, 1);
  else
    w->Ue(uint32_t(value));
}

void WriteWeights(RbspWriter* s, const Field& f, int32_t lists) {
  s->Ue(uint32_t(f.lumaDenom));
  s->Ue(uint32_t(f.chromaDenom));
  for (int32_t list = 0; list < lists; ++list)
    for (int32_t i = 0; i < f.refIdxActive; ++i) {
      const WeightEntry e = size_t(i) < f.weights[list].size() ? f.weights[list][size_t(i)] : WeightEntry{};
      s->Bits(e.luma ? 1 : 0, 1);
      if (e.luma) {
        s->Se(e.lumaWeight);
        s->Se(e.lumaOffset);
      }
      s->Bits(e.chroma ? 1 : 0, 1);
      if (e.chroma)
        for (int32_t c = 0; c < 2; ++c) {
          s->Se(e.chromaWeight[c]);
          s->Se(e.chromaOffset[c]);
        }
    }
}

void WriteReordering(RbspWriter* s, const std::vector<Reorder>& commands) {
  s->Bits(commands.empty() ? 0 : 1, 1);  // ref_pic_list_reordering_flag
  for (const Reorder& r : commands) {
    s->Ue(uint32_t(r.idc));
    s->Ue(uint32_t(r.absDiff - 1));
  }
  if (!commands.empty()) s->Ue(3);
}
}  // namespace

std::vector<uint8_t> ParameterSets(const Settings& settings) {
  std::vector<uint8_t> out;
  RbspWriter sps;
  sps.Bits(77, 8);  // Main
  sps.Bits(0, 8);
  sps.Bits(30, 8);
  sps.Ue(0);
  sps.Ue(0);         // log2_max_frame_num_minus4
  sps.Ue(0);         // pic_order_cnt_type
  sps.Ue(0);         // log2_max_pic_order_cnt_lsb_minus4
  sps.Ue(uint32_t(settings.refs));
  sps.Bits(0, 1);    // gaps_in_frame_num_value_allowed_flag
  sps.Ue(kWidthMbs - 1);
  sps.Ue(kFieldHeightMbs - 1);  // map units: field macroblock rows
  sps.Bits(0, 1);    // frame_mbs_only_flag
  sps.Bits(settings.mbaff ? 1 : 0, 1);  // mb_adaptive_frame_field_flag
  sps.Bits(1, 1);    // direct_8x8_inference_flag
  sps.Bits(0, 1);    // frame_cropping_flag
  sps.Bits(settings.reorderDepth >= 0 ? 1 : 0, 1);  // vui_parameters_present_flag
  if (settings.reorderDepth >= 0) {
    // Aspect ratio, overscan, video signal, chroma location, timing, HRDs, pic_struct: none.
    sps.Bits(0, 8);
    sps.Bits(1, 1);  // bitstream_restriction_flag
    sps.Bits(1, 1);  // motion_vectors_over_pic_boundaries_flag
    sps.Ue(0);       // max_bytes_per_pic_denom
    sps.Ue(0);       // max_bits_per_mb_denom
    sps.Ue(16);      // log2_max_mv_length_horizontal
    sps.Ue(16);      // log2_max_mv_length_vertical
    sps.Ue(uint32_t(settings.reorderDepth));
    sps.Ue(uint32_t(settings.refs));  // max_dec_frame_buffering
  }
  Append(&out, sps.Unit(0x67));
  RbspWriter pps;
  pps.Ue(0);         // pic_parameter_set_id
  pps.Ue(0);         // seq_parameter_set_id
  pps.Bits(0, 1);    // entropy_coding_mode_flag
  pps.Bits(0, 1);    // pic_order_present_flag
  pps.Ue(0);         // num_slice_groups_minus1
  pps.Ue(0);         // num_ref_idx_l0_default_active_minus1
  pps.Ue(0);         // num_ref_idx_l1_default_active_minus1
  pps.Bits(settings.weightedPred ? 1 : 0, 1);
  pps.Bits(uint32_t(settings.weightedBipredIdc), 2);
  pps.Se(0);         // pic_init_qp_minus26
  pps.Se(0);         // pic_init_qs_minus26
  pps.Se(0);         // chroma_qp_index_offset
  pps.Bits(1, 1);    // deblocking_filter_control_present_flag
  pps.Bits(0, 1);    // constrained_intra_pred_flag
  pps.Bits(0, 1);    // redundant_pic_cnt_present_flag
  Append(&out, pps.Unit(0x68));
  return out;
}

std::vector<uint8_t> Slice(const Settings& settings, const Field& f) {
  const bool mbaff = settings.mbaff && f.frame;
  RbspWriter s;
  s.Ue(0);  // first_mb_in_slice
  s.Ue(uint32_t(f.sliceType == 2 ? 7 : f.sliceType == 0 ? 5 : 6));
  s.Ue(0);
  s.Bits(uint32_t(f.frameNum), 4);
  s.Bits(f.frame ? 0 : 1, 1);  // field_pic_flag
  if (!f.frame) s.Bits(uint32_t(f.bottom), 1);
  if (f.idr) s.Ue(0);  // idr_pic_id
  s.Bits(uint32_t(f.pocLsb), 4);
  if (f.sliceType == 1) s.Bits(f.directSpatial ? 1 : 0, 1);
  if (f.sliceType != 2) {
    const bool override = f.refIdxActive != 1;
    s.Bits(override ? 1 : 0, 1);
    if (override) {
      s.Ue(uint32_t(f.refIdxActive - 1));
      if (f.sliceType == 1) s.Ue(uint32_t(f.refIdxActive - 1));
    }
    WriteReordering(&s, f.reorder);
    if (f.sliceType == 1) WriteReordering(&s, f.reorderL1);
  }
  if ((settings.weightedPred && f.sliceType == 0) || (settings.weightedBipredIdc == 1 && f.sliceType == 1))
    WriteWeights(&s, f, f.sliceType == 1 ? 2 : 1);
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
  size_t nextInter = 0;
  for (size_t mb = 0; mb < f.mbs.size(); ++mb) {
    if (f.mbs[mb] == 'S') {
      ++run;
      continue;
    }
    if (f.sliceType != 2) s.Ue(uint32_t(run));
    run = 0;
    // MBAFF: the pair's field flag comes with its top macroblock, or with the bottom one when
    // the top one was skipped.
    const bool fieldMb = mbaff && f.pairs[mb / 2] == 'f';
    if (mbaff && ((mb & 1) == 0 || f.mbs[mb - 1] == 'S')) s.Bits(fieldMb ? 1 : 0, 1);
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
    if (f.mbs[mb] == 'I' || f.mbs[mb] == 'T') {
      if (f.mbs[mb] == 'T') {
        s.Ue(0);  // B_Direct_16x16
      } else {
        const Inter& m = f.inter.at(nextInter++);
        s.Ue(uint32_t(f.sliceType == 0 ? 0 : m.lists));  // P_L0_16x16, B_L0/L1/Bi_16x16
        // A field macroblock of an MBAFF frame counts the fields of the frames in its lists.
        const int32_t range = (fieldMb ? 2 * f.refIdxActive : f.refIdxActive) - 1;
        for (int32_t list = 0; list < 2; ++list)
          if (m.lists & (1 << list)) WriteRefIdx(&s, m.ref[list], range);
        for (int32_t list = 0; list < 2; ++list)
          if (m.lists & (1 << list)) {
            s.Se(m.mvd[list][0]);
            s.Se(m.mvd[list][1]);
          }
      }
      s.Ue(0);  // coded_block_pattern 0 (inter code number 0): no residual, no mb_qp_delta
      continue;
    }
    s.Ue(pcmType);
    WritePcm(&s, int32_t(mb), f.seed);
  }
  if (run) s.Ue(uint32_t(run));
  const uint8_t header = uint8_t((f.nalRefIdc << 5) | (f.idr ? 5 : 1));
  return s.Unit(header);
}

std::vector<uint8_t> Stream(const Settings& settings, const std::vector<Field>& fields) {
  std::vector<uint8_t> out = ParameterSets(settings);
  for (const Field& f : fields) Append(&out, Slice(settings, f));
  return out;
}

Field MakeField(int32_t type, bool idr, int32_t frameNum, int32_t bottom, int32_t lsb, std::string mbs,
                int32_t seed, int32_t interQpDelta) {
  Field f;
  f.sliceType = type;
  f.idr = idr;
  f.frameNum = frameNum;
  f.bottom = bottom;
  f.pocLsb = lsb;
  f.mbs = std::move(mbs);
  f.seed = seed;
  f.qpDelta = type == 2 ? 0 : interQpDelta;
  return f;
}

}  // namespace field_stream
