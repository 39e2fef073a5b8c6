/*
 * Tests the engine's life cycle, its timing and ordering of input pictures, and the streams its
 * picture coder writes. The engine tests call Init, then Start, feed pictures and end with Stop;
 * several attach fake stages that log each picture instead of coding it, so that order, times and
 * field flags can be read directly. The coder tests either pass hand-filled frames from the pool
 * to the coder or run a whole clip through the test driver and count start codes.
 */
#include "encoder/core/encoder_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encoder/core/codec_private_data.h"

#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// A progressive 352x288 sequence without B pictures, which the tests then alter field by field. A
// VBV size of 0 asks Init to compute one.
EncoderParams BaseParams(EncoderOutputSink* sink, int32_t format = kFormatMpeg2) {
  EncoderParams p;
  p.sink = sink;
  p.gopLength = 15;
  p.anchorDistance = 1;
  p.format = format;
  p.quiet = 1;
  p.width = 352;
  p.height = 288;
  p.aspectX = 4;
  p.aspectY = 3;
  p.frameRateIndex = 6;
  p.bitRate = 2000000;
  p.averageBitRate = 2000000;
  p.vbvBufferSize = 0;
  p.chromaFormat = 1;
  p.progressiveSequence = 1;
  return p;
}

// Destroys the engine even when a failed ASSERT leaves the test early. Declare it after the sink,
// so that the engine goes first and the sink outlives it.
struct EngineHolder {
  EngineHolder() { CreateEncoderEngine(&engine); }
  ~EngineHolder() {
    if (engine) engine->Destroy();
  }
  EncoderEngine* engine = nullptr;
};

TEST(EncoderEngine, CreateNeedsAnOutPointer) {
  EXPECT_FALSE(CreateEncoderEngine(nullptr));
  EngineHolder h;
  ASSERT_NE(h.engine, nullptr);
  EXPECT_EQ(h.engine->pool(), nullptr);
}

TEST(EncoderEngine, InitComputesTheVbvSizeWhenAskedTo) {
  const struct {
    int32_t format, rateMode, bitRate, vbv;
  } cases[] = {
      {kFormatMpeg1, 0, 1150000, 20},
      {kFormatMpeg2, 0, 8000000, 112},  // 244 capped by Main level
      {kFormatMpeg2, 1, 2000000, 88},   // VBR below 5 Mbit/s: 32767/45000 of a second
      {kFormatMpeg2, 0, 2000000, 61},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    EngineHolder h;
    EncoderParams p = BaseParams(&sink, c.format);
    p.rateMode = c.rateMode;
    p.bitRate = c.bitRate;
    ASSERT_TRUE(h.engine->Init(&p));
    EXPECT_EQ(h.engine->params()->vbvBufferSize, c.vbv) << c.format << " " << c.bitRate;
    EXPECT_EQ(h.engine->params()->derived.advancedClass, 1);
  }
}

TEST(EncoderEngine, StartBuildsTheRunAndFlushNeedsASequence) {
  RecordingSink sink;
  EngineHolder h;
  EncoderParams p = BaseParams(&sink);
  // 578 lines need 37 macroblock rows, as 36 * 16 is only 576. Field pictures need an even number
  // of rows, so the coded height is 38 * 16 = 608.
  p.height = 578;
  p.progressiveSequence = 0;
  ASSERT_TRUE(h.engine->Init(&p));
  ASSERT_TRUE(h.engine->Start());
  int32_t w = 0, hgt = 0;
  h.engine->GetCodedSize(&w, &hgt);
  EXPECT_EQ(w, 352);
  EXPECT_EQ(hgt, 608);  // 37 rows, even for an interlaced sequence
  EXPECT_EQ(h.engine->pool()->bufferCount(), 4);
  // No picture has been coded, so there is no sequence to end and the sink is not even asked for a
  // buffer.
  EXPECT_FALSE(h.engine->Flush());
  EXPECT_EQ(sink.getBufferCalls, 0);
  uint8_t data[kCodecPrivateDataMaxBytes];
  EXPECT_EQ(h.engine->GetCodecPrivateData(h.engine->params(), data), 0);
  // The first level arrives in filterStrength, and the negative third one becomes 0.
  const int32_t levels[3] = {1, 7, -1};
  h.engine->SetFilterLevels(levels);
  EXPECT_EQ(h.engine->params()->filterStrength, 1);
  EXPECT_EQ(h.engine->params()->derived.filterLevel3, 0);
  // A new bit rate also sets rateMode to 1 and replaces the average rate.
  h.engine->SetBitRate(1500000);
  EXPECT_EQ(h.engine->params()->rateMode, 1);
  EXPECT_EQ(h.engine->params()->averageBitRate, 1500000);
  EXPECT_TRUE(h.engine->Stop());
  EXPECT_EQ(h.engine->pool(), nullptr);
}

int32_t CountStartCodes(const std::vector<uint8_t>& s, uint8_t code) {
  int32_t n = 0;
  for (size_t i = 0; i + 3 < s.size(); ++i) n += s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code;
  return n;
}

TEST(PictureCoder, SequenceHeaderCadence) {
  const std::vector<YuvPicture> source = MakeSyntheticPictures(176, 144, 25);
  const struct {
    int32_t n, subMode, headers;
  } cases[] = {{1, 0, 3}, {1, kSubModeDvd, 25}, {5, 0, 5}};
  for (const auto& c : cases) {
    DriverConfig config;
    config.width = 176;
    config.height = 144;
    config.gopLength = c.n;
    config.intraOnly = c.n == 1;
    config.subMode = c.subMode;
    config.bitRate = 1000000;
    EncoderTestDriver driver(config);
    ASSERT_TRUE(driver.Encode(source));
    EXPECT_EQ(CountStartCodes(driver.stream(), 0xB3), c.headers) << c.n << " " << c.subMode;
    EXPECT_EQ(CountStartCodes(driver.stream(), 0xB8), 25 / c.n);
    // B7 is the sequence end code, which has to appear once however many sequence headers were
    // repeated.
    EXPECT_EQ(CountStartCodes(driver.stream(), 0xB7), 1);
    EXPECT_EQ(driver.sink().picturesDone, 25);
    EXPECT_EQ(driver.sink().pictures.size(), 25u);
  }
}

// A stand-in for the estimator and the input stage: types by position, a log of the calls.
class FakeStages : public EncoderPictureStages {
 public:
  // Log fills this by position and nearly all members have the same type, so a reordered member
  // would still compile and give wrong values.
  struct Entry {
    int32_t frameNumber;
    int64_t time;
    int32_t tff, rff, captions, duplicateIndex, type, fieldSelection;
  };
  explicit FakeStages(int32_t m) : m_(m) {}
  bool Init(EncoderParams*, PictureCoder*) override { return true; }
  // Every m-th picture and the last one become type 2, the others type 3, and the very first is
  // then forced to type 1. With m = 3 the input order is 1, 3, 3, 2.
  void PlaceInGop(EncodeFrame* f, int32_t last) override {
    f->pictureType = (placed_ % m_ == 0 || last) ? 2 : 3;
    if (placed_ == 0) f->pictureType = 1;
    ++placed_;
  }
  void EncodeWholePicture(EncodeFrame* f) override { Log(f); }
  void EncodeRowInterleaved(EncodeFrame* f) override { Log(f); }
  void Release() override {}
  std::vector<Entry> log;

 private:
  // Copies the values at the time of the call, since the pool may hand the frame out again before
  // the test looks at them.
  void Log(EncodeFrame* f) {
    log.push_back({f->frameNumber, f->presentationTime, f->topFieldFirst, f->repeatFirstField, f->captionCount,
                   f->duplicateIndex, f->pictureType, f->fieldSelection});
  }
  int32_t m_;
  int32_t placed_ = 0;
};

TEST(EncoderEngine, DuplicatesRepeatedFieldsAndCaptions) {
  RecordingSink sink;
  EngineHolder h;
  EncoderParams p = BaseParams(&sink);
  p.progressiveSequence = 0;
  p.frameRateIndex = 7;  // 29.97
  FakeStages* stages = new FakeStages(1);
  h.engine->AttachStages(stages);
  ASSERT_TRUE(h.engine->Init(&p));
  ASSERT_TRUE(h.engine->Start());
  const uint8_t pairs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EncoderInputPicture in;
  in.startTime = 1000000;
  // Two duplicates make three coded pictures from one input. The four caption pairs are shared out
  // among them as 2, 1 and 1.
  in.duplicates = 2;
  in.flags = kInputProgressiveFrame | kInputTopFieldFirst | kInputRepeatFirstField;
  in.captionCount = 4;
  in.captions = pairs;
  EXPECT_EQ(h.engine->EncodeFrame(&in), kEncodeDone);
  ASSERT_EQ(stages->log.size(), 3u);
  // Times are in 100 ns units, so a picture lasts about 333666.7. The first shows three fields and
  // lasts 500500, which puts the second at 1500500 and the third at 1834167. Each duration is
  // rounded on its own before it is added.
  const double period = 1e7 * 1001 / 30000;
  EXPECT_EQ(stages->log[0].frameNumber, 0);
  EXPECT_EQ(stages->log[2].frameNumber, 2);
  EXPECT_EQ(stages->log[0].time, 1000000);
  EXPECT_EQ(stages->log[1].time, 1000000 + std::llround(1.5 * period));
  EXPECT_EQ(stages->log[2].time, 1000000 + std::llround(1.5 * period) + std::llround(period));
  EXPECT_EQ(stages->log[0].rff, 1);
  // Only the first picture of the group repeats a field; the duplicates are shown for two fields.
  EXPECT_EQ(stages->log[1].rff, 0);
  EXPECT_EQ(stages->log[1].tff, 0);  // the repeated field turns the next picture round
  EXPECT_EQ(stages->log[0].captions, 2);  // tff and rff: two pairs
  EXPECT_EQ(stages->log[1].captions, 1);  // 29.97 fps without both: one
  EXPECT_EQ(stages->log[2].captions, 1);
  EXPECT_EQ(stages->log[2].duplicateIndex, 2);
  int32_t stats[4];
  h.engine->GetRateStatistics(stats);
  EXPECT_EQ(stats[2], 3);
  // Two of the three pictures count as duplicates, unlike the split pair in the next test, which
  // counts none.
  EXPECT_EQ(stats[3], 2);
  h.engine->Stop();
}

// An interlaced input with one duplicate is coded as its two fields' pictures: the first alone
// (field selection by top_field_first), then the rest from the other field.
TEST(EncoderEngine, SplitStartOfAnInterlacedDuplicate) {
  RecordingSink sink;
  EngineHolder h;
  EncoderParams p = BaseParams(&sink);
  p.progressiveSequence = 0;
  FakeStages* stages = new FakeStages(1);
  h.engine->AttachStages(stages);
  ASSERT_TRUE(h.engine->Init(&p));
  ASSERT_TRUE(h.engine->Start());
  EncoderInputPicture in;
  in.startTime = 0;
  in.duplicates = 1;
  // Without the progressive flag the single duplicate triggers the split.
  in.flags = kInputTopFieldFirst;
  EXPECT_EQ(h.engine->EncodeFrame(&in), kEncodeDone);
  ASSERT_EQ(stages->log.size(), 2u);
  EXPECT_EQ(stages->log[0].fieldSelection, 1);
  EXPECT_EQ(stages->log[1].fieldSelection, 2);
  // One picture period at 25 pictures per second.
  EXPECT_EQ(stages->log[1].time, 400000);
  int32_t stats[4];
  h.engine->GetRateStatistics(stats);
  EXPECT_EQ(stats[3], 0);
  h.engine->Stop();
}

TEST(EncoderEngine, RowInterleavedBPicturesWaitForTheirAnchor) {
  RecordingSink sink;
  EngineHolder h;
  EncoderParams p = BaseParams(&sink);
  p.anchorDistance = 3;
  p.rowInterleaved = 1;
  p.motionIP[2] = 1;
  FakeStages* stages = new FakeStages(3);
  h.engine->AttachStages(stages);
  ASSERT_TRUE(h.engine->Init(&p));
  ASSERT_TRUE(h.engine->Start());
  EncoderInputPicture in;
  // The same input object is passed four times and only its start time changes. It carries no
  // samples, as the fake stages read none.
  in.flags = kInputProgressiveFrame;
  std::vector<int32_t> results;
  for (int32_t i = 0; i < 4; ++i) {
    in.startTime = i * 400000;
    results.push_back(h.engine->EncodeFrame(&in));
  }
  // The two B pictures are held back because they need the anchor that follows them in display
  // order. The fourth call brings it and codes three pictures at once.
  EXPECT_EQ(results, (std::vector<int32_t>{kEncodeDone, kEncodeBWaiting, kEncodeBWaiting, kEncodeDone}));
  ASSERT_EQ(stages->log.size(), 4u);
  EXPECT_EQ(stages->log[1].frameNumber, 3);  // the P picture first, then its B pictures
  EXPECT_EQ(stages->log[2].frameNumber, 1);
  EXPECT_EQ(stages->log[3].frameNumber, 2);
  h.engine->Stop();
}

// The callback gets no user pointer, so the test shares its sink and its findings through globals.
int32_t g_callbacks = 0;
const RecordingSink* g_sink = nullptr;
bool g_afterLastByte = true;
// The sink must have finished exactly as many pictures as there have been calls, this one
// included. A call made too early or too late breaks the equality, and the flag then stays false.
void CountingCallback(int32_t, int32_t, const CodingStatistics* s) {
  ++g_callbacks;
  if (g_sink->picturesDone != g_callbacks || !s->reconLuma) g_afterLastByte = false;
}

TEST(PictureCoder, StatisticsCallbackOncePerPictureAfterItsBytes) {
  RecordingSink sink;
  EngineHolder h;
  EncoderParams p = BaseParams(&sink);
  p.width = 176;
  p.height = 144;
  p.statisticsCallback = CountingCallback;
  g_sink = &sink;
  g_callbacks = 0;
  ASSERT_TRUE(h.engine->Init(&p));
  ASSERT_TRUE(h.engine->Start());
  EncodeFrame* f = nullptr;
  for (int32_t i = 0; i < 3; ++i) {
    // These frames bypass the input path and the stages, so the test has to set by hand what those
    // would have filled in: fields, type, GOP start, number and records.
    ASSERT_TRUE(h.engine->pool()->Get(&f));
    f->AttachField0(0);
    f->AttachField1(1);
    f->pictureType = 1;
    f->gopStart = 1;
    f->frameNumber = i;
    // 176x144 is 11 by 9 macroblocks. No analysis runs here, so every record must be written
    // before the coder reads it.
    for (int32_t m = 0; m < 11 * 9; ++m) f->macroblocks[m] = MacroblockRecord{kMbIntra, 1000, 0, 0, 100, 1000};
    h.engine->coder()->EncodePicture(f, nullptr);
    // Gives the frame back to the pool, whose number of buffers is limited.
    f->Release();
  }
  EXPECT_EQ(g_callbacks, 3);
  EXPECT_TRUE(g_afterLastByte);
  EXPECT_TRUE(h.engine->Flush());
  // The first flush ended the sequence, so a second one finds nothing to end.
  EXPECT_FALSE(h.engine->Flush());
  h.engine->Stop();
}

// Without a peer decoder: the engine's own reconstruction stays close to the source, blocks
// stay inside the sink's buffers, and every picture has its start code.
TEST(PictureCoder, SyntheticStreamsReconstructCloseToTheSource) {
  const std::vector<YuvPicture> source = MakeSyntheticPictures(352, 288, 16);
  for (int32_t format : {kFormatMpeg1, kFormatMpeg2}) {
    DriverConfig config;
    config.format = format;
    config.width = 352;
    config.height = 288;
    config.anchorDistance = 3;
    config.gopLength = 6;
    config.bitRate = 4000000;
    EncoderTestDriver driver(config);
    ASSERT_TRUE(driver.Encode(source));
    EXPECT_FALSE(driver.sink().oversizedDelivery);
    EXPECT_FALSE(driver.sink().guardOverwritten);
    // Picture start codes are 00, and slice codes give the macroblock row counting from 1. 288
    // lines are 18 rows, so the last slice is 0x12.
    EXPECT_EQ(CountStartCodes(driver.stream(), 0x00), 16);
    EXPECT_EQ(CountStartCodes(driver.stream(), 0x01), 16);
    EXPECT_EQ(CountStartCodes(driver.stream(), 0x12), 16);  // the last slice of every picture
    for (size_t i = 0; i < source.size(); ++i) {
      // Compares by display position, although with an anchor distance of 3 the pictures are coded
      // in another order.
      EXPECT_GT(Psnr(source[i].y, driver.reconstruction()[i].y), 30.0) << format << " " << i;
    }
  }
}

}  // namespace
