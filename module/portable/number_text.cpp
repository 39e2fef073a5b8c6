/*
 * Reads the leading number of a text in one shared scan, ParseLeading, which yields a sign and a
 * capped magnitude; the two public functions then clamp that pair to their own range.
 */
#include "module/portable/number_text.h"

#include <limits>

namespace {

// The magnitude and sign of the leading number, the magnitude capped just above 2^32 so that
// either result can saturate.
void ParseLeading(const std::string& text, bool* negative, uint64_t* magnitude) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  *negative = false;
  // One sign at most is consumed, so "--5" stops at the second dash and reads as 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) *negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The cap on the next line keeps this product far below 64 bits, however many digits follow.
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  *magnitude = value;
}

}  // namespace

int32_t ParseSignedNumber(const std::string& text) {
  bool negative = false;
  uint64_t magnitude = 0;
  ParseLeading(text, &negative, &magnitude);
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

uint32_t ParseUnsignedNumber(const std::string& text) {
  bool negative = false;
  uint64_t magnitude = 0;
  ParseLeading(text, &negative, &magnitude);
  // A minus sign gives 0 whatever the digits: "-7" reads as 0.
  if (negative) return 0;
  return magnitude > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                          : static_cast<uint32_t>(magnitude);
}
