// Damaged and refused input: slices outside the picture, 4:2:2 streams, reserved picture
// structures, repeat_first_field timing, caption user data that claims more than it holds,
// bit-flipped and truncated streams.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <random>

#include "decode_driver.h"
#include "exact_stream_writer.h"
#include "decoder/portable/mpeg_picture_decoder.h"
#include "decoder/portable/page_allocation.h"
#include "tests/portable/encoder_core/picture_driver.h"

namespace {

// The store's block ends right before an inaccessible page, so a write past the last picture
// faults at once.
size_t PageRound(size_t n) { return (n + 4095) & ~size_t{4095}; }
size_t Round64(size_t n) { return (n + 63) & ~size_t{63}; }
void* GuardedCommit(size_t bytes) {
  const size_t pages = PageRound(bytes);
  uint8_t* base = static_cast<uint8_t*>(
      mmap(nullptr, pages + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) return nullptr;
  mprotect(base + pages, 4096, PROT_NONE);
  return base + pages - Round64(bytes);
}
void GuardedRelease(void* block, size_t bytes) {
  const size_t pages = PageRound(bytes);
  munmap(static_cast<uint8_t*>(block) - (pages - Round64(bytes)), pages + 4096);
}
const PageAllocator kGuarded{GuardedCommit, GuardedRelease};

class Guarded : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = InstallPageAllocator(&kGuarded); }
  void TearDown() override { InstallPageAllocator(previous_); }
  const PageAllocator* previous_ = nullptr;
};

// Applies f to the bytes after each start code 00 00 01 <code>.
template <typename F>
void ForEachUnit(std::vector<uint8_t>& s, uint8_t code, F f) {
  for (size_t i = 0; i + 8 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code) f(&s[i + 4]);
  }
}

TEST_F(Guarded, RefusesSlicesBelowThePicture) {
  std::vector<uint8_t> s = MakeFfmpegStream("faults_rows", "-c:v mpeg2video -g 6 -bf 2 -b:v 4M",
                                            "720x576", 7);
  ASSERT_FALSE(s.empty());
  const size_t good = DecodeStream(s, DecodeOptions{}).pictures.size();
  // The last row's slices claim row 174 instead.
  int32_t moved = 0;
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0x24) {
      s[i + 3] = 0xAF;
      ++moved;
    }
  }
  ASSERT_GT(moved, 0);
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  EXPECT_EQ(run.pictures.size(), good);
}

TEST_F(Guarded, MacroblockAddressesEndAtThePicturesLastMacroblock) {
  // An MPEG-1 slice on the last row whose increments run past its end.
  std::vector<uint8_t> s = MakeFfmpegStream("faults_wrap", "-c:v mpeg1video -g 6 -bf 2 -b:v 1M",
                                            "352x288", 7);
  ASSERT_FALSE(s.empty());
  const size_t good = DecodeStream(s, DecodeOptions{}).pictures.size();
  // Row 18 (the last) gets the slices of row 1 as well: their macroblocks continue past the end.
  for (size_t i = 0; i + 4 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0x01) s[i + 3] = 0x12;
  }
  EXPECT_EQ(DecodeStream(s, DecodeOptions{}).pictures.size(), good);
}

// Our coder's MPEG-2 variant at 352x288 with I and P pictures, which every picture of the
// store takes in turn.
std::vector<uint8_t> MakeVariantStream() {
  DriverConfig config;
  config.format = kFormatMpeg2Variant;
  config.width = 352;
  config.height = 288;
  config.gopLength = 3;
  config.anchorDistance = 1;
  config.bitRate = 2000000;
  EncoderTestDriver coder(config);
  if (!coder.Encode(MakeSyntheticPictures(352, 288, 7))) return {};
  return coder.stream();
}

TEST_F(Guarded, VariantSlicesStayInsideThePicture) {
  std::vector<uint8_t> s = MakeVariantStream();
  ASSERT_FALSE(s.empty());
  const size_t good = DecodeStream(s, DecodeOptions{}).pictures.size();
  ASSERT_EQ(good, 7u);
  // The sequence header says 176x144: every slice's 22 macroblocks cover two rows, the slice
  // of row 8 runs a row past the picture's last macroblock, and rows 9-17 lie below it.
  int32_t headers = 0;
  ForEachUnit(s, 0xB3, [&](uint8_t* h) {
    h[0] = 0x0B;
    h[1] = 0x00;
    h[2] = 0x90;
    ++headers;
  });
  ASSERT_GT(headers, 0);
  const DecodeRun run = DecodeStream(s, DecodeOptions{});
  EXPECT_EQ(run.width, 176);
  EXPECT_EQ(run.height, 144);
  EXPECT_EQ(run.pictures.size(), good);
  // The stream without its slices from the given row code on.
  auto without = [&](uint8_t firstCode) {
    std::vector<uint8_t> kept;
    for (size_t i = 0; i < s.size();) {
      if (i + 4 <= s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] >= firstCode && s[i + 3] <= 0xAF) {
        size_t next = i + 4;
        while (next + 3 <= s.size() && !(s[next] == 0 && s[next + 1] == 0 && s[next + 2] == 1)) ++next;
        i = next + 3 <= s.size() ? next : s.size();
        continue;
      }
      kept.push_back(s[i++]);
    }
    EXPECT_LT(kept.size(), s.size());
    return DecodeStream(kept, DecodeOptions{});
  };
  // Slices below the picture are refused: the pictures are those of the stream without them.
  const DecodeRun below = without(0x0A);
  ASSERT_EQ(below.pictures.size(), run.pictures.size());
  for (size_t i = 0; i < run.pictures.size(); ++i) EXPECT_EQ(run.pictures[i].i420, below.pictures[i].i420) << i;
  // The slice of row 8 ends at the last macroblock: in the first (intra) picture, rows 0-7
  // (luma and chroma) are those of the stream without that slice.
  const DecodeRun last = without(0x09);
  ASSERT_FALSE(last.pictures.empty());
  const std::vector<uint8_t>& a = run.pictures[0].i420;
  const std::vector<uint8_t>& b = last.pictures[0].i420;
  const size_t lumaBytes = 176 * 144, chromaBytes = lumaBytes / 4, top = 176 * 128;
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + top, b.begin())) << "luma";
  for (size_t plane = 0; plane < 2; ++plane) {
    const size_t at = lumaBytes + plane * chromaBytes;
    EXPECT_TRUE(std::equal(a.begin() + at, a.begin() + at + top / 4, b.begin() + at)) << "chroma " << plane;
  }
}

ExactMacroblock FieldMacroblock(int32_t picture, int32_t mbx, int32_t row, int32_t motionType,
                                int32_t vertical, int32_t fieldSelect) {
  ExactMacroblock m;
  m.picture = picture;
  m.mbx = mbx;
  m.row = row;
  m.motionType = motionType;
  m.mv[0][0][1] = m.mv[1][0][1] = vertical;
  m.fieldSelect[0][0] = fieldSelect;
  m.fieldSelect[1][0] = motionType == 1 && picture == 3 ? 1 : fieldSelect;
  return m;
}

std::vector<uint8_t> DecodedBytes(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> all;
  for (const DecodedPicture& p : DecodeStream(stream, DecodeOptions{}).pictures)
    all.insert(all.end(), p.i420.begin(), p.i420.end());
  return all;
}

// Vectors past a field's edges are held at the last position inside the field: 16 field lines
// for field pictures' 16x16 prediction, 8 for 16x8 halves and frame pictures' field prediction.
TEST_F(Guarded, FieldPredictionsStayInsideTheField) {
  const std::vector<ExactPicture> pictures = {{1, 3, 0}, {2, 1, 1}, {2, 2, 1}, {2, 3, 2}};
  ExactStreamOptions damaged;
  damaged.randomMotion = false;
  damaged.script = {
      FieldMacroblock(1, 5, 8, 1, 40, 1),    // 16x16 from the bottom field, 20 lines below the last row
      FieldMacroblock(1, 6, 8, 2, 30, 0),    // 16x8 halves 15 lines down
      FieldMacroblock(2, 7, 0, 1, -40, 0),   // above the top, from the first field of the frame
      FieldMacroblock(2, 8, 8, 1, 127, 1),   // the largest vector, second field, same parity
      FieldMacroblock(3, 9, 17, 1, 20, 0),   // frame picture, both field predictions 10 lines down
  };
  ExactStreamOptions held = damaged;
  held.script[0].mv[0][0][1] = held.script[0].mv[1][0][1] = 0;
  held.script[1].mv[0][0][1] = 16;  // the upper half may still go down 8 lines
  held.script[1].mv[1][0][1] = 0;
  held.script[2].mv[0][0][1] = held.script[2].mv[1][0][1] = 0;
  held.script[3].mv[0][0][1] = held.script[3].mv[1][0][1] = 0;
  held.script[4].mv[0][0][1] = held.script[4].mv[1][0][1] = 0;
  const std::vector<uint8_t> expected = DecodedBytes(WriteExactStream(held, pictures));
  ASSERT_EQ(expected.size(), 3u * 352 * 288 * 3 / 2);
  EXPECT_TRUE(DecodedBytes(WriteExactStream(damaged, pictures)) == expected);
  // The vectors held are inside, where ffmpeg decodes the same.
  EXPECT_TRUE(FfmpegDecode("faults_field_bounds", WriteExactStream(held, pictures), "-idct int") == expected);
}

TEST(StreamFaults, RefusesFourTwoTwoStreams) {
  const std::vector<uint8_t> s = MakeFfmpegStream(
      "faults_422", "-c:v mpeg2video -pix_fmt yuv422p -g 6 -b:v 4M", "352x288", 4);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(DecodeStream(s, DecodeOptions{}).pictures.size(), 0u);
}

TEST(StreamFaults, RefusesPictureStructureZero) {
  std::vector<uint8_t> s = MakeFfmpegStream("faults_ps0", "-c:v mpeg2video -g 6 -b:v 4M",
                                            "352x288", 4);
  ASSERT_FALSE(s.empty());
  ForEachUnit(s, 0xB5, [](uint8_t* p) {
    if ((p[0] >> 4) == 8) p[2] &= 0xFC;
  });
  EXPECT_EQ(DecodeStream(s, DecodeOptions{}).pictures.size(), 0u);
}

// 13818-2 6.3.10: in a progressive sequence repeat_first_field shows the frame for two frame
// periods, three with top_field_first.
TEST(StreamFaults, RepeatFirstFieldInAProgressiveSequenceLastsTwoOrThreeFrames) {
  for (const int32_t tff : {0, 1}) {
    std::vector<uint8_t> s = MakeFfmpegStream("faults_rff", "-c:v mpeg2video -g 6 -bf 0 -b:v 2M",
                                              "352x288", 5);
    ASSERT_FALSE(s.empty());
    ForEachUnit(s, 0xB5, [tff](uint8_t* p) {
      if ((p[0] >> 4) == 8) p[3] = static_cast<uint8_t>((p[3] & 0x7D) | 0x02 | (tff ? 0x80 : 0));
    });
    ForEachUnit(s, 0xB5, [](uint8_t* p) {
      if ((p[0] >> 4) == 1) EXPECT_TRUE(p[1] & 0x08) << "progressive_sequence";
    });
    DecodeOptions options;
    options.maxPiece = 1 << 20;
    const DecodeRun run = DecodeStream(s, options);
    ASSERT_EQ(run.pictures.size(), 5u);
    for (size_t i = 1; i < run.pictures.size(); ++i) {
      EXPECT_EQ(run.pictures[i].startTime - run.pictures[i - 1].startTime, tff ? 1200000 : 800000);
      EXPECT_EQ(run.pictures[i].info.repeatFirstField, 1);
    }
  }
}

// The caption parser on user data given as bytes.
class Captions : public ::testing::Test {
 protected:
  bool Parse(const std::vector<uint8_t>& bytes) {
    words_.assign(bytes.size() / 4 + 4, 0);
    for (size_t i = 0; i < bytes.size(); ++i) words_[i / 4] |= uint32_t{bytes[i]} << (24 - 8 * (i & 3));
    decoder_.Init();
    decoder_.lastHeaderKind = 2;
    decoder_.reader.Init(words_.data(), static_cast<int32_t>(bytes.size()));
    block_ = CaptionBlock{};
    return decoder_.ParseUserData(&block_);
  }
  MpegPictureDecoder decoder_{0};
  std::vector<uint32_t> words_;
  CaptionBlock block_{};
};

TEST_F(Captions, Ga94NeedsAllItsConstructs) {
  std::vector<uint8_t> d = {'G', 'A', '9', '4', 3, 0x40 | 5, 0xFF};
  for (int i = 0; i < 5; ++i) d.insert(d.end(), {0xFC, uint8_t(0x10 + i), uint8_t(0x20 + i)});
  d.insert(d.end(), {0xFF, 0x00});  // marker bits and the byte after them
  EXPECT_TRUE(Parse(d));
  EXPECT_EQ(block_.type, 2u);
  EXPECT_EQ(block_.length, 19u);
  EXPECT_EQ(block_.data[0], 0x45);
  EXPECT_EQ(block_.data[2], 0xFC);
  EXPECT_EQ(block_.data[17], 0xFF);
  // cc_data as written by encoders ends at its marker byte: every construct is still there,
  // and the block's last byte reads as 0.
  d.pop_back();
  d.back() = 0xFF;
  EXPECT_TRUE(Parse(d));
  EXPECT_EQ(block_.length, 19u);
  EXPECT_EQ(block_.data[16], 0x24);
  EXPECT_EQ(block_.data[17], 0xFF);
  EXPECT_EQ(block_.data[18], 0x00);
  // Fewer than 24 x cc_count bits after the flags: the constructs are not all there.
  d.resize(6 + 14);
  EXPECT_FALSE(Parse(d));
  EXPECT_EQ(block_.length, 0u);
}

TEST_F(Captions, Line21SinglePairInFourBytes) {
  // The short form of one frame at 29.97 Hz: tag, length 4 and the one byte pair.
  EXPECT_TRUE(Parse({0x11, 4, 0x20, 0xA0}));
  EXPECT_EQ(block_.type, 0u);
  EXPECT_EQ(block_.length, 2u);
  EXPECT_EQ(block_.data[0], 0x20);
  EXPECT_EQ(block_.data[1], 0xA0);
  EXPECT_FALSE(Parse({0x11, 4, 0x20}));
  EXPECT_FALSE(Parse({'G', 'A', '9', '4'}));
}

TEST_F(Captions, Line21KeepsAtMost128BytesOfWholePairs) {
  std::vector<uint8_t> d = {0x11, 253};
  for (int i = 0; i < 300; ++i) d.push_back(static_cast<uint8_t>(i));
  EXPECT_TRUE(Parse(d));
  EXPECT_EQ(block_.type, 0u);
  EXPECT_EQ(block_.length, 128u);
  EXPECT_EQ(block_.data[127], 127);
  std::vector<uint8_t> shortData = {0x11, 9, 1, 2, 3, 4, 5};  // 7 announced, 5 there
  EXPECT_TRUE(Parse(shortData));
  EXPECT_EQ(block_.length, 4u);
}

TEST(StreamFaults, BitFlippedAndTruncatedStreamsDecodeWithoutFaults) {
  const std::vector<uint8_t> s = MakeFfmpegStream(
      "faults_flip", "-c:v mpeg2video -g 4 -bf 2 -b:v 1M -flags +ildct+ilme", "176x144", 8);
  ASSERT_FALSE(s.empty());
  std::mt19937 random(7);
  for (int copy = 0; copy < 60; ++copy) {
    std::vector<uint8_t> damaged = s;
    for (int k = 0; k < 1 + copy % 8; ++k) damaged[random() % damaged.size()] ^= 1u << (random() % 8);
    if (copy % 5 == 0) damaged.resize(random() % damaged.size());
    DecodeOptions options;
    options.seed = static_cast<uint32_t>(copy);
    options.maxPiece = 1 + copy * 97;
    DecodeStream(damaged, options);
  }
  std::vector<uint8_t> noise(50000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random() % 4 ? random() : 0);
  DecodeStream(noise, DecodeOptions{});
}

}  // namespace
