#include "filters/file_writer/segment_name.h"

#include "filters/file_writer/file_sink.h"

HRESULT BuildSegmentName(const std::wstring& baseName, unsigned index, std::wstring* name) {
  std::wstring result = baseName;
  if (index > 0) {
    // Only a dot inside the file's own name starts its extension: a dot in a folder name
    // would put the segment into another folder.
    const size_t separator = baseName.find_last_of(L"\\/:");
    const size_t componentStart = separator == std::wstring::npos ? 0 : separator + 1;
    size_t dot = baseName.find_last_of(L'.');
    if (dot == std::wstring::npos || dot < componentStart) dot = baseName.size();
    std::wstring counter = std::to_wstring(index);
    if (counter.size() < 3) counter.insert(0, 3 - counter.size(), L'0');
    result.insert(dot, L"-" + counter);
  }
  if (result.size() > kMaxSinkNameLength) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  *name = std::move(result);
  return S_OK;
}
