/*
 * Checks the mapping between page indexes and list positions, which are equal for the nine
 * entries. Outside the list, an index selects -1 and a selection gives back the caller's current
 * index.
 */
#include "filters/multiplexer/portable/multiplexer_page_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MultiplexerPageModel, TheListNamesEveryPageIndexInOrder) {
  const char* const names[] = {"Generic MPEG", "VCD", "SVCD", "DVD", "HD MPEG-2",
                               "AVI", "ASF", "MP4 Generic", "MP4 Sony PSP"};
  ASSERT_EQ(kMuxModeItemCount, 9);
  for (int i = 0; i < kMuxModeItemCount; ++i) {
    EXPECT_EQ(std::string(kMuxModeItems[i]), names[i]);
    EXPECT_EQ(MuxModeSelection(static_cast<uint32_t>(i)), i);
    // 99 is no valid index, so a fallback taken by mistake would show.
    EXPECT_EQ(MuxPageIndexFromSelection(i, 99), static_cast<uint32_t>(i));
  }
  EXPECT_EQ(MuxModeSelection(5), 5) << "AVI";
}

TEST(MultiplexerPageModel, OutsideTheListNothingIsSelectedAndNothingChanges) {
  EXPECT_EQ(MuxModeSelection(9), -1);
  EXPECT_EQ(MuxModeSelection(0xFFFFFFFFu), -1);
  EXPECT_EQ(MuxPageIndexFromSelection(-1, 3), 3u);
  EXPECT_EQ(MuxPageIndexFromSelection(9, 3), 3u);
}

}  // namespace
