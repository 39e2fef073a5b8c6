// Everything the H.264 coder writes above the macroblock layer: sequence and picture parameter
// sets with the VUI, the slice header and the slice trailer.
#include <cassert>
#include <cstdlib>

#include "encoder/coders/h264/h264_cavlc_tables.h"
#include "encoder/coders/h264/h264_picture_coder.h"
#include "encoder/core/frame_rate_table.h"

namespace {

// NAL unit header bytes (forbidden_zero_bit, nal_ref_idc, nal_unit_type).
constexpr uint32_t kNalSps = 0x67;
constexpr uint32_t kNalPps = 0x68;
constexpr uint32_t kNalIdrSlice = 0x65;
constexpr uint32_t kNalReferenceSlice = 0x41;
constexpr uint32_t kNalNonReferenceSlice = 0x01;

void PutSe(BitWriter& w, int32_t v) { w.PutUe(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }

void PutTrailingBits(BitWriter& w) {
  w.PutBits(1, 1);  // rbsp_stop_one_bit
  w.AlignZero();
}

}  // namespace

int32_t H264PictureCoder::WrapQpDelta(int32_t delta) {
  // QP arithmetic is modulo 52 (subclause 7.4.5): the decoded QP is the same.
  if (delta > 25) return delta - 52;
  if (delta < -26) return delta + 52;
  return delta;
}

void H264PictureCoder::WriteSequenceHeader(EncodeFrame*) {
  const EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  BitWriter& w = bitWriter_;
  const bool interlaced = p.progressiveSequence == 0;
  w.StartNal(1);
  w.PutBits(kNalSps, 8);
  w.PutBits(static_cast<uint32_t>(d.profileLevel >> 8) & 0xFF, 8);  // profile_idc
  w.PutBits(static_cast<uint32_t>(d.constraintFlags) & 0xFF, 8);    // constraint flags, reserved
  w.PutBits(static_cast<uint32_t>(d.profileLevel) & 0xFF, 8);       // level_idc
  w.PutUe(0);  // seq_parameter_set_id
  w.PutUe(0);  // log2_max_frame_num_minus4: frame_num has 4 bits
  w.PutUe(0);  // pic_order_cnt_type
  w.PutUe(0);  // log2_max_pic_order_cnt_lsb_minus4
  w.PutUe(2);  // num_ref_frames
  w.PutBits(0, 1);  // gaps_in_frame_num_value_allowed_flag
  w.PutUe(static_cast<uint32_t>(d.mbWidth - 1));
  if (interlaced) {
    w.PutUe(static_cast<uint32_t>(d.mbHeight / 2 - 1));
    w.PutBits(0, 1);  // frame_mbs_only_flag
    w.PutBits(1, 1);  // mb_adaptive_frame_field_flag
  } else {
    w.PutUe(static_cast<uint32_t>(d.mbHeight - 1));
    w.PutBits(1, 1);
  }
  w.PutBits(1, 1);  // direct_8x8_inference_flag
  const bool crop = p.width + 1 < d.codedWidth || p.height + 1 < d.codedHeight;
  w.PutBits(crop ? 1 : 0, 1);
  if (crop) {
    w.PutUe(0);
    w.PutUe(static_cast<uint32_t>((d.codedWidth - p.width) >> 1));
    w.PutUe(0);
    w.PutUe(static_cast<uint32_t>((d.codedHeight - p.height) >> (interlaced ? 2 : 1)));
  }
  w.PutBits(1, 1);  // vui_parameters_present_flag
  WriteVui();
  PutTrailingBits(w);
}

void H264PictureCoder::WriteVui() {
  const EncoderParams& p = *params_;
  const EncoderDerivedParams& d = p.derived;
  BitWriter& w = bitWriter_;
  const uint32_t aspect = static_cast<uint32_t>(d.aspectCode);
  w.PutBits(1, 1);  // aspect_ratio_info_present_flag
  w.PutBits(aspect & 0xFF, 8);
  if ((aspect & 0xFF) == 255) {
    w.PutBits((aspect >> 8) & 0xFF, 16);
    w.PutBits(aspect >> 16, 16);
  }
  w.PutBits(0, 1);  // overscan_info_present_flag
  w.PutBits(1, 1);  // video_signal_type_present_flag
  w.PutBits(static_cast<uint32_t>(p.videoFormat), 3);
  // Capture and decoded sources are studio range.
  w.PutBits(0, 1);  // video_full_range_flag
  const bool unspecified = p.colourPrimaries == 2 && p.transferCharacteristics == 2 && p.matrixCoefficients == 2;
  w.PutBits(unspecified ? 0 : 1, 1);
  if (!unspecified) {
    w.PutBits(static_cast<uint32_t>(p.colourPrimaries), 8);
    w.PutBits(static_cast<uint32_t>(p.transferCharacteristics), 8);
    w.PutBits(static_cast<uint32_t>(p.matrixCoefficients), 8);
  }
  w.PutBits(0, 1);  // chroma_loc_info_present_flag
  w.PutBits(1, 1);  // timing_info_present_flag
  // A frame lasts two ticks (subclause E.2.1), so time_scale is twice the frame rate's.
  const FrameRateEntry& rate = kFrameRates[p.frameRateIndex];
  w.PutBits(static_cast<uint32_t>(rate.tickDivisor), 32);
  w.PutBits(static_cast<uint32_t>(2 * rate.nominal1000), 32);
  w.PutBits(1, 1);  // fixed_frame_rate_flag
  w.PutBits(0, 1);  // nal_hrd_parameters_present_flag
  w.PutBits(0, 1);  // vcl_hrd_parameters_present_flag
  // No picture timing SEI is written, so pic_struct is never present.
  w.PutBits(0, 1);  // pic_struct_present_flag
  w.PutBits(0, 1);  // bitstream_restriction_flag
}

void H264PictureCoder::WritePictureHeader(EncodeFrame* f, int32_t) {
  if (!f->gopStart) {
    if (f->pictureType != 3) ++frameNum_;
    return;
  }
  BitWriter& w = bitWriter_;
  w.StartNal(1);
  w.PutBits(kNalPps, 8);
  w.PutUe(0);  // pic_parameter_set_id
  w.PutUe(0);  // seq_parameter_set_id
  w.PutBits(0, 1);  // entropy_coding_mode_flag: CAVLC
  w.PutBits(params_->progressiveSequence == 0 ? 1 : 0, 1);  // bottom_field_pic_order_in_frame_present_flag
  w.PutUe(0);  // num_slice_groups_minus1
  w.PutUe(0);  // num_ref_idx_l0_active_minus1
  w.PutUe(0);  // num_ref_idx_l1_active_minus1
  w.PutBits(0, 1);  // weighted_pred_flag
  w.PutBits(0, 2);  // weighted_bipred_idc
  PutSe(w, 0);  // pic_init_qp_minus26
  PutSe(w, 0);  // pic_init_qs_minus26
  PutSe(w, 0);  // chroma_qp_index_offset
  w.PutBits(params_->derived.loopFilter ? 0 : 1, 1);  // deblocking_filter_control_present_flag
  w.PutBits(0, 1);  // constrained_intra_pred_flag
  w.PutBits(0, 1);  // redundant_pic_cnt_present_flag
  PutTrailingBits(w);
  frameNum_ = 0;
}

void H264PictureCoder::WriteSliceHeader(EncodeFrame* f, int32_t q) {
  BitWriter& w = bitWriter_;
  const int32_t type = f->pictureType;
  const bool idr = type == 1 && f->gopStart;
  const bool interlaced = params_->progressiveSequence == 0;
  w.StartNal(1);
  w.PutBits(idr ? kNalIdrSlice : (type == 3 ? kNalNonReferenceSlice : kNalReferenceSlice), 8);
  w.PutUe(0);  // first_mb_in_slice
  w.PutUe(type == 1 ? 7 : (type == 2 ? 5 : 6));  // slice_type, every slice of the picture alike
  w.PutUe(0);  // pic_parameter_set_id
  w.PutBits(static_cast<uint32_t>((type == 3 ? frameNum_ + 1 : frameNum_) & 15), 4);
  if (interlaced) w.PutBits(0, 1);  // field_pic_flag
  if (idr) w.PutUe(static_cast<uint32_t>(f->frameNumber & 1));  // idr_pic_id
  // With at most two B pictures between references every step of the 4-bit lsb stays below 8,
  // half its range, so the decoder's POC never wraps the wrong way.
  assert(params_->anchorDistance <= 3);
  w.PutBits(static_cast<uint32_t>((2 * f->temporalReference) & 15), 4);  // pic_order_cnt_lsb
  if (interlaced) PutSe(w, f->progressiveFrame ? 0 : (f->topFieldFirst ? 1 : -1));
  if (type == 3) w.PutBits(1, 1);  // direct_spatial_mv_pred_flag
  if (type != 1) {
    w.PutBits(0, 1);  // num_ref_idx_active_override_flag
    w.PutBits(0, 1);  // ref_pic_list_reordering_flag_l0
    if (type == 3) w.PutBits(0, 1);
  }
  if (type != 3) {
    if (idr) {
      w.PutBits(0, 1);  // no_output_of_prior_pics_flag
      w.PutBits(0, 1);  // long_term_reference_flag
    } else {
      w.PutBits(0, 1);  // adaptive_ref_pic_marking_mode_flag: sliding window
    }
  }
  PutSe(w, q - kInitialQuantiser);  // slice_qp_delta
  sliceQuantiser_ = q;
  if (!params_->derived.loopFilter) w.PutUe(1);  // disable_deblocking_filter_idc
}

void H264PictureCoder::WriteSliceEnd() {
  BitWriter& w = bitWriter_;
  if (skipRun_ > 0) w.PutUe(static_cast<uint32_t>(skipRun_));
  skipRun_ = 0;
  PutTrailingBits(w);
}
