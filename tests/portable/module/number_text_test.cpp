/*
 * Reads the number at the start of a text as signed and as unsigned 32 bits and checks both
 * against one table. Values out of range stop at the limit: 2147483648 becomes 2147483647 when
 * signed but stays whole when unsigned, and negative text reads as 0 unsigned.
 */
#include "module/portable/number_text.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  int32_t asSigned;
  uint32_t asUnsigned;
};

TEST(NumberText, ReadsTheLeadingNumberOfAFieldOrListEntry) {
  const Case cases[] = {
      {"0 (auto)", 0, 0},
      {"0 (Auto)", 0, 0},
      {"15", 15, 15},
      {"  44100", 44100, 44100},
      {"48000Hz", 48000, 48000},
      {"-3", -3, 0},
      {"+7", 7, 7},
      {"", 0, 0},
      {"auto", 0, 0},
      {"- 5", 0, 0},
      {"2147483647", 2147483647, 2147483647u},
      {"2147483648", 2147483647, 2147483648u},
      {"-2147483648", -2147483647 - 1, 0},
      {"4294967295", 2147483647, 4294967295u},
      {"99999999999999999999", 2147483647, 4294967295u},
      {"-99999999999999999999", -2147483647 - 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseSignedNumber(c.text), c.asSigned) << c.text;
    EXPECT_EQ(ParseUnsignedNumber(c.text), c.asUnsigned) << c.text;
  }
}

}  // namespace
