// The configuration view's parameter model: descriptors, range queries, the merge of an
// offered record and its translation into the settings record.
#include "filters/video_encoder/portable/encoder_config_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Bounds and step are doubles for integer and real rows alike, so one table serves both kinds. A
// double holds every 32-bit integer exactly, so comparing with EXPECT_EQ needs no tolerance.
struct ExpectedDescriptor {
  uint32_t id;
  uint8_t type, flags;
  double minimum, maximum, step;
};

// As the configuration view documents them to applications.
constexpr ExpectedDescriptor kExpected[] = {
    {0x1, 2, 3, 1, 13, 0},         {0x2, 2, 7, 128000, 20000000, 400},
    {0x4, 2, 3, 0, 2, 0},          {0x8, 2, 3, 0, 99, 0},
    {0x10, 2, 3, 0, 4, 0},         {0x20, 2, 3, 0, 2, 0},
    {0x40, 2, 3, 0, 1, 0},         {0x80, 3, 3, 0.0, 0.5, 0},
    {0x100, 3, 3, 0.0, 0.5, 0},    {0x200, 3, 3, 0.0, 1.0, 0},
    {0x400, 2, 3, 0, 1, 0},        {0x800, 2, 7, 128000, 20000000, 400},
    {0x1000, 2, 3, 0, 1, 0},       {0x2000, 2, 3, 1, 2, 0},
    {0x4000, 2, 3, 0, 4, 0},       {0x8000, 2, 3, 0, 2, 0},
    {0x10000, 2, 3, 0, 1, 0},
};

// The type decides which member of the value is meaningful, so the caller must pass the type of
// the same descriptor. Integers widen to double to match the expected table.
double ValueOf(const ParameterValue& v, uint8_t type) { return type == kParameterReal ? v.real : v.integer; }

TEST(EncoderConfigParameters, DescriptorTable) {
  // An assertion, not an expectation: the loop below indexes both tables by the same count and
  // would run past kExpected if the sizes differed.
  ASSERT_EQ(std::size(kExpected), static_cast<size_t>(kConfigParameterCount));
  for (int i = 0; i < kConfigParameterCount; ++i) {
    const ExpectedDescriptor& e = kExpected[i];
    const ParameterDescriptor& d = kParameterDescriptors[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(d.id, e.id);
    EXPECT_EQ(d.zero, 0u);
    EXPECT_EQ(d.range.type, e.type);
    EXPECT_EQ(d.range.flags, e.flags);
    for (uint8_t z : d.range.zero) EXPECT_EQ(z, 0);
    EXPECT_EQ(ValueOf(d.range.minimum, e.type), e.minimum);
    EXPECT_EQ(ValueOf(d.range.maximum, e.type), e.maximum);
    EXPECT_EQ(ValueOf(d.range.step, e.type), e.step);
    // Integer descriptors carry nothing in the upper half of their values.
    if (e.type == kParameterInteger) {
      int32_t upper = 0;
      // Bytes 4 to 7 lie beyond the 32-bit integer. Copying them out with memcpy avoids reading
      // the value through another type.
      std::memcpy(&upper, d.range.maximum.bytes + 4, 4);
      EXPECT_EQ(upper, 0);
    }
  }
}

TEST(EncoderConfigParameters, RangeQueries) {
  ParameterRange r;
  // 0x6 has two bits set and is malformed as an id. 0x20000 is a single bit just past the last
  // parameter, so it is merely unknown, and so is 0, which has no bit at all.
  EXPECT_EQ(QueryParameterRange(0x6, nullptr, &r), ParameterRangeResult::kInvalidId);
  EXPECT_EQ(QueryParameterRange(0x20000, nullptr, &r), ParameterRangeResult::kUnknownId);
  EXPECT_EQ(QueryParameterRange(0, nullptr, &r), ParameterRangeResult::kUnknownId);
  ASSERT_EQ(QueryParameterRange(0x200, nullptr, &r), ParameterRangeResult::kOk);
  EXPECT_EQ(r.type, kParameterReal);
  EXPECT_EQ(r.maximum.real, 1.0);

  struct KindCase {
    int32_t kind, minimum, maximum, step;
  };
  // With a record that names a kind, the two rate parameters get that kind's range instead of the
  // general 128000 to 20000000 in steps of 400.
  constexpr KindCase kKinds[] = {
      {1, 500000, 20000000, 10000}, {2, 1000000, 20000000, 10000}, {3, 500000, 12500000, 10000},
      {4, 500000, 5000000, 800},    {5, 1000000, 8000000, 4000},   {6, 1000000, 15000000, 10000},
      {7, 128000, 8000000, 8000},   {8, 128000, 2000000, 16000},   {9, 128000, 8000000, 8000},
      {10, 128000, 8000000, 8000},  {11, 128000, 2000000, 16000},  {12, 128000, 2000000, 16000},
      {13, 128000, 2000000, 16000},
  };
  for (const KindCase& k : kKinds) {
    for (uint32_t id : {0x2u, 0x800u}) {
      // A fresh record has every parameter bit in its mask, so the kind set here counts.
      EncoderConfigRecord rec;
      rec.kind = k.kind;
      SCOPED_TRACE(k.kind);
      ASSERT_EQ(QueryParameterRange(id, &rec, &r), ParameterRangeResult::kOk);
      EXPECT_EQ(r.minimum.integer, k.minimum);
      EXPECT_EQ(r.maximum.integer, k.maximum);
      EXPECT_EQ(r.step.integer, k.step);
      EXPECT_EQ(r.flags, 7);
    }
  }
  // Without the kind in the mask, with a kind out of range, or for another id: the descriptor.
  EncoderConfigRecord rec;
  rec.kind = 4;
  // This mask leaves the kind out, so kind 4's maximum of 5000000 must not appear and the
  // descriptor's 20000000 comes back.
  rec.mask = kConfigBitRate;
  ASSERT_EQ(QueryParameterRange(0x2, &rec, &r), ParameterRangeResult::kOk);
  EXPECT_EQ(r.maximum.integer, 20000000);
  rec.mask = kConfigAllParameters;
  // 14 is one past the descriptor's maximum for the kind. The step tells the outcomes apart: 400
  // is the descriptor's, while the kinds' steps start at 800.
  rec.kind = 14;
  ASSERT_EQ(QueryParameterRange(0x2, &rec, &r), ParameterRangeResult::kOk);
  EXPECT_EQ(r.step.integer, 400);
  rec.kind = 4;
  ASSERT_EQ(QueryParameterRange(0x4, &rec, &r), ParameterRangeResult::kOk);
  EXPECT_EQ(r.maximum.integer, 2);
}

// Pins the memory layout as well as the values, since the record is compared as raw 32-bit words.
// Word 0 is 96, the byte size of the 24 words; a real field would span two of them. Reordering or
// inserting a field breaks this test.
TEST(EncoderConfigParameters, DefaultRecord) {
  const EncoderConfigRecord r;
  const int32_t expected[24] = {96, 0x1FFFF, 0, 2, 6000000, 0, 0, 0, 0, 0, 0, 0,
                                0,  0,       0, 0, 0,       4000000, 1, 1, 2, 2, 0, 0};
  int32_t words[24];
  std::memcpy(words, &r, sizeof words);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

// Out-of-range values are not all treated alike. Some go to the nearest bound (7 B pictures become
// 2), while others drop to a fixed or base value: kind 14 yields 2, not 13, and aspect 5 yields 0,
// not 4.
TEST(EncoderConfigParameters, MergeClampsEachParameter) {
  EncoderConfigRecord o;
  o.options = 5;
  o.kind = 14;
  o.bitRate = 40000000;
  o.bPictures = 7;
  o.pPictures = -1;
  o.deinterlace = 9;
  o.decimateVertical = 3;
  o.decimateHorizontal = 3;
  // NaN compares false with both bounds, so a plain pair of comparisons would let it through; the
  // merge must turn it into 0.0.
  o.cropVertical = std::numeric_limits<double>::quiet_NaN();
  o.cropHorizontal = 0.45;
  o.quality = -0.5;
  o.closedGop = 3;
  o.storedFlag = 2;
  o.storedValue = 77;
  o.aspect = 5;
  o.rateMode = 1;
  o.inverseTelecine = 3;
  o.secondBitRate = 50000000;
  const EncoderConfigRecord c = MergeConfigRecord(EncoderConfigRecord{}, o);
  EXPECT_EQ(c.kind, 2);
  EXPECT_EQ(c.options, 5u);
  // The merge allows up to 30000000, more than the 20000000 the descriptor announces. The crop
  // limit goes the other way: 0.4 here against 0.5 in the descriptor.
  EXPECT_EQ(c.bitRate, 30000000);
  EXPECT_EQ(c.bPictures, 2);
  // A negative count ends at the upper bound, as if it were read as unsigned, not at 0.
  EXPECT_EQ(c.pPictures, 99);
  EXPECT_EQ(c.deinterlace, 4);
  EXPECT_EQ(c.decimateVertical, 2);
  EXPECT_EQ(c.decimateHorizontal, 1);
  EXPECT_EQ(c.cropVertical, 0.0);
  EXPECT_EQ(c.cropHorizontal, 0.4);
  EXPECT_EQ(c.quality, 0.0);
  EXPECT_EQ(c.closedGop, 1);
  EXPECT_EQ(c.storedFlag, 0);
  // The stored value passes through unchanged even though its flag of 2 was reset to 0.
  EXPECT_EQ(c.storedValue, 77);
  EXPECT_EQ(c.aspect, 0);
  EXPECT_EQ(c.rateMode, 2);
  EXPECT_EQ(c.inverseTelecine, 1);
  EXPECT_EQ(c.secondBitRate, 30000000);

  // Constant rate: the second rate follows the first; a second rate below the floor too.
  o.rateMode = 0;
  // The first rate is raised from 100 to 128000 before it is copied, so the second rate becomes
  // 128000 and the offered 50000000 is dropped.
  o.bitRate = 100;
  EXPECT_EQ(MergeConfigRecord(EncoderConfigRecord{}, o).secondBitRate, 128000);
  o.rateMode = 2;
  o.bitRate = 5000000;
  // One below the floor of 128000. The value is replaced by the first rate, 5000000, rather than
  // raised to the floor.
  o.secondBitRate = 127999;
  EXPECT_EQ(MergeConfigRecord(EncoderConfigRecord{}, o).secondBitRate, 5000000);
  o.quality = 1.5;
  EXPECT_EQ(MergeConfigRecord(EncoderConfigRecord{}, o).quality, 1.0);

  // Only the parameters in the mask are taken over.
  EncoderConfigRecord partial;
  partial.mask = kConfigBPictures;
  partial.bPictures = 1;
  // This rate and the kind below are valid, but their bits are not in the mask, so the base's
  // 6000000 and 2 must survive.
  partial.bitRate = 200000;
  partial.kind = 7;
  const EncoderConfigRecord p = MergeConfigRecord(EncoderConfigRecord{}, partial);
  EXPECT_EQ(p.bPictures, 1);
  EXPECT_EQ(p.bitRate, 6000000);
  EXPECT_EQ(p.kind, 2);
}

TEST(EncoderConfigParameters, FormatCodeOfEveryKind) {
  // Indexed by kind. The table runs past the documented 1 to 13: kinds 0 and 14 to 17 map to 16,
  // the code that also serves kinds 2, 3 and 6, while 18 has its own code.
  constexpr int32_t kCodes[19] = {16, 0, 16, 16, 1, 17, 16, 33, 32, 48, 65, 34, 64, 66, 16, 16, 16, 16, 18};
  for (int32_t kind = 0; kind <= 18; ++kind) EXPECT_EQ(FormatCodeOfKind(kind), kCodes[kind]) << kind;
}

TEST(EncoderConfigParameters, Translation) {
  EncoderConfigRecord r;
  r.kind = 14;
  r.pPictures = 6;
  r.bPictures = 2;
  r.bitRate = 5000000;
  r.secondBitRate = 7000000;
  r.rateMode = 2;
  r.aspect = 4;
  r.quality = 0.759;
  VideoEncoderSettings s = TranslateConfigRecord(r);
  EXPECT_EQ(s.formatCode, kCodeMpeg2);
  // One more than the P count times one more than the B count: (6 + 1) x (2 + 1) = 21.
  EXPECT_EQ(s.gopLength, 21);
  EXPECT_EQ(s.bPictures, 2);
  EXPECT_EQ(s.averageBitRate, 5000000);
  EXPECT_EQ(s.peakBitRate, 7000000);
  EXPECT_EQ(s.variableBitRate, 1);
  EXPECT_EQ(s.aspect, 0x6400DDu);
  // 0.759 x 100 is 75.9, and the fraction is cut off, not rounded.
  EXPECT_EQ(s.quality, 75);
  EXPECT_EQ(s.options, 0u);
  EXPECT_EQ(s.deinterlace, kDeinterlaceWeave);
  for (int32_t w : s.reserved) EXPECT_EQ(w, 0);

  r.rateMode = 1;
  s = TranslateConfigRecord(r);
  EXPECT_EQ(s.variableBitRate, 1);
  // Rate mode 1 still counts as variable, but the peak falls back to the average and the second
  // rate of 7000000 is ignored.
  EXPECT_EQ(s.peakBitRate, 5000000);
  r.rateMode = 0;
  EXPECT_EQ(TranslateConfigRecord(r).variableBitRate, 0);

  // Indexed by the record's aspect; 5 is out of range and gives 0, like 0 itself. In 0x90010 the
  // low half is 16 and the high half 9.
  constexpr uint32_t kAspects[6] = {0, 0xFFFFFFFFu, 0x30004u, 0x90010u, 0x6400DDu, 0};
  for (int32_t a = 0; a < 6; ++a) {
    r.aspect = a;
    EXPECT_EQ(TranslateConfigRecord(r).aspect, kAspects[a]) << a;
  }
  // Mode 5 is past the last valid mode and is treated as Auto, the same as 4.
  constexpr int32_t kModes[6] = {kDeinterlaceWeave, kDeinterlaceAdaptive, kDeinterlaceKeepInterlaced,
                                 kDeinterlaceBlend, kDeinterlaceAuto, kDeinterlaceAuto};
  for (int32_t m = 0; m < 6; ++m) {
    r.deinterlace = m;
    EXPECT_EQ(TranslateConfigRecord(r).deinterlace, kModes[m]) << m;
  }

  struct OptionCase {
    const char* what;
    // A lambda without captures converts to a plain function pointer, so each row can carry its
    // own change to the record.
    void (*set)(EncoderConfigRecord*);
    uint32_t option;
  };
  // Three separate fields lead to the same crop option. The crop fractions count from one
  // hundredth: 0.01 sets the option, 0.009 does not.
  const OptionCase kOptions[] = {
      {"closed GOP", [](EncoderConfigRecord* x) { x->closedGop = 1; }, kOptionClosedGop},
      {"crop bit", [](EncoderConfigRecord* x) { x->options = kConfigOptionCropOverscan; }, kOptionCropOverscan},
      {"vertical crop", [](EncoderConfigRecord* x) { x->cropVertical = 0.01; }, kOptionCropOverscan},
      {"horizontal crop", [](EncoderConfigRecord* x) { x->cropHorizontal = 0.02; }, kOptionCropOverscan},
      {"small crop", [](EncoderConfigRecord* x) { x->cropHorizontal = 0.009; }, 0},
      {"decimate H", [](EncoderConfigRecord* x) { x->decimateHorizontal = 1; }, kOptionDecimateHorizontal},
      {"decimate V", [](EncoderConfigRecord* x) { x->decimateVertical = 2; }, kOptionDecimateVertical},
      {"no pre-processing", [](EncoderConfigRecord* x) { x->options = kConfigOptionNoPreprocessing; },
       kOptionNoPreprocessing},
      {"telecine", [](EncoderConfigRecord* x) { x->inverseTelecine = 1; }, kOptionInverseTelecine},
      {"handheld", [](EncoderConfigRecord* x) { x->options = kConfigOptionHandheldRate; }, kOptionHandheldRate},
  };
  for (const OptionCase& c : kOptions) {
    // Starting from a new record in each round and comparing the whole option word proves that a
    // setting raises its own bit and no other.
    EncoderConfigRecord x;
    c.set(&x);
    EXPECT_EQ(TranslateConfigRecord(x).options, c.option) << c.what;
  }
}

}  // namespace
