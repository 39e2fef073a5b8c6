// The CABAC engine and context tables: properties and spot values of the standard's tables,
// initial states at the ends of the QP range, and the decoder's bins against a small arithmetic
// encoder written from ISO/IEC 14496-10 9.3.4.2.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "decoder/h264/h264_cabac_contexts.h"
#include "tests/portable/decoder_h264/h264_cabac_test_encoder.h"

namespace {

TEST(CabacTables, RangeTableHasTheStandardsShape) {
  // Each column falls with the state index and ends at 2 in the last state; each row rises
  // with the range quarter.
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(kCabacRangeLps[64 * q + 63], 2) << q;
    for (int p = 1; p < 63; ++p) EXPECT_LE(kCabacRangeLps[64 * q + p], kCabacRangeLps[64 * q + p - 1]);
  }
  for (int p = 0; p < 64; ++p)
    for (int q = 1; q < 4; ++q) EXPECT_GE(kCabacRangeLps[64 * q + p], kCabacRangeLps[64 * (q - 1) + p]);
  EXPECT_EQ(kCabacRangeLps[0], 128);
  EXPECT_EQ(kCabacRangeLps[64 * 3 + 0], 240);
  EXPECT_EQ(kCabacRangeLps[64 * 1 + 20], 62);
  EXPECT_EQ(kCabacRangeLps[64 * 2 + 40], 26);
}

TEST(CabacTables, TransitionsFollowTable945) {
  for (int byte = 0; byte < 128; ++byte) {
    const int p = byte >> 1, mps = byte & 1;
    const int afterMps = kCabacTransition[(byte << 1) | 1];
    EXPECT_EQ(afterMps & 1, mps);
    EXPECT_EQ(afterMps >> 1, p == 63 ? 63 : (p < 62 ? p + 1 : 62));
    const int afterLps = kCabacTransition[byte << 1];
    EXPECT_EQ(afterLps & 1, p == 0 ? 1 - mps : mps) << byte;
    EXPECT_LE(afterLps >> 1, p);
  }
  // Spot values of transIdxLPS.
  const int spot[][2] = {{1, 0}, {5, 4}, {13, 11}, {30, 23}, {45, 32}, {62, 38}, {63, 63}};
  for (const auto& s : spot) EXPECT_EQ(kCabacTransition[(s[0] << 1) << 1] >> 1, s[1]) << s[0];
}

TEST(CabacTables, InitialValuesAtSpotContexts) {
  using namespace cabac_ctx;
  struct Spot {
    int set, index, m, n;
  } spots[] = {
      {0, kMbTypeI, 20, -15},      {0, kMbTypeI + 8, 7, 51},     {0, kMbQpDelta, 0, 41},
      {2, kMbQpDelta + 3, 0, 63},  {1, kMbSkipP, 23, 33},        {2, kMbSkipP, 22, 25},
      {3, kMbSkipP, 29, 16},       {1, kMbTypeB + 2, 9, 104},    {1, kRefIdx, -7, 67},
      {3, kRefIdx + 5, 1, 60},     {1, kMvdFirst[1] + 3, -10, 94}, {0, kTransform8x8, 31, 21},
      {1, kTransform8x8 + 2, 14, 59}, {0, kCodedBlockFlag, -17, 123}, {0, kPrevIntraMode, 13, 41},
      {0, kLevels + 5, -3, 71},    {0, kSignificance + 64 * 2, -17, 120},
  };
  for (const Spot& s : spots) {
    EXPECT_EQ(kCabacInitValues[s.set][s.index][0], s.m) << s.set << " " << s.index;
    EXPECT_EQ(kCabacInitValues[s.set][s.index][1], s.n) << s.set << " " << s.index;
  }
  // Contexts never read keep the placeholder pair.
  for (int index : {3, 9, 10, 14, 25, 32, 44, 65, 103, 110, 111})
    for (int set = 0; set < 4; ++set) {
      EXPECT_EQ(kCabacInitValues[set][index][0], 0);
      EXPECT_EQ(kCabacInitValues[set][index][1], 64);
    }
  // I-slice contexts of mb_type are the same in every set.
  for (int set = 1; set < 4; ++set)
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(std::memcmp(kCabacInitValues[0][i], kCabacInitValues[set][i], 2), 0) << i;
}

TEST(CabacTables, InitialStatesAtBothEndsOfTheQpRange) {
  uint8_t contexts[kCabacContextCount];
  InitCabacContexts(contexts, 0, 0);
  EXPECT_EQ(contexts[cabac_ctx::kMbTypeI], 124);  // (20, -15): below 1
  EXPECT_EQ(contexts[cabac_ctx::kMbQpDelta], (63 - 41) << 1);
  InitCabacContexts(contexts, 1, 51);
  EXPECT_EQ(contexts[cabac_ctx::kMbTypeB + 2], 125);  // (9, 104): 132, above 126
  // (-28, 127) at QP 51: (-1428 >> 4) + 127 = 37.
  InitCabacContexts(contexts, 0, 51);
  EXPECT_EQ(contexts[cabac_ctx::kMbTypeI + 4], (63 - 37) << 1);
  // (13, 41) at QP 26: 21 + 41 = 62.
  InitCabacContexts(contexts, 0, 26);
  EXPECT_EQ(contexts[cabac_ctx::kPrevIntraMode], (63 - 62) << 1);
  // (31, 21) at QP 40: 77 + 21 = 98, MPS 1.
  InitCabacContexts(contexts, 0, 40);
  EXPECT_EQ(contexts[cabac_ctx::kTransform8x8], ((98 - 64) << 1) | 1);
}

TEST(CabacEngine, DecodesTheBinsTheEncoderWrote) {
  // Decisions on a few skewed contexts, bypass runs and terminate bins, then the final
  // terminate: the decoder returns every bin and stops just after the stop bit.
  std::mt19937 random(7);
  struct Bin {
    int kind, context, value;
  };
  std::vector<Bin> bins;
  for (int i = 0; i < 20000; ++i) {
    const int kind = random() % 10 < 7 ? 0 : (random() % 5 ? 1 : 2);
    const int context = random() % 4;
    const int skew = context == 0 ? 2 : context == 1 ? 10 : context == 2 ? 50 : 97;
    bins.push_back({kind, context, kind == 2 ? 0 : static_cast<int>(static_cast<int>(random() % 100) >= skew)});
  }
  uint8_t encoderStates[4] = {20, 61, 124, 125};
  TestArithmeticEncoder encoder;
  for (const Bin& b : bins) {
    if (b.kind == 0) encoder.Decision(&encoderStates[b.context], b.value);
    else if (b.kind == 1) encoder.Bypass(b.value);
    else encoder.Terminate(0);
  }
  encoder.Terminate(1);
  const std::vector<uint32_t> words = encoder.Words();

  BitReader reader;
  reader.Init(words.data(), static_cast<int32_t>((encoder.BitCount() + 7) / 8));
  H264CabacEngine engine;
  engine.Start(&reader);
  uint8_t states[4] = {20, 61, 124, 125};
  for (size_t i = 0; i < bins.size(); ++i) {
    const Bin& b = bins[i];
    const uint32_t got = b.kind == 0 ? engine.DecodeDecision(&states[b.context])
                                     : b.kind == 1 ? engine.DecodeBypass() : engine.DecodeTerminate();
    ASSERT_EQ(got, static_cast<uint32_t>(b.value)) << "bin " << i;
  }
  EXPECT_EQ(engine.DecodeTerminate(), 1u);
  EXPECT_EQ(reader.BitsConsumed(), static_cast<int64_t>(encoder.BitCount()));
  EXPECT_EQ(std::memcmp(states, encoderStates, 4), 0);
}

TEST(CabacEngine, DecodesFromEveryByteOffsetOfItsWords) {
  // The engine takes in the code 16 bits at a time from its own start position: after 0-7 bytes
  // of header (and a few header bits before the alignment), long runs of decisions on one
  // context, bypass runs as in level escapes and terminate bins all decode, and the reader ends
  // just after the stop bit.
  for (int headerBytes = 0; headerBytes < 8; ++headerBytes) {
    std::mt19937 random(100 + headerBytes);
    TestArithmeticEncoder encoder;
    for (int i = 0; i < 8 * headerBytes; ++i) encoder.Raw(static_cast<int>(random() & 1));
    uint8_t encoderStates[3] = {0, 125, 70};
    std::vector<int> bins;  // kind * 2 + value
    for (int i = 0; i < 3000; ++i) {
      const int kind = random() % 8 < 5 ? 0 : (random() % 8 ? 1 : 2);
      const int run = kind == 1 ? 1 + static_cast<int>(random() % 20) : 1;
      for (int k = 0; k < run; ++k) {
        const int context = static_cast<int>(random() % 3);
        const int value = kind == 2 ? 0 : static_cast<int>(random() % 100 < (context == 1 ? 97 : 40));
        bins.push_back((kind * 3 + context) * 2 + value);
        if (kind == 0) encoder.Decision(&encoderStates[context], value);
        else if (kind == 1) encoder.Bypass(value);
        else encoder.Terminate(0);
      }
    }
    encoder.Terminate(1);
    const std::vector<uint32_t> words = encoder.Words();
    BitReader reader;
    reader.Init(words.data(), static_cast<int32_t>((encoder.BitCount() + 7) / 8));
    reader.SkipBits(8 * headerBytes - (headerBytes ? 3 : 0));
    H264CabacEngine engine;
    engine.Start(&reader);
    EXPECT_EQ(reader.BitsConsumed(), 8 * headerBytes + 9);
    uint8_t states[3] = {0, 125, 70};
    for (size_t i = 0; i < bins.size(); ++i) {
      const int kind = bins[i] / 6, context = (bins[i] / 2) % 3;
      const uint32_t got = kind == 0 ? engine.DecodeDecision(&states[context])
                                     : kind == 1 ? engine.DecodeBypass() : engine.DecodeTerminate();
      ASSERT_EQ(got, static_cast<uint32_t>(bins[i] & 1)) << "header bytes " << headerBytes << ", bin " << i;
    }
    EXPECT_EQ(engine.DecodeTerminate(), 1u);
    EXPECT_EQ(reader.BitsConsumed(), static_cast<int64_t>(encoder.BitCount())) << headerBytes;
    EXPECT_EQ(std::memcmp(states, encoderStates, 3), 0) << headerBytes;
  }
}

TEST(CabacEngine, StartAlignsToTheNextByte) {
  // Three header bits, then the arithmetic code from the next byte: 9 bits 1 0000 0000.
  const uint32_t words[4] = {0xA0800000u, 0, 0, 0};
  BitReader reader;
  reader.Init(words, 8);
  reader.SkipBits(3);
  H264CabacEngine engine;
  engine.Start(&reader);
  EXPECT_EQ(engine.Offset(), 256u);
  EXPECT_EQ(engine.range, 510u);
  EXPECT_EQ(reader.BitsConsumed(), 17);
}

TEST(CabacEngine, ReadsNothingBeyondTheDataWhenCorrupt) {
  // All-ones data drive the bypass bins on for ever; past the data the engine sees zeros and
  // the reader's count runs past the end, which the slice loop treats as corrupt.
  std::vector<uint32_t> words(3, 0xFFFFFFFFu);  // the data and the one word the reader may read after
  BitReader reader;
  reader.Init(words.data(), 8);
  H264CabacEngine engine;
  engine.Start(&reader);
  for (int i = 0; i < 4000; ++i) engine.DecodeBypass();
  engine.SyncReader();
  EXPECT_LT(reader.BitsLeft(), 0);
}

}  // namespace
