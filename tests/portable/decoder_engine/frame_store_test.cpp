/*
 * Checks how a frame store divides one memory block into pictures, when it keeps that block for a
 * new layout, and which lookups yield null planes or no picture.
 */
#include <gtest/gtest.h>

#include "decoder/portable/frame_store.h"

TEST(FrameStore, EmptyLayoutAllocatesNothing) {
  FrameStore s;
  EXPECT_TRUE(s.Allocate(0, 0, 0, 0, 0, 0));
  EXPECT_EQ(s.block(), nullptr);
  for (int i = 0; i < kFrameStorePictures; ++i) EXPECT_EQ(s.GetPicture(i)->luma, nullptr);
}

TEST(FrameStore, LaysOutAlignedPlanesAndReusesTheBlock) {
  FrameStore s;
  ASSERT_TRUE(s.Allocate(3, 720, 576, 720, 576, 0));
  const uint8_t* block = s.block();
  // The luma plane has one row more than the picture: 720 * 577 = 415440 bytes, then 207360 for
  // chroma.
  const int64_t P = 720 * 577 + 720 * 288 + 720 + 128;
  EXPECT_EQ(s.size(), 3 * P);
  for (int i = 0; i < 3; ++i) {
    const PictureBuffer* p = s.GetPicture(i);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p->luma - 720) % 64, 0u);
    EXPECT_EQ(p->chroma - p->luma, 720 * 577);
    EXPECT_EQ(p->index, i);
    EXPECT_EQ(p->owner, &s);
  }
  // A smaller layout keeps the block, and the third picture loses its planes.
  ASSERT_TRUE(s.Allocate(2, 352, 288, 352, 288, 0));
  EXPECT_EQ(s.block(), block);
  EXPECT_EQ(s.GetPicture(2)->luma, nullptr);
  EXPECT_EQ(s.GetPicture(kFrameStorePictures), nullptr);
  EXPECT_EQ(s.GetPicture(-1), nullptr);
}
