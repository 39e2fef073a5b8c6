// Test tool: rewrites the deblocking fields of every slice header of a CAVLC Baseline stream
// (frame pictures, POC type 0 or 2), so that ffmpeg can be the oracle for per-slice filter
// settings that x264 does not vary.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

struct SliceFilterFields {
  int32_t idc;         // disable_deblocking_filter_idc
  int32_t alphaDiv2;   // slice_alpha_c0_offset_div2
  int32_t betaDiv2;    // slice_beta_offset_div2
};

// fields(k) gives the fields of the k-th slice of the stream. Empty when the stream is not of
// the kind handled.
std::vector<uint8_t> RewriteSliceFilters(const std::vector<uint8_t>& stream,
                                         const std::function<SliceFilterFields(int32_t)>& fields);

// Gives the picture parameter sets of a Baseline stream the High-profile tail
// (transform_8x8_mode_flag 0, no scaling matrix, second_chroma_qp_index_offset = crOffset) and
// clears the sequence's constraint flags so that readers take the tail. Empty when the stream
// is not of that kind.
std::vector<uint8_t> RewriteSecondChromaOffset(const std::vector<uint8_t>& stream, int32_t crOffset);

// As RewriteSecondChromaOffset, with pic_scaling_matrix_present_flag 1 and the six 4x4 lists
// (raster order) Intra Y, Cb, Cr, Inter Y, Cb, Cr: an empty list is not sent (the fall-back
// rule fills it), a list of one entry is sent as "use the default".
std::vector<uint8_t> RewritePpsScalingLists(const std::vector<uint8_t>& stream, int32_t crOffset,
                                            const std::vector<std::vector<uint8_t>>& lists);
