// The standard's deblocking and chroma-QP tables and the records built from them.
#include "encoder/kernels/h264_deblock_tables.h"

// Equal to the index up to 29, then flatter: 30 also maps to 29, and 51 maps to 39.
const uint8_t kH264ChromaQp[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
    34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// Zero up to index 15, as is beta, so filtering can start only at index 16.
const uint8_t kH264Alpha[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   4,   4,
    5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20,  22,  25,  28,  32,  36,  40,  45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};

const uint8_t kH264Beta[52] = {
    0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
    2, 3, 3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

const uint8_t kH264Tc0[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 1},
    {0, 0, 1},    {0, 0, 1},    {0, 0, 1},    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},
    {1, 1, 1},    {1, 1, 1},    {1, 1, 1},    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},
    {1, 1, 2},    {1, 2, 3},    {1, 2, 3},    {2, 2, 3},    {2, 2, 4},    {2, 3, 4},
    {2, 3, 4},    {3, 3, 5},    {3, 4, 6},    {3, 4, 6},    {4, 5, 7},    {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},   {6, 8, 13},   {7, 10, 14},  {8, 11, 16},
    {9, 12, 18},  {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

// Indexes the tables without a range check, so callers must keep both indices within 0 to 51.
H264DeblockParams MakeH264DeblockParams(int32_t indexA, int32_t indexB) {
  H264DeblockParams record{};
  const uint8_t alpha = kH264Alpha[indexA];
  const uint8_t beta = kH264Beta[indexB];
  // An edge test needs a difference strictly below each threshold, so one zero threshold already
  // blocks every line. With indexA 40 and indexB 12, alpha 80 meets beta 0 and both are stored as
  // 0; the tc0 bytes stay filled but go unused.
  const bool open = alpha != 0 && beta != 0;
  record.bytes[0] = open ? alpha : 0;
  record.bytes[1] = open ? beta : 0;
  record.bytes[3] = kH264Tc0[indexA][0];
  record.bytes[4] = kH264Tc0[indexA][1];
  record.bytes[5] = kH264Tc0[indexA][2];
  // Gives strength 4 a defined byte at offset 2 + 4. Byte 2, for strength 0, keeps its initial
  // zero.
  record.bytes[6] = kH264Tc0[indexA][2];
  return record;
}

namespace {
struct CoderDeblockTable {
  CoderDeblockTable() {
    for (int32_t i = 0; i < kH264CoderDeblockEntries; ++i) {
      // Runs from QP 12 to 51, the last valid table index. The first four records are closed, as
      // alpha is 0 below 16.
      const int32_t qp = kH264CoderDeblockFirstQp + i;
      entries[i] = MakeH264DeblockParams(qp, qp);
    }
  }
  H264DeblockParams entries[kH264CoderDeblockEntries];
};
}  // namespace

const H264DeblockParams* H264CoderDeblockTable() {
  // Built once, on the first call; the returned pointer stays valid afterwards.
  static const CoderDeblockTable table;
  return table.entries;
}
