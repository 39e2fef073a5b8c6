/*
 * Checks how file part names are built and recognised again: PartName joins a base and an index,
 * and MatchPartName accepts or refuses a candidate and hands back its index.
 */
#include <gtest/gtest.h>

#include "filters/file_writer/portable/part_name.h"

TEST(PartName, Formats) {
  EXPECT_EQ(PartName(L"rec.tsf", 0), L"rec.tsf");
  EXPECT_EQ(PartName(L"rec.tsf", 1), L"rec.tsf-001");
  EXPECT_EQ(PartName(L"C:\\a\\rec", 1234), L"C:\\a\\rec-1234");
}

TEST(PartName, MatchesBaseDashDigitsOnly) {
  const struct {
    const wchar_t* base;
    const wchar_t* candidate;
    bool matches;
    // Compared only where matches is true. Eleven nines do not fit 32 bits, so that row expects
    // the largest value, 0xFFFFFFFF, rather than a wrapped number.
    uint32_t index;
  } cases[] = {
      {L"name", L"name-007", true, 7},          {L"rec", L"rec-2024-05-01.mpg", false, 0},
      {L"rec", L"rec-001.mpg", false, 0},       {L"rec", L"rec-", false, 0},
      {L"rec", L"rec", false, 0},               {L"rec", L"recx-001", false, 0},
      {L"rec.tsf", L"REC.TSF-012", true, 12},   {L"rec", L"rec-99999999999", true, 0xFFFFFFFFu},
      {L"rec", L"rec-1", true, 1},              {L"rec", L"re-001", false, 0},
      {L"rec", L"rec-0a1", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t index = 0;
    EXPECT_EQ(MatchPartName(c.base, c.candidate, &index), c.matches) << c.candidate;
    if (c.matches) {
      EXPECT_EQ(index, c.index) << c.candidate;
    }
  }
}
