#include "encoder/coders/mpeg4/mpeg4_block_writers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Bits(Mpeg4Code c) {
  std::string s;
  for (int32_t i = 0; i < c.length; ++i) s += ((c.bits >> (31 - i)) & 1) ? '1' : '0';
  return s;
}

TEST(Mpeg4Escapes, TypeOneTakesTheLevelBeyondLmax) {
  // Intra, last 0: run 0 reaches level 27; 28 is (run 0, level 1) after 0000 011 0.
  EXPECT_EQ(Bits(WriteEscapeIntraLast0(28, 0)), "00000110" "10" "0");
  EXPECT_EQ(Bits(WriteEscapeIntraLast0(-28, 0)), "00000110" "10" "1");
  // Inter, last 1: run 0 reaches level 3; 4 is (run 0, level 1) = 0111.
  EXPECT_EQ(Bits(WriteEscapeInterLast1(4, 0)), "00000110" "0111" "0");
}

TEST(Mpeg4Escapes, TypeTwoTakesTheRunBeyondRmax) {
  // Intra, last 0, level 1 reaches run 14; run 15 is (run 0, level 1) after 0000 011 10.
  EXPECT_EQ(Bits(WriteEscapeIntraLast0(1, 15)), "000001110" "10" "0");
  // Inter, last 0, level 1 reaches run 26; run 27 is (run 0, level 1).
  EXPECT_EQ(Bits(WriteEscapeInterLast0(-1, 27)), "000001110" "10" "1");
}

TEST(Mpeg4Escapes, TheShorterFormWinsAndATieTakesTypeTwo) {
  // Inter, last 0, level 2 at run 11: type 1 as (11, 1) is 8 + 8 bits, type 2 as (0, 2) 9 + 5.
  EXPECT_EQ(Bits(WriteEscapeInterLast0(2, 11)), "000001110" "1111" "0");
  // Level 2 at run 12: type 1 as (12, 1) "0010100 s" and type 2 as (1, 2) "010100 s" are both
  // 16 bits long; type 2 is written.
  EXPECT_EQ(Bits(WriteEscapeInterLast0(2, 12)), "000001110" "010100" "0");
  // Intra, last 0, level 3 at run 9: both 17 bits; type 2 as (1, 3) "0010110 s".
  EXPECT_EQ(Bits(WriteEscapeIntraLast0(-3, 9)), "000001110" "0010110" "1");
}

TEST(Mpeg4Escapes, TypeThreeCarriesLastRunAndTheTwelveBitLevel) {
  EXPECT_EQ(Bits(WriteEscapeIntraLast0(100, 63)), "000001111" "0" "111111" "1" "000001100100" "1");
  EXPECT_EQ(Bits(WriteEscapeInterLast1(-2047, 5)), "000001111" "1" "000101" "1" "100000000001" "1");
}

}  // namespace
