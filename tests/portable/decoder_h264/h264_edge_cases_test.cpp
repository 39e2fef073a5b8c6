// Edge cases of the header layer, picture order counts and reference lists, as tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "decoder/h264/h264_tables.h"
#include "h264_test_streams.h"

namespace {
// ---- Picture order counts (8.2.1.1) ----
struct PocStep {
  int32_t idr, ref, lsb, expectedTop;
};
struct PocCase {
  const char* what;
  std::vector<PocStep> steps;
};

class PocWraps : public ::testing::TestWithParam<PocCase> {};

TEST_P(PocWraps, TopFieldOrderCounts) {
  RecordingH264Parser parser;
  StreamParserConfig config{};
  ASSERT_TRUE(parser.Init(&config));
  H264HeaderDecoder& d = *parser.h264();
  d.picOrderCntType = 0;
  d.log2MaxPicOrderCntLsb = 4;  // MaxLsb 16
  d.log2MaxFrameNum = 4;
  d.pictureStructure = 3;
  for (const PocStep& s : GetParam().steps) {
    d.pocValue = s.lsb;
    d.deltaPicOrderCntBottom = 0;
    parser.ComputePoc(s.idr ? 5 : 1, s.ref ? 2 : 0);
    EXPECT_EQ(parser.topFieldOrderCnt(), s.expectedTop) << "lsb " << s.lsb;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PocWraps,
    ::testing::Values(
        PocCase{"wrap_up", {{1, 1, 0, 0}, {0, 1, 6, 6}, {0, 1, 12, 12}, {0, 1, 14, 14}, {0, 1, 1, 17}}},
        PocCase{"half_down_wraps", {{1, 1, 0, 0}, {0, 1, 6, 6}, {0, 1, 9, 9}, {0, 1, 1, 17}}},
        PocCase{"half_up_stays", {{1, 1, 0, 0}, {0, 1, 1, 1}, {0, 1, 9, 9}}},
        PocCase{"more_than_half_up_goes_back", {{1, 1, 0, 0}, {0, 1, 1, 1}, {0, 1, 10, -6}}},
        // A non-reference picture does not move the previous values.
        PocCase{"non_reference_keeps_prev",
                {{1, 1, 0, 0}, {0, 1, 6, 6}, {0, 1, 12, 12}, {0, 1, 14, 14}, {0, 0, 1, 17}, {0, 1, 15, 15}}},
        PocCase{"idr_resets",
                {{1, 1, 0, 0}, {0, 1, 6, 6}, {0, 1, 12, 12}, {0, 1, 2, 18}, {1, 1, 0, 0}, {0, 1, 4, 4}}}),
    [](const ::testing::TestParamInfo<PocCase>& info) { return std::string(info.param.what); });

// ---- Reference lists (8.2.4) ----
struct ListFixture {
  FrameStore store;
  PictureBuffer current{};  // beside the store, so that 16 references fit in it
  HeaderOnlyDecoder d;
  uint8_t table[128];
  // Reference frames with these absolute frame numbers, in the table's slot order.
  explicit ListFixture(const std::vector<int32_t>& frameNums, int32_t current) {
    EXPECT_TRUE(store.Allocate(16, 48, 48, 80, 112, 0));
    std::memset(table, 0xFF, sizeof(table));
    for (size_t i = 0; i < frameNums.size(); ++i) {
      PictureBuffer* p = store.GetPicture(int32_t(i));
      p->state = 1;
      p->value5 = frameNums[i];
      const uint8_t top = uint8_t(2 * i), bottom = uint8_t(2 * i + 1);
      const uint8_t rows[8] = {top, top, bottom, bottom, bottom, bottom, top, top};
      std::memcpy(table + 8 * i, rows, 8);
    }
    this->current.owner = &store;
    this->current.index = 16;
    this->current.value5 = current;
    d.currentPicture = &this->current;
    d.currentFrameNumAbs = current;
    d.refIndexTable = table;
    d.refEntryCount = int32_t(2 * frameNums.size());
    d.codingType = 2;
    d.pictureStructure = 3;
    d.log2MaxFrameNum = 4;
    d.numRefIdxActive[0] = int32_t(frameNums.size());
    std::memcpy(d.refLists, table, sizeof(table));
  }
  // Frame numbers of list 0 (-1 for no picture), checking each frame's two rows.
  std::vector<int32_t> List0() const {
    std::vector<int32_t> out;
    for (int32_t r = 0; r < d.numRefIdxActive[0]; ++r) {
      const uint8_t* row = d.refLists + 8 * r;
      const PictureBuffer* p = d.PictureOfCode(row[0]);
      out.push_back(p ? p->value5 : -1);
      if (p) {
        EXPECT_EQ(row[0] & 1, 0);  // top first in columns 0-1
        EXPECT_EQ(row[4], row[0] | 1);
        EXPECT_EQ(row[2], row[0] | 1);  // bottom first in columns 2-3
        EXPECT_EQ(row[6], row[0]);
      } else {
        EXPECT_EQ(row[2], 0xFF);
      }
    }
    return out;
  }
};

TEST(RefLists, PFrameListsNewestFirst) {
  ListFixture f({7, 9, 8}, 10);
  f.d.InitRefPicLists();
  EXPECT_EQ(f.List0(), (std::vector<int32_t>{9, 8, 7}));
}

struct ReorderCase {
  const char* what;
  std::vector<ReorderEntry> commands;  // without the end mark
  std::vector<int32_t> expected;
};

class Reordering : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(Reordering, MovesAsCommanded) {
  // F1, F2, F3 with frame numbers 3, 2, 1 in a P frame numbered 4.
  ListFixture f({1, 3, 2}, 4);
  f.d.InitRefPicLists();
  const SliceHeader h = PSliceReordering(GetParam().commands);
  ASSERT_TRUE(f.d.ReorderRefPicList(h));
  EXPECT_EQ(f.List0(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reordering,
    ::testing::Values(
        ReorderCase{"nothing", {}, {3, 2, 1}},
        ReorderCase{"second_to_front", {{0, 2, 0}}, {2, 3, 1}},
        ReorderCase{"third_to_front", {{0, 3, 0}}, {1, 3, 2}},
        ReorderCase{"third_then_second", {{0, 3, 0}, {1, 1, 0}}, {1, 2, 3}},
        ReorderCase{"missing_picture_inserts_none", {{0, 4, 0}}, {-1, 3, 2}},
        // Going back past the IDR picture names no picture.
        ReorderCase{"wrapped_number", {{0, 5, 0}}, {-1, 3, 2}}),
    [](const ::testing::TestParamInfo<ReorderCase>& info) { return std::string(info.param.what); });

TEST(RefLists, FullFrameListKeepsTheTable) {
  // 16 references: a move in a full list must stay inside the 32 rows.
  std::vector<int32_t> nums;
  for (int32_t i = 1; i <= 16; ++i) nums.push_back(i);
  ListFixture f(nums, 17);
  f.d.log2MaxFrameNum = 5;  // 16 references need frame numbers beyond 16
  f.d.InitRefPicLists();
  SliceHeader h{};
  h.sliceType = kH264SliceP;
  h.refPicListReorderingFlag[0] = 1;
  h.reorder[0][0] = ReorderEntry{0, 16, 0};  // frame 1 to the front
  h.reorder[0][1] = ReorderEntry{3, 0, 0};
  h.reorderCount[0] = 2;
  ASSERT_TRUE(f.d.ReorderRefPicList(h));
  const std::vector<int32_t> list = f.List0();
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 16);
  EXPECT_EQ(list[15], 2);
}

// ---- B lists (8.2.4.2.3): list 0 the closest earlier pictures first, list 1 the later ----
struct BListCase {
  const char* what;
  std::vector<int32_t> orderKeys;  // of the references, in table slot order
  int32_t current;
  std::vector<ReorderEntry> list0Commands, list1Commands;  // without the end marks
  std::vector<int32_t> expected0, expected1;              // order keys
};

class BLists : public ::testing::TestWithParam<BListCase> {};

TEST_P(BLists, InitialOrderAndReordering) {
  const BListCase& c = GetParam();
  // Frame numbers follow the slot order (1, 2, ...), the current picture's comes next.
  std::vector<int32_t> nums;
  for (size_t i = 0; i < c.orderKeys.size(); ++i) nums.push_back(int32_t(i + 1));
  ListFixture f(nums, int32_t(nums.size() + 1));
  for (size_t i = 0; i < c.orderKeys.size(); ++i) f.store.GetPicture(int32_t(i))->orderKey = c.orderKeys[i];
  f.current.orderKey = c.current;
  f.d.codingType = 3;
  f.d.numRefIdxActive[1] = f.d.numRefIdxActive[0];
  f.d.InitRefPicLists();
  SliceHeader h{};
  h.sliceType = kH264SliceB;
  const std::vector<ReorderEntry>* commands[2] = {&c.list0Commands, &c.list1Commands};
  for (int32_t x = 0; x < 2; ++x) {
    h.refPicListReorderingFlag[x] = commands[x]->empty() ? 0 : 1;
    int32_t n = 0;
    for (const ReorderEntry& e : *commands[x]) h.reorder[x][n++] = e;
    h.reorder[x][n++] = ReorderEntry{3, 0, 0};
    h.reorderCount[x] = n;
  }
  ASSERT_TRUE(f.d.ReorderRefPicList(h));
  for (int32_t x = 0; x < 2; ++x) {
    std::vector<int32_t> keys;
    for (int32_t r = 0; r < f.d.numRefIdxActive[x]; ++r) {
      const uint8_t* row = f.d.refLists + 8 * r;
      const PictureBuffer* p = f.d.PictureOfCode(row[x]);
      keys.push_back(p ? p->orderKey : -1);
      if (p) {
        EXPECT_EQ(row[x] & 1, 0);           // top first in column x
        EXPECT_EQ(row[4 + x], row[x] | 1);  // the frame's second row: its bottom field
        EXPECT_EQ(row[x + 2], row[x] | 1);  // bottom first in column x + 2
        EXPECT_EQ(row[6 + x], row[x]);
      }
    }
    EXPECT_EQ(keys, x ? c.expected1 : c.expected0) << "list " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BLists,
    ::testing::Values(
        BListCase{"both_sides", {16, 4, 12, 8}, 10, {}, {}, {8, 4, 12, 16}, {12, 16, 8, 4}},
        // Only earlier pictures: list 1 would equal list 0, so its first two entries swap.
        BListCase{"all_earlier_swaps_list1", {2, 6, 4}, 10, {}, {}, {6, 4, 2}, {4, 6, 2}},
        BListCase{"all_later", {12, 20, 16}, 10, {}, {}, {12, 16, 20}, {16, 12, 20}},
        // One reference: nothing to swap.
        BListCase{"single_reference", {4}, 10, {}, {}, {4}, {4}},
        // Frame numbers: slot 0 is frame 1, slot 3 frame 4; the current picture is frame 5.
        BListCase{"list0_commands_leave_list1", {16, 4, 12, 8}, 10, {{0, 4, 0}}, {}, {16, 8, 4, 12}, {12, 16, 8, 4}},
        BListCase{"list1_commands_leave_list0", {16, 4, 12, 8}, 10, {}, {{0, 1, 0}}, {8, 4, 12, 16}, {8, 12, 16, 4}}),
    [](const ::testing::TestParamInfo<BListCase>& info) { return std::string(info.param.what); });

// ---- Reference marking after a picture (8.2.5.3, 8.2.5.4.1) ----
class MarkingParser : public RecordingH264Parser {
 public:
  using StreamParser::current_;
  using StreamParser::table_;
};

struct MarkedRef {
  int32_t frameNum, orderKey;
  bool awaitingOutput;
};
struct MarkingCase {
  const char* what;
  std::vector<MarkedRef> refs;
  int32_t currentFrameNum, numRefFrames;
  std::vector<int32_t> mmcoDifferences;  // adaptive marking when not empty
  std::vector<int32_t> expectedStates;   // per reference; -1: its table entry was given back
};

class ReferenceMarking : public ::testing::TestWithParam<MarkingCase> {};

TEST_P(ReferenceMarking, LeavesTheRightReferences) {
  const MarkingCase& c = GetParam();
  MarkingParser parser;
  StreamParserConfig config{};
  ASSERT_TRUE(parser.Init(&config));
  FrameStore store;
  ASSERT_TRUE(store.Allocate(8, 48, 48, 80, 112, 0));
  for (size_t i = 0; i < c.refs.size(); ++i) {
    PictureBuffer* p = store.GetPicture(int32_t(i));
    p->state = 1;
    p->value5 = c.refs[i].frameNum;
    p->orderKey = c.refs[i].orderKey;
    p->awaitingOutput = c.refs[i].awaitingOutput ? 1 : 0;
    parser.table_[i] = p;
  }
  PictureBuffer* current = store.GetPicture(int32_t(c.refs.size()));
  current->state = 1;
  current->value5 = c.currentFrameNum;
  current->orderKey = 1000;
  parser.table_[c.refs.size()] = current;
  parser.current_ = current;
  H264HeaderDecoder& d = *parser.h264();
  d.numRefFrames = c.numRefFrames;
  d.currentFrameNumAbs = c.currentFrameNum;
  d.sliceTemplate.adaptiveRefPicMarking = c.mmcoDifferences.empty() ? 0 : 1;
  d.sliceTemplate.mmcoCount = int32_t(c.mmcoDifferences.size());
  for (size_t n = 0; n < c.mmcoDifferences.size(); ++n)
    d.sliceTemplate.mmcoDifferenceOfPicNums[n] = c.mmcoDifferences[n];
  parser.ApplyReferenceLimit(nullptr);
  for (size_t i = 0; i < c.refs.size(); ++i) {
    PictureBuffer* p = store.GetPicture(int32_t(i));
    const bool held = parser.table_[i] == p;
    EXPECT_EQ(held ? int32_t(p->state) : -1, c.expectedStates[i]) << c.what << " reference " << i;
  }
  EXPECT_EQ(current->state, 1u);
  for (PictureBuffer*& p : parser.table_) p = nullptr;
  parser.current_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReferenceMarking,
    ::testing::Values(
        // A reference B picture (frame 2) shown before the P picture (frame 1) it follows:
        // the window removes the smaller frame number, not the smaller order.
        MarkingCase{"window_by_frame_number", {{1, 8, true}, {2, 4, true}}, 3, 2, {}, {3, 1}},
        MarkingCase{"window_with_room", {{1, 8, true}, {2, 4, true}}, 3, 3, {}, {1, 1}},
        MarkingCase{"window_gives_a_shown_picture_back", {{1, 8, false}, {2, 4, true}}, 3, 2, {}, {-1, 1}},
        // Operation 1: picNumX = CurrPicNum - (difference_of_pic_nums_minus1 + 1).
        MarkingCase{"mmco1_names_one", {{1, 8, true}, {2, 4, true}}, 3, 4, {1}, {1, 3}},
        MarkingCase{"mmco1_names_two", {{1, 8, true}, {2, 4, false}}, 3, 4, {1, 2}, {3, -1}},
        MarkingCase{"mmco1_names_none", {{1, 8, true}, {2, 4, true}}, 3, 4, {5}, {1, 1}},
        // With adaptive marking the window does not run, even above num_ref_frames.
        MarkingCase{"mmco1_without_window", {{1, 8, true}, {2, 4, true}, {0, 0, true}}, 3, 1, {1}, {1, 3, 1}}),
    [](const ::testing::TestParamInfo<MarkingCase>& info) { return std::string(info.param.what); });

// ---- Hand-made streams: limits, per-slice lists, parameter-set ids ----
std::vector<uint8_t> Sps(int32_t id, int32_t widthMbs = 11) {
  RbspWriter w;
  w.Bits(66, 8);
  w.Bits(0xC0, 8);
  w.Bits(30, 8);
  w.Ue(id);
  w.Ue(0);  // log2_max_frame_num 4
  w.Ue(2);  // pic_order_cnt_type 2
  w.Ue(4);  // num_ref_frames
  w.Bits(0, 1);
  w.Ue(widthMbs - 1);  // 11 x 9 macroblocks unless told
  w.Ue(8);
  w.Bits(1, 1);  // frame_mbs_only
  w.Bits(1, 1);  // direct_8x8_inference
  w.Bits(0, 1);  // no cropping
  w.Bits(0, 1);  // no VUI
  return w.Unit(0x67);
}

std::vector<uint8_t> Pps(int32_t id, int32_t spsId, int32_t chromaOffset, int32_t redundant = 0) {
  RbspWriter w;
  w.Ue(id);
  w.Ue(spsId);
  w.Bits(0, 1);
  w.Bits(0, 1);
  w.Ue(0);
  w.Ue(0);
  w.Ue(0);
  w.Bits(0, 1);
  w.Bits(0, 2);
  w.Se(0);
  w.Se(0);
  w.Se(chromaOffset);
  w.Bits(1, 1);  // deblocking control present
  w.Bits(0, 1);
  w.Bits(redundant, 1);
  return w.Unit(0x68);
}

struct SliceFields {
  int32_t firstMb = 0;
  bool idr = false;
  int32_t frameNum = 0;
  int32_t ppsId = 0;
  int32_t refIdxOverride = 0;  // 0 none
  std::vector<ReorderEntry> reorder;
  bool reorderFlag = false;
  int32_t idc = 0, alpha = 0, beta = 0;
  int32_t redundantPicCnt = -1;  // -1: the set has no redundant_pic_cnt
};

std::vector<uint8_t> Slice(const SliceFields& s) {
  RbspWriter w;
  w.Ue(s.firstMb);
  w.Ue(s.idr ? 7 : 5);
  w.Ue(s.ppsId);
  w.Bits(s.frameNum, 4);
  if (s.idr) w.Ue(0);
  if (s.redundantPicCnt >= 0) w.Ue(s.redundantPicCnt);
  if (!s.idr) {
    w.Bits(s.refIdxOverride ? 1 : 0, 1);
    if (s.refIdxOverride) w.Ue(s.refIdxOverride - 1);
    w.Bits(s.reorderFlag ? 1 : 0, 1);
    if (s.reorderFlag) {
      for (const ReorderEntry& e : s.reorder) {
        w.Ue(e.idc);
        if (e.idc < 2) w.Ue(e.absDiffPicNum - 1);
      }
      w.Ue(3);
    }
  }
  if (s.idr) {
    w.Bits(0, 2);
  } else {
    w.Bits(0, 1);
  }
  w.Se(0);
  w.Ue(s.idc);
  if (s.idc != 1) {
    w.Se(s.alpha);
    w.Se(s.beta);
  }
  w.Bits(0xA5A5, 16);  // stands for the slice data
  return w.Unit(s.idr ? 0x65 : 0x41);
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& units) {
  std::vector<uint8_t> out;
  for (const auto& u : units) out.insert(out.end(), u.begin(), u.end());
  return out;
}

TEST(HandMadeStreams, RefusesReferenceCountsAndCommandsBeyondTheLimits) {
  SliceFields idr;
  idr.idr = true;
  SliceFields p1;
  p1.frameNum = 1;
  SliceFields tooManyRefs = p1;
  tooManyRefs.frameNum = 2;
  tooManyRefs.refIdxOverride = 17;
  SliceFields tooManyCommands = p1;
  tooManyCommands.frameNum = 2;
  tooManyCommands.reorderFlag = true;
  tooManyCommands.reorder = {{1, 1, 0}, {0, 1, 0}, {1, 1, 0}};  // three for one entry
  SliceFields p2 = p1;
  p2.frameNum = 2;
  RecordingH264Parser parser;
  ParseStream(parser, Join({Sps(0), Pps(0, 0, -2), Slice(idr), Slice(p1), Slice(tooManyRefs),
                            Slice(tooManyCommands), Slice(p2)}));
  ASSERT_EQ(parser.pictures.size(), 3u);
  // The last picture is the valid slice alone: both refused slices were dropped by the parser.
  ASSERT_EQ(parser.pictures[2].slices.size(), 1u);
  const RecordedSlice& last = parser.pictures[2].slices[0];
  EXPECT_EQ(last.preparation, SlicePreparation::kDecode);
  EXPECT_EQ(last.header.frameNum, 2);
  EXPECT_EQ(last.header.refPicListReorderingFlag[0], 0);
  EXPECT_EQ(last.header.numRefIdxActive[0], 1);
}

TEST(HandMadeStreams, EachSliceStartsFromTheInitialLists) {
  SliceFields idr;
  idr.idr = true;
  SliceFields p1;
  p1.frameNum = 1;
  SliceFields first;
  first.frameNum = 2;
  first.refIdxOverride = 2;
  first.reorderFlag = true;
  first.reorder = {{0, 2, 0}};  // frame 0 to the front
  SliceFields second = first;
  second.firstMb = 50;
  second.reorderFlag = false;
  RecordingH264Parser parser;
  ParseStream(parser, Join({Sps(0), Pps(0, 0, -2), Slice(idr), Slice(p1), Slice(first),
                            Slice(second)}));
  ASSERT_EQ(parser.pictures.size(), 3u);
  const RecordedPicture& p = parser.pictures[2];
  ASSERT_EQ(p.slices.size(), 2u);
  H264HeaderDecoder& d = *parser.h264();
  auto frameOf = [&](const RecordedSlice& s, int32_t r) {
    return d.FindSps(0) ? int32_t(s.lists[8 * r] >> 1) : -1;
  };
  // Store indices: the IDR picture and P1 hold different buffers.
  EXPECT_NE(frameOf(p.slices[0], 0), frameOf(p.slices[1], 0));
  EXPECT_EQ(frameOf(p.slices[0], 0), frameOf(p.slices[1], 1));
  EXPECT_EQ(frameOf(p.slices[0], 1), frameOf(p.slices[1], 0));
}

TEST(HandMadeStreams, SlicesSelectTheirPictureParameterSetById) {
  SliceFields idr;
  idr.idr = true;
  idr.ppsId = 5;
  idr.idc = 2;
  idr.alpha = 1;
  idr.beta = -1;
  SliceFields p1;
  p1.frameNum = 1;
  p1.ppsId = 0;
  RecordingH264Parser parser;
  ParseStream(parser, Join({Sps(3), Pps(0, 3, -2), Pps(5, 3, 4), Slice(idr), Slice(p1)}));
  ASSERT_EQ(parser.pictures.size(), 2u);
  const SliceHeader& h = parser.pictures[0].slices[0].header;
  EXPECT_EQ(h.picParameterSetId, 5);
  // idc 2 is kept: the deblocking filter leaves the slice's boundary edges alone.
  EXPECT_EQ(h.disableDeblockingFilterIdc, 2);
  EXPECT_EQ(h.sliceAlphaC0Offset, 2);
  EXPECT_EQ(h.sliceBetaOffset, -2);
  // The last picture's set is the active one.
  EXPECT_EQ(parser.h264()->chromaQpIndexOffset, -2);
  EXPECT_EQ(parser.h264()->activePpsId, 0);
  // Without VUI timing: 29.97 frames per second.
  StreamFormat format{};
  ASSERT_TRUE(parser.GetStreamFormat(&format));
  EXPECT_EQ(format.frameDuration, 333666);
}

// A SEI unit between two slices of a picture and a redundant slice after them: the picture is
// its two primary slices, and the units in between are passed over, not decoded as slices.
TEST(HandMadeStreams, OnlyThePrimarySlicesOfAPictureAreDecoded) {
  SliceFields idr;
  idr.idr = true;
  idr.redundantPicCnt = 0;
  SliceFields second = idr;
  second.firstMb = 40;
  SliceFields redundant = idr;
  redundant.redundantPicCnt = 1;
  SliceFields p1;
  p1.frameNum = 1;
  p1.redundantPicCnt = 0;
  RbspWriter sei;
  sei.Bits(5, 8);   // user_data_unregistered
  sei.Bits(17, 8);  // 17 bytes
  for (int32_t i = 0; i < 17; ++i) sei.Bits(0x41, 8);
  RecordingH264Parser parser;
  ParseStream(parser, Join({Sps(0), Pps(0, 0, 0, 1), Slice(idr), sei.Unit(0x06), Slice(second),
                            Slice(redundant), Slice(p1)}));
  ASSERT_EQ(parser.pictures.size(), 2u);
  const RecordedPicture& first = parser.pictures[0];
  ASSERT_EQ(first.slices.size(), 2u);
  EXPECT_EQ(first.slices[0].header.firstMbInSlice, 0);
  EXPECT_EQ(first.slices[1].header.firstMbInSlice, 40);
  EXPECT_EQ(first.slices[1].preparation, SlicePreparation::kDecode);
  EXPECT_EQ(first.unitCount, 4);  // slice, SEI, slice, redundant slice
  EXPECT_EQ(parser.pictures[1].slices.size(), 1u);
}

// A new size without an IDR picture: the pictures of the old size are all output first, and a P
// picture of the new size finds no reference of the old one (their planes have the old layout).
TEST(HandMadeStreams, ANewSizeKeepsNoReferenceOfTheOldOne) {
  SliceFields idr;
  idr.idr = true;
  SliceFields p1;
  p1.frameNum = 1;
  SliceFields p2 = p1;
  p2.frameNum = 2;
  RecordingH264Parser parser;
  ParseStream(parser, Join({Sps(0), Pps(0, 0, 0), Slice(idr), Slice(p1), Sps(0, 12), Slice(p2),
                            Slice(idr)}));
  ASSERT_EQ(parser.pictures.size(), 3u);  // the IDR, P1 and the second IDR; P2 had no reference
  EXPECT_EQ(parser.pictures[2].slices[0].header.nalUnitType, 5);
  EXPECT_EQ(parser.outputKeys.size(), 3u);
}

TEST(HandMadeStreams, SliceOfAnUnknownSetIsDropped) {
  SliceFields idr;
  idr.idr = true;
  idr.ppsId = 7;
  SliceFields idr2;
  idr2.idr = true;
  RecordingH264Parser parser;
  ParseStream(parser, Join({Sps(0), Pps(0, 0, 0), Slice(idr), Slice(idr2)}));
  EXPECT_EQ(parser.pictures.size(), 1u);
}
}  // namespace

namespace {
// ---- Tables ----
// The frame zigzag walks the anti-diagonals x + y = d, upwards (y falling) on even d.
std::vector<uint8_t> ZigzagByWalk(int32_t n) {
  std::vector<uint8_t> order;
  for (int32_t d = 0; d <= 2 * (n - 1); ++d) {
    for (int32_t k = 0; k <= d; ++k) {
      const int32_t y = (d % 2 == 0) ? d - k : k, x = d - y;
      if (x < n && y < n) order.push_back(uint8_t(y * n + x));
    }
  }
  return order;
}

TEST(H264Tables, ZigzagScansWalkTheAntiDiagonals) {
  const std::vector<uint8_t> four = ZigzagByWalk(4), eight = ZigzagByWalk(8);
  EXPECT_EQ(std::vector<uint8_t>(h264_tables::kZigzag4x4, h264_tables::kZigzag4x4 + 16), four);
  EXPECT_EQ(std::vector<uint8_t>(h264_tables::kZigzag8x8, h264_tables::kZigzag8x8 + 64), eight);
  EXPECT_EQ(h264_tables::kZigzag4x4[2], 4);  // spot: the third coefficient is (0, 1)
  EXPECT_EQ(h264_tables::kZigzag8x8[63], 63);
}

TEST(H264Tables, SampleAspectRatiosOfTableE1) {
  struct Spot {
    int32_t idc, w, h;
  } spots[] = {{1, 1, 1}, {2, 12, 11}, {3, 10, 11}, {4, 16, 11}, {5, 40, 33}, {13, 160, 99}, {14, 4, 3}, {16, 2, 1}};
  for (const Spot& s : spots) {
    EXPECT_EQ(h264_tables::kSampleAspect[s.idc][0], s.w) << s.idc;
    EXPECT_EQ(h264_tables::kSampleAspect[s.idc][1], s.h) << s.idc;
  }
  // Every ratio is in lowest terms.
  for (int32_t idc = 1; idc <= 16; ++idc) {
    int32_t a = h264_tables::kSampleAspect[idc][0], b = h264_tables::kSampleAspect[idc][1];
    while (b) {
      const int32_t t = a % b;
      a = b;
      b = t;
    }
    EXPECT_EQ(a, 1) << idc;
  }
}
}  // namespace
