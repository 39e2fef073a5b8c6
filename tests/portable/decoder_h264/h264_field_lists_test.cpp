// Reference lists of field pictures as tables: the initial order with parity alternation
// (8.2.4.2.2, 8.2.4.2.4, 8.2.4.2.5) and reordering with field picture numbers (8.2.4.3.1).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "h264_test_streams.h"

namespace {

// Frames F0..F(n-1) in store slots 0..n-1 (frame number i, field order counts 8i and 8i + 1);
// the current frame is slot n, numbered n, at field order counts 8n - 4 (B) or 8n, 8n + 1.
struct FieldListFixture {
  FrameStore store;
  HeaderOnlyDecoder d;
  uint8_t table[128];
  FieldListFixture(int32_t frames, int32_t structure, bool secondField, bool b) {
    EXPECT_TRUE(store.Allocate(16, 48, 48, 80, 112, 0));
    std::memset(table, 0xFF, sizeof(table));
    int32_t rows = 0;
    for (int32_t i = 0; i < frames; ++i) {
      PictureBuffer* p = store.GetPicture(i);
      p->state = 1;
      p->value5 = i;
      p->orderKey = 8 * i;
      d.fieldOrderKey[i][0] = 8 * i;
      d.fieldOrderKey[i][1] = 8 * i + 1;
      const uint8_t t = uint8_t(2 * i), bt = uint8_t(2 * i + 1);
      const uint8_t entry[8] = {t, t, bt, bt, bt, bt, t, t};
      std::memcpy(table + 4 * rows, entry, 8);
      rows += 2;
    }
    // Frame numbers above are the references'; a B frame between F(n-2) and F(n-1) is
    // numbered n and ordered at 8(n-1) - 4.
    PictureBuffer* cur = store.GetPicture(frames);
    cur->state = b ? 0 : 1;
    cur->value5 = frames;
    const int32_t key = b ? 8 * (frames - 1) - 4 : 8 * frames;
    cur->orderKey = key;
    d.fieldOrderKey[frames][0] = key;
    d.fieldOrderKey[frames][1] = key + 1;
    if (secondField) {
      // The first field's row, as the stream parser adds it for its second field.
      uint8_t* row = table + 4 * rows++;
      if (structure == 2) row[2] = row[3] = uint8_t(2 * frames);
      else row[0] = row[1] = uint8_t(2 * frames + 1);
    }
    d.currentPicture = cur;
    d.currentFrameNumAbs = frames;
    d.refIndexTable = table;
    d.refEntryCount = rows;
    d.codingType = b ? 3 : 2;
    d.pictureStructure = structure;
    d.log2MaxFrameNum = 4;
    d.numRefIdxActive[0] = d.numRefIdxActive[1] = rows;
    std::memcpy(d.refLists, table, sizeof(table));
  }
  // List x as names: T<i> / B<i> for the fields of frame i, "-" for none.
  std::string List(int32_t x) const {
    std::string out;
    const int32_t column = x + (d.pictureStructure == 2 ? 2 : 0);
    for (int32_t r = 0; r < d.numRefIdxActive[x]; ++r) {
      const uint8_t code = d.refLists[4 * r + column];
      if (!out.empty()) out += ' ';
      out += code == 0xFF ? std::string("-") : std::string(code & 1 ? "B" : "T") + std::to_string(code >> 1);
    }
    return out;
  }
};

struct InitialCase {
  const char* what;
  int32_t frames, structure;
  bool secondField, b;
  const char* list0;
  const char* list1;
};

class FieldInitialLists : public ::testing::TestWithParam<InitialCase> {};

TEST_P(FieldInitialLists, AlternateParityFromTheSortedFrames) {
  const InitialCase& c = GetParam();
  FieldListFixture f(c.frames, c.structure, c.secondField, c.b);
  f.d.InitRefPicLists();
  EXPECT_EQ(f.List(0), c.list0);
  if (c.b) EXPECT_EQ(f.List(1), c.list1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldInitialLists,
    ::testing::Values(
        // P: frames by frame number, newest first; the current parity first, then alternating.
        InitialCase{"p_top_first_field", 2, 1, false, false, "T1 B1 T0 B0", ""},
        InitialCase{"p_bottom_first_field", 2, 2, false, false, "B1 T1 B0 T0", ""},
        // A second field: its own first field is the newest frame, of the other parity.
        InitialCase{"p_bottom_second_field", 2, 2, true, false, "B1 T2 B0 T1 T0", ""},
        InitialCase{"p_top_second_field", 2, 1, true, false, "T1 B2 T0 B1 B0", ""},
        InitialCase{"p_second_field_of_first_frame", 0, 2, true, false, "T0", ""},
        // B at order 4 between F0 (0, 1) and F1 (8, 9): list 0 the earlier frame first.
        InitialCase{"b_top", 2, 1, false, true, "T0 B0 T1 B1", "T1 B1 T0 B0"},
        InitialCase{"b_bottom", 2, 2, false, true, "B0 T0 B1 T1", "B1 T1 B0 T0"},
        // F0 (0), F1 (8), F2 (16), the B at 12: list 0 F1, F0, then F2; list 1 F2, then F1, F0.
        InitialCase{"b_three_frames", 3, 1, false, true, "T1 B1 T0 B0 T2 B2", "T2 B2 T1 B1 T0 B0"}),
    [](const ::testing::TestParamInfo<InitialCase>& info) { return std::string(info.param.what); });

struct FieldReorderCase {
  const char* what;
  std::vector<ReorderEntry> commands;  // without the end mark
  const char* list0;
};

class FieldReordering : public ::testing::TestWithParam<FieldReorderCase> {};

TEST_P(FieldReordering, MovesTheNamedField) {
  // The bottom (second) field of frame 2, CurrPicNum 2 x 2 + 1 = 5, initial list
  // B1 T2 B0 T1 T0: an odd picture number names a bottom field, an even one a top field.
  FieldListFixture f(2, 2, true, false);
  f.d.InitRefPicLists();
  const SliceHeader h = PSliceReordering(GetParam().commands);
  ASSERT_TRUE(f.d.ReorderRefPicList(h));
  EXPECT_EQ(f.List(0), GetParam().list0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldReordering,
    ::testing::Values(
        FieldReorderCase{"nothing", {}, "B1 T2 B0 T1 T0"},
        FieldReorderCase{"own_first_field", {{0, 1, 0}}, "T2 B1 B0 T1 T0"},          // 4: top of 2
        FieldReorderCase{"already_first", {{0, 2, 0}}, "B1 T2 B0 T1 T0"},            // 3: bottom of 1
        FieldReorderCase{"top_keeps_its_bottom", {{0, 3, 0}}, "T1 B1 T2 B0 T0"},     // 2: top of 1
        FieldReorderCase{"oldest_bottom", {{0, 4, 0}}, "B0 B1 T2 T1 T0"},            // 1: bottom of 0
        FieldReorderCase{"two_moves", {{0, 5, 0}, {1, 3, 0}}, "T0 B1 T2 B0 T1"},     // 0, then 3
        FieldReorderCase{"before_the_idr_names_none", {{0, 6, 0}}, "- B1 T2 B0 T1"}),
    [](const ::testing::TestParamInfo<FieldReorderCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {
// ---- Field order counts (8.2.1): each field sets the count of its own parity ----
struct FieldPocStep {
  int32_t structure, frameNum, lsb, top, bottom;
};
struct FieldPocCase {
  const char* what;
  int32_t pocType;
  std::vector<FieldPocStep> steps;  // the first one an IDR
};

class FieldPocs : public ::testing::TestWithParam<FieldPocCase> {};

TEST_P(FieldPocs, EachFieldSetsItsOwnCount) {
  RecordingH264Parser parser;
  StreamParserConfig config{};
  ASSERT_TRUE(parser.Init(&config));
  H264HeaderDecoder& d = *parser.h264();
  d.picOrderCntType = GetParam().pocType;
  d.log2MaxPicOrderCntLsb = 4;
  d.log2MaxFrameNum = 4;
  d.numRefFramesInPicOrderCntCycle = 1;
  d.offsetForRefFrame[0] = 4;
  d.offsetForTopToBottomField = 1;
  bool first = true;
  for (const FieldPocStep& s : GetParam().steps) {
    d.pictureStructure = s.structure;
    d.frameNum = s.frameNum;
    d.pocValue = s.lsb;
    d.deltaPicOrderCnt0 = 0;
    d.deltaPicOrderCntBottom = 0;
    parser.ComputePoc(first ? 5 : 1, 3);
    first = false;
    EXPECT_EQ(parser.topFieldOrderCnt(), s.top) << s.structure << " " << s.lsb;
    EXPECT_EQ(parser.bottomFieldOrderCnt(), s.bottom) << s.structure << " " << s.lsb;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldPocs,
    ::testing::Values(
        // Type 0: the lsb is the field's own count; the other parity keeps its value.
        FieldPocCase{"lsb_top_first", 0, {{1, 0, 0, 0, 0}, {2, 0, 1, 0, 1}, {1, 1, 4, 4, 1}, {2, 1, 5, 4, 5}}},
        FieldPocCase{"lsb_bottom_first", 0, {{2, 0, 0, 0, 0}, {1, 0, 1, 1, 0}, {2, 1, 4, 1, 4}, {1, 1, 5, 5, 4}}},
        // Type 1: a bottom field adds offset_for_top_to_bottom_field to the expected count.
        FieldPocCase{"cycle_fields", 1, {{1, 0, 0, 0, 1}, {2, 0, 0, 0, 1}, {1, 1, 0, 4, 5}, {2, 1, 0, 4, 5}}}),
    [](const ::testing::TestParamInfo<FieldPocCase>& info) { return std::string(info.param.what); });
}  // namespace
