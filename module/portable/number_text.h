// The number a property page's edit field or list entry starts with, as the pages read them:
// leading blanks, an optional sign, then decimal digits up to the first other character
// ("0 (auto)" is 0). Text that does not start with a number reads as 0; a number beyond the
// type's range reads as the nearest value it can hold.
#pragma once
#include <cstdint>
#include <string>

int32_t ParseSignedNumber(const std::string& text);
uint32_t ParseUnsignedNumber(const std::string& text);
