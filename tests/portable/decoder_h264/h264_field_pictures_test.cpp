// Field pictures on hand-made streams of I_PCM and skipped macroblocks (no Debian encoder
// writes field pictures): ffmpeg's decode is the oracle for the pictures, ffprobe for the
// field flags, and the recording parser shows the pairing, the order keys and the lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_field_stream_writer.h"
#include "tests/portable/decoder_h264/h264_test_streams.h"

namespace {
using field_stream::Field;
using field_stream::kFieldMbs;

constexpr size_t kFrameBytes = 96 * 96 * 3 / 2;

// Streams and ffmpeg's files are named with the process id: other checkouts may run the same
// cases at once in the same temporary directory.
std::string Unique(const std::string& name) { return name + "_" + std::to_string(getpid()); }

std::string AllPcm() { return std::string(kFieldMbs, 'P'); }
// Mostly skipped, with a few I_PCM macroblocks whose edges with the skipped ones are filtered.
std::string SkipsAround(const std::string& pcmAt) {
  std::string mbs(kFieldMbs, 'S');
  for (char c : pcmAt) mbs[size_t(c - 'a')] = 'P';
  return mbs;
}

Field Make(int32_t type, bool idr, int32_t frameNum, int32_t bottom, int32_t lsb, std::string mbs, int32_t seed) {
  // inter QP 46 skips beside QP 0 I_PCM: the edges are filtered
  return field_stream::MakeField(type, idr, frameNum, bottom, lsb, std::move(mbs), seed, 20);
}

void ExpectEqualsFfmpeg(const std::string& name, const std::vector<uint8_t>& stream, size_t frames) {
  DecodeOptions options;
  options.codecKind = 4;
  const DecodeRun run = DecodeStream(stream, options);
  const std::vector<uint8_t> oracle = FfmpegDecode(Unique(name), stream, "-f h264");
  ASSERT_EQ(oracle.size(), frames * kFrameBytes) << "ffmpeg's decode";
  ASSERT_EQ(run.pictures.size(), frames);
  for (size_t i = 0; i < frames; ++i) {
    const std::vector<uint8_t> want(oracle.begin() + i * kFrameBytes, oracle.begin() + (i + 1) * kFrameBytes);
    const std::vector<uint8_t>& got = run.pictures[i].i420;
    ASSERT_EQ(got.size(), want.size());
    size_t first = 0;
    while (first < want.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, want.size()) << "frame " << i << ": first difference at byte " << first << " (line "
                                  << (first < 96 * 96 ? first / 96 : (first - 96 * 96) / 48) << ")";
  }
}

// IDR top field of I_PCM, then its bottom field: skipped macroblocks that predict from the top
// field (the other parity: the chroma vector moves a quarter line) around a few I_PCM ones.
std::vector<Field> IdrPair() {
  return {Make(2, true, 0, 0, 0, AllPcm(), 1), Make(0, false, 0, 1, 1, SkipsAround("ahm"), 2)};
}

TEST(H264FieldPictures, IdrTopAndSkippedBottomEqualFfmpeg) {
  ExpectEqualsFfmpeg("field_idr_pair", field_stream::Stream(2, IdrPair()), 1);
}

// Frame 1 as a P field pair with two references each. The top field moves the bottom field of
// frame 0 to the front (field picture number 0: the other parity); the bottom field moves its
// own frame's top field to the front (number 2 x 1: the other parity of the current frame).
std::vector<Field> TwoPairs(bool withCommands) {
  std::vector<Field> fields = IdrPair();
  fields[1].mbs = AllPcm();
  Field top = Make(0, false, 1, 0, 4, SkipsAround("cjp"), 3);
  Field bottom = Make(0, false, 1, 1, 5, SkipsAround("bgq"), 4);
  top.refIdxActive = bottom.refIdxActive = 2;
  if (withCommands) {
    top.reorder = {{0, 3}};     // CurrPicNum 3 - 3 = 0
    bottom.reorder = {{0, 1}};  // 3 - 1 = 2
  }
  fields.push_back(top);
  fields.push_back(bottom);
  return fields;
}

TEST(H264FieldPictures, ResidualsUseTheFieldScan) {
  // The DC coefficient at scan position 1 lies below the first one in a field (field scan), not
  // beside it (zigzag).
  std::vector<Field> fields = IdrPair();
  fields[0].mbs[0] = 'D';
  fields[0].qpDelta = 14;
  fields[0].disableDeblocking = 1;
  ExpectEqualsFfmpeg("field_residual", field_stream::Stream(2, fields), 1);
}

TEST(H264FieldPictures, FieldVectorStrengthsEqualFfmpeg) {
  // Inter macroblocks without residual whose vectors grow by half a field line from left to
  // right: 2 quarter field lines are 4 quarter frame lines, so their edges are filtered (bS 1).
  std::vector<Field> fields = IdrPair();
  fields[1].mbs = std::string(kFieldMbs, 'V');
  ExpectEqualsFfmpeg("field_vectors", field_stream::Stream(2, fields), 1);
}

TEST(H264FieldPictures, ReorderedFieldListsEqualFfmpeg) {
  ExpectEqualsFfmpeg("field_reordered", field_stream::Stream(2, TwoPairs(true)), 2);
}

TEST(H264FieldPictures, FieldMarkingCommandsEqualFfmpeg) {
  // Frame 1's top field marks B0 (field picture number 3 - 3 = 0) unused: its bottom field then
  // lists T1, T0 and predicts from its own top field instead of B0.
  std::vector<Field> fields = TwoPairs(false);
  fields[2].unmark = {3};
  ExpectEqualsFfmpeg("field_marking", field_stream::Stream(2, fields), 2);
  RecordingH264Parser parser;
  ParseStream(parser, field_stream::Stream(2, fields));
  ASSERT_EQ(parser.pictures.size(), 4u);
  const uint8_t* lists = parser.pictures[3].slices.at(0).lists;
  const uint8_t b = lists[2];  // T1
  EXPECT_EQ(b & 1, 0);
  EXPECT_EQ(lists[4 + 2], parser.pictures[2].slices.at(0).lists[0]);  // T0, the top field's first
}

TEST(H264FieldPictures, InitialFieldListsEqualFfmpeg) {
  ExpectEqualsFfmpeg("field_initial", field_stream::Stream(2, TwoPairs(false)), 2);
}

// Bottom field first: each frame starts with its bottom field, the top field predicts from it.
std::vector<Field> BottomFirst() {
  return {Make(2, true, 0, 1, 0, AllPcm(), 5), Make(0, false, 0, 0, 1, SkipsAround("dkr"), 6),
          Make(0, false, 1, 1, 4, SkipsAround("aen"), 7), Make(0, false, 1, 0, 5, SkipsAround("fio"), 8)};
}

TEST(H264FieldPictures, BottomFieldFirstPairsEqualFfmpeg) {
  ExpectEqualsFfmpeg("field_bff", field_stream::Stream(2, BottomFirst()), 2);
}

TEST(H264FieldPictures, SkippedBFieldsEqualFfmpeg) {
  // F0 (I/P), F2 (P/P), then F1 as a non-reference B pair of skipped macroblocks (spatial direct
  // from the P fields' motion and F2's colocated fields) and a few I_PCM ones; top and bottom
  // field first.
  for (const bool bff : {false, true}) {
    const int32_t first = bff ? 1 : 0;
    std::vector<Field> fields = {Make(2, true, 0, first, 0, AllPcm(), 1), Make(0, false, 0, 1 - first, 1, SkipsAround("bhn"), 2),
                                 Make(0, false, 1, first, 8, SkipsAround("cio"), 3), Make(0, false, 1, 1 - first, 9, SkipsAround("djp"), 4)};
    for (const int32_t parity : {first, 1 - first}) {
      Field b = Make(1, false, 2, parity, parity == first ? 4 : 5, SkipsAround(parity ? "ek" : "fl"), 5 + parity);
      b.nalRefIdc = 0;
      b.refIdxActive = 2;
      fields.push_back(b);
    }
    ExpectEqualsFfmpeg(bff ? "field_b_bff" : "field_b_tff", field_stream::Stream(2, fields), 3);
  }
}

// ---- Field flags of the output: interlaced and top field first as ffprobe reports them ----
struct ProbedFlags {
  int32_t interlaced, topFieldFirst;
};
std::vector<ProbedFlags> FfprobeFieldFlags(const std::string& name, const std::vector<uint8_t>& stream) {
  const std::string path = ::testing::TempDir() + "/" + name + ".264";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  const std::string out = path + ".flags";
  const std::string command = "ffprobe -v error -show_entries frame=interlaced_frame,top_field_first -of csv=p=0 " +
                              path + " > " + out;
  std::vector<ProbedFlags> flags;
  if (std::system(command.c_str()) != 0) return flags;
  // "interlaced_frame,top_field_first" per frame, at times with a trailing comma and an
  // empty line of side data after it.
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    ProbedFlags f{};
    if (std::sscanf(line.c_str(), "%d,%d", &f.interlaced, &f.topFieldFirst) == 2) flags.push_back(f);
  }
  return flags;
}

// Every picture's interlaced byte, and an interlaced one's top-field-first byte, equal ffprobe's
// flags; without the
// keep-field-flags word both bytes are 0.
void ExpectFlagsFollowFfprobe(const std::string& name, const std::vector<uint8_t>& stream, size_t pictures) {
  const std::vector<ProbedFlags> probed = FfprobeFieldFlags(Unique(name), stream);
  ASSERT_EQ(probed.size(), pictures) << name;
  DecodeOptions options;
  options.codecKind = 4;
  const DecodeRun run = DecodeStream(stream, options);
  ASSERT_EQ(run.pictures.size(), pictures) << name;
  for (size_t i = 0; i < pictures; ++i) {
    EXPECT_EQ(int32_t(run.pictures[i].info.interlaced), probed[i].interlaced) << name << " " << i;
    // The field order of a progressive frame means nothing (ffprobe says 0, the decoder keeps
    // the frame's field order counts' order).
    if (probed[i].interlaced) {
      EXPECT_EQ(int32_t(run.pictures[i].info.topFieldFirst), probed[i].topFieldFirst) << name << " " << i;
    }
  }
  options.keepFieldFlags = 0;
  const DecodeRun plain = DecodeStream(stream, options);
  ASSERT_EQ(plain.pictures.size(), pictures);
  for (const DecodedPicture& p : plain.pictures) {
    EXPECT_EQ(p.info.interlaced, 0);
    EXPECT_EQ(p.info.topFieldFirst, 0);
  }
}

TEST(H264FieldFlags, FieldPairsFollowFfprobe) {
  ExpectFlagsFollowFfprobe("flags_tff", field_stream::Stream(2, TwoPairs(false)), 2);
  ExpectFlagsFollowFfprobe("flags_bff", field_stream::Stream(2, BottomFirst()), 2);
}

TEST(H264FieldFlags, FramePicturesOfAFieldStreamAreProgressive) {
  // A frame coded as a frame (no MBAFF) between field pairs: not interlaced, as ffprobe says.
  std::vector<Field> fields = TwoPairs(false);
  Field frame = Make(2, false, 2, 0, 8, std::string(2 * kFieldMbs, 'P'), 9);
  frame.frame = true;
  fields.push_back(frame);
  const std::vector<uint8_t> stream = field_stream::Stream(2, fields);
  ExpectFlagsFollowFfprobe("flags_paff", stream, 3);
  ExpectEqualsFfmpeg("paff", stream, 3);
}

TEST(H264FieldFlags, MbaffFramesFollowFfprobe) {
  // x264's MBAFF frames, top or bottom field first, with B pictures between them; and
  // progressive frames, which are not interlaced.
  for (const char* order : {"--tff", "--bff"}) {
    const std::vector<uint8_t> stream =
        MakeX264Stream(Unique(std::string("flags_mbaff") + order), std::string("--interlaced --bframes 2 ") + order, "176x144", 6);
    ASSERT_FALSE(stream.empty());
    ExpectFlagsFollowFfprobe(std::string("flags_mbaff") + order, stream, 6);
  }
  const std::vector<uint8_t> progressive = MakeX264Stream(Unique("flags_progressive"), "--bframes 2", "176x144", 6);
  ASSERT_FALSE(progressive.empty());
  ExpectFlagsFollowFfprobe("flags_progressive", progressive, 6);
}

// ---- Pairing, order keys and lists, seen by the recording parser ----
TEST(H264FieldPictures, BottomFirstFramesAreOutputInOrder) {
  // Decoding order F0 F2 F1 (F1 a non-reference B pair), every frame bottom field first: each
  // frame is keyed by its first (bottom) field, so F1 comes out between F0 and F2.
  std::vector<Field> fields = {Make(2, true, 0, 1, 0, AllPcm(), 1), Make(2, false, 0, 0, 1, AllPcm(), 2),
                               Make(0, false, 1, 1, 8, AllPcm(), 3), Make(0, false, 1, 0, 9, AllPcm(), 4)};
  for (int32_t bottom : {1, 0}) {
    Field b = Make(1, false, 2, bottom, bottom ? 4 : 5, AllPcm(), 5);
    b.nalRefIdc = 0;
    fields.push_back(b);
  }
  RecordingH264Parser parser;
  const ParsedRun run = ParseStream(parser, field_stream::Stream(2, fields));
  ASSERT_EQ(run.outputKeys.size(), 3u);
  EXPECT_LT(run.outputKeys[0], run.outputKeys[1]);
  EXPECT_LT(run.outputKeys[1], run.outputKeys[2]);
  // F1's key is its bottom field's order count (4) on F0's scale (0), below F2's (8).
  EXPECT_EQ(run.outputKeys[1] - run.outputKeys[0], 4);
  EXPECT_EQ(run.outputKeys[2] - run.outputKeys[0], 8);
}

TEST(H264FieldPictures, SecondFieldListsHoldTheirFirstField) {
  RecordingH264Parser parser;
  ParseStream(parser, field_stream::Stream(2, TwoPairs(true)));
  ASSERT_EQ(parser.pictures.size(), 4u);
  // Store indexes: frame 0 is picture a, frame 1 picture b (codes 2a, 2a + 1, 2b, 2b + 1).
  const RecordedPicture& idrBottom = parser.pictures[1];
  // The IDR's bottom field: list 0 is its own top field alone (columns 2-3).
  const uint8_t a = idrBottom.slices.at(0).lists[2];
  EXPECT_EQ(a & 1, 0);
  EXPECT_EQ(idrBottom.slices[0].lists[4 + 2], 0xFF);
  EXPECT_EQ(idrBottom.slices[0].lists[0], 0xFF);  // not in the top field's columns
  const RecordedPicture& top = parser.pictures[2];
  const RecordedPicture& bottom = parser.pictures[3];
  const uint8_t b = uint8_t(bottom.slices.at(0).lists[2] & ~1);
  EXPECT_NE(a, b);
  // Top field of frame 1, reordered: B0 (number 0) first, then T0.
  EXPECT_EQ(top.slices.at(0).lists[0], a + 1);
  EXPECT_EQ(top.slices[0].lists[4], a);
  // Bottom field of frame 1, reordered: its own top field T1 (number 2) first, then B0 (the
  // list's two entries; T1's earlier entry is gone).
  EXPECT_EQ(bottom.slices[0].lists[2], b);
  EXPECT_EQ(bottom.slices[0].lists[4 + 2], a + 1);
}

}  // namespace
