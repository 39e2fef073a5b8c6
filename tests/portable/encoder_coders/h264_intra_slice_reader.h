// Reads back the macroblock layer of intra-only H.264 byte streams as the coder writes them
// (one I slice per picture, CAVLC, frame macroblocks, no I_PCM), far enough to collect every
// mb_qp_delta: mb_type, prediction modes, coded_block_pattern and the residual blocks with
// their nC contexts (subclauses 7.3.4, 7.3.5 and 9.2.1).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct IntraSliceQps {
  int32_t sliceQp = 0;
  // For every macroblock, raster order: the mb_qp_delta written, or kNone.
  static constexpr int32_t kNone = 1000;
  std::vector<int32_t> qpDelta;
  std::vector<int32_t> qp;  // QP in force after each macroblock
};

// One entry per IDR slice of the stream; an empty result with *error set when the stream does
// not read as expected (including bits left over or missing at a slice's end).
std::vector<IntraSliceQps> ReadIntraSliceQps(const std::vector<uint8_t>& stream, int32_t mbWidth,
                                             int32_t mbHeight, std::string* error);
