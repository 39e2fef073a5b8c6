// Field pictures with 16x16 inter and direct macroblocks, hand-made (no Debian encoder writes
// them): explicit weights per field reference index, two-list explicit weights, temporal
// direct, and a second field whose list 1 starts with its own first field. ffmpeg's decode is
// the oracle, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/portable/decoder_engine/decode_driver.h"
#include "tests/portable/decoder_h264/h264_field_stream_writer.h"
#include "tests/portable/decoder_h264/h264_hand_made_compare.h"

namespace {
using field_stream::Field;
using field_stream::Inter;
using field_stream::kFieldMbs;
using field_stream::Settings;
using field_stream::WeightEntry;

Field Make(int32_t type, bool idr, int32_t frameNum, int32_t bottom, int32_t lsb, std::string mbs, int32_t seed) {
  // deblocked inter edges, not flattened
  return field_stream::MakeField(type, idr, frameNum, bottom, lsb, std::move(mbs), seed, 8);
}

// The inter macroblocks of a field: 'I' for each entry of `inter` in turn (a mix of reference
// indexes, lists and vectors), skipped and I_PCM ones where the pattern says.
std::string Pattern(const char* letters) {
  std::string mbs(letters);
  mbs.resize(kFieldMbs, 'S');
  return mbs;
}

// Distinct weights and offsets per reference index, Cb and Cr apart.
WeightEntry Weights(int32_t i) {
  WeightEntry e;
  e.luma = true;
  e.lumaWeight = 40 - 7 * i;
  e.lumaOffset = -6 + 5 * i;
  e.chroma = i != 1;  // one entry keeps the default chroma weights
  e.chromaWeight[0] = 20 + 3 * i;
  e.chromaOffset[0] = 9 - 2 * i;
  e.chromaWeight[1] = 12 - i;
  e.chromaOffset[1] = -4 + 3 * i;
  return e;
}

void SetWeights(Field* f, int32_t lists, int32_t first) {
  f->lumaDenom = 5;
  f->chromaDenom = 4;
  for (int32_t list = 0; list < lists; ++list)
    for (int32_t i = 0; i < f->refIdxActive; ++i) f->weights[list].push_back(Weights(first + i + 2 * list));
}

Inter L0(int32_t ref, int32_t x, int32_t y) { return Inter{1, {ref, 0}, {{x, y}, {0, 0}}}; }
Inter L1(int32_t ref, int32_t x, int32_t y) { return Inter{2, {0, ref}, {{0, 0}, {x, y}}}; }
Inter Bi(int32_t r0, int32_t r1, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return Inter{3, {r0, r1}, {{x0, y0}, {x1, y1}}};
}

// IDR top field of I_PCM and a P bottom field predicting from it.
std::vector<Field> IdrPair(int32_t first, int32_t seed) {
  Field intra = Make(2, true, 0, first, 0, std::string(kFieldMbs, 'P'), seed);
  Field p = Make(0, false, 0, 1 - first, 1, Pattern("IPSIIPSSIIPI"), seed + 1);
  p.inter = {L0(0, 6, -3), L0(0, -9, 5), L0(0, 13, 2), L0(0, 0, 0), L0(0, -4, -11), L0(0, 3, 7), L0(0, 1, 1)};
  return {intra, p};
}

// A P field pair of frame 1 over frame 0 with reference indexes 0..refs - 1 in use.
std::vector<Field> PPair(int32_t frameNum, int32_t first, int32_t lsb, int32_t refs, int32_t seed) {
  std::vector<Field> pair;
  for (int32_t second = 0; second < 2; ++second) {
    Field f = Make(0, false, frameNum, second ? 1 - first : first, lsb + second, Pattern("ISIIPIISIIISIISIIS"), seed + second);
    f.refIdxActive = refs + second;
    for (int32_t i = 0; i < 14; ++i)
      f.inter.push_back(L0(i % f.refIdxActive, (i * 7) % 19 - 9, (i * 5) % 13 - 6));
    pair.push_back(f);
  }
  return pair;
}

TEST(H264FieldInter, ExplicitWeightsPerFieldReferenceEqualFfmpeg) {
  // Each field reference index has its own luma, Cb and Cr weights and offsets: a lookup at
  // ref_idx >> 1, or Cb's offset given to Cr, changes the pictures.
  Settings settings;
  settings.refs = 2;
  settings.weightedPred = true;
  for (const int32_t first : {0, 1}) {
    std::vector<Field> fields = IdrPair(first, 1);
    SetWeights(&fields[1], 1, 0);
    for (Field& f : PPair(1, first, 4, 2, 3)) {
      SetWeights(&f, 1, 0);
      fields.push_back(f);
    }
    ExpectHandMadeEqualsFfmpeg(first ? "field_weights_bff" : "field_weights_tff", field_stream::Stream(settings, fields), 2);
  }
}

// F0 and F2 as reference field pairs, then F1 as a non-reference B pair between them.
std::vector<Field> IPB(int32_t first, const std::vector<Field>& bPair) {
  std::vector<Field> fields = IdrPair(first, 1);
  for (const Field& f : PPair(1, first, 8, 2, 3)) fields.push_back(f);
  for (const Field& f : bPair) fields.push_back(f);
  return fields;
}

std::vector<Field> BPair(int32_t first, int32_t frameNum, bool reference, const char* letters) {
  std::vector<Field> pair;
  for (int32_t second = 0; second < 2; ++second) {
    Field b = Make(1, false, frameNum, second ? 1 - first : first, 4 + second, Pattern(letters), 6 + second);
    b.nalRefIdc = reference ? 2 : 0;
    b.refIdxActive = 2;
    b.inter = {Bi(0, 1, 5, -2, -3, 4), L1(1, 7, 3), L0(1, -6, 2), Bi(1, 0, 2, 9, -8, -1), L1(0, -2, -5), Bi(1, 1, 0, 0, 4, 4)};
    pair.push_back(b);
  }
  return pair;
}

TEST(H264FieldInter, ExplicitTwoListWeightsInBFieldsEqualFfmpeg) {
  Settings settings;
  settings.refs = 2;
  settings.weightedBipredIdc = 1;
  for (const int32_t first : {0, 1}) {
    std::vector<Field> b = BPair(first, 2, false, "ITIISTIPIST");
    for (Field& f : b) SetWeights(&f, 2, 0);
    ExpectHandMadeEqualsFfmpeg(first ? "field_biweights_bff" : "field_biweights_tff",
                               field_stream::Stream(settings, IPB(first, b)), 3);
  }
}

// Entries whose weight is 1 << denominator with offset 0 leave samples as they are, flagged or
// not, beside entries that weight them: per plane, a block mixes both kinds of either list.
TEST(H264FieldInter, PlainAndWeightedEntriesMixedPerPlaneEqualFfmpeg) {
  Settings settings;
  settings.refs = 2;
  settings.weightedBipredIdc = 1;
  WeightEntry plainLumaWeightedChroma = Weights(3);
  plainLumaWeightedChroma.lumaWeight = 1 << 5;
  plainLumaWeightedChroma.lumaOffset = 0;
  plainLumaWeightedChroma.chromaWeight[0] = 1 << 4;  // Cb plain, Cr weighted
  plainLumaWeightedChroma.chromaOffset[0] = 0;
  WeightEntry weightedLumaPlainChroma = Weights(2);
  weightedLumaPlainChroma.chromaWeight[0] = weightedLumaPlainChroma.chromaWeight[1] = 1 << 4;
  weightedLumaPlainChroma.chromaOffset[0] = weightedLumaPlainChroma.chromaOffset[1] = 0;
  for (const int32_t first : {0, 1}) {
    std::vector<Field> b = BPair(first, 2, false, "IIISIITIIPS");
    for (Field& f : b) {
      f.lumaDenom = 5;
      f.chromaDenom = 4;
      f.weights[0] = {WeightEntry{}, plainLumaWeightedChroma};
      f.weights[1] = {weightedLumaPlainChroma, WeightEntry{}};
      f.inter = {Bi(0, 1, 5, -2, -3, 4), L0(1, 7, 3), L1(0, -6, 2), Bi(1, 0, 2, 9, -8, -1),
                 L1(1, -2, -5), Bi(1, 1, 1, 3, 4, 4), L0(0, 3, -1)};
    }
    ExpectHandMadeEqualsFfmpeg(first ? "field_plain_weights_bff" : "field_plain_weights_tff",
                               field_stream::Stream(settings, IPB(first, b)), 3);
  }
}

TEST(H264FieldInter, TemporalDirectInFieldsEqualsFfmpeg) {
  // B_Skip and B_Direct_16x16 scale the colocated field's vectors by the field distances; in
  // the second case list 1 starts with the field of the other parity of F2 (field picture
  // number 2, 3 below the current one), whose rows hold the colocated blocks.
  for (const bool otherParity : {false, true})
    for (const int32_t first : {0, 1}) {
      std::vector<Field> b = BPair(first, 2, false, "STSSTSISTTSSSPSTTS");
      // Four fields in each list: every field the colocated blocks refer to is in list 0.
      for (Field& f : b) {
        f.directSpatial = false;
        f.refIdxActive = 4;
        if (otherParity) f.reorderL1 = {{0, 3}};
      }
      const std::string name = std::string("field_temporal") + (otherParity ? "_other" : "") + (first ? "_bff" : "_tff");
      ExpectHandMadeEqualsFfmpeg(name, field_stream::Stream(3, IPB(first, b)), 3);
    }
}

// F1 as a reference B pair whose second field moves its own first field to the front of list
// 1 (field picture number 2 x 2, the other parity: difference 1), so that the colocated field
// is the first field of the frame being decoded. Its first field's macroblocks use list 0 or
// list 1, reference 0 or 1, without motion; list 0 of the second field holds B0 T1 B2 T0 T2.
std::vector<Field> OwnFirstFieldColocated(int32_t first, bool spatial, const char* secondLetters) {
  std::vector<Field> b = BPair(first, 2, true, "IIIIIIIIIIIIIIIIII");
  b[0].inter.clear();
  for (int32_t i = 0; i < kFieldMbs; ++i) b[0].inter.push_back(i % 4 < 2 ? L0(i % 2, 0, 0) : L1(i % 2, 0, 0));
  b[1].mbs = Pattern(secondLetters);
  b[1].reorderL1 = {{0, 1}};
  b[1].refIdxActive = 5;
  for (Field& f : b) f.directSpatial = spatial;
  return IPB(first, b);
}

TEST(H264FieldInter, SecondFieldWithItsFirstFieldInList1) {
  for (const int32_t first : {0, 1}) {
    const std::string parity = first ? "_bff" : "_tff";
    // Spatial direct: the neighbours decide, the still colocated blocks keep the vectors 0.
    ExpectHandMadeEqualsFfmpeg("field_own_col_spatial" + parity,
                               field_stream::Stream(3, OwnFirstFieldColocated(first, true, "STSSTSSPTTSSSTSTTS")), 3);
    // Temporal direct: each block predicts from the list-0 field its colocated block used
    // (T0 is index 3, B0 0, T2 4, B2 2) and from T1, without motion. Written out as B_Bi_16x16
    // macroblocks (vector differences 0 beside neighbours without motion) the same field
    // decodes in ffmpeg to the same picture; the direct form itself ffmpeg takes the lower
    // blocks of from the rows of the field being decoded.
    std::vector<Field> direct = OwnFirstFieldColocated(first, false, "TTTTTTTTTTTTTTTTTT");
    std::vector<Field> spelled = direct;
    Field& second = spelled.back();
    second.mbs = std::string(kFieldMbs, 'I');
    second.inter.clear();
    for (int32_t i = 0; i < kFieldMbs; ++i) {
      static constexpr int32_t kListZeroIndex[2][2] = {{3, 0}, {4, 2}};  // [list used][ref]
      second.inter.push_back(Bi(kListZeroIndex[i % 4 >= 2][i % 2], 0, 0, 0, 0, 0));
    }
    const std::vector<uint8_t> spelledStream = field_stream::Stream(3, spelled);
    ExpectHandMadeEqualsFfmpeg("field_own_col_spelled" + parity, spelledStream, 3);
    DecodeOptions options;
    options.codecKind = 4;
    const DecodeRun want = DecodeStream(spelledStream, options);
    const DecodeRun got = DecodeStream(field_stream::Stream(3, direct), options);
    ASSERT_EQ(got.pictures.size(), 3u);
    ASSERT_EQ(want.pictures.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(got.pictures[i].i420 == want.pictures[i].i420) << "frame " << i << parity;
  }
}

}  // namespace
