// Scaling lists and scale factors: the default lists and 8x8 scan by their properties and spot
// values, the fall-back rules of the two levels, and the factors built from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <set>

#include "decoder/h264/h264_dequant_tables.h"
#include "decoder/h264/h264_tables.h"

namespace {

TEST(H264ScalingTables, ZigzagScansWalkNeighbouringPositions) {
  auto check = [](const uint8_t* scan, int32_t n) {
    const int32_t side = n == 16 ? 4 : 8;
    std::set<int32_t> seen(scan, scan + n);
    EXPECT_EQ(seen.size(), size_t(n));
    EXPECT_EQ(scan[0], 0);
    EXPECT_EQ(scan[n - 1], n - 1);
    for (int32_t j = 1; j < n; ++j) {
      const int32_t dx = scan[j] % side - scan[j - 1] % side, dy = scan[j] / side - scan[j - 1] / side;
      EXPECT_TRUE(dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) << j;
      // Along anti-diagonals: x + y never drops by more than it must.
      EXPECT_LE(std::abs((scan[j] % side + scan[j] / side) - (scan[j - 1] % side + scan[j - 1] / side)), 1);
    }
  };
  check(h264_tables::kZigzag4x4, 16);
  check(h264_tables::kZigzag8x8, 64);
  EXPECT_EQ(h264_tables::kZigzag8x8[2], 8);
  EXPECT_EQ(h264_tables::kZigzag8x8[10], 32);
  EXPECT_EQ(h264_tables::kZigzag8x8[35], 56);
  EXPECT_EQ(h264_tables::kZigzag8x8[42], 15);
  EXPECT_EQ(h264_tables::kZigzag8x8[61], 55);
}

TEST(H264ScalingTables, DefaultListsAreSymmetricAndGrowAwayFromDc) {
  for (int32_t i = 0; i < 8; ++i) {
    const uint8_t* list = H264DefaultScalingList(i);
    const int32_t side = i < 6 ? 4 : 8;
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        EXPECT_EQ(list[y * side + x], list[x * side + y]) << i;
        // Positions on one anti-diagonal differ by little, the next diagonal is never lower
        // than the highest of the diagonal two steps back.
        if (x + 2 < side) EXPECT_LE(list[y * side + x], list[y * side + x + 2]) << i;
      }
  }
  // Tables 7-3 and 7-4, spot values (raster order).
  EXPECT_EQ(H264DefaultScalingList(0)[0], 6);
  EXPECT_EQ(H264DefaultScalingList(0)[1], 13);
  EXPECT_EQ(H264DefaultScalingList(0)[15], 42);
  EXPECT_EQ(H264DefaultScalingList(2)[5], 20);
  EXPECT_EQ(H264DefaultScalingList(3)[0], 10);
  EXPECT_EQ(H264DefaultScalingList(3)[12], 24);
  EXPECT_EQ(H264DefaultScalingList(5)[15], 34);
  EXPECT_EQ(H264DefaultScalingList(6)[0], 6);
  EXPECT_EQ(H264DefaultScalingList(6)[9], 11);   // zigzag 4: the dip below its neighbours
  EXPECT_EQ(H264DefaultScalingList(6)[2], 13);
  EXPECT_EQ(H264DefaultScalingList(6)[63], 42);
  EXPECT_EQ(H264DefaultScalingList(6)[7], 27);   // zigzag 28
  EXPECT_EQ(H264DefaultScalingList(7)[0], 9);
  EXPECT_EQ(H264DefaultScalingList(7)[9], 13);
  EXPECT_EQ(H264DefaultScalingList(7)[63], 35);
  EXPECT_EQ(H264DefaultScalingList(7)[56], 24);  // zigzag 35
}

SeqParamSet Sps(bool matrix) {
  SeqParamSet s;
  std::memset(&s, 0, sizeof(s));
  s.seqScalingMatrixPresentFlag = matrix;
  return s;
}
PicParamSet Pps(bool matrix, bool transform8x8) {
  PicParamSet p;
  std::memset(&p, 0, sizeof(p));
  p.picScalingMatrixPresentFlag = matrix;
  p.transform8x8ModeFlag = transform8x8;
  return p;
}
template <typename Set>
void Send(Set* s, int32_t i, uint8_t value) {
  s->scalingListPresent[i] = 1;
  if (i < 6) std::memset(s->scaling4x4[i], value, 16);
  else std::memset(s->scaling8x8[i - 6], value, 64);
}
template <typename Set>
void SendDefault(Set* s, int32_t i) {
  s->scalingListPresent[i] = 1;
  s->useDefaultScaling[i] = 1;
}

// What each of the eight resolved lists must be: a constant, or (-1 - k) for default list k.
struct FallBackCase {
  const char* name;
  SeqParamSet sps;
  PicParamSet pps;
  int32_t expected[8];
};

std::vector<FallBackCase> FallBackCases() {
  std::vector<FallBackCase> cases;
  {  // nothing sent: flat
    cases.push_back({"flat", Sps(false), Pps(false, true), {16, 16, 16, 16, 16, 16, 16, 16}});
  }
  {  // sequence rule A: Y lists from the defaults, Cb from Y, Cr from Cb
    FallBackCase c{"sequence_rule_a", Sps(true), Pps(false, true), {-1, -2, -3, -4, 33, 33, -7, 40}};
    Send(&c.sps, 4, 33);
    Send(&c.sps, 7, 40);
    c.expected[5] = 33;
    cases.push_back(c);
  }
  {  // sequence rule A, the chain from a sent Y list; Cr sent, default flag on Inter Y
    FallBackCase c{"sequence_chain", Sps(true), Pps(false, false), {20, 20, 21, -4, -5, -6, -7, -8}};
    Send(&c.sps, 0, 20);
    Send(&c.sps, 2, 21);
    SendDefault(&c.sps, 3);
    cases.push_back(c);
  }
  {  // picture lists under a sequence without lists: rule A again
    FallBackCase c{"picture_rule_a", Sps(false), Pps(true, true), {-1, 50, 50, -4, -5, -6, 60, -8}};
    Send(&c.pps, 1, 50);
    Send(&c.pps, 6, 60);
    cases.push_back(c);
  }
  {  // picture lists over sequence lists: rule B takes Y and 8x8 lists from the sequence
    FallBackCase c{"picture_rule_b", Sps(true), Pps(true, true), {30, 30, 30, 31, 45, 45, 32, 33}};
    Send(&c.sps, 0, 30);
    Send(&c.sps, 3, 31);
    Send(&c.sps, 6, 32);
    Send(&c.sps, 7, 33);
    Send(&c.sps, 1, 99);  // replaced: the picture level's Cb falls back to its own Y
    Send(&c.pps, 4, 45);
    cases.push_back(c);
  }
  {  // picture lists without the 8x8 transform: the 8x8 lists are the sequence level's
    FallBackCase c{"picture_without_8x8", Sps(true), Pps(true, false), {-1, -2, -3, 70, 70, 70, 71, -8}};
    Send(&c.sps, 6, 71);
    Send(&c.pps, 3, 70);
    Send(&c.pps, 6, 5);  // present flag of a list the set cannot carry: ignored
    cases.push_back(c);
  }
  {  // picture-level defaults override sent sequence lists
    FallBackCase c{"picture_defaults", Sps(true), Pps(true, true), {-1, -2, -3, 12, 12, 12, -7, 13}};
    Send(&c.sps, 0, 11);
    Send(&c.sps, 7, 13);
    SendDefault(&c.pps, 0);
    Send(&c.pps, 3, 12);
    SendDefault(&c.pps, 6);
    cases.push_back(c);
  }
  return cases;
}

TEST(H264ScalingTables, FallBackRules) {
  for (const FallBackCase& c : FallBackCases()) {
    H264ScalingLists lists;
    ResolveScalingLists(c.sps, c.pps, &lists);
    for (int32_t i = 0; i < 8; ++i) {
      const int32_t n = i < 6 ? 16 : 64;
      const uint8_t* got = i < 6 ? lists.list4x4[i] : lists.list8x8[i - 6];
      for (int32_t k = 0; k < n; ++k) {
        const int32_t want = c.expected[i] >= 0 ? c.expected[i] : H264DefaultScalingList(-1 - c.expected[i])[k];
        ASSERT_EQ(got[k], want) << c.name << " list " << i << " entry " << k;
      }
    }
  }
}

TEST(H264ScalingTables, ScaleFactorsAreNormAdjustTimesWeight) {
  H264ScalingLists lists;
  std::memset(&lists, 16, sizeof(lists));
  lists.list4x4[2][5] = 40;  // Intra Cr, position (1, 1)
  lists.list8x8[1][10] = 7;  // Inter 8x8, position (2, 1)
  H264DequantTables t;
  BuildDequantTables(lists, true, &t);
  // normAdjust 4x4: (QP % 6 = 0) 10, 16, 13; (5) 18, 29, 23.
  EXPECT_EQ(t.scale4x4[0][0][0], 160);
  EXPECT_EQ(t.scale4x4[0][0][5], 256);
  EXPECT_EQ(t.scale4x4[0][0][1], 208);
  EXPECT_EQ(t.scale4x4[1][5][5], 29 * 16);
  EXPECT_EQ(t.scale4x4[2][5][5], 29 * 40);
  EXPECT_EQ(t.scale4x4[2][5][0], 18 * 16);
  // normAdjust 8x8 classes at QP % 6 = 3: 28, 25, 45, 26, 35, 33.
  EXPECT_EQ(t.scale8x8[0][3][0], 28 * 16);
  EXPECT_EQ(t.scale8x8[0][3][9], 25 * 16);
  EXPECT_EQ(t.scale8x8[0][3][18], 45 * 16);
  EXPECT_EQ(t.scale8x8[0][3][1], 26 * 16);
  EXPECT_EQ(t.scale8x8[0][3][2], 35 * 16);
  EXPECT_EQ(t.scale8x8[0][3][3], 26 * 16);
  EXPECT_EQ(t.scale8x8[0][3][10], 33 * 16);
  EXPECT_EQ(t.scale8x8[1][3][10], 33 * 7);
  // Level scaling: flat weights give c x normAdjust << QP / 6 at every QP (4x4), and half of
  // that for 8x8 blocks from QP 6 on.
  const int32_t kOddOdd[6] = {16, 18, 20, 23, 25, 29};
  const int32_t kCorner8x8[6] = {20, 22, 26, 28, 32, 36};
  for (int32_t qp = 0; qp < 52; ++qp) {
    EXPECT_EQ(ScaleLevel4x4(t, 0, qp, 5, 3), (3 * kOddOdd[qp % 6]) << (qp / 6)) << qp;
    if (qp >= 6) EXPECT_EQ(ScaleLevel8x8(t, 0, qp, 0, -2), -(kCorner8x8[qp % 6] << (qp / 6)) / 2) << qp;
  }
  // 8x8 below QP 36 rounds: (c x LS + 2^(5 - QP/6)) >> (6 - QP/6).
  EXPECT_EQ(ScaleLevel8x8(t, 1, 3, 10, 5), (5 * 33 * 7 + 32) >> 6);
  EXPECT_EQ(ScaleLevel8x8(t, 1, 40, 10, 5), 5 * 38 * 7);
}

// The 32-bit bounded scaling of reconstruction against the 64-bit scaling clamped afterwards,
// over every QP and the extreme levels and weights damaged data may carry.
TEST(H264ScalingTables, BoundedScalingMatchesWideScalingClamped) {
  H264ScalingLists lists = FlatScalingLists();
  for (auto& list : lists.list4x4) list[5] = 255;
  for (auto& list : lists.list8x8) list[18] = 255;
  H264DequantTables t;
  BuildDequantTables(lists, true, &t);
  const int32_t levels[] = {-32768, -32767, -4097, -1000, -65, -3, -1, 0, 1, 2, 7, 64, 999, 4096, 32767};
  auto bounded = [](int64_t v) { return v < -kH264ScaledLimit ? -kH264ScaledLimit : v > kH264ScaledLimit ? kH264ScaledLimit : v; };
  for (int32_t qp = 0; qp < 52; ++qp)
    for (const int32_t c : levels)
      for (const int32_t i : {0, 5, 6}) {
        EXPECT_EQ(BoundedScaledLevel4x4(c, t.scale4x4[0][qp % 6][i], qp / 6), bounded(ScaleLevel4x4(t, 0, qp, i, c)))
            << qp << " " << c << " " << i;
        for (const int32_t j : {0, 18, 63})
          EXPECT_EQ(BoundedScaledLevel8x8(c, t.scale8x8[1][qp % 6][j], qp / 6), bounded(ScaleLevel8x8(t, 1, qp, j, c)))
              << qp << " " << c << " " << j;
      }
}

}  // namespace
