// Names of the parts of a multipart file: part 0 is the base name, part k the base name with
// "-%03d" of k appended (rec.tsf, rec.tsf-001).
#pragma once
#include <cstdint>
#include <string>

// Part k's file name.
std::wstring PartName(const std::wstring& base, uint32_t index);

// When `candidate` (a file name in the base's directory, without the directory) is the base's
// file name followed by "-" and nothing but digits, stores that number (saturated at
// 0xFFFFFFFF) and answers true. Letters compare without case, as the file system does, so
// "rec-2024-05-01.mpg" and "rec-001.mpg" are no parts of "rec".
bool MatchPartName(const std::wstring& baseFileName, const std::wstring& candidate, uint32_t* index);
