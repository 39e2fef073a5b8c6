// Hand-made field-picture streams: a Main-profile sequence of 96 x 96 frames (6 x 3 macroblocks
// per field) whose slices hold only I_PCM and skipped macroblocks, written with RbspWriter.
// No encoder on Debian writes field pictures, so these streams (with ffmpeg as the oracle)
// are what field decoding is checked on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace field_stream {

constexpr int32_t kWidthMbs = 6;
constexpr int32_t kFieldHeightMbs = 3;
constexpr int32_t kFieldMbs = kWidthMbs * kFieldHeightMbs;

struct Reorder {
  int32_t idc;      // reordering_of_pic_nums_idc 0 or 1
  int32_t absDiff;  // abs_diff_pic_num_minus1 + 1
};

struct Field {
  int32_t sliceType = 2;  // 0 P, 1 B, 2 I
  bool idr = false;
  int32_t nalRefIdc = 3;
  int32_t frameNum = 0;
  int32_t bottom = 0;
  bool frame = false;  // a frame picture (field_pic_flag 0) of 6 x 6 macroblocks
  int32_t pocLsb = 0;
  int32_t refIdxActive = 1;  // list 0 (and list 1 of B fields); 1 is the picture set's default
  std::vector<Reorder> reorder;  // list 0
  // memory_management_control_operation 1 commands: difference_of_pic_nums_minus1 + 1 each.
  std::vector<int32_t> unmark;
  int32_t qpDelta = 0;
  int32_t disableDeblocking = 0;
  // One letter per macroblock in the field's raster order: 'P' I_PCM, 'S' skipped, 'D'
  // Intra16x16 (DC prediction, no AC) whose DC block holds one coefficient 1 at scan position 1,
  // written for nC 0 (a macroblock without coded neighbours: the field's first); 'V' (P fields)
  // P_L0_16x16 without residual whose vector is its prediction plus half a field line down; the
  // I_PCM samples depend on seed and the macroblock.
  std::string mbs;
  int32_t seed = 0;
};

// Sequence and picture parameter sets: POC type 0 with 4-bit lsb, frame_num 4 bits,
// frame_mbs_only_flag 0 without MBAFF, CAVLC, num_ref_frames refs.
std::vector<uint8_t> ParameterSets(int32_t refs);
std::vector<uint8_t> Slice(const Field& field);
// Every field in turn after the parameter sets.
std::vector<uint8_t> Stream(int32_t refs, const std::vector<Field>& fields);

}  // namespace field_stream
