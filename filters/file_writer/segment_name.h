// Names of the numbered segment files of a recording.
#pragma once
#include <windows.h>

#include <string>

// Segment 0 is the base name itself; segment k is the base name with "-%03d" of k inserted
// before the extension of its last path component (rec.mpg, rec-001.mpg; C:\rec.d\rec,
// C:\rec.d\rec-001). Counters above 999 get more digits. A name that would not fit
// kMaxSinkNameLength answers HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE).
HRESULT BuildSegmentName(const std::wstring& baseName, unsigned index, std::wstring* name);
