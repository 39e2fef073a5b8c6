// MBAFF frames written by hand (CAVLC): pairs of skipped top and coded bottom macroblocks, whose
// field flag comes with the bottom one, and explicit weights in field macroblocks, which look
// their weights up at ref_idx >> 1 (x264 writes neither). ffmpeg's decode is the oracle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>

#include <string>
#include <vector>

#include "decoder/portable/picture_callbacks.h"
#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_field_stream_writer.h"
#include "tests/portable/decoder_h264/h264_hand_made_compare.h"

namespace {
using field_stream::Field;
using field_stream::Inter;
using field_stream::kFieldMbs;
using field_stream::Settings;
using field_stream::WeightEntry;

constexpr int32_t kFrameMbs = 2 * kFieldMbs;
// The pairs' kinds, 6 x 3: field and frame pairs beside and above each other.
constexpr const char* kPairs = "frffrf" "rfrrff" "ffrfrr";

// An MBAFF frame; `mbs` per pair ("top bottom" letters, 18 pairs).
Field Frame(int32_t type, bool idr, int32_t frameNum, int32_t lsb, const std::string& mbs, int32_t seed) {
  Field f;
  f.frame = true;
  f.sliceType = type;
  f.idr = idr;
  f.frameNum = frameNum;
  f.pocLsb = lsb;
  f.mbs = mbs;
  f.pairs = kPairs;
  f.seed = seed;
  f.qpDelta = type == 2 ? 0 : 8;
  return f;
}

// Inter macroblocks for every 'I' of f.mbs: reference indexes in each macroblock's own units
// (a field macroblock's 0..3 name the fields of the two frames), varied vectors.
void AddInter(Field* f, int32_t lists) {
  int32_t k = 0;
  for (size_t mb = 0; mb < f->mbs.size(); ++mb) {
    if (f->mbs[mb] != 'I') continue;
    const bool field = f->pairs[mb / 2] == 'f';
    const int32_t refs = field ? 2 * f->refIdxActive : f->refIdxActive;
    Inter m;
    m.lists = lists == 3 ? 1 + k % 3 : lists;
    for (int32_t list = 0; list < 2; ++list) {
      m.ref[list] = (k + 3 * list) % refs;
      m.mvd[list][0] = (k * 7 + 3 * list) % 17 - 8;
      m.mvd[list][1] = (k * 5 + list) % 11 - 5;
    }
    f->inter.push_back(m);
    ++k;
  }
}

WeightEntry Weights(int32_t i) {
  WeightEntry e;
  e.luma = true;
  e.lumaWeight = 44 - 9 * i;
  e.lumaOffset = -5 + 7 * i;
  e.chroma = true;
  e.chromaWeight[0] = 18 + 5 * i;
  e.chromaOffset[0] = 8 - 3 * i;
  e.chromaWeight[1] = 13 - 2 * i;
  e.chromaOffset[1] = -6 + 4 * i;
  return e;
}

void SetWeights(Field* f, int32_t lists) {
  f->lumaDenom = 5;
  f->chromaDenom = 4;
  for (int32_t list = 0; list < lists; ++list)
    for (int32_t i = 0; i < f->refIdxActive; ++i) f->weights[list].push_back(Weights(i + 2 * list));
}

// Skipped tops with coded bottoms (inter and I_PCM) in field and frame pairs, skipped pairs
// (kind inferred), and inter pairs.
const std::string kSkipTopPattern = "SI" "SP" "SI" "II" "SS" "SI"
                                    "SI" "IS" "SP" "SI" "SS" "II"
                                    "II" "SI" "SI" "SP" "IS" "SS";

std::vector<Field> IP(const Settings& settings, const std::string& pattern, int32_t refs) {
  Field intra = Frame(2, true, 0, 0, std::string(kFrameMbs, 'P'), 1);
  Field p1 = Frame(0, false, 1, 4, std::string(kFrameMbs, 'P'), 2);
  for (int32_t mb = 0; mb < kFrameMbs; mb += 5) p1.mbs[size_t(mb)] = 'S';
  Field p2 = Frame(0, false, 2, 8, pattern, 3);
  p2.refIdxActive = refs;
  AddInter(&p2, 1);
  if (settings.weightedPred) {
    SetWeights(&p1, 1);
    SetWeights(&p2, 1);
  }
  return {intra, p1, p2};
}

TEST(H264MbaffHandMade, SkippedTopWithCodedBottomEqualsFfmpeg) {
  Settings settings;
  settings.mbaff = true;
  ExpectHandMadeEqualsFfmpeg("mbaff_skip_top", field_stream::Stream(settings, IP(settings, kSkipTopPattern, 2)), 3);
}

TEST(H264MbaffHandMade, ExplicitWeightsInFieldMacroblocksEqualFfmpeg) {
  // Field macroblocks use ref_idx 0..3 over two frames with their own weights each.
  Settings settings;
  settings.mbaff = true;
  settings.weightedPred = true;
  const std::string pattern = "IIIIPIIIIIIS" "SIIIIIIIIIPI" "IIIIIISIIIII";
  ExpectHandMadeEqualsFfmpeg("mbaff_weights", field_stream::Stream(settings, IP(settings, pattern, 2)), 3);
}

TEST(H264MbaffHandMade, ExplicitTwoListWeightsInBFramesEqualFfmpeg) {
  Settings settings;
  settings.mbaff = true;
  settings.weightedBipredIdc = 1;
  Field intra = Frame(2, true, 0, 0, std::string(kFrameMbs, 'P'), 1);
  Field p = Frame(0, false, 1, 8, std::string(kFrameMbs, 'P'), 2);
  for (int32_t mb = 0; mb < kFrameMbs; mb += 4) p.mbs[size_t(mb)] = 'S';
  Field b = Frame(1, false, 2, 4, "IIITIIIIIISI" "IIIIITIIIIII" "SSIIIIIITIII", 3);
  b.nalRefIdc = 0;
  b.refIdxActive = 2;
  AddInter(&b, 3);
  SetWeights(&b, 2);
  ExpectHandMadeEqualsFfmpeg("mbaff_biweights", field_stream::Stream(settings, {intra, p, b}), 3);
}

// Copies each macroblock row of luma at the moment it is handed over, to compare with the
// finished picture: a row handed before the pair row below has filtered its edge differs.
class CopyingRowSink : public PictureCallbacks {
 public:
  bool BeginFrame(const PictureRecord& frame, int32_t*) override {
    frame_ = frame;
    pictures.push_back({});
    pictures.back().rowsAtBegin = frame.rowsAvailable;
    return true;
  }
  void RowsDone(int32_t, int32_t available) override {
    Seen& s = pictures.back();
    ++s.calls;
    for (; s.rows < available; ++s.rows)
      for (int32_t y = 0; y < 16; ++y) {
        const uint8_t* line = frame_.luma + (16 * s.rows + y) * frame_.stride;
        s.luma.insert(s.luma.end(), line, line + 96);
      }
  }
  void EndFrame() override {}

  struct Seen {
    std::vector<uint8_t> luma;
    int32_t rows = 0, calls = 0, rowsAtBegin = 0;
  };
  std::vector<Seen> pictures;

 private:
  PictureRecord frame_{};
};

TEST(H264MbaffHandMade, RowsAreHandedOverOnlyWhenFinal) {
  // QP 46 P frames whose neighbouring macroblocks move apart: every pair row's lower edge is
  // filtered with the pair row below, up to six frame lines above it in field pairs. Without
  // reordering each picture is handed over while it is decoded.
  Settings settings;
  settings.mbaff = true;
  settings.reorderDepth = 0;
  std::vector<Field> frames = IP(settings, "IIIIIIIIIIII" "IIIIIIIIIIII" "IIIIIIIIIIII", 2);
  for (Field& f : frames)
    if (f.sliceType != 2) f.qpDelta = 20;
  const std::vector<uint8_t> stream = field_stream::Stream(settings, frames);
  ExpectHandMadeEqualsFfmpeg("mbaff_rows", stream, 3);
  CopyingRowSink sink;
  DecodeOptions options;
  options.codecKind = 4;
  options.callbacks = &sink;
  DecodeStream(stream, options);  // the sink takes the rows, the destination gets none
  // The final pictures: ffmpeg's (our own output rows are copied at the same moments).
  const std::vector<uint8_t> oracle = FfmpegDecode("mbaff_rows_sink_" + std::to_string(getpid()), stream, "-f h264");
  ASSERT_EQ(oracle.size(), 3u * 96 * 96 * 3 / 2);
  ASSERT_EQ(sink.pictures.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const CopyingRowSink::Seen& s = sink.pictures[i];
    EXPECT_EQ(s.rowsAtBegin, 0) << "picture " << i << " was not handed over while decoded";
    EXPECT_GE(s.calls, 6) << "picture " << i;
    ASSERT_EQ(s.rows, 6) << "picture " << i;
    const auto picture = oracle.begin() + std::ptrdiff_t(i * 96 * 96 * 3 / 2);
    const std::vector<uint8_t> final(picture, picture + 96 * 96);
    size_t first = 0;
    while (first < final.size() && s.luma[first] == final[first]) ++first;
    EXPECT_EQ(first, final.size()) << "picture " << i << ": line " << first / 96 << " changed after it was handed over";
  }
}

}  // namespace
