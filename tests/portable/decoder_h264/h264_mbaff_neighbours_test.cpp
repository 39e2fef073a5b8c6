// The macroblock-pair neighbour rules of MBAFF frames (6.4.12.2, Table 6-4) and the unit
// changes of vector prediction between frame and field macroblocks (8.4.1.3.1), as tables over
// a three-pair-wide picture whose pairs are set frame or field.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/h264/h264_decoder_state.h"

namespace {

// Pairs (0, 0), (1, 0), (2, 0), (0, 1) decoded in slice 0; the current pair is (1, 1).
struct PairPicture {
  H264PictureDecoder::Impl s{nullptr};
  explicit PairPicture(bool leftField, bool aboveField, bool aboveLeftField = false, bool aboveRightField = false) {
    s.Allocate(3, 4);
    s.records = s.ownRecords.data();
    s.mbaff = true;
    s.sliceIndex = 0;
    for (MbRecord& r : s.ownRecords) std::memset(&r, 0, sizeof r);
    const bool fields[4] = {aboveLeftField, aboveField, aboveRightField, leftField};
    const int32_t tops[4] = {0, 1, 2, 6};
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t half = 0; half < 2; ++half) {
        s.sliceOf[tops[i] + 3 * half] = 0;
        s.records[tops[i] + 3 * half].typeFlags = fields[i] ? kMbField : 0;
      }
  }
  void Current(bool field, bool bottom) {
    s.fieldMb = field;
    s.SetMbPosition(2 * (3 * 1 + 1) + (bottom ? 1 : 0));
    s.sliceOf[s.mbAddr] = 0;
    if (bottom) s.sliceOf[s.mbAddr - 3] = 0;  // the pair's top macroblock is decoded
  }
};

// Record names: row 2 (pair row 1, tops) 6 7 8, row 3 (bottoms) 9 10 11; above pair row: 0 1 2
// (tops), 3 4 5 (bottoms).
struct NeighbourCase {
  const char* what;
  bool currentField, bottom, otherField;  // otherField: the pair that holds the location
  int32_t xN, yN;
  int32_t addr, y;  // expected record and line inside it, -1: not available
};

TEST(H264MbaffNeighbours, Table6_4) {
  const NeighbourCase cases[] = {
      // Frame top macroblock.
      {"frame top, A frame", false, false, false, -1, 5, 6, 5},
      {"frame top, A field, even line", false, false, true, -1, 6, 6, 3},
      {"frame top, A field, odd line", false, false, true, -1, 7, 9, 3},
      {"frame top, B frame", false, false, false, 3, -1, 4, 15},
      {"frame top, B field: the bottom field", false, false, true, 3, -1, 4, 15},
      // Frame bottom macroblock.
      {"frame bottom, A frame", false, true, false, -1, 5, 9, 5},
      {"frame bottom, A field, even line", false, true, true, -1, 4, 6, 10},
      {"frame bottom, A field, odd line", false, true, true, -1, 5, 9, 10},
      {"frame bottom, B is the pair's top", false, true, false, 0, -1, 7, 15},
      {"frame bottom, C never", false, true, false, 16, -1, -1, 0},
      {"frame bottom, D frame: left top", false, true, false, -1, -1, 6, 15},
      {"frame bottom, D field: left bottom field", false, true, true, -1, -1, 9, 7},
      // Field top macroblock.
      {"field top, A frame, upper half", true, false, false, -1, 5, 6, 10},
      {"field top, A frame, lower half", true, false, false, -1, 9, 9, 2},
      {"field top, A field", true, false, true, -1, 9, 6, 9},
      {"field top, B frame: the bottom, two lines up", true, false, false, 0, -1, 4, 14},
      {"field top, B field: the top field", true, false, true, 0, -1, 1, 15},
      {"field top, C frame", true, false, false, 16, -1, 5, 14},
      {"field top, D field", true, false, true, -1, -1, 0, 15},
      // Field bottom macroblock.
      {"field bottom, A frame, upper half", true, true, false, -1, 5, 6, 11},
      {"field bottom, A frame, lower half", true, true, false, -1, 9, 9, 3},
      {"field bottom, A field", true, true, true, -1, 9, 9, 9},
      {"field bottom, B frame: the pair above", true, true, false, 0, -1, 4, 15},
      {"field bottom, C field: available", true, true, true, 16, -1, 5, 15},
      {"field bottom, D frame", true, true, false, -1, -1, 3, 15},
  };
  for (const NeighbourCase& c : cases) {
    const bool left = c.xN < 0 && c.yN >= 0;
    const bool upLeft = c.xN < 0 && c.yN < 0;
    const bool upRight = c.xN >= 16;
    // The frame bottom macroblock's D lies in the left pair.
    const bool dInLeft = upLeft && !c.currentField && c.bottom;
    PairPicture p(left || dInLeft ? c.otherField : false, !left && !upLeft && !upRight ? c.otherField : false,
                  upLeft && !dInLeft ? c.otherField : false, upRight ? c.otherField : false);
    p.Current(c.currentField, c.bottom);
    const H264PictureDecoder::Impl::NeighbourLoc n = p.s.NeighbourAt(c.xN, c.yN, false);
    EXPECT_EQ(n.addr, c.addr) << c.what;
    if (c.addr >= 0) EXPECT_EQ(n.y, c.y) << c.what;
  }
}

// A pair in another slice, or not decoded yet, is not a neighbour.
TEST(H264MbaffNeighbours, OtherSlicesAndLaterPairs) {
  PairPicture p(false, false);
  p.Current(false, false);
  p.s.sliceOf[6] = p.s.sliceOf[9] = 1;
  // The neighbouring pairs are found when a pair is first positioned in a slice.
  p.s.pairNeighboursOf = -1;
  p.Current(false, false);
  EXPECT_EQ(p.s.NeighbourAt(-1, 0, false).addr, -1);
  EXPECT_EQ(p.s.NeighbourAt(16, -1, false).addr, 5);  // C of a frame top: the bottom of the pair
  p.s.sliceOf[2] = p.s.sliceOf[5] = -1;
  p.s.pairNeighboursOf = -1;
  p.Current(false, false);
  EXPECT_EQ(p.s.NeighbourAt(16, -1, false).addr, -1);
}

// 8.4.1.3.1: the neighbour's reference and vertical component in the current macroblock's
// units. Only A has the reference asked for, so the predictor is A's vector exactly when A's
// reference is seen as that reference; otherwise the median of A, B and C.
struct UnitCase {
  const char* what;
  bool currentField, leftField;
  int32_t leftRef, leftMvy;  // as stored: field vertical components in frame units
  int32_t ref;               // the partition's reference, current units
  int32_t expectMvy;         // the predictor's vertical component, current units
};

TEST(H264MbaffVectorPrediction, FrameAndFieldNeighbours) {
  const UnitCase cases[] = {
      {"field reference 3 seen as 1 by a frame macroblock", false, true, 3, 6, 1, 6},
      {"field reference 2 seen as 1 by a frame macroblock", false, true, 2, 6, 1, 6},
      {"field reference 3 is not 3 for a frame macroblock", false, true, 3, 6, 3, 100},
      {"frame reference 1 seen as 2 by a field macroblock", true, false, 1, 8, 2, 4},
      {"frame vertical -3 seen as -1 field line quarter (-2 stored)", true, false, 0, -3, 0, -1},
      {"frame vertical 3 seen as 1", true, false, 0, 3, 0, 1},
      {"field neighbour of a field macroblock: vertical halved back", true, true, 1, -6, 1, -3},
  };
  for (const UnitCase& c : cases) {
    PairPicture p(c.leftField, false, false, false);
    H264PictureDecoder::Impl& s = p.s;
    const int32_t gw = 4 * s.w;
    auto set = [&](int32_t record, int32_t ref, int32_t mvx, int32_t mvy) {
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
          const int32_t at = (4 * (record / s.w) + y) * gw + 4 * (record % s.w) + x;
          s.refIdx[0][at] = static_cast<int8_t>(ref);
          s.mvs[0][at] = (mvx & 0xFFFF) | static_cast<int32_t>(static_cast<uint32_t>(mvy) << 16);
        }
    };
    set(6, c.leftRef, 20, c.leftMvy);
    set(9, c.leftRef, 20, c.leftMvy);
    // B and C: a reference no case asks for, far vectors (frame units; the pairs are frame).
    for (int32_t r : {1, 4, 2, 5}) set(r, 9, 100, 200);
    p.Current(c.currentField, false);
    s.decodedBlocks = 0;
    int32_t mvx = 0, mvy = 0;
    s.PredictMv(0, 0, 0, 4, 4, c.ref, 0, &mvx, &mvy);
    if (c.expectMvy == 100) {
      EXPECT_EQ(mvx, 100) << c.what;  // the median: no neighbour matched
    } else {
      EXPECT_EQ(mvx, 20) << c.what;
      EXPECT_EQ(mvy, c.expectMvy) << c.what;
    }
  }
}

}  // namespace
