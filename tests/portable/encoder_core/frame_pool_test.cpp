/*
 * Checks how one memory block is divided into picture buffers and how frame records are lent out
 * and taken back. The layout is first compared as plain numbers, without a pool; the pool tests
 * then hold the planes of attached frames against the same layout. Use counts decide when a record
 * is free, so the tests release in a chosen order and probe with Get, which fails while no record
 * is free.
 */
#include <gtest/gtest.h>

#include "encoder/core/encode_frame.h"

namespace {

// Sizes round up to whole macroblocks. From kFormatMpeg4 on, a border of 32 samples on each side
// widens the pitch, so 352 becomes 416.
EncoderParams Layout(int32_t format, int32_t width, int32_t height, int32_t m) {
  EncoderParams p;
  p.format = format;
  p.anchorDistance = m;
  EncoderDerivedParams& d = p.derived;
  d.mbWidth = (width + 15) / 16;
  d.mbHeight = (height + 15) / 16;
  d.codedWidth = 16 * d.mbWidth;
  d.codedHeight = 16 * d.mbHeight;
  d.pitch = d.codedWidth;
  if (format >= kFormatMpeg4) {
    d.pitch += 64;
    d.padH = 32;
    d.padV = 16;
  }
  return p;
}

TEST(PictureBufferLayout, StridesAvoid32KbAliasing) {
  // 1024x768 takes 1179648 bytes, exactly 36 * 32768, so its stride grows by 2048; 640x480 already
  // leaves a remainder of 2048 and keeps its size. The origin 6688 is 16 border lines * 416 + 32.
  const struct {
    int32_t format, width, height;
    int32_t size, stride, lumaOrigin, chromaFromLuma;
  } cases[] = {
      {1, 720, 480, 518400, 518400, 0, 480 * 720},
      {5, 352, 288, 199680, 199680, 6688, (288 + 16 + 8) * 416},
      {1, 1024, 768, 1179648, 1181696, 0, 768 * 1024},
      {1, 640, 480, 460800, 460800, 0, 480 * 640},
  };
  for (const auto& c : cases) {
    const PictureBufferLayout l = ComputePictureBufferLayout(Layout(c.format, c.width, c.height, 1));
    EXPECT_EQ(l.bufferSize, c.size) << c.width;
    EXPECT_EQ(l.stride, c.stride) << c.width;
    EXPECT_EQ(l.lumaOriginOffset, c.lumaOrigin) << c.width;
    EXPECT_EQ(l.chromaOriginOffset, c.chromaFromLuma) << c.width;
  }
}

TEST(EncodeFramePool, RecordsComeAndGoWithUseCounts) {
  EncoderParams p = Layout(kFormatMpeg2, 352, 288, 3);
  EncodeFramePool pool;
  ASSERT_TRUE(pool.Alloc(&p, 7));
  EXPECT_EQ(pool.recordCount(), 10);
  EXPECT_EQ(pool.bufferCount(), 7);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.pictureBlock()) % 128, 0u);
  EncodeFrame* frames[10];
  for (EncodeFrame*& f : frames) {
    ASSERT_TRUE(pool.Get(&f));
    EXPECT_EQ(f->useCount, 1);
    EXPECT_EQ(f->sourceBuffer, -1);
    EXPECT_EQ(f->params, &p);
  }
  EncodeFrame* extra = nullptr;
  EXPECT_FALSE(pool.Get(&extra));
  EXPECT_EQ(extra, nullptr);

  // A linked record holds its link until its own last release.
  frames[1]->SetLink(frames[0]);
  EXPECT_EQ(frames[0]->useCount, 2);
  // This ends one of two uses, so record 0 stays out. Releasing record 1 ends the other through
  // the link, and exactly two records come back.
  frames[0]->Release();
  EXPECT_FALSE(pool.Get(&extra));
  frames[1]->Release();
  EXPECT_EQ(frames[1]->link, nullptr);
  EncodeFrame* again[2];
  EXPECT_TRUE(pool.Get(&again[0]));
  EXPECT_TRUE(pool.Get(&again[1]));
  EXPECT_FALSE(pool.Get(&extra));
}

TEST(EncodeFramePool, PlanesOfEachBuffer) {
  EncoderParams p = Layout(kFormatH264, 352, 288, 1);
  EncodeFramePool pool;
  ASSERT_TRUE(pool.Alloc(&p, 5));
  EncodeFrame* f = nullptr;
  ASSERT_TRUE(pool.Get(&f));
  f->AttachField0(2);
  EXPECT_EQ(f->sourceLuma, pool.pictureBlock() + 2 * pool.layout().stride + 6688);
  EXPECT_EQ(f->sourceChroma, f->sourceLuma + (288 + 16 + 8) * 416);
  f->AttachField1(-1);
  EXPECT_EQ(f->reconLuma, nullptr);
  EXPECT_EQ(f->reconBuffer, -1);
  // With 5 buffers the last index is 4, so 5 must leave the planes null, as -1 does.
  f->AttachField1(5);
  EXPECT_EQ(f->reconLuma, nullptr);
  EXPECT_EQ(pool.GetPlanes(4).luma, pool.pictureBlock() + 4 * pool.layout().stride + 6688);
  // Every byte of the last buffer is inside the block.
  uint8_t* last = pool.GetPlanes(4).luma;
  last[-6688] = 1;
  last[pool.layout().bufferSize - 6688 - 1] = 1;
  f->Release();
  pool.Free();
  pool.Free();
  EXPECT_EQ(pool.recordCount(), 0);
}

}  // namespace
