/*
 * Builds and recognises the numbered names of a multipart file: PartName pads the number to at
 * least three digits, while MatchPartName accepts one or more.
 */
#include "filters/file_writer/portable/part_name.h"

namespace {

wchar_t FoldCase(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

}  // namespace

std::wstring PartName(const std::wstring& base, uint32_t index) {
  if (index == 0) return base;
  std::wstring digits = std::to_wstring(index);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), L'0');
  return base + L"-" + digits;
}

bool MatchPartName(const std::wstring& baseFileName, const std::wstring& candidate, uint32_t* index) {
  const size_t n = baseFileName.size();
  if (candidate.size() < n + 2 || candidate[n] != L'-') return false;
  for (size_t i = 0; i < n; ++i) {
    if (FoldCase(candidate[i]) != FoldCase(baseFileName[i])) return false;
  }
  uint64_t number = 0;
  for (size_t i = n + 1; i < candidate.size(); ++i) {
    const wchar_t c = candidate[i];
    if (c < L'0' || c > L'9') return false;
    number = number * 10 + static_cast<uint64_t>(c - L'0');
    // Clamping in each round keeps the 64-bit product from overflowing however many digits follow:
    // the largest value before the clamp is 0xFFFFFFFF * 10 + 9.
    if (number > 0xFFFFFFFFu) number = 0xFFFFFFFFu;
  }
  *index = static_cast<uint32_t>(number);
  return true;
}
