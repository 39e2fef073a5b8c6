// Hand-made interlaced streams: a Main-profile sequence of 96 x 96 frames (6 x 3 macroblocks
// per field, 6 x 3 macroblock pairs per MBAFF frame) whose CAVLC slices hold I_PCM, skipped,
// 16x16 inter and direct macroblocks without residual, written with RbspWriter. No encoder on
// Debian writes field pictures, explicit weights in them or temporal direct in fields, so
// these streams (with ffmpeg as the oracle) are what those paths are checked on.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace field_stream {

constexpr int32_t kWidthMbs = 6;
constexpr int32_t kFieldHeightMbs = 3;
constexpr int32_t kFieldMbs = kWidthMbs * kFieldHeightMbs;

// The picture parameter set's choices (and the sequence's MBAFF flag).
struct Settings {
  int32_t refs = 2;  // num_ref_frames
  bool weightedPred = false;
  int32_t weightedBipredIdc = 0;
  bool mbaff = false;  // mb_adaptive_frame_field_flag: frame pictures are MBAFF frames
  // max_num_reorder_frames of the sequence's bitstream restriction (-1: no VUI); 0 lets a
  // decoder output each picture while it is decoded.
  int32_t reorderDepth = -1;
};

struct Reorder {
  int32_t idc;      // reordering_of_pic_nums_idc 0 or 1
  int32_t absDiff;  // abs_diff_pic_num_minus1 + 1
};

// One entry of pred_weight_table: a flag 0 leaves the default weight.
struct WeightEntry {
  bool luma = false;
  int32_t lumaWeight = 0, lumaOffset = 0;
  bool chroma = false;
  int32_t chromaWeight[2] = {0, 0}, chromaOffset[2] = {0, 0};  // Cb, Cr
};

// A 16x16 inter macroblock without residual: P_L0_16x16, or B_L0/B_L1/B_Bi_16x16.
struct Inter {
  int32_t lists = 1;  // 1 list 0, 2 list 1, 3 both
  int32_t ref[2] = {0, 0};
  int32_t mvd[2][2] = {{0, 0}, {0, 0}};  // per list: x, y in quarter samples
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
  bool directSpatial = true;     // direct_spatial_mv_pred_flag of B slices
  std::vector<Reorder> reorder;    // list 0
  std::vector<Reorder> reorderL1;  // list 1 of B slices
  // memory_management_control_operation 1 commands: difference_of_pic_nums_minus1 + 1 each.
  std::vector<int32_t> unmark;
  // pred_weight_table, written when the picture set asks for explicit weights of this slice
  // type: an entry per active reference of each list (missing ones: flags 0).
  int32_t lumaDenom = 0, chromaDenom = 0;
  std::vector<WeightEntry> weights[2];
  int32_t qpDelta = 0;
  int32_t disableDeblocking = 0;
  // One letter per macroblock in the field's raster order (an MBAFF frame's macroblock address
  // order: top and bottom of each pair): 'P' I_PCM, 'S' skipped, 'I' 16x16 inter (the next
  // entry of `inter`), 'T' B_Direct_16x16, 'D' Intra16x16 (DC prediction, no AC) whose DC block
  // holds one coefficient 1 at scan position 1, written for nC 0 (a macroblock without coded
  // neighbours: the field's first); 'V' (P fields) P_L0_16x16 without residual whose vector is
  // its prediction plus half a field line down; the I_PCM samples depend on seed and the
  // macroblock.
  std::string mbs;
  std::vector<Inter> inter;
  // MBAFF frames: one letter per pair, 'f' field pair, 'r' frame pair (a pair whose
  // macroblocks are both skipped infers its kind and writes none).
  std::string pairs;
  int32_t seed = 0;
};

// Sequence and picture parameter sets: POC type 0 with 4-bit lsb, frame_num 4 bits,
// frame_mbs_only_flag 0, CAVLC, one reference in each list by default.
std::vector<uint8_t> ParameterSets(const Settings& settings);
inline std::vector<uint8_t> ParameterSets(int32_t refs) { return ParameterSets(Settings{refs}); }
std::vector<uint8_t> Slice(const Settings& settings, const Field& field);
inline std::vector<uint8_t> Slice(const Field& field) { return Slice(Settings{}, field); }
// Every field in turn after the parameter sets.
std::vector<uint8_t> Stream(const Settings& settings, const std::vector<Field>& fields);

// A field of one slice: its type, order and macroblock letters; P and B slices take
// interQpDelta (I slices 0, so their I_PCM neighbours keep QP 0).
Field MakeField(int32_t type, bool idr, int32_t frameNum, int32_t bottom, int32_t lsb, std::string mbs,
                int32_t seed, int32_t interQpDelta);
inline std::vector<uint8_t> Stream(int32_t refs, const std::vector<Field>& fields) {
  return Stream(Settings{refs}, fields);
}

}  // namespace field_stream
